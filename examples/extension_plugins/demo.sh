#!/usr/bin/env bash
# The md5 extension function called through the extension runner, beside
# the digest md5sum gives, then a code-signed plug-in loaded and a copy of
# it with one byte changed refused before any of its code runs.
#   bash demo.sh <build-dir>
set -euo pipefail
build=${1:?usage: demo.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
runner="$build/platform/extension_host/extension_host/extension_host_run"
md5="$build/extensions/md5/libmd5.so"
loader="$build/examples/extension_plugins/plugin_loader"
variants="$build/testing/signed_plugins/variants"
for f in "$runner" "$md5" "$loader" "$variants/signed.so" "$variants/ca/test/ca.pem"; do
  [ -e "$f" ] || { echo "demo: $f is not built" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/extension_demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== Extension functions and plug-ins"
echo "-- md5 of the text \"abc\" through the extension runner, which prints the API versions the module"
echo "   reports and the function's output: the digest as four 32-bit words"
out=$("$runner" "$md5" - <<<'{"inputs": [{"class": "char", "text": "abc"}]}')
sed 's/^/   runner: /' <<<"$out"
# The function returns the digest as four 32-bit words, least significant
# byte first: written out byte by byte they are the usual hex digest.
words=$(sed -n 's/^output 1: double\[1x4\]{\(.*\)}$/\1/p' <<<"$out" | tr ',' ' ')
[ -n "$words" ] || { echo "demo: no digest in the runner's output" >&2; exit 1; }
digest=""
for w in $words; do
  digest+=$(printf '%02x%02x%02x%02x' $(( w & 255 )) $(( (w >> 8) & 255 )) $(( (w >> 16) & 255 )) $(( (w >> 24) & 255 )))
done
echo "md5 extension: $digest"
echo "md5sum:        $(printf abc | md5sum | cut -d' ' -f1)"

echo "-- code-signed plug-ins (trust anchor: the test CA)"
cp "$variants/signed.so" "$work/marker.so"
"$here/../../testing/signed_plugins/flip-byte" "$work/marker.so" "$work/marker-tampered.so"
echo "marker-tampered.so: marker.so with one byte of its .comment section changed"
for plugin in marker.so marker-tampered.so; do
  rm -f "$work/ran"
  VY_PLUGIN_MARKER="$work/ran" "$loader" "$variants/ca/test/ca.pem" markerPluginAnswer "$work/$plugin" \
    | sed "s|$work/||g" || true
  echo "   $plugin's code ran: $([ -e "$work/ran" ] && echo yes || echo no)"
done
