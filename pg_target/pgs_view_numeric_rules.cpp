#include "pg_target/pgs_view_rules.h"

#include <algorithm>
#include <functional>

#include "TK/tk_strings.h"

namespace {

constexpr std::size_t npos = pgs_view_npos;

// Whether the literal at k is an operand of its own: not after * / % (i / 3 * 100 multiplies
// a quotient).
bool lone_literal(const pgs_view_context& v, std::size_t k)
{
    const std::size_t ahead = v.previous(k);
    return ahead == npos || !v.is_product_operator(ahead);
}

// The divisor first..last of / % MOD as NULL where it is 0: MySQL gives NULL for a division
// by zero, PostgreSQL an error. `exact`: an integer divisor also becomes numeric (+ 0.0),
// since MySQL's / never cuts the fraction PostgreSQL's cuts between integers; a double
// stays a double, as MySQL divides it.
void not_zero(pgs_view_context& v, std::size_t first, std::size_t last, bool exact)
{
    v.put(first, L"nullif(" + v.output_of(first));
    v.put(last, v.output_of(last) + (exact ? L" + 0.0, 0)" : L", 0)"));
}

// CASE ... THEN a > b ... END: each THEN and ELSE that is a truth value becomes a number.
void case_truths(pgs_view_context& v, std::size_t open, std::size_t end)
{
    std::size_t branch = npos;
    for (std::size_t k = v.next(open); k != npos && k <= end; k = v.next(k)) {
        const bool stop = k == end || v.is_word(k, L"when") || v.is_word(k, L"else");
        if (stop && branch != npos) {
            const std::size_t last = v.previous(k);
            if (last >= branch && v.is_truth(branch, last)) {
                v.put(branch, L"(" + v.output_of(branch));
                v.put(last, v.output_of(last) + L")::int");
            }
            branch = npos;
        }
        if (k == end) break;
        if (v.is_word(k, L"then") || v.is_word(k, L"else")) {
            branch = v.next(k);
            continue;
        }
        if (v.is_symbol(k, L'(') || (k != open && v.is_word(k, L"case"))) {
            const std::size_t close = v.group_end(k);
            if (close == npos) return;
            k = close;
        }
    }
}

// SQRT, EXP, LN, LOG, LOG10 and POW compute in doubles in MySQL; PostgreSQL computes them
// in numeric for a numeric argument, to other digits (POW(1.25, 2) is 1.5625000000000000,
// POWER(2, 0.5) 1.4142135623730950 where MySQL gives 1.4142135623730951): each argument
// becomes float8, within the call's own parentheses.
void in_doubles(pgs_view_context& v, std::size_t open, std::size_t close)
{
    v.put(open, v.output_of(open) + L"(");
    for (const std::size_t k : pgs_view_top_level(v, v.next(open), close))
        if (v.is_symbol(k, L',')) v.put(k, L")::float8" + v.output_of(k) + L"(");
    v.put(close, L")::float8" + v.output_of(close));
}

// LN, LOG, LOG2 and LOG10 of 0 or less are NULL in MySQL, an error in PostgreSQL: the one
// argument, in doubles, becomes NULL unless it is above 0 (greatest is 0 for NULL too).
void positive_double(pgs_view_context& v, std::size_t open, std::size_t close)
{
    v.put(open, v.output_of(open) + L"nullif(greatest((");
    v.put(close, L")::float8, 0), 0)" + v.output_of(close));
}

// ROUND(x, d) of an integer is that integer in MySQL for d of 0 or more (ROUND(15, 2) is
// 15), numeric with d decimals in PostgreSQL (15.00): d becomes 0. A computed d may be
// either: refused.
void integer_round(pgs_view_context& v, std::size_t open, std::size_t close)
{
    const auto args = v.arguments(open, close);
    if (args.size() != 2 || args[0].first == npos || args[1].first == npos ||
        !v.is_integer_operand(args[0].first, args[0].second))
        return;
    if (v.is_whole_number(args[1], 0)) {
        v.put(args[1].first, L"0");
        return;
    }
    const std::size_t digits = v.next(args[1].first);
    if (v.is_symbol(args[1].first, L'-') && digits == args[1].second && v.is_whole_number({digits, digits}, 0))
        return;  // a negative number of places rounds alike
    pgs_view_refuse(
        L"it rounds an integer to a computed number of places: MySQL keeps it an integer, PostgreSQL "
        L"writes the decimals");
}

// Whether the call name..close is a whole result column, or a whole argument of MIN, MAX,
// CONCAT or CONCAT_WS, where MySQL keeps a FLOAT a FLOAT.
bool keeps_single(const pgs_view_context& v, std::size_t name, std::size_t close)
{
    for (const auto& item : v.select_items())
        if (item.first == name && item.last == close) return true;
    const std::size_t before = v.previous(name), after = v.next(close);
    if (before == npos || after == npos) return false;
    if (!v.is_symbol(after, L')') && !v.is_symbol(after, L',')) return false;
    // The call that holds it: back to the '(' that opens the argument list.
    int depth = 0;
    std::size_t k = before;
    for (; k != npos; k = v.previous(k)) {
        if (v.is_symbol(k, L')'))
            ++depth;
        else if (v.is_symbol(k, L'(') && depth-- == 0)
            break;
    }
    if (k == npos) return false;
    if (!v.is_symbol(before, L',') && before != k) return false;
    const std::size_t call = v.previous(k);
    if (call == npos || v.is_symbol(v.previous(call), L'.')) return false;
    const bool whole = v.group_end(k) != npos;
    if (!whole) return false;
    if (v.is_word(call, L"min") || v.is_word(call, L"max")) return before == k && v.is_symbol(after, L')');
    return v.is_word(call, L"concat") || v.is_word(call, L"concat_ws");
}

// CAST(x AS FLOAT) is a single-precision FLOAT in MySQL, a double in PostgreSQL (FLOAT is
// float8 there): it becomes real. As a view's column, in MIN, MAX and in a text MySQL keeps
// the FLOAT; elsewhere (+ - *, SUM, ABS, COALESCE ...) it computes with it in doubles, so
// there the real becomes float8 (CAST(1.005 AS FLOAT) * 3 is 3.0149999856948853).
// CAST(x AS DECIMAL(p, s)) of a value beyond p digits is the largest value of the type in
// MySQL (CAST(-1e10 AS DECIMAL(4, 2)) is -99.99), an error when read in PostgreSQL: the
// value, rounded to s decimals, is held within those bounds (written once every other pass
// is done, since it repeats the argument).
void number_cast(pgs_view_context& v, std::size_t name, std::size_t open, std::size_t close)
{
    const std::size_t type = v.cast_type(open, close);
    if (type == npos) return;
    if ((v.is_word(type, L"float") || v.is_word(type, L"decimal")) &&
        v.reads_column_of(v.next(open), v.previous(v.previous(type)), &pgs_view_names::relation::texts, true))
        pgs_view_refuse(
            L"it casts a text column to a number: MySQL reads '12abc' as 12 and '' as 0, PostgreSQL fails "
            L"on them when it reads the view");
    if (v.is_word(type, L"float") && v.next(type) == close) {
        v.put(type, L"real");
        if (!keeps_single(v, name, close)) v.put(close, v.output_of(close) + L"::float8");
    } else if (v.is_word(type, L"decimal")) {
        v.repeated.push_back(name);
    }
}

void deviation(pgs_view_context& v, std::size_t name, std::size_t open, std::size_t close)
{
    if (v.is_word(v.next(close), L"over"))
        pgs_view_refuse(L"it calls " + v.tokens()[name].text + L" over a window, which MariaDB computes otherwise");
    const std::size_t first = v.next(open), last = v.previous(close);
    if (first == close || v.is_word(first, L"distinct")) return;  // left to the server
    if (v.is_word(name, L"variance"))
        v.put(name, L"var_pop");
    else if (v.is_word(name, L"std") || v.is_word(name, L"stddev"))
        v.put(name, L"stddev_pop");
    // An integer or a decimal becomes a double; a double is one already, and anything else
    // (a text, which MySQL reads as a number) is left to the server, which refuses it. MySQL
    // writes the deviation of an integer or a decimal with 4 decimals more than it: one whose
    // scale the text does not tell is refused.
    bool quotient = false;
    const int scale = v.expr_scale(first, last, &quotient);
    if (scale < 0 && !v.computes_in_doubles(first, last))
        pgs_view_refuse(L"it calls " + v.tokens()[name].text +
                        L" of a value whose decimals cannot be told, which MySQL writes with 4 decimals more than them");
    if (scale >= 0 && !quotient) {  // at the call's own parentheses, which no later pass writes into
        v.put(open, v.output_of(open) + L"(");
        v.put(close, L")::float8" + v.output_of(close));
    }
    v.put(close, v.output_of(close) + L"::text::numeric");
}

// CAST(x AS DECIMAL(p, s)) as MySQL computes it: x rounded to s decimals, held within the
// largest value of p digits, then cast (which the rounding leaves alone).
void decimal_bounds(pgs_view_context& v, std::size_t name, std::size_t open, std::size_t close)
{
    const std::size_t type = v.cast_type(open, close);
    const std::size_t type_open = v.next(type);
    unsigned precision = 10, scale = 0;  // DECIMAL alone is DECIMAL(10, 0)
    if (type_open != close) {
        const std::size_t type_close = v.is_symbol(type_open, L'(') ? v.group_end(type_open) : npos;
        if (type_close == npos || v.next(type_close) != close)
            pgs_view_refuse(L"it casts to DECIMAL in a form that cannot be read");
        const auto sizes = v.arguments(type_open, type_close);
        if (sizes.empty() || sizes.size() > 2 || !v.is_whole_number(sizes[0], 1) ||
            (sizes.size() == 2 && !v.is_whole_number(sizes[1], 0)))
            pgs_view_refuse(L"it casts to DECIMAL in a form that cannot be read");
        precision = static_cast<unsigned>(std::stoul(v.tokens()[sizes[0].first].text));
        scale = sizes.size() == 2 ? static_cast<unsigned>(std::stoul(v.tokens()[sizes[1].first].text)) : 0;
    }
    if (scale > precision || precision > 65) pgs_view_refuse(L"it casts to DECIMAL in a form that cannot be read");
    const std::size_t first = v.next(open), last = v.previous(v.previous(type));
    if (first == npos || last == npos || last < first)
        pgs_view_refuse(L"it casts to DECIMAL in a form that cannot be read");
    if (v.is_volatile(first, last))
        pgs_view_refuse(
            L"it casts to DECIMAL a value computed anew on each call, which cannot be held within the "
            L"type's bounds as MySQL holds it");
    const std::wstring head = v.output_of(name);
    const std::wstring& word = v.tokens()[name].text;
    if (head.size() < word.size() || head.compare(head.size() - word.size(), word.size(), word) != 0 ||
        v.output_of(open) != L"(")
        pgs_view_refuse(L"it calls " + word + L" in a form that cannot be rewritten");
    std::wstring largest(precision - scale, L'9');
    if (largest.empty()) largest = L"0";
    if (scale > 0) largest += L"." + std::wstring(scale, L'9');
    // A FLOAT or DOUBLE becomes a decimal with the digits of its double's shortest text in
    // MySQL (a FLOAT of 16777217 is 16777216, a DOUBLE of 0.1 + 0.2 0.30000000000000004);
    // PostgreSQL's cast keeps 6 digits of a real (16777200) and 15 of a double.
    const pgs_view_float_kind floating = v.float_kind_of(first, last);
    const std::wstring number = floating == pgs_view_float_kind::none ? L")::numeric" : L")::float8::text::numeric";
    const std::wstring value = L"round((" + v.text_of(first, last) + number + L", " + std::to_wstring(scale) + L")";
    const std::wstring type_text = L"numeric(" + std::to_wstring(precision) + L", " + std::to_wstring(scale) + L")";
    const std::wstring tail = v.output_of(close).substr(1);  // what later passes put after the ')'
    if (v.output_of(close).empty() || v.output_of(close).front() != L')')
        pgs_view_refuse(L"it calls " + word + L" in a form that cannot be rewritten");
    v.clear(open, close);
    v.put(name, head.substr(0, head.size() - word.size()) + L"(CASE WHEN " + value + L" > " + largest + L" THEN " +
                    largest + L" WHEN " + value + L" < -" + largest + L" THEN -" + largest + L" ELSE " + value +
                    L" END)::" + type_text + tail);
}

// SIGN is an integer in MySQL; PostgreSQL's of an integer is a double, which divides and
// joins into a text as one.
void sign_call(pgs_view_context& v, const pgs_view_call& c)
{
    v.put(c.close, v.output_of(c.close) + L"::int");
}

}  // namespace

