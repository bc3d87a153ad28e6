#include "pg_target/pgs_view_rules.h"

#include <algorithm>

#include "TK/tk_strings.h"

namespace {

constexpr std::size_t npos = pgs_view_npos;

// first..last written as round(first..last, scale).
void round_to(pgs_view_context& v, std::size_t first, std::size_t last, int scale)
{
    v.put(first, L"round(" + v.output_of(first));
    v.put(last, v.output_of(last) + L", " + std::to_wstring(scale) + L")");
}

// A quotient or average of `scale` decimals past 30: MySQL writes it with 30, MariaDB with up to 38
// (DECIMAL(65,30) / 7 has 34 there); which of them the source is the text does not tell.
void refuse_past_30(int scale)
{
    if (scale > 30)
        pgs_view_refuse(L"it divides to " + std::to_wstring(scale) +
                        L" decimals, past MySQL's 30, which MySQL and MariaDB round otherwise");
}

// Functions whose value is a text in MySQL and in PostgreSQL's rewriting alike.
const wchar_t* const text_functions[] = {
    L"concat", L"concat_ws", L"lower",  L"upper",   L"lcase",       L"ucase", L"substr",    L"substring",
    L"left",   L"right",     L"trim",   L"ltrim",   L"rtrim",       L"lpad",  L"rpad",      L"replace",
    L"repeat", L"reverse",   L"md5",    L"hex",     L"date_format", L"space", L"substring_index"};

// Whether first..last is a text in MySQL (a quoted literal, a text column, a call of a text
// function, CAST AS CHAR, CASE of such values), or NULL, which has no type of its own.
bool text_or_null(const pgs_view_context& v, std::size_t first, std::size_t last)
{
    if (first == npos || last == npos || first > last) return false;
    if (first == last && (v.tokens()[first].kind == udb_token_kind::string || v.is_word(first, L"null"))) return true;
    if (v.reads_column_of(first, last, &pgs_view_names::relation::texts)) return true;
    if (v.is_word(first, L"case") && v.group_end(first) == last) {
        const auto values = v.case_values(first, last);
        return !values.empty() && std::all_of(values.begin(), values.end(), [&](const pgs_view_range& r) {
            return text_or_null(v, r.first, r.second);
        });
    }
    const std::size_t open = v.next(first);
    if (!v.is_symbol(open, L'(') || v.group_end(open) != last || v.is_symbol(v.previous(first), L'.')) return false;
    pgs_view_text_call call;
    if (v.text_call_at(first, call)) return true;
    return !v.is_word(first, L"cast") && std::any_of(std::begin(text_functions), std::end(text_functions),
                                                      [&](const wchar_t* w) { return v.is_word(first, w); });
}

// Values MySQL joins into one column or value (a UNION's column, CASE's THEN and ELSE): a quoted
// literal beside a number, a date or another value not a text makes MySQL's a text, the literal
// as written ('05' beside an INT stays '05', '2024-1-5' beside a DATE too), where PostgreSQL
// reads the literal as the other's type (5, 2024-01-05): refused.
void refuse_literal_beside_typed(const pgs_view_context& v, const std::vector<pgs_view_range>& values,
                                 const wchar_t* where)
{
    bool literal = false, typed = false;
    for (const auto& [first, last] : values) {
        if (first == last && v.tokens()[first].kind == udb_token_kind::string) literal = true;
        if (!text_or_null(v, first, last)) typed = true;
    }
    if (literal && typed)
        pgs_view_refuse(std::wstring(where) +
                        L" joins a quoted literal with a value that is no text, which MySQL makes a text holding the "
                        L"literal as written and PostgreSQL a value of the other's type");
}

}  // namespace

// MySQL's product of decimals has the operands' scales added, up to 30 (MariaDB rounds past
// 38); PostgreSQL keeps every decimal. A product whose scale would pass 30 is refused.
void pgs_view_decimal_products(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_symbol(i, L'*')) continue;
        const std::size_t start = v.dividend_start(i), end = v.operand_end(v.next(i));
        if (start == npos || end == npos) continue;
        const int scale = v.expr_scale(start, end, nullptr);
        if (scale > 30)
            pgs_view_refuse(L"it multiplies decimals to " + std::to_wstring(scale) +
                            L" decimals, past MySQL's 30 (MySQL cuts them, PostgreSQL keeps them)");
    }
}

