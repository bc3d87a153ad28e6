#include "pg_target/pgs_table_catalog.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_index.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_catalog.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_database.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_table_checks.h"
#include "pg_target/pgs_types.h"
#include "pg_target/pgs_validators.h"

namespace {

std::wstring field_text(const pqxx::field& f)
{
    return f.is_null() ? std::wstring() : tk_utf8_to_unicode(f.c_str());
}
const char* field_c_str(const pqxx::field& f) { return f.is_null() ? "" : f.c_str(); }
int catalog_int(const pqxx::field& f) { return pgs_catalog_int32(field_c_str(f)); }

// The catalog's codes of what a foreign key does, with their words.
constexpr std::pair<char, const char*> referential_actions[] = {
    {'c', "CASCADE"}, {'d', "SET DEFAULT"}, {'n', "SET NULL"}, {'r', "RESTRICT"}, {'a', "NO ACTION"}};

// The sub-type code of a catalog column: the date kind (and whether its
// default is a date expression), or 1 for the kinds read back as text.
std::int32_t catalog_subtype(const std::string& data_type, bool date_default)
{
    if (data_type == "time_stamp" || data_type == "timestamp" || data_type == "timestampz" ||
        data_type == "timestamp without time zone")
        return date_default ? 9 : 1;
    if (data_type == "timestamp with time zone") return (date_default ? 9 : 1) | 0x10;
    if (data_type == "date") return date_default ? 10 : 2;
    if (data_type == "abstime" || data_type == "time" || data_type == "time without time zone" ||
        data_type == "time with time zone")
        return date_default ? 11 : 3;
    if (data_type == "real" || data_type == "uuid" || data_type == "bit") return 1;
    return 0;
}

// The fraction digits a money column keeps on this server (2 for most currencies, 0 for some).
int read_money_scale(pgs_connection& conn)
{
    try {
        pgs_work tx(conn, "money_scale");
        const pqxx::result r = tx.exec("SELECT scale('0.0001'::numeric::money::numeric)");
        return catalog_int(r[0][0]);
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(3, "ERROR3: %s", e.base().what());
        throw pgs_exception::from_current();
    }
}

}  // namespace

namespace {

// The catalog query for the columns of one table, in the columns' order: number, name,
// data_type, character length, default, is_nullable, numeric precision, radix and scale,
// datetime precision, and whether the column fills itself.
std::string table_columns_sql(pgs_connection& conn, const std::wstring& schema_name, const std::wstring& table_name)
{
    // The columns of information_schema.columns, read from the catalog tables by the view's own
    // expressions: the view compares names after a cast, which no index serves, so asking it for
    // one table reads every column of every table (a cost that grows with each table made).
    // Servers before 12 (no generated columns) are asked through the view.
    std::string sql;
    if (conn.get().server_version() >= 120000) {
        sql =
            "SELECT a.attnum, a.attname, "
            "CASE WHEN t.typtype = 'd' THEN "
            "CASE WHEN bt.typelem <> 0 AND bt.typlen = -1 THEN 'ARRAY' "
            "WHEN nbt.nspname = 'pg_catalog' THEN format_type(t.typbasetype, NULL) ELSE 'USER-DEFINED' END "
            "ELSE CASE WHEN t.typelem <> 0 AND t.typlen = -1 THEN 'ARRAY' "
            "WHEN nt.nspname = 'pg_catalog' THEN format_type(a.atttypid, NULL) ELSE 'USER-DEFINED' END END, "
            "information_schema._pg_char_max_length(information_schema._pg_truetypid(a.*, t.*), "
            "information_schema._pg_truetypmod(a.*, t.*)), "
            "CASE WHEN a.attgenerated = '' THEN pg_get_expr(ad.adbin, ad.adrelid) END, "
            "CASE WHEN a.attnotnull OR (t.typtype = 'd' AND t.typnotnull) THEN 'NO' ELSE 'YES' END, "
            "information_schema._pg_numeric_precision(information_schema._pg_truetypid(a.*, t.*), "
            "information_schema._pg_truetypmod(a.*, t.*)), "
            "information_schema._pg_numeric_precision_radix(information_schema._pg_truetypid(a.*, t.*), "
            "information_schema._pg_truetypmod(a.*, t.*)), "
            "information_schema._pg_numeric_scale(information_schema._pg_truetypid(a.*, t.*), "
            "information_schema._pg_truetypmod(a.*, t.*)), "
            "information_schema._pg_datetime_precision(information_schema._pg_truetypid(a.*, t.*), "
            "information_schema._pg_truetypmod(a.*, t.*)), "
            "ad.adbin IS NOT NULL OR a.attidentity <> '' OR a.attgenerated <> '' "
            "FROM pg_catalog.pg_attribute a "
            "LEFT JOIN pg_catalog.pg_attrdef ad ON a.attrelid = ad.adrelid AND a.attnum = ad.adnum "
            "JOIN (pg_catalog.pg_class c JOIN pg_catalog.pg_namespace nc ON c.relnamespace = nc.oid) "
            "ON a.attrelid = c.oid "
            "JOIN (pg_catalog.pg_type t JOIN pg_catalog.pg_namespace nt ON t.typnamespace = nt.oid) "
            "ON a.atttypid = t.oid "
            "LEFT JOIN (pg_catalog.pg_type bt JOIN pg_catalog.pg_namespace nbt ON bt.typnamespace = nbt.oid) "
            "ON t.typtype = 'd' AND t.typbasetype = bt.oid "
            "WHERE ";
        pgs_append_named_relation(sql, "nc.nspname", schema_name, "c.relname", table_name);
        sql += " AND NOT pg_catalog.pg_is_other_temp_schema(nc.oid) AND a.attnum > 0 AND NOT a.attisdropped "
               "AND c.relkind IN ('r', 'v', 'f', 'p') "
               "AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') "
               "OR pg_catalog.has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')) "
               "ORDER BY a.attnum";
    } else {
        sql = "SELECT ordinal_position, column_name, data_type, character_maximum_length, column_default, "
              "is_nullable, numeric_precision, numeric_precision_radix, numeric_scale, datetime_precision, "
              "column_default IS NOT NULL OR is_identity = 'YES' "
              "FROM information_schema.columns WHERE ";
        pgs_append_named_relation(sql, "table_schema", schema_name, "table_name", table_name);
        sql += " order by table_name, ordinal_position";
    }
    return sql;
}

// A NUMERIC's precision and scale; one without a precision or beyond 38 digits travels as a
// double, but the column is exact: a negative precision says so.
void set_numeric_size(pgs_t_ftd& column, const pqxx::row& row)
{
    const int prec = catalog_int(row[6]);
    const int scale = catalog_int(row[8]);
    tk_write_log(1, "Setting prec/scale(%d,%d)", prec, scale);
    if (prec == 0 || prec > 38) {
        // Its scale is the fraction digits it keeps: -1 for a NUMERIC without precision,
        // which keeps them all.
        column.vartype = VT_R8;
        column.precision = -1;
        column.scale = prec == 0 ? -1 : scale;
    } else {
        column.precision = prec;
        column.scale = scale;
    }
}

// The column's default (not a sequence's nextval) as its value; a date column's default is
// an expression, noted in its sub-type instead. True for a date default.
bool set_default_value(pgs_t_ftd& column, const std::string& def, VARTYPE catalog_vt)
{
    tk_write_log(2, "Got def.value: '%s'", def.c_str());
    if (catalog_vt == VT_DATE) {
        tk_write_log(1, "Got date def.value");
        return true;
    }
    std::string text = def;
    auto cast = text.find("'::");
    if (text.size() >= 3 && cast != std::string::npos) {
        text.erase(cast);
        if (!text.empty() && text.front() == '\'') text.erase(0, 1);
        // The catalog doubles apostrophes inside the literal.
        tk_string::replace_all(text, "''", "'");
        tk_write_log(1, "After pre-processing: '%s'", text.c_str());
    }
    column.default_value = pgs_get_variant(column.vartype, text.c_str());
    return false;
}

// One catalog row as a column descriptor. `is_auto`: its default draws from the table's
// sequence; `money_scale` the server's currency digits, read on first need (-1 before).
pgs_t_ftd catalog_column(pgs_connection& conn, const pqxx::row& row, bool is_auto, int& money_scale)
{
    const std::wstring col_name = field_text(row[1]);
    const std::string data_type = field_c_str(row[2]);
    const std::string def = field_c_str(row[4]);
    const VARTYPE catalog_vt = pgs_get_vartype1(data_type);
    std::uint32_t size = row[3].is_null() ? 0 : std::uint32_t(catalog_int(row[3]));
    if (data_type == "uuid") size = 36;
    // information_schema spells float4 "real": a single-precision column, whatever the
    // type name "real" means where a user picks a type.
    pgs_t_ftd column(size, col_name, data_type == "real" ? VT_R4 : catalog_vt,
                     std::string(field_c_str(row[5])) != "YES", data_type, is_auto, ole_variant(), 0);
    if (catalog_vt == VT_DECIMAL) set_numeric_size(column, row);
    if (data_type == "money") {
        // A currency column is exact, but keeps only the fraction digits of the server's
        // currency (lc_monetary): a number of more digits, or a float, is rounded into it
        // without a word. It is read as a NUMERIC of that scale, so a merge refuses what it
        // would round (a value beyond its range the server refuses itself).
        if (money_scale < 0) money_scale = read_money_scale(conn);
        column.vartype = VT_DECIMAL;
        column.precision = 19;
        column.scale = money_scale;
    }
    // A timestamp keeps its count of fractional second digits, so a table made from this
    // one stores the same precision.
    if (catalog_vt == VT_DATE && !row[9].is_null()) column.scale = catalog_int(row[9]);
    const bool date_default = !def.empty() && !is_auto && def.compare(0, 7, "nextval") != 0 &&
                              set_default_value(column, def, catalog_vt);
    column.dw_reserved = catalog_subtype(data_type, date_default);
    return column;
}

}  // namespace

