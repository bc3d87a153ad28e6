#include "pg_target/pgs_view_context.h"

#include <algorithm>
#include <cwchar>

#include "TK/tk_strings.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"

namespace {

constexpr std::size_t npos = pgs_view_npos;

bool is_space_char(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v';
}

bool is_word_char(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'$' ||
           c > 0x7f;
}

}  // namespace

void pgs_view_refuse(const std::wstring& why)
{
    throw pgs_exception("The view cannot be converted: " + tk_unicode_to_utf8(why));
}

void pgs_view_refuse_as(const wchar_t* why, const std::wstring& name)
{
    std::wstring text = why;
    if (const std::size_t at = text.find(L"{}"); at != std::wstring::npos) text.replace(at, 2, name);
    pgs_view_refuse(text);
}

// A PostgreSQL literal of exactly these characters: 'text' with apostrophes doubled (the
// session keeps standard_conforming_strings on), or E'...' with escapes when a control
// character is there, so that no raw line break or tab ends up inside a script line.
std::wstring pgs_view_literal(const std::wstring& value)
{
    const bool control = std::any_of(value.begin(), value.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; });
    if (!control) return pgs_quote_literal(std::wstring_view(value));
    std::wstring out = L"E'";
    for (wchar_t c : value) {
        switch (c) {
        case L'\\': out += L"\\\\"; break;
        case L'\'': out += L"''"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case L'\t': out += L"\\t"; break;
        case L'\b': out += L"\\b"; break;
        case L'\f': out += L"\\f"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                wchar_t hex[8];
                std::swprintf(hex, 8, L"\\x%02x", static_cast<unsigned>(c));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    out += L'\'';
    return out;
}

pgs_view_context::pgs_view_context(const std::wstring& text, const pgs_view_names* names, bool case_sens,
                                   udb_check_option check_option)
    : m_reader(text),
      m_names(names),
      m_case_sens(case_sens),
      m_check_option(check_option),
      m_out(m_reader.tokens().size()),
      m_given(m_reader.tokens().size(), false)
{
}

// ---- the PostgreSQL text ------------------------------------------------------------------------

void pgs_view_context::put(std::size_t i, std::wstring text)
{
    m_out[i] = std::move(text);
    m_given[i] = true;
}

// Tokens from..to (both included) give no text.
void pgs_view_context::clear(std::size_t from, std::size_t to)
{
    for (std::size_t k = from; k <= to && k < m_out.size(); ++k) put(k, std::wstring());
}

// The text tokens from..to give so far, without comments.
std::wstring pgs_view_context::text_of(std::size_t from, std::size_t to) const
{
    std::wstring out;
    for (std::size_t k = from; k <= to; ++k)
        if (tokens()[k].kind != udb_token_kind::comment) out += output_of(k);
    return out;
}

std::wstring pgs_view_context::assemble(std::size_t from) const
{
    const std::vector<udb_token>& t = tokens();
    std::wstring out;
    bool skip_space = false;
    for (std::size_t i = from; i < t.size(); ++i) {
        if (t[i].kind == udb_token_kind::comment) {
            // Gone: a blank keeps its neighbours apart, and one blank stays of two.
            const bool blank_before = out.empty() || is_space_char(out.back());
            const bool blank_after = i + 1 >= t.size() || t[i + 1].kind == udb_token_kind::space;
            if (blank_before && blank_after)
                skip_space = true;
            else if (!blank_before && !blank_after)
                out += L' ';
            continue;
        }
        if (skip_space && t[i].kind == udb_token_kind::space) {
            skip_space = false;
            continue;
        }
        skip_space = false;
        const std::wstring& piece = m_given[i] ? m_out[i] : t[i].text;
        if (piece.empty()) continue;
        if (!out.empty()) {
            const wchar_t a = out.back(), b = piece.front();
            // Kept apart where PostgreSQL would read one token (a comment, an E'' string)
            // or a word running into the next.
            const bool glue = (a == L'-' && b == L'-') || (a == L'/' && b == L'*') || (a == L'*' && b == L'/') ||
                              (a == L'"' && b == L'"') || (a == L'\'' && b == L'\'') ||
                              (a == L'&' && (b == L'"' || b == L'\'')) ||
                              (is_word_char(a) && (b == L'\'' || is_word_char(b)));
            if (glue) out += L' ';
        }
        out += piece;
    }
    std::size_t begin = 0, end = out.size();
    while (begin < end && is_space_char(out[begin])) ++begin;
    while (end > begin && is_space_char(out[end - 1])) --end;
    return out.substr(begin, end - begin);
}

// ---- the structure of the tokens ----------------------------------------------------------------

// The arguments of the call whose parentheses are open..close: each its first and last
// token (spaces and comments left out).
std::vector<std::pair<std::size_t, std::size_t>> pgs_view_context::arguments(std::size_t open, std::size_t close) const
{
    std::vector<std::pair<std::size_t, std::size_t>> args;
    std::size_t first = npos, last = npos;
    int depth = 0;
    for (std::size_t k = next(open); k != npos && k < close; k = next(k)) {
        if (depth == 0 && is_symbol(k, L',')) {
            args.emplace_back(first, last);
            first = last = npos;
            continue;
        }
        if (is_symbol(k, L'('))
            ++depth;
        else if (is_symbol(k, L')'))
            --depth;
        if (first == npos) first = k;
        last = k;
    }
    if (first != npos || !args.empty()) args.emplace_back(first, last);
    return args;
}

// Whether an argument is one whole number of at least `least`, written in digits.
bool pgs_view_context::is_whole_number(std::pair<std::size_t, std::size_t> arg, unsigned least) const
{
    if (arg.first == npos || arg.first != arg.second || tokens()[arg.first].kind != udb_token_kind::number)
        return false;
    const std::wstring& digits = tokens()[arg.first].text;
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return false;
    return std::stoul(digits) >= least;
}

// The token that closes the group opened at i: the matching ')' of '(', the END of CASE.
std::size_t pgs_view_context::group_end(std::size_t i) const
{
    const bool parenthesis = is_symbol(i, L'(');
    int depth = 0;
    for (std::size_t k = i; k != npos; k = next(k)) {
        if (parenthesis ? is_symbol(k, L'(') : is_word(k, L"case"))
            ++depth;
        else if ((parenthesis ? is_symbol(k, L')') : is_word(k, L"end")) && --depth == 0)
            return k;
    }
    return npos;
}

// The CASE whose END is token i; npos when none.
std::size_t pgs_view_context::case_start(std::size_t i) const
{
    int depth = 0;
    for (std::size_t k = i; k != npos; k = previous(k)) {
        if (is_word(k, L"end"))
            ++depth;
        else if (is_word(k, L"case") && --depth == 0)
            return k;
    }
    return npos;
}

// The last token of the operand that starts at token i (a literal, a name, a call, a
// parenthesized expression, CASE ... END, each maybe after a sign); npos when none.
std::size_t pgs_view_context::operand_end(std::size_t i) const
{
    while (is_symbol(i, L'-') || is_symbol(i, L'+') || is_symbol(i, L'~')) i = next(i);
    if (i == npos) return npos;
    if (is_symbol(i, L'(') || is_word(i, L"case")) return group_end(i);
    const udb_token_kind kind = tokens()[i].kind;
    if (kind == udb_token_kind::number || kind == udb_token_kind::string) return i;
    if (kind != udb_token_kind::word && kind != udb_token_kind::name) return npos;
    std::size_t last = i;
    for (std::size_t dot = next(last); is_symbol(dot, L'.'); dot = next(last)) last = next(dot);
    if (last == npos) return npos;
    const std::size_t open = next(last);
    if (!is_symbol(open, L'(')) return last;
    const std::size_t close = group_end(open);
    // A window function's value ends with its OVER (...) or OVER w.
    if (close == npos || !is_word(next(close), L"over")) return close;
    const std::size_t window = next(next(close));
    return is_symbol(window, L'(') ? group_end(window) : window;
}

// The first token of the dividend of the / at token i, as MySQL and PostgreSQL read it (the
// operands before it joined by * / %, each maybe signed); npos when it cannot be told.
std::size_t pgs_view_context::dividend_start(std::size_t i) const
{
    std::size_t start = npos;
    for (std::size_t k = previous(i); k != npos;) {
        // One operand ending at k, back to its first token.
        std::size_t begin = npos;
        // A window function's value: back over its OVER (...) or OVER w to the call.
        if (is_symbol(k, L')') || tokens()[k].kind == udb_token_kind::word || tokens()[k].kind == udb_token_kind::name) {
            std::size_t window = k;
            if (is_symbol(k, L')')) {
                for (int depth = 0; window != npos; window = previous(window)) {
                    if (is_symbol(window, L')'))
                        ++depth;
                    else if (is_symbol(window, L'(') && --depth == 0)
                        break;
                }
            }
            if (window != npos && is_word(previous(window), L"over") && is_symbol(previous(previous(window)), L')'))
                k = previous(previous(window));
        }
        const udb_token& t = tokens()[k];
        if (is_symbol(k, L')')) {
            int depth = 0;
            std::size_t open = npos;
            for (std::size_t j = k; j != npos; j = previous(j)) {
                if (is_symbol(j, L')'))
                    ++depth;
                else if (is_symbol(j, L'(') && --depth == 0) {
                    open = j;
                    break;
                }
            }
            if (open == npos) return npos;
            begin = open;
            const std::size_t name = previous(open);
            if (name != npos && tokens()[name].kind == udb_token_kind::word) {
                if (is_word(name, L"over") || is_symbol(previous(name), L'.')) return npos;
                if (!ends_value(name)) begin = name;  // a call, not a column before a group
            } else if (name != npos && (tokens()[name].kind == udb_token_kind::name)) {
                return npos;
            }
        } else if (t.kind == udb_token_kind::number) {
            begin = k;
        } else if (is_word(k, L"end")) {
            begin = case_start(k);  // CASE ... END
            if (begin == npos) return npos;
        } else if (t.kind == udb_token_kind::name || t.kind == udb_token_kind::word) {
            begin = k;
            while (is_symbol(previous(begin), L'.')) {
                const std::size_t part = previous(previous(begin));
                if (part == npos) return npos;
                begin = part;
            }
        } else {
            return npos;
        }
        // Signs before it.
        std::size_t before = previous(begin);
        while (before != npos && (is_symbol(before, L'-') || is_symbol(before, L'+'))) {
            const std::size_t ahead = previous(before);
            if (ahead != npos && ends_value(ahead)) break;  // a binary + or -: the dividend ends here
            begin = before;
            before = ahead;
        }
        start = begin;
        if (before == npos || !is_product_operator(before)) break;
        k = previous(before);
    }
    return start;
}

bool pgs_view_context::is_select_modifier(std::size_t k) const
{
    static const wchar_t* const modifiers[] = {L"distinct",       L"distinctrow",       L"all",
                                               L"high_priority",  L"straight_join",     L"sql_small_result",
                                               L"sql_big_result", L"sql_buffer_result", L"sql_no_cache",
                                               L"sql_cache",      L"sql_calc_found_rows"};
    return std::any_of(std::begin(modifiers), std::end(modifiers), [&](const wchar_t* w) { return is_word(k, w); });
}

std::vector<pgs_view_union> pgs_view_context::unions() const
{
    std::vector<pgs_view_union> found;
    const auto items = select_items();
    const auto& blocks = scopes();
    for (std::size_t first = 0; first < blocks.size(); ++first) {
        std::vector<int> members{static_cast<int>(first)};
        for (std::size_t s = 0; s < blocks.size(); ++s)
            if (blocks[s].union_first == static_cast<int>(first)) members.push_back(static_cast<int>(s));
        if (members.size() < 2) continue;
        pgs_view_union u(members.size());
        for (const auto& [item_first, item_last, scope] : items)
            for (std::size_t m = 0; m < members.size(); ++m)
                if (scope == members[m]) u[m].emplace_back(item_first, item_last);
        const std::size_t width = u.front().size();
        if (std::all_of(u.begin(), u.end(), [&](const auto& block) { return block.size() == width; }))
            found.push_back(std::move(u));
    }
    return found;
}

std::vector<pgs_view_select_item> pgs_view_context::select_items() const
{
    std::vector<pgs_view_select_item> items;
    // The reader opens a block at each SELECT, in order.
    int block = -1;
    std::size_t selects = 0;
    for (std::size_t i = 0; i < tokens().size(); ++i)
        if (is_word(i, L"select")) ++selects;
    const bool counted = selects == m_reader.scopes().size();
    std::vector<bool> alias(tokens().size(), false);
    for (const udb_view_name& n : m_reader.names())
        if (n.role == udb_name_role::output && n.clause == udb_clause::select_list) alias[n.parts.front()] = true;
    static const wchar_t* const ends[] = {L"from",   L"where",     L"group", L"having", L"order", L"limit", L"union",
                                          L"except", L"intersect", L"into",  L"for",    L"lock",  L"window"};
    auto one_of = [&](std::size_t k, const auto& words) {
        return std::any_of(std::begin(words), std::end(words), [&](const wchar_t* w) { return is_word(k, w); });
    };
    for (std::size_t i = 0; i < tokens().size(); ++i) {
        if (!is_word(i, L"select")) continue;
        ++block;
        std::size_t k = next(i);
        while (k != npos && is_select_modifier(k)) k = next(k);
        std::size_t first = npos, last = npos;
        auto finish = [&]() {
            if (first != npos) items.push_back({first, last, counted ? block : -1});
            first = last = npos;
        };
        for (; k != npos; k = next(k)) {
            if (is_symbol(k, L')') || is_symbol(k, L';') || one_of(k, ends)) break;
            if (is_symbol(k, L',') || is_word(k, L"as") || alias[k]) {
                finish();
                continue;
            }
            if (first == npos) first = k;
            if (is_symbol(k, L'(') || is_word(k, L"case")) {
                const std::size_t end = group_end(k);
                if (end == npos) return items;
                k = end;
            }
            last = k;
        }
        finish();
    }
    return items;
}

// The THEN and ELSE values of CASE ... END (open..end): each its first and last token.
std::vector<std::pair<std::size_t, std::size_t>> pgs_view_context::case_values(std::size_t open, std::size_t end) const
{
    std::vector<std::pair<std::size_t, std::size_t>> values;
    std::size_t branch = npos;
    for (std::size_t k = next(open); k != npos && k <= end; k = next(k)) {
        const bool stop = k == end || is_word(k, L"when") || is_word(k, L"else");
        if (stop && branch != npos) {
            const std::size_t last = previous(k);
            if (last != npos && last >= branch) values.emplace_back(branch, last);
            branch = npos;
        }
        if (k == end) break;
        if (is_word(k, L"then") || is_word(k, L"else")) {
            branch = next(k);
            continue;
        }
        if (is_symbol(k, L'(') || is_word(k, L"case")) {
            const std::size_t close = group_end(k);
            if (close == npos) return {};
            k = close;
        }
    }
    return values;
}

bool pgs_view_context::is_truth_operator(std::size_t k) const
{
    static const wchar_t* const truth_words[] = {L"is",    L"like",   L"in",   L"between", L"not",
                                                 L"and",   L"or",     L"xor",  L"exists",  L"regexp",
                                                 L"rlike", L"sounds", L"true", L"false"};
    return is_symbol(k, L'=') || is_symbol(k, L'<') || is_symbol(k, L'>') ||
           (is_symbol(k, L'!') && is_symbol(k + 1, L'=')) ||
           std::any_of(std::begin(truth_words), std::end(truth_words), [&](const wchar_t* w) { return is_word(k, w); });
}

// Whether the call whose name is token `name` (its arguments open..close) gives the type of
// its arguments, which are truth values: COALESCE(a > 1, b > 1) and LAG(a > 1) OVER (...) are
// booleans in PostgreSQL as a > 1 is. (COALESCE of a truth value and a number PostgreSQL
// refuses when the view is made.)
bool pgs_view_context::passes_truth(std::size_t name, std::size_t open, std::size_t close) const
{
    if (tokens()[name].kind != udb_token_kind::word || is_symbol(previous(name), L'.')) return false;
    static const wchar_t* const first_only[] = {L"nullif",      L"first_value", L"last_value",
                                                L"nth_value",   L"lag",         L"lead"};
    const bool every = is_word(name, L"coalesce") || is_word(name, L"ifnull");
    if (!every && std::none_of(std::begin(first_only), std::end(first_only),
                               [&](const wchar_t* w) { return is_word(name, w); }))
        return false;
    const auto args = arguments(open, close);
    bool truth = false;
    for (std::size_t a = 0; a < args.size() && (every || a == 0); ++a) {
        const auto [first, last] = args[a];
        if (first == npos || (first == last && is_word(first, L"null"))) continue;
        if (!is_truth(first, last)) return false;
        truth = true;
    }
    return truth;
}

// Whether the expression first..last is a truth value at its own level, or in the
// parentheses around it (a > b) (not a subquery's), or a value CASE or a call such as
// COALESCE passes on from one.
bool pgs_view_context::is_truth(std::size_t first, std::size_t last) const
{
    if (is_word(first, L"select") || is_word(first, L"with")) return false;
    bool truth = false;
    for (std::size_t k = first; k != npos && k <= last; k = next(k)) {
        if (is_symbol(k, L'(') || is_word(k, L"case")) {
            const std::size_t end = group_end(k);
            if (end == npos) return false;
            const std::size_t before = previous(k);
            const bool call =
                k != first && before != npos &&
                (tokens()[before].kind == udb_token_kind::word || tokens()[before].kind == udb_token_kind::name);
            if (is_word(k, L"case")) {
                for (const auto& [branch, branch_last] : case_values(k, end))
                    if (is_truth(branch, branch_last)) truth = true;
            } else if (!call && end > next(k) && is_truth(next(k), previous(end))) {
                truth = true;
            } else if (call && passes_truth(before, k, end)) {
                truth = true;
            }
            k = end;
            continue;
        }
        if (is_truth_operator(k)) truth = true;
    }
    return truth;
}

bool pgs_view_context::comparison_symbol(std::size_t k) const
{
    return k != npos && (is_symbol(k, L'<') || is_symbol(k, L'>') || is_symbol(k, L'=') || is_symbol(k, L'!'));
}

std::vector<std::size_t> pgs_view_context::compared_literals(std::size_t first, std::size_t last) const
{
    auto literal_at = [&](std::size_t k) { return k != npos && tokens()[k].kind == udb_token_kind::string; };
    std::vector<std::size_t> texts;
    std::size_t k = next(last);
    if (comparison_symbol(k)) {
        while (comparison_symbol(k)) k = next(k);
        if (literal_at(k)) texts.push_back(k);
    }
    k = previous(first);
    if (comparison_symbol(k)) {
        while (comparison_symbol(k)) k = previous(k);
        if (literal_at(k)) texts.push_back(k);
    }
    k = next(last);
    if (is_word(k, L"not")) k = next(k);
    if (is_word(k, L"between")) {
        const std::size_t low = next(k), high = next(next(low));
        if (literal_at(low)) texts.push_back(low);
        if (is_word(next(low), L"and") && literal_at(high)) texts.push_back(high);
    } else if (is_word(k, L"in") && is_symbol(next(k), L'(')) {
        const std::size_t open = next(k), close = group_end(open);
        for (const auto& [a, b] : arguments(open, close))
            if (a == b && literal_at(a)) texts.push_back(a);
    }
    return texts;
}

// Whether token k is the operator `word` (MOD, DIV) between two operands, not a function's
// or a column's name.
bool pgs_view_context::infix_word(std::size_t k, const wchar_t* word) const
{
    if (!is_word(k, word) || is_symbol(previous(k), L'.')) return false;
    const std::size_t before = previous(k);
    return before != npos && ends_value(before) && next(k) != npos;
}

// Whether token k joins operands as * / % MOD DIV do.
bool pgs_view_context::is_product_operator(std::size_t k) const
{
    return is_symbol(k, L'*') || is_symbol(k, L'/') || is_symbol(k, L'%') || infix_word(k, L"mod") ||
           infix_word(k, L"div");
}

// Whether the token k is + - or *.
bool pgs_view_context::is_additive_or_product(std::size_t k) const
{
    return is_symbol(k, L'+') || is_symbol(k, L'-') || is_symbol(k, L'*');
}

// The number of digits of the integer literal at token k (all digits); 0 for anything else.
std::size_t pgs_view_context::integer_digits(std::size_t k) const
{
    if (k == npos || tokens()[k].kind != udb_token_kind::number) return 0;
    const std::wstring& digits = tokens()[k].text;
    return std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }) ? digits.size()
                                                                                                       : 0;
}

