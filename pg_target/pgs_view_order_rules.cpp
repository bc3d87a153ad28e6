#include "pg_target/pgs_view_rules.h"

#include <algorithm>

namespace {

constexpr std::size_t npos = pgs_view_npos;

void place_nulls(pgs_view_context& v, std::size_t last)
{
    if (last == npos) return;
    if (!v.given(last)) v.put(last, v.tokens()[last].text);
    v.put(last, v.output_of(last) + (v.is_word(last, L"desc") ? L" NULLS LAST" : L" NULLS FIRST"));
}

// The result column an ORDER BY or GROUP BY position names (ORDER BY 2): the n-th of the block
// whose clause starts at `clause`; npos, npos when not found, and for the ORDER BY of a UNION,
// whose columns MySQL sorts as text.
pgs_view_range positional_item(const pgs_view_context& v, std::size_t clause, std::size_t position)
{
    const pgs_view_range none{npos, npos};
    const std::wstring& digits = v.tokens()[position].text;
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of(L"0123456789") != std::wstring::npos)
        return none;
    // Back to the SELECT that opens the block, at the clause's own depth.
    std::size_t select = npos;
    int depth = 0;
    for (std::size_t k = v.previous(clause); k != npos; k = v.previous(k)) {
        if (v.is_symbol(k, L')')) {
            ++depth;
        } else if (v.is_symbol(k, L'(')) {
            if (--depth < 0) break;
        } else if (depth == 0 && (v.is_word(k, L"union") || v.is_word(k, L"except") || v.is_word(k, L"intersect"))) {
            return none;
        } else if (depth == 0 && v.is_word(k, L"select")) {
            select = k;
            break;
        }
    }
    if (select == npos) return none;
    int block = -1;
    for (std::size_t k = 0; k <= select; ++k)
        if (v.is_word(k, L"select")) ++block;
    std::size_t n = std::stoul(digits);
    for (const auto& item : v.select_items())
        if (item.scope == block && --n == 0) return {item.first, item.last};
    return none;
}

}  // namespace

// MySQL sorts NULL before every value, PostgreSQL after: each ORDER BY item (of a query or a
// window) says where NULL goes, so a view with ORDER BY ... LIMIT keeps the rows MySQL gives.
// A window's ORDER BY ends where its frame (ROWS, RANGE) begins.
void pgs_view_null_ordering(pgs_view_context& v)
{
    static const wchar_t* const clause_ends[] = {L"limit", L"union", L"except",    L"intersect", L"for",
                                                 L"lock",  L"into",  L"procedure", L"window",    L"offset",
                                                 L"fetch", L"rows",  L"range",     L"groups"};
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"order") || !v.is_word(v.next(i), L"by")) continue;
        std::size_t last = npos;  // the item's last token so far
        int depth = 0;
        std::size_t k = v.next(v.next(i));
        for (; k != npos; k = v.next(k)) {
            if (v.is_symbol(k, L'(')) {
                ++depth;
            } else if (v.is_symbol(k, L')')) {
                if (--depth < 0) break;
            } else if (depth == 0) {
                if (v.is_symbol(k, L';')) break;
                if (std::any_of(std::begin(clause_ends), std::end(clause_ends),
                                [&](const wchar_t* w) { return v.is_word(k, w); }))
                    break;
                if (v.is_symbol(k, L',')) {
                    place_nulls(v, last);
                    last = npos;
                    continue;
                }
            }
            last = k;
        }
        place_nulls(v, last);
        if (k == npos) break;
        i = k - 1;
    }
}

