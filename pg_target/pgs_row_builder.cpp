#include "pg_target/pgs_row_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "TK/ole_date.h"
#include "TK/tk_strings.h"
#include "UDB/udb_lent_field.h"
#include "UDB/udb_record.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_encoding.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_row_batch.h"
#include "pg_target/pgs_validators.h"

namespace {

// A type as the checks see it: its base name in lower case with single blanks
// ("character varying"), and the numbers in its parentheses.
struct type_shape {
    std::string name;
    std::vector<std::int64_t> args;
    bool trailing = false;  // text after the parentheses ("[]", "WITH TIME ZONE"): none of ours
};

type_shape shape_of(std::wstring_view text)
{
    type_shape s;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != L'('; ++i) {
        const wchar_t c = text[i];
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!s.name.empty() && s.name.back() != ' ') s.name += ' ';
        } else if (c < 0x80) {
            s.name += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
        } else {
            s.name += '?';  // no type we check has such a letter
        }
    }
    while (!s.name.empty() && s.name.back() == ' ') s.name.pop_back();
    if (i == text.size()) return s;
    std::int64_t n = 0;
    bool digits = false;
    for (++i; i < text.size() && text[i] != L')'; ++i) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            n = std::min<std::int64_t>(n * 10 + (c - L'0'), std::numeric_limits<std::int32_t>::max());
            digits = true;
        } else if (c == L',') {
            s.args.push_back(digits ? n : -1);
            n = 0;
            digits = false;
        } else if (c != L' ') {
            s.trailing = true;  // not a plain list of numbers
        }
    }
    s.args.push_back(digits ? n : -1);
    for (++i; i < text.size(); ++i)
        if (text[i] != L' ') s.trailing = true;
    return s;
}

