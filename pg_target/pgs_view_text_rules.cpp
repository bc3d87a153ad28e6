#include "pg_target/pgs_view_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "TK/tk_strings.h"

namespace {

constexpr std::size_t npos = pgs_view_npos;

// MySQL's text of the double a number with an exponent stands for (see float_text): the fewest
// digits that read back as it, without an exponent from 1e-15 up to 1e15 (up to 1e16 with 17
// digits), else as 1.5e20, 1e-16. Empty when the number is no double.
std::wstring mysql_double_text(const std::wstring& number)
{
    const std::string narrow(number.begin(), number.end());
    double value = 0;
    const auto parsed = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != narrow.data() + narrow.size() || !std::isfinite(value)) return {};
    if (value == 0) return L"0";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string shortest(buffer, written.ptr);  // d.ddde+XX
    const std::size_t e = shortest.find('e');
    std::string digits = shortest.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(shortest.substr(e + 1));
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    std::string out;
    if (point >= -14 && (point <= 15 || count > point)) {
        if (point <= 0)
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        else if (point >= count)
            out = digits + std::string(static_cast<std::size_t>(point - count), '0');
        else
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
                  digits.substr(static_cast<std::size_t>(point));
    } else {
        out =
            digits.substr(0, 1) + (count > 1 ? "." + digits.substr(1) : std::string()) + "e" + std::to_string(exponent);
    }
    return std::wstring(out.begin(), out.end());
}

// A FLOAT or DOUBLE argument first..last of the text call at token i: written as MySQL
// writes it (a number written out at once, anything else by the PostgreSQL text, see
// float_text). Kept in a temporary table, MySQL cuts the text at a width of its own
// reckoning (a number written out: at the length it is written with, 1e-5 gives 0.00):
// refused where that may cut it.
void float_text_argument(pgs_view_context& v, std::size_t call, std::size_t first, std::size_t last)
{
    const pgs_view_float_kind floating = v.float_kind_of(first, last);
    if (floating == pgs_view_float_kind::none) return;
    const bool kept = v.in_temporary_table(call);
    if (first == last && v.tokens()[first].kind == udb_token_kind::number) {
        const std::wstring text = mysql_double_text(v.tokens()[first].text);
        if (!text.empty() && (!kept || text.size() <= v.tokens()[first].text.size())) {
            v.put(first, pgs_view_literal(text));
            return;
        }
    }
    if (kept)
        pgs_view_refuse(
            L"it joins into a text a FLOAT or DOUBLE where MySQL keeps the text in a temporary table "
            L"(GROUP BY, DISTINCT, LIMIT, UNION, an aggregate or a window), which cuts it at a width of "
            L"MySQL's reckoning (-0.0000123457 becomes -0.000012345)");
    v.float_texts.push_back({first, last, floating == pgs_view_float_kind::single});
}

// TRIM([BOTH | LEADING | TRAILING] [remstr] FROM str): MySQL removes remstr as a whole text
// (TRIM(BOTH 'ab' FROM 'abba') is 'ba'), PostgreSQL any of its characters (''). They agree
// when remstr is one character.
void trim_characters(const pgs_view_context& v, std::size_t open, std::size_t close)
{
    std::size_t from = npos;
    for (const std::size_t k : pgs_view_top_level(v, v.next(open), close))
        if (v.is_word(k, L"from")) {
            from = k;
            break;
        }
    if (from == npos) return;  // TRIM(str): blanks in both
    std::size_t first = v.next(open);
    if (v.is_word(first, L"both") || v.is_word(first, L"leading") || v.is_word(first, L"trailing"))
        first = v.next(first);
    if (first == from) return;  // blanks
    const std::size_t last = v.previous(from);
    if (first != last || v.tokens()[first].kind != udb_token_kind::string || v.tokens()[first].value.size() != 1)
        pgs_view_refuse(
            L"it calls trim with what to remove that is not one character: MySQL removes it as a whole "
            L"text, PostgreSQL any of its characters");
}

}  // namespace

