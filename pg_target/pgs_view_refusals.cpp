/*
 * Turns the calls of functions whose PostgreSQL result differs from MySQL's into refusals, through
 * one table of rules handed out by pgs_view_refused_calls. CAST is the one row with a rewrite:
 * cast_call checks the target type, returns for the types the families carry, and otherwise
 * refuses. Every other row has no rewrite, so a call matching it refuses the view with its `why`
 * text as the message. There, "{}" stands for the name as written, and a name ending in '_' such
 * as "regexp_" matches every longer name it begins.
 */
#include "pg_target/pgs_view_rules.h"

// Functions whose PostgreSQL namesake (or lack of one) gives another result than MySQL's and
// that no rewrite makes alike: a view calling one is refused, saying why. (A function no
// family's table names is refused too, with its name alone.)

namespace {

// The "not found" value that cast_type and text_cast return here.
constexpr std::size_t npos = pgs_view_npos;

// CAST(x AS type) to a type the families carry: CHAR (of a UTF-8 character set), DATE, TIME,
// DECIMAL and FLOAT. SIGNED, DATETIME, BINARY, JSON and the others read otherwise, or not at all.
void cast_call(pgs_view_context& v, const pgs_view_call& c)
{
    // cast_type gives the token of the type named after AS between the call's parentheses.
    const std::size_t type = v.cast_type(c.open, c.close);
    if (type == npos) pgs_view_refuse(L"it casts in a form that cannot be read");
    long length = -1;
    // CHAR is carried only when text_cast finds its character set readable as UTF-8; text_cast
    // fills `length`, which this check does not use.
    if (v.is_word(type, L"char")) {
        if (v.text_cast(c.open, c.close, length) == npos)
            pgs_view_refuse(L"it casts to CHAR of another character set than UTF-8, whose bytes MySQL keeps");
        return;
    }
    // Types outside this list, such as SIGNED, DATETIME, BINARY and JSON, fall through to the
    // refusal below.
    static const wchar_t* const carried[] = {L"date", L"time", L"decimal", L"float"};
    for (const wchar_t* word : carried)
        if (v.is_word(type, word)) return;
    // The message names the type as the view wrote it.
    pgs_view_refuse(L"it casts to " + v.tokens()[type].text + L", which PostgreSQL has not with MySQL's meaning");
}

// Several names share one message, so "{}" tells them apart. Rows marked true (version, pi) match
// only a call without arguments.
constexpr pgs_view_function_rule refused_calls[] = {
    {L"cast", cast_call, L"to the types the families carry alone"},
    {L"if", nullptr,
     L"it calls IF, whose condition MySQL reads as a number and whose values MySQL joins into one type of its "
     L"own reckoning"},
    {L"group_concat", nullptr,
     L"it calls GROUP_CONCAT, whose order, separator and length MySQL sets otherwise than PostgreSQL's string_agg"},
    {L"locate", nullptr, L"it calls {}, which compares as the collation does in MySQL (ignoring case)"},
    {L"instr", nullptr, L"it calls {}, which compares as the collation does in MySQL (ignoring case)"},
    {L"position", nullptr, L"it calls {}, which compares as the collation does in MySQL (ignoring case)"},
    {L"date_format", nullptr, L"it calls DATE_FORMAT, whose format PostgreSQL writes in another language"},
    {L"regexp_", nullptr,
     L"it calls {}: MySQL's regular expressions are another dialect and match case as the collation does (its "
     L"REGEXP_REPLACE replaces every match, PostgreSQL's the first)"},
    {L"version", nullptr, L"it calls version, which names the MySQL server in MySQL and the PostgreSQL server there",
     true},
    {L"percent_rank", nullptr,
     L"it calls {}, a double that MariaDB writes with 10 decimals (0.1666666667) and PostgreSQL with every digit "
     L"(0.16666666666666666)"},
    {L"cume_dist", nullptr,
     L"it calls {}, a double that MariaDB writes with 10 decimals (0.1666666667) and PostgreSQL with every digit "
     L"(0.16666666666666666)"},
    {L"pi", nullptr,
     L"it calls pi, whose value MySQL writes with 6 decimals as a column and carries with 6 or more through "
     L"arithmetic, where PostgreSQL keeps every digit",
     true},
    {L"format", nullptr,
     L"it calls format, which writes a number with group separators in MySQL and fills a pattern in PostgreSQL"},
    {L"greatest", nullptr,
     L"it calls {}, which is NULL in MySQL when an argument is NULL and skips such arguments in PostgreSQL"},
    {L"least", nullptr,
     L"it calls {}, which is NULL in MySQL when an argument is NULL and skips such arguments in PostgreSQL"},
    {L"bit_and", nullptr,
     L"it calls {}, which works on unsigned 64-bit integers in MySQL (BIT_AND of no rows is 18446744073709551615) "
     L"and otherwise in PostgreSQL"},
    {L"bit_or", nullptr,
     L"it calls {}, which works on unsigned 64-bit integers in MySQL (BIT_AND of no rows is 18446744073709551615) "
     L"and otherwise in PostgreSQL"},
    {L"bit_xor", nullptr,
     L"it calls {}, which works on unsigned 64-bit integers in MySQL (BIT_AND of no rows is 18446744073709551615) "
     L"and otherwise in PostgreSQL"},
    {L"bit_count", nullptr,
     L"it calls {}, which works on unsigned 64-bit integers in MySQL (BIT_AND of no rows is 18446744073709551615) "
     L"and otherwise in PostgreSQL"},
    {L"ascii", nullptr,
     L"it calls ascii, which gives the first byte in the column's character set in MySQL and the first character's "
     L"code in PostgreSQL"},
};

}  // namespace

std::span<const pgs_view_function_rule> pgs_view_refused_calls()
{
    // The array has static storage, so the returned span stays valid for the whole run.
    return refused_calls;
}
