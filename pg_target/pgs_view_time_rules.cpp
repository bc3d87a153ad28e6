#include "pg_target/pgs_view_rules.h"

#include <algorithm>
#include <cwchar>

#include "TK/tk_strings.h"

namespace {

constexpr std::size_t npos = pgs_view_npos;

// A to_char format of YYYY, YY, MM, DD, HH24, HH12, HH, MI and SS between - / : . , and
// blanks, which MariaDB and PostgreSQL write alike.
bool is_plain_date_format(const std::wstring& format)
{
    static const wchar_t* const fields[] = {L"YYYY", L"YY", L"MM", L"DD", L"HH24", L"HH12", L"HH", L"MI", L"SS"};
    for (std::size_t k = 0; k < format.size();) {
        if (std::wstring_view(L"-/:., ").find(format[k]) != std::wstring_view::npos) {
            ++k;
            continue;
        }
        const wchar_t* const* field = std::find_if(std::begin(fields), std::end(fields), [&](const wchar_t* f) {
            return format.compare(k, std::wcslen(f), f) == 0;
        });
        if (field == std::end(fields)) return false;
        k += std::wcslen(*field);
    }
    return true;
}

// Whether MySQL and PostgreSQL read the text alike as a date: a year of 4 digits, a month and
// a day of 1 or 2 (2024-01-31, 2024-1-5, or 20240131), maybe with a time of day after a blank
// or a T (10:00, 10:00:30, 10:00:30.5); with `clock`, a time of day alone too. MySQL reads a
// year of two digits first (01-02-03 is 2001-02-03), PostgreSQL month first; PostgreSQL reads
// words (today, epoch, infinity, January 8, 1999, J2451187, ... BC) that are no date in MySQL.
bool is_plain_moment(std::wstring_view text, bool clock)
{
    std::size_t k = 0;
    auto digits = [&](std::size_t least, std::size_t most) {
        std::size_t n = 0;
        for (; k < text.size() && text[k] >= L'0' && text[k] <= L'9'; ++k) ++n;
        return n >= least && n <= most;
    };
    auto symbol = [&](wchar_t c) {
        if (k >= text.size() || text[k] != c) return false;
        ++k;
        return true;
    };
    auto time_of_day = [&] {
        if (!digits(1, 2) || !symbol(L':') || !digits(1, 2)) return false;
        if (symbol(L':') && (!digits(1, 2) || (symbol(L'.') && !digits(1, 6)))) return false;
        return k == text.size();
    };
    if (text.size() == 8 && text.find_first_not_of(L"0123456789") == std::wstring_view::npos) return true;
    if (text.find(L'-') == std::wstring_view::npos) return clock && time_of_day();
    if (!digits(4, 4) || !symbol(L'-') || !digits(1, 2) || !symbol(L'-') || !digits(1, 2)) return false;
    if (k == text.size()) return true;
    return (symbol(L' ') || symbol(L'T')) && time_of_day();
}

// The call whose name is token i (not a qualified name): its closing parenthesis; npos when none.
std::size_t call_close(const pgs_view_context& v, std::size_t i)
{
    if (i == npos || v.tokens()[i].kind != udb_token_kind::word || v.is_symbol(v.previous(i), L'.') ||
        !v.is_symbol(v.next(i), L'('))
        return npos;
    return v.group_end(v.next(i));
}

// Whether first..last is a date or time in MySQL: a table's date or time column, DATE(x),
// CAST(x AS DATE or DATETIME), COALESCE, IFNULL, GREATEST, LEAST, MIN or MAX of such, CASE
// ... END with such a value, each maybe within parentheses.
bool is_date_expression(const pgs_view_context& v, std::size_t first, std::size_t last)
{
    if (first == npos || last == npos || last < first) return false;
    if (v.is_date_column(first, last)) return true;
    if (v.is_symbol(first, L'(') && v.group_end(first) == last)
        return is_date_expression(v, v.next(first), v.previous(last));
    auto any_date = [&](const std::vector<pgs_view_range>& values) {
        return std::any_of(values.begin(), values.end(),
                           [&](const pgs_view_range& r) { return is_date_expression(v, r.first, r.second); });
    };
    if (v.is_word(first, L"case")) return v.group_end(first) == last && any_date(v.case_values(first, last));
    if (call_close(v, first) != last) return false;
    const std::size_t open = v.next(first);
    if (v.is_word(first, L"date")) return true;
    if (v.is_word(first, L"cast")) {
        const std::size_t type = v.cast_type(open, last);
        return v.is_word(type, L"date") || v.is_word(type, L"datetime");
    }
    if (v.is_word(first, L"coalesce") || v.is_word(first, L"ifnull") || v.is_word(first, L"greatest") ||
        v.is_word(first, L"least"))
        return any_date(v.arguments(open, last));
    if (v.is_word(first, L"min") || v.is_word(first, L"max")) {
        std::size_t arg = v.next(open);
        if (v.is_word(arg, L"distinct")) arg = v.next(arg);
        return is_date_expression(v, arg, v.previous(last));
    }
    return false;
}

// Every date or time expression of the text (is_date_expression), its first and last token.
std::vector<pgs_view_range> date_expressions(const pgs_view_context& v)
{
    std::vector<pgs_view_range> found;
    for (const udb_view_name& n : v.names())
        if (n.role == udb_name_role::column && !v.is_symbol(n.parts.back(), L'*') && v.reads_dates(n))
            found.emplace_back(n.parts.front(), n.parts.back());
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        std::size_t end = call_close(v, i);
        if (v.is_symbol(i, L'(') || v.is_word(i, L"case")) end = v.group_end(i);
        if (end != npos && !v.is_date_column(i, end) && is_date_expression(v, i, end)) found.emplace_back(i, end);
    }
    return found;
}

