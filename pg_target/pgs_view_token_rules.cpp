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
    {L"||", L"|| is OR in MySQL and joins texts in PostgreSQL"},
    {L"^", L"^ is exclusive OR in MySQL and a power in PostgreSQL"},
    {L"~", bit_operator},
    {L"&", bit_operator},
    {L"|", bit_operator},
    {L"<<", bit_operator},
    {L">>", bit_operator},
};

}  // namespace

void pgs_view_tokens(pgs_view_context& v)
{
    const std::vector<udb_token>& t = v.tokens();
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
            break;
        case udb_token_kind::symbol:
            if (v.is_symbol(i, L';')) {
                if (v.next(i) != npos) pgs_view_refuse(L"it holds more than one statement");
                v.put(i, std::wstring());
                break;
            }
            for (const symbol_rule& rule : refused_symbols) {
                const std::wstring_view symbol = rule.symbol;
                if (v.is_symbol(i, symbol[0]) && (symbol.size() == 1 || v.is_symbol(i + 1, symbol[1])))
                    pgs_view_refuse_as(rule.why, t[i].text);
            }
            break;
        default: break;
        }
    }
}
