# Sourced by the Windows build's check scripts, with $check set to the
# check's name as ctest knows it: fail notes a failed check and goes on,
# skip ends the check with its reason (skipped, or failed under CI, where
# every check must run).
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
skip() {
  case "${CI:-}" in
    "" | 0 | false)
      echo "$check: Skipped"
      echo "$1"
      echo "[  SKIPPED ] $check"
      exit 0
      ;;
    *) echo "FAIL: $1, and under CI every check must run"; exit 1 ;;
  esac
}
