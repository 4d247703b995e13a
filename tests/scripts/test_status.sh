#!/usr/bin/env bash
# The test command must fail when any one suite fails, and name it. Runs scripts/test with stand-in suites: all
# passing (exit 0), then each suite failing in turn (non-zero exit, "FAILED: <suite>").
set -uo pipefail
cd "$(dirname "$0")/../.."

out=$(QUISKON_TEST_STUB=none scripts/test 2>&1)
status=$?
mapfile -t suites < <(sed -n 's/^== \([a-z0-9-]*\): .*/\1/p' <<<"$out")
passed=0
failed=0
check() {
  if eval "$2"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $1"; fi
}
check "all suites passing: exit 0" '[ "$status" -eq 0 ] && grep -q "^all test suites passed$" <<<"$out"'
check "at least the build, host, sanitizer, interface and desktop suites are run" \
  '[ "${#suites[@]}" -ge 7 ] && [[ " ${suites[*]} " == *" desktop "* ]] && [[ " ${suites[*]} " == *" ui-browser "* ]]'
for s in "${suites[@]}"; do
  [ "$s" = test-script ] && continue
  out=$(QUISKON_TEST_STUB="$s" scripts/test 2>&1)
  status=$?
  check "a failing $s fails the run" '[ "$status" -ne 0 ] && grep -q "^FAILED: $s$" <<<"$out" && grep -q "^failed suites: .*$s" <<<"$out"'
done
echo "test-script: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