// MySQL's COALESCE (IFNULL, and CASE) of integers and decimals has the largest scale of its arguments
// (COALESCE(NULL, 0) of a DECIMAL(8,2) column prints 0.00); PostgreSQL's the value's: it is
// rounded to that scale where the arguments' scales are told and differ.
void pgs_view_coalesce_scales(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        const bool ifnull = v.is_word(i, L"ifnull");
        if ((!ifnull && !v.is_word(i, L"coalesce")) || v.is_symbol(v.previous(i), L'.')) continue;
        const std::size_t after = v.next(i);
        // IFNULL's call rule wrote it COALESCE.
        if (ifnull && (!v.is_symbol(after, L'(') || !v.output_of(i).ends_with(L"coalesce"))) continue;
        const std::size_t open = v.next(i);
        if (!v.is_symbol(open, L'(')) continue;
        const std::size_t close = v.group_end(open);
        if (close == npos) continue;
        const int scale = v.coalesce_scale(open, close);
        if (scale <= 0) continue;
        bool differ = false;
        for (const auto& [first, last] : v.arguments(open, close))
            if (v.sum_scale(first, last) != scale) differ = true;
        if (!differ) continue;
        v.put(i, L"round(" + v.output_of(i));
        v.put(close, v.output_of(close) + L", " + std::to_wstring(scale) + L")");
    }
    // CASE likewise, over its THEN and ELSE values (NULL among them).
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"case")) continue;
        const std::size_t end = v.group_end(i);
        if (end == npos) continue;
        refuse_literal_beside_typed(v, v.case_values(i, end), L"a CASE");
        std::vector<int> scales;
        std::size_t branch = npos;
        bool told = true;
        for (std::size_t k = v.next(i); k != npos && k <= end; k = v.next(k)) {
            const bool stop = k == end || v.is_word(k, L"when") || v.is_word(k, L"else");
            if (stop && branch != npos) {
                const std::size_t last = v.previous(k);
                if (branch == last && v.is_word(branch, L"null")) {
                    // no scale of its own
                } else {
                    const int s = last >= branch ? v.sum_scale(branch, last) : -1;
                    if (s < 0) told = false;
                    scales.push_back(s);
                }
                branch = npos;
            }
            if (k == end) break;
            if (v.is_word(k, L"then") || v.is_word(k, L"else")) {
                branch = v.next(k);
                continue;
            }
            if (v.is_symbol(k, L'(') || v.is_word(k, L"case")) {
                const std::size_t close = v.group_end(k);
                if (close == npos) break;
                k = close;
            }
        }
        if (!told || scales.empty()) continue;
        const int scale = *std::max_element(scales.begin(), scales.end());
        if (scale <= 0 || std::all_of(scales.begin(), scales.end(), [&](int s) { return s == scale; })) continue;
        v.put(i, L"round(" + v.output_of(i));
        v.put(end, v.output_of(end) + L", " + std::to_wstring(scale) + L")");
    }
}

// Each quotient of operands whose scales are told is cut to MySQL's digits (see divisions),
// once the passes that wrap parts of it (COALESCE's scale) are done.
void pgs_view_quotient_digits(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_symbol(i, L'/')) continue;
        const std::size_t first = v.next(i);
        const std::size_t end = v.operand_end(first);
        const std::size_t start = v.dividend_start(i);
        if (end == npos || start == npos) continue;
        bool inexact = false, divisor_inexact = false;
        int scale = v.expr_scale(start, v.previous(i), &inexact);
        int divisor_scale = v.expr_scale(first, end, &divisor_inexact);
        if (scale < 0 || divisor_scale < 0) continue;
        // An operand that is itself a quotient or an average goes on with its own digits.
        if (inexact) scale = (scale + 8) / 9 * 9;
        if (divisor_inexact) divisor_scale = (divisor_scale + 8) / 9 * 9;
        // The divisor's decimals count too: 1 / 3.000000 goes on for 18 digits.
        const int digits = (scale + divisor_scale + v.quotient_decimals() + 8) / 9 * 9;
        // PostgreSQL divides to 16 significant digits or the operands' scale, whichever has
        // more decimals: a dividend of 13 digits or more (a BIGINT) would keep fewer than
        // MySQL's. The divisor's scale makes it go on for 9 digits past the cut.
        std::wstring divisor = v.output_of(end);
        const std::wstring numeric = L" + 0.0, 0)";
        if (divisor.size() >= numeric.size() &&
            divisor.compare(divisor.size() - numeric.size(), numeric.size(), numeric) == 0)
            divisor.replace(divisor.size() - numeric.size(), numeric.size(),
                            L" + 0e-" + std::to_wstring(digits + 9) + L", 0)");
        v.put(start, L"trunc(" + v.output_of(start));
        v.put(end, divisor + L", " + std::to_wstring(digits) + L")");
    }
}

