#!/usr/bin/env python3
"""Differential fuzzer of converted tables: the table takes what the source takes.

Makes MariaDB tables of random column definitions (numbers with UNSIGNED, ZEROFILL and (M,D),
texts in several character sets, binaries, ENUM, SET, dates and times with fractions, YEAR, BIT,
JSON; NULL or NOT NULL, literal and expression defaults, checks, unique, prefix and multi-column
keys, generated columns) in the server's own strict sql_mode, converts them with quindrel (live,
or with --script into a script loaded by psql -v ON_ERROR_STOP=1), then sends the same candidate
rows to both sides by INSERT, one row per statement, and compares: a row taken on one side and
refused on the other, or taken on both and stored as another value (each side's canonical text of
its own type). Each class of difference is printed once, with its first example and a count.

Usage: . /work/servers/<branch>/env && scripts/fuzz_accepts.py [--seed N] [--tables N] [--script]
       [--keep] [--quindrel build/console/quindrel] [--show-known]

Differences the product leaves on purpose (see README, "What is not carried") are counted as
known and not printed unless --show-known: text collation (case, accents and trailing blanks in
keys and ENUM/SET labels), BINARY(n) not padded on new writes, two-digit YEAR, NaN/Infinity in
floating and numeric columns, BIT(1) as BOOLEAN, CHAR(n) keeping trailing blanks, the character
repertoire and TEXT sizes of sets other than UTF-8, date and time ranges (zero dates, TIME beyond a
day), generated columns and checks the run reported as not carried, and a DOUBLE(M,D)'s decimals.
"""
import argparse
import decimal
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

import fuzz_servers
from fuzz_servers import connection_args, env, mysql

D = decimal.Decimal
decimal.getcontext().prec = 80

# ---- values ------------------------------------------------------------------------------
# A candidate value is ("lit", text) for a number-like literal written alike on both sides,
# ("str", text) for a quoted text, ("bin", bytes) for bytes, ("raw", MySQL's, PostgreSQL's) for a
# value each side spells its own way, or ("null",).


def my_lit(v):
    if v[0] == "raw":
        return v[1]
    if v[0] == "lit":
        return v[1]
    if v[0] == "str":
        return "'" + v[1].replace("'", "''") + "'"
    if v[0] == "bin":
        return "X'" + v[1].hex() + "'" if v[1] else "''"
    return "NULL"


def pg_lit(v):
    if v[0] == "raw":
        return v[2]
    if v[0] == "lit":
        return v[1]
    if v[0] == "str":
        return "'" + v[1].replace("'", "''") + "'"
    if v[0] == "bin":
        return "'\\x" + v[1].hex() + "'::bytea"
    return "NULL"


def text_of(v):
    return None if v[0] == "null" else (v[1].decode("latin1") if v[0] == "bin" else v[1])


INT_RANGES = {"TINYINT": 8, "SMALLINT": 16, "MEDIUMINT": 24, "INT": 32, "BIGINT": 64}
CHARSETS = [("utf8mb4", "utf8mb4_general_ci"), ("utf8mb4", "utf8mb4_bin"), ("latin1", "latin1_swedish_ci"),
            ("utf8mb3", "utf8mb3_general_ci"), ("ascii", "ascii_general_ci")]


class column:
    """One random column: its definition, its family, its candidate values, a value it takes."""

    def __init__(self, name, sql, family, probes, base, **kw):
        self.name, self.sql, self.family, self.probes, self.base = name, sql, family, probes, base
        self.charset = kw.get("charset")
        self.size = kw.get("size")
        self.not_null = False
        self.has_default = False
        self.volatile_default = False
        self.generated = False
        self.unique = False
        self.key_group = [self]  # the columns of the keys it is in
        self.sig = kw.get("sig", family)


def int_column(r, name):
    t = r.choice(list(INT_RANGES))
    bits = INT_RANGES[t]
    unsigned = r.random() < 0.4
    zerofill = unsigned and r.random() < 0.3
    lo, hi = (0, 2 ** bits - 1) if unsigned else (-2 ** (bits - 1), 2 ** (bits - 1) - 1)
    sql = t + (" UNSIGNED" if unsigned else "") + (" ZEROFILL" if zerofill else "")
    probes = [("lit", str(x)) for x in (lo, hi, lo - 1, hi + 1, 0, 1, -1)] + [
        ("lit", "1.5"), ("lit", "-0.5"), ("lit", "-0.4"), ("raw", "2.5e0", "2.5e0::float8"), ("str", "12"), ("str", " 12"), ("str", "12abc"),
        ("str", "1.5"), ("lit", str(hi) + ".4"), ("lit", str(hi) + ".5"), ("null",)]
    return column(name, sql, "int", probes, lambda i: ("lit", str(i % 100)), sig=t.lower() + (" unsigned" if unsigned else ""))


