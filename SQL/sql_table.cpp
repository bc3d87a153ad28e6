#include "SQL/sql_table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <utility>

#include "SQL/sql_database.h"
#include "SQL/sql_engine.h"
#include "UDB/udb_failure.h"
#include "UDB/udb_mysql_text.h"
#include "SQL/sql_exception.h"
#include "SQL/sql_field_finder.h"
#include "SQL/sql_literals.h"
#include "SQL/sql_sync.h"
#include "SQL/sql_fk_parser.h"
#include "SQL/sql_quote.h"
#include "SQL/sql_tmp_recordset.h"
#include "SQL/sql_types.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_validator.h"
#include "UDB/udb_view_text.h"
#include "platform/pf_text.h"

// A column as information_schema.COLUMNS tells it: its default as the server stores it, and
// what SHOW COLUMNS does not show.
struct sql_column_catalog {
    bool none = true;         // no default (or DEFAULT NULL)
    bool expression = false;  // an expression, not a literal
    std::wstring text;        // the literal's value, or the expression's text
    std::wstring on_update;   // the ON UPDATE clause of EXTRA ("on update current_timestamp(6)")
    std::string charset;      // the column's character set, empty for none
    std::string collation;    // the column's collation, empty for none
    std::wstring generated;   // the expression of a generated column, empty for a stored one
    bool invisible = false;   // INVISIBLE: "SELECT *" leaves it out
};

// A column's default as the table reader settles it: SHOW COLUMNS' Default, or the catalog's.
struct sql_table::column_default {
    std::wstring text;
    bool is_null = false;
    bool is_expression = false;
    bool from_catalog = false;  // information_schema told it
    bool computed = false;      // a generated column
    bool first_member = false;  // an ENUM NOT NULL's first member, which it has without a DEFAULT clause
};

namespace {

std::wstring text_of(const udb_field& f)
{
    return f.is_empty() ? std::wstring() : f.to_wstring();
}

// MariaDB writes the current-time default as "current_timestamp()" or, with a precision,
// "current_timestamp(6)"; MySQL as CURRENT_TIMESTAMP.
bool is_current_timestamp(const std::wstring& text)
{
    static const std::wstring word = L"current_timestamp";
    if (text.size() < word.size() || !tk_equal_no_case(std::wstring_view(text).substr(0, word.size()), std::wstring_view(word)))
        return false;
    std::wstring_view rest = std::wstring_view(text).substr(word.size());
    if (rest.empty()) return true;
    if (rest.front() != L'(' || rest.back() != L')') return false;
    for (wchar_t c : rest.substr(1, rest.size() - 2))
        if (c < L'0' || c > L'9') return false;
    return true;
}

// Reads "word(n" at the start of a type text; n must follow directly.
bool leading_size(const std::wstring& type, const wchar_t* word, unsigned long& n)
{
    std::size_t len = std::wcslen(word);
    if (type.compare(0, len, word) != 0) return false;
    wchar_t* end = nullptr;
    const wchar_t* start = type.c_str() + len;
    if (*start < L'0' || *start > L'9') return false;
    n = std::wcstoul(start, &end, 10);
    return end != start;
}

// Whether EXTRA holds a word (", " separates MariaDB's items), ignoring case.
bool extra_has(const std::wstring& extra, std::wstring_view word)
{
    for (std::size_t i = 0; i + word.size() <= extra.size(); ++i)
        if (tk_equal_no_case(std::wstring_view(extra).substr(i, word.size()), word)) return true;
    return false;
}

// Whether EXTRA marks a generated column ("VIRTUAL GENERATED", "STORED GENERATED", MariaDB's
// "PERSISTENT GENERATED"); an expression default ("DEFAULT_GENERATED") is not one.
bool is_generated(const std::wstring& extra)
{
    for (std::wstring_view kind : {L"VIRTUAL GENERATED", L"STORED GENERATED", L"PERSISTENT GENERATED"})
        for (std::size_t i = 0; i + kind.size() <= extra.size(); ++i)
            if (tk_equal_no_case(std::wstring_view(extra).substr(i, kind.size()), kind)) return true;
    return false;
}

// The ON UPDATE part of a column's EXTRA ("DEFAULT_GENERATED on update CURRENT_TIMESTAMP").
std::wstring on_update_of(const std::wstring& extra)
{
    static const std::wstring word = L"on update";
    for (std::size_t i = 0; i + word.size() <= extra.size(); ++i)
        if (tk_equal_no_case(std::wstring_view(extra).substr(i, word.size()), std::wstring_view(word)))
            return extra.substr(i, extra.find(L',', i) - i);  // up to the next item ("..., INVISIBLE")
    return {};
}

// The value of a bit literal b'0101' (or B'0101'); false for any other text or more than 64 bits.
bool bit_literal_value(std::wstring_view text, std::uint64_t& out)
{
    if (text.size() < 3 || (text[0] != L'b' && text[0] != L'B') || text[1] != L'\'' || text.back() != L'\'')
        return false;
    std::wstring_view digits = text.substr(2, text.size() - 3);
    if (digits.size() > 64) return false;
    out = 0;
    for (wchar_t c : digits) {
        if (c != L'0' && c != L'1') return false;
        out = out << 1 | static_cast<std::uint64_t>(c == L'1');
    }
    return true;
}

// Bytes from hexadecimal digits; false when the text is not an even run of them.
bool bytes_of_hex(std::string_view hex, std::vector<std::uint8_t>& out)
{
    std::string bytes;
    if (!tk_hex_to_bin(hex, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// The catalog keeps defaults in a three-byte UTF-8 form: a character beyond it (an emoji), or
// a byte of a binary default that is no UTF-8 at all, is shown as '?'.
bool may_hide_characters(const std::wstring& text)
{
    return text.find(L'?') != std::wstring::npos;
}

// A character set whose characters go beyond U+FFFF, which the catalog's three-byte form
// shows as '?': in any other set a '?' the catalog shows is a '?'. An unknown set may.
bool holds_beyond_three_bytes(const std::wstring& charset)
{
    return charset.empty() || charset == L"utf8mb4" || charset == L"utf16" || charset == L"utf16le" ||
           charset == L"utf32";
}

// Whether `shown`, a text as the catalog shows it, is the text of `exact` that begins at
// `from`, as the server holds it: the catalog writes a character beyond U+FFFF as one '?' or
// one per byte (or UTF-16 unit) of it, the others as they are. `used` is where the shown text
// ends in `exact`, the first such place `ends` accepts.
bool shown_as(std::wstring_view shown, std::wstring_view exact, std::size_t from,
              const std::function<bool(std::size_t)>& ends, std::size_t& used)
{
    // The places in `shown` that the text of `exact` up to e can stand for.
    std::vector<char> at(shown.size() + 1, 0), next(shown.size() + 1, 0);
    at[0] = 1;
    for (std::size_t e = from;;) {
        if (at[shown.size()] && ends(e)) {
            used = e;
            return true;
        }
        if (e >= exact.size()) return false;
        const auto c = static_cast<std::uint32_t>(exact[e]);
        const bool pair = c >= 0xD800 && c <= 0xDBFF && e + 1 < exact.size() &&
                          static_cast<std::uint32_t>(exact[e + 1]) >= 0xDC00 &&
                          static_cast<std::uint32_t>(exact[e + 1]) <= 0xDFFF;
        const bool beyond = c > 0xFFFF || pair;
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            if (!at[k]) continue;
            if (!beyond) {
                if (shown[k] == exact[e]) {
                    next[k + 1] = 1;
                    any = true;
                }
                continue;
            }
            for (std::size_t marks : {1, 2, 4}) {
                if (k + marks > shown.size() || shown.substr(k, marks).find_first_not_of(L'?') != std::wstring_view::npos)
                    break;
                next[k + marks] = 1;
                any = true;
            }
        }
        if (!any) return false;
        at.swap(next);
        e += pair ? 2 : 1;
    }
}

// Where the line of a column in a CREATE TABLE text goes on after the column's name and a
// blank; npos when the text has no such line.
std::size_t after_column_name(const std::wstring& create_text, const std::wstring& column)
{
    std::wstring head = L"\n  `";
    for (wchar_t c : column) head += c == L'`' ? std::wstring(L"``") : std::wstring(1, c);
    head += L"` ";
    const std::size_t at = create_text.find(head);
    return at == std::wstring::npos ? at : at + head.size();
}

// The tokens of a CREATE TABLE text's line from `from` to its end, and where each begins.
std::vector<std::pair<udb_token, std::size_t>> line_tokens(const std::wstring& create_text, std::size_t from)
{
    std::size_t stop = create_text.find(L'\n', from);
    if (stop == std::wstring::npos) stop = create_text.size();
    std::vector<std::pair<udb_token, std::size_t>> out;
    std::size_t at = from;
    for (udb_token& t : udb_view_tokens(std::wstring_view(create_text).substr(from, stop - from))) {
        const std::size_t size = t.text.size();
        out.emplace_back(std::move(t), at);
        at += size;
    }
    return out;
}

// Where the text after the word (DEFAULT, CHECK) of a column's line begins, outside
// parentheses (the type's ENUM labels, a check's own words); npos when the line has none.
std::size_t after_column_word(const std::wstring& create_text, const std::wstring& column, std::wstring_view word)
{
    const std::size_t from = after_column_name(create_text, column);
    if (from == std::wstring::npos) return from;
    const auto tokens = line_tokens(create_text, from);
    int depth = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const udb_token& t = tokens[i].first;
        if (t.kind == udb_token_kind::symbol && t.text == L"(") ++depth;
        if (t.kind == udb_token_kind::symbol && t.text == L")") --depth;
        if (depth != 0 || t.kind != udb_token_kind::word || !tk_equal_no_case(t.text, word)) continue;
        std::size_t at = tokens[i].second + t.text.size();
        while (at < create_text.size() && create_text[at] == L' ') ++at;
        return at;
    }
    return std::wstring::npos;
}

// The text of the CREATE TABLE text that the catalog shows as `shown`, beginning at `from`
// (npos: none) and ending where `ends` accepts; false when the text there is not the shown one.
bool exact_text_at(const std::wstring& create_text, std::size_t from, const std::wstring& shown,
                   const std::function<bool(std::size_t)>& ends, std::wstring& exact)
{
    std::size_t used = 0;
    if (from == std::wstring::npos || !shown_as(shown, create_text, from, ends, used)) return false;
    exact = create_text.substr(from, used - from);
    return true;
}

// The expression default of a column as a CREATE TABLE text writes it (MySQL puts it in
// parentheses, MariaDB does not), given the catalog's text of it.
bool exact_default(const std::wstring& create_text, const std::wstring& column, const std::wstring& shown,
                   std::wstring& exact)
{
    const std::size_t from = after_column_word(create_text, column, L"DEFAULT");
    // The default is followed by the line's end, its comma, or a blank and the next clause.
    const auto clause_ends = [&](std::size_t e) {
        return e >= create_text.size() || create_text[e] == L'\n' || create_text[e] == L' ' ||
               create_text.compare(e, 2, L",\n") == 0;
    };
    if (exact_text_at(create_text, from, shown, clause_ends, exact)) return true;
    if (from == std::wstring::npos || from >= create_text.size() || create_text[from] != L'(') return false;
    return exact_text_at(create_text, from + 1, shown,
                         [&](std::size_t e) { return e < create_text.size() && create_text[e] == L')' && clause_ends(e + 1); },
                         exact);
}

// The clause of a check constraint as a CREATE TABLE text writes it, given the catalog's text
// of it: a line of the table's ("CONSTRAINT `name` CHECK (clause)") or the CHECK of the column
// it is named after (MariaDB names a column's check so).
bool exact_check(const std::wstring& create_text, const std::wstring& name, const std::wstring& shown,
                 std::wstring& exact)
{
    const auto closes = [&](std::size_t e) { return e < create_text.size() && create_text[e] == L')'; };
    std::wstring head = L"\n  CONSTRAINT `";
    for (wchar_t c : name) head += c == L'`' ? std::wstring(L"``") : std::wstring(1, c);
    head += L"` CHECK (";
    if (const std::size_t at = create_text.find(head);
        at != std::wstring::npos && exact_text_at(create_text, at + head.size(), shown, closes, exact))
        return true;
    const std::size_t check = after_column_word(create_text, name, L"CHECK");
    return check != std::wstring::npos && check < create_text.size() && create_text[check] == L'(' &&
           exact_text_at(create_text, check + 1, shown, closes, exact);
}

// The value of a quoted MySQL string literal ('' and backslash escapes undone).
std::wstring unquote_literal(std::wstring_view q)
{
    std::wstring out;
    bool closed = false;
    if (!q.empty()) udb_read_mysql_quoted(q, 0, true, out, closed);
    return out;
}

// The rows of a query of the server's catalog; nullptr when the server refused it (a server
// without the catalog table), which the log tells as "<what> not read".
std::unique_ptr<sql_tmp_recordset> catalog_rows(sql_database& db, const std::string& query, const char* what)
{
    try {
        return db.run_query(query);
    } catch (const tk_exception& e) {
        tk_write_log(3, "%s not read: %s", what, e.what());
        return nullptr;
    }
}

// The first value of the first row a catalog query gives; empty where it gives none.
std::wstring catalog_value(sql_database& db, const std::string& query, const char* what)
{
    const auto rs = catalog_rows(db, query, what);
    if (!rs) return std::wstring();
    rs->reset();
    if (rs->is_eof() || rs->get_item()->size() < 1) return std::wstring();
    return text_of((*rs->get_item())[0]);
}

// Where the MySQL string literal opened by the quote at `open` closes ('' and backslash escapes
// passed over); text.size() when it does not.
std::size_t literal_close(std::wstring_view text, std::size_t open)
{
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == L'\\') {
            ++i;
        } else if (text[i] == L'\'') {
            if (i + 1 < text.size() && text[i + 1] == L'\'') {
                ++i;
                continue;
            }
            return i;
        }
    }
    return text.size();
}

