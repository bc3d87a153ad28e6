#include "pg_target/pgs_view_rules.h"

#include <algorithm>

// WITH [CASCADED | LOCAL] CHECK OPTION: an INSERT or UPDATE through the view may write only rows
// the view shows. PostgreSQL takes the clause as MySQL writes it, on a view it writes through
// itself: one table or such view, without DISTINCT, GROUP BY, HAVING, LIMIT, OFFSET, a set
// operation, a WITH list, an aggregate or a window function at its top.
//
// CASCADED means the same in both: the view's condition and every view's below it. They part
// where the view below has a CHECK OPTION of its own: MySQL's LOCAL checks the view's own
// condition alone and a view without the option checks nothing, where PostgreSQL also applies
// the option of each view below. Such a view would refuse writes MySQL takes: it is refused.

namespace {

constexpr std::size_t npos = pgs_view_npos;

bool aggregate_or_window(const pgs_view_context& v, std::size_t first, std::size_t last)
{
    static const wchar_t* const aggregates[] = {
        L"count",    L"sum",         L"avg",        L"min",        L"max",          L"std",           L"stddev",
        L"stddev_pop", L"stddev_samp", L"variance", L"var_pop",    L"var_samp",     L"bit_and",       L"bit_or",
        L"bit_xor",  L"group_concat", L"json_arrayagg", L"json_objectagg"};
    for (std::size_t k = first; k != npos && k <= last; k = v.next(k)) {
        if (v.is_symbol(k, L'(') && v.is_word(v.next(k), L"select")) {  // a subquery is its own
            k = v.group_end(k);
            continue;
        }
        if (v.is_word(k, L"over")) return true;
        if (v.is_call(k) && std::any_of(std::begin(aggregates), std::end(aggregates),
                                        [&](const wchar_t* w) { return v.is_word(k, w); }))
            return true;
    }
    return false;
}

// The words that make a block one PostgreSQL does not write through, at the top of the text.
bool has_top_level_clause(const pgs_view_context& v)
{
    static const wchar_t* const words[] = {L"distinct", L"distinctrow", L"having", L"limit",  L"offset",
                                           L"union",    L"except",      L"intersect", L"fetch", L"window"};
    int depth = 0;
    for (std::size_t k = v.next(npos); k != npos; k = v.next(k)) {
        if (v.is_symbol(k, L'('))
            ++depth;
        else if (v.is_symbol(k, L')'))
            --depth;
        else if (depth == 0 && (std::any_of(std::begin(words), std::end(words),
                                            [&](const wchar_t* w) { return v.is_word(k, w); }) ||
                                (v.is_word(k, L"group") && v.is_word(v.next(k), L"by"))))
            return true;
    }
    return false;
}

}  // namespace

bool pgs_view_writes_through(const pgs_view_context& v, const pgs_view_names::relation*& into)
{
    into = nullptr;
    const int main = v.main_scope();
    if (main < 0 || v.is_symbol(v.next(npos), L'(') || v.is_word(v.next(npos), L"with")) return false;
    const auto& scopes = v.scopes();
    for (std::size_t s = 0; s < scopes.size(); ++s)
        if (static_cast<int>(s) != main && scopes[s].union_first == main) return false;
    const auto& entries = v.entries(main);
    if (entries.size() != 1 || entries.front().block >= 0) return false;
    for (const udb_view_join& j : v.joins())
        if (j.scope == main) return false;
    if (has_top_level_clause(v)) return false;
    for (const pgs_view_select_item& item : v.select_items())
        if ((item.scope == main || item.scope < 0) && aggregate_or_window(v, item.first, item.last)) return false;
    into = entries.front().relation;
    return !into || !into->is_view || into->updatable;
}

void pgs_view_check_option(pgs_view_context& v)
{
    const udb_check_option option = v.check_option();
    const pgs_view_names::relation* into = nullptr;
    const bool updatable = pgs_view_writes_through(v, into);
    if (option != udb_check_option::none && !updatable)
        pgs_view_refuse(
            L"it has WITH CHECK OPTION, which PostgreSQL keeps only on a view it writes through itself: one table "
            L"or such view, without DISTINCT, GROUP BY, HAVING, LIMIT, a set operation, an aggregate or a window "
            L"function");
    if (option == udb_check_option::cascaded || !updatable || !into || !into->is_view || !into->checked) return;
    pgs_view_refuse(std::wstring(option == udb_check_option::local
                                     ? L"its WITH LOCAL CHECK OPTION checks its own condition alone in MySQL"
                                     : L"it has no CHECK OPTION, so MySQL checks nothing written through it") +
                    L", where PostgreSQL also checks the CHECK OPTION of view '" + into->source +
                    L"' it reads: writes MySQL takes would be refused");
}