def dec_column(r, name):
    m = r.choice([1, 3, 5, 10, 18, 30, 65])
    d = r.choice([x for x in (0, 1, 2, 4, 10, 30) if x <= m and x <= 30])
    unsigned = r.random() < 0.3
    zerofill = unsigned and r.random() < 0.3
    sql = f"DECIMAL({m},{d})" + (" UNSIGNED" if unsigned else "") + (" ZEROFILL" if zerofill else "")
    ulp = D(1).scaleb(-d)
    mx = D(10) ** (m - d) - ulp
    half = ulp / 2
    vals = [mx, -mx, mx + ulp, -mx - ulp, mx + half / 2, mx + half, D(0), half, -half, -ulp, -half / 2, ulp * 3 / 2,
            D("-0.0")]
    probes = [("lit", format(v, "f")) for v in vals] + [("str", format(mx, "f")), ("str", " 1"), ("str", "1x"),
                                                         ("lit", "1e2"), ("str", "NaN"), ("null",)]
    return column(name, sql, "dec", probes, lambda i: ("lit", "0"), sig="decimal" + (" unsigned" if unsigned else ""))


def float_column(r, name):
    t = r.choice(["FLOAT", "DOUBLE", "REAL", "FLOAT(M,D)", "DOUBLE(M,D)", "FLOAT(30)"])
    unsigned = r.random() < 0.3
    sig = t
    if "(M,D)" in t:
        m = r.choice([3, 5, 9])
        d = r.choice([0, 2])
        t = t.replace("M,D", f"{m},{d}")
    sql = t + (" UNSIGNED" if unsigned else "")
    probes = [("lit", x) for x in ("0", "-0e0", "1.5", "-1.5", "3.4028234e38", "3.5e38", "-3.5e38", "1.17549435e-38",
                                   "1e-46", "1.7976931348623157e308", "-1.7976931348623157e308", "2.2250738585072014e-308",
                                   "4.9e-324", "0.1", "16777217", "123456789.123", "999.994", "999.995", "-0.001")]
    probes += [("str", "1e309"), ("str", "NaN"), ("str", "Infinity"), ("str", " 2.5"), ("null",)]
    fam = "float" if t.startswith("FLOAT") and "(30)" not in t else "double"
    if "," in t:
        fam += "md"
    return column(name, sql, fam, probes, lambda i: ("lit", "0"), sig=sig.lower() + (" unsigned" if unsigned else ""))


def bit_column(r, name):
    n = r.choice([1, 2, 8, 31, 63, 64])
    probes = [("lit", str(x)) for x in (0, 1, 2 ** n - 1, 2 ** n, -1)] + [("lit", "b'1'"), ("str", "1"), ("null",)]
    base = ("raw", "0", "false") if n == 1 else ("lit", "0")
    return column(name, f"BIT({n})", "bit1" if n == 1 else "bit", probes, lambda i: base, sig=f"bit({n == 1 and 1 or 'n'})")


def year_column(r, name):
    probes = [("lit", x) for x in ("1901", "2155", "1900", "2156", "0", "70", "69", "99", "100", "1")] + [
        ("str", "0"), ("str", "00"), ("str", "2000"), ("str", "2000x"), ("null",)]
    return column(name, "YEAR", "year", probes, lambda i: ("lit", "2000"))


def text_column(r, name):
    cs, coll = r.choice(CHARSETS)
    kind = r.choice(["CHAR", "VARCHAR", "VARCHAR", "TINYTEXT", "TEXT", "LONGVARCHAR"])
    n = {"CHAR": r.choice([1, 3, 10, 255]), "VARCHAR": r.choice([1, 4, 20, 300]), "TINYTEXT": 255, "TEXT": 65535,
         "LONGVARCHAR": 40000}[kind]
    if kind == "LONGVARCHAR":
        cs, coll = r.choice([("latin1", "latin1_swedish_ci"), ("ascii", "ascii_bin")])
        sql = f"VARCHAR({n})"
    else:
        sql = f"{kind}({n})" if kind in ("CHAR", "VARCHAR") else kind
    sql += f" CHARACTER SET {cs} COLLATE {coll}"
    wide = "é" if cs != "ascii" else "e"
    probes = [("str", ""), ("str", "a" * n), ("str", "a" * (n + 1)), ("str", "a" * n + "  "),
              ("str", "a" * max(n - 1, 0) + "é" if cs != "ascii" else "a" * n),
              ("str", wide * n), ("str", wide * (n + 1)), ("str", " lead"[:n]), ("str", "Ab"[:n]), ("str", "aB"[:n]),
              ("str", "b "[:n]), ("str", "€"), ("str", "中"), ("str", "😀"), ("lit", "12"), ("null",)]
    if kind in ("TINYTEXT", "TEXT"):
        # At and past the limit in bytes, in characters of two bytes.
        half = n // 2
        probes += [("str", "é" * half + "a" * (n - 2 * half)), ("str", "é" * half + "aa")]
    return column(name, sql, "text", probes, lambda i: ("str", str(i)[-n:] if n else ""), charset=cs, size=n,
                  sig=f"{kind.lower()} {cs}")