// The first member of an ENUM column's type ("enum('a''b','c')" gives a'b); false for another
// type.
bool first_enum_member(const std::wstring& type, std::wstring& member)
{
    static constexpr std::wstring_view head = L"enum('";
    if (type.size() < head.size() || !tk_equal_no_case(std::wstring_view(type).substr(0, head.size()), head))
        return false;
    const std::size_t open = head.size() - 1;
    const std::size_t close = literal_close(type, open);
    if (close >= type.size()) return false;
    member = unquote_literal(std::wstring_view(type).substr(open, close - open + 1));
    return true;
}

// The kind of geometry a spatial column's type allows ("point" holds points only); any for
// "geometry" and every other type.
udb_geometry_kind geometry_kind_of(const std::wstring& type)
{
    static constexpr std::pair<std::wstring_view, udb_geometry_kind> kinds[] = {
        {L"point", udb_geometry_kind::point},
        {L"linestring", udb_geometry_kind::line_string},
        {L"polygon", udb_geometry_kind::polygon},
        {L"multipoint", udb_geometry_kind::multi_point},
        {L"multilinestring", udb_geometry_kind::multi_line_string},
        {L"multipolygon", udb_geometry_kind::multi_polygon},
        {L"geometrycollection", udb_geometry_kind::collection},
        {L"geomcollection", udb_geometry_kind::collection},
    };
    for (const auto& [name, kind] : kinds)
        if (tk_equal_no_case(std::wstring_view(type), name)) return kind;
    return udb_geometry_kind::any;
}

// MariaDB keeps a string default quoted and an expression bare; MySQL keeps the bare text and
// marks an expression DEFAULT_GENERATED.
sql_column_catalog read_stored_default(const udb_field& value, const std::wstring& extra, bool mariadb)
{
    sql_column_catalog d;
    if (value.is_empty()) return d;
    std::wstring text = value.to_wstring();
    if (mariadb) {
        if (text == L"NULL") return d;
        d.none = false;
        if (text.size() >= 2 && text.front() == L'\'' && text.back() == L'\'') {
            d.text = unquote_literal(text);
            return d;
        }
        d.text = text;
        // Numbers and bit literals are literals; anything else is an expression.
        const std::string utf8 = tk_unicode_to_utf8(text);
        d.expression = !sql_is_number_text(utf8) &&
                       !(text.size() >= 3 && (text[0] == L'b' || text[0] == L'B') && text[1] == L'\'');
        return d;
    }
    d.none = false;
    d.text = text;
    d.expression = extra.find(L"DEFAULT_GENERATED") != std::wstring::npos;
    return d;
}

// The columns of the table as information_schema.COLUMNS tells them, by name; none when the
// catalog cannot be read (SHOW COLUMNS alone then).
std::map<std::wstring, sql_column_catalog> read_column_catalog(sql_database& db, const std::string& table)
{
    std::map<std::wstring, sql_column_catalog> stored;
    std::string q = "SELECT COLUMN_NAME, COLUMN_DEFAULT, EXTRA, CHARACTER_SET_NAME, GENERATION_EXPRESSION, "
                    "COLLATION_NAME "
                    "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ";
    sql_append_literal(q, db.get_connection(), table);
    const char* info = mysql_get_server_info(db.get_connection());
    const bool mariadb = info && std::strstr(info, "MariaDB");
    try {
        auto ds = db.run_query(q);
        if (!ds) return stored;
        for (ds->reset(); !ds->is_eof(); ds->next()) {
            const udb_record& r = *ds->get_item();
            if (r.size() < 4) continue;
            const std::wstring extra = text_of(r[2]);
            sql_column_catalog& d = stored[text_of(r[0])];
            d = read_stored_default(r[1], extra, mariadb);
            d.on_update = on_update_of(extra);
            d.charset = tk_unicode_to_utf8(text_of(r[3]));
            if (r.size() >= 5 && is_generated(extra)) d.generated = text_of(r[4]);
            d.invisible = extra_has(extra, L"INVISIBLE");
            if (r.size() >= 6) d.collation = tk_unicode_to_utf8(text_of(r[5]));
        }
    } catch (const tk_exception& e) {
        tk_write_log(3, "Column defaults not read from information_schema: %s", e.what());
        stored.clear();
    }
    return stored;
}

bool is_binary_kind(VARTYPE vt) noexcept
{
    return vt == VT_BYTE_ARRAY || vt == VT_BLOB;
}

// The width MySQL pads a ZEROFILL column's text to ("int(5) unsigned zerofill": 5); -1 for a
// ZEROFILL DECIMAL, FLOAT or DOUBLE, 0 without ZEROFILL.
std::int32_t zerofill_width(const std::wstring& type)
{
    if (type.find(L"zerofill") == std::wstring::npos) return 0;
    // Without a width shown (MySQL 8.0.19 and later), the type's own: that of its largest value.
    static const std::pair<const wchar_t*, std::int32_t> integers[] = {
        {L"tinyint", 3}, {L"smallint", 5}, {L"mediumint", 8}, {L"int", 10}, {L"bigint", 20}};
    for (const auto& [word, width] : integers) {
        if (unsigned long n = 0; leading_size(type, (std::wstring(word) + L"(").c_str(), n))
            return static_cast<std::int32_t>(n);
        if (type.rfind(std::wstring(word) + L" ", 0) == 0) return width;
    }
    return -1;
}

// The kind and size SHOW COLUMNS' type text tells beyond the result's description: the
// declared VARCHAR/CHAR length in characters, FLOAT(M,D) as a decimal, the TEXT types as text;
// and what the other readers of the column need to know of its type.
void refine_type(t_ftd& d, const std::wstring& type)
{
    unsigned long n1 = 0;
    int p = 0, s = 0;
    d.sorts_by_place = type.rfind(L"enum(", 0) == 0 || type.rfind(L"set(", 0) == 0;
    d.is_year = type.rfind(L"year", 0) == 0;
    d.blank_padded = type.rfind(L"char(", 0) == 0;
    if (d.dw_reserved == udb_subtype::geometry) d.geometry_kind = geometry_kind_of(type);
    d.fixed_decimals = (type.rfind(L"float(", 0) == 0 || type.rfind(L"double(", 0) == 0) &&
                       type.find(L',') != std::wstring::npos;
    d.zerofill_width = zerofill_width(type);
    static const wchar_t* const within_floats[] = {L"tinyint", L"smallint", L"mediumint", L"year", L"float("};
    d.fits_a_float = std::any_of(std::begin(within_floats), std::end(within_floats),
                                 [&](const wchar_t* word) { return type.rfind(word, 0) == 0; });
    if (leading_size(type, L"varchar(", n1) || leading_size(type, L"char(", n1)) {
        // The declared length in characters (the description gives bytes).
        tk_write_log(2, "Refining type/size for varchar(%d)", static_cast<int>(n1));
        d.vartype = VT_BSTR;
        d.size = static_cast<std::uint32_t>(n1);
    } else if (std::swscanf(type.c_str(), L"float(%d,%d)", &p, &s) == 2) {
        tk_write_log(2, "Refining type for FLOAT(%d,%d)", p, s);
        if (p != 0 && s != 0 && p > s) {
            d.vartype = VT_DECIMAL;
            d.precision = p;
            d.scale = s;
        }
    } else if (type.size() >= 4 && (type.compare(type.size() - 4, 4, L"text") == 0 ||
                                    type.compare(type.size() - 4, 4, L"TEXT") == 0)) {
        tk_write_log(2, "Change type from BLOB to TEXT");
        d.vartype = VT_BSTR;
    }
}

