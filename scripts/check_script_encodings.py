#!/usr/bin/env python3
"""Where the server reads a script's bytes as other characters than the converter wrote.

For each client encoding and the converter (iconv) name used for it, every code point from
U+0080 to U+FFFF (surrogates left out) and a sample above is converted by the system's converter
and read back by it, and the server is asked to read the same bytes (convert_from). Prints, per
encoding, the ranges of code points the converter reads back as themselves but the server does
not (or refuses): the ranges pg_target/pgs_encoding.cpp refuses for a script. Characters the
converter does not read back as themselves are refused by its own round trip and not listed.

    PGHOST=... PGPORT=... PGUSER=... PGPASSWORD=... scripts/check_script_encodings.py [ENC=ICONV ...]

The database connected to (PGDATABASE, default postgres) must be UTF8.
"""
import ctypes
import subprocess
import sys

ENCODINGS = ["BIG5=BIG5", "EUC_CN=EUC-CN", "EUC_JP=EUC-JP-MS", "EUC_KR=EUC-KR", "EUC_TW=EUC-TW",
             "GB18030=GB18030", "GBK=GBK", "SJIS=CP932", "UHC=CP949", "KOI8R=KOI8-R", "KOI8U=KOI8-U"] + \
            ["ISO8859-%d=ISO-8859-%d" % (i, i) for i in range(1, 10)] + \
            ["WIN%d=CP%d" % (i, i) for i in range(1250, 1259)]

libc = ctypes.CDLL(None, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
FAILED = ctypes.c_size_t(-1).value


def converter(to, frm):
    cd = libc.iconv_open(to.encode(), frm.encode())
    if cd is None or cd == ctypes.c_void_p(-1).value:
        sys.exit("no converter from %s to %s" % (frm, to))
    out = ctypes.create_string_buffer(64)

    def convert(data):
        libc.iconv(cd, None, None, None, None)
        inp, inl = ctypes.c_char_p(data), ctypes.c_size_t(len(data))
        outp, outl = ctypes.cast(out, ctypes.c_char_p), ctypes.c_size_t(64)
        if libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inl), ctypes.byref(outp), ctypes.byref(outl)) == FAILED:
            return None
        if libc.iconv(cd, None, None, ctypes.byref(outp), ctypes.byref(outl)) == FAILED:
            return None
        return out.raw[:64 - outl.value]
    return convert


def code_points():
    yield from (c for c in range(0x80, 0x10000) if not 0xD800 <= c <= 0xDFFF)
    yield from range(0x10000, 0x110000, 61)
    yield from (0x20000, 0x20B9F, 0x2A6D6, 0x1F600)


def ranges(cps):
    found = []
    for c in cps:
        if found and found[-1][1] == c - 1:
            found[-1][1] = c
        else:
            found.append([c, c])
    return ", ".join("{0x%04X, 0x%04X}" % (a, b) for a, b in found)


def check(pg_name, iconv_name):
    to, back = converter(iconv_name, "UTF-8"), converter("UTF-8", iconv_name)
    rows = []
    for cp in code_points():
        ch = chr(cp).encode()
        b = to(ch)
        if b is not None and back(b) == ch:
            rows.append("%d\t\\\\x%s" % (cp, b.hex()))
    sql = """
create function pg_temp.read(x bytea, e text) returns text language plpgsql as $$
begin return convert_from(x, e); exception when others then return null; end $$;
create temp table written(cp int, b bytea);
copy written from stdin;
%s
\\.
select cp from written where pg_temp.read(b, '%s') is distinct from chr(cp) order by cp;
""" % ("\n".join(rows), pg_name)
    r = subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-f", "-"],
                       input=sql, capture_output=True, text=True)
    if r.returncode:
        sys.exit(r.stderr)
    other = [int(x) for x in r.stdout.split()]
    print("%s (%s): %d characters read back, %d read otherwise by the server%s%s"
          % (pg_name, iconv_name, len(rows), len(other), ": " if other else "", ranges(other)))


for pair in sys.argv[1:] or ENCODINGS:
    check(*pair.split("="))
