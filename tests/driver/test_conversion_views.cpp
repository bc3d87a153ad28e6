// Views keep their meaning: each view of the source, converted live and by a script loaded with
// psql -v ON_ERROR_STOP=1, returns the rows MySQL returns for it, or is refused and reported;
// none arrives changed. And a script always loads to its end.
#include <algorithm>
#include <cstdint>

#include "driver/driver_test_support.h"
#include "support/pg_scratch_db.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

const std::string a63(63, 'a');
const std::string long_column(64, 'c');
std::string repeated(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
const std::string long_letters = repeated("\xc3\xa4", 32);  // 64 bytes: the 63rd is inside a letter

// Tables whose names or columns the destination must change: folding (CaseT, caset), the
// 63-byte cut (two names equal in their first 63 bytes), characters PostgreSQL names refuse,
// a 64-character column, PostgreSQL's system column names, the PostGIS extension's table, and
// comment marks in column names.
std::string names_schema()
{
    return "CREATE TABLE t (id INT PRIMARY KEY, `x/*` INT, secret INT, `*/y` INT, p VARCHAR(10));"
           "INSERT INTO t VALUES (1, 1, 0, 1, 'a\\\\b'), (2, 1, 1, 1, 'ab'), (3, 0, 0, 0, 'c');"
           "CREATE TABLE t2 (id INT PRIMARY KEY); INSERT INTO t2 VALUES (10), (20);"
           "CREATE TABLE `CaseT` (v VARCHAR(10)); INSERT INTO `CaseT` VALUES ('upper');"
           "CREATE TABLE caset (v VARCHAR(10)); INSERT INTO caset VALUES ('lower');"
           "CREATE TABLE `" + a63 + "1` (v VARCHAR(10)); INSERT INTO `" + a63 + "1` VALUES ('first');"
           "CREATE TABLE `" + a63 + "2` (v VARCHAR(10)); INSERT INTO `" + a63 + "2` VALUES ('second');"
           "CREATE TABLE tq (`q\"x` INT, `it's` INT, `semi;colon` INT, `(paren)` INT, `per%cent` INT, `" +
           long_column + "` INT);"
           "INSERT INTO tq VALUES (1, 2, 3, 4, 5, 6);"
           "CREATE TABLE sys (id INT PRIMARY KEY, xmin INT, ctid INT, cmax INT, tableoid INT);"
           "INSERT INTO sys VALUES (1, 42, 43, 44, 45), (2, 52, 53, 54, 55);"
           "CREATE TABLE spatial_ref_sys (srid INT PRIMARY KEY, note VARCHAR(10));"
           "INSERT INTO spatial_ref_sys VALUES (4326, 'mine');"
           "CREATE TABLE w_src (id INT PRIMARY KEY, c INT, gone INT); INSERT INTO w_src VALUES (1, 7, 8);"
           "CREATE TABLE dated (id INT PRIMARY KEY, born DATE, stamp DATETIME(2), big INT, price DECIMAL(6,2));"
           "INSERT INTO dated VALUES (1, '2024-01-31', '2024-01-31 10:20:30.50', 2147483647, 1.50),"
           " (2, NULL, NULL, -5, NULL), (3, NULL, NULL, -2147483648, 0.25);"
           "CREATE TABLE nums (id INT PRIMARY KEY, g BIGINT, w DATETIME, t2 TIME(2), k ENUM('zz', 'aa', 'mm'),"
           " fl FLOAT);"
           "INSERT INTO nums VALUES (1, 15, '2024-01-31 10:20:30', '10:11:12.57', 'zz', 1.1),"
           " (2, -7, NULL, NULL, 'aa', 2.2), (3, NULL, '2000-01-01 00:00:00', '00:00:00', NULL, NULL);"
           "CREATE TABLE smalls (id INT PRIMARY KEY, fl FLOAT, ti TINYINT, sm SMALLINT UNSIGNED, me MEDIUMINT,"
           " y YEAR, f2 FLOAT(7,2), i INT);"
           "INSERT INTO smalls VALUES (1, 1.1, -3, 7, -100, 2001, -0.5, 5), (2, NULL, 1, 65535, 100, 1999, 2.5, 2147483647),"
           " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
           "CREATE TABLE odd (id INT PRIMARY KEY, s VARCHAR(12), bt BIT(8), d DATE, tm TIME, bi BIGINT);"
           "INSERT INTO odd VALUES (1, '12abc', b'101', '2024-02-29', '10:11:12', -9223372036854775807),"
           " (2, '2024-02-30', b'0', NULL, NULL, 7), (3, NULL, NULL, '2023-01-31', '00:00:00', NULL);"
           "CREATE TABLE bin (id INT PRIMARY KEY, vb VARBINARY(8), bl BLOB, bn BINARY(3));"
           "INSERT INTO bin VALUES (1, 'abc', 'de', 'fg'), (2, NULL, '', NULL);"
           "CREATE TABLE ar (id INT PRIMARY KEY, i INT, j INT, u INT UNSIGNED, d DECIMAL(10,2), e DECIMAL(30,10),"
           " f DOUBLE, s VARCHAR(10), y YEAR);"
           "INSERT INTO ar VALUES (1, 7, 3, 4294967295, 7.50, 1.5, -0.5, 'abc', 1999),"
           " (2, -7, 3, 0, -7.50, -1.5, 0.3, 'AbC', 2001), (3, 7, -3, 3, 2.25, 0.0000000001, -0.0001, NULL, 2069),"
           " (4, -7, -3, 10, -2.25, 3.3333333333, 2.5, '', 1970), (5, 0, 0, NULL, NULL, NULL, NULL, 'x', NULL),"
           " (6, 2147483647, 2, 2147483648, 0.00, 0, -2.5, 'xyz', 0);"
           "CREATE TABLE dev (id INT PRIMARY KEY, g INT, v DOUBLE);"
           "INSERT INTO dev VALUES (1, 1, 0), (2, 1, 1), (3, 2, 0), (4, 2, 0.5);"
           "CREATE TABLE wide_avg (id INT PRIMARY KEY, g INT, b BIGINT, ub BIGINT UNSIGNED, d0 DECIMAL(30,0),"
           " d2 DECIMAL(20,2));"
           "INSERT INTO wide_avg VALUES (1, 1, 9223372036854775807, 18446744073709551615, 999999999999999999999999999999,"
           " 123456789012345678.01), (2, 1, 0, 0, 0, 0.02), (3, 2, -9223372036854775808, 1, -1, -0.01),"
           " (4, 2, 5, 3, 7, 1.00), (5, 2, 9223372036854775806, 18446744073709551614, 1, 0.01);"
           "CREATE TABLE avg6 (id INT PRIMARY KEY, g INT, d DECIMAL(20,6));"
           "INSERT INTO avg6 VALUES (1, 1, 1000000000.000001), (2, 1, 1000000000.000004), (3, 1, 1000000000),"
           " (4, 2, -99999999999999.999999), (5, 2, -0.000001), (6, 2, NULL);"
           "CREATE TABLE reals (id INT PRIMARY KEY, f FLOAT, d DOUBLE, f0 FLOAT(10,0), d3 DOUBLE(10,3));"
           "INSERT INTO reals VALUES (1, 123456.7, 123456.7, 1234567, 1234567.5), (2, 16777216, 1e20, 0, 0),"
           " (3, -0.000012345678, -0.000012345678, NULL, NULL), (4, 1e20, 1e15, NULL, NULL),"
           " (5, 3.4e38, 1234567890123456.8, NULL, NULL), (6, 1.5e-7, 0.00001, NULL, NULL),"
           " (7, 1234565, 0.30000000000000004, NULL, NULL), (8, 1.17549e-38, 5e-324, NULL, NULL),"
           " (9, 0, 1.2345678901234567e-15, NULL, NULL), (10, NULL, 1.2345678901234567e-16, NULL, NULL),"
           " (11, 999999.5, -1e15, NULL, NULL), (12, 9.99999e14, 123456789012345.67, NULL, NULL),"
           " (13, 1e-15, 0, NULL, NULL), (14, 9.99999e-16, 1e308, NULL, NULL);";
}

// One view of the table: its name in MySQL, its SELECT, and whether the conversion must refuse
// it. Every other view must return MySQL's rows. `c_ctype`: it calls upper or lower, which
// PostgreSQL applies to ASCII letters alone in a database whose LC_CTYPE is C (as the test
// server's are): refused live, and a script skips it when loaded there, with a warning.
struct view_case {
    std::string name;
    std::string select;
    bool refused = false;
    bool c_ctype = false;
};

const std::string case_reason = "it calls upper or lower, and PostgreSQL changes only ASCII letters under the C "
                                "locale of the destination database";

std::vector<view_case> view_cases(const std::string& source_db)
{
    return {
        // Comment marks inside quoted names and literals are not comments.
        {"v_comment_names", "select id from t where `x/*` = 1 and secret = 0 and `*/y` = 1"},
        {"v_comment_literal", "select 'a/* note */b' as s"},
        {"v_comment_aliases", "select 1 as `a/*`, 2 as b, 3 as `*/c`"},
        // MySQL's backslash escapes are read as MySQL reads them.
        {"v_escape", "select concat('a','\\n','b') as s, length(concat('a','\\n','b')) as n"},
        {"v_backslash", "select id from t where p = 'a\\\\b'"},
        {"v_prefix_literal", "select 'db is `" + source_db + "`.t' as s"},
        // Tables and columns the destination renamed.
        {"v_case", "select v from caset"},
        {"v_case_upper", "select v from `CaseT`"},
        {"v_long_table", "select v from `" + a63 + "2`"},
        {"v_renamed_columns", "select `q\"x`, `it's`, `semi;colon`, `(paren)`, `per%cent`, `" + long_column + "` from tq"},
        {"v_system_columns", "select id, xmin, ctid, cmax, tableoid from sys"},
        {"v_derived", "select x.xmin, x.n from (select xmin, ctid + 1 as n from sys) x"},
        {"v_cte", "with c as (select id, ctid from sys) select c.id, c.ctid from c"},
        {"v_union", "select xmin from sys union select id from t"},
        {"v_correlated", "select id from t where exists (select 1 from sys s where s.xmin = t.id + 41)"},
        {"v_grouped", "select tableoid, count(*) as n from sys group by tableoid order by tableoid"},
        {"v_srs", "select note from spatial_ref_sys"},
        {"v_wizard", "select id, c from w_src"},
        // Views of their own names: V and v, and one whose name cut to 63 bytes is a table's.
        {"V", "select 1 as n"},
        {"v", "select 2 as n"},
        {"v_reads_upper", "select n from `V`"},
        {a63 + "3", "select 3 as n"},
        // Result columns whose names the server cuts to 63 bytes (inside a letter too): said.
        {"v_long_alias", "select 1 as `" + long_column + "`, 2 as `" + long_letters + "`"},
        // The spellings PostgreSQL refuses that MySQL stores for plain SQL.
        {"v_cross", "select a.id, b.id as bid from t a cross join t2 b"},
        {"v_comma", "select a.id, b.id as bid from t a, t2 b where a.id < 3"},
        {"v_now", "select id from t where now() > '2000-01-01'"},
        {"v_divide", "select id, round(id / 2, 1) as half from t where id / 2 > 0.6"},
        // MySQL's CONCAT is NULL when an argument is (PostgreSQL's would skip it).
        {"v_concat_null", "select id, concat(p, '/', nullif(id, 2), concat(',', (id + 1))) as s, concat(id) as one from t"},
        // Functions whose PostgreSQL namesakes mean something else: LOG(x) is ln, VARIANCE
        // the population's; SUBSTR, LEFT and RIGHT read alike from a position of 1 or more.
        {"v_log_variance", "select id, log(id + 1) as l, (select round(variance(id), 4) from t) as v, "
                           "(select round(std(id), 4) from t) as s, (select round(stddev(id), 4) from t) as s2 from t"},
        {"v_substr", "select id, substr(p, 2) as s, substr(p, 1, 1) as s1, left(p, 1) as l, right(p, 0) as r from t"},
        // MySQL sorts NULL first (PostgreSQL last): ORDER BY ... LIMIT picks the same rows.
        {"v_order_nulls", "select id, nullif(id, 1) as n from t order by n limit 2"},
        {"v_limit_offset", "select id from t order by id limit 2 offset 1"},
        {"v_order_nulls_desc", "select id from t order by nullif(id, 3) desc, id limit 2"},
        {"v_window_nulls", "select id, row_number() over (order by nullif(id, 2)) as r from t"},
        // A window's frame follows its ORDER BY.
        {"v_window_frame", "select id, sum(id) over (order by nullif(id, 2) rows between 1 preceding and current row) "
                           "as s, first_value(id) over (order by nullif(secret, 0) desc range between unbounded "
                           "preceding and current row) as f from t"},
        // Refused where the result could differ: GREATEST with a NULL argument, SUBSTR from 0
        // or a negative position, LEFT with a negative length.
        {"v_greatest", "select greatest(id, nullif(id, 2)) as g from t", true},
        {"v_substr_zero", "select substr(p, 0) as s from t", true},
        {"v_substr_negative", "select substr(p, -1) as s from t", true},
        {"v_left_negative", "select left(p, -1) as l from t", true},
        {"v_format", "select format(p, 2) as f from t", true},
        // A division by zero is NULL; a truth value is 1 or 0; EXTRACT(SECOND) is whole, TRIM of
        // one character alike.
        {"v_zero_divisor", "select id, id / secret as q, (id + 1) / (secret - 1) as q2 from t"},
        {"v_truth", "select id, id > 1 as g, p is null as n, (id in (1, 3)) as i, id = 2 or secret = 1 as o, "
                    "exists (select 1 from t2 where t2.id > t.id) as e, true as tr from t"},
        {"v_truth_case", "select id, case when id > 1 then secret = 1 else 0 end as c from t"},
        {"v_percent", "select id, id / 3 * 100 as pct, avg(id) over () + 1 as a from t"},
        {"v_union_scale", "select id, price from dated union all select 7, 1 union all select 8, null"},
        {"v_truth_union", "select x.g from (select id > 1 as g from t) x where x.g = 1 union all select 5"},
        {"v_extract", "select id, extract(second from stamp) as s, extract(year from born) as y from dated"},
        {"v_trim_one", "select id, trim(leading 'a' from p) as s from t"},
        // MySQL adds and multiplies INT columns in 64 bits.
        {"v_wide", "select id, big + 1 as p, dated.big * 2 as m, 1 - big as s, sum(big + big) as t from dated group by id"},
        // A negated INT (its smallest value too) is a 64-bit integer.
        {"v_negate", "select id, -big as n, abs(big) as a, - dated.big - 1 as m from dated"},
        // MySQL cuts the current moment to the precision asked (PostgreSQL would round).
        {"v_now_cut", "select now(1) <= now(6) and now(2) <= now(6) and now(3) <= now(6) and now(4) <= now(6) and "
                      "now(5) <= now(6) and current_timestamp(2) <= now(6) and curtime(3) <= curtime(6) as c, "
                      "sysdate(2) >= now() as s, curdate() <= now() as d"},
        // STD and VARIANCE are doubles in MySQL, with 4 decimals more than an exact argument.
        {"v_deviation", "select round(std(big), 2) as v, std(big) as s, var_samp(price) as p, "
                        "stddev_samp(big) * 2 as d, variance(id + 0.5) + 1 as i from dated"},
        {"v_deviation_window", "select std(id) over () as s from t", true},
        // ... of DIV, and of ROUND or TRUNCATE to 0 places or fewer: integers; of what the text
        // does not tell the decimals of (FLOOR of a double is a double of 0 decimals), refused.
        {"v_average_integral", "select avg(truncate(i + 0, 0)) as a, std(i div 2) as s, avg(i div 2) as d, "
                               "std(truncate(i, 0)) as t, variance(round(i, -1)) as r from ar"},
        {"v_deviation_floor_double", "select std(floor(f)) as s from ar", true},
        // LPAD and RPAD: a negative length is NULL; a filler that may be empty is refused.
        {"v_pad", "select id, lpad(p, id - 2, 'xy') as l, rpad(concat(id, 'a'), 3, '-') as r from t"},
        // ... of a computed length too, whose own rules (MOD by 0 is NULL, a sum in 64 bits) stand
        // within it.
        {"v_pad_computed", "select id, lpad(p, id mod 3, 'xy') as m, rpad(p, id % 2 - 1, '-') as n, "
                           "lpad(p, 0 + id, 'x') as w, lpad(p, id mod (id - 1), '*') as z from t"},
        {"v_pad_column", "select lpad(p, 5, p) as l from t", true},
        // Likewise an integer under CEIL or FLOOR, and a truth value joined into a text.
        {"v_wrapped_arguments", "select id, ceil(id mod 3) as c, floor(0 + id) as f, concat(1 = id mod 2) as t, "
                                "concat_ws('-', id > id div 2) as w from t"},
        // YEAR, MONTH and DAY of a date column; IFNULL as COALESCE with MySQL's scale; a
        // quotient in CONCAT with MySQL's digits.
        {"v_date_parts", "select id, year(stamp) as y, month(stamp) as m, dayofmonth(born) as d, day(stamp) as d2, "
                         "cast(stamp as date) as c from dated"},
        {"v_ifnull", "select id, ifnull(price, 0) as a, ifnull(nullif(big, -5), 0.5) as b from dated"},
        {"v_concat_scale", "select concat(1.50, 'x') as a, concat(price, 'x') as b, concat(id / 3) as c, "
                           "concat_ws('-', avg(id), 1e0) as e from dated group by id"},
        // MariaDB returns groups in GROUP BY's order, NULL first: LIMIT picks the same ones.
        {"v_group_limit", "select nullif(secret, 0) as s, count(*) as n from t group by nullif(secret, 0) limit 1"},
        {"v_coalesce_scale", "select id, coalesce(cast(nullif(id, 2) as decimal(6,2)), 0) as c, "
                             "coalesce(price, 1) as p, coalesce(sum(price), 0) / 2 as h, "
                             "case when id > 1 then id else price end as k from dated group by id"},
        // ... arithmetic among COALESCE's arguments too (2.5 * -5 is -12.50 beside a price).
        {"v_coalesce_arithmetic", "select id, concat(coalesce(price, 2.5 * big)) as a, "
                                  "concat(ifnull(price, big + 1)) as b, concat(coalesce(price % 1, big * 0.125)) as c "
                                  "from dated"},
        // A view read by another keeps its columns' kinds: a quotient's scale, 64-bit integers,
        // a date refused in + and -.
        {"v_dated_base", "select id, born, price * 2 as p2, big from dated"},
        {"v_over_view", "select id, p2 / 3 as q, big + 1 as w from v_dated_base"},
        {"v_over_view_date", "select id, born - 1 as d from v_dated_base", true},
        {"v_derived_date", "select x.born + 1 as d from (select born from dated) x", true},
        {"v_not_exists", "select id from t where not exists (select 1 from t2 where t2.id = t.id * 10)"},
        {"v_concat_truth", "select id, concat('x', id > 1) as s, concat_ws('-', p is null, id = 2) as w from t"},
        // MySQL computes 1e0, SQRT, EXP, LN, LOG and POW in doubles (PostgreSQL's numeric gives
        // other digits); LOG(B, X) is ln(X) / ln(B), NULL for a base of 1.
        {"v_doubles", "select id, 0.1e0 + 0.2e0 as f, 1e0 / 3 as q, price * 1.5e0 as m, sqrt(price) as r, "
                      "exp(price) as x, ln(price + 1) as l, log(price + 1) as l1, log10(price + 1) as t, "
                      "pow(price, 2) as p, power(2, 0.5) as p2, log(10, abs(big) + 993) as b, log(1, 8) as b1 "
                      "from dated"},
        // Outside their domain MySQL gives NULL where PostgreSQL fails: SQRT below 0, LN, LOG,
        // LOG2 (which PostgreSQL lacks) and LOG10 at 0 or below, LOG(B, X) for either so;
        // ACOS and ASIN outside -1..1; SUBSTR with a negative length gives ''.
        {"v_domain_null", "select id, sqrt(g) as r, sqrt(g - 15) as r0, ln(g) as l, log(g - 15) as l1, "
                          "log10(g) as t, log(g, 8) as b, log(2, g) as b2, log(2, log(2, g)) as b3, "
                          "log(-2, 8) as b4, substr('abcdef', 2, 2 - id) as s, "
                          "mid(concat('x', g), 1, nullif(id, 3) - 2) as s1, "
                          "mid('abc', 1, -1) as s2, substr('abcdef', 2, g * 1000000000) as s3, "
                          "substr('abcdef', 1, id / 2) as s4, sqrt(1 - ln(g)) as r1, "
                          "log2(g) as t2, log2(id * 8 - 8) as t3, log2(7) as t4, acos(id - 2) as a, "
                          "asin(g / 10) as a1, acos(1.5e0) as a2 from nums"},
        {"v_sqrt_random", "select sqrt(rand() - 0.5) as r from t", true},
        {"v_substr_random", "select substr(p, 1, floor(rand() * 3) - 1) as s from t", true},
        // MySQL computes FLOAT in doubles: FLOAT 1.1 * 1.1 is 1.210000052452088, its SUM a double.
        {"v_float", "select id, fl * fl as f2, fl + fl as s, - nums.fl * 2 as n from nums"},
        {"v_float_sum", "select sum(fl) as s, avg(fl) as a, max(fl) as m from nums"},
        // COALESCE, IFNULL and CASE of a FLOAT beside another number are a DOUBLE of its double.
        {"v_float_joined", "select id, coalesce(fl, 0) as a, ifnull(fl, 2) as b, case when id > 2 then 1 else fl end as c, "
                           "coalesce(fl, fl) as d, coalesce(nullif(fl, 0), 1.5e0) as e from nums"},
        // Beside a TINYINT, SMALLINT, MEDIUMINT, YEAR or FLOAT(M,D) (or MIN or MAX of one) MySQL keeps
        // a FLOAT: 1.1, not 1.100000023841858; beside an INT as well, a DOUBLE.
        {"v_float_small_joined", "select id, coalesce(fl, sm) as a, ifnull(fl, ti) as b, case when id > 1 then me "
                                 "else fl end as c, coalesce(fl, y) as d, coalesce(fl, f2) as e, coalesce(fl, sm, i) as w "
                                 "from smalls"},
        {"v_union_float_small", "select fl as x from smalls union all select sm from smalls union all "
                                "select f2 from smalls union all select max(ti) from smalls"},
        // SUM, AVG, MIN and MAX of such a FLOAT are DOUBLEs of its double, as of any FLOAT expression.
        {"v_float_small_aggregates", "select id % 2 as k, max(coalesce(fl, sm)) as m, sum(ifnull(fl, ti)) as s, "
                                     "min(case when id > 1 then me else fl end) as n, max(coalesce(fl, fl)) as f "
                                     "from smalls group by id % 2"},
        {"v_small_base", "select id, fl, sm from smalls"},
        {"v_small_over", "select id, coalesce(fl, sm) as a, ifnull(fl, (sm)) as b from v_small_base"},
        {"v_float_abs", "select id, abs(fl) as a, abs(-fl) as b from nums"},
        {"v_float_base", "select id, fl from nums"},
        {"v_float_over", "select id, fl * fl as f2 from v_float_base"},
        // ROUND keeps an integer an integer (ROUND(15, 2) is 15).
        {"v_round_integer", "select id, round(g, 2) as a, round(id, 1) as b, round(15, 3) as c, round(g, -1) as e, "
                            "round(count(*), 2) as k, round(1.25, 3) as f from nums group by id"},
        {"v_round_computed", "select round(id, secret) as r from t", true},
        // What MySQL computes as an integer ROUND keeps one, here and through another view: MIN
        // and MAX of an integer, + - * of integers, DIV, functions of an integer result.
        {"v_round_extreme", "select round(max(i), 1) as r, round(min(u), 2) as s from ar"},
        {"v_round_integers", "select id, round(i + j, 1) as p, round(-j * 2, 1) as n, round(i div 2, 1) as dv, "
                             "round(char_length(s), 2) as l, round(abs(i), 1) as a, round(max(i % 5), 1) as m "
                             "from ar group by id, i, j, s"},
        {"v_integer_outputs", "select id, count(*) as c, char_length(s) as l, i div 2 as dv, i + j as p "
                              "from ar group by id, s, i, j"},
        {"v_integer_outputs_over", "select id, round(c, 1) as c, round(l, 1) as l, round(dv, 1) as dv, "
                                   "round(p, 2) as p, l * 2 as m from v_integer_outputs"},
        {"v_extremes", "select max(i) as x, max(u) as m from ar"},
        {"v_extremes_over", "select round(x, 2) as r, x + 1 as t, m * m as p from v_extremes"},
        // A CASE divided is cut to MySQL's digits as any dividend is (2 / 3 * 1e12 is 666666666000).
        {"v_case_quotient", "select id, atan(case when i > 0 then i else -1 end / 127) as z, "
                            "case when i > 0 then 2 else 1 end / 3 * 1000000000000 as w from ar"},
        {"v_case_div", "select id, case when i > 0 then 7 else -7 end div 2 as d from ar"},
        // A UNION's column of integers, or of integers and decimals, has their largest scale: its
        // quotient and its average are cut to it, read from a derived table or another view.
        {"v_union_quotients", "select u.id, u.x / 3 as q, u.y / 7 as r from (select id, i as x, d as y from ar "
                              "union all select id + 100, j, i from ar) u"},
        {"v_union_base", "select id, i as x, d as y from ar union all select id + 100, j, null from ar"},
        {"v_union_over", "select max(x) / 3 as q, avg(y) as a, sum(x) / 9 as s from v_union_base"},
        // A quotient of a decimal whose decimals the text does not tell (ROUND(ROUND(d), 4) has 4
        // in MariaDB) is refused, as its average is.
        {"v_untold_quotient", "select id, round(round(d), 4) / 3 as q from ar", true},
        // A deviation is a double MySQL rounds half to even (ROUND of a variance of 0.25 to 1
        // place is 0.2); through another view refused.
        {"v_deviation_round", "select g, round(variance(v), 1) as r, round(std(v), 2) as s, round(std(v)) as r0, "
                              "truncate(variance(v), 1) as t, round(std(v) * 5, 0) as c, round(sign(std(v)), 1) as sg "
                              "from dev group by g"},
        {"v_deviation_base", "select g, variance(v) as x from dev group by g"},
        {"v_deviation_round_over", "select g, round(x, 1) as r from v_deviation_base", true},
        // MariaDB's TO_CHAR writes names otherwise; CAST AS TIME cuts a fraction of a second,
        // which PostgreSQL keeps: taken where there is none.
        {"v_to_char_numbers", "select id, to_char(stamp, 'YYYY-MM-DD HH24:MI:SS') as s from dated"},
        {"v_to_char_month", "select to_char(born, 'MONTH') as m from dated", true},
        {"v_time_whole", "select id, cast(w as time) as a, cast('10:11:12' as time) as c from nums"},
        {"v_time_fraction", "select cast(t2 as time(1)) as t from nums", true},
        {"v_time_literal", "select cast('10:11:12.57' as time) as t", true},
        // MySQL writes every fractional digit of the type into a text (.50), PostgreSQL not.
        {"v_concat_whole", "select nums.id, concat('at ', w) as a, concat_ws('/', w, born) as b from nums, dated "
                           "where nums.id = dated.id"},
        {"v_concat_fraction", "select concat(stamp, '') as s from dated", true},
        // A quotient in SUM, MIN, MAX, AVG, ABS, CASE or a scalar subquery keeps MySQL's scale.
        {"v_quotient_aggregates", "select avg(id / 2) as a, sum(id / 3) as s, max(id / 3) as m, min(-id / 7) as mi from t"},
        {"v_quotient_functions", "select id, length(p) / 2 as l, char_length(p) / 3 as c, year(stamp) / 7 as y "
                                 "from t join dated using (id)"},
        {"v_quotient_nested", "select id, abs(id / 3) as a, (select t2.id / 3 from t2 where t2.id = t.id * 10) as sq, "
                              "case when id > 1 then id / 3 end as c from t"},
        // COALESCE, IFNULL and NULLIF of a quotient or an average have its scale, in a view's
        // column, in arithmetic and in CONCAT alike (MySQL carries it on with 9 digits more).
        {"v_quotient_coalesced", "select id, coalesce(d / 3, 0) as a, ifnull(e / j, 1.5) as b, nullif(d / 7, 0) as c, "
                                 "coalesce(d / 3, 0) * 3 as m, concat(ifnull(d / 7, 0)) as t, "
                                 "coalesce(avg(d) over (order by id), 0) as v from ar"},
        // A DATE compared with a text holding a time of day is compared as a DATETIME in MySQL.
        {"v_date_with_time", "select id, born <= '2024-01-31 10:00' as le, born = '2024-01-31 10:00:00' as eq from dated "
                             "where born < '2024-01-31 10:00' or born in ('2024-01-31 00:00:01') or "
                             "'2024-01-31 00:00:01' > dated.born or born between '2024-01-31 00:00:01' and "
                             "'2024-02-01' or stamp > '2024-01-31 10:20:30.4'"},
        // A year of two digits is read first by MySQL (2001-02-03), month first by PostgreSQL.
        {"v_date_short_year", "select id from dated where born > '01-02-03'", true},
        // A derived table's quotient: MySQL goes on with its unrounded digits where it merges the
        // block into the view and writes it with its scale as the view's column; a block it fills
        // a temporary table with first (GROUP BY, DISTINCT, LIMIT, an aggregate) holds it rounded.
        {"v_derived_quotient", "select x.id, x.q, x.q * 3 as q3, concat(x.q) as c from (select id, id / 3 as q from t) x"},
        {"v_derived_grouped", "select x.q, x.q * 3 as q3 from (select id / 3 as q from t group by id) x"},
        {"v_cte_quotient", "with c as (select id, id / 7 as q from t) select id, q from c"},
        {"v_cte_distinct", "with c as (select distinct id / 3 as q from t) select q * 3 as q3 from c"},
        // MySQL computes a quotient to 9 digits (18 past a dividend of 5 decimals or more) and
        // cuts the rest: 2 / 3 * 3 is 1.999999998, FLOOR of it 1.
        {"v_quotient_digits", "select id, id / 3 * 1000000000000 as a, floor(id / 3 * 3) as b, "
                              "(id / 3) / 7 * 1000000000000000 as c, price / 7 * 1000000000000 as d, "
                              "coalesce(price, 2) / 3 * 1000000000000 as e from t join dated using (id)"},
        // MySQL compares a quotient at its scale: 1 / 3 = 0.3333 is true.
        {"v_quotient_compared", "select id, id / 3 = 0.3333 as a, avg(id) over () / 7 >= 0.28572 as b from t "
                                "where id / 3 * 3 = id or 0.6667 <= id / 3"},
        // Beside a FLOAT, a DOUBLE or a number with an exponent the comparison is in doubles, and
        // the quotient has its 9 decimals: 1 / 3 <= 0.3333e0 is false.
        {"v_quotient_compared_in_doubles", "select t.id, t.id / 3 <= 0.3333e0 as a, 0.6667e0 <= 2 / 3 as b, "
                                           "t.id / 3 * 3 = 1e0 * t.id as c, n.fl < t.id / 3 * 4 as d from t "
                                           "join nums n using (id)"},
        {"v_quotient_digits_avg", "select avg(id) / 7 * 1000000000000 as a, sum(id / 3) * 1000000000 as s from t"},
        {"v_derived_union", "select x.q * 3 as q3, x.q from (select id / 3 as q from t union all select 1 / 7) x"},
        {"v_derived_nested", "select y.r * 3 as r3, y.r, z.a * 3 as a3 from (select x.q * 1 as r from "
                             "(select id / 3 as q from t) x) y, (select avg(id) / 3 as a from t) z"},
        // MySQL sorts an ENUM by the values' place in the type ('zz' first), and compares it as text.
        {"v_enum_text", "select id, k from nums where k < 'b' or k is null"},
        {"v_enum_order", "select id, k from nums order by k limit 1", true},
        {"v_enum_alias", "select id, k as kk from nums order by kk", true},
        {"v_enum_window", "select id, row_number() over (order by k desc) as r from nums", true},
        {"v_enum_group", "select k, count(*) as c from nums group by k limit 1", true},
        // CAST AS DECIMAL(p, s) holds a value beyond p digits at the type's largest (PostgreSQL
        // would fail when read); CAST AS FLOAT is a single-precision FLOAT, which MySQL computes
        // with in doubles; PI is written with 6 decimals.
        {"v_cast_decimal_bounds", "select id, cast(big as decimal(5,1)) as c, cast(price * 1000 as decimal(4,2)) as c2, "
                                  "cast(price as decimal) as c3, cast(price as decimal(3,3)) as c4, "
                                  "cast(-big * 1e0 as decimal(6,0)) as c5 from dated"},
        {"v_cast_decimal_within", "select sum(cast(big as decimal(4,0))) as s, cast(sum(big) as decimal(3,1)) / 3 as q, "
                                  "cast(cast(big as decimal(12,2)) as decimal(11,3)) as n from dated group by id"},
        {"v_cast_float", "select id, cast(price + 0.005 as float) * 3 as a, cast(price + 0.005 as float) as b, "
                         "concat(cast(price + 0.005 as float), '') as c, abs(cast(big as float)) as d from dated"},
        {"v_cast_float_base", "select id, cast(price + 0.005 as float) as f from dated"},
        {"v_cast_float_over", "select id, f * 3 as x, f as y from v_cast_float_base"},
        {"v_pi", "select id, pi() * id as p from t", true},
        // Regular expressions are another dialect (REGEXP_REPLACE replaces every match in MySQL).
        {"v_regexp_replace", "select regexp_replace(p, 'b', 'X') as r from t", true},
        {"v_regexp_substr", "select regexp_substr(p, 'q') as r from t", true},
        // Refused where MySQL reads otherwise: bit operators (unsigned 64-bit), a date in + or -
        // (a number), TRIM of several characters, EXTRACT(WEEK) (from Sunday).
        {"v_bits", "select id, ~id as n from t", true},
        {"v_date_plus", "select id, born + 1 as d from dated", true},
        {"v_stamp_minus", "select id from dated where stamp - stamp = 0", true},
        {"v_curdate_plus", "select curdate() + 0 as d", true},
        {"v_date_literal_minus", "select date '2024-01-31' - 1 as d", true},
        {"v_max_date_plus", "select max(born) + 1 as d from dated", true},
        {"v_trim_two", "select trim(both 'ab' from p) as s from t", true},
        {"v_week", "select extract(week from born) as w from dated", true},
        // Integer literals add and multiply in 64 bits; a BIGINT's quotient keeps MySQL's digits;
        // the hour of a DATE is 0; DATE() of a date column or a text written out.
        {"v_literal_wide", "select 2147483647 + 1 as a, 65536 * 65536 as b, -2147483648 - 1 as c, 2 * 3 - 1 as e"},
        {"v_bigint_quotient", "select id, bi / 3 as q, bi / 7 * 7 as r from odd"},
        {"v_extract_clock_of_date", "select id, extract(hour from d) as h, extract(second from d) as s, "
                                    "extract(minute from tm) as m from odd"},
        // A text in + - * / is a double in MySQL; MySQL's endless LIMIT count is all the rows.
        {"v_text_operand", "select id, id * '1.1' as a, '0.1' + 0.2 as b, 10 / '4' as c from odd"},
        {"v_endless_limit", "select id from odd order by id limit 1, 18446744073709551615"},
        {"v_date_of_date", "select id, date(d) as a, cast('2024-02-29' as date) as b from odd"},
        // Refused where PostgreSQL would fail when the view is read (MySQL gives NULL or a value)
        // or writes other text: DATE() and CAST AS DECIMAL of a text, a compound EXTRACT unit,
        // the day of a TIME, a BIT column joined into a text, PERCENT_RANK and CUME_DIST.
        {"v_date_of_text", "select date(s) as d from odd", true},
        {"v_decimal_of_text", "select cast(s as decimal(6,2)) as n from odd", true},
        {"v_extract_year_month", "select extract(year_month from d) as ym from odd", true},
        {"v_extract_day_of_time", "select extract(day from tm) as dd from odd", true},
        {"v_concat_bit", "select concat('x', bt) as c from odd", true},
        // A BINARY, VARBINARY or BLOB column joined into a text: its bytes in MySQL, hex in PostgreSQL.
        {"v_concat_binary", "select concat('x', vb) as c from bin", true},
        {"v_concat_ws_blob", "select concat_ws(',', id, bl) as c from bin", true},
        {"v_char_of_binary", "select cast(bn as char) as c from bin", true},
        {"v_binary", "select id, length(bl) as n from bin where vb = 'abc' or bl = ''"},
        // NULLIF of a number and a double is the number in MySQL, a double in PostgreSQL.
        {"v_nullif_double", "select id, nullif(bi, 0.5e0) as n from odd", true},
        {"v_percent_rank", "select id, percent_rank() over (order by id) as p from odd", true},
        {"v_cume_dist", "select id, cume_dist() over (order by id) as p from odd", true},
        // MariaDB stores % as MOD, UPPER and LOWER as UCASE and LCASE, CAST AS CHAR with a
        // character set: MOD keeps the dividend's sign, DIV cuts toward zero, both NULL by 0.
        {"v_mod", "select id, i % j as a, i mod j as b, mod(i, j) as c, d % 3 as dd, mod(d, -2) as e, i % 0 as z, "
                  "mod(d, 0.4) as g, e % 7 as h, u % 7 as uu, d mod 0 as dz, i * 2 mod 3 as p, -i % 4 as n from ar"},
        {"v_div", "select id, i div j as a, d div 2 as b, i div 0 as z, d div 0.7 as c, d div -0.3 as dn, u div 3 as uu, "
                  "d div 0 as dz, i * 2 div 3 as p, i div 2 * 3 as q, -i div 2 as n, i div 2 div 3 as r from ar"},
        {"v_div_quotient", "select i / 2 div 3 as q from ar", true},
        {"v_ucase", "select id, upper(s) as a, lower(s) as b, ucase(s) as c, lcase(s) as d from ar", false, true},
        {"v_lcase_where", "select id from ar where lcase(s) = 'abc'", false, true},
        {"v_cast_char", "select id, cast(i as char) as a, cast(s as char charset utf8mb4) as b, cast(d as char(3)) as c, "
                        "cast(i > 1 as char) as t, cast(i / 3 as char) as q from ar"},
        // A YEAR compared with 1 to 99 compares with that year (99 is 1999, 1 is 2001).
        {"v_year", "select id, y = 99 as a, y in (1, 0, 2069) as b, y between 70 and 99 as c, y > 1 as e, "
                   "y + 0 = 99 as g, 1999 = y as h, y = '1970' as k from ar"},
        {"v_year_short_text", "select id from ar where y = '99'", true},
        // MySQL computes integers in 64 bits (INT UNSIGNED products unsigned); CEIL of a double
        // above -1 is 0; a decimal product past 30 decimals is cut by MySQL.
        {"v_wide_groups", "select max(i) + 1 as a, max(i) * 2 as m, sum(u * u) as uu from ar"},
        {"v_wide_rows", "select id, (i) * 2 as a, char_length(s) * 2147483647 as c, u * u as uu, u + u as u2 from ar"},
        {"v_ceil", "select id, ceil(f) as a, ceiling(f) as b, floor(f) as c, ceil(d) as e, ceiling(i) as g from ar"},
        {"v_decimal_product", "select e * e * e * d as p from ar", true},
        // CEIL or FLOOR of a double divided or averaged is written with 4 decimals by MySQL.
        {"v_ceil_quotient", "select id, ceil(f) / 3 as q from ar", true},
        {"v_floor_average", "select avg(floor(f)) as a from ar", true},
        {"v_ceil_sum_quotient", "select sum(ceiling(d)) / 7 as q from reals", true},
        // ... and held within 17 digits in a temporary table (FLOOR of 1e20 is 100000000000000000).
        {"v_floor_kept", "select id, floor(d) as x from reals order by x desc limit 3", true},
        {"v_ceil_grouped", "select max(ceil(f)) as x from reals", true},
        // MySQL's average of integers and decimals keeps every digit of its scale, 19 digits and
        // more too (PostgreSQL's average of a BIGINT has 16 significant digits).
        {"v_avg_wide", "select g, avg(b) as b, avg(ub) as ub, avg(d0) as d0, avg(d2) as d2, avg(distinct b) as db "
                       "from wide_avg group by g"},
        {"v_avg_wide_window", "select id, avg(b) over (order by id) as w, avg(ub) over (partition by g) as u, "
                              "avg(d2) over w2 as d from wide_avg window w2 as (order by id desc)"},
        {"v_avg_wide_computed", "select avg(b) * 3 as b3, avg(ub) / 7 as u7, avg(b) = 1844674407370955161.6000 as eq, "
                                "concat(avg(d0)) as c, avg(id / 3) as q from wide_avg"},
        // DECIMAL(20,6): 10 decimals (1000000000.0000016667).
        {"v_avg_scale_6", "select g, avg(d) as a, avg(d) * 2 as b, concat(avg(d)) as c from avg6 group by g"},
        {"v_avg_scale_6_window", "select id, avg(d) over () as w, avg(d) over (partition by g) as p from avg6"},
        // MySQL writes a FLOAT into a text with 6 digits, a DOUBLE with its own exponents (1e20,
        // 0.00001), and a FLOAT(M,D) or DOUBLE(M,D) with its D decimals, which is refused. Kept
        // in a temporary table (GROUP BY, DISTINCT, an aggregate) the text is cut at a width of
        // MySQL's reckoning: refused.
        {"v_real_text", "select id, concat('n=', f) as a, concat_ws(',', f, d) as b, cast(f as char) as c, "
                        "cast(d as char) as e from reals"},
        {"v_real_text_computed", "select id, concat(f * 1) as a, concat(-f) as n, concat(abs(f)) as b, "
                                 "concat(cast(f as float)) as c, concat(d * 1e0) as m, concat(-d) as e, "
                                 "concat(f + '1') as t, concat(sqrt(abs(d))) as r from reals"},
        {"v_real_text_where", "select id from reals where concat(f, '/', d) in ('123457/123456.7', '1e20/1e15') "
                              "or cast(d as char) = '0.00001'"},
        {"v_real_text_grouped", "select id, concat('n=', f) as a from reals group by id", true},
        {"v_real_text_aggregate", "select concat(sum(d) * 2) as s from reals", true},
        {"v_real_text_fixed", "select concat(f0) as c from reals", true},
        {"v_real_text_fixed_computed", "select concat(d3 * 2) as c from reals", true},
        // A UNION's column of a FLOAT beside another number is a DOUBLE of the FLOAT's double
        // (1.100000023841858); beside a quotient, which goes on unrounded there, refused.
        {"v_union_float", "select fl as x from nums union all select price from dated union all select 1"},
        {"v_union_float_quotient", "select fl as x from nums union all select id / 7 from nums", true},
        // SUM and AVG of a quotient, grouped (unless beside an aggregate of DISTINCT values),
        // of DISTINCT values or over a window, add it rounded to its scale.
        {"v_quotient_sums_grouped", "select id % 2 as k, sum(d / 7) as s, avg(d / 7) as a from ar group by id % 2"},
        {"v_quotient_sums_distinct", "select id % 2 as k, sum(d / 7) as s, avg(distinct i / 7) as v, "
                                     "count(distinct i) as c from ar group by id % 2"},
        {"v_quotient_sums_window", "select id, sum(d / 7) over (partition by id % 2) as s, "
                                   "avg(d / 7) over () as a from ar"},
        // A quotient goes on for the operands' scales and 4 digits, rounded up to 9 (18 here).
        {"v_quotient_divisor_digits", "select id, j / e * 1000000000000 as q from ar"},
        // A deviation of another view goes on with its double's every digit in MySQL.
        {"v_std_base", "select id % 2 as k, std(d) as s from ar group by id % 2"},
        {"v_std_over", "select k, s * 2 as z from v_std_base", true},
        // A UNION in a derived table has its blocks' largest scale too (7.00 for 7); a quotient
        // of fewer decimals than the column's goes on to them in MySQL: refused.
        {"v_derived_union_scale", "select q.x from (select i as x from ar union all select d from ar) q"},
        {"v_union_quotient_wider", "select id / 7 as x from ar union all select e from ar", true},
        {"v_derived_union_quotient", "select q.x * 1 as y from (select id / 3 as x from ar union all "
                                     "select e from ar) q", true},
        // Refused and reported: a binary literal, a column the user left out.
        {"v_hex", "select 0x41 as h", true},
        {"v_wizard_gone", "select gone from w_src", true},
    };
}

class conversion_views_test : public driver_server_test, public ::testing::WithParamInterface<bool> {
protected:
    // The rows of a source query, on a session of its own that runs `setting` first.
    strings my_rows(const std::string& sql, const std::string& setting = std::string())
    {
        MYSQL* m = mysql_init(nullptr);
        auto my = test_env::mysql();
        mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(m, my.host.c_str(), my.user.c_str(), my.password.c_str(), source_name.c_str(),
                                my.port, nullptr, 0))
            throw std::runtime_error(mysql_error(m));
        if (!setting.empty() && mysql_real_query(m, setting.data(), setting.size()) != 0)
            throw std::runtime_error(mysql_error(m) + setting);
        if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m) + sql);
        strings out;
        MYSQL_RES* r = mysql_store_result(m);
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            std::string line;
            for (unsigned i = 0; i < n; ++i) {
                if (i) line += '|';
                line += row[i] ? row[i] : "NULL";
            }
            out.push_back(line);
        }
        mysql_free_result(r);
        mysql_close(m);
        std::sort(out.begin(), out.end());
        return out;
    }
    static strings pg_rows(const std::string& conninfo, const std::string& sql)
    {
        pqxx::connection c(conninfo);
        pqxx::nontransaction tx(c);
        strings out;
        for (const auto& row : tx.exec(sql)) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) line += '|';
                line += row[static_cast<int>(i)].is_null() ? "NULL" : row[static_cast<int>(i)].c_str();
            }
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The destination name the run announced for a view, else its own folded.
    std::string pg_view_name(const std::string& view) const
    {
        const std::wstring said = L"View '" + tk_utf8_to_unicode(view) + L"' is converted as '";
        for (const std::wstring& line : hooks.lines)
            if (line.rfind(said, 0) == 0) {
                const std::wstring rest = line.substr(said.size());
                return tk_unicode_to_utf8(rest.substr(0, rest.find(L'\'')));
            }
        std::string folded = view;
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return folded.substr(0, 63);
    }
    static std::string quoted(const std::string& name)
    {
        std::string q = "\"";
        for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    }

    // Converts everything (all views), live or by script; answers the conninfo of the database
    // that holds the result, after a script was loaded with psql -v ON_ERROR_STOP=1.
    std::string convert(test_env::scratch_dir& dir, std::unique_ptr<test_env::pg_scratch_db>& loaded,
                        const std::string& before_load = std::string())
    {
        const std::string path = dir.path() + "/views.sql";
        if (GetParam()) {
            conv->b_direct = false;
            conv->set_destination(tk_utf8_to_unicode(path));
        }
        conv->convert_views = true;
        conv->check_dest();
        run();
        EXPECT_EQ(conv->outcome(), conversion_outcome::completed);
        if (!GetParam()) return test_env::pg_conninfo(dest_name);
        loaded = std::make_unique<test_env::pg_scratch_db>("qdrv_views_load");
        if (!before_load.empty()) {
            pqxx::connection c(loaded->conninfo());
            pqxx::nontransaction tx(c);
            tx.exec(before_load);
        }
        std::string said;
        EXPECT_EQ(test_env::run_psql(loaded->name(), path, said), 0) << said;
        psql_said = said;
        script_text = test_env::read_file(path);
        return loaded->conninfo();
    }

    std::string psql_said, script_text;
};

