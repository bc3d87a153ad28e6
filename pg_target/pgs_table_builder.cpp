#include "pg_target/pgs_table_builder.h"

#include <limits>

#include <pqxx/except>

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_custom_conversion.h"
#include "UDB/udb_failure.h"
#include "pg_target/pgs_defaults.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"
#include "pg_target/pgs_base_db.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_table_checks.h"
#include "pg_target/pgs_types.h"

namespace {

std::wstring to_wide_decimal(long long v)
{
    return std::to_wstring(v);
}

// A dollar-quote tag that the body does not contain, so the body needs no escaping.
std::wstring dollar_tag(const std::wstring& body)
{
    std::wstring tag = L"$pgs$";
    for (int i = 0; body.find(tag) != std::wstring::npos; ++i) tag = L"$pgs" + std::to_wstring(i) + L"$";
    return tag;
}

// Runs a statement that completes a table already made; a refusal is reported as a failure
// of `kind` naming the object, and the run goes on. A lost connection passes on.
void run_or_report(udb_database& db, const std::wstring& sql, udb_failure_kind kind, const std::wstring& object)
{
    udb_failure failure;
    failure.kind = kind;
    failure.object = object;
    if (pgs_run_finishing_statement(db, tk_unicode_to_utf8(sql), std::string(), failure)) return;
    // Reported outside the handlers: an Abort chosen in the report leaves at once.
    udb_report_failure(failure);
}

// Statements that complete a table just made, as one unit: the database runs them (live) or
// writes them guarded (a script); any other database as a statement that finishes the table.
void complete_with(udb_database& db, const std::vector<std::wstring>& statements, const std::wstring& table,
                   const std::wstring& what, const std::wstring& lacks = {})
{
    if (auto* base = dynamic_cast<pgs_base_db*>(&db)) {
        base->complete_table(statements, table, what, lacks);
        return;
    }
    std::wstring sql;
    for (const std::wstring& statement : statements) sql += (sql.empty() ? L"" : L";\r\n") + statement;
    run_or_report(db, sql, udb_failure_kind::column, what);
}

// What a limit asks of a column's values, as a report says it.
std::wstring limit_text(const udb_value_limit& limit)
{
    using k = udb_value_limit::kind;
    switch (limit.what) {
    case k::labels: return L"one of its ENUM's labels";
    case k::members: return L"members of its SET";
    case k::json: return L"valid JSON";
    case k::range:
        return limit.high.empty() ? L"a number from " + limit.low
                                  : L"a number from " + limit.low + L" to " + limit.high;
    case k::year: return L"a YEAR (0 or 1901 to 2155)";
    case k::bytes: return L"at most " + limit.high + L" bytes";
    case k::chars: return L"at most " + limit.high + L" characters";
    case k::none: break;
    }
    return {};
}

}  // namespace

std::string pgs_sequence_after_rows(std::string_view sequence, std::string_view table, std::string_view column,
                                    std::int64_t source_last, bool floating)
{
    // pg_sequence_last_value() reads where the sequence stands without moving it (NULL before
    // its first value); nextval() would fail at the end of the range. The aliases are names no
    // table of the source can shadow inside the LATERAL part, whose table has an alias too.
    // The sequence is left on the value before the next one, called, so that a later run (a
    // merge) reads where it stands and never sets it back below the source's next value; only
    // a next value at the start of the range is left uncalled.
    std::string sql = "SELECT setval(pgs_s.seq, LEAST(CASE WHEN pgs_n.next - pgs_q.seqincrement >= pgs_q.seqmin "
                      "THEN pgs_n.next - pgs_q.seqincrement ELSE pgs_n.next END, pgs_q.seqmax)::bigint, "
                      "pgs_n.next - pgs_q.seqincrement >= pgs_q.seqmin) FROM (SELECT (";
    sql += sequence;
    sql += ")::regclass AS seq) AS pgs_s JOIN pg_sequence AS pgs_q ON pgs_q.seqrelid = pgs_s.seq, LATERAL (SELECT "
           "GREATEST(COALESCE(";
    // The largest FLOAT or DOUBLE value as the source's counter reads it: rounded half to even
    // (after 2.5 it hands out 3).
    const std::string largest = "MAX(pgs_rows." + std::string(column) + ")::numeric";
    if (floating)
        sql += "(SELECT CASE WHEN m - floor(m) = 0.5 AND mod(floor(m), 2) = 0 THEN floor(m) ELSE round(m) END FROM "
               "(SELECT " + largest + " AS m) AS pgs_m)";
    else
        sql += largest;
    sql += " + pgs_q.seqincrement, pgs_q.seqmin), COALESCE(pg_sequence_last_value(pgs_s.seq)::numeric + "
           "pgs_q.seqincrement, pgs_q.seqmin)";
    if (source_last > 1) {
        sql += ", ";
        sql += std::to_string(source_last);
        sql += "::numeric + pgs_q.seqincrement";
    }
    sql += ") AS next FROM ";
    sql += table;
    sql += " AS pgs_rows) AS pgs_n";
    return sql;
}

