#pragma once
// The view being rewritten, shared by every rule (pgs_view_text.h tells what the rewriting
// does): the tokens of the one reader of MySQL view text, what each token gives in the
// PostgreSQL text so far, the relations each query block reads under their destination names,
// and what the text tells of its expressions (dates, integers, decimals of a told scale, FLOATs
// and DOUBLEs). The rules (pgs_view_rules.h) read the text through it and write through put.
//
// Its members fall into three units: the token structure and the written text
// (pgs_view_context.cpp), name resolution (pgs_view_names.cpp) and the kinds of expressions
// (pgs_view_kinds.cpp).
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_view_text.h"
#include "pg_target/pgs_view_text.h"

inline constexpr std::size_t pgs_view_npos = std::wstring::npos;

// Refuses the view: throws pgs_exception "The view cannot be converted: " + why.
[[noreturn]] void pgs_view_refuse(const std::wstring& why);
// The same, "{}" in why standing for the name (of a function, an operator) as written.
[[noreturn]] void pgs_view_refuse_as(const wchar_t* why, const std::wstring& name);

// A PostgreSQL literal of exactly these characters ('...' with apostrophes doubled, or E'...'
// where a control character is there).
std::wstring pgs_view_literal(const std::wstring& value);

// One relation a query block reads, as the rewriting sees it.
struct pgs_view_source {
    std::wstring key;                                    // how the text names it: its alias, else its own name
    std::wstring label;                                  // for messages
    const pgs_view_names::relation* relation = nullptr;  // a table or view of the run
    int block = -1;                                      // a derived table's or common table expression's block
    bool known = false;                                  // relation or block found: its columns can be checked
    bool own_names = false;  // a block whose columns a list renames: (select ...) x(a, b), WITH c(a, b)
    const pgs_view_names::relation* kinds = nullptr;  // a block's columns' kinds
    std::wstring qualifier;                           // how the PostgreSQL text names it
};

enum class pgs_view_probe { absent, found, left_out };

// What floating-point number an expression is in MySQL: a FLOAT (single precision, written
// with 6 digits), a DOUBLE, or neither (or not told).
enum class pgs_view_float_kind { none, single, double_ };

// An argument first..last of CONCAT, CONCAT_WS or CAST AS CHAR that is a FLOAT or a DOUBLE.
struct pgs_view_float_argument {
    std::size_t first, last;
    bool single;
};

// A call's argument first..last written within `before` and `after` once every other rule has
// written its tokens: the argument's own rules (a MOD's divisor, a sum in 64 bits) that end on its
// last token stand within it.
struct pgs_view_wrap {
    std::size_t first, last;
    std::wstring before, after;
};

// A CONCAT, CONCAT_WS or CAST AS CHAR call: its parentheses, the type word of a cast (and
// its length, -1 without one) and the arguments that become text.
struct pgs_view_text_call {
    bool ws = false, cast = false;
    std::size_t open = pgs_view_npos, close = pgs_view_npos, type = pgs_view_npos;
    long length = -1;
    std::vector<std::pair<std::size_t, std::size_t>> args;
};

// The expression of a result column, its first and last token (its name after AS left out).
struct pgs_view_select_item {
    std::size_t first, last;
    int scope;  // its query block; -1 when not told
};

using pgs_view_column_list = std::vector<std::wstring> pgs_view_names::relation::*;
using pgs_view_range = std::pair<std::size_t, std::size_t>;
// A UNION's result columns: for each of its blocks (its first, then those joined to it), the
// expressions of its columns in order.
using pgs_view_union = std::vector<std::vector<pgs_view_range>>;

class pgs_view_context {
public:
    pgs_view_context(const std::wstring& text, const pgs_view_names* names, bool case_sens,
                     udb_check_option check_option = udb_check_option::none);

    // ---- the tokens and their structure (pgs_view_context.cpp) ----

    const std::vector<udb_token>& tokens() const { return m_reader.tokens(); }
    const std::vector<udb_view_name>& names() const noexcept { return m_reader.names(); }
    const std::vector<udb_view_scope>& scopes() const noexcept { return m_reader.scopes(); }
    const std::vector<udb_view_join>& joins() const noexcept { return m_reader.joins(); }
    int main_scope() const noexcept { return m_reader.main_scope(); }
    // The view's CHECK OPTION (given apart: the tokens are the query's alone).
    udb_check_option check_option() const noexcept { return m_check_option; }
    std::size_t next(std::size_t i) const noexcept { return m_reader.next(i); }
    std::size_t previous(std::size_t i) const noexcept { return m_reader.previous(i); }
    bool is_word(std::size_t i, std::wstring_view word) const noexcept { return m_reader.is_word(i, word); }
    bool is_symbol(std::size_t i, wchar_t c) const noexcept { return m_reader.is_symbol(i, c); }
    const std::wstring& part(const udb_view_name& name, std::size_t k) const { return m_reader.part(name, k); }

