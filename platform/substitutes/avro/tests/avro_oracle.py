#!/usr/bin/python3
"""Encodes with python3-avro: reads one JSON case per line from stdin,
{"schema": ..., "datum": ...}, and prints the encoding of each in hex.
bytes and fixed values are given as hex text."""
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
    if t == "map":
        return {k: convert(schema.values, v) for k, v in datum.items()}
    if t == "record":
        return {f.name: convert(f.type, datum[f.name]) for f in schema.fields}
    if t == "union":
        branch, value = datum
        return convert(schema.schemas[branch], value)
    return datum


for line in sys.stdin:
    if not line.strip():
        continue
    case = json.loads(line)
    schema = avro.schema.parse(json.dumps(case["schema"]))
    out = io.BytesIO()
    avro.io.DatumWriter(schema).write(convert(schema, case["datum"]), avro.io.BinaryEncoder(out))
    print(out.getvalue().hex())
