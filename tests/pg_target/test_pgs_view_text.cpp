// A view's names follow the names the run gave its tables and columns; a name that cannot be
// resolved with certainty refuses the view. No server: the names are given as a run gives them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_view_text.h"

namespace {

struct names_fixture {
    names_fixture()
    {
        // t: xmin and "q"x" renamed by the destination; u: its xmin got another name than t's.
        add(L"t", L"t", {{L"id", L"\"id\""}, {L"xmin", L"\"x_min\""}, {L"q\"x", L"\"q_x\""}});
        add(L"u", L"u", {{L"id", L"\"id\""}, {L"xmin", L"\"xmin_2\""}});
        // d: a date column, which MySQL reads as a number in + and -.
        add(L"d", L"d", {{L"id", L"\"id\""}, {L"Born", L"\"born\""}}, nullptr, {L"Born"});
        // n: an integer, a decimal of 3 decimals, a DOUBLE, a FLOAT and a FLOAT(10,0).
        pgs_view_names::relation n =
            make(L"n", L"n", {{L"i", L"\"i\""}, {L"dec", L"\"dec\""}, {L"f", L"\"f\""}, {L"fl", L"\"fl\""},
                              {L"fx", L"\"fx\""}},
                 nullptr, {}, {{L"i", 0}, {L"dec", 3}}, {L"i"});
        n.doubles = {L"f"};
        n.singles = {L"fl", L"fx"};
        n.fixed_decimals = {L"fx"};
        names.add(std::move(n));
        // Two tables equal but for case: the second was renamed.
        add(L"CaseT", L"caset", {{L"v", L"\"v\""}});
        add(L"caset", L"caset00000", {{L"v", L"\"v\""}});
        // The user renamed w to w_dest, its column c to renamed_c, and left out gone.
        pgs_native_type integer;
        integer.type = L"INTEGER";
        mutator = std::make_unique<pgs_table_mutator>(L"w_dest");
        mutator->update_field(L"c", L"renamed_c", integer);
        mutator->update_field(L"gone", L"gone", integer)->set_status(udb_mutators::deleted);
        add(L"w", L"w_dest", {{L"id", L"\"id\""}, {L"renamed_c", L"\"renamed_c\""}}, mutator.get());
        // k: a text, a BIT, a DATE, a TIME and a VARBINARY column.
        pgs_view_names::relation k;
        k.source = k.name = L"k";
        k.schema = L"public";
        k.columns = {{L"s", L"\"s\""}, {L"b", L"\"b\""}, {L"day", L"\"day\""}, {L"tm", L"\"tm\""}, {L"vb", L"\"vb\""}};
        k.texts = {L"s"};
        k.bits = {L"b"};
        k.binaries = {L"vb"};
        k.dates = {L"day", L"tm"};
        k.days = {L"day"};
        k.times = {L"tm"};
        names.add(k);
        pgs_view_names::relation view;
        view.source = L"vv";
        view.schema = L"public";
        view.name = L"vv00000";
        view.is_view = true;
        view.outputs = {L"n"};
        view.outputs_known = true;
        names.add(view);
        // yr: a YEAR and an INT UNSIGNED column.
        pgs_view_names::relation yr;
        yr.source = yr.name = L"yr";
        yr.schema = L"public";
        yr.columns = {{L"y", L"\"y\""}, {L"u", L"\"u\""}};
        yr.integers = {L"y", L"u"};
        yr.exact = {{L"y", 0}, {L"u", 0}};
        yr.years = {L"y"};
        yr.unsigned_ints = {L"u"};
        names.add(yr);
    }
    void add(const std::wstring& source, const std::wstring& dest, udb_names_map::name_map columns,
             const pgs_table_mutator* m = nullptr, std::vector<std::wstring> dates = {})
    {
        names.add(make(source, dest, std::move(columns), m, std::move(dates)));
    }
    static pgs_view_names::relation make(const std::wstring& source, const std::wstring& dest,
                                         udb_names_map::name_map columns, const pgs_table_mutator* m = nullptr,
                                         std::vector<std::wstring> dates = {},
                                         std::vector<std::pair<std::wstring, int>> exact = {},
                                         std::vector<std::wstring> integers = {})
    {
        pgs_view_names::relation r;
        r.integers = std::move(integers);
        r.dates = std::move(dates);
        r.exact = std::move(exact);
        r.source = source;
        r.schema = L"public";
        r.name = dest;
        r.columns = std::move(columns);
        r.mutator = m;
        return r;
    }
    std::unique_ptr<pgs_table_mutator> mutator;
    pgs_view_names names;
};

// MySQL's text of a FLOAT and of a DOUBLE x, as the PostgreSQL text writes it.
#define FLOAT_TEXT(x)                                                                                          \
    L"CASE WHEN ((" x L")::real::numeric::float8 + 0)::text ~ '(e-(0[5-9]|1[0-5])|^-?[0-9][.][0-9]{16}e[+]15)$' " \
    L"THEN ((" x L")::real::numeric::float8 + 0)::text::numeric::text "                                         \
    L"ELSE replace(((" x L")::real::numeric::float8 + 0)::text, 'e+', 'e') END"
#define DOUBLE_TEXT(x)                                                                                       \
    L"CASE WHEN ((" x L")::float8 + 0)::text ~ '(e-(0[5-9]|1[0-5])|^-?[0-9][.][0-9]{16}e[+]15)$' "           \
    L"THEN ((" x L")::float8 + 0)::text::numeric::text ELSE replace(((" x L")::float8 + 0)::text, 'e+', 'e') END"

struct name_case {
    const char* label;
    const wchar_t* in;
    const wchar_t* out;  // nullptr: refused
};

class pgs_view_names_test : public ::testing::TestWithParam<name_case> {};

TEST_P(pgs_view_names_test, follows_the_destination_names_or_refuses)
{
    const name_case& c = GetParam();
    names_fixture f;
    if (c.out) {
        EXPECT_EQ(pgs_view_text(c.in, &f.names, false), std::wstring(c.out));
    } else {
        EXPECT_THROW(pgs_view_text(c.in, &f.names, false), pgs_exception);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, pgs_view_names_test,
    ::testing::Values(
        name_case{"stored_form", L"select `t`.`xmin` AS `xmin`,`t`.`q\"x` AS `q\"x` from `t`",
                  L"select \"t\".\"x_min\" AS \"xmin\",\"t\".\"q_x\" AS \"q\"\"x\" from \"public\".\"t\""},
        // A renamed column that is a whole result column keeps its source name as the view's.
        name_case{"typed_form", L"select xmin, a.id from t a where a.xmin > 0",
                  L"select \"x_min\" AS \"xmin\", a.id from \"public\".\"t\" a where a.\"x_min\" > 0"},
        name_case{"renamed_for_case", L"select `v` from `caset` union select `v` from `CaseT`",
                  L"select \"v\" from \"public\".\"caset00000\" union select \"v\" from \"public\".\"caset\""},
        name_case{"derived_table", L"select `x`.`xmin` AS `m` from (select `t`.`xmin` AS `xmin` from `t`) `x`",
                  L"select \"x\".\"xmin\" AS \"m\" from (select \"t\".\"x_min\" AS \"xmin\" from \"public\".\"t\") \"x\""},
        name_case{"correlated", L"select id from u where exists (select 1 from t where t.xmin = u.xmin)",
                  L"select id from \"public\".\"u\" where exists (select 1 from \"public\".\"t\" where "
                  L"\"t\".\"x_min\" = \"u\".\"xmin_2\")"},
        name_case{"common_table_expression_shadows_a_table", L"with t as (select 1 as xmin) select xmin from t",
                  L"with t as (select 1 as xmin) select xmin from t"},
        name_case{"view_of_the_run", L"select `vv`.`n` AS `n` from `vv`",
                  L"select \"vv00000\".\"n\" AS \"n\" from \"public\".\"vv00000\""},
        name_case{"users_renames", L"select `w`.`c` AS `c` from `w`",
                  L"select \"w_dest\".\"renamed_c\" AS \"c\" from \"public\".\"w_dest\""},
        name_case{"order_by_result_column", L"select `t`.`id` AS `xmin` from `t` order by `xmin`",
                  L"select \"t\".\"id\" AS \"xmin\" from \"public\".\"t\" order by \"xmin\" NULLS FIRST"},
        name_case{"same_name_in_both", L"select `id` from `t` join `u` using (`id`)",
                  L"select \"id\" from \"public\".\"t\" join \"public\".\"u\" using (\"id\")"},
        // A table's date column in + or - is refused (a number in MySQL), wherever it is named.
        name_case{"date_column_elsewhere", L"select `d`.`id` + 1 AS `n`, `d`.`Born` AS `born` from `d` where `born` > '2024-01-01'",
                  L"select \"d\".\"id\" + 1 AS \"n\", \"d\".\"born\" AS \"born\" from \"public\".\"d\" where "
                  L"\"born\" > '2024-01-01'"},
        // A date compared with a text holding a time of day compares as a DATETIME.
        name_case{"date_with_a_time_of_day",
                  L"select `born` = '2024-01-31 10:00' AS `a` from `d` where '2024-01-31 10:00' < d.born or "
                  L"`born` between '2024-01-01' and '2024-01-31 10:00' or `born` in ('2024-01-31 00:00:01') or "
                  L"`born` = '2024-01-31' or `id` = '10:00-1'",
                  L"select ((\"born\")::timestamp = '2024-01-31 10:00')::int AS \"a\" from \"public\".\"d\" where "
                  L"'2024-01-31 10:00' < (\"d\".born)::timestamp or (\"born\")::timestamp between '2024-01-01' and "
                  L"'2024-01-31 10:00' or (\"born\")::timestamp in ('2024-01-31 00:00:01') or \"born\" = '2024-01-31' or "
                  L"\"id\" = '10:00-1'"},
        name_case{"date_of_a_two_digit_year", L"select `id` from `d` where `born` between '2020-01-01' and '24-01-31'",
                  nullptr},
        name_case{"date_of_six_digits", L"select `id` from `d` where '240131' <= `born`", nullptr},
        name_case{"current_date_plus_number", L"select curdate() + 0 AS `d`", nullptr},
        name_case{"bare_current_date_minus", L"select 1 - current_date AS `d`", nullptr},
        name_case{"date_literal_plus_number", L"select TIMESTAMP'2024-01-31 10:00:00' + 1 AS `d`", nullptr},
        name_case{"max_of_a_date_minus", L"select max(`born`) over () - 1 AS `d` from `d`", nullptr},
        name_case{"max_of_a_number_minus", L"select max(`id`) - 1 AS `m` from `d`",
                  L"select max(\"id\") - 1 AS \"m\" from \"public\".\"d\""},
        name_case{"date_plus_number", L"select `d`.`Born` + 1 AS `n` from `d`", nullptr},
        name_case{"number_minus_date", L"select 20240101 - born from d", nullptr},
        name_case{"date_minus_date_of_an_alias", L"select x.born - y.BORN from d x join d y using (id)", nullptr},
        name_case{"date_in_a_subquery", L"select id from t where exists (select 1 from d where -born < id)", nullptr},
        // A quotient or average of integers and decimals as a result column has MySQL's scale:
        // the dividend's and 4 (times 100: the same), computed to MySQL's digits; of a double
        // it is left alone.
        name_case{"quotients_and_averages",
                  L"select `n`.`i` / `n`.`dec` AS `a`, (`n`.`dec` / (`n`.`i` + 1)) AS `b`, -`i` / 2.50 AS `c`, "
                  L"(`dec` * `i` - 1) / 3 AS `d`, sum(`dec`) / count(0) AS `e`, avg(`i`) AS `g`, avg(`dec`) AS `h`, "
                  L"`f` / 2 AS `x`, `i` / `f` AS `y`, `i` / 3 * 100 AS `z`, avg(`f`) AS `w`, "
                  L"avg(distinct `dec`) over (partition by `i`) AS `o`, sum(distinct `i`) / 3 AS `p` from `n`",
                  L"select round(trunc(\"n\".\"i\" / nullif(\"n\".\"dec\" + 0e-18, 0), 9), 4) AS \"a\", "
                  L"round((trunc(\"n\".\"dec\" / nullif((\"n\".\"i\"::bigint + 1) + 0e-18, 0), 9)), 7) AS \"b\", "
                  L"round(trunc(-\"i\"::bigint / nullif(2.50 + 0e-18, 0), 9), 4) AS \"c\", "
                  L"round(trunc((\"dec\" * \"i\"::bigint - 1) / nullif(3 + 0e-18, 0), 9), 7) AS \"d\", "
                  L"round(trunc(sum(\"dec\") / nullif(count(0) + 0e-18, 0), 9), 7) AS \"e\", "
                  L"round(trunc(avg((\"i\") + 0e-18), 9), 4) AS \"g\", round(trunc(avg((\"dec\") + 0e-18), 9), 7) AS \"h\", \"f\" / nullif(2 + 0.0, 0) AS \"x\", "
                  L"\"i\" / nullif(\"f\" + 0.0, 0) AS \"y\", round(trunc(\"i\" / nullif(3 + 0e-18, 0), 9) * 100, 4) AS \"z\", "
                  L"avg(\"f\") AS \"w\", round(trunc(avg(distinct (\"dec\") + 0e-18) over (partition by \"i\"), 9), 7) AS \"o\", "
                  L"round(trunc(sum(distinct \"i\") / nullif(3 + 0e-18, 0), 9), 4) AS \"p\" from \"public\".\"n\""},
        // COALESCE of integers and decimals has the largest scale of its arguments.
        name_case{"coalesce_scales",
                  L"select coalesce(`dec`, 0) AS `a`, coalesce(sum(`dec`), `i`) + 1 AS `b`, coalesce(`i`, 0) AS `c`, "
                  L"coalesce(`f`, 0.5) AS `d`, coalesce(`dec`, 1.500) AS `e`, coalesce(`i`, 2.5) / 2 AS `g` from `n`",
                  L"select round(coalesce(\"dec\", 0), 3) AS \"a\", round(coalesce(sum(\"dec\"), \"i\"), 3) + 1 AS \"b\", "
                  L"coalesce(\"i\", 0) AS \"c\", coalesce(\"f\", 0.5) AS \"d\", coalesce(\"dec\", 1.500) AS \"e\", "
                  L"round(trunc(round(coalesce(\"i\", 2.5), 1) / nullif(2 + 0e-18, 0), 9), 5) AS \"g\" from \"public\".\"n\""},
        // Through derived tables and common table expressions (not under a list of their own
        // names). A quotient of a derived table MySQL merges into the view goes on unrounded and
        // is rounded where it is a view's column; one it fills a temporary table with first (an
        // aggregate, GROUP BY, DISTINCT, LIMIT) is rounded there.
        name_case{"date_through_a_derived_table", L"select x.born + 1 from (select born from d) x", nullptr},
        name_case{"date_through_a_cte", L"with c as (select born from d) select born - 1 from c", nullptr},
        name_case{"cte_with_its_own_names", L"with c(born) as (select id from d) select born + 1 from c",
                  L"with c(born) as (select id from \"public\".\"d\") select born + 1 from c"},
        name_case{"quotients_within",
                  L"select x.q, x.s / 2 AS h, x.k * 2 AS k from (select i / 3 as q, sum(`dec` * i) as s, i as k from n) x",
                  L"select x.q, round(trunc(x.s / nullif(2 + 0e-18, 0), 9), 7) AS h, x.k::bigint * 2 AS k from (select round(trunc(i / "
                  L"nullif(3 + 0e-18, 0), 9), 4) as q, sum(\"dec\" * i::bigint) as s, i as k from \"public\".\"n\") x"},
        name_case{"quotients_merged",
                  L"select x.q AS q, x.q * 3 AS t, concat(x.q) AS c from (select i / 3 as q from n) x "
                  L"where x.q > 0.33333",
                  L"select round(x.q, 4) AS q, round(x.q * 3, 4) AS t, ((round(x.q, 4))::text) AS c from (select trunc(i / "
                  L"nullif(3 + 0e-18, 0), 9) as q from \"public\".\"n\") x where round(x.q, 4) > 0.33333"},
        name_case{"quotients_of_a_derived_union",
                  L"select x.q AS q from (select i / 3 as q from n union all select 1 / 7) x",
                  L"select x.q AS q from (select round(trunc(i / nullif(3 + 0e-18, 0), 9), 4) as q from \"public\".\"n\" union all "
                  L"select round(trunc(1 / nullif(7 + 0e-18, 0), 9), 4)) x"},
        name_case{"quotients_of_a_cte_grouped",
                  L"with c as (select i / 3 as q from n group by i) select c.q * 3 AS t from c",
                  L"with c as (select round(trunc(i / nullif(3 + 0e-18, 0), 9), 4) as q from \"public\".\"n\" group by i) "
                  L"select c.q * 3 AS t from c"},
        name_case{"case_scales",
                  L"select case when `i` > 0 then `i` when `i` < 0 then NULL else `dec` end AS `a`, "
                  L"case `i` when 1 then `f` else `dec` end AS `b`, case when `i` > 0 then 1 else 2 end AS `c` from `n`",
                  L"select round(case when \"i\" > 0 then \"i\" when \"i\" < 0 then NULL else \"dec\" end, 3) AS \"a\", "
                  L"case \"i\" when 1 then \"f\" else \"dec\" end AS \"b\", case when \"i\" > 0 then 1 else 2 end AS "
                  L"\"c\" from \"public\".\"n\""},
        name_case{"union_scales",
                  L"select `i` AS `a`, `f` AS `b`, NULL AS `c` from `n` union all select `dec`, 1, 2.5 from `n` "
                  L"union select 1 / 3, 2, 3",
                  L"select round(\"i\", 4) AS \"a\", \"f\" AS \"b\", NULL AS \"c\" from \"public\".\"n\" union all "
                  L"select round(\"dec\", 4), 1, 2.5 from \"public\".\"n\" union select round(trunc(1 / nullif(3 + 0e-18, 0), 9), 4), 2, "
                  L"round(3, 1)"},
        // An integer column beside + - * is bigint (MySQL's 64 bits); not a sign, a decimal or t.*.
        name_case{"wide_integers", L"select `n`.`i` + 1 AS `a`, 2 * `i` AS `b`, -`i` AS `c`, `dec` - 1 AS `d`, "
                                   L"`n`.* from `n` where (`i` - `i`) * 3 > 0",
                  L"select \"n\".\"i\"::bigint + 1 AS \"a\", 2 * \"i\"::bigint AS \"b\", -\"i\"::bigint AS \"c\", "
                  L"\"dec\" - 1 AS \"d\", \"n\".* from \"public\".\"n\" where (\"i\"::bigint - \"i\"::bigint) * 3 > 0"},
        // IFNULL is COALESCE where its result is written alike (the scales told); YEAR and the
        // like only of a date column; LPAD's length is NULL below 0; ABS of an INT is 64-bit.
        name_case{"ifnull_year_lpad",
                  L"select ifnull(`dec`, 0) AS `a`, ifnull(`f`, 1) AS `b`, ifnull(`f`, 'x') AS `c`, year(`i`) AS `y`, "
                  L"lpad(`f`, `i`, 'ab') AS `l`, abs(`n`.`i`) AS `s` from `n`",
                  L"select round(coalesce(\"dec\", 0), 3) AS \"a\", ifnull(\"f\", 1) AS \"b\", "
                  L"ifnull(\"f\", 'x') AS \"c\", year(\"i\") AS \"y\", "
                  L"lpad(\"f\", nullif(greatest(\"i\", -1), -1)::int, 'ab') AS \"l\", "
                  L"abs(\"n\".\"i\"::bigint) AS \"s\" from \"public\".\"n\""},
        // MariaDB's MOD, DIV, UCASE, LCASE and CAST AS CHAR with a character set; MOD and DIV
        // by 0 are NULL, DIV takes the operands before it joined by * MOD DIV.
        name_case{"mod_div_case_char",
                  L"select `i` MOD 3 AS `a`,`i` * 2 DIV `dec` DIV 2 AS `b`,-`i` DIV 2 * 3 AS `c`,ucase(`s`) AS `u`,"
                  L"lcase(`s`) AS `l`,cast(`i` as char charset utf8mb3) AS `h`,cast(`i` > 1 as char(1) charset utf8mb4) AS `t`,"
                  L"mod(`i`, 2) AS `m` from `n` join `k`",
                  L"select \"i\" % nullif(3, 0) AS \"a\",div(div(\"i\"::bigint * 2 , nullif(\"dec\", 0)) , nullif(2, 0)) AS \"b\","
                  L"div(-\"i\"::bigint , nullif(2, 0)) * 3 AS \"c\",upper(\"s\") AS \"u\",lower(\"s\") AS \"l\","
                  L"((\"i\" )::text) AS \"h\",left(((\"i\" > 1)::int )::text, 1) AS \"t\",mod(\"i\", nullif(2, 0)) AS \"m\" "
                  L"from \"public\".\"n\" cross join \"public\".\"k\""},
        name_case{"div_of_a_quotient", L"select `i` / 2 DIV 3 AS `a` from `n`", nullptr},
        name_case{"cast_char_of_latin1", L"select cast(`i` as char charset latin1) AS `a` from `n`",
                  L"select cast(\"i\" as char charset latin1) AS \"a\" from \"public\".\"n\""},
        // A YEAR compared with 1 to 99 compares with that year; a text of other than 4 digits is
        // refused; within arithmetic it is a number.
        name_case{"year_compared",
                  L"select `y` = 99 AS `a`,`y` in (1,0,2024) AS `b`,`y` between 70 and 69 AS `c`,5 < `yr`.`y` AS `d`,"
                  L"`y` + 0 = 99 AS `e`,`y` = 99 + 1 AS `f`,`y` = '1999' AS `g` from `yr`",
                  L"select (\"y\" = 1999)::int AS \"a\",(\"y\" in (2001,0,2024))::int AS \"b\","
                  L"(\"y\" between 1970 and 2069)::int AS \"c\",(2005 < \"yr\".\"y\")::int AS \"d\","
                  L"(\"y\"::bigint + 0 = 99)::int AS \"e\",(\"y\" = 99 + 1)::int AS \"f\",(\"y\" = '1999')::int AS \"g\" "
                  L"from \"public\".\"yr\""},
        name_case{"year_compared_with_a_short_text", L"select `y` from `yr` where `y` = '99'", nullptr},
        name_case{"year_compared_with_a_signed_number", L"select `y` from `yr` where `y` > -1", nullptr},
        // Integer products MySQL computes in 64 bits: INT UNSIGNED in numeric (u * u passes
        // bigint), (i), MAX(i) and a length times n in bigint; decimals past 30 decimals refused;
        // CEIL of a double is never -0, of an integer the integer.
        name_case{"wide_groups",
                  L"select `u` * `u` AS `a`,max(`i`) + 1 AS `b`,(`i`) * 2 AS `c`,char_length(`s`) * 3 AS `d`,"
                  L"ceil(`f`) AS `g`,ceiling(`i`) AS `h`,floor(`i`) AS `k` "
                  L"from `yr` join `n` join `k`",
                  L"select \"u\"::numeric * \"u\"::numeric AS \"a\",max(\"i\")::bigint + 1 AS \"b\",(\"i\")::bigint * 2 AS \"c\","
                  L"char_length(\"s\")::bigint * 3 AS \"d\",(ceil(\"f\") + 0) AS \"g\",ceiling((\"i\")::numeric) AS \"h\","
                  L"floor((\"i\")::numeric) AS \"k\" from \"public\".\"yr\" cross join \"public\".\"n\" cross join \"public\".\"k\""},
        name_case{"decimal_product_past_30", L"select `dec` * `dec` * 12.12345678901234567890123456 AS `a` from `n`",
                  nullptr},
        name_case{"year_of_a_date", L"select year(`born`) AS `y`, day(`d`.`born`) AS `d` from `d`",
                  L"select date_part('year', (\"born\")::timestamp)::int AS \"y\", "
                  L"date_part('day', (\"d\".\"born\")::timestamp)::int AS \"d\" from \"public\".\"d\""},
        // CAST AS DECIMAL(p, s) is held within the type's bounds, rounded first; CAST AS FLOAT is
        // real, float8 where MySQL computes with it.
        name_case{"decimal_cast_bounds",
                  L"select cast(`dec` * 2 as decimal(4,1)) AS `a`, cast(`i` as decimal(2,2)) AS `b` from `n`",
                  L"select (CASE WHEN round((\"dec\" * 2)::numeric, 1) > 999.9 THEN 999.9 WHEN round((\"dec\" * 2)::numeric, "
                  L"1) < -999.9 THEN -999.9 ELSE round((\"dec\" * 2)::numeric, 1) END)::numeric(4, 1) AS \"a\", "
                  L"(CASE WHEN round((\"i\")::numeric, 2) > 0.99 THEN 0.99 WHEN round((\"i\")::numeric, 2) < -0.99 THEN -0.99 "
                  L"ELSE round((\"i\")::numeric, 2) END)::numeric(2, 2) AS \"b\" from \"public\".\"n\""},
        name_case{"decimal_cast_of_rand", L"select cast(rand() as decimal(3,2)) AS `r`", nullptr},
        name_case{"float_cast",
                  L"select cast(`i` as float) AS `a`, cast(`i` as float) * 2 AS `b`, max(cast(`i` as float)) AS `c` from `n`",
                  L"select cast(\"i\" as real) AS \"a\", cast(\"i\" as real)::float8 * 2 AS \"b\", "
                  L"max(cast(\"i\" as real)) AS \"c\" from \"public\".\"n\""},
        // MySQL writes a FLOAT into a text with 6 digits and a DOUBLE with its own exponents
        // (1e20, 0.00001); a FLOAT(M,D) or DOUBLE(M,D) with its D decimals. Kept in a temporary
        // table it cuts them at a width of its reckoning: a number written out at its length.
        name_case{"float_texts",
                  L"select concat('n=', `fl`) AS `a`, concat_ws(',', `f`, `i`, 1e-5, 15e20) AS `b`, "
                  L"cast(`fl` * 2 as char) AS `c` from `n` where concat(max(`fl`)) > ''",
                  L"select (('n=')::text || ( " FLOAT_TEXT(L"\"fl\"") L")::text) AS \"a\", "
                  L"concat_ws(',', " DOUBLE_TEXT(L"\"f\"") L", \"i\", '0.00001', '1.5e21') AS \"b\", "
                  L"((" DOUBLE_TEXT(L"\"fl\"::float8 * 2") L" )::text) AS \"c\" from \"public\".\"n\" where "
                  L"((" FLOAT_TEXT(L"max(\"fl\")") L")::text) > ''"},
        name_case{"float_texts_grouped", L"select concat_ws(',', 1e0, 1.5e3) AS `a` from `n` group by `i`",
                  L"select concat_ws(',', '1', '1500') AS \"a\" from \"public\".\"n\" group by \"i\""},
        name_case{"float_text_of_an_aggregate", L"select concat(max(`fl`)) AS `m` from `n`", nullptr},
        name_case{"float_text_distinct", L"select distinct concat(`f`) AS `m` from `n`", nullptr},
        name_case{"float_text_cut_where_grouped", L"select concat(1e-5) AS `a` from `n` group by `i`", nullptr},
        name_case{"fixed_decimals_text", L"select concat(`fx` + 1) AS `a` from `n`", nullptr},
        name_case{"random_double_text", L"select concat(rand()) AS `a` from `n`", nullptr},
        name_case{"pi", L"select pi() AS `p`", nullptr},
        name_case{"lpad_of_a_column_filler", L"select lpad(`id`, 3, `id`) from `t`", nullptr},
        // STD and VARIANCE of an exact argument are computed in doubles; of another (a double,
        // a text the server refuses) as it is.
        name_case{"deviations", L"select std(`i`) AS `s`, var_samp(`f`) AS `v` from `n`",
                  L"select round(stddev_pop((\"i\")::float8)::text::numeric, 4) AS \"s\", "
                  L"var_samp(\"f\")::text::numeric AS \"v\" from \"public\".\"n\""},
        name_case{"deviation_over_a_window", L"select std(`i`) over () from `n`", nullptr},
        // Integer literals whose run may pass INT, or of 5 digits and more, add and multiply in
        // 64 bits; a NULL written out leaves COALESCE the others' scale.
        name_case{"literals_in_64_bits",
                  L"select 2147483647 + 1 AS `a`, 60 * 60 * 24 * 365 * 100 AS `b`, `i` * 100000 AS `c`, -`i` + 1 AS `d`, "
                  L"coalesce(null, `dec`, 2) AS `e`, round(`dec`, 1 + 1) AS `f` from `n`",
                  L"select 2147483647::bigint + 1::bigint AS \"a\", "
                  L"60::bigint * 60::bigint * 24::bigint * 365::bigint * 100::bigint AS \"b\", "
                  L"\"i\"::bigint * 100000::bigint AS \"c\", -\"i\"::bigint + 1 AS \"d\", "
                  L"round(coalesce(null, \"dec\", 2), 3) AS \"e\", round(\"dec\", 1 + 1) AS \"f\" from \"public\".\"n\""},
        // A text in + - * / is a double in MySQL; a LIMIT beyond bigint is all the rows.
        name_case{"text_operands_and_endless_limit",
                  L"select `dec` * '1.5' AS `a`, '0.1' '5' + `dec` AS `b`, 10 / '4' AS `c`, -'2' AS `d` from `n` "
                  L"order by `dec` limit 2,18446744073709551615",
                  L"select \"dec\" * '1.5'::float8 AS \"a\", '0.15'::float8 + \"dec\" AS \"b\", "
                  L"10 / nullif('4'::float8 + 0.0, 0) AS \"c\", -'2' AS \"d\" from \"public\".\"n\" "
                  L"order by \"dec\" NULLS FIRST limit ALL offset 2"},
        // The hour of a DATE is 0 in MySQL, an error in PostgreSQL.
        name_case{"extract_clock_of_a_date",
                  L"select extract(hour from `k`.`day`) AS `h`, extract(minute from `tm`) AS `m`, "
                  L"extract(second from max(`day`)) AS `s`, extract(hour from '10:11:12') AS `t`, "
                  L"cast(`day` as date) AS `d`, cast('2024-02-29' as date) AS `l` from `k`",
                  L"select extract(hour from (\"k\".\"day\")::timestamp) AS \"h\", extract(minute from \"tm\") AS \"m\", "
                  L"trunc(extract(second from (max(\"day\"))::timestamp)) AS \"s\", extract(hour from '10:11:12') AS \"t\", "
                  L"cast(\"day\" as date) AS \"d\", cast('2024-02-29' as date) AS \"l\" from \"public\".\"k\""},
        // What PostgreSQL fails on when it reads the view, or writes otherwise.
        name_case{"extract_day_of_a_time", L"select extract(day from `tm`) AS `d` from `k`", nullptr},
        name_case{"extract_compound_unit", L"select extract(year_month from `day`) AS `d` from `k`", nullptr},
        name_case{"date_cast_of_a_text", L"select cast(`s` as date) AS `d` from `k`", nullptr},
        name_case{"date_cast_of_an_expression", L"select cast(concat(`day`, '') as date) AS `d` from `k`", nullptr},
        name_case{"decimal_cast_of_a_text", L"select cast(trim(`s`) as decimal(5,2)) AS `d` from `k`", nullptr},
        name_case{"float_cast_of_a_text", L"select cast(`k`.`s` as float) AS `d` from `k`", nullptr},
        name_case{"concat_of_a_bit", L"select concat_ws(',', `s`, `b`) AS `c` from `k`", nullptr},
        // A binary column joined into a text is its bytes in MySQL, their hex form in PostgreSQL.
        name_case{"concat_of_a_binary", L"select concat('x', `k`.`vb`) AS `c` from `k`", nullptr},
        name_case{"text_cast_of_a_binary_within", L"select cast(substr(`vb`, 2) as char(3)) AS `c` from `k`", nullptr},
        name_case{"concat_of_a_derived_binary",
                  L"select concat_ws(',', `x`.`v`) AS `c` from (select `k`.`vb` AS `v` from `k`) `x`", nullptr},
        name_case{"binary_as_it_is", L"select `vb` AS `v` from `k` where `vb` is not null",
                  L"select \"vb\" AS \"v\" from \"public\".\"k\" where \"vb\" is not null"},
        name_case{"percent_rank", L"select percent_rank() over (order by `s`) AS `p` from `k`", nullptr},
        name_case{"version", L"select version() AS `v`", nullptr},
        name_case{"cume_dist", L"select cume_dist() over ( order by `s`) AS `p` from `k`", nullptr},
        // Refused: what cannot be resolved with certainty.
        name_case{"table_not_converted", L"select 1 from `nope`", nullptr},
        name_case{"column_not_there", L"select `t`.`nope` from `t`", nullptr},
        name_case{"column_nowhere", L"select `nope` from `t`", nullptr},
        name_case{"column_of_two_names", L"select `xmin` from `t` join `u` on `t`.`id` = `u`.`id`", nullptr},
        name_case{"unknown_qualifier", L"select `z`.`id` from `t`", nullptr},
        name_case{"another_database", L"select 1 from `other`.`t`", nullptr},
        name_case{"column_of_another_database", L"select `other`.`t`.`id` from `t`", nullptr},
        name_case{"column_left_out", L"select `w`.`gone` from `w`", nullptr},
        name_case{"function_of_another_database", L"select `other`.`f`(1)", nullptr},
        name_case{"natural_join_over_renamed_columns", L"select 1 from t natural join u", nullptr},
        name_case{"view_column_not_there", L"select `x` from `vv`", nullptr}),
    [](const ::testing::TestParamInfo<name_case>& info) { return std::string(info.param.label); });

// A view's result columns keep their kinds for the views that read it: dates (refused in + and
// -), integers (bigint in + - *) and decimals of MySQL's scale (quotients rounded to it).
TEST(pgs_view_names, a_view_read_by_another_keeps_its_columns_kinds)
{
    names_fixture f;
    const std::wstring text = L"select `n`.`i` AS `i`, `n`.`dec` * 2 AS `d2`, `n`.`dec` / 3 AS `q`, avg(`n`.`i`) AS `a`, "
                              L"`n`.`f` AS `f`, `d`.`born` AS `b`, cast(`n`.`i` as date) AS `cd`, `n`.`fl` AS `fl`, "
                              L"`n`.`fl` * 2 AS `f2`, `n`.`fx` AS `fx` from `n` join `d`";
    pgs_view_names::relation view;
    view.source = L"kinds";
    view.schema = L"public";
    view.name = L"kinds";
    view.is_view = true;
    view.outputs_known = pgs_view_outputs(text, view.outputs);
    pgs_view_output_kinds(text, &f.names, false, view);
    EXPECT_EQ(view.dates, (std::vector<std::wstring>{L"b", L"cd"}));
    EXPECT_EQ(view.integers, std::vector<std::wstring>{L"i"});
    EXPECT_EQ(view.exact, (std::vector<std::pair<std::wstring, int>>{{L"i", 0}, {L"d2", 3}, {L"q", 7}, {L"a", 4}}));
    EXPECT_EQ(view.singles, (std::vector<std::wstring>{L"fl", L"fx"}));
    EXPECT_EQ(view.doubles, (std::vector<std::wstring>{L"f", L"f2"}));
    EXPECT_EQ(view.fixed_decimals, std::vector<std::wstring>{L"fx"});
    f.names.add(view);

    EXPECT_EQ(pgs_view_text(L"select `i` + 1 AS `w`, `q` / 2 AS `h`, `d2` / 2 AS `k` from `kinds`", &f.names, false),
              L"select \"i\"::bigint + 1 AS \"w\", round(trunc(\"q\" / nullif(2 + 0e-27, 0), 18), 11) AS \"h\", "
              L"round(trunc(\"d2\" / nullif(2 + 0e-18, 0), 9), 7) AS \"k\" from \"public\".\"kinds\"");
    EXPECT_THROW(pgs_view_text(L"select `b` + 1 AS `x` from `kinds`", &f.names, false), pgs_exception);
    EXPECT_THROW(pgs_view_text(L"select 1 - `kinds`.`cd` AS `x` from `kinds`", &f.names, false), pgs_exception);
    EXPECT_EQ(pgs_view_text(L"select concat(`fl`, `f2`) AS `c` from `kinds`", &f.names, false),
              L"select ((" FLOAT_TEXT(L"\"fl\"") L")::text || ( " DOUBLE_TEXT(L"\"f2\"") L")::text) AS \"c\" "
              L"from \"public\".\"kinds\"");
    EXPECT_THROW(pgs_view_text(L"select concat(`fx`) AS `c` from `kinds`", &f.names, false), pgs_exception);
}

// Whether a text calls UPPER or LOWER (in any spelling, anywhere): PostgreSQL changes the case
// of letters beyond ASCII by the database's locale, and not at all under C.
TEST(pgs_view_text, tells_whether_the_text_changes_the_case_of_letters)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"select upper(`s`) AS `u` from `t`", true},
        {L"select `id` from `t` where LCASE(`s`) = 'a'", true},
        {L"select concat('x', Lower (`s`)) AS `c` from `t`", true},
        {L"select (select ucase(`s`) from `t` limit 1) AS `c`", true},
        {L"select `id` from `t` order by lower(`s`)", true},
        {L"select `upper`, `lower` AS `ucase` from `t`", false},
        {L"select 'lower(x)' AS `s`, `t`.`lcase` from `t`", false},
        {L"select `s` AS `upper` from `t` `lower`", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        bool maps_case = !expected;
        pgs_view_text(text, nullptr, false, &maps_case);
        EXPECT_EQ(maps_case, expected);
    }
}

TEST(pgs_view_names, taken_names_include_the_runs_and_postgis)
{
    names_fixture f;
    EXPECT_TRUE(f.names.is_taken(L"public", L"caset00000"));
    EXPECT_TRUE(f.names.is_taken(L"public", L"spatial_ref_sys"));
    EXPECT_FALSE(f.names.is_taken(L"sales", L"spatial_ref_sys"));
    EXPECT_FALSE(f.names.is_taken(L"public", L"free"));
    bool ambiguous = false;
    EXPECT_EQ(f.names.find(L"CASET", ambiguous), nullptr);
    EXPECT_TRUE(ambiguous);
    ASSERT_NE(f.names.find(L"W", ambiguous), nullptr);
    EXPECT_EQ(f.names.find(L"W", ambiguous)->name, L"w_dest");
}

}  // namespace
