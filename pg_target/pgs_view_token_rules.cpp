#include "pg_target/pgs_view_rules.h"

#include <algorithm>

namespace {

constexpr std::size_t npos = pgs_view_npos;

// Operators MySQL reads otherwise than PostgreSQL: the symbol (two characters where the
// operator has two) and why the view is refused, "{}" standing for its first character.
struct symbol_rule {
    const wchar_t* symbol;
    const wchar_t* why;
};

// ~7 is 18446744073709551608 in MySQL, -8 in PostgreSQL; 1 << 40 is 256 there.
constexpr const wchar_t* bit_operator =
    L"the bit operator {} works on unsigned 64-bit integers in MySQL and on the operand's own signed type in "
    L"PostgreSQL";

constexpr symbol_rule refused_symbols[] = {
    {L"\\", L"it holds a backslash outside quotes"},
    {L"<=>", L"<=> (equal, or both NULL) is an operator PostgreSQL has not"},
    {L":=", L":= assigns a variable in MySQL"},
    {L"||", L"|| is OR in MySQL and joins texts in PostgreSQL"},
    {L"^", L"^ is exclusive OR in MySQL and a power in PostgreSQL"},
    {L"~", bit_operator},
    {L"&", bit_operator},
    {L"|", bit_operator},
    {L"<<", bit_operator},
    {L">>", bit_operator},
};

// The symbols PostgreSQL reads as MySQL does (with the rules of the numeric and text families):
// any other refuses the view.
constexpr std::wstring_view carried_symbols = L"(),.+-*/%=<>!;";

// Key words PostgreSQL reads as MySQL does where they stand, or that a rule rewrites where they
// stand (DIV, MOD, STRAIGHT_JOIN, the current date and time; the units of EXTRACT; the types of
// CAST the families carry). SEPARATOR stands only within GROUP_CONCAT, which the calls refuse.
constexpr const wchar_t* carried_words[] = {
    L"all", L"and", L"any", L"as", L"asc", L"between", L"both", L"by", L"case", L"char", L"character", L"cross",
    L"current", L"current_date", L"current_time", L"current_timestamp", L"day", L"day_hour", L"day_microsecond",
    L"day_minute", L"day_second", L"decimal", L"desc", L"distinct", L"div", L"else", L"end", L"escape", L"except",
    L"exists", L"false", L"first", L"following", L"from", L"full", L"group", L"having", L"hour", L"hour_microsecond",
    L"hour_minute", L"hour_second", L"in", L"inner", L"intersect", L"is", L"join", L"last", L"lateral", L"leading",
    L"left", L"like", L"limit", L"localtime", L"localtimestamp", L"microsecond", L"minute", L"minute_microsecond",
    L"minute_second", L"mod", L"month", L"natural", L"not", L"null", L"nulls", L"offset", L"on", L"or", L"order",
    L"outer", L"over", L"partition", L"preceding", L"quarter", L"range", L"recursive", L"right", L"row", L"rows",
    L"second", L"second_microsecond", L"select", L"separator", L"some", L"straight_join", L"then", L"ties",
    L"trailing", L"true", L"unbounded", L"union", L"unknown", L"using", L"week", L"when", L"where", L"window",
    L"with", L"year", L"year_month"};

// Key words PostgreSQL reads otherwise, or not at all, and why; any other key word refuses the
// view too.
struct word_rule {
    const wchar_t* word;
    const wchar_t* why;
};

constexpr const wchar_t* regular_expressions =
    L"MySQL's regular expressions (REGEXP, RLIKE) are another dialect, matching case as the collation does";

constexpr word_rule refused_words[] = {
    {L"interval", L"it adds or subtracts an INTERVAL (DATE_ADD, DATE_SUB, + INTERVAL 1 DAY), which PostgreSQL "
                  L"writes otherwise and whose result is a timestamp there where MySQL's is a date"},
    {L"xor", L"XOR is an operator PostgreSQL has not"},
    {L"regexp", regular_expressions},
    {L"rlike", regular_expressions},
    {L"sounds", L"SOUNDS LIKE compares by a sound code PostgreSQL has not"},
    {L"binary", L"BINARY (a byte string, or a comparison of bytes in MySQL) is read otherwise by PostgreSQL"},
    {L"collate", L"it names a MySQL collation (COLLATE), which PostgreSQL has not"},
    {L"unsigned", L"it casts to UNSIGNED, an unsigned 64-bit integer PostgreSQL has not"},
    {L"double", L"it casts to DOUBLE, which MySQL writes into a text otherwise than PostgreSQL"},
    {L"current_user", L"CURRENT_USER is user@host in MySQL and a role's name in PostgreSQL"},
    {L"utc_date", L"it reads the date and time in UTC (UTC_DATE, UTC_TIME, UTC_TIMESTAMP)"},
    {L"utc_time", L"it reads the date and time in UTC (UTC_DATE, UTC_TIME, UTC_TIMESTAMP)"},
    {L"utc_timestamp", L"it reads the date and time in UTC (UTC_DATE, UTC_TIME, UTC_TIMESTAMP)"},
    {L"dual", L"it reads FROM DUAL, a table PostgreSQL has not"},
    {L"values", L"it reads a VALUES list, whose columns MySQL names after its first row"},
    {L"minus", L"MINUS is EXCEPT in MariaDB, a word PostgreSQL has not"},
    {L"distinctrow", L"DISTINCTROW is a word PostgreSQL has not"},
};

bool one_of(const pgs_view_context& v, std::size_t i, const auto& words)
{
    return std::any_of(std::begin(words), std::end(words), [&](const wchar_t* w) { return v.is_word(i, w); });
}

// A key word outside a name and a call: carried, or the view is refused naming it.
void key_word(const pgs_view_context& v, std::size_t i)
{
    if (v.is_word(i, L"with") && v.is_word(v.next(i), L"rollup"))
        pgs_view_refuse(L"it groups WITH ROLLUP, which PostgreSQL writes as ROLLUP(...) in GROUP BY");
    if (one_of(v, i, carried_words)) return;
    for (const word_rule& rule : refused_words)
        if (v.is_word(i, rule.word)) pgs_view_refuse(rule.why);
    pgs_view_refuse(L"it holds the key word " + v.tokens()[i].text +
                    L", which PostgreSQL does not read as MySQL does");
}

void symbol(const pgs_view_context& v, std::size_t i)
{
    const std::wstring& text = v.tokens()[i].text;
    for (const symbol_rule& rule : refused_symbols) {
        const std::wstring_view symbol = rule.symbol;
        bool at = true;
        for (std::size_t k = 0; k < symbol.size() && at; ++k) at = v.is_symbol(i + k, symbol[k]);
        if (at) pgs_view_refuse_as(rule.why, text);
    }
    if (text.size() != 1 || carried_symbols.find(text[0]) == std::wstring_view::npos)
        pgs_view_refuse(L"it holds " + text + L", which PostgreSQL does not read as MySQL does");
}

}  // namespace

