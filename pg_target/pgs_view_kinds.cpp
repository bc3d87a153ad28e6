#include "pg_target/pgs_view_context.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "TK/tk_strings.h"

namespace {

constexpr std::size_t npos = pgs_view_npos;

// Functions of an integer result (LENGTH(p) / 2 is 1.5000, ROUND(YEAR(d), 1) is 2024).
constexpr const wchar_t* integer_functions[] = {
    L"count", L"length",     L"char_length", L"character_length", L"octet_length", L"bit_length",
    L"year",  L"month",      L"day",         L"dayofmonth",       L"sign",         L"row_number",
    L"rank",  L"dense_rank", L"ntile",       L"extract"};

}  // namespace

namespace {
void text_operand(const pgs_view_context& v, std::size_t& first, std::size_t& last, pgs_view_range stop);
bool compares_text_otherwise(const pgs_view_context& v, const udb_view_name& n);
}  // namespace

// ---- the kinds of a block's result columns, as the blocks and views that read it need them ------

// The kinds of the result columns of every derived table and common table expression the
// text reads, inner ones first.
void pgs_view_context::block_kinds()
{
    m_block_kinds.assign(m_reader.scopes().size(), pgs_view_names::relation());
    for (std::size_t s = 0; s < m_entries.size(); ++s)
        for (pgs_view_source& e : m_entries[s])
            // Not a recursive common table expression's reading of itself.
            if (e.block >= 0 && !e.own_names && !encloses(e.block, static_cast<int>(s)))
                e.kinds = &m_block_kinds[static_cast<std::size_t>(e.block)];
    // A block after the blocks it reads.
    std::vector<bool> placed(m_reader.scopes().size(), false);
    std::function<void(int)> place = [&](int block) {
        if (placed[static_cast<std::size_t>(block)]) return;
        placed[static_cast<std::size_t>(block)] = true;
        for (std::size_t s = 0; s < m_entries.size(); ++s)
            for (const pgs_view_source& e : m_entries[s])
                if (e.kinds && encloses(block, static_cast<int>(s))) place(e.block);
        kinds_of(block, m_block_kinds[static_cast<std::size_t>(block)]);
    };
    for (std::size_t s = 0; s < m_entries.size(); ++s)
        for (const pgs_view_source& e : m_entries[s])
            if (e.kinds) place(e.block);
}

// Whether scope s is the block, a member of its UNION, or within one of them.
bool pgs_view_context::encloses(int block, int s) const
{
    for (int up = s; up >= 0; up = m_reader.scopes()[static_cast<std::size_t>(up)].parent)
        if (up == block || m_reader.scopes()[static_cast<std::size_t>(up)].union_first == block) return true;
    return false;
}

// The kinds of the result columns of the block (the first of its UNION).
void pgs_view_context::kinds_of(int block, pgs_view_names::relation& r) const
{
    const auto& scopes = m_reader.scopes();
    const bool union_ =
        std::any_of(scopes.begin(), scopes.end(), [&](const udb_view_scope& sc) { return sc.union_first == block; });
    r.sorted_rows = !union_ && sorted_rows(block);
    for (const auto& [first, last, scope] : select_items()) {
        // The item's name: its alias (of this block), else the column it is.
        const std::size_t after = next(last);
        std::size_t name = is_word(after, L"as") ? next(after) : after;
        std::wstring output;
        for (const udb_view_name& n : m_reader.names()) {
            if (n.role == udb_name_role::output && n.clause == udb_clause::select_list && n.parts.front() == name &&
                n.scope == block)
                output = tokens()[name].value;
            else if (n.role == udb_name_role::column && n.whole_item && n.scope == block && n.parts.front() == first &&
                     n.parts.back() == last && !is_symbol(last, L'*'))
                output = tokens()[last].value;
        }
        if (output.empty()) continue;
        const udb_view_name* column = nullptr;
        for (const udb_view_name& n : m_reader.names())
            if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last) column = &n;
        const bool cast_date = is_word(first, L"cast") && is_word(previous(last), L"date");
        if ((column && reads_dates(*column)) || cast_date) r.dates.push_back(output);
        if (column && reads_by_place(*column)) r.by_place.push_back(output);
        if (column && reads_whole_seconds(*column)) r.whole_seconds.push_back(output);
        if (column && reads_any(*column, &pgs_view_names::relation::texts)) r.texts.push_back(output);
        if (column && reads_only(*column, &pgs_view_names::relation::exact_texts)) r.exact_texts.push_back(output);
        // A text of such a column (CONCAT(name, ''), TRIM(name)) compares by its collation too.
        if (!column)
            for (const udb_view_name& n : m_reader.names()) {
                if (n.role != udb_name_role::column || n.parts.front() < first || n.parts.back() > last ||
                    !compares_text_otherwise(*this, n))
                    continue;
                std::size_t f = n.parts.front(), l = n.parts.back();
                text_operand(*this, f, l, {first, last});
                if (f == first && l == last) {
                    r.texts.push_back(output);
                    break;
                }
            }
        if (column && reads_any(*column, &pgs_view_names::relation::bits)) r.bits.push_back(output);
        if (column && reads_any(*column, &pgs_view_names::relation::binaries)) r.binaries.push_back(output);
        if (column && reads_any(*column, &pgs_view_names::relation::days)) r.days.push_back(output);
        if (column && reads_any(*column, &pgs_view_names::relation::times)) r.times.push_back(output);
        const bool cast_single = is_word(first, L"cast") && is_word(previous(last), L"float");
        const pgs_view_float_kind floating = float_kind_of(first, last);
        if ((column && reads_singles(*column)) || cast_single || floating == pgs_view_float_kind::single)
            r.singles.push_back(output);
        if (floating == pgs_view_float_kind::double_) r.doubles.push_back(output);
        if (reads_column_of(first, last, &pgs_view_names::relation::fixed_decimals, true))
            r.fixed_decimals.push_back(output);
        bool whole = false;
        if (const std::wstring* set = charset_of(first, last, whole))
            r.charsets.emplace_back(output, whole ? *set : std::wstring());
        if (union_) {
            union_column_kinds(first, last, output, r);
            continue;
        }
        // A UNION's column takes a type of MySQL's reckoning, without the zeros.
        if (const int width = zerofill_width(first, last)) r.zerofill.emplace_back(output, width);
        if (is_integer_operand(first, last)) r.integers.push_back(output);
        if (fits_a_float(first, last)) r.within_floats.push_back(output);
        if (column && reads_any(*column, &pgs_view_names::relation::years)) r.years.push_back(output);
        // MIN and MAX of an unsigned column are of its type.
        const udb_view_name* integer = column ? column : extreme_column(first, last);
        if (integer && reads_any(*integer, &pgs_view_names::relation::unsigned_ints)) r.unsigned_ints.push_back(output);
        // A quotient has its scale where it is a view's column; in a derived table MySQL
        // goes on with its unrounded digits.
        int scale = quotient_scale(first, last);
        // A derived table MySQL merges into the query that reads it goes on with the
        // quotient's unrounded digits; one it fills a temporary table with first (GROUP BY,
        // DISTINCT, LIMIT, an aggregate or a window) holds them rounded to the scale, as
        // its result columns are here.
        if (scale >= 0 && block != m_reader.main_scope() && !materialized(block)) r.unrounded.push_back(output);
        // A view MySQL merges into the query reading it carries its quotients on unrounded there,
        // as does a block merged in turn that passes one on.
        // A deviation is a double there, written with 4 decimals more than its argument's but
        // held with every digit, in a temporary table too, and rounded as a double.
        if (holds_deviation(first, last) || (!materialized(block) &&
                          ((scale >= 0 && block == m_reader.main_scope()) ||
                           (column && reads_any(*column, &pgs_view_names::relation::merged_quotients)))))
            r.merged_quotients.push_back(output);
        if (scale < 0) scale = sum_scale(first, last);
        if (scale >= 0) r.exact.emplace_back(output, scale);
    }
}

