#include "SQL/sql_types.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "SQL/sql_engine.h"
#include "SQL/sql_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_field.h"
#include "UDB/udb_schema.h"

namespace {

// Reading kinds by type code: one row per code, signed and unsigned kind, and the path the
// value's bytes take. String and blob codes are decided by the character set (see below).
struct type_rule {
    int type;
    VARTYPE signed_vt;
    VARTYPE unsigned_vt;
    sql_value_path path;
};

constexpr type_rule k_type_rules[] = {
    {MYSQL_TYPE_DECIMAL, VT_DECIMAL, VT_DECIMAL, sql_value_path::decimal},
    {MYSQL_TYPE_NEWDECIMAL, VT_DECIMAL, VT_DECIMAL, sql_value_path::decimal},
    {MYSQL_TYPE_TINY, VT_I1, VT_UI1, sql_value_path::integer},
    {MYSQL_TYPE_SHORT, VT_I2, VT_UI2, sql_value_path::integer},
    {MYSQL_TYPE_LONG, VT_I4, VT_UI4, sql_value_path::integer},
    // MEDIUMINT UNSIGNED (at most 16777215) fits the signed 32-bit kind.
    {MYSQL_TYPE_INT24, VT_I4, VT_I4, sql_value_path::integer},
    {MYSQL_TYPE_LONGLONG, VT_I8, VT_UI8, sql_value_path::integer},
    {MYSQL_TYPE_FLOAT, VT_R4, VT_R4, sql_value_path::real},
    {MYSQL_TYPE_DOUBLE, VT_R8, VT_R8, sql_value_path::real},
    {MYSQL_TYPE_TIMESTAMP, VT_DATE, VT_DATE, sql_value_path::date},
    {MYSQL_TYPE_DATE, VT_DATE, VT_DATE, sql_value_path::date},
    {MYSQL_TYPE_TIME, VT_DATE, VT_DATE, sql_value_path::time_of_day},
    {MYSQL_TYPE_DATETIME, VT_DATE, VT_DATE, sql_value_path::date},
    {MYSQL_TYPE_YEAR, VT_UI2, VT_UI2, sql_value_path::integer},
    {MYSQL_TYPE_BIT, VT_BOOL, VT_BOOL, sql_value_path::boolean_bit},
};

const type_rule* find_rule(int type) noexcept
{
    for (const auto& r : k_type_rules)
        if (r.type == type) return &r;
    return nullptr;
}

bool is_blob_type(int type) noexcept { return type >= MYSQL_TYPE_TINY_BLOB && type <= MYSQL_TYPE_BLOB; }
bool is_string_type(int type) noexcept
{
    return is_blob_type(type) || type == MYSQL_TYPE_VAR_STRING || type == MYSQL_TYPE_STRING ||
           type == MYSQL_TYPE_VARCHAR;
}

bool engine_blob_to_text()
{
    return sql_engine::instance()->is_blob_to_text();
}

bool is_unsigned_kind(VARTYPE vt) noexcept
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

// An integer of the plan's kind; false when the text is not a plain integer that fits.
bool make_integer(VARTYPE vt, std::string_view s, ole_variant& out)
{
    const char* b = s.data();
    const char* e = b + s.size();
    if (is_unsigned_kind(vt)) {
        std::uint64_t u = 0;
        auto r = std::from_chars(b, e, u);
        if (r.ec != std::errc() || r.ptr != e) return false;
        switch (vt) {
        case VT_UI1: if (u > 0xFF) return false; out = static_cast<unsigned char>(u); return true;
        case VT_UI2: if (u > 0xFFFF) return false; out = static_cast<unsigned short>(u); return true;
        case VT_UI4:
        case VT_UINT: if (u > 0xFFFFFFFFu) return false; out = static_cast<unsigned int>(u); return true;
        default: out = static_cast<unsigned long long>(u); return true;
        }
    }
    std::int64_t v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    switch (vt) {
    case VT_I1: if (v < -128 || v > 127) return false; out = static_cast<signed char>(v); return true;
    case VT_I2: if (v < -32768 || v > 32767) return false; out = static_cast<short>(v); return true;
    case VT_I4:
    case VT_INT:
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
        out = static_cast<int>(v);
        return true;
    case VT_I8: out = static_cast<long long>(v); return true;
    default: return false;
    }
}

bool make_bits(VARTYPE vt, const char* v, unsigned long length, ole_variant& out)
{
    if (length > 8) return false;
    std::uint64_t u = 0;
    for (unsigned long i = 0; i < length; ++i) u = (u << 8) | static_cast<unsigned char>(v[i]);
    switch (vt) {
    case VT_UI1: if (u > 0xFF) return false; out = static_cast<unsigned char>(u); return true;
    case VT_UI2: if (u > 0xFFFF) return false; out = static_cast<unsigned short>(u); return true;
    case VT_UI4: if (u > 0xFFFFFFFFu) return false; out = static_cast<unsigned int>(u); return true;
    case VT_I8: out = static_cast<long long>(u); return true;
    default: out = static_cast<unsigned long long>(u); return true;
    }
}

// MySQL writes an unknown date as zeros; such a value has no calendar meaning.
bool is_zero_date(std::string_view s) noexcept
{
    return s.size() >= 10 && s.substr(0, 10) == "0000-00-00" &&
           s.find_first_not_of("0-: .", 10) == std::string_view::npos;
}

std::string_view text_of(const char* v, unsigned long length) noexcept
{
    // For conversions to other kinds the text ends at its first zero byte.
    const void* z = std::memchr(v, 0, length);
    return std::string_view(v, z ? static_cast<const char*>(z) - v : length);
}

// A value's bytes as a report shows them: 0x and up to 64 hexadecimal digits, "..." after
// them when there are more.
std::string shown_bytes(std::string_view hex_digits)
{
    constexpr std::size_t shown = 64;
    std::string out = "0x";
    out.append(hex_digits.substr(0, shown));
    if (hex_digits.size() > shown) out += "...";
    return out;
}

// The text with a '?' in place of each sequence that is no UTF-8 character: a lead byte and
// the continuation bytes it calls for (a surrogate's three bytes, an overlong or too large
// code) count as one character, any other stray byte as one.
std::string with_marks_for_ill_formed(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        bool whole = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += '?';
            ++i;
            continue;
        }
        std::uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        const bool valid = (n == 1 || c >= (n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u)) && c <= 0x10FFFF &&
                           !(c >= 0xD800 && c <= 0xDFFF);
        if (valid)
            out.append(s.substr(i, n));
        else
            out += '?';
        i += n;
    }
    return out;
}

