#!/usr/bin/env python3
"""Insert a row of defaults into each table on both sides (in a rolled-back transaction) and compare.
usage: compare_defaults.py MYDB PGDB [--schema=S]"""
import sys, os, time

import importlib.util
spec = importlib.util.spec_from_file_location('cmp', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'compare_rows.py'))
cmp = importlib.util.module_from_spec(spec); spec.loader.exec_module(cmp)
mydb, pgdb = sys.argv[1], sys.argv[2]
schema = 'public'
cmp.setup(mydb, pgdb, schema)
my, pg, myq, pgq = cmp.my, cmp.pg, cmp.myq, cmp.pgq
ndiff = 0
tables = my("SELECT table_name, auto_increment FROM information_schema.tables WHERE table_schema=DATABASE() AND table_type='BASE TABLE' ORDER BY table_name", mydb)
for t, ai in tables:
    cols = my("SELECT column_name, data_type, column_type, is_nullable, IF(column_default IS NULL, 'NULL', 'x'), extra FROM information_schema.columns WHERE table_schema=DATABASE() AND table_name='%s' ORDER BY ordinal_position" % t, mydb)
    pgname = cmp.fold(t)
    pc = cmp.pgcols(pgname)
    supply_my, supply_pg = [], []
    for name, ty, cty, nul, dflt, extra in cols:
        if nul == 'NO' and dflt == 'NULL' and 'auto_increment' not in extra and 'GENERATED' not in extra.upper():
            if ty in cmp.INT: v = "77"
            elif ty in ('enum',): v = "'" + cty[cty.index("'") + 1:].split("'")[0] + "'"
            elif ty == 'set': v = "''"
            elif ty in cmp.BIN: v = "'zz'"
            else: v = "'77'"
            supply_my.append((name, v)); supply_pg.append((cmp.fold(name), v if ty not in cmp.BIN else "'\\x7a7a'::bytea"))
    pairs = [(n, ty, pc[cmp.fold(n)]) for n, ty, *_ in cols if cmp.fold(n) in pc]
    gen = {n for n, ty, cty, nul, dflt, extra in cols if 'GENERATED' in extra.upper() or 'VIRTUAL' in extra.upper() or 'PERSISTENT' in extra.upper() or 'STORED' in extra.upper()}
    ins_my = 'INSERT INTO %s (%s) VALUES (%s)' % (myq(t), ','.join(myq(n) for n, _ in supply_my), ','.join(v for _, v in supply_my))
    mysql = ("SET sql_mode='STRICT_ALL_TABLES,NO_ZERO_IN_DATE'; SET time_zone=@@global.time_zone; START TRANSACTION; %s RETURNING %s; ROLLBACK;" %
             (ins_my, ','.join(cmp.my_expr(n, ty) for n, ty, _ in pairs)))
    if ai != 'NULL': mysql += ' ALTER TABLE %s AUTO_INCREMENT=%s;' % (myq(t), ai)
    try:
        r1 = my(mysql, mydb)
    except RuntimeError as e:
        print('table %s: MySQL refuses a row of defaults: %s' % (t, str(e).strip()[:200])); r1 = None
    seqs = pg("SELECT pg_get_serial_sequence('%s.%s', a.attname), 0 FROM pg_attribute a WHERE a.attrelid='%s.%s'::regclass AND a.attnum>0 AND NOT a.attisdropped AND pg_get_serial_sequence('%s.%s', a.attname) IS NOT NULL" % ((pgq(schema), pgq(pgname)) * 3))
    saved = []
    for (seq, _) in seqs:
        lv = pg("SELECT last_value, is_called FROM %s" % seq)[0]
        saved.append((seq, lv))
    ins_pg = ('INSERT INTO %s.%s (%s) VALUES (%s)' % (pgq(schema), pgq(pgname), ','.join(pgq(n) for n, _ in supply_pg), ','.join(v for _, v in supply_pg))) if supply_pg else 'INSERT INTO %s.%s DEFAULT VALUES' % (pgq(schema), pgq(pgname))
    pgsql = 'BEGIN; %s RETURNING %s; ROLLBACK;' % (ins_pg, ','.join(cmp.pg_expr(p[0], p[1]) for p in [(cmp.fold(n), pt[1]) for n, ty, pt in pairs]))
    try:
        r2 = pg(pgsql)
        r2 = [r for r in r2 if r != ['BEGIN'] and r != ['ROLLBACK'] and not (len(r) == 1 and r[0].startswith('INSERT'))]
    except RuntimeError as e:
        print('table %s: PostgreSQL refuses a row of defaults: %s' % (t, str(e).strip()[:300])); r2 = None
    for seq, (lv, called) in saved:
        pg("SELECT setval('%s', %s, %s)" % (seq, lv, 'true' if called == 't' else 'false'))
    if r1 is None or r2 is None:
        if (r1 is None) != (r2 is None): ndiff += 1
        continue
    a = [cmp.norm(ty, cmp.dec(v), 'my', pt[1]) for v, (n, ty, pt) in zip(r1[0], pairs)]
    b = [cmp.norm(ty, cmp.dec(v), 'pg', pt[1]) for v, (n, ty, pt) in zip(r2[0], pairs)]
    bad = []
    for (n, ty, pt), x, y in zip(pairs, a, b):
        if n in gen: continue
        if x == y: continue
        if isinstance(x, tuple) and isinstance(y, tuple) and len(x) == 7 and len(y) == 7 and x[:3] == y[:3]:
            # now()-like defaults: equal within a few seconds
            import datetime
            dx = datetime.datetime(*x[:6], x[6]); dy = datetime.datetime(*y[:6], y[6])
            if abs((dx - dy).total_seconds()) < 5: 
                if x[6] != y[6] and (x[6] == 0) != (y[6] == 0): bad.append((n, x, y, 'fraction'))
                continue
        bad.append((n, x, y))
    if bad:
        ndiff += 1
        print('table %s: defaults differ:' % t)
        for b_ in bad: print('   %s: MySQL %r, PG %r %s' % (b_[0], b_[1], b_[2], b_[3] if len(b_) > 3 else ''))
    else:
        print('table %s: defaults equal (%d columns)' % (t, len(pairs)))
print('DEFAULT DIFFERENCES: %d' % ndiff)
