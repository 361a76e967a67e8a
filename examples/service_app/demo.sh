#!/usr/bin/env bash
# Runs the example service application against a dlt-daemon of its own on
# loopback and prints what the daemon received.
#   bash demo.sh <build-dir>
set -euo pipefail
build=${1:?usage: demo.sh <build-dir>}
app="$build/examples/service_app/service_app_example"
session="$build/examples/service_app/dlt_session"
for exe in "$app" "$session"; do
  [ -x "$exe" ] || { echo "demo: $exe is not built" >&2; exit 1; }
done

echo "== Service application: log lines through DLT"
echo "-- running $(basename "$app") with 4 worker steps (ExecutionManifest.json beside it: application SAPP, level Info)"
# The application's own console lines (its manifest and log back end) are
# marked as such; its log lines go to the dlt-daemon.
received=$("$session" --app SAPP --until "service_app_example finished" \
  -- bash -c '"$0" 4 2>&1 | sed "s/^/   application console: /"' "$app")
echo "$received"
echo "-- MAIN's debug line is below the manifest's Info level: $(grep -c 'not written' <<<"$received" || true) received"