bool pgs_view_is_utf8(const std::wstring& charset)
{
    const std::wstring set = tk_to_lower(charset);
    return set.empty() || set == L"utf8mb4" || set == L"utf8mb3" || set == L"utf8" || set == L"ascii";
}

// A ZEROFILL column turned into text: MySQL writes it padded with zeros to its width
// (CONCAT('C-', code) is C-00042), a wider value whole; a YEAR with its 4 digits (0000).
// Written so; false when first..last is none.
bool pgs_view_zerofill_text(pgs_view_context& v, std::size_t first, std::size_t last)
{
    const int width = v.zerofill_width(first, last);
    if (width == 0) return false;
    if (width == -1)
        pgs_view_refuse(
            L"it turns into text a ZEROFILL DECIMAL, FLOAT or DOUBLE column, which MySQL pads with zeros to a "
            L"width of its own");
    if (width < 0)
        pgs_view_refuse(
            L"it turns into text MIN or MAX of a ZEROFILL or YEAR column, which MySQL pads with zeros or not by the way "
            L"it computes the groups");
    const std::wstring x = L"(" + v.text_of(first, last) + L")::text";
    v.clear(first, last);
    v.put(first, L"lpad(" + x + L", greatest(" + std::to_wstring(width) + L", length(" + x + L")), '0')");
    return true;
}

// MySQL's CONCAT() is NULL when any argument is; PostgreSQL's skips NULL arguments. Each
// argument becomes text joined by ||, which is NULL as in MySQL: CONCAT(a, b) is
// ((a)::text || (b)::text).
// A truth value among the arguments is 1 or 0 in MySQL's text, true or false in
// PostgreSQL's: it becomes (...)::int (CONCAT_WS too).
// CAST(x AS CHAR[(n)]) is the text CONCAT(x) gives (cut to n characters), which MariaDB
// stores with the character set (CHARSET utf8mb3): (x)::text, left((x)::text, n).
void pgs_view_concatenations(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        pgs_view_text_call call;
        if (!v.text_call_at(i, call)) continue;
        const bool ws = call.ws, cast = call.cast;
        const std::size_t open = call.open, close = call.close, type = call.type;
        const long length = call.length;
        const auto& args = call.args;
        for (const auto& [first, last] : args) {
            if (first == npos) continue;
            for (const udb_view_name& n : v.names())
                if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last &&
                    v.reads_dates(n) && !v.reads_whole_seconds(n))
                    pgs_view_refuse(
                        L"it joins into a text a date or time column that may hold a fraction of a second, "
                        L"which MySQL writes with every digit of its type (10:20:30.500) and PostgreSQL "
                        L"without trailing zeros");
            if (v.reads_column_of(first, last, &pgs_view_names::relation::bits))
                pgs_view_refuse(
                    L"it joins into a text a BIT column, whose bytes MySQL joins and PostgreSQL its number "
                    L"or truth value");
            // Within an expression too: SUBSTRING, COALESCE and the like keep the bytes a bytea.
            if (v.reads_column_of(first, last, &pgs_view_names::relation::binaries, true))
                pgs_view_refuse(
                    L"it joins into a text a BINARY, VARBINARY or BLOB column, whose bytes MySQL joins as they are "
                    L"and PostgreSQL writes in hex (\\x616263)");
            if (v.reads_column_of(first, last, &pgs_view_names::relation::fixed_decimals, true))
                pgs_view_refuse(
                    L"it joins into a text a FLOAT(M,D) or DOUBLE(M,D) column, which MySQL writes with its D "
                    L"decimals (1234567.500) and PostgreSQL in its floating-point form");
            if (pgs_view_zerofill_text(v, first, last)) continue;
            float_text_argument(v, i, first, last);
            if (v.is_truth(first, last)) v.wraps.push_back({first, last, L"(", L")::int"});
        }
        if (ws) continue;
        if (cast) {
            const std::size_t as = v.previous(type);
            if (args[0].first == npos || args[0].first == as)
                pgs_view_refuse(L"it casts to CHAR in a form that cannot be read");
            v.put(i, std::wstring());
            v.put(open, length < 0 ? L"((" : L"left((");
            v.clear(as, v.previous(close));
            v.put(close, length < 0 ? L")::text)" : L")::text, " + std::to_wstring(length) + L")");
            continue;
        }
        v.put(i, std::wstring());
        v.put(open, L"((");
        for (const std::size_t k : pgs_view_top_level(v, v.next(open), close))
            if (v.is_symbol(k, L',')) v.put(k, L")::text || (");
        v.put(close, L")::text)");
    }
}

