# The checks of a test script: each prints "ok" or "FAIL" with what was
# expected, and counts the failures in $failures.
# Source it after setting  set -euo pipefail.

failures=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}
