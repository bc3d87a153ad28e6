#!/usr/bin/env python3
"""Compare every row of every table (and with --views every view) of a MySQL database with a PostgreSQL one, value by value.
usage: compare_rows.py MYDB PGDB [--views] [--schema=S] [--only=t1,t2]
Connection facts from TEST_* environment variables (scripts/test_servers.sh env)."""
import os, sys, subprocess, struct, re
from decimal import Decimal, InvalidOperation

E = os.environ

# A name as PostgreSQL folds an unquoted one: A-Z only, other letters kept as they are.
_FOLD = str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
def fold(name):
    return name.translate(_FOLD)

mydb = pgdb = None; schema = 'public'; views = False; only = None
def setup(m, p, s='public', v=False, o=None):
    global mydb, pgdb, schema, views, only
    mydb, pgdb, schema, views, only = m, p, s, v, o

def my(sql, db=None):
    cmd = ['mariadb', '--no-defaults', '-h', E['TEST_MYSQL_HOST'], '-P', E['TEST_MYSQL_PORT'], '-u', E['TEST_MYSQL_USER'],
           '-p' + E['TEST_MYSQL_PASSWORD'], '--batch', '--skip-column-names', '--raw', '-e', sql]
    if db: cmd.append(db)
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode: raise RuntimeError('mysql: ' + r.stderr + sql[:300])
    return [l.split('\t') for l in r.stdout.split('\n') if l != '']

def pg(sql):
    cmd = [E['TEST_PG_BIN'] + '/psql', '-h', E['TEST_PG_HOST'], '-p', E['TEST_PG_PORT'], '-U', E['TEST_PG_USER'], '-d', pgdb,
           '-X', '-At', '-F', '\t', '-P', 'null=NULL', '-v', 'ON_ERROR_STOP=1', '-c', sql]
    r = subprocess.run(cmd, capture_output=True, text=True, env=dict(E, PGPASSWORD=E['TEST_PG_PASSWORD']))
    if r.returncode: raise RuntimeError('pg: ' + r.stderr + sql[:300])
    return [l.split('\t') for l in r.stdout.split('\n') if l != '']

def myq(n): return '`' + n.replace('`', '``') + '`'
def pgq(n): return '"' + n.replace('"', '""') + '"'

BIN = {'binary', 'varbinary', 'tinyblob', 'blob', 'mediumblob', 'longblob'}
INT = {'tinyint', 'smallint', 'mediumint', 'int', 'bigint', 'year'}

def dec(h):
    return None if h == 'NULL' else bytes.fromhex(h)

def parse_dt(s):
    m = re.match(r'^(\d{4,})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d):(\d\d)(?:\.(\d+))?)?( BC)?$', s)
    if not m: return ('?', s)
    y, mo, d, h, mi, se, fr, bc = m.groups()
    us = int((fr or '').ljust(6, '0')[:6] or 0)
    return (int(y) * (-1 if bc else 1), int(mo), int(d), int(h or 0), int(mi or 0), int(se or 0), us)

def parse_time(s):
    m = re.match(r'^(-)?(?:(\d+) days? )?(\d+):(\d\d):(\d\d)(?:\.(\d+))?$', s)
    if not m: return ('?', s)
    neg, days, h, mi, se, fr = m.groups()
    us = ((int(days or 0) * 24 + int(h)) * 3600 + int(mi) * 60 + int(se)) * 1000000 + int((fr or '').ljust(6, '0')[:6] or 0)
    return -us if neg else us

def f32(x): return struct.unpack('f', struct.pack('f', x))[0]

def norm(mytype, v, side, pgtype):
    """canonical value; v is bytes or None"""
    if v is None: return None
    if mytype in BIN: return v.hex()
    s = v.decode('utf-8', 'surrogateescape')
    try:
        if mytype in INT or mytype == 'bit': return int(s)
        if mytype == 'decimal': return Decimal(s)
        if mytype == 'float': return f32(float(s))
        if mytype == 'double': return float(s)
    except (ValueError, InvalidOperation):
        return ('?', s)
    if mytype in ('date', 'datetime', 'timestamp'):
        if side == 'my' and s.startswith('0000-00-00'): return None
        return parse_dt(s)
    if mytype == 'time': return parse_time(s)
    return s

def cols_my(t):
    return my("SELECT column_name, data_type, column_type FROM information_schema.columns WHERE table_schema=DATABASE() "
              "AND table_name='%s' ORDER BY ordinal_position" % t.replace("'", "''"), mydb)

def pgcols(t):
    rows = pg("SELECT a.attname, format_type(a.atttypid, a.atttypmod), t.typname FROM pg_attribute a JOIN pg_class c ON c.oid=a.attrelid "
              "JOIN pg_namespace n ON n.oid=c.relnamespace JOIN pg_type t ON t.oid=a.atttypid WHERE n.nspname='%s' AND c.relname='%s' "
              "AND a.attnum>0 AND NOT a.attisdropped ORDER BY a.attnum" % (schema, t.replace("'", "''")))
    return {r[0]: (r[1], r[2]) for r in rows}

