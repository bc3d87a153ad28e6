#pragma once
// What the catalog says of one table of the live database, read when a
// recordset opens it: its columns (from information_schema, as descriptors),
// its indexes and foreign keys (from pg_catalog, by schema and name, so a
// table of the same name in another schema never lends its keys), its row
// count; and the result columns of a query. Library errors are thrown as
// pgs_exception.
//
// pg_target only: takes the live connection.

#include <cstdint>
#include <string>
#include <vector>

class pgs_connection;
class udb_indexes;
class udb_schema;

// What the column reading finds beside the descriptors.
struct pgs_catalog_columns {
    std::vector<std::string> data_types;   // per column, the catalog's type name (data_type)
    std::wstring auto_increment;           // the column whose default draws from a sequence
    std::wstring auto_increment_default;   // that default, e.g. nextval('t_id_seq'::regclass)
    // Per column, whether it fills itself where a row leaves it out: it has a default, or is an
    // identity or generated column.
    std::vector<bool> fills_itself;
};

// Why rows of `columns` (the source's, named as the run names them) cannot be merged into a
// table whose catalog columns are `there` (fills_itself as pgs_catalog_columns has it); empty
// when they can. The rows name their columns: each needs a column of its name there (as the
// rows' INSERT finds it, ignoring case) that holds its values, and each column there that
// none of them names fills itself or takes NULL. The text names the column.
std::wstring pgs_merge_refusal(const udb_schema& columns, const udb_schema& there,
                               const std::vector<bool>& fills_itself);

// Appends the table's columns, in their order, to columns (descriptors of type
// pgs_t_ftd). A table without columns the user may see throws
// "Insufficient privileges to read table metadata.".
pgs_catalog_columns pgs_read_table_columns(pgs_connection& conn, const std::wstring& schema_name,
                                           const std::wstring& table_name, udb_schema& columns);

// Runs the query, appends its result columns to columns and answers its row count.
std::uint64_t pgs_read_query_columns(pgs_connection& conn, const std::wstring& sql, udb_schema& columns);

// SELECT COUNT(*) of the table (an SQL name); name only names it in the message.
std::uint64_t pgs_count_rows(pgs_connection& conn, const std::string& table_sql, const std::wstring& name);

struct pgs_catalog_index {
    std::wstring name;
    bool unique = false;
    bool primary = false;
    std::vector<std::wstring> columns;  // in the index's order; expression columns left out
    // Per column, the length of its prefix the index covers (an expression on its leading
    // characters or bytes), 0 for the whole column.
    std::vector<std::uint32_t> prefixes;
};

struct pgs_catalog_foreign_key {
    std::wstring name;
    std::wstring ref_table;                 // "schema.table"
    std::vector<std::wstring> columns, ref_columns;
    std::wstring rule;                      // "ON DELETE CASCADE ON UPDATE ..." (either may be empty)
};

struct pgs_catalog_keys {
    std::vector<pgs_catalog_index> indexes;  // the primary key first, then by name
    std::vector<pgs_catalog_foreign_key> foreign_keys;
};

// The table's indexes and, with with_foreign_keys, its foreign keys.
pgs_catalog_keys pgs_read_table_keys(pgs_connection& conn, const std::wstring& schema_name,
                                     const std::wstring& table_name, bool with_foreign_keys);

// ---- Overwriting a table (mode 1) ------------------------------------------------------------
// Overwriting a table takes along only what the run makes again. What the table there
// carries beyond it (a trigger, a rule, a row-level security policy, a check constraint, an
// index or a foreign key of the user's own) keeps it from being dropped; what a table made
// in its place can be given as it was (its owner, privileges and comments) is carried over.
// The catalog queries and the statement body below serve the live database and the script
// alike, so both keep and refuse the same.

// The comment on a unique index a run makes for foreign keys where the table has no key over
// the columns they refer to: how a later run tells it from a user's index (a text without an
// apostrophe: the catalog queries hold it as a literal).
#define PGS_FK_INDEX_COMMENT "Unique index made by the conversion for foreign keys: the table had no key over these columns"
extern const char* const pgs_fk_index_comment;

