#include "pg_target/pgs_dmp_recordset.h"

#include <algorithm>
#include <charconv>

#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_dump.h"
#include "pg_target/pgs_encoding.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_key_statements.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_table_checks.h"
#include "pg_target/pgs_script_writer.h"
#include "pg_target/pgs_table_builder.h"
#include "pg_target/pgs_validators.h"

namespace {

// Bytes of binary data turned into hexadecimal per write of a large value.
constexpr std::size_t hex_chunk_bytes = 131072;

// The temporary table's name in CREATE TEMP TABLE (stage_ident qualified).
constexpr const char* stage_table = "quindrel_rows";

bool case_sens()
{
    return pgs_engine::get_instance()->is_case_sens;
}

// A column name as one SQL identifier: folded (unless names are case-sensitive) and quoted
// whole, dots included.
std::string column_ident(const std::wstring& name, bool cs)
{
    std::string out;
    pgs_append_identifier(out, pgs_fold_name(name, cs));
    return out;
}

// A text as a SQL literal, in UTF-8.
std::string utf8_literal(const std::wstring& text)
{
    return tk_unicode_to_utf8(pgs_quote_literal(std::wstring_view(text)));
}

}  // namespace

pgs_dmp_recordset::pgs_dmp_recordset(pgs_script_writer& out, pgs_dmp_database* database,
                                     const pgs_qualified_name& relation, const std::wstring& table,
                                     const udb_schema& columns, std::vector<std::wstring> names,
                                     std::vector<std::wstring> source_names,
                                     const std::vector<std::wstring>& column_types)
    : pgs_dmp_recordset(out, database, table, pgs_written_name{relation}, columns, std::move(names),
                        std::move(source_names), column_types)
{
}

pgs_dmp_recordset::pgs_dmp_recordset(pgs_script_writer& out, pgs_dmp_database* database,
                                     const std::wstring& table, const pgs_written_name& written,
                                     const udb_schema& columns, std::vector<std::wstring> names,
                                     std::vector<std::wstring> source_names,
                                     const std::vector<std::wstring>& column_types)
    : udb_recordset(database, table, 0), m_out(&out), m_plain_names(std::move(names)), m_source_names(std::move(source_names)),
      m_database(database)
{
    tk_write_wlog(1, L"pgs_dmp_recordset::pgs_dmp_recordset(%s)", table.c_str());
    const bool cs = case_sens();
    // A deep copy: the recordset owns its column descriptors.
    schema.seed = columns.seed;
    schema.increment = columns.increment;
    schema.reserve(columns.size());
    m_column_idents.reserve(columns.size());
    std::vector<pgs_column_plan> plans;
    plans.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const t_ftd& c = columns[i];
        schema.add_column(c);
        m_column_idents.push_back(column_ident(m_plain_names[i], cs));
        if (m_source_names.size() <= i) m_source_names.push_back(m_plain_names[i]);
        plans.push_back(pgs_plan_declared_column(c, m_plain_names[i],
                                                 i < column_types.size() ? column_types[i] : std::wstring()));
        if (c.auto_increment) m_serial_column = static_cast<int>(i);
        m_copy_layout.field_of_column.push_back(static_cast<int>(i));
    }
    // Its statements quote the table's name, and refusals name the table alone.
    pgs_append_utf8(m_table_ident, pgs_quote(written));
    m_target_ident = m_table_ident;
    m_relation = tk_unicode_to_utf8(written.name.name);
    for (const std::wstring& type : column_types) m_column_types.push_back(tk_unicode_to_utf8(type));

    m_rows = pgs_row_builder(std::move(plans));
    // A NULL for a NOT NULL column would stop the load at this row (psql with ON_ERROR_STOP),
    // or lose the whole COPY block with it: the row fails here instead, with the server's own
    // words. A live table leaves this to the server, whose triggers may still fill the value.
    m_rows.refuse_nulls(m_relation);
    // The COPY form has always written a missing value of a NOT NULL text column as the empty
    // text, and loads of earlier scripts hold such rows.
    m_rows.set_empty_text_for_missing(true);
    m_rows.set_large_value_size(large_value_size);
}

pgs_dmp_recordset::~pgs_dmp_recordset()
{
    tk_write_log(2, "pgs_dmp_recordset::dtor");
    if (m_finished) return;
    try {
        finish();
    } catch (const std::exception& e) {
        // The writer keeps the failure; the database's next write or close reports it.
        tk_write_log(3, "%s", e.what());
    } catch (...) {
        tk_write_log(3, "UNKNOWN ERROR");
    }
}

void pgs_dmp_recordset::finish()
{
    if (m_finished) return;
    m_finished = true;
    flush_group();
    if (m_copy_open) m_buffer += copy_block_end();
    const bool completes = m_staged && m_rule != pgs_existing_table::keep &&
                           !(m_keys_lacking.empty() && m_indexes_lacking.empty() && m_null_counted.empty());
    if (m_stage_open && m_routed) {
        m_buffer += "\\if :" + m_variable + "\r\n" + sequence_statement() + "\\else\r\nDROP TABLE " + stage_ident +
                    ";\r\n\\endif\r\n";
    } else if (m_stage_open) {
        m_buffer += close_stage();
    } else if (completes) {
        // No rows: a table that is there is still made complete.
        m_database->end_table_block();
        m_buffer += "\\if :" + m_variable + "\r\n\\else\r\n" + add_lacking_keys(false) + complete_after_rows() +
                    "\\endif\r\n";
    } else {
        m_buffer += sequence_statement();
    }
    if (!m_buffer.empty()) {
        std::string pending;
        pending.swap(m_buffer);
        m_out->write(pending);
    }
    // The circle's last table without rows of its own still sends those its tables held back.
    bool circle_sent = false;
    if (m_closes_circle && !m_stage_open) {
        const std::string block = circle_block();
        if (!block.empty()) {
            m_database->end_table_block();
            m_out->write(block);
            circle_sent = true;
        }
    }
    // What follows the rows (NOT NULL, indexes) belongs to a table the script creates.
    if (m_stage_open || completes || circle_sent) m_database->reopen_table_block();
    if (!m_after_rows.empty()) m_out->write(m_after_rows);
}

std::string pgs_dmp_recordset::sequence_statement() const
{
    if (!m_rows_written || m_serial_column < 0) return std::string();
    // The serial column continues after the highest value loaded, or where its sequence
    // already stood when that is further (a restart from the source's seed); the sequence
    // is the one the column owns. A column without a sequence is left alone.
    const std::string& col = m_column_idents[static_cast<std::size_t>(m_serial_column)];
    std::string column_text;
    pgs_append_utf8(column_text, pgs_fold_name(m_plain_names[static_cast<std::size_t>(m_serial_column)], case_sens()));
    std::string sequence = "pg_get_serial_sequence(";
    pgs_append_literal(sequence, std::string_view(m_table_ident));
    sequence += ", ";
    pgs_append_literal(sequence, std::string_view(column_text));
    sequence += ")";
    const VARTYPE kind = schema.columns()[static_cast<std::size_t>(m_serial_column)]->vartype;
    return pgs_sequence_after_rows(sequence, m_table_ident, col, schema.seed, kind == VT_R4 || kind == VT_R8) +
           ";\r\n";
}

