# Shared by scripts/demo and scripts/test (sourced, not run): installs the
# Debian packages the build and the tests need when they are missing.

# need_packages PACKAGE...: installs those not installed yet, with one
# apt-get update first. Uses sudo when not root. Another apt or dpkg holding
# the package lock (a desktop's updater, a second checkout's tests) is
# waited for, ROLLFWD_APT_LOCK_WAIT seconds at most (600 unless set); then
# the install fails and says which process holds the lock.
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
  local wait=${ROLLFWD_APT_LOCK_WAIT:-600} status=0
  local apt=(apt-get -o "DPkg::Lock::Timeout=$wait" -q)
  # apt-get update does not wait for the lock of the package lists by
  # itself: it is tried again every few seconds until the bound.
  local deadline=$((SECONDS + wait)) errors said=""
  errors=$(mktemp)
  while :; do
    status=0
    $as_root "${apt[@]}" update 2>"$errors" >&2 || status=$?
    if [ "$status" = 0 ] || ! grep -q "Could not get lock" "$errors" || [ "$SECONDS" -ge "$deadline" ]; then break; fi
    [ -n "$said" ] || echo "waiting for the package lock, ${wait} seconds at most: $(grep -m1 'Could not get lock' "$errors")" >&2
    said=yes
    sleep 3
  done
  cat "$errors" >&2
  rm -f "$errors"
  # shellcheck disable=SC2086
  [ "$status" != 0 ] || $as_root "${apt[@]}" install -y --no-install-recommends $missing >&2 || status=$?
  [ "$status" = 0 ] && return 0
  apt_lock_holders >&2
  return "$status"
}

# apt_lock_holders: each process that has one of apt's or dpkg's lock files
# open, with its command line; nothing when none has.
apt_lock_holders() {
  local fd target pid
  for fd in /proc/[0-9]*/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    case "$target" in
      /var/lib/dpkg/lock | /var/lib/dpkg/lock-frontend | /var/lib/apt/lists/lock | /var/cache/apt/archives/lock)
        pid=${fd#/proc/}
        pid=${pid%%/*}
        echo "$target is held by process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        ;;
    esac
  done | sort -u
}

# build_rollfwd [TARGET...]: configures build/ and builds the targets named,
# or everything; build_folder FOLDER CMAKE-OPTION... [-- TARGET...] does the
# same in another folder. Warnings stay warnings unless -DROLLFWD_WERROR=ON
# is among the options (build_rollfwd_werror passes it); CMake keeps it for
# that configure only, so a later plain configure of the folder builds
# without it. A new folder is built with Ninja, an existing one with the
# generator it has. On a terminal the build shows one progress line;
# elsewhere it prints only what the compilers say, and a failure in full.
build_rollfwd() {
  need_packages cmake ninja-build g++ make libgtest-dev libncurses-dev
  build_folder build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROLLFWD_BUILD_TESTS=ON "${rollfwd_cmake_options[@]}" \
    -- "$@"
}
rollfwd_cmake_options=()

build_folder() {
  local folder=$1 options=() targets=() generator=()
  shift
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ "$#" -eq 0 ] || shift
  for target in "$@"; do targets+=(--target "$target"); done
  need_packages cmake ninja-build
  [ -f "$folder/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$folder" "${generator[@]}" "${options[@]}" >/dev/null
  local jobs=${ROLLFWD_JOBS:-$(nproc)}
  echo "building in $folder/ (${jobs} jobs)" >&2
  if grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$folder/CMakeCache.txt"; then
    if [ -t 1 ]; then
      cmake --build "$folder" -j "$jobs" "${targets[@]}"
    else
      # Ninja prints a failed command in full, with what the compiler said.
      cmake --build "$folder" -j "$jobs" "${targets[@]}" -- --quiet
    fi
    return
  fi
  # Make: progress kept in a log; on a failure the step that failed is
  # built again alone, with its command shown.
  local log="$folder/build.log"
  if cmake --build "$folder" -j "$jobs" "${targets[@]}" >"$log" 2>&1; then
    grep -v -e '^\[ *[0-9]*%\]' -e '^Consolidate compiler' -e '^Scanning dependencies' "$log" >&2 || true
    return 0
  fi
  cmake --build "$folder" -j 1 "${targets[@]}" -- VERBOSE=1 2>&1 | grep -v -e '^\[ *[0-9]*%\]' | tail -n 60 >&2
  return 1
}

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