// The kinds of the UNION's column whose first block's item is first..last: an integer where each
// block gives one, and a decimal of the largest scale where each gives an integer or a decimal
// (NULL aside). Of anything else (a double, a text, a quotient, a year or a BIT) MySQL reckons a
// type of its own, and nothing is told.
void pgs_view_context::union_column_kinds(std::size_t first, std::size_t last, const std::wstring& output,
                                          pgs_view_names::relation& r) const
{
    for (const pgs_view_union& u : unions()) {
        const auto at = std::find(u.front().begin(), u.front().end(), pgs_view_range{first, last});
        if (at == u.front().end()) continue;
        const auto p = static_cast<std::size_t>(at - u.front().begin());
        int scale = -1;
        bool integers = true;
        for (const auto& member : u) {
            const auto [f, l] = member[p];
            if (f == l && is_word(f, L"null")) continue;
            bool inexact = false;
            const int s = expr_scale(f, l, &inexact);
            if (s < 0 || inexact || reads_column_of(f, l, &pgs_view_names::relation::years, true) ||
                reads_column_of(f, l, &pgs_view_names::relation::bits, true))
                return;
            scale = std::max(scale, s);
            integers = integers && is_integer_operand(f, l);
        }
        if (scale < 0) return;
        r.exact.emplace_back(output, scale);
        if (integers) r.integers.push_back(output);
        return;
    }
}

// ---- decimals: the scale MySQL gives an expression ---------------------------------------------

// The scale of the integer or decimal column n reads; -1 when it is not one, or not one
// table's column.
int pgs_view_context::exact_scale(const udb_view_name& n) const
{
    const auto found = table_columns(n);
    if (found.size() != 1) return -1;
    const auto& [r, key] = found.front();
    for (const auto& [name, scale] : r->exact)
        if (tk_equal_no_case(name, key)) return scale;
    return -1;
}

// Whether first..last is of an integer type in MySQL, whose ROUND keeps it one: an integer
// column or number, a function of an integer result, ABS, MIN or MAX of an integer, a DIV of
// two operands, and + - * % MOD of integers, each maybe signed or in parentheses.
bool pgs_view_context::is_integer_operand(std::size_t first, std::size_t last) const
{
    if (first == npos || last == npos || first > last) return false;
    std::vector<pgs_view_range> operands;
    bool other = false, divided = false;  // an operator that makes a decimal; DIV
    for (std::size_t k = first;;) {
        const std::size_t end = operand_end(k);
        if (end == npos || end > last) return false;
        operands.push_back({k, end});
        if (end == last) break;
        const std::size_t op = next(end);
        divided = divided || infix_word(op, L"div");
        other = other || !(is_symbol(op, L'+') || is_symbol(op, L'-') || is_symbol(op, L'*') || is_symbol(op, L'%') ||
                           infix_word(op, L"mod") || infix_word(op, L"div"));
        k = next(op);
    }
    if (other) return false;
    if (divided && operands.size() == 2) return true;
    if (operands.size() > 1)
        return !divided && std::all_of(operands.begin(), operands.end(),
                                       [&](const pgs_view_range& o) { return is_integer_operand(o.first, o.second); });
    while (first < last && (is_symbol(first, L'-') || is_symbol(first, L'+'))) first = next(first);
    const udb_token& t = tokens()[first];
    if (first == last && t.kind == udb_token_kind::number)
        return t.text.find_first_not_of(L"0123456789") == std::wstring::npos;
    const std::size_t open = next(first);
    if (is_symbol(first, L'(') && group_end(first) == last) return is_integer_operand(open, previous(last));
    if (is_symbol(open, L'(') && group_end(open) == last && t.kind == udb_token_kind::word &&
        !is_symbol(previous(first), L'.')) {
        if (std::any_of(std::begin(integer_functions), std::end(integer_functions),
                        [&](const wchar_t* w) { return is_word(first, w); }))
            return true;
        const auto args = arguments(open, last);
        if ((is_word(first, L"abs") || is_word(first, L"min") || is_word(first, L"max")) && args.size() == 1 &&
            args[0].first != npos)
            return is_integer_operand(args[0].first, args[0].second);
    }
    for (const udb_view_name& n : m_reader.names())
        if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last)
            return reads_small_integers(n);
    return false;
}

const udb_view_name* pgs_view_context::extreme_column(std::size_t first, std::size_t last) const
{
    const std::size_t open = next(first);
    if (!(is_word(first, L"min") || is_word(first, L"max")) || !is_symbol(open, L'(') || group_end(open) != last)
        return nullptr;
    for (const udb_view_name& n : m_reader.names())
        if (n.role == udb_name_role::column && n.parts.front() == next(open) && n.parts.back() == previous(last) &&
            !is_symbol(n.parts.back(), L'*'))
            return &n;
    return nullptr;
}

