#include "pg_target/pgs_defaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwchar>
#include <cwctype>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "TK/ole_variant.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_mysql_text.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_types.h"
#include "pg_target/pgs_value_text.h"
#include "platform/pf_text.h"

namespace {

// ASCII form of a wide text, or empty when it holds anything else (no number or keyword does).
std::string ascii(std::wstring_view text)
{
    std::string r;
    r.reserve(text.size());
    for (wchar_t c : text) {
        if (static_cast<std::uint32_t>(c) >= 0x80) return {};
        r += static_cast<char>(c);
    }
    return r;
}

// The whole text is the decimal form of an integer within [lo, hi] as it prints back (no sign
// other than '-', no leading zeros, no blanks).
template <class Int>
bool is_integer_in(std::string_view text, Int lo, Int hi)
{
    Int v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi) return false;
    char back[24];
    auto b = std::to_chars(back, back + sizeof back, v);
    return std::string_view(back, static_cast<std::size_t>(b.ptr - back)) == text;
}

bool is_plain_number(std::string_view s) { return pgs_is_plain_number(s); }

// A float default: the whole text is a number that the column's type holds as a finite value.
template <class Float>
bool is_finite_number(std::string_view text)
{
    if (!is_plain_number(text)) return false;
    std::string_view t = text.front() == '+' ? text.substr(1) : text;
    Float v{};
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

bool is_current_timestamp(std::wstring_view t)
{
    // MySQL spells it CURRENT_TIMESTAMP, MariaDB current_timestamp() or current_timestamp(6).
    for (std::wstring_view kw : {std::wstring_view(L"CURRENT_TIMESTAMP"), std::wstring_view(L"NOW"),
                                 std::wstring_view(L"LOCALTIMESTAMP")}) {
        if (t.size() < kw.size() || !tk_equal_no_case(t.substr(0, kw.size()), kw)) continue;
        std::wstring_view rest = t.substr(kw.size());
        if (rest.empty() && kw != L"NOW") return true;
        if (rest.size() >= 2 && rest.front() == L'(' && rest.back() == L')') {
            bool digits = true;
            for (wchar_t c : rest.substr(1, rest.size() - 2)) digits = digits && c >= L'0' && c <= L'9';
            if (digits) return true;
        }
    }
    return false;
}

std::wstring bool_default(std::wstring_view text)
{
    // The texts PostgreSQL reads as a boolean; anything else would make CREATE TABLE fail.
    static constexpr std::wstring_view words[] = {L"0", L"1", L"t", L"f", L"true", L"false", L"y",
                                                  L"n", L"yes", L"no", L"on", L"off"};
    for (auto w : words)
        if (tk_equal_no_case(text, w)) return pgs_quote_literal(text);
    // A BIT(1) default as the source prints it.
    if (tk_equal_no_case(text, L"b'0'")) return L"'0'";
    if (tk_equal_no_case(text, L"b'1'")) return L"'1'";
    tk_write_log(2, "Invalid boolean def.value");
    return {};
}

// The fractional second digits a call of the source asks for: "now(3)" 3, "now()" and
// "CURRENT_TIMESTAMP" 0.
int call_digits(std::wstring_view t)
{
    const std::size_t open = t.find(L'(');
    if (open == std::wstring_view::npos) return 0;
    int digits = 0;
    for (wchar_t c : t.substr(open + 1)) {
        if (c < L'0' || c > L'9') break;
        digits = std::min(digits * 10 + (c - L'0'), 99);
    }
    return digits;
}

// The current moment as the source gives it to a column that keeps `digits` fractional
// digits. MySQL and MariaDB cut the second's fraction off at the column's digits (and at the
// digits the call asks for); PostgreSQL rounds a value into timestamp(n) or time(n): at
// 10:00:30.7 a DATETIME column's CURRENT_TIMESTAMP gives 10:00:30 in the source and 10:00:31
// there. So the moment is cut first. `moment` is a timestamp expression (CURRENT_TIMESTAMP,
// LOCALTIMESTAMP, ...), evaluated once per statement, so naming it twice gives one value.
std::wstring moment_cut_to(const std::wstring& moment, int digits)
{
    if (digits >= pgs_max_time_precision) return moment;
    if (digits <= 0) return L"date_trunc('second', " + moment + L")";
    if (digits == 3) return L"date_trunc('milliseconds', " + moment + L")";
    // date_trunc has no unit for 1, 2, 4 or 5 digits: the microseconds past them are taken off.
    int unit = 1;
    for (int i = digits; i < pgs_max_time_precision; ++i) unit *= 10;
    return L"(" + moment + L" - extract(microseconds from " + moment + L")::bigint % " + std::to_wstring(unit) +
           L" * interval '1 microsecond')";
}

// The PostgreSQL default of a current-moment default of the source: `moment` the source's
// moment in PostgreSQL's words, `digits` the fractional digits it keeps. A time of day cuts
// the local timestamp and takes its time; a date needs no cut.
std::wstring current_moment_default(const std::wstring& moment, int digits, std::uint32_t subtype)
{
    const std::uint32_t kind = subtype & pgs_subtype::date_kind_mask;
    if (kind == pgs_subtype::date_only || moment == L"CURRENT_DATE") return moment;
    if (kind == pgs_subtype::time_only && moment == L"CURRENT_TIME") {
        if (digits >= pgs_max_time_precision) return moment;
        // Either a call or a whole in parentheses: the cast applies to all of it.
        return moment_cut_to(L"LOCALTIMESTAMP", digits) + L"::time";
    }
    return moment_cut_to(moment, digits);
}

// The end of the day as a TIME default ("24:00:00", "24:00:00.000"), which a time of day holds.
bool is_end_of_day(std::wstring_view t)
{
    if (t.substr(0, 8) != L"24:00:00") return false;
    t.remove_prefix(8);
    if (t.empty()) return true;
    if (t.front() != L'.') return false;
    for (wchar_t c : t.substr(1))
        if (c != L'0') return false;
    return true;
}

// A function call of the source without arguments (or with digits only, a precision):
// "uuid()", "curdate()", "current_timestamp(3)", or the bare word.
bool is_call_of(std::wstring_view t, std::wstring_view word)
{
    if (t.size() < word.size() || !tk_equal_no_case(t.substr(0, word.size()), word)) return false;
    std::wstring_view rest = t.substr(word.size());
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest.front() != L'(' || rest.back() != L')') return false;
    for (wchar_t c : rest.substr(1, rest.size() - 2))
        if (c < L'0' || c > L'9') return false;
    return true;
}