// MySQL writes a FLOAT into a text with 6 significant digits (123456.7 is 123457, 16777216
// is 16777200) and a DOUBLE with the fewest digits that read back as it; both without an
// exponent from 1e-15 up to 1e15 (a DOUBLE of 17 digits up to 1e16), and with one beyond,
// written 1e20, 1.5e-16. PostgreSQL's text of a real has the fewest digits of a single (123456.7),
// of a double an exponent from 1e15 and below 1e-4, written 1e+15, 1e-05.
// The FLOAT's 6 digits are its numeric (PostgreSQL rounds a real to 6 digits there); that
// number, or the DOUBLE, is written by PostgreSQL and the exponents mended: below 1e-4 and
// at 1e15 with 17 digits the number without exponent, elsewhere e+ becomes e. + 0 writes
// -0 as 0, as MySQL does.
void pgs_view_float_text(pgs_view_context& v, const pgs_view_float_argument& a)
{
    if (v.is_volatile(a.first, a.last))
        pgs_view_refuse(
            L"it joins into a text a number computed anew on each call, which cannot be written as MySQL "
            L"writes it");
    const std::wstring x = v.text_of(a.first, a.last);
    const std::wstring value =
        L"((" + x + (a.single ? L")::real::numeric::float8 + 0)::text" : L")::float8 + 0)::text");
    v.clear(a.first, a.last);
    v.put(a.first, L"CASE WHEN " + value + L" ~ '(e-(0[5-9]|1[0-5])|^-?[0-9][.][0-9]{16}e[+]15)$' THEN " + value +
                       L"::numeric::text ELSE replace(" + value + L", 'e+', 'e') END");
}
void pgs_view_substr_length(pgs_view_context& v, std::size_t name)
{
    const std::size_t open = v.next(name), close = v.group_end(open);
    const auto args = v.arguments(open, close);
    if (args[2].first != npos && v.is_volatile(args[2].first, args[2].second))
        pgs_view_refuse(L"it calls " + v.tokens()[name].text +
                        L" of a value computed anew on each call, which cannot be "
                        L"rewritten to give NULL where MySQL does");
    // 0 where negative, and an int, as PostgreSQL's SUBSTR takes (a computed one is a bigint
    // here, as MySQL computes it); past an int's range it gives the rest of the text alike.
    const std::wstring length = L"(" + v.text_of(args[2].first, args[2].second) + L")";
    v.clear(args[2].first, args[2].second);
    v.put(args[2].first, L"CASE WHEN " + length + L" < 0 THEN 0 WHEN " + length +
                             L" > 2147483647 THEN 2147483647 ELSE " + length + L"::int END");
}

// ---- calls ----------------------------------------------------------------------------------------

namespace {

// A function of a text: its first argument, a ZEROFILL column, is the text MySQL writes of it.
void text_argument(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    if (!args.empty() && args[0].first != npos) pgs_view_zerofill_text(v, args[0].first, args[0].second);
}

// SUBSTR counts a negative position from the end and gives '' for 0 in MySQL; a negative length
// gives '' in MySQL, an error in PostgreSQL (written once the rest is done).
void substr_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.is_word(c.name, L"mid")) v.put(c.name, L"substr");  // PostgreSQL has no MID
    text_argument(v, c);
    const auto args = v.arguments(c.open, c.close);
    if (args.size() < 2 || !v.is_whole_number(args[1], 1))
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" from a position that is not a positive number: "
                        L"MySQL counts a negative one from the end and gives '' for 0, PostgreSQL does neither");
    if (args.size() == 3 && args[2].first != npos && !v.is_whole_number(args[2], 0)) v.repeated.push_back(c.name);
}