def binary_column(r, name):
    kind = r.choice(["BINARY", "VARBINARY", "TINYBLOB", "BLOB"])
    n = {"BINARY": r.choice([1, 4, 16]), "VARBINARY": r.choice([1, 5, 300]), "TINYBLOB": 255, "BLOB": 65535}[kind]
    sql = f"{kind}({n})" if kind in ("BINARY", "VARBINARY") else kind
    probes = [("bin", b""), ("bin", b"\x00" * n), ("bin", b"\xff" * (n + 1)), ("bin", b"ab"[:n]), ("bin", b"\x00\x01"),
              ("str", "x" * n), ("str", "é"), ("null",)]
    return column(name, sql, "binary", probes, lambda i: ("bin", str(i).encode()[-n:]), size=n, sig=kind.lower())


ENUM_LABELS = [["a", "b", "c d"], ["lo", "mid", "hi", "it's"], ["É", "x", ""], ["1", "2", "10"]]


def enum_column(r, name):
    labels = r.choice(ENUM_LABELS)
    lst = ",".join("'" + l.replace("'", "''") + "'" for l in labels)
    probes = [("str", l) for l in labels] + [("str", labels[0].upper()), ("str", labels[0] + " "), ("str", "zz"),
                                             ("str", ""), ("lit", "1"), ("lit", "0"), ("null",)]
    return column(name, f"ENUM({lst})", "enum", probes, lambda i: ("str", labels[0]))


def set_column(r, name):
    labels = r.choice([["r", "w", "x"], ["a b", "c"], ["1", "2"]])
    lst = ",".join("'" + l + "'" for l in labels)
    probes = [("str", ""), ("str", labels[0]), ("str", ",".join(labels)), ("str", ",".join(reversed(labels))),
              ("str", labels[0] + "," + labels[0]), ("str", labels[0].upper()), ("str", "q"), ("str", labels[0] + ","),
              ("lit", "3"), ("lit", "0"), ("null",)]
    return column(name, f"SET({lst})", "set", probes, lambda i: ("str", ""))


def json_column(r, name):
    probes = [("str", x) for x in ('{"a": 1}', "[1,]", "1.", "null", " [] ", "not json", '"\\q"', '{"a":1,"a":2}',
                                   "", "1e999")] + [("null",)]
    return column(name, "JSON", "json", probes, lambda i: ("str", "{}"))


def date_column(r, name):
    probes = [("str", x) for x in ("2020-02-29", "2021-02-29", "1000-01-01", "9999-12-31", "0999-12-31", "0000-00-00",
                                   "2020-00-01", "2020-1-2", "20200102", "2020-01-02 10:00:00", "2020-13-01")]
    probes += [("lit", "20200102"), ("null",)]
    return column(name, "DATE", "date", probes, lambda i: ("str", "2000-01-01"))


def time_column(r, name):
    kind = r.choice(["TIME", "DATETIME", "TIMESTAMP"])
    fsp = r.choice([0, 0, 3, 6])
    sql = f"{kind}({fsp})" if fsp else kind
    if kind == "TIME":
        xs = ["00:00:00", "23:59:59", "24:00:00", "838:59:59", "-00:00:01", "10:00:00.4", "10:00:00.6",
              "10:00:00.123456789", "23:59:59.9999999", "1 10:00:00", "10:61:00", "12:34"]
        base = ("str", "10:00:00")
    else:
        xs = ["2020-02-29 23:59:59", "2021-02-29 00:00:00", "2020-01-01 24:00:00", "2020-01-01 10:00:00.4",
              "2020-01-01 10:00:00.6", "2020-01-01 23:59:59.9999999", "2020-01-01 10:00:00.1234567",
              "1970-01-01 00:00:00", "1970-01-01 00:00:01", "2038-01-19 03:14:07", "2038-01-19 03:14:08",
              "1000-01-01 00:00:00", "9999-12-31 23:59:59", "0000-00-00 00:00:00", "2020-01-01", "2020-01-01T10:00:00"]
        base = ("str", "2000-01-01 00:00:00")
    probes = [("str", x) for x in xs] + [("null",)]
    return column(name, sql, kind.lower(), probes, lambda i: base, sig=kind.lower() + ("(f)" if fsp else ""))


MAKERS = [int_column, int_column, dec_column, float_column, bit_column, year_column, text_column, text_column,
          binary_column, enum_column, set_column, json_column, date_column, time_column, time_column]


