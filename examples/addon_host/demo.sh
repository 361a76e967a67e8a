#!/usr/bin/env bash
# Starts a desktop host's add-on registry against an installer with two
# products and a support package, lists the add-ons (through the registry
# and through the desktop language's built-in) and shuts down.
#   bash demo.sh <build-dir>
set -euo pipefail
build=${1:?usage: demo.sh <build-dir>}
exe="$build/examples/addon_host/addon_host"
[ -x "$exe" ] || { echo "addon_host not built in $build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/install"
builtins="$build/addons/builtins/catalog_cmds/libaddin_catalog_cmds.so"
[ -f "$builtins" ] || { echo "libaddin_catalog_cmds not built in $build" >&2; exit 1; }
echo "== Add-on registry: a desktop host's start-up, add-on list and shut-down"
FL_INSTALL_PATH="$work/install" "$exe" "$work" "$builtins"