bool is_one_of(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The check of a type; length, precision and scale are what the type allows
// (0 or less: unbounded). The message names the type as the server does.
void set_check(pgs_column_plan& p, const std::string& name, std::int64_t length, std::int64_t precision,
               std::int64_t scale)
{
    if (is_one_of(name, {"smallint", "int2", "smallserial", "serial2"})) {
        p.check = pgs_fit_check::int16;
        p.type_name = "smallint";
    } else if (is_one_of(name, {"integer", "int", "int4", "serial", "serial4"})) {
        p.check = pgs_fit_check::int32;
        p.type_name = "integer";
    } else if (is_one_of(name, {"bigint", "int8", "bigserial", "serial8"})) {
        p.check = pgs_fit_check::int64;
        p.type_name = "bigint";
    } else if (is_one_of(name, {"numeric", "decimal"}) && precision > 0 && scale >= 0 && scale <= precision) {
        p.check = pgs_fit_check::numeric;
        p.int_digits = static_cast<std::int32_t>(precision - scale);
        p.scale = static_cast<std::int32_t>(scale);
        p.type_name = "numeric(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    } else if (is_one_of(name, {"real", "float4"})) {
        p.check = pgs_fit_check::real;
        p.type_name = "real";
    } else if (is_one_of(name, {"double precision", "float8"})) {
        p.check = pgs_fit_check::double_precision;
        p.type_name = "double precision";
    } else if (is_one_of(name, {"date", "time", "time without time zone", "time with time zone", "timetz"}) &&
               p.value.vt == VT_DATE) {
        // A date and time written into a date or a time of day keeps that part alone (a type
        // mapping gave a DATETIME column the type): checked value by value, where a value of the
        // column's own kind passes at once.
        const bool date = name == "date";
        p.check = date ? pgs_fit_check::date_only : pgs_fit_check::time_only;
        // Written in the column's kind, as a live table's catalog gives it: a time of day written
        // in its own kind (a mapping's column has none) would be taken for the zero date, NULL.
        const std::uint32_t kind = date ? pgs_subtype::date_only : pgs_subtype::time_only;
        p.value = pgs_make_value_column(VT_DATE, (p.value.subtype & ~pgs_subtype::date_kind_mask) | kind);
        p.type_name = date ? "date"
                      : name == "time with time zone" || name == "timetz" ? "time with time zone"
                                                                          : "time without time zone";
    } else if (is_one_of(name, {"character varying", "varchar", "character", "char", "bpchar"}) && length > 0) {
        p.check = pgs_fit_check::chars;
        p.max_chars = static_cast<std::uint32_t>(length);
        const bool varying = name == "character varying" || name == "varchar";
        p.type_name = std::string(varying ? "character varying(" : "character(") + std::to_string(length) + ")";
    }
}

pgs_column_plan base_plan(const t_ftd& column, std::wstring name)
{
    pgs_column_plan p;
    p.value = pgs_make_value_column(column);
    p.not_null = column.b_not_null;
    p.label = "Column \"" + tk_unicode_to_utf8(name) + "\"";
    p.name = std::move(name);
    return p;
}

[[noreturn]] void throw_not_fitting(std::string_view value, const pgs_column_plan& col)
{
    std::string v(value.substr(0, 200));
    if (value.size() > 200) v += "...";
    throw pgs_exception("Value '" + v + "' does not fit column \"" + tk_unicode_to_utf8(col.name) + "\" (" +
                        col.type_name + ")");
}

// Checks a written number against the column's range; text is the value as it
// was written (COPY field or unquoted SQL literal). Texts that are not plain
// numbers are left to the server, whose message names them.
void check_number(std::string_view text, const pgs_column_plan& col)
{
    if (text.empty() || text.front() == '\'' || text == "\\N" || text == "NULL") return;
    switch (col.check) {
    case pgs_fit_check::int16:
    case pgs_fit_check::int32:
    case pgs_fit_check::int64: {
        std::int64_t v = 0;
        const char* b = text.data();
        const char* e = b + text.size();
        auto [ptr, ec] = std::from_chars(b, e, v);
        if (ec == std::errc::result_out_of_range) {
            bool digits = std::all_of(b + (*b == '-' ? 1 : 0), e, [](char c) { return c >= '0' && c <= '9'; });
            if (digits) throw_not_fitting(text, col);
            return;
        }
        if (ec != std::errc() || ptr != e) return;
        if (col.check == pgs_fit_check::int16 &&
            (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max()))
            throw_not_fitting(text, col);
        if (col.check == pgs_fit_check::int32 &&
            (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()))
            throw_not_fitting(text, col);
        return;
    }
    case pgs_fit_check::numeric: {
        std::size_t i = (text.front() == '-' || text.front() == '+') ? 1 : 0;
        while (i < text.size() && text[i] == '0') ++i;  // leading zeros take no place
        std::int32_t digits = 0;
        for (; i < text.size() && text[i] != '.'; ++i) {
            if (text[i] < '0' || text[i] > '9') return;  // an exponent or NaN: the server decides
            ++digits;
        }
        if (digits > col.int_digits) throw_not_fitting(text, col);
        if (i == text.size()) return;
        // Digits beyond the scale that are not zeros would be rounded away by the server (and
        // 999.995 in numeric(5,2) would even become 1000.00): the value would change.
        const std::string_view fraction = text.substr(i + 1);
        for (char c : fraction)
            if (c < '0' || c > '9') return;
        for (std::size_t k = std::size_t(col.scale); k < fraction.size(); ++k)
            if (fraction[k] != '0') throw_not_fitting(text, col);
        return;
    }
    case pgs_fit_check::real: {
        // The server keeps a real as a float: a value it would show otherwise than it was
        // written (more digits than a float holds, beyond its range) would change.
        const char* b = text.data();
        const char* e = b + text.size();
        double exact = 0;
        if (auto [ptr, ec] = std::from_chars(b, e, exact); ec != std::errc() || ptr != e || !std::isfinite(exact))
            return;  // not a plain number: the server decides
        float kept = 0;
        if (auto [ptr, ec] = std::from_chars(b, e, kept); ec == std::errc::result_out_of_range)
            throw_not_fitting(text, col);
        char shown[32];
        const auto [end, ec] = std::to_chars(shown, shown + sizeof shown, kept);
        double back = 0;
        if (ec != std::errc() || std::from_chars(shown, end, back).ec != std::errc() || back != exact)
            throw_not_fitting(text, col);
        return;
    }
    case pgs_fit_check::double_precision:
        // The server keeps a double: a number it cannot hold as written (a BIGINT past 2^53, a
        // DECIMAL of more digits than a double keeps) would change.
        if (!tk_decimal_fits_double(text)) throw_not_fitting(text, col);
        return;
    default:
        return;
    }
}

// A text value against the column's length. As the server does, characters
// beyond the length that are all blanks are cut off rather than refused.
void check_chars(const ole_variant& value, const pgs_column_plan& col)
{
    if (col.check != pgs_fit_check::chars || value.get_vt() != VT_BSTR) return;
    if (value.text_length() <= col.max_chars) return;  // no wide text made for a value that fits
    const std::wstring& s = value.get_wstring();
    if (std::all_of(s.begin() + col.max_chars, s.end(), [](wchar_t c) { return c == L' '; })) return;
    throw_not_fitting(tk_unicode_to_utf8(s), col);
}

// The same for a value of another kind, from the text it was written as (a
// COPY field, whose backslash escapes stand for one character each, or an SQL
// literal in apostrophes).
void check_written_chars(std::string_view text, const pgs_column_plan& col, bool sql)
{
    if (text == "\\N" || text == "NULL") return;
    std::string_view body = text;
    if (sql && body.size() >= 2 && body.front() == '\'' && body.back() == '\'') body = body.substr(1, body.size() - 2);
    std::uint32_t chars = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        if (!sql && c == '\\') ++i;        // an escape pair
        else if (sql && c == '\'') ++i;     // a doubled apostrophe
        ++chars;
    }
    if (chars > col.max_chars) throw_not_fitting(body, col);
}

