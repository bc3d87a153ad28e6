#include "pg_target/pgs_dump.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "TK/tk_exception.h"
#include "TK/tk_file_names.h"
#include "TK/tk_format.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_dmp_recordset.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_index_builder.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_table_builder.h"
#include "pg_target/pgs_table_finisher.h"
#include "pg_target/pgs_validators.h"
#include "pg_target/pgs_encoding.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_defaults.h"
#include "pg_target/pgs_types.h"
#include "UDB/udb_failure.h"

namespace {

const char* const line_end = "\r\n";

}  // namespace

// A script that keeps tables where it is loaded chooses them with \if, which psql reads from
// version 10 on. An older psql reports \if as an unknown command and goes on with both
// branches: it would add the rows to tables the mode keeps and make what exists again. psql 10
// and later skip this block; an older one runs what is inside it, so the unknown \endif that
// follows stops the load there, with psql's error status, before the first table.
const char* const psql_version_guard =
    "-- Loading this script needs psql 10 or later.\r\n"
    "\\if false\r\n"
    "\\echo This script needs psql 10 or later; it was stopped before its first table.\r\n"
    "\\set ON_ERROR_STOP on\r\n"
    "\\endif\r\n";

// psql with AUTOCOMMIT off opens a transaction before the script's first statement and never
// commits it: whatever the script loads is undone when psql ends, which still exits 0. The
// script stops before its first table instead.
const char* const autocommit_guard =
    "\\if :AUTOCOMMIT\r\n"
    "\\else\r\n"
    "\\set ON_ERROR_STOP on\r\n"
    "DO $q$BEGIN RAISE EXCEPTION 'This script was stopped before its first table: psql''s AUTOCOMMIT is off, so "
    "nothing it loads would be kept (load it with AUTOCOMMIT on)'; END$q$;\r\n"
    "\\endif\r\n";

// The same test for a script that loads with psql before version 10 too, which has no \if:
// psql hands its setting to the server, which fails the transaction AUTOCOMMIT off opened, so
// each statement after it fails too and nothing is half loaded. The values are those psql
// reads as off.
const char* const autocommit_test =
    "SET quindrel.autocommit = :'AUTOCOMMIT';\r\n"
    "DO $q$BEGIN IF lower(current_setting('quindrel.autocommit')) IN ('off', 'of', '0', 'false', 'fals', 'fal', "
    "'fa', 'f', 'no', 'n') THEN RAISE EXCEPTION 'This script cannot be loaded with psql''s AUTOCOMMIT off, as "
    "nothing it loads would be kept: each statement after this one fails (load it with AUTOCOMMIT on)'; END IF; "
    "END$q$;\r\n"
    "RESET quindrel.autocommit;\r\n";

// A script that overwrites tables drops and makes each one again in a transaction of its own.
// Inside a transaction of the caller's (psql -1, a BEGIN before \i), its first COMMIT would end
// that transaction part way, so the script stops before its first table. psql's
// ON_ERROR_ROLLBACK would undo only the statement that failed and commit the drop without the
// new table: the script turns it off while it runs and gives the caller's setting back at its
// end.
const char* const own_transactions_guard =
    "SELECT now() <> statement_timestamp() AS quindrel_in_transaction \\gset\r\n"
    "\\if :quindrel_in_transaction\r\n"
    "\\set ON_ERROR_STOP on\r\n"
    "DO $q$BEGIN RAISE EXCEPTION 'This script was stopped before its first table: it overwrites each table in a "
    "transaction of its own, and it was loaded inside a transaction (psql -1 or --single-transaction, or a BEGIN "
    "before \\i), which its first COMMIT would end part way'; END$q$;\r\n"
    "\\endif\r\n"
    "\\set quindrel_on_error_rollback :ON_ERROR_ROLLBACK\r\n"
    "\\set ON_ERROR_ROLLBACK off\r\n";

const char* const own_transactions_end = "\\set ON_ERROR_ROLLBACK :quindrel_on_error_rollback\r\n";

namespace {

bool case_sens()
{
    return pgs_engine::get_instance()->is_case_sens;
}

std::string comment_text(const std::string& text)
{
    return pgs_comment_text(text);
}

// One name (schema, database, column, index) as one SQL identifier, dots included.
std::string one_name(const std::wstring& name)
{
    std::string out;
    pgs_append_identifier(out, pgs_fold_name(name, case_sens()));
    return out;
}

// A table's name a caller gives as text, as the script writes it.
std::string table_name(const std::wstring& name)
{
    return tk_unicode_to_utf8(pgs_quote(pgs_base_db::given_table_name(name)));
}

// Rows staged for a table there whose geometry columns are bytea (made where the database had
// no geometry type): the stage's texts become the bytes they spell before they go in. Empty
// for a table without geometry columns.
std::string spatial_stage_fit(const std::wstring& table_q, const udb_schema& columns,
                              const std::vector<std::wstring>& names)
{
    std::wstring body;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!pgs_is_spatial_column(columns[i])) continue;
        body += L"IF (SELECT atttypid FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass(" +
                pgs_quote_literal(std::wstring_view(table_q)) + L") AND attname = " +
                pgs_quote_literal(std::wstring_view(names[i])) +
                L" AND NOT attisdropped) = 'bytea'::regtype THEN\r\nALTER TABLE " +
                tk_utf8_to_unicode(pgs_dmp_recordset::stage_ident) + L" ALTER COLUMN " + pgs_quote_identifier(std::wstring_view(names[i])) +
                L" TYPE bytea USING decode(" + pgs_quote_identifier(std::wstring_view(names[i])) + L", 'hex');\r\nEND IF;\r\n";
    }
    if (body.empty()) return {};
    return tk_unicode_to_utf8(L"DO " + pgs_dollar_quote(L"\r\nBEGIN\r\n" + body + L"END\r\n") + L";\r\n");
}

// After the rows of a table the script made with text for its geometry columns (the
// database had no geometry type): those columns become bytea holding the EWKB, each named in a
// warning. Empty for a table without such columns.
std::string spatial_after_rows(const std::wstring& listed, const std::wstring& table_q, const udb_schema& columns,
                               const std::vector<std::wstring>& names)
{
    std::vector<std::wstring> spatial;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (pgs_is_spatial_column(columns[i])) spatial.push_back(names[i]);
    if (spatial.empty()) return {};
    // The types were chosen for all of the table's columns at once: the first one tells.
    std::wstring body = L"\r\nBEGIN\r\nIF (SELECT atttypid FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass(" +
                        pgs_quote_literal(std::wstring_view(table_q)) + L") AND attname = " +
                        pgs_quote_literal(std::wstring_view(spatial.front())) +
                        L" AND NOT attisdropped) = 'text'::regtype THEN\r\nALTER TABLE " + table_q;
    for (std::size_t i = 0; i < spatial.size(); ++i)
        body += (i ? L", ALTER COLUMN " : L" ALTER COLUMN ") + pgs_quote_identifier(std::wstring_view(spatial[i])) +
                L" TYPE bytea USING decode(" + pgs_quote_identifier(std::wstring_view(spatial[i])) + L", 'hex')";
    body += L";\r\n";
    for (const std::wstring& column : spatial)
        body += L"RAISE WARNING '%', " +
                pgs_quote_literal(std::wstring_view(
                    L"Column '" + column + L"' of table '" + listed +
                    L"' arrived as bytea holding each geometry's EWKB (its SRID inside): the database has no "
                    L"geometry type (the extension postgis). A SPATIAL index on it is not created.")) +
                L";\r\n";
    body += L"END IF;\r\nEND\r\n";
    return tk_unicode_to_utf8(L"DO " + pgs_dollar_quote(body) + L";\r\n");
}

// The DEFAULT clause CREATE TABLE would give the column, taken out of it: `column` becomes
// the column without a default. False (the column left as it is) when it has none, or when
// the default cannot be taken apart without changing what CREATE TABLE writes otherwise.
bool take_default_apart(t_ftd& column, std::wstring& clause, bool& needs_uuid)
{
    if (column.auto_increment) return false;
    const auto subtype = static_cast<std::uint32_t>(column.dw_reserved);
    const bool text = column.vartype == VT_BSTR;
    std::wstring def = make_pgs_def_val(column);
    if (text && (subtype & pgs_subtype::empty_default) && !column.default_is_expression) def = L"''";
    if (def.empty()) return false;
    t_ftd bare = column;
    bare.default_value = ole_variant();
    bare.default_is_expression = false;
    bare.default_is_source_expression = false;
    if (text) bare.dw_reserved = static_cast<std::int32_t>(subtype & ~pgs_subtype::empty_default);
    else if (column.vartype == VT_DATE) bare.dw_reserved = static_cast<std::int32_t>(subtype & ~pgs_subtype::current_moment);
    if (!make_pgs_def_val(bare).empty()) return false;
    if (pgs_schema_initializer::column_type(bare) != pgs_schema_initializer::column_type(column)) return false;
    if (text && (subtype & ~pgs_subtype::empty_default) == pgs_subtype::uuid) needs_uuid = true;
    clause = std::move(def);
    column = std::move(bare);
    return true;
}

}  // namespace

pgs_dump_options::pgs_dump_options()
{
    tk_write_log(2, "pgs_dump_options::ctor1");
}

pgs_dmp_database::pgs_dmp_database(const std::wstring& path, const pgs_dump_options& options)
    : pgs_base_db(path, 2, true), m_options(options), m_out(path)
{
    const std::string path8 = tk_unicode_to_utf8(path);
    tk_write_log(2, "pgs_dmp_database::ctor(%s)", path8.c_str());

    tk_write_log(2, "Step #1");
    if (m_options.insert_comments) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char date[32];
        std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday,
                      local.tm_year + 1900);
        std::string header = "/*\r\nFile name: " + comment_text(path8) + line_end;
        header += std::string("Creation date: ") + date + line_end;
        header += "Created by " + comment_text(m_options.creator) + line_end;
        header += std::string(50, '-') + line_end;
        header += std::string("*/") + line_end;
        m_out.write(header);
    }

    tk_write_log(2, "Step #2");
    // Dropping the database would take every table a keeping mode keeps.
    if (m_options.create_database && m_options.create_tables && !keeps_existing_tables()) {
        std::wstring db = tk_utf8_to_unicode(m_options.database_name);
        if (db.empty()) db = tk_file_wname(path).get_name();
        const std::string quoted = one_name(db);
        m_out.write(std::string(line_end) + "DROP DATABASE IF EXISTS " + quoted + "; CREATE DATABASE " +
                    quoted + ";" + line_end);
    }
    // INSERT literals and the schema test keep backslashes as they are, which is what a
    // server with standard_conforming_strings on reads; a server set otherwise would take a
    // backslash before an apostrophe as an escape and let the value end the literal.
    m_out.write("SET standard_conforming_strings = on;\r\n");
    // The loading session does not wait for each commit to reach the disk (a statement per
    // group of rows, and every table's own); the end of the script makes them durable.
    m_out.write("SET synchronous_commit = off;\r\n");
    if (keeps_existing_tables()) {
        m_out.write(psql_version_guard);
        m_out.write(autocommit_guard);
        if (m_options.existing_tables == pgs_existing_table::overwrite) m_out.write(own_transactions_guard);
        write_index_name_function();
    } else {
        m_out.write(autocommit_test);
    }
    tk_write_log(2, "pgs_dmp_database::ctor - END");
}