// CAST(x AS TIME[(n)]): MariaDB cuts the fraction of a second to n digits (none without n),
// MySQL rounds it, PostgreSQL's TIME keeps 6 digits and its TIME(n) rounds. They agree where x
// holds no fraction: a table's date or time column of whole seconds, a text without one.
void time_cast(const pgs_view_context& v, std::size_t open, std::size_t close)
{
    const std::size_t type = v.cast_type(open, close);
    if (type == npos || !v.is_word(type, L"time")) return;
    const std::size_t as = v.previous(type);
    const std::size_t first = v.next(open), last = v.previous(as);
    if (first == as) return;
    if (first == last && v.tokens()[first].kind == udb_token_kind::string &&
        v.tokens()[first].value.find(L'.') == std::wstring::npos)
        return;
    for (const udb_view_name& n : v.names()) {
        if (n.role != udb_name_role::column || n.parts.front() != first || n.parts.back() != last) continue;
        if (v.reads_whole_seconds(n)) return;
    }
    pgs_view_refuse(
        L"it casts to TIME what may hold a fraction of a second, which MariaDB cuts, MySQL rounds and "
        L"PostgreSQL keeps or rounds");
}

// CAST(x AS DATE) (MariaDB's form of DATE(x)) of a text that is not a date is NULL in MySQL,
// which also reads forms PostgreSQL does not (20240229 as a number, '2024-02-29 25:00'), and
// an error when PostgreSQL reads the view: only a table's date or time column and a date
// written out in MySQL's digits (which PostgreSQL reads when the view is made) are cast.
void date_cast(const pgs_view_context& v, std::size_t open, std::size_t close)
{
    const std::size_t type = v.cast_type(open, close);
    if (type == npos || !v.is_word(type, L"date")) return;
    const std::size_t first = v.next(open), last = v.previous(v.previous(type));
    if (first != npos && first == last && v.tokens()[first].kind == udb_token_kind::string &&
        is_plain_moment(v.tokens()[first].value, false))
        return;
    if (v.is_date_column(first, last)) return;
    pgs_view_refuse(
        L"it casts to DATE what may be a text that is not a date, which is NULL in MySQL and an error in "
        L"PostgreSQL");
}

