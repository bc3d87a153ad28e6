#include "pg_target/pgs_table_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "TK/tk_strings.h"
#include "pg_target/pgs_defaults.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_types.h"
#include "pg_target/pgs_validators.h"

const char* const pgs_own_check_comment = PGS_OWN_CHECK_COMMENT;
const char* const pgs_own_trigger_comment = PGS_OWN_TRIGGER_COMMENT;
const wchar_t* const pgs_on_update_trigger_name = L"on_update_current_timestamp";
const char* const pgs_rows_from_source_setting = "quindrel.rows_from_source";

namespace {

// The column as text: a type of the user's (a UUID, a CHAR) compares with the source's texts
// through it.
std::wstring as_text(const t_ftd& column)
{
    return L"(" + column.name + L")::text";
}

// The column as a number: a type of the user's (money) is read as numeric.
std::wstring as_number(const t_ftd& column)
{
    return column.nativetype.empty() ? column.name : L"(" + column.name + L")::numeric";
}

bool is_binary(VARTYPE vt)
{
    return vt == VT_BYTE_ARRAY || vt == VT_BLOB || vt == VT_BLOB_OBJECT;
}

std::wstring literal(const std::wstring& text)
{
    return pgs_quote_literal(std::wstring_view(text));
}

// A member of a SET as a part of a regular expression that matches it alone: ASCII signs
// (which may mean something in an expression) behind a backslash, which makes each of them
// stand for itself; letters, digits and other characters as they are.
std::wstring regex_of(const std::wstring& member)
{
    std::wstring out;
    for (wchar_t c : member) {
        const bool ascii_sign = c < 0x80 && !((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                                               (c >= L'0' && c <= L'9'));
        if (ascii_sign) out += L'\\';
        out += c;
    }
    return out;
}

std::wstring labels_condition(const t_ftd& column)
{
    // The labels as declared, and '': the value MySQL stores for one that is not a label
    // outside strict mode (what the source may hold must arrive).
    std::wstring list;
    bool has_empty = false;
    for (const std::wstring& label : column.limit.items) {
        if (!list.empty()) list += L", ";
        list += literal(label);
        has_empty = has_empty || label.empty();
    }
    if (!has_empty) list += list.empty() ? L"''" : L", ''";
    return as_text(column) + L" IN (" + list + L")";
}

std::wstring members_condition(const t_ftd& column)
{
    // MySQL keeps the members a value holds in the type's order, each once, joined by ','; no
    // member holds a ','. With a ',' after each, such a value is the members' sequence with
    // each one there or not.
    std::wstring pattern = L"^";
    for (const std::wstring& member : column.limit.items) pattern += L"(" + regex_of(member) + L",)?";
    pattern += L"$";
    const std::wstring text = as_text(column);
    return text + L" = '' OR (" + text + L" || ',') ~ " + literal(pattern);
}

std::wstring json_condition(const t_ftd& column)
{
    // The text must be JSON as the source reads it: MariaDB also takes an escape of any
    // character in a string ("\q") and a number that ends in its point (1., 1.e5), which
    // PostgreSQL's reading of JSON refuses. In one pass, such an escape becomes ".0" (text
    // inside a string; outside one still no JSON), and so does the point a number ends in; the
    // text stored stays as it is.
    return column.name + L" IS NULL OR regexp_replace(" + as_text(column) +
           L", '\\\\[^u\\x01-\\x1f]|([0-9])\\.(?![0-9])', '\\1.0', 'g')::json IS NOT NULL";
}

// A DOUBLE(M,D) or FLOAT(M,0): the source keeps the value's whole part, rounds its fraction to D
// decimals (half to even) and refuses the sum beyond the type's largest magnitude, all in double
// arithmetic. Its limit is that largest value and half a last digit (999.995 for a DOUBLE(5,2)),
// which a plain comparison with the value itself takes wrongly at the very bound: 999.995 and
// -999.995 round to 1000.00 and -1000.00 there. The same steps in float8 (whose round() is half
// to even too) give the same answer; empty when the limit is not of that form.
std::wstring rounded_range_condition(const t_ftd& column)
{
    if (!column.fixed_decimals || !column.nativetype.empty() || (column.vartype != VT_R4 && column.vartype != VT_R8))
        return {};
    const std::wstring& high = column.limit.high;
    const std::size_t point = high.find(L'.');
    if (point == std::wstring::npos || point == 0 || high.back() != L'5' || high.size() - point < 2) return {};
    const std::size_t whole_digits = point, decimals = high.size() - point - 2;
    const std::wstring scale = L"1e" + std::to_wstring(decimals) + L"::float8";
    const std::wstring value = L"(" + column.name + L")::float8";
    const std::wstring rounded = L"(floor(" + value + L") + round((" + value + L" - floor(" + value + L")) * " +
                                 scale + L") / " + scale + L")";
    const std::wstring largest = L"(1e" + std::to_wstring(whole_digits) + L"::float8 - 1::float8 / " + scale + L")";
    std::wstring condition = rounded + L" <= " + largest + L" AND ";
    // UNSIGNED refuses any value below 0 before rounding (-0.004 too).
    condition += column.limit.low == L"0" ? value + L" >= 0" : rounded + L" >= -" + largest;
    return condition;
}

std::wstring range_condition(const t_ftd& column)
{
    const udb_value_limit& limit = column.limit;
    if (std::wstring rounded = rounded_range_condition(column); !rounded.empty()) return rounded;
    const std::wstring value = as_number(column);
    std::wstring condition = value + L" >= " + limit.low;
    if (!limit.high.empty()) condition += L" AND " + value + L" <= " + limit.high;
    return condition;
}

std::wstring bytes_condition(const t_ftd& column)
{
    const std::wstring value = column.nativetype.empty() ? column.name : as_text(column);
    return L"octet_length(" + value + L") <= " + column.limit.high;
}

// The run's own VARCHAR(n) holds the length itself; only a length beyond what it takes leaves the
// column TEXT, which a check holds to it. A type of the user's is left as chosen.
std::wstring chars_condition(const t_ftd& column)
{
    if (!column.nativetype.empty() || !udb_is_text_kind(column.vartype) || column.size <= pgs_max_varchar_size)
        return {};
    return L"char_length(" + column.name + L") <= " + column.limit.high;
}

std::wstring year_condition(const t_ftd& column)
{
    const std::wstring value = as_number(column);
    return value + L" = 0 OR " + value + L" BETWEEN 1901 AND 2155";
}

// A short number of the name, the same in every run: FNV-1a of its UTF-8 bytes.
std::wstring name_hash(const std::wstring& name)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : tk_unicode_to_utf8(name)) {
        h ^= c;
        h *= 16777619u;
    }
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%08x", h);
    return digits;
}

}  // namespace