namespace {

// Whether the query block holding the call at `name` groups (GROUP BY at its own level) with
// no aggregate of DISTINCT values beside it (MariaDB then adds the others' arguments unrounded).
bool groups(const pgs_view_context& v, std::size_t name)
{
    std::size_t select = npos;
    int depth = 0;
    for (std::size_t k = v.previous(name); k != npos; k = v.previous(k)) {
        if (v.is_symbol(k, L')'))
            ++depth;
        else if (v.is_symbol(k, L'(') && --depth < 0)
            depth = 0;  // an enclosing parenthesis: its SELECT is further back
        else if (depth == 0 && v.is_word(k, L"select")) {
            select = k;
            break;
        }
    }
    if (select == npos) return false;
    depth = 0;
    bool grouped = false;
    for (std::size_t k = v.next(select); k != npos; k = v.next(k)) {
        if (v.is_symbol(k, L'(')) {
            if (depth == 0 && v.is_word(v.next(k), L"distinct")) return false;
            ++depth;
        } else if (v.is_symbol(k, L')') && --depth < 0) {
            break;
        } else if (depth == 0 && (v.is_word(k, L"union") || v.is_word(k, L"select"))) {
            break;
        } else if (depth == 0 && v.is_word(k, L"group") && v.is_word(v.next(k), L"by")) {
            grouped = true;
        }
    }
    return grouped;
}

}  // namespace

// SUM and AVG of a quotient or an average where MySQL sorts or buffers their arguments first
// (GROUP BY, DISTINCT, a window) take each argument rounded to its scale (SUM(d / 7) GROUP BY
// of 0.01 four times is 0.005716, not 0.005714): the argument is rounded so, once the
// quotient is cut to MySQL's digits.
void pgs_view_grouped_quotient_sums(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if ((!v.is_word(i, L"avg") && !v.is_word(i, L"sum")) || v.is_symbol(v.previous(i), L'.')) continue;
        const std::size_t open = v.next(i);
        if (!v.is_symbol(open, L'(')) continue;
        const std::size_t close = v.group_end(open);
        if (close == npos) continue;
        std::size_t arg = v.next(open);
        const bool distinct = v.is_word(arg, L"distinct");
        if (distinct) arg = v.next(arg);
        const std::size_t last = v.previous(close);
        if (arg == npos || arg == close || last == npos || last < arg) continue;
        if (!distinct && !v.is_word(v.next(close), L"over") && !groups(v, i)) continue;
        const int scale = v.quotient_scale(arg, last);
        if (scale < 0) continue;
        v.put(arg, L"round(" + v.output_of(arg));
        v.put(last, v.output_of(last) + L", " + std::to_wstring(scale) + L")");
    }
}

// MySQL computes an average of integers and decimals as a quotient (see divisions): to the
// argument's scale and 4, rounded up to a multiple of 9 digits, the rest cut (a quotient's
// carried digits count as its scale). PostgreSQL's average of a scale-0 numeric keeps 16
// significant digits: of 9223372036854775807 and 0 it is 4611686018427387904, where MySQL's is
// 4611686018427387903.5. The argument gets 9 decimals past MySQL's digits, which PostgreSQL's
// division keeps, and the average is cut to MySQL's digits (exact_quotients then rounds a
// view's column to its scale).
void pgs_view_exact_averages(pgs_view_context& v)
{
    // MySQL writes an average of an integer or a decimal with 4 decimals more than its
    // argument's (AVG(x DIV 2) of 1, 2 and 2 is 1.6667); where the text does not tell that
    // scale, PostgreSQL's would be written with another number of decimals: refused. An average
    // of a FLOAT or DOUBLE is a double in both; of a text PostgreSQL refuses it itself.
    auto untold_average = [](const pgs_view_context& v, std::size_t name, std::size_t arg, std::size_t last) {
        if (v.computes_in_doubles(arg, last)) return;
        pgs_view_refuse(L"it calls " + v.tokens()[name].text +
                        L" of a value whose decimals cannot be told, which MySQL writes with " +
                        std::to_wstring(v.quotient_decimals()) + L" decimals more than them");
    };
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"avg") || v.is_symbol(v.previous(i), L'.')) continue;
        const std::size_t open = v.next(i);
        if (!v.is_symbol(open, L'(')) continue;
        const std::size_t close = v.group_end(open);
        if (close == npos) continue;
        std::size_t arg = v.next(open);
        if (v.is_word(arg, L"distinct")) arg = v.next(arg);
        const std::size_t last = v.previous(close);
        if (arg == npos || arg == close || last == npos || last < arg) continue;
        bool inexact = false;
        int scale = v.expr_scale(arg, last, &inexact);
        if (scale < 0) {
            untold_average(v, i, arg, last);
            continue;
        }
        if (inexact) scale = (scale + 8) / 9 * 9;
        const int digits = (scale + v.quotient_decimals() + 8) / 9 * 9;
        std::size_t end = close;
        if (v.is_word(v.next(close), L"over")) {  // AVG(x) OVER (...) | OVER w
            const std::size_t window = v.next(v.next(close));
            end = v.is_symbol(window, L'(') ? v.group_end(window) : window;
            if (end == npos) continue;
        }
        v.put(i, L"trunc(" + v.output_of(i));
        v.put(arg, L"(" + v.output_of(arg));
        v.put(last, v.output_of(last) + L") + 0e-" + std::to_wstring(digits + 9));
        v.put(end, v.output_of(end) + L", " + std::to_wstring(digits) + L")");
    }
}