// The scale of COALESCE(...) whose parentheses are open..close when each argument's is told
// (arithmetic of told operands included): the largest; -1 otherwise. With `inexact` given, a
// quotient or an average among them is told too (by the scale MySQL writes the result with)
// and sets it.
int pgs_view_context::coalesce_scale(std::size_t open, std::size_t close, bool* inexact) const
{
    int scale = -1;
    for (const auto& [first, last] : arguments(open, close)) {
        // A NULL written out has no scale of its own (COALESCE(NULL, d, 2) is 2.000).
        if (first != npos && first == last && is_word(first, L"null")) continue;
        const int s = first == npos ? -1 : expr_scale(first, last, inexact);
        if (s < 0) return -1;
        scale = std::max(scale, s);
    }
    return scale;
}

// Whether the column name n reads a derived table's quotient PostgreSQL holds unrounded.
bool pgs_view_context::reads_unrounded(const udb_view_name& n) const
{
    const auto found = table_columns(n);
    if (found.size() != 1) return false;
    const auto& [r, key] = found.front();
    return std::any_of(r->unrounded.begin(), r->unrounded.end(),
                       [&](const std::wstring& u) { return tk_equal_no_case(u, key); });
}

// MySQL's scale of the expression first..last when it is a quotient or an average of
// operands whose scale the text tells; -1 otherwise.
int pgs_view_context::quotient_scale(std::size_t first, std::size_t last) const
{
    bool inexact = false;
    const int scale = expr_scale(first, last, &inexact);
    return inexact ? scale : -1;
}

// The same, with `inexact` given: also quotients (the dividend's scale and 4) and averages
// (their argument's and 4), which set `inexact`.
int pgs_view_context::expr_scale(std::size_t first, std::size_t last, bool* inexact) const
{
    int sum = 0, product = 0;
    bool divide = false, start = true, modulo = false, whole = false;
    for (std::size_t k = first; k != npos && k <= last;) {
        std::size_t end = operand_end(k);
        int scale = -1;
        if (inexact && (is_word(k, L"avg") || is_deviation(k)) && is_symbol(next(k), L'(')) {
            // AVG([DISTINCT] x) [OVER (...) | OVER w]
            const std::size_t open = next(k);
            const std::size_t close = group_end(open);
            if (close == npos) return -1;
            end = close;
            if (is_word(next(close), L"over")) {
                const std::size_t window = next(next(close));
                end = is_symbol(window, L'(') ? group_end(window) : window;
            }
            std::size_t arg = next(open);
            if (is_word(arg, L"distinct")) arg = next(arg);
            bool quotient = false;  // AVG(x / 2) has the quotient's scale and 4
            scale = expr_scale(arg, previous(close), &quotient);
            // An average has the source's quotient decimals more; a deviation always 4.
            if (scale >= 0) scale += is_deviation(k) ? 4 : quotient_decimals();
            *inexact = true;
        } else if (end != npos && end <= last) {
            scale = operand_scale(k, end, inexact);
        }
        if (end == npos || end > last || scale < 0) return -1;
        if (start)
            product = scale;
        else if (modulo)
            product = std::max(product, scale);  // MOD has the larger scale of its operands
        else if (divide)
            product += quotient_decimals();  // the divisor's scale only had to be told
        else if (whole)
            product = 0;  // DIV's quotient is an integer
        else
            product += scale;
        start = false;
        modulo = false;
        whole = false;
        if (end == last) break;
        const std::size_t op = next(end);
        if (is_symbol(op, L'+') || is_symbol(op, L'-')) {
            sum = std::max(sum, product);
            start = true;
        } else if (is_symbol(op, L'/') && inexact) {
            divide = true;
            *inexact = true;
        } else if (is_symbol(op, L'*')) {
            divide = false;
        } else if (is_symbol(op, L'%') || infix_word(op, L"mod")) {
            divide = false;
            modulo = true;
        } else if (infix_word(op, L"div")) {
            divide = false;
            whole = true;
        } else {
            return -1;
        }
        k = next(op);
    }
    return std::max(sum, product);
}

// The scale of the operand first..last when it is an integer or a decimal the text tells:
// a number, a table's integer or decimal column, COUNT(...), SUM of such a column, each
// maybe signed; -1 otherwise.
int pgs_view_context::operand_scale(std::size_t first, std::size_t last, bool* inexact) const
{
    while (first != npos && first < last && (is_symbol(first, L'-') || is_symbol(first, L'+'))) first = next(first);
    if (first == npos || last == npos || first > last) return -1;
    const udb_token& t = tokens()[first];
    if (first == last && t.kind == udb_token_kind::number) {
        if (t.text.find_first_of(L"eE") != std::wstring::npos) return -1;  // a double in MySQL
        const std::size_t dot = t.text.find(L'.');
        return dot == std::wstring::npos ? 0 : static_cast<int>(t.text.size() - dot - 1);
    }
    if (is_symbol(first, L'(') && group_end(first) == last) {
        const std::size_t inner = next(first);
        if (is_word(inner, L"select")) return subquery_scale(first, last, inexact);
        return expr_scale(inner, previous(last), inexact);
    }
    // CASE has the largest scale of its THEN and ELSE values (NULL has none).
    if (is_word(first, L"case") && group_end(first) == last) {
        int scale = -1;
        for (const auto& [branch, end] : case_values(first, last)) {
            if (branch == end && is_word(branch, L"null")) continue;
            const int s = expr_scale(branch, end, inexact);
            if (s < 0) return -1;
            scale = std::max(scale, s);
        }
        return scale;
    }
    const std::size_t open = next(first);
    // A window function's value, OVER (...) or OVER w after its call, has the call's scale.
    if (is_symbol(open, L'(') && t.kind == udb_token_kind::word && !is_symbol(previous(first), L'.')) {
        const std::size_t close = group_end(open);
        if (close != npos && close < last && is_word(next(close), L"over")) {
            const std::size_t window = next(next(close));
            if ((is_symbol(window, L'(') ? group_end(window) : window) == last) last = close;
        }
    }
    if (is_symbol(open, L'(') && group_end(open) == last) return call_scale(first, open, last, inexact);
    for (const udb_view_name& n : m_reader.names())
        if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last) {
            const int scale = exact_scale(n);
            if (scale >= 0 && inexact && reads_unrounded(n)) *inexact = true;
            return scale;
        }
    return -1;
}

