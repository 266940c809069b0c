#!/bin/sh
# Fails when a Windows program needs a DLL that Windows does not bring:
# the C++ runtime, libgcc or the threads library must be linked in, so
# that the zip holds nothing but the programs.
#   stand_alone.sh OBJDUMP PROGRAM...
objdump=$1
shift
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$dlls" ] || { echo "FAIL: $program: no imports read"; status=1; continue; }
  for dll in $dlls; do
    case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | shell32.dll | winspool.drv | api-ms-win-*) ;;
      *) echo "FAIL: $program needs $dll, which Windows does not bring"; status=1 ;;
    esac
  done
done
[ "$status" -eq 0 ] && echo "the programs need only the system's own DLLs"
exit "$status"