void pgs_dmp_recordset::stage_rows(pgs_existing_table rule, std::string variable, std::vector<std::size_t> key,
                                   std::vector<std::string> key_targets)
{
    m_staged = rule != pgs_existing_table::replace && m_database && !variable.empty();
    m_rule = rule;
    m_variable = std::move(variable);
    m_key = std::move(key);
    m_key_targets = std::move(key_targets);
    if (!m_staged) return;
    m_target_ident = stage_ident;
    m_order_ident = pgs_quote_identifier(std::string_view(unused_column_name()));
}

std::string pgs_dmp_recordset::unused_column_name() const
{
    // The stage numbers its rows in a column of its own, named unlike any of the table's.
    std::wstring order = L"#";
    while (std::find(m_plain_names.begin(), m_plain_names.end(), order) != m_plain_names.end()) order += L'#';
    return tk_unicode_to_utf8(order);
}

void pgs_dmp_recordset::route_rows(std::string variable, std::string into)
{
    m_routed = m_database && !variable.empty() && !into.empty();
    if (!m_routed) return;
    m_variable = std::move(variable);
    m_target_ident = ":" + into;
    m_order_ident = pgs_quote_identifier(std::string_view(unused_column_name()));
}

std::string pgs_dmp_recordset::open_stage() const
{
    // The columns take the types CREATE TABLE declares, which the rows were checked against,
    // so the rows load into the stage whatever the table that was there holds.
    // The stage of the table before was dropped after its rows.
    // COPY rows are numbered by the identity, INSERT rows carry their numbers (a group the
    // server refused and sent again one row at a time keeps them).
    std::string text = std::string("CREATE TEMP TABLE ") + stage_table + " (" + m_order_ident +
                       " bigint GENERATED BY DEFAULT AS IDENTITY";
    for (std::size_t i = 0; i < m_column_idents.size(); ++i) {
        text += ", " + m_column_idents[i] + " ";
        text += i < m_column_types.size() && !m_column_types[i].empty() ? m_column_types[i] : std::string("text");
    }
    return text + ");\r\n";
}

std::string pgs_dmp_recordset::close_stage() const
{
    std::string columns;
    for (std::size_t i = 0; i < m_column_idents.size(); ++i) columns += (i ? ", " : "") + m_column_idents[i];
    const bool merging = m_rule != pgs_existing_table::keep;
    std::string text = m_before_staged + "\\if :" + m_variable + "\r\n";
    // The table was made just now: every row goes in, in the order the source gave them.
    text += "INSERT INTO " + m_table_ident + "(" + columns + ") SELECT " + columns + " FROM " + stage_ident +
            " ORDER BY " + m_order_ident + ";\r\n";
    if (merging) text += forget_rows();
    if (!merging) text += sequence_statement();
    if (merging) text += "\\else\r\n" + let_columns_take_null() + merge_block() + complete_after_rows();
    text += "\\endif\r\n";
    if (merging) text += sequence_statement();
    if (holds_rows() && m_in_circle && !m_closes_circle) {
        // The rows a foreign key still refuses wait for the circle's last table.
        const std::string held = m_database->next_held_stage();
        m_database->circle_held().push_back(held_parts("pg_temp." + held));
        return text + "ALTER TABLE " + stage_ident + " RENAME TO " + held + ";\r\n";
    }
    if (m_closes_circle) text += circle_block();
    return text + "DROP TABLE " + stage_ident + ";\r\n";
}

bool pgs_dmp_recordset::holds_rows() const noexcept
{
    return m_retry_keys && m_staged && !m_key.empty() &&
           (m_rule == pgs_existing_table::merge || m_rule == pgs_existing_table::synchronize);
}

pgs_dmp_recordset::merge_insert pgs_dmp_recordset::merge_insert_parts() const
{
    merge_insert m;
    for (std::size_t i = 0; i < m_key.size(); ++i)
        m.key.push_back(i < m_key_targets.size() && !m_key_targets[i].empty() ? m_key_targets[i]
                                                                               : m_column_idents[m_key[i]]);
    m.conflict = pgs_conflict_clause(m_rule == pgs_existing_table::synchronize, m.key, m_column_idents);
    for (std::size_t i = 0; i < m_column_idents.size(); ++i) {
        m.columns += (i ? ", " : "") + m_column_idents[i];
        m.values += (i ? ", quindrel_row." : "quindrel_row.") + m_column_idents[i];
    }
    return m;
}

std::string pgs_dmp_recordset::forget_rows() const
{
    return holds_rows() && m_in_circle ? "DELETE FROM " + std::string(stage_ident) + ";\r\n" : std::string();
}

pgs_held_stage pgs_dmp_recordset::held_parts(const std::string& stage) const
{
    const merge_insert m = merge_insert_parts();
    const std::string& conflict = m.conflict;
    const std::string& columns = m.columns;
    const std::string& values = m.values;
    const std::string insert = "INSERT INTO " + m_table_ident + "(" + columns + ") ";
    pgs_held_stage held;
    held.stage = stage;
    held.order = m_order_ident;
    held.insert_row = insert + "VALUES (" + values + ")" + conflict;
    held.insert_some = insert + "SELECT " + columns + " FROM " + stage;
    held.conflict = conflict;
    held.warning = "RAISE WARNING '%', " + utf8_literal(L"Row ") + " || quindrel_row." + m_order_ident + " || " +
                   utf8_literal(L" of table '" + name + L"' was refused: ") + " || SQLERRM;";
    return held;
}

