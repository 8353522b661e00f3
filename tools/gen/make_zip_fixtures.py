#!/usr/bin/env python3
"""Writes the small ZIP archives the zip reader is tested and fuzzed with.

Usage: make_zip_fixtures.py OUT_DIR [CORPUS_DIR]
       make_zip_fixtures.py --offline OUT_DIR [CORPUS_DIR]

The second form writes the offline package archives of the importer (see
LocalMapImportTest.cpp): packages for high- and low-density screens, a
folder entry, entries that try to leave the target folder, a truncated one.

The archives are written byte by byte here (not with zipfile) so that each
one shows exactly one trait: local headers with the signature 0xBBBBBBBB,
data in front of the archive, an archive comment (also of the longest length), ZIP64 records, a data
descriptor, a bzip2 entry, the ZIP64 locator's bytes inside an entry. The
contents are simple formulas that the tests compute again (see ZipTest.cpp).
"""
import os
import struct
import sys
import zlib

SIG_LOCAL = 0x04034B50
SIG_LOCAL_ALT = 0xBBBBBBBB
DOS_TIME = (14 << 11) | (30 << 5) | (20 // 2)   # 14:30:20
DOS_DATE = ((2014 - 1980) << 9) | (7 << 5) | 9  # 2014-07-09


def lines_text():
    return "".join("line %d\n" % i for i in range(2000)).encode()


def noise(n):
    x, out = 1, bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


LOCATOR_BYTES = b"before PK\x06\x07\x00\x00\x00\x00 after\n"

ENTRIES = [
    ("hello.txt", b"hello, zip\n", 0),
    ("dir/lines.txt", lines_text(), 8),
    ("big.bin", noise(40000), 8),
]


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def build(entries, local_sig=SIG_LOCAL, comment=b"", zip64=False, descriptor=False,
          real_end=False):
    body = bytearray()
    central = bytearray()
    for name, data, method in entries:
        name_b = name.encode()
        packed = deflate(data) if method == 8 else data
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(body)
        flag = 8 if descriptor else 0
        if zip64:
            l_extra = struct.pack("<HHQQ", 1, 16, len(data), len(packed))
            l_sizes = (0xFFFFFFFF, 0xFFFFFFFF)
        else:
            l_extra = b""
            l_sizes = (len(packed), len(data))
        l_crc = 0 if descriptor else crc
        if descriptor and not zip64:
            l_sizes = (0, 0)
        body += struct.pack("<IHHHHHIIIHH", local_sig, 45 if zip64 else 20, flag, method,
                            DOS_TIME, DOS_DATE, l_crc, l_sizes[0], l_sizes[1],
                            len(name_b), len(l_extra))
        body += name_b + l_extra + packed
        if descriptor:
            body += struct.pack("<IIII", 0x08074B50, crc, len(packed), len(data))
        if zip64:
            c_extra = struct.pack("<HHQQQ", 1, 24, len(data), len(packed), offset)
            c_sizes = (0xFFFFFFFF, 0xFFFFFFFF)
            c_offset = 0xFFFFFFFF
        else:
            c_extra = b""
            c_sizes = (len(packed), len(data))
            c_offset = offset
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45 if zip64 else 20,
                               flag, method, DOS_TIME, DOS_DATE, crc, c_sizes[0], c_sizes[1],
                               len(name_b), len(c_extra), 0, 0, 0, 0o100644 << 16, c_offset)
        central += name_b + c_extra
    cd_offset = len(body)
    out = body + central
    n = len(entries)
    if zip64:
        z64_pos = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n,
                           len(central), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, z64_pos, 1)
        # real_end: the ordinary end record holds the true values as well.
        end = (n, n, len(central), cd_offset) if real_end else (0xFFFF, 0xFFFF, 0xFFFFFFFF,
                                                                0xFFFFFFFF)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, *end, len(comment))
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), cd_offset,
                           len(comment))
    return bytes(out + comment)


def archives():
    yield "standard.zip", build(ENTRIES)
    yield "bb_local.zip", build(ENTRIES, local_sig=SIG_LOCAL_ALT)
    # Offsets stay relative to the archive proper, as when a file is glued in front.
    yield "prepended.zip", b"PREFIX" * 200 + build(ENTRIES)
    yield "comment.zip", build(ENTRIES, comment=bytes(0x41 + i % 26 for i in range(200)))
    # The longest comment the end record can announce.
    yield "long_comment.zip", build(ENTRIES, comment=bytes(0x41 + i % 26 for i in range(0xFFFF)))
    yield "zip64.zip", build(ENTRIES, local_sig=SIG_LOCAL_ALT, zip64=True)
    yield "descriptor.zip", build(ENTRIES, descriptor=True)
    # ZIP64 records whose offset does not count the prefix: refused.
    yield "zip64_prepended.zip", b"PREFIX" + build(ENTRIES[:1], zip64=True, real_end=True)
    # An ordinary archive whose last entry holds the ZIP64 locator's signature.
    yield "locator_bytes.zip", build([("hello.txt", b"hello, zip\n", 0), ("tail.bin", LOCATOR_BYTES, 0)])
    yield "bzip2.zip", build([("hello.txt", b"hello, zip\n", 0), ("packed.bz2", b"BZh91AY&SY", 12)])
    yield "empty.zip", build([])


def package(city, size):
    """The bytes of a fake package file: a formula the tests compute again."""
    return bytes((city + i * 7) & 0xFF for i in range(size))


def offline_archives():
    h = "ZervaMap/vmp/h/"
    yield "h_131.zip", build([(h, b"", 0), (h + "131.dat_svc", package(131, 5000), 8)])
    yield "h_132_bb.zip", build([(h + "132.dat_svc", package(132, 3000), 0)], local_sig=SIG_LOCAL_ALT)
    yield "l_only.zip", build([("ZervaMap/vmp/l/131.dat_svc", package(131, 100), 8)])
    yield "folder.zip", build([(h, b"", 0)])
    yield "empty.zip", build([])
    # Unpacks to 2 MiB.
    yield "h_2mib.zip", build([(h + "140.dat_svc", bytes(2 << 20), 8)])
    # Each has a package entry first, then one whose path leaves the target.
    yield "slip_dotdot.zip", build([(h + "131.dat_svc", package(131, 10), 0),
                                    (h + "../../../../slip.dat_svc", b"outside", 0)])
    yield "slip_absolute.zip", build([(h + "131.dat_svc", package(131, 10), 0),
                                      ("/tmp/zerva_slip/h/x.dat_svc", b"outside", 0)])
    yield "slip_backslash.zip", build([(h + "131.dat_svc", package(131, 10), 0),
                                       ("\\h\\x.dat_svc", b"outside", 0)])
    # A name longer than the importer's 256-byte buffer breaks the scan.
    yield "long_name.zip", build([(h + "131.dat_svc", package(131, 10), 0),
                                  (h + "n" * 300 + ".dat_svc", b"x", 0)])
    whole = build([(h + "131.dat_svc", package(131, 5000), 0)])
    # Cut inside the entry's data; the directory is gone with it.
    yield "truncated.zip", whole[:len(whole) // 2]
    # Directory intact, data shortened: the entry reads short.
    data_end = 30 + len(h + "131.dat_svc") + 5000
    yield "short_data.zip", whole[:data_end - 100] + bytes(100) + whole[data_end:]


def main():
    args = sys.argv[1:]
    source = archives
    if args and args[0] == "--offline":
        source = offline_archives
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    dirs = args
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    for name, data in source():
        for d in dirs:
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
