#!/usr/bin/env python3
"""Turns `vldunarc scan --json` output into the line form the Windows scan program prints."""
import json
import os
import sys

root = os.path.abspath(sys.argv[1]) + "/"
out = sys.stdout.buffer


def emit(cells):
    out.write(b"\t".join(c if isinstance(c, bytes) else str(c).encode("latin-1") for c in cells) + b"\n")

# The tool prints one record per offered entry (SCAN_ENTRY, then SCAN_EXTRACTED with the
# content's hash or SCAN_FAILED) and one result record (after the closing SCAN_END).
for raw in sys.stdin:
    rec = json.loads(raw)
    kind = rec.get("record")
    if kind not in ("archive", "entry", "result"):
        continue
    archive = rec["archive"]
    if archive.startswith(root):
        archive = archive[len(root):]
    if kind == "archive":
        # An archive the tool cannot open is not handed to the scan driver; the driver would
        # give only SCAN_END and "not opened" (1).
        if rec.get("openStatusCode", 0) != 0:
            emit([archive, "SCAN_END"])
            emit([archive, "result", 1])
        continue
    if kind == "result":
        if rec["resultCode"] != 0:
            emit([archive, "SCAN_END"])
        emit([archive, "result", rec["resultCode"]])
        continue
    if kind != "entry" or len(rec.get("chain", [])) != 2:
        continue
    fields = [rec["index"], rec["methodCode"], rec["crc"], rec["packedSize"], rec["unpackedSize"],
              rec["attributes"]]
    emit([archive, "SCAN_ENTRY"] + fields + [bytes.fromhex(rec["nameBytes"])])
    if rec["status"] == "ok":
        emit([archive, "SCAN_EXTRACTED"] + fields + ([rec["sha256"]] if "sha256" in rec else []))
    else:
        emit([archive, "SCAN_FAILED"] + fields)