namespace {

// The variables retry_held_rows needs, for `sets` sets.
std::string retry_variables(std::size_t sets)
{
    std::string text = "quindrel_stored bigint;\r\nquindrel_n bigint;\r\nquindrel_todo int[];\r\nquindrel_lo int;\r\n"
                       "quindrel_hi int;\r\nquindrel_span int;\r\nquindrel_back boolean;\r\n";
    for (std::size_t k = 0; k < sets; ++k) text += "quindrel_ids_" + std::to_string(k) + " bigint[];\r\n";
    return text;
}

// PL/pgSQL (quindrel_row record and retry_variables declared) that sends the rows held in
// `sets` again, pass after pass while a pass stores any. A pass sends the same share of every
// set's rows (all of them first) in one statement, the INSERT of each set but the last in WITH,
// so the server checks their foreign keys once, after all of them: rows that refer to each other
// across the tables go in together. A refused share goes again in halves, in the rows' order and
// against it by turns (rows that refer to later rows go in within one pass, and so do rows that
// refer to earlier ones), down to a share of one row of the longest set, whose rows then go one
// at a time: a row a foreign key refuses stays for the next pass, one refused otherwise is named
// and taken out. What a foreign key still refuses stays held.
std::string retry_held_rows(const std::vector<pgs_held_stage>& sets)
{
    const auto ids = [](std::size_t k) { return "quindrel_ids_" + std::to_string(k); };
    const auto share = [&](std::size_t k) {
        return " WHERE " + sets[k].order + " = ANY (" + ids(k) + "[quindrel_lo * cardinality(" + ids(k) +
               ") / quindrel_span + 1 : quindrel_hi * cardinality(" + ids(k) + ") / quindrel_span])";
    };
    std::string body = "quindrel_back := false;\r\nLOOP\r\nquindrel_stored := 0;\r\nquindrel_span := 0;\r\n";
    for (std::size_t k = 0; k < sets.size(); ++k)
        body += ids(k) + " := ARRAY(SELECT " + sets[k].order + " FROM " + sets[k].stage + " ORDER BY " + sets[k].order +
                ");\r\nquindrel_span := greatest(quindrel_span, cardinality(" + ids(k) + "));\r\n";
    body += "EXIT WHEN quindrel_span = 0;\r\nquindrel_todo := ARRAY[0, quindrel_span];\r\n"
            "WHILE cardinality(quindrel_todo) > 0 LOOP\r\n"
            "quindrel_lo := quindrel_todo[cardinality(quindrel_todo) - 1];\r\n"
            "quindrel_hi := quindrel_todo[cardinality(quindrel_todo)];\r\n"
            "quindrel_todo := quindrel_todo[1:cardinality(quindrel_todo) - 2];\r\nBEGIN\r\n";
    for (std::size_t k = 0; k + 1 < sets.size(); ++k)
        body += (k == 0 ? "WITH quindrel_held_" : ", quindrel_held_") + std::to_string(k) + " AS (" +
                sets[k].insert_some + share(k) + " ORDER BY " + sets[k].order + sets[k].conflict + ")" +
                (k + 2 == sets.size() ? "\r\n" : "");
    body += sets.back().insert_some + share(sets.size() - 1) + " ORDER BY " + sets.back().order + sets.back().conflict +
            ";\r\n";
    for (std::size_t k = 0; k < sets.size(); ++k)
        body += "DELETE FROM " + sets[k].stage + share(k) +
                ";\r\nGET DIAGNOSTICS quindrel_n = ROW_COUNT;\r\nquindrel_stored := quindrel_stored + quindrel_n;\r\n";
    body += "EXCEPTION WHEN others THEN\r\nIF quindrel_hi - quindrel_lo > 1 AND quindrel_back THEN\r\n"
            "quindrel_todo := quindrel_todo || ARRAY[quindrel_lo, (quindrel_lo + quindrel_hi) / 2, "
            "(quindrel_lo + quindrel_hi) / 2, quindrel_hi];\r\n"
            "ELSIF quindrel_hi - quindrel_lo > 1 THEN\r\n"
            "quindrel_todo := quindrel_todo || ARRAY[(quindrel_lo + quindrel_hi) / 2, quindrel_hi, quindrel_lo, "
            "(quindrel_lo + quindrel_hi) / 2];\r\nELSE\r\n";
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const std::string this_row = "DELETE FROM " + sets[k].stage + " WHERE " + sets[k].order + " = quindrel_row." +
                                     sets[k].order + ";\r\n";
        body += "FOR quindrel_row IN SELECT * FROM " + sets[k].stage + share(k) + " ORDER BY " + sets[k].order +
                " LOOP\r\nBEGIN\r\n" + sets[k].insert_row + ";\r\n" + this_row +
                "quindrel_stored := quindrel_stored + 1;\r\nEXCEPTION WHEN others THEN\r\n"
                "IF SQLSTATE <> '23503' THEN\r\n" + sets[k].warning + "\r\n" + this_row +
                "END IF;\r\nEND;\r\nEND LOOP;\r\n";
    }
    return body + "END IF;\r\nEND;\r\nEND LOOP;\r\nEXIT WHEN quindrel_stored = 0;\r\n"
                  "quindrel_back := NOT quindrel_back;\r\nEND LOOP;\r\n";
}

// PL/pgSQL (quindrel_row record declared): each row still held in `sets`, tried once more and
// named with the server's words where it is refused.
std::string refuse_held_rows(const std::vector<pgs_held_stage>& sets)
{
    std::string body;
    for (const pgs_held_stage& set : sets)
        body += "FOR quindrel_row IN SELECT * FROM " + set.stage + " ORDER BY " + set.order +
                " LOOP\r\nBEGIN\r\n" + set.insert_row + ";\r\nEXCEPTION WHEN others THEN\r\n" + set.warning +
                "\r\nEND;\r\nEND LOOP;\r\n";
    return body;
}

}  // namespace

std::string pgs_dmp_recordset::circle_block() const
{
    std::vector<pgs_held_stage> sets = std::move(m_database->circle_held());
    m_database->circle_held().clear();
    const std::size_t before = sets.size();
    if (holds_rows() && m_stage_open) sets.push_back(held_parts(stage_ident));
    if (sets.empty()) return std::string();
    // A row updated to the source's keeps the source's values, as in the tables' own blocks.
    const std::string keep_values = m_rule == pgs_existing_table::synchronize
                                        ? std::string("PERFORM set_config('") + pgs_rows_from_source_setting +
                                              "', 'on', true);\r\n"
                                        : std::string();
    const std::string body = "\r\n#variable_conflict use_column\r\nDECLARE quindrel_row record;\r\n" +
                             retry_variables(sets.size()) + "BEGIN\r\n" + keep_values + retry_held_rows(sets) +
                             refuse_held_rows(sets) + "END\r\n";
    std::string text = "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))) + ";\r\n";
    for (std::size_t k = 0; k < before; ++k) text += "DROP TABLE " + sets[k].stage + ";\r\n";
    return text;
}

std::string pgs_dmp_recordset::let_columns_take_null() const
{
    // A date or time without a PostgreSQL form arrived as NULL in a column NOT NULL in the
    // source: a table there (an earlier run's, say) that has it NOT NULL takes the row as the
    // table the script would make does. A column the server keeps NOT NULL (of its primary
    // key) refuses such rows, each named by the merge.
    const std::vector<std::uint64_t>& nulls = m_rows.nulls_written();
    std::string body;
    const bool keeps_rows = m_rule == pgs_existing_table::merge;
    std::string columns, fields;
    for (std::size_t i = 0; i < m_column_idents.size(); ++i) {
        columns += (i ? ", " : "") + m_column_idents[i];
        fields += (i ? ", ($1)." : "($1).") + m_column_idents[i];
    }
    auto text = [](const std::string& sql) { return pgs_quote_literal(std::string_view(sql)); };
    for (std::size_t i = 0; i < nulls.size() && i < m_column_idents.size(); ++i) {
        if (nulls[i] == 0) continue;
        const std::string drop =
            "ALTER TABLE " + m_table_ident + " ALTER COLUMN " + m_column_idents[i] + " DROP NOT NULL;\r\n";
        if (!keeps_rows) {
            body += "BEGIN\r\n" + drop + "EXCEPTION WHEN others THEN NULL;\r\nEND;\r\n";
            continue;
        }
        // A merge passes over a row whose key the table holds: such a row is taken out of the
        // stage (the NOT NULL there would refuse it first), and the NOT NULL goes only where a
        // row with NULL goes in. Tried first and undone: all such rows at once, and where only
        // some went in (or one was refused for another reason), one at a time.
        const std::string with_null = std::string(" FROM ") + stage_ident + " WHERE " + m_column_idents[i] + " IS NULL";
        const std::string trial_all = "INSERT INTO " + m_table_ident + "(" + columns + ") SELECT " + columns + with_null;
        const std::string trial_one = "INSERT INTO " + m_table_ident + "(" + columns + ") SELECT " + fields;
        body += "quindrel_go := false;\r\nquindrel_n := 0;\r\nBEGIN\r\n" + drop + "EXECUTE " + text(trial_all) +
                " || quindrel_on;\r\nGET DIAGNOSTICS quindrel_n = ROW_COUNT;\r\nRAISE SQLSTATE 'QN000';\r\n"
                "EXCEPTION WHEN SQLSTATE 'QN000' THEN NULL;\r\nWHEN others THEN quindrel_n := -1;\r\nEND;\r\n"
                "EXECUTE " + text("SELECT count(*)" + with_null) + " INTO quindrel_all;\r\n"
                "IF quindrel_n = quindrel_all THEN\r\nquindrel_go := true;\r\nELSIF quindrel_n = 0 THEN\r\nEXECUTE " +
                text("DELETE" + with_null) + ";\r\nELSE\r\n"
                "FOR quindrel_row IN EXECUTE " + text("SELECT *" + with_null) + " LOOP\r\nquindrel_n := 0;\r\n"
                "BEGIN\r\n" + drop + "EXECUTE " + text(trial_one) +
                " || quindrel_on USING quindrel_row;\r\nGET DIAGNOSTICS quindrel_n = ROW_COUNT;\r\n"
                "RAISE SQLSTATE 'QN000';\r\nEXCEPTION WHEN SQLSTATE 'QN000' THEN NULL;\r\n"
                "WHEN others THEN quindrel_n := -1;\r\nEND;\r\n"
                "IF quindrel_n = 0 THEN\r\nEXECUTE " +
                text(std::string("DELETE FROM ") + stage_ident + " WHERE " + m_order_ident + " = $1") +
                " USING quindrel_row." + m_order_ident + ";\r\nELSIF quindrel_n > 0 THEN\r\nquindrel_go := true;\r\n"
                "END IF;\r\nEND LOOP;\r\nEND IF;\r\n"
                "IF quindrel_go THEN\r\nBEGIN\r\n" + drop + "EXCEPTION WHEN others THEN NULL;\r\nEND;\r\nEND IF;\r\n";
    }
    if (body.empty()) return body;
    std::string head = "\r\nDECLARE\r\nquindrel_on text;\r\nquindrel_n bigint;\r\nquindrel_all bigint;\r\n"
                       "quindrel_go boolean;\r\nquindrel_row " +
                       std::string(stage_ident) + ";\r\nBEGIN\r\nIF (SELECT relkind FROM pg_class WHERE oid = to_regclass(" +
                       pgs_quote_literal(std::string_view(m_table_ident)) + ")) IN ('r', 'p', 'f') THEN\r\n";
    if (keeps_rows) head += conflict_target_statement();
    body = head + body + "END IF;\r\nEND\r\n";
    return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))) + ";\r\n";
}