// LEFT and RIGHT give '' for a negative length in MySQL, all but that many characters in
// PostgreSQL.
void left_call(pgs_view_context& v, const pgs_view_call& c)
{
    text_argument(v, c);
    const auto args = v.arguments(c.open, c.close);
    if (args.size() != 2 || !v.is_whole_number(args[1], 0))
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" with a length that is not a number of 0 or more: "
                        L"MySQL gives '' for a negative one, PostgreSQL all but that many characters");
}

// LPAD('ab', 4, '') is NULL in MySQL, 'ab' in PostgreSQL: the filler must be a text that is not
// empty, as a column's could be. A negative length gives NULL in MySQL, '' in PostgreSQL: any but
// a whole number becomes nullif(greatest(n, -1), -1)::int (an int, as PostgreSQL's LPAD takes;
// a computed one is a bigint here, as MySQL computes it).
void pad_call(pgs_view_context& v, const pgs_view_call& c)
{
    text_argument(v, c);
    const auto args = v.arguments(c.open, c.close);
    if (args.size() != 3 || args[2].first != args[2].second || args[2].first == npos ||
        v.tokens()[args[2].first].kind != udb_token_kind::string || v.tokens()[args[2].first].value.empty())
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" with a filler that is not a text written out, or "
                        L"empty, which gives NULL in MySQL and the text itself in PostgreSQL");
    if (args[1].first != npos && !v.is_whole_number(args[1], 0))
        v.wraps.push_back({args[1].first, args[1].second, L"nullif(greatest((", L"), -1), -1)::int"});
}

// MariaDB stores UPPER and LOWER as UCASE and LCASE; PostgreSQL changes the case of letters
// beyond ASCII by the database's LC_CTYPE (pgs_view_text tells the caller).
void case_call(pgs_view_context& v, const pgs_view_call& c)
{
    text_argument(v, c);
    if (v.is_word(c.name, L"ucase"))
        v.put(c.name, L"upper");
    else if (v.is_word(c.name, L"lcase"))
        v.put(c.name, L"lower");
    v.maps_case = true;
}

// MySQL's single-byte character sets: a text holds one byte per character.
constexpr const wchar_t* single_byte_sets[] = {
    L"armscii8", L"cp1250", L"cp1251", L"cp1256", L"cp1257", L"cp850", L"cp852",  L"cp866",
    L"dec8",     L"geostd8", L"greek", L"hebrew", L"hp8",    L"keybcs2", L"koi8r", L"koi8u",
    L"latin1",   L"latin2", L"latin5", L"latin7", L"macce",  L"macroman", L"swe7", L"tis620"};

// The PostgreSQL encoding whose bytes are MySQL's for every character of the set (MySQL's latin1
// is Windows-1252).
constexpr std::pair<const wchar_t*, const wchar_t*> same_bytes[] = {
    {L"latin1", L"WIN1252"}, {L"cp1251", L"WIN1251"}, {L"cp1250", L"WIN1250"}, {L"latin2", L"LATIN2"}};