def default_for(r, c):
    """A DEFAULT clause for the column (or ""), and whether its value differs by the moment."""
    if c.family in ("text", "binary", "json") and c.sql.split("(")[0] in ("TINYTEXT", "TEXT", "TINYBLOB", "BLOB", "JSON"):
        return ("DEFAULT ('x')" if c.family == "text" and r.random() < 0.3 else ""), False
    if c.family in ("datetime", "timestamp") and r.random() < 0.4:
        fsp = re.search(r"\((\d)\)", c.sql)
        return (f"DEFAULT CURRENT_TIMESTAMP({fsp.group(1)})" if fsp else "DEFAULT CURRENT_TIMESTAMP"), True
    if c.family == "int" and r.random() < 0.3:
        return "DEFAULT (1 + 2)", False
    if c.family == "dec" and r.random() < 0.2:
        return "DEFAULT (10 / 4)", False
    if c.family == "text" and r.random() < 0.2:
        c.default_value = ("str", "ab")
        return "DEFAULT (concat('a', 'b'))", False
    if c.family == "date" and r.random() < 0.2:
        return "DEFAULT (curdate())", True
    # A literal default: one of the probes the column may take.
    v = r.choice([p for p in c.probes if p[0] != "null"])
    c.default_value = v
    return "DEFAULT " + my_lit(v), False


def make_table(r, tname):
    cols = []
    for k in range(r.randint(3, 7)):
        c = r.choice(MAKERS)(r, f"c{k}_{tname}")
        cols.append(c)
    defs = ["id INT NOT NULL"]
    for c in cols:
        d = c.sql
        if r.random() < 0.35:
            d += " NOT NULL"
            c.not_null = True
        if r.random() < 0.4:
            clause, vol = default_for(r, c)
            if clause:
                d += " " + clause
                c.has_default, c.volatile_default = True, vol
        if c.family in ("int", "dec", "double", "float") and r.random() < 0.3:
            d += r.choice([f" CHECK ({c.name} <> 5)", f" CHECK ({c.name} >= -100 AND {c.name} < 1000)",
                           f" CHECK ({c.name} IS NULL OR {c.name} % 2 = 0)", f" CHECK ({c.name} BETWEEN 0 AND 10)"])
        if c.family == "text" and r.random() < 0.15:
            d += f" CHECK ({c.name} <> 'none')"
        defs.append(f"{c.name} {d}")
    nums = [c for c in cols if c.family == "int"]
    if nums and r.random() < 0.4:
        g = column(f"g_{tname}", "BIGINT", "int", [("lit", "7"), ("null",)], lambda i: ("null",), sig="generated")
        g.generated = True
        defs.append(f"{g.name} BIGINT AS ({nums[0].name} + 1) {r.choice(['VIRTUAL', 'STORED', 'PERSISTENT'])}")
        cols.append(g)
    keys = ["PRIMARY KEY (id)"]
    plain = [c for c in cols if not c.generated]
    for _ in range(r.randint(0, 2)):
        c = r.choice(plain)
        if c.family in ("json",):
            continue
        c.unique = True
        if c.family in ("text", "binary") and (c.size or 0) > 8 and r.random() < 0.6:
            keys.append(f"UNIQUE KEY ({c.name}(3))")
            c.prefix = 3
        elif len(plain) > 1 and r.random() < 0.3:
            o = r.choice([x for x in plain if x is not c and x.family != "json"])
            o.unique = True
            c.key_group = c.key_group + [o]
            o.key_group = o.key_group + [c]
            keys.append(f"UNIQUE KEY ({c.name}, {o.name})")
        else:
            keys.append(f"UNIQUE KEY ({c.name})")
    if r.random() < 0.2 and nums:
        keys.append(f"CONSTRAINT t_chk_{tname} CHECK ({nums[0].name} < 100000 OR {nums[0].name} IS NULL)")
    return cols, f"CREATE TABLE {tname} ({', '.join(defs + keys)})"


# ---- reading back ------------------------------------------------------------------------

def my_read(c):
    n = c.name
    if c.family in ("int", "year", "bit"):
        return f"{n} + 0"
    if c.family == "dec":
        return f"{n} + 0"
    if c.family.startswith("float") or c.family.startswith("double"):
        return f"CAST({n} AS DOUBLE)"
    if c.family == "binary":
        return f"HEX({n})"
    if c.family in ("text", "enum", "set", "json"):
        return f"HEX(CONVERT({n} USING utf8mb4))"
    return f"CAST({n} AS CHAR)"


def pg_read(c):
    n = f'"{c.name}"'
    if c.family == "bit1":
        return f"({n})::int::text"
    if c.family in ("int", "year", "bit", "dec"):
        return f"{n}::text"
    if c.family.startswith("float") or c.family.startswith("double"):
        return f"{n}::float8::text"
    if c.family == "binary":
        return f"upper(encode({n}, 'hex'))"
    if c.family in ("text", "enum", "set", "json"):
        return f"upper(encode(convert_to({n}::text, 'UTF8'), 'hex'))"
    return f"{n}::text"