// The quoted items of an ENUM's or SET's type text ("enum('a','b''c')"), their values in order;
// false for another type or a text not read whole.
bool quoted_items(const std::wstring& type, std::wstring_view word, std::vector<std::wstring>& items)
{
    items.clear();
    const std::wstring head = std::wstring(word) + L"(";
    if (type.size() < head.size() + 1 || !tk_equal_no_case(std::wstring_view(type).substr(0, head.size()), head))
        return false;
    std::size_t i = head.size();
    while (i < type.size() && type[i] == L'\'') {
        const std::size_t end = literal_close(type, i);
        if (end >= type.size()) return false;
        items.push_back(unquote_literal(std::wstring_view(type).substr(i, end - i + 1)));
        i = end + 1;
        if (i < type.size() && type[i] == L',') ++i;
        else break;
    }
    return i < type.size() && type[i] == L')';
}

// The range of values an integer type of the source holds where its type in a destination
// holds more: an UNSIGNED type (0 to its maximum), a TINYINT or MEDIUMINT (which no
// destination type fits exactly); none for the others.
struct integer_range {
    std::wstring_view word;
    std::wstring_view low, high;                    // signed
    std::wstring_view unsigned_high;                // unsigned (low 0)
};
constexpr integer_range integer_ranges[] = {
    {L"tinyint", L"-128", L"127", L"255"},
    {L"smallint", L"", L"", L"65535"},
    {L"mediumint", L"-8388608", L"8388607", L"16777215"},
    {L"int", L"", L"", L"4294967295"},
    {L"integer", L"", L"", L"4294967295"},
    {L"bigint", L"", L"", L"18446744073709551615"},
};

// Whether the type text begins with the word, followed by its end, a blank or '('.
bool type_word(const std::wstring& type, std::wstring_view word)
{
    if (type.size() < word.size() || !tk_equal_no_case(std::wstring_view(type).substr(0, word.size()), word))
        return false;
    return type.size() == word.size() || type[word.size()] == L'(' || type[word.size()] == L' ';
}

// The limit SHOW COLUMNS' type text puts on the column's values beyond what its value kind
// holds (an ENUM's labels, a SET's members, an UNSIGNED number's range, a YEAR's years, ...).
udb_value_limit limit_of_type(const std::wstring& type)
{
    udb_value_limit limit;
    using kind = udb_value_limit::kind;
    if (quoted_items(type, L"enum", limit.items)) {
        limit.what = kind::labels;
        return limit;
    }
    if (quoted_items(type, L"set", limit.items)) {
        limit.what = kind::members;
        return limit;
    }
    limit.items.clear();
    if (type_word(type, L"json")) {
        limit.what = kind::json;
        return limit;
    }
    if (type_word(type, L"year")) {
        limit.what = kind::year;
        return limit;
    }
    const bool is_unsigned = type.find(L" unsigned") != std::wstring::npos;
    for (const integer_range& r : integer_ranges) {
        if (!type_word(type, r.word)) continue;
        limit.low = is_unsigned ? L"0" : std::wstring(r.low);
        limit.high = is_unsigned ? std::wstring(r.unsigned_high) : std::wstring(r.high);
        if (!limit.low.empty()) limit.what = kind::range;
        return limit;
    }
    for (std::wstring_view word : {L"decimal", L"numeric", L"float", L"double", L"real", L"fixed", L"dec"}) {
        if (type_word(type, word) && is_unsigned) {
            limit.what = kind::range;
            limit.low = L"0";
            return limit;
        }
    }
    // A binary string's bytes: its declared length, or its BLOB type's largest (a LONGBLOB holds
    // more than a destination's value can).
    if (unsigned long n = 0; leading_size(type, L"binary(", n) || leading_size(type, L"varbinary(", n)) {
        limit.what = kind::bytes;
        limit.high = std::to_wstring(n);
        return limit;
    }
    static constexpr std::pair<std::wstring_view, std::wstring_view> blobs[] = {
        {L"tinyblob", L"255"}, {L"blob", L"65535"}, {L"mediumblob", L"16777215"}};
    for (const auto& [word, bytes] : blobs) {
        if (!type_word(type, word)) continue;
        limit.what = kind::bytes;
        limit.high = bytes;
        return limit;
    }
    // A VARCHAR's or CHAR's length in characters: a destination whose text type of that length
    // is smaller keeps it otherwise (a latin1 VARCHAR(40000)).
    if (unsigned long n = 0; leading_size(type, L"varchar(", n) || leading_size(type, L"char(", n)) {
        limit.what = kind::chars;
        limit.high = std::to_wstring(n);
        return limit;
    }
    // BIT(n) travels as an unsigned number of n bits (BIT(1) as a truth value).
    if (unsigned long bits = 0; leading_size(type, L"bit(", bits) && bits > 1 && bits <= 64) {
        limit.what = kind::range;
        limit.low = L"0";
        limit.high = std::to_wstring(bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);
    }
    return limit;
}

// The range of a FLOAT(M,D) or DOUBLE(M,D) that stays a floating-point number in a destination:
// M digits, D of them after the point. The source rounds a value to D decimals before it tests
// the range, so the bounds are half a last digit beyond the type's largest value (999.995 for a
// DOUBLE(5,2), whose largest is 999.99): 999.994 goes in as 999.99. A negative value is refused
// below an UNSIGNED type's 0. The limit is left as it is for another type text.
void fixed_decimals_range(const std::wstring& type, udb_value_limit& limit)
{
    int m = 0, d = 0;
    const std::size_t open = type.find(L'(');
    if (open == std::wstring::npos || std::swscanf(type.c_str() + open, L"(%d,%d)", &m, &d) != 2 || d < 0 || m <= d)
        return;
    const std::wstring high = std::wstring(static_cast<std::size_t>(m - d), L'9') + L"." +
                              std::wstring(static_cast<std::size_t>(d), L'9') + L"5";
    limit.what = udb_value_limit::kind::range;
    limit.low = type.find(L" unsigned") != std::wstring::npos ? L"0" : L"-" + high;
    limit.high = high;
}

// The bytes a TEXT type of a UTF-8 character set holds, which a destination in UTF-8 counts
// alike (a LONGTEXT holds more than a destination's value can); the limit is left as it is for
// another type or character set.
void text_bytes_limit(const std::wstring& type, const std::wstring& charset, udb_value_limit& limit)
{
    if (!tk_equal_no_case(std::wstring_view(charset), std::wstring_view(L"utf8mb4")) &&
        !tk_equal_no_case(std::wstring_view(charset), std::wstring_view(L"utf8mb3")) &&
        !tk_equal_no_case(std::wstring_view(charset), std::wstring_view(L"utf8")))
        return;
    static constexpr std::pair<std::wstring_view, std::wstring_view> texts[] = {
        {L"tinytext", L"255"}, {L"text", L"65535"}, {L"mediumtext", L"16777215"}};
    for (const auto& [word, bytes] : texts) {
        if (!tk_equal_no_case(std::wstring_view(type), word)) continue;
        limit.what = udb_value_limit::kind::bytes;
        limit.high = bytes;
    }
}

// Whether an ON UPDATE clause ("on update current_timestamp(3)", MySQL's "on update
// CURRENT_TIMESTAMP") sets the current moment, and the fractional digits its call asks for.
bool on_update_moment(const std::wstring& clause, int& digits)
{
    static constexpr std::wstring_view word = L"on update ";
    if (clause.size() <= word.size() || !tk_equal_no_case(std::wstring_view(clause).substr(0, word.size()), word))
        return false;
    std::wstring call = clause.substr(word.size());
    while (!call.empty() && call.back() == L' ') call.pop_back();
    if (!is_current_timestamp(call)) return false;
    digits = 0;
    for (wchar_t c : call)
        if (c >= L'0' && c <= L'9') digits = std::min(digits * 10 + (c - L'0'), 99);
    return true;
}

}  // namespace

sql_table::sql_table(sql_database* database_, const std::wstring& name_, std::vector<udb_relationship>& relationships_,
                     std::int32_t mode)
    : sql_recordset(database_, name_, relationships_)
{
    tk_write_log(2, "sql_table::ctor");
    initialize(mode);
}

sql_table::~sql_table()
{
    tk_write_log(2, "sql_table::dtor");
    // Rows still collected go out now; a failure cannot leave a destructor, so it is reported.
    try {
        flush();
    } catch (const tk_exception& e) {
        tk_write_log(3, "Table '%s': ERROR '%s'", tk_unicode_to_utf8(name).c_str(), e.what());
        try {
            udb_report_failure(udb_failure_of(udb_failure_kind::row, name, std::wstring(), e));
        } catch (...) {
            // An abort chosen while the table object goes ends nothing more than the table.
        }
    } catch (const std::exception& e) {
        tk_write_log(3, "Table '%s': ERROR '%s'", tk_unicode_to_utf8(name).c_str(), e.what());
    }
}

void sql_table::initialize(std::int32_t mode)
{
    tk_write_log(2, "sql_table::initialize(%d)", mode);
    read_columns();
    read_check_constraints();
    read_partitioning();
    read_triggers();
    read_history();
    read_engine();
    read_grouped_auto_increment();
    if ((mode & ~0x60) == 0) {
        tk_write_log(2, "Mode=no_indexes, nothing to do");
        return;
    }
    read_indexes();
    if (sql_engine::instance()->get_server_version() >= sql_engine::version_3_23_44) read_foreign_keys();
}

void sql_table::read_columns()
{
    sql_blob_to_text_scope text_scope;
    sql_engine* engine = sql_engine::instance();
    std::string stmt = "SHOW COLUMNS FROM ";
    std::string n = tk_unicode_to_utf8(name);
    if (engine->is_old_version()) stmt += n;
    else sql_append_quoted_name(stmt, n);
    // The defaults as the server stores them: SHOW COLUMNS shows a string default and an
    // expression alike (and quotes some string defaults, not others).
    const std::map<std::wstring, sql_column_catalog> stored =
        engine->is_old_version() ? std::map<std::wstring, sql_column_catalog>() : read_column_catalog(db(), n);
    auto rs = db().run_query(stmt);
    if (!rs) return;
    for (rs->reset(); !rs->is_eof(); rs->next()) {
        const udb_record& row = *rs->get_item();
        if (row.size() < 2) throw std::out_of_range("invalid vector subscript");
        const auto it = stored.find(text_of(row[0]));
        read_column(row, it != stored.end() ? &it->second : nullptr);
    }
}