// MariaDB returns groups in the order of GROUP BY (NULL first), so GROUP BY ... LIMIT without
// ORDER BY picks the first groups: the PostgreSQL text says that order (MySQL's groups come
// in no order, which this order is one of).
//
// A block with LIMIT and no ORDER BY of its own that reads such groups, or rows another block
// or view orders (MySQL drops a derived table's ORDER BY, and keeps the order its rows come in),
// picks rows of an order PostgreSQL does not keep: refused.
void pgs_view_group_ordering(pgs_view_context& v)
{
    for (int block = 0; block < static_cast<int>(v.scopes().size()); ++block) {
        if (!v.has_clause(block, L"limit") || v.has_clause(block, L"order") || v.has_clause(block, L"group"))
            continue;
        for (const pgs_view_source& e : v.entries(block))
            if ((e.relation && e.relation->is_view && e.relation->sorted_rows) ||
                (e.block >= 0 && !v.encloses(e.block, block) && v.sorted_rows(e.block)))
                pgs_view_refuse(L"it takes a LIMIT without ORDER BY of the rows of " + e.label +
                                L", which MySQL gives in the order of their GROUP BY or ORDER BY and PostgreSQL "
                                L"in another");
    }
    static const wchar_t* const ends[] = {L"union",     L"except", L"intersect", L"for",   L"lock", L"into",
                                          L"procedure", L"window", L"offset",    L"fetch", L"with"};
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"group") || !v.is_word(v.next(i), L"by")) continue;
        std::vector<std::pair<std::size_t, std::size_t>> items;
        std::size_t first = npos, last = npos, limit = npos;
        bool in_items = true;
        std::size_t k = v.next(v.next(i));
        for (; k != npos; k = v.next(k)) {
            if (v.is_symbol(k, L'(') || v.is_word(k, L"case")) {
                const std::size_t end = v.group_end(k);
                if (end == npos) break;
                if (in_items) {
                    if (first == npos) first = k;
                    last = end;
                }
                k = end;
                continue;
            }
            if (v.is_symbol(k, L')') || v.is_symbol(k, L';') || v.is_word(k, L"order") ||
                std::any_of(std::begin(ends), std::end(ends), [&](const wchar_t* w) { return v.is_word(k, w); }))
                break;
            if (v.is_word(k, L"limit")) {
                limit = k;
                break;
            }
            if (v.is_word(k, L"having")) {
                in_items = false;
            } else if (in_items && v.is_symbol(k, L',')) {
                items.emplace_back(first, last);
                first = last = npos;
            } else if (in_items) {
                // MariaDB sorts the groups by GROUP BY a DESC; PostgreSQL has no such GROUP BY.
                if (v.is_word(k, L"asc") || v.is_word(k, L"desc"))
                    pgs_view_refuse(L"it orders its groups by GROUP BY ... " + v.tokens()[k].text +
                                    L", which PostgreSQL does not read");
                if (v.is_word(k, L"with")) break;  // WITH ROLLUP: the tokens' rules refuse it
                if (first == npos) first = k;
                last = k;
            }
        }
        if (first != npos) items.emplace_back(first, last);
        if (limit == npos || items.empty()) continue;
        std::wstring order = L"order by ";
        for (std::size_t n = 0; n < items.size(); ++n) {
            if (items[n].first == npos) return;
            if (n) order += L", ";
            for (std::size_t t = items[n].first; t <= items[n].second; ++t)
                if (v.tokens()[t].kind != udb_token_kind::comment) order += v.output_of(t);
            order += L" NULLS FIRST";
        }
        v.put(limit, order + L" " + v.output_of(limit));
    }
}