// The scale of the call `first`(open..last): a function MySQL gives a known scale, else -1.
int pgs_view_context::call_scale(std::size_t first, std::size_t open, std::size_t last, bool* inexact) const
{
    if (std::any_of(std::begin(integer_functions), std::end(integer_functions),
                    [&](const wchar_t* w) { return is_word(first, w); }))
        return 0;
    const auto args = arguments(open, last);
    const bool told = !args.empty() && args[0].first != npos;
    // CEIL and FLOOR of an integer or a decimal are integers; ROUND and TRUNCATE have the
    // places asked for (ROUND(1.55, 5) is 1.55000, of an integer and below 0 none).
    if (is_word(first, L"ceil") || is_word(first, L"ceiling") || is_word(first, L"floor"))
        return told && args.size() == 1 && operand_scale(args[0].first, args[0].second) >= 0 ? 0 : -1;
    if (is_word(first, L"round") || is_word(first, L"truncate")) {
        if (!told || args.size() > 2) return -1;
        const int scale = expr_scale(args[0].first, args[0].second, nullptr);
        if (scale < 0) return -1;
        if (args.size() == 1) return 0;
        const std::size_t places = args[1].first;
        // To 0 places or fewer: an integer, of an integer or a decimal alike.
        if (is_symbol(places, L'-') && next(places) == args[1].second && is_whole_number({args[1].second, args[1].second}, 0))
            return 0;
        if (places == args[1].second && is_whole_number(args[1], 0) && std::stoul(tokens()[places].text) == 0) return 0;
        if (scale == 0) return is_integer_operand(args[0].first, args[0].second) ? 0 : -1;
        if (!is_whole_number(args[1], 0) || tokens()[places].text.size() > 2) return -1;
        const int asked = std::stoi(tokens()[places].text);
        return asked <= 30 ? asked : -1;
    }
    // MOD has the larger scale of its operands (MOD(7.5, 2.25) is 0.75).
    if (is_word(first, L"mod")) {
        if (args.size() != 2 || !told || args[1].first == npos) return -1;
        const int a = operand_scale(args[0].first, args[0].second), b = operand_scale(args[1].first, args[1].second);
        return a < 0 || b < 0 ? -1 : std::max(a, b);
    }
    // LAG, LEAD and the values of a window have their argument's (without LAG's default).
    static const wchar_t* const window_values[] = {L"lag", L"lead", L"first_value", L"last_value", L"nth_value"};
    if (std::any_of(std::begin(window_values), std::end(window_values),
                    [&](const wchar_t* w) { return is_word(first, w); })) {
        const bool second = is_word(first, L"lag") || is_word(first, L"lead") || is_word(first, L"nth_value");
        if (!told || args.size() > (second ? 2u : 1u)) return -1;
        return expr_scale(args[0].first, args[0].second, inexact);
    }
    if (is_word(first, L"coalesce") || is_word(first, L"ifnull")) return coalesce_scale(open, last, inexact);
    if (is_word(first, L"nullif")) {  // its first argument's
        const auto args = arguments(open, last);
        if (args.size() != 2 || args[0].first == npos) return -1;
        return inexact ? expr_scale(args[0].first, args[0].second, inexact) : operand_scale(args[0].first, args[0].second);
    }
    if (is_word(first, L"cast")) {
        // CAST(x AS DECIMAL(p, s)), as MySQL stores it
        const std::size_t type_close = previous(last);
        if (!is_symbol(type_close, L')')) return -1;
        std::size_t type = type_close;
        while (type != npos && type > open && !is_symbol(type, L'(')) type = previous(type);
        const std::size_t word = previous(type);
        if (!is_word(word, L"decimal") || !is_word(previous(word), L"as")) return -1;
        const auto args = arguments(type, type_close);
        if (args.size() == 1) return 0;
        if (args.size() != 2 || args[1].first != args[1].second) return -1;
        const udb_token& digits = tokens()[args[1].first];
        if (digits.kind != udb_token_kind::number || digits.text.size() > 2 ||
            digits.text.find_first_not_of(L"0123456789") != std::wstring::npos)
            return -1;
        return std::stoi(digits.text);
    }
    // SUM, MIN, MAX and ABS keep their argument's scale (a quotient's too).
    if (is_word(first, L"sum") || is_word(first, L"min") || is_word(first, L"max") || is_word(first, L"abs")) {
        std::size_t arg = next(open);
        if (is_word(arg, L"distinct")) arg = next(arg);
        return expr_scale(arg, previous(last), inexact);
    }
    return -1;
}

// The scale of a scalar subquery (open..close its parentheses): its one column's, when
// it is no UNION.
int pgs_view_context::subquery_scale(std::size_t open, std::size_t close, bool* inexact) const
{
    for (std::size_t k = open; k != npos && k <= close; k = next(k))
        if (is_word(k, L"union") || is_word(k, L"except") || is_word(k, L"intersect")) return -1;
    for (const auto& [first, last, scope] : select_items())
        if (first > open && last < close) return expr_scale(first, last, inexact);
    return -1;
}

// STD, STDDEV, VARIANCE and their _POP and _SAMP forms: MySQL computes them in doubles,
// PostgreSQL exactly in numeric for integers and decimals, which differs in the digits of
// large values (a VARIANCE of INT values is 2308700804248205300.0000 in MySQL); and VARIANCE
// and STD(DEV) are the population's. An exact argument becomes float8, the result numeric of the
// double's shortest text, which round() and the scales of exact_quotients take. MariaDB's
// window form gives other values: refused.
bool pgs_view_context::is_deviation(std::size_t i) const
{
    static const wchar_t* const names[] = {L"std",      L"stddev",  L"stddev_pop", L"stddev_samp",
                                           L"variance", L"var_pop", L"var_samp"};
    return std::any_of(std::begin(names), std::end(names), [&](const wchar_t* w) { return is_word(i, w); });
}

// Whether first..last calls a deviation.
bool pgs_view_context::holds_deviation(std::size_t first, std::size_t last) const
{
    for (std::size_t k = first; k != npos && k <= last; k = next(k))
        if (is_deviation(k) && is_symbol(next(k), L'(')) return true;
    return false;
}

// ---- blocks MySQL fills a temporary table with -------------------------------------------------

// Whether the block (or the UNION it is a member of) is a derived table or a common table
// expression that MySQL fills a temporary table with.
bool pgs_view_context::read_from_a_temporary_table(int block) const
{
    const udb_view_scope& s = m_reader.scopes()[static_cast<std::size_t>(block)];
    const int first = s.union_first >= 0 ? s.union_first : block;
    return is_read_as_table(first) && materialized(first);
}

// Whether the block is a derived table or a common table expression some block reads.
bool pgs_view_context::is_read_as_table(int block) const
{
    for (const auto& entries : m_entries)
        for (const pgs_view_source& e : entries)
            if (e.block == block && !e.own_names) return true;
    return false;
}