pgs_catalog_columns pgs_read_table_columns(pgs_connection& conn, const std::wstring& schema_name,
                                           const std::wstring& table_name, udb_schema& columns)
{
    const std::string sql = table_columns_sql(conn, schema_name, table_name);
    tk_write_log(1, "ANSI query=%s", sql.c_str());
    pqxx::result r;
    try {
        pgs_work tx(conn, "get_schema");
        r = tx.exec(sql);
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(3, "ERROR3: %s", e.base().what());
        throw pgs_exception::from_current();
    }
    tk_write_log(1, "pqxx::result.size=%d", int(r.size()));
    if (r.empty()) throw pgs_exception("Insufficient privileges to read table metadata.");

    pgs_catalog_columns found;
    bool have_auto = false;
    int money_scale = -1;
    for (const auto& row : r) {
        const std::wstring col_name = field_text(row[1]);
        const std::string def = field_c_str(row[4]);
        tk_write_wlog(1, L"Got column #%d, name='%s'", catalog_int(row[0]), col_name.c_str());
        bool is_auto = false;
        if (def.size() >= 7 && tk_string::compare_no_case(std::string_view(def).substr(0, 7), "nextval")) {
            tk_write_wlog(1, L"Got auto_increment '%s'", col_name.c_str());
            if (have_auto) {
                tk_write_wlog(3, L"Multiple auto_increment columns: '%s'!", col_name.c_str());
            } else {
                is_auto = true;
                have_auto = true;
            }
            // The last such column is the one whose sequence is reset.
            found.auto_increment = col_name;
            found.auto_increment_default = tk_utf8_to_unicode(def);
        }
        pgs_t_ftd column = catalog_column(conn, row, is_auto, money_scale);
        found.data_types.push_back(column.orig_type);
        found.fills_itself.push_back(std::strcmp(field_c_str(row[10]), "t") == 0);
        columns.push_back(std::make_shared<pgs_t_ftd>(std::move(column)));
    }
    return found;
}

std::uint64_t pgs_read_query_columns(pgs_connection& conn, const std::wstring& sql, udb_schema& columns)
{
    try {
        pgs_work tx(conn, "get_schema2");
        pqxx::result r = tx.exec(tk_unicode_to_utf8(sql));
        tk_write_log(2, "n_records=%llu", (unsigned long long)r.size());
        for (pqxx::row::size_type i = 0; i < r.columns(); ++i) {
            tk_write_log(2, "Processing column #%d", int(i));
            std::wstring col = tk_utf8_to_unicode(r.column_name(i));
            VARTYPE vt = pgs_get_vartype2(std::uint32_t(r.column_type(i)));
            tk_write_wlog(2, L"Name=%s, type=%d", col.c_str(), int(vt));
            columns.add_column(t_ftd(0, col, vt, false, false));
        }
        return r.size();
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(2, "ERROR: %s", e.base().what());
        throw pgs_exception::from_current();
    }
}

std::uint64_t pgs_count_rows(pgs_connection& conn, const std::string& table_sql, const std::wstring& name)
{
    const std::string sql = "SELECT COUNT(*) FROM " + table_sql;
    tk_write_log(1, "Running query: %s", sql.c_str());
    try {
        pgs_work tx(conn, "get_rec_count");
        pqxx::result r = tx.exec(sql);
        return r[0][0].as<std::uint64_t>();
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception::from_current("Cannot get number of records (" + tk_unicode_to_ansi(name) + "): ");
    }
}

