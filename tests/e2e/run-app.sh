#!/bin/sh
# The "browser" WebKitWebDriver launches: runs the agent with its output going to OUT_FILE, and
# writes its exit status (128+N for signal N) to EXIT_FILE, so that a test can read both after the
# session is gone. It dies with the driver; the agent's test build dies with it.
# Usage: run-app.sh EXIT_FILE OUT_FILE AGENT [ARGS...]
[ -n "$QV_RUN_APP_GUARDED" ] || QV_RUN_APP_GUARDED=1 exec setpriv --pdeathsig KILL -- "$0" "$@"
exit_file=$1
out_file=$2
shift 2
"$@" >"$out_file" 2>&1
code=$?
echo "$code" >"$exit_file.tmp" && mv "$exit_file.tmp" "$exit_file"
exit "$code"
