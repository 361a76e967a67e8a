#!/usr/bin/env bash
# Runs the example service application against a dlt-daemon of its own on
# loopback and prints what the daemon received.
#   bash demo.sh <build-dir>
set -euo pipefail

build=${1:?usage: demo.sh <build-dir>}
app="$build/examples/service_app/service_app_example"
[ -x "$app" ] || { echo "demo: $app is not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/service_app_demo.XXXXXX")
daemon_pid=""
receiver_pid=""
cleanup() {
  for pid in "$receiver_pid" "$daemon_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Polls a condition for up to 10 s.
wait_until() {
  for _ in $(seq 100); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Polls a condition for up to 0.5 s.
wait_until_short() {
  for _ in 1 2 3 4 5; do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

mkdir -p "$work/fifo" "$work/storage"
started=""
for _ in 1 2 3 4 5; do
  port=$(( 20000 + RANDOM % 40000 ))
  port_open "$port" && continue
  cat > "$work/dlt.conf" <<CONF
ECUId = ECU1
SendContextRegistration = 0
LoggingMode = 0
LoggingLevel = 5
ControlSocketPath = $work/ctrl.sock
PersistanceStoragePath = $work/storage
UDPConnectionSetup = 0
BindAddress = ::ffff:127.0.0.1
ContextLogLevel = 6
ContextTraceStatus = 0
RingbufferMinSize = 500000
RingbufferMaxSize = 10000000
RingbufferStepSize = 500000
CONF
  dlt-daemon -c "$work/dlt.conf" -t "$work/fifo" -p "$port" > "$work/daemon.out" 2>&1 &
  daemon_pid=$!
  if wait_until "! kill -0 $daemon_pid 2>/dev/null || { [ -p '$work/fifo/dlt' ] && [ -S '$work/ctrl.sock' ] && port_open $port; }" \
     && kill -0 "$daemon_pid" 2>/dev/null; then
    started=yes
    break
  fi
  kill "$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
  rm -f "$work/fifo/dlt" "$work/ctrl.sock"
done
if [ -z "$started" ]; then
  echo "demo: dlt-daemon did not start" >&2
  cat "$work/daemon.out" >&2 || true
  exit 1
fi
echo "dlt-daemon (pid $daemon_pid) on 127.0.0.1:$port"

stdbuf -oL dlt-receive -a -p "$port" 127.0.0.1 > "$work/received.txt" 2>&1 &
receiver_pid=$!
wait_until "[ -s '$work/received.txt' ]" || { echo "demo: dlt-receive did not connect" >&2; exit 1; }

echo "-- running $(basename "$app") (manifest beside the executable)"
(cd "$work" && DLT_PIPE_DIR="$work/fifo" DLT_DAEMON_TCP_PORT="$port" "$app" 4)

# The daemon leaves an application's last input unprocessed when that
# application ended before it could answer its context registration; any
# further input on its FIFO moves it on, so a short stdin adaptor nudges it.
nudge() {
  DLT_PIPE_DIR="$work/fifo" DLT_DAEMON_TCP_PORT="$port" dlt-adaptor-stdin -a NUDG -c NUDG -t 100 </dev/null >/dev/null 2>&1 || true
}
received=""
for _ in $(seq 20); do
  if wait_until_short "grep -q 'service_app_example finished' '$work/received.txt'"; then received=yes; break; fi
  nudge
done
[ -n "$received" ] || { echo "demo: the daemon did not receive the last line" >&2; cat "$work/received.txt" >&2; exit 1; }

echo "-- received by the daemon (application SAPP)"
grep ' SAPP ' "$work/received.txt" | sed 's/^[^ ]* [^ ]* *[0-9]* [0-9]* //'
echo "-- debug line of MAIN below the manifest's Info level: $(grep -c 'not written' "$work/received.txt" || true) received"