// --- expressions of the source that PostgreSQL evaluates alike --------------------------------
//
// A source expression is read as tokens; it is carried only when every token has the same
// meaning in PostgreSQL: numbers without an exponent, string literals (re-quoted from their value), + - * % and
// parentheses, and calls of functions PostgreSQL has under the same name with the same result.
// Division is left out (MySQL divides integers into decimals, PostgreSQL truncates), as are
// names of columns, variables and anything else. An expression the column's type could not take
// by assignment would stop CREATE TABLE, so text functions go only into text columns.

enum class expr_token : std::uint8_t { number, text, name, open, close, comma, op, hex, end, bad };

struct expr_lexer {
    explicit expr_lexer(std::wstring_view text) : in(text) {}

    std::wstring_view in;
    std::size_t at = 0;
    std::wstring value;  // the token's text (a literal's value, a name, a number, hex digits)

    expr_token next()
    {
        while (at < in.size() && (in[at] == L' ' || in[at] == L'\t' || in[at] == L'\n' || in[at] == L'\r')) ++at;
        value.clear();
        if (at >= in.size()) return expr_token::end;
        const wchar_t c = in[at];
        if ((c == L'x' || c == L'X') && at + 1 < in.size() && in[at + 1] == L'\'') {
            const std::size_t close = in.find(L'\'', at + 2);
            if (close == std::wstring_view::npos) return expr_token::bad;
            value = in.substr(at + 2, close - at - 2);
            at = close + 1;
            return expr_token::hex;
        }
        if (c == L'0' && at + 1 < in.size() && (in[at + 1] == L'x' || in[at + 1] == L'X')) {
            std::size_t e = at + 2;
            while (e < in.size() && std::iswxdigit(in[e])) ++e;
            value = in.substr(at + 2, e - at - 2);
            at = e;
            return value.empty() ? expr_token::bad : expr_token::hex;
        }
        if ((c >= L'0' && c <= L'9') || (c == L'.' && at + 1 < in.size() && in[at + 1] >= L'0' && in[at + 1] <= L'9')) {
            std::size_t e = at;
            while (e < in.size() && ((in[e] >= L'0' && in[e] <= L'9') || in[e] == L'.')) ++e;
            if (e < in.size() && (in[e] == L'e' || in[e] == L'E')) {
                ++e;
                if (e < in.size() && (in[e] == L'+' || in[e] == L'-')) ++e;
                while (e < in.size() && in[e] >= L'0' && in[e] <= L'9') ++e;
            }
            value = in.substr(at, e - at);
            at = e;
            return pgs_is_plain_number(ascii(value)) ? expr_token::number : expr_token::bad;
        }
        if (c == L'\'') return read_text();
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_') {
            std::size_t e = at;
            while (e < in.size() && ((in[e] >= L'a' && in[e] <= L'z') || (in[e] >= L'A' && in[e] <= L'Z') ||
                                     (in[e] >= L'0' && in[e] <= L'9') || in[e] == L'_'))
                ++e;
            value = in.substr(at, e - at);
            at = e;
            return expr_token::name;
        }
        ++at;
        value = c;
        switch (c) {
        case L'(': return expr_token::open;
        case L')': return expr_token::close;
        case L',': return expr_token::comma;
        case L'+': case L'-': case L'*': case L'%': return expr_token::op;
        default: return expr_token::bad;
        }
    }

    // A MySQL string literal; a zero character has no PostgreSQL text form.
    expr_token read_text()
    {
        bool closed = false;
        at = udb_read_mysql_quoted(in, at, true, value, closed);
        return closed && value.find(L'\0') == std::wstring::npos ? expr_token::text : expr_token::bad;
    }
};