def canonical(c, text):
    """Both sides' text of one type brought to one form."""
    if text == "NULL" or text is None:
        return None
    fam = c.family
    try:
        if fam in ("int", "year", "bit", "bit1", "dec"):
            return str(D(text).normalize()) if D(text) != 0 else "0"
        if fam.startswith("float"):
            return repr(struct.unpack("f", struct.pack("f", float(text)))[0])
        if fam.startswith("double"):
            return repr(float(text))
    except (decimal.InvalidOperation, ValueError, OverflowError):
        return text
    if fam in ("time", "datetime", "timestamp"):
        return text.rstrip("0").rstrip(".") if "." in text else text
    return text


# ---- the servers -------------------------------------------------------------------------
# Every PostgreSQL session reads and writes dates and doubles in one form.
SESSION = "-c DateStyle=ISO,YMD -c extra_float_digits=1"


def psql(db, sql, stop=True):
    return fuzz_servers.psql(db, sql, stop, SESSION)


# ---- the rows ----------------------------------------------------------------------------

def candidate_rows(r, cols):
    """(values by column, what the row tries) for each row; id is added later."""
    rows = []
    needed = [c for c in cols if c.not_null and not c.has_default and not c.generated]

    def with_base(vals, i):
        out = dict(vals)
        for c in needed:
            if c.name not in out:
                out[c.name] = c.base(i)
        return out

    i = 0
    for c in cols:
        for v in c.probes:
            i += 1
            rows.append((with_base({c.name: v}, 1000 + i), f"{c.name} = {my_lit(v)[:60]}"))
            if c.unique and v[0] != "null":
                # The same value again: a key refuses the second.
                rows.append((with_base({c.name: v}, 2000 + i), f"{c.name} = {my_lit(v)[:60]} again"))
        if getattr(c, "prefix", None):
            rows.append((with_base({c.name: ("str", "pre1") if c.family == "text" else ("bin", b"pre1")}, 3000),
                         f"{c.name} prefix 1"))
            rows.append((with_base({c.name: ("str", "pre2") if c.family == "text" else ("bin", b"pre2")}, 3001),
                         f"{c.name} prefix 2"))
    rows.append((with_base({}, 4000), "defaults"))
    rows.append(({}, "every column omitted"))
    for _ in range(6):
        vals = {c.name: r.choice(c.probes) for c in cols if not c.generated and r.random() < 0.5}
        rows.append((with_base(vals, 5000 + len(rows)), "mixed"))
    return rows


ERR_MY = re.compile(r"^ERROR (\d+) \(\w+\) at line (\d+): (.*)$")
ERR_PG = re.compile(r"^psql:[^:]*:(\d+): ERROR:\s+(.*)$")


def run_side(rows, cols, tname, side, db):
    """{id: (taken, values or error)} of one side."""
    lines = []
    reads = [my_read(c) if side == "my" else pg_read(c) for c in cols]
    if side == "my":
        lines.append("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES');")
    at = {}
    for n, (vals, _) in enumerate(rows):
        rid = n + 1
        names = ["id"] + list(vals)
        lit = my_lit if side == "my" else pg_lit
        q = (lambda x: x) if side == "my" else (lambda x: f'"{x}"')
        lines.append(f"INSERT INTO {q(tname)} ({', '.join(q(x) for x in names)}) VALUES "
                     f"({', '.join([str(rid)] + [lit(v) for v in vals.values()])});")
        at[len(lines)] = rid
        lines.append(f"SELECT 'ROW', id, {', '.join(reads)} FROM {q(tname)} WHERE id = {rid};")
    if side == "my":
        rc, out, err = mysql(db, "\n".join(lines) + "\n", force=True)
        pattern = ERR_MY
    else:
        rc, out, err = psql(db, "\n".join(lines) + "\n", stop=False)
        pattern = ERR_PG
    result = {}
    for line in out.split("\n"):
        f = line.split("\t")
        if f[0] == "ROW":
            result[int(f[1])] = (True, f[2:])
    for line in err.split("\n"):
        m = pattern.match(line)
        if not m:
            continue
        if side == "my":
            code, ln, msg = m.group(1), int(m.group(2)), m.group(3)
            msg = code + " " + msg
        else:
            ln, msg = int(m.group(1)), m.group(2)
        if ln in at:
            result[at[ln]] = (False, msg)
    return result


# ---- known differences -------------------------------------------------------------------

def fold(s):
    import unicodedata
    s = unicodedata.normalize("NFD", s.rstrip(" ").casefold())
    return "".join(ch for ch in s if not unicodedata.combining(ch))