pgs_dmp_database::~pgs_dmp_database()
{
    tk_write_log(2, "pgs_dmp_database::dtor");
    // m_out closes the file; a failure there can only be traced (close() reports it).
}

void pgs_dmp_database::close()
{
    end_table_block();
    // Temporary, so a session ended early loses them too; a script loaded with \i into a
    // session of the user's leaves nothing behind.
    if (m_overwrite_ready) {
        // Every key of the script stands now: those made again get the comments they had.
        const std::string key_comments =
            std::string("\r\nDECLARE\r\nquindrel_key_comments jsonb;\r\nquindrel_r record;\r\nBEGIN\r\n"
                        "SELECT coalesce(jsonb_agg(e.value), '[]') INTO quindrel_key_comments FROM "
                        "pg_temp.quindrel_key_comments k, jsonb_array_elements(k.comments::jsonb) AS e;\r\nBEGIN\r\n") +
            pgs_keep_key_comments_body +
            "EXCEPTION WHEN others THEN\r\nRAISE WARNING '%', 'The comments of the foreign keys the tables it overwrote "
            "took along could not be given to them: ' || SQLERRM;\r\nEND;\r\nEND\r\n";
        m_out.write("\r\nDO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(key_comments))) + ";\r\n");
        // A table left as it was lost its keys to the tables the script overwrote: one the
        // script did not make again (it has no such key, or --skip_idx) is named.
        m_out.write("\r\nDO $quindrel$\r\nDECLARE\r\nquindrel_r record;\r\nBEGIN\r\n"
                    "FOR quindrel_r IN SELECT d.nspname, d.relname, d.conname FROM pg_temp.quindrel_dropped d "
                    "WHERE EXISTS (SELECT 1 FROM pg_catalog.pg_class c WHERE c.oid = d.relid) AND NOT EXISTS "
                    "(SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.conrelid = d.relid AND k.conname = d.conname) "
                    "ORDER BY 1, 2, 3 LOOP\r\n"
                    "RAISE WARNING '%', format('Foreign key ''%s'' of table ''%s.%s'' was dropped with the table it "
                    "refers to, which the script made again; it was not made again.', quindrel_r.conname, "
                    "quindrel_r.nspname, quindrel_r.relname);\r\nEND LOOP;\r\nEND\r\n$quindrel$;\r\n"
                    "DROP FUNCTION pg_temp.quindrel_overwrite(text, text, text[], text[], text[], text[], text[]);\r\n"
                    "DROP FUNCTION pg_temp.quindrel_keep(text, text);\r\n"
                    "DROP FUNCTION pg_temp.quindrel_keep_index_settings(text, text);\r\nDROP TABLE pg_temp.quindrel_remade;\r\n"
                    "DROP TABLE pg_temp.quindrel_dropped;\r\nDROP TABLE pg_temp.quindrel_kept;\r\n"
                    "DROP TABLE pg_temp.quindrel_key_comments;\r\n"
                    "DROP FUNCTION pg_temp.quindrel_overwritten(text, text);\r\nDROP TABLE pg_temp.quindrel_made;\r\n");
    }
    if (m_index_names_ready) m_out.write("DROP FUNCTION pg_temp.quindrel_index_name(text, text, text, text);\r\n");
    if (m_merge_ready)
        m_out.write("DROP FUNCTION pg_temp.quindrel_complete(regclass, text[], boolean, boolean, text, text, text, text);"
                    "\r\nDROP FUNCTION pg_temp.quindrel_drop_fk_indexes(regclass);\r\n"
                    "DROP FUNCTION pg_temp.quindrel_covers(regclass, text[], boolean, boolean);\r\n");
    // Back to the session's own setting; a transaction that commits under it waits for the
    // log up to its commit, which holds every commit of the script before it.
    m_out.write("RESET synchronous_commit;\r\nDO $q$BEGIN PERFORM txid_current(); END$q$;\r\n");
    if (keeps_existing_tables() && m_options.existing_tables == pgs_existing_table::overwrite)
        m_out.write(own_transactions_end);
    m_out.close();
}

void pgs_dmp_database::set_remade_relations(const std::vector<pgs_qualified_name>& relations)
{
    if (!keeps_existing_tables() || m_options.existing_tables != pgs_existing_table::overwrite) return;
    end_table_block();
    write_overwrite_function();
    if (relations.empty()) return;
    m_out.write("COPY pg_temp.quindrel_remade FROM stdin;\n");
    std::string line;
    for (const auto& [schema, relation] : relations) {
        line.clear();
        pgs_append_copy_text(line, std::wstring_view(schema));
        line += '\t';
        pgs_append_copy_text(line, std::wstring_view(relation));
        line += '\n';
        try {
            m_out.write(line);
        } catch (const pgs_exception& e) {
            // Refused whole by the script's encoding, so the COPY block stays intact; a table
            // of that name cannot be written into this script either.
            tk_write_log(3, "%s", e.what());
        }
    }
    m_out.write("\\.\n");
}

namespace {

// "CREATE FUNCTION pg_temp.<head> RETURNS <result> LANGUAGE plpgsql AS <body>;", the body
// dollar-quoted: one of the functions a script that keeps the tables there loads with.
std::string temp_function(const std::string& head, const std::string& result, const std::string& body)
{
    return "CREATE FUNCTION pg_temp." + head + " RETURNS " + result + " LANGUAGE plpgsql AS " +
           tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))) + ";\r\n";
}

}  // namespace

