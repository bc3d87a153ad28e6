#!/usr/bin/env python3
"""Differential fuzzer of converted views.

Makes two MySQL tables of typed columns with edge values, random views over them (expressions of
the functions and operators the view rewriter carries, nested 1 to 3 deep; joins, subqueries in
WHERE and in the select list, derived tables, UNION ALL, GROUP BY with HAVING, windows, and views
over the aggregating views made before; date arithmetic and DATE_FORMAT, which the rewriter
refuses, too), converts the database
with quindrel --views and compares each converted view's rows with MySQL's. A view the run
refuses is fine; a view that returns another row count, another value, NULL where MySQL has a
value (or the reverse), or fails when read is a fault and printed with its SELECT.

Usage: . /work/servers/<branch>/env && scripts/fuzz_views.py [--seed N] [--views N] [--keep]
       [--quindrel build/console/quindrel] [--only 'select ...' ...]
       (with --only the views are named v0000, v0001, ... in order: a later one may read an earlier)

Uses the mysql and psql command-line clients and the TEST_MYSQL_* / TEST_PG_* variables.

Kinds of difference: alike; spelling (the same number or moment written otherwise: 1e+308 for
1e308, a fraction of a second without its trailing zeros); scale (the same number with other
decimals, a YEAR 0 as 0 for 0000, -0 for 0); float-noise (a double's last digits); null, value,
rows, columns and error are faults. Texts compare under utf8mb4_bin, yet MySQL's PAD SPACE and
the literals' own collation still ignore trailing blanks or case: such a difference is the
known collation class, not the rewriter's.
"""
import argparse
import decimal
import os
import random
import re
import subprocess
import sys

from fuzz_servers import connection_args, env, mysql, psql

D = decimal.Decimal
decimal.getcontext().prec = 80

# ---- the table ---------------------------------------------------------------------------

COLUMNS = [
    # name, MySQL type, kind
    ("i", "INT", "int"),
    ("u", "INT UNSIGNED", "int"),
    ("b", "BIGINT", "int"),
    ("sm", "SMALLINT", "int"),
    ("ti", "TINYINT", "int"),
    ("d", "DECIMAL(10,2)", "dec"),
    ("e", "DECIMAL(20,6)", "dec"),
    ("d0", "DECIMAL(12,0)", "dec"),
    ("f", "FLOAT", "dbl"),
    ("g", "DOUBLE", "dbl"),
    ("dt", "DATE", "date"),
    ("ts", "DATETIME", "datetime"),
    ("ts3", "DATETIME(3)", "datetime"),
    ("tm", "TIME", "time"),
    ("y", "YEAR", "year"),
    ("s", "VARCHAR(20) COLLATE utf8mb4_bin", "text"),
    ("tx", "TEXT COLLATE utf8mb4_bin", "text"),
    ("c", "CHAR(5) COLLATE utf8mb4_bin", "text"),
]

ROWS = [
    # i, u, b, sm, ti, d, e, d0, f, g, dt, ts, ts3, tm, y, s, tx, c
    ("0", "0", "0", "0", "0", "0.00", "0", "0", "0", "0", "'2024-01-31'", "'2024-01-31 10:20:30'",
     "'2024-01-31 10:20:30.125'", "'10:20:30'", "2024", "''", "''", "''"),
    ("-1", "1", "-1", "-1", "-1", "-1.50", "-0.000001", "-1", "-1.5", "-0.1", "'1999-12-31'",
     "'1999-12-31 23:59:59'", "'1999-12-31 23:59:59.999'", "'01:00:00'", "1999", "'abc'", "'Abc def'", "'ab'"),
    ("7", "3", "9000000000", "300", "127", "7.25", "3.333333", "123456789012", "1.1", "2.5", "'2000-02-29'",
     "'2000-02-29 00:00:00'", "'2000-02-29 00:00:00.500'", "'00:00:01'", "2000", "'a b  '", "'x'", "'x y'"),
    ("2147483647", "4294967295", "9223372036854775807", "32767", "-128", "99999999.99", "99999999999999.999999",
     "999999999999", "3.4e38", "1e308", "'9999-12-31'", "'9999-12-31 23:59:59'", "'9999-12-31 23:59:59.999'",
     "'13:14:15'", "2155", "'ÄÖü ß'", "'%_\\\\'", "'  z'"),
    ("-2147483648", "2147483648", "-9223372036854775807", "-32768", "1", "-99999999.99", "-0.5", "-999999999999",
     "-3.4e38", "-1e-300", "'1000-01-01'", "'1000-01-01 00:00:00'", "'1000-01-01 00:00:00.001'", "'00:00:00'",
     "1901", "'123'", "'12abc'", "'1.5'"),
    ("100", "10", "-5", "2", "3", "0.01", "0.5", "5", "1.5e-7", "0.30000000000000004", "'2023-03-01'",
     "'2023-03-01 12:00:00'", "'2023-03-01 12:00:00.000'", "'12:00:00.000'", "1970", "'-7'", "' 3.5e2 '", "'0'"),
    ("NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
     "NULL", "NULL", "NULL", "NULL"),
    ("-37", "65536", "4294967296", "-300", "-1", "2.50", "-2.500000", "-5", "-2.5", "-2.5", "'2024-02-29'",
     "'2024-02-29 23:00:01'", "'2024-02-29 23:00:01.750'", "'23:59:59'", "0", "'abc'", "'ABC'", "'abc'"),
]