pgs_catalog_keys pgs_read_table_keys(pgs_connection& conn, const std::wstring& schema_name,
                                     const std::wstring& table_name, bool with_foreign_keys)
{
    pgs_catalog_keys found;
    try {
        pgs_work tx(conn, "init_indexes");
        // The table itself, by schema and name: indexes and keys of a table of
        // the same name in another schema are not this table's.
        std::string table_oid =
            "(SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE ";
        pgs_append_named_relation(table_oid, "n.nspname", schema_name, "c.relname", table_name);
        table_oid += ")";

        // One row per key column of an index, by name (attribute numbers count dropped columns,
        // so they are turned into names by the catalog itself). An expression that is a column's
        // prefix (the leading characters of a text, bytes of a binary column: a key on a prefix)
        // gives that column and the prefix's length; any other expression has no name, and the
        // index does not make its named columns unique: it is read as a plain index, never as
        // a key.
        pqxx::result idx = tx.exec(
            "SELECT i.relname, x.indisunique, x.indisprimary, coalesce(a.attname, p.attname), coalesce(p.len, 0) "
            "FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
            "CROSS JOIN LATERAL generate_series(0, x.indnkeyatts - 1) AS k(n) "
            "LEFT JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = x.indkey[k.n] AND x.indkey[k.n] > 0 "
            "LEFT JOIN LATERAL (SELECT b.attname, coalesce(m[2], m[4], m[6])::int AS len FROM regexp_match("
            "pg_get_indexdef(x.indexrelid, k.n + 1, true), " R"sql('^(?:"left"\((.+), ([0-9]+)\)|SUBSTRING\((.+) FROM 1 FOR ([0-9]+)\)|"substring"\((.+), 1, ([0-9]+)\))$')sql"
            ") AS m JOIN pg_attribute b ON b.attrelid = x.indrelid AND b.attnum > 0 AND NOT b.attisdropped "
            "AND coalesce(m[1], m[3], m[5]) IN (quote_ident(b.attname), quote_ident(b.attname) || '::text')) AS p "
            "ON x.indkey[k.n] = 0 "
            "WHERE x.indrelid = " + table_oid + " ORDER BY x.indisprimary DESC, i.relname, k.n");
        bool other_expression = false;
        for (const auto& row : idx) {
            std::wstring iname = field_text(row[0]);
            if (found.indexes.empty() || found.indexes.back().name != iname) {
                if (!found.indexes.empty() && found.indexes.back().columns.empty()) found.indexes.pop_back();
                pgs_catalog_index f;
                f.name = std::move(iname);
                f.unique = std::strcmp(field_c_str(row[1]), "t") == 0;
                f.primary = std::strcmp(field_c_str(row[2]), "t") == 0;
                found.indexes.push_back(std::move(f));
                other_expression = false;
            }
            pgs_catalog_index& f = found.indexes.back();
            if (row[3].is_null()) {
                other_expression = true;
            } else {
                f.columns.push_back(field_text(row[3]));
                f.prefixes.push_back(static_cast<std::uint32_t>(catalog_int(row[4])));
            }
            if (other_expression) f.unique = false;
        }
        if (!found.indexes.empty() && found.indexes.back().columns.empty()) found.indexes.pop_back();

        if (!with_foreign_keys) {
            tk_write_log(2, "Foreign keys are not created, return");
            return found;
        }
        pqxx::result fk = tx.exec(
            "SELECT c.conname, rn.nspname, r.relname, "
            "ARRAY(SELECT a.attname FROM unnest(c.conkey) WITH ORDINALITY k(n, o) JOIN pg_attribute a "
            "ON a.attrelid = c.conrelid AND a.attnum = k.n ORDER BY k.o)::text[], "
            "ARRAY(SELECT a.attname FROM unnest(c.confkey) WITH ORDINALITY k(n, o) JOIN pg_attribute a "
            "ON a.attrelid = c.confrelid AND a.attnum = k.n ORDER BY k.o)::text[], "
            "c.confdeltype, c.confupdtype FROM pg_constraint c "
            "JOIN pg_class r ON r.oid = c.confrelid JOIN pg_namespace rn ON rn.oid = r.relnamespace "
            "WHERE c.contype = 'f' AND c.conrelid = " + table_oid + " ORDER BY c.conname");
        auto names_of = [](const pqxx::field& f) {
            std::vector<std::wstring> names;
            auto parser = f.as_array();
            for (auto item = parser.get_next(); item.first != pqxx::array_parser::done; item = parser.get_next())
                if (item.first == pqxx::array_parser::string_value) names.push_back(tk_utf8_to_unicode(item.second));
            return names;
        };
        const std::wstring table = schema_name + L"." + table_name;
        for (const auto& row : fk) {
            pgs_catalog_foreign_key k;
            k.name = field_text(row[0]);
            k.ref_table = field_text(row[1]) + L"." + field_text(row[2]);
            k.columns = names_of(row[3]);
            k.ref_columns = names_of(row[4]);
            k.rule = tk_utf8_to_unicode(pgs_referential_clause(field_c_str(row[5])[0], "ON DELETE") + " " +
                                        pgs_referential_clause(field_c_str(row[6])[0], "ON UPDATE"));
            tk_write_wlog(2, L"Foreign key '%s' found:", k.name.c_str());
            tk_write_wlog(2, L"fk_table='%s', pk_table='%s', rule='%s'", table.c_str(), k.ref_table.c_str(),
                          k.rule.c_str());
            found.foreign_keys.push_back(std::move(k));
        }
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception::from_current();
    }
    return found;
}

// ---- Overwriting a table (mode 1) ------------------------------------------------------------

const char* const pgs_fk_index_comment = PGS_FK_INDEX_COMMENT;

std::wstring pgs_index_shape(bool primary, bool unique, const std::vector<std::wstring>& columns,
                             const std::vector<bool>& descending, const std::wstring& method,
                             const std::vector<std::wstring>& included)
{
    std::wstring shape = primary ? L"p:" : unique ? L"u:" : L"i:";
    if (!method.empty()) shape += method + L':';
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) shape += L',';
        if (!columns[i].empty()) pgs_append_identifier(shape, std::wstring_view(columns[i]));
        if (i < descending.size() && descending[i]) shape += L" DESC";
    }
    for (std::size_t i = 0; i < included.size(); ++i) {
        shape += i ? L',' : L'+';
        pgs_append_identifier(shape, std::wstring_view(included[i]));
    }
    return shape;
}

std::wstring pgs_key_shape(const std::vector<std::wstring>& columns, const std::wstring& ref_table,
                           const std::vector<std::wstring>& ref_columns)
{
    auto joined = [](std::wstring& out, const std::vector<std::wstring>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += L',';
            pgs_append_identifier(out, std::wstring_view(names[i]));
        }
    };
    std::wstring shape;
    joined(shape, columns);
    shape += L'>';
    pgs_append_identifier(shape, std::wstring_view(ref_table));
    shape += L'(';
    joined(shape, ref_columns);
    return shape + L')';
}

std::string pgs_referential_clause(char code, const char* event)
{
    for (const auto& [c, words] : referential_actions)
        if (c == code && c != 'a') return std::string(event) + " " + words;
    return std::string();
}

char pgs_referential_code(const std::wstring& rule, const char* event)
{
    std::string words;  // upper case, one blank between words
    for (wchar_t c : rule) {
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += c >= L'a' && c <= L'z' ? char(c - L'a' + 'A') : c < 0x80 ? char(c) : '?';
        }
    }
    const std::size_t at = words.find(std::string(event) + " ");
    if (at == std::string::npos) return 'a';
    const std::string_view after = std::string_view(words).substr(at + std::strlen(event) + 1);
    for (const auto& [code, action] : referential_actions)
        if (after.rfind(action, 0) == 0) return code;
    return 'a';
}