TEST_P(conversion_views_test, each_view_returns_the_rows_mysql_returns_or_is_refused_and_reported)
{
    source(names_schema());
    const std::vector<view_case> cases = view_cases(source_name);
    for (const view_case& v : cases) source("CREATE VIEW `" + v.name + "` AS " + v.select);
    // The user renames a table and a column and leaves another column out.
    pgs_native_type integer;
    integer.type = L"INTEGER";
    pgs_table_mutator* tm = conv->get_table_mutator2(L"w_src", L"w_dest");
    tm->update_field(L"c", L"renamed_c", integer);
    tm->update_field(L"gone", L"gone", integer)->set_status(udb_mutators::deleted);

    test_env::scratch_dir dir("qdrv_views");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    // A script goes into a database where the PostGIS extension keeps its own spatial_ref_sys.
    const std::string conninfo = convert(dir, loaded, GetParam() ? "CREATE EXTENSION postgis" : "");

    // The case cases below hold for a C ctype only.
    ASSERT_EQ(pg_rows(conninfo, "SELECT datctype FROM pg_database WHERE datname = current_database()"), strings{"C"});
    std::size_t refused = 0, skipped = 0;
    for (const view_case& v : cases) {
        SCOPED_TRACE(v.name);
        if (v.c_ctype && GetParam()) {
            // Written, and skipped by the script under the C locale, saying why.
            ++skipped;
            EXPECT_FALSE(contains(hooks.reports(), "View '" + v.name + "'"));
            EXPECT_NE(psql_said.find("View '" + v.name + "' was not created: The view cannot be converted: " +
                                     case_reason),
                      std::string::npos)
                << psql_said;
            EXPECT_TRUE(pg_rows(conninfo, "SELECT 1 FROM pg_views WHERE viewname = '" + pg_view_name(v.name) + "'")
                            .empty());
            continue;
        }
        if (v.refused || v.c_ctype) {
            ++refused;
            EXPECT_TRUE(contains(hooks.reports(), "View '" + v.name + "'"))
                << testing::PrintToString(hooks.reports());
            if (v.c_ctype) {
                EXPECT_TRUE(contains(hooks.reports(), case_reason)) << testing::PrintToString(hooks.reports());
            }
            EXPECT_TRUE(pg_rows(conninfo, "SELECT 1 FROM pg_views WHERE viewname = '" + pg_view_name(v.name) + "'")
                            .empty());
            continue;
        }
        if (pg_rows(conninfo, "SELECT 1 FROM pg_views WHERE viewname = '" + pg_view_name(v.name) + "'").empty()) {
            ADD_FAILURE() << "not created: " << testing::PrintToString(hooks.reports());
            continue;
        }
        EXPECT_EQ(pg_rows(conninfo, "SELECT * FROM " + quoted(pg_view_name(v.name))),
                  my_rows("SELECT * FROM `" + v.name + "`"));
    }
    EXPECT_EQ(conv->failures.views.load(), refused) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(skipped, GetParam() ? 2u : 0u);

    // V and v are two views; the one named after the other got a name of its own, and so did
    // the view whose 63 bytes are a table's name.
    EXPECT_NE(pg_view_name("V"), pg_view_name("v"));
    EXPECT_NE(pg_view_name(a63 + "3"), a63);
    for (const auto& [column, kept] : {std::pair{long_column, long_column.substr(0, 63)},
                                       std::pair{long_letters, long_letters.substr(0, 62)}})
        EXPECT_NE(std::find(hooks.lines.begin(), hooks.lines.end(),
                            tk_utf8_to_unicode("Column '" + column + "' of view 'v_long_alias' is converted as '" +
                                               kept + "'\r\n")),
                  hooks.lines.end())
            << testing::PrintToString(hooks.lines);
    EXPECT_EQ(pg_rows(conninfo, "SELECT attname FROM pg_attribute WHERE attrelid = 'v_long_alias'::regclass "
                                "ORDER BY attnum"),
              (strings{long_column.substr(0, 63), long_letters.substr(0, 62)}));
    // The source's spatial_ref_sys is a table of its own (v_srs read it above): no table of
    // that name but the extension's, which is there where the script was loaded alone.
    EXPECT_EQ(pg_rows(conninfo, "SELECT count(*) FROM pg_class c WHERE c.relname = 'spatial_ref_sys' AND "
                                "NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass "
                                "AND d.objid = c.oid AND d.deptype = 'e')"),
              strings{"0"});
    EXPECT_EQ(pg_rows(conninfo, "SELECT count(*) FROM pg_extension WHERE extname = 'postgis'"),
              strings{GetParam() ? "1" : "0"});
    if (GetParam()) {
        EXPECT_EQ(script_text.find("DROP TABLE IF EXISTS \"public\".\"spatial_ref_sys\" "), std::string::npos);
        EXPECT_NE(pg_rows(conninfo, "SELECT count(*) > 1000 FROM spatial_ref_sys"), strings{"f"});
        // The case views' warnings alone.
        std::size_t warnings = 0;
        for (std::size_t at = psql_said.find("WARNING"); at != std::string::npos; at = psql_said.find("WARNING", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, skipped) << psql_said;
    }
}

// A reporting database's views, live and by script alike: those calling what PostgreSQL reads
// otherwise are refused by the run itself, with the same reasons and the same count; the others
// return MySQL's rows, ZEROFILL numbers with their zeros and byte counts and hashes of other
// character sets over their own bytes; a CHECK OPTION refuses the writes MySQL refuses.
// A server that writes a quotient with more decimals than 4 (div_precision_increment): the
// views and the checks compute their quotients and averages to its decimals.
TEST_P(conversion_views_test, quotients_have_the_decimals_the_source_gives_them)
{
    const std::string eight = "SET SESSION div_precision_increment = 8";
    source(eight + "; CREATE TABLE q (id INT PRIMARY KEY, a INT, d DECIMAL(6,2), CHECK (a / 3 <> 0.3333));"
                   "INSERT INTO q VALUES (1, 1, 1.50), (2, 2, 2.25), (3, 7, 0.01);"
                   "CREATE VIEW v_q AS SELECT id, a / 3 AS s, a / 7 + 0 AS r, d / 3 AS t, avg(d) OVER () AS g, "
                   "concat(a / 3) AS c, sum(a) / 9 AS w FROM q GROUP BY id, a, d");
    conv->get_sql_engine().execute(eight);
    test_env::scratch_dir dir("qdrv_views_incr");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert(dir, loaded);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(pg_rows(conninfo, "SELECT * FROM v_q"), my_rows("SELECT * FROM v_q", eight));
    EXPECT_EQ(pg_rows(conninfo, "SELECT id FROM q"), (strings{"1", "2", "3"}));
}

TEST_P(conversion_views_test, reporting_views_arrive_or_are_refused_alike_live_and_by_script)
{
    source("CREATE TABLE orders (id INT PRIMARY KEY, amount DECIMAL(8,2), placed DATETIME, status VARCHAR(10),"
           " code INT(5) UNSIGNED ZEROFILL, city VARCHAR(20) CHARACTER SET latin1,"
           " word VARCHAR(20) CHARACTER SET cp1251, hanzi VARCHAR(20) CHARACTER SET gbk);"
           "INSERT INTO orders VALUES (1, 10.00, '2024-02-01 10:00:00', 'paid', 42, 'K\xc3\xb6ln \xe2\x82\xac', "
           "'\xd0\x9f\xd1\x80\xd0\xb8', 'x'), (2, 99.99, '2024-01-05 09:30:00', 'open', 123456, 'Paris', 'abc', NULL),"
           " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
           "CREATE VIEW v_size AS SELECT id, IF(amount > 50, 'big', 'small') AS size FROM orders;"
           "CREATE VIEW v_month AS SELECT id, DATE_FORMAT(placed, '%Y-%m') AS month FROM orders;"
           "CREATE VIEW v_statuses AS SELECT GROUP_CONCAT(status SEPARATOR ';') AS statuses FROM orders;"
           "CREATE VIEW v_next_day AS SELECT id, placed + INTERVAL 1 DAY AS next_day FROM orders;"
           "CREATE VIEW v_hanzi AS SELECT id, LENGTH(hanzi) AS n FROM orders;"
           "CREATE VIEW v_codes AS SELECT id, CONCAT('C-', code) AS code_text, LENGTH(city) AS city_bytes,"
           " MD5(city) AS city_hash, BIT_LENGTH(word) AS word_bits, MD5(word) AS word_hash,"
           " IFNULL(status, 'none') AS status FROM orders;"
           "CREATE VIEW v_paid AS SELECT id, amount, status FROM orders WHERE status = 'paid' WITH CASCADED CHECK OPTION;"
           "CREATE VIEW v_paid_big AS SELECT id, amount, status FROM v_paid WHERE amount > 50 WITH LOCAL CHECK OPTION;"
           "CREATE VIEW v_paid_any AS SELECT id, amount, status FROM v_paid WHERE amount > 0;"
           "CREATE VIEW v_open AS SELECT id, amount, status FROM orders WHERE status = 'open' WITH LOCAL CHECK OPTION;"
           "CREATE VIEW v_open_big AS SELECT id, amount, status FROM v_open WHERE amount > 50 WITH CASCADED CHECK OPTION;"
           "CREATE VIEW v_unpaid AS SELECT id, amount, status FROM orders WHERE status <> 'paid';"
           "CREATE VIEW v_unpaid_big AS SELECT id, amount, status FROM v_unpaid WHERE amount > 50"
           " WITH CASCADED CHECK OPTION");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"v_size", "it calls IF"},
        {"v_month", "it calls DATE_FORMAT"},
        {"v_statuses", "it calls GROUP_CONCAT"},
        {"v_next_day", "INTERVAL"},
        {"v_hanzi", "character set gbk"},
        {"v_paid_big", "LOCAL CHECK OPTION"},
        {"v_paid_any", "it has no CHECK OPTION"}};
    test_env::scratch_dir dir("qdrv_views_report");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert(dir, loaded);

    EXPECT_EQ(conv->failures.views.load(), refused.size()) << testing::PrintToString(hooks.reports());
    for (const auto& [view, why] : refused) {
        SCOPED_TRACE(view);
        EXPECT_TRUE(contains(hooks.reports(), "View '" + view + "': The view cannot be converted: ")) <<
            testing::PrintToString(hooks.reports());
        EXPECT_TRUE(contains(hooks.reports(), why)) << testing::PrintToString(hooks.reports());
        EXPECT_TRUE(pg_rows(conninfo, "SELECT 1 FROM pg_views WHERE viewname = '" + view + "'").empty());
    }
    if (GetParam()) {
        EXPECT_EQ(psql_said.find("WARNING"), std::string::npos) << psql_said;
    }
    for (const char* view : {"v_codes", "v_paid", "v_open", "v_open_big"})
        EXPECT_EQ(pg_rows(conninfo, std::string("SELECT * FROM ") + view),
                  my_rows(std::string("SELECT * FROM ") + view));
    EXPECT_EQ(pg_rows(conninfo, "SELECT code_text, city_bytes FROM v_codes WHERE id = 1"), strings{"C-00042|6"});
    // Writes through the views: what MySQL refuses is refused. CASCADED also checks the condition
    // of the views below it, with the option or without.
    struct write_case {
        const char* view;
        const char* amount;
        const char* status;
        bool accepted;
    };
    const write_case writes[] = {{"v_paid", "1", "paid", true},       {"v_paid", "1", "open", false},
                                 {"v_open_big", "60", "open", true},  {"v_open_big", "60", "paid", false},
                                 {"v_open_big", "1", "open", false},  {"v_open", "1", "open", true},
                                 {"v_open", "60", "paid", false},     {"v_unpaid_big", "60", "open", true},
                                 {"v_unpaid_big", "60", "paid", false}};
    pqxx::connection c(conninfo);
    for (const write_case& w : writes) {
        pqxx::work tx(c);
        bool ok = true;
        try {
            tx.exec(std::string("INSERT INTO ") + w.view + " (id, amount, status) VALUES (9, " + w.amount + ", '" +
                    w.status + "')");
        } catch (const pqxx::sql_error&) {
            ok = false;
        }
        EXPECT_EQ(ok, w.accepted) << w.view << " " << w.amount << " " << w.status;
    }
}