std::string pgs_dmp_recordset::add_lacking_keys(bool merging) const
{
    if (m_keys_lacking.empty()) return std::string();
    // All or none, as a live merge adds them: a key the rows there do not allow leaves the
    // table as it was, and none of the rows go in.
    const std::string block = "DECLARE\r\nquindrel_what text;\r\nBEGIN\r\n" + m_keys_lacking +
                              "EXCEPTION WHEN others THEN\r\nRAISE WARNING '%', quindrel_what || " +
                              pgs_quote_literal(std::string_view(merging ? " is missing and could not be added, so no "
                                                                           "rows were merged: "
                                                                         : " is missing and could not be added: ")) +
                              " || SQLERRM;\r\n" + (merging ? forget_rows() + "RETURN;\r\n" : "") + "END;\r\n";
    if (merging) return block;
    return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode("\r\n" + block))) + ";\r\n";
}

std::string pgs_dmp_recordset::complete_after_rows() const
{
    // A column NOT NULL in the source that received no NULL here takes its NOT NULL back, as in
    // a table the script makes (a table an ended run made before it got it).
    const std::vector<std::uint64_t>& nulls = m_rows.nulls_written();
    const std::string relation = pgs_quote_literal(std::string_view(m_table_ident));
    std::string text;
    for (const std::size_t i : m_null_counted) {
        if (i >= m_column_idents.size() || (i < nulls.size() && nulls[i] != 0)) continue;
        const std::wstring column = pgs_truncate_identifier(m_plain_names[i]);
        const std::wstring body =
            L"IF NOT coalesce((SELECT a.attnotnull FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = "
            L"a.attrelid WHERE a.attrelid = to_regclass(" + tk_utf8_to_unicode(relation) + L") AND a.attname = " +
            pgs_quote_literal(std::wstring_view(column)) +
            L" AND NOT a.attisdropped AND c.relkind IN ('r', 'p')), true) THEN\r\nEXECUTE " +
            pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode("ALTER TABLE " + m_table_ident + " ALTER COLUMN " +
                                                                   m_column_idents[i] + " SET NOT NULL"))) +
            L";\r\nEND IF;";
        text += tk_unicode_to_utf8(pgs_dmp_database::guarded_text(
                    body, L"NOT NULL of column '" + column + L"' of table '" + name + L"'")) +
                ";\r\n";
    }
    return text + m_indexes_lacking;
}

std::string pgs_dmp_recordset::conflict_target_statement() const
{
    if (!m_key.empty()) {
        std::vector<std::string> key;
        for (std::size_t i = 0; i < m_key.size(); ++i)
            key.push_back(i < m_key_targets.size() && !m_key_targets[i].empty() ? m_key_targets[i]
                                                                                : m_column_idents[m_key[i]]);
        return "quindrel_on := " + pgs_quote_literal(std::string_view(pgs_conflict_clause(false, key, {}))) + ";\r\n";
    }
    // The table's own key, as the merge finds it (none: the rows are appended).
    const std::string regclass = pgs_quote_literal(std::string_view(m_table_ident)) + "::regclass";
    return "SELECT ' ON CONFLICT (' || string_agg(quote_ident(a.attname), ', ' ORDER BY k.n) || ') DO NOTHING' INTO "
           "quindrel_on FROM (SELECT i.indkey FROM pg_index AS i WHERE i.indrelid = " + regclass +
           " AND i.indisunique AND i.indpred IS NULL AND i.indexprs IS NULL ORDER BY i.indisprimary DESC, "
           "i.indexrelid LIMIT 1) AS x CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, "
           "n) JOIN pg_attribute AS a ON a.attrelid = " + regclass + " AND a.attnum = k.attnum;\r\n"
           "quindrel_on := coalesce(quindrel_on, '');\r\n";
}