// A text as a report shows it: its first characters, in quotes.
std::string shown_text(std::string_view text)
{
    constexpr std::size_t shown = 64;
    std::size_t cut = 0, chars = 0;
    while (cut < text.size() && chars < shown) {
        ++cut;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        ++chars;
    }
    return "'" + std::string(text.substr(0, cut)) + (cut < text.size() ? "...'" : "'");
}

// A text whose bytes are no UTF-8 (the field's attach_string found them so), which no text
// can hold: marked as the server marks a character it cannot convert, and counted.
udb_replacement marked_ill_formed(std::string_view v, udb_field& out, std::string* replaced)
{
    if (replaced) *replaced = shown_bytes(tk_bin_to_hex(v.data(), v.size()));
    out.attach_string(with_marks_for_ill_formed(v));
    return udb_replacement::text_without_utf8;
}

// A value of sql_checked_text_select: "=" and the text; "!", the column's bytes in hexadecimal,
// a blank and the text as the server sends it; or "~", the column's bytes, a blank, the bytes
// that text converts back to, a blank and the text.
udb_replacement read_checked_text(std::string_view v, udb_field& out, std::string* replaced)
{
    if (!v.empty() && v.front() == '=') {
        v.remove_prefix(1);
        out.set_size(static_cast<std::uint32_t>(v.size()));
        out.attach_string(v);
        if (out.utf8_text()) return udb_replacement::none;
        // UCS-2 and UTF-32 columns may hold a lone surrogate: it converts back to the same
        // bytes, so the server's check passes it, but its "UTF-8" is none.
        return marked_ill_formed(v, out, replaced);
    }
    const bool shared = !v.empty() && v.front() == '~';
    if (!v.empty()) v.remove_prefix(1);
    const std::size_t blank = std::min(v.find(' '), v.size());
    const std::string_view held = v.substr(0, blank);
    v.remove_prefix(std::min(blank + 1, v.size()));
    std::string_view twin;
    if (shared) {
        const std::size_t end = std::min(v.find(' '), v.size());
        twin = v.substr(0, end);
        v.remove_prefix(std::min(end + 1, v.size()));
    }
    out.set_size(static_cast<std::uint32_t>(v.size()));
    out.attach_string(v);
    if (!out.utf8_text()) out.attach_string(with_marks_for_ill_formed(v));
    if (!shared) {
        if (replaced) *replaced = shown_bytes(held);
        return udb_replacement::text_without_utf8;
    }
    if (replaced) *replaced = shown_bytes(held) + ", arriving as " + shown_text(v) + " as " + shown_bytes(twin) + " does";
    return udb_replacement::text_shared_form;
}