// MySQL's ! is NOT binding to its operand alone (!a = b is (NOT a) = b); MariaDB stores
// NOT EXISTS as !exists(...). PostgreSQL has no such operator: (NOT operand).
void pgs_view_negations(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_symbol(i, L'!') || v.is_symbol(i + 1, L'=')) continue;
        const std::size_t end = v.operand_end(v.next(i));
        if (end == npos) pgs_view_refuse(L"it negates with ! something that cannot be told apart");
        v.put(i, L"(not ");
        v.put(end, v.output_of(end) + L")");
    }
}

namespace {

// MySQL compares a FLOAT as a double: a FLOAT of 1.1 is neither '1.1' nor IN (1.1, 2.2).
// PostgreSQL compares a real with a quoted literal, within IN's list or BETWEEN quoted
// bounds in real, where they are equal: a FLOAT column that is, or is within, an operand of
// = < > <> IN BETWEEN or CASE becomes float8.
void widen_compared_floats(const pgs_view_context& v, const std::vector<std::size_t>& first_of,
                           const std::vector<bool>& is_first, const std::vector<bool>& single,
                           std::vector<std::size_t>& widen)
{
    auto compared_singles = [&](std::size_t k, bool left) {
        if (k == npos) return;
        if (left ? v.is_symbol(k, L')') : v.is_symbol(k, L'(') || v.is_symbol(v.next(k), L'(')) {
            std::size_t open = k, close = k;
            if (left) {
                for (int depth = 0; open != npos; open = v.previous(open))
                    if (v.is_symbol(open, L')'))
                        ++depth;
                    else if (v.is_symbol(open, L'(') && --depth == 0)
                        break;
            } else {
                if (!v.is_symbol(open, L'(')) open = v.next(open);
                close = v.group_end(open);
            }
            if (open == npos || close == npos) return;
            for (std::size_t j = open; j <= close; ++j)
                if (single[j] && first_of[j] != npos) widen.push_back(j);
            return;
        }
        std::size_t last = k;
        if (!left && is_first[k])
            for (std::size_t dot = v.next(last); v.is_symbol(dot, L'.'); dot = v.next(last)) last = v.next(dot);
        if (last != npos && single[last] && first_of[last] != npos) widen.push_back(last);
    };
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (v.is_word(i, L"case")) {
            if (!v.is_word(v.next(i), L"when")) compared_singles(v.next(i), false);
            continue;
        }
        const bool list = v.is_word(i, L"in") || v.is_word(i, L"between");
        const bool compares = v.comparison_symbol(i) && !v.comparison_symbol(v.previous(i)) &&
                              (!v.is_symbol(i, L'!') || v.is_symbol(v.next(i), L'='));
        if (!list && !compares) continue;
        std::size_t before = v.previous(i);
        if (list && v.is_word(before, L"not")) before = v.previous(before);
        compared_singles(before, true);
        if (list) continue;
        std::size_t after = v.next(i);
        while (v.comparison_symbol(after)) after = v.next(after);
        compared_singles(after, false);
    }
}