// EXTRACT(field FROM x): PostgreSQL's SECOND holds the fraction (30.500000), MySQL's is whole
// (30) and becomes trunc(...); MySQL's WEEK counts from Sunday (PostgreSQL's is the ISO week)
// and its MICROSECOND leaves the seconds out, which PostgreSQL's counts: both are refused.
void extract_field(pgs_view_context& v, std::size_t name, std::size_t open, std::size_t close)
{
    const std::size_t field = v.next(open);
    // YEAR_MONTH, DAY_HOUR, ...: PostgreSQL knows none of them, and says so only when it reads
    // the view.
    if (field != npos && v.tokens()[field].text.find(L'_') != std::wstring::npos)
        pgs_view_refuse(L"it extracts the " + v.tokens()[field].text + L" of a date, which PostgreSQL does not know");
    if (v.is_word(field, L"week") || v.is_word(field, L"microsecond"))
        pgs_view_refuse(L"it extracts the " + v.tokens()[field].text +
                        L" of a date, which PostgreSQL counts otherwise");
    // FROM is the word after the field; the operand runs to the closing parenthesis.
    const std::size_t first = v.next(v.next(field)), last = v.previous(close);
    const bool clock = v.is_word(field, L"hour") || v.is_word(field, L"minute") || v.is_word(field, L"second");
    // MySQL's hour of a date is 0, PostgreSQL's an error: a DATE column, or what is not a
    // column or a literal (MAX(d), a subquery), is read as a timestamp (a TIME expression is
    // then refused by the server).
    bool column = false;
    for (const udb_view_name& n : v.names())
        if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last) column = true;
    const bool literal = first == last && first != npos && v.tokens()[first].kind == udb_token_kind::string;
    if (clock && first != npos && last != npos &&
        (v.reads_column_of(first, last, &pgs_view_names::relation::days) || (!column && !literal))) {
        v.put(first, L"(" + v.output_of(first));
        v.put(last, v.output_of(last) + L")::timestamp");
    }
    if (!clock && v.reads_column_of(first, last, &pgs_view_names::relation::times))
        pgs_view_refuse(L"it extracts the " + v.tokens()[field].text +
                        L" of a TIME column, which MySQL reads as a "
                        L"length of time and PostgreSQL fails on");
    if (v.is_word(field, L"second")) {
        v.put(name, L"trunc(" + v.output_of(name));
        v.put(close, v.output_of(close) + L")");
    }
}

}  // namespace

// current_timestamp() and its kin, as MySQL stores NOW(): PostgreSQL takes them without
// parentheses. MySQL's current date and time is a DATETIME of the session's zone, its
// fraction cut (LOCALTIME too): PostgreSQL's LOCALTIMESTAMP cut to the second, where its
// CURRENT_TIMESTAMP would print the fraction and the zone. MySQL cuts to a precision of 1 to
// 5 digits where PostgreSQL's LOCALTIMESTAMP(n) rounds (.99996 would become the next
// second): date_bin cuts to 10^(6-n) microseconds. CURRENT_TIME likewise is a TIME. SYSDATE
// is the time of the call: clock_timestamp() in the session's zone, cut the same way.
void pgs_view_current_moments(pgs_view_context& v)
{
    static const wchar_t* const names[] = {L"current_timestamp", L"current_date",   L"current_time",
                                           L"localtime",         L"localtimestamp", L"now",
                                           L"sysdate",           L"curdate",        L"curtime"};
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (v.tokens()[i].kind != udb_token_kind::word) continue;
        if (!std::any_of(std::begin(names), std::end(names), [&](const wchar_t* w) { return v.is_word(i, w); }))
            continue;
        if (v.is_symbol(v.previous(i), L'.')) continue;
        const std::size_t open = v.next(i);
        const bool call = v.is_symbol(open, L'(');
        const bool sysdate = v.is_word(i, L"sysdate");
        if ((v.is_word(i, L"now") || sysdate || v.is_word(i, L"curdate") || v.is_word(i, L"curtime")) && !call)
            continue;  // a column's name
        const std::size_t arg = v.next(open);
        std::wstring digits = L"0";
        std::size_t close = arg;
        if (call && !v.is_symbol(arg, L')')) {
            close = v.next(arg);
            if (v.tokens()[arg].kind != udb_token_kind::number || v.tokens()[arg].text.size() != 1 ||
                v.tokens()[arg].text[0] < L'0' || v.tokens()[arg].text[0] > L'6' || !v.is_symbol(close, L')'))
                pgs_view_refuse(L"it calls " + v.tokens()[i].text + L" with a precision that is not 0 to 6");
            digits = v.tokens()[arg].text;
        }
        if (v.is_word(i, L"current_date") || v.is_word(i, L"curdate")) {
            if (call) v.clear(i + 1, close);
            v.put(i, L"current_date");
            continue;
        }
        const bool time = v.is_word(i, L"current_time") || v.is_word(i, L"curtime");
        const std::wstring now = sysdate ? L"clock_timestamp()::timestamp" : L"localtimestamp";
        std::wstring cut;
        if (digits == L"0")
            cut = L"date_trunc('second', " + now + L")";
        else if (digits == L"6")
            cut = now;
        else {
            std::wstring step = L"1";
            step.append(static_cast<std::size_t>(6 - (digits[0] - L'0')), L'0');
            cut = L"date_bin('" + step + L" microseconds', " + now + L", timestamp '2000-01-01')::timestamp(" + digits +
                  L")";
        }
        if (time) cut += L"::time" + (digits == L"0" ? std::wstring() : L"(" + digits + L")");
        if (call) v.clear(i + 1, close);
        v.put(i, cut);
    }
}

