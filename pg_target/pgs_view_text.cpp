#include "pg_target/pgs_view_text.h"

#include <string>

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_view_rules.h"

// A view's text is read into tokens once (pgs_view_context); then each pass below, in this
// order, rewrites the tokens of one construct or refuses the view, and the tokens' texts put
// together are the PostgreSQL text. A pass sees what the passes before it wrote (output_of):
// the order is part of the rules.

namespace {

constexpr std::size_t npos = pgs_view_npos;

// Whether the rule is for the call.
bool matches(const pgs_view_context& v, const pgs_view_function_rule& rule, const pgs_view_call& call)
{
    const std::wstring_view name = rule.name;
    if (name.back() == L'_') {
        const std::wstring& written = v.tokens()[call.name].text;
        if (written.size() <= name.size() || !tk_equal_no_case(written.substr(0, name.size()), std::wstring(name)))
            return false;
    } else if (!v.is_word(call.name, name)) {
        return false;
    }
    return !rule.without_arguments || v.arguments(call.open, call.close).empty();
}

// Every call of a function, through the rules of each family that are for it, in order. A call
// no family has a rule for refuses the view: PostgreSQL would read it otherwise, or not at all.
void calls(pgs_view_context& v)
{
    const std::span<const pgs_view_function_rule> families[] = {
        pgs_view_time_calls(), pgs_view_numeric_calls(), pgs_view_text_calls(),
        pgs_view_scale_calls(), pgs_view_order_calls(),  pgs_view_refused_calls()};
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_call(i)) continue;
        const std::wstring& written = v.tokens()[i].text;
        // A stored function (`f`(x), db.f(x)) is not carried: the conversion makes no routine.
        if (v.tokens()[i].kind == udb_token_kind::name || v.is_symbol(v.previous(i), L'.'))
            pgs_view_refuse(L"it calls the stored function " + v.tokens()[i].value +
                            L", which the conversion does not create");
        const std::size_t open = v.next(i);
        const std::size_t close = v.group_end(open);
        if (close == npos) pgs_view_refuse(L"a parenthesis of " + written + L" is not closed");
        const pgs_view_call call{i, open, close};
        bool carried = false;
        for (const auto& family : families)
            for (const pgs_view_function_rule& rule : family) {
                if (!matches(v, rule, call)) continue;
                if (!rule.rewrite) pgs_view_refuse_as(rule.why, written);
                rule.rewrite(v, call);
                carried = true;
            }
        if (!carried)
            pgs_view_refuse(L"it calls " + written + L", which PostgreSQL has not with MySQL's meaning");
    }
}

struct pass {
    pgs_view_pass apply;
    const char* what;  // what it writes, or why it refuses
};

// The passes that read the names (the kinds of the result columns are known after them).
constexpr pass reading[] = {
    {pgs_view_tokens,
     "names quoted, literals with MySQL's characters (1e0 a double), comments gone; a second statement, a backslash, "
     "a /*! */ comment, a binary literal, || ^ ~ & | << >> <=>, and a key word not in the carried list refused"},
    {[](pgs_view_context& v) { v.sources(); }, "the relations each block reads, under their destination names"},
    {[](pgs_view_context& v) { v.block_kinds(); },
     "the kinds of derived tables' and common table expressions' columns"},
};

constexpr pass rewriting[] = {
    {pgs_view_check_option, "WITH CHECK OPTION as MySQL means it: refused where PostgreSQL would check otherwise"},
    {pgs_view_columns,
     "tables and columns under their destination names (folded, cut to 63 bytes, made safe, the user's renames); a "
     "name not resolved with certainty (not converted, left out, in several tables, another database) refused"},
    {pgs_view_joins, "a join without ON is CROSS JOIN, CROSS JOIN with ON a JOIN"},
    {pgs_view_current_moments, "the current date and time as MySQL's DATETIME: cut, not rounded"},
    {pgs_view_concatenations, "CONCAT is NULL with a NULL argument; truth values, FLOATs and DOUBLEs as MySQL writes"},
    {calls, "each call through its families' rules (another name, MySQL's NULLs, doubles, bytes); a function no "
            "family carries refused by name"},
    {pgs_view_date_arithmetic, "a date in + or - is a number in MySQL: refused"},
    {pgs_view_date_comparisons,
     "a date compared with a text holding a time of day compares as a DATETIME; a text of a two-digit year refused"},
    {pgs_view_year_comparisons, "a YEAR compared with 1 to 99 compares with that year; a short text or a sign refused"},
    {pgs_view_negations, "! is NOT of its operand alone"},
    {pgs_view_wide_integers,
     "integers add and multiply in 64 bits (INT UNSIGNED products in numeric, literals that may pass INT bigint), "
     "FLOATs in doubles"},
    {pgs_view_text_operands, "a quoted literal in + - * / is a double"},
    {pgs_view_divisions, "/ never cuts a fraction; a division by 0 is NULL; DIV cuts toward zero"},
    {pgs_view_decimal_products, "a product past 30 decimals is cut by MySQL: refused"},
    {pgs_view_coalesce_scales, "COALESCE, IFNULL and CASE have their arguments' largest scale"},
    {pgs_view_quotient_digits, "a quotient is cut to MySQL's digits"},
    {pgs_view_grouped_quotient_sums, "SUM and AVG of a quotient, grouped or over a window, add it at its scale"},
    {pgs_view_exact_averages, "an average is cut to MySQL's digits"},
    {pgs_view_compared_quotients, "a quotient or average compares at its scale"},
    {pgs_view_merged_quotients, "a merged view's quotient, unrounded in MySQL, in a computation: refused"},
    {pgs_view_exact_quotients, "a view's quotient or average column (and one in CONCAT) has MySQL's scale"},
    {pgs_view_union_scales, "a UNION's column has its blocks' largest scale"},
    {pgs_view_truth_values, "a truth value as a column is 1 or 0"},
    {pgs_view_null_ordering, "NULL sorts first"},
    {pgs_view_group_ordering, "GROUP BY ... LIMIT picks the groups in GROUP BY's order"},
    {pgs_view_place_orderings, "ordering by an ENUM or SET (by its place in the type in MySQL): refused"},
    {pgs_view_limit_offsets, "LIMIT m, n is LIMIT n OFFSET m; a count past bigint is ALL"},
    {pgs_view_repeated_arguments,
     "the calls that wrap an argument (LPAD's length, CEIL of an integer, a truth value in text) or repeat one "
     "(LOG(B, X), SQRT, ACOS, ASIN, SUBSTR's length, CAST AS DECIMAL's bounds, FLOATs in text), innermost first, "
     "once the rest is written; one computed anew on each call refused"},
};

}  // namespace