namespace {

// A key that is a quotient or an average is taken at its scale (MySQL sorts and groups by the
// value it holds, rounded): rounded so, where the text tells its scale. One whose scale it does
// not tell (an operand of a kind not told, computed otherwise than in doubles) is refused.
void key_at_scale(pgs_view_context& v, std::size_t first, std::size_t last, const wchar_t* what)
{
    if (first == npos || last == npos || first > last) return;
    const int scale = v.quotient_scale(first, last);
    if (scale >= 0) {
        refuse_past_30(scale);
        round_to(v, first, last, scale);
        return;
    }
    if (v.computes_in_doubles(first, last)) return;
    for (const std::size_t k : pgs_view_top_level(v, first, v.next(last)))
        if (v.is_symbol(k, L'/') || (v.is_word(k, L"avg") && v.is_symbol(v.next(k), L'(')))
            pgs_view_refuse(std::wstring(what) +
                            L" is a quotient or average whose decimals cannot be told, at which MySQL takes it");
}

// The keys of GROUP BY, PARTITION BY and ORDER BY (a query's, a window's): each its first and
// last token (ASC, DESC and WITH ROLLUP left out), and whether a LIMIT follows a query's ORDER BY.
struct key_list {
    std::vector<pgs_view_range> keys;
    bool window = false, order = false, limited = false;
    const wchar_t* what = L"";
};

std::vector<key_list> key_lists(const pgs_view_context& v)
{
    static const wchar_t* const ends[] = {L"having", L"limit",  L"window", L"union", L"except", L"intersect",
                                          L"rows",   L"range",  L"groups", L"for",   L"lock",   L"into",
                                          L"order",  L"with",   L"from",   L"where", L"select"};
    std::vector<key_list> lists;
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        const bool group = v.is_word(i, L"group"), partition = v.is_word(i, L"partition"),
                   order = v.is_word(i, L"order");
        if ((!group && !partition && !order) || !v.is_word(v.next(i), L"by")) continue;
        key_list list;
        list.what = group ? L"a GROUP BY key" : partition ? L"a PARTITION BY key" : L"an ORDER BY key";
        list.order = order;
        // Within the parentheses of OVER (...) or of a WINDOW's definition.
        int depth = 0;
        for (std::size_t k = v.previous(i); k != npos; k = v.previous(k)) {
            if (v.is_symbol(k, L')')) {
                ++depth;
            } else if (v.is_symbol(k, L'(') && --depth < 0) {
                list.window = v.is_word(v.previous(k), L"over") || v.is_word(v.previous(k), L"as");
                break;
            }
        }
        if (partition && !list.window) continue;  // a table's PARTITION (...) is none
        std::size_t first = npos, last = npos, k = v.next(v.next(i));
        auto finish = [&] {
            if (first != npos) list.keys.emplace_back(first, last);
            first = last = npos;
        };
        for (; k != npos; k = v.next(k)) {
            if (v.is_symbol(k, L')') || v.is_symbol(k, L';') ||
                std::any_of(std::begin(ends), std::end(ends), [&](const wchar_t* w) { return v.is_word(k, w); }))
                break;
            if (v.is_symbol(k, L',')) {
                finish();
                continue;
            }
            if (v.is_word(k, L"asc") || v.is_word(k, L"desc")) continue;
            if (first == npos) first = k;
            if (v.is_symbol(k, L'(') || v.is_word(k, L"case")) {
                const std::size_t end = v.group_end(k);
                if (end == npos) break;
                k = end;
            }
            last = k;
        }
        finish();
        list.limited = order && !list.window && v.is_word(k, L"limit");
        lists.push_back(std::move(list));
    }
    return lists;
}