def left(c, v, my, pg):
    """Differences found and left: no check, type or default of the table can mend them (a
    trigger or the application's SQL would), so each is said once in the report."""
    t = text_of(v) if v else None
    fam = c.family
    my_took, pg_took = my[0], pg[0]
    if "UNSIGNED" in c.sql and v[0] == "lit" and pg_took and not my_took and re.fullmatch(r"-0?\.\d+", v[1]):
        return "left: a negative fraction that rounds to 0 into an UNSIGNED column (the check sees the 0)"
    if fam == "int" and v[0] == "str" and my_took and not pg_took and re.search(r"[.eE]", t):
        return "left: the text of a number with a fraction into an integer (MySQL rounds it)"
    if fam == "bit" and v[0] != "null" and (v[0] == "str" or v[1].startswith("b'") or v[1].startswith("-")):
        return "left: BIT given a text, a b'' literal or a negative number (MySQL reads bytes, wraps)"
    if fam in ("time", "datetime", "timestamp") and t is not None:
        fsp = re.search(r"\((\d)\)", c.sql)
        frac = re.search(r"\.(\d+)$", t.strip())
        if frac and len(frac.group(1)) > (int(fsp.group(1)) if fsp else 0):
            return "left: a fraction past the column's digits (MySQL cuts it, PostgreSQL rounds it)"
        if "24:00:00" in t and pg_took and not my_took:
            return "left: 24:00:00 taken as the next day's midnight"
    if fam.startswith("float") and my_took and not pg_took and v[0] == "lit" and 0 < abs(float(v[1])) < 1.1754943e-38:
        return "left: a number below a FLOAT's least (MySQL stores 0, PostgreSQL refuses)"
    if fam == "date" and v[0] == "lit" and my_took and not pg_took:
        return "left: a number as a date"
    if fam == "timestamp" and v[0] == "null" and my_took and not pg_took:
        return "left: NULL into a TIMESTAMP NOT NULL (MySQL writes the current moment)"
    if fam == "text" and t is not None and t.endswith(" ") and my_took and not pg_took and \
            (c.sql.split("(")[0].split(" ")[0] in ("TINYTEXT", "TEXT") or c.size > 32672):
        return "left: blanks past the limit of a TEXT or long VARCHAR (MySQL cuts them, the check refuses)"
    if fam == "int" and v[0] == "raw" and "UNSIGNED" in c.sql and "BIGINT" in c.sql:
        return "left: a double halfway between integers into BIGINT UNSIGNED (NUMERIC(20) rounds it away from 0)"
    if fam.startswith("float") and my_took and not pg_took and v[0] == "lit" and "FLOAT(" in c.sql and \
            abs(float(v[1])) >= 1e6:
        return "left: a FLOAT(M,0) near its bound rounded to float before the check"
    if fam == "year" and t is not None and v[0] == "str" and re.fullmatch(r"\s*0+\s*", t):
        return "two-digit YEAR ('0' is 2000 in MySQL)"
    return None


def as_key(c, v):
    """A value as a key of the column holds it (an integer column rounds 1.5 to 2)."""
    if getattr(c, "prefix", None) and v[0] in ("str", "bin"):
        return v[1][:c.prefix]
    if c.family == "int" and v[0] in ("lit", "str", "raw"):
        try:
            return str(D(v[1].strip()).to_integral_value(decimal.ROUND_HALF_UP))
        except decimal.InvalidOperation:
            pass
    return v