[[noreturn]] void throw_value_error(const sql_column_plan& plan, std::string_view text, const char* what)
{
    std::string msg = "Column '" + tk_unicode_to_utf8(plan.name) + "': the value '" + std::string(text) + "' " + what;
    throw sql_exception(0u, msg);
}

}  // namespace

// --- kinds ---------------------------------------------------------------------------------

VARTYPE sql_bits_kind(unsigned long bits) noexcept
{
    if (bits <= 8) return VT_UI1;
    if (bits <= 16) return VT_UI2;
    if (bits <= 32) return VT_UI4;
    return VT_UI8;
}

bool sql_is_binary_column(const MYSQL_FIELD& field) noexcept
{
    // BINARY_FLAG is also set for text with a binary collation (utf8mb4_bin, JSON); only the
    // "binary" character set marks bytes.
    if (field.type == MYSQL_TYPE_GEOMETRY) return true;
    return is_string_type(field.type) && field.charsetnr == sql_charset_binary;
}

VARTYPE get_vartype(int type, unsigned flags)
{
    tk_write_log(1, "get_vartype(%d,%d)", type, static_cast<int>(flags));
    if (const type_rule* r = find_rule(type)) return (flags & UNSIGNED_FLAG) ? r->unsigned_vt : r->signed_vt;
    if (is_blob_type(type)) {
        bool b2t = engine_blob_to_text();
        tk_write_log(1, "Processing BLOB, blob_to_text=%d", b2t ? 1 : 0);
        return b2t ? VT_BSTR : VT_BYTE_ARRAY;
    }
    if (type == MYSQL_TYPE_VAR_STRING) return (flags & BINARY_FLAG) ? VT_BYTE_ARRAY : VT_BSTR;
    return VT_BSTR;
}

VARTYPE get_vartype(const MYSQL_FIELD& field)
{
    if (field.type == MYSQL_TYPE_BIT && field.length > 1) return sql_bits_kind(field.length);
    if (const type_rule* r = find_rule(field.type))
        return (field.flags & UNSIGNED_FLAG) ? r->unsigned_vt : r->signed_vt;
    if (sql_is_binary_column(field)) return engine_blob_to_text() ? VT_BSTR : VT_BYTE_ARRAY;
    return VT_BSTR;
}

// --- plans ---------------------------------------------------------------------------------

sql_column_plan sql_plan_for_field(const MYSQL_FIELD& field, bool blob_to_text)
{
    sql_column_plan p;
    p.name = tk_utf8_to_unicode(std::string_view(field.name, field.name_length));
    p.mysql_type = field.type;
    if (field.type == MYSQL_TYPE_GEOMETRY) {
        p.vt = VT_BSTR;
        p.path = sql_value_path::geometry;
    } else if (field.type == MYSQL_TYPE_BIT && field.length > 1) {
        p.vt = sql_bits_kind(field.length);
        p.path = sql_value_path::bits;
    } else if (const type_rule* r = find_rule(field.type)) {
        p.vt = (field.flags & UNSIGNED_FLAG) ? r->unsigned_vt : r->signed_vt;
        p.path = r->path;
    } else if (sql_is_binary_column(field) && !blob_to_text) {
        p.vt = VT_BYTE_ARRAY;
        p.path = sql_value_path::bytes;
    } else {
        p.vt = VT_BSTR;
        p.path = sql_value_path::text;
    }
    return p;
}