    std::vector<pgs_view_range> arguments(std::size_t open, std::size_t close) const;
    bool is_whole_number(pgs_view_range arg, unsigned least) const;
    std::size_t group_end(std::size_t i) const;
    std::size_t case_start(std::size_t i) const;
    std::size_t operand_end(std::size_t i) const;
    std::size_t dividend_start(std::size_t i) const;
    // A word between SELECT and its first column (DISTINCT, ALL, SQL_NO_CACHE, ...).
    bool is_select_modifier(std::size_t k) const;
    std::vector<pgs_view_select_item> select_items() const;
    // Every UNION of the view (its own, its derived tables' and common table expressions'),
    // but those whose blocks have unlike numbers of columns.
    std::vector<pgs_view_union> unions() const;
    std::vector<pgs_view_range> case_values(std::size_t open, std::size_t end) const;
    bool is_truth_operator(std::size_t k) const;
    bool is_truth(std::size_t first, std::size_t last) const;
    bool passes_truth(std::size_t name, std::size_t open, std::size_t close) const;
    bool comparison_symbol(std::size_t k) const;
    // The quoted literals first..last is compared with where they are written out: on either
    // side of = < > ! (<=, <>, !=), after [NOT] BETWEEN, inside [NOT] IN (...).
    std::vector<std::size_t> compared_literals(std::size_t first, std::size_t last) const;
    bool infix_word(std::size_t k, const wchar_t* word) const;
    bool is_product_operator(std::size_t k) const;
    bool is_additive_or_product(std::size_t k) const;
    std::size_t integer_digits(std::size_t k) const;
    bool ends_value(std::size_t k) const;
    bool is_volatile(std::size_t first, std::size_t last) const;
    std::size_t cast_type(std::size_t open, std::size_t close) const;
    std::size_t text_cast(std::size_t open, std::size_t close, long& length) const;
    bool text_call_at(std::size_t i, pgs_view_text_call& call) const;
    // Whether token i names a called function (its '(' next): not a key word whose parenthesis
    // opens a list, a subquery or a group (IN, EXISTS, OVER, AS, ...), a type's size after AS,
    // the MOD or DIV between two operands, nor a name the reader took for a table, an alias or
    // a column list's owner.
    bool is_call(std::size_t i) const;

    // ---- the PostgreSQL text (pgs_view_context.cpp) ----

    void put(std::size_t i, std::wstring text);
    // Tokens from..to (both included) give no text.
    void clear(std::size_t from, std::size_t to);
    // Whether a rule gave token i a text.
    bool given(std::size_t i) const { return m_given[i]; }
    // What token i gives so far: a `name` its quoted form, a bare word itself.
    std::wstring output_of(std::size_t i) const { return m_given[i] ? m_out[i] : tokens()[i].text; }
    // The text tokens from..to give so far, without comments.
    std::wstring text_of(std::size_t from, std::size_t to) const;
    // The PostgreSQL text of the tokens from `from` on (the whole text from 0).
    std::wstring assemble(std::size_t from = 0) const;

    // ---- names (pgs_view_names.cpp) ----

    const pgs_view_names* run_names() const noexcept { return m_names; }
    // The decimals a quotient has beyond its dividend's in the source.
    int quotient_decimals() const noexcept { return m_names ? m_names->quotient_decimals : 4; }
    std::wstring folded(const std::wstring& name) const;
    std::wstring quoted(const std::wstring& name) const;
    // The entries of every block's FROM clause, their table names written as the destination's.
    void sources();
    pgs_view_probe probe(const pgs_view_source& e, const std::wstring& column, std::wstring& dest,
                         std::wstring* key = nullptr) const;
    std::wstring column_of(const pgs_view_source& e, const std::wstring& column) const;
    const pgs_view_source* entry_named(int scope, const std::wstring& key) const;
    // The relations a block reads (its FROM clause), once `sources` ran.
    const std::vector<pgs_view_source>& entries(int scope) const { return m_entries[static_cast<std::size_t>(scope)]; }
    bool unqualified(const udb_view_name& n, const std::wstring& column, bool bare, std::wstring& dest) const;
    bool renamed_columns(int scope) const;
    std::vector<std::pair<const pgs_view_names::relation*, std::wstring>> table_columns(const udb_view_name& n) const;
    bool reads_any(const udb_view_name& n, pgs_view_column_list list) const;
    bool reads_only(const udb_view_name& n, pgs_view_column_list list) const;
    bool reads_column_of(std::size_t first, std::size_t last, pgs_view_column_list list, bool within = false) const;
    bool reads_dates(const udb_view_name& n) const { return reads_any(n, &pgs_view_names::relation::dates); }
    bool reads_singles(const udb_view_name& n) const { return reads_only(n, &pgs_view_names::relation::singles); }
    bool reads_by_place(const udb_view_name& n) const { return reads_any(n, &pgs_view_names::relation::by_place); }
    bool reads_whole_seconds(const udb_view_name& n) const;
    bool reads_small_integers(const udb_view_name& n) const;
    bool is_date_column(std::size_t first, std::size_t last) const;
    // The ZEROFILL width of the column first..last is (see pgs_view_names::relation::zerofill),
    // 4 for a YEAR; 0 for none.
    int zerofill_width(std::size_t first, std::size_t last) const;
    // The character set other than UTF-8 of a text column first..last reads; `whole` when
    // first..last is that column itself. nullptr when it reads none.
    const std::wstring* charset_of(std::size_t first, std::size_t last, bool& whole) const;