void sql_table::read_column(const udb_record& row, const sql_column_catalog* stored)
{
    const std::wstring col = text_of(row[0]);
    const std::wstring type = text_of(row[1]);
    tk_write_wlog(2, L"Field '%s' has type: %s", col.c_str(), type.c_str());
    t_ftd& d = schema.get_field1(col);
    refine_type(d, type);
    d.limit = limit_of_type(type);
    // A FLOAT(M,D) read as a decimal keeps its range in its precision; a DOUBLE(M,D) (or a
    // FLOAT(M,0)) stays a floating-point number, which holds far more.
    if (d.fixed_decimals && (d.vartype == VT_R4 || d.vartype == VT_R8)) fixed_decimals_range(type, d.limit);

    // The Default column of SHOW COLUMNS, unless the catalog tells it as the server stores it.
    column_default def;
    def.text = text_of(row[row.size() - 2]);
    def.is_null = row[row.size() - 2].is_empty();
    if (stored) {
        def.computed = !stored->generated.empty();
        def.text = stored->text;
        def.is_null = stored->none;
        def.is_expression = stored->expression;
        def.from_catalog = true;
        note_catalog(d, col, *stored);
        if (d.limit.what == udb_value_limit::kind::none && d.vartype == VT_BSTR)
            text_bytes_limit(type, d.charset, d.limit);
    }
    read_exact_items(d, col);
    if (d.b_not_null && def.is_null && !def.is_expression && !def.computed) {
        // An ENUM NOT NULL without a DEFAULT clause has its first member as default: the
        // server gives it to a row that leaves the column out, in strict mode too.
        if (std::wstring first; first_enum_member(type, first)) {
            tk_write_wlog(2, L"ENUM NOT NULL: its first member '%s' is its default", first.c_str());
            def.text = first;
            def.is_null = false;
            def.first_member = true;
        }
    }
    if (!read_exact_default(d, col, def)) return;
    tk_write_wlog(2, L"Got default value: %s", def.text.c_str());
    if (d.vartype == VT_BSTR && d.dw_reserved == 0 && def.text.empty() && !def.is_null) {
        // DEFAULT '' (the server shows NULL when there is no default): an empty text is no
        // default in the descriptor's value, so the sub-type carries it; without it an
        // insert that leaves the column out fails after the move where it worked before.
        tk_write_log(2, "Empty string default for a text column");
        d.dw_reserved |= udb_subtype::empty_text_default;
    }
    // DEFAULT '' of a binary column is an empty value, not none.
    if (!d.b_not_null && def.text.empty() && !(is_binary_kind(d.vartype) && def.from_catalog && !def.is_null)) return;
    tk_write_log(2, "Default value's type: %08X", static_cast<unsigned>(d.vartype));
    std::uint64_t bits = 0;
    if (!def.is_null && !def.is_expression && (d.dw_reserved & udb_subtype::bit) && d.vartype != VT_BOOL &&
        bit_literal_value(def.text, bits)) {
        // BIT(n) travels as an unsigned number: its default is that number too.
        def.text = std::to_wstring(bits);
    }
    switch (d.vartype) {
    case VT_BYTE_ARRAY:
    case VT_BLOB: set_binary_default(d, type, def); break;
    case VT_DATE: set_date_default(d, def); break;
    case VT_BOOL:
        tk_write_log(2, "Special processing for boolean");
        if (tk_equal_no_case(def.text, std::wstring_view(L"b'0'"))) d.default_value = ole_variant(false);
        else if (tk_equal_no_case(def.text, std::wstring_view(L"b'1'"))) d.default_value = ole_variant(true);
        break;
    default: set_value_default(d, col, def); break;
    }
}

void sql_table::note_catalog(t_ftd& d, const std::wstring& col, const sql_column_catalog& stored)
{
    d.charset = tk_utf8_to_unicode(stored.charset);
    // Binary without padding: MySQL's utf8mb4_0900_bin, MariaDB's *_nopad_bin. Every other
    // collation ignores trailing blanks, most also case and accents.
    const std::string& c = stored.collation;
    d.compares_by_characters = c == "binary" || (c.size() > 9 && c.compare(c.size() - 9, 9, "_0900_bin") == 0) ||
                               (c.size() > 10 && c.compare(c.size() - 10, 10, "_nopad_bin") == 0);
    if (!stored.generated.empty())
        d.not_carried.push_back(L"it is computed in the source (" + stored.generated +
                                L"): it arrives as a plain column holding the values the source computed, "
                                L"and PostgreSQL does not compute it for new or changed rows");
    // PostgreSQL has no invisible columns: its rows are read with it, and it arrives as a
    // column like any other.
    if (stored.invisible)
        d.not_carried.push_back(L"it is INVISIBLE in the source: it arrives as a plain column, which "
                                L"SELECT * shows and an INSERT without a column list must fill");
    if (!stored.on_update.empty()) {
        // ON UPDATE CURRENT_TIMESTAMP (MariaDB's current_timestamp(n)) is carried by the
        // destination; any other clause is named.
        if (int digits = 0; d.vartype == VT_DATE && on_update_moment(stored.on_update, digits))
            d.on_update_digits = digits;
        else
            d.not_carried.push_back(L"its clause '" + stored.on_update + L"' is not carried (PostgreSQL has "
                                    L"none: a row that is updated keeps the value the column had)");
    }
    if (d.vartype == VT_BSTR && sql_charset_may_lose_bytes(stored.charset)) {
        const int at = schema.get_field_idx(col);
        if (at >= 0) read_column_checked(static_cast<std::size_t>(at), stored.charset);
    }
}

void sql_table::read_exact_items(t_ftd& d, const std::wstring& col)
{
    using kind = udb_value_limit::kind;
    std::vector<std::wstring>& shown = d.limit.items;
    if ((d.limit.what != kind::labels && d.limit.what != kind::members) || !holds_beyond_three_bytes(d.charset) ||
        std::none_of(shown.begin(), shown.end(), may_hide_characters))
        return;
    // The type as SHOW CREATE TABLE writes it; a '?' it still shows may be any character, and
    // a check with it would refuse the rows that hold that character.
    std::vector<std::wstring> exact;
    try {
        const std::wstring& text = create_table_text();
        if (const std::size_t at = after_column_name(text, col); at != std::wstring::npos) {
            const std::size_t stop = text.find(L'\n', at);
            quoted_items(text.substr(at, stop == std::wstring::npos ? stop : stop - at),
                         d.limit.what == kind::labels ? L"enum" : L"set", exact);
        }
    } catch (const sql_exception& e) {
        tk_write_log(2, "SHOW CREATE TABLE refused: %s", e.what());
    }
    bool read = exact.size() == shown.size();
    for (std::size_t i = 0; read && i < exact.size(); ++i) {
        std::size_t used = 0;
        read = !may_hide_characters(exact[i]) &&
               shown_as(shown[i], exact[i], 0, [&](std::size_t e) { return e == exact[i].size(); }, used);
    }
    if (read) {
        shown = std::move(exact);
        return;
    }
    d.not_carried.push_back(std::wstring(d.limit.what == kind::labels ? L"its check that a value is one of its ENUM's labels"
                                                                      : L"its check that a value is members of its SET") +
                            L" is not carried: the server shows them with '?' in place of characters it cannot "
                            L"show, and the column takes any text");
    d.limit = udb_value_limit();
}

bool sql_table::read_exact_default(t_ftd& d, const std::wstring& col, column_default& def)
{
    const bool binary_column = is_binary_kind(d.vartype);
    if (def.from_catalog && !def.is_null && def.is_expression && may_hide_characters(def.text)) {
        // An expression's text as SHOW CREATE TABLE writes it, or none: with a '?' for a
        // character it would give other values.
        std::wstring exact;
        try {
            if (exact_default(create_table_text(), col, def.text, exact)) {
                def.text = std::move(exact);
                return true;
            }
        } catch (const sql_exception& e) {
            tk_write_log(2, "SHOW CREATE TABLE refused: %s", e.what());
        }
        d.not_carried.push_back(L"its default " + def.text + L" is not carried: the server shows it with '?' "
                                L"in place of characters it cannot show, and the column arrives without a "
                                L"default");
        return false;
    }
    if (!def.from_catalog || def.is_null || def.is_expression || !(binary_column || d.vartype == VT_BSTR))
        return true;
    // The catalog shows a text default converted to UTF-8, as a value is sent: a '?' for what
    // has no UTF-8 form (and for bytes of utf8mb3 or utf8mb4 that are no UTF-8), one form for
    // two characters that share it. Such a default is read by the server's own DEFAULT(),
    // checked as the column's values are, or left out and named.
    const std::string charset = tk_unicode_to_utf8(d.charset);
    const bool checked =
        d.vartype == VT_BSTR && !def.text.empty() && !def.first_member && sql_charset_may_lose_bytes(charset);
    if (!checked && !may_hide_characters(def.text)) return true;
    const std::wstring unread = L"its default '" + def.text +
                                L"' is not carried: the server shows it with '?' in place of characters it cannot "
                                L"show, and the column arrives without a default";
    if (binary_column) {
        std::vector<std::uint8_t> exact;
        if (read_default_exactly(col, exact))
            d.default_value = ole_variant(exact);
        else
            d.not_carried.push_back(unread);
        return false;
    }
    udb_field exact;
    std::string held;
    udb_replacement why = udb_replacement::none;
    if (!read_default_checked(col, charset.empty() ? "utf8mb4" : charset, exact, why, held)) {
        d.not_carried.push_back(unread);
        return false;
    }
    if (why == udb_replacement::text_without_utf8) {
        d.not_carried.push_back(L"its default " + tk_utf8_to_unicode(held) +
                                L" is not carried: its character set gives characters of it no UTF-8 form (it would "
                                L"arrive with '?' in their place), and the column arrives without a default");
        return false;
    }
    if (why == udb_replacement::text_shared_form) {
        d.not_carried.push_back(L"its default " + tk_utf8_to_unicode(held) +
                                L", is not carried: its character set gives two characters one UTF-8 form, two "
                                L"source values becoming one, and the column arrives without a default");
        return false;
    }
    def.text = exact.get_wstring();
    return true;
}