// A date and time against a date column (its time of day must be midnight) or a time column (it
// must have no date): the server would keep the one part and drop the other without a word. A
// value that is no date (a text) is the server's to read; an invalid date is written as NULL.
void check_date_part(const ole_variant& value, const pgs_column_plan& col)
{
    if (value.get_vt() != VT_DATE) return;
    const ole_date& d = value.get_date();
    if (d.type == (col.check == pgs_fit_check::date_only ? ole_date::type_date : ole_date::type_time)) return;
    if (!d.is_valid()) return;
    const bool lost = col.check == pgs_fit_check::date_only
                          ? d.hour() != 0 || d.minute() != 0 || d.second() != 0 || d.milliseconds() != 0 ||
                                d.microseconds != 0
                          : d.type != ole_date::type_time && (d.year() != 0 || d.month() != 0 || d.day() != 0);
    if (!lost) return;
    // Named as the source gave it where its form was kept.
    std::string text;
    if (const std::string* form = value.date_text())
        text = *form;
    else
        d.append_wide_form_to(text, 6);
    throw_not_fitting(text, col);
}

bool is_date_check(pgs_fit_check check) noexcept
{
    return check == pgs_fit_check::date_only || check == pgs_fit_check::time_only;
}

// Whether every value of the kind fits the integer column whatever it is (an INT read into an
// integer column): its text need not be read again.
bool fits_by_kind(VARTYPE vt, pgs_fit_check check) noexcept
{
    // A double holds every FLOAT and DOUBLE, and every integer of 32 bits.
    if (check == pgs_fit_check::double_precision)
        return vt == VT_R4 || vt == VT_R8 || vt == VT_I1 || vt == VT_UI1 || vt == VT_I2 || vt == VT_UI2 ||
               vt == VT_I4 || vt == VT_INT || vt == VT_UI4 || vt == VT_UINT;
    switch (vt) {
    case VT_I1:
    case VT_UI1: return check == pgs_fit_check::int16 || check == pgs_fit_check::int32 || check == pgs_fit_check::int64;
    case VT_I2: return check == pgs_fit_check::int16 || check == pgs_fit_check::int32 || check == pgs_fit_check::int64;
    case VT_UI2:
    case VT_I4:
    case VT_INT: return check == pgs_fit_check::int32 || check == pgs_fit_check::int64;
    case VT_UI4:
    case VT_UINT:
    case VT_I8: return check == pgs_fit_check::int64;
    case VT_R4: return check == pgs_fit_check::real;
    default: return false;
    }
}

// The checks that read the value's written text.
void check_written(std::string_view text, const ole_variant& value, const pgs_column_plan& col, bool sql)
{
    if (col.check == pgs_fit_check::chars) {
        if (value.get_vt() != VT_BSTR) check_written_chars(text, col, sql);
    } else if (col.check != pgs_fit_check::none && !fits_by_kind(value.get_vt(), col.check)) {
        check_number(text, col);
    }
}

}  // namespace