// MySQL groups, partitions and sorts by a quotient or an average at its scale (bytes / 1048576 of
// 1048575 and of 1048576 are one group, 1.0000), counts its distinct values so (COUNT(DISTINCT
// a / 3)) and compares NULLIF's arguments so (NULLIF(1 / 3, 0.3333) is NULL); PostgreSQL holds it
// with more digits. Each such key and argument is rounded to its scale. A query's ORDER BY without
// a LIMIT only orders: one whose scale is not told is left as it is there.
void keyed_quotients(pgs_view_context& v)
{
    for (const key_list& list : key_lists(v))
        for (const auto& [first, last] : list.keys) {
            if (list.order && !list.window && !list.limited && v.quotient_scale(first, last) < 0) continue;
            key_at_scale(v, first, last, list.what);
        }
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (v.is_symbol(v.previous(i), L'.')) continue;
        const bool count = v.is_word(i, L"count"), nullif = v.is_word(i, L"nullif");
        if ((!count && !nullif) || !v.is_symbol(v.next(i), L'(')) continue;
        const std::size_t open = v.next(i), close = v.group_end(open);
        if (close == npos) continue;
        if (count) {
            const std::size_t distinct = v.next(open);
            if (!v.is_word(distinct, L"distinct") || v.next(distinct) == close) continue;
            for (const auto& [first, last] : v.arguments(distinct, close))
                key_at_scale(v, first, last, L"an argument of COUNT(DISTINCT ...)");
            continue;
        }
        const auto args = v.arguments(open, close);
        if (args.size() != 2 || args[0].first == npos || args[1].first == npos) continue;
        // Beside a FLOAT, a DOUBLE or a text MySQL compares in doubles (see compared_quotients).
        if (v.computes_in_doubles(args[0].first, args[0].second) ||
            v.computes_in_doubles(args[1].first, args[1].second))
            continue;
        for (const auto& [first, last] : args) key_at_scale(v, first, last, L"an argument of NULLIF");
    }
}

}  // namespace

// MySQL compares a quotient or an average (=, <, >, <=, >=, <>, !=) at its scale: 1 / 3 =
// 0.3333 is true, and 2 / 3 * 3 = 2. Such an operand of a comparison is rounded to it, unless
// the comparison is in doubles.
void pgs_view_compared_quotients(pgs_view_context& v)
{
    static const wchar_t* const stops[] = {L"and",   L"or",     L"xor",   L"not",    L"where",    L"on",      L"having",
                                           L"when",  L"then",   L"else",  L"end",    L"select",   L"from",    L"group",
                                           L"order", L"limit",  L"union", L"as",     L"is",       L"between", L"in",
                                           L"like",  L"regexp", L"rlike", L"by",     L"distinct", L"exists",  L"case",
                                           L"any",   L"all",    L"some",  L"escape", L"interval"};
    auto stop = [&](std::size_t k) {
        return v.is_symbol(k, L',') || v.is_symbol(k, L';') || v.comparison_symbol(k) ||
               std::any_of(std::begin(stops), std::end(stops), [&](const wchar_t* w) { return v.is_word(k, w); });
    };
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.comparison_symbol(i) || v.comparison_symbol(v.previous(i))) continue;
        std::size_t op_end = i;
        while (v.comparison_symbol(v.next(op_end))) op_end = v.next(op_end);
        // The left operand: back to a '(' it is within, a ',' or a word that ends it.
        std::size_t left = npos;
        bool plain = true;
        for (std::size_t k = v.previous(i); k != npos; k = v.previous(k)) {
            if (v.is_symbol(k, L'(') || stop(k)) break;
            if (v.is_symbol(k, L')')) {
                int depth = 0;
                std::size_t j = k;
                for (; j != npos; j = v.previous(j)) {
                    if (v.is_symbol(j, L')'))
                        ++depth;
                    else if (v.is_symbol(j, L'(') && --depth == 0)
                        break;
                }
                if (j == npos) {
                    plain = false;
                    break;
                }
                k = j;
            }
            left = k;
        }
        // The right operand: on to a ')' it is within, a ',' or a word that ends it.
        std::size_t right = npos;
        for (std::size_t k = v.next(op_end); k != npos; k = v.next(k)) {
            if (v.is_symbol(k, L')') || stop(k)) break;
            if (v.is_symbol(k, L'(')) {
                k = v.group_end(k);
                if (k == npos) {
                    plain = false;
                    break;
                }
            }
            right = k;
        }
        if (!plain) continue;
        const std::pair<std::size_t, std::size_t> sides[] = {{left, v.previous(i)}, {v.next(op_end), right}};
        // Beside a FLOAT, a DOUBLE or a text MySQL compares in doubles, where a quotient has its
        // unrounded 9 decimals (0.6667e0 <= 2 / 3 is false, 2 / 3 = 0.6667 true).
        const bool in_doubles = std::any_of(std::begin(sides), std::end(sides), [&](const auto& side) {
            return side.first != npos && side.second != npos && side.first <= side.second &&
                   v.computes_in_doubles(side.first, side.second);
        });
        if (in_doubles) continue;
        for (const auto& [first, last] : sides) {
            if (first == npos || last == npos || first > last) continue;
            const int scale = v.quotient_scale(first, last);
            if (scale < 0) continue;
            refuse_past_30(scale);
            round_to(v, first, last, scale);
        }
    }
    keyed_quotients(v);
}