// LENGTH (OCTET_LENGTH), BIT_LENGTH and MD5 read a text's bytes, which MySQL takes in the
// column's character set and PostgreSQL in UTF-8 (LENGTH('café') of a latin1 column is 4 in
// MySQL, 5 there). Of a column of another set than UTF-8: a set of a fixed number of bytes a
// character counts its characters; MD5 hashes the bytes convert_to gives where PostgreSQL has
// the set; otherwise the view is refused.
void byte_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.is_word(c.name, L"length")) v.put(c.name, L"octet_length");
    const auto args = v.arguments(c.open, c.close);
    if (args.size() != 1 || args[0].first == npos) return;
    const auto [first, last] = args[0];
    if (pgs_view_zerofill_text(v, first, last)) return;
    bool whole = false;
    const std::wstring* set = v.charset_of(first, last, whole);
    if (!set) return;
    const std::wstring& what = v.tokens()[c.name].text;
    if (!whole || set->empty())
        pgs_view_refuse(L"it calls " + what + L" of an expression over a column of the character set " +
                        (set->empty() ? std::wstring(L"of a view it reads") : *set) +
                        L", whose bytes MySQL reads in that set and PostgreSQL in UTF-8");
    const std::wstring lower = tk_to_lower(*set);
    if (v.is_word(c.name, L"md5")) {
        for (const auto& [mysql, encoding] : same_bytes)
            if (lower == mysql) {
                v.wraps.push_back({first, last, L"convert_to(", L", '" + std::wstring(encoding) + L"')"});
                return;
            }
        pgs_view_refuse(L"it calls " + what + L" of a column of the character set " + *set +
                        L", whose bytes PostgreSQL does not give alike");
    }
    int per_character = 0;
    if (std::any_of(std::begin(single_byte_sets), std::end(single_byte_sets),
                    [&](const wchar_t* w) { return lower == w; }))
        per_character = 1;
    else if (lower == L"ucs2")
        per_character = 2;
    else if (lower == L"utf32")
        per_character = 4;
    if (per_character == 0)
        pgs_view_refuse(L"it calls " + what + L" of a column of the character set " + *set +
                        L", which takes a varying number of bytes a character that PostgreSQL does not count");
    if (v.is_word(c.name, L"bit_length")) per_character *= 8;
    v.put(c.name, per_character == 1 ? L"(char_length" : L"(" + std::to_wstring(per_character) + L" * char_length");
    v.put(c.close, v.output_of(c.close) + L")");
}

constexpr pgs_view_function_rule text_calls[] = {
    {L"substr", substr_call, L"a position below 1 and a negative length read otherwise"},
    {L"substring", substr_call, L"a position below 1 and a negative length read otherwise"},
    {L"mid", substr_call, L"a position below 1 and a negative length read otherwise"},
    {L"left", left_call, L"a negative length reads otherwise"},
    {L"right", left_call, L"a negative length reads otherwise"},
    {L"length", byte_call, L"MySQL's LENGTH counts bytes (octet_length), in the column's character set"},
    {L"lpad", pad_call, L"an empty filler and a negative length give NULL in MySQL"},
    {L"rpad", pad_call, L"an empty filler and a negative length give NULL in MySQL"},
    {L"trim", [](pgs_view_context& v, const pgs_view_call& c) { trim_characters(v, c.open, c.close); },
     L"MySQL removes what to remove as a whole text, PostgreSQL any of its characters"},
    {L"concat", pgs_view_as_is, L"joined by || (the concatenations pass): NULL with a NULL argument, as in MySQL"},
    {L"concat_ws", pgs_view_as_is, L"alike, its truth values, FLOATs and DOUBLEs written as MySQL writes them"},
    {L"octet_length", byte_call, L"the number of bytes, in the column's character set"},
    {L"bit_length", byte_call, L"the number of bits, in the column's character set"},
    {L"md5", byte_call, L"the hash of the bytes in the column's character set, in lower-case hex in both"},
    {L"ltrim", text_argument, L"removes the leading blanks alone in both"},
    {L"rtrim", text_argument, L"removes the trailing blanks alone in both"},
    {L"replace", text_argument, L"replaces every match, case and all, in both; an empty search text replaces nothing"},
    {L"reverse", text_argument, L"the characters in reverse order in both"},
    {L"repeat", text_argument, L"the text n times, '' for n of 0 or less, in both"},
    {L"char_length", text_argument, L"the number of characters in both"},
    {L"character_length", text_argument, L"the number of characters in both"},
    {L"ucase", case_call, L"UPPER as MariaDB stores it; the case of letters beyond ASCII follows LC_CTYPE"},
    {L"lcase", case_call, L"LOWER as MariaDB stores it; the case of letters beyond ASCII follows LC_CTYPE"},
    {L"upper", case_call, L"the case of letters beyond ASCII follows the destination's LC_CTYPE"},
    {L"lower", case_call, L"the case of letters beyond ASCII follows the destination's LC_CTYPE"},
};

}  // namespace

std::span<const pgs_view_function_rule> pgs_view_text_calls()
{
    return text_calls;
}