namespace {

// The token of the block's SELECT: the reader opens a block at each SELECT, in order. npos
// where the text has no such block.
std::size_t block_select(const pgs_view_context& v, int block)
{
    int seen = -1;
    for (std::size_t i = 0; i < v.tokens().size(); ++i)
        if (v.is_word(i, L"select") && ++seen == block) return i;
    return npos;
}

// The tokens after a block's SELECT at its own level (not inside parentheses), up to the
// parenthesis that closes the block or the end of the text.
std::vector<std::size_t> block_level_tokens(const pgs_view_context& v, std::size_t select)
{
    std::vector<std::size_t> level;
    int depth = 0;
    for (std::size_t k = v.next(select); k != npos; k = v.next(k)) {
        if (v.is_symbol(k, L'('))
            ++depth;
        else if (v.is_symbol(k, L')') && --depth < 0)
            break;
        if (depth == 0) level.push_back(k);
    }
    return level;
}

}  // namespace

// Whether MySQL fills a temporary table with the block's rows before the query that reads
// it goes on (rounding its quotients to their scale), rather than merging the block into
// that query: the block (of its own level, not its subqueries) groups, is DISTINCT, has a
// LIMIT, HAVING, an aggregate or a window function, or is a member of a UNION.
bool pgs_view_context::materialized(int block) const
{
    const auto& scopes = m_reader.scopes();
    const udb_view_scope& s = scopes[static_cast<std::size_t>(block)];
    if (s.union_first >= 0 ||
        std::any_of(scopes.begin(), scopes.end(), [&](const udb_view_scope& o) { return o.union_first == block; }))
        return true;
    const std::size_t select = block_select(*this, block);
    std::size_t selects = 0;
    for (std::size_t i = 0; i < tokens().size(); ++i)
        if (is_word(i, L"select")) ++selects;
    if (select == npos || selects != scopes.size()) return true;  // not told: as if rounded
    static const wchar_t* const marks[] = {L"group",  L"distinct", L"distinctrow", L"limit",
                                           L"having", L"over",     L"window"};
    static const wchar_t* const aggregates[] = {
        L"sum",     L"avg",        L"count",       L"min",          L"max",           L"std",
        L"stddev",  L"stddev_pop", L"stddev_samp", L"variance",     L"var_pop",       L"var_samp",
        L"bit_and", L"bit_or",     L"bit_xor",     L"group_concat", L"json_arrayagg", L"json_objectagg"};
    for (const std::size_t k : block_level_tokens(*this, select)) {
        if (is_word(k, L"union") || is_word(k, L"except") || is_word(k, L"intersect")) return true;
        if (std::any_of(std::begin(marks), std::end(marks), [&](const wchar_t* w) { return is_word(k, w); }))
            return true;
        if (std::any_of(std::begin(aggregates), std::end(aggregates),
                        [&](const wchar_t* w) { return is_word(k, w); }) &&
            is_symbol(next(k), L'(') && !is_symbol(previous(k), L'.'))
            return true;
    }
    return false;
}

bool pgs_view_context::has_clause(int block, const wchar_t* word) const
{
    const std::size_t select = block_select(*this, block);
    if (select == npos) return false;
    for (const std::size_t k : block_level_tokens(*this, select)) {
        if (is_word(k, L"union") || is_word(k, L"except") || is_word(k, L"intersect")) break;
        if (is_word(k, word) && (is_word(k, L"limit") || is_word(next(k), L"by"))) return true;
    }
    return false;
}

bool pgs_view_context::sorted_rows(int block) const
{
    if (block < 0 || static_cast<std::size_t>(block) >= m_entries.size()) return false;
    if (has_clause(block, L"group") || has_clause(block, L"order")) return true;
    const int self = block;
    for (const pgs_view_source& e : m_entries[static_cast<std::size_t>(block)]) {
        if (e.relation && e.relation->is_view && e.relation->sorted_rows) return true;
        // Not a recursive common table expression's reading of itself.
        if (e.block >= 0 && !encloses(e.block, self) && sorted_rows(e.block)) return true;
    }
    return false;
}

// Whether token i is within a result column of a block MySQL fills a temporary table with
// (or of one whose block is not told).
bool pgs_view_context::in_temporary_table(std::size_t i) const
{
    for (const auto& [first, last, scope] : select_items())
        if (first <= i && i <= last && (scope < 0 || materialized(scope) || aggregates(scope))) return true;
    return false;
}

// Whether a result column of the block calls an aggregate or a window function (within
// another call too, not in a subquery).
bool pgs_view_context::aggregates(int scope) const
{
    static const wchar_t* const names[] = {
        L"sum",     L"avg",        L"count",       L"min",          L"max",           L"std",
        L"stddev",  L"stddev_pop", L"stddev_samp", L"variance",     L"var_pop",       L"var_samp",
        L"bit_and", L"bit_or",     L"bit_xor",     L"group_concat", L"json_arrayagg", L"json_objectagg"};
    for (const auto& [first, last, block] : select_items()) {
        if (block != scope) continue;
        for (std::size_t k = first; k != npos && k <= last; k = next(k)) {
            if (is_symbol(k, L'(') && is_word(next(k), L"select")) {
                k = group_end(k);
                if (k == npos) return true;
                continue;
            }
            if (is_word(k, L"over")) return true;
            if (std::any_of(std::begin(names), std::end(names), [&](const wchar_t* w) { return is_word(k, w); }) &&
                is_symbol(next(k), L'(') && !is_symbol(previous(k), L'.'))
                return true;
        }
    }
    return false;
}

// ---- FLOATs and DOUBLEs -------------------------------------------------------------------------

// Whether MySQL computes with first..last as a double: a FLOAT or DOUBLE, or a text column it
// reads as a number. Its averages and quotients have no scale of their own.
bool pgs_view_context::computes_in_doubles(std::size_t first, std::size_t last) const
{
    return float_kind_of(first, last) != pgs_view_float_kind::none ||
           reads_column_of(first, last, &pgs_view_names::relation::texts, true);
}