std::wstring pgs_limit_word(udb_value_limit::kind kind)
{
    using k = udb_value_limit::kind;
    switch (kind) {
    case k::labels: return L"enum";
    case k::members: return L"set";
    case k::json: return L"json";
    case k::range: return L"range";
    case k::year: return L"year";
    case k::bytes: return L"bytes";
    case k::chars: return L"length";
    case k::none: break;
    }
    return {};
}

std::wstring pgs_limit_left_out(const t_ftd& column)
{
    using k = udb_value_limit::kind;
    if (column.limit.what != k::labels && column.limit.what != k::members) return {};
    const auto& items = column.limit.items;
    const bool zero = std::any_of(items.begin(), items.end(),
                                  [](const std::wstring& item) { return item.find(L'\0') != std::wstring::npos; });
    if (!zero) return {};
    const bool labels = column.limit.what == k::labels;
    return std::wstring(labels ? L"its check that a value is one of its ENUM's labels is not carried: a label"
                               : L"its check that a value is members of its SET is not carried: a member") +
           L" holds the character U+0000, which no PostgreSQL text can hold, and the column takes any text";
}

std::wstring pgs_limit_condition(const t_ftd& column, bool& lost)
{
    using k = udb_value_limit::kind;
    lost = false;
    const k what = column.limit.what;
    if (what == k::none) return {};
    // Its labels cannot be written into the check (pgs_limit_left_out says so).
    if (!pgs_limit_left_out(column).empty()) return {};
    const bool of_texts = what == k::labels || what == k::members || what == k::json;
    if (what == k::chars) return chars_condition(column);
    const bool of_strings = what == k::bytes;
    // A binary value in a type of the user's has no count of the source's bytes.
    const bool fits = of_strings ? udb_is_text_kind(column.vartype) ||
                                       (is_binary(column.vartype) && column.nativetype.empty())
                      : of_texts ? udb_is_text_kind(column.vartype)
                                 : udb_is_number_kind(column.vartype);
    if (!fits) {
        lost = true;
        return {};
    }
    switch (what) {
    case k::labels: return labels_condition(column);
    case k::members: return members_condition(column);
    case k::json: return json_condition(column);
    case k::range: return range_condition(column);
    case k::year: return year_condition(column);
    case k::bytes: return bytes_condition(column);
    case k::chars: return chars_condition(column);
    case k::none: break;
    }
    return {};
}