// + and - read a date or time as a number in MySQL ('2024-01-31' + 1 is 20240132, and a
// difference of dates one of such numbers), as a date in PostgreSQL (2024-02-01, a count of
// days): refused where an operand is a table's date or time column, CAST(... AS DATE), the
// current date or time, a date or time literal, or MIN or MAX of such a column.
// With INTERVAL both add to the date (PostgreSQL reads MySQL's INTERVAL 1 DAY otherwise,
// and refuses it).
void pgs_view_date_arithmetic(pgs_view_context& v)
{
    std::vector<bool> first(v.tokens().size(), false), last(v.tokens().size(), false);
    for (const udb_view_name& n : v.names()) {
        if (n.role != udb_name_role::column || !v.reads_dates(n)) continue;
        first[n.parts.front()] = true;
        last[n.parts.back()] = true;
    }
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_word(i, L"cast") && !v.is_word(i, L"date")) continue;
        const std::size_t open = v.next(i);
        if (!v.is_symbol(open, L'(') || v.is_symbol(v.previous(i), L'.')) continue;
        const std::size_t close = v.group_end(open);
        if (close == npos) continue;
        if (v.is_word(i, L"cast") && !v.is_word(v.previous(close), L"date")) continue;
        first[i] = true;
        last[close] = true;
    }
    // The current date and time (CURDATE() + 0 is 20241231 in MySQL), a date or time
    // literal (DATE'2024-01-31'), MIN and MAX of a date or time column.
    static const wchar_t* const moments[] = {L"current_timestamp", L"current_date", L"current_time", L"localtime",
                                             L"localtimestamp",    L"now",          L"sysdate",      L"curdate",
                                             L"curtime",           L"utc_date",     L"utc_time",     L"utc_timestamp"};
    static const wchar_t* const bare[] = {L"current_timestamp", L"current_date", L"current_time", L"localtime",
                                          L"localtimestamp"};
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (v.tokens()[i].kind != udb_token_kind::word || v.is_symbol(v.previous(i), L'.')) continue;
        const std::size_t next = v.next(i);
        auto one_of = [&](const auto& words) {
            return std::any_of(std::begin(words), std::end(words), [&](const wchar_t* w) { return v.is_word(i, w); });
        };
        if (one_of(moments) && v.is_symbol(next, L'(')) {
            const std::size_t close = v.group_end(next);
            if (close == npos) continue;
            first[i] = true;
            last[close] = true;
        } else if (one_of(bare)) {
            first[i] = last[i] = true;
        } else if ((v.is_word(i, L"date") || v.is_word(i, L"time") || v.is_word(i, L"timestamp")) && next != npos &&
                   v.tokens()[next].kind == udb_token_kind::string) {
            first[i] = true;
            last[next] = true;
        } else if ((v.is_word(i, L"min") || v.is_word(i, L"max")) && v.is_symbol(next, L'(')) {
            const std::size_t close = v.group_end(next);
            if (close == npos) continue;
            std::size_t arg = v.next(next);
            if (v.is_word(arg, L"distinct")) arg = v.next(arg);
            const std::size_t end = v.previous(close);
            for (const udb_view_name& n : v.names())
                if (n.role == udb_name_role::column && n.parts.front() == arg && n.parts.back() == end &&
                    v.reads_dates(n)) {
                    first[i] = true;
                    std::size_t after = close;
                    if (v.is_word(v.next(close), L"over")) {  // MAX(d) OVER (...)
                        const std::size_t window = v.next(v.next(close));
                        after = v.is_symbol(window, L'(') ? v.group_end(window) : window;
                    }
                    if (after != npos) last[after] = true;
                }
        }
    }
    for (std::size_t i = 0; i < v.tokens().size(); ++i) {
        if (!v.is_symbol(i, L'+') && !v.is_symbol(i, L'-')) continue;
        const std::size_t before = v.previous(i), after = v.next(i);
        if (v.is_word(before, L"interval") || v.is_word(after, L"interval")) continue;
        if ((before != npos && last[before]) || (after != npos && first[after]))
            pgs_view_refuse(L"it adds to or subtracts from a date or time with " + v.tokens()[i].text +
                            L", which MySQL reads as a number (a date plus 1 is 20240132) and PostgreSQL as a date");
    }
}