void pgs_dmp_database::write_overwrite_function()
{
    if (m_overwrite_ready) return;
    m_overwrite_ready = true;
    const std::string remade = "EXISTS (SELECT 1 FROM pg_temp.quindrel_remade m WHERE m.nspname = "
                               "quindrel_r.nspname AND m.relname = quindrel_r.relname)";
    // The same catalog queries as a live overwrite, so both drop the same objects. Without
    // CASCADE, anything else that depends on the table makes the whole block fail: the drops
    // before it are undone, and the warning carries the server's text naming those objects.
    std::string body =
        "\r\nDECLARE\r\nquindrel_id oid := to_regclass(quindrel_table)::oid;\r\nquindrel_r record;\r\n"
        "quindrel_views text;\r\nquindrel_detail text;\r\nquindrel_own text;\r\nBEGIN\r\n"
        // Its answer is read back once its transaction committed (quindrel_overwritten).
        "IF quindrel_id IS NULL THEN\r\nINSERT INTO pg_temp.quindrel_made VALUES (quindrel_table, true);\r\n"
        "RETURN true;\r\nEND IF;\r\n"
        // Its owner may drop a table without the right to create one in its schema: the table
        // stays rather than go with nothing made in its place.
        "SELECT n.nspname, has_schema_privilege(n.oid, 'CREATE') AS may_create INTO quindrel_r FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = quindrel_id;\r\n"
        "IF NOT quindrel_r.may_create THEN\r\nRAISE EXCEPTION 'no right to create a table in schema % to take its "
        "place', quindrel_r.nspname;\r\nEND IF;\r\n"
        // What the user made on it that the script does not make again keeps it, as a view of
        // the user's own does; so do the keys of its own the script dropped with a table they
        // referred to. Its owner, privileges and comments are kept for the table made in its place.
        "IF quindrel_index_names IS NOT NULL THEN\r\nEXECUTE " +
        pgs_quote_literal(std::string_view(pgs_overwrite_blockers_sql)) +
        " INTO quindrel_own USING quindrel_id, quindrel_index_names, quindrel_index_shapes, quindrel_key_names, "
        "quindrel_key_shapes, " + pgs_quote_literal(std::string_view(pgs_fk_index_comment)) +
        "::text, ARRAY(SELECT d.conname FROM pg_temp.quindrel_dropped d WHERE d.relid = quindrel_id), "
        "ARRAY(SELECT d.shape FROM pg_temp.quindrel_dropped d WHERE d.relid = quindrel_id), "
        "quindrel_column_names;\r\nEND IF;\r\n"
        "IF quindrel_own IS NOT NULL THEN\r\nRAISE EXCEPTION 'the script would not make again what it has of its "
        "own: %', quindrel_own;\r\nEND IF;\r\n"
        "DELETE FROM pg_temp.quindrel_kept WHERE relname = quindrel_table;\r\n"
        "EXECUTE 'INSERT INTO pg_temp.quindrel_kept SELECT $2, k.* FROM (' || " +
        pgs_quote_literal(std::string_view(pgs_kept_properties_sql)) + " || ') AS k' USING quindrel_id, quindrel_table;\r\n"
        // The comments of the foreign keys that go with it (before those of the tables that refer
        // to it go), given back at the script's end (close).
        "EXECUTE 'INSERT INTO pg_temp.quindrel_key_comments ' || " +
        pgs_quote_literal(std::string_view(pgs_kept_key_comments_sql)) + " USING quindrel_id;\r\n"
        "FOR quindrel_r IN EXECUTE " + pgs_quote_literal(std::string_view(pgs_referring_keys_sql)) +
        " USING quindrel_id LOOP\r\nIF " + remade +
        " THEN\r\nEXECUTE format('ALTER TABLE %I.%I DROP CONSTRAINT %I', quindrel_r.nspname, quindrel_r.relname, "
        "quindrel_r.conname);\r\nINSERT INTO pg_temp.quindrel_dropped VALUES (quindrel_r.conrelid, quindrel_r.nspname, "
        "quindrel_r.relname, quindrel_r.conname, quindrel_r.shape);\r\nEND IF;\r\nEND LOOP;\r\n"
        "FOR quindrel_r IN EXECUTE " + pgs_quote_literal(std::string_view(pgs_reading_views_sql)) +
        " USING quindrel_id LOOP\r\nIF " + remade +
        " THEN\r\nquindrel_views := coalesce(quindrel_views || ', ', '') || format('%I.%I', quindrel_r.nspname, "
        "quindrel_r.relname);\r\n"
        // Made again by the script, such a view gets its owner, privileges and comments again.
        "DELETE FROM pg_temp.quindrel_kept WHERE relname = format('%I.%I', quindrel_r.nspname, quindrel_r.relname);\r\n"
        "EXECUTE 'INSERT INTO pg_temp.quindrel_kept SELECT $2, k.* FROM (' || " +
        pgs_quote_literal(std::string_view(pgs_kept_properties_sql)) +
        " || ') AS k' USING format('%I.%I', quindrel_r.nspname, quindrel_r.relname)::regclass::oid, "
        "format('%I.%I', quindrel_r.nspname, quindrel_r.relname);\r\nEND IF;\r\nEND LOOP;\r\n"
        "IF quindrel_views IS NOT NULL THEN\r\nEXECUTE 'DROP VIEW ' || quindrel_views;\r\nEND IF;\r\n"
        "EXECUTE 'DROP TABLE ' || quindrel_table;\r\n"
        "INSERT INTO pg_temp.quindrel_made VALUES (quindrel_table, true);\r\nRETURN true;\r\n"
        "EXCEPTION WHEN others THEN\r\nGET STACKED DIAGNOSTICS quindrel_detail = PG_EXCEPTION_DETAIL;\r\n"
        "RAISE WARNING '%', quindrel_what || ' was not overwritten (it was left as it was, without the script''s "
        "rows): ' || SQLERRM || CASE WHEN quindrel_detail = '' THEN '' ELSE E'\\n' || quindrel_detail END;\r\n"
        "INSERT INTO pg_temp.quindrel_made VALUES (quindrel_table, false);\r\nRETURN false;\r\nEND\r\n";
    m_out.write("\r\nCREATE TEMP TABLE quindrel_remade (nspname text, relname text);\r\n"
                "CREATE TEMP TABLE quindrel_dropped (relid oid, nspname text, relname text, conname text, shape text);\r\n"
                "CREATE TEMP TABLE quindrel_kept (relname text, owner text, acl text, comment text, columns text, "
                "column_acls text, column_comments text, settings text, after_indexes text);\r\n"
                "CREATE TEMP TABLE quindrel_key_comments (comments text);\r\n"
                "CREATE TEMP TABLE quindrel_made (relname text, gone boolean);\r\n" +
                temp_function("quindrel_overwrite(quindrel_table text, quindrel_what text, quindrel_index_names text[], "
                              "quindrel_index_shapes text[], quindrel_key_names text[], quindrel_key_shapes text[], "
                              "quindrel_column_names text[])",
                              "boolean", body));
    // The table made in place of one dropped gets what the drop kept of it; what the server
    // refuses is a WARNING, and the load goes on.
    const std::string keep =
        std::string("\r\nDECLARE\r\nquindrel_t regclass := to_regclass(quindrel_table);\r\nquindrel_owner name;\r\n"
                    "quindrel_acl aclitem[];\r\nquindrel_comment text;\r\nquindrel_columns text[];\r\n"
                    "quindrel_column_acls text[];\r\nquindrel_column_comments text[];\r\nquindrel_settings jsonb;\r\n") +
        pgs_keep_properties_variables +
        "BEGIN\r\nSELECT k.owner, k.acl, k.comment, k.columns, k.column_acls, k.column_comments, k.settings INTO "
        "quindrel_owner, quindrel_acl, quindrel_comment, quindrel_columns, quindrel_column_acls, "
        "quindrel_column_comments, quindrel_settings FROM pg_temp.quindrel_kept k WHERE k.relname = quindrel_table;\r\n"
        "IF NOT FOUND OR quindrel_t IS NULL THEN\r\nRETURN;\r\nEND IF;\r\n"
        // A setting that names an index is given after the indexes (quindrel_keep_index_settings).
        "DELETE FROM pg_temp.quindrel_kept WHERE relname = quindrel_table AND after_indexes IS DISTINCT FROM 'true';\r\nBEGIN\r\n" +
        pgs_keep_properties_body +
        "EXCEPTION WHEN others THEN\r\nRAISE WARNING '%', quindrel_what || ': the owner, privileges, comments or "
        "settings of the table it replaced could not be given to it: ' || SQLERRM;\r\nEND;\r\nEND\r\n";
    m_out.write(temp_function("quindrel_keep(quindrel_table text, quindrel_what text)", "void", keep));
    const std::string index_settings =
        std::string("\r\nDECLARE\r\nquindrel_t regclass := to_regclass(quindrel_table);\r\nquindrel_settings jsonb;\r\n") +
        pgs_keep_index_settings_variables +
        "BEGIN\r\nSELECT k.settings INTO quindrel_settings FROM pg_temp.quindrel_kept k WHERE k.relname = "
        "quindrel_table;\r\nIF NOT FOUND OR quindrel_t IS NULL THEN\r\nRETURN;\r\nEND IF;\r\n"
        "DELETE FROM pg_temp.quindrel_kept WHERE relname = quindrel_table;\r\nBEGIN\r\n" +
        pgs_keep_index_settings_body +
        "EXCEPTION WHEN others THEN\r\nRAISE WARNING '%', quindrel_what || ': the replica identity, the index it was "
        "clustered on or the comments of the indexes and constraints, of the table it replaced, could not be given to "
        "it: ' || SQLERRM;\r\nEND;\r\nEND\r\n";
    m_out.write(temp_function("quindrel_keep_index_settings(quindrel_table text, quindrel_what text)", "void",
                              index_settings));
    // After the transaction that drops a table and makes it again: whether the new table is
    // there, from what committed. Nothing committed (a statement of it refused, the script
    // lacking the table) leaves what was there as it was, and no rows go to it.
    const std::string overwritten =
        "\r\nDECLARE\r\nquindrel_gone boolean;\r\nBEGIN\r\n"
        "SELECT m.gone INTO quindrel_gone FROM pg_temp.quindrel_made m WHERE m.relname = quindrel_table;\r\n"
        "IF NOT FOUND THEN\r\nIF to_regclass(quindrel_table) IS NULL THEN\r\n"
        "RAISE WARNING '%', quindrel_what || ' was not created, and none of its rows loaded: it could not be made "
        "whole';\r\nELSE\r\n"
        "RAISE WARNING '%', quindrel_what || ' was not overwritten (it was left as it was, without the script''s "
        "rows): the new table could not be made whole, so its drop was undone';\r\nEND IF;\r\nRETURN false;\r\n"
        "END IF;\r\nDELETE FROM pg_temp.quindrel_made WHERE relname = quindrel_table;\r\nRETURN quindrel_gone;\r\nEND\r\n";
    m_out.write(temp_function("quindrel_overwritten(quindrel_table text, quindrel_what text)", "boolean", overwritten));
}

void pgs_dmp_database::write_index_name_function()
{
    m_index_names_ready = true;
    // The name an index of the table gets where the script is loaded: the first of the names the
    // index validator tries (pgs_name_choice) that no relation of the table's schema holds there
    // and (overwriting) no relation the script makes again is to have, in any case (as the
    // validator compares). The destination's names are known only there: an index does not
    // take a name of the user's, and a table made again takes back the names its dropped
    // predecessor held, as live, whatever order the tables are made in.
    const std::string index_name =
        "\r\nDECLARE\r\nquindrel_schema oid := (SELECT c.relnamespace FROM pg_catalog.pg_class c WHERE c.oid = "
        "to_regclass(quindrel_table));\r\nquindrel_name text;\r\nBEGIN\r\n"
        "FOR quindrel_n IN -2..99999 LOOP\r\n"
        "quindrel_name := CASE quindrel_n WHEN -2 THEN quindrel_first WHEN -1 THEN quindrel_safe ELSE quindrel_stem || "
        "lpad(quindrel_n::text, 5, '0') END;\r\n"
        "IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_class c WHERE c.relnamespace = quindrel_schema AND "
        "lower(c.relname) = lower(quindrel_name)) THEN\r\n"
        // Only an overwriting script has the table of the relations it makes again.
        "IF to_regclass('pg_temp.quindrel_remade') IS NULL THEN\r\nRETURN quindrel_name;\r\nEND IF;\r\n"
        "IF NOT EXISTS (SELECT 1 FROM pg_temp.quindrel_remade r JOIN pg_catalog.pg_namespace s ON s.nspname = "
        "r.nspname WHERE s.oid = quindrel_schema AND lower(r.relname) = lower(quindrel_name)) THEN\r\n"
        "RETURN quindrel_name;\r\nEND IF;\r\nEND IF;\r\nEND LOOP;\r\nRETURN quindrel_first;\r\nEND\r\n";
    m_out.write(temp_function("quindrel_index_name(quindrel_table text, quindrel_first text, quindrel_safe text, "
                              "quindrel_stem text)",
                              "text", index_name));
}

void pgs_dmp_database::end_table_block()
{
    if (!m_block_open) return;
    m_block_open = false;
    m_out.write("\\endif\r\n");
    // A table whose transaction is still open here was not written whole (the run failed it):
    // where the script is loaded, its drop is undone.
    end_overwrite(false);
}

void pgs_dmp_database::end_overwrite(bool commit)
{
    if (m_overwrite_end.empty()) return;
    const std::string reread = std::exchange(m_overwrite_end, std::string());
    end_table_block();
    // Where the rows go is asked again: a transaction that did not commit (a statement of it
    // refused, a load without ON_ERROR_STOP going on) made no new table.
    m_out.write((commit ? "COMMIT;\r\n" : "ROLLBACK;\r\n") + reread);
    if (commit) reopen_table_block();
}

void pgs_dmp_database::reopen_table_block()
{
    if (m_block_open || m_block_variable.empty()) return;
    m_out.write("\\if :" + m_block_variable + "\r\n");
    m_block_open = true;
}

std::string pgs_dmp_database::table_variable(const std::wstring& name) const
{
    const std::wstring full = pgs_fold_name(get_full_name(name), case_sens());
    for (const auto& [table, variable] : m_table_variables)
        if (table == full) return variable;
    return std::string();
}

void pgs_dmp_database::create_schema(const std::wstring& name)
{
    tk_write_wlog(2, L"pgs_dmp_database::create_schema(%s)", name.c_str());
    end_table_block();
    if (name.size() == 6 && tk_to_lower(name) == L"public") {
        tk_write_log(2, "Skip 'public' schema");
        return;
    }
    std::string body = "\r\nBEGIN\r\nIF NOT EXISTS (SELECT schema_name FROM information_schema.schemata "
                       "WHERE schema_name = ";
    pgs_append_literal(body, std::wstring_view(pgs_fold_name(name, case_sens())));
    body += ")\r\nTHEN\r\nCREATE SCHEMA " + one_name(name) + ";\r\nEND IF;\r\nEND";
    // The block is dollar-quoted: a name holding the quote's tag would end it early, so the
    // tag is one that the body does not contain.
    std::string tag = "$$";
    for (int n = 0; body.find(tag) != std::string::npos; ++n) tag = "$s" + std::to_string(n) + "$";
    m_out.write("DO " + tag + body + tag + ";\r\n\r\n");
}

pgs_spatial_types pgs_dmp_database::spatial_types()
{
    pgs_spatial_types answer;
    answer.state = pgs_spatial_state::where_loaded;
    if (m_spatial_ready) return answer;
    m_spatial_ready = true;
    answer.first = true;
    // Outside any table's block: every table after it may need the extension.
    end_table_block();
    const std::wstring body =
        L"\r\nBEGIN\r\nIF to_regtype('geometry') IS NULL OR to_regtype('geography') IS NULL THEN\r\n"
        L"CREATE EXTENSION IF NOT EXISTS postgis;\r\n"
        L"IF to_regtype('geometry') IS NOT NULL THEN\r\nRAISE NOTICE '%', "
        L"'The extension postgis was created: the script''s geometry columns take its types.';\r\nEND IF;\r\n"
        L"END IF;\r\nEXCEPTION WHEN others THEN\r\nRAISE WARNING '%', 'The extension postgis was not created: ' || "
        L"SQLERRM || '. The geometry columns arrive as bytea holding each geometry''s EWKB (its SRID inside), each "
        L"named in a warning; their SPATIAL indexes are not created.';\r\nEND\r\n";
    m_out.write(tk_unicode_to_utf8(L"\r\nDO " + pgs_dollar_quote(body) + L";\r\n"));
    return answer;
}