sql_column_plan sql_plan_for_column(const t_ftd& column, const MYSQL_FIELD& field, bool blob_to_text)
{
    sql_column_plan p;
    p.name = column.name;
    p.vt = column.vartype;
    p.mysql_type = field.type;
    if (field.type == MYSQL_TYPE_GEOMETRY) {
        // Its own bytes, never a text form: WKT rounds coordinates and drops the SRID.
        p.vt = VT_BSTR;
        p.path = sql_value_path::geometry;
        return p;
    }
    const bool bit = field.type == MYSQL_TYPE_BIT;
    switch (column.vartype) {
    case VT_BLOB:
    case VT_BLOB_OBJECT:
    case VT_BYTE_ARRAY:
        if (blob_to_text) {
            p.vt = VT_BSTR;
            p.path = sql_value_path::text;
        } else {
            p.vt = VT_BYTE_ARRAY;
            p.path = sql_value_path::bytes;
        }
        break;
    case VT_BSTR: p.path = sql_value_path::text; break;
    case VT_BOOL: p.path = bit ? sql_value_path::boolean_bit : sql_value_path::other; break;
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
        p.path = bit ? sql_value_path::bits : sql_value_path::integer;
        break;
    case VT_R4: case VT_R8: p.path = sql_value_path::real; break;
    case VT_DECIMAL: p.path = sql_value_path::decimal; break;
    case VT_DATE:
        p.path = field.type == MYSQL_TYPE_TIME ? sql_value_path::time_of_day : sql_value_path::date;
        break;
    default: p.path = sql_value_path::other; break;
    }
    return p;
}

bool sql_time_in_day(std::string_view s) noexcept
{
    if (s.empty() || s.front() == '-') return false;
    std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) colon = s.size();
    unsigned hours = 0;
    auto r = std::from_chars(s.data(), s.data() + colon, hours);
    if (r.ec != std::errc() || r.ptr != s.data() + colon) return false;
    return hours <= 23;
}

bool sql_is_end_of_day(std::string_view s) noexcept
{
    if (s.substr(0, 8) != "24:00:00") return false;
    s.remove_prefix(8);
    if (s.empty()) return true;
    if (s.front() != '.') return false;
    for (char c : s.substr(1))
        if (c != '0') return false;
    return true;
}

// --- values --------------------------------------------------------------------------------