// A DATE compared with a text holding a time of day is compared as a DATETIME in MySQL
// (a DATE of 2024-01-31 is below '2024-01-31 10:00'); PostgreSQL reads the text as a date
// and drops its time (equal). A date or time (a table's column, DATE(x), CAST(x AS DATE),
// COALESCE, CASE, MIN or MAX of such) compared (=, <, <=, >, >=, <>, !=, BETWEEN, IN) with
// such a text written out becomes (x)::timestamp, which a DATETIME already is. A text MySQL
// and PostgreSQL do not read alike as a date (01-02-03, 'today', 'January 8, 1999') is
// refused.
void pgs_view_date_comparisons(pgs_view_context& v)
{
    auto timed = [&](std::size_t k) {
        return v.tokens()[k].value.find(L':') != std::wstring::npos &&
               v.tokens()[k].value.find(L'-') != std::wstring::npos;
    };
    std::vector<std::pair<std::size_t, std::size_t>> widen;
    for (const auto& [first, last] : date_expressions(v)) {
        // The texts written out it is compared with: date <op> 'text', 'text' <op> date,
        // date [NOT] BETWEEN 'text' AND 'text', date [NOT] IN ('text', ...).
        const std::vector<std::size_t> texts = v.compared_literals(first, last);
        for (std::size_t t : texts)
            if (!is_plain_moment(v.tokens()[t].value, true))
                pgs_view_refuse(L"it compares a date or time with the text '" + v.tokens()[t].value +
                                L"', which MySQL reads otherwise than PostgreSQL (a year of two digits, a word, "
                                L"a name of a month)");
        if (std::any_of(texts.begin(), texts.end(), timed) &&
            std::find(widen.begin(), widen.end(), std::pair(first, last)) == widen.end())
            widen.emplace_back(first, last);
    }
    for (const auto& [first, last] : widen) {
        v.put(first, L"(" + v.output_of(first));
        v.put(last, v.output_of(last) + L")::timestamp");
    }
}