pgs_ddl_settings pgs_ddl_settings::from_engine()
{
    const pgs_engine* engine = pgs_engine::get_instance();
    return {engine->is_case_sens, engine->unlogged};
}

pgs_schema_initializer::pgs_schema_initializer(std::wstring table, const udb_schema& columns,
                                               const udb_indexes& indexes,
                                               const pgs_ddl_settings& settings,
                                               const std::vector<std::wstring>* original_names)
    : pgs_schema_initializer(pgs_read_table_name(table, settings.case_sens), table, columns, indexes, settings,
                             original_names)
{
}

pgs_schema_initializer::pgs_schema_initializer(const pgs_qualified_name& table, std::wstring shown,
                                               const udb_schema& columns, const udb_indexes& indexes,
                                               const pgs_ddl_settings& settings,
                                               const std::vector<std::wstring>* original_names)
    : pgs_schema_initializer(pgs_written_name{table}, std::move(shown), columns, indexes, settings, original_names)
{
}

std::unique_ptr<pgs_schema_initializer> pgs_schema_initializer::make(
    const pgs_qualified_name* relation, const std::wstring& table, const udb_schema& columns,
    const udb_indexes& indexes, const udb_partition* partition, const pgs_ddl_settings& settings,
    const std::vector<std::wstring>* original_names)
{
    if (relation && partition)
        return std::make_unique<pgs_schema_initializer>(*relation, table, columns, indexes, *partition, settings,
                                                        original_names);
    if (relation)
        return std::make_unique<pgs_schema_initializer>(*relation, table, columns, indexes, settings, original_names);
    if (partition)
        return std::make_unique<pgs_schema_initializer>(table, columns, indexes, *partition, settings, original_names);
    return std::make_unique<pgs_schema_initializer>(table, columns, indexes, settings, original_names);
}

pgs_schema_initializer::pgs_schema_initializer(pgs_written_name name, std::wstring shown,
                                               const udb_schema& columns, const udb_indexes& indexes,
                                               const pgs_ddl_settings& settings,
                                               const std::vector<std::wstring>* original_names)
    : m_table(std::move(shown)),
      m_name(std::move(name)),
      m_validator(columns),
      m_indexes(indexes),
      m_source(columns),
      m_settings(settings)
{
    tk_write_log(2, "pgs_schema_initializer::ctor1");
    if (original_names)
        for (const auto& n : *original_names) m_validator.add_existing_name(n);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!columns.get(i)) continue;
        const std::wstring* original =
            original_names && i < original_names->size() ? &(*original_names)[i] : nullptr;
        add_column(columns[i], original);
    }
    settle_checks();
}

pgs_schema_initializer::pgs_schema_initializer(std::wstring table, const udb_schema& columns,
                                               const udb_indexes& indexes,
                                               const udb_partition& partition,
                                               const pgs_ddl_settings& settings,
                                               const std::vector<std::wstring>* original_names)
    : pgs_schema_initializer(std::move(table), columns, indexes, settings, original_names)
{
    tk_write_log(2, "pgs_schema_initializer::ctor2");
    m_partition_column = partition.column;
    m_partitions = partition.partitions;
}