udb_replacement sql_read_value(const sql_column_plan& plan, const char* v, unsigned long length, udb_field& out,
                               std::string* replaced)
{
    if (!v) {
        out.clear();
        out.set_size(0);
        return udb_replacement::none;
    }
    out.set_size(static_cast<std::uint32_t>(length));
    // What the source holds, for the report of a value replaced.
    auto held = [&](std::string_view text, udb_replacement why) {
        if (replaced) replaced->assign(text);
        return why;
    };
    switch (plan.path) {
    case sql_value_path::text:
        // The whole value by its reported length: a zero byte inside is part of the text, and
        // cutting there would lose the rest without a word (the destination decides whether it
        // can hold it).
        out.attach_string(std::string_view(v, length));
        // utf8mb3 and utf8mb4 columns take bytes that are no UTF-8 (MariaDB stores a
        // surrogate's three bytes, as old encoders wrote a character beyond U+FFFF, also in
        // strict mode). attach_string has looked at every byte already: only such a text is
        // looked at again.
        if (out.utf8_text()) return udb_replacement::none;
        return marked_ill_formed(std::string_view(v, length), out, replaced);
    case sql_value_path::bytes:
        out.attach_binary(reinterpret_cast<const std::uint8_t*>(v), length);
        return udb_replacement::none;
    case sql_value_path::boolean_bit:
        out = length > 0 && v[0] != 0;
        return udb_replacement::none;
    case sql_value_path::bits:
        if (!make_bits(plan.vt, v, length, out)) throw_value_error(plan, "(bits)", "does not fit its kind");
        return udb_replacement::none;
    case sql_value_path::integer: {
        // Straight into the field (no value built and moved per row); the general reading
        // only for a text that is no plain integer of the kind.
        std::string_view s(v, length);
        if (!make_integer(plan.vt, s, out)) out.set_value(ole_variant::from_string(s, plan.vt));
        return udb_replacement::none;
    }
    case sql_value_path::real: {
        std::string_view s(v, length);
        if (plan.vt == VT_R4) {
            float f = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), f);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
                out = f;
                return udb_replacement::none;
            }
        } else if (plan.vt == VT_R8) {
            double d = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), d);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
                out = d;
                return udb_replacement::none;
            }
        }
        out.set_value(ole_variant::from_string(s, plan.vt));
        return udb_replacement::none;
    }
    case sql_value_path::decimal:
        out.set_value(ole_variant::from_string(std::string_view(v, length), plan.vt));
        return udb_replacement::none;
    case sql_value_path::date: {
        std::string_view s(v, length);
        // The all-zero date stands for "no date": NULL. MySQL also keeps dates with a zero
        // month or day, the year 0 and (ALLOW_INVALID_DATES) a day past the month's end, which
        // no calendar date of the model (or of PostgreSQL) can hold: NULL too, and counted, so
        // the run names the column instead of refusing the row.
        if (is_zero_date(s)) {
            out.clear();
            return held(s, udb_replacement::zero_date);
        }
        out.attach_date_text(s);
        if (out.is_empty()) return held(s, udb_replacement::no_calendar_date);
        return udb_replacement::none;
    }
    case sql_value_path::time_of_day: {
        std::string_view s(v, length);
        // MySQL's TIME is an interval of up to +-838:59:59; a time of day holds no more than one
        // day. The end of the day is a time of day too (PostgreSQL takes it): carried as text.
        if (!sql_time_in_day(s)) {
            if (sql_is_end_of_day(s)) {
                out.set_value(ole_variant(std::wstring(L"24:00:00")));
                return udb_replacement::none;
            }
            out.clear();
            return held(s, udb_replacement::time_beyond_day);
        }
        out.attach_date_text(s);
        return udb_replacement::none;
    }
    case sql_value_path::geometry: {
        std::string hex;
        const auto* bytes = reinterpret_cast<const unsigned char*>(v);
        const std::uint32_t srid = sql_geometry_srid(bytes, length);
        if (srid > sql_max_ewkb_srid) {
            // The geometry arrives whole, without the SRID its reader would change silently.
            std::string unmarked(v, length);
            unmarked.replace(0, 4, 4, '\0');
            if (!sql_geometry_to_ewkb_hex(reinterpret_cast<const unsigned char*>(unmarked.data()), length, hex))
                throw_value_error(plan, "(bytes)", "is not a geometry value the reader knows");
            out.set_value(ole_variant(tk_utf8_to_unicode(hex)));
            return held(std::to_string(srid), udb_replacement::srid_beyond_range);
        }
        if (!sql_geometry_to_ewkb_hex(bytes, length, hex))
            throw_value_error(plan, "(bytes)", "is not a geometry value the reader knows");
        out.set_value(ole_variant(tk_utf8_to_unicode(hex)));
        return udb_replacement::none;
    }
    case sql_value_path::checked_text:
        return read_checked_text(std::string_view(v, length), out, replaced);
    case sql_value_path::other:
        out.set_value(ole_variant::from_string(text_of(v, length), plan.vt));
        return udb_replacement::none;
    }
    return udb_replacement::none;
}

// --- geometry ----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t ewkb_srid_flag = 0x20000000u;

std::uint32_t read_u32(const unsigned char* p, bool little) noexcept
{
    return little ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                     std::uint32_t(p[3]) << 24)
                  : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
                     std::uint32_t(p[0]) << 24);
}

void put_u32(std::string& out, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

void append_hex(std::string& out, const unsigned char* p, std::size_t n)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * n + 1);
    tk_bin_to_hex(n, p, out.data() + at);
    out.pop_back();  // the terminator
}

}  // namespace

std::uint32_t sql_geometry_srid(const unsigned char* value, std::size_t length) noexcept
{
    return value && length >= 4 ? read_u32(value, true) : 0;
}

bool sql_geometry_to_ewkb_hex(const unsigned char* value, std::size_t length, std::string& hex)
{
    hex.clear();
    // SRID, byte order, type word: the least a geometry holds.
    if (!value || length < 9) return false;
    const std::uint32_t srid = read_u32(value, true);
    const unsigned char* wkb = value + 4;
    const std::size_t wkb_length = length - 4;
    if (wkb[0] > 1) return false;
    const bool little = wkb[0] == 1;
    const std::uint32_t type = read_u32(wkb + 1, little);
    if (srid == 0 || (type & ewkb_srid_flag)) {
        append_hex(hex, wkb, wkb_length);
        return true;
    }
    std::string head;
    head += static_cast<char>(wkb[0]);
    put_u32(head, type | ewkb_srid_flag, little);
    put_u32(head, srid, little);
    hex.reserve(2 * (head.size() + wkb_length - 5));
    append_hex(hex, reinterpret_cast<const unsigned char*>(head.data()), head.size());
    append_hex(hex, wkb + 5, wkb_length - 5);
    return true;
}