// Whether token k ends a value (so that + or - after it adds or subtracts).
bool pgs_view_context::ends_value(std::size_t k) const
{
    const udb_token& t = tokens()[k];
    switch (t.kind) {
    case udb_token_kind::name:
    case udb_token_kind::string:
    case udb_token_kind::number: return true;
    case udb_token_kind::symbol: return t.text == L")";
    case udb_token_kind::word:
        return is_word(k, L"end") || is_word(k, L"null") ||
               std::any_of(m_reader.names().begin(), m_reader.names().end(), [&](const udb_view_name& n) {
                   return n.role == udb_name_role::column && n.parts.back() == k;
               });
    default: return false;
    }
}

// Whether tokens first..last call a function whose value differs from one call to the next.
bool pgs_view_context::is_volatile(std::size_t first, std::size_t last) const
{
    for (std::size_t k = first; k != npos && k <= last; k = next(k))
        if ((is_word(k, L"rand") || is_word(k, L"uuid") || is_word(k, L"uuid_short") || is_word(k, L"sysdate") ||
             is_word(k, L"sys_guid")) &&
            is_symbol(next(k), L'('))
            return true;
    return false;
}

// The type word of CAST(x AS type ...) in the call open..close; npos when none.
std::size_t pgs_view_context::cast_type(std::size_t open, std::size_t close) const
{
    std::size_t as = npos;
    int depth = 0;
    for (std::size_t k = next(open); k != npos && k < close; k = next(k)) {
        if (is_symbol(k, L'('))
            ++depth;
        else if (is_symbol(k, L')'))
            --depth;
        else if (depth == 0 && is_word(k, L"as"))
            as = k;
    }
    return as == npos || next(as) >= close ? npos : next(as);
}