pgs_made_on_table pgs_made_with(const udb_schema& columns, const udb_indexes& indexes,
                                const std::vector<pgs_planned_key>& keys, bool case_sens)
{
    // Names as the server keeps them, cut to 63 bytes. A table or a column is quoted whole, so
    // a double quote in its name is its own: folded. An index name has its double quotes made
    // '_' (pgs_make_idx_name). A foreign key written in quotes is taken as it stands
    // (make_one_name).
    auto kept = [&](const std::wstring& name) { return pgs_truncate_identifier(pgs_fold_name(name, case_sens)); };
    auto kept_index = [&](std::wstring name) {
        std::replace(name.begin(), name.end(), L'"', L'_');
        return kept(name);
    };
    auto kept_key = [&](const std::wstring& name) { return pgs_kept_key_name(name, case_sens); };
    // The columns' final names, given as the table is made (a name PostgreSQL cannot take as it
    // is gets a safe one).
    std::vector<std::wstring> given, made;
    {
        pgs_fn_validator validator(columns);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            given.push_back(columns[i].name);
            made.push_back(kept(validator.next_column_name(columns[i].name)));
        }
    }
    auto column = [&](const std::wstring& name) {
        for (std::size_t i = 0; i < given.size(); ++i)
            if (given[i] == name) return made[i];
        for (std::size_t i = 0; i < given.size(); ++i)
            if (tk_equal_no_case(given[i], name)) return made[i];
        return kept(name);
    };
    pgs_made_on_table on;
    on.column_names = made;
    for (const udb_index& index : indexes) {
        // A primary key on a prefix is made a unique index; a primary key constraint keeps no
        // order of its own.
        const bool primary = index.primary && !index.has_prefix();
        std::vector<std::wstring> elements, included;
        std::vector<bool> descending;
        for (std::size_t i = 0; i < index.fields.size(); ++i) {
            elements.push_back(index.prefix_of(i) != 0 ? std::wstring() : column(index.fields[i]));
            descending.push_back(index.is_descending(i) && !primary);
        }
        for (const std::wstring& f : index.included_fields) included.push_back(column(f));
        // The words of a text, the extent of geometries: the methods the run searches them by.
        const std::wstring method = index.kind == udb_index_kind::fulltext ? L"gin"
                                    : index.kind == udb_index_kind::spatial ? L"gist"
                                                                            : L"";
        on.index_names.push_back(kept_index(index.name));
        on.index_shapes.push_back(
            pgs_index_shape(primary, index.primary || index.unique, elements, descending, method, included));
    }
    for (const pgs_planned_key& key : keys) {
        std::vector<std::wstring> own, referred;
        for (const std::wstring& c : key.columns) own.push_back(column(c));
        for (const std::wstring& c : key.ref_columns) referred.push_back(kept(c));
        on.key_names.push_back(kept_key(key.name));
        on.key_shapes.push_back(pgs_key_shape(own, kept(key.ref_table), referred));
    }
    return on;
}

