/*
 * Builds the English texts that explain what a column received in place of values its source held.
 * replaced_values_report gathers one clause per kind of replacement, joins them with "; " and puts
 * the column's name ahead of them. null_for describes the source value for the three kinds
 * replaced by NULL, and first_of appends the first value of a kind. The two refusal functions each
 * give a single sentence for a row that cannot go in at all.
 */
#include "driver/replaced_values.h"

#include <initializer_list>

#include "TK/tk_strings.h"

namespace {

// Only exactly one takes the singular: 0 gives "0 rows", 1 gives "1 row".
std::wstring rows(std::uint64_t n) { return std::to_wstring(n) + (n == 1 ? L" row" : L" rows"); }

// What stood in the source, for the replacements by NULL.
const wchar_t* null_for(udb_replacement r)
{
    switch (r) {
    case udb_replacement::zero_date: return L"a zero date";
    case udb_replacement::no_calendar_date:
        return L"a date PostgreSQL has no form for (a zero month or day, the year 0 or a day past the end of its "
               L"month)";
    case udb_replacement::time_beyond_day: return L"a time beyond one day (outside 00:00:00-24:00:00)";
    // Kinds not replaced by NULL get "", so a caller passing one gets no description.
    default: return L"";
    }
}

// ", the first '2019-00-00'": the first value of a kind whose values differ (every zero date
// is the same).
std::wstring first_of(const udb_column_replacements& replaced, udb_replacement r)
{
    // Every zero date is the same value, so naming it adds nothing; a kind with no recorded first
    // value also gets no clause.
    if (r == udb_replacement::zero_date || replaced.first_of(r).empty()) return std::wstring();
    const std::wstring held = tk_utf8_to_unicode(replaced.first_of(r));
    // The two text kinds show their held bytes unquoted; every other kind is quoted.
    if (r == udb_replacement::text_without_utf8 || r == udb_replacement::text_shared_form)
        return L", the first " + held;
    return L", the first '" + held + L"'";
}

// The order here is the order in which the NULL kinds are listed in a report.
constexpr udb_replacement by_null[] = {udb_replacement::zero_date, udb_replacement::no_calendar_date,
                                       udb_replacement::time_beyond_day};

}  // namespace

std::wstring replaced_value_refused(const std::wstring& column, udb_replacement why, const std::string& held)
{
    return L"Column '" + column + L"' cannot hold its value '" + tk_utf8_to_unicode(held) + L"', " + null_for(why) +
           L": PostgreSQL has no form for it, and the column takes no NULL in its place";
}

std::wstring replaced_key_text_refused(const std::wstring& column, udb_replacement why, const std::string& held)
{
    const std::wstring what = why == udb_replacement::text_shared_form
                                  ? L"its character set gives a character of it the UTF-8 form of another"
                                  : L"its character set gives characters of it no UTF-8 form";
    return L"Column '" + column + L"' of the primary key cannot hold its value " + tk_utf8_to_unicode(held) + L": " +
           what + L", and a key value may not arrive changed";
}

std::wstring replaced_values_report(const std::wstring& column, const udb_column_replacements* replaced,
                                    std::uint64_t nulls_kept, std::uint64_t zero_char_rows,
                                    const std::string& zero_char_first, bool may_pass_over)
{
    std::wstring text;
    auto add = [&](const std::wstring& clause) { text += (text.empty() ? L"" : L"; ") + clause; };
    // "1 row arrived with", or where the rows may yet be passed over, "1 row of the script holds".
    auto rows_with = [&](std::uint64_t n) {
        return rows(n) + (!may_pass_over ? L" arrived with " : n == 1 ? L" of the script holds " : L" of the script hold ");
    };
    if (nulls_kept != 0) {
        // Every NULL explained by what the source held, or (a value a user's mapping made NULL)
        // only counted.
        std::uint64_t explained = 0;
        int kinds = 0;
        // Sums the three NULL kinds and counts how many of them occur at all.
        for (udb_replacement r : by_null) {
            const std::uint64_t n = replaced ? replaced->of(r) : 0;
            explained += n;
            kinds += n != 0;
        }
        std::wstring clause = rows_with(nulls_kept) + L"NULL";
        // The kinds are listed only when they account for every kept NULL; otherwise, as when a
        // user's mapping made some values NULL, only the total is given. Since explained then
        // equals a nonzero nulls_kept, replaced is not null. Example: nulls_kept 5, zero dates 2,
        // times 3 gives "5 rows arrived with NULL: 2 for a zero date, 3 for a time beyond one
        // day…, the first '…'".
        if (explained == nulls_kept) {
            // With a single kind, the count and colon are dropped: "2 rows arrived with NULL for a
            // zero date".
            const wchar_t* joint = kinds == 1 ? L"" : L": ";
            for (udb_replacement r : by_null) {
                const std::uint64_t n = replaced->of(r);
                if (n == 0) continue;
                clause += joint;
                if (kinds != 1) clause += std::to_wstring(n);
                clause += std::wstring(L" for ") + null_for(r) + first_of(*replaced, r);
                joint = L", ";
            }
        }
        add(clause);
    } else if (replaced) {
        // The column allows NULL here, so zero dates are left unsaid, as the header states, while
        // the other NULL kinds are still reported.
        for (udb_replacement r : {udb_replacement::no_calendar_date, udb_replacement::time_beyond_day}) {
            if (const std::uint64_t n = replaced->of(r); n != 0)
                add(rows_with(n) + L"NULL for " + null_for(r) + first_of(*replaced, r));
        }
    }
    if (replaced) {
        if (const std::uint64_t n = replaced->of(udb_replacement::text_without_utf8); n != 0)
            add(rows_with(n) +
                L"'?' in place of characters its character set gives no UTF-8 form (the text as the "
                L"server sends it)" +
                first_of(*replaced, udb_replacement::text_without_utf8));
        // This clause and the ones below use rows(), so they read "arrived with" even when
        // may_pass_over is set.
        if (const std::uint64_t n = replaced->of(udb_replacement::text_shared_form); n != 0)
            add(rows(n) +
                L" arrived with characters that other characters of their character set arrive as too, two source "
                L"values becoming one (the text as the server sends it)" +
                first_of(*replaced, udb_replacement::text_shared_form));
    }
    if (replaced) {
        if (const std::uint64_t n = replaced->of(udb_replacement::srid_beyond_range); n != 0)
            add(rows(n) + L" arrived with SRID 0 in place of an SRID above 999999, which PostGIS does not keep (it "
                          L"would change it), the first " +
                tk_utf8_to_unicode(replaced->first_of(udb_replacement::srid_beyond_range)));
    }
    if (zero_char_rows != 0)
        add(rows(zero_char_rows) + L" arrived with '?' in place of the character U+0000, which PostgreSQL text cannot "
                                   L"hold, the first " +
            tk_utf8_to_unicode(zero_char_first));
    // No clause at all means the column has nothing to report, and the caller gets "".
    if (text.empty()) return text;
    // "stays nullable" is added only when the source's NOT NULL did not come back.
    if (may_pass_over)
        return L"Column '" + column + (nulls_kept != 0 ? L"' stays nullable where such a row goes in: " : L"': ") + text +
               L" (a row whose key the table there holds is passed over)";
    return L"Column '" + column + (nulls_kept != 0 ? L"' stays nullable: " : L"': ") + text;
}