// The CHAR of CAST(x AS CHAR[(n)] [CHARSET utf8mb4 | utf8mb3 | utf8]) in the call
// open..close, `length` its n (-1 without); npos for any other cast (another character set
// may lose characters: the server refuses the name).
std::size_t pgs_view_context::text_cast(std::size_t open, std::size_t close, long& length) const
{
    length = -1;
    const std::size_t type = cast_type(open, close);
    if (type == npos || !is_word(type, L"char")) return npos;
    std::size_t k = next(type);
    if (is_symbol(k, L'(')) {
        const std::size_t end = group_end(k);
        const auto args = end == npos ? decltype(arguments(k, k))() : arguments(k, end);
        if (args.size() != 1 || !is_whole_number(args[0], 0)) return npos;
        length = std::stol(tokens()[args[0].first].text);
        k = next(end);
    }
    if (k == close) return type;
    if (is_word(k, L"charset"))
        k = next(k);
    else if (is_word(k, L"character") && is_word(next(k), L"set"))
        k = next(next(k));
    else
        return npos;
    if (!is_word(k, L"utf8mb4") && !is_word(k, L"utf8mb3") && !is_word(k, L"utf8")) return npos;
    return next(k) == close ? type : npos;
}

bool pgs_view_context::text_call_at(std::size_t i, pgs_view_text_call& call) const
{
    call.ws = is_word(i, L"concat_ws");
    call.cast = is_word(i, L"cast");
    if ((!call.ws && !call.cast && !is_word(i, L"concat")) || is_symbol(previous(i), L'.')) return false;
    call.open = next(i);
    if (!is_symbol(call.open, L'(')) return false;
    call.close = group_end(call.open);
    if (call.close == npos) return false;
    call.type = call.cast ? text_cast(call.open, call.close, call.length) : npos;
    if (call.cast && call.type == npos) return false;
    if (call.cast)
        call.args = {{next(call.open), previous(previous(call.type))}};
    else
        call.args = arguments(call.open, call.close);
    return true;
}