// Functions that give the same result in both systems, by the source's name; the names the
// server writes for lower() and upper() (lcase, ucase) are read as those. `ascii_only`: alike
// only over ASCII text: PostgreSQL changes the case of other letters by the database's locale
// (a C locale leaves 'é' as it is), and md5 hashes the database's encoding of the text.
struct same_function {
    std::wstring_view source;
    std::wstring_view target;
    bool text_result;
    bool ascii_only = false;
};
constexpr same_function same_functions[] = {
    {L"concat", L"concat", true},          {L"concat_ws", L"concat_ws", true}, {L"lower", L"lower", true, true},
    {L"lcase", L"lower", true, true},      {L"upper", L"upper", true, true},   {L"ucase", L"upper", true, true},
    {L"left", L"left", true},              {L"right", L"right", true},         {L"lpad", L"lpad", true},
    {L"rpad", L"rpad", true},              {L"ltrim", L"ltrim", true},         {L"rtrim", L"rtrim", true},
    {L"trim", L"trim", true},              {L"replace", L"replace", true},     {L"repeat", L"repeat", true},
    {L"reverse", L"reverse", true},        {L"md5", L"md5", true, true},       {L"char_length", L"char_length", false},
    {L"character_length", L"character_length", false},                          {L"abs", L"abs", false},
    {L"ceil", L"ceil", false},             {L"ceiling", L"ceiling", false},    {L"floor", L"floor", false},
    {L"mod", L"mod", false},
    // MySQL's LENGTH counts bytes (the server writes it octet_length): over ASCII, the same count.
    {L"octet_length", L"octet_length", false, true}, {L"length", L"octet_length", false, true},
    {L"bit_length", L"bit_length", false, true},
};