// Whether first..last is the whole argument of SUM, AVG, MIN or MAX.
bool aggregated(const pgs_view_context& v, std::size_t first, std::size_t last)
{
    std::size_t open = v.previous(first);
    if (v.is_word(open, L"distinct")) open = v.previous(open);
    if (open == npos || !v.is_symbol(open, L'(') || v.group_end(open) != v.next(last)) return false;
    const std::size_t name = v.previous(open);
    if (name == npos || v.is_symbol(v.previous(name), L'.')) return false;
    return v.is_word(name, L"sum") || v.is_word(name, L"avg") || v.is_word(name, L"min") || v.is_word(name, L"max");
}

// COALESCE, IFNULL and CASE of a FLOAT beside a wider number are a DOUBLE in MySQL, holding
// the FLOAT's double (COALESCE of a FLOAT of 1.1 and 0 is 1.100000023841858); PostgreSQL joins
// real and numeric or integer into real (1.1). Each FLOAT value among them becomes float8.
// Beside a SMALLINT, say, MySQL keeps a FLOAT (1.1), as PostgreSQL does, but SUM, AVG, MIN and
// MAX of it are DOUBLEs of its double (MAX(COALESCE(f, s)) of 1.1 is 1.100000023841858).
void widen_joined_singles(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        std::vector<pgs_view_range> values;
        std::size_t last = npos;
        if (v.is_word(i, L"case")) {
            last = v.group_end(i);
            if (last != npos) values = v.case_values(i, last);
        } else if ((v.is_word(i, L"coalesce") || v.is_word(i, L"ifnull")) && v.is_symbol(v.next(i), L'(') &&
                   !v.is_symbol(v.previous(i), L'.')) {
            last = v.group_end(v.next(i));
            if (last != npos) values = v.arguments(v.next(i), last);
        }
        if (last == npos) continue;
        const pgs_view_float_kind kind = v.operand_float_kind(i, last);
        if (kind != pgs_view_float_kind::double_ && !(kind == pgs_view_float_kind::single && aggregated(v, i, last)))
            continue;
        for (const auto& [first, end] : values) {
            if (v.float_kind_of(first, end) != pgs_view_float_kind::single) continue;
            v.put(first, L"(" + v.output_of(first));
            v.put(end, v.output_of(end) + L")::float8");
        }
    }
}

// A UNION's column of a FLOAT in one block and a wider number in another is a DOUBLE in
// MySQL, holding the FLOAT's double (a FLOAT of 1.1 is 1.100000023841858 there, a DECIMAL of
// 99999999.99 beside it 99999999.99); PostgreSQL joins real and numeric or integer into real
// (1.1, 1e+08). Each FLOAT value among them becomes float8, as in COALESCE. A quotient or an
// average beside a FLOAT or DOUBLE there goes on with its unrounded digits (-0.214285714 for
// -1.50 / 7, not -0.2143): refused.
void widen_union_singles(pgs_view_context& v)
{
    for (const pgs_view_union& columns : v.unions()) {
        for (std::size_t p = 0; p < columns.front().size(); ++p) {
            bool single = false, floating = false, other = false, quotient = false;
            for (const auto& c : columns) {
                const auto [a, b] = c[p];
                if (a == b && v.is_word(a, L"null")) continue;
                const pgs_view_float_kind kind = v.float_kind_of(a, b);
                single = single || kind == pgs_view_float_kind::single;
                floating = floating || kind != pgs_view_float_kind::none;
                other = other || (kind == pgs_view_float_kind::double_ ||
                                  (kind == pgs_view_float_kind::none && !v.fits_a_float(a, b)));
                quotient = quotient || (kind == pgs_view_float_kind::none && v.quotient_scale(a, b) >= 0);
            }
            if (floating && quotient)
                pgs_view_refuse(L"a column of its UNION joins a FLOAT or DOUBLE with a quotient or an average, "
                                L"which MySQL carries into the double with its unrounded digits");
            if (!single || !other) continue;
            for (const auto& c : columns) {
                const auto [a, b] = c[p];
                if (v.float_kind_of(a, b) != pgs_view_float_kind::single) continue;
                v.put(a, L"(" + v.output_of(a));
                v.put(b, v.output_of(b) + L")::float8");
            }
        }
    }
}

}  // namespace