pgs_schema_initializer::pgs_schema_initializer(const pgs_qualified_name& table, std::wstring shown,
                                               const udb_schema& columns, const udb_indexes& indexes,
                                               const udb_partition& partition, const pgs_ddl_settings& settings,
                                               const std::vector<std::wstring>* original_names)
    : pgs_schema_initializer(table, std::move(shown), columns, indexes, settings, original_names)
{
    tk_write_log(2, "pgs_schema_initializer::ctor2");
    m_partition_column = partition.column;
    m_partitions = partition.partitions;
}

bool pgs_schema_initializer::in_primary_key(const std::wstring& name) const
{
    return m_indexes.is_idx_field(name, true);
}

void pgs_schema_initializer::add_column(const t_ftd& source, const std::wstring* original)
{
    // The name as PostgreSQL will keep it: folded unless case-sensitive, always quoted.
    std::wstring plain = pgs_fold_name(source.name, m_settings.case_sens);
    std::wstring final_name = pgs_quote_identifier(std::wstring_view(plain));
    tk_write_wlog(1, L"new_name=%s", final_name.c_str());

    // A name PostgreSQL would cut (over 63 bytes) or one that another column already has
    // gets a safe, unique name instead.
    auto taken = [&](const std::wstring& p) {
        for (const auto& f : m_final_plain)
            if (m_settings.case_sens ? f == p : tk_equal_no_case(f, p)) return true;
        return false;
    };
    if (!pgs_validator::fits_quoted(plain) || taken(plain)) {
        // Its existing names hold the source names and every final name so far.
        plain = m_validator.get_safe_name(plain);
        final_name = pgs_quote_identifier(std::wstring_view(plain));
        tk_write_wlog(2, L"Incorrect column name, replace: '%s'=>'%s'", source.name.c_str(),
                      final_name.c_str());
    }

    bool not_null = source.auto_increment || source.b_not_null || in_primary_key(source.name) ||
                    (original && in_primary_key(*original));
    tk_write_log(2, "a_schema[i]->dw_reserved=%d", static_cast<int>(source.dw_reserved));

    t_ftd column = source;
    column.name = final_name;
    column.b_not_null = not_null;
    if (source.auto_increment) column.default_value = ole_variant();
    m_columns.add_column(std::move(column));

    tk_write_wlog(2, L"Store generated column safe-name %s->%s", source.name.c_str(), final_name.c_str());
    m_validator.add_existing_name(plain);
    m_validator.add_mapped_pair(source.name, final_name);
    if (original && *original != source.name) m_validator.add_mapped_pair(*original, final_name);
    m_column_map.add(source.name, plain);
    if (original && *original != source.name) m_column_map.add(*original, plain);
    m_validator.restricted_names.push_back(plain);
    m_final_plain.push_back(plain);
    if (pgs_auto_increment_is_lost(source))
        m_lost_limits.emplace_back(plain, L"its auto-increment is not carried: its type in the destination (" +
                                              column_type(source) + L") takes no numbers from a sequence");
    if (source.auto_increment) {
        m_serial = final_name;
        m_serial_plain = plain;
        m_serial_vt = source.vartype;
    }
}