bool pgs_view_context::is_call(std::size_t i) const
{
    if (i >= tokens().size() || !is_symbol(next(i), L'(')) return false;
    const udb_token& t = tokens()[i];
    if (t.kind != udb_token_kind::word && t.kind != udb_token_kind::name) return false;
    for (const udb_view_name& n : names())
        if (std::find(n.parts.begin(), n.parts.end(), i) != n.parts.end()) return n.role == udb_name_role::function;
    if (t.kind != udb_token_kind::word) return false;
    // Key words: those of the syntax open a group, not a call.
    static const wchar_t* const syntax[] = {
        L"all",    L"and",  L"any",       L"as",      L"between", L"by",     L"case",      L"distinct",
        L"else",   L"except", L"exists",  L"from",    L"having",  L"in",     L"intersect", L"is",
        L"join",   L"lateral", L"like",   L"not",     L"on",      L"or",     L"over",      L"recursive",
        L"row",    L"select", L"some",    L"straight_join", L"then", L"union", L"using",   L"when",
        L"where",  L"with"};
    if (std::any_of(std::begin(syntax), std::end(syntax), [&](const wchar_t* w) { return is_word(i, w); }))
        return false;
    if (is_word(previous(i), L"as")) return false;  // CAST(x AS CHAR(3)): the type's size
    return !infix_word(i, L"mod") && !infix_word(i, L"div");
}