// MySQL sorts an ENUM or SET column by the values' place in its type ('zz' before 'aa' in
// ENUM('zz', 'aa')), PostgreSQL's text column by the text: a view that orders by one (ORDER
// BY, a window's, GROUP BY ... LIMIT, which picks the first groups) is refused.
void pgs_view_place_orderings(pgs_view_context& v)
{
    static const wchar_t* const ends[] = {L"union", L"except",    L"intersect", L"for",    L"lock",
                                          L"into",  L"procedure", L"window",    L"offset", L"fetch",
                                          L"rows",  L"range",     L"groups",    L"order",  L"with"};
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        const bool group = v.is_word(i, L"group");
        if ((!group && !v.is_word(i, L"order")) || !v.is_word(v.next(i), L"by")) continue;
        std::vector<std::pair<std::size_t, std::size_t>> items;
        std::size_t first = npos, last = npos;
        bool collecting = true, limit = false;
        int depth = 0;
        for (std::size_t k = v.next(v.next(i)); k != npos; k = v.next(k)) {
            if (v.is_symbol(k, L'(')) {
                ++depth;
            } else if (v.is_symbol(k, L')')) {
                if (--depth < 0) break;
            } else if (depth == 0) {
                if (v.is_symbol(k, L';') ||
                    std::any_of(std::begin(ends), std::end(ends), [&](const wchar_t* w) { return v.is_word(k, w); }))
                    break;
                if (v.is_word(k, L"limit")) {
                    limit = true;
                    break;
                }
                if (v.is_word(k, L"having")) collecting = false;
                if (!collecting) continue;
                if (v.is_symbol(k, L',')) {
                    items.emplace_back(first, last);
                    first = last = npos;
                    continue;
                }
                if (v.is_word(k, L"asc") || v.is_word(k, L"desc")) continue;
            }
            if (!collecting) continue;
            if (first == npos) first = k;
            last = k;
        }
        items.emplace_back(first, last);
        if (group && !limit) continue;
        for (auto [f, l] : items) {
            if (f != npos && f == l && v.tokens()[f].kind == udb_token_kind::number) {
                const pgs_view_range item = positional_item(v, i, f);
                f = item.first;
                l = item.second;
            }
            if (f != npos && v.sorts_by_place(f, l))
                pgs_view_refuse(
                    L"it orders by an ENUM or SET column, which MySQL sorts by the values' place in the type "
                    L"and PostgreSQL as text");
        }
    }
}

// MySQL stores LIMIT n OFFSET m as LIMIT m,n, which PostgreSQL does not read.
void pgs_view_limit_offsets(pgs_view_context& v)
{
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"limit")) continue;
        const std::size_t offset = v.next(i), comma = v.next(offset), count = v.next(comma);
        if (offset == npos || count == npos || !v.is_symbol(comma, L',') ||
            v.tokens()[offset].kind != udb_token_kind::number || v.tokens()[count].kind != udb_token_kind::number)
            continue;
        v.put(offset, v.output_of(count));
        v.put(comma, L" offset ");
        v.put(count, v.tokens()[offset].text);
    }
    // MySQL's idiom for "all the rest" is a count of 2^64 - 1, beyond PostgreSQL's bigint,
    // which fails when the view is read: a count beyond it is ALL.
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"limit")) continue;
        // LIMIT a, b was written LIMIT b OFFSET a above: the count is written at the first token.
        const std::size_t first = v.next(i);
        std::size_t count = first;
        if (v.is_symbol(v.next(first), L',')) count = v.next(v.next(first));
        const std::size_t digits = v.integer_digits(count);
        if (digits > 19 || (digits == 19 && v.tokens()[count].text > L"9223372036854775807")) v.put(first, L"ALL");
    }
}

// ---- calls ----------------------------------------------------------------------------------------

namespace {

constexpr const wchar_t* window_alike = L"the same window function in both (NULL sorts first: the null-ordering pass)";

constexpr pgs_view_function_rule order_calls[] = {
    {L"row_number", pgs_view_as_is, window_alike},  {L"rank", pgs_view_as_is, window_alike},
    {L"dense_rank", pgs_view_as_is, window_alike},  {L"ntile", pgs_view_as_is, window_alike},
    {L"lag", pgs_view_as_is, window_alike},         {L"lead", pgs_view_as_is, window_alike},
    {L"first_value", pgs_view_as_is, window_alike}, {L"last_value", pgs_view_as_is, window_alike},
    {L"nth_value", pgs_view_as_is, window_alike},
};

}  // namespace

std::span<const pgs_view_function_rule> pgs_view_order_calls()
{
    return order_calls;
}