void pgs_schema_initializer::settle_checks()
{
    // Check names are the table's own: the primary key's constraint is the one other constraint
    // made on the table (its other indexes are not constraints). The source's checks are named
    // first, so they keep the names they have there; the run's own value checks give way.
    pgs_validator names;
    for (const udb_index& index : m_indexes)
        if (index.primary) names.restricted_names.push_back(pgs_fold_name(index.name, m_settings.case_sens));
    const auto unique_name = [&](const std::wstring& wanted) {
        std::wstring name = pgs_fold_name(wanted, m_settings.case_sens);
        if (!names.is_acceptable(name)) name = names.get_safe_name(name);
        names.restricted_names.push_back(name);
        names.add_existing_name(name);
        return name;
    };
    for (const udb_check& check : m_source.checks) {
        if (check.destination.empty()) continue;
        const std::wstring name = unique_name(check.name);
        m_source_checks.push_back({name, check.destination,
                                   L"Check constraint '" + check.name + L"' of table '" + m_table + L"'"});
    }
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const t_ftd& c = m_columns[i];
        bool lost = false;
        std::wstring condition = pgs_limit_condition(c, lost);
        const std::wstring& plain = m_final_plain[i];
        if (std::wstring why = pgs_limit_left_out(c); !why.empty()) m_lost_limits.emplace_back(plain, std::move(why));
        if (lost)
            m_lost_limits.emplace_back(plain, L"its values are " + limit_text(c.limit) +
                                                  L" in the source, which its type in the destination (" +
                                                  column_type(c) + L") cannot be held to: it takes values the "
                                                  L"source refuses");
        if (condition.empty()) continue;
        const std::wstring name = unique_name(plain + L"_" + pgs_limit_word(c.limit.what));
        m_limit_checks.push_back({name, std::move(condition),
                                  L"Check '" + name + L"' of table '" + m_table + L"'"});
    }
}

std::wstring pgs_schema_initializer::column_type(const t_ftd& column)
{
    if (udb_custom_conversion::is_acceptable1(column)) return udb_custom_conversion::handle1(column);
    if (!column.nativetype.empty()) {
        tk_write_wlog(1, L"native_type=%s", column.nativetype.c_str());
        return column.nativetype;
    }
    return pgs_get_native_type1(column, false);
}

bool pgs_schema_initializer::has_spatial_columns() const
{
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (pgs_is_spatial_column(m_columns[i]) && !udb_custom_conversion::is_acceptable1(m_columns[i])) return true;
    return false;
}

std::wstring pgs_schema_initializer::creation_statement(bool with_partitions) const
{
    const std::wstring native = make_create_statement(with_partitions);
    if (!m_settings.spatial_where_loaded || !has_spatial_columns()) return native;
    // Chosen where the script is loaded: the rows are the same text either way (the EWKB in
    // hexadecimal, which the geometry type reads), and a text column is made bytea after them.
    const std::wstring as_text = make_create_statement(with_partitions, true);
    const std::wstring body = L"\r\nBEGIN\r\nIF to_regtype('geometry') IS NOT NULL AND to_regtype('geography') IS NOT NULL "
                              L"THEN\r\nEXECUTE " + pgs_dollar_quote(native) + L";\r\nELSE\r\nEXECUTE " +
                              pgs_dollar_quote(as_text) + L";\r\nEND IF;\r\nEND\r\n";
    return L"DO " + pgs_dollar_quote(body);
}

std::wstring pgs_schema_initializer::make_create_statement(bool with_partitions, bool spatial_as_text) const
{
    std::wstring sql = L"CREATE ";
    if (m_settings.unlogged) sql += L"UNLOGGED ";
    sql += L"TABLE ";
    sql += pgs_quote(m_name);
    sql += L" (";
    bool need_uuid = false;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const t_ftd& c = m_columns[i];
        tk_write_wlog(2, L"Processing field #%d: '%s'", static_cast<int>(i), c.name.c_str());
        if (i) sql += L", ";
        sql += c.name;
        sql += L' ';
        if (pgs_is_serial_by_retype(c) && !udb_custom_conversion::is_acceptable1(c))
            sql += L"BIGSERIAL";
        else if (spatial_as_text && pgs_is_spatial_column(c) && !udb_custom_conversion::is_acceptable1(c))
            sql += L"text";
        else
            sql += column_type(c);
        bool empty_text = false;
        const std::wstring def = default_clause(c, need_uuid, &empty_text);
        if (empty_text)
            sql += L" DEFAULT '' ";
        else if (!def.empty())
            sql += L" DEFAULT " + def;
        if (c.b_not_null) sql += L" NOT NULL";
    }
    for (const table_check& check : m_limit_checks)
        sql += L", CONSTRAINT " + pgs_quote_identifier(std::wstring_view(check.name)) + L" CHECK (" + check.condition +
               L")";
    sql += L")";
    if (need_uuid) sql.insert(0, L"CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\"; \n");
    if (with_partitions) {
        tk_write_log(2, "Process partition");
        // The partition key is an expression of the caller's, written as given.
        sql += L" PARTITION BY RANGE (" + m_partition_column + L")";
    }
    return sql;
}