// MySQL's quotient of integers and decimals is a decimal of 4 decimals more than the
// dividend's (10 / 3 is 3.3333, 1.50 / 3 is 0.500000), rounded; so is an average
// (AVG(1, 2, 2) is 1.6667), and arithmetic on them keeps MySQL's scales (10 / 3 * 100 is
// 333.3333). PostgreSQL's numeric keeps 16 digits or more: a result column of such
// arithmetic, of operands whose scale the text tells (a table's integer or decimal column,
// a number, COUNT, SUM of such a column), is rounded to MySQL's scale. MySQL carries a
// quotient on with 9 decimals, so a quotient multiplied by 100000 or more may still
// differ in its last digits. Anything else is left as PostgreSQL computes it.
void pgs_view_exact_quotients(pgs_view_context& v)
{
    const int main = v.main_scope();
    for (const auto& [first, last, scope] : v.select_items()) {
        // The view's columns (of each block of its UNION): a derived table's or a
        // subquery's quotient goes on with MySQL's unrounded digits.
        if (main < 0 || scope < 0 ||
            (scope != main && v.scopes()[static_cast<std::size_t>(scope)].union_first != main &&
             !v.read_from_a_temporary_table(scope)))
            continue;
        const int scale = v.quotient_scale(first, last);
        if (scale < 0) continue;
        refuse_past_30(scale);
        round_to(v, first, last, scale);
    }
    // An argument of CONCAT is written with MySQL's scale too (CONCAT(10 / 3) is '3.3333'),
    // and of CAST AS CHAR.
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        pgs_view_text_call call;
        if (!v.text_call_at(i, call)) continue;
        for (const auto& [first, last] : call.args) {
            const int scale = first == npos ? -1 : v.quotient_scale(first, last);
            if (scale < 0) continue;
            refuse_past_30(scale);
            round_to(v, first, last, scale);
        }
    }
}

namespace {

// The blocks of a UNION that read the common table expression whose body it is (WITH
// RECURSIVE): true for each such block, in the union's order; all false for any other UNION.
std::vector<bool> recursive_blocks(const pgs_view_context& v, const pgs_view_union& columns)
{
    std::vector<bool> recursive(columns.size(), false);
    const auto items = v.select_items();
    auto scope_of = [&](const pgs_view_range& r) {
        for (const auto& item : items)
            if (item.first == r.first && item.last == r.second) return item.scope;
        return -1;
    };
    const int first = columns.front().empty() ? -1 : scope_of(columns.front().front());
    if (first < 0) return recursive;
    std::wstring name;
    for (const udb_view_scope& s : v.scopes())
        for (const auto& [cte, block] : s.ctes)
            if (block == first) name = cte;
    if (name.empty()) return recursive;
    for (std::size_t m = 1; m < columns.size(); ++m) {
        const int scope = columns[m].empty() ? -1 : scope_of(columns[m].front());
        if (scope < 0) continue;
        // Its body reads itself under its own name, of no block yet.
        for (const pgs_view_source& e : v.entries(scope))
            if (e.block < 0 && !e.relation && tk_equal_no_case(e.label, name)) recursive[m] = true;
    }
    return recursive;
}

// Whether first..last is just a column of the block's own common table expression (recursive
// blocks read it by its name: no block of theirs tells its kinds).
bool own_column(const pgs_view_context& v, std::size_t first, std::size_t last)
{
    for (const udb_view_name& n : v.names())
        if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last && n.scope >= 0)
            for (const pgs_view_source& e : v.entries(n.scope))
                if (e.block < 0 && !e.relation && v.table_columns(n).empty() &&
                    (n.parts.size() == 1 || tk_equal_no_case(v.part(n, 0), e.key)))
                    return true;
    return false;
}