// MySQL reads a number of 1 to 99 compared with a YEAR as a year (99 is 1999, 1 is 2001,
// 69 is 2069), and a text as such a number ('0' and '00' are 2000); PostgreSQL compares the
// numbers. A number written out that a table's YEAR column is compared with (=, <, <=, >,
// >=, <>, !=, BETWEEN, IN), each a whole operand, becomes that year; a text is refused
// unless it holds a year of 4 digits, as are a signed or fractional number.
void pgs_view_year_comparisons(pgs_view_context& v)
{
    auto arithmetic = [&](std::size_t k) {
        return k != npos && (v.is_additive_or_product(k) || v.is_product_operator(k) || v.is_symbol(k, L'|') ||
                             v.is_symbol(k, L'&') || v.is_symbol(k, L'^'));
    };
    std::vector<std::size_t> literals;
    for (const udb_view_name& n : v.names()) {
        if (n.role != udb_name_role::column || v.is_symbol(n.parts.back(), L'*') ||
            !v.reads_any(n, &pgs_view_names::relation::years))
            continue;
        const std::size_t first = n.parts.front(), last = n.parts.back();
        // The column is compared itself, not within arithmetic.
        const bool whole_before = !arithmetic(v.previous(first));
        const bool whole_after = !arithmetic(v.next(last));
        std::size_t k = v.next(last);
        if (whole_before && v.comparison_symbol(k)) {
            while (v.comparison_symbol(k)) k = v.next(k);
            if (k != npos && !arithmetic(v.next(k))) literals.push_back(k);
        }
        k = v.previous(first);
        if (whole_after && v.comparison_symbol(k)) {
            while (v.comparison_symbol(k)) k = v.previous(k);
            if (k != npos && !arithmetic(v.previous(k))) literals.push_back(k);
        }
        if (!whole_before) continue;
        k = v.next(last);
        if (v.is_word(k, L"not")) k = v.next(k);
        if (v.is_word(k, L"between")) {
            const std::size_t low = v.next(k), high = v.next(v.next(low));
            if (v.is_word(v.next(low), L"and")) {
                literals.push_back(low);
                if (!arithmetic(v.next(high))) literals.push_back(high);
            }
        } else if (v.is_word(k, L"in") && v.is_symbol(v.next(k), L'(')) {
            const std::size_t open = v.next(k), close = v.group_end(open);
            for (const auto& [a, b] : v.arguments(open, close))
                if (a != npos) literals.push_back(a == b || v.is_symbol(a, L'-') || v.is_symbol(a, L'+') ? a : npos);
        }
    }
    for (std::size_t k : literals) {
        if (k == npos) continue;
        const udb_token& t = v.tokens()[k];
        const bool digits = !t.value.empty() && t.value.find_first_not_of(L"0123456789") == std::wstring::npos;
        if (t.kind == udb_token_kind::string) {
            if (digits && t.value.size() == 4) continue;
            pgs_view_refuse(L"it compares a YEAR with the text '" + t.value +
                            L"', which MySQL reads as a year (99 is 1999) and PostgreSQL as a number");
        }
        if (v.is_symbol(k, L'-') || v.is_symbol(k, L'+'))
            pgs_view_refuse(L"it compares a YEAR with a signed number, which MySQL reads otherwise than PostgreSQL");
        if (t.kind != udb_token_kind::number) continue;
        if (t.text.find_first_not_of(L"0123456789") != std::wstring::npos)
            pgs_view_refuse(L"it compares a YEAR with the number " + t.text +
                            L", which MySQL reads as a year and PostgreSQL as a number");
        const std::size_t nonzero = t.text.find_first_not_of(L'0');
        if (nonzero == std::wstring::npos || t.text.size() - nonzero > 2) continue;  // 0, or 100 and more
        const unsigned long value = std::stoul(t.text);
        v.put(k, std::to_wstring(value + (value < 70 ? 2000 : 1900)));
    }
}
// ---- calls ----------------------------------------------------------------------------------------