int pgs_dmp_database::find_written(const std::wstring& name) const
{
    // Compared as the server will see the names: "orders" is "public.orders", and without
    // case-sensitive names Orders and orders are one table.
    const bool cs = case_sens();
    const std::wstring full = pgs_fold_name(get_full_name(name), cs);
    for (std::size_t i = 0; i < table_names.size(); ++i)
        if (pgs_fold_name(table_names[i], cs) == full) return static_cast<int>(i);
    return -1;
}

void pgs_dmp_database::write_comment(const char* heading, const std::wstring& table)
{
    m_out.write(std::string(line_end) + "/*" + line_end + heading + " '" +
                comment_text(tk_unicode_to_utf8(table)) + "'\r\n*/\r\n\r\n");
}

std::unique_ptr<udb_recordset> pgs_dmp_database::create_table1(const std::wstring& name, udb_schema& schema,
                                                               udb_indexes& indexes)
{
    tk_write_wlog(2, L"pgs_dmp_database::create_table1(%s)", name.c_str());
    return write_table(name, nullptr, schema, indexes, nullptr);
}

std::unique_ptr<udb_recordset> pgs_dmp_database::create_table_rows(const pgs_qualified_name& table,
                                                                   const std::wstring& shown, udb_schema& schema,
                                                                   udb_indexes& indexes)
{
    tk_write_wlog(2, L"pgs_dmp_database::create_table1(%s)", shown.c_str());
    return write_table(shown, &table, schema, indexes, nullptr);
}

std::unique_ptr<udb_recordset> pgs_dmp_database::create_table2(const std::wstring& name, udb_schema& schema,
                                                               udb_indexes& indexes,
                                                               const udb_partition& partition)
{
    tk_write_wlog(2, L"pgs_dmp_database::create_table2(%s)", name.c_str());
    return write_table(name, nullptr, schema, indexes, &partition);
}

udb_schema pgs_dmp_database::own_columns(const udb_schema& source, std::vector<std::wstring>& source_names)
{
    // The table's own columns: copies whose names the field validator accepts.
    udb_schema own(1);
    own.reserve(source.size());
    source_names.reserve(source.size());
    pgs_fn_validator validator(source);
    for (std::size_t i = 0; i < source.size(); ++i) {
        t_ftd column = source[i];
        column.name = validator.next_column_name(column.name);
        tk_write_wlog(2, L"%s -> %s", source[i].name.c_str(), column.name.c_str());
        source_names.push_back(source[i].name);
        own.add_column(std::move(column));
    }
    own.seed = source.seed;
    own.increment = source.increment;
    own.checks = source.checks;
    return own;
}

std::unique_ptr<udb_recordset> pgs_dmp_database::write_rows_only(const std::wstring& name,
                                                                 const pgs_written_name& written, const udb_schema& own,
                                                                 const std::vector<std::wstring>& source_names)
{
    if (m_options.insert_comments) write_comment("Dumping data for table", name);
    // Foreign keys written later follow the renamed columns.
    udb_names_map::name_map renamed;
    for (std::size_t i = 0; i < own.size(); ++i) renamed.emplace(source_names[i], own[i].name);
    names_map.add_fn_map(pgs_fold_name(name, case_sens()), renamed);
    add_full_name1(name);
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < own.size(); ++i) names.push_back(own[i].name);
    return std::make_unique<pgs_dmp_recordset>(m_out, this, name, written, own, std::move(names), source_names);
}

std::string pgs_dmp_database::write_overwrite_test(const std::wstring& name, const std::string& quoted,
                                                   const std::string& number)
{
    // The table is gone when it could be dropped (or was never there); otherwise its rows go
    // where they are thrown away.
    write_overwrite_function();
    const std::string rows_variable = "quindrel_into_" + number;
    std::string test = "SELECT quindrel_gone AS " + m_block_variable + ", CASE WHEN quindrel_gone THEN ";
    pgs_append_literal(test, std::string_view(quoted));
    test += " ELSE ";
    pgs_append_literal(test, std::string_view(pgs_dmp_recordset::stage_ident));
    test += " END AS " + rows_variable + " FROM pg_temp.";
    std::string table_arguments = "(";
    pgs_append_literal(table_arguments, std::string_view(quoted));
    table_arguments += ", ";
    pgs_append_literal(table_arguments, std::wstring_view(L"Table '" + name + L"'"));
    // The drop, the new table and what it keeps of the one it replaces are one transaction
    // (ended by end_overwrite), so a load ended in between leaves the table as it was.
    std::string reread = test + "quindrel_overwritten" + table_arguments + ") AS quindrel_gone \\gset\r\n";
    test = "BEGIN;\r\n" + test + "quindrel_overwrite" + table_arguments;
    // Untold what the run makes there, only what depends on the table keeps it (NULL).
    const std::optional<pgs_made_on_table> made = take_made_on_overwritten();
    for (const auto list : {&pgs_made_on_table::index_names, &pgs_made_on_table::index_shapes,
                            &pgs_made_on_table::key_names, &pgs_made_on_table::key_shapes,
                            &pgs_made_on_table::column_names}) {
        test += ", ";
        if (made) pgs_append_literal(test, std::string_view(pgs_text_array((*made).*list)));
        else test += "NULL";
        test += "::text[]";
    }
    test += ") AS quindrel_gone \\gset\r\n";
    m_out.write(test);
    m_overwrite_end = std::move(reread);
    return rows_variable;
}

void pgs_dmp_database::write_existence_test(const std::wstring& name, const std::string& quoted)
{
    std::string test = "SELECT to_regclass(";
    pgs_append_literal(test, std::string_view(quoted));
    test += ") IS NULL AS " + m_block_variable + " \\gset\r\n";
    // The name held by a relation that is not a table (a view, a sequence): the table is not
    // created and takes no rows, and the load says so (live, the run reports the table it
    // could not create).
    const std::wstring relkind = L"(SELECT relkind FROM pg_class WHERE oid = to_regclass(" +
                                 pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(quoted))) +
                                 L")) NOT IN ('r', 'p', 'f')";
    const std::wstring body =
        L"\r\nBEGIN\r\nIF " + relkind + L" THEN\r\nRAISE WARNING '%', " +
        pgs_quote_literal(std::wstring_view(L"Table '" + name +
                                            L"' was not created, and none of its rows loaded: its name "
                                            L"belongs to a relation that is not a table")) +
        L";\r\nEND IF;\r\nEND\r\n";
    test += tk_unicode_to_utf8(L"DO " + pgs_dollar_quote(body) + L";\r\n");
    m_out.write(test);
}

std::string pgs_dmp_database::open_kept_table(const std::wstring& name, const std::string& quoted, bool overwriting)
{
    // Asked when the script is loaded: everything of the table's own is written only for a
    // table the script creates.
    const std::string number = std::to_string(m_table_variables.size() + 1);
    m_block_variable = "quindrel_new_" + number;
    std::string rows_variable;
    if (overwriting)
        rows_variable = write_overwrite_test(name, quoted, number);
    else
        write_existence_test(name, quoted);
    m_table_variables.emplace_back(pgs_fold_name(get_full_name(name), case_sens()), m_block_variable);
    reopen_table_block();
    return rows_variable;
}

void pgs_dmp_database::write_defaults(const std::wstring& name, const std::wstring& table_q,
                                      const pgs_schema_initializer& builder,
                                      const std::vector<std::pair<std::size_t, std::wstring>>& defaults,
                                      bool needs_uuid)
{
    if (defaults.empty()) return;
    if (needs_uuid) {
        const std::wstring extension = guarded_text(
            L"EXECUTE " + pgs_dollar_quote(L"CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\"") + L";",
            L"The extension 'uuid-ossp' of table '" + name + L"'");
        query(extension);
        if (merges_existing_tables()) m_defaults_lacking += tk_unicode_to_utf8(extension) + ";\r\n";
    }
    for (const auto& [at, clause] : defaults) {
        const std::wstring& column = builder.get_column_names()[at];
        const std::wstring what = L"The default of column '" + column + L"' of table '" + name + L"'";
        try {
            const std::wstring set =
                L"EXECUTE " + pgs_dollar_quote(L"ALTER TABLE " + table_q + L" ALTER COLUMN " +
                                               pgs_quote_identifier(std::wstring_view(column)) +
                                               L" SET DEFAULT " + clause) + L";";
            if (merges_existing_tables()) {
                // A table that is there gets the default where its column has none (a table an
                // ended load made before its defaults).
                const std::string lacking = tk_unicode_to_utf8(
                    guarded_text(L"IF NOT coalesce((SELECT a.atthasdef FROM pg_catalog.pg_attribute a WHERE "
                                 L"a.attrelid = to_regclass(" + pgs_quote_literal(std::wstring_view(table_q)) +
                                     L") AND a.attname = " +
                                     pgs_quote_literal(std::wstring_view(pgs_truncate_identifier(column))) +
                                     L" AND NOT a.attisdropped), true) THEN\r\n" + set + L"\r\nEND IF;",
                                 what) + L";\r\n");
                if (pgs_encoder* encoder = m_out.encoder()) {
                    std::string scratch;
                    encoder->append(scratch, lacking);
                }
                m_defaults_lacking += lacking;
            }
            write_guarded(set, what);
        } catch (const pgs_exception& e) {
            // A default the script's encoding cannot hold costs that default only (the
            // statement is written whole or not at all), as the live server refuses it.
            note_left_out(what, e.what());
            udb_report_failure(pgs_failure_of(udb_failure_kind::column, name, what, e));
        }
    }
}

void pgs_dmp_database::write_keep_call(const std::wstring& name, const std::wstring& table, const std::string& quoted)
{
    // The owner, privileges and comments of the table dropped in its place.
    std::string call = "PERFORM pg_temp.quindrel_keep(";
    pgs_append_literal(call, std::string_view(quoted));
    call += ", ";
    pgs_append_literal(call, std::wstring_view(L"Table '" + name + L"'"));
    m_out.write(tk_unicode_to_utf8(L"DO " + pgs_dollar_quote(L"BEGIN " + tk_utf8_to_unicode(call) + L"); END") +
                                   L";\r\n"));
    // Its replica identity and CLUSTER ON, where they name an index, and the comments of its indexes
    // and constraints, once the table has its indexes.
    pgs_finish_step step;
    step.table = name;
    step.what = L"Table '" + name + L"'";
    step.sql = tk_unicode_to_utf8(L"DO " + pgs_dollar_quote(L"BEGIN PERFORM pg_temp.quindrel_keep_index_settings(" +
                                                           tk_utf8_to_unicode(call.substr(call.find('(') + 1)) +
                                                           L"); END"));
    after_indexes(table, std::move(step));
}