// MySQL adds, subtracts and multiplies integers in 64 bits (an INT of 2147483647 plus 1 is
// 2147483648), PostgreSQL in the operands' own type, where that overflows: a table's
// integer column beside + - *, after a minus sign or in ABS() becomes bigint. Likewise
// MySQL computes FLOAT in doubles (a FLOAT of 1.1 times itself is 1.210000052452088, and
// SUM of FLOAT a double), PostgreSQL's real in real (1.21): such a column beside + - *
// and in SUM() becomes float8.
void pgs_view_wide_integers(pgs_view_context& v)
{
    std::vector<std::size_t> first_of(v.tokens().size(), npos);  // last part -> the name's first
    std::vector<bool> is_first(v.tokens().size(), false);
    std::vector<bool> single(v.tokens().size(), false);  // a FLOAT column: float8, not bigint
    // An INT UNSIGNED column: numeric, as its product with another passes bigint.
    std::vector<bool> unsigned_(v.tokens().size(), false);
    for (const udb_view_name& n : v.names()) {
        if (n.role != udb_name_role::column || v.is_symbol(n.parts.back(), L'*')) continue;
        const bool is_single = v.reads_singles(n);
        if (!is_single && !v.reads_small_integers(n)) continue;
        first_of[n.parts.back()] = n.parts.front();
        is_first[n.parts.front()] = true;
        single[n.parts.back()] = is_single;
        unsigned_[n.parts.back()] = !is_single && v.reads_any(n, &pgs_view_names::relation::unsigned_ints);
    }
    // An INT computed in a group beside + - *: (i), MAX(i) and MIN(i) of an integer column,
    // and beside * a length (CHAR_LENGTH(s) * 3): its closing parenthesis.
    auto int_group = [&](std::size_t open, std::size_t close, bool product) -> bool {
        if (open == npos || close == npos) return false;
        std::size_t name = npos;
        if (!v.is_symbol(open, L'(')) {
            name = open;
            open = v.next(open);
            if (!v.is_symbol(open, L'(') || v.is_symbol(v.previous(name), L'.')) return false;
        }
        const std::size_t inner = v.next(open), inner_last = v.previous(close);
        if (name == npos || v.is_word(name, L"max") || v.is_word(name, L"min"))
            return inner != npos && inner_last != npos && inner <= inner_last && first_of[inner_last] == inner &&
                   !single[inner_last];
        static const wchar_t* const lengths[] = {L"char_length", L"character_length", L"length", L"octet_length"};
        return product && std::any_of(std::begin(lengths), std::end(lengths),
                                      [&](const wchar_t* w) { return v.is_word(name, w); });
    };
    std::vector<std::size_t> widen, literals;
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        // ABS of an INT column: its smallest value's is beyond INT too. SUM and ABS of a
        // FLOAT column compute in doubles in MySQL.
        const bool abs = v.is_word(i, L"abs"), sum = v.is_word(i, L"sum");
        if ((abs || sum) && !v.is_symbol(v.previous(i), L'.') && v.is_symbol(v.next(i), L'(')) {
            const std::size_t open = v.next(i), close = v.group_end(open), last = v.previous(close);
            // ABS of a FLOAT column is a DOUBLE in MySQL too (ABS of 1.1 is 1.100000023841858).
            if (close != npos && last != npos && first_of[last] == v.next(open) && (abs || single[last]))
                widen.push_back(last);
            continue;
        }
        if (!v.is_symbol(i, L'+') && !v.is_symbol(i, L'-') && !v.is_symbol(i, L'*')) continue;
        const std::size_t before = v.previous(i), after = v.next(i);
        const bool sign = before == npos || !v.ends_value(before);
        // -x of an INT's smallest value is beyond INT: a minus sign widens too.
        if (sign && !v.is_symbol(i, L'-')) continue;  // a plus sign, or t.* and the like
        if (!sign && v.is_symbol(i, L'*') && v.is_symbol(before, L'.')) continue;
        if (!sign && first_of[before] != npos) widen.push_back(before);
        const bool product = v.is_symbol(i, L'*');
        if (!sign && v.is_symbol(before, L')')) {
            std::size_t open = npos;
            int depth = 0;
            for (std::size_t j = before; j != npos; j = v.previous(j)) {
                if (v.is_symbol(j, L')'))
                    ++depth;
                else if (v.is_symbol(j, L'(') && --depth == 0) {
                    open = j;
                    break;
                }
            }
            const std::size_t name = open == npos ? npos : v.previous(open);
            const bool call = name != npos && v.tokens()[name].kind == udb_token_kind::word && !v.ends_value(name);
            if (open != npos && int_group(call ? name : open, before, product)) widen.push_back(before);
        }
        if (after != npos && (v.is_symbol(after, L'(') ||
                              (v.tokens()[after].kind == udb_token_kind::word && v.is_symbol(v.next(after), L'(')))) {
            const std::size_t open = v.is_symbol(after, L'(') ? after : v.next(after);
            const std::size_t close = v.group_end(open);
            if (int_group(after, close, product)) widen.push_back(close);
        }
        // Integer literals are INT in PostgreSQL where they fit: 2147483647 + 1 and
        // 60 * 60 * 24 * 365 * 100 overflow there. A run of literals joined by + - * whose
        // value may pass INT, and a literal of 5 digits or more beside something else, become
        // bigint (a run that stays within INT stays INT, as functions such as ROUND(x, 1 + 1)
        // take it).
        if (!sign) {
            const std::size_t left = lone_literal(v, before) ? v.integer_digits(before) : 0;
            const std::size_t right = v.integer_digits(after);
            if (left > 0 && right > 0) {
                std::vector<std::size_t> run{before};
                for (std::size_t k = before;;) {
                    const std::size_t op = v.previous(k), p = v.previous(op);
                    if (!v.is_additive_or_product(op) || !v.integer_digits(p) || !lone_literal(v, p)) break;
                    run.push_back(p);
                    k = p;
                }
                for (std::size_t k = after;;) {
                    run.push_back(k);
                    const std::size_t op = v.next(k), n = v.next(op);
                    if (!v.is_additive_or_product(op) || !v.integer_digits(n)) break;
                    k = n;
                }
                // For numbers of 2 or more a + b <= a * b: the product bounds the run's value.
                long double bound = 1;
                for (std::size_t k : run) bound *= std::max(std::stold(v.tokens()[k].text), 2.0L);
                if (bound > 2147483647.0L) literals.insert(literals.end(), run.begin(), run.end());
            } else if (left >= 5) {
                literals.push_back(before);
            } else if (right >= 5) {
                literals.push_back(after);
            }
        }
        if (after != npos && is_first[after]) {
            std::size_t last = after;
            for (std::size_t dot = v.next(last); v.is_symbol(dot, L'.'); dot = v.next(last)) last = v.next(dot);
            if (last != npos && first_of[last] == after) widen.push_back(last);
        }
    }
    widen_compared_floats(v, first_of, is_first, single, widen);
    widen_joined_singles(v);
    widen_union_singles(v);
    std::sort(widen.begin(), widen.end());
    widen.erase(std::unique(widen.begin(), widen.end()), widen.end());
    for (std::size_t k : widen)
        v.put(k, v.output_of(k) + (single[k] ? L"::float8" : unsigned_[k] ? L"::numeric" : L"::bigint"));
    std::sort(literals.begin(), literals.end());
    literals.erase(std::unique(literals.begin(), literals.end()), literals.end());
    for (std::size_t k : literals) v.put(k, v.output_of(k) + L"::bigint");
}

namespace {

// Whether MySQL reads the text as the number PostgreSQL reads: digits with a sign, a point and
// an exponent, blanks around. PostgreSQL also reads words ('inf', 'Infinity', 'NaN'), and newer
// servers '0x1A' and '1_000', where MySQL reads the digits before them or 0.
bool reads_as_number(const std::wstring& text)
{
    std::size_t k = 0;
    auto digits = [&] {
        const std::size_t from = k;
        while (k < text.size() && text[k] >= L'0' && text[k] <= L'9') ++k;
        return k - from;
    };
    while (k < text.size() && text[k] == L' ') ++k;
    if (k < text.size() && (text[k] == L'+' || text[k] == L'-')) ++k;
    std::size_t count = digits();
    if (k < text.size() && text[k] == L'.') {
        ++k;
        count += digits();
    }
    if (count == 0) return false;
    if (k < text.size() && (text[k] == L'e' || text[k] == L'E')) {
        ++k;
        if (k < text.size() && (text[k] == L'+' || text[k] == L'-')) ++k;
        if (digits() == 0) return false;
    }
    while (k < text.size() && text[k] == L' ') ++k;
    return k == text.size();
}

[[noreturn]] void refuse_numeric_text(const std::wstring& text)
{
    pgs_view_refuse(L"it reads the text '" + text +
                    L"' as a number, which MySQL reads otherwise than PostgreSQL (0 for 'inf' or 'NaN', where "
                    L"PostgreSQL reads infinity or not-a-number)");
}

// Whether first..last is a number in MySQL: an integer, a decimal of a told scale, a FLOAT or
// a DOUBLE.
bool is_number(const pgs_view_context& v, std::size_t first, std::size_t last)
{
    return first != npos && last != npos && first <= last &&
           (v.is_integer_operand(first, last) || v.float_kind_of(first, last) != pgs_view_float_kind::none ||
            v.operand_scale(first, last) >= 0);
}

// A quoted literal compared (= < <= > >= <> != BETWEEN IN) with a number, a column or a call
// or a parenthesized expression, that MySQL does not read as PostgreSQL does: refused.
void compared_numeric_texts(const pgs_view_context& v)
{
    std::vector<pgs_view_range> numbers;
    for (const udb_view_name& n : v.names())
        if (n.role == udb_name_role::column && !v.is_symbol(n.parts.back(), L'*') &&
            is_number(v, n.parts.front(), n.parts.back()))
            numbers.emplace_back(n.parts.front(), n.parts.back());
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        std::size_t end = npos;
        // (a + b), CASE ... END, f(x); not a call's own parentheses.
        if ((v.is_symbol(i, L'(') && !v.is_call(v.previous(i))) || v.is_word(i, L"case"))
            end = v.group_end(i);
        else if (v.is_call(i))
            end = v.group_end(v.next(i));
        if (end != npos && end != v.next(i) && is_number(v, i, end)) numbers.emplace_back(i, end);
    }
    for (const auto& [first, last] : numbers)
        for (std::size_t t : v.compared_literals(first, last))
            if (!reads_as_number(v.tokens()[t].value)) refuse_numeric_text(v.tokens()[t].value);
}