namespace {

// TO_CHAR of numbers of the date and time alone: MariaDB writes the names of months and days
// otherwise.
void to_char_call(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    if (args.size() != 2 || args[1].first == npos || args[1].first != args[1].second ||
        v.tokens()[args[1].first].kind != udb_token_kind::string ||
        !is_plain_date_format(v.tokens()[args[1].first].value))
        pgs_view_refuse(
            L"it calls to_char with a format that is not written out of numbers of the date and "
            L"time alone (YYYY, MM, DD, HH24, MI, SS): MariaDB writes the names of months and "
            L"days and reads several fields otherwise than PostgreSQL");
}

// YEAR(d), MONTH(d) and DAY(d) of a table's date column: date_part(...)::int, of the column as a
// timestamp (a TIME column is refused by the server). Of anything else MySQL reads a text as a
// date (NULL when it is none), which PostgreSQL's date_part does not: refused.
void date_part_call(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    if (args.size() != 1 || !v.is_date_column(args[0].first, args[0].second))
        pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                        L" of what is not a date or time column: MySQL reads a text as a date (NULL where it is "
                        L"none), which PostgreSQL does not");
    const bool day = v.is_word(c.name, L"dayofmonth");
    v.put(c.name, L"date_part");
    v.put(c.open, L"('" + (day ? std::wstring(L"day") : tk_to_lower(v.tokens()[c.name].text)) + L"', (");
    v.put(c.close, L")::timestamp)::int");
}

// DATE(x), which PostgreSQL reads as a cast: of a table's date or time column or a date written
// out alone in MySQL's digits (PostgreSQL reads the text when it makes the view; 'today' would
// be that day), as CAST(x AS DATE).
void date_call(pgs_view_context& v, const pgs_view_call& c)
{
    const auto args = v.arguments(c.open, c.close);
    if (args.size() == 1 && args[0].first != npos &&
        ((args[0].first == args[0].second && v.tokens()[args[0].first].kind == udb_token_kind::string &&
          is_plain_moment(v.tokens()[args[0].first].value, false)) ||
         v.is_date_column(args[0].first, args[0].second)))
        return;
    pgs_view_refuse(L"it calls " + v.tokens()[c.name].text +
                    L" of what may be a text that is not a date, which is NULL in MySQL and an error in PostgreSQL");
}

constexpr const wchar_t* current_moment =
    L"the current date and time: the current-moments pass writes it as MySQL's DATETIME or TIME";

constexpr pgs_view_function_rule time_calls[] = {
    {L"now", pgs_view_as_is, current_moment},
    {L"current_timestamp", pgs_view_as_is, current_moment},
    {L"localtimestamp", pgs_view_as_is, current_moment},
    {L"localtime", pgs_view_as_is, current_moment},
    {L"sysdate", pgs_view_as_is, current_moment},
    {L"current_date", pgs_view_as_is, current_moment},
    {L"curdate", pgs_view_as_is, current_moment},
    {L"current_time", pgs_view_as_is, current_moment},
    {L"curtime", pgs_view_as_is, current_moment},
    {L"date", date_call, L"DATE(x) of a text that is no date: NULL in MySQL, an error in PostgreSQL"},
    {L"cast", [](pgs_view_context& v, const pgs_view_call& c) { time_cast(v, c.open, c.close); },
     L"CAST AS TIME: MariaDB cuts a fraction of a second, MySQL rounds it, PostgreSQL keeps it"},
    {L"cast", [](pgs_view_context& v, const pgs_view_call& c) { date_cast(v, c.open, c.close); },
     L"CAST AS DATE of a text that is no date: NULL in MySQL, an error in PostgreSQL"},
    {L"extract", [](pgs_view_context& v, const pgs_view_call& c) { extract_field(v, c.name, c.open, c.close); },
     L"EXTRACT: SECOND whole, the hour of a date 0 in MySQL; WEEK, MICROSECOND and compound units otherwise"},
    {L"to_char", to_char_call, L"MariaDB's TO_CHAR writes names and reads fields otherwise"},
    {L"year", date_part_call, L"PostgreSQL has no YEAR(): date_part of a date column"},
    {L"month", date_part_call, L"PostgreSQL has no MONTH(): date_part of a date column"},
    {L"day", date_part_call, L"PostgreSQL has no DAY(): date_part of a date column"},
    {L"dayofmonth", date_part_call, L"PostgreSQL has no DAYOFMONTH(): date_part of a date column"},
};

}  // namespace

std::span<const pgs_view_function_rule> pgs_view_time_calls()
{
    return time_calls;
}