// Whether a and b are each just a column, the same column of the same table.
bool same_column(const pgs_view_context& v, pgs_view_range a, pgs_view_range b)
{
    auto column = [&](pgs_view_range r) {
        std::vector<std::pair<const pgs_view_names::relation*, std::wstring>> found;
        for (const udb_view_name& n : v.names())
            if (n.role == udb_name_role::column && n.parts.front() == r.first && n.parts.back() == r.second)
                found = v.table_columns(n);
        return found;
    };
    const auto x = column(a), y = column(b);
    return x.size() == 1 && y.size() == 1 && x[0].first == y[0].first && tk_equal_no_case(x[0].second, y[0].second);
}

}  // namespace

// A UNION's column has the largest scale of its blocks' (SELECT 1 UNION SELECT 2.50 gives
// 1.00 and 2.50 in MySQL): each block's value of a smaller scale is rounded to it, where
// every block's scale is told; in the view's own UNION and in those of its derived tables and
// common table expressions. A quoted literal beside a value of another type is refused (see
// refuse_literal_beside_typed).
//
// A recursive common table expression's columns take their types from its blocks that do not
// read it alone: each row its other blocks make is stored in those types, rounded to their
// scale (1.5 then x + 0.25 gives 1.8, 2.1, ...). Such a block's value is rounded to that scale
// each time; where the scale is not told (a text, a date: MySQL cuts or refuses what does not
// fit), a value other than the expression's own column or NULL is refused.
void pgs_view_union_scales(pgs_view_context& v)
{
    for (const pgs_view_union& columns : v.unions()) {
        const std::vector<bool> recursive = recursive_blocks(v, columns);
        for (std::size_t p = 0; p < columns.front().size(); ++p) {
            std::vector<pgs_view_range> values;
            for (const auto& c : columns) values.push_back(c[p]);
            refuse_literal_beside_typed(v, values, L"a UNION's column");
            std::vector<int> scales;
            std::vector<bool> inexacts;
            for (std::size_t m = 0; m < columns.size(); ++m) {
                const auto [first, last] = columns[m][p];
                bool inexact = false;
                // NULL has no scale of its own (-2); nor, here, a recursive block's.
                scales.push_back(recursive[m] || (first == last && v.is_word(first, L"null"))
                                     ? -2
                                     : v.expr_scale(first, last, &inexact));
                inexacts.push_back(inexact);
            }
            const int scale = *std::max_element(scales.begin(), scales.end());
            const bool told = std::none_of(scales.begin(), scales.end(), [](int s) { return s == -1; });
            for (std::size_t m = 0; m < columns.size(); ++m) {
                if (!recursive[m]) continue;
                const auto [first, last] = columns[m][p];
                if ((first == last && v.is_word(first, L"null")) || own_column(v, first, last)) continue;
                // The table's column each of the other blocks gives (a tree read level by level).
                bool same = true;
                for (std::size_t a = 0; a < columns.size(); ++a)
                    if (!recursive[a] && !(columns[a][p].first == columns[a][p].second &&
                                           v.is_word(columns[a][p].first, L"null")))
                        same = same && same_column(v, columns[a][p], columns[m][p]);
                if (same) continue;
                // An integer PostgreSQL's other blocks give it: a value with decimals there fails the
                // view as it is made (an integer's type in one part and numeric's in the other).
                bool integers = scale == 0;
                for (std::size_t a = 0; a < columns.size(); ++a)
                    if (!recursive[a] && scales[a] != -2)
                        integers = integers && v.is_integer_operand(columns[a][p].first, columns[a][p].second);
                if (integers) continue;
                if (!told || scale < 0) {
                    if (v.float_kind_of(first, last) != pgs_view_float_kind::none) continue;
                    pgs_view_refuse(L"a recursive common table expression's column is computed anew in its recursive "
                                    L"part, of a type its first part gives, which MySQL keeps (cutting or refusing "
                                    L"a longer value) and PostgreSQL widens");
                }
                refuse_past_30(scale);
                round_to(v, first, last, scale);
            }
            if (!told || scale <= 0 || scale > 30) continue;
            for (std::size_t m = 0; m < columns.size(); ++m) {
                if (scales[m] == -2 || scales[m] == scale) continue;
                // MySQL computes such a quotient to the column's decimals; PostgreSQL's is rounded
                // to its own scale before it is widened (4.666700 for 4.666667).
                if (inexacts[m])
                    pgs_view_refuse(L"a UNION's column joins a quotient or average with values of more decimals, "
                                    L"to which MySQL computes it");
                const auto [first, last] = columns[m][p];
                round_to(v, first, last, scale);
            }
        }
    }
}