// The floating-point kind of first..last in MySQL: a FLOAT column, CAST AS FLOAT and MIN or
// MAX of a FLOAT are FLOATs; a DOUBLE column, a number with an exponent, the functions
// computed in doubles, SUM and AVG of floating-point numbers, and + - * / with a FLOAT,
// a DOUBLE or a text among the operands are DOUBLEs (a minus sign and ABS make a FLOAT
// one). Anything else is none, as is what cannot be told.
pgs_view_float_kind pgs_view_context::float_kind_of(std::size_t first, std::size_t last) const
{
    if (first == npos || last == npos || first > last) return pgs_view_float_kind::none;
    while (is_symbol(first, L'(') && group_end(first) == last) {
        first = next(first);
        last = previous(last);
        if (first == npos || last == npos || first > last) return pgs_view_float_kind::none;
    }
    std::vector<std::pair<std::size_t, std::size_t>> operands;
    bool signed_ = false;
    for (std::size_t k = first;;) {
        std::size_t start = k;
        while (is_symbol(start, L'-') || is_symbol(start, L'+')) {
            signed_ = signed_ || is_symbol(start, L'-');
            start = next(start);
        }
        const std::size_t end = operand_end(start);
        if (start == npos || end == npos || end > last) return pgs_view_float_kind::none;
        operands.emplace_back(start, end);
        if (end == last) break;
        const std::size_t op = next(end);
        if (!is_symbol(op, L'+') && !is_symbol(op, L'-') && !is_symbol(op, L'*') && !is_symbol(op, L'/'))
            return pgs_view_float_kind::none;
        k = next(op);
    }
    if (operands.size() > 1 || signed_) {
        for (const auto& [a, b] : operands)
            if ((a == b && tokens()[a].kind == udb_token_kind::string) ||
                operand_float_kind(a, b) != pgs_view_float_kind::none)
                return pgs_view_float_kind::double_;
        return pgs_view_float_kind::none;
    }
    return operand_float_kind(operands[0].first, operands[0].second);
}

// The same of one operand (a name, a number, a call, a parenthesized expression).
pgs_view_float_kind pgs_view_context::operand_float_kind(std::size_t first, std::size_t last) const
{
    const udb_token& t = tokens()[first];
    if (first == last && t.kind == udb_token_kind::number)
        return t.text.find_first_of(L"eE") != std::wstring::npos ? pgs_view_float_kind::double_
                                                                 : pgs_view_float_kind::none;
    if (is_symbol(first, L'(')) return float_kind_of(first, last);
    for (const udb_view_name& n : m_reader.names()) {
        if (n.role != udb_name_role::column || n.parts.front() != first || n.parts.back() != last) continue;
        if (reads_only(n, &pgs_view_names::relation::doubles)) return pgs_view_float_kind::double_;
        if (reads_singles(n)) return pgs_view_float_kind::single;
        return pgs_view_float_kind::none;
    }
    // COALESCE, IFNULL and CASE are a FLOAT where each of their values is one (or NULL, or a
    // number that fits one), a DOUBLE where one is a DOUBLE or a FLOAT meets a wider number;
    // NULLIF is its first value.
    auto joined = [&](const std::vector<pgs_view_range>& values) {
        bool single = false, other = false;
        for (const auto& [a, b] : values) {
            if (a == npos || b == npos || (a == b && is_word(a, L"null"))) continue;
            const pgs_view_float_kind kind = float_kind_of(a, b);
            if (kind == pgs_view_float_kind::double_) return kind;
            if (kind == pgs_view_float_kind::none && fits_a_float(a, b)) continue;
            (kind == pgs_view_float_kind::single ? single : other) = true;
        }
        return !single ? pgs_view_float_kind::none : other ? pgs_view_float_kind::double_ : pgs_view_float_kind::single;
    };
    if (is_word(first, L"case") && group_end(first) == last) return joined(case_values(first, last));
    const std::size_t open = next(first);
    if (t.kind != udb_token_kind::word || !is_symbol(open, L'(') || group_end(open) != last ||
        is_symbol(previous(first), L'.'))
        return pgs_view_float_kind::none;
    if (is_word(first, L"coalesce") || is_word(first, L"ifnull")) return joined(arguments(open, last));
    if (is_word(first, L"nullif")) {
        const auto args = arguments(open, last);
        return args.empty() ? pgs_view_float_kind::none : float_kind_of(args[0].first, args[0].second);
    }
    static const wchar_t* const doubles[] = {L"sqrt",  L"exp", L"ln",      L"log",     L"log2", L"log10", L"pow",
                                             L"power", L"sin", L"cos",     L"tan",     L"asin", L"acos",  L"atan",
                                             L"atan2", L"cot", L"degrees", L"radians", L"rand"};
    if (std::any_of(std::begin(doubles), std::end(doubles), [&](const wchar_t* w) { return is_word(first, w); }))
        return pgs_view_float_kind::double_;
    if (is_word(first, L"cast")) {
        const std::size_t type = cast_type(open, last);
        return type != npos && is_word(type, L"float") && next(type) == last ? pgs_view_float_kind::single
                                                                             : pgs_view_float_kind::none;
    }
    const bool sum = is_word(first, L"sum") || is_word(first, L"avg");
    const bool extreme = is_word(first, L"min") || is_word(first, L"max");
    if (!sum && !extreme && !is_word(first, L"abs")) return pgs_view_float_kind::none;
    // Not over a window: MySQL keeps a FLOAT there too.
    if (is_word(next(last), L"over")) return pgs_view_float_kind::none;
    std::size_t arg = next(open);
    if (is_word(arg, L"distinct")) arg = next(arg);
    const pgs_view_float_kind inner = float_kind_of(arg, previous(last));
    if (inner == pgs_view_float_kind::none || extreme) return inner;
    return pgs_view_float_kind::double_;
}

// Whether first..last keeps a FLOAT beside it a FLOAT in MySQL (COALESCE, IFNULL, CASE, a UNION's
// column): a TINYINT, SMALLINT, MEDIUMINT, YEAR or FLOAT(M,D) column, MIN or MAX of one, and
// COALESCE, IFNULL or CASE of such values (NULLIF: its first). A literal, a sign or arithmetic is
// a wider number there.
bool pgs_view_context::fits_a_float(std::size_t first, std::size_t last) const
{
    if (first == npos || last == npos || first > last) return false;
    while (is_symbol(first, L'(') && group_end(first) == last) {
        first = next(first);
        last = previous(last);
        if (first == npos || last == npos || first > last) return false;
    }
    for (const udb_view_name& n : m_reader.names())
        if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last)
            return reads_only(n, &pgs_view_names::relation::within_floats);
    auto all_fit = [&](const std::vector<pgs_view_range>& values) {
        bool any = false;
        for (const auto& [a, b] : values) {
            if (a != npos && a == b && is_word(a, L"null")) continue;
            if (!fits_a_float(a, b)) return false;
            any = true;
        }
        return any;
    };
    if (is_word(first, L"case") && group_end(first) == last) return all_fit(case_values(first, last));
    const std::size_t open = next(first);
    if (tokens()[first].kind != udb_token_kind::word || !is_symbol(open, L'(') || group_end(open) != last ||
        is_symbol(previous(first), L'.'))
        return false;
    const std::vector<pgs_view_range> args = arguments(open, last);
    if (is_word(first, L"coalesce") || is_word(first, L"ifnull")) return all_fit(args);
    const bool first_only = is_word(first, L"nullif") || is_word(first, L"min") || is_word(first, L"max");
    return first_only && !args.empty() && fits_a_float(args[0].first, args[0].second);
}

