#!/usr/bin/env bash
# The golden suite's eleven tool runs as a plain script, one after another:
# each case gets a fresh home with the host application's settings file and
# the same variables that the suite sets, runs its commands with the same
# arguments, and removes its home. Nothing is compared; outputs are dropped.
#
#   bench/golden_runs.sh TOOL
set -eu
tool="$1"
temp="${TMPDIR:-/tmp}"

new_home() {
  home="$(mktemp -d "$temp/.tmpXXXXXX")"
  mkdir "$home/.dazedu"
  printf '{"env":{"MORL":"%s","LIVE":"%s live"},"hooks":{}}' "$tool" "$tool" \
    >"$home/.dazedu/settings.json"
}

direct() {
  HOME="$home" USERPROFILE="$home" ZUB_HOME="$home/.zub" MORL="$tool" \
    LIVE="$tool live" "$tool" "$@" </dev/null >/dev/null 2>&1 || true
}

piped() {
  HOME="$home" USERPROFILE="$home" ZUB_HOME="$home/.zub" MORL="$tool" \
    LIVE="$tool live" bash -c "echo '$1' | '$tool' $2" </dev/null \
    >/dev/null 2>&1 || true
}

new_home; direct list; rm -rf "$home"
new_home; direct foobar; rm -rf "$home"
new_home; direct stop nosuchid; rm -rf "$home"
new_home; direct cleanup-session; rm -rf "$home"
new_home; direct session-resume; rm -rf "$home"
new_home; direct setup testid; rm -rf "$home"
new_home
direct setup recvr
piped "hello world" "deliver recvr senderid"
direct stop recvr
rm -rf "$home"
new_home; piped msg "deliver nosuchid fromid"; rm -rf "$home"
new_home; direct stop --all; rm -rf "$home"