// A FLOAT(M,D) or DOUBLE(M,D) column is a float in MySQL, written with D decimals: it computes
// with the float's double (a FLOAT(10,2) of 19.99 is 19.9899997711) and rounds the result to
// the operands' decimals (19.99 * 1.19 is 23.79), compares the double (19.99 equals neither a
// FLOAT of 19.99 nor 5.00 the number 5.00) and sums and averages doubles; PostgreSQL holds it as
// a NUMERIC(M,D) (23.7881). In arithmetic, compared with anything but such a column, or in a
// call other than MIN, MAX, COUNT, COALESCE, IFNULL, CONCAT and a CAST to CHAR, it is refused.
void fixed_decimal_operands(const pgs_view_context& v)
{
    // A DOUBLE(M,D) keeps its mark; a FLOAT(M,D) arrives as a NUMERIC(M,D), a decimal of D
    // places that fits a FLOAT as no other does.
    auto fixed_column = [&](const udb_view_name& n) {
        return v.reads_any(n, &pgs_view_names::relation::fixed_decimals) ||
               (v.reads_any(n, &pgs_view_names::relation::within_floats) && v.exact_scale(n) > 0);
    };
    auto fixed = [&](std::size_t first, std::size_t last) {
        if (first == npos || last == npos) return false;
        for (const udb_view_name& n : v.names())
            if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last)
                return fixed_column(n);
        return false;
    };
    auto arithmetic = [&](std::size_t k, bool before) {
        if (k == npos) return false;
        if (v.is_symbol(k, L'-') || v.is_symbol(k, L'+'))  // not a sign
            return !before || v.ends_value(v.previous(k));
        return v.is_symbol(k, L'*') || v.is_symbol(k, L'/') || v.is_symbol(k, L'%') || v.infix_word(k, L"div") ||
               v.infix_word(k, L"mod");
    };
    // The calls that take its value as it is (CONCAT writes its D decimals, as a CAST to CHAR does).
    static const wchar_t* const carrying[] = {L"min",    L"max",       L"count", L"coalesce",
                                              L"ifnull", L"concat", L"concat_ws"};
    for (const udb_view_name& n : v.names()) {
        if (n.role != udb_name_role::column || v.is_symbol(n.parts.back(), L'*')) continue;
        const std::size_t first = n.parts.front(), last = n.parts.back();
        if (!fixed(first, last)) continue;
        const std::wstring& name = v.tokens()[last].value;
        if (arithmetic(v.previous(first), true) || arithmetic(v.next(last), false))
            pgs_view_refuse(L"it computes with the FLOAT(M,D) or DOUBLE(M,D) column " + name +
                            L", which MySQL computes as a float rounded to its decimals and PostgreSQL as a NUMERIC");
        // The call it is an argument of.
        std::size_t k = v.previous(first);
        for (int depth = 0; k != npos; k = v.previous(k)) {
            if (v.is_symbol(k, L')'))
                ++depth;
            else if (v.is_symbol(k, L'(') && depth-- == 0)
                break;
        }
        if (k != npos && v.is_call(v.previous(k))) {
            const std::size_t call = v.previous(k);
            long length = -1;
            const bool carried =
                std::any_of(std::begin(carrying), std::end(carrying), [&](const wchar_t* w) { return v.is_word(call, w); }) ||
                (v.is_word(call, L"cast") && v.text_cast(k, v.group_end(k), length) != npos);
            if (!carried)
                pgs_view_refuse(L"it calls " + v.tokens()[call].text + L" of the FLOAT(M,D) or DOUBLE(M,D) column " +
                                name + L", which MySQL computes with as a float (ROUND(0.25, 1) is 0.2, SUM adds "
                                L"floats) and PostgreSQL as a NUMERIC");
        }
        // What it is compared with: the operand after the operator, or the column before it.
        std::vector<pgs_view_range> others;
        k = v.next(last);
        if (v.comparison_symbol(k)) {
            while (v.comparison_symbol(k)) k = v.next(k);
            others.emplace_back(k, v.operand_end(k));
        }
        k = v.previous(first);
        if (v.comparison_symbol(k)) {
            while (v.comparison_symbol(k)) k = v.previous(k);
            std::size_t start = k;
            for (const udb_view_name& m : v.names())
                if (m.role == udb_name_role::column && m.parts.back() == k) start = m.parts.front();
            others.emplace_back(start, k);
        }
        k = v.next(last);
        if (v.is_word(k, L"not")) k = v.next(k);
        if (v.is_word(k, L"between")) {
            others.emplace_back(v.next(k), v.next(k));
        } else if (v.is_word(k, L"in") && v.is_symbol(v.next(k), L'(')) {
            const std::size_t open = v.next(k);
            for (const pgs_view_range& a : v.arguments(open, v.group_end(open))) others.push_back(a);
        }
        for (const auto& [a, b] : others)
            if (!fixed(a, b))
                pgs_view_refuse(L"it compares the FLOAT(M,D) or DOUBLE(M,D) column " + name +
                                L" with another value, which MySQL compares with the float's double (19.99 is "
                                L"19.9899997711) and PostgreSQL as a NUMERIC");
    }
}

}  // namespace