pgs_column_plan pgs_plan_catalog_column(const t_ftd& column, std::string_view type_name)
{
    pgs_column_plan p = base_plan(column, column.name);
    const type_shape shape = shape_of(tk_utf8_to_unicode(std::string(type_name)));
    if (!shape.trailing) {
        // The catalog's name carries no size: the column's own numbers are the type's.
        const std::int64_t length = shape.args.empty() ? column.size : shape.args[0];
        const std::int64_t precision = shape.args.empty() ? column.precision : shape.args[0];
        const std::int64_t scale = shape.args.size() > 1 ? shape.args[1] : shape.args.empty() ? column.scale : 0;
        set_check(p, shape.name, length, precision, scale);
    }
    return p;
}

pgs_column_plan pgs_plan_declared_column(const t_ftd& column, std::wstring name, std::wstring_view type_text)
{
    pgs_column_plan p = base_plan(column, std::move(name));
    const type_shape shape = shape_of(type_text);
    if (shape.trailing || shape.name.empty()) return p;
    std::int64_t length = shape.args.empty() ? 0 : shape.args[0];
    // CHAR without a length is CHAR(1); VARCHAR without one is unbounded.
    if (shape.args.empty() && (shape.name == "char" || shape.name == "character")) length = 1;
    const std::int64_t precision = shape.args.empty() ? 0 : shape.args[0];
    const std::int64_t scale = shape.args.size() > 1 ? shape.args[1] : 0;
    set_check(p, shape.name, length, precision, scale);
    // A geometry declared bytea holds its EWKB's bytes, not those of its hexadecimal text.
    if (shape.name == "bytea" && p.value.kind == pgs_value_kind::text &&
        pgs_get_value_kind(VT_BYTE_ARRAY, p.value.subtype) == pgs_value_kind::ewkb_bytes)
        p.value = pgs_make_value_column(VT_BYTE_ARRAY, p.value.subtype);
    return p;
}

bool pgs_record_layout::matches(const udb_record& record) const
{
    if (record.size() != field_names.size()) return false;
    for (std::size_t i = 0; i < field_names.size(); ++i) {
        const udb_field* f = record.get(i);
        if (!f || f->get_name() != field_names[i]) return false;
    }
    return true;
}

pgs_record_layout pgs_match_fields(const udb_record& record, const udb_schema& columns)
{
    pgs_record_layout l;
    pgs_fn_validator validator(record);
    std::vector<std::wstring> safe_names;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const udb_field* f = record.get(i);
        std::wstring n = f ? f->get_name() : std::wstring();
        l.field_names.push_back(n);
        safe_names.push_back(validator.next_column_name(n));
    }
    l.field_of_column.assign(columns.size(), -1);
    l.column_of_field.assign(record.size(), -1);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // The last field of a name wins, as a map keyed by the name would have it.
        for (std::size_t i = safe_names.size(); i-- > 0;) {
            if (tk_equal_no_case(safe_names[i], columns[c].name)) {
                l.field_of_column[c] = int(i);
                break;
            }
        }
    }
    for (std::size_t i = 0; i < safe_names.size(); ++i) l.column_of_field[i] = columns.get_field_idx(safe_names[i]);
    return l;
}

// ---------------------------------------------------------------------------

void pgs_row_builder::refuse_null(const pgs_column_plan& col) const
{
    throw pgs_exception("null value in column \"" + tk_unicode_to_utf8(col.name) + "\" of relation \"" +
                            m_relation + "\" violates not-null constraint",
                        "23502");
}

