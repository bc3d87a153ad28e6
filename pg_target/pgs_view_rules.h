#pragma once
// The rules that turn a MySQL view's text into PostgreSQL's, in families: each a pass over the
// tokens of the view (pgs_view_context.h) that rewrites what PostgreSQL reads otherwise than
// MySQL, or refuses the view (pgs_view_refuse) where no rewrite gives MySQL's result. The
// order of the passes, and what each does, is the table in pgs_view_text.cpp.
//
// What a view may call, and which words and operators it may hold, are lists: a function
// PostgreSQL reads as MySQL does, or that a rule rewrites, has a row in its family's table of
// calls (pgs_view_function_rule); a key word or an operator is carried only when the tokens'
// lists hold it (pgs_view_token_rules.cpp). Anything else refuses the view, naming it: the
// text never reaches the server with a name PostgreSQL would read otherwise, or not at all.
#include <cstddef>
#include <span>
#include <vector>

#include "pg_target/pgs_view_context.h"

// A pass over the whole text.
using pgs_view_pass = void (*)(pgs_view_context&);

// A call of a function: the token of its name and its parentheses.
struct pgs_view_call {
    std::size_t name, open, close;
};

// One rule for the calls of a function: what it matches, what it writes, or why it is refused.
struct pgs_view_function_rule {
    const wchar_t* name;  // the function, ignoring case; a name ending in '_' matches every longer name it begins
    void (*rewrite)(pgs_view_context&, const pgs_view_call&);  // nullptr: the call refuses the view
    // Why MySQL's and PostgreSQL's calls differ, in one line; for a refusal the message, "{}"
    // standing for the name as written.
    const wchar_t* why;
    bool without_arguments = false;  // only a call without arguments
};

// The rule of a function PostgreSQL's namesake computes alike (`why` says so), or that a pass
// rewrites where it stands (`why` names the pass): it is carried, and the call rule itself
// writes nothing.
void pgs_view_as_is(pgs_view_context& v, const pgs_view_call& call);

// The tokens from `first` on, before `end` (pgs_view_npos: to the end), that stand outside every
// parenthesis opened from `first` on (the parentheses left out): an argument list's commas, the
// FROM of a TRIM.
inline std::vector<std::size_t> pgs_view_top_level(const pgs_view_context& v, std::size_t first, std::size_t end)
{
    std::vector<std::size_t> found;
    int depth = 0;
    for (std::size_t k = first; k != pgs_view_npos && k < end; k = v.next(k)) {
        if (v.is_symbol(k, L'('))
            ++depth;
        else if (v.is_symbol(k, L')'))
            --depth;
        else if (depth == 0)
            found.push_back(k);
    }
    return found;
}

// ---- the tokens (pgs_view_token_rules.cpp) ----
// Each token as PostgreSQL reads it: names quoted, literals written with the characters MySQL
// reads, comments gone; a token PostgreSQL reads otherwise refuses the view.
void pgs_view_tokens(pgs_view_context& v);

// ---- names (pgs_view_names.cpp) ----
void pgs_view_columns(pgs_view_context& v);
void pgs_view_joins(pgs_view_context& v);

// ---- dates and times (pgs_view_time_rules.cpp) ----
void pgs_view_current_moments(pgs_view_context& v);
void pgs_view_date_arithmetic(pgs_view_context& v);
void pgs_view_date_comparisons(pgs_view_context& v);
void pgs_view_year_comparisons(pgs_view_context& v);
std::span<const pgs_view_function_rule> pgs_view_time_calls();

// ---- numbers (pgs_view_numeric_rules.cpp) ----
void pgs_view_negations(pgs_view_context& v);
void pgs_view_wide_integers(pgs_view_context& v);
void pgs_view_text_operands(pgs_view_context& v);
void pgs_view_divisions(pgs_view_context& v);
void pgs_view_truth_values(pgs_view_context& v);
void pgs_view_repeated_arguments(pgs_view_context& v);
std::span<const pgs_view_function_rule> pgs_view_numeric_calls();

// ---- the scales of decimals (pgs_view_scale_rules.cpp) ----
void pgs_view_decimal_products(pgs_view_context& v);
void pgs_view_coalesce_scales(pgs_view_context& v);
void pgs_view_quotient_digits(pgs_view_context& v);
void pgs_view_grouped_quotient_sums(pgs_view_context& v);
void pgs_view_exact_averages(pgs_view_context& v);
void pgs_view_compared_quotients(pgs_view_context& v);
void pgs_view_exact_quotients(pgs_view_context& v);
void pgs_view_merged_quotients(pgs_view_context& v);
void pgs_view_union_scales(pgs_view_context& v);
std::span<const pgs_view_function_rule> pgs_view_scale_calls();

// ---- texts (pgs_view_text_rules.cpp) ----
void pgs_view_concatenations(pgs_view_context& v);
// Writes a FLOAT or DOUBLE joined into a text as MySQL writes it (pgs_view_concatenations
// registers them; pgs_view_repeated_arguments writes them once the rest is done).
void pgs_view_float_text(pgs_view_context& v, const pgs_view_float_argument& a);
// SUBSTR's length: 0 where negative (pgs_view_repeated_arguments writes it once the rest is done).
void pgs_view_substr_length(pgs_view_context& v, std::size_t name);
// A ZEROFILL column first..last turned into text, written padded with zeros as MySQL writes it;
// false when it is none.
bool pgs_view_zerofill_text(pgs_view_context& v, std::size_t first, std::size_t last);
std::span<const pgs_view_function_rule> pgs_view_text_calls();

// ---- order (pgs_view_order_rules.cpp) ----
void pgs_view_null_ordering(pgs_view_context& v);
void pgs_view_group_ordering(pgs_view_context& v);
void pgs_view_place_orderings(pgs_view_context& v);
void pgs_view_limit_offsets(pgs_view_context& v);
std::span<const pgs_view_function_rule> pgs_view_order_calls();

// ---- WITH CHECK OPTION (pgs_view_check_option.cpp) ----
void pgs_view_check_option(pgs_view_context& v);
// Whether PostgreSQL writes through the view (once its sources are read); `into` the table or
// view it writes into (nullptr when the run's names are not given).
bool pgs_view_writes_through(const pgs_view_context& v, const pgs_view_names::relation*& into);

// ---- functions refused outright (pgs_view_refusals.cpp) ----
std::span<const pgs_view_function_rule> pgs_view_refused_calls();