// MySQL computes with a text in + - * / as a double ('1.5' * 1.005 is 1.5074999999999998,
// '0.1' + 0.2 is 0.30000000000000004); PostgreSQL reads a quoted literal as the other
// operand's type (numeric there): such a literal becomes float8. One MySQL reads otherwise
// than PostgreSQL (MySQL's 'inf' is 0), there or compared with a number, is refused.
void pgs_view_text_operands(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_symbol(i, L'+') && !v.is_symbol(i, L'-') && !v.is_symbol(i, L'*') && !v.is_symbol(i, L'/') &&
            !v.is_symbol(i, L'%'))
            continue;
        const std::size_t before = v.previous(i), after = v.next(i);
        if (before == npos || !v.ends_value(before)) continue;            // a sign
        if (v.is_symbol(i, L'*') && v.is_symbol(before, L'.')) continue;  // t.*
        std::size_t first = before;  // 'a' 'b' is one literal, written at its first token
        while (v.tokens()[first].kind == udb_token_kind::string && v.previous(first) != npos &&
               v.tokens()[v.previous(first)].kind == udb_token_kind::string)
            first = v.previous(first);
        for (std::size_t k : {before, after})
            if (k != npos && v.tokens()[k].kind == udb_token_kind::string && !reads_as_number(v.tokens()[k].value))
                refuse_numeric_text(v.tokens()[k].value);
        if (v.is_symbol(i, L'%')) continue;
        if (v.tokens()[first].kind == udb_token_kind::string) v.put(first, v.output_of(first) + L"::float8");
        if (after != npos && v.tokens()[after].kind == udb_token_kind::string)
            v.put(after, v.output_of(after) + L"::float8");
    }
    compared_numeric_texts(v);
    // A FLOAT(M,D) or DOUBLE(M,D) beside a number, as a text is, has MySQL's meaning only where
    // it is not computed with.
    fixed_decimal_operands(v);
}

namespace {

// MySQL writes a quotient of integers and decimals with 4 decimals more than its dividend's,
// PostgreSQL with 16 digits or more: where the text tells neither the dividend's decimals nor
// that either operand is a double (or a text, which MySQL divides as one), the quotient is
// refused, as an average of such a value is. (A text rewritten without the run's relations
// tells no column's kind, and is rewritten as it stands.)
void refuse_untold_quotient(const pgs_view_context& v, std::size_t slash, std::size_t divisor, std::size_t divisor_end)
{
    const std::size_t start = v.dividend_start(slash);
    if (start == npos || !v.run_names()) return;
    const std::size_t last = v.previous(slash);
    bool quotient = false;
    if (v.expr_scale(start, last, &quotient) >= 0) return;
    if (v.computes_in_doubles(start, last) || v.computes_in_doubles(divisor, divisor_end)) return;
    pgs_view_refuse(L"it divides a value whose decimals cannot be told, which MySQL writes with " +
                    std::to_wstring(v.quotient_decimals()) + L" decimals more than them");
}

}  // namespace

// MySQL's / never cuts a fraction (7 / 2 is 3.5000); PostgreSQL's does between integers.
// An integer divisor becomes numeric, so both read 3.5; a divisor of 0 gives NULL in both
// (for % too).
//
// MySQL computes a quotient of integers and decimals to the operands' scales and 4, rounded
// up to a multiple of 9 digits, and cuts the rest (2 / 3 is 0.666666666 within, so
// 2 / 3 * 1000000000000 is 666666666000.0000 and FLOOR(2 / 3 * 3) is 1); PostgreSQL goes on
// with 20 digits. Where both operands' scales are told, the quotient is cut likewise:
// trunc(a / b, 9) (a dividend that is a quotient or an average counts its own digits,
// (2 / 3) / 7 has 18).
//
// MariaDB stores % as MOD, which PostgreSQL writes %: the same remainder, with the sign of
// the dividend, of integers and decimals alike. MySQL's DIV divides and cuts toward zero
// (-7 DIV 2 is -3, 7.5 DIV 2 is 3), as PostgreSQL's div(a, b) does: a DIV b becomes
// div(a, nullif(b, 0)) over the dividend MySQL reads (the operands before it joined by
// * % MOD DIV). A dividend holding a / is refused: its quotient's digits are cut apart.
void pgs_view_divisions(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        const bool divide = v.is_symbol(i, L'/');
        const bool mod = v.infix_word(i, L"mod"), div = v.infix_word(i, L"div");
        if (!divide && !mod && !div && !v.is_symbol(i, L'%')) continue;
        const std::size_t first = v.next(i);
        const std::size_t end = v.operand_end(first);
        if (end == npos) pgs_view_refuse(L"it divides by something that cannot be told apart");
        not_zero(v, first, end, divide);
        if (divide) refuse_untold_quotient(v, i, first, end);
        if (mod) v.put(i, L"%");
        if (!div) continue;
        const std::size_t start = v.dividend_start(i);
        if (start == npos) pgs_view_refuse(L"it divides with DIV something that cannot be told apart");
        for (const std::size_t k : pgs_view_top_level(v, start, i))
            if (v.is_symbol(k, L'/'))
                pgs_view_refuse(L"it divides with DIV a quotient, whose digits MySQL cuts otherwise than PostgreSQL");
        v.put(start, L"div(" + v.output_of(start));
        v.put(i, L",");
        v.put(end, v.output_of(end) + L")");
    }
}

// A comparison (or AND, OR, NOT, IN, LIKE, IS, EXISTS, TRUE) that is a whole result column
// is a number in MySQL, 1 or 0, and a boolean in PostgreSQL, which reads t or f: such a
// column becomes (...)::int.
void pgs_view_truth_values(pgs_view_context& v)
{
    for (const auto& [first, last, scope] : v.select_items()) {
        if (v.is_word(first, L"case") && v.group_end(first) == last) {
            case_truths(v, first, last);
            continue;
        }
        if (!v.is_truth(first, last)) continue;
        v.put(first, L"(" + v.output_of(first));
        v.put(last, v.output_of(last) + L")::int");
    }
}