def known(c, v, my, pg, reported, taken_keys, diverged=(), vals=None):
    """Why a difference of column c (given v) is one left on purpose, or None."""
    t = text_of(v) if v else None
    if c is None:
        return None
    if ("1062" in str(my[1]) or "duplicate key" in str(pg[1])):
        for x in c.key_group:
            given = (lambda row: row.get(x.name, ("default",)))
            if vals is not None and (x.name in vals or x.has_default) and \
                    any(as_key(x, given(o)) == as_key(x, given(vals)) for o in diverged.get("rows", ())):
                return "a key over a row taken on one side only"
            if x.name in diverged:
                return "a key over a value stored otherwise before"
            if x.volatile_default and vals is not None and x.name not in vals:
                return "a key over a default of the current moment"
            if vals is not None and x.name in vals and x is not c:
                if x.family.endswith("md"):
                    return "a key over a DOUBLE(M,D) that keeps the decimals given"
                for a, b in (((True, None), (False, "")), ((False, ""), (True, None)), ((True, None), (True, None))):
                    if known(x, vals[x.name], a, b, reported, taken_keys):
                        return "a key over a value stored otherwise"
            if vals is not None and x.name in vals and x.family in ("time", "datetime", "timestamp") and \
                    left(x, vals[x.name], (True, None), (True, None)):
                return "a key over a value stored otherwise"
        if c.family.endswith("md"):
            return "DOUBLE(M,D) keeps the decimals given (in a key)"
    if v is not None and (why := left(c, v, my, pg)):
        return why
    if c.generated:
        return "generated column"
    if c.name in reported:
        return "reported by the run"
    fam = c.family
    my_took, pg_took = my[0], pg[0]
    if fam == "bit1":
        return "BIT(1) as BOOLEAN"
    if fam == "enum" and t == "" and pg_took and not my_took:
        return "ENUM takes '' (what the source holds outside strict mode)"
    if t is not None and t.strip().lower() in ("nan", "infinity", "-infinity", "inf") and pg_took and not my_took:
        return "NaN/Infinity"
    if fam == "year" and my_took and not pg_took and t is not None and t.strip() not in ("0",) and \
            re.fullmatch(r"\s*\d{1,2}\s*", t):
        return "two-digit YEAR"
    if fam in ("enum", "set") and my_took and not pg_took:
        return "ENUM/SET labels as declared"
    if fam == "text" and c.charset != "utf8mb4" and pg_took and not my_took and str(my[1]).startswith(("1366", "1406")):
        return "repertoire or size of a set other than UTF-8"
    if fam == "text" and c.charset not in ("utf8mb4", "utf8mb3") and c.sql.split(" ")[0] in ("TINYTEXT", "TEXT") and \
            t is not None and len(t.encode()) > c.size:
        return "TEXT size in a set other than UTF-8"
    if fam in ("date", "datetime", "timestamp") and t is not None:
        y = re.match(r"\s*(\d+)", t)
        if pg_took and not my_took and (y and (int(y.group(1)) < 1000 or int(y.group(1)) > 9999) or
                                        fam == "timestamp" and (t < "1970-01-01 00:00:01" or t > "2038-01-19 03:14:07")):
            return "date range"
        if my_took and not pg_took and re.match(r"\s*0000|.*-00", t):
            return "zero date"
    if fam == "time" and t is not None and my_took and not pg_took and (t.strip().startswith("-") or
                                                                        re.match(r"\s*(\d{3}|2[5-9]|[3-9]\d|\d+ )", t)):
        return "TIME beyond a day"
    if fam == "binary" and "BINARY(" in c.sql and "VARBINARY" not in c.sql and ("1062" in str(my[1]) or
                                                                      "duplicate key" in str(pg[1])):
        return "BINARY(n) not padded"
    if c.unique and not my_took and pg_took and str(my[1]).startswith("1062") and fam in ("text", "enum", "set") and t is not None:
        if any(fold(t) == fold(o) and t != o for o in taken_keys.get(c.name, ())):
            return "text collation in a key"
    if my_took and pg_took:
        a, b = my[1], pg[1]
        if fam == "binary" and a is not None and b is not None and a.startswith(b) and set(a[len(b):]) <= {"0"}:
            return "BINARY(n) not padded"
        if fam == "text" and a is not None and b is not None:
            sa, sb = bytes.fromhex(a).decode(), bytes.fromhex(b).decode()
            if sa.rstrip(" ") == sb.rstrip(" ") and "CHAR(" in c.sql and "VARCHAR" not in c.sql:
                return "CHAR(n) keeping trailing blanks"
        if fam.endswith("md") and a not in (None, "NULL") and b not in (None, "NULL"):
            d = int(re.search(r",(\d+)\)", c.sql).group(1))
            if abs(round(float(b), d) - float(a)) <= 10.0 ** -d * 1.01 + abs(float(a)) * 1e-6:
                return "DOUBLE(M,D) keeps the decimals given"
    return None