# A second table, its columns named apart from the first's so that a join reads them unqualified:
# rows that match ft's by id (fid) and by date (dd), rows that match none, and NULLs.
COLUMNS2 = [
    ("fid", "INT", "int"),
    ("n", "BIGINT", "int"),
    ("amt", "DECIMAL(12,3)", "dec"),
    ("r", "DOUBLE", "dbl"),
    ("dd", "DATE", "date"),
    ("tt", "DATETIME", "datetime"),
    ("nm", "VARCHAR(10) COLLATE utf8mb4_bin", "text"),
]

ROWS2 = [
    # k, fid, n, amt, r, dd, tt, nm
    ("1", "1", "10", "1.500", "0.25", "'2024-01-31'", "'2024-01-31 00:00:00'", "'one'"),
    ("2", "1", "-3", "-0.125", "-2", "'2000-02-29'", "'2000-02-29 12:30:00'", "'uno'"),
    ("3", "3", "2147483648", "999999999.999", "1e15", "'2000-02-29'", "'2000-03-01 00:00:00'", "'three'"),
    ("4", "8", "0", "0.000", "0", "'2024-02-29'", "'2024-03-31 23:59:59'", "''"),
    ("5", "99", "7", "-7.777", "-0.5", "'1999-12-31'", "'1999-12-31 23:59:59'", "'none'"),
    ("6", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"),
    ("7", "6", "-9223372036854775807", "0.001", "3.5", "'2023-03-01'", "'2023-02-28 08:00:00'", "'6'"),
]

INT_COLS = [c for c, _, k in COLUMNS if k == "int"]
DEC_COLS = [c for c, _, k in COLUMNS if k == "dec"]
DBL_COLS = [c for c, _, k in COLUMNS if k == "dbl"]
TEXT_COLS = [c for c, _, k in COLUMNS if k == "text"]
DATE_COLS = ["dt"]
DATETIME_COLS = ["ts", "ts3"]


# ---- the expressions ---------------------------------------------------------------------

INT_COLS2 = [c for c, _, k in COLUMNS2 if k == "int"]
DEC_COLS2 = [c for c, _, k in COLUMNS2 if k == "dec"]
DBL_COLS2 = [c for c, _, k in COLUMNS2 if k == "dbl"]


class gen:
    def __init__(self, rnd):
        self.r = rnd
        self.aggregated = []  # views made so far that aggregate: (name, key column, value column)
        self.joined = False   # ft2's columns may stand beside ft's

    def cols(self, own, other):
        return own + other if self.joined else own

    def dates(self):
        return self.cols(DATE_COLS, ["dd"])

    def stamps(self):
        return self.cols(DATETIME_COLS, ["tt"])

    def texts(self):
        return self.cols(TEXT_COLS, ["nm"])

    def pick(self, xs):
        return self.r.choice(xs)

    def small_int(self):
        return str(self.pick([0, 1, 2, 3, -1, -2, 5, 10, 100, 2147483647, -2147483648, 4294967296]))

    def dec_lit(self):
        return self.pick(["0.5", "1.25", "-2.75", "0.001", "100.10", "3.333", "0.0", "-0.01", "123456789.123"])

    def dbl_lit(self):
        return self.pick(["1e0", "0.1e0", "2.5e0", "-1e0", "1e10", "3e-5"])

    def text_lit(self):
        return self.pick(["'a'", "''", "'abc'", "'x y'", "' z'", "'12'", "'-3.5'", "'Ä'", "'aB'", "'b'"])

    def num(self, depth):
        k = self.pick(["int", "int", "dec", "dbl"])
        return getattr(self, k)(depth)

    def int(self, depth):
        if depth <= 0 or self.r.random() < 0.25:
            return self.pick(self.cols(INT_COLS, INT_COLS2)) if self.r.random() < 0.75 else self.small_int()
        n = depth - 1
        forms = [
            lambda: f"{self.int(n)} + {self.int(n)}",
            lambda: f"{self.int(n)} - {self.int(n)}",
            lambda: f"{self.int(n)} * {self.int(n)}",
            lambda: f"-{self.int(n)}",
            lambda: f"({self.int(n)})",
            lambda: f"abs({self.int(n)})",
            lambda: f"sign({self.num(n)})",
            lambda: f"ceil({self.num(n)})",
            lambda: f"floor({self.num(n)})",
            lambda: f"ceiling({self.num(n)})",
            lambda: f"round({self.int(n)})",
            lambda: f"round({self.int(n)}, {self.pick(['0', '1', '-1', '2', '-2'])})",
            lambda: f"truncate({self.int(n)}, {self.pick(['0', '1', '-1', '-3'])})",
            lambda: f"mod({self.int(n)}, {self.int(n)})",
            lambda: f"{self.int(n)} % {self.int(n)}",
            lambda: f"{self.int(n)} mod {self.int(n)}",
            lambda: f"{self.num(n)} div {self.num(n)}",
            lambda: f"char_length({self.text(n)})",
            lambda: f"length({self.text(n)})",
            lambda: f"octet_length({self.text(n)})",
            lambda: f"bit_length({self.text(n)})",
            lambda: f"year({self.pick(self.dates() + self.stamps())})",
            lambda: f"month({self.pick(self.dates() + self.stamps())})",
            lambda: f"day({self.pick(self.dates() + self.stamps())})",
            lambda: f"dayofmonth({self.pick(self.dates() + self.stamps())})",
            lambda: f"extract({self.pick(['year', 'month', 'day', 'hour', 'minute', 'second'])} from "
                    f"{self.pick(self.dates() + self.stamps())})",
            lambda: f"extract({self.pick(['hour', 'minute', 'second'])} from tm)",
            lambda: f"coalesce({self.int(n)}, {self.int(n)})",
            lambda: f"ifnull({self.int(n)}, {self.int(n)})",
            lambda: f"nullif({self.int(n)}, {self.int(n)})",
            lambda: f"case when {self.cond(n)} then {self.int(n)} else {self.int(n)} end",
            lambda: f"case {self.int(n)} when {self.small_int()} then {self.int(n)} end",
            lambda: f"({self.cond(n)})",
            lambda: f"y + 0",
            lambda: f"y",
            lambda: f"case when {self.cond(n)} then {self.int(n)} when {self.cond(n)} then {self.int(n)} "
                    f"when {self.cond(n)} then {self.small_int()} else {self.int(n)} end",
            lambda: f"case {self.int(n)} when {self.small_int()} then {self.int(n)} when {self.small_int()} then "
                    f"{self.int(n)} else {self.small_int()} end",
            lambda: f"datediff({self.date_any(n)}, {self.date_any(n)})",
            lambda: f"timestampdiff({self.pick(['day', 'month', 'second', 'year'])}, {self.pick(self.stamps())}, "
                    f"{self.pick(self.dates() + self.stamps())})",
        ]
        return self.pick(forms)()

    def dec(self, depth):
        if depth <= 0 or self.r.random() < 0.25:
            return self.pick(self.cols(DEC_COLS, DEC_COLS2)) if self.r.random() < 0.75 else self.dec_lit()
        n = depth - 1
        forms = [
            lambda: f"{self.dec(n)} + {self.num(n)}",
            lambda: f"{self.dec(n)} - {self.int(n)}",
            lambda: f"{self.dec(n)} * {self.dec(n)}",
            lambda: f"{self.num(n)} / {self.num(n)}",
            lambda: f"{self.int(n)} / {self.int(n)}",
            lambda: f"-{self.dec(n)}",
            lambda: f"abs({self.dec(n)})",
            lambda: f"round({self.dec(n)}, {self.pick(['0', '1', '2', '-1', '4'])})",
            lambda: f"round({self.dec(n)})",
            lambda: f"truncate({self.dec(n)}, {self.pick(['0', '1', '3', '-1'])})",
            lambda: f"mod({self.dec(n)}, {self.num(n)})",
            lambda: f"{self.dec(n)} % {self.dec(n)}",
            lambda: f"cast({self.num(n)} as decimal({self.pick(['10,2', '6,3', '20,6', '5,0', '30,10'])}))",
            lambda: f"coalesce({self.dec(n)}, {self.num(n)})",
            lambda: f"ifnull({self.dec(n)}, {self.int(n)})",
            lambda: f"nullif({self.dec(n)}, {self.num(n)})",
            lambda: f"case when {self.cond(n)} then {self.dec(n)} else {self.int(n)} end",
            lambda: f"case when {self.cond(n)} then {self.dec(n)} when {self.cond(n)} then {self.num(n)} "
                    f"when {self.cond(n)} then {self.dec_lit()} end",
        ]
        return self.pick(forms)()

    def dbl(self, depth):
        if depth <= 0 or self.r.random() < 0.25:
            return self.pick(self.cols(DBL_COLS, DBL_COLS2)) if self.r.random() < 0.75 else self.dbl_lit()
        n = depth - 1
        forms = [
            lambda: f"{self.dbl(n)} + {self.num(n)}",
            lambda: f"{self.dbl(n)} * {self.num(n)}",
            lambda: f"{self.dbl(n)} / {self.num(n)}",
            lambda: f"-{self.dbl(n)}",
            lambda: f"sqrt({self.num(n)})",
            lambda: f"exp({self.pick(['0', '1', '-1', '2.5'])} + {self.pick(INT_COLS[3:]+['0'])} % 5)",
            lambda: f"ln({self.num(n)})",
            lambda: f"log({self.num(n)})",
            lambda: f"log({self.num(n)}, {self.num(n)})",
            lambda: f"log2({self.num(n)})",
            lambda: f"log10({self.num(n)})",
            lambda: f"pow({self.num(n)}, {self.pick(['2', '0.5', '-1', '3', '0'])})",
            lambda: f"power({self.pick(['2', '1.5', '-2', '10'])}, {self.pick(['2', '0.5', '-1', '3', '0'])})",
            lambda: f"sin({self.num(n)})",
            lambda: f"cos({self.num(n)})",
            lambda: f"tan({self.num(n)})",
            lambda: f"cot({self.num(n)})",
            lambda: f"asin({self.num(n)})",
            lambda: f"acos({self.num(n)})",
            lambda: f"atan({self.num(n)})",
            lambda: f"atan({self.num(n)}, {self.num(n)})",
            lambda: f"atan2({self.num(n)}, {self.num(n)})",
            lambda: f"degrees({self.num(n)})",
            lambda: f"radians({self.num(n)})",
            lambda: f"cast({self.num(n)} as float)",
            lambda: f"abs({self.dbl(n)})",
            lambda: f"ceil({self.dbl(n)})",
            lambda: f"floor({self.dbl(n)})",
            lambda: f"sign({self.dbl(n)})",
            lambda: f"mod({self.dbl(n)}, {self.num(n)})",
            lambda: f"coalesce({self.dbl(n)}, {self.num(n)})",
            lambda: f"{self.text(n)} + 0",
            lambda: f"{self.num(n)} * {self.text(n)}",
        ]
        return self.pick(forms)()

    def text(self, depth):
        if depth <= 0 or self.r.random() < 0.25:
            return self.pick(self.texts()) if self.r.random() < 0.75 else self.text_lit()
        n = depth - 1
        any_ = lambda: self.pick([self.text, self.text, self.int, self.dec, self.dbl, self.date_any])(n)
        forms = [
            lambda: f"concat({any_()}, {any_()})",
            lambda: f"concat({any_()}, {self.text_lit()}, {any_()})",
            lambda: f"concat({any_()})",
            lambda: f"concat_ws({self.pick([chr(39) + ',' + chr(39), chr(39) + chr(39), 's'])}, {any_()}, {any_()})",
            lambda: f"substr({self.text(n)}, {self.int(n)})",
            lambda: f"substr({self.text(n)}, {self.pick(['1', '2', '3'])}, {self.int(n)})",
            lambda: f"substring({self.text(n)}, {self.pick(['1', '2'])}, {self.pick(['1', '2', '0'])})",
            lambda: f"substring({self.text(n)} from {self.pick(['1', '2'])} for {self.pick(['1', '3'])})",
            lambda: f"mid({self.text(n)}, {self.pick(['1', '2'])}, {self.pick(['1', '2', '5'])})",
            lambda: f"left({self.text(n)}, {self.int(n)})",
            lambda: f"right({self.text(n)}, {self.int(n)})",
            lambda: f"lpad({self.text(n)}, {self.int(n)}, {self.pick([chr(39)+'xy'+chr(39), chr(39)+'-'+chr(39)])})",
            lambda: f"rpad({self.text(n)}, {self.pick(['0', '3', '8', 'ti'])}, {self.pick([chr(39)+'.'+chr(39)])})",
            lambda: f"trim({self.text(n)})",
            lambda: f"trim(leading 'a' from {self.text(n)})",
            lambda: f"trim(trailing ' ' from {self.text(n)})",
            lambda: f"trim(both 'x' from {self.text(n)})",
            lambda: f"ltrim({self.text(n)})",
            lambda: f"rtrim({self.text(n)})",
            lambda: f"replace({self.text(n)}, {self.text_lit()}, {self.text_lit()})",
            lambda: f"reverse({self.text(n)})",
            lambda: f"repeat({self.text(n)}, {self.pick(['0', '2', '-1', 'ti'])})",
            lambda: f"md5({self.text(n)})",
            lambda: f"cast({any_()} as char)",
            lambda: f"cast({any_()} as char({self.pick(['2', '5'])}))",
            lambda: f"coalesce({self.text(n)}, {self.text(n)})",
            lambda: f"ifnull({self.text(n)}, {self.text_lit()})",
            lambda: f"nullif({self.text(n)}, {self.text_lit()})",
            lambda: f"case when {self.cond(n)} then {self.text(n)} else {self.text(n)} end",
            lambda: f"concat({self.dec(n)}, '/', {self.date_any(n)})",
            lambda: f"concat({self.num(n)}, {self.pick(self.dates() + self.stamps())})",
            lambda: f"lpad({self.num(n)}, {self.pick(['1', '4', '12'])}, '0')",
            lambda: f"substring({self.num(n)}, {self.pick(['1', '2', '-2'])}, {self.pick(['1', '3'])})",
            lambda: f"replace({self.num(n)}, '.', ',')",
            lambda: f"replace({self.pick(self.dates() + self.stamps())}, '-', '')",
            lambda: f"date_format({self.pick(self.dates() + self.stamps())}, "
                    f"{self.pick([chr(39)+'%Y-%m-%d'+chr(39), chr(39)+'%d.%m.%y %H:%i'+chr(39)])})",
            lambda: f"to_char({self.pick(self.dates() + self.stamps())}, "
                    f"{self.pick([chr(39)+'YYYY-MM-DD'+chr(39), chr(39)+'HH24:MI:SS'+chr(39), chr(39)+'YY/MM/DD HH12'+chr(39)])})",
        ]
        return self.pick(forms)()

    def date_any(self, depth):
        n = depth - 1
        forms = [
            lambda: self.pick(self.dates() + self.stamps() + ["tm"]),
            lambda: f"date({self.pick(self.dates() + self.stamps())})",
            lambda: f"cast({self.pick(self.stamps())} as date)",
            lambda: f"cast({self.pick(self.stamps() + ['tm'])} as time)",
            lambda: f"date('2024-02-29')",
            lambda: f"coalesce({self.pick(self.dates())}, {self.pick(self.dates())})",
            lambda: f"date_add({self.pick(self.dates() + self.stamps())}, interval {self.pick(['1', '-1', '31'])} "
                    f"{self.pick(['day', 'month', 'year', 'hour'])})",
            lambda: f"date_sub({self.pick(self.dates())}, interval {self.pick(['1', '12'])} month)",
            lambda: f"{self.pick(self.dates() + self.stamps())} + interval {self.pick(['1', '2'])} "
                    f"{self.pick(['day', 'month', 'minute'])}",
        ]
        return self.pick(forms)()

    def cond(self, depth):
        n = max(depth - 1, 0)
        cmp = self.pick(["=", "<>", "<", "<=", ">", ">=", "!="])
        forms = [
            lambda: f"{self.num(n)} {cmp} {self.num(n)}",
            lambda: f"{self.text(n)} {cmp} {self.text(n)}",
            lambda: f"{self.pick(self.texts())} {cmp} {self.num(n)}",
            lambda: f"{self.pick(self.dates() + self.stamps())} {cmp} "
                    f"{self.pick([chr(39)+'2000-02-29'+chr(39), chr(39)+'2024-01-31 10:20:30'+chr(39), 'dt', chr(39)+'2000-02-29 00:00:00.5'+chr(39)])}",
            lambda: f"y {cmp} {self.pick(['2000', '0', '1999', chr(39)+'2024'+chr(39), '70'])}",
            lambda: f"tm {cmp} {self.pick([chr(39)+'10:20:30'+chr(39), chr(39)+'-01:00:00'+chr(39)])}",
            lambda: f"{self.num(n)} between {self.num(n)} and {self.num(n)}",
            lambda: f"{self.num(n)} in ({self.small_int()}, {self.dec_lit()}, {self.num(n)})",
            lambda: f"{self.text(n)} in ({self.text_lit()}, {self.text_lit()})",
            lambda: f"{self.any(n)} is null",
            lambda: f"{self.any(n)} is not null",
            lambda: f"{self.text(n)} like {self.pick([chr(39)+'a%'+chr(39), chr(39)+'%b_'+chr(39), chr(39)+'%'+chr(39)])}",
            lambda: f"not ({self.cond(n)})",
            lambda: f"{self.cond(n)} and {self.cond(n)}",
            lambda: f"{self.cond(n)} or {self.cond(n)}",
            lambda: f"{self.num(n)}",
        ]
        return self.pick(forms)()

    def any(self, depth):
        return self.pick([self.int, self.dec, self.dbl, self.text, self.date_any, self.cond])(depth)

    def typed(self, depth):
        return self.pick([self.int, self.dec, self.dbl])(depth)

    def view(self):
        """The SELECT, whether its rows come in an order to compare in, and whether it aggregates (a
        later view may read it)."""
        depth = self.r.randint(1, 3)
        kind = self.r.random()
        if kind < 0.30:
            return f"select id, {self.any(depth)} as x from ft", False, False
        if kind < 0.36:
            return f"select id from ft where {self.cond(depth)}", False, False
        if kind < 0.41:
            return f"select id, {self.any(depth)} as x, {self.any(depth)} as z from ft", False, False
        if kind < 0.49:
            agg = self.pick(["sum", "avg", "min", "max", "count", "std", "variance", "var_samp", "stddev_samp"])
            arg = self.typed(depth - 1)
            key = self.pick(["id % 2", "i > 0", "s", "ti", "y"])
            having = ""
            if self.r.random() < 0.4:
                having = " having " + self.pick([f"count(*) > {self.pick(['0', '1'])}",
                                                 f"{agg}({arg}) {self.pick(['>', '<=', '<>'])} {self.small_int()}",
                                                 f"sum({self.int(0)}) is not null",
                                                 f"max({self.dec(0)}) > {self.dec_lit()}"])
            return f"select {key} as k, {agg}({arg}) as x from ft group by {key}{having}", False, True
        if kind < 0.54:
            e = self.any(depth)
            d = self.pick(["", " desc"])
            return f"select id, {e} as x from ft order by x{d}, id limit {self.pick(['3', '5', '2, 3'])}", True, False
        if kind < 0.58:
            e = self.typed(depth - 1)
            w = self.pick(["sum", "avg", "min", "max", "count"])
            return f"select id, {w}({e}) over (partition by id % 3) as x, {e} as z from ft", False, False
        if kind < 0.68:
            return self.join_view(depth)
        if kind < 0.76:
            return self.subquery_view(depth)
        if kind < 0.82:
            k = self.pick([self.int, self.dec, self.dbl, self.text])
            inner = f"select id, {k(depth)} as x from ft" + (f" where {self.cond(depth - 1)}"
                                                              if self.r.random() < 0.3 else "")
            outer = self.pick(["q.x", "q.x + 1", "coalesce(q.x, 0)", "concat(q.x, '')", "q.x * 2", "q.x / 4",
                               "round(q.x, 1)", "abs(q.x)", "case when q.x > 0 then q.x else -1 end"])
            if self.r.random() < 0.3:
                return (f"select q.id % 2 as k, {self.pick(['sum', 'avg', 'max', 'count'])}({outer}) as x "
                        f"from ({inner}) q group by q.id % 2"), False, True
            return f"select q.id, {outer} as x from ({inner}) q", False, False
        if kind < 0.90:
            return self.union_view(depth)
        if self.aggregated:
            name, key, val = self.pick(self.aggregated)
            forms = [f"select {key}, {val} as x from {name}",
                     f"select {key}, {val} + 1 as x, {val} * 2 as z from {name}",
                     f"select {key}, {val} / 3 as x from {name}",
                     f"select {key}, round({val}, 1) as x, concat({val}, '') as z from {name}",
                     f"select {key}, coalesce({val}, 0) as x from {name} where {val} is not null",
                     f"select sum({val}) as x, count(*) as n, max({val}) as m from {name}",
                     f"select avg({val}) as x from {name}",
                     f"select a.{key}, a.{val} - b.{val} as x from {name} a join {name} b on a.{key} = b.{key}",
                     f"select id, (select max({val}) from {name}) as x from ft"]
            return self.pick(forms), False, False
        return f"select id, {self.any(depth)} as x from ft", False, False

    def join_view(self, depth):
        on = self.pick(["ft.id = ft2.fid", "ft.dt = ft2.dd", "ft.i = ft2.n", "ft.d = ft2.amt",
                        "date(ft.ts) = ft2.dd", "ft.id = ft2.fid and ft2.n > 0", "ft.ts = ft2.tt",
                        "ft.id = ft2.fid and ft.dt < ft2.dd", "ft.b = ft2.n"])
        join = self.pick(["join", "inner join", "left join", "left outer join"])
        self.joined = True
        try:
            if self.r.random() < 0.25:
                agg = self.pick(["sum", "avg", "min", "max", "count"])
                return (f"select ft.id % 2 as k, count(ft2.k) as n, {agg}({self.typed(depth - 1)}) as x "
                        f"from ft {join} ft2 on {on} group by ft.id % 2"), False, True
            where = f" where {self.cond(depth - 1)}" if self.r.random() < 0.3 else ""
            return f"select ft.id, ft2.k, {self.any(depth)} as x from ft {join} ft2 on {on}{where}", False, False
        finally:
            self.joined = False

    def subquery_view(self, depth):
        forms = [
            lambda: f"select id from ft where {self.int(depth - 1)} in (select n from ft2)",
            lambda: f"select id from ft where {self.int(depth - 1)} not in (select n from ft2 where n is not null)",
            lambda: f"select id from ft where id not in (select fid from ft2)",
            lambda: f"select id from ft where dt in (select dd from ft2 where amt > {self.dec_lit()})",
            lambda: f"select id from ft where exists (select 1 from ft2 where ft2.fid = ft.id and "
                    f"ft2.n {self.pick(['>', '<', '='])} {self.small_int()})",
            lambda: f"select id from ft where not exists (select 1 from ft2 where ft2.dd = ft.dt)",
            lambda: f"select id from ft where {self.num(depth - 1)} > (select {self.pick(['avg', 'max', 'min', 'sum'])}"
                    f"({self.pick(['amt', 'n', 'r'])}) from ft2)",
            lambda: f"select id, (select {self.pick(['max', 'sum', 'count', 'avg'])}({self.pick(['n', 'amt', 'r'])}) "
                    f"from ft2 where ft2.fid = ft.id) as x from ft",
            lambda: f"select id, {self.num(depth - 1)} - (select sum(amt) from ft2) as x from ft",
            lambda: f"select id, (select nm from ft2 where ft2.k = ft.id) as x, "
                    f"(select dd from ft2 where ft2.k = ft.id) as z from ft",
        ]
        return self.pick(forms)(), False, False

    def union_view(self, depth):
        a = self.typed(depth)
        if self.r.random() < 0.5:
            b = self.typed(depth)
            w = f" where {self.cond(depth - 1)}" if self.r.random() < 0.5 else ""
            sql = f"select id, {a} as x from ft union all select id + 100, {b} from ft{w}"
        else:
            b = self.pick(["n", "amt", "r", "null", "1", "2.5", "fid / 4"])
            sql = f"select id, {a} as x from ft union all select k + 100, {b} from ft2"
        if self.r.random() < 0.25:
            return f"select u.id % 3 as k, {self.pick(['sum', 'avg', 'max'])}(u.x) as x from ({sql}) u " \
                   f"group by u.id % 3", False, True
        return sql, False, False


# ---- the servers -------------------------------------------------------------------------

def rows_of(out):
    return [line.split("\t") for line in out.split("\n") if line != ""] if out else []


# ---- comparing ---------------------------------------------------------------------------

NUM = re.compile(r"^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?$")


def frac(stamp):
    return stamp.rstrip("0").rstrip(".") if "." in stamp else stamp


def classify(my, pg):
    """None when alike; else the kind of difference."""
    if my == pg:
        return None
    if my == "NULL" or pg == "NULL":
        return "null"
    if STAMP.match(my) and STAMP.match(pg) and frac(my) == frac(pg):
        return "spelling"  # a fraction of a second with its type's every digit (.500) or not (.5)
    if NUM.match(my) and NUM.match(pg):
        a, b = D(my), D(pg)
        if a == b:
            # Same number, other spelling: a scale (1.50 / 1.5) or an exponent MySQL writes otherwise.
            return "scale" if "e" not in (my + pg).lower() else "spelling"
        if "e" in (my + pg).lower() or len(my.replace("-", "").replace(".", "")) >= 15:
            # Doubles: the last digits only.
            if b != 0 and abs((a - b) / b) < D("1e-13"):
                return "float-noise"
        return "value"
    return "value"


def compare(my_rows, pg_rows, ordered):
    if len(my_rows) != len(pg_rows):
        return "rows", f"{len(my_rows)} rows in MySQL, {len(pg_rows)} in PostgreSQL"
    if not ordered:
        my_rows = sorted(my_rows)
        pg_rows = sorted(pg_rows)
    worst = None
    rank = {"float-noise": 0, "spelling": 1, "scale": 2, "null": 3, "value": 4}
    detail = ""
    for a, b in zip(my_rows, pg_rows):
        if len(a) != len(b):
            return "columns", f"{a} / {b}"
        for x, y in zip(a, b):
            k = classify(x, y)
            if k and (worst is None or rank[k] > rank[worst]):
                worst = k
                detail = f"MySQL {x!r}, PostgreSQL {y!r} (row {a} / {b})"
    return worst, detail


# ---- the run -----------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--views", type=int, default=200)
    ap.add_argument("--quindrel", default="build/console/quindrel")
    ap.add_argument("--keep", action="store_true", help="keep both databases")
    ap.add_argument("--only", nargs="*", help="SELECTs to try instead of random ones")
    ap.add_argument("--show", default="spelling,scale,null,value,rows,columns,error",
                    help="kinds of difference to print")
    a = ap.parse_args()

    rnd = random.Random(a.seed)
    g = gen(rnd)
    db = f"fz_views_{a.seed}"
    mysql(None, f"DROP DATABASE IF EXISTS {db}; CREATE DATABASE {db} CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;")
    cols = ", ".join(f"{c} {t}" for c, t, _ in COLUMNS)
    inserts = ", ".join(f"({n + 1}, " + ", ".join(r) + ")" for n, r in enumerate(ROWS))
    cols2 = ", ".join(f"{c} {t}" for c, t, _ in COLUMNS2)
    inserts2 = ", ".join("(" + ", ".join(r) + ")" for r in ROWS2)
    rc, _, err = mysql(db, f"CREATE TABLE ft (id INT PRIMARY KEY, {cols}); INSERT INTO ft VALUES {inserts};"
                           f"CREATE TABLE ft2 (k INT PRIMARY KEY, {cols2}); INSERT INTO ft2 VALUES {inserts2};")
    if rc:
        sys.exit(err)

    views = {}
    tried = 0
    selects = a.only if a.only else None
    while (len(views) < a.views) if selects is None else tried < len(selects):
        if selects is None:
            sql, ordered, aggregates = g.view()
        else:
            sql = selects[tried]
            ordered = " order by " in sql.lower() and " limit " in sql.lower()
            aggregates = False
        tried += 1
        name = f"v{len(views):04d}"
        rc, out, err = mysql(db, f"CREATE VIEW {name} AS {sql}; SELECT * FROM {name};")
        if rc:
            mysql(db, f"DROP VIEW IF EXISTS {name}")
            if selects is not None:
                print(f"MySQL refuses: {sql}\n  {err.strip()}")
            continue  # MySQL itself refuses or fails to read it
        views[name] = (sql, ordered, rows_of(out))
        if aggregates:
            g.aggregated.append((name, "k", "x"))

    pg_db = db
    psql("postgres", f"DROP DATABASE IF EXISTS {pg_db}")
    run = subprocess.run([a.quindrel] + connection_args() + ["--src=" + db, "--dest=" + pg_db, "--views", "--silent"],
                         capture_output=True, text=True)
    made = set(rows_of(psql(pg_db, "SELECT viewname FROM pg_views WHERE schemaname = 'public'")[1]) and
               [r[0] for r in rows_of(psql(pg_db, "SELECT viewname FROM pg_views WHERE schemaname = 'public'")[1])])
    counts = {}
    show = set(a.show.split(","))
    for name, (sql, ordered, my_rows) in views.items():
        if name not in made:
            counts["refused"] = counts.get("refused", 0) + 1
            if selects is not None:
                why = [l for l in run.stderr.splitlines() if f"'{name}'" in l]
                print(f"refused {name}: {sql}\n  {why[0] if why else ''}")
            continue
        rc, out, err = psql(pg_db, f"SELECT * FROM {name}")
        if rc:
            kind, detail = "error", err.strip().splitlines()[0] if err.strip() else "?"
        else:
            kind, detail = compare(my_rows, rows_of(out), ordered)
        kind = kind or "alike"
        counts[kind] = counts.get(kind, 0) + 1
        if kind in show:
            print(f"[{kind}] {name}: {sql}\n  {detail}")
            if kind != "error":
                print("  PostgreSQL: " + psql(pg_db, f"SELECT pg_get_viewdef('{name}')")[1].strip().replace("\n", " "))
    print(f"seed {a.seed}: {len(views)} views made in MySQL ({tried} tried); " +
          ", ".join(f"{k} {v}" for k, v in sorted(counts.items())))
    if not a.keep:
        mysql(None, f"DROP DATABASE IF EXISTS {db}")
        psql("postgres", f"DROP DATABASE IF EXISTS {pg_db}")
    bad = sum(v for k, v in counts.items() if k in ("null", "value", "rows", "columns", "error"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