void sql_table::set_binary_default(t_ftd& d, const std::wstring& type, const column_default& def)
{
    if (def.is_null) return;
    if (def.is_expression) {
        d.default_value = ole_variant(def.text);
        d.default_is_source_expression = true;
        return;
    }
    // The catalog shows the bytes as text (MariaDB) or in hexadecimal (MySQL: 0x2D). A zero
    // byte (MariaDB's \0) is a byte like any other: the text is taken whole.
    std::vector<std::uint8_t> bytes;
    const std::string utf8 = pf_wide_to_utf8(def.text);
    const bool hex = !mariadb_catalog() && utf8.size() >= 2 && utf8[0] == '0' && (utf8[1] == 'x' || utf8[1] == 'X') &&
                     bytes_of_hex(std::string_view(utf8).substr(2), bytes);
    if (!hex) bytes.assign(utf8.begin(), utf8.end());
    // BINARY(n) keeps n bytes: the server pads a shorter default with zero bytes, as it pads
    // every value stored, and so must the destination's default.
    if (unsigned long n = 0; leading_size(type, L"binary(", n) && bytes.size() < n) bytes.resize(n, 0);
    d.default_value = ole_variant(bytes);
}

void sql_table::set_date_default(t_ftd& d, const column_default& def)
{
    const bool time_column = (d.dw_reserved & 3) == udb_subtype::time_only;
    if (time_column && !def.is_expression && !def.text.empty() && !sql_time_in_day(tk_unicode_to_utf8(def.text))) {
        // A TIME beyond one day has no time-of-day form: kept as the source's text, so the
        // destination leaves it out and names it (the table itself is still made).
        d.default_value = ole_variant(def.text);
        d.default_is_source_expression = true;
        return;
    }
    const std::wstring& text = def.text;
    if (text.empty() || text == L"0000-00-00" || text == L"0000-00-00 00:00:00" || text == L"00000000000000" ||
        text.rfind(L"0000-00-00 00:00:00.", 0) == 0) {
        tk_write_log(2, "Skip empty def.values for date column");
        // A zero date arrives as NULL; as a default it has no form: a row that leaves the
        // column out gets NULL (or, NOT NULL, is refused) where the source gives it the zero
        // date.
        if (!text.empty())
            d.not_carried.push_back(L"its default '" + text + L"' (the zero date) has no PostgreSQL form: "
                                    L"the column arrives without a default");
    } else if (is_current_timestamp(text)) {
        tk_write_log(2, "Special processing for CURRENT_TIMESTAMP");
        // A DATE or a TIME keeps its kind: its default is the current date, or time of day.
        const std::int32_t kind = d.dw_reserved & 3;
        d.dw_reserved = kind == udb_subtype::date_only || kind == udb_subtype::time_only
                            ? kind | (udb_subtype::current_timestamp & ~3)
                            : udb_subtype::current_timestamp;
        // A call of fewer fractional digits than the column keeps (MariaDB takes DATETIME(4)
        // DEFAULT CURRENT_TIMESTAMP(1)) gives a moment of its own digits: the call is kept.
        const std::size_t open = text.find(L'(');
        const int call_digits = open == std::wstring::npos ? 0 : std::wcstol(text.c_str() + open + 1, nullptr, 10);
        if (call_digits < d.scale) {
            d.default_value = ole_variant(text);
            d.default_is_source_expression = true;
        }
    } else if (def.is_expression) {
        d.default_value = ole_variant(text);
        d.default_is_source_expression = true;
    } else {
        try {
            d.default_value = get_variant(VT_DATE, text.c_str());
        } catch (const std::exception& e) {
            tk_write_log(2, "Default value dropped: %s", e.what());
        }
        // A zero month or day, the year 0: a date PostgreSQL has no form for (the all-zero
        // date, "no date", is NULL above).
        if (d.default_value.is_empty())
            d.not_carried.push_back(L"its default '" + text + L"' is no calendar date and has no PostgreSQL "
                                    L"form: the column arrives without a default");
    }
}

void sql_table::set_value_default(t_ftd& d, const std::wstring& col, column_default& def)
{
    if (def.is_null) return;  // NULL default: none
    if (def.is_expression) {
        d.default_value = ole_variant(def.text);
        d.default_is_source_expression = true;
        return;
    }
    if (def.text.find(L'\0') != std::wstring::npos) {
        // PostgreSQL text cannot hold it: the default would end before it.
        d.not_carried.push_back(L"its default holds a zero character, which PostgreSQL text cannot hold: "
                                L"the column arrives without a default");
        return;
    }
    // A FLOAT's default in the catalog has six digits, which may name another float: a default
    // that cannot be read whole is left out and named.
    if (d.vartype == VT_R4 && !def.text.empty()) {
        std::wstring digits;
        if (!read_float_default_exactly(col, digits)) {
            d.not_carried.push_back(L"its default '" + def.text + L"' is not carried: the server shows a FLOAT's "
                                    L"default with six digits only and does not give it whole, and the "
                                    L"column arrives without a default");
            return;
        }
        def.text = digits;
    }
    try {
        d.default_value = get_variant(d.vartype, def.text.c_str());
    } catch (const std::exception& e) {
        // A default the column's kind cannot hold (an expression, bytes) is dropped: a wrong
        // default would be worse than none.
        tk_write_log(2, "Default value dropped: %s", e.what());
    }
}

void sql_table::read_check_constraints()
{
    if (sql_engine::instance()->is_old_version()) return;
    // MariaDB keeps each check's table in CHECK_CONSTRAINTS: constant schema and table
    // conditions on it alone let the server open this table only (joined with
    // TABLE_CONSTRAINTS it opened every table of every database, once per table read). MySQL
    // names a check per schema and keeps its table in TABLE_CONSTRAINTS; its catalog is a set
    // of views over the data dictionary, which the join reads by key; a check it keeps NOT
    // ENFORCED limits no value.
    std::string q;
    if (mariadb_catalog()) {
        q = "SELECT CONSTRAINT_NAME, CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS "
            "WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = ";
        sql_append_literal(q, db().get_connection(), tk_unicode_to_utf8(name));
        q += " ORDER BY CONSTRAINT_NAME";
    } else {
        q = "SELECT tc.CONSTRAINT_NAME, cc.CHECK_CLAUSE FROM information_schema.TABLE_CONSTRAINTS tc "
            "JOIN information_schema.CHECK_CONSTRAINTS cc ON cc.CONSTRAINT_SCHEMA = tc.CONSTRAINT_SCHEMA "
            "AND cc.CONSTRAINT_NAME = tc.CONSTRAINT_NAME "
            "WHERE tc.CONSTRAINT_TYPE = 'CHECK' AND tc.ENFORCED = 'YES' AND tc.TABLE_SCHEMA = DATABASE() "
            "AND tc.TABLE_NAME = ";
        sql_append_literal(q, db().get_connection(), tk_unicode_to_utf8(name));
        q += " ORDER BY tc.CONSTRAINT_NAME";
    }
    // A server without the catalog table has no check constraints either.
    const auto rs = catalog_rows(db(), q, "Check constraints");
    if (!rs) return;
    // Every row is read before SHOW CREATE TABLE may be: one connection.
    std::vector<udb_check> checks;
    for (rs->reset(); !rs->is_eof(); rs->next()) {
        const udb_record& r = *rs->get_item();
        if (r.size() < 2) continue;
        udb_check check{text_of(r[0]), text_of(r[1]), std::wstring()};
        checks.push_back(std::move(check));
    }
    for (udb_check& check : checks) {
        if (may_hide_characters(check.clause)) {
            // The clause as SHOW CREATE TABLE writes it, or no check: with a '?' for a
            // character it would hold other rows.
            std::wstring exact;
            bool found = false;
            try {
                found = exact_check(create_table_text(), check.name, check.clause, exact);
            } catch (const sql_exception& e) {
                tk_write_log(2, "SHOW CREATE TABLE refused: %s", e.what());
            }
            if (!found) {
                schema.not_carried.push_back(L"Check constraint '" + check.name + L"' (" + check.clause +
                                             L") is not carried: the server shows it with '?' in place of "
                                             L"characters it cannot show");
                continue;
            }
            check.clause = std::move(exact);
        }
        // The check MariaDB puts on a JSON column (and any check that is json_valid() of one
        // text column) is the column's limit: valid JSON.
        if (const int at = json_checked_column(check.clause); at >= 0) {
            schema[static_cast<std::size_t>(at)].limit.what = udb_value_limit::kind::json;
            continue;
        }
        schema.checks.push_back(std::move(check));
    }
}

int sql_table::json_checked_column(const std::wstring& clause) const
{
    // json_valid ( `column` ), blanks and comments aside; MySQL puts the whole in parentheses.
    std::vector<udb_token> tokens;
    for (udb_token& t : udb_view_tokens(clause))
        if (t.kind != udb_token_kind::space && t.kind != udb_token_kind::comment) tokens.push_back(std::move(t));
    std::size_t first = 0, last = tokens.size();
    while (last - first > 2 && tokens[first].kind == udb_token_kind::symbol && tokens[first].text == L"(" &&
           tokens[last - 1].kind == udb_token_kind::symbol && tokens[last - 1].text == L")") {
        ++first;
        --last;
    }
    if (last - first != 4 || tokens[first].kind != udb_token_kind::word ||
        !tk_equal_no_case(tokens[first].text, std::wstring_view(L"json_valid")) || tokens[first + 1].text != L"(" ||
        tokens[first + 2].kind != udb_token_kind::name || tokens[first + 3].text != L")")
        return -1;
    const int at = schema.get_field_idx(tokens[first + 2].value);
    if (at < 0 || !udb_is_text_kind(schema[static_cast<std::size_t>(at)].vartype)) return -1;
    return at;
}

int sql_table::column_for(const std::wstring& column, const std::wstring& expression) const
{
    int at = column.empty() ? -1 : schema.get_field_idx(column);
    for (std::size_t i = 0; at < 0 && i < schema.size(); ++i)
        if (expression.find(L"`" + schema[i].name + L"`") != std::wstring::npos) at = static_cast<int>(i);
    if (at < 0 && schema.size() > 0) at = 0;
    return at;
}