// Under any other LC_CTYPE, PostgreSQL changes the case of every letter as MySQL does: a view
// calling upper or lower is made (live, and by a script loaded there) and returns MySQL's rows.
TEST_P(conversion_views_test, views_that_change_case_are_made_where_the_locale_changes_every_letter)
{
    source("CREATE TABLE w (id INT PRIMARY KEY, s VARCHAR(10)); INSERT INTO w VALUES (1, 'ÄRGER'), (2, 'ärger');"
           "CREATE VIEW v_case AS SELECT id, lower(s) AS l, ucase(s) AS u FROM w");
    const std::string utf8_ctype = "TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C.utf8'";
    test_env::scratch_dir dir("qdrv_views_case");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    std::string conninfo;
    if (GetParam()) {
        conninfo = convert(dir, loaded);
        // The same script, loaded into a database of that locale.
        test_env::pg_scratch_db utf8("qdrv_views_utf8");
        {
            pqxx::connection c(test_env::pg_conninfo("postgres"));
            pqxx::nontransaction tx(c);
            tx.exec("DROP DATABASE " + tx.quote_name(utf8.name()));
            tx.exec("CREATE DATABASE " + tx.quote_name(utf8.name()) + " " + utf8_ctype);
        }
        std::string said;
        ASSERT_EQ(test_env::run_psql(utf8.name(), dir.path() + "/views.sql", said), 0) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        EXPECT_EQ(pg_rows(utf8.conninfo(), "SELECT * FROM v_case"), my_rows("SELECT * FROM v_case"));
        EXPECT_EQ(pg_rows(utf8.conninfo(), "SELECT l FROM v_case WHERE id = 1"), strings{"ärger"});
        return;
    }
    {
        pqxx::connection c(test_env::pg_conninfo("postgres"));
        pqxx::nontransaction tx(c);
        tx.exec("CREATE DATABASE " + tx.quote_name(dest_name) + " " + utf8_ctype);
    }
    conv->set_mode(1);  // into that database
    conninfo = convert(dir, loaded);
    EXPECT_EQ(conv->failures.views.load(), 0u) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(pg_rows(conninfo, "SELECT * FROM v_case"), my_rows("SELECT * FROM v_case"));
    EXPECT_EQ(pg_rows(conninfo, "SELECT l FROM v_case WHERE id = 1"), strings{"ärger"});
}