std::vector<std::size_t> pgs_dmp_database::merge_key(const udb_indexes& indexes, const pgs_schema_initializer& builder,
                                                     const udb_schema& columns, std::vector<std::string>& key_targets)
{
    // The key a merge names: the primary key, else the first unique index, under the columns'
    // final names; none when a column of it is not in the table. A key on a prefix of a column
    // names its expression in `key_targets` (empty for a whole column).
    std::vector<std::size_t> key;
    key_targets.clear();
    const udb_index* chosen = nullptr;
    for (std::size_t i = 0; i < indexes.size() && !(chosen && chosen->primary); ++i)
        if (indexes[i].primary || (indexes[i].unique && !chosen)) chosen = &indexes[i];
    for (std::size_t f = 0; chosen && f < chosen->fields.size(); ++f) {
        const std::wstring column = builder.get_names_map().get_mapped_name(chosen->fields[f]);
        int at = -1;
        for (std::size_t c = 0; c < columns.size() && at < 0; ++c)
            if (columns[c].name == column) at = static_cast<int>(c);
        if (at < 0) at = columns.get_field_idx(column);
        if (at < 0) {
            key.clear();
            key_targets.clear();
            break;
        }
        key.push_back(static_cast<std::size_t>(at));
        const std::uint32_t prefix = chosen->prefix_of(f);
        key_targets.push_back(
            prefix ? tk_unicode_to_utf8(pgs_indexes_initializer::prefix_expression(columns[std::size_t(at)], prefix))
                   : std::string());
    }
    return key;
}

std::unique_ptr<udb_recordset> pgs_dmp_database::write_table(const std::wstring& name,
                                                             const pgs_qualified_name* relation, udb_schema& source,
                                                             udb_indexes& indexes, const udb_partition* partition)
{
    m_out.check();
    if (find_written(name) >= 0) {
        // A second table of the same name would drop the first one's rows when the script
        // runs: refuse this item only.
        throw tk_exception(L"Table '" + name + L"' has already been written into the script file.", 1);
    }
    // Its statements name the table so: a name given as text (create_table1, create_table2) is
    // read once, here; the run names it as a value.
    const pgs_written_name written =
        relation ? pgs_written_name{*relation} : given_table_name(name);
    std::vector<std::wstring> source_names;
    udb_schema own = own_columns(source, source_names);
    if (!m_options.create_tables) return write_rows_only(name, written, own, source_names);

    const bool keep_existing = keeps_existing_tables();
    const bool overwriting = keep_existing && m_options.existing_tables == pgs_existing_table::overwrite;
    bool spatial = false;
    for (std::size_t i = 0; i < own.size() && !spatial; ++i) spatial = pgs_needs_spatial_types(own[i]);
    if (spatial) spatial_types();
    if (keep_existing) end_table_block();
    if (merges_existing_tables()) write_merge_functions();
    if (m_options.insert_comments) write_comment("Table structure for table", name);
    // The defaults go apart from CREATE TABLE, each guarded: one the loading server refuses
    // (a function or extension it lacks) costs that default only, and the script goes on.
    std::vector<std::pair<std::size_t, std::wstring>> defaults;
    bool needs_uuid = false;
    for (std::size_t i = 0; i < own.size(); ++i) {
        std::wstring clause;
        if (take_default_apart(own[i], clause, needs_uuid)) defaults.emplace_back(i, std::move(clause));
    }
    // The same builders as the live database, so the script creates the same table. The rows
    // then use the builder's final column names, exactly the ones CREATE TABLE got.
    pgs_ddl_settings settings = pgs_ddl_settings::from_engine();
    settings.spatial_where_loaded = true;
    const std::wstring table = pgs_fold_name(name, settings.case_sens);
    const std::wstring table_q = pgs_quote(written);
    const std::string quoted = tk_unicode_to_utf8(table_q);
    // Overwriting: where the rows go.
    const std::string rows_variable = keep_existing ? open_kept_table(name, quoted, overwriting) : std::string();
    m_defaults_lacking.clear();
    if (!keep_existing) drop_written(name, quoted);
    std::unique_ptr<pgs_schema_initializer> builder =
        pgs_schema_initializer::make(relation, table, own, indexes, partition, settings, &source_names);
    builder->build_schema(*this);
    write_defaults(name, table_q, *builder, defaults, needs_uuid);
    if (overwriting) write_keep_call(name, table, quoted);
    if (overwriting) end_overwrite(true);
    // Foreign keys written later follow the columns the builder renamed.
    add_column_map(table, relation, builder->get_column_map());
    add_full_name1(name);
    {
        std::vector<std::vector<std::wstring>> keys;
        for (const udb_index& index : indexes) {
            if (!index.unique && !index.primary) continue;
            if (index.has_prefix()) continue;  // a key on an expression, which a foreign key cannot name
            std::vector<std::wstring> key;
            for (const std::wstring& f : index.fields)
                key.push_back(tk_to_lower(builder->get_column_name(f)));
            std::sort(key.begin(), key.end());
            keys.push_back(std::move(key));
        }
        m_unique_keys.emplace_back(pgs_fold_name(get_full_name(name), case_sens()), std::move(keys));
    }
    // The recordset keeps its own copy of the columns: the builder may be held with the
    // indexes until after the rows.
    udb_schema columns = builder->get_columns();
    const std::vector<std::wstring> column_names = builder->get_column_names();
    columns.seed = own.seed;
    columns.increment = own.increment;
    // The rows are checked against the types CREATE TABLE declared, as the server will.
    // A geometry column's type is chosen where the script is loaded: its rows are the EWKB's
    // text either way, which a stage holds as text.
    std::vector<std::wstring> column_types;
    column_types.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
        column_types.push_back(pgs_is_spatial_column(columns[i]) ? std::wstring(L"text")
                                                                 : pgs_schema_initializer::column_type(columns[i]));
    const std::string after_rows = spatial_after_rows(name, table_q, columns, column_names);
    std::vector<std::size_t> key;
    std::vector<std::string> key_targets;  // a key on a prefix names its expression
    if (keep_existing && !overwriting) key = merge_key(indexes, *builder, columns, key_targets);
    m_keys_lacking.clear();
    m_indexes_lacking.clear();
    build_or_defer_indexes(std::move(builder), table, indexes);
    if (m_options.insert_comments) write_comment("Dumping data for table", name);
    auto rows =
        std::make_unique<pgs_dmp_recordset>(m_out, this, name, written, columns, column_names, source_names, column_types);
    rows->set_after_rows(after_rows);
    if (overwriting)
        rows->route_rows(m_block_variable, rows_variable);
    else if (keep_existing) {
        rows->stage_rows(m_options.existing_tables, m_block_variable, std::move(key), std::move(key_targets));
        rows->set_before_staged_rows_go_in(spatial_stage_fit(table_q, columns, column_names));
    }
    if (merges_existing_tables())
        rows->complete_existing(std::exchange(m_keys_lacking, {}),
                                std::exchange(m_defaults_lacking, {}) + std::exchange(m_indexes_lacking, {}));
    return rows;
}

void pgs_dmp_database::create_index(const std::wstring& table, const udb_index& index)
{
    tk_write_wlog(1, L"pgs_dmp_database::create_index1(%s.%s)", table.c_str(), index.name.c_str());
    tk_write_wlog(2, L"pgs_dmp_database::create_index2(%s,%s)", table.c_str(), index.name.c_str());
    pgs_engine* engine = pgs_engine::get_instance();
    std::wstring idx = table + L"_" + index.name;
    tk_wstring::replace_all(idx, L".", L"_");
    const std::string idx_name = tk_unicode_to_utf8(engine->make_idx_name(idx));
    tk_write_log(2, "new_idx_name=%s", idx_name.c_str());

    const std::string table_q = table_name(table);
    std::string text = "DROP INDEX IF EXISTS " + idx_name + ";\r\n";
    if (index.primary)
        text += "ALTER TABLE " + table_q + " ADD CONSTRAINT " + idx_name + " PRIMARY KEY(";
    else
        text += std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " + idx_name + " ON " + table_q + "(";
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        if (i) text += ", ";
        text += one_name(index.fields[i]);
    }
    text += ");\n";
    m_out.write(text);
    m_out.flush();
}

void pgs_dmp_database::delete_idx(const std::wstring& table, const udb_index& index)
{
    tk_write_wlog(2, L"pgs_dmp_database::delete_idx(%s.%s)", table.c_str(), index.name.c_str());
    if (index.primary) {
        query(L"ALTER TABLE " + pgs_quote(given_table_name(table)) + L" DROP CONSTRAINT " + make_one_name(index.name));
    } else {
        delete_idx(table, index.name);
    }
}

void pgs_dmp_database::delete_idx(const std::wstring& table, const std::wstring& index_name)
{
    // An index lives in its table's schema: a table of another schema than the search path's
    // names its index there, so the index of that table is found and no other one is dropped.
    std::wstring text = L"DROP INDEX IF EXISTS ";
    const pgs_written_name in_table = given_table_name(table);
    const pgs_written_name index = pgs_read_one_name(index_name, case_sens());
    if (!in_table.quoted && !index.quoted && !in_table.name.schema.empty())
        text += pgs_quote_identifier(std::wstring_view(in_table.name.schema)) + L".";
    query(text + pgs_quote(index));
}

bool pgs_dmp_database::delete_tab(const std::wstring& name) { return drop_written(name, table_name(name)); }

bool pgs_dmp_database::drop_table(const pgs_qualified_name& table, const std::wstring& name)
{
    return drop_written(name, tk_unicode_to_utf8(pgs_quote(table)));
}

bool pgs_dmp_database::drop_written(const std::wstring& name, const std::string& quoted)
{
    tk_write_wlog(2, L"pgs_dmp_database::delete_tab(%s)", name.c_str());
    // Its owner may drop a table without the right to create one in its schema: the load
    // stops (with ON_ERROR_STOP) before the drop rather than leave nothing in its place.
    const std::wstring shown = pgs_fold_name(get_full_name(name), case_sens());
    const std::wstring regclass =
        L"to_regclass(" + pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(quoted))) + L")";
    const std::wstring check =
        L"\r\nDECLARE\r\nquindrel_schema name;\r\nBEGIN\r\nSELECT n.nspname INTO quindrel_schema FROM pg_class c "
        L"JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = " + regclass +
        L" AND NOT has_schema_privilege(n.oid, 'CREATE');\r\nIF quindrel_schema IS NOT NULL THEN\r\n"
        L"RAISE EXCEPTION '%', " +
        pgs_quote_literal(std::wstring_view(L"Table '" + shown +
                                            L"' cannot be overwritten: no right to create a table in schema ")) +
        L" || quindrel_schema || ' (it was left as it was)';\r\nEND IF;\r\nEND\r\n";
    m_out.write(tk_unicode_to_utf8(L"DO " + pgs_dollar_quote(check) + L";\r\n"));
    m_out.write("DROP TABLE IF EXISTS " + quoted + " CASCADE;\r\n");
    const int pos = find_written(name);
    if (pos < 0) return false;
    table_names.erase(table_names.begin() + pos);
    return true;
}