const same_function* find_same_function(std::wstring_view name)
{
    for (const auto& f : same_functions)
        if (tk_equal_no_case(name, f.source)) return &f;
    return nullptr;
}

// The expression rewritten token by token; empty when a token has no same-meaning form. `text`
// tells whether the expression yields text anywhere at its top (a call of a text function or
// a string literal).
// An open parenthesis of an expression default: the function it calls (empty for a group),
// which argument is read and its tokens so far (the last one kept). LEFT, RIGHT, LPAD and RPAD
// read a negative length otherwise (MySQL gives '' or NULL), and LPAD and RPAD an empty filler:
// their length must be a whole number and their filler a text that is not empty, as literals.
struct open_call {
    std::wstring_view function;
    int argument = 0;
    int tokens = 0;
    expr_token last = expr_token::end;
    std::wstring value;

    void take(expr_token t, const std::wstring& text)
    {
        ++tokens;
        last = t;
        value = text;
    }
    void next_argument()
    {
        ++argument;
        tokens = 0;
    }
    // Whether the argument just read is one the rule can read as MySQL does.
    bool argument_is_read() const
    {
        const bool pads = function == L"lpad" || function == L"rpad";
        if ((pads || function == L"left" || function == L"right") && argument == 1)
            return tokens == 1 && last == expr_token::number && value.find(L'.') == std::wstring::npos &&
                   value.size() <= 9;
        if (pads && argument == 2) return tokens == 1 && last == expr_token::text && !value.empty();
        return true;
    }
};