std::wstring pgs_schema_initializer::default_clause(const t_ftd& c, bool& need_uuid, bool* empty_text) const
{
    std::wstring def = m_expression_defaults_apart && has_expression_default(c) ? std::wstring() : make_pgs_def_val(c);
    tk_write_wlog(1, L"got def value: %s", def.c_str());
    const auto subtype = static_cast<std::uint32_t>(c.dw_reserved);
    if (c.vartype == VT_BSTR) {
        const auto code = subtype & ~pgs_subtype::empty_default;
        if (code == pgs_subtype::uuid && !def.empty()) need_uuid = true;
        // A mapped default expression replaces the source's empty text default.
        if ((subtype & pgs_subtype::empty_default) != 0 && !c.default_is_expression) {
            tk_write_log(1, "Got empty string def.value for VT_BSTR");
            if (empty_text) *empty_text = true;
            return L"''";
        }
    }
    return def;
}

bool pgs_schema_initializer::has_expression_default(const t_ftd& column)
{
    return (column.default_is_source_expression || column.default_is_expression) && !make_pgs_def_val(column).empty();
}

void pgs_schema_initializer::create_table(udb_database& db, const std::wstring& plain_sql)
{
    const bool partitioned = !m_partition_column.empty() && !m_partitions.empty();
    const std::wstring table_q = pgs_quote(m_name);

    auto fail = [](const std::wstring& statement, const std::string& error) {
        throw pgs_exception("Cannot create table: " + tk_unicode_to_ansi(statement) + ". " + error);
    };

    if (!partitioned) {
        tk_write_wlog(2, L"Build table query:\n%s", plain_sql.c_str());
        try {
            db.query(plain_sql);
        } catch (const pqxx::pqxx_exception&) {
            fail(plain_sql, pgs_failure_text(std::current_exception()));
        } catch (const pgs_exception&) {
            fail(plain_sql, pgs_failure_text(std::current_exception()));
        }
    } else {
        std::wstring failed_statement = creation_statement(true);
        bool ok = true;
        try {
            tk_write_wlog(2, L"Build table query:\n%s", failed_statement.c_str());
            db.query(failed_statement);
            tk_write_log(2, "partition.partitions.size=%d", static_cast<int>(m_partitions.size()));
            std::wstring lower;
            for (const auto& p : m_partitions) {
                // In the table's schema, named after it.
                pgs_written_name partition = m_name;
                partition.name.name += L"_" + pgs_fold_name(p.name, m_settings.case_sens);
                std::wstring sql = L"CREATE TABLE " + pgs_quote(partition) +
                                   L" PARTITION OF " + table_q + L" FOR VALUES FROM (" +
                                   (lower.empty() ? L"TO_DATE(' 0000-00-00 00:00:00', 'SYYYY-MM-DD HH24:MI:SS')"
                                                  : lower) +
                                   L") TO (" + p.upper_bound + L")";
                lower = p.upper_bound;
                failed_statement = sql;
                tk_write_wlog(2, L"partition query=%s", sql.c_str());
                db.query(sql);
            }
        } catch (const pqxx::pqxx_exception&) {
            ok = false;
        } catch (const pgs_exception&) {
            ok = false;
        }
        if (!ok) {
            tk_write_wlog(3, L"Failed to create partitions for table '%s'", m_table.c_str());
            try {
                db.query(plain_sql);
            } catch (const pqxx::pqxx_exception&) {
                fail(failed_statement, pgs_failure_text(std::current_exception()));
            } catch (const pgs_exception&) {
                fail(failed_statement, pgs_failure_text(std::current_exception()));
            }
        }
    }
}