// A view that reads its tables with the rights of whoever reads it (SQL SECURITY INVOKER) does so
// here: a role that may read both views but not their table reads through the definer's view
// alone. Where the server refuses the setting (here an event trigger of the test's), the view is
// made and that is said: reported live, a WARNING where the script is loaded.
TEST_P(conversion_views_test, an_invoker_view_reads_with_the_rights_of_its_reader)
{
    source("CREATE TABLE s (id INT PRIMARY KEY, v INT); INSERT INTO s VALUES (1, 42);"
           "CREATE SQL SECURITY INVOKER VIEW v_inv AS SELECT id, v FROM s;"
           "CREATE SQL SECURITY DEFINER VIEW v_def AS SELECT id, v FROM s");
    test_env::scratch_dir dir("qdrv_views_invoker");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert(dir, loaded);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(pg_rows(conninfo, "SELECT relname || ' ' || coalesce(array_to_string(reloptions, ','), '') FROM pg_class "
                                "WHERE relname IN ('v_inv', 'v_def')"),
              (strings{"v_def ", "v_inv security_invoker=true"}));
    const std::string reader = test_env::unique_name("qdrv_reader");
    {
        pqxx::connection c(conninfo);
        pqxx::nontransaction tx(c);
        tx.exec("CREATE ROLE " + reader + "; GRANT SELECT ON v_inv, v_def TO " + reader + "; SET ROLE " + reader);
        EXPECT_EQ(tx.exec("SELECT v FROM v_def")[0][0].as<std::string>(), "42");
        EXPECT_THROW(tx.exec("SELECT v FROM v_inv"), pqxx::insufficient_privilege);
        tx.exec("RESET ROLE; DROP OWNED BY " + reader + "; DROP ROLE " + reader);
    }

    // Refused by the server.
    const std::string refuse = "CREATE FUNCTION no_options() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
                               "RAISE EXCEPTION 'no view options here'; END $$; CREATE EVENT TRIGGER no_options ON "
                               "ddl_command_start WHEN TAG IN ('ALTER VIEW') EXECUTE FUNCTION no_options()";
    hooks.continues.clear();
    conv->failures.clear();
    test_env::scratch_dir again("qdrv_views_invoker2");
    std::unique_ptr<test_env::pg_scratch_db> refused_db;
    if (!GetParam()) {
        dest("DROP VIEW v_inv, v_def; " + refuse);
        conv->set_mode(3);
    }
    const std::string refused = convert(again, refused_db, refuse);
    EXPECT_EQ(pg_rows(refused, "SELECT v FROM v_inv"), strings{"42"});
    if (GetParam())
        EXPECT_NE(psql_said.find("WARNING:  The SQL SECURITY INVOKER of view 'v_inv' was not created: no view options "
                                 "here"),
                  std::string::npos)
            << psql_said;
    else
        EXPECT_EQ(hooks.reports(),
                  strings{"View 'v_inv': its SQL SECURITY INVOKER is not carried, and it reads its tables with the "
                          "rights of its owner: no view options here"});
}