std::wstring translate_expression(std::wstring_view source, bool& text)
{
    expr_lexer lex(source);
    std::wstring out;
    text = false;
    int depth = 0;
    bool need_call = false;  // a function name was just read: "(" must follow
    bool ascii_only = false, non_ascii = false;
    // PostgreSQL computes integer literals in 32 bits, MySQL in 64: (2147483647 + 1) fails
    // every insert there. The product of (|n| + 1) over the integer literals bounds any sum,
    // difference or product of them; past 32 bits the expression is not carried.
    double integer_bound = 1;
    // A function's result (CHAR_LENGTH of a long text, ABS) has no such bound: in arithmetic it
    // counts as past 32 bits.
    bool arithmetic = false, unbounded = false;
    // MySQL's LPAD and RPAD give NULL with an empty filler where PostgreSQL's give the text.
    bool pads = false, empty_text = false;
    expr_token before = expr_token::end;
    std::vector<open_call> calls;
    std::wstring_view called;  // the function whose "(" comes next
    for (;;) {
        const expr_token t = lex.next();
        if (need_call && t != expr_token::open) return {};
        if (!calls.empty() && t != expr_token::comma && t != expr_token::close) calls.back().take(t, lex.value);
        // A sign before a number or a call is no arithmetic: -1, abs(-3).
        if (t == expr_token::op && (before == expr_token::number || before == expr_token::text ||
                                    before == expr_token::name || before == expr_token::close))
            arithmetic = true;
        // Where the two read an argument otherwise: MySQL's CONCAT is NULL with a NULL
        // argument (PostgreSQL's skips it), LEFT, RIGHT and LPAD give '' or NULL for a
        // negative length (PostgreSQL cuts from the other end, or gives '').
        if (depth > 0 && t == expr_token::name && tk_equal_no_case(std::wstring_view(lex.value), std::wstring_view(L"NULL")))
            return {};
        if (t == expr_token::op && lex.value == L"-" && before == expr_token::comma) return {};
        before = t;
        switch (t) {
        case expr_token::end:
            if ((ascii_only && non_ascii) || (pads && empty_text)) return {};
            if (integer_bound > double(std::numeric_limits<std::int32_t>::max()) || (arithmetic && unbounded))
                return {};
            return depth == 0 && !out.empty() ? out : std::wstring();
        case expr_token::bad:
        case expr_token::hex:
            return {};
        case expr_token::number:
            // With an exponent MySQL reads a double, PostgreSQL a numeric: (0.1e0 * 3) is
            // 0.30000000000000004 in one and 0.3 in the other, CONCAT(1e20) '1e20' against
            // '100000000000000000000'.
            if (lex.value.find_first_of(L"eE") != std::wstring::npos) return {};
            if (lex.value.find(L'.') == std::wstring::npos) integer_bound *= std::wcstod(lex.value.c_str(), nullptr) + 1;
            out += lex.value;
            break;
        case expr_token::text:
            if (depth == 0) text = true;
            empty_text = empty_text || lex.value.empty();
            non_ascii = non_ascii || std::any_of(lex.value.begin(), lex.value.end(), [](wchar_t c) { return c > 0x7F; });
            out += pgs_quote_literal(std::wstring_view(lex.value));
            break;
        case expr_token::name: {
            if (tk_equal_no_case(std::wstring_view(lex.value), std::wstring_view(L"NULL"))) {
                out += L"NULL";
                break;
            }
            const same_function* f = find_same_function(lex.value);
            if (!f) return {};
            if (depth == 0 && f->text_result) text = true;
            unbounded = unbounded || !f->text_result;
            ascii_only = ascii_only || f->ascii_only;
            pads = pads || f->target == L"lpad" || f->target == L"rpad";
            out += f->target;
            called = f->target;
            need_call = true;
            break;
        }
        case expr_token::open:
            calls.emplace_back();
            calls.back().function = need_call ? called : std::wstring_view();
            need_call = false;
            ++depth;
            out += L'(';
            break;
        case expr_token::close:
            if (--depth < 0 || !calls.back().argument_is_read()) return {};
            calls.pop_back();
            out += L')';
            break;
        case expr_token::comma:
            if (calls.empty() || !calls.back().argument_is_read()) return {};
            calls.back().next_argument();
            out += L", ";
            break;
        case expr_token::op:
            out += L' ';
            out += lex.value;
            out += L' ';
            break;
        }
    }
}

// A lone hexadecimal literal (X'4142', 0x4142): bytes for a binary column, text for a text
// column when they are UTF-8, a number for an integer column. Empty when it fits none.
std::wstring hex_literal_default(std::wstring_view source, VARTYPE vt)
{
    expr_lexer lex(source);
    if (lex.next() != expr_token::hex) return {};
    const std::wstring digits = lex.value;
    if (lex.next() != expr_token::end || digits.size() % 2) return {};
    std::string bytes;
    if (!tk_hex_to_bin(ascii(digits), bytes)) return {};
    switch (vt) {
    case VT_BLOB:
    case VT_BYTE_ARRAY: {
        std::string sql;
        pgs_append_bytea_literal(sql, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return tk_utf8_to_unicode(sql);
    }
    case VT_BSTR:
        if (!pf_is_valid_utf8(bytes) || bytes.find('\0') != std::string::npos) return {};
        return pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(bytes)));
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: {
        if (bytes.size() > 8) return {};
        std::uint64_t v = 0;
        for (unsigned char b : bytes) v = v << 8 | b;
        return std::to_wstring(v);
    }
    default:
        return {};
    }
}

// A current moment of the source: the moment in PostgreSQL's words for a date column, and for
// a column of text or numbers the moment and the forms the source gives it there
// ('2024-05-06 10:11:12', 20240506101112).
struct moment_forms {
    std::wstring_view date_moment;
    std::wstring_view moment;
    std::wstring_view text;
    std::wstring_view number;
    bool fraction;  // the call's digits follow the seconds
};

