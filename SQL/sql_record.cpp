/*
 * Turns rows of a MySQL result into udb_record and udb_field objects. sql_make_plans builds column
 * plans once per result: from the schema's descriptors when the schema has columns, else from the
 * result's descriptions. fill applies those plans to each row through sql_read_value and reuses
 * the field objects. It sets names only when the plan vector it was given changes.
 * fill_keeping_failure defers a conversion error until the row is handed out, and lending_field
 * swaps a field in place for a udb_lent_field.
 */
#include "SQL/sql_record.h"

#include "SQL/sql_engine.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_lent_field.h"
#include "UDB/udb_schema.h"

sql_field::sql_field(const std::wstring& name, int type, unsigned long length, unsigned flags, const char* value)
    : udb_field(name, static_cast<std::uint32_t>(value ? length : 0), get_variant(type, length, flags, value))
{
}

sql_field::sql_field(const std::wstring& name, int type, unsigned long length, unsigned flags, const wchar_t* value)
    : udb_field(name, static_cast<std::uint32_t>(value ? length : 0), ole_variant())
{
    // A byte-array kind is read as BSTR here because the value is already wide text.
    if (value) set_value(get_variant(get_vartype(type, flags) == VT_BYTE_ARRAY ? VT_BSTR : get_vartype(type, flags), value));
}

sql_field::sql_field(const t_ftd& column, unsigned long length, const char* value)
{
    set_name(column.name);
    // Only the column descriptor shapes the plan; the blank description passed beside it has type
    // STRING.
    MYSQL_FIELD f{};
    f.type = MYSQL_TYPE_STRING;
    sql_read_value(sql_plan_for_column(column, f, sql_engine::instance()->is_blob_to_text()), value, length, *this);
}

std::vector<sql_column_plan> sql_make_plans(unsigned count, const MYSQL_FIELD* fields, const udb_schema* schema,
                                            bool blob_to_text)
{
    std::vector<sql_column_plan> plans;
    plans.reserve(count);
    // A null or empty schema selects the result descriptions; a schema shorter than count throws
    // an assertion at the first missing column.
    const bool by_schema = schema && !schema->empty();
    for (unsigned i = 0; i < count; ++i) {
        if (by_schema) {
            if (i >= schema->size()) throw tk_mail_assertion("sql_rec", 35);
            plans.push_back(sql_plan_for_column((*schema)[i], fields[i], blob_to_text));
        } else {
            plans.push_back(sql_plan_for_field(fields[i], blob_to_text));
        }
    }
    return plans;
}

sql_record::sql_record(unsigned count, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row)
{
    tk_write_log(1, "sql_record::ctor1(n_fields=%d)", static_cast<int>(count));
    const bool b2t = sql_engine::instance()->is_blob_to_text();
    // With zero columns the record stays empty and fields may be null.
    if (count == 0) return;
    if (!fields) throw tk_mail_assertion("sql_rec", 20);
    fill(sql_make_plans(count, fields, nullptr, b2t), lengths, row);
}

sql_record::sql_record(unsigned count, const udb_schema& schema, const unsigned long* lengths, MYSQL_ROW row)
{
    tk_write_log(1, "sql_record::ctor2(n_fields=%d)", static_cast<int>(count));
    // Schema columns beyond count are ignored.
    if (schema.size() < count) throw tk_mail_assertion("sql_rec", 35);
    const bool b2t = sql_engine::instance()->is_blob_to_text();
    std::vector<sql_column_plan> plans;
    MYSQL_FIELD f{};
    f.type = MYSQL_TYPE_STRING;
    for (unsigned i = 0; i < count; ++i) plans.push_back(sql_plan_for_column(schema[i], f, b2t));
    fill(plans, lengths, row);
}

void sql_record::fill(const std::vector<sql_column_plan>& plans, const unsigned long* lengths, MYSQL_ROW row)
{
    const std::size_t n = plans.size();
    // A field count that differs rebuilds the fields, and clearing named_by makes the names be set
    // again below.
    if (size() != n) {
        reset();
        reserve(n);
        for (std::size_t i = 0; i < n; ++i) emplace_back();
        named_by = nullptr;
    }
    // Names are keyed on the address of the plans vector; forget_names clears it when the record
    // moves to another result.
    if (named_by != &plans) {
        // Names are set when the record starts serving a result, not per row.
        for (std::size_t i = 0; i < n; ++i) (*this)[i].set_name(plans[i].name);
        named_by = &plans;
    }
    replaced_values.clear();
    // One buffer serves every value; it is moved into a replacement entry only when sql_read_value
    // reports a replacement.
    std::string held;
    for (std::size_t i = 0; i < n; ++i) {
        const udb_replacement why = sql_read_value(plans[i], row[i], lengths[i], (*this)[i], &held);
        if (why != udb_replacement::none) replaced_values.push_back({i, why, std::move(held)});
    }
}

void sql_record::fill_keeping_failure(const std::vector<sql_column_plan>& plans, const unsigned long* lengths,
                                      MYSQL_ROW row)
{
    // Cleared first so that a failure from an earlier row does not stick to this one; only
    // tk_exception is kept, any other exception propagates.
    row_failure = nullptr;
    try {
        fill(plans, lengths, row);
    } catch (const tk_exception&) {
        row_failure = std::current_exception();
    }
}

udb_lent_field& sql_record::lending_field(std::size_t i)
{
    // An already-lending field is returned as it is, so later rows reuse the same object;
    // otherwise the field's contents move into a new udb_lent_field placed at i.
    if (auto* lent = dynamic_cast<udb_lent_field*>(get(i))) return *lent;
    auto lent = std::make_unique<udb_lent_field>(std::move((*this)[i]));
    udb_lent_field& f = *lent;
    set(i, std::move(lent));
    return f;
}