std::unique_ptr<udb_recordset> pgs_dmp_database::get_query(const std::wstring&, const std::wstring&, std::int32_t)
{
    return nullptr;
}

std::unique_ptr<udb_recordset> pgs_dmp_database::get_table(const std::wstring&, std::int32_t)
{
    throw tk_mail_assertion("pgs_dump", 109);
}

std::unique_ptr<udb_recordset> pgs_dmp_database::query(const std::wstring& statement)
{
    std::string text;
    text.reserve(statement.size() + 2);
    pgs_append_utf8(text, statement);
    text += ";\r\n";
    m_out.write(text);
    // Every byte after the script's client-encoding statement is read in that encoding.
    if (auto encoding = pgs_client_encoding_of(statement)) {
        m_out.set_encoding(*encoding);
        m_script_encoding = *encoding;
    }
    return nullptr;
}

std::string pgs_dmp_database::script_encoding_literal() const
{
    return pgs_quote_literal(std::string_view(tk_unicode_to_utf8(m_script_encoding)));
}

std::string pgs_dmp_database::take_encoding_probe()
{
    if (m_probe_written) return std::string();
    m_probe_written = true;
    // A single-byte database encoding takes every byte as it comes: such rows travel in it
    // unconverted and are converted from the script's encoding on the server, row by row. A
    // database in UTF8 (or the script's own encoding) holds every character the script does;
    // one in SQL_ASCII keeps the bytes as they are.
    const std::string server = "pg_catalog.pg_char_to_encoding(pg_catalog.current_setting('server_encoding'))";
    return "SELECT pg_catalog.current_setting('server_encoding') AS quindrel_db_encoding, " + server +
           " NOT IN (pg_catalog.pg_char_to_encoding('UTF8'), pg_catalog.pg_char_to_encoding('SQL_ASCII'), "
           "pg_catalog.pg_char_to_encoding(" + script_encoding_literal() + ")) AND pg_catalog.pg_encoding_max_length(" +
           server + ") = 1 AS quindrel_raw \\gset\r\n";
}

bool pgs_dmp_database::test_query(const std::wstring&)
{
    return false;
}

std::wstring pgs_dmp_database::fk_unique_index(const pgs_placed_key& placed, std::optional<udb_failure>& added_here)
{
    const udb_relationship& key = placed.key;
    const std::wstring& parent = placed.parent_listed;
    // The live database gives the referenced columns a unique index when none covers them;
    // the script does the same when the server asks for one while the script loads.
    std::wstring columns, stem = L"UIDX";
    for (std::size_t i = 0; i < key.pk_flds.size(); ++i) {
        if (i) columns += L", ";
        columns += get_mapped_field_sql(parent, key.pk_flds[i]);
        stem += L"_" + get_mapped_field(parent, key.pk_flds[i]);
    }
    pgs_in_validator& names = pgs_engine::get_instance()->in_validator();
    std::wstring index = pgs_cut_to_bytes(pgs_fold_name(stem, case_sens()), pgs_max_name_bytes);
    if (!names.is_acceptable(index)) index = names.get_safe_name(index);
    names.add_existing_name(index);
    names.restricted_names.push_back(index);
    names.note_run_index(index);
    // Marked as the run's own, as the live database marks it: a later run that adds the key
    // the table lacked drops it, and overwriting the table takes it along.
    // The index is in its table's schema: named there when the table is (found on the search
    // path as the table is, when it is not).
    const std::wstring index_ident = pgs_quote_identifier(std::wstring_view(index));
    const std::wstring index_q = pgs_quote(pgs_qualified_name{placed.parent.schema, index});
    std::wstring unique = L"CREATE UNIQUE INDEX " + index_ident + L" ON " +
                          pgs_quote(placed.parent) + L"(" + columns + L"); COMMENT ON INDEX " + index_q + L" IS " +
                          pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(pgs_fk_index_comment)));
    // The unique index goes in only where the loading server asks for it, said there; a
    // referenced table this script makes has no unique key on those columns where the
    // source has none, so the run says it now too, as a live run does.
    udb_relationship shown = key;
    shown.table = placed.child_listed;
    const udb_failure added = pgs_added_unique_index(shown, parent, index_ident);
    const std::wstring warning = L"DO " + pgs_dollar_quote(L"BEGIN RAISE WARNING '%', " +
                                                           pgs_quote_literal(std::wstring_view(
                                                               added.object + L": " + tk_utf8_to_unicode(added.text))) +
                                                           L"; END");
    unique += L"; " + warning;
    // Where tables there may be kept, only the load can tell whether one has the key.
    if (!keeps_existing_tables() && lacks_unique_key(parent, key.pk_flds))
        added_here = pgs_added_unique_index(shown, parent, index_ident, true);
    return unique;
}

std::wstring pgs_dmp_database::validate_key_there(const pgs_placed_key& placed, const std::wstring& what)
{
    const udb_relationship& key = placed.key;
    // A key there that was never validated (a run ended while it validated it) is validated.
    if (key.name.empty()) return L"NULL;";
    const std::wstring name = make_one_name(key.name);
    const std::wstring child_q = pgs_quote(placed.child);
    return L"IF EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.conrelid = to_regclass(" +
            pgs_quote_literal(std::wstring_view(child_q)) + L") AND k.conname = " +
            pgs_quote_literal(std::wstring_view(pgs_kept_key_name(key.name, case_sens()))) +
            L" AND k.contype = 'f' AND NOT k.convalidated) THEN\r\nBEGIN\r\nEXECUTE " +
            pgs_quote_literal(std::wstring_view(L"ALTER TABLE " + child_q + L" VALIDATE CONSTRAINT " + name)) +
            L";\r\nEXCEPTION WHEN others THEN\r\nRAISE WARNING '%', " +
            pgs_quote_literal(std::wstring_view(what + L" is there but could not be validated: ")) +
            L" || SQLERRM;\r\nEND;\r\nEND IF;";
}

void pgs_dmp_database::create_relationships(const std::vector<udb_relationship>& keys)
{
    tk_write_log(2, "pgs_dmp_database::create_relationships");
    std::vector<pgs_placed_key> placed;
    placed.reserve(keys.size());
    for (const udb_relationship& key : keys) placed.push_back(placed_by_names_map(key, false));
    create_placed_keys(placed);
}

void pgs_dmp_database::create_placed_keys(const std::vector<pgs_placed_key>& keys)
{
    end_table_block();
    if (!keys.empty() && m_options.insert_comments) m_out.write("\r\n/*\r\nCreate foreign key constraints\r\n*/\r\n\r\n");
    for (const pgs_placed_key& placed : keys) {
        const udb_relationship& key = placed.key;
        const std::wstring& child = placed.child_listed;
        tk_write_wlog(2, L"Processing FK '%s'", key.name.c_str());
        // A key without a rule gets none: the server's default (NO ACTION), as the live
        // database creates it.
        const std::wstring sql = make_fk_statement(placed, checked_fk_rule(key));
        tk_write_wlog(3, L"%s\n", sql.c_str());
        const std::wstring what = L"Foreign key '" + key.name + L"' of table '" + child + L"'";
        std::optional<udb_failure> added_here;
        const std::wstring unique = fk_unique_index(placed, added_here);
        if (pgs_encoder* encoder = m_out.encoder()) {
            // Checked before any of its lines is written (a conditional block must not stay
            // open): a key the script's encoding cannot hold is left out alone, as the server
            // of a live run refuses it alone.
            try {
                std::string scratch;
                encoder->append(scratch, tk_unicode_to_utf8(sql + unique + what));
            } catch (const pgs_exception& e) {
                note_left_out(what, e.what());
                udb_report_failure(pgs_failure_of(udb_failure_kind::foreign_key, child, what, e));
                continue;
            }
        }
        if (added_here) udb_report_failure(*added_here);
        if (!keeps_existing_tables()) {
            send_guarded(sql, what, unique);
            continue;
        }
        if (m_options.existing_tables == pgs_existing_table::overwrite) {
            write_overwritten_key(key, sql, what, unique);
            continue;
        }
        if (m_options.existing_tables == pgs_existing_table::keep) {
            // A table the script leaves as it is keeps its keys as they are.
            const std::string variable = table_variable(key.table);
            if (!variable.empty()) m_out.write("\\if :" + variable + "\r\n");
            send_guarded(sql, what, unique);
            if (!variable.empty()) m_out.write("\\endif\r\n");
            continue;
        }
        // Merging: a table that already has the key keeps it without a word, as a live run does;
        // another constraint of its name (a key changed in the source since) is not the key.
        const std::wstring there = L"IF NOT " + same_key_there(placed) + L" THEN\r\nRAISE EXCEPTION '%', " +
                                   pgs_quote_literal(std::wstring_view(std::wstring(L"a constraint of its name is there") +
                                                                       tk_utf8_to_unicode(pgs_not_the_same_there))) +
                                   L";\r\nEND IF;\r\n" + validate_key_there(placed, what);
        write_guarded(L"BEGIN\r\n" + guarded_body(sql, unique) + L"\r\nEXCEPTION WHEN duplicate_object THEN\r\n" +
                          there + L"\r\nEND;",
                      what);
    }
}

bool pgs_dmp_database::lacks_unique_key(const std::wstring& parent, const std::vector<std::wstring>& columns) const
{
    const std::wstring full = pgs_fold_name(get_full_name(parent), case_sens());
    const auto table = std::find_if(m_unique_keys.begin(), m_unique_keys.end(), [&](const auto& t) { return t.first == full; });
    // A table this script does not make is the loading database's own: only its load can tell.
    if (table == m_unique_keys.end()) return false;
    std::vector<std::wstring> wanted;
    for (const std::wstring& c : columns) wanted.push_back(tk_to_lower(get_mapped_field(parent, c)));
    std::sort(wanted.begin(), wanted.end());
    return std::find(table->second.begin(), table->second.end(), wanted) == table->second.end();
}

void pgs_dmp_database::write_overwritten_key(const udb_relationship& key, const std::wstring& sql,
                                             const std::wstring& what, const std::wstring& unique_first)
{
    // Overwriting a table took the keys of the script's tables that referred to it, and a
    // table made anew has none: the key is made where either end was overwritten. Two tables
    // left as they were keep the keys they had; so does a table left as it was whose key
    // refers to a table the script does not make.
    const std::string child = table_variable(key.table);
    const std::string parent = table_variable(key.ref_table);
    std::string condition;
    if (!child.empty() && parent.empty()) {
        condition = child;
    } else if (!child.empty() && !parent.empty()) {
        condition = child;
        if (parent != child) {
            // psql's \if reads one value, not an expression.
            m_out.write("SELECT :'" + child + "' OR :'" + parent + "' AS quindrel_key \\gset\r\n");
            condition = "quindrel_key";
        }
    }
    if (!condition.empty()) m_out.write("\\if :" + condition + "\r\n");
    send_guarded(sql, what, unique_first);
    if (!condition.empty()) m_out.write("\\endif\r\n");
}