std::string pgs_text_array(const std::vector<std::wstring>& items)
{
    std::string text = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += ',';
        text += '"';
        for (char c : tk_unicode_to_utf8(items[i])) {
            if (c == '"' || c == '\\') text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

const char* const pgs_overwrite_blockers_sql =
    "SELECT string_agg(b.what, ', ' ORDER BY b.o, b.n) FROM ("
    // A column the run does not make (one of the user's, or of an earlier source) would go with
    // its values.
    "SELECT 0 AS o, a.attname::text AS n, format('column %I', a.attname) AS what FROM pg_catalog.pg_attribute a "
    "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped AND NOT a.attname::text = ANY($9::text[]) "
    "UNION ALL SELECT 1, t.tgname::text, format('trigger %I', t.tgname) FROM pg_catalog.pg_trigger t "
    "WHERE t.tgrelid = $1::oid AND NOT t.tgisinternal "
    // The run's own trigger and checks (marked by their comments) go with the table and are
    // made again with it.
    "AND pg_catalog.obj_description(t.oid, 'pg_trigger') IS DISTINCT FROM '" PGS_OWN_TRIGGER_COMMENT "' "
    "UNION ALL SELECT 2, r.rulename::text, format('rule %I', r.rulename) FROM pg_catalog.pg_rewrite r "
    "WHERE r.ev_class = $1::oid AND r.rulename <> '_RETURN' "
    "UNION ALL SELECT 3, '', 'row-level security' FROM pg_catalog.pg_class c "
    "WHERE c.oid = $1::oid AND (c.relrowsecurity OR c.relforcerowsecurity) "
    "UNION ALL SELECT 4, p.polname::text, format('policy %I', p.polname) FROM pg_catalog.pg_policy p "
    "WHERE p.polrelid = $1::oid "
    "UNION ALL SELECT 5, k.conname::text, format(CASE k.contype WHEN 'c' THEN 'check constraint %I' "
    "WHEN 'x' THEN 'exclusion constraint %I' ELSE 'foreign key %I' END, k.conname) FROM pg_catalog.pg_constraint k "
    "WHERE k.conrelid = $1::oid AND (k.contype = 'x' OR (k.contype = 'c' AND "
    "pg_catalog.obj_description(k.oid, 'pg_constraint') IS DISTINCT FROM '" PGS_OWN_CHECK_COMMENT "') "
    "OR (k.contype = 'f' AND NOT (k.conname::text = "
    "ANY($4::text[]) OR coalesce(" PGS_KEY_SHAPE_SQL " = ANY($5::text[]), false)))) "
    "UNION ALL SELECT 5, d.name, format('foreign key %I (dropped with the table it referred to)', d.name) "
    "FROM unnest($7::text[], $8::text[]) AS d(name, shape) "
    "WHERE NOT (d.name = ANY($4::text[]) OR coalesce(d.shape = ANY($5::text[]), false)) "
    "UNION ALL SELECT 6, i.relname::text, format(CASE k.contype WHEN 'p' THEN 'primary key %I' "
    "WHEN 'u' THEN 'unique constraint %I' ELSE 'index %I' END, i.relname) FROM pg_catalog.pg_index x "
    "JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid JOIN pg_catalog.pg_am m ON m.oid = i.relam "
    "LEFT JOIN pg_catalog.pg_constraint k "
    "ON k.conindid = x.indexrelid AND k.conrelid = x.indrelid AND k.contype IN ('p', 'u', 'x') "
    "WHERE x.indrelid = $1::oid AND k.contype IS DISTINCT FROM 'x' "
    "AND pg_catalog.obj_description(x.indexrelid, 'pg_class') IS DISTINCT FROM $6::text "
    // The run's own is made the run's way (a method it uses, no condition, storage parameter,
    // operator class or collation of its own, not deferrable, NULLs distinct) and has the
    // source's name (one a later table of the run took has a five-digit counter), or the shape
    // of an index it makes: its columns, their order, the method and the columns it includes.
    "AND NOT (x.indpred IS NULL AND i.reloptions IS NULL AND NOT coalesce(k.condeferrable, false) "
    "AND NOT coalesce((to_jsonb(x) ->> 'indnullsnotdistinct')::boolean, false) AND m.amname IN ('btree', 'gin', 'gist') "
    "AND NOT EXISTS (SELECT 1 FROM generate_series(0, x.indnkeyatts - 1) AS g(n) JOIN pg_catalog.pg_opclass oc "
    "ON oc.oid = x.indclass[g.n] LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid "
    "AND a.attnum = x.indkey[g.n] AND x.indkey[g.n] > 0 WHERE NOT oc.opcdefault "
    "OR (a.attnum IS NOT NULL AND x.indcollation[g.n] <> a.attcollation)) "
    "AND (i.relname::text = ANY($2::text[]) OR coalesce(substring(i.relname::text FROM '^(.+)[0-9]{5}$') = "
    "ANY($2::text[]), false) OR coalesce((CASE WHEN x.indisprimary THEN 'p:' "
    "WHEN x.indisunique THEN 'u:' ELSE 'i:' END) || (CASE m.amname WHEN 'btree' THEN '' ELSE m.amname || ':' END) "
    "|| (SELECT string_agg(CASE WHEN a.attname IS NULL THEN '' "
    "ELSE '\"' || replace(a.attname, '\"', '\"\"') || '\"' END || CASE x.indoption[e.ord - 1] WHEN 0 THEN '' "
    "WHEN 3 THEN ' DESC' ELSE ' /' || x.indoption[e.ord - 1] END, ',' ORDER BY e.ord) "
    "FROM unnest(x.indkey[0:x.indnkeyatts - 1]) WITH ORDINALITY AS e(attnum, ord) LEFT JOIN pg_catalog.pg_attribute a "
    "ON a.attrelid = x.indrelid AND a.attnum = e.attnum AND e.attnum > 0) || coalesce('+' || (SELECT "
    "string_agg('\"' || replace(a.attname, '\"', '\"\"') || '\"', ',' ORDER BY e.ord) FROM "
    "unnest(x.indkey[x.indnkeyatts:x.indnatts - 1]) WITH ORDINALITY AS e(attnum, ord) JOIN pg_catalog.pg_attribute a "
    "ON a.attrelid = x.indrelid AND a.attnum = e.attnum), '') = ANY($3::text[]), false))) "
    "UNION ALL SELECT 7, s.stxname::text, format('statistics object %I', s.stxname) "
    "FROM pg_catalog.pg_statistic_ext s WHERE s.stxrelid = $1::oid "
    "UNION ALL SELECT 8, p.pubname::text, format('publication %I', p.pubname) FROM pg_catalog.pg_publication_rel r "
    "JOIN pg_catalog.pg_publication p ON p.oid = r.prpubid WHERE r.prrelid = $1::oid "
    // Partitions go with a partitioned table; a partition made again is not one.
    "UNION ALL SELECT 8, i.inhrelid::regclass::text, format(CASE WHEN c.relispartition THEN 'partition %s' "
    "ELSE 'child table %s' END, i.inhrelid::regclass) FROM pg_catalog.pg_inherits i JOIN pg_catalog.pg_class c "
    "ON c.oid = i.inhrelid WHERE i.inhparent = $1::oid "
    "UNION ALL SELECT 8, i.inhparent::regclass::text, format(CASE WHEN c.relispartition THEN "
    "'partition of table %s' ELSE 'child of table %s' END, i.inhparent::regclass) FROM pg_catalog.pg_inherits i "
    "JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid WHERE i.inhrelid = $1::oid "
    // A sequence owned by a column goes with the table: the run's own is the one a column's
    // default draws from (an auto-increment column's).
    "UNION ALL SELECT 8, q.relname::text, format('sequence %I', q.relname) FROM pg_catalog.pg_depend d "
    "JOIN pg_catalog.pg_class q ON q.oid = d.objid AND q.relkind = 'S' "
    "WHERE d.classid = 'pg_catalog.pg_class'::regclass AND d.refclassid = 'pg_catalog.pg_class'::regclass "
    "AND d.refobjid = $1::oid AND d.deptype = 'a' AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend e "
    "JOIN pg_catalog.pg_attrdef f ON f.oid = e.objid WHERE e.classid = 'pg_catalog.pg_attrdef'::regclass "
    "AND e.refclassid = 'pg_catalog.pg_class'::regclass AND e.refobjid = q.oid AND f.adrelid = $1::oid) "
    // Its owner, given again to the table made in its place, must be able to create it there.
    "UNION ALL SELECT 9, '', format('owner %I, whom the table made again could not be given', o.rolname) "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_roles o ON o.oid = c.relowner WHERE c.oid = $1::oid "
    "AND o.rolname <> current_user AND NOT (SELECT u.rolsuper FROM pg_catalog.pg_roles u WHERE u.rolname = "
    "current_user) AND NOT (pg_catalog.pg_has_role(o.oid, 'MEMBER') AND "
    "pg_catalog.has_schema_privilege(o.oid, c.relnamespace, 'CREATE'))) AS b";

// The key columns of the index x by name, in their order (a text[]).
#define PGS_INDEX_COLUMNS_SQL                                                                                 \
    "ARRAY(SELECT a.attname::text FROM unnest(x.indkey[0:x.indnkeyatts - 1]) WITH ORDINALITY AS e(attnum, o) " \
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = e.attnum ORDER BY e.o)"
// The settings "<key>_index" and "<key>_columns" of the table c: the name and key columns of its
// index that has the flag (pg_index.<flag>).
#define PGS_FLAGGED_INDEX_SQL(key, flag)                                                                       \
    "'" key "_index', (SELECT i.relname::text FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class i ON i.oid = " \
    "x.indexrelid WHERE x.indrelid = c.oid AND x." flag "), '" key "_columns', (SELECT " PGS_INDEX_COLUMNS_SQL    \
    " FROM pg_catalog.pg_index x WHERE x.indrelid = c.oid AND x." flag ")"
// Gives the table quindrel_t the setting `statement` on the index the settings "<key>_index" and
// "<key>_columns" name: the index of that name, else one of those columns (`condition` on x).
#define PGS_GIVE_ON_INDEX_SQL(key, condition, statement)                                                      \
    "SELECT i.relname::text INTO quindrel_s FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class i ON i.oid = "  \
    "x.indexrelid WHERE x.indrelid = quindrel_t AND " condition " AND (i.relname::text = quindrel_settings ->> '" \
    key "_index' OR " PGS_INDEX_COLUMNS_SQL " = ARRAY(SELECT jsonb_array_elements_text(quindrel_settings -> '"   \
    key "_columns'))) ORDER BY i.relname::text = quindrel_settings ->> '" key "_index' DESC, i.relname LIMIT 1;\r\n" \
    "EXECUTE format('ALTER TABLE %s " statement " %I', quindrel_t, coalesce(quindrel_s, quindrel_settings ->> '" \
    key "_index'));\r\n"
// The indexes x (their relations i) of the table c that carry a comment of the user's (the mark of
// a unique index the run made for foreign keys is the run's own: pgs_fk_index_comment).
#define PGS_COMMENTED_INDEXES_SQL                                                                        \
    "FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid WHERE x.indrelid = c.oid " \
    "AND coalesce(pg_catalog.obj_description(i.oid, 'pg_class') <> '" PGS_FK_INDEX_COMMENT "', false)"
// The columns of the constraint k by name, in their order (a text[]).
#define PGS_CONSTRAINT_COLUMNS_SQL                                                                          \
    "ARRAY(SELECT a.attname::text FROM unnest(k.conkey) WITH ORDINALITY AS e(attnum, o) JOIN "              \
    "pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = e.attnum ORDER BY e.o)"
// The constraints k of the table c, but its foreign keys, that carry a comment of the user's (the
// mark of a check the run made is the run's own: pgs_own_check_comment).
#define PGS_COMMENTED_CONSTRAINTS_SQL                                                                   \
    "FROM pg_catalog.pg_constraint k WHERE k.conrelid = c.oid AND k.contype <> 'f' AND "                  \
    "coalesce(pg_catalog.obj_description(k.oid, 'pg_constraint') <> '" PGS_OWN_CHECK_COMMENT "', false)"

const char* const pgs_kept_properties_sql =
    "SELECT pg_catalog.pg_get_userbyid(c.relowner)::text, c.relacl::text, "
    "pg_catalog.obj_description(c.oid, 'pg_class'), "
    "ARRAY(SELECT a.attname::text FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0 "
    "AND NOT a.attisdropped AND (a.attacl IS NOT NULL OR pg_catalog.col_description(c.oid, a.attnum) IS NOT NULL) "
    "ORDER BY a.attnum)::text, "
    "ARRAY(SELECT a.attacl::text FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0 "
    "AND NOT a.attisdropped AND (a.attacl IS NOT NULL OR pg_catalog.col_description(c.oid, a.attnum) IS NOT NULL) "
    "ORDER BY a.attnum)::text, "
    "ARRAY(SELECT pg_catalog.col_description(c.oid, a.attnum) FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
    "c.oid AND a.attnum > 0 AND NOT a.attisdropped AND (a.attacl IS NOT NULL OR "
    "pg_catalog.col_description(c.oid, a.attnum) IS NOT NULL) ORDER BY a.attnum)::text, "
    // Its settings: storage parameters (its own and its TOAST table's), tablespace, replica identity (and
    // the index it names), the index it is clustered on, each column's statistics target and options,
    // the privileges and comments of the sequences its columns own, the comments of its indexes (with
    // their key columns) and of its constraints (with their kind).
    "jsonb_strip_nulls(jsonb_build_object('options', c.reloptions, 'toast', (SELECT t.reloptions FROM "
    "pg_catalog.pg_class t WHERE t.oid = c.reltoastrelid), 'tablespace', (SELECT s.spcname::text FROM "
    "pg_catalog.pg_tablespace s WHERE s.oid = c.reltablespace), 'identity', c.relreplident::text, "
    PGS_FLAGGED_INDEX_SQL("identity", "indisreplident") ", " PGS_FLAGGED_INDEX_SQL("cluster", "indisclustered") ", "
    "'columns', (SELECT jsonb_agg(jsonb_build_object('name', "
    "a.attname::text, 'statistics', nullif(a.attstattarget, -1), 'options', a.attoptions, 'storage', CASE WHEN "
    "a.attstorage <> y.typstorage THEN a.attstorage::text END, 'compression', nullif(a.attcompression::text, '')) "
    "ORDER BY a.attnum) FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type y ON y.oid = a.atttypid "
    "WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped AND (nullif(a.attstattarget, -1) IS NOT NULL "
    "OR a.attoptions IS NOT NULL OR a.attstorage <> y.typstorage OR a.attcompression <> '')), 'sequences', (SELECT "
    "jsonb_agg(jsonb_build_object('column', a.attname::text, 'acl', q.relacl::text[], 'comment', "
    "pg_catalog.obj_description(q.oid, 'pg_class')) ORDER BY a.attnum) "
    "FROM pg_catalog.pg_depend d JOIN pg_catalog.pg_class q ON q.oid = d.objid AND q.relkind = 'S' "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid "
    "WHERE d.classid = 'pg_catalog.pg_class'::regclass AND d.refclassid = 'pg_catalog.pg_class'::regclass "
    "AND d.refobjid = c.oid AND d.deptype IN ('a', 'i') AND (q.relacl IS NOT NULL OR "
    "pg_catalog.obj_description(q.oid, 'pg_class') IS NOT NULL)), "
    "'index_comments', (SELECT jsonb_agg(jsonb_build_object('name', i.relname::text, 'columns', "
    PGS_INDEX_COLUMNS_SQL ", 'comment', pg_catalog.obj_description(i.oid, 'pg_class')) ORDER BY i.relname) "
    PGS_COMMENTED_INDEXES_SQL "), 'constraint_comments', (SELECT jsonb_agg(jsonb_build_object('name', "
    "k.conname::text, 'kind', k.contype::text, 'columns', " PGS_CONSTRAINT_COLUMNS_SQL ", 'comment', "
    "pg_catalog.obj_description(k.oid, 'pg_constraint')) "
    "ORDER BY k.conname) " PGS_COMMENTED_CONSTRAINTS_SQL ")))::text, "
    // Whether something of it waits for its indexes (pgs_keep_index_settings_body).
    "(c.relreplident = 'i' OR EXISTS (SELECT 1 FROM pg_catalog.pg_index x WHERE x.indrelid = c.oid AND "
    "x.indisclustered) OR EXISTS (SELECT 1 " PGS_COMMENTED_INDEXES_SQL ") OR EXISTS (SELECT 1 "
    PGS_COMMENTED_CONSTRAINTS_SQL "))::text "
    "FROM pg_catalog.pg_class c WHERE c.oid = $1::oid";

const char* const pgs_keep_properties_variables =
    "quindrel_r record;\r\nquindrel_q record;\r\nquindrel_have aclitem[];\r\nquindrel_want aclitem[];\r\n"
    "quindrel_owner_id oid;\r\nquindrel_i integer;\r\nquindrel_s text;\r\nquindrel_seq regclass;\r\n";

// The privileges become those the table had: every grant of the new table (its owner's
// default ones, or those default privileges gave it) is revoked, then the old ones granted.
const char* const pgs_keep_properties_body =
    "IF quindrel_owner IS NOT NULL AND quindrel_owner <> (SELECT pg_catalog.pg_get_userbyid(c.relowner) "
    "FROM pg_catalog.pg_class c WHERE c.oid = quindrel_t) THEN\r\n"
    "EXECUTE format('ALTER TABLE %s OWNER TO %I', quindrel_t, quindrel_owner);\r\nEND IF;\r\n"
    "SELECT c.relowner, coalesce(c.relacl, pg_catalog.acldefault('r', c.relowner)) INTO quindrel_owner_id, "
    "quindrel_have FROM pg_catalog.pg_class c WHERE c.oid = quindrel_t;\r\n"
    "quindrel_want := coalesce(quindrel_acl, pg_catalog.acldefault('r', quindrel_owner_id));\r\n"
    "IF quindrel_have::text <> quindrel_want::text THEN\r\n"
    "FOR quindrel_r IN SELECT DISTINCT e.grantee FROM pg_catalog.aclexplode(quindrel_have) e LOOP\r\n"
    "EXECUTE format('REVOKE ALL ON %s FROM %s', quindrel_t, CASE WHEN quindrel_r.grantee = 0 THEN 'PUBLIC' "
    "ELSE quote_ident(pg_catalog.pg_get_userbyid(quindrel_r.grantee)) END);\r\nEND LOOP;\r\n"
    "FOR quindrel_r IN SELECT e.grantee, e.privilege_type, e.is_grantable FROM pg_catalog.aclexplode(quindrel_want) "
    "e LOOP\r\nEXECUTE format('GRANT %s ON %s TO %s%s', quindrel_r.privilege_type, quindrel_t, CASE WHEN "
    "quindrel_r.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(pg_catalog.pg_get_userbyid(quindrel_r.grantee)) END, "
    "CASE WHEN quindrel_r.is_grantable THEN ' WITH GRANT OPTION' ELSE '' END);\r\nEND LOOP;\r\nEND IF;\r\n"
    "IF quindrel_comment IS NOT NULL THEN\r\n"
    "EXECUTE format('COMMENT ON %s %s IS %L', CASE (SELECT c.relkind FROM pg_catalog.pg_class c WHERE c.oid = "
    "quindrel_t) WHEN 'v' THEN 'VIEW' ELSE 'TABLE' END, quindrel_t, quindrel_comment);\r\nEND IF;\r\n"
    // A column keeps its privileges and comment where the table made again has a column of its name.
    "FOR quindrel_i IN 1 .. coalesce(array_length(quindrel_columns, 1), 0) LOOP\r\n"
    "CONTINUE WHEN NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = quindrel_t "
    "AND a.attname = quindrel_columns[quindrel_i] AND a.attnum > 0 AND NOT a.attisdropped);\r\n"
    "IF quindrel_column_comments[quindrel_i] IS NOT NULL THEN\r\n"
    "EXECUTE format('COMMENT ON COLUMN %s.%I IS %L', quindrel_t, quindrel_columns[quindrel_i], "
    "quindrel_column_comments[quindrel_i]);\r\nEND IF;\r\n"
    "FOR quindrel_r IN SELECT e.grantee, e.privilege_type, e.is_grantable FROM "
    "pg_catalog.aclexplode(quindrel_column_acls[quindrel_i]::aclitem[]) e LOOP\r\n"
    "EXECUTE format('GRANT %s (%I) ON %s TO %s%s', quindrel_r.privilege_type, quindrel_columns[quindrel_i], "
    "quindrel_t, CASE WHEN quindrel_r.grantee = 0 THEN 'PUBLIC' ELSE "
    "quote_ident(pg_catalog.pg_get_userbyid(quindrel_r.grantee)) END, CASE WHEN quindrel_r.is_grantable THEN "
    "' WITH GRANT OPTION' ELSE '' END);\r\nEND LOOP;\r\nEND LOOP;\r\n"
    // Its storage parameters (its TOAST table's under "toast.").
    "SELECT string_agg(o.o, ', ') INTO quindrel_s FROM (SELECT format('%I=%L', t.option_name, t.option_value) AS o "
    "FROM pg_catalog.pg_options_to_table(ARRAY(SELECT jsonb_array_elements_text(quindrel_settings -> 'options'))) t "
    "UNION ALL SELECT format('toast.%I=%L', t.option_name, t.option_value) FROM pg_catalog.pg_options_to_table("
    "ARRAY(SELECT jsonb_array_elements_text(quindrel_settings -> 'toast'))) t) o;\r\n"
    "IF quindrel_s IS NOT NULL THEN\r\nEXECUTE format('ALTER TABLE %s SET (%s)', quindrel_t, quindrel_s);\r\nEND IF;\r\n"
    // Its tablespace (given before its rows, so nothing moves).
    "IF quindrel_settings ? 'tablespace' THEN\r\nEXECUTE format('ALTER TABLE %s SET TABLESPACE %I', quindrel_t, "
    "quindrel_settings ->> 'tablespace');\r\nEND IF;\r\n"
    // A replica identity that names an index waits for the table's indexes (pgs_keep_index_settings_body).
    "IF quindrel_settings ->> 'identity' = 'f' THEN\r\n"
    "EXECUTE format('ALTER TABLE %s REPLICA IDENTITY FULL', quindrel_t);\r\n"
    "ELSIF quindrel_settings ->> 'identity' = 'n' AND (SELECT c.relkind FROM pg_catalog.pg_class c "
    "WHERE c.oid = quindrel_t) IN ('r', 'p') THEN\r\n"
    "EXECUTE format('ALTER TABLE %s REPLICA IDENTITY NOTHING', quindrel_t);\r\nEND IF;\r\n"
    // A column's statistics target, options, storage and compression, where the table has a
    // column of its name (storage and compression where its type keeps values out of line).
    "FOR quindrel_r IN SELECT * FROM jsonb_to_recordset(coalesce(quindrel_settings -> 'columns', '[]')) AS "
    "x(name text, statistics integer, options text[], storage text, compression text) LOOP\r\n"
    "CONTINUE WHEN NOT EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = quindrel_t "
    "AND a.attname = quindrel_r.name AND a.attnum > 0 AND NOT a.attisdropped);\r\n"
    "IF quindrel_r.statistics IS NOT NULL THEN\r\nEXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET STATISTICS %s', "
    "quindrel_t, quindrel_r.name, quindrel_r.statistics);\r\nEND IF;\r\n"
    "SELECT string_agg(format('%I=%L', t.option_name, t.option_value), ', ') INTO quindrel_s "
    "FROM pg_catalog.pg_options_to_table(quindrel_r.options) t;\r\n"
    "IF quindrel_s IS NOT NULL THEN\r\nEXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET (%s)', quindrel_t, "
    "quindrel_r.name, quindrel_s);\r\nEND IF;\r\n"
    "CONTINUE WHEN (SELECT y.typstorage FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type y ON y.oid = "
    "a.atttypid WHERE a.attrelid = quindrel_t AND a.attname = quindrel_r.name) = 'p';\r\n"
    "IF quindrel_r.storage IS NOT NULL THEN\r\nEXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET STORAGE %s', "
    "quindrel_t, quindrel_r.name, CASE quindrel_r.storage WHEN 'p' THEN 'PLAIN' WHEN 'e' THEN 'EXTERNAL' "
    "WHEN 'm' THEN 'MAIN' ELSE 'EXTENDED' END);\r\nEND IF;\r\n"
    "IF quindrel_r.compression IS NOT NULL THEN\r\nEXECUTE format('ALTER TABLE %s ALTER COLUMN %I SET COMPRESSION "
    "%s', quindrel_t, quindrel_r.name, CASE quindrel_r.compression WHEN 'l' THEN 'lz4' ELSE 'pglz' END);\r\n"
    "END IF;\r\nEND LOOP;\r\n"
    // The sequence a column owns gets the comment its namesake's had, and the privileges (where
    // they were not the default ones).
    "FOR quindrel_r IN SELECT * FROM jsonb_to_recordset(coalesce(quindrel_settings -> 'sequences', '[]')) AS "
    "x(\"column\" text, acl aclitem[], comment text) LOOP\r\n"
    "quindrel_seq := pg_catalog.pg_get_serial_sequence(quindrel_t::text, quindrel_r.\"column\");\r\n"
    "CONTINUE WHEN quindrel_seq IS NULL;\r\n"
    "IF quindrel_r.comment IS NOT NULL THEN\r\nEXECUTE format('COMMENT ON SEQUENCE %s IS %L', quindrel_seq, "
    "quindrel_r.comment);\r\nEND IF;\r\n"
    "CONTINUE WHEN quindrel_r.acl IS NULL;\r\n"
    "SELECT coalesce(c.relacl, pg_catalog.acldefault('s', c.relowner)) INTO quindrel_have FROM pg_catalog.pg_class c "
    "WHERE c.oid = quindrel_seq;\r\n"
    "CONTINUE WHEN quindrel_have::text = quindrel_r.acl::text;\r\n"
    "FOR quindrel_q IN SELECT DISTINCT e.grantee FROM pg_catalog.aclexplode(quindrel_have) e LOOP\r\n"
    "EXECUTE format('REVOKE ALL ON SEQUENCE %s FROM %s', quindrel_seq, CASE WHEN quindrel_q.grantee = 0 THEN 'PUBLIC' "
    "ELSE quote_ident(pg_catalog.pg_get_userbyid(quindrel_q.grantee)) END);\r\nEND LOOP;\r\n"
    "FOR quindrel_q IN SELECT e.grantee, e.privilege_type, e.is_grantable FROM pg_catalog.aclexplode(quindrel_r.acl) "
    "e LOOP\r\nEXECUTE format('GRANT %s ON SEQUENCE %s TO %s%s', quindrel_q.privilege_type, quindrel_seq, CASE WHEN "
    "quindrel_q.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(pg_catalog.pg_get_userbyid(quindrel_q.grantee)) END, "
    "CASE WHEN quindrel_q.is_grantable THEN ' WITH GRANT OPTION' ELSE '' END);\r\nEND LOOP;\r\nEND LOOP;\r\n";

const char* const pgs_keep_index_settings_variables = "quindrel_s text;\r\nquindrel_r record;\r\n";

// Each by the index of its name, else one on the same columns (a script lets the server name an
// index). A comment goes on such an index too, but on none that a comment of its own awaits; a
// constraint's goes on the constraint of its name and kind, else a key of its kind on the same
// columns that none awaits. The comments come first: one that finds nothing to go on is not
// given, and nothing fails.
const char* const pgs_keep_index_settings_body =
    "FOR quindrel_r IN SELECT * FROM jsonb_to_recordset(coalesce(quindrel_settings -> 'index_comments', '[]')) AS "
    "x(name text, columns text[], comment text) LOOP\r\n"
    "SELECT i.oid::regclass::text INTO quindrel_s FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class i ON i.oid = "
    "x.indexrelid WHERE x.indrelid = quindrel_t AND (i.relname::text = quindrel_r.name OR (" PGS_INDEX_COLUMNS_SQL
    " = quindrel_r.columns AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements(quindrel_settings -> 'index_comments') "
    "e WHERE e ->> 'name' = i.relname::text))) ORDER BY i.relname::text = quindrel_r.name DESC, i.relname LIMIT 1;\r\n"
    "IF quindrel_s IS NOT NULL THEN\r\nEXECUTE format('COMMENT ON INDEX %s IS %L', quindrel_s, quindrel_r.comment);"
    "\r\nEND IF;\r\nEND LOOP;\r\n"
    "FOR quindrel_r IN SELECT * FROM jsonb_to_recordset(coalesce(quindrel_settings -> 'constraint_comments', '[]')) "
    "AS x(name text, kind text, columns text[], comment text) LOOP\r\n"
    "SELECT k.conname::text INTO quindrel_s FROM pg_catalog.pg_constraint k WHERE k.conrelid = quindrel_t AND "
    "k.contype::text = quindrel_r.kind AND (k.conname::text = quindrel_r.name OR (k.contype IN ('p', 'u') AND "
    PGS_CONSTRAINT_COLUMNS_SQL " = quindrel_r.columns AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements("
    "quindrel_settings -> 'constraint_comments') e WHERE e ->> 'name' = k.conname::text))) ORDER BY "
    "k.conname::text = quindrel_r.name DESC, k.conname LIMIT 1;\r\n"
    "IF quindrel_s IS NOT NULL THEN\r\nEXECUTE format('COMMENT ON CONSTRAINT %I ON %s IS %L', quindrel_s, quindrel_t, "
    "quindrel_r.comment);\r\nEND IF;\r\nEND LOOP;\r\n"
    "IF quindrel_settings ->> 'identity' = 'i' THEN\r\n"
    PGS_GIVE_ON_INDEX_SQL("identity", "x.indisunique AND x.indimmediate AND x.indpred IS NULL",
                          "REPLICA IDENTITY USING INDEX")
    "END IF;\r\nIF quindrel_settings ? 'cluster_index' THEN\r\n"
    PGS_GIVE_ON_INDEX_SQL("cluster", "x.indpred IS NULL", "CLUSTER ON")
    "END IF;\r\n";

std::string pgs_keep_properties_block(const std::string& table_sql, const pgs_kept_properties& kept)
{
    auto literal = [](const std::string& text) { return pgs_quote_literal(std::string_view(text)); };
    std::string body = "\r\nDECLARE\r\nquindrel_t regclass := " + literal(table_sql) +
                       ";\r\nquindrel_owner name := " + literal(kept.owner) +
                       ";\r\nquindrel_acl aclitem[] := " + (kept.has_acl ? literal(kept.acl) : std::string("NULL")) +
                       ";\r\nquindrel_comment text := " +
                       (kept.has_comment ? literal(kept.comment) : std::string("NULL")) +
                       ";\r\nquindrel_columns text[] := " + literal(kept.columns) +
                       ";\r\nquindrel_column_acls text[] := " + literal(kept.column_acls) +
                       ";\r\nquindrel_column_comments text[] := " + literal(kept.column_comments) +
                       ";\r\nquindrel_settings jsonb := " + literal(kept.settings) + ";\r\n" +
                       pgs_keep_properties_variables + "BEGIN\r\n" + pgs_keep_properties_body + "END\r\n";
    return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body)));
}

