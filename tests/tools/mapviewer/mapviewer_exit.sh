#!/usr/bin/env bash
# mapviewer takes the engine down on its way out: a headless run with traffic
# over the local map service ends with no engine thread left and (in a
# sanitizer build) no report.
#   mapviewer_exit.sh TESTSERVER MAPVIEWER MAP_DATA
set -uo pipefail
server=$1
viewer=$2
data=$3
tmp=$(mktemp -d)
pid=
# The service is told to stop and waited for 10 s at most: a service that
# does not stop fails the test rather than hanging it.
cleanup() {
  local status=$?
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid"
      echo "FAIL: the map service did not stop on SIGTERM" >&2
      status=1
    fi
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
# A clean end: no thread left, no sanitizer report.
check_clean() {
  if grep -q "still running" "$1"; then fail "$2: an engine thread outlived the viewer"; fi
  if grep -q "Sanitizer" "$1"; then fail "$2: sanitizer report"; fi
}

"$server" --map-data "$data" > "$tmp/server.out" 2> "$tmp/server.err" &
pid=$!
for _ in $(seq 1 600); do
  grep -q "^traffic:" "$tmp/server.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the map service did not start"
  sleep 0.1
done
port=$(head -n 1 "$tmp/server.out")
traffic=$(sed -n 's|^traffic: *\(http://[^/]*\)/.*|\1|p' "$tmp/server.out")
[ -n "$port" ] && [ -n "$traffic" ] || fail "no ports from the map service"

export PERMITMAP_MAP_SERVICE_HOST="http://127.0.0.1:$port"
export PERMITMAP_RANGE_PROXY_HOST="http://127.0.0.1:$port"
export PERMITMAP_TRAFFIC_HOST="$traffic"

# A whole run: the map and its traffic load, the screenshot is written, exit 0.
PERMITMAP_DATA_ROOT="$tmp/run1" "$viewer" --traffic --headless "$tmp/shot.png" > "$tmp/run1.out" 2> "$tmp/run1.err"
status=$?
[ "$status" -eq 0 ] || fail "headless run exited $status"
[ -s "$tmp/shot.png" ] || fail "no screenshot"
check_clean "$tmp/run1.err" "headless run"

# A termination signal while the tiles still come in: the viewer ends, at
# once and cleanly (its status says the map was not complete).
PERMITMAP_DATA_ROOT="$tmp/run2" "$viewer" --traffic --headless "$tmp/shot2.png" > "$tmp/run2.out" 2> "$tmp/run2.err" &
vpid=$!
sleep 0.7
kill -TERM "$vpid" 2>/dev/null
for _ in $(seq 1 300); do kill -0 "$vpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$vpid" 2>/dev/null && { kill -KILL "$vpid"; fail "the viewer did not end on a termination signal"; }
wait "$vpid"
check_clean "$tmp/run2.err" "run ended by a signal"

echo "mapviewer exits cleanly"