void sql_table::read_partitioning()
{
    if (sql_engine::instance()->is_old_version()) return;
    // One row per partition (per subpartition when there are some); an unpartitioned table
    // has one row without a method. Constant schema and table conditions: the server opens
    // this table only.
    std::string q = "SELECT PARTITION_NAME, PARTITION_METHOD, PARTITION_EXPRESSION, SUBPARTITION_METHOD, "
                    "SUBPARTITION_EXPRESSION FROM information_schema.PARTITIONS "
                    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ";
    sql_append_literal(q, db().get_connection(), tk_unicode_to_utf8(name));
    q += " AND PARTITION_METHOD IS NOT NULL ORDER BY PARTITION_ORDINAL_POSITION";
    const auto rs = catalog_rows(db(), q, "Partitioning");
    if (!rs) return;
    std::wstring method, expression, sub_method, sub_expression, last_partition;
    std::size_t partitions = 0;
    for (rs->reset(); !rs->is_eof(); rs->next()) {
        const udb_record& r = *rs->get_item();
        if (r.size() < 5) continue;
        if (partitions == 0) {
            method = text_of(r[1]);
            expression = text_of(r[2]);
            sub_method = text_of(r[3]);
            sub_expression = text_of(r[4]);
        }
        const std::wstring partition = text_of(r[0]);
        if (partitions == 0 || partition != last_partition) ++partitions;
        last_partition = partition;
    }
    // MariaDB's SYSTEM_TIME partitions hold a system-versioned table's history, which is not
    // carried as a whole: they limit no value of the table's current rows.
    if (partitions == 0 || tk_equal_no_case(method, std::wstring_view(L"SYSTEM_TIME"))) return;
    const auto described = [](const std::wstring& how, const std::wstring& on) {
        return on.empty() ? how : how + L" (" + on + L")";
    };
    std::wstring what = described(method, expression) + L", " + std::to_wstring(partitions) +
                        (partitions == 1 ? L" partition" : L" partitions");
    if (!sub_method.empty()) what += L", subpartitioned by " + described(sub_method, sub_expression);
    // RANGE and LIST (COLUMNS too) place a row by its value, and refuse one no partition
    // takes; HASH and KEY take any value.
    const bool limits_values = method.rfind(L"RANGE", 0) == 0 || method.rfind(L"LIST", 0) == 0;
    const int at = column_for(std::wstring(), expression);
    if (at < 0) return;
    schema[static_cast<std::size_t>(at)].not_carried.push_back(
        L"the table's partitioning (" + what + L") is not carried: the table arrives unpartitioned" +
        (limits_values ? L", and takes values the source's partitions may refuse" : L""));
}

void sql_table::read_triggers()
{
    if (sql_engine::instance()->is_old_version()) return;
    // Constant schema and table conditions: the server opens this table's triggers only.
    std::string q = "SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION FROM information_schema.TRIGGERS "
                    "WHERE EVENT_OBJECT_SCHEMA = DATABASE() AND EVENT_OBJECT_TABLE = ";
    sql_append_literal(q, db().get_connection(), tk_unicode_to_utf8(name));
    q += " ORDER BY ACTION_TIMING DESC, EVENT_MANIPULATION, ACTION_ORDER, TRIGGER_NAME";
    const auto rs = catalog_rows(db(), q, "Triggers");
    if (!rs) return;
    for (rs->reset(); !rs->is_eof(); rs->next()) {
        const udb_record& r = *rs->get_item();
        if (r.size() < 3) continue;
        schema.not_carried.push_back(L"Trigger '" + text_of(r[0]) + L"' (" + text_of(r[1]) + L" " + text_of(r[2]) +
                                     L") is not carried: nothing runs it when the table's rows are written");
    }
}

void sql_table::read_history()
{
    if (sql_engine::instance()->is_old_version() || !mariadb_catalog()) return;
    std::string q = "SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                    "AND TABLE_NAME = ";
    sql_append_literal(q, db().get_connection(), tk_unicode_to_utf8(name));
    if (catalog_value(db(), q, "Table type") != L"SYSTEM VERSIONED") return;
    // The rows as they were before each change or delete: every row but the current ones.
    const std::string table = quoted_table_name();
    const std::wstring rows = catalog_value(db(), "SELECT (SELECT COUNT(*) FROM " + table + " FOR SYSTEM_TIME ALL) - "
                                                  "(SELECT COUNT(*) FROM " + table + ")", "History");
    if (rows.empty() || rows == L"0") return;
    schema.not_carried.push_back(L"The table is system-versioned: its history (" + rows +
                                 (rows == L"1" ? L" row" : L" rows") +
                                 L" as they were before a change or delete) is not carried");
}

namespace {

// Engines whose tables hold no rows of their own (or none at all): the table arrives as an
// ordinary one holding the rows read now, which is not what the source's table is.
struct engine_row {
    std::wstring_view engine;
    std::wstring_view arrives;
};
constexpr engine_row engines_not_carried[] = {
    {L"MRG_MyISAM", L"a copy of the rows of the tables it joins, which their later changes do not reach"},
    {L"FEDERATED", L"a copy of the rows of the remote table, which its later changes do not reach"},
    {L"SPIDER", L"a copy of the rows of the remote tables, which their later changes do not reach"},
    {L"CONNECT", L"a copy of the rows read from its outside data, which its later changes do not reach"},
    {L"BLACKHOLE", L"the rows written to it, where the source keeps none"},
};

}  // namespace

void sql_table::read_engine()
{
    if (sql_engine::instance()->is_old_version()) return;
    std::string q = "SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ";
    sql_append_literal(q, db().get_connection(), tk_unicode_to_utf8(name));
    const std::wstring engine = catalog_value(db(), q, "Table engine");
    for (const engine_row& row : engines_not_carried)
        if (tk_equal_no_case(engine, row.engine))
            schema.not_carried.push_back(L"The table's engine " + engine +
                                         L" is not carried: the table arrives as an ordinary one, holding " +
                                         std::wstring(row.arrives));
}

void sql_table::read_grouped_auto_increment()
{
    if (sql_engine::instance()->is_old_version()) return;
    int at = -1;
    for (std::size_t i = 0; i < schema.size() && at < 0; ++i)
        if (schema[i].auto_increment) at = static_cast<int>(i);
    if (at < 0) return;
    // These engines number an auto-increment column that begins none of its keys from the
    // largest value among the rows that share the key's columns before it. Constant schema
    // and table conditions: the server opens this table only.
    std::string table;
    sql_append_literal(table, db().get_connection(), tk_unicode_to_utf8(name));
    std::string column;
    sql_append_literal(column, db().get_connection(), tk_unicode_to_utf8(schema[static_cast<std::size_t>(at)].name));
    const std::string q = "SELECT s.INDEX_NAME, s.SEQ_IN_INDEX, t.ENGINE FROM information_schema.STATISTICS s "
                          "JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = " + table +
                          " WHERE s.TABLE_SCHEMA = DATABASE() AND s.TABLE_NAME = " + table + " AND s.COLUMN_NAME = " +
                          column + " AND t.ENGINE IN ('MyISAM', 'Aria') ORDER BY s.SEQ_IN_INDEX, s.INDEX_NAME";
    const auto rs = catalog_rows(db(), q, "Auto-increment keys");
    if (!rs) return;
    // The key that begins with the column, where there is one, comes first.
    rs->reset();
    if (rs->is_eof()) return;
    const udb_record& r = *rs->get_item();
    if (r.size() < 3 || r[1].to_string() == "1") return;
    schema[static_cast<std::size_t>(at)].not_carried.push_back(
        L"its auto-increment is not carried as the source's " + text_of(r[2]) + L" table gives it, anew from the "
        L"largest value among the rows that share the columns before it in key '" + text_of(r[0]) +
        L"': its sequence numbers the table's rows as one, past its largest value");
}

bool sql_table::mariadb_catalog()
{
    const char* info = mysql_get_server_info(db().get_connection());
    return info && std::strstr(info, "MariaDB");
}

bool sql_table::read_server_default(const std::wstring& column, const std::string& form,
                                    const std::function<bool(const std::string&)>& take)
{
    // DEFAULT() is evaluated by the server, in the column's own form. Over an empty outer-join
    // row it answers NULL for a NOT NULL column; a row of the table then serves, and for an
    // empty table the planner's reading of it (read_constant_bytes).
    const std::string quoted = tk_unicode_to_utf8(sql_engine::instance()->get_safe_name(column));
    const std::string table = quoted_table_name();
    std::string value = form;
    for (std::size_t at = value.find('@'); at != std::string::npos; at = value.find('@', at + quoted.size() + 2))
        value.replace(at, 1, "t." + quoted);
    const std::string queries[] = {"SELECT HEX(" + value + ") FROM (SELECT 1) AS x LEFT JOIN " + table + " AS t ON 0",
                                   "SELECT HEX(" + value + ") FROM " + table + " AS t LIMIT 1"};
    for (const std::string& q : queries) {
        try {
            auto rs = db().run_query(q);
            if (!rs) continue;
            rs->reset();
            if (rs->is_eof()) continue;
            udb_record* r = rs->get_item();
            if (!r || r->size() == 0 || (*r)[0].is_empty()) continue;
            std::vector<std::uint8_t> bytes;
            if (!bytes_of_hex((*r)[0].to_string(), bytes)) continue;
            if (take(std::string(bytes.begin(), bytes.end()))) return true;
        } catch (const tk_exception& e) {
            tk_write_log(3, "The default of a column was not read whole: %s", e.what());
        }
    }
    std::string bytes;
    return read_constant_bytes(value, bytes) && take(bytes);
}

bool sql_table::read_constant_bytes(const std::string& expression, std::string& bytes)
{
    // MariaDB takes DEFAULT() of a column whose default is a literal for a constant, and
    // decides a WHERE made of constants once, while it plans the statement, before any row is
    // read or made NULL: a branch of a UNION ALL answers with its number when its condition
    // holds. One branch tells that the value is there (NOT NULL: a server that decides the
    // condition over the NULL row answers nothing, and nothing is taken), the others its
    // length, then each bit of each byte. Every branch is an exact test, so what is read is
    // the value itself.
    if (!mariadb_catalog()) return false;
    const std::string from = " FROM (SELECT 1) AS x LEFT JOIN " + quoted_table_name() + " AS t ON 0 WHERE ";
    const std::string value = "CAST(" + expression + " AS BINARY)";
    constexpr int present = -1, too_long = -2;
    constexpr int length_bits = 16;
    constexpr std::size_t bytes_per_statement = 64;
    // The numbers of the branches that answered; false when the statement failed.
    const auto answered = [&](const std::string& statement, std::vector<int>& tags) {
        tags.clear();
        try {
            auto rs = db().run_query(statement);
            if (!rs) return false;
            for (rs->reset(); !rs->is_eof(); rs->next()) {
                const udb_record* r = rs->get_item();
                if (!r || r->size() == 0 || (*r)[0].is_empty()) continue;
                const std::string n = (*r)[0].to_string();
                int tag = 0;
                std::from_chars(n.data(), n.data() + n.size(), tag);
                tags.push_back(tag);
            }
            return true;
        } catch (const tk_exception& e) {
            tk_write_log(3, "A constant of a table was not read: %s", e.what());
            return false;
        }
    };
    const auto branch = [&](std::string& statement, int tag, const std::string& condition) {
        if (!statement.empty()) statement += " UNION ALL ";
        statement += "SELECT " + std::to_string(tag) + from + condition;
    };
    std::string statement;
    branch(statement, present, "(" + value + ") IS NOT NULL");
    branch(statement, too_long, "LENGTH(" + value + ") >= " + std::to_string(1 << length_bits));
    for (int k = 0; k < length_bits; ++k)
        branch(statement, k, "(LENGTH(" + value + ") >> " + std::to_string(k) + ") & 1");
    std::vector<int> tags;
    if (!answered(statement, tags)) return false;
    if (std::find(tags.begin(), tags.end(), present) == tags.end() ||
        std::find(tags.begin(), tags.end(), too_long) != tags.end())
        return false;
    std::size_t length = 0;
    for (int tag : tags)
        if (tag >= 0) length |= std::size_t{1} << tag;
    bytes.assign(length, '\0');
    for (std::size_t first = 0; first < length; first += bytes_per_statement) {
        const std::size_t last = std::min(length, first + bytes_per_statement);
        statement.clear();
        branch(statement, present, "(" + value + ") IS NOT NULL");
        for (std::size_t i = first; i < last; ++i)
            for (int k = 0; k < 8; ++k)
                branch(statement, static_cast<int>(i * 8) + k,
                       "(ASCII(SUBSTRING(" + value + ", " + std::to_string(i + 1) + ", 1)) >> " + std::to_string(k) +
                           ") & 1");
        if (!answered(statement, tags) || std::find(tags.begin(), tags.end(), present) == tags.end()) return false;
        for (int tag : tags)
            if (tag >= 0) bytes[static_cast<std::size_t>(tag) / 8] |= static_cast<char>(1 << (tag % 8));
    }
    return true;
}