const moment_forms* moment_forms_of(std::wstring_view t)
{
    static constexpr moment_forms now{L"CURRENT_TIMESTAMP", L"LOCALTIMESTAMP", L"YYYY-MM-DD HH24:MI:SS",
                                      L"YYYYMMDDHH24MISS", true};
    static constexpr moment_forms utc_now{L"timezone('UTC'::text, now())", L"timezone('UTC'::text, now())",
                                          L"YYYY-MM-DD HH24:MI:SS", L"YYYYMMDDHH24MISS", true};
    static constexpr moment_forms today{L"CURRENT_DATE", L"CURRENT_DATE", L"YYYY-MM-DD", L"YYYYMMDD", false};
    static constexpr moment_forms time_now{L"CURRENT_TIME", L"LOCALTIMESTAMP", L"HH24:MI:SS", L"HH24MISS", true};
    if (is_current_timestamp(t) || is_call_of(t, L"localtime") || is_call_of(t, L"sysdate")) return &now;
    if (is_call_of(t, L"utc_timestamp")) return &utc_now;
    if (is_call_of(t, L"curdate") || is_call_of(t, L"current_date")) return &today;
    if (is_call_of(t, L"curtime") || is_call_of(t, L"current_time")) return &time_now;
    return nullptr;
}

// The default of a text or number column whose source default is a current moment: the value
// the source stores there, as its text or its digits (empty for a column of another kind).
std::wstring moment_value_default(const moment_forms& forms, std::wstring_view t, VARTYPE vt, std::uint32_t subtype)
{
    const std::uint32_t text_kind = subtype & ~pgs_subtype::empty_default;
    const bool text = vt == VT_BSTR && (text_kind == 0 || text_kind == pgs_subtype::fixed_text);
    if (!text && !udb_is_number_kind(vt)) return {};
    const int digits = forms.fraction ? std::min(call_digits(t), pgs_max_time_precision) : 0;
    std::wstring format(text ? forms.text : forms.number);
    if (digits > 0) format += L".FF" + std::to_wstring(digits);
    const std::wstring moment = forms.fraction ? moment_cut_to(std::wstring(forms.moment), digits) : std::wstring(forms.moment);
    const std::wstring value = L"to_char(" + moment + L", '" + format + L"')";
    return text ? value : value + L"::numeric";
}

// The PostgreSQL form of a source expression default; empty when there is none. `digits`:
// the fractional second digits of the column.
std::wstring source_expression_default(std::wstring_view t, const t_ftd& column, std::uint32_t subtype, int digits)
{
    const VARTYPE vt = column.vartype;
    // The server may keep an expression in parentheses: "(uuid())".
    while (t.size() >= 2 && t.front() == L'(' && t.back() == L')') t = t.substr(1, t.size() - 2);
    // An ENUM or SET stores a text as its label or its members in their order ('w,r' is
    // 'r,w'), a YEAR a number of two digits as a year (69 is 2069): what the expression gives
    // is not what the source stores.
    if (column.sorts_by_place || column.is_year) return {};
    if (is_call_of(t, L"uuid")) return vt == VT_BSTR ? L"gen_random_uuid()" : std::wstring();
    if (const moment_forms* forms = moment_forms_of(t)) {
        if (vt != VT_DATE) return moment_value_default(*forms, t, vt, subtype);
        // A call keeps the digits it asks for, the column then those it has.
        return current_moment_default(std::wstring(forms->date_moment), std::min(call_digits(t), digits), subtype);
    }
    // A CHAR gives a text without its trailing blanks: a text or number expression is not
    // carried there.
    if (column.blank_padded) return {};
    const bool plain_text = vt == VT_BSTR && (subtype & ~pgs_subtype::empty_default) == 0;
    if (std::wstring hex = hex_literal_default(t, plain_text || vt != VT_BSTR ? vt : VT_EMPTY); !hex.empty())
        return hex;
    if (!plain_text && !udb_is_number_kind(vt)) return {};
    bool text = false;
    std::wstring pg = translate_expression(t, text);
    if (pg.empty() || (text && !plain_text)) return {};
    return L"(" + pg + L")";
}

}  // namespace

