#!/usr/bin/env bash
# Runs the example model for a few seconds (1 ms base rate, slower and offset
# rates, asynchronous tasks) and prints its tasks with their execution times.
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

# The runner's log lines without time stamp, level and colour codes, then
# one table row per task: the model's report (task N id I kind K period P
# offset O priority R executions E overruns V, and times N T1 T2 T3 T4: the
# task times its first steps saw, in seconds) joined with the runner's
# execution-time line of the same id (TET I avg: A min: B max: C, seconds).
report() {
  sed 's/\x1b\[[0-9;]*m//g' | awk '
    /\] TET / { sub(/.*\] TET /, ""); gsub(/(avg|min|max): /, ""); tet[$1] = $2 " " $3 " " $4; next }
    /\] / { sub(/.*\] /, ""); print "   runner: " $0; next }
    /^service hooks/ { hooks = "   service manager hooks ran " $4 " times before and " $6 " after a task step"; next }
    /^times / { first[$2] = ($3 * 1000) " " ($4 * 1000) " " ($5 * 1000) " " ($6 * 1000); next }
    /^task / { n++; index_[n] = $2; id[n] = $4; kind[n] = $6 == 0 ? "periodic" : "asynchronous";
               period[n] = $6 == 0 ? $8 * 1000 " ms" : "trigger"; offset[n] = $6 == 0 ? $10 * 1000 " ms" : "-";
               prio[n] = $12; runs[n] = $14; over[n] = $16; next }
    { print "   " $0 }
    END {
      if (hooks != "") print hooks
      printf "   %-4s %-13s %-7s %-7s %-9s %-6s %-9s %-9s %-9s %-9s %s\n", "id", "kind", "period", "offset", "priority",
             "steps", "overruns", "avg [us]", "min [us]", "max [us]", "first steps at [ms]"
      for (i = 1; i <= n; i++) {
        split(tet[id[i]], t, " ")
        printf "   %-4s %-13s %-7s %-7s %-9s %-6s %-9s %-9.1f %-9.1f %-9.1f %s\n", id[i], kind[i], period[i], offset[i],
               prio[i], runs[i], over[i], t[1] * 1e6, t[2] * 1e6, t[3] * 1e6, first[index_[i]]
      }
    }'
}

echo "== Model runner: rates, asynchronous tasks and execution times"
echo "-- multi-rate model, 3 s from options.rsp: a 1 ms base rate, 2 ms, 4 ms offset by 2 ms, two asynchronous tasks"
"$work/model_example" multi 2>&1 | report
echo "-- asynchronous tasks (one triggered by events, one polled), 2 s given on the command line over options.rsp"
"$work/model_example" async --runDuration 2 2>&1 | report
echo "-- overruns: steps that were still running when their next period began (SCHED_OTHER, no real-time policy)"