    // ---- kinds of expressions (pgs_view_kinds.cpp) ----

    void block_kinds();
    bool encloses(int block, int s) const;
    void kinds_of(int block, pgs_view_names::relation& r) const;
    void union_column_kinds(std::size_t first, std::size_t last, const std::wstring& output,
                            pgs_view_names::relation& r) const;
    pgs_view_float_kind float_kind_of(std::size_t first, std::size_t last) const;
    bool computes_in_doubles(std::size_t first, std::size_t last) const;
    pgs_view_float_kind operand_float_kind(std::size_t first, std::size_t last) const;
    bool fits_a_float(std::size_t first, std::size_t last) const;
    bool in_temporary_table(std::size_t i) const;
    bool aggregates(int scope) const;
    bool is_integer_operand(std::size_t first, std::size_t last) const;
    // The column of first..last when it is MIN(c) or MAX(c), of the column's type in MySQL as
    // in PostgreSQL; null otherwise.
    const udb_view_name* extreme_column(std::size_t first, std::size_t last) const;
    bool is_deviation(std::size_t i) const;
    bool holds_deviation(std::size_t first, std::size_t last) const;
    bool sorts_by_place(std::size_t first, std::size_t last) const;
    // A text column (its name as written) whose values the text compares: in =, <, IN, LIKE,
    // BETWEEN, a JOIN's ON or USING, GROUP BY, DISTINCT, a UNION without ALL, MIN, MAX, GREATEST,
    // LEAST, NULLIF, COUNT(DISTINCT), CASE x WHEN, ORDER BY with LIMIT, a window's PARTITION BY
    // or ORDER BY; empty when none. Not IS NULL, nor text only written out (CONCAT, LENGTH).
    std::wstring compared_text() const;
    int coalesce_scale(std::size_t open, std::size_t close, bool* inexact = nullptr) const;
    bool reads_unrounded(const udb_view_name& n) const;
    int quotient_scale(std::size_t first, std::size_t last) const;
    int sum_scale(std::size_t first, std::size_t last) const { return expr_scale(first, last, nullptr); }
    int expr_scale(std::size_t first, std::size_t last, bool* inexact) const;
    int operand_scale(std::size_t first, std::size_t last, bool* inexact = nullptr) const;
    int call_scale(std::size_t first, std::size_t open, std::size_t last, bool* inexact) const;
    int subquery_scale(std::size_t open, std::size_t close, bool* inexact) const;
    bool read_from_a_temporary_table(int block) const;
    bool is_read_as_table(int block) const;
    bool materialized(int block) const;
    // Whether the block (of its own level) has the clause `word` BY (GROUP, ORDER) or LIMIT.
    bool has_clause(int block, const wchar_t* word) const;
    // Whether MySQL gives the block's rows in an order of its own (relation::sorted_rows).
    bool sorted_rows(int block) const;
    int exact_scale(const udb_view_name& n) const;

    // ---- what the rules leave for the end ----

    std::vector<std::size_t> repeated;  // the LOG(B, X), SQRT, SUBSTR and CAST AS DECIMAL calls written last
    std::vector<pgs_view_float_argument> float_texts;  // FLOAT and DOUBLE values joined into a text
    std::vector<pgs_view_wrap> wraps;                  // arguments written within a cast or a call
    bool maps_case = false;                            // the text calls UPPER or LOWER (UCASE, LCASE)

private:
    void table_entry(const udb_view_name& n, const udb_view_scope& scope, pgs_view_source& e);

    udb_view_reader m_reader;
    const pgs_view_names* m_names;
    bool m_case_sens;
    udb_check_option m_check_option;
    std::vector<std::wstring> m_out;
    std::vector<bool> m_given;
    std::vector<std::vector<pgs_view_source>> m_entries;  // per block
    std::vector<pgs_view_names::relation> m_block_kinds;  // per block read as a table
};