TEST_F(driver_server_test, views_over_tables_a_later_run_keeps_read_their_renamed_columns)
{
    source("CREATE TABLE sys (id INT PRIMARY KEY, xmin INT, `q\"x` INT); INSERT INTO sys VALUES (1, 42, 7);"
           "CREATE VIEW v_sys AS SELECT id, xmin, `q\"x` FROM sys");
    conv->convert_views = true;
    conv->check_dest();
    run();
    ASSERT_EQ(conv->failures.views.load(), 0u) << testing::PrintToString(hooks.reports());
    // Mode 2 keeps the table; the view is made again over the columns the first run named.
    dest("DROP VIEW v_sys; INSERT INTO sys VALUES (2, 52, 8)");
    conv->set_mode(2);
    run();
    EXPECT_EQ(conv->failures.views.load(), 0u) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(rows("SELECT * FROM v_sys ORDER BY id"), (strings{"1|42|7", "2|52|8"}));
}

INSTANTIATE_TEST_SUITE_P(forms, conversion_views_test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "script" : "live"; });

// ---- a script loads to its end ------------------------------------------------------------

class script_guard_test : public conversion_views_test {};

// Text PostgreSQL keeps in a b-tree index only up to about 2700 bytes; MariaDB takes 3000 Latin-1
// characters. Letters in no pattern, so the index entry cannot be compressed below that.
std::string long_value()
{
    std::string v;
    std::uint32_t x = 12345;
    while (v.size() < 3000) {
        x = x * 1103515245u + 12345u;
        v += static_cast<char>('A' + (x >> 16) % 52 % 26 + ((x >> 24) % 2) * 32);
    }
    return v;
}

