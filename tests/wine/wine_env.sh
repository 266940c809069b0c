# Sourced with the prefix in $wine_prefix (an absolute path): exports the environment every
# run under Wine takes (a private prefix, no debug output, no Mono, Gecko or
# menu builder, no desktop process to wait for), and makes the prefix on
# first use. Returns non-zero, with the reason on standard error, when Wine
# is missing or the prefix cannot be made.
# The prefix is a folder of its own, named so: an unfinished one is removed
# before it is made again.
case "$wine_prefix" in
  /*/wineprefix) ;;
  *) echo "wine prefix must be an absolute path ending in /wineprefix: $wine_prefix" >&2; return 1 ;;
esac
export WINEPREFIX="$wine_prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine's windows are never wanted: no display is needed or looked for.
unset DISPLAY WAYLAND_DISPLAY
if ! command -v wine >/dev/null 2>&1; then
  echo "wine is not installed" >&2
  return 1
fi
if [ ! -f "$wine_prefix/.rollfwd-ready" ]; then
  mkdir -p "$(dirname "$wine_prefix")"
  (
    # One maker at a time; the others wait for it and find the prefix made.
    flock 9
    if [ ! -f "$wine_prefix/.rollfwd-ready" ]; then
      rm -rf "$wine_prefix"
      timeout 300 wine wineboot -i </dev/null >"$wine_prefix.log" 2>&1 || { echo "wineboot failed, see $wine_prefix.log" >&2; exit 1; }
      # The null graphics driver: without a display, a console program's
      # first key would otherwise wait seconds for a desktop that cannot start.
      timeout 120 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >>"$wine_prefix.log" 2>&1 || { echo "cannot set the graphics driver, see $wine_prefix.log" >&2; exit 1; }
      timeout 60 wineserver -w </dev/null >/dev/null 2>&1
      touch "$wine_prefix/.rollfwd-ready"
    fi
  ) 9>"$wine_prefix.lock" || return 1
fi
return 0