namespace {

constexpr std::size_t large = pgs_row_builder::hand_over_size;

bool is_large_value(const udb_field& field) noexcept
{
    if (const std::string* utf8 = field.utf8_text()) return utf8->size() >= large;
    return field.is_binary() && field.get_byte_vector().size() >= large;
}

// A large text or binary value (is_large_value) gets the room its written form takes at once:
// the buffer is not grown (and copied) by doubling while the value is written, which would hold
// it twice and leave room for twice its size.
void reserve_for_large_value(std::string& out, const udb_field& field)
{
    std::size_t need = 0;
    if (const std::string* utf8 = field.utf8_text())
        need = utf8->size() + utf8->size() / 64 + 64;  // a few escaped characters
    else
        need = 2 * field.get_byte_vector().size() + 64;  // hexadecimal digits
    if (out.capacity() - out.size() < need) out.reserve(out.size() + need);
}

// A lease on the bytes the reader lends for this field, when they are the field's value byte for
// byte (a text also followed by a zero byte, as a text parameter is read); empty otherwise.
std::shared_ptr<const void> lent_lease(const udb_field& field, std::string_view value, bool text)
{
    const auto* lent = dynamic_cast<const udb_lent_field*>(&field);
    if (!lent) return {};
    std::shared_ptr<const void> lease = lent->lease();
    const std::string_view bytes = lent->lent_bytes();
    if (!lease || bytes.size() != value.size() || (text && bytes.data()[bytes.size()] != '\0') || bytes != value)
        return {};
    return lease;
}

std::string_view lent_bytes(const udb_field& field)
{
    return static_cast<const udb_lent_field&>(field).lent_bytes();
}

// Whether the column's values are written as their own text (a text, or a number's digits),
// so that a text value's characters are the written field's: escapes and quotes are ASCII.
bool writes_own_text(const pgs_column_plan& col) noexcept
{
    return col.value.kind == pgs_value_kind::text || col.value.kind == pgs_value_kind::number;
}

// A text value starting with U+0001 in a column read from a bit column is written as 1.
bool is_bit_text(const pgs_column_plan& col, const std::string& utf8) noexcept
{
    return (col.value.subtype & pgs_subtype::bit_text) && !utf8.empty() && utf8[0] == '\x01';
}

bool is_number_check(pgs_fit_check check) noexcept
{
    return check != pgs_fit_check::none && check != pgs_fit_check::chars && !is_date_check(check);
}

}  // namespace

bool pgs_row_builder::checks_text_form(const udb_field& field, const pgs_column_plan& col) const noexcept
{
    const VARTYPE vt = field.get_vt();
    if (vt == VT_EMPTY || vt == VT_NULL) return false;  // NULL: nothing to check
    if (vt != VT_BSTR) {
        // Another kind's text: its length, its number, or (with an encoder) its characters.
        if (col.check == pgs_fit_check::chars) return true;
        if (is_number_check(col.check) && !fits_by_kind(vt, col.check)) return true;
        return m_encoder && (writes_own_text(col) || col.value.kind == pgs_value_kind::uuid_text);
    }
    // A text whose written form is not its own characters (a GUID made canonical, a bit).
    return m_encoder && (col.value.kind == pgs_value_kind::uuid_text || (col.value.subtype & pgs_subtype::bit_text));
}

void pgs_row_builder::check_text_form(const udb_field& field, const pgs_column_plan& col)
{
    m_value_text.clear();
    m_value_null = pgs_append_copy_value(m_value_text, field, col.value);
    if (m_encoder) m_encoder->check(m_value_text, col.label);
    check_written(m_value_text, field, col, false);
}

void pgs_row_builder::check_own_text(const udb_field& field, const pgs_column_plan& col)
{
    if (field.get_vt() != VT_BSTR || !writes_own_text(col)) return;
    const bool numbers = is_number_check(col.check);
    if (!m_encoder && !numbers) return;
    const std::string* utf8 = field.utf8_text();
    if (utf8 && is_bit_text(col, *utf8)) return;  // written as 1
    if (!utf8) {
        m_value_text.clear();
        pgs_append_utf8(m_value_text, field.get_wstring());
        utf8 = &m_value_text;
    }
    if (m_encoder) m_encoder->check(*utf8, col.label);
    if (numbers) check_number(*utf8, col);
}

void pgs_row_builder::note_null(const pgs_column_plan& col)
{
    if (!col.count_nulls && !(m_refuse_nulls && col.not_null)) return;
    if (m_refuse_nulls && col.not_null) refuse_null(col);
    m_row_nulls.push_back(std::size_t(&col - m_columns.data()));
}

void pgs_row_builder::check_large_value(const udb_field& field, const pgs_column_plan& col)
{
    // The caller writes this value in pieces after the start of its row: every check runs now,
    // before anything of the row is out.
    if (checks_text_form(field, col)) {
        try {
            check_text_form(field, col);
        } catch (...) {
            std::string().swap(m_value_text);
            throw;
        }
    } else {
        check_own_text(field, col);
    }
    // A large value's text is not kept around between rows.
    std::string().swap(m_value_text);
}