std::wstring pgs_dmp_database::guarded_body(const std::wstring& statement, const std::wstring& unique_first)
{
    // EXECUTE of a dollar-quoted text: the statement is neither parsed as PL/pgSQL nor
    // escaped, and the whole block is one statement, created whole or not at all.
    std::wstring run = L"EXECUTE " + pgs_dollar_quote(statement) + L";";
    if (!unique_first.empty())
        run = L"BEGIN\r\n" + run + L"\r\nEXCEPTION WHEN invalid_foreign_key THEN\r\nEXECUTE " +
              pgs_dollar_quote(unique_first) + L";\r\n" + run + L"\r\nEND;";
    return run;
}

void pgs_dmp_database::send_guarded(const std::wstring& statement, const std::wstring& what,
                                    const std::wstring& unique_first)
{
    write_guarded(guarded_body(statement, unique_first), what);
}

void pgs_dmp_database::send_view(const std::wstring& statement, const std::wstring& what, bool maps_case)
{
    if (!maps_case) {
        write_guarded(view_statement_body(statement), what);
    } else {
        write_guarded(L"IF (SELECT datctype IN ('C', 'POSIX') FROM pg_catalog.pg_database WHERE datname = "
                      L"current_database()) THEN\r\nRAISE EXCEPTION '%', " +
                          pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(pgs_view_case_refusal))) +
                          L";\r\nEND IF;\r\n" + view_statement_body(statement),
                      what);
    }
    // A view an overwritten table took along gets what it had of the user's again.
    if (!m_overwrite_ready || current_view().name.empty()) return;
    query(L"DO " + pgs_dollar_quote(L"BEGIN PERFORM pg_temp.quindrel_keep(format('%I.%I', " +
                                    pgs_quote_literal(std::wstring_view(current_view().schema)) + L", " +
                                    pgs_quote_literal(std::wstring_view(current_view().name)) + L"), " +
                                    pgs_quote_literal(std::wstring_view(what)) + L"); END"));
}

void pgs_dmp_database::complete_table(const std::vector<std::wstring>& statements, const std::wstring& table,
                                      const std::wstring& what, const std::wstring& lacks)
{
    std::wstring body;
    for (const std::wstring& statement : statements) {
        if (!body.empty()) body += L"\r\n";
        body += L"EXECUTE " + pgs_dollar_quote(statement) + L";";
    }
    try {
        if (!lacks.empty() && merges_existing_tables()) {
            // A table that is there (one an ended load made before its checks and trigger) gets
            // it where it lacks it, as the first run makes it.
            const std::string lacking =
                tk_unicode_to_utf8(guarded_text(L"IF " + lacks + L" THEN\r\n" + body + L"\r\nEND IF;", what) + L";\r\n");
            if (pgs_encoder* encoder = m_out.encoder()) {
                std::string scratch;
                encoder->append(scratch, lacking);
            }
            write_guarded(body, what);
            m_defaults_lacking += lacking;
            return;
        }
        write_guarded(body, what);
    } catch (const pgs_exception& e) {
        // Text the script's encoding cannot hold costs this object only (the block is written
        // whole or not at all), as the live server's refusal would.
        note_left_out(what, e.what());
        udb_report_failure(pgs_failure_of(udb_failure_kind::column, table, what, e));
    }
}

std::wstring pgs_dmp_database::guarded_text(const std::wstring& body, const std::wstring& what)
{
    std::wstring warning = what + L" was not created: ";
    std::wstring block = L"\r\nBEGIN\r\n" + body + L"\r\nEXCEPTION WHEN others THEN\r\nRAISE WARNING '%', " +
                         pgs_quote_literal(std::wstring_view(warning)) + L" || SQLERRM;\r\nEND\r\n";
    return L"DO " + pgs_dollar_quote(block);
}

void pgs_dmp_database::write_guarded(const std::wstring& body, const std::wstring& what)
{
    query(guarded_text(body, what));
}

namespace {

// Where an index statement names its index: CREATE [UNIQUE] INDEX <name> ON ... and ALTER
// TABLE ... ADD CONSTRAINT <name> PRIMARY KEY ...; the text before the name, the name and the
// text after it, or nothing when the statement has neither form.
struct named_index_statement {
    std::wstring before, after;
};
std::optional<named_index_statement> split_at_index_name(const std::wstring& sql, const std::wstring& quoted_name)
{
    for (const std::wstring& form : {L"INDEX " + quoted_name + L" ON ", L" ADD CONSTRAINT " + quoted_name + L" "}) {
        const std::size_t at = sql.find(form);
        if (at == std::wstring::npos) continue;
        const std::size_t name_at = sql.find(quoted_name, at);
        return named_index_statement{sql.substr(0, name_at), sql.substr(name_at + quoted_name.size())};
    }
    return std::nullopt;
}

// The index statement without its name, for the server to name the index (the ADD CONSTRAINT
// form without CONSTRAINT and name); empty when the statement names no index.
std::wstring without_index_name(const std::wstring& sql, const std::wstring& quoted_name)
{
    const auto named = split_at_index_name(sql, quoted_name);
    if (!named) return {};
    const std::wstring constraint = L" ADD CONSTRAINT ";
    if (named->before.size() >= constraint.size() &&
        named->before.compare(named->before.size() - constraint.size(), constraint.size(), constraint) == 0)
        return named->before.substr(0, named->before.size() - constraint.size()) + L" ADD" + named->after;
    return named->before + named->after.substr(1);
}

// The index statement naming its index with the first name of `choice` free where the script
// is loaded (pg_temp.quindrel_index_name); empty when the statement names no index.
std::wstring with_name_chosen_there(const std::wstring& sql, const std::wstring& quoted_name,
                                    const std::string& table_sql, const pgs_name_choice& choice)
{
    const auto named = split_at_index_name(sql, quoted_name);
    if (!named) return {};
    auto literal = [](const std::wstring& text) { return pgs_quote_literal(std::wstring_view(text)); };
    return L"EXECUTE " + pgs_dollar_quote(named->before) + L" || quote_ident(pg_temp.quindrel_index_name(" +
           literal(tk_utf8_to_unicode(table_sql)) + L", " + literal(choice.first) + L", " + literal(choice.safe) +
           L", " + literal(choice.stem) + L")) || " + pgs_dollar_quote(named->after) + L";";
}

}  // namespace

std::size_t pgs_dmp_database::write_indexes(pgs_indexes_initializer& indexes)
{
    std::size_t failed = 0;
    const std::vector<pgs_finish_step> steps = indexes.finish_steps();
    const udb_indexes& converted = indexes.get_indexes();
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const pgs_finish_step& step = steps[k];
        if (step.sql.empty()) {
            ++failed;
            udb_report_failure(pgs_indexes_initializer::unbuildable_failure(step));
            continue;
        }
        const std::wstring sql = tk_utf8_to_unicode(step.sql);
        const std::wstring quoted_name = k < converted.size() ? pgs_make_idx_name(converted[k].name, case_sens()) : L"";
        const std::wstring unnamed = k < converted.size() ? without_index_name(sql, quoted_name) : L"";
        std::wstring body = L"EXECUTE " + pgs_dollar_quote(sql) + L";";
        // Where tables there are kept, their names are known only where the script is loaded
        // (overwriting, those the tables made again held are free there): each index takes the
        // first free name of those a live run tries.
        const std::wstring chosen_there =
            m_index_names_ready && k < indexes.name_choices().size()
                ? with_name_chosen_there(sql, quoted_name, step.target, indexes.name_choices()[k])
                : L"";
        // Otherwise (a script that makes every table anew) an index name taken by another
        // relation of the schema there (another script loaded into the same database) is left to
        // the server.
        if (!chosen_there.empty())
            body = chosen_there;
        else if (!unnamed.empty())
            body = L"BEGIN\r\n" + body + L"\r\nEXCEPTION WHEN duplicate_table OR duplicate_object THEN\r\nEXECUTE " +
                   pgs_dollar_quote(unnamed) + L";\r\nEND;";
        try {
            write_guarded(body, step.what);
        } catch (const pgs_exception& e) {
            // Its name or text is beyond the script's encoding: this index only, written not
            // at all (as the live server refuses it alone); the table and its rows stay.
            ++failed;
            note_left_out(step.what, e.what());
            udb_report_failure(pgs_failure_of(step.kind, step.table, step.what, e));
        }
    }
    return failed;
}

namespace {

// An index's key columns as the catalog lists them: the column's name as the server keeps it,
// "" for an expression (a prefix, the words of a text).
std::vector<std::wstring> catalog_elements(const pgs_indexes_initializer& builder, const udb_index& index,
                                           const udb_schema& columns)
{
    if (auto words = pgs_indexes_initializer::searching_catalog_elements(index, columns); !words.empty()) return words;
    std::vector<std::wstring> elements;
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        const int at = columns.get_field_idx(index.fields[i]);
        if (at < 0) return {};
        const t_ftd& column = columns[static_cast<std::size_t>(at)];
        const bool whole = pgs_indexes_initializer::prefix_expression(column, index.prefix_of(i)) == column.name;
        elements.push_back(whole ? pgs_truncate_identifier(builder.column_names()[static_cast<std::size_t>(at)])
                                 : std::wstring());
    }
    return elements;
}

std::wstring literal_or_null(const std::wstring& text)
{
    return text.empty() ? std::wstring(L"NULL") : pgs_quote_literal(std::wstring_view(text));
}

}  // namespace

void pgs_dmp_database::indexes_planned(const pgs_indexes_initializer& indexes)
{
    m_keys_lacking.clear();
    m_indexes_lacking.clear();
    if (!merges_existing_tables()) return;
    const std::vector<pgs_finish_step> steps = indexes.finish_steps();
    const udb_indexes& converted = indexes.get_indexes();
    std::wstring keys, others;
    for (std::size_t k = 0; k < steps.size() && k < converted.size(); ++k) {
        const pgs_finish_step& step = steps[k];
        const udb_index& index = converted[k];
        if (step.sql.empty()) continue;  // names a column the table lacks: reported where it is made
        const std::vector<std::wstring> elements = catalog_elements(indexes, index, indexes.columns());
        if (elements.empty()) continue;
        const bool primary = index.primary && !index.has_prefix();
        const bool unique = index.primary || index.unique;
        const std::wstring sql = tk_utf8_to_unicode(step.sql);
        const std::wstring index_q = pgs_make_idx_name(index.name, case_sens());
        // A table that has a primary key of its own keeps it; the source's key is then made a
        // unique index, which still keeps the rows apart.
        std::wstring as_unique;
        if (primary) {
            udb_index plain = index;
            plain.primary = false;
            plain.unique = true;
            as_unique = indexes.make_index_statement(plain);
        }
        std::wstring call = L"PERFORM pg_temp.quindrel_complete(" +
                            pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(step.target))) + L"::regclass, ARRAY[";
        for (std::size_t e = 0; e < elements.size(); ++e)
            call += (e ? L", " : L"") + pgs_quote_literal(std::wstring_view(elements[e]));
        call += L"]::text[], " + std::wstring(primary ? L"true" : L"false") + L", " + (unique ? L"true" : L"false") +
                L", " + literal_or_null(sql) + L", " + literal_or_null(without_index_name(sql, index_q)) + L", " +
                literal_or_null(as_unique) + L", " + literal_or_null(without_index_name(as_unique, index_q)) + L");";
        const std::wstring text =
            unique ? L"quindrel_what := " + pgs_quote_literal(std::wstring_view(step.what)) + L";\r\n" + call + L"\r\n"
                   : guarded_text(call, step.what) + L";\r\n";
        if (pgs_encoder* encoder = m_out.encoder()) {
            // An index whose name or text the script's encoding cannot hold is left out where the
            // table is made too (write_indexes reports it).
            try {
                std::string scratch;
                encoder->append(scratch, tk_unicode_to_utf8(text));
            } catch (const pgs_exception& e) {
                tk_write_log(3, "%s", e.what());
                continue;
            }
        }
        (unique ? keys : others) += text;
    }
    // Once the keys stand, a unique index an ended run made for foreign keys in their place goes,
    // the foreign keys bound to it made again on the key.
    if (!keys.empty())
        keys += L"PERFORM pg_temp.quindrel_drop_fk_indexes(" +
                pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(steps.front().target))) + L"::regclass);\r\n";
    m_keys_lacking = tk_unicode_to_utf8(keys);
    m_indexes_lacking = tk_unicode_to_utf8(others);
}

