# Shared by scripts/demo and scripts/test (sourced, not run): installs the
# Debian packages the build and the tests need when they are missing.

# need_packages PACKAGE...: installs those not installed yet, with one
# apt-get update first. Uses sudo when not root.
need_packages() {
  missing=""
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $package"
    fi
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing" >&2
  as_root=""
  [ "$(id -u)" = 0 ] || as_root="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $as_root apt-get update -q >&2
  # shellcheck disable=SC2086
  $as_root apt-get install -y -q --no-install-recommends $missing >&2
}

# build_rollfwd [TARGET...]: configures build/ and builds the targets named,
# or everything. Warnings stay warnings unless ROLLFWD_WERROR=ON was set on
# build/ before (build_rollfwd_werror does).
build_rollfwd() {
  need_packages cmake g++ make libgtest-dev libncurses-dev
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${rollfwd_cmake_options[@]}" >/dev/null
  if [ "$#" -gt 0 ]; then
    for target in "$@"; do set -- "$@" --target "$target"; shift; done
  fi
  cmake --build build -j "$(nproc)" "$@"
}
rollfwd_cmake_options=()

# What the Windows build needs (scripts/build-windows): the mingw-w64 cross
# compiler with POSIX threads, GoogleTest's sources to build for Windows,
# and zip; and what its tests need besides (scripts/test's wine step): Wine
# (wine64 and the wine command), unzip for the zip's documents, and tmux for
# the console check.
rollfwd_windows_build_packages=(cmake make g++-mingw-w64-x86-64-posix googletest zip)
rollfwd_windows_test_packages=(wine wine64 unzip tmux)

# The file systems the power-cut tests make in loop images (mkfs of each;
# tests/power_cut_test.cpp).
rollfwd_test_file_system_packages=(e2fsprogs xfsprogs btrfs-progs exfatprogs exfat-fuse fuse3)

# build_rollfwd_werror [TARGET...]: the same with warnings as errors, for
# the project's own test runs.
build_rollfwd_werror() {
  rollfwd_cmake_options=(-DROLLFWD_WERROR=ON)
  build_rollfwd "$@"
  rollfwd_cmake_options=()
}
