#!/usr/bin/python3
"""Writes the malformed property lists that the reader must refuse cleanly.

Each file is something a damaged disk, a hostile peer or a truncated write could hand us.
Run from this folder; the output goes to malformed-plists/.
"""
import base64
import os
import plistlib
import struct

out = "malformed-plists"
os.makedirs(out, exist_ok=True)

def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

good = plistlib.dumps({"a": [1, 2, {"b": b"xyz"}], "c": "text"}, fmt=plistlib.FMT_BINARY)
trailer = good[-32:]
offset_size, ref_size = trailer[6], trailer[7]
num, root, table = struct.unpack(">QQQ", trailer[8:])

def with_trailer(body, offset_size=offset_size, ref_size=ref_size, num=num, root=root,
                 table=table):
    return body + bytes(6) + bytes([offset_size, ref_size]) + struct.pack(">QQQ", num, root, table)

body = good[:-32]
write("bin-truncated-half", good[: len(good) // 2])
write("bin-header-only", b"bplist00")
write("bin-truncated-trailer", good[:-5])
write("bin-offset-table-past-end", with_trailer(body, table=len(good) * 4))
write("bin-root-out-of-range", with_trailer(body, root=num + 5))
write("bin-huge-object-count", with_trailer(body, num=2**62))
write("bin-zero-offset-size", with_trailer(body, offset_size=0))
write("bin-wide-ref-size", with_trailer(body, ref_size=9))
# Every offset in the table points past the object area.
bad_offsets = bytearray(body)
for i in range(num):
    pos = table + i * offset_size
    bad_offsets[pos:pos + offset_size] = (0xFF,) * offset_size
write("bin-wrong-offsets", with_trailer(bytes(bad_offsets)))

# An array that claims 2^40 elements.
objs = b"bplist00" + bytes([0xAF, 0x14]) + struct.pack(">Q", 2**40)
tbl = len(objs)
write("bin-huge-array-count", objs + bytes([8]) + bytes(6) + bytes([1, 1]) +
      struct.pack(">QQQ", 1, 0, tbl))

# An array that contains itself.
objs = b"bplist00" + bytes([0xA1, 0x00])
write("bin-self-cycle", objs + bytes([8]) + bytes(6) + bytes([1, 1]) +
      struct.pack(">QQQ", 1, 0, len(objs)))

# 5000 arrays, each holding the next one.
depth = 5000
objs = bytearray(b"bplist00")
offsets = []
for i in range(depth):
    offsets.append(len(objs))
    if i + 1 < depth:
        objs += bytes([0xA1]) + struct.pack(">H", i + 1)
    else:
        objs += bytes([0xA0])
tbl = len(objs)
for o in offsets:
    objs += struct.pack(">I", o)
write("bin-deep-nesting", bytes(objs) + bytes(6) + bytes([4, 2]) +
      struct.pack(">QQQ", depth, 0, tbl))

# A string whose length runs past the end of the file.
objs = b"bplist00" + bytes([0x5F, 0x13]) + struct.pack(">I", 2**31) + b"abc"
write("bin-string-too-long", objs + bytes([8]) + bytes(6) + bytes([1, 1]) +
      struct.pack(">QQQ", 1, 0, len(objs)))

write("garbage", bytes(range(256)) * 4)
write("bplist-magic-then-garbage", b"bplist00" + bytes(range(255, 0, -1)) * 3)
write("xml-truncated", plistlib.dumps({"a": [1, 2, 3], "b": "x" * 50})[:-40])
write("xml-unclosed-dict", b'<?xml version="1.0"?><plist version="1.0"><dict><key>a</key>')
write("xml-deep-nesting", b"<plist>" + b"<array>" * 100000 + b"</array>" * 100000 +
      b"</plist>")
write("xml-mismatched-tags", b"<plist><array><dict></array></dict></plist>")
write("xml-key-without-value", b'<plist version="1.0"><dict><key>a</key></dict></plist>')
write("xml-bad-integer", b"<plist><integer>12x</integer></plist>")
write("xml-integer-overflow", b"<plist><integer>99999999999999999999999</integer></plist>")
write("xml-bad-base64", b"<plist><data>!!!not base64***</data></plist>")
write("xml-bad-date", b"<plist><date>2024-13-45T99:00:00Z</date></plist>")
write("xml-entity-expansion", b'<!DOCTYPE plist [<!ENTITY a "aaaa">]><plist><string>&a;</string></plist>')
write("xml-trailing-garbage", b"<plist><true/></plist><plist><false/></plist>")
# A dictionary key holding a NUL byte: once made a widely used reader abort.
write("bin-key-with-nul", base64.b64decode(
    "YnBsaXN0MDDSAQIDCWlRUWSlBAUGBwgQASNABAAAAAAAAFEAQWQJ0QoLUWVRZggNDxEXGSIkJicqLAAAAAAAAAEB"
    "AAAAAAAAAAwAAAAAAAAAAAAAAAAAAAAu"))
write("xml-unknown-tag", b"<plist><banana>1</banana></plist>")
write("xml-only-declaration", b'<?xml version="1.0" encoding="UTF-8"?>')
write("xml-unterminated-comment", b"<plist><!-- never ends <array>")
write("text-not-a-plist", b"just some words\n")