TEST_F(script_guard_test, a_refused_index_is_a_warning_and_the_script_loads_to_its_end)
{
    source("CREATE TABLE big (id INT PRIMARY KEY, v VARCHAR(3000) CHARACTER SET latin1, KEY kv (v));"
           "INSERT INTO big VALUES (1, '" + long_value() + "');"
           "CREATE TABLE later (id INT PRIMARY KEY); INSERT INTO later VALUES (5);"
           "CREATE VIEW v_later AS SELECT id FROM later");
    test_env::scratch_dir dir("qdrv_guard");
    const std::string path = dir.path() + "/guard.sql";
    conv->b_direct = false;
    conv->set_destination(tk_utf8_to_unicode(path));
    conv->convert_views = true;
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);

    test_env::pg_scratch_db loaded("qdrv_guard_load");
    std::string said;
    ASSERT_EQ(test_env::run_psql(loaded.name(), path, said), 0) << said;
    EXPECT_NE(said.find("Index 'kv' of table 'public.big' was not created"), std::string::npos) << said;
    // Everything after the refused index arrived: the table's row, the next table, the view.
    EXPECT_EQ(pg_rows(loaded.conninfo(), "SELECT count(*) FROM big"), strings{"1"});
    EXPECT_EQ(pg_rows(loaded.conninfo(), "SELECT id FROM v_later"), strings{"5"});
    EXPECT_EQ(pg_rows(loaded.conninfo(), "SELECT count(*) FROM pg_indexes WHERE tablename = 'big'"), strings{"1"});
}