// The calls that repeat an argument, written once every other pass is done and the
// innermost first, so that an outer one repeats the inner one's rewritten text.
// MySQL's LOG(B, X) is ln(X) / ln(B) in doubles, NULL for B = 1 and for B or X of 0 or
// less; PostgreSQL's log(b, x) computes in numeric (LOG(10, 1000) is 2.9999999999999996 in
// MySQL, 3.0000000000000000 there) and fails for 0 or less. SQRT of a negative number is
// NULL in MySQL, an error in PostgreSQL, as are ACOS and ASIN outside -1..1; so is SUBSTR
// with a negative length, '' in MySQL.
// A repeated argument PostgreSQL would compute anew each time it is written (RAND()) is
// refused.
void pgs_view_repeated_arguments(pgs_view_context& v)
{
    // The wrapped arguments first, the innermost first (each within those around it).
    std::vector<pgs_view_wrap> wraps = v.wraps;
    std::stable_sort(wraps.begin(), wraps.end(),
                     [](const pgs_view_wrap& a, const pgs_view_wrap& b) { return a.last - a.first < b.last - b.first; });
    for (const pgs_view_wrap& w : wraps) {
        v.put(w.first, w.before + v.output_of(w.first));
        v.put(w.last, v.output_of(w.last) + w.after);
    }
    // Calls by their name's token, texts by their first token; at one token the call is
    // within the text, and goes first.
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (token, 0 for a call or 1 + a text's index)
    for (std::size_t i : v.repeated) order.emplace_back(i, 0);
    for (std::size_t k = 0; k < v.float_texts.size(); ++k) order.emplace_back(v.float_texts[k].first, k + 1);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [i, text] : order) {
        if (text) {
            pgs_view_float_text(v, v.float_texts[text - 1]);
            continue;
        }
        const std::size_t open = v.next(i), close = v.group_end(open);
        const auto args = v.arguments(open, close);
        const std::wstring& word = v.tokens()[i].text;
        if (v.is_word(i, L"cast")) {
            decimal_bounds(v, i, open, close);
            continue;
        }
        const bool log = v.is_word(i, L"log"), root = v.is_word(i, L"sqrt");
        const bool arc = v.is_word(i, L"acos") || v.is_word(i, L"asin");
        if (!log && !root && !arc) {
            pgs_view_substr_length(v, i);
            continue;
        }
        const auto repeated = root || arc ? args[0] : args.back();
        if (!log && repeated.first != npos && v.is_volatile(repeated.first, repeated.second))
            pgs_view_refuse(L"it calls " + word +
                            L" of a value computed anew on each call, which cannot be "
                            L"rewritten to give NULL where MySQL does");
        const std::wstring head = v.output_of(i), tail = v.output_of(close);
        bool plain = head.size() >= word.size() && head.compare(head.size() - word.size(), word.size(), word) == 0 &&
                     v.output_of(open) == L"(" && !tail.empty() && tail.front() == L')';
        for (std::size_t a = 0; a < args.size(); ++a) {
            if (args[a].first == npos)
                plain = false;
            else if (a + 1 < args.size() &&
                     (!v.is_symbol(v.next(args[a].second), L',') || v.output_of(v.next(args[a].second)) != L","))
                plain = false;
        }
        if (!plain) pgs_view_refuse(L"it calls " + word + L" in a form that cannot be rewritten");
        std::wstring call;
        if (log) {
            const std::wstring base = v.text_of(args[0].first, args[0].second);
            const std::wstring value = v.text_of(args[1].first, args[1].second);
            call = L"(ln(nullif(greatest((" + value + L")::float8, 0), 0)) / nullif(ln(nullif(greatest((" + base +
                   L")::float8, 0), 0)), 0)";
        } else {
            const std::wstring value = L"(" + v.text_of(args[0].first, args[0].second) + L")::float8";
            call = tk_to_lower(word) + L"(CASE WHEN " + value + (root ? L" >= 0" : L" BETWEEN -1 AND 1") + L" THEN " +
                   value + L" END";
        }
        v.clear(open, close);
        v.put(i, head.substr(0, head.size() - word.size()) + call + tail);
    }
}
// ---- calls ----------------------------------------------------------------------------------------

namespace {

// LOG(x) is the natural logarithm in MySQL (PostgreSQL's is to base 10), NULL for 0 or less;
// LOG(B, X) is written once the rest is done (pgs_view_repeated_arguments).
void log_call(pgs_view_context& v, const pgs_view_call& c)
{
    const std::size_t count = v.arguments(c.open, c.close).size();
    if (count == 1) {
        v.put(c.name, L"ln");
        positive_double(v, c.open, c.close);
    } else if (count == 2) {
        v.repeated.push_back(c.name);
    }
}

// LN and LOG10 of one argument: NULL for 0 or less; of more, as PostgreSQL reads them, in doubles.
void logarithm_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.arguments(c.open, c.close).size() == 1)
        positive_double(v, c.open, c.close);
    else
        in_doubles(v, c.open, c.close);
}

// PostgreSQL has no log2: ln(x) / ln(2), as MySQL computes it.
void log2_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.arguments(c.open, c.close).size() != 1) return;
    v.put(c.name, L"(ln");
    positive_double(v, c.open, c.close);
    v.put(c.close, v.output_of(c.close) + L" / ln(2::float8))");
}

// SQRT, ACOS and ASIN of one argument repeat it (NULL outside their domain), written once the
// rest is done; SQRT of more, as PostgreSQL reads it, in doubles.
void root_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.arguments(c.open, c.close).size() == 1)
        v.repeated.push_back(c.name);
    else if (v.is_word(c.name, L"sqrt"))
        in_doubles(v, c.open, c.close);
}

// Of an integer, the integer itself: PostgreSQL would compute it in doubles (a BIGINT of 19
// digits came back as 9.22337203685478e+18). CEIL of a double above -1 is -0 in PostgreSQL and 0
// in MySQL: + 0 makes it 0.
//
// CEIL and FLOOR of a FLOAT or DOUBLE are a double of 0 decimals in MySQL, and a quotient or
// an average of one a double of 4 decimals, which MySQL writes cut to them (CEIL(f) / 3 is
// 0.6667, AVG(FLOOR(d)) 1.5000); PostgreSQL writes the double's every digit. Refused there;
// and where MySQL keeps it in a temporary table (GROUP BY, DISTINCT, LIMIT, UNION, an aggregate
// or a window), which holds it within 17 digits (FLOOR of -3.4e38 is -100000000000000000).
void ceil_call(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    if (args.size() != 1 || args[0].first == npos) return;
    if (v.float_kind_of(args[0].first, args[0].second) != pgs_view_float_kind::none) {
        if (v.in_temporary_table(c.name))
            pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                            L" of a FLOAT or DOUBLE where MySQL keeps it in a temporary table, within 17 digits");
        for (std::size_t k = 0; k < v.tokens().size(); ++k) {
            bool within = false;
            if (v.is_symbol(k, L'/')) {
                const std::size_t start = v.dividend_start(k), end = v.operand_end(v.next(k));
                within = start != npos && end != npos && start <= c.name && c.close <= end;
            } else if (v.is_word(k, L"avg") && v.is_symbol(v.next(k), L'(') && k != c.name) {
                const std::size_t close = v.group_end(v.next(k));
                within = close != npos && k < c.name && c.close < close;
            }
            if (within)
                pgs_view_refuse(L"it divides or averages " + v.tokens()[c.name].text +
                                L" of a FLOAT or DOUBLE, a double MySQL writes cut to 4 decimals there");
        }
    }
    if (v.is_integer_operand(args[0].first, args[0].second)) {
        v.wraps.push_back({args[0].first, args[0].second, L"(", L")::numeric"});
    } else if (!v.is_word(c.name, L"floor")) {
        v.put(c.name, L"(" + v.output_of(c.name));
        v.put(c.close, v.output_of(c.close) + L" + 0)");
    }
}

// MOD(x, 0) is NULL in MySQL, an error in PostgreSQL.
void mod_call(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    if (args.size() == 2 && args[1].first != npos) not_zero(v, args[1].first, args[1].second, false);
}

void in_doubles_call(pgs_view_context& v, const pgs_view_call& c)
{
    in_doubles(v, c.open, c.close);
}

// What a rule wrote before the function's name, which stays where the name is written anew
// (the parenthesis of a deviation's double).
std::wstring written_before(const pgs_view_context& v, std::size_t name)
{
    const std::wstring out = v.output_of(name);
    const std::wstring& word = v.tokens()[name].text;
    return out.ends_with(word) ? out.substr(0, out.size() - word.size()) : std::wstring();
}

