#!/usr/bin/env bash
# The desktop application's life under a display (run by xvfb-run): it opens
# its window and boots, a second start hands over to it and ends with 0, and
# SIGTERM closes the main window the way its close button does, ending with 0.
# Usage: desktop_lifecycle_test.sh <vomardesk executable>
set -uo pipefail
app=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/data" "$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" VOMARDESK_LOG=info VOMARDESK_LOG_STYLE=never

fail() { echo "FAIL: $*"; echo "--- log"; cat "$work/log"; exit 1; }
wait_for() {  # a text in the log, up to 60 s
  for _ in $(seq 600); do
    grep -qF "$1" "$work/log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the application ended while waiting for: $1"
    sleep 0.1
  done
  fail "not logged within 60 s: $1"
}

"$app" >"$work/out" 2>"$work/log" &
pid=$!
wait_for "Vomardesk v0.2.159 booted on"
grep -q "browser mode" "$work/out" && fail "browser mode although a display is present"
[ -d "$work/data/com.qelvani.vomar.replay/webview" ] || fail "no web-view data folder"

timeout 30 "$app" 2>"$work/second"
code=$?
[ "$code" = 0 ] || fail "second start ended with $code"
wait_for "secondary application instance redirected to the primary instance"

kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" = 0 ] || fail "the application ended with $code after SIGTERM"
grep -qF "main window close requested; shutting down application" "$work/log" || fail "no close request logged"
grep -qF "main window destroyed" "$work/log" || fail "no destroyed main window logged"
echo "ok"
