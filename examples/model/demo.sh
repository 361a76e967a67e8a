#!/usr/bin/env bash
# Runs the example model for a few seconds (1 ms base rate, slower and offset
# rates, asynchronous tasks) and prints its execution-time report.
#   bash demo.sh <build-dir>
set -euo pipefail
build=${1:?usage: demo.sh <build-dir>}
exe="$build/examples/model/model_example"
[ -x "$exe" ] || { echo "model_example not built in $build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runner reads options.rsp beside the executable: give it a copy of its own.
cp "$exe" "$work/model_example"
cat > "$work/options.rsp" <<'RSP'
# run options of the demo
runDuration = 3
schedulingPolicy = SCHED_OTHER
RSP
echo "-- multi-rate model, 3 s (options.rsp), then its report"
"$work/model_example" multi 2>&1 | grep -E "Loading|Starting|TET|Stopping|^task|^service" || true
echo "-- asynchronous tasks, 2 s given on the command line (over options.rsp)"
"$work/model_example" async --runDuration 2 2>&1 | grep -E "TET|Stopping|^task" || true
