#!/usr/bin/env python3
"""Cuts the raw compressed stream of every entry out of a tree of archives and writes each
one as a seed of the fuzz target that decodes its method.

Usage: fuzz-seeds.py FIXTURE_DIR OUT_DIR

Each codec target reads one or more leading control bytes (variant, read size, output
room) before the stream; the seeds carry the bytes that select the entry's own variant
with full-size reads and output room, so that the fuzzer starts from real streams.
Encrypted entries are left out (their bytes are not a stream of the method).
"""

import hashlib
import os
import struct
import sys

MAX_STREAM = 64 * 1024  # longer streams slow the fuzzer more than they teach it


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def zip_streams(b):
    """Yields (method, variant, stream) for each entry listed in the central directory."""
    eocd = b.rfind(b"PK\x05\x06", max(0, len(b) - 65558))
    if eocd < 0 or eocd + 22 > len(b):
        return
    count, cd_size, cd_off = u16(b, eocd + 10), u32(b, eocd + 12), u32(b, eocd + 16)
    shift = eocd - cd_size - cd_off  # nonzero behind a self-extracting program
    p = cd_off + shift
    for _ in range(count):
        if p < 0 or p + 46 > len(b) or b[p:p + 4] != b"PK\x01\x02":
            return
        flags, method = u16(b, p + 8), u16(b, p + 10)
        csize = u32(b, p + 20)
        nlen, xlen, clen = u16(b, p + 28), u16(b, p + 30), u16(b, p + 32)
        local = u32(b, p + 42) + shift
        p += 46 + nlen + xlen + clen
        if flags & 1 or local < 0 or local + 30 > len(b) or b[local:local + 4] != b"PK\x03\x04":
            continue
        data = local + 30 + u16(b, local + 26) + u16(b, local + 28)
        variant = ((flags >> 1) & 1) | (((flags >> 2) & 1) << 1)
        yield method, variant, b[data:data + csize]


def arc_streams(b):
    p = 0
    while p + 2 <= len(b) and b[p] == 0x1A and b[p + 1] != 0:
        method = b[p + 1] & 0x7F
        if method == 1:
            size, head = u32(b, p + 15) if p + 19 <= len(b) else 0, 25
        else:
            size, head = u32(b, p + 15) if p + 19 <= len(b) else 0, 29
        if method >= 20:  # PAK extended records follow the archive proper
            return
        start = p + head
        if start + size > len(b):
            return
        yield method, 0, b[start:start + size]
        p = start + size


def lha_start(b):
    for i in range(0, max(0, len(b) - 21)):
        m = b[i + 2:i + 7]
        if len(m) == 5 and m[0:1] == b"-" and m[4:5] == b"-" and m[1:3] in (b"lh", b"lz") and b[i + 20] <= 2:
            return i
    return -1


def lha_streams(b):
    p = lha_start(b)
    while 0 <= p < len(b) and p + 22 <= len(b) and b[p] != 0:
        method = b[p + 2:p + 7]
        csize, level = u32(b, p + 7), b[p + 20]
        if level == 2:
            start = p + u16(b, p)
        else:
            start = p + b[p] + 2
            if level == 1:
                nxt = u16(b, start - 2)
                while nxt and start + nxt <= len(b):
                    start += nxt
                    csize -= nxt
                    nxt = u16(b, start - 2)
        if csize < 0 or start + csize > len(b):
            return
        yield method, 0, b[start:start + csize]
        p = start + csize


# (target, control bytes) per method: full-size reads and output room.
def zip_target(method, variant):
    if method == 1:
        return "shrink_fuzz", bytes([0x00])
    if 2 <= method <= 5:
        return "reduce_fuzz", bytes([method - 2])
    if method == 6:
        return "implode_fuzz", bytes([variant, 6])
    if method == 8:
        return "inflate_fuzz", bytes([0x08])
    return None, None


def arc_target(method):
    if method == 4:
        return "squeeze_fuzz", bytes([6, 3])
    if method in (5, 6, 7):
        return "old_crunch_fuzz", bytes([{5: 0x0E, 6: 0x0F, 7: 0x4F}[method]])
    if method == 8:
        return "dyn_lzw_fuzz", bytes([0x0F])  # the code-width byte is the caller's
    if method == 9:
        return "dyn_lzw_fuzz", bytes([0x0E])
    if method == 10:
        return "crush_fuzz", bytes([6, 3])
    return None, None


def lha_target(method):
    if method in (b"-lh4-", b"-lh5-"):
        return "lha_fuzz", bytes([1 if method == b"-lh4-" else 0, 6, 6])
    return None, None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, out = sys.argv[1], sys.argv[2]
    written = {}
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                b = f.read()
            found = []
            for method, variant, s in zip_streams(b):
                found.append(zip_target(method, variant) + (s,))
            if not found:
                for method, _, s in arc_streams(b):
                    t = arc_target(method)
                    found.append(t + (s[1:] if method == 8 else s,))
            if not found:
                for method, _, s in lha_streams(b):
                    found.append(lha_target(method) + (s,))
            for target, control, s in found:
                if not target or not s or len(s) > MAX_STREAM:
                    continue
                seed = control + s
                d = os.path.join(out, target)
                os.makedirs(d, exist_ok=True)
                with open(os.path.join(d, hashlib.sha1(seed).hexdigest()[:16]), "wb") as f:
                    f.write(seed)
                written[target] = written.get(target, 0) + 1
    for target in sorted(written):
        print("%-16s %d seeds" % (target, written[target]))


if __name__ == "__main__":
    main()