void pgs_schema_initializer::build_schema(udb_database& db)
{
    tk_write_log(2, "pgs_schema_initializer::build_schema(n_columns=%d)", static_cast<int>(m_columns.size()));
    const std::wstring table_q = pgs_quote(m_name);

    auto fail = [](const std::wstring& statement, const std::string& error) {
        throw pgs_exception("Cannot create table: " + tk_unicode_to_ansi(statement) + ". " + error);
    };

    try {
        create_table(db, creation_statement(false));
    } catch (const pgs_exception& e) {
        bool apart = false;
        for (std::size_t i = 0; i < m_columns.size() && !apart; ++i) apart = has_expression_default(m_columns[i]);
        if (!apart) throw;
        // An expression default the server refuses (a function it reads otherwise) costs that
        // default only, as in a script: the table is made without them, and each is added on
        // its own.
        tk_write_log(2, "Table refused, made again without its expression defaults: %s", e.what());
        m_expression_defaults_apart = true;
        create_table(db, creation_statement(false));
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            const t_ftd& c = m_columns[i];
            if (!has_expression_default(c)) continue;
            complete_with(db,
                          {L"ALTER TABLE " + table_q + L" ALTER COLUMN " + c.name + L" SET DEFAULT " +
                           make_pgs_def_val(c)},
                          m_table, L"The default of column '" + m_final_plain[i] + L"' of table '" + m_table + L"'");
        }
    }

    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const t_ftd& c = m_columns[i];
        if (!pgs_is_serial_by_retype(c) || udb_custom_conversion::is_acceptable1(c)) continue;
        // Made BIGSERIAL for its sequence; its default keeps drawing from it, as a bigint the
        // column's type takes.
        const std::wstring sql = L"ALTER TABLE " + table_q + L" ALTER COLUMN " + c.name + L" TYPE " + column_type(c);
        try {
            db.query(sql);
        } catch (const pqxx::pqxx_exception&) {
            fail(sql, pgs_failure_text(std::current_exception()));
        } catch (const pgs_exception&) {
            fail(sql, pgs_failure_text(std::current_exception()));
        }
    }

    complete_table(db, table_q);

    if (!m_serial.empty() && (m_source.seed != 1 || m_source.increment != 1)) {
        tk_write_wlog(2, L"Tuning serial column '%s'", m_serial.c_str());
        // The sequence behind the column is asked of the server (pg_get_serial_sequence), not
        // guessed from the names: PostgreSQL shortens and de-duplicates sequence names.
        const std::wstring sequence = L"pg_get_serial_sequence(" + pgs_quote_literal(table_q) + L", " +
                                      pgs_quote_literal(std::wstring_view(m_serial_plain)) + L")";
        std::vector<std::wstring> statements;
        if (m_source.increment != 1) {
            std::wstring body = L"BEGIN EXECUTE format('ALTER SEQUENCE %s INCREMENT BY " +
                                to_wide_decimal(m_source.increment) + L"', " + sequence + L"); END";
            std::wstring tag = dollar_tag(body);
            statements.push_back(L"DO " + tag + body + tag);
        }
        // The seed is the last value the source handed out: the sequence stands on it, called,
        // so it goes on with the source's next value. A seed beyond the type's end leaves it on
        // its last value, so the next insert fails as in the source; never an error that would
        // stop a script.
        const std::wstring seed = to_wide_decimal(static_cast<long long>(m_source.seed));
        statements.push_back(L"SELECT setval(pgs_s.seq, LEAST(" + seed + L", pgs_q.seqmax), true) FROM (SELECT " +
                             sequence + L"::regclass AS seq) AS pgs_s JOIN pg_sequence AS pgs_q ON pgs_q.seqrelid = "
                             L"pgs_s.seq WHERE " + seed + L" >= pgs_q.seqmin");
        // A sequence left at 1 would hand out the values of rows already there: reported.
        const std::wstring object =
            L"The sequence of column '" + m_serial_plain + L"' of table '" + m_table + L"'";
        for (const std::wstring& sql : statements) run_or_report(db, sql, udb_failure_kind::sequence, object);
        // An unsigned BIGINT counts on past the largest bigint, where the sequence ends: the
        // source's next value cannot be carried (the sequence stands at its end instead).
        if (m_serial_vt == VT_UI8 && m_source.seed == std::numeric_limits<std::int64_t>::max()) {
            udb_failure failure;
            failure.kind = udb_failure_kind::sequence;
            failure.object = object;
            failure.text = "the source's next value lies beyond 9223372036854775807, the largest a bigint "
                           "sequence reaches: it stands at its end, and the next row it numbers fails";
            udb_report_failure(failure);
        }
    }

    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const t_ftd& c = m_columns[i];
        if (c.comment.empty()) continue;
        tk_write_wlog(2, L"Processing comment for column #%d: '%s'", static_cast<int>(i), c.comment.c_str());
        std::wstring sql = L"comment on column " + table_q + L"." + c.name + L" is " +
                           pgs_quote_literal(std::wstring_view(c.comment));
        run_or_report(db, sql, udb_failure_kind::column,
                      L"The comment of column '" + c.name + L"' of table '" + m_table + L"'");
    }
}