std::string pgs_dmp_recordset::merge_block() const
{
    const merge_insert m = merge_insert_parts();
    const std::vector<std::string>& key = m.key;
    const std::string& conflict = m.conflict;
    const std::string& columns = m.columns;
    const std::string& values = m.values;
    const std::wstring table = name;
    const std::string insert = "INSERT INTO " + m_table_ident + "(" + columns + ") ";
    const std::string staged = std::string(" FROM ") + stage_ident + " ORDER BY " + m_order_ident;

    // A name held by a relation that is not a table (said where the table would be made):
    // no row goes there.
    std::string not_a_table = "IF (SELECT relkind FROM pg_class WHERE oid = to_regclass(" +
                              pgs_quote_literal(std::string_view(m_table_ident)) +
                              ")) NOT IN ('r', 'p', 'f') THEN\r\nRETURN;\r\nEND IF;\r\n";
    // A row updated to the source's keeps the source's values: the trigger of ON UPDATE
    // CURRENT_TIMESTAMP leaves them to this block.
    if (m_rule == pgs_existing_table::synchronize)
        not_a_table += std::string("PERFORM set_config('") + pgs_rows_from_source_setting + "', 'on', true);\r\n";
    if (key.empty()) {
        // The source gave no key (it has none, or indexes are left out): the rows merge on the
        // key the table there has, as a live run does, its primary key, else its first unique
        // key; only a table without one gets them appended.
        std::string all_sets, fields;
        for (std::size_t i = 0; i < m_column_idents.size(); ++i) {
            all_sets += (i ? ", " : "") + m_column_idents[i] + " = EXCLUDED." + m_column_idents[i];
            fields += (i ? ", ($1)." : "($1).") + m_column_idents[i];
        }
        const std::string regclass = pgs_quote_literal(std::string_view(m_table_ident)) + "::regclass";
        std::string body = std::string("\r\n#variable_conflict use_column\r\nDECLARE quindrel_row ") + stage_ident +
               "; quindrel_on text;\r\nBEGIN\r\n" + not_a_table + add_lacking_keys(true) +
               "SELECT string_agg(quote_ident(a.attname), ', ' ORDER BY k.n) INTO quindrel_on FROM (SELECT "
               "i.indkey FROM pg_index AS i WHERE i.indrelid = " + regclass +
               " AND i.indisunique AND i.indpred IS NULL AND i.indexprs IS NULL ORDER BY i.indisprimary DESC, "
               "i.indexrelid LIMIT 1) AS x CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, "
               "n) JOIN pg_attribute AS a ON a.attrelid = " + regclass + " AND a.attnum = k.attnum;\r\n"
               "IF quindrel_on IS NULL THEN\r\nquindrel_on := '';\r\nRAISE WARNING '%', " +
               utf8_literal(L"Table '" + table +
                       L"': the table has no primary or unique key to merge on: its rows were appended.") +
               ";\r\nELSE\r\nquindrel_on := ' ON CONFLICT (' || quindrel_on || ') " +
               (m_rule == pgs_existing_table::synchronize ? "DO UPDATE SET " + all_sets : std::string("DO NOTHING")) +
               "';\r\nEND IF;\r\n";
        auto text = [](const std::string& sql) { return pgs_quote_literal(std::string_view(sql)); };
        body += "BEGIN\r\nEXECUTE " + text(insert + "SELECT " + columns + staged) + " || quindrel_on;\r\nRETURN;\r\n" +
                "EXCEPTION\r\nWHEN syntax_error_or_access_rule_violation THEN\r\nRAISE WARNING '%', " +
                utf8_literal(L"Table '" + table + L"': its rows were not merged: ") + " || SQLERRM;\r\nRETURN;\r\n" +
                "WHEN others THEN NULL;\r\nEND;\r\n";
        body += "FOR quindrel_row IN SELECT *" + staged + " LOOP\r\nBEGIN\r\nEXECUTE " +
                text(insert + "SELECT " + fields) + " || quindrel_on USING quindrel_row;\r\n" +
                "EXCEPTION WHEN others THEN\r\nRAISE WARNING '%', " + utf8_literal(L"Row ") + " || quindrel_row." +
                m_order_ident + " || " + utf8_literal(L" of table '" + table + L"' was refused: ") +
                " || SQLERRM;\r\nEND;\r\nEND LOOP;\r\nEND\r\n";
        return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))) + ";\r\n";
    }
    // Columns win over the block's variable wherever a name could be either.
    const bool holds = holds_rows();
    const std::string forget = forget_rows();
    if (!forget.empty()) not_a_table.insert(not_a_table.find("RETURN;"), forget);
    std::string body = "\r\n#variable_conflict use_column\r\nDECLARE quindrel_row record;\r\n" +
                       (holds ? retry_variables(1) : std::string()) +
                       "BEGIN\r\n" + not_a_table + add_lacking_keys(true);
    // All rows in one statement; when the server refuses any of them, one row at a time, so
    // only the refused ones stay out, each named. A table that cannot take the rows at all
    // (a column it lacks, no unique index on the key) is said once.
    body += "BEGIN\r\n" + insert + "SELECT " + columns + staged + conflict + ";\r\n" + forget + "RETURN;\r\n" +
            "EXCEPTION\r\nWHEN syntax_error_or_access_rule_violation THEN\r\nRAISE WARNING '%', " +
            utf8_literal(L"Table '" + table + L"': its rows were not merged: ") + " || SQLERRM;\r\n" + forget +
            "RETURN;\r\nWHEN others THEN NULL;\r\nEND;\r\n";
    if (holds) {
        // A row a foreign key refuses may refer to a row after it: it goes again once those
        // are in. In a circle of tables, what is still refused waits for its last table.
        const std::vector<pgs_held_stage> own{held_parts(stage_ident)};
        body += retry_held_rows(own);
        if (!m_in_circle) body += refuse_held_rows(own);
        body += "END\r\n";
        return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))) + ";\r\n";
    }
    body += "FOR quindrel_row IN SELECT *" + staged + " LOOP\r\nBEGIN\r\n" + insert + "VALUES (" + values + ")" +
            conflict + ";\r\nEXCEPTION WHEN others THEN\r\nRAISE WARNING '%', " + utf8_literal(L"Row ") +
            " || quindrel_row." + m_order_ident + " || " + utf8_literal(L" of table '" + table + L"' was refused: ") +
            " || SQLERRM;\r\nEND;\r\nEND LOOP;\r\nEND\r\n";
    return "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))) + ";\r\n";
}

void pgs_dmp_recordset::append_record(udb_record& record)
{
    const bool fast = pgs_engine::get_instance()->fast_insert && !m_rows_by_insert;
    tk_write_log(1, "pgs_dmp_recordset::append_record(schema size=%d, record size=%d",
                 static_cast<int>(schema.size()), static_cast<int>(record.size()));
    tk_write_log(1, "fast_insert=%d", fast ? 1 : 0);
    if (record.size() != schema.size()) throw udb_structure_exception();
    for (std::size_t i = 0; i < record.size(); ++i)
        if (!record.get(i)) throw udb_structure_exception();
    if (m_finished) throw tk_exception("The rows of this table have already been finished.", 1);

    if ((m_staged || m_routed) && !m_stage_open) {
        // The rows stand outside the table's conditional block: psql reads the lines of a COPY
        // in a branch it skips as SQL.
        m_database->end_table_block();
        if (m_routed)
            m_out->write("\\if :" + m_variable + "\r\n\\else\r\n" + open_stage() + "\\endif\r\n");
        else
            m_out->write(open_stage());
        m_stage_open = true;
    }
    if (fast) {
        flush_group();
        copy_append(record);
    } else {
        // INSERT statements must not land inside an open COPY block.
        if (m_copy_open) end_copy_block();
        insert_append(record);
    }
    m_rows_written = true;
    ++record_count;
}

void pgs_dmp_recordset::end_copy_block()
{
    m_buffer += copy_block_end();
    m_out->write(m_buffer);
    m_buffer.clear();
}

namespace {

bool has_high_byte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A declared type whose values the raw block keeps as text: a string type (the table's column
// casts the text as an assignment does, checking its length), or JSON (cast explicitly).
bool kept_as_text(const std::string& type, bool& cast)
{
    std::string upper;
    for (char c : type) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    cast = upper.rfind("JSON", 0) == 0;
    return cast || upper.rfind("VARCHAR", 0) == 0 || upper.rfind("CHAR", 0) == 0 || upper.rfind("TEXT", 0) == 0 ||
           upper.rfind("BPCHAR", 0) == 0;
}

// The temporary table of a raw COPY block.
constexpr const char* raw_table = "quindrel_raw_rows";

}  // namespace

bool pgs_dmp_recordset::raw_copy_possible() const
{
    if (!m_database || m_column_types.size() != m_column_idents.size()) return false;
    return std::none_of(m_column_types.begin(), m_column_types.end(), [](const std::string& t) { return t.empty(); });
}

bool pgs_dmp_recordset::row_is_wide(std::string_view text, const udb_record& record) const
{
    if (has_high_byte(text)) return true;
    for (const auto& large : m_rows.large_values()) {
        const ole_variant& value = record[large.field];
        if (value.is_binary()) continue;
        if (const std::string* utf8 = value.utf8_text()) {
            if (has_high_byte(*utf8)) return true;
        } else if (value.get_vt() == VT_BSTR) {
            const std::wstring& text = value.get_wstring();
            if (std::any_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) >= 0x80; }))
                return true;
        }
    }
    return false;
}

