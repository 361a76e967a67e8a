#!/usr/bin/env bash
# The target daemon in namespaces of its own (mounts, with a temporary /opt;
# host name; network, loopback only) beside a dlt-daemon: the host's "start"
# and "status" commands sent with the DDS host peer, the daemon's answers
# and the application's DLT lines, then a signed package verified by the
# package tool, unpacked into the applications folder and started. Needs
# root (namespaces and mounts).
#   bash demo.sh <build-dir>
set -euo pipefail
build=${1:?usage: demo.sh <build-dir>}
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
daemon="$build/board/daemon/board_deploy_daemon"
peer="$build/testing/dds_host/dds_host_peer"
session="$build/examples/service_app/dlt_session"
app="$build/examples/service_app/service_app_example"
pkgtool="$build/board/pkgtool/board_pkg_tool_testkey"
key="$build/package-signing/test-key.pem"
sign="$(dirname "$self")/../../testing/sign-package"
host_name=demo-target
apps=/opt/applications

# Waits up to 30 s for a whole line in a file (or for its n-th copy).
await_line() {
  for _ in $(seq 300); do
    [ "$(grep -cxF "$2" "$1" 2>/dev/null)" -ge "${3:-1}" ] && return 0
    sleep 0.1
  done
  echo "demo: no \"$2\" in $(basename "$1")" >&2
  cat "$1" >&2 || true
  return 1
}

# What the peer printed since the last call, each answer with its meaning.
declare -A meaning=([35]=Running [36]=Stopped [41]=Available [42]=Exited [43]=Removed [45]=LaunchFailed
                    [49]=AlreadyRunning [55]=NotInstalled)
shown=0
show_answers() {
  local lines code text
  lines=$(wc -l < "$work/peer.out")
  while IFS= read -r line; do
    code=${line%% *} text=${line#* }
    echo "   answer $code ${meaning[$code]:-?}: $text"
  done < <(sed -n "$((shown + 1)),${lines}p" "$work/peer.out" | grep -E '^[0-9]+ ')
  shown=$lines
}

# The daemon's standard output since the last call, its DLT logger's lines
# without their times.
printed=0
daemon_lines() {
  local lines
  lines=$(wc -l < "$work/daemon.out")
  sed -n "$((printed + 1)),${lines}p" "$work/daemon.out" \
    | sed -E 's/^[0-9\/]+ [0-9:.]+ +[0-9]+ [0-9]+ ECU1 LNXD LNXD log /log: /; s/^/   /'
  printed=$lines
}

send() {
  echo "-- host sends $1 ($2): \"$3\""
  echo "$2 $3" >&3
}

inside_session() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/board_demo.XXXXXX")
  daemon_pid="" peer_pid=""
  finish() {
    exec 3>&- 2>/dev/null || true
    for pid in $peer_pid $daemon_pid; do
      kill -TERM "$pid" 2>/dev/null || continue
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
  }
  trap finish EXIT

  mkdir -p "$apps/service_app_example"
  cp "$app" "$build/examples/service_app/ExecutionManifest.json" "$apps/service_app_example/"
  echo '{"BoardDeployDaemonCommunication":{"CommandChannelPort":"5555","LogChannelPort":"5556"}}' \
    > /opt/ContainerConfig.json
  echo "-- $apps holds service_app_example; /opt/ContainerConfig.json gives ports 5555 and 5556"
  "$daemon" "$apps" > "$work/daemon.out" 2> "$work/daemon.err" &
  daemon_pid=$!
  await_line "$work/daemon.out" "isOTAEnabled: 0"
  echo "-- the daemon's start-up lines (no update-server configuration, so no update threads); a DDS"
  echo "   participant line gives name, domain and listening address; \"log:\" lines are its DLT logger's"
  echo "   (context LNXD), which libdlt also prints on the console"
  daemon_lines

  mkfifo "$work/commands"
  "$peer" "$host_name" 5555 < "$work/commands" > "$work/peer.out" 2> "$work/peer.err" &
  peer_pid=$!
  exec 3> "$work/commands"
  await_line "$work/peer.out" connected
  echo "-- host peer connected over DDS; the daemon reports what it finds on connection"
  await_line "$work/peer.out" "41 service_app_example"
  show_answers

  send start 35 "service_app_example,4,5"
  await_line "$work/peer.out" "35 service_app_example"
  show_answers
  send status 34 ""
  await_line "$work/peer.out" "35 service_app_example" 2
  show_answers
  echo "-- the application ends by itself after 5 s"
  await_line "$work/peer.out" "42 service_app_example"
  show_answers

  echo "-- a signed package of the application as sapp_update"
  mkdir -p "$work/pkg/misc"
  cp "$app" "$work/pkg/sapp_update"
  cp "$build/examples/service_app/ExecutionManifest.json" "$work/pkg/"
  echo '{"ApplicationName":"sapp_update","Version":"2.0","Architecture":"x86_64","ContainsExecutable":true}' \
    > "$work/pkg/misc/PackageDescription.json"
  (cd "$work/pkg" && zip -qr "$work/sapp_update.tvpkg" .)
  bash "$sign" "$key" "$work/sapp_update.tvpkg"
  echo "-- verified by the package tool (built with the test tree's signing key), as the installer runs it"
  "$pkgtool" -v "$work/sapp_update.tvpkg" | sed "s|$work/||; s/^/   /"
  if "$pkgtool" -v "$work/sapp_update.tvpkg" | grep -q "Validated digital signature successfully"; then
    mkdir -p "$apps/sapp_update.new"
    unzip -q "$work/sapp_update.tvpkg" -d "$apps/sapp_update.new" -x '_signature/*'
    mv "$apps/sapp_update.new" "$apps/sapp_update"
    echo "-- unpacked into $apps/sapp_update"
  fi
  await_line "$work/peer.out" "41 sapp_update"
  show_answers
  send start 35 "sapp_update,2,4"
  await_line "$work/peer.out" "35 sapp_update"
  await_line "$work/peer.out" "42 sapp_update"
  show_answers

  kill -TERM "$daemon_pid"
  wait "$daemon_pid" || true
  daemon_pid=""
  echo "-- the daemon's further lines up to its stop by SIGTERM, without its logger's debug lines; the"
  echo "   applications it starts share its console (\"Manifest retrieved ...\" is theirs)"
  daemon_lines | grep -v '^   log: debug ' || true
}

case "${2:-}" in
  "")
    for f in "$daemon" "$peer" "$session" "$app" "$pkgtool" "$key"; do
      [ -e "$f" ] || { echo "demo: $f is not built" >&2; exit 1; }
    done
    echo "== Board daemon: host commands over DDS, application log, signed package"
    # Mounts, host name and network end with the namespaces.
    if [ "$(id -u)" -ne 0 ]; then
      echo "-- skipped: the daemon's namespaces and mounts need root"
      exit 0
    fi
    exec unshare -m -u -n --propagation private -- bash "$self" "$build" --namespaces
    ;;
  --namespaces)
    ip link set lo up
    ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
    mount -t tmpfs -o size=64m tmpfs /opt
    hostname "$host_name"
    echo "-- namespaces of its own: /opt is a temporary folder, host name $host_name, loopback only"
    exec "$session" --app SAPP --until "service_app_example finished" --until "service_app_example finished" \
      -- bash "$self" "$build" --session
    ;;
  --session)
    inside_session
    ;;
esac