std::wstring pgs_moment_cut_to(const std::wstring& moment, int digits)
{
    return moment_cut_to(moment, digits);
}

std::wstring make_pgs_def_val(const t_ftd* column)
{
    if (!column) throw tk_mail_assertion("pgs_util", 710);
    const std::wstring text = column->default_value.get_vt() == VT_EMPTY ? std::wstring()
                                                                         : column->default_value.to_wstring();
    const VARTYPE vt = column->vartype;
    const auto subtype = static_cast<std::uint32_t>(column->dw_reserved);
    tk_write_wlog(2, L"make_pgs_def_val(%s,%d,%d)", text.c_str(), int(vt), int(subtype));

    // A default chosen in a type mapping is a PostgreSQL expression already ('abc', true,
    // now()): quoting or checking it against the source kind again would spoil it.
    if (column->default_is_expression) {
        tk_write_log(2, "Default value is an expression, written as it is");
        return text;
    }

    // The fractional second digits of a date column: its scale.
    const int digits = std::clamp(column->scale, 0, pgs_max_time_precision);
    if (vt == VT_DATE && (subtype & pgs_subtype::date_kind_mask) == pgs_subtype::time_only && is_end_of_day(text))
        return L"'24:00:00'";
    if (column->default_is_source_expression && !text.empty()) {
        std::wstring pg = source_expression_default(text, *column, subtype, digits);
        if (vt == VT_DATE && pg == L"CURRENT_DATE" && (subtype & pgs_subtype::date_kind_mask) == pgs_subtype::time_only)
            pg.clear();
        if (pg.empty()) tk_write_wlog(2, L"Expression default without a PostgreSQL form: %s", text.c_str());
        return pg;
    }
    if (vt == VT_DATE && (subtype & pgs_subtype::current_moment)) {
        // The source's current moment at the column's own digits (MariaDB writes its
        // CURRENT_TIMESTAMP so, MySQL allows no other).
        if ((subtype & 0xb) == 0xb) return current_moment_default(L"CURRENT_TIME", digits, subtype);
        if ((subtype & 0xa) == 0xa) return L"CURRENT_DATE";
        if ((subtype & 0x9) == 0x9) return current_moment_default(L"CURRENT_TIMESTAMP", digits, subtype);
    }
    if ((vt == VT_BYTE_ARRAY || vt == VT_BLOB) && column->default_value.is_binary()) {
        // Bytes, also none at all (DEFAULT '' of a VARBINARY).
        const std::vector<std::uint8_t>& bytes = column->default_value.get_byte_vector();
        std::string sql;
        pgs_append_bytea_literal(sql, bytes.data(), bytes.size());
        return tk_utf8_to_unicode(sql);
    }
    if (text.empty()) {
        tk_write_log(2, "Got empty def value");
        return {};
    }
    const std::string a = ascii(text);

    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_I4:
    case VT_UI2:
    case VT_INT:
    case VT_UI4:
    case VT_UINT: {
        tk_write_log(2, "Integer def.value");
        // The range of the PostgreSQL type the column becomes (SMALLINT, INTEGER or BIGINT).
        std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
        if (vt == VT_I1 || vt == VT_UI1 || vt == VT_I2) lo = -32768, hi = 32767;
        if (vt == VT_UI4 || vt == VT_UINT) lo = 0, hi = std::numeric_limits<std::uint32_t>::max();
        if (is_integer_in<std::int64_t>(a, lo, hi)) return text;
        tk_write_log(2, "Invalid int def.value");
        return {};
    }
    case VT_BOOL:
        tk_write_log(2, "Integer def.value");
        tk_write_log(2, "Special processing for boolean");
        return bool_default(text);
    case VT_R4: {
        // Written as the float the column will hold, in its shortest exact text. A float value
        // is taken as it is: its own text keeps only some of its digits.
        float v = 0;
        if (column->default_value.get_vt() == VT_R4) {
            v = column->default_value.get_float();
            if (!std::isfinite(v)) return {};
        } else {
            if (!is_finite_number<float>(a)) return {};
            std::string_view t = a.front() == '+' ? std::string_view(a).substr(1) : std::string_view(a);
            std::from_chars(t.data(), t.data() + t.size(), v);
        }
        char digits[32];
        auto r = std::to_chars(digits, digits + sizeof digits, v);
        return tk_utf8_to_unicode(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
    }
    case VT_R8:
        return is_finite_number<double>(a) ? text : std::wstring();
    case VT_CY:
    case VT_DECIMAL:
        return is_plain_number(a) ? text : std::wstring();
    case VT_DATE:
        tk_write_log(2, "Got DATE def value");
        if (tk_equal_no_case(text, L"getutcdate()")) {
            tk_write_log(2, "Special processing for getutcdate()");
            return L"timezone('UTC'::text, now())";
        }
        if (is_current_timestamp(text)) {
            tk_write_log(2, "Special processing for CURRENT_TIMESTAMP/CURRENT_DATE/etc");
            return current_moment_default(L"CURRENT_TIMESTAMP", std::min(call_digits(text), digits), subtype);
        }
        return to_pgs_str2(text, VT_DATE, subtype, true);
    case VT_BSTR:
        if ((subtype & ~pgs_subtype::empty_default) == pgs_subtype::uuid) {
            tk_write_log(2, "Got UUID def value");
            if (tk_equal_no_case(text, L"newid()") || tk_equal_no_case(text, L"uuid_generate_v4()"))
                return L"uuid_generate_v4()";
            return {};
        }
        tk_write_wlog(2, L"Got BSTR or DATE def value: %s", text.c_str());
        if (tk_equal_no_case(text, L"suser_sname()")) {
            tk_write_log(2, "Special processing for suser_sname()");
            return L"CURRENT_USER";
        }
        if (tk_equal_no_case(text, L"N'") || tk_equal_no_case(text, L"N''")) {
            tk_write_log(2, "Special processing for N''");
            return L"''";
        }
        // PostgreSQL text cannot hold a zero character: the default would end before it.
        if (pgs_has_zero_char(column->default_value, pgs_make_value_column(VT_BSTR, 0))) return {};
        // The text as written (cut to the column's size), also when it looks like a GUID: this
        // is no uuid column, so the default must be the source's text.
        if (column->size > 0 && text.size() > column->size)
            return to_pgs_str2(std::wstring_view(text).substr(0, column->size), VT_BSTR, 0, true);
        return to_pgs_str2(text, VT_BSTR, 0, true);
    case VT_I8:
        tk_write_log(2, "Got VT_I8 def.value");
        if (is_integer_in<std::int64_t>(a, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max()))
            return text;
        tk_write_log(2, "Invalid VT_I8 def.value");
        return {};
    case VT_UI8:
        tk_write_log(2, "Got VT_UI8 def.value");
        if (is_integer_in<std::uint64_t>(a, 0, std::numeric_limits<std::uint64_t>::max())) return text;
        tk_write_log(2, "Invalid VT_UI8 def.value");
        return {};
    default:
        return {};
    }
}

bool pgs_default_is_lost(const t_ftd& column)
{
    if (column.auto_increment || column.default_is_expression) return false;
    const VARTYPE vt = column.default_value.get_vt();
    // An empty text is DEFAULT '' (the sub-type carries it), never a lost default.
    const bool has_default = column.default_is_source_expression || column.default_value.is_binary() ||
                             (vt != VT_EMPTY && vt != VT_NULL && !column.default_value.to_wstring().empty());
    return has_default && make_pgs_def_val(column).empty();
}
