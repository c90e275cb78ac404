#!/usr/bin/env bash
# The Windows suite end to end under Wine, from the host: the nine cases it
# knows in a fixture project (selected by name: a case added to the suite is
# not counted here), a failing case's report (source path, position and a
# Windows thread id), the JUnit document against its schema, the log file,
# a tool path outside ASCII, a reader that goes away, the tool's removal of
# a read-only file, and colour through the console's attributes on a
# pseudo-terminal.
#
# wine_e2e.sh <wine-run> <fixture suite .exe> <fixture project dir>
#             <morl.exe> <golden dir> <golden_morl.cpp> <JUnit schema>
set -uo pipefail
wine_run=$1 suite=$2 project=$3 tool=$4 golden=$5 source=$6 schema=$7

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$project"' EXIT

rm -rf "$project"
mkdir -p "$project/target/debug" "$project/tests/golden"
cp "$tool" "$project/target/debug/morl.exe"
cp -r "$golden" "$project/tests/golden/morl"

run_suite() { "$wine_run" "$suite" "$@" >"$scratch/out" 2>"$scratch/err"; }

# The nine cases these checks know, whatever other cases the suite holds.
known=(--exact golden_cleanup_session_empty golden_deliver
       golden_deliver_no_target golden_list_empty golden_session_resume_empty
       golden_setup golden_stop_all golden_stop_nonexistent golden_unknown_cmd)

# All nine pass; the log file holds a line per case; JUnit validates.
run_suite --logfile 'Z:'"$scratch/run.log" "${known[@]}"
status=$?
[ "$status" -eq 0 ] || fail "nine cases: exit status $status: $(cat "$scratch/out" "$scratch/err")"
grep -q '^test result: ok. 9 passed; 0 failed' "$scratch/out" ||
  fail "nine cases: $(cat "$scratch/out")"
[ "$(grep -c '^ok golden_' "$scratch/run.log" 2>/dev/null)" = 9 ] ||
  fail "log file: $(cat "$scratch/run.log" 2>&1)"
if grep -q $'\r' "$scratch/out"; then fail "carriage return in the report"; fi

RUNNER_UNSTABLE=1 run_suite -Z unstable-options --format junit "${known[@]}"
status=$?
[ "$status" -eq 0 ] || fail "junit: exit status $status"
if command -v xmllint >/dev/null; then
  xmllint --noout --schema "$schema" "$scratch/out" 2>"$scratch/xmllint" ||
    fail "junit: $(cat "$scratch/xmllint")"
else
  echo "note: xmllint not installed; the JUnit document is not validated"
fi

# A reader that goes away is an output error, never a crash.
"$wine_run" "$suite" --test-threads 1 "${known[@]}" 2>"$scratch/err" |
  head -c 5 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 101 ] || fail "vanished reader: exit status $status"
grep -q '^error: OsError { code: [0-9]*, kind: BrokenPipe' "$scratch/err" ||
  fail "vanished reader: $(cat "$scratch/err")"

# A tool under a path with blanks and text outside ASCII, named by
# MORL_BINARY: the direct runs start it, the settings and MORL name it.
mkdir -p "$scratch/caf"$'\xc3\xa9'" dir"
cp "$tool" "$scratch/caf"$'\xc3\xa9'" dir/morl.exe"
MORL_BINARY="Z:$scratch/caf"$'\xc3\xa9'" dir/morl.exe" run_suite "${known[@]}"
status=$?
[ "$status" -eq 0 ] || fail "non-ASCII tool path: exit status $status: $(cat "$scratch/out")"

# A failing case: the report names tests\golden_morl.cpp, the position of
# the exit-code check of golden_setup, and the thread's Windows id.
printf '7\n' >"$project/tests/golden/morl/setup.exitcode"
run_suite --exact golden_setup
status=$?
[ "$status" -eq 101 ] || fail "failing case: exit status $status, not 101"
line=$(grep -n 'CHECK_GOLDEN_EXIT_CODE(result, "setup")' "$source" | cut -d: -f1)
expected_head="thread 'golden_setup' \\([0-9]+\\) panicked at tests\\\\golden_morl\\.cpp:$line:3:"
grep -Eq "^$expected_head\$" "$scratch/out" ||
  fail "failing case: no line matching $expected_head in: $(cat "$scratch/out")"
grep -Fq "assertion \`left == right\` failed: exit code mismatch for setup" "$scratch/out" ||
  fail "failing case: message: $(cat "$scratch/out")"
grep -Fxq '  left: 0' "$scratch/out" && grep -Fxq ' right: 7' "$scratch/out" ||
  fail "failing case: values: $(cat "$scratch/out")"

# The thread ids of two cases differ and are not the process's main
# thread's; Windows numbers threads in multiples of four.
cp "$golden/setup.exitcode" "$project/tests/golden/morl/setup.exitcode"
printf '9\n' >"$project/tests/golden/morl/stop_all.exitcode"
printf '8\n' >"$project/tests/golden/morl/setup.exitcode"
run_suite --test-threads 2 --exact golden_setup golden_stop_all
ids=$(grep -Eo "^thread 'golden_[a-z_]+' \\([0-9]+\\)" "$scratch/out" | grep -Eo '[0-9]+' | sort -u)
[ "$(printf '%s\n' "$ids" | grep -c .)" = 2 ] || fail "thread ids: $(cat "$scratch/out")"
for id in $ids; do
  [ $((id % 4)) -eq 0 ] || fail "thread id $id is not a Windows thread id"
done

# The tool removes a perch that holds a read-only file, which Windows
# refuses to delete as it is (Wine shows a file without write permission
# as read-only).
mkdir -p "$scratch/zub"
ZUB_HOME="Z:$scratch/zub" "$wine_run" "$tool" setup ro >/dev/null 2>&1
chmod a-w "$scratch/zub/morlery/ro/ready"
ZUB_HOME="Z:$scratch/zub" "$wine_run" "$tool" stop ro >/dev/null 2>"$scratch/err"
status=$?
[ "$status" -eq 0 ] && [ ! -e "$scratch/zub/morlery/ro" ] ||
  fail "read-only file: stop exit status $status: $(cat "$scratch/err")"

# Colour through the console's attributes: on a pseudo-terminal Wine gives
# the program a console, and shows attribute changes as escape sequences
# (its own rendering of the screen, so colours are compared, not bytes).
# Without TERM no capability entry is looked up.
if command -v script >/dev/null; then
  cp "$golden/stop_all.exitcode" "$project/tests/golden/morl/stop_all.exitcode"
  printf -v command '%q ' "$wine_run" "$suite" --exact golden_setup golden_stop_all
  env -u TERM script -qec "$command" /dev/null >"$scratch/pty" 2>&1 </dev/null
  grep -q $'\e\[32mok' "$scratch/pty" ||
    fail "console colour: no green ok in: $(cat -v "$scratch/pty")"
  grep -q $'\e\[31mFAILED' "$scratch/pty" ||
    fail "console colour: no red FAILED in: $(cat -v "$scratch/pty")"
else
  echo "note: script(1) not installed; console colour on a pty not checked"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all checks passed"