void pgs_schema_initializer::complete_table(udb_database& db, const std::wstring& table_q)
{
    // The checks made with the table are marked as the run's own.
    const std::wstring own_check = pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(pgs_own_check_comment)));
    const auto mark = [&](const table_check& check) {
        return L"COMMENT ON CONSTRAINT " + pgs_quote_identifier(std::wstring_view(check.name)) + L" ON " + table_q +
               L" IS " + own_check;
    };
    if (!m_limit_checks.empty()) {
        std::wstring marks;
        for (const table_check& check : m_limit_checks) marks += (marks.empty() ? L"" : L";\r\n") + mark(check);
        run_or_report(db, marks, udb_failure_kind::column, L"The checks of table '" + m_table + L"'");
    }
    // The source's own checks, each on its own (one PostgreSQL refuses costs that check only), and
    // the ON UPDATE trigger; a script also writes for each what completes a table there.
    for (const completion& c : completions(false)) complete_with(db, c.statements, m_table, c.what, c.lacks);
    for (const auto& [column, why] : m_lost_limits) {
        udb_failure failure;
        failure.kind = udb_failure_kind::column;
        failure.table = m_table;
        failure.object = L"Column '" + column + L"' of table '" + m_table + L"'";
        failure.text = tk_unicode_to_utf8(why);
        udb_report_failure(failure);
    }
}

