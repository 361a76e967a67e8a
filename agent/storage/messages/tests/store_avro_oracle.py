#!/usr/bin/python3
"""Second opinion on the storage message set, from python3-avro.

Reads one JSON case per line from stdin:
  {"schema": [branch record schemas], "items": [[branch, datum], ...], "hex": "..."}
and prints two words: the hex encoding of the items as a message (array of
the union, one block) and "equal" when "hex" decodes to the same items, or
"differ:" with what was decoded. bytes and fixed values are hex text; enum
values are symbol names; an optional value is [branch, value]."""
import io
import json
import sys

import avro.io
import avro.schema


def convert(schema, datum):
    t = schema.type
    if t in ("bytes", "fixed"):
        return bytes.fromhex(datum)
    if t == "array":
        return [convert(schema.items, d) for d in datum]
    if t == "record":
        return {f.name: convert(f.type, datum[f.name]) for f in schema.fields}
    if t == "union":
        branch, value = datum
        return convert(schema.schemas[branch], value)
    return datum


def encode(union, items):
    out = io.BytesIO()
    enc = avro.io.BinaryEncoder(out)
    if items:
        enc.write_long(len(items))
        for branch, datum in items:
            # The branch is written by hand: records of the same shape would
            # make python pick the first branch that fits.
            enc.write_long(branch)
            schema = union.schemas[branch]
            avro.io.DatumWriter(schema).write(convert(schema, datum), enc)
    enc.write_long(0)
    return out.getvalue()


def decode(union, data):
    dec = avro.io.BinaryDecoder(io.BytesIO(data))
    items = []
    while True:
        n = dec.read_long()
        if n == 0:
            return items
        if n < 0:
            n = -n
            dec.read_long()
        for _ in range(n):
            branch = dec.read_long()
            schema = union.schemas[branch]
            items.append([branch, avro.io.DatumReader(schema).read(dec)])


def printable(value):
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, dict):
        return {k: printable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [printable(v) for v in value]
    return value


for line in sys.stdin:
    if not line.strip():
        continue
    case = json.loads(line)
    union = avro.schema.parse(json.dumps(case["schema"]))
    expected = [[b, convert(union.schemas[b], d)] for b, d in case["items"]]
    decoded = decode(union, bytes.fromhex(case["hex"]))
    verdict = "equal" if decoded == expected else "differ:" + json.dumps(printable(decoded))
    print(encode(union, case["items"]).hex(), verdict)
    sys.stdout.flush()