TEST_F(script_guard_test, scripts_loaded_beside_other_tables_leave_their_indexes_alone)
{
    source("CREATE TABLE t_code (id INT PRIMARY KEY, code INT, UNIQUE KEY uq_code (code));"
           "INSERT INTO t_code VALUES (1, 10), (2, 20);"
           "CREATE TABLE t_other (id INT PRIMARY KEY, code INT, UNIQUE KEY uq_code (code));"
           "INSERT INTO t_other VALUES (3, 30)");
    test_env::scratch_dir dir("qdrv_foreign_idx");
    // Two scripts, each made as for a database of its own, both with a primary key and an
    // index uq_code, loaded into one database whose own table has an index uq_code.
    auto dump = [&](const std::wstring& table, const std::string& file) {
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(dir.path() + "/" + file));
        conv->selected_tables = {table};
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    };
    dump(L"t_code", "a.sql");
    dump(L"t_other", "b.sql");

    test_env::pg_scratch_db loaded("qdrv_foreign_idx_load");
    {
        pqxx::connection c(loaded.conninfo());
        pqxx::nontransaction tx(c);
        tx.exec("CREATE TABLE other (code int); CREATE UNIQUE INDEX uq_code ON other (code)");
    }
    for (const char* file : {"a.sql", "b.sql"}) {
        std::string said;
        ASSERT_EQ(test_env::run_psql(loaded.name(), dir.path() + "/" + file, said), 0) << file << "\n" << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    }
    const std::string indexes = "SELECT tablename || ':' || (indexdef LIKE '%UNIQUE%')::text || ':' || "
                                "regexp_replace(indexdef, '.*USING btree ', '') FROM pg_indexes "
                                "WHERE schemaname = 'public'";
    EXPECT_EQ(pg_rows(loaded.conninfo(), indexes),
              (strings{"other:true:(code)", "t_code:true:(code)", "t_code:true:(id)", "t_other:true:(code)",
                       "t_other:true:(id)"}));
    EXPECT_EQ(pg_rows(loaded.conninfo(), "SELECT indexname FROM pg_indexes WHERE tablename = 'other'"),
              strings{"uq_code"});
    EXPECT_EQ(pg_rows(loaded.conninfo(), "SELECT count(*) FROM pg_constraint WHERE contype = 'p' AND connamespace = 'public'::regnamespace"), strings{"2"});
}

}  // namespace

// ---- views MySQL reads otherwise: MySQL's rows, or refused and reported -------------------

class view_rows_test : public conversion_views_test {
protected:
    // Makes `schema` and each case's view in the source (utf8mb4, case-insensitive), converts
    // them, and checks that each refused case is reported and not made, and that every other
    // returns MySQL's rows.
    void expect_rows_or_refusal(const std::string& schema, const std::vector<view_case>& cases)
    {
        source(schema);
        for (const view_case& v : cases) source("CREATE VIEW `" + v.name + "` AS " + v.select);
        test_env::scratch_dir dir("qdrv_view_rows");
        std::unique_ptr<test_env::pg_scratch_db> loaded;
        const std::string conninfo = convert(dir, loaded);
        std::size_t refused = 0;
        for (const view_case& v : cases) {
            SCOPED_TRACE(v.name + ": " + v.select);
            const bool made =
                !pg_rows(conninfo, "SELECT 1 FROM pg_views WHERE viewname = '" + pg_view_name(v.name) + "'").empty();
            if (v.refused) {
                ++refused;
                EXPECT_TRUE(contains(hooks.reports(), "View '" + v.name + "'"))
                    << testing::PrintToString(hooks.reports());
                EXPECT_FALSE(made);
                continue;
            }
            if (!made) {
                ADD_FAILURE() << "not created: " << testing::PrintToString(hooks.reports());
                continue;
            }
            EXPECT_EQ(pg_rows(conninfo, "SELECT * FROM " + quoted(pg_view_name(v.name))),
                      my_rows("SELECT * FROM `" + v.name + "`"));
        }
        EXPECT_EQ(conv->failures.views.load(), refused) << testing::PrintToString(hooks.reports());
    }
};

INSTANTIATE_TEST_SUITE_P(forms, view_rows_test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "script" : "live"; });

// Values MySQL keeps in a type of its own reckoning: a recursive common table expression's columns
// have its first part's types, every step rounded to their scale (1.5 then x + 0.25 is 1.8, 2.1,
// ...); a quoted literal beside a number or a date makes a UNION's column or a CASE a text holding
// it as written ('05' beside 5); a quotient that groups, partitions, sorts, counts distinct or is
// NULLIF's argument is taken at its scale (1048575 / 1048576 and 1 are one group). Each view
// returns MySQL's rows, or is refused and reported where its values cannot be computed alike.
TEST_P(view_rows_test, views_take_values_in_the_types_mysql_gives_them)
{
    const std::string schema =
        "CREATE TABLE kt (id INT PRIMARY KEY, i INT, d DECIMAL(6,2), dt DATE, s VARCHAR(10), bytes INT, a INT, "
        "b26 DECIMAL(40,26), big DECIMAL(65,30));"
        "INSERT INTO kt VALUES (1, 5, 1.50, '2024-01-05', 'x', 1048575, 1, 2.5, 2.5),"
        "(2, 7, 2.00, '2024-01-31', 'yy', 1048576, 2, 1, -0.000000000000000000000000000001),"
        "(3, 7, 2.25, '2024-02-01', 'x', 2097151, 2, 1, 1), (4, 9, 0.01, NULL, NULL, 2097152, 1, 3, 3);"
        "CREATE TABLE tree (id INT PRIMARY KEY, parent INT, name VARCHAR(10), w DECIMAL(5,2));"
        "INSERT INTO tree VALUES (1, NULL, 'root', 1.25), (2, 1, 'branch', 2.5), (3, 2, 'leaf', 0.75)";
    const std::vector<view_case> cases = {
        // Recursive parts rounded to the first part's scale at each step.
        {"r_add", "with recursive c (n, x) as (select 1, 1.5 union all select n + 1, x + 0.25 from c where n < 4) "
                  "select n, x from c"},
        {"r_mul", "with recursive c (n, x) as (select 1, 1.5 union all select n + 1, x * 0.5 from c where n < 4) "
                  "select n, x from c"},
        {"r_sub", "with recursive c (n, x) as (select 1, 1.5 union all select n + 1, x - 0.75 from c where n < 4) "
                  "select n, x from c"},
        // A quotient of the expression's own column: its decimals are not told.
        {"r_div", "with recursive c (n, x) as (select 1, 1.5 union all select n + 1, x / 3 from c where n < 4) "
                  "select n, x from c",
         true},
        // The scale of its first parts together (here 2), wherever they stand.
        {"r_parts", "with recursive c (n, x) as (select 1, 1.5 union all select n + 1, x + 0.125 from c where n < 3 "
                    "union all select 9, 0.25) select n, x from c"},
        {"r_count", "with recursive c (n) as (select 1 union all select n + 1 from c where n < 5) select n from c"},
        {"r_tree", "with recursive c (id, name, w, depth) as (select id, name, w, 1 from tree where parent is null "
                   "union all select t.id, t.name, t.w, c.depth + 1 from tree t join c on t.parent = c.id) "
                   "select id, name, w, depth from c"},
        // A text longer than the first part's: MySQL cuts it or fails.
        {"r_text", "with recursive c (n, s) as (select 1, 'ab' union all select n + 1, concat(s, 'x') from c "
                   "where n < 3) select n, s from c",
         true},
        // A quoted literal beside a number or a date: refused; beside a text, carried.
        {"u_int", "select i from kt union select '05'", true},
        {"u_dec", "select d from kt union select '1.5'", true},
        {"u_date", "select dt from kt union all select '2024-1-5'", true},
        {"u_date_first", "select '01-02-03' union all select dt from kt", true},
        {"c_int", "select id, case when id = 1 then i else '05' end as c from kt", true},
        {"c_spaces", "select id, case when id = 1 then ' 7 ' else i + 1 end as c from kt", true},
        {"u_text", "select s from kt union select '05'"},
        {"c_text", "select id, case when id = 1 then s when id = 2 then null else 'none' end as c from kt"},
        // A quotient as a key, a distinct value or NULLIF's argument: at its scale.
        {"q_group", "select bytes / 1048576 as mb, count(*) as n from kt group by bytes / 1048576"},
        {"q_rank", "select id, rank() over (order by bytes / 1048576) as r from kt"},
        {"q_partition", "select id, row_number() over (partition by bytes / 1048576 order by id) as r from kt"},
        {"q_distinct", "select count(distinct bytes / 1048576) as n from kt"},
        {"q_nullif", "select id, nullif(a / 3, 0.3333) as z from kt"},
        {"q_limit", "select id from kt order by bytes / 1048576, id desc limit 1"},
        {"q_derived", "select mb, count(*) as n from (select bytes / 1048576 as mb from kt) x group by mb"},
        // A quotient of 30 decimals, and one past them (MariaDB writes 34, MySQL 30).
        {"q_scale_30", "select id, b26 / 7 as c from kt"},
        {"q_scale_34", "select id, big / 7 as c from kt", true},
    };
    expect_rows_or_refusal(schema, cases);
}