bool sql_table::read_float_default_exactly(const std::wstring& column, std::wstring& digits)
{
    return read_server_default(column, "CAST(DEFAULT(@) + 0e0 AS CHAR)", [&](const std::string& text) {
        if (!sql_is_number_text(text)) return false;
        digits = tk_utf8_to_unicode(text);
        return true;
    });
}

bool sql_table::read_default_exactly(const std::wstring& column, std::vector<std::uint8_t>& bytes)
{
    return read_server_default(column, "DEFAULT(@)", [&](const std::string& value) {
        bytes.assign(value.begin(), value.end());
        return true;
    });
}

bool sql_table::read_default_checked(const std::wstring& column, const std::string& charset, udb_field& text,
                                     udb_replacement& why, std::string& held)
{
    sql_column_plan plan;
    plan.name = column;
    plan.path = sql_value_path::checked_text;
    return read_server_default(column, sql_checked_text_expression("DEFAULT(@)", charset), [&](const std::string& value) {
        why = sql_read_value(plan, value.data(), static_cast<unsigned long>(value.size()), text, &held);
        return true;
    });
}

void sql_table::read_indexes()
{
    auto rs = db().run_query("SHOW INDEX FROM " + quoted_table_name());
    if (!rs) return;
    for (rs->reset(); !rs->is_eof(); rs->next()) {
        udb_record& row = *rs->get_item();
        if (row.size() < 5) throw std::out_of_range("invalid vector subscript");
        const bool unique = !row[1].to_bool();
        std::wstring index_name = text_of(row[2]);
        const bool primary = index_name == L"PRIMARY";
        std::wstring column = text_of(row[4]);
        // Sub_part: the leading characters (bytes of a binary column) a prefix key covers.
        std::uint32_t prefix = 0;
        if (row.size() >= 8 && !row[7].is_empty()) {
            const std::string n = row[7].to_string();
            std::from_chars(n.data(), n.data() + n.size(), prefix);
        }
        // Collation: 'A' ascending, 'D' descending, NULL not sorted.
        const bool descends = row.size() >= 6 && !row[5].is_empty() && row[5].to_string() == "D";
        tk_write_wlog(2, L"Got index '%s' (primary=%d, unique=%d)", index_name.c_str(), primary ? 1 : 0, unique ? 1 : 0);
        if (!indexes.is_acceptable_name(index_name)) {
            indexes.get_index(index_name).add_field(column, prefix, descends);
        } else {
            udb_index index(index_name, unique, primary, {});
            index.add_field(column, prefix, descends);
            // Index_type: BTREE, HASH, FULLTEXT or SPATIAL (RTREE on older servers).
            if (row.size() >= 11 && !row[10].is_empty()) {
                const std::string type = row[10].to_string();
                if (type == "FULLTEXT") index.kind = udb_index_kind::fulltext;
                if (type == "SPATIAL" || type == "RTREE") index.kind = udb_index_kind::spatial;
            }
            add_index(index);
        }
    }
}

const std::wstring& sql_table::create_table_text()
{
    if (create_text_read) return create_text;
    auto rs = db().run_query("SHOW CREATE TABLE " + quoted_table_name());
    create_text_read = true;
    if (!rs) return create_text;
    for (rs->reset(); !rs->is_eof(); rs->next()) {
        udb_record& row = *rs->get_item();
        if (row.size() == 0) throw std::out_of_range("invalid vector subscript");
        create_text = text_of(row[row.size() - 1]);
    }
    return create_text;
}

void sql_table::read_foreign_keys()
{
    tk_write_log(2, "Extracting foreign keys");
    const std::string text = tk_unicode_to_utf8(create_table_text());
    if (text.empty()) return;
    sql_fk_parser parser(name, text);
    parser.do_parse(*relationships);
    note_keys_without_overlaps(text);
}

void sql_table::note_keys_without_overlaps(std::string_view create_text)
{
    // MariaDB writes such a key on a line of its own: "  UNIQUE KEY `u` (`id`,`p` WITHOUT OVERLAPS)"
    // or "  PRIMARY KEY (`id`,`p` WITHOUT OVERLAPS)", a comma after it but for the last.
    static constexpr std::string_view unique_key = "  UNIQUE KEY `", primary_key = "  PRIMARY KEY (",
                                      ending = " WITHOUT OVERLAPS)";
    // The name a backquote at `at` begins (doubled backquotes inside); `at` goes past its end.
    const auto quoted = [](std::string_view text, std::size_t& at) {
        std::string out;
        for (++at; at < text.size() && (text[at] != '`' || text.substr(at, 2) == "``"); ++at) {
            out += text[at];
            if (text[at] == '`') ++at;
        }
        ++at;
        return out;
    };
    for (std::size_t begin = 0; begin < create_text.size();) {
        std::size_t stop = create_text.find('\n', begin);
        if (stop == std::string_view::npos) stop = create_text.size();
        std::string_view line = create_text.substr(begin, stop - begin);
        begin = stop + 1;
        if (!line.empty() && line.back() == ',') line.remove_suffix(1);
        if (!line.ends_with(ending)) continue;
        std::string key;
        std::size_t at = 0;
        if (line.starts_with(primary_key)) {
            key = "PRIMARY";
            at = primary_key.size();
        } else if (line.starts_with(unique_key)) {
            at = unique_key.size() - 1;
            key = quoted(line, at);
        } else {
            continue;
        }
        // The key's parts in turn: the last is the period.
        std::string period;
        while ((at = line.find('`', at)) < line.size() - ending.size()) period = quoted(line, at);
        const std::wstring label =
            key == "PRIMARY" ? L"The primary key" : L"Unique key '" + tk_utf8_to_unicode(key) + L"'";
        schema.not_carried.push_back(label + L": it refuses a row whose period '" + tk_utf8_to_unicode(period) +
                                     L"' overlaps another's of the same key (WITHOUT OVERLAPS), which is not carried: "
                                     L"the table takes such rows, and refuses only equal periods");
    }
}

// --- the writing side ---------------------------------------------------------------------------

namespace {

const char* const conform_message =
    "The structure of data source does not conform to the destination table. For more information see "
    "Troubleshooting article of the product documentation.";

bool is_lob_kind(VARTYPE vt) noexcept
{
    return vt == VT_BLOB || vt == VT_BYTE_ARRAY || vt == VT_BSTR;
}

// One term of a key condition: "column IS NULL" for an empty value, else "column=value".
void append_condition(std::string& where, const std::string& quoted_column, const udb_field& f)
{
    if (!where.empty()) where += " AND ";
    where += quoted_column;
    if (f.is_empty()) {
        where += " IS NULL";
    } else {
        where += '=';
        sql_append_field(where, f);
    }
}

// The name a record field would have got as a column of this system: acceptable names stay,
// others get the validator's safe name.
std::wstring mapped_name(udb_validator& validator, const std::wstring& name)
{
    return validator.is_acceptable(name) ? name : validator.get_safe_name(name);
}

// Calls `use(field, column)` for each field of the record that is a column of `schema`, `column`
// being the name the field maps to (mapped_name); the others are passed over.
template <class Use>
void for_each_column_field(const udb_record& record, const udb_schema& schema, Use use)
{
    auto validator = sql_engine::instance()->create_fn_validator(record);
    for (std::size_t i = 0; i < record.size(); ++i) {
        const udb_field* f = record.get(i);
        if (!f) continue;
        const std::wstring mapped = mapped_name(*validator, f->get_name());
        tk_write_wlog(1, L"Got mappend fn: %s", mapped.c_str());
        if (!schema.find_field(mapped)) {
            tk_write_wlog(1, L"Field '%s' is not found in schema", mapped.c_str());
            continue;
        }
        use(*f, mapped);
    }
}

}  // namespace

std::uint32_t sql_table::get_max_buffer_size()
{
    static const std::uint32_t size = 1000000;
    return size;
}

std::string sql_table::quoted_table_name() const
{
    return tk_unicode_to_utf8(sql_engine::instance()->get_safe_name(name));
}

void sql_table::append_version_quoted(std::string& out, const std::wstring& n) const
{
    const std::string utf8 = tk_unicode_to_utf8(n);
    if (sql_engine::instance()->is_old_version()) out += utf8;
    else sql_append_quoted_name(out, utf8);
}

void sql_table::flush()
{
    if (pending_insert.empty()) return;
    std::string statement = std::move(pending_insert);
    pending_insert.clear();
    tk_write_log(1, "Run SQL query: [%.*s]", static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()),
                 statement.data());
    db().query_append(statement);
}

void sql_table::match_columns(const udb_record& record, std::vector<column_pair>& out)
{
    out.clear();
    // Rows of one source come with the same field names: the pairing is worked out once and
    // reused while the names stay the same.
    bool same_names = matched_names.size() == record.size();
    for (std::size_t i = 0; same_names && i < record.size(); ++i) {
        const udb_field* f = record.get(i);
        same_names = f && f->get_name() == matched_names[i];
    }
    if (!same_names) {
        matched_names.clear();
        matched.clear();
        std::vector<std::pair<std::size_t, std::size_t>> pairing;
        pair_columns(record, pairing);  // a record that does not fit leaves no pairing behind
        matched = std::move(pairing);
        for (std::size_t i = 0; i < record.size(); ++i)
            matched_names.push_back(record.get(i) ? record.get(i)->get_name() : std::wstring());
    }
    out.reserve(matched.size());
    for (const auto& [field, column] : matched) out.push_back({record.get(field), &schema[column]});
}