bool sql_ewkb_hex_to_wkb(std::string_view hex, std::string& wkb, std::uint32_t& srid)
{
    wkb.clear();
    srid = 0;
    std::string bytes;
    if (hex.size() < 10 || !tk_hex_to_bin(hex, bytes)) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    if (b[0] > 1) return false;
    const bool little = b[0] == 1;
    const std::uint32_t type = read_u32(b + 1, little);
    if (!(type & ewkb_srid_flag)) {
        wkb = std::move(bytes);
        return true;
    }
    if (bytes.size() < 9) return false;
    srid = read_u32(b + 5, little);
    wkb += bytes[0];
    put_u32(wkb, type & ~ewkb_srid_flag, little);
    wkb.append(bytes, 9, std::string::npos);
    return true;
}

// --- text whose bytes the server may not be able to show -----------------------------------

bool sql_charset_may_lose_bytes(std::string_view charset)
{
    if (charset.empty()) return false;
    for (std::string_view whole : {"utf8mb4", "utf8mb3", "utf8", "latin1", "binary"})
        if (tk_equal_no_case(charset, whole)) return false;
    return true;
}

std::string sql_checked_text_select(const std::string& quoted_name, std::string_view charset)
{
    return sql_checked_text_expression(quoted_name, charset) + " AS " + quoted_name;
}

std::string sql_checked_text_expression(const std::string& text, std::string_view charset)
{
    // The character set name comes from the server's catalog; only plain names are used.
    std::string cs;
    for (char c : charset)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') cs += c;
    const std::string as_utf8 = "CONVERT(" + text + " USING utf8mb4)";
    const std::string back = "CONVERT(" + as_utf8 + " USING " + cs + ")";
    // Where the text does not convert back to the column's bytes, either a character became
    // the '?' of a character without a UTF-8 form, or (as many '?' as the column holds) two
    // characters of the set share one UTF-8 form.
    auto marks = [](const std::string& t) { return "CHAR_LENGTH(" + t + ") - CHAR_LENGTH(REPLACE(" + t + ", '?', ''))"; };
    return "CASE WHEN " + text + " IS NULL THEN NULL WHEN CAST(" + back + " AS BINARY) = CAST(" + text +
           " AS BINARY) THEN CONCAT('=', " + as_utf8 + ") ELSE CONCAT(IF(" + marks(text) + " = " +
           marks(as_utf8) + ", CONCAT('~', HEX(" + text + "), ' ', HEX(" + back + ")), CONCAT('!', HEX(" +
           text + "))), ' ', " + as_utf8 + ") END";
}

ole_variant get_variant(int type, unsigned long length, unsigned flags, const char* value)
{
    tk_write_log(1, "get_variant(2), type=%d, lenght=%d", type, static_cast<int>(length));
    MYSQL_FIELD f{};
    f.name = const_cast<char*>("");
    f.type = static_cast<enum_field_types>(type);
    f.flags = flags;
    f.length = 1;
    // Without a character set, BINARY_FLAG stands for bytes as the flags form of the rules has it.
    f.charsetnr = (flags & BINARY_FLAG) ? sql_charset_binary : 45;
    sql_column_plan plan = sql_plan_for_field(f, engine_blob_to_text());
    udb_field out;
    sql_read_value(plan, value, length, out);
    return std::move(out.value());
}

ole_variant get_variant(VARTYPE kind, const char* text)
{
    tk_write_log(1, "get_variant(char)");
    if (!text) return ole_variant();
    if (kind == VT_BOOL) return ole_variant(text[0] != 0);
    return ole_variant::from_string(std::string_view(text), kind);
}

ole_variant get_variant(VARTYPE kind, const wchar_t* text)
{
    tk_write_log(1, "get_variant(wchar_t)");
    if (!text) return ole_variant();
    if (kind == VT_BOOL) return ole_variant(text[0] != 0);
    return ole_variant::from_wstring(std::wstring_view(text), kind);
}

// --- writing side: column type texts --------------------------------------------------------