void pgs_view_as_is(pgs_view_context&, const pgs_view_call&) {}

const char* const pgs_view_case_refusal =
    "The view cannot be converted: it calls upper or lower, and PostgreSQL changes only ASCII letters under "
    "the C locale of the destination database (MySQL changes every letter)";

namespace {

// The view's query and its CHECK OPTION, which the rules read apart.
pgs_view_context context_of(const std::wstring& mysql_text, const pgs_view_names* names, bool case_sens)
{
    const udb_view_reader whole(std::wstring_view(mysql_text).substr(0, mysql_text.find(L'\0')));
    return pgs_view_context(whole.query_text(), names, case_sens, whole.check_option());
}

}  // namespace

std::wstring pgs_view_text(const std::wstring& mysql_text, const pgs_view_names* names, bool case_sens, bool* maps_case)
{
    tk_write_wlog(2, L"pgs_view_text(%s)", mysql_text.c_str());
    pgs_view_context v = context_of(mysql_text, names, case_sens);
    for (const pass& p : reading) p.apply(v);
    for (const pass& p : rewriting) p.apply(v);
    if (maps_case) *maps_case = v.maps_case;
    switch (v.check_option()) {
    case udb_check_option::none: return v.assemble();
    case udb_check_option::local: return v.assemble() + L" WITH LOCAL CHECK OPTION";
    case udb_check_option::cascaded: break;
    }
    return v.assemble() + L" WITH CASCADED CHECK OPTION";
}

std::wstring pgs_view_condition(const std::wstring& mysql_expression, const pgs_view_names::relation& table,
                                bool case_sens)
{
    tk_write_wlog(2, L"pgs_view_condition(%s)", mysql_expression.c_str());
    // The condition of a query over the table alone; its tokens are the ones after WHERE.
    std::wstring quoted;
    for (wchar_t c : table.source) quoted += c == L'`' ? std::wstring(L"``") : std::wstring(1, c);
    const std::wstring head = L"select 1 from `" + quoted + L"` where ";
    const std::size_t from = udb_view_tokens(head).size();
    pgs_view_names names;
    names.add(table);
    pgs_view_context v(head + mysql_expression.substr(0, mysql_expression.find(L'\0')), &names, case_sens);
    if (v.tokens().size() <= from || v.main_scope() != 0 || v.scopes().size() != 1)
        pgs_view_refuse(L"the expression cannot be read as one condition");
    for (const pass& p : reading) p.apply(v);
    for (const pass& p : rewriting) p.apply(v);
    return v.assemble(from);
}

void pgs_view_output_kinds(const std::wstring& mysql_text, const pgs_view_names* names, bool case_sens,
                           pgs_view_names::relation& view)
{
    auto forget = [&] {
        view.dates.clear();
        view.whole_seconds.clear();
        view.by_place.clear();
        view.exact.clear();
        view.integers.clear();
        view.singles.clear();
        view.doubles.clear();
        view.fixed_decimals.clear();
        view.within_floats.clear();
        view.unrounded.clear();
        view.merged_quotients.clear();
        view.zerofill.clear();
        view.charsets.clear();
        view.exact_texts.clear();
        view.compared_text.clear();
        view.updatable = view.checked = false;
    };
    forget();
    try {
        // The kinds of the view's result columns, as a later view reads them: dates, integers and
        // decimals of a told scale (of its first query block; a UNION's other blocks may widen a
        // scale, so a union's columns get no scale).
        pgs_view_context v = context_of(mysql_text, names, case_sens);
        for (const pass& p : reading) p.apply(v);
        if (v.main_scope() >= 0) v.kinds_of(v.main_scope(), view);
        view.compared_text = v.compared_text();
        // Whether a write through it is checked by a CHECK OPTION, its own or one below it.
        const pgs_view_names::relation* into = nullptr;
        view.updatable = pgs_view_writes_through(v, into);
        view.checked = v.check_option() != udb_check_option::none ||
                       (view.updatable && into && into->is_view && into->checked);
    } catch (const pgs_exception&) {
        // A text the rewriting refuses was not created: nothing reads it.
        forget();
    }
}

bool pgs_view_outputs(const std::wstring& mysql_text, std::vector<std::wstring>& outputs)
{
    const udb_view_reader reader(mysql_text);
    outputs.clear();
    if (reader.main_scope() < 0) return false;
    const udb_view_scope& s = reader.scopes()[static_cast<std::size_t>(reader.main_scope())];
    outputs = s.outputs;
    return s.outputs_known;
}
