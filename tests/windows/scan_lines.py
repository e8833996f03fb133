#!/usr/bin/env python3
"""Turns `vldunarc scan --json` output into the line form the Windows scan program prints."""
import json
import os
import re
import sys

root = os.path.abspath(sys.argv[1]) + "/"
out = sys.stdout.buffer


def raw_name(name):
    """The tool prints bytes outside printable ASCII as \\xNN: back to the bytes themselves."""
    return re.sub(rb"\\x([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  name.encode("latin-1")).replace(b"/", b"\\")


def emit(cells):
    out.write(b"\t".join(c if isinstance(c, bytes) else str(c).encode("latin-1") for c in cells) + b"\n")

for raw in sys.stdin:
    rec = json.loads(raw)
    archive = rec["archive"]
    if archive.startswith(root):
        archive = archive[len(root):]
    if "resultCode" in rec:
        emit([archive, "result", rec["resultCode"]])
        continue
    cb = rec["callback"]
    if cb == "SCAN_END":
        emit([archive, "SCAN_END"])
        continue
    cells = [archive, cb, rec["index"], rec["method"], rec["crc"], rec["packedSize"], rec["unpackedSize"],
             rec["attributes"]]
    if cb == "SCAN_ENTRY" or rec.get("first", False):
        cells.append(raw_name(rec.get("name", "")))
    if "sha256" in rec:
        cells.append(rec["sha256"])
    emit(cells)