// What a run makes on a table, as the catalog would show it there. Names as the server keeps
// them (folded unless names are case-sensitive, cut to 63 bytes); shapes as pgs_index_shape
// and pgs_key_shape write them.
struct pgs_made_on_table {
    std::vector<std::wstring> column_names;
    std::vector<std::wstring> index_names, index_shapes;
    std::vector<std::wstring> key_names, key_shapes;
};

// What a foreign key does ON DELETE or ON UPDATE (`event`, "ON DELETE" or "ON UPDATE"), both
// ways between the catalog's code (pg_constraint.confdeltype, confupdtype) and the words of a
// key's rule. The clause of a code ("ON DELETE CASCADE"; empty for NO ACTION, which a rule
// need not say):
std::string pgs_referential_clause(char code, const char* event);
// The code of what `rule` says for `event` ('a', NO ACTION, where it says nothing), its words
// matched ignoring case and blanks.
char pgs_referential_code(const std::wstring& rule, const char* event);

// "p:", "u:" or "i:" (primary key, unique, other), the method and ':' where it is not a B-tree
// ("gin:"), then the key columns, each quoted and followed by " DESC" where it descends, joined
// by ','; an empty element for an expression (a key on a prefix); then '+' and the included
// columns, where there are any.
std::wstring pgs_index_shape(bool primary, bool unique, const std::vector<std::wstring>& columns,
                             const std::vector<bool>& descending = {}, const std::wstring& method = {},
                             const std::vector<std::wstring>& included = {});
// The key's columns, each quoted, joined by ',', then '>', the referenced table (quoted, no
// schema) and its columns between parentheses.
std::wstring pgs_key_shape(const std::vector<std::wstring>& columns, const std::wstring& ref_table,
                           const std::vector<std::wstring>& ref_columns);

// The indexes and foreign keys a table made from `columns` (named as the source or the user's
// changes name them) gets: `indexes` under their own names over the columns' final names,
// and `keys` (the table's foreign keys, their columns named as in `columns`; `ref_table` the
// referenced table as the server will keep it).
struct pgs_planned_key {
    std::wstring name;
    std::vector<std::wstring> columns;
    std::wstring ref_table;
    std::vector<std::wstring> ref_columns;
};
pgs_made_on_table pgs_made_with(const udb_schema& columns, const udb_indexes& indexes,
                                const std::vector<pgs_planned_key>& keys, bool case_sens);

// The text form of a text[] value, for a parameter or a literal: {"a","b"}.
std::string pgs_text_array(const std::vector<std::wstring>& items);

// A foreign key's shape as pgs_key_shape writes it, of the pg_constraint row k: SQL text for
// the queries that compare keys with those a run makes.
#define PGS_KEY_SHAPE_SQL                                                                                   \
    "(SELECT string_agg('\"' || replace(a.attname, '\"', '\"\"') || '\"', ',' ORDER BY n.o) FROM "              \
    "unnest(k.conkey) WITH ORDINALITY AS n(attnum, o) JOIN pg_catalog.pg_attribute a ON a.attrelid = "     \
    "k.conrelid AND a.attnum = n.attnum) || '>' || (SELECT '\"' || replace(r.relname, '\"', '\"\"') || '\"' "   \
    "FROM pg_catalog.pg_class r WHERE r.oid = k.confrelid) || '(' || (SELECT string_agg('\"' || "          \
    "replace(a.attname, '\"', '\"\"') || '\"', ',' ORDER BY n.o) FROM unnest(k.confkey) WITH ORDINALITY AS " \
    "n(attnum, o) JOIN pg_catalog.pg_attribute a ON a.attrelid = k.confrelid AND a.attnum = n.attnum) || ')'"

