#!/usr/bin/env python3
"""Compare NOT NULL, primary and unique keys, indexes and foreign keys (with their actions) of a MySQL database with a PostgreSQL one.
usage: compare_keys.py MYDB PGDB (connection facts as for compare_rows.py)"""
import sys, os, importlib.util
spec = importlib.util.spec_from_file_location('cmp', os.path.join(os.path.dirname(os.path.abspath(__file__)), 'compare_rows.py'))
cmp = importlib.util.module_from_spec(spec); spec.loader.exec_module(cmp)
mydb, pgdb = sys.argv[1], sys.argv[2]
cmp.setup(mydb, pgdb)
my, pg = cmp.my, cmp.pg
nd = 0
# NOT NULL
a = {(cmp.fold(t), cmp.fold(c), n) for t, c, n in my("SELECT c.table_name, column_name, is_nullable FROM information_schema.columns c JOIN information_schema.tables t USING (table_schema, table_name) WHERE table_schema=DATABASE() AND table_type='BASE TABLE'", mydb)}
b = {(t, c, 'NO' if n == 't' else 'YES') for t, c, n in pg("SELECT c.relname, a.attname, a.attnotnull FROM pg_attribute a JOIN pg_class c ON c.oid=a.attrelid JOIN pg_namespace n ON n.oid=c.relnamespace WHERE n.nspname='public' AND c.relkind='r' AND a.attnum>0 AND NOT a.attisdropped")}
for x in sorted(a - b): print('nullability MY', x); nd += 1
for x in sorted(b - a): print('nullability PG', x)
# indexes: (table, unique, primary, [(col, prefix, desc)])
rows = my("SELECT table_name, index_name, non_unique, seq_in_index, column_name, IFNULL(sub_part,''), IFNULL(collation,''), index_type FROM information_schema.statistics WHERE table_schema=DATABASE() ORDER BY table_name, index_name, seq_in_index", mydb)
mi = {}
for t, i, nu, s, c, sp, coll, it in rows:
    mi.setdefault((cmp.fold(t), i), [nu, it, []])[2].append((cmp.fold(c), sp, 'D' if coll == 'D' else ''))
myset = {}
for (t, i), (nu, it, cols) in mi.items():
    myset[(t, 'PK' if i == 'PRIMARY' else ('U' if nu == '0' else 'I'), it, tuple(cols))] = i
pgrows = pg("SELECT c.relname, i.relname, x.indisunique, x.indisprimary, am.amname, pg_get_indexdef(x.indexrelid) FROM pg_index x JOIN pg_class i ON i.oid=x.indexrelid JOIN pg_class c ON c.oid=x.indrelid JOIN pg_namespace n ON n.oid=c.relnamespace JOIN pg_am am ON am.oid=i.relam WHERE n.nspname='public'")
import re
pgset = {}
for t, i, u, p, am, d in pgrows:
    inner = d[d.index('(', d.index(' USING ')) + 1: d.rindex(')')]
    cols = []
    depth = 0; cur = ''
    for ch in inner:
        if ch == ',' and depth == 0: cols.append(cur.strip()); cur = ''; continue
        depth += ch == '('; depth -= ch == ')'; cur += ch
    cols.append(cur.strip())
    norm = []
    for c in cols:
        desc = 'D' if c.endswith(' DESC') else ''
        c = re.sub(r' DESC$', '', c)
        m = re.match(r'^"?left"?\(\(?"?(\w+)"?(?:\)?::\w+(?: \w+)?\)?)?, (\d+)\)$', c)
        if m: norm.append((m.group(1), m.group(2), desc)); continue
        norm.append((c.strip('"'), '', desc))
    pgset[(t, 'PK' if p == 't' else ('U' if u == 't' else 'I'), {'btree': 'BTREE'}.get(am, am), tuple(norm))] = i
for k in sorted(set(myset) - set(pgset), key=repr): print('index only in MY', k, myset[k]); nd += 1
for k in sorted(set(pgset) - set(myset), key=repr): print('index only in PG', k, pgset[k])
# foreign keys
fm = my("SELECT rc.table_name, rc.constraint_name, rc.referenced_table_name, rc.update_rule, rc.delete_rule, GROUP_CONCAT(k.column_name ORDER BY k.ordinal_position), GROUP_CONCAT(k.referenced_column_name ORDER BY k.ordinal_position) FROM information_schema.referential_constraints rc JOIN information_schema.key_column_usage k ON k.constraint_schema=rc.constraint_schema AND k.constraint_name=rc.constraint_name AND k.table_name=rc.table_name WHERE rc.constraint_schema=DATABASE() GROUP BY rc.table_name, rc.constraint_name", mydb)
amap = {'RESTRICT': 'NO ACTION'}
fms = {(cmp.fold(t), cmp.fold(rt), amap.get(u, u), amap.get(d, d), cmp.fold(c), cmp.fold(rc)) for t, n, rt, u, d, c, rc in fm}
fp = pg("SELECT c.relname, r.relname, CASE x.confupdtype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' END, CASE x.confdeltype WHEN 'a' THEN 'NO ACTION' WHEN 'r' THEN 'RESTRICT' WHEN 'c' THEN 'CASCADE' WHEN 'n' THEN 'SET NULL' WHEN 'd' THEN 'SET DEFAULT' END, (SELECT string_agg(attname, ',' ORDER BY k.o) FROM unnest(x.conkey) WITH ORDINALITY k(n,o) JOIN pg_attribute a ON a.attrelid=x.conrelid AND a.attnum=k.n), (SELECT string_agg(attname, ',' ORDER BY k.o) FROM unnest(x.confkey) WITH ORDINALITY k(n,o) JOIN pg_attribute a ON a.attrelid=x.confrelid AND a.attnum=k.n) FROM pg_constraint x JOIN pg_class c ON c.oid=x.conrelid JOIN pg_class r ON r.oid=x.confrelid WHERE x.contype='f'")
fps = {(t, rt, amap.get(u, u), amap.get(d, d), c, rc) for t, rt, u, d, c, rc in fp}
for k in sorted(fms - fps): print('FK only in MY', k); nd += 1
for k in sorted(fps - fms): print('FK only in PG', k)
print('checked %d columns, %d indexes, %d foreign keys; SCHEMA DIFFERENCES: %d' % (len(a), len(myset), len(fms), nd))