std::string pgs_keep_index_settings_block(const std::string& table_sql, const pgs_kept_properties& kept)
{
    auto literal = [](const std::string& text) { return pgs_quote_literal(std::string_view(text)); };
    const std::string body = "\r\nDECLARE\r\nquindrel_t regclass := " + literal(table_sql) +
                             ";\r\nquindrel_settings jsonb := " + literal(kept.settings) + ";\r\n" +
                             pgs_keep_index_settings_variables + "BEGIN\r\n" + pgs_keep_index_settings_body +
                             "END\r\n";
    return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body)));
}

const char* const pgs_kept_key_comments_sql =
    "SELECT coalesce(jsonb_agg(jsonb_build_object('nspname', n.nspname::text, 'relname', r.relname::text, 'conname', "
    "k.conname::text, 'comment', pg_catalog.obj_description(k.oid, 'pg_constraint')) ORDER BY n.nspname, r.relname, "
    "k.conname), '[]')::text FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class r ON r.oid = k.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace WHERE k.contype = 'f' AND (k.conrelid = $1::oid OR "
    "k.confrelid = $1::oid) AND pg_catalog.obj_description(k.oid, 'pg_constraint') IS NOT NULL";

const char* const pgs_keep_key_comments_body =
    "FOR quindrel_r IN SELECT * FROM jsonb_to_recordset(quindrel_key_comments) AS x(nspname text, relname text, "
    "conname text, comment text) LOOP\r\n"
    "CONTINUE WHEN NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.conrelid = "
    "to_regclass(format('%I.%I', quindrel_r.nspname, quindrel_r.relname)) AND k.conname::text = quindrel_r.conname "
    "AND k.contype = 'f');\r\n"
    "EXECUTE format('COMMENT ON CONSTRAINT %I ON %I.%I IS %L', quindrel_r.conname, quindrel_r.nspname, "
    "quindrel_r.relname, quindrel_r.comment);\r\nEND LOOP;\r\n";