// ---- ENUM and SET -------------------------------------------------------------------------------

// Whether first..last is an ENUM or SET column, or the name a select list gives one.
bool pgs_view_context::sorts_by_place(std::size_t first, std::size_t last) const
{
    for (const udb_view_name& n : m_reader.names())
        if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last)
            return reads_by_place(n);
    if (first != last || (tokens()[first].kind != udb_token_kind::word && tokens()[first].kind != udb_token_kind::name))
        return false;
    for (const auto& [item_first, item_last, scope] : select_items()) {
        const std::size_t after = next(item_last);
        const std::size_t alias = is_word(after, L"as") ? next(after) : after;
        if (alias == npos || !tk_equal_no_case(tokens()[alias].value, tokens()[first].value)) continue;
        for (const udb_view_name& n : m_reader.names())
            if (n.role == udb_name_role::column && n.parts.front() == item_first && n.parts.back() == item_last &&
                reads_by_place(n))
                return true;
    }
    return false;
}

// ---- text compared ------------------------------------------------------------------------------

namespace {

bool one_of(const pgs_view_context& v, std::size_t k, std::initializer_list<const wchar_t*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const wchar_t* w) { return v.is_word(k, w); });
}

// The '(' whose group holds token i (npos at the top).
std::size_t enclosing_open(const pgs_view_context& v, std::size_t i)
{
    int depth = 0;
    for (std::size_t k = v.previous(i); k != npos; k = v.previous(k)) {
        if (v.is_symbol(k, L')'))
            ++depth;
        else if (v.is_symbol(k, L'(') && depth-- == 0)
            return k;
    }
    return npos;
}

// What each query block does with its rows as a whole: DISTINCT, a UNION without ALL beside it,
// a LIMIT (blocks in the order of their SELECT, as the reader numbers them).
struct block_traits {
    bool distinct = false, deduplicated = false, limited = false;
    // The places of result columns (GROUP BY 1; ORDER BY 1, which counts with a LIMIT).
    std::vector<std::size_t> grouped_places, ordered_places;
};

std::vector<block_traits> traits_of_blocks(const pgs_view_context& v)
{
    std::vector<block_traits> traits;
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"select")) continue;
        block_traits t;
        std::size_t k = v.next(i);
        for (; v.is_select_modifier(k); k = v.next(k))
            if (one_of(v, k, {L"distinct", L"distinctrow"})) t.distinct = true;
        // UNION without ALL, INTERSECT and EXCEPT compare the rows of their blocks.
        auto unites = [&](std::size_t u) {
            return (v.is_word(u, L"union") && !v.is_word(v.next(u), L"all")) || v.is_word(u, L"intersect") ||
                   v.is_word(u, L"except");
        };
        std::size_t before = v.previous(i);
        while (v.is_symbol(before, L'(')) before = v.previous(before);
        if (unites(before)) t.deduplicated = true;
        int depth = 0;
        std::vector<std::size_t>* places = nullptr;  // within GROUP BY or ORDER BY
        for (; k != npos; k = v.next(k)) {
            if (v.is_symbol(k, L'('))
                ++depth;
            else if (v.is_symbol(k, L')') && --depth < 0)
                break;
            else if (depth == 0 && one_of(v, k, {L"union", L"except", L"intersect"}))
                break;
            else if (depth == 0 && v.is_word(k, L"limit"))
                t.limited = true;
            if (depth != 0) continue;
            if ((v.is_word(k, L"group") || v.is_word(k, L"order")) && v.is_word(v.next(k), L"by"))
                places = v.is_word(k, L"group") ? &t.grouped_places : &t.ordered_places;
            else if (one_of(v, k, {L"having", L"limit", L"window", L"offset", L"fetch", L"for", L"lock", L"into"}))
                places = nullptr;
            else if (places && v.tokens()[k].kind == udb_token_kind::number &&
                     (v.is_word(v.previous(k), L"by") || v.is_symbol(v.previous(k), L',')) &&
                     v.tokens()[k].text.find_first_not_of(L"0123456789") == std::wstring::npos)
                places->push_back(std::wcstoul(v.tokens()[k].text.c_str(), nullptr, 10));
        }
        while (v.is_symbol(k, L')')) k = v.next(k);
        // A UNION without ALL (an INTERSECT, an EXCEPT) after the block removes duplicates of
        // every block before it too: A UNION ALL B UNION C.
        for (int level = 0; k != npos; k = v.next(k)) {
            if (v.is_symbol(k, L'('))
                ++level;
            else if (v.is_symbol(k, L')') && --level < 0)
                break;
            else if (level == 0 && unites(k))
                t.deduplicated = true;
        }
        traits.push_back(t);
    }
    return traits;
}

// Widens first..last, a text column, to the operand that gives a text of it: the calls that
// do (TRIM(name), CONCAT(a, name), CAST(name AS CHAR), REPEAT(name, 2)), a CASE of which it is
// a value, a subquery of which it is the result column, each in turn; not past `stop`.
void text_operand(const pgs_view_context& v, std::size_t& first, std::size_t& last, pgs_view_range stop)
{
    for (;;) {
        if (first == stop.first && last == stop.second) return;
        const std::size_t open = enclosing_open(v, first);
        const std::size_t before = v.previous(first);
        if (open != npos && v.is_call(v.previous(open)) &&
            one_of(v, v.previous(open),
                   {L"trim", L"ltrim", L"rtrim", L"lower", L"upper", L"lcase", L"ucase", L"concat", L"concat_ws",
                    L"substring", L"substr", L"mid", L"left", L"right", L"replace", L"lpad", L"rpad", L"reverse",
                    L"coalesce", L"ifnull", L"cast", L"convert", L"repeat"})) {
            const std::size_t close = v.group_end(open);
            if (close == npos) return;
            long length = -1;
            if (v.is_word(v.previous(open), L"cast") && v.text_cast(open, close, length) == npos) return;
            first = v.previous(open);
            last = close;
        } else if (one_of(v, before, {L"then", L"else"})) {
            // The END of its CASE: past the value, at the CASE's own level.
            int depth = 0;
            std::size_t end = v.next(last);
            for (; end != npos; end = v.next(end)) {
                if (v.is_symbol(end, L'(') || v.is_word(end, L"case"))
                    ++depth;
                else if (v.is_symbol(end, L')') || v.is_word(end, L"end")) {
                    if (depth == 0) break;
                    --depth;
                }
            }
            if (!v.is_word(end, L"end")) return;
            const std::size_t start = v.case_start(end);
            if (start == npos) return;
            first = start;
            last = end;
        } else if (open != npos && v.is_word(before, L"select") && v.next(open) == before) {
            // (SELECT name FROM ...): the subquery's value is the column's.
            const std::size_t close = v.group_end(open);
            if (close == npos) return;
            std::size_t k = v.next(last);
            if (!v.is_word(k, L"from") && k != close) return;
            first = open;
            last = close;
        } else {
            return;
        }
    }
}