// A date compared with a text of a time of day is compared as a date and time, whatever gives
// the date (a column, DATE(), a cast, COALESCE, CASE, MAX); a text MySQL reads otherwise than
// PostgreSQL as a date (a year of two digits, PostgreSQL's words and month names) is refused
// wherever it is read as a date.
TEST_P(view_rows_test, texts_read_as_dates_are_read_as_mysql_reads_them_or_refused)
{
    const std::vector<view_case> cases = {
        {"v_date_call_timed", "select id from t where date(ts) < '2024-01-31 10:00'"},
        {"v_cast_timed", "select id from t where cast(ts as date) < '2024-01-31 10:00'"},
        {"v_coalesce_timed", "select id from t where coalesce(dt, date(ts)) < '2024-01-31 10:00'"},
        {"v_case_timed", "select id from t where '2024-01-31 10:00' > case when id > 0 then dt end"},
        {"v_max_timed", "select max(dt) as m from t having max(dt) < '2024-01-31 10:00'"},
        {"v_between_timed", "select id from t where (date(ts)) between '2003-01-02 10:00' and '2024-01-31 10:00'"},
        {"v_plain_forms", "select id from t where dt in ('2001-2-3', '20030102') or ts = '2024-01-31T10:20:30'"},
        {"v_time_of_day", "select id from t where tm < '10:00:30'"},
        {"v_date_literal", "select date('2024-01-31 10:00') as a, cast('2024-1-5' as date) as b"},
        {"v_short_year_call", "select id from t where date(ts) = '01-02-03'", true},
        {"v_short_year_arg", "select id from t where dt = date('01-02-03')", true},
        {"v_short_year_case", "select id from t where case when id > 0 then dt end = '01-02-03'", true},
        {"v_today", "select date('today') as a from t", true},
        {"v_epoch", "select cast('epoch' as date) as b from t", true},
        {"v_infinity", "select id from t where dt < 'infinity'", true},
        {"v_month_name", "select id from t where coalesce(dt, dt) < 'January 8, 1999'", true},
        {"v_julian", "select id from t where dt > 'J2451187'", true},
        {"v_month_word", "select id from t where dt > '1999-Jan-08'", true},
        {"v_before_christ", "select id from t where cast(ts as date) > '2001-02-03 BC'", true},
        {"v_yesterday", "select max(dt) as m from t having max(dt) > 'yesterday'", true},
    };
    expect_rows_or_refusal("CREATE TABLE t (id INT PRIMARY KEY, dt DATE, ts DATETIME, tm TIME);"
                           "INSERT INTO t VALUES (1, '2001-02-03', '2001-02-03 10:00:00', '09:00:00'),"
                           "(2, '2003-01-02', '2003-01-02 00:00:00', '10:00:00'),"
                           "(3, '2024-01-31', '2024-01-31 10:20:30', '11:00:00');",
                           cases);
}

// A LIMIT without ORDER BY over groups (MariaDB returns them sorted) or ordered rows of a derived
// table, a common table expression or a view picks rows in an order PostgreSQL does not keep:
// refused. Where the block orders or groups its rows itself, the rows are MySQL's.
TEST_P(view_rows_test, a_limit_over_sorted_rows_without_an_order_of_its_own_is_refused)
{
    const std::vector<view_case> cases = {
        {"v_grouped", "select a, count(*) as n from t group by a"},
        {"v_derived_groups", "select * from (select a, count(*) as n from t group by a) q limit 2", true},
        {"v_cte_groups", "with c as (select a, count(*) as n from t group by a) select * from c limit 2", true},
        {"v_derived_ordered", "select * from (select id, a from t order by a) q limit 2", true},
        {"v_nested_groups", "select * from (select * from (select a from t group by a) q1) q2 limit 2", true},
        {"v_joined_groups", "select q.a, u.id from (select a from t group by a) q join t u on u.a = q.a limit 2",
         true},
        {"v_view_groups", "select * from v_grouped limit 2", true},
        {"v_groups_ordered", "select * from (select a, count(*) as n from t group by a) q order by a limit 2"},
        {"v_groups_regrouped", "select a from (select a, count(*) as n from t group by a) q group by a limit 2"},
        {"v_groups_all", "select * from (select a, count(*) as n from t group by a) q"},
        {"v_table_limit", "select a from t where id = 3 limit 2"},
        {"v_view_ordered", "select * from v_grouped order by n, a limit 2"},
    };
    expect_rows_or_refusal("CREATE TABLE t (id INT PRIMARY KEY, a INT);"
                           "INSERT INTO t VALUES (1, 50), (2, 40), (3, 30), (4, 20), (5, 10), (6, 40);",
                           cases);
}

// Every view that compares text by a case-insensitive collation is named, whichever way it
// compares it: INTERSECT, EXCEPT, a UNION without ALL after a UNION ALL, GROUP BY or ORDER BY
// ... LIMIT by place, the column within a cast, REPEAT or CASE, a subquery's result, another
// view's text of the column. Views that only carry the text are not.
TEST_P(view_rows_test, views_comparing_text_ignoring_case_are_named)
{
    const std::vector<std::pair<view_case, bool>> cases = {
        {{"v_intersect", "select s from t intersect select s from u"}, true},
        {{"v_except", "select s from t except select s from u"}, true},
        {{"v_mixed_union", "select s from t union all select 'x' union select 'y'"}, true},
        {{"v_union_all", "select s from t union all select s from u"}, false},
        {{"v_group_place", "select s, count(*) as n from t group by 1"}, true},
        {{"v_order_place", "select s from t order by 1 limit 2"}, true},
        {{"v_group_place_number", "select id, s from t group by 1"}, false},
        {{"v_cast_char", "select id from t where cast(s as char) = 'abc'"}, true},
        {{"v_repeat", "select id from t where repeat(s, 1) = 'abc'"}, true},
        {{"v_case_value", "select id from t where case when id > 0 then s end = 'abc'"}, true},
        {{"v_subquery_in", "select id from u where (select s from t where id = 2) in ('abc')"}, true},
        {{"v_carried", "select id, concat(s, '') as c, cast(s as char) as d from t"}, false},
        {{"v_over_carried", "select id from v_carried where c = 'abc'"}, true},
        {{"v_distinct_carried", "select distinct d from v_carried"}, true},
    };
    source("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20));"
           "INSERT INTO t VALUES (1, 'abc'), (2, 'ABC'), (3, 'b');"
           "CREATE TABLE u (id INT PRIMARY KEY, s VARCHAR(20));"
           "INSERT INTO u VALUES (1, 'ABC');");
    for (const auto& [v, named] : cases) source("CREATE VIEW `" + v.name + "` AS " + v.select);
    test_env::scratch_dir dir("qdrv_view_named");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    convert(dir, loaded);
    EXPECT_EQ(conv->failures.views.load(), 0u) << testing::PrintToString(hooks.reports());
    for (const auto& [v, named] : cases) {
        SCOPED_TRACE(v.name + ": " + v.select);
        const std::wstring line = L"View '" + tk_utf8_to_unicode(v.name) + L"' compares the text of column ";
        EXPECT_EQ(std::any_of(hooks.lines.begin(), hooks.lines.end(),
                              [&](const std::wstring& l) { return l.rfind(line, 0) == 0; }),
                  named)
            << testing::PrintToString(hooks.lines);
    }
}

// A text MySQL reads as a number beside one: digits alike on both sides; words PostgreSQL reads
// as infinity or not-a-number (0 in MySQL) refuse the view, in arithmetic and comparisons.
TEST_P(view_rows_test, number_words_beside_numbers_are_refused)
{
    const std::vector<view_case> cases = {
        {"v_digits", "select id from t where f = ' 1.5 ' or d < '-1e0' or i in ('+2', '7')"},
        {"v_digits_sum", "select id, i + '2' as a, f * '.5' as b from t"},
        {"v_text_word", "select id from t where s = 'inf'"},
        {"v_inf", "select id from t where f = 'inf'", true},
        {"v_nan", "select id from t where d = 'NaN'", true},
        {"v_infinity", "select id from t where f < 'Infinity'", true},
        {"v_inf_sum", "select id, f + 'inf' as x from t", true},
        {"v_in_nan", "select id from t where i in ('1', 'nan')", true},
        {"v_between_inf", "select id from t where g between '-Infinity' and '1'", true},
        {"v_call_inf", "select id from t where abs(f) <> '-inf'", true},
    };
    expect_rows_or_refusal("CREATE TABLE t (id INT PRIMARY KEY, d DECIMAL(6,2), f DOUBLE, g FLOAT, i INT, "
                           "s VARCHAR(10));"
                           "INSERT INTO t VALUES (1, 0, 0, 0, 0, 'inf'), (2, 1.5, 1.5, 1.5, 2, 'x'),"
                           "(3, -2, -2, -2, -3, NULL);",
                           cases);
}

// A FLOAT(M,D) or DOUBLE(M,D) column is a float MySQL writes with D decimals: carried alone, in
// MIN, MAX, COUNT, COALESCE and CONCAT and compared with another such column; refused in
// arithmetic, in other calls (ROUND, SUM, AVG, the deviations) and compared with anything else,
// where MySQL computes with the float.
TEST_P(view_rows_test, fixed_decimal_floats_are_carried_where_mysql_does_not_compute_with_them)
{
    const std::vector<view_case> cases = {
        {"v_fixed_alone", "select id, price, p2, -price as n from p"},
        {"v_fixed_extremes", "select min(price) as a, max(dm) as b, count(price) as c from p"},
        {"v_fixed_carried", "select id, coalesce(price, p2) as a, concat('$', price) as b from p"},
        {"v_fixed_round", "select id, round(price, 1) as r from p", true},
        {"v_fixed_sqrt", "select id, sqrt(fm) as r from p", true},
        {"v_fixed_pair", "select id from p where price = p2 and dm in (dm2)"},
        {"v_fixed_product", "select id, price * 1.19 as gross from p", true},
        {"v_fixed_scaled", "select id, 1000 * fm as x from p", true},
        {"v_fixed_square", "select id, fm * fm as x from p", true},
        {"v_fixed_double", "select id, dm * 3 as x from p", true},
        {"v_fixed_sum", "select sum(price) as s from p", true},
        {"v_fixed_average", "select avg(distinct fm) as a from p", true},
        {"v_fixed_deviation", "select std(fm) as s from p", true},
        {"v_fixed_float", "select id from p where f = fm", true},
        {"v_fixed_literal", "select id from p where price = 19.99", true},
        {"v_fixed_in", "select id from p where price in (5, 19.99)", true},
        {"v_fixed_between", "select id from p where price between 5 and 20", true},
    };
    expect_rows_or_refusal("CREATE TABLE p (id INT PRIMARY KEY, price FLOAT(10,2), p2 FLOAT(10,2), fm FLOAT(12,2), "
                           "f FLOAT, dm DOUBLE(12,4), dm2 DOUBLE(12,4));"
                           "INSERT INTO p VALUES (1, 19.99, 19.99, 1234.56, 1234.56, 1234.5678, 1234.5678),"
                           "(2, 5.00, 5.00, 0.1, 0.1, 0.1, 0.1), (3, 1234.50, 1234.50, -7.25, -7.25, -2, -2),"
                           "(4, 0.25, 0.35, 0.25, 0.25, 0.25, 0.25);",
                           cases);
}