void pgs_dmp_database::write_merge_functions()
{
    if (m_merge_ready) return;
    m_merge_ready = true;
    const std::string own = pgs_quote_literal(std::string_view(pgs_fk_index_comment));
    const std::string key_columns =
        "ARRAY(SELECT coalesce(a.attname::text, '') FROM unnest(x.indkey[0:x.indnkeyatts - 1]) WITH ORDINALITY AS "
        "e(attnum, ord) LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = e.attnum AND "
        "e.attnum > 0 ORDER BY e.ord)";
    // Whether the table has an index over these key columns (a unique one, a primary key, when
    // asked for); a unique index made for foreign keys counts for none.
    const std::string covers =
        "\r\nSELECT EXISTS (SELECT 1 FROM pg_catalog.pg_index x WHERE x.indrelid = $1 AND x.indisvalid AND "
        "x.indpred IS NULL AND (x.indisprimary OR NOT $3) AND (x.indisunique OR NOT $4) AND "
        "pg_catalog.obj_description(x.indexrelid, 'pg_class') IS DISTINCT FROM " + own + " AND " + key_columns +
        " = $2)\r\n";
    // The index or key made where the table lacks it, as a live merge adds it: a unique index on
    // exactly the key's columns that no constraint has (the key's index of a run ended before
    // it made the key) becomes the key; a table with a primary key of its own gets the key as a
    // unique index.
    const std::string complete =
        "\r\nDECLARE\r\nquindrel_index name;\r\nBEGIN\r\n"
        "IF (SELECT c.relkind FROM pg_catalog.pg_class c WHERE c.oid = quindrel_table) NOT IN ('r', 'p') OR "
        "pg_temp.quindrel_covers(quindrel_table, quindrel_elements, quindrel_primary, quindrel_unique) THEN\r\n"
        "RETURN;\r\nEND IF;\r\n"
        "IF quindrel_primary AND EXISTS (SELECT 1 FROM pg_catalog.pg_index x WHERE x.indrelid = quindrel_table AND "
        "x.indisprimary) THEN\r\n"
        "IF pg_temp.quindrel_covers(quindrel_table, quindrel_elements, false, true) THEN\r\nRETURN;\r\nEND IF;\r\n"
        "quindrel_sql := quindrel_as_unique;\r\nquindrel_unnamed := quindrel_as_unique_unnamed;\r\n"
        "ELSIF quindrel_primary THEN\r\n"
        "SELECT i.relname INTO quindrel_index FROM pg_catalog.pg_index x JOIN pg_catalog.pg_class i ON i.oid = "
        "x.indexrelid JOIN pg_catalog.pg_am m ON m.oid = i.relam WHERE x.indrelid = quindrel_table AND x.indisvalid "
        "AND x.indisunique AND x.indpred IS NULL AND x.indexprs IS NULL AND x.indnatts = x.indnkeyatts AND "
        "0 = ALL(x.indoption::int2[]) AND m.amname = 'btree' AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k "
        "WHERE k.conindid = x.indexrelid AND k.contype IN ('p', 'u', 'x')) AND "
        "pg_catalog.obj_description(x.indexrelid, 'pg_class') IS DISTINCT FROM " + own + " AND " + key_columns +
        " = quindrel_elements ORDER BY x.indexrelid LIMIT 1;\r\n"
        "IF FOUND THEN\r\nEXECUTE format('ALTER TABLE %s ADD CONSTRAINT %I PRIMARY KEY USING INDEX %I', "
        "quindrel_table, quindrel_index, quindrel_index);\r\nRETURN;\r\nEND IF;\r\nEND IF;\r\n"
        // An index name is one of the schema's relation names: taken by another relation, it is
        // left to the server.
        "BEGIN\r\nEXECUTE quindrel_sql;\r\nEXCEPTION WHEN duplicate_table OR duplicate_object THEN\r\n"
        "IF quindrel_unnamed IS NULL THEN\r\nRAISE;\r\nEND IF;\r\nEXECUTE quindrel_unnamed;\r\nEND;\r\nEND\r\n";
    // The unique indexes made for foreign keys that another unique index of the table (not one
    // of them) stands for now: dropped, the foreign keys bound to them made again on it.
    auto set_of = [](const std::string& index) {
        return "(SELECT array_agg(a ORDER BY a) FROM unnest(" + index + ".indkey[0:" + index + ".indnkeyatts - 1]) a)";
    };
    const std::string drop =
        "\r\nDECLARE\r\nquindrel_r record;\r\nquindrel_k record;\r\nquindrel_remake text[];\r\nquindrel_s text;\r\n"
        "BEGIN\r\nFOR quindrel_r IN SELECT o.indexrelid, format('%I.%I', n.nspname, i.relname) AS name FROM "
        "pg_catalog.pg_index o JOIN pg_catalog.pg_class i ON i.oid = o.indexrelid JOIN pg_catalog.pg_namespace n ON "
        "n.oid = i.relnamespace WHERE o.indrelid = quindrel_table AND pg_catalog.obj_description(o.indexrelid, "
        "'pg_class') = " + own + " AND EXISTS (SELECT 1 FROM pg_catalog.pg_index x WHERE x.indrelid = o.indrelid AND "
        "x.indexrelid <> o.indexrelid AND x.indisunique AND x.indisvalid AND x.indimmediate AND x.indpred IS NULL AND "
        "x.indexprs IS NULL AND x.indnkeyatts = o.indnkeyatts AND " + set_of("x") + " = " + set_of("o") +
        " AND pg_catalog.obj_description(x.indexrelid, 'pg_class') IS DISTINCT FROM " + own +
        ") ORDER BY o.indexrelid LOOP\r\nquindrel_remake := '{}';\r\n"
        "FOR quindrel_k IN SELECT format('ALTER TABLE %I.%I', n.nspname, c.relname) AS on_table, "
        "quote_ident(k.conname) AS name, pg_catalog.pg_get_constraintdef(k.oid) AS def FROM pg_catalog.pg_constraint k "
        "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE k.contype = 'f' AND k.conindid = quindrel_r.indexrelid ORDER BY 1, 2 LOOP\r\n"
        "EXECUTE quindrel_k.on_table || ' DROP CONSTRAINT ' || quindrel_k.name;\r\n"
        "quindrel_remake := quindrel_remake || (quindrel_k.on_table || ' ADD CONSTRAINT ' || quindrel_k.name || ' ' || "
        "quindrel_k.def);\r\nEND LOOP;\r\nEXECUTE 'DROP INDEX ' || quindrel_r.name;\r\n"
        "FOREACH quindrel_s IN ARRAY quindrel_remake LOOP\r\nEXECUTE quindrel_s;\r\nEND LOOP;\r\nEND LOOP;\r\nEND\r\n";
    auto quoted = [](const std::string& body) { return tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))); };
    m_out.write("\r\nCREATE OR REPLACE FUNCTION pg_temp.quindrel_covers(regclass, text[], boolean, boolean) RETURNS "
                "boolean LANGUAGE sql STABLE AS " + quoted(covers) + ";\r\n"
                "CREATE OR REPLACE FUNCTION pg_temp.quindrel_complete(quindrel_table regclass, quindrel_elements text[], "
                "quindrel_primary boolean, quindrel_unique boolean, quindrel_sql text, quindrel_unnamed text, "
                "quindrel_as_unique text, quindrel_as_unique_unnamed text) RETURNS void LANGUAGE plpgsql AS " +
                quoted(complete) + ";\r\n"
                "CREATE OR REPLACE FUNCTION pg_temp.quindrel_drop_fk_indexes(quindrel_table regclass) RETURNS void "
                "LANGUAGE plpgsql AS " + quoted(drop) + ";\r\n");
}

void pgs_dmp_database::note_left_out(const std::wstring& what, const std::string& reason)
{
    std::string line = "-- ";
    pgs_append_utf8(line, what);
    line += " was not converted: " + reason;
    // One comment line: a line break in the reason would end the comment.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    try {
        m_out.write(line);
    } catch (const pgs_exception&) {
        // The script's encoding cannot hold a character of the name or of the reason (often the
        // very reason the item was left out): the note names such characters by their code
        // points instead of ending the whole run.
        std::string plain;
        for (const wchar_t c : tk_utf8_to_unicode(line)) {
            if (static_cast<std::uint32_t>(c) < 0x80) {
                plain += static_cast<char>(c);
            } else {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
                plain += code;
            }
        }
        m_out.write(plain);
    }
}

void pgs_dmp_database::create_sequences(const std::vector<udb_sequence>& list)
{
    tk_write_log(2, "pgs_dmp_database::create_sequences");
    if (list.empty()) return;
    end_table_block();
    tk_write_log(3, "Creating sequences (%d items)", static_cast<int>(list.size()));
    m_out.write("\r\n/*\r\nCreate sequences\r\n*/\r\n\r\n");
    for (const udb_sequence& s : list) {
        const std::wstring sql = make_sequence_statement(s);
        tk_write_wlog(3, L"%s", sql.c_str());
        query(sql);
    }
}

void pgs_dmp_database::create_views(const udb_view_list& list)
{
    tk_write_log(2, "pgs_dmp_database::create_views(%d)", static_cast<int>(list.size()));
    end_table_block();
    create_views_by_query(list);
}

void pgs_dmp_database::delete_fk(const udb_relationship& key)
{
    tk_write_wlog(2, L"pgs_dmp_database::delete_fk(%s)", key.name.c_str());
    if (key.name.empty()) {
        // A key without a name cannot be named in DROP CONSTRAINT.
        tk_write_log(3, "A foreign key without a name cannot be dropped");
        return;
    }
    query(L"ALTER TABLE " + pgs_quote(given_table_name(key.table)) + L" DROP CONSTRAINT " + make_one_name(key.name));
}