// A text column whose collation is not one that compares as PostgreSQL does.
bool compares_text_otherwise(const pgs_view_context& v, const udb_view_name& n)
{
    return v.reads_any(n, &pgs_view_names::relation::texts) && !v.reads_only(n, &pgs_view_names::relation::exact_texts);
}

// GROUP BY a result column's name (ORDER BY one with LIMIT) whose expression reads such text:
// that column, or empty.
std::wstring compared_by_result_name(const pgs_view_context& v, const std::vector<block_traits>& traits)
{
    const bool told = traits.size() == v.scopes().size();
    const std::vector<pgs_view_select_item> items = v.select_items();
    auto text_within = [&](std::size_t first, std::size_t last) -> std::wstring {
        for (const udb_view_name& c : v.names())
            if (c.role == udb_name_role::column && c.parts.front() >= first && c.parts.back() <= last &&
                compares_text_otherwise(v, c))
                return v.tokens()[c.parts.back()].value;
        return {};
    };
    // GROUP BY 1, ORDER BY 1 with a LIMIT: the block's result column of that place.
    if (told)
        for (std::size_t b = 0; b < traits.size(); ++b) {
            std::vector<std::size_t> places = traits[b].grouped_places;
            if (traits[b].limited)
                places.insert(places.end(), traits[b].ordered_places.begin(), traits[b].ordered_places.end());
            std::vector<pgs_view_select_item> own;
            for (const pgs_view_select_item& item : items)
                if (item.scope == static_cast<int>(b)) own.push_back(item);
            for (std::size_t place : places)
                if (place >= 1 && place <= own.size())
                    if (std::wstring column = text_within(own[place - 1].first, own[place - 1].last); !column.empty())
                        return column;
        }
    for (const udb_view_name& n : v.names()) {
        if (n.role != udb_name_role::column || n.parts.size() != 1 || !v.table_columns(n).empty()) continue;
        const block_traits* block = told && n.scope >= 0 ? &traits[static_cast<std::size_t>(n.scope)] : nullptr;
        if (n.clause != udb_clause::group_by && !(n.clause == udb_clause::order_by && block && block->limited))
            continue;
        for (const pgs_view_select_item& item : items) {
            if (item.scope != n.scope) continue;
            const std::size_t after = v.next(item.last);
            const std::size_t alias = v.is_word(after, L"as") ? v.next(after) : after;
            if (alias == npos || !tk_equal_no_case(v.tokens()[alias].value, v.tokens()[n.parts.front()].value))
                continue;
            if (std::wstring column = text_within(item.first, item.last); !column.empty()) return column;
        }
    }
    return {};
}

}  // namespace

std::wstring pgs_view_context::compared_text() const
{
    // A text column whose collation is not one that compares as PostgreSQL does.
    auto compares_differently = [this](const udb_view_name& n) { return compares_text_otherwise(*this, n); };
    const std::vector<block_traits> traits = traits_of_blocks(*this);
    const bool told = traits.size() == m_reader.scopes().size();
    for (const udb_view_name& n : m_reader.names()) {
        if (n.role != udb_name_role::column || is_symbol(n.parts.back(), L'*')) continue;
        if (!compares_differently(n)) continue;
        const std::wstring& column = tokens()[n.parts.back()].value;
        const block_traits* block = told && n.scope >= 0 ? &traits[static_cast<std::size_t>(n.scope)] : nullptr;
        if (n.clause == udb_clause::group_by) return column;
        if (n.clause == udb_clause::order_by && block && block->limited) return column;
        if (n.clause == udb_clause::select_list && block && (block->distinct || block->deduplicated)) return column;
        // A window's PARTITION BY or ORDER BY.
        for (std::size_t open = enclosing_open(*this, n.parts.front()); open != npos; open = enclosing_open(*this, open))
            if (is_word(previous(open), L"over")) return column;
        // The operand: the column, within calls that give a text of it (TRIM(name),
        // CONCAT(a, name)).
        std::size_t first = n.parts.front(), last = n.parts.back();
        text_operand(*this, first, last, {npos, npos});
        std::size_t after = next(last);
        if (is_word(after, L"collate")) after = next(next(after));
        const std::size_t before = previous(first);
        const bool tested = comparison_symbol(after) ||
                            one_of(*this, after, {L"in", L"like", L"between", L"regexp", L"rlike", L"sounds"}) ||
                            (is_word(after, L"not") && one_of(*this, next(after), {L"in", L"like", L"between",
                                                                                   L"regexp", L"rlike"})) ||
                            (comparison_symbol(before) && !is_symbol(before, L'!')) ||
                            (is_symbol(before, L'!') && is_symbol(previous(before), L'=')) ||
                            one_of(*this, before, {L"like", L"between", L"regexp", L"rlike", L"case", L"in"});
        if (tested) return column;
        // A member of an IN list, a USING list, an argument MIN, MAX, GREATEST, LEAST or NULLIF
        // compare, COUNT(DISTINCT name).
        if (is_symbol(before, L'(') || is_symbol(before, L',') || is_word(before, L"distinct")) {
            // A list at the top (the select list's commas) has no owner.
            const std::size_t open = enclosing_open(*this, first);
            const std::size_t owner = open == npos ? npos : previous(open);
            if (one_of(*this, owner, {L"in", L"using"})) return column;
            if (is_call(owner) &&
                one_of(*this, owner, {L"min", L"max", L"greatest", L"least", L"nullif", L"strcmp", L"field"}))
                return column;
            if (is_word(before, L"distinct") && is_symbol(previous(before), L'(') && is_call(previous(open)))
                return column;
        }
    }
    return compared_by_result_name(*this, traits);
}