template <bool Sql>
[[gnu::noinline]] void pgs_row_builder::append_large_value(std::string& out, udb_field& field,
                                                           std::size_t field_index, const pgs_column_plan& col,
                                                           pgs_row_batch& batch)
{
    // A field that fills more than one column (names alike but for case) is written for each.
    bool once = true;
    if constexpr (!Sql)
        once = std::count(m_copy_layout->field_of_column.begin(), m_copy_layout->field_of_column.end(),
                          int(field_index)) == 1;
    const std::string* utf8 = field.utf8_text();
    const bool own_text = utf8 && col.value.kind == pgs_value_kind::text && !is_bit_text(col, *utf8);
    if (!Sql && once && own_text) {
        // Checked as it stands: escaping adds only ASCII.
        check_own_text(field, col);
        // Lent by the reader with nothing to escape: the line takes the bytes where they stand.
        if (auto lease = lent_lease(field, *utf8, false); lease && ole_variant::count_escaped_bytes(*utf8) == 0) {
            batch.add_lent_piece(lent_bytes(field), false, std::move(lease));
            field.release_content();
            return;
        }
        // Escaped where it stands (the reader left room for its escapes) and handed over.
        std::string text = field.take_utf8_text();
        pgs_escape_copy_text(text);
        batch.add_piece(std::move(text));
        return;
    }
    if (Sql && own_text && !is_number_check(col.check)) {
        // A statement parameter, as it stands: no quoted copy of it in the statement. Its length
        // in characters was checked with the field.
        check_own_text(field, col);
        if (auto lease = lent_lease(field, *utf8, true)) {
            batch.add_lent_piece(lent_bytes(field), false, std::move(lease));
            field.release_content();
            return;
        }
        batch.add_piece(field.take_utf8_text());
        return;
    }
    if (once && field.is_binary() && col.value.kind == pgs_value_kind::bytea && col.check == pgs_fit_check::none) {
        // Handed over as the bytes: the COPY field's hexadecimal digits are made while it is
        // sent, an INSERT sends it as a binary parameter.
        const std::vector<std::uint8_t>& bytes = field.get_byte_vector();
        if (auto lease = lent_lease(field, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, false)) {
            batch.add_lent_piece(lent_bytes(field), true, std::move(lease));
            field.release_content();
            return;
        }
        batch.add_piece(field.take_byte_vector());
        return;
    }
    reserve_for_large_value(out, field);
    append_checked<Sql>(out, field, col);
    if (once) field.release_content();
}

template <bool Sql>
inline void pgs_row_builder::append_checked(std::string& out, const udb_field& field, const pgs_column_plan& col)
{
    // Most values need no check beyond those made already: a text into a text column without
    // an encoder, a number its column takes by its kind, a NULL.
    if ((col.check != pgs_fit_check::none || m_encoder) && !field.is_empty()) [[unlikely]] {
        if (is_date_check(col.check)) check_date_part(field, col);
        if (checks_text_form(field, col)) {
            check_text_form(field, col);
            if (m_value_null) note_null(col);
            // Written from the text just checked where it is the written form.
            if (!Sql || (col.value.kind == pgs_value_kind::number && pgs_is_plain_number(m_value_text)))
                out += m_value_text;
            else
                pgs_append_sql_value(out, field, col.value);
            return;
        }
        check_own_text(field, col);
    }
    const bool null = Sql ? pgs_append_sql_value(out, field, col.value) : pgs_append_copy_value(out, field, col.value);
    if (null) [[unlikely]]
        note_null(col);
}

template <bool Sql>
void pgs_row_builder::append_value(std::string& out, const udb_field& field, std::size_t field_index,
                                   std::size_t column, udb_field* own, pgs_row_batch* batch)
{
    const pgs_column_plan& col = m_columns[column];
    if (pgs_has_zero_char(field, col.value)) [[unlikely]] {
        append_zero_char_text<Sql>(out, field, column);
        return;
    }
    check_chars(field, col);
    if (m_large_value_size && !field.is_empty() && field.get_data_size() > m_large_value_size) {
        check_large_value(field, col);
        m_large.push_back({out.size(), field_index, column});
        return;
    }
    if constexpr (!Sql) {
        if (m_empty_text_for_missing && col.not_null && field.is_empty() && col.value.vt == VT_BSTR) return;
    }
    if (is_large_value(field)) [[unlikely]] {
        if (own) {
            append_large_value<Sql>(out, *own, field_index, col, *batch);
            return;
        }
        reserve_for_large_value(out, field);
    }
    append_checked<Sql>(out, field, col);
}

