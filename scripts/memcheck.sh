#!/usr/bin/env bash
# Runs a native build's tests again, each under valgrind's memcheck with full
# leak checking, and follows them into the programs they start: the converter
# and the stock thumbnailer, which loads our gdk-pixbuf loader. Any error and
# any leak that isn't one of the system's in tests/valgrind/system.supp fails
# the run. Usage: scripts/memcheck.sh [BUILD_DIR] [ctest options...]; valgrind
# takes more options from VALGRIND_OPTS, e.g. --track-origins=yes to find where
# an uninitialised value came from (10% slower, so not by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
shift || true
logs="$build/Testing/Temporary"
mkdir -p "$logs"
rm -f "$logs"/MemoryChecker.*.log

options=(
  --leak-check=full
  --show-leak-kinds=definite,indirect,possible
  --errors-for-leak-kinds=definite,indirect,possible
  --error-exitcode=99
  # A wide read that strays past a block counts, even in part.
  --partial-loads-ok=no
  --num-callers=30
  --trace-children=yes
  # System programs that tests start to set themselves up, or (through sh) to
  # list symbols. A test that is itself a shell command still runs traced.
  '--trace-children-skip=*/sh,*/mkdir,*/update-mime-database,*/gdk-pixbuf-query-loaders'
)

# Tests that make large inputs only to be realistic make smaller ones.
export OXLUN_VALGRIND=1

status=0
# Tests labelled no-memcheck drive system programs that leak on their own;
# the page test (label browser) drives Chromium running WebAssembly, which
# valgrind can't look into.
ctest --test-dir "$build" -T memcheck --output-on-failure -j "$(nproc)" -LE 'no-memcheck|browser' \
  --overwrite MemoryCheckType=Valgrind \
  --overwrite MemoryCheckCommand="$PWD/tests/valgrind/valgrind_logs.sh" \
  --overwrite MemoryCheckSuppressionFile="$PWD/tests/valgrind/system.supp" \
  --overwrite MemoryCheckCommandOptions="${options[*]}" "$@" || status=1

# ctest passes a test that gtest reports skipped whatever its exit status, and
# a test need not look at how a child it started ended: the logs decide.
shopt -s nullglob
checked=("$logs"/MemoryChecker.*.log)
if [ ${#checked[@]} -eq 0 ]; then
  echo "memcheck: no test ran under valgrind" >&2
  status=1
fi
for log in "${checked[@]}"; do
  if ! grep -q '^==[0-9]*== Command: ' "$log"; then
    echo "memcheck: $log: the test did not run under valgrind" >&2
    status=1
  elif grep -q '^==[0-9]*== ERROR SUMMARY: [1-9]' "$log"; then
    test=$(sed -n 's/^==[0-9]*== Command: //p' "$log" | head -n 1)
    echo "memcheck: valgrind found errors in $test; see $log" >&2
    status=1
  fi
done
exit $status