void pgs_dmp_recordset::open_copy_block(bool raw)
{
    m_copy_head_at = m_buffer.size();
    m_copy_head_kept = true;
    m_copy_lines = 0;
    m_copy_first = record_count;
    std::string columns = "(";
    for (std::size_t i = 0; i < m_column_idents.size(); ++i) columns += (i ? "," : "") + m_column_idents[i];
    columns += ")";
    if (raw) {
        // The COPY statement is ended after the \endif, so its data follows it in both cases.
        std::string stage = std::string("CREATE TEMP TABLE ") + raw_table + " (" +
                            pgs_quote_identifier(std::string_view(unused_column_name())) +
                            " bigint GENERATED BY DEFAULT AS IDENTITY";
        for (std::size_t i = 0; i < m_column_idents.size(); ++i) {
            bool cast = false;
            const bool text = m_rows.columns()[i].value.kind == pgs_value_kind::text &&
                              kept_as_text(m_column_types[i], cast);
            stage += ", " + m_column_idents[i] + " " + (text ? std::string("text") : m_column_types[i]);
        }
        m_buffer += m_database->take_encoding_probe() + "\\if :quindrel_raw\r\n" + stage +
                    ");\r\nSET client_encoding = :'quindrel_db_encoding';\r\nCOPY pg_temp." + raw_table + columns +
                    "\r\n\\else\r\nCOPY " + m_target_ident + columns + "\r\n\\endif\r\nFROM stdin;\n";
    } else {
        m_buffer += "COPY " + m_target_ident + columns + " FROM stdin;\n";
    }
    m_copy_open = true;
    m_copy_raw = raw;
}

std::string pgs_dmp_recordset::copy_block_end()
{
    m_copy_open = false;
    if (!m_copy_raw) return "\\.\n";
    m_copy_raw = false;
    return "\\.\n\\if :quindrel_raw\r\nSET client_encoding = " + m_database->script_encoding_literal() + ";\r\n" +
           move_raw_rows() + "DROP TABLE pg_temp." + raw_table + ";\r\n\\endif\r\n";
}

std::string pgs_dmp_recordset::move_raw_rows() const
{
    const std::string order = pgs_quote_identifier(std::string_view(unused_column_name()));
    const std::string offset = std::to_string(m_copy_first);
    const std::string encoding = m_database->script_encoding_literal();
    // Staged rows keep their places among the table's rows, which the merge names.
    std::string columns = m_staged ? m_order_ident : std::string();
    auto values = [&](const std::string& row) {
        std::string out = m_staged ? row + order + " + " + offset : std::string();
        for (std::size_t i = 0; i < m_column_idents.size(); ++i) {
            if (!out.empty()) out += ", ";
            bool cast = false;
            const std::string field = row + m_column_idents[i];
            if (m_rows.columns()[i].value.kind == pgs_value_kind::text && kept_as_text(m_column_types[i], cast)) {
                out += "pg_catalog.convert_from(pg_catalog.convert_to(" + field +
                       ", pg_catalog.current_setting('server_encoding')), " + encoding + ")";
                if (cast) out += "::" + m_column_types[i];
            } else {
                out += field;
            }
        }
        return out;
    };
    for (const std::string& c : m_column_idents) columns += (columns.empty() ? "" : ", ") + c;
    // Routed rows go into the table only where the script made it.
    const std::string target = m_routed ? m_table_ident : m_target_ident;
    const std::string insert = "INSERT INTO " + target + "(" + columns + ") ";
    // All rows in one statement; when the server refuses any, one row at a time.
    const std::string body =
        std::string("\r\n#variable_conflict use_column\r\nDECLARE quindrel_row pg_temp.") + raw_table +
        ";\r\nBEGIN\r\nBEGIN\r\n" + insert + "SELECT " + values("quindrel_r.") + " FROM pg_temp." + raw_table +
        " AS quindrel_r ORDER BY quindrel_r." + order + ";\r\nRETURN;\r\nEXCEPTION WHEN others THEN NULL;\r\nEND;\r\n"
        "FOR quindrel_row IN SELECT * FROM pg_temp." + raw_table + " ORDER BY " + order + " LOOP\r\nBEGIN\r\n" + insert +
        "VALUES (" + values("quindrel_row.") + ");\r\nEXCEPTION WHEN others THEN\r\nRAISE WARNING '%', " +
        utf8_literal(L"Row ") + " || (quindrel_row." + order + " + " + offset + ") || " +
        utf8_literal(L" of table '" + name + L"' was refused: ") + " || SQLERRM;\r\nEND;\r\nEND LOOP;\r\nEND\r\n";
    const std::string block = "DO " + tk_unicode_to_utf8(pgs_dollar_quote(tk_utf8_to_unicode(body))) + ";\r\n";
    return m_routed ? "\\if :" + m_variable + "\r\n" + block + "\\endif\r\n" : block;
}

void pgs_dmp_recordset::copy_append(const udb_record& record)
{
    tk_write_log(1, "pgs_dmp_recordset::fast_append");
    if (!m_copy_open) {
        open_copy_block(false);
    } else if (m_buffer.size() > flush_size) {
        tk_write_log(2, "Fushing append_buffer into file");
        m_out->write(m_buffer);
        m_buffer.clear();
        m_copy_head_kept = false;
    }

    // The line is formed in the buffer first; a value that cannot be written fails the record
    // and takes its line back out before any of it reached the file. Large values are only
    // marked there and go to the file when the line is emitted.
    m_rows.set_encoder(m_out->encoder());
    const std::size_t line_at = m_buffer.size();
    m_rows.append_copy_line(m_buffer, record, m_copy_layout);
    if (!m_copy_raw && raw_copy_possible() && row_is_wide(std::string_view(m_buffer).substr(line_at), record)) {
        // The first row holding a character outside ASCII: from here on the block is raw (a
        // block without rows yet is replaced by it). The row is built again: it counts once.
        m_buffer.resize(line_at);
        m_rows.uncount_last_row();
        if (m_copy_lines == 0 && m_copy_head_kept) m_buffer.resize(m_copy_head_at);
        else m_buffer += copy_block_end();
        open_copy_block(true);
        m_rows.append_copy_line(m_buffer, record, m_copy_layout);
    }
    ++m_copy_lines;
    if (!m_rows.large_values().empty()) emit_with_large_values(m_buffer, record, false);
}

void pgs_dmp_recordset::emit_with_large_values(std::string& text, const udb_record& record, bool sql,
                                               std::size_t shift)
{
    // Everything before a large value goes to the file first, then the value itself (binary
    // data as hexadecimal in chunks), so the value never enters the buffer. What follows the
    // last large value stays in the buffer. shift: where the row builder's places are in text.
    std::size_t done = 0;
    m_copy_head_kept = false;
    for (const auto& large : m_rows.large_values()) {
        const std::size_t at = large.position + shift;
        m_out->write(std::string_view(text).substr(done, at - done));
        done = at;
        write_large_value(record[large.field], m_rows.columns()[large.column].value, sql);
    }
    text.erase(0, done);
}