std::wstring get_mysql_type_name(int number)
{
    static const wchar_t* const names[] = {
        L"BINARY", L"BIT", L"TINYINT", L"TINYINT UNSIGNED", L"SMALLINT", L"SMALLINT UNSIGNED",
        L"INT", L"INT UNSIGNED", L"BIGINT", L"BIGINT UNSIGNED", L"FLOAT", L"DECIMAL", L"DOUBLE",
        L"CHAR", L"VARBINARY", L"VARCHAR", L"DATETIME", L"DATE", L"TIME", L"TIMESTAMP",
        L"LONGBLOB", L"TINYBLOB", L"BLOB", L"MEDIUMBLOB", L"TEXT", L"LONGTEXT", L"MEDIUMTEXT",
        L"TINYTEXT"};
    if (number < 0 || number >= static_cast<int>(std::size(names))) {
        tk_write_log(1, "Type %d wasn't found", number);
        return L"<Unknown type>";
    }
    return names[number];
}

std::wstring get_sql_native_type2(const t_ftd& column)
{
    tk_write_wlog(1, L"get_sql_native_type2: %s(%d,%d,%d)", column.name.c_str(), int(column.vartype),
                  int(column.size), int(column.dw_reserved));
    auto sized = [](int n, unsigned long s) { return get_mysql_type_name(n) + L"(" + std::to_wstring(s) + L")"; };
    const unsigned long s = column.size;
    switch (column.vartype) {
    case VT_I1: return get_mysql_type_name(2);
    case VT_UI1: return get_mysql_type_name(3);
    case VT_I2: return get_mysql_type_name(4);
    case VT_UI2: return get_mysql_type_name(5);
    case VT_I4: case VT_INT: return get_mysql_type_name(6);
    case VT_UI4: case VT_UINT: return get_mysql_type_name(7);
    case VT_I8: return get_mysql_type_name(8);
    case VT_UI8: return get_mysql_type_name(9);
    case VT_R4: return get_mysql_type_name(10);
    case VT_R8: return get_mysql_type_name(12);
    case VT_CY: return L"DECIMAL(19,4)";
    case VT_BOOL: return L"TINYINT(1)";
    case VT_DECIMAL:
        tk_write_log(1, "Scale/precision for decimal column: (%d, %d)", column.scale, column.precision);
        if (column.precision == 0) return get_mysql_type_name(12);
        return L"DECIMAL(" + std::to_wstring(column.precision) + L"," + std::to_wstring(column.scale) + L")";
    case VT_DATE: {
        std::wstring def = column.default_value.is_empty() ? std::wstring() : column.default_value.to_wstring();
        tk_write_wlog(1, L"Got date def.value: '%s'", def.c_str());
        for (const wchar_t* now : {L"NOW()", L"sysdate", L"getdate()", L"getutcdate()", L"CURRENT_TIMESTAMP"}) {
            if (column.dw_reserved == 9 || tk_equal_no_case(def, std::wstring_view(now))) {
                tk_write_log(2, "Customize date type due to NOW() def.value");
                return get_mysql_type_name(19);
            }
        }
        if (column.dw_reserved == 10 || tk_equal_no_case(def, std::wstring_view(L"date()"))) {
            tk_write_log(2, "Customize date type due to date() def.value");
            return get_mysql_type_name(17);
        }
        switch (column.dw_reserved % 4) {
        case 1: return get_mysql_type_name(16);
        case 2: return get_mysql_type_name(17);
        case 3: return get_mysql_type_name(18);
        default: return L"CHAR(19)";
        }
    }
    case VT_BSTR:
        tk_write_log(1, "process as text");
        if (column.dw_reserved == 2 || column.dw_reserved == 8) return L"geometry";
        if (column.dw_reserved == 16) return sized(13, s);
        if (s >= 1 && s <= 21845) {
            return sized(15, s) + (sql_engine::instance()->is_binary_text() ? L" BINARY" : L"");
        }
        if (s >= 21846 && s <= 5592405)
            return get_mysql_type_name(26) + (sql_engine::instance()->is_binary_text() ? L" BINARY" : L"");
        return get_mysql_type_name(25);
    case VT_BLOB:
    case VT_BYTE_ARRAY:
        tk_write_log(1, "process as blob");
        if (s >= 1 && s <= 255) return sized(14, s);
        if (s >= 256 && s <= 65535) return get_mysql_type_name(22);
        if (s >= 65536 && s <= 16777215) return get_mysql_type_name(23);
        return get_mysql_type_name(20);
    default: throw tk_mail_assertion("sql_util", 604);
    }
}