def my_expr(name, ty):
    c = myq(name)
    if ty in BIN: return 'HEX(%s)' % c
    if ty in ('float', 'double'): return 'HEX(CAST(CAST(%s AS DOUBLE) AS CHAR))' % c
    if ty == 'bit': return 'HEX(CAST(%s+0 AS CHAR))' % c
    return 'HEX(CONVERT(%s USING utf8mb4))' % c

def pg_expr(name, typname):
    c = pgq(name)
    if typname == 'bytea': return "encode(%s,'hex')" % c
    if typname in ('float4', 'float8'): return "encode(convert_to(%s::float8::text,'UTF8'),'hex')" % c
    if typname == 'bool': return "encode(convert_to(%s::int::text,'UTF8'),'hex')" % c
    if typname in ('bit', 'varbit'): return "encode(convert_to(('x'||lpad(to_hex(%s::bit(64)::bigint),16,'0'))::text,'UTF8'),'hex')" % c
    return "encode(convert_to(%s::text,'UTF8'),'hex')" % c

total_diff = 0
def compare(t, pgname, kind):
    global total_diff
    mc = cols_my(t)
    pc = pgcols(pgname)
    if not pc:
        print('%s %s: MISSING in PostgreSQL' % (kind, t)); total_diff += 1; return
    pairs = []
    for name, ty, cty in mc:
        pn = name if name in pc else fold(name)
        if pn not in pc:
            print('%s %s: column %s MISSING' % (kind, t, name)); total_diff += 1; continue
        pairs.append((name, ty, cty, pn, pc[pn]))
    if not pairs: return
    myrows = my('SELECT %s FROM %s' % (','.join(my_expr(n, ty) for n, ty, _, _, _ in pairs), myq(t)), mydb)
    pgrows = pg('SELECT %s FROM %s.%s' % (','.join(pg_expr(pn, pt[1]) for _, _, _, pn, pt in pairs), pgq(schema), pgq(pgname)))
    def canon(rows, side):
        out = []
        for r in rows:
            out.append(tuple(norm(ty if not (ty == 'float' and side == 'pg' and pt[1] == 'numeric') else 'float',
                                  dec(v), side, pt[1]) for v, (_, ty, _, _, pt) in zip(r, pairs)))
        return out
    a, b = canon(myrows, 'my'), canon(pgrows, 'pg')
    key = lambda r: repr(r)
    a.sort(key=key); b.sort(key=key)
    ma = {}; 
    for r in a: ma[repr(r)] = ma.get(repr(r), 0) + 1
    mb = {}
    for r in b: mb[repr(r)] = mb.get(repr(r), 0) + 1
    onlya = [r for r in a if mb.get(repr(r), 0) < ma[repr(r)]]
    onlyb = [r for r in b if ma.get(repr(r), 0) < mb[repr(r)]]
    # dedupe lists against counts
    def uniq(lst, mine, other):
        seen = {}; out = []
        for r in lst:
            k = repr(r); seen[k] = seen.get(k, 0) + 1
            if seen[k] <= mine[k] - other.get(k, 0): out.append(r)
        return out
    onlya = uniq(onlya, ma, mb); onlyb = uniq(onlyb, mb, ma)
    hdr = [n for n, *_ in pairs]
    if onlya or onlyb:
        total_diff += 1
        print('%s %s: %d rows in MySQL, %d in PG; %d only in MySQL, %d only in PG' % (kind, t, len(a), len(b), len(onlya), len(onlyb)))
        def show(r):
            return ', '.join('%s=%s' % (h, (repr(v)[:80])) for h, v in zip(hdr, r))
        # pair up by first column for readability
        for r in onlya[:20]: print('   MY: ' + show(r))
        for r in onlyb[:20]: print('   PG: ' + show(r))
        # column-level summary when counts equal
        if len(onlya) == len(onlyb):
            diffcols = set()
            for x, y in zip(onlya, onlyb):
                for h, u, w in zip(hdr, x, y):
                    if u != w: diffcols.add(h)
            print('   columns differing: %s' % sorted(diffcols))
    else:
        print('%s %s: %d rows equal (%d columns)' % (kind, t, len(a), len(pairs)))

def main():
    global total_diff
    tables = my("SELECT table_name, table_type FROM information_schema.tables WHERE table_schema=DATABASE() ORDER BY table_name", mydb)
    for t, tt in tables:
        if only and t not in only: continue
        kind = 'view' if tt == 'VIEW' else 'table'
        if kind == 'view' and not views: continue
        pgname = t if pg("SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid=c.relnamespace WHERE n.nspname='%s' AND c.relname='%s'" % (schema, t.replace("'", "''"))) else fold(t)
        try:
            compare(t, pgname, kind)
        except RuntimeError as e:
            print('%s %s: ERROR %s' % (kind, t, str(e).strip()[:300])); total_diff += 1
    print('DIFFERENCES: %d' % total_diff)
    

if __name__ == '__main__':
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    opts = dict(a[2:].split('=', 1) if '=' in a else (a[2:], '1') for a in sys.argv[1:] if a.startswith('--'))
    setup(args[0], args[1], opts.get('schema', 'public'), 'views' in opts, set(opts['only'].split(',')) if 'only' in opts else None)
    main()