void pgs_dmp_recordset::write_large_value(const ole_variant& value, const pgs_value_column& col, bool sql)
{
    const std::string* utf8 = value.utf8_text();
    if (value.is_binary() && col.kind == pgs_value_kind::bytea) {
        // As hexadecimal digits in chunks: \\x and the digits, or DECODE('digits','hex').
        const std::vector<std::uint8_t>& bytes = value.get_byte_vector();
        m_scratch.clear();
        if (sql)
            m_scratch += "DECODE('";
        else
            pgs_append_copy_bytea(m_scratch, nullptr, 0);  // the field's prefix
        for (std::size_t pos = 0; pos < bytes.size(); pos += hex_chunk_bytes) {
            const std::size_t n = std::min(hex_chunk_bytes, bytes.size() - pos);
            pgs_append_hex(m_scratch, bytes.data() + pos, n);
            m_out->write(m_scratch);
            m_scratch.clear();
        }
        if (sql) m_scratch += "','hex')";
        m_out->write(m_scratch);
    } else if (utf8 && col.kind == pgs_value_kind::text &&
               !((col.subtype & pgs_subtype::bit_text) && !utf8->empty() && (*utf8)[0] == '\x01')) {
        // A text escaped in chunks (each byte's escape is its own): the COPY field, or the
        // quoted literal with its apostrophes doubled. A chunk ends before a character, so a
        // script in another encoding converts whole characters.
        const std::string_view text(*utf8);
        if (sql) m_out->write(std::string_view("'"));
        for (std::size_t pos = 0, n = 0; pos < text.size(); pos += n) {
            n = std::min(hex_chunk_bytes, text.size() - pos);
            while (pos + n < text.size() && n > 1 && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) --n;
            const std::string_view part = text.substr(pos, n);
            m_scratch.clear();
            if (sql) {
                pgs_append_literal(m_scratch, part);
                m_out->write(std::string_view(m_scratch).substr(1, m_scratch.size() - 2));
            } else {
                pgs_append_copy_text(m_scratch, part);
                m_out->write(m_scratch);
            }
        }
        if (sql) m_out->write(std::string_view("'"));
    } else {
        m_scratch.clear();
        if (sql)
            pgs_append_sql_value(m_scratch, value, col);
        else
            pgs_append_copy_value(m_scratch, value, col);
        m_out->write(m_scratch);
    }
    // A large value's text is not kept around between rows.
    std::string().swap(m_scratch);
}

void pgs_dmp_recordset::prepare_insert_columns(const udb_record& record)
{
    const bool cs = case_sens();
    pgs_fn_validator validator(record);
    pgs_record_layout layout;
    layout.field_names.reserve(record.size());
    layout.column_of_field.reserve(record.size());
    layout.field_of_column.assign(schema.size(), -1);
    std::string head = "(";
    if (m_staged) head += m_order_ident + ", ";
    for (std::size_t i = 0; i < record.size(); ++i) {
        const std::wstring& own = record[i].get_name();
        std::wstring name = pgs_fold_name(own, cs);
        if (!validator.is_acceptable(name)) name = validator.get_safe_name(name);
        tk_write_wlog(1, L"Got safe-name for field#%d: '%s'", static_cast<int>(i), name.c_str());
        int pos = find_column(own);
        if (pos < 0) pos = find_column(name);
        if (pos < 0) {
            tk_write_wlog(1, L"Field %s not found in the schema", own.c_str());
            throw udb_structure_exception();
        }
        if (i) head += ", ";
        head += m_column_idents[static_cast<std::size_t>(pos)];
        if (name != own) {
            tk_write_wlog(2, L"Store generated field's safe-name '%s'", name.c_str());
            validator.add_existing_name(name);
        }
        layout.field_names.push_back(own);
        layout.column_of_field.push_back(pos);
        layout.field_of_column[static_cast<std::size_t>(pos)] = static_cast<int>(i);
    }
    head += ") VALUES ";
    m_insert_layout = std::move(layout);
    m_insert_columns = std::move(head);
}

int pgs_dmp_recordset::find_column(const std::wstring& name) const
{
    for (std::size_t j = 0; j < m_source_names.size(); ++j)
        if (tk_equal_no_case(name, m_source_names[j])) return static_cast<int>(j);
    for (std::size_t j = 0; j < m_plain_names.size(); ++j)
        if (tk_equal_no_case(name, m_plain_names[j])) return static_cast<int>(j);
    return -1;
}

void pgs_dmp_recordset::insert_append(const udb_record& record)
{
    tk_write_log(1, "pgs_dmp_recordset::slow_append");
    // The column list is made once per record layout, not per row.
    if (!m_insert_layout_fixed) {
        if (!m_insert_layout.matches(record)) prepare_insert_columns(record);
        m_insert_layout_fixed = m_rows_alike;
    }

    m_rows.set_encoder(m_out->encoder());
    m_tuple.clear();
    const std::size_t shift = append_tuple(m_tuple, record);
    if (tk_log_wants(2))
        tk_write_log(2, "Got SQL query: INSERT INTO %s%s%s;", m_target_ident.c_str(), m_insert_columns.c_str(),
                     m_tuple.c_str());
    if (!m_rows.large_values().empty()) {
        write_large_row(record, shift);
        return;
    }
    // A group holds rows of one column list.
    if (!m_group_ends.empty() && m_group_columns != m_insert_columns) flush_group();
    if (m_group_ends.empty()) {
        m_group_first = record_count;
        m_group_columns = m_insert_columns;
    } else {
        m_group += ",\r\n";
    }
    m_group += m_tuple;
    m_group_ends.push_back(m_group.size());
    if (m_group_ends.size() >= group_rows || m_group.size() >= group_size) flush_group();
}

void pgs_dmp_recordset::write_large_row(const udb_record& record, std::size_t shift)
{
    // A statement of its own, written as it is made: the large value goes to the file in
    // chunks and never into a group.
    flush_group();
    m_statement.clear();
    const bool wide = m_database && (has_high_byte(m_insert_columns) || row_is_wide(m_tuple, record));
    std::string tail = ";\r\n";
    if (wide) {
        // Where the database's encoding may lack a character of it, the row is refused alone
        // (as a group's row is): the statement runs converted on the server (flush_group).
        // Dollar quotes that neither the statement (the table's name included, there and in the
        // warning) nor a large value of it holds.
        const std::string target = m_routed ? m_table_ident : m_target_ident;
        const std::string shown = tk_unicode_to_utf8(name);
        auto held = [&](const std::string& tag) {
            if (m_insert_columns.find(tag) != std::string::npos || m_tuple.find(tag) != std::string::npos ||
                target.find(tag) != std::string::npos || shown.find(tag) != std::string::npos)
                return true;
            for (const auto& large : m_rows.large_values()) {
                const ole_variant& value = record[large.field];
                if (const std::string* utf8 = value.utf8_text()) {
                    if (utf8->find(tag) != std::string::npos) return true;
                } else if (!value.is_binary() && value.get_vt() == VT_BSTR &&
                           value.get_wstring().find(std::wstring(tag.begin(), tag.end())) != std::wstring::npos) {
                    return true;
                }
            }
            return false;
        };
        auto unused_tag = [&](char letter) {
            std::string tag = {'$', letter, '$'};
            for (int n = 1; held(tag); ++n) tag = std::string{'$', letter} + std::to_string(n) + "$";
            return tag;
        };
        const std::string outer = unused_tag('q');
        const std::string inner = unused_tag('r');
        const std::string encoding = m_database->script_encoding_literal();
        m_statement += m_database->take_encoding_probe() +
                       "\\if :quindrel_raw\r\nSET client_encoding = :'quindrel_db_encoding';\r\n\\endif\r\n";
        if (m_routed) m_statement += "\\if :" + m_variable + "\r\n";
        m_statement += "DO " + outer + "\r\nDECLARE\r\nquindrel_e text := pg_catalog.current_setting('client_encoding');"
                       "\r\nBEGIN\r\nEXECUTE pg_catalog.convert_from(pg_catalog.convert_to(" + inner + "INSERT INTO " +
                       target;
        tail = inner + ", quindrel_e), " + encoding + ");\r\nEXCEPTION WHEN others THEN\r\nRAISE WARNING '%', " +
               tk_unicode_to_utf8(pgs_quote_literal(std::wstring_view(
                   L"Row " + std::to_wstring(record_count + 1) + L" of table '" + name + L"' was refused: "))) +
               " || SQLERRM;\r\nEND\r\n" + outer + ";\r\n" + (m_routed ? "\\endif\r\n" : "") +
               "\\if :quindrel_raw\r\nSET client_encoding = " + encoding + ";\r\n\\endif\r\n";
    } else {
        m_statement += "INSERT INTO ";
        m_statement += m_target_ident;
    }
    m_statement += m_insert_columns;
    const std::size_t at = m_statement.size();
    m_statement += m_tuple;
    m_statement += tail;
    emit_with_large_values(m_statement, record, true, at + shift);
    m_out->write(m_statement);
}