void sql_table::pair_columns(const udb_record& record, std::vector<std::pair<std::size_t, std::size_t>>& out) const
{
    if (record.size() < schema.size()) {
        tk_write_log(1, "Size of record is less than size of schema");
        auto validator = sql_engine::instance()->create_fn_validator(record);
        for (std::size_t i = 0; i < record.size(); ++i) {
            const udb_field* f = record.get(i);
            if (!f) continue;
            std::wstring mapped = f->get_name();
            if (!validator->is_acceptable(mapped)) {
                mapped = validator->get_safe_name(mapped);
                validator->add_existing_name(mapped);
            }
            tk_write_wlog(1, L"Name=%s, mapped name=%s", f->get_name().c_str(), mapped.c_str());
            const int column = schema.get_field_idx(mapped);
            if (column < 0) {
                tk_write_wlog(1, L"Field %s not found", mapped.c_str());
                throw tk_exception(conform_message, 0);
            }
            out.emplace_back(i, static_cast<std::size_t>(column));
        }
        return;
    }
    tk_write_log(1, "Size of schema is less or equal to the size of record");
    sql_field_finder finder(record);
    for (std::size_t c = 0; c < schema.size(); ++c) {
        const t_ftd& col = schema[c];
        const std::int32_t idx = finder.get_field_idx(col.name);
        if (idx < 0 || !record.get(static_cast<std::size_t>(idx))) {
            tk_write_wlog(1, L"Field %s not found in appending record", col.name.c_str());
            throw tk_exception(conform_message, 0);
        }
        out.emplace_back(static_cast<std::size_t>(idx), c);
    }
}

void sql_table::append_record(udb_record& record)
{
    tk_write_log(2, "sql_table::append_record");
    const std::uint64_t size = record.get_total_size();
    tk_write_log(1, "record size=%d", static_cast<int>(size));
    sql_engine* engine = sql_engine::instance();
    if (size > get_max_buffer_size()) {
        tk_write_log(3, "Row is too big (%d bytes), swtich to slow_append", static_cast<int>(size));
        engine->set_use_fast_append(false);
        if (!pending_insert.empty()) {
            try {
                flush();
            } catch (const tk_exception& e) {
                // The rows collected so far are lost: the user must hear of it.
                std::string table = tk_unicode_to_utf8(name);
                tk_write_log(3, "Table '%s': ERROR '%s'", table.c_str(), e.what());
                udb_report_failure(udb_failure_of(udb_failure_kind::row, name, std::wstring(), e));
            }
        }
    }
    if (engine->is_use_fast_append()) fast_append(record);
    else slow_append(record);
    ++rec_count;
    ++record_count;
}

void sql_table::fast_append(const udb_record& record)
{
    tk_write_log(1, "sql_table::fast_append");
    match_columns(record, pairs);
    const bool replace = (db().get_mode() & sql_database::mode_replace) != 0;
    row_head.assign(replace ? "REPLACE INTO " : "INSERT IGNORE INTO ");
    append_version_quoted(row_head, name);
    row_head += '(';
    const std::size_t pending_size = pending_insert.size();
    const std::uint32_t field_count = static_cast<std::uint32_t>(record.size());
    if (cached_rec_size == 0 || pending_size == 0) cached_rec_size = field_count;
    row_values.assign(pending_size != 0 ? "(" : " VALUES(");
    if (pending_size == 0) tk_write_log(2, "Initialize new query...");
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) {
            row_head += ", ";
            row_values += ", ";
        }
        append_version_quoted(row_head, pairs[i].column->name);
        sql_append_fld_value(row_values, *pairs[i].field, *pairs[i].column, false);
    }
    bool starts_statement = pending_size == 0;
    if (pending_size != 0) {
        const bool too_long = pending_size + 2 + row_head.size() + row_values.size() > get_max_buffer_size();
        // Rows of another column list cannot join the pending statement either, even with the
        // same number of fields: their values would land in the wrong columns.
        const bool other_columns = row_head != pending_head;
        if (too_long || cached_rec_size != field_count || other_columns) {
            if (!too_long)
                tk_write_log(3, "cached_rec_size=%d, that.size=%d", static_cast<int>(cached_rec_size),
                             static_cast<int>(field_count));
            flush();  // on failure the pending rows are gone and the error leaves
            cached_rec_size = field_count;
            tk_write_log(2, "Initialize new query...");
            starts_statement = true;
        }
    }
    if (starts_statement) {
        pending_head = row_head;
        // The values part starts " VALUES(" for a first statement and "(" after a sent one.
        row_head += pending_size == 0 ? ")" : ")VALUES";
        pending_insert += row_head;
    } else {
        pending_insert += ", ";
    }
    pending_insert += row_values;
    pending_insert += ')';
    tk_write_log(1, "*** FAST INSERT MODE ***");
}

void sql_table::slow_append(const udb_record& record)
{
    tk_write_log(1, "sql_table::slow_append");
    const std::uint64_t size = record.get_total_size();
    const bool placeholders = size > get_max_buffer_size();
    match_columns(record, pairs);
    const std::int32_t mode = db().get_mode();
    tk_write_log(1, "mysql_db.get_mode()=%d", mode);
    const bool replace = (mode & sql_database::mode_replace) != 0;
    const bool fewer_fields = record.size() < schema.size();
    std::string head = replace ? "REPLACE INTO " : "INSERT INTO ";
    append_version_quoted(head, name);
    head += '(';
    std::string values = " VALUES (";
    std::vector<const udb_field*> long_values;
    sql_engine* engine = sql_engine::instance();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) {
            head += ", ";
            values += ", ";
        }
        if (fewer_fields) append_version_quoted(head, pairs[i].column->name);
        else head += tk_unicode_to_utf8(engine->get_safe_name(pairs[i].column->name));
        const udb_field& f = *pairs[i].field;
        sql_append_fld_value(values, f, *pairs[i].column, placeholders);
        // The "?" follow the columns' order: the long values are bound in that order too.
        if (placeholders && f.get_type() != VT_EMPTY && f.get_data_size() > sql_long_data_threshold)
            long_values.push_back(&f);
    }
    std::string statement = head + ")" + values + ")";
    tk_write_log(1, "Run SQL query: %.*s", static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()),
                 statement.data());
    if (!placeholders) {
        db().query_append(statement);
        return;
    }
    const std::int32_t max_packet = engine->get_max_allowed_packet();
    tk_write_log(2, "get_max_allowed_packet=%d", max_packet);
    if (size > static_cast<std::uint32_t>(max_packet)) {
        tk_write_log(2, "row_tot_size > max_allowed_packet");
        throw tk_exception("Row size exceeds 'max_allowed_packet'", 0);
    }
    db().prepared_statement(statement, long_values, static_cast<std::int32_t>(long_values.size()), size);
}

void sql_table::build_set_part(const udb_record& record, const udb_index* key, std::string& set_part,
                               std::string& where) const
{
    sql_engine* engine = sql_engine::instance();
    for_each_column_field(record, schema, [&](const udb_field& f, const std::wstring& mapped) {
        const std::string quoted = tk_unicode_to_utf8(engine->get_safe_name(mapped));
        if (key && std::find(key->fields.begin(), key->fields.end(), mapped) != key->fields.end()) {
            tk_write_wlog(1, L"Field %s is a part of UKey", mapped.c_str());
            append_condition(where, quoted, f);
            return;
        }
        if (f.get_size() == 0 && is_lob_kind(f.get_type())) {
            tk_write_wlog(2, L"Field %s is LOB, skip it", mapped.c_str());
            return;
        }
        if (!set_part.empty()) set_part += ", ";
        set_part += quoted;
        set_part += '=';
        sql_append_field(set_part, f);
    });
}

void sql_table::update1(udb_record& record)
{
    tk_write_log(1, "sql_table::update");
    if (key_pos < 0) {
        tk_write_log(1, "There's no primary/unique key");
        return;
    }
    if (static_cast<std::size_t>(key_pos) >= indexes.size()) throw tk_mail_assertion("sql_tab", 692);
    const udb_index& key = indexes[static_cast<std::size_t>(key_pos)];
    std::string set_part, where;
    build_set_part(record, &key, set_part, where);
    if (where.empty()) {
        tk_write_log(1, "Missing primary/unique key");
        return;
    }
    if (set_part.empty()) {
        tk_write_log(1, "Nothing to update");
        return;
    }
    const std::string statement = "UPDATE " + quoted_table_name() + " SET " + set_part + " WHERE " + where;
    tk_write_log(2, "UPDATE QUERY: %.*s", static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()),
                 statement.data());
    db().query_append(statement);
}

void sql_table::update2(udb_record& record, const std::wstring& key)
{
    tk_write_wlog(1, L"sql_table::update(key=%s)", key.c_str());
    if (key.empty()) {
        tk_write_log(1, "Missing key for update");
        return;
    }
    std::string set_part, unused;
    build_set_part(record, nullptr, set_part, unused);
    if (set_part.empty()) {
        tk_write_log(1, "Nothing to update");
        return;
    }
    const std::wstring condition = sql_sync::get_filter_subquery(schema, key);
    if (condition.empty()) {
        tk_write_log(1, "Missing key for update");
        return;
    }
    const std::string statement =
        "UPDATE " + quoted_table_name() + " SET " + set_part + " WHERE " + pf_wide_to_utf8(condition);
    tk_write_log(2, "UPDATE QUERY: %.*s", static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()),
                 statement.data());
    db().query_append(statement);
}

void sql_table::delete_key(const std::wstring& key)
{
    tk_write_wlog(2, L"sql_table::delete_key(%s)", key.c_str());
    const std::wstring condition = sql_sync::get_filter_subquery(schema, key);
    if (condition.empty()) {
        // Without a condition the statement would delete every row.
        tk_write_log(1, "Missing key for delete");
        return;
    }
    db().query_append("delete from " + quoted_table_name() + " where " + pf_wide_to_utf8(condition));
}

void sql_table::delete_key(udb_record& record)
{
    tk_write_log(1, "sql_table::delete_key");
    sql_engine* engine = sql_engine::instance();
    std::string where;
    for_each_column_field(record, schema, [&](const udb_field& f, const std::wstring& mapped) {
        append_condition(where, tk_unicode_to_utf8(engine->get_safe_name(mapped)), f);
    });
    if (where.empty()) {
        // Without a condition the statement would delete every row.
        tk_write_log(1, "No field of the record is a column of the table");
        return;
    }
    db().query_append("DELETE FROM " + quoted_table_name() + " WHERE " + where);
}