template <bool Sql>
[[gnu::noinline]] void pgs_row_builder::append_zero_char_text(std::string& out, const udb_field& field,
                                                              std::size_t column)
{
    // No PostgreSQL text holds U+0000: the text arrives with '?' in its place, and the column is
    // named with the first such text instead of the row being refused or the text cut there.
    const pgs_column_plan& col = m_columns[column];
    udb_field marked;
    std::string utf8;
    if (const std::string* kept = field.utf8_text())
        utf8 = *kept;
    else
        pgs_append_utf8(utf8, field.get_wstring());
    std::string hex = "0x";
    constexpr std::size_t shown = 64;
    pgs_append_hex(hex, reinterpret_cast<const std::uint8_t*>(utf8.data()), std::min(utf8.size(), shown / 2));
    if (utf8.size() > shown / 2) hex += "...";
    std::replace(utf8.begin(), utf8.end(), '\0', '?');
    marked.attach_string(utf8);
    check_chars(marked, col);
    append_checked<Sql>(out, marked, col);
    m_row_zero_chars.emplace_back(column, std::move(hex));
}

void pgs_row_builder::count_row() noexcept
{
    if (m_hold_counts) return;
    for (std::size_t c : m_row_nulls) ++m_nulls[c];
    for (const auto& [c, text] : m_row_zero_chars) count_zero_chars(c, 1, &text);
}

void pgs_row_builder::count_zero_chars(std::size_t column, std::uint64_t n, const std::string* first)
{
    if (m_zero_chars.size() < m_columns.size()) m_zero_chars.resize(m_columns.size());
    pgs_zero_char_texts& texts = m_zero_chars[column];
    if (texts.rows == 0 && first) texts.first = *first;
    texts.rows += n;
}

void pgs_row_builder::uncount_last_row() noexcept
{
    for (std::size_t c : m_row_nulls) --m_nulls[c];
    for (const auto& row : m_row_zero_chars)
        if (--m_zero_chars[row.first].rows == 0) m_zero_chars[row.first].first.clear();
}

template <bool Sql>
void pgs_row_builder::append_row(std::string& out, const udb_record& record, const pgs_record_layout& layout,
                                 udb_record* own, pgs_row_batch* batch)
{
    const std::size_t start = out.size();
    m_large.clear();
    m_row_nulls.clear();
    m_row_zero_chars.clear();
    m_copy_layout = &layout;
    try {
        if constexpr (Sql) out += '(';
        // A COPY line has the columns in the table's order, a value list the record's fields.
        const std::size_t n = Sql ? record.size() : m_columns.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out += Sql ? ", " : "\t";
            const std::size_t f = Sql ? i : std::size_t(layout.field_of_column[i]);
            const std::size_t c = Sql ? std::size_t(layout.column_of_field[i]) : i;
            append_value<Sql>(out, record[f], f, c, own ? &(*own)[f] : nullptr, batch);
        }
        out += Sql ? ')' : '\n';
    } catch (...) {
        if (batch)
            batch->cut_to(start);
        else
            out.resize(start);
        m_large.clear();
        throw;
    }
    if (!m_row_nulls.empty() || !m_row_zero_chars.empty()) count_row();
}

void pgs_row_builder::append_copy_line(std::string& out, const udb_record& record, const pgs_record_layout& layout)
{
    append_row<false>(out, record, layout, nullptr, nullptr);
}

void pgs_row_builder::append_sql_values(std::string& out, const udb_record& record, const pgs_record_layout& layout)
{
    append_row<true>(out, record, layout, nullptr, nullptr);
}

void pgs_row_builder::append_copy_line(pgs_row_batch& batch, udb_record& record, const pgs_record_layout& layout)
{
    append_row<false>(batch.text, record, layout, &record, &batch);
}

void pgs_row_builder::append_sql_values(pgs_row_batch& batch, udb_record& record, const pgs_record_layout& layout)
{
    append_row<true>(batch.text, record, layout, &record, &batch);
}

void pgs_row_builder::count_nulls_of(const std::vector<std::size_t>& columns)
{
    // A column counted from a later row on keeps the counts of the others.
    m_nulls.resize(m_columns.size(), 0);
    for (std::size_t c : columns)
        if (c < m_columns.size()) m_columns[c].count_nulls = true;
}
