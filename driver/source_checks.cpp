#include "driver/source_checks.h"

#include "TK/tk_strings.h"
#include "UDB/udb_failure.h"
#include "UDB/udb_schema.h"
#include "UDB/udb_view_text.h"
#include "driver/conversion_relations.h"
#include "driver/run_failures.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_view_text.h"

namespace {

// The text column a check's condition reads, if any: MySQL compares its text by the column's
// collation (ignoring case, and trailing blanks, as most do), PostgreSQL by its characters, so
// such a check would take or refuse other values than the source's.
std::wstring text_column_read(const std::wstring& clause, const pgs_table_mutator* mutator, const udb_schema& columns)
{
    for (const udb_token& token : udb_view_tokens(clause)) {
        if (token.kind != udb_token_kind::name) continue;
        const auto* fm = mutator ? mutator->get_field_mutator(token.value) : nullptr;
        const int at = columns.get_field_idx(fm && !fm->get_new_name().empty() ? fm->get_new_name() : token.value);
        if (at < 0) continue;
        const t_ftd& c = columns[static_cast<std::size_t>(at)];
        if (udb_is_text_kind(c.vartype) && !(c.dw_reserved & udb_subtype::bit)) return token.value;
    }
    return {};
}

// A name of the source's own text, quoted as it writes names.
std::wstring backticked(const std::wstring& name)
{
    std::wstring out = L"`";
    for (wchar_t c : name) {
        if (c == L'`') out += L'`';
        out += c;
    }
    return out + L"`";
}

// The condition in PostgreSQL's words: the view rewriting of a query that filters the table by
// it. Throws pgs_exception saying why it has no exact form.
std::wstring rewritten(const std::wstring& clause, const std::wstring& table, const pgs_view_names& names,
                       bool case_sens)
{
    const std::wstring head = L"select 1 AS `x` from " + backticked(table);
    const std::wstring written_head = pgs_view_text(head, &names, case_sens) + L" where (";
    bool maps_case = false;
    const std::wstring written = pgs_view_text(head + L" where (" + clause + L")", &names, case_sens, &maps_case);
    if (maps_case)
        throw pgs_exception("it calls upper or lower, which PostgreSQL applies by the database's locale (under C or "
                            "POSIX to ASCII letters only)");
    if (written.size() <= written_head.size() || written.compare(0, written_head.size(), written_head) != 0 ||
        written.back() != L')')
        throw pgs_exception("its condition is not written as one expression in PostgreSQL's words");
    return written.substr(written_head.size(), written.size() - written_head.size() - 1);
}

}  // namespace

void settle_source_checks(const std::wstring& listed_name, const pgs_table_mutator* mutator, udb_schema& columns,
                          bool case_sens, int quotient_decimals, bool report)
{
    if (columns.checks.empty()) return;
    pgs_view_names::relation r;
    r.source = listed_name;
    r.schema = L"public";
    r.name = L"t";
    r.mutator = mutator;
    r.columns = pgs_column_names_of(columns, case_sens);
    conversion_relations::add_column_kinds(r, columns, mutator);
    pgs_view_names names;
    names.quotient_decimals = quotient_decimals;
    names.add(std::move(r));
    for (udb_check& check : columns.checks) {
        std::wstring why;
        if (const std::wstring text = text_column_read(check.clause, mutator, columns); !text.empty()) {
            why = L"it compares the text of column '" + text +
                  L"', which the source compares by the column's collation (most ignore case and trailing "
                  L"blanks) and PostgreSQL by its characters";
        } else {
            try {
                check.destination = rewritten(check.clause, listed_name, names, case_sens);
                continue;
            } catch (const pgs_exception& e) {
                // The rules' reasons are said of a view.
                static const std::wstring view_words = L"The view cannot be converted: ";
                why = tk_utf8_to_unicode(e.what());
                if (why.compare(0, view_words.size(), view_words) == 0) why.erase(0, view_words.size());
            }
        }
        if (!report) continue;
        udb_report_failure(failure_named(udb_failure_kind::column, listed_name,
                                         L"The check constraint '" + check.name + L"' (" + check.clause +
                                             L") is not carried, and the table takes values the source refuses: " +
                                             why));
    }
}