std::vector<pgs_schema_initializer::completion> pgs_schema_initializer::completions(bool with_defaults) const
{
    const std::wstring table_q = pgs_quote(m_name);
    const std::wstring relation = L"to_regclass(" + pgs_quote_literal(std::wstring_view(table_q)) + L")";
    // A name another relation holds (a view) is no table to complete: the load says so apart.
    const std::wstring is_table =
        L"coalesce((SELECT c.relkind IN ('r', 'p') FROM pg_catalog.pg_class c WHERE c.oid = " + relation + L"), false)";
    // Only a table the run's own earlier load made is completed: one whose columns have the types
    // CREATE TABLE gives them (a serial its number type; a geometry, whose type depends on the
    // extension, any) and that holds the checks made with it, by their names. A table of the
    // user's that rows merge into gets none of what the run makes after CREATE TABLE.
    std::wstring shape;
    const auto add_to_shape = [&](const std::wstring& row) { shape += (shape.empty() ? L"" : L", ") + row; };
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const t_ftd& c = m_columns[i];
        if (pgs_is_spatial_column(c)) continue;
        std::wstring type = tk_to_lower(column_type(c));
        if (type == L"smallserial" || type == L"serial2") type = L"smallint";
        else if (type == L"serial" || type == L"serial4") type = L"integer";
        else if (type == L"bigserial" || type == L"serial8") type = L"bigint";
        add_to_shape(L"(" + pgs_quote_literal(std::wstring_view(pgs_truncate_identifier(m_final_plain[i]))) + L", " +
                     pgs_quote_literal(std::wstring_view(type)) + L")");
    }
    std::wstring made_checks;
    for (const table_check& check : m_limit_checks)
        made_checks += (made_checks.empty() ? L"" : L", ") + pgs_quote_literal(std::wstring_view(check.name));
    std::wstring is_own = is_table;
    if (!shape.empty())
        is_own += L" AND NOT EXISTS (SELECT FROM (VALUES " + shape +
                  L") AS w(n, t) WHERE NOT EXISTS (SELECT FROM pg_catalog.pg_attribute a WHERE a.attrelid = " +
                  relation + L" AND a.attname = w.n AND NOT a.attisdropped AND a.atttypid = to_regtype(w.t)))";
    if (!made_checks.empty())
        is_own += L" AND NOT EXISTS (SELECT FROM unnest(ARRAY[" + made_checks +
                  L"]::text[]) AS w(n) WHERE NOT EXISTS (SELECT FROM pg_catalog.pg_constraint k WHERE k.conrelid = " +
                  relation + L" AND k.conname = w.n))";
    std::vector<completion> list;
    const std::wstring own_check = pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(pgs_own_check_comment)));
    for (const table_check& check : m_source_checks) {
        const std::wstring name = pgs_quote_identifier(std::wstring_view(check.name));
        list.push_back({{L"ALTER TABLE " + table_q + L" ADD CONSTRAINT " + name + L" CHECK (" + check.condition + L")",
                         L"COMMENT ON CONSTRAINT " + name + L" ON " + table_q + L" IS " + own_check},
                        check.what,
                        is_own + L" AND NOT EXISTS (SELECT FROM pg_catalog.pg_constraint k WHERE k.conrelid = " +
                            relation + L" AND k.conname = " + pgs_quote_literal(std::wstring_view(check.name)) + L")"});
    }
    // The trigger's function lives in the table's schema (the search path's first where the
    // table's name has none).
    std::vector<std::wstring> trigger = pgs_on_update_statements(
        table_q, pgs_truncate_identifier(m_name.name.schema), pgs_truncate_identifier(m_name.name.name), m_columns);
    if (!trigger.empty())
        list.push_back({std::move(trigger), L"The ON UPDATE CURRENT_TIMESTAMP trigger of table '" + m_table + L"'",
                        is_own + L" AND NOT EXISTS (SELECT FROM pg_catalog.pg_trigger t WHERE t.tgrelid = " +
                            relation + L" AND t.tgname = " +
                            pgs_quote_literal(std::wstring_view(pgs_on_update_trigger_name)) + L")"});
    if (!with_defaults) return list;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const t_ftd& c = m_columns[i];
        if (c.auto_increment) continue;  // its sequence's, made with the column
        bool need_uuid = false;
        const std::wstring def = default_clause(c, need_uuid);
        if (def.empty()) continue;
        completion item;
        if (need_uuid) item.statements.push_back(L"CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\"");
        item.statements.push_back(L"ALTER TABLE " + table_q + L" ALTER COLUMN " + c.name + L" SET DEFAULT " + def);
        item.what = L"The default of column '" + m_final_plain[i] + L"' of table '" + m_table + L"'";
        item.lacks = is_own + L" AND NOT coalesce((SELECT a.atthasdef FROM pg_catalog.pg_attribute a WHERE "
                              L"a.attrelid = " + relation + L" AND a.attname = " +
                     pgs_quote_literal(std::wstring_view(pgs_truncate_identifier(m_final_plain[i]))) +
                     L" AND NOT a.attisdropped), true)";
        list.push_back(std::move(item));
    }
    return list;
}