std::size_t pgs_dmp_recordset::append_tuple(std::string& out, const udb_record& record)
{
    const std::size_t start = out.size();
    m_rows.append_sql_values(out, record, m_insert_layout);
    if (!m_staged) return 0;
    // The row's place among the table's rows, which the merge names when it refuses the row.
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number - 2, record_count + 1).ptr;
    const std::string_view text(number, static_cast<std::size_t>(end - number));
    out.insert(start + 1, text);
    out.insert(start + 1 + text.size(), ", ");
    return text.size() + 2;
}

namespace {

// A dollar quote that neither `rows` nor `head` holds; the text around it is fixed, so a tag
// never runs into a row.
std::string unused_dollar_tag(char letter, const std::string& rows, const std::string& head)
{
    std::string tag = {'$', letter, '$'};
    for (int n = 1; rows.find(tag) != std::string::npos || head.find(tag) != std::string::npos; ++n)
        tag = std::string{'$', letter} + std::to_string(n) + "$";
    return tag;
}

// The group's rows (`rows`, each ending at its place in `ends`, followed by ",\r\n") one at a
// time, each quoted by `inner`, run by `statement` (which adds quindrel_row): only the refused
// ones stay out, each named with `of_table`.
void append_rows_one_at_a_time(std::string& text, const std::string& rows, const std::vector<std::size_t>& ends,
                               const std::string& inner, const std::string& statement, const std::wstring& of_table)
{
    text += "FOREACH quindrel_row IN ARRAY ARRAY[";
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (i) text += ",\r\n";
        text += inner;
        text.append(rows, begin, ends[i] - begin);
        text += inner;
        begin = ends[i] + 3;  // past ",\r\n"
    }
    text += "] LOOP\r\nquindrel_n := quindrel_n + 1;\r\nBEGIN\r\nEXECUTE " + statement +
            ";\r\nEXCEPTION WHEN others THEN\r\nRAISE WARNING '%', " + utf8_literal(L"Row ") + " || quindrel_n || " +
            utf8_literal(of_table) + " || SQLERRM;\r\nEND;\r\nEND LOOP;\r\n";
}

}  // namespace

void pgs_dmp_recordset::flush_group()
{
    if (m_group_ends.empty()) return;
    // Routed rows go into the table itself, sent only where the script made it: a DO block
    // cannot name the relation a psql variable holds.
    const std::string head = "INSERT INTO " + (m_routed ? m_table_ident : m_target_ident) + m_group_columns;
    const std::wstring of_table = L" of table '" + name + L"' was refused: ";
    // The block's text around the rows names the table (in the warning, and in the statement
    // where the rows go into the table itself): a name holding a tag would end the block early.
    const std::string around = head + tk_unicode_to_utf8(of_table);
    const std::string outer = unused_dollar_tag('q', m_group, around);
    const std::string inner = unused_dollar_tag('r', m_group, around);
    const bool one = m_group_ends.size() == 1;

    // Rows holding characters outside ASCII may meet a database whose encoding lacks one: the
    // statement's text would then fail whole before the group could fall back to single rows.
    // Where that can be (quindrel_raw: a single-byte encoding other than the script's), the
    // group's text goes in the database's own encoding unconverted, and each row's statement
    // is converted from the script's encoding on the server, so a row the database cannot hold
    // is refused alone. Anywhere else the group goes in one statement, as any group does.
    const bool wide = m_database && (has_high_byte(m_group) || has_high_byte(head));
    const std::string encoding = wide ? m_database->script_encoding_literal() : std::string();
    auto run = [&](const std::string& statement) {
        if (!wide) return statement;
        return "pg_catalog.convert_from(pg_catalog.convert_to(" + statement + ", quindrel_e), " + encoding + ")";
    };
    const std::string as_written = "IF pg_catalog.pg_char_to_encoding(quindrel_e) = pg_catalog.pg_char_to_encoding(" +
                                   encoding + ") THEN\r\n";

    std::string& text = m_statement;
    text.clear();
    if (wide)
        text += m_database->take_encoding_probe() +
                "\\if :quindrel_raw\r\nSET client_encoding = :'quindrel_db_encoding';\r\n\\endif\r\n";
    if (m_routed) text += "\\if :" + m_variable + "\r\n";
    text += "DO " + outer + "\r\n";
    if (!one || wide) text += "DECLARE\r\n";
    if (!one) text += "quindrel_n bigint := " + std::to_string(m_group_first) + ";\r\nquindrel_row text;\r\n";
    if (wide) text += "quindrel_e text := pg_catalog.current_setting('client_encoding');\r\n";
    text += "BEGIN\r\n";
    if (wide && one) {
        text += as_written + head + m_group + ";\r\nELSE\r\nEXECUTE " + run(inner + head + m_group + inner) +
                ";\r\nEND IF;\r\n";
    } else if (wide) {
        text += as_written + "BEGIN\r\n" + head + m_group + ";\r\nRETURN;\r\nEXCEPTION WHEN others THEN NULL;\r\n"
                "END;\r\nEND IF;\r\n";
    } else {
        text += head;
        text += m_group;
        text += ";\r\n";
    }
    if (!(wide && !one)) text += "EXCEPTION WHEN others THEN\r\n";
    if (one) {
        text += "RAISE WARNING '%', " + utf8_literal(L"Row " + std::to_wstring(m_group_first + 1) + of_table) +
                " || SQLERRM;\r\n";
    } else {
        append_rows_one_at_a_time(text, m_group, m_group_ends, inner,
                                  run(inner + head + inner + " || quindrel_row"), of_table);
    }
    text += "END\r\n" + outer + ";\r\n";
    if (m_routed) text += "\\endif\r\n";
    if (wide) text += "\\if :quindrel_raw\r\nSET client_encoding = " + encoding + ";\r\n\\endif\r\n";
    m_group.clear();
    m_group_ends.clear();
    m_out->write(text);
    // A group of very wide rows is not kept around.
    if (text.capacity() > 4 * group_size) std::string().swap(text);
    if (m_group.capacity() > 4 * group_size) std::string().swap(m_group);
}
