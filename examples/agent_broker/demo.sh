#!/usr/bin/env bash
# The agent services across three processes: the broker (message exchange)
# on an ipc address, a service host with the directory and storage
# plug-ins, and a client that finds the storage in the directory, writes a
# file through the exchange, reads it back and makes one legacy "directory"
# look-up. Legacy clients are answered from the broker's own container,
# which therefore holds a directory of its own. Shows the file under the
# storage's user root and stops all.
#   bash demo.sh <build-dir>
set -euo pipefail
build=${1:?usage: demo.sh <build-dir>}
broker="$build/examples/agent_broker/agent_broker"
host="$build/examples/agent_broker/agent_service_host"
client="$build/examples/agent_broker/agent_storage_client"
directory="$build/agent/directory/registry_service/libagent_registry_service.so"
storage="$build/agent/storage/service/libagent_store_service.so"
for f in "$broker" "$host" "$client" "$directory" "$storage"; do
  [ -e "$f" ] || { echo "demo: $f is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/agent_demo.XXXXXX")
pids=()
stop_all() {
  local i pid
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    pid=${pids[$i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT INT TERM

# Waits up to 20 s for a line in a process's output file.
await_line() {
  for _ in $(seq 200); do
    grep -qx "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: no \"$2\" from $(basename "$1" .out)" >&2
  cat "$1" "${1%.out}.err" >&2 2>/dev/null || true
  return 1
}

exchange="ipc://$work/exchange"
echo "== Agent services: broker, directory and storage across processes"
"$broker" --plugin "$directory" "$exchange" > "$work/broker.out" 2> "$work/broker.err" &
pids+=($!)
await_line "$work/broker.out" bound
echo "-- broker (pid ${pids[0]}) serves $exchange, with a directory in its own container for legacy clients"

"$host" "$exchange" "$directory" "$storage" "$work/factory" "$work/user" \
  > "$work/host.out" 2> "$work/host.err" &
pids+=($!)
await_line "$work/host.out" ready
echo "-- service host (pid ${pids[1]}): directory and storage plug-ins, user root $work/user"

echo "-- client"
"$client" "$exchange" demo greeting.txt "Hello from the agent storage demo"

echo "-- the file under the storage's user root"
(cd "$work/user" && find . -type f -printf '%p (%s bytes): ' -exec cat {} \; -exec echo \;)

stop_all
echo "-- service host and broker stopped by SIGTERM (the host said \"$(tail -1 "$work/host.out")\")"