// ROUND(x, d) and TRUNCATE(x, d) of a deviation, or of a computation with one, a double MySQL
// rounds as one: x times 10^d rounded half to even (ROUND(0.25e0, 1) is 0.2) or cut, then
// divided again. PostgreSQL's round and trunc of float8 do the same, where its numeric round
// would give 0.3: x (numeric here, the double's exact digits) goes through them, and the result
// has d decimals as MySQL writes it. True when the call is written so.
bool deviation_round(pgs_view_context& v, const pgs_view_call& c, const std::vector<pgs_view_range>& args,
                     bool truncate)
{
    if (args.empty() || args.size() > 2 || args[0].first == npos || !v.holds_deviation(args[0].first, args[0].second))
        return false;
    if (args.size() == 2 && (!v.is_whole_number(args[1], 0) || v.tokens()[args[1].first].text.size() > 2))
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" of a deviation, a double MySQL rounds as one, to other than a number of places written out");
    const std::wstring places = args.size() == 2 ? v.tokens()[args[1].first].text : L"0";
    const std::wstring scale = L"1e" + places + L"::float8";
    const std::wstring function = truncate ? L"trunc" : L"round";
    v.put(c.name, written_before(v, c.name) + function + L"((" + function + L"(");
    // Before the comma (or the closing parenthesis): the deviation's own rule writes after it.
    const std::wstring divided = L")::float8 * " + scale + L") / " + scale + L")::numeric";
    const std::size_t after = v.next(args[0].second);
    v.put(after, divided + (args.size() == 1 ? L", 0" : L"") + v.output_of(after));
    return true;
}

// ROUND(x, d) and TRUNCATE(x, d) of a FLOAT or DOUBLE (or of a text, which MySQL reads as a
// double): PostgreSQL has no such function of a double; MySQL rounds the double's own value
// (ROUND(1.25e0, 1) is 1.2), where numeric would round the decimal (1.3). Refused, but for a
// deviation (above); of an integer or a decimal PostgreSQL's numeric function gives
// MySQL's value (TRUNCATE is trunc).
void round_call(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    const bool truncate = v.is_word(c.name, L"truncate");
    // An integer of a deviation (SIGN(STD(x))) is an integer.
    const bool integer = !args.empty() && args[0].first != npos && v.is_integer_operand(args[0].first, args[0].second);
    if (!integer && deviation_round(v, c, args, truncate)) return;
    if ((args.size() == 2 || truncate) && !integer && !args.empty() && args[0].first != npos &&
        (v.float_kind_of(args[0].first, args[0].second) != pgs_view_float_kind::none ||
         v.reads_column_of(args[0].first, args[0].second, &pgs_view_names::relation::texts, true)))
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" of a FLOAT, a DOUBLE or a text, which MySQL rounds as a double and PostgreSQL has no "
                        L"such function of");
    if (truncate) {
        if (args.size() != 2) pgs_view_refuse(L"it calls " + v.tokens()[c.name].text + L" without two arguments");
        v.put(c.name, written_before(v, c.name) + L"trunc");
    }
    integer_round(v, c.open, c.close);
}

// COUNT of more than one argument (COUNT(DISTINCT a, b)) counts the rows where none is NULL in
// MySQL; PostgreSQL has no such COUNT.
void count_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.arguments(c.open, c.close).size() > 1)
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text + L" of more than one value, which PostgreSQL has not");
}

// ATAN(y, x) is ATAN2 in MySQL; PostgreSQL's atan takes one argument.
void atan_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.arguments(c.open, c.close).size() == 2) v.put(c.name, L"atan2");
}

void deviation_call(pgs_view_context& v, const pgs_view_call& c)
{
    deviation(v, c.name, c.open, c.close);
}

constexpr pgs_view_function_rule numeric_calls[] = {
    {L"log", log_call, L"LOG(x) is ln in MySQL, NULL at 0 or less; LOG(B, X) ln(X) / ln(B) in doubles"},
    {L"ln", logarithm_call, L"NULL at 0 or less in MySQL, an error in PostgreSQL"},
    {L"log10", logarithm_call, L"NULL at 0 or less in MySQL, an error in PostgreSQL"},
    {L"log2", log2_call, L"PostgreSQL has no LOG2: ln(x) / ln(2)"},
    {L"sqrt", root_call, L"NULL below 0 in MySQL, an error in PostgreSQL"},
    {L"acos", root_call, L"NULL outside -1..1 in MySQL, an error in PostgreSQL"},
    {L"asin", root_call, L"NULL outside -1..1 in MySQL, an error in PostgreSQL"},
    {L"exp", in_doubles_call, L"computed in doubles in MySQL, in numeric of a numeric in PostgreSQL"},
    {L"pow", in_doubles_call, L"computed in doubles in MySQL, in numeric of a numeric in PostgreSQL"},
    {L"power", in_doubles_call, L"computed in doubles in MySQL, in numeric of a numeric in PostgreSQL"},
    {L"round", round_call, L"ROUND(15, 2) of an integer is 15 in MySQL, 15.00 in PostgreSQL; of a double refused"},
    {L"truncate", round_call, L"trunc in PostgreSQL: of an integer the integer; of a double refused"},
    {L"count", count_call, L"alike, of one value or *"},
    {L"sum", pgs_view_as_is, L"alike; integers add in 64 bits and FLOATs in doubles (the wide-integers pass)"},
    {L"avg", pgs_view_as_is, L"alike; its digits and scale by the exact-averages and exact-quotients passes"},
    {L"min", pgs_view_as_is, L"alike (texts compare by PostgreSQL's collation)"},
    {L"max", pgs_view_as_is, L"alike (texts compare by PostgreSQL's collation)"},
    {L"abs", pgs_view_as_is, L"alike; of an INT in 64 bits (the wide-integers pass)"},
    {L"sign", sign_call, L"an integer in MySQL, a double of an integer in PostgreSQL"},
    {L"sin", in_doubles_call, L"computed in doubles in both"},
    {L"cos", in_doubles_call, L"computed in doubles in both"},
    {L"tan", in_doubles_call, L"computed in doubles in both"},
    {L"cot", in_doubles_call, L"computed in doubles in both"},
    {L"atan", atan_call, L"computed in doubles in both; ATAN(y, x) is atan2"},
    {L"atan2", in_doubles_call, L"computed in doubles in both"},
    {L"degrees", in_doubles_call, L"computed in doubles in both"},
    {L"radians", in_doubles_call, L"computed in doubles in both"},
    {L"ceil", ceil_call, L"of an integer exact (PostgreSQL computes it in doubles); of a double never -0"},
    {L"ceiling", ceil_call, L"of an integer exact (PostgreSQL computes it in doubles); of a double never -0"},
    {L"floor", ceil_call, L"of an integer exact (PostgreSQL computes it in doubles)"},
    {L"mod", mod_call, L"MOD(x, 0) is NULL in MySQL, an error in PostgreSQL"},
    {L"cast", [](pgs_view_context& v, const pgs_view_call& c) { number_cast(v, c.name, c.open, c.close); },
     L"CAST AS FLOAT is a single in MySQL; AS DECIMAL(p, s) held within the type's bounds"},
    {L"std", deviation_call, L"the population's, computed in doubles in MySQL"},
    {L"stddev", deviation_call, L"the population's, computed in doubles in MySQL"},
    {L"stddev_pop", deviation_call, L"computed in doubles in MySQL, in numeric in PostgreSQL"},
    {L"stddev_samp", deviation_call, L"computed in doubles in MySQL, in numeric in PostgreSQL"},
    {L"variance", deviation_call, L"the population's, computed in doubles in MySQL"},
    {L"var_pop", deviation_call, L"computed in doubles in MySQL, in numeric in PostgreSQL"},
    {L"var_samp", deviation_call, L"computed in doubles in MySQL, in numeric in PostgreSQL"},
};

}  // namespace

std::span<const pgs_view_function_rule> pgs_view_numeric_calls()
{
    return numeric_calls;
}