// A quotient or average column of a view MySQL merges into this one goes on unrounded there
// (1 / 3 * 3 of such a column is 0.999999999, not 0.9999), while PostgreSQL's view gives it
// rounded to its scale: a view computing with one is refused. Taken whole as a result column it
// is the same value in both.
void pgs_view_merged_quotients(pgs_view_context& v)
{
    const auto items = v.select_items();
    for (const udb_view_name& n : v.names()) {
        if (n.role != udb_name_role::column || v.is_symbol(n.parts.back(), L'*')) continue;
        const bool whole = std::any_of(items.begin(), items.end(), [&](const pgs_view_select_item& item) {
            return item.first == n.parts.front() && item.last == n.parts.back();
        });
        if (!whole && v.reads_any(n, &pgs_view_names::relation::merged_quotients))
            pgs_view_refuse(L"it computes with '" + v.tokens()[n.parts.back()].value +
                            L"', a quotient or average of a view MySQL merges into this one, or a deviation of "
                            L"another view, where it goes on with every digit (PostgreSQL's view gives it rounded "
                            L"to its scale)");
    }
}

// ---- calls ----------------------------------------------------------------------------------------

namespace {

// COALESCE (and IFNULL, MySQL's COALESCE of two) of a text beside a number or another column:
// MySQL gives a text, PostgreSQL reads the text as the other's type (COALESCE(price, 'none')
// fails when the view is made). Refused where a text meets a number or a column of another kind.
void coalesce_call(pgs_view_context& v, const pgs_view_call& c)
{
    if (v.is_word(c.name, L"ifnull")) {
        // What a rule wrote before the name stays: the parenthesis of a truth value in a text.
        const std::wstring out = v.output_of(c.name), &word = v.tokens()[c.name].text;
        v.put(c.name, (out.ends_with(word) ? out.substr(0, out.size() - word.size()) : std::wstring()) + L"coalesce");
    }
    bool text = false, other = false;
    for (const auto& [first, last] : v.arguments(c.open, c.close)) {
        if (first == npos) continue;
        const udb_token_kind kind = v.tokens()[first].kind;
        if (first == last && kind == udb_token_kind::string) text = true;
        if (first == last && kind == udb_token_kind::number) other = true;
        for (const udb_view_name& n : v.names()) {
            if (n.role != udb_name_role::column || n.parts.front() != first || n.parts.back() != last) continue;
            if (v.reads_any(n, &pgs_view_names::relation::texts))
                text = true;
            else if (!v.table_columns(n).empty())
                other = true;
        }
    }
    if (text && other)
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" of a text and a value of another type, which MySQL joins into a text and PostgreSQL "
                        L"into the other type");
}

// NULLIF(a, b) is a in MySQL, of its type, unless a equals b; PostgreSQL's is the first operand
// of its `=`, which it promotes to double where b is a FLOAT or DOUBLE and a an integer or
// decimal (NULLIF(2.50, f) is 2.5, of a BIGINT 9.223372036854776e+18). Refused there.
void nullif_call(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    if (args.size() != 2 || args[0].first == npos || args[1].first == npos) return;
    if (v.float_kind_of(args[0].first, args[0].second) == pgs_view_float_kind::none &&
        v.float_kind_of(args[1].first, args[1].second) != pgs_view_float_kind::none &&
        !v.reads_column_of(args[0].first, args[0].second, &pgs_view_names::relation::texts, true))
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" of a number and a FLOAT or DOUBLE, which PostgreSQL returns as a double and MySQL as the "
                        L"number");
}

constexpr pgs_view_function_rule scale_calls[] = {
    {L"coalesce", coalesce_call, L"alike; of the largest scale of its arguments (the coalesce-scales pass)"},
    // MySQL's IFNULL(a, b) is COALESCE(a, b).
    {L"ifnull", coalesce_call, L"COALESCE in PostgreSQL"},
    {L"nullif", nullif_call, L"alike, of its first argument's type; of a number and a double refused"},
};

}  // namespace

std::span<const pgs_view_function_rule> pgs_view_scale_calls()
{
    return scale_calls;
}