void pgs_view_tokens(pgs_view_context& v)
{
    const std::vector<udb_token>& t = v.tokens();
    std::vector<bool> named(t.size(), false);  // the words of the names the reader found
    for (const udb_view_name& n : v.names())
        for (std::size_t k : n.parts) named[k] = true;
    for (std::size_t i = 0; i < t.size(); ++i) {
        switch (t[i].kind) {
        case udb_token_kind::comment:
            if (!t[i].closed) pgs_view_refuse(L"a comment is not closed");
            if (t[i].executable) pgs_view_refuse(L"it holds a /*! */ comment, which MySQL runs as code");
            break;
        case udb_token_kind::name:
            if (!t[i].closed) pgs_view_refuse(L"a quoted name is not closed");
            v.put(i, v.quoted(t[i].value));
            break;
        case udb_token_kind::string: {
            if (v.given(i)) break;  // joined to the literal before it
            // MySQL joins literals that follow one another ('a' 'b' is 'ab').
            std::wstring value = t[i].value;
            std::size_t last = i;
            for (std::size_t k = v.next(i); k != npos && t[k].kind == udb_token_kind::string; k = v.next(k)) {
                if (!t[k].closed) pgs_view_refuse(L"a quote is not closed");
                value += t[k].value;
                last = k;
            }
            if (!t[i].closed) pgs_view_refuse(L"a quote is not closed");
            if (value.find(L'\0') != std::wstring::npos)
                pgs_view_refuse(L"a literal holds a zero character, which PostgreSQL text cannot hold");
            v.clear(i + 1, last);
            v.put(i, pgs_view_literal(value));
            break;
        }
        case udb_token_kind::binary:
            pgs_view_refuse(
                L"the literal " + t[i].text +
                L" is a byte string or a number by its context in MySQL, which PostgreSQL does not read alike");
        case udb_token_kind::number:
            // 1e0 is a double in MySQL and numeric in PostgreSQL (0.1e0 + 0.2e0 is
            // 0.30000000000000004 there, 0.3 here).
            if (t[i].text.find_first_of(L"eE") != std::wstring::npos) v.put(i, L"(" + t[i].text + L"::float8)");
            break;
        case udb_token_kind::word:
            // $tag$ opens a quoted text in PostgreSQL.
            if (t[i].text.front() == L'$') pgs_view_refuse(L"the word " + t[i].text + L" would start a quoted text");
            // _latin1'text': a text of that character set in MySQL.
            if (t[i].text.front() == L'_' && v.next(i) != npos && t[v.next(i)].kind == udb_token_kind::string)
                pgs_view_refuse(L"it writes a text with the character set " + t[i].text +
                                L", whose bytes MySQL reads in that set");
            if (!named[i] && !v.is_call(i)) key_word(v, i);
            break;
        case udb_token_kind::symbol:
            if (v.is_symbol(i, L';')) {
                if (v.next(i) != npos) pgs_view_refuse(L"it holds more than one statement");
                v.put(i, std::wstring());
                break;
            }
            symbol(v, i);
            break;
        default: break;
        }
    }
}