// What keeps the table from being overwritten, in one text naming each object (NULL when
// nothing does), in a stable order: its
// triggers, rules, row-level security and policies, check and exclusion constraints (the
// run's own trigger and checks aside: pgs_table_checks.h), foreign
// keys and indexes the run does not make, statistics objects, publications it is in, and an
// owner the table made again could not be given. Parameters: $1 the table's oid; $2, $3 the
// index names and shapes the run makes (text[]); $4, $5 its foreign keys' names and shapes;
// $6 pgs_fk_index_comment; $7, $8 names and shapes of the table's foreign keys the run has
// already dropped (with a table they referred to, which it made again).
extern const char* const pgs_overwrite_blockers_sql;

// What a table made in place of the table ($1: its oid) is given: its owner, privileges
// (aclitem[] as text, NULL for the default), comment, and per column that has privileges or
// a comment of its own, the column's name, privileges and comment (three text[] values); its
// settings (a jsonb object as text: storage parameters, replica identity, the index it is
// clustered on, the columns' statistics targets and options, the privileges and comments of the
// sequences its columns own, the comments of its indexes and of its constraints but its foreign
// keys); and whether a setting names an index or a constraint, given after the indexes
// ("true"/"false").
extern const char* const pgs_kept_properties_sql;

// The PL/pgSQL statements that give the table quindrel_t (regclass) what pgs_kept_properties_sql
// read, held in the variables quindrel_owner (name), quindrel_acl (aclitem[]), quindrel_comment
// (text), quindrel_columns, quindrel_column_acls, quindrel_column_comments (text[]) and
// quindrel_settings (jsonb); they use the working variables pgs_keep_properties_variables
// declares. A setting that names an index is left to pgs_keep_index_settings_body.
extern const char* const pgs_keep_properties_body;
extern const char* const pgs_keep_properties_variables;
// Once the table quindrel_t has its indexes: the replica identity quindrel_settings names an
// index for, on the index of that name, else a unique one on the same columns; likewise the index
// it is clustered on. An error when it has neither. Before them, the comments of its indexes, each
// on the index of its name, else one on the same columns, and of its constraints, each on the
// constraint of its name and kind, else (a primary or unique key) on a key of its kind on the same
// columns; a comment whose object the table lacks is not given. Its working variables are those
// pgs_keep_index_settings_variables declares.
extern const char* const pgs_keep_index_settings_body;
extern const char* const pgs_keep_index_settings_variables;

// The comments of the foreign keys that go with the table ($1: its oid): its own and those of
// the tables that refer to it, as one jsonb array (text) of objects with nspname, relname (the
// table of the key), conname and comment. A foreign key is made again only after the last table:
// pgs_keep_key_comments_body gives them then.
extern const char* const pgs_kept_key_comments_sql;
// The PL/pgSQL statements that give each foreign key in quindrel_key_comments (jsonb, arrays of
// pgs_kept_key_comments_sql joined) its comment, where its table has a foreign key of that name;
// quindrel_r (record) is their working variable.
extern const char* const pgs_keep_key_comments_body;

// The properties pgs_kept_properties_sql read, each as the server wrote it (has_acl and
// has_comment false for NULL).
struct pgs_kept_properties {
    std::string owner;
    std::string acl;
    bool has_acl = false;
    std::string comment;
    bool has_comment = false;
    std::string columns, column_acls, column_comments;
    std::string settings = "{}";
    bool after_indexes = false;  // a setting names an index or a constraint (replica identity, CLUSTER ON, comments)
};

// A DO block that gives them to the table `table_sql` (a quoted, qualified name).
std::string pgs_keep_properties_block(const std::string& table_sql, const pgs_kept_properties& kept);
// A DO block that gives it the settings that name an index (pgs_keep_index_settings_body).
std::string pgs_keep_index_settings_block(const std::string& table_sql, const pgs_kept_properties& kept);
// A DO block that gives the foreign keys their comments (pgs_keep_key_comments_body), from the
// values pgs_kept_key_comments_sql read.
std::string pgs_keep_key_comments_block(const std::vector<std::string>& kept);