std::string pgs_keep_key_comments_block(const std::vector<std::string>& kept)
{
    std::string comments = "'[]'::jsonb";
    for (const std::string& k : kept) comments += " || " + pgs_quote_literal(std::string_view(k)) + "::jsonb";
    const std::string body = "\r\nDECLARE\r\nquindrel_key_comments jsonb := " + comments +
                             ";\r\nquindrel_r record;\r\nBEGIN\r\n" + pgs_keep_key_comments_body + "END\r\n";
    return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body)));
}

std::wstring pgs_merge_refusal(const udb_schema& columns, const udb_schema& there, const std::vector<bool>& fills_itself)
{
    std::vector<bool> named(there.size(), false);
    pgs_fn_validator validator(columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::wstring name = validator.next_column_name(columns[i].name);
        std::size_t at = 0;
        while (at < there.size() && !tk_equal_no_case(there[at].name, name)) ++at;
        if (at == there.size())
            return L"The table has no column '" + name + L"'.";
        named[at] = true;
        if (!columns[i].conform_to(there[at]))
            return L"Its column '" + there[at].name + L"' cannot hold every value of the source's column '" +
                   columns[i].name + L"'.";
    }
    for (std::size_t at = 0; at < there.size(); ++at)
        if (!named[at] && there[at].b_not_null && !(at < fills_itself.size() && fills_itself[at]))
            return L"Its column '" + there[at].name + L"' is NOT NULL without a default, and the source has no column of "
                   L"that name.";
    return std::wstring();
}