std::wstring pgs_on_update_function_name(const std::wstring& table)
{
    static const std::wstring suffix = L"_on_update";
    if (pgs_utf8_length(table + suffix) <= pgs_max_name_bytes) return table + suffix;
    // Two long names alike in their first bytes keep functions of their own.
    const std::wstring tail = L"_" + name_hash(table) + suffix;
    return pgs_cut_to_bytes(table, pgs_max_name_bytes - tail.size()) + tail;
}

std::vector<std::wstring> pgs_on_update_statements(const std::wstring& table_sql, const std::wstring& schema,
                                                   const std::wstring& table, const udb_schema& columns)
{
    // MySQL sets such a column to the current moment when an UPDATE changes any other column
    // of the row and leaves it as it was; an UPDATE that changes nothing keeps it, and so does a
    // foreign key's ON UPDATE CASCADE or ON DELETE SET NULL (which PostgreSQL makes from within
    // the parent's trigger, so at a trigger depth above 1). The row compares as text, so that a
    // type without an equality of its own compares too.
    std::wstring sets;
    for (const auto& column : columns) {
        if (!column || column->on_update_digits < 0) continue;
        const int digits =
            std::min({column->on_update_digits, std::clamp(column->scale, 0, pgs_max_time_precision)});
        const std::wstring field = L"NEW." + column->name;
        sets += L"IF " + field + L" IS NOT DISTINCT FROM OLD." + column->name + L" THEN " + field + L" := " +
                pgs_moment_cut_to(L"statement_timestamp()", digits) + L"; END IF;\r\n";
    }
    if (sets.empty()) return {};
    const std::wstring function =
        (schema.empty() ? std::wstring() : pgs_quote_identifier(std::wstring_view(schema)) + L".") +
        pgs_quote_identifier(std::wstring_view(pgs_on_update_function_name(table)));
    const std::wstring body = L"\r\nBEGIN\r\nIF current_setting('" + tk_utf8_to_unicode(pgs_rows_from_source_setting) +
                              L"', true) IS DISTINCT FROM 'on' AND pg_trigger_depth() < 2 AND NEW::text IS DISTINCT FROM OLD::text THEN\r\n" +
                              sets + L"END IF;\r\nRETURN NEW;\r\nEND\r\n";
    const std::wstring trigger = pgs_quote_identifier(std::wstring_view(pgs_on_update_trigger_name));
    // A function of that name that is not one of the run's (whose bodies all read the setting)
    // is the user's: replacing it would change what its own triggers do without a word, so the
    // trigger is not made and the refusal is reported.
    const std::wstring ns = schema.empty() ? std::wstring(L"current_schema()") : literal(schema);
    const std::wstring guard =
        L"BEGIN IF EXISTS (SELECT FROM pg_proc WHERE proname = " + literal(pgs_on_update_function_name(table)) +
        L" AND pronargs = 0 AND pronamespace = (SELECT oid FROM pg_namespace WHERE nspname = " + ns +
        L") AND position(" + literal(tk_utf8_to_unicode(pgs_rows_from_source_setting)) +
        L" IN prosrc) = 0) THEN RAISE EXCEPTION USING MESSAGE = " +
        literal(L"function " + function + L"() is there and is not the run's own: it was left as it was") +
        L"; END IF; END";
    return {L"DO " + pgs_dollar_quote(guard),
            L"CREATE OR REPLACE FUNCTION " + function + L"() RETURNS trigger LANGUAGE plpgsql AS " +
                pgs_dollar_quote(body),
            L"CREATE TRIGGER " + trigger + L" BEFORE UPDATE ON " + table_sql + L" FOR EACH ROW EXECUTE PROCEDURE " +
                function + L"()",
            L"COMMENT ON TRIGGER " + trigger + L" ON " + table_sql + L" IS " +
                literal(tk_utf8_to_unicode(pgs_own_trigger_comment))};
}