# ---- the run -----------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--tables", type=int, default=8)
    ap.add_argument("--script", action="store_true", help="convert by script, loaded with psql")
    ap.add_argument("--quindrel", default="build/console/quindrel")
    ap.add_argument("--keep", action="store_true", help="keep both databases")
    ap.add_argument("--show-known", action="store_true")
    ap.add_argument("--verbose", action="store_true", help="print the run's reports")
    a = ap.parse_args()

    r = random.Random(a.seed)
    db = f"fz_acc_{a.seed}"
    tables = []
    mysql(None, f"DROP DATABASE IF EXISTS {db}; CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    for k in range(a.tables):
        tname = f"t{k}"
        for _ in range(20):
            cols, ddl = make_table(r, tname)
            rc, _, err = mysql(db, ddl)
            if not rc and "ERROR" not in err:
                tables.append((tname, cols, ddl))
                break
    psql("postgres", f"DROP DATABASE IF EXISTS {db}")
    if a.script:
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "acc.sql")
            run = subprocess.run([a.quindrel] + connection_args() + ["--src=" + db, "--dest=" + path, "--dump",
                                                                     "--silent"], capture_output=True, text=True)
            psql("postgres", f"CREATE DATABASE {db}")
            with open(path, encoding="utf-8") as f:
                rc, _, lerr = psql(db, f.read())
            if rc or "WARNING" in lerr:
                print(f"[load] the script did not load cleanly:\n{lerr.strip()[:2000]}")
    else:
        run = subprocess.run([a.quindrel] + connection_args() + ["--src=" + db, "--dest=" + db, "--silent"],
                             capture_output=True, text=True)
    if run.returncode not in (0, 1):
        sys.exit(f"quindrel ended with {run.returncode}:\n{run.stderr}")
    # A script reports where it is loaded too (WARNING lines): what it says there counts as said.
    reported_text = run.stderr + (lerr if a.script else "")
    if a.verbose:
        print(run.stderr)

    classes = {}
    counts = {"rows": 0, "alike": 0, "known": 0}
    for tname, cols, ddl in tables:
        reported = {c.name for c in cols if f"'{c.name}'" in reported_text}
        rows = candidate_rows(r, cols)
        my = run_side(rows, cols, tname, "my", db)
        pg = run_side(rows, cols, tname, "pg", db)
        taken_keys = {}
        diverged = {"rows": []}
        for n, (vals, what) in enumerate(rows):
            rid = n + 1
            counts["rows"] += 1
            m = my.get(rid, (False, "no answer"))
            p = pg.get(rid, (False, "no answer"))
            focus = next((c for c in cols if c.name in vals), None) if len(vals) == 1 or what != "mixed" else None
            if what.endswith("again") or what.startswith(tuple(c.name for c in cols)):
                focus = next((c for c in cols if what.startswith(c.name + " ")), focus)
            diffs = []
            if m[0] != p[0]:
                c = focus
                said = str(m[1] if not m[0] else p[1])
                dup = re.search(r"for key '([^']+)'|unique constraint \"([^\"]+)\"", said)
                if dup:
                    c = next((x for x in cols if x.name == (dup.group(1) or dup.group(2))), c)
                # The column the refusal names, where it names one (a NOT NULL elsewhere in the row).
                named = next((x for x in cols if re.search(r"[`'\"](\w+\.)?" + x.name + r"(_\w+)?[`'\"]", said)), None)
                if named is not None and not dup and "1690" not in said:
                    c = named
                if "1690" in said and any(x.generated for x in cols):
                    c = next(x for x in cols if x.generated)
                if c is None:
                    c = next((x for x in cols if x.name in vals and "type real" in said and
                              x.family.startswith("float")), None)
                if c is None:
                    if c is None:
                        c = next((x for x in cols if x.name in vals and text_of(vals[x.name]) and
                                  f'"{text_of(vals[x.name])}"' in said), None)
                diffs.append((c, "MySQL takes, PostgreSQL refuses" if m[0] else "MySQL refuses, PostgreSQL takes",
                              m[1] if not m[0] else p[1]))
            elif m[0]:
                for c, a_, b_ in zip(cols, m[1], p[1]):
                    if c.volatile_default and c.name not in vals:
                        if (a_ == "NULL") != (b_ == "NULL"):
                            diffs.append((c, "stored otherwise", f"MySQL {a_!r}, PostgreSQL {b_!r}"))
                        continue
                    if canonical(c, a_) != canonical(c, b_):
                        diffs.append((c, "stored otherwise", f"MySQL {a_!r}, PostgreSQL {b_!r}"))
            if m[0]:
                for x in cols:
                    given = vals.get(x.name, getattr(x, "default_value", ("null",)))
                    if x.unique and given[0] != "null":
                        taken_keys.setdefault(x.name, []).append(text_of(given))
            if not diffs:
                counts["alike"] += 1
                continue
            for c, kind, detail in diffs:
                v = vals.get(c.name) if c else None
                why = known(c, v, m if kind != "stored otherwise" else (True, dict(zip([x.name for x in cols], m[1]))
                                                                         .get(c.name)),
                            p if kind != "stored otherwise" else (True, dict(zip([x.name for x in cols], p[1]))
                                                                  .get(c.name)), reported, taken_keys, diverged, vals)
                if c:
                    diverged[c.name] = True
                err_class = re.sub(r"'[^']*'|\"[^\"]*\"|\d+", "_", str(detail))[:60] if kind != "stored otherwise" else ""
                key = (why or "", c.sig if c else what, kind, err_class if why is None else "")
                if why:
                    counts["known"] += 1
                entry = classes.setdefault(key, [0, f"{tname}: {what}\n    column {c.name + ' ' + c.sql if c else '-'}"
                                                    f"\n    {str(detail)[:300]}\n    {ddl}"])
                entry[0] += 1
            if m[0] != p[0]:
                diverged["rows"].append(vals)
    faults = 0
    for (why, sig, kind, _), (n, example) in sorted(classes.items()):
        if why and not a.show_known:
            continue
        if not why:
            faults += 1
        print(f"[{'known: ' + why if why else 'difference'}] {sig}: {kind} ({n} rows)\n  {example}")
    print(f"seed {a.seed}{' script' if a.script else ''}: {len(tables)} tables, {counts['rows']} rows, "
          f"{counts['alike']} alike, {counts['known']} known differences, {faults} classes of difference")
    if not a.keep:
        mysql(None, f"DROP DATABASE IF EXISTS {db}")
        psql("postgres", f"DROP DATABASE IF EXISTS {db}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
