// What arrives equals the source, whichever way it travels (live or by a script loaded with
// psql; rows by COPY or by INSERT): geometry with its SRID and exact coordinates, keys on a
// prefix that refuse what the source refuses, defaults carried or named, sequences that go on
// where the source would, and values PostgreSQL cannot hold replaced and named, never a row lost.
#include <algorithm>
#include <cstring>

#include "driver/conversion_run.h"
#include "driver/driver_test_support.h"
#include "support/conversion_way.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

using way = test_env::conversion_way;

class values_as_the_source_test : public driver_server_test, public ::testing::WithParamInterface<way> {
protected:
    void convert()
    {
        conv->get_pgs_engine().fast_insert = GetParam().copy;
        if (!GetParam().script) {
            conv->check_dest();
            run();
            ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
            return;
        }
        const std::string path = dir_.path() + "/out.sql";
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        ensure_dest();
        // ON_ERROR_STOP: any statement of the script that fails stops the load and fails here.
        std::string said;
        ASSERT_EQ(test_env::run_psql(dest_name, path, said), 0) << said;
    }

    // The SQLSTATE with which the destination refuses a statement, empty when it takes it.
    std::string refusal(const std::string& sql)
    {
        try {
            dest(sql);
        } catch (const pqxx::sql_error& e) {
            return e.sqlstate();
        }
        return {};
    }

    test_env::scratch_dir dir_{"qdrv_vals"};
};

TEST_P(values_as_the_source_test, geometry_keeps_its_srid_and_every_digit)
{
    // Given as WKB, so the source holds exactly these bytes; PostgreSQL must hold them too.
    struct shape {
        int srid;
        const char* wkb;
    };
    const shape shapes[] = {
        {4326, "0101000000000000000000f03f0000000000000040"},                                  // POINT(1 2)
        {3857, "0102000000020000009a9999999999b93f9a9999999999c93f555555555555d53f9c7500883ce437fe"},  // 0.1 0.2, 1/3 -1e300
        {0, "0101000000000000000000f03f0000000000000040"},
    };
    std::string rows_sql;
    strings expected;
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        const std::string id = std::to_string(i + 1), srid = std::to_string(shapes[i].srid);
        rows_sql += (i ? "," : "") + std::string("(") + id + ", ST_GeomFromWKB(X'" + shapes[i].wkb + "', " + srid +
                    "), ST_GeomFromWKB(X'0101000000000000000000f03f0000000000000040', " + srid + "))";
        expected.push_back(id + "|" + srid + "|" + shapes[i].wkb + "|" + srid);
    }
    source("CREATE TABLE geo (id INT PRIMARY KEY, g GEOMETRY, p POINT NOT NULL);"
           "INSERT INTO geo VALUES " + rows_sql + ", (4, NULL, POINT(0, 0))");
    conv->selected_tables = {L"geo"};
    convert();
    expected.push_back("4|NULL|NULL|0");
    EXPECT_EQ(rows("SELECT id, ST_SRID(g), encode(ST_AsBinary(g), 'hex'), ST_SRID(p) FROM geo ORDER BY id"), expected);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
}

TEST_P(values_as_the_source_test, a_float_keeps_every_digit_in_a_table_and_in_a_query)
{
    // MySQL writes a FLOAT as text with six digits; the value itself has more.
    source("CREATE TABLE fl (id INT PRIMARY KEY, f FLOAT, n VARCHAR(5));"
           "INSERT INTO fl VALUES (1, 123456.7, 'a'), (2, 16777216, 'b'), (3, -0.000123456789, 'c'), (4, NULL, 'd')");
    conv->selected_tables = {L"fl"};
    conv->query_list.emplace_back(L"fq", L"SELECT id, f, f AS `f 2`, n FROM fl WHERE id > 0 -- all of them");
    convert();
    const strings expected{"1|123456.7|123456.7|a", "2|1.6777216e+07|1.6777216e+07|b",
                           "3|-0.00012345679|-0.00012345679|c", "4|NULL|NULL|d"};
    EXPECT_EQ(rows("SELECT id, f, f, n FROM fl ORDER BY id"), expected);
    EXPECT_EQ(rows("SELECT id, f, \"f 2\", n FROM fq ORDER BY id"), expected);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
}

// A DOUBLE(M,D) holds the sum of its whole part and its fraction rounded in doubles (-0.01 is
// -0.010000000000000009), which its text of D decimals does not tell: that very double arrives.
TEST_P(values_as_the_source_test, a_double_of_fixed_decimals_keeps_the_double_the_source_holds)
{
    source("CREATE TABLE dm (id INT PRIMARY KEY, d DOUBLE(8,2));"
           "INSERT INTO dm VALUES (1, -0.01), (2, 0.07), (3, 1.15), (4, -2.675), (5, 12.34), (6, NULL)");
    conv->selected_tables = {L"dm"};
    conv->query_list.emplace_back(L"dq", L"SELECT id, d FROM dm");
    convert();
    const std::string held = source_value("SELECT GROUP_CONCAT(id, '|', IFNULL(d + 0e0, 'NULL') ORDER BY id) FROM dm");
    EXPECT_NE(held.find("-0.010000000000000009"), std::string::npos) << held;
    for (const char* relation : {"dm", "dq"})
        EXPECT_EQ(rows(std::string("SELECT string_agg(id || '|' || coalesce(d::text, 'NULL'), ',' ORDER BY id) FROM ") +
                       relation),
                  strings{held})
            << relation;
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
}

TEST_P(values_as_the_source_test, keys_on_a_prefix_refuse_what_the_source_refuses)
{
    const std::string long_text(3000, 'x');
    source("CREATE TABLE pu (id INT PRIMARY KEY, c VARCHAR(20), b VARBINARY(20), t TEXT,"
           " UNIQUE KEY uc (c(3)), UNIQUE KEY ub (b(2)), KEY it (t(10)), KEY od (c DESC, id));"
           "INSERT INTO pu VALUES (1, 'abc1', 'xy1', '" + long_text + "1'), (2, 'abd1', 'xz1', '" + long_text + "2');"
           "CREATE TABLE pk (c VARCHAR(20), v INT, PRIMARY KEY (c(2)));"
           "INSERT INTO pk VALUES ('ab1', 1)");
    // The source itself: the same prefix again is a duplicate.
    EXPECT_THROW(source("INSERT INTO pu VALUES (3, 'abc2', 'q', 'y')"), std::runtime_error);
    EXPECT_THROW(source("INSERT INTO pu VALUES (3, 'zzz', 'xy2', 'y')"), std::runtime_error);
    conv->selected_tables = {L"pk", L"pu"};
    convert();

    EXPECT_EQ(rows("SELECT count(*) FROM pu"), strings{"2"});
    // Each of these rows the source refuses for the same prefix; the destination refuses it
    // too, with its unique violation. A row whose prefix is new is taken.
    const struct {
        const char* row;
        const char* sqlstate;
    } cases[] = {
        {"(3, 'abc2', 'q', 'y')", "23505"},
        {"(3, 'zzz', '\\x787932', 'y')", "23505"},  // bytes "xy2": its first two bytes exist
        {"(3, 'abe', '\\x7879', 'y')", "23505"},
        {"(3, 'abe', '\\x7800', 'y')", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(std::string("INSERT INTO pu VALUES ") + c.row), c.sqlstate) << c.row;
    // The long text is indexed by its prefix, so the index exists and takes long values.
    EXPECT_EQ(rows("SELECT count(*) FROM pg_indexes WHERE tablename = 'pu'"), strings{"5"});
    // A column the source keeps in descending order keeps it.
    EXPECT_EQ(rows("SELECT indexdef LIKE '%(c DESC, id)' FROM pg_indexes WHERE indexname = 'od'"), strings{"t"});
    EXPECT_EQ(refusal("INSERT INTO pu VALUES (5, 'q1', 'q1', repeat('z', 9000))"), "");

    // A primary key on a prefix becomes a unique index with its column NOT NULL, and says so.
    EXPECT_EQ(refusal("INSERT INTO pk VALUES ('ab2', 2)"), "23505");
    EXPECT_EQ(refusal("INSERT INTO pk VALUES (NULL, 3)"), "23502");
    EXPECT_TRUE(contains(hooks.reports(), "pk': it covers a prefix of a column"))
        << testing::PrintToString(hooks.reports());
    EXPECT_EQ(hooks.reports().size(), 1u) << testing::PrintToString(hooks.reports());
}

// A FULLTEXT or SPATIAL index has no length limit in the source: a long text, a geometry of
// many points, one column or several. As an ordinary index it would refuse these rows (an
// index entry holds at most a few KB) and be missing, and refuse such rows inserted later.
TEST_P(values_as_the_source_test, fulltext_and_spatial_indexes_take_values_of_any_length)
{
    source("CREATE TABLE fs (id INT PRIMARY KEY, t TEXT, v VARCHAR(300), g GEOMETRY NOT NULL,"
           " FULLTEXT KEY ft (t), FULLTEXT KEY ftv (v, t), SPATIAL KEY sp (g));"
           "INSERT INTO fs SELECT 1, (SELECT GROUP_CONCAT(SHA2(seq, 256) SEPARATOR ' ') FROM seq_1_to_200), 'a b',"
           " ST_GeomFromText(CONCAT('LINESTRING(', (SELECT GROUP_CONCAT(CONCAT(seq, ' ', seq * 1.123456789))"
           " FROM seq_1_to_1000), ')'));"
           "INSERT INTO fs VALUES (2, NULL, NULL, POINT(1, 2)), (3, 'short words', 'and more', POINT(3, 4))");
    conv->selected_tables = {L"fs"};
    convert();
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(rows("SELECT count(*), sum(length(t)) FROM fs"), (strings{"3|13010"}));
    EXPECT_EQ(rows("SELECT indexname || '|' || (indexdef LIKE '% USING gin %')::int || (indexdef LIKE '% USING gist %')::int"
                   " FROM pg_indexes WHERE tablename = 'fs' AND indexname <> 'primary' ORDER BY indexname"),
              (strings{"ft|10", "ftv|10", "sp|01"}));
    // The indexes serve their searches: the words of any of their columns, a box.
    EXPECT_EQ(rows("SELECT id FROM fs WHERE to_tsvector('simple', t) @@ to_tsquery('simple', 'words')"), strings{"3"});
    EXPECT_EQ(rows("SELECT id FROM fs WHERE g && ST_MakeEnvelope(0, 0, 2.5, 2.5) ORDER BY id"), (strings{"1", "2"}));
    // Rows as long as the source takes are taken later too.
    EXPECT_EQ(refusal("INSERT INTO fs SELECT 4, t, 'x', ST_Reverse(g) FROM fs WHERE id = 1"), "");
}

TEST_P(values_as_the_source_test, defaults_are_carried_or_named)
{
    // Each column: its definition, the value PostgreSQL gives a row that leaves it out, and
    // whether the run names the column as not carried.
    struct column_case {
        const char* definition;
        const char* value_sql;  // how the new row's value is read back
        const char* value;
        bool reported;
        const char* source_value = nullptr;  // the row from the source, when it differs
    };
    const column_case cases[] = {
        {"bn BINARY(1) DEFAULT '-'", "encode(bn, 'hex')", "2d", false},
        {"bp BINARY(4) DEFAULT 'ab'", "encode(bp, 'hex')", "61620000", false},
        {"vb VARBINARY(10) DEFAULT 'abc'", "encode(vb, 'hex')", "616263", false},
        {"vx VARBINARY(4) DEFAULT X'FF00'", "encode(vx, 'hex')", "ff00", false},
        // Bytes that are no UTF-8: the catalog shows '?' for them, the server's DEFAULT() has them.
        {"bh BINARY(1) NOT NULL DEFAULT X'F3'", "encode(bh, 'hex')", "f3", false},
        {"vh VARBINARY(4) NOT NULL DEFAULT X'80FF3F'", "encode(vh, 'hex')", "80ff3f", false},
        {"bq BINARY(2) DEFAULT X'3FE9'", "encode(bq, 'hex')", "3fe9", false},
        {"bl BLOB DEFAULT 'abc'", "encode(bl, 'hex')", "616263", false},
        {"be VARBINARY(4) DEFAULT ''", "coalesce(encode(be, 'hex'), 'NULL')", "", false},
        // Zero bytes are bytes: the catalog shows them as \0 among the others.
        {"bz BINARY(4) DEFAULT X'0001'", "encode(bz, 'hex')", "00010000", false},
        {"vz VARBINARY(4) DEFAULT X'410042'", "encode(vz, 'hex')", "410042", false},
        {"bt BIT(8) DEFAULT b'101'", "bt", "5", false},
        // An ENUM NOT NULL without a DEFAULT clause takes its first member.
        {"ef ENUM('it''s', 'b') NOT NULL", "ef", "it's", false},
        {"eb ENUM('x\\\\y', 'b') NOT NULL", "eb", "x\\y", false},
        {"ee ENUM('', 'b') NOT NULL", "ee", "", false},
        {"eo ENUM('a', 'b')", "coalesce(eo, 'NULL')", "NULL", false},
        // The catalog shows a FLOAT's default with six digits; the column's float is carried.
        {"fl FLOAT DEFAULT 1.17549435e-38", "fl::float8", "1.1754943508222875e-38", false},
        {"fn FLOAT NOT NULL DEFAULT 16777217", "fn::float8", "16777216", false},
        {"fm FLOAT NOT NULL DEFAULT 123456.7", "fm::float8", "123456.703125", false},
        {"e1 INT DEFAULT (1 + 2)", "e1", "3", false},
        {"e2 VARCHAR(10) DEFAULT (concat('a', lower('B')))", "e2", "ab", false},
        {"e3 DOUBLE DEFAULT (1 / 3)", "e3", "NULL", true, "0.333333333"},
        {"em VARCHAR(10) DEFAULT '\xF0\x9F\x98\x80x'", "em", "\xF0\x9F\x98\x80x", false},
        {"en VARCHAR(10) NOT NULL DEFAULT '\xF0\x9F\x98\x80?'", "en", "\xF0\x9F\x98\x80?", false},
        {"ts TIMESTAMP(6) NULL DEFAULT NULL ON UPDATE current_timestamp(6)", "ts", "NULL", false},
        {"t1 TIME DEFAULT '-838:59:59'", "t1", "NULL", true},
        {"t2 TIME DEFAULT '100:00:00'", "t2", "NULL", true},
        {"t3 TIME DEFAULT '10:00:00'", "t3", "10:00:00", false},
        // The end of the day is a time of day; MySQL's LENGTH counts bytes, as octet_length does.
        {"t4 TIME DEFAULT '24:00:00'", "t4", "24:00:00", false},
        {"ln INT DEFAULT (LENGTH('abc'))", "ln", "3", false},
        {"dz DATE DEFAULT '2020-00-00'", "dz", "NULL", true},  // only the all-zero date means none
        // PostgreSQL text cannot hold a zero character: the default would end before it.
        {"zc VARCHAR(5) DEFAULT 'a\\0b'", "zc", "NULL", true, "x"},
        // Computed columns are named; a check constraint and a JSON column's own check go with
        // the table.
        {"gc INT AS (id * 2) STORED", "gc", "NULL", true, "2"},
        {"gv INT AS (id + 1) VIRTUAL", "gv", "NULL", true, "2"},
        {"ck INT CHECK (ck > 0)", "ck", "NULL", false},
        {"js JSON", "js", "NULL", false},
        // An invisible column is read with its values (SELECT * leaves it out) and named.
        {"iv VARCHAR(5) DEFAULT 'x' INVISIBLE", "iv", "x", true, "seen"},
    };
    // The same columns in a table with a row (d) and in an empty one (de): a default the
    // catalog does not show whole is read from the server either way.
    std::string columns;
    std::string read = "SELECT ";
    strings expected_reports;
    std::string expected_value, expected_source_row;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        columns += std::string(", ") + cases[i].definition;
        read += (i ? ", " : "") + std::string(cases[i].value_sql);
        expected_value += (i ? "|" : "") + std::string(cases[i].value);
        expected_source_row += (i ? "|" : "") + std::string(cases[i].source_value ? cases[i].source_value : cases[i].value);
        const std::string column(cases[i].definition, std::string_view(cases[i].definition).find(' '));
        if (cases[i].reported)
            for (const char* table : {"d", "de"}) expected_reports.push_back(table + std::string(": Column '") + column + "'");
    }
    // The table is made even with a default it cannot take (a TIME beyond a day, NOT NULL).
    columns += ", tn TIME NOT NULL DEFAULT '-838:59:59')";
    source("CREATE TABLE d (id INT PRIMARY KEY" + columns + "; CREATE TABLE de (id INT PRIMARY KEY" + columns + ";"
           "INSERT INTO d (id, tn, t1, t2, dz, zc, iv) VALUES (1, '10:00:00', NULL, NULL, NULL, 'x', 'seen')");
    conv->selected_tables = {L"d", L"de"};
    convert();

    ASSERT_EQ(rows("SELECT count(*) FROM d"), strings{"1"});
    for (const char* table : {"d", "de"}) {
        dest(std::string("INSERT INTO ") + table + " (id, tn) VALUES (2, '10:00:00')");
        EXPECT_EQ(rows(read + " FROM " + table + " WHERE id = 2"), strings{expected_value}) << table;
    }
    // The row that came over has the source's values, the defaults included.
    EXPECT_EQ(rows(read + " FROM d WHERE id = 1"), strings{expected_source_row});
    expected_reports.push_back("d: Column 'tn'");
    expected_reports.push_back("de: Column 'tn'");
    for (const auto& r : expected_reports)
        EXPECT_TRUE(contains(hooks.reports(), r)) << r << "\n" << testing::PrintToString(hooks.reports());
    EXPECT_EQ(hooks.reports().size(), expected_reports.size()) << testing::PrintToString(hooks.reports());
}

// A default of the current moment gives what the source gives at the same moment: the source
// cuts the second's fraction at the column's digits (and at the call's), where PostgreSQL would
// round it (10:00:30.7 into TIMESTAMP(0) is 10:00:31 there), and a TIME(n) keeps its n digits.
// The source fills a row at a moment with a fraction; each default at the destination is
// evaluated at that moment and must give the value of that row.
TEST_P(values_as_the_source_test, current_moment_defaults_give_the_source_value)
{
    struct column_case {
        const char* definition;
        const char* type;  // the destination column's type
    };
    const column_case cases[] = {
        {"a DATETIME DEFAULT CURRENT_TIMESTAMP", "timestamp(0) without time zone"},
        {"b DATETIME(3) DEFAULT CURRENT_TIMESTAMP(3)", "timestamp(3) without time zone"},
        {"c DATETIME(2) DEFAULT NOW(2)", "timestamp(2) without time zone"},
        {"d DATETIME(2) DEFAULT UTC_TIMESTAMP(6)", "timestamp(2) without time zone"},
        {"e TIMESTAMP(4) NULL DEFAULT CURRENT_TIMESTAMP(4)", "timestamp(4) without time zone"},
        {"f DATETIME(6) DEFAULT CURRENT_TIMESTAMP(6)", "timestamp(6) without time zone"},
        {"g TIME DEFAULT CURTIME()", "time(0) without time zone"},
        {"h TIME(3) DEFAULT CURTIME(6)", "time(3) without time zone"},
        {"i TIME(2) DEFAULT CURRENT_TIME(4)", "time(2) without time zone"},
        {"j DATE DEFAULT CURDATE()", "date"},
        // The current timestamp of a DATE or a TIME is the date or the time of day; in a column
        // of text or numbers it is the text or the digits the source stores there.
        {"k TIME DEFAULT CURRENT_TIMESTAMP", "time(0) without time zone"},
        {"l DATE DEFAULT CURRENT_TIMESTAMP", "date"},
        {"m VARCHAR(30) DEFAULT CURRENT_TIMESTAMP(3)", "character varying(30)"},
        {"n BIGINT DEFAULT (NOW())", "bigint"},
        {"o DECIMAL(24,6) DEFAULT (NOW(6))", "numeric(24,6)"},
        {"p DOUBLE DEFAULT (CURTIME())", "double precision"},
        {"q CHAR(10) DEFAULT (CURDATE())", "character varying(10)"},
        {"r DATETIME(4) DEFAULT CURRENT_TIMESTAMP(1)", "timestamp(4) without time zone"},
        {"s TIME(2) DEFAULT CURRENT_TIMESTAMP", "time(2) without time zone"},
    };
    std::string columns;
    for (const auto& c : cases) columns += std::string(", ") + c.definition;
    source("CREATE TABLE cm (id INT PRIMARY KEY" + columns + ");"
           "SET time_zone = '+00:00', timestamp = 1700000000.789987; INSERT INTO cm (id) VALUES (1);"
           "SET time_zone = DEFAULT, timestamp = DEFAULT");
    conv->selected_tables = {L"cm"};
    convert();
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());

    // The moment the source's row was filled at, put where the default names the current one.
    const std::pair<const char*, const char*> moments[] = {
        {"timezone('UTC'::text, now())", "'2023-11-14 22:13:20.789987'::timestamp"},
        {"CURRENT_TIMESTAMP", "'2023-11-14 22:13:20.789987'::timestamp"},
        {"LOCALTIMESTAMP", "'2023-11-14 22:13:20.789987'::timestamp"},
        {"CURRENT_TIME", "'22:13:20.789987'::time"},
        {"LOCALTIME", "'22:13:20.789987'::time"},
        {"CURRENT_DATE", "'2023-11-14'::date"},
    };
    for (const auto& c : cases) {
        const std::string column(c.definition, std::string_view(c.definition).find(' '));
        SCOPED_TRACE(column);
        const strings made = rows("SELECT format_type(a.atttypid, a.atttypmod), pg_get_expr(d.adbin, d.adrelid) "
                                  "FROM pg_attribute a JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                                  "WHERE a.attrelid = 'cm'::regclass AND a.attname = '" + column + "'");
        ASSERT_EQ(made.size(), 1u);
        const std::size_t bar = made[0].find('|');
        EXPECT_EQ(made[0].substr(0, bar), c.type);
        std::string expression = made[0].substr(bar + 1);
        for (const auto& [name, moment] : moments)
            for (std::size_t at; (at = expression.find(name)) != std::string::npos;)
                expression.replace(at, std::strlen(name), moment);
        EXPECT_EQ(rows("SELECT CAST((" + expression + ") AS " + c.type + ")::text"),
                  rows("SELECT " + column + "::text FROM cm"))
            << expression;
    }
}

// A partitioned table arrives as one plain table with every row: its partitioning is named
// (once per table, counted), as a check constraint is. RANGE and LIST refuse a value no
// partition takes, which the destination takes.
TEST_P(values_as_the_source_test, partitioning_is_named_as_not_carried)
{
    source("CREATE TABLE pr (id INT, v INT) PARTITION BY RANGE (v)"
           " (PARTITION p0 VALUES LESS THAN (10), PARTITION p1 VALUES LESS THAN (20));"
           "CREATE TABLE pl (id INT, v INT) PARTITION BY LIST (v) (PARTITION p0 VALUES IN (1, 2), PARTITION p1 VALUES IN (3));"
           "CREATE TABLE ph (id INT PRIMARY KEY, v INT) PARTITION BY HASH (id) PARTITIONS 3;"
           "CREATE TABLE pk (id INT PRIMARY KEY, v INT) PARTITION BY KEY () PARTITIONS 2;"
           "CREATE TABLE plain (id INT PRIMARY KEY, v INT);"
           "INSERT INTO pr VALUES (1, 5), (2, 15); INSERT INTO pl VALUES (1, 1), (2, 3);"
           "INSERT INTO ph VALUES (1, 1), (2, 2), (3, 3); INSERT INTO pk VALUES (1, 1), (2, 2)");
    EXPECT_THROW(source("INSERT INTO pr VALUES (3, 20)"), std::runtime_error);
    EXPECT_THROW(source("INSERT INTO pl VALUES (3, 4)"), std::runtime_error);
    conv->selected_tables = {L"ph", L"pk", L"pl", L"plain", L"pr"};
    convert();

    EXPECT_EQ(rows("SELECT (SELECT count(*) FROM pr) || ' ' || (SELECT count(*) FROM pl) || ' ' || "
                   "(SELECT count(*) FROM ph) || ' ' || (SELECT count(*) FROM pk)"),
              strings{"2 2 3 2"});
    EXPECT_EQ(hooks.reports(),
              (strings{"ph: Column 'id': the table's partitioning (HASH (`id`), 3 partitions) is not carried: the table "
                       "arrives unpartitioned",
                       "pk: Column 'id': the table's partitioning (KEY, 2 partitions) is not carried: the table arrives "
                       "unpartitioned",
                       "pl: Column 'v': the table's partitioning (LIST (`v`), 2 partitions) is not carried: the table "
                       "arrives unpartitioned, and takes values the source's partitions may refuse",
                       "pr: Column 'v': the table's partitioning (RANGE (`v`), 2 partitions) is not carried: the table "
                       "arrives unpartitioned, and takes values the source's partitions may refuse"}));
    EXPECT_EQ(refusal("INSERT INTO pr VALUES (3, 20)"), "");
}

// A trigger changes what the source's table keeps; the table arrives without it: each is named
// (counted), a table without one says nothing.
TEST_P(values_as_the_source_test, triggers_are_named_as_not_carried)
{
    source("CREATE TABLE tr (id INT PRIMARY KEY, v INT); CREATE TABLE plain (id INT PRIMARY KEY);"
           "CREATE TRIGGER doubled BEFORE INSERT ON tr FOR EACH ROW SET NEW.v = NEW.v * 2;"
           "CREATE TRIGGER gone AFTER DELETE ON tr FOR EACH ROW SET @gone = OLD.id;"
           "INSERT INTO tr VALUES (1, 1)");
    conv->selected_tables = {L"plain", L"tr"};
    convert();

    EXPECT_EQ(rows("SELECT v FROM tr"), strings{"2"});
    EXPECT_EQ(hooks.reports(),
              (strings{"tr: Trigger 'doubled' (BEFORE INSERT) is not carried: nothing runs it when the table's rows "
                       "are written",
                       "tr: Trigger 'gone' (AFTER DELETE) is not carried: nothing runs it when the table's rows are "
                       "written"}));
    EXPECT_EQ(conv->failures.columns.load(), 2u);
}

// A MERGE table arrives as an ordinary table holding a copy of the rows of the tables it joins:
// named (counted); the tables it joins, and a plain MyISAM table, say nothing.
TEST_P(values_as_the_source_test, a_table_of_an_engine_without_rows_of_its_own_is_named_as_not_carried)
{
    source("CREATE TABLE m1 (a INT) ENGINE=MyISAM; CREATE TABLE m2 (a INT) ENGINE=MyISAM;"
           "CREATE TABLE mm (a INT) ENGINE=MERGE UNION=(m1, m2); INSERT INTO m1 VALUES (1); INSERT INTO m2 VALUES (2)");
    conv->selected_tables = {L"m1", L"m2", L"mm"};
    convert();

    EXPECT_EQ(rows("SELECT a FROM mm ORDER BY a"), (strings{"1", "2"}));
    EXPECT_EQ(hooks.reports(), strings{"mm: The table's engine MRG_MyISAM is not carried: the table arrives as an "
                                       "ordinary one, holding a copy of the rows of the tables it joins, which their "
                                       "later changes do not reach"});
    EXPECT_EQ(conv->failures.columns.load(), 1u);
}

// A system-versioned table arrives with its current rows; its history is named where it holds
// some (counted), with the number of its rows.
TEST_P(values_as_the_source_test, the_history_of_a_versioned_table_is_named_as_not_carried)
{
    source("CREATE TABLE hv (id INT PRIMARY KEY, v INT) WITH SYSTEM VERSIONING;"
           "CREATE TABLE fresh (id INT PRIMARY KEY) WITH SYSTEM VERSIONING;"
           "INSERT INTO hv VALUES (1, 1), (2, 2), (3, 3); UPDATE hv SET v = 10 WHERE id = 1; DELETE FROM hv WHERE id = 2;"
           "INSERT INTO fresh VALUES (1)");
    conv->selected_tables = {L"fresh", L"hv"};
    convert();

    EXPECT_EQ(rows("SELECT id || ':' || v FROM hv ORDER BY id"), (strings{"1:10", "3:3"}));
    EXPECT_EQ(hooks.reports(), strings{"hv: The table is system-versioned: its history (2 rows as they were before a "
                                       "change or delete) is not carried"});
    EXPECT_EQ(conv->failures.columns.load(), 1u);
}

// A unique key over a MariaDB application-time period refuses overlapping periods; its index here
// refuses only equal ones: named (counted).
TEST_P(values_as_the_source_test, a_key_without_overlaps_is_named_as_not_carried)
{
    source("CREATE TABLE rent (id INT, s DATE, e DATE, PERIOD FOR p(s, e), UNIQUE KEY u (id, p WITHOUT OVERLAPS));"
           "CREATE TABLE stay (id INT, s DATE, e DATE, PERIOD FOR `p``q`(s, e), PRIMARY KEY (id, `p``q` WITHOUT "
           "OVERLAPS));"
           "INSERT INTO rent VALUES (1, '2024-01-01', '2024-02-01'); INSERT INTO stay VALUES (1, '2024-01-01', '2024-02-01')");
    EXPECT_THROW(source("INSERT INTO rent VALUES (1, '2024-01-15', '2024-01-20')"), std::runtime_error);
    conv->selected_tables = {L"rent", L"stay"};
    convert();

    EXPECT_EQ(hooks.reports(),
              (strings{"rent: Unique key 'u': it refuses a row whose period 'p' overlaps another's of the same key "
                       "(WITHOUT OVERLAPS), which is not carried: the table takes such rows, and refuses only equal "
                       "periods",
                       "stay: The primary key: it refuses a row whose period 'p`q' overlaps another's of the same key "
                       "(WITHOUT OVERLAPS), which is not carried: the table takes such rows, and refuses only equal "
                       "periods"}));
    EXPECT_EQ(conv->failures.columns.load(), 2u);
    EXPECT_EQ(refusal("INSERT INTO rent VALUES (1, '2024-01-15', '2024-01-20')"), "");
    EXPECT_NE(refusal("INSERT INTO rent VALUES (1, '2024-01-01', '2024-02-01')"), "");
}

// The zero date arrives as NULL: as a default it has no form. A row that leaves the column out
// gets NULL where the source gives it the zero date, or, NOT NULL, is refused: named either way.
TEST_P(values_as_the_source_test, a_zero_date_default_is_named)
{
    source("CREATE TABLE zd (id INT PRIMARY KEY, d DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',"
           " n DATE DEFAULT '0000-00-00');"
           "INSERT INTO zd VALUES (1, '2020-01-01 10:00:00', '2020-01-02')");
    conv->selected_tables = {L"zd"};
    convert();
    EXPECT_EQ(hooks.reports(), (strings{"zd: Column 'd': its default '0000-00-00 00:00:00' (the zero date) has no "
                                        "PostgreSQL form: the column arrives without a default",
                                        "zd: Column 'n': its default '0000-00-00' (the zero date) has no "
                                        "PostgreSQL form: the column arrives without a default"}));
    EXPECT_EQ(rows("SELECT id, d, n FROM zd"), strings{"1|2020-01-01 10:00:00|2020-01-02"});
    EXPECT_EQ(refusal("INSERT INTO zd (id) VALUES (2)"), "23502");
}

TEST_P(values_as_the_source_test, sequences_go_on_where_the_source_would)
{
    source("CREATE TABLE gap (id INT AUTO_INCREMENT PRIMARY KEY, v INT);"
           "INSERT INTO gap (id, v) VALUES (2000, 1), (2100, 2); DELETE FROM gap WHERE id = 2100;"
           "CREATE TABLE full_range (id SMALLINT AUTO_INCREMENT PRIMARY KEY, v INT);"
           "INSERT INTO full_range VALUES (32767, 1);"
           "CREATE TABLE emptied (id INT AUTO_INCREMENT PRIMARY KEY, v INT);"
           "INSERT INTO emptied (v) VALUES (1), (2), (3); DELETE FROM emptied;"
           "CREATE TABLE fresh (id BIGINT AUTO_INCREMENT PRIMARY KEY, v INT);"
           "INSERT INTO fresh (v) VALUES (1), (2);"
           "CREATE TABLE past (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, v INT) "
           "AUTO_INCREMENT = 9223372036854775900;"
           "INSERT INTO past VALUES (5, 1)");
    // The source's own next values: 2101, none (the range is used up), 4, 3, 9223372036854775900.
    EXPECT_THROW(source("INSERT INTO full_range (v) VALUES (2)"), std::runtime_error);
    conv->selected_tables = {L"emptied", L"fresh", L"full_range", L"gap", L"past"};
    convert();

    EXPECT_EQ(rows("INSERT INTO gap (v) VALUES (3) RETURNING id"), strings{"2101"});
    EXPECT_EQ(rows("INSERT INTO emptied (v) VALUES (4) RETURNING id"), strings{"4"});
    EXPECT_EQ(rows("INSERT INTO fresh (v) VALUES (3) RETURNING id"), strings{"3"});
    // At the type's end the next insert fails as in the source (the sequence is used up).
    EXPECT_EQ(rows("SELECT count(*) FROM full_range"), strings{"1"});
    EXPECT_EQ(refusal("INSERT INTO full_range (v) VALUES (2)"), "2200H");
    // A next value past the largest bigint is reported, and the sequence hands out no lower one.
    ASSERT_EQ(hooks.reports().size(), 1u) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(hooks.reports()[0].rfind("The sequence of column 'id' of table 'public.past': the source's next "
                                       "value lies beyond 9223372036854775807",
                                       0),
              0u)
        << hooks.reports()[0];
    EXPECT_EQ(refusal("INSERT INTO past (v) VALUES (2)"), "2200H");
    EXPECT_EQ(rows("SELECT id, v FROM past"), strings{"5|1"});
}

// A value PostgreSQL cannot hold in its column never costs its row: a date or time arrives as
// NULL, a text as the server sends it ('?' for what has no UTF-8 form, and for U+0000, which no
// PostgreSQL text holds), and one report per column says what was replaced, how often and the
// first such value. A NOT NULL column that received such a NULL stays nullable (said in the same
// report); one that received none gets its NOT NULL back.
TEST_P(values_as_the_source_test, values_without_a_postgresql_form_arrive_replaced_and_named)
{
    struct value_case {
        const char* table;
        const char* columns;  // after "id INT PRIMARY KEY, "
        const char* rows;     // its VALUES
        const char* read;     // what is read back at the destination, by id
        strings arrive;
        const char* nullable;  // is_nullable of the columns after id, joined by '|'
        strings reports;
    };
    const std::string bad_date = "a date PostgreSQL has no form for (a zero month or day, the year 0 or a day past "
                                 "the end of its month)";
    const std::string bad_time = "a time beyond one day (outside 00:00:00-24:00:00)";
    const std::string bad_text = "in place of characters its character set gives no UTF-8 form (the text as the "
                                 "server sends it)";
    const value_case cases[] = {
        {"zm", "v DATE, w DATETIME(3)",
         "(1, '2019-00-00', '2020-05-00 10:00:00.5'), (2, '2020-05-00', NULL), (3, '0000-01-01', NULL),"
         " (4, '2020-01-01', '2020-01-01 10:00:00.5'), (5, '0000-00-00', '0000-00-00 00:00:00')",
         "v, w",
         {"1|NULL|NULL", "2|NULL|NULL", "3|NULL|NULL", "4|2020-01-01|2020-01-01 10:00:00.5", "5|NULL|NULL"},
         "YES|YES",
         {"zm: Column 'v': 3 rows arrived with NULL for " + bad_date + ", the first '2019-00-00'",
          "zm: Column 'w': 1 row arrived with NULL for " + bad_date + ", the first '2020-05-00 10:00:00.500'"}},
        {"zn", "v DATETIME NOT NULL",
         "(1, '2020-05-00 10:00:00'), (2, '2020-01-01 10:00:00'), (3, '0000-00-00 00:00:00')", "v",
         {"1|NULL", "2|2020-01-01 10:00:00", "3|NULL"}, "YES",
         {"zn: Column 'v' stays nullable: 2 rows arrived with NULL: 1 for a zero date, 1 for " + bad_date +
          ", the first '2020-05-00 10:00:00'"}},
        // A NOT NULL column with a default other than the zero date holds zero dates all the same.
        {"zt", "v TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP", "(1, '0000-00-00 00:00:00'), (2, '2020-01-01')",
         "v", {"1|NULL", "2|2020-01-01 00:00:00"}, "YES",
         {"zt: Column 'v' stays nullable: 1 row arrived with NULL for a zero date"}},
        {"tm", "v TIME(1)", "(1, '838:59:59'), (2, '-01:00:00'), (3, '10:00:00.5'), (4, '24:00:00')", "v",
         {"1|NULL", "2|NULL", "3|10:00:00.5", "4|24:00:00"}, "YES",
         {"tm: Column 'v': 2 rows arrived with NULL for " + bad_time + ", the first '838:59:59.0'"}},
        {"tn", "v TIME NOT NULL", "(1, '-838:59:59'), (2, '12:00:00')", "v", {"1|NULL", "2|12:00:00"}, "YES",
         {"tn: Column 'v' stays nullable: 1 row arrived with NULL for " + bad_time + ", the first '-838:59:59'"}},
        // Nothing to replace: NOT NULL comes back on every column.
        {"ok", "v DATE NOT NULL, w TIME NOT NULL, x DATETIME NOT NULL DEFAULT '2020-01-01 00:00:00'",
         "(1, '2020-01-01', '10:00:00', '2021-01-01 00:00:00')", "v, w, x",
         {"1|2020-01-01|10:00:00|2021-01-01 00:00:00"}, "NO|NO|NO", {}},
        {"gb", "v VARCHAR(10) CHARACTER SET gbk, w VARCHAR(10) CHARACTER SET ascii NOT NULL",
         "(1, X'41A380', X'4180'), (2, 'plain', '?'), (3, X'A380A380', 'x')", "v, w",
         {"1|A?|A?", "2|plain|?", "3|??|x"}, "YES|NO",
         {"gb: Column 'v': 2 rows arrived with '?' " + bad_text + ", the first 0x41A380",
          "gb: Column 'w': 1 row arrived with '?' " + bad_text + ", the first 0x4180"}},
        // No PostgreSQL text holds U+0000: '?' in its place.
        {"zc", "v VARCHAR(10), w TEXT NOT NULL",
         "(1, CONCAT('a', CHAR(0), 'b'), CHAR(0)), (2, 'plain', 'x'), (3, CHAR(0), CONCAT(CHAR(0), CHAR(0)))", "v, w",
         {"1|a?b|?", "2|plain|x", "3|?|??"}, "YES|NO",
         {"zc: Column 'v': 2 rows arrived with '?' in place of the character U+0000, which PostgreSQL text cannot "
          "hold, the first 0x610062",
          "zc: Column 'w': 2 rows arrived with '?' in place of the character U+0000, which PostgreSQL text cannot "
          "hold, the first 0x00"}},
        // The first row outside ASCII, for which a script's COPY lines start again, counts once.
        {"zw", "v VARCHAR(10), w DATE",
         "(1, 'plain', '2020-01-01'), (2, CONCAT('\xC3\xA9', CHAR(0)), '2020-00-00'), (3, CONCAT('b', CHAR(0)), NULL)",
         "v, w", {"1|plain|2020-01-01", "2|\xC3\xA9?|NULL", "3|b?|NULL"}, "YES|YES",
         {"zw: Column 'v': 2 rows arrived with '?' in place of the character U+0000, which PostgreSQL text cannot "
          "hold, the first 0xC3A900",
          "zw: Column 'w': 1 row arrived with NULL for " + bad_date + ", the first '2020-00-00'"}},
        // sjis gives 0x5C and 0x815F one UTF-8 form, '\\': both arrive as it.
        {"sj", "v VARCHAR(4) CHARACTER SET sjis", "(1, X'5C'), (2, X'815F'), (3, X'415C'), (4, X'41')", "v",
         {"1|\\", "2|\\", "3|A\\", "4|A"}, "YES",
         {"sj: Column 'v': 2 rows arrived with characters that other characters of their character set arrive as "
          "too, two source values becoming one (the text as the server sends it), the first 0x5C, arriving as '\\' "
          "as 0x815F does"}},
        // A lone surrogate passes the server's conversion but is no UTF-8.
        {"us", "v VARCHAR(4) CHARACTER SET ucs2, w VARCHAR(4) CHARACTER SET utf32",
         "(1, X'0041D800', X'0000DC00'), (2, X'03A9', X'0001F600')", "v, w",
         {"1|A?|?", "2|\xCE\xA9|\xF0\x9F\x98\x80"}, "YES|YES",
         {"us: Column 'v': 1 row arrived with '?' " + bad_text + ", the first 0x41EDA080",
          "us: Column 'w': 1 row arrived with '?' " + bad_text + ", the first 0xEDB080"}},
    };
    // MariaDB keeps such values only outside its strict modes.
    std::string ddl = "SET SESSION sql_mode = 'ALLOW_INVALID_DATES';";
    strings expected_reports;
    for (const auto& c : cases) {
        ddl += std::string("CREATE TABLE ") + c.table + " (id INT PRIMARY KEY, " + c.columns + ");INSERT INTO " +
               c.table + " VALUES " + c.rows + ";";
        conv->selected_tables.push_back(tk_utf8_to_unicode(c.table));
        expected_reports.insert(expected_reports.end(), c.reports.begin(), c.reports.end());
    }
    source(ddl);
    convert();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(rows(std::string("SELECT id, ") + c.read + " FROM " + c.table + " ORDER BY id"), c.arrive);
        EXPECT_EQ(rows(std::string("SELECT string_agg(is_nullable, '|' ORDER BY ordinal_position) FROM "
                                   "information_schema.columns WHERE table_name = '") +
                       c.table + "' AND column_name <> 'id'"),
                  strings{c.nullable});
    }
    strings reports = hooks.reports();
    std::sort(reports.begin(), reports.end());
    std::sort(expected_reports.begin(), expected_reports.end());
    EXPECT_EQ(reports, expected_reports);
    // Counted as columns not carried as they are: the run's exit status is 1.
    EXPECT_EQ(conv->failures.columns.load(), expected_reports.size());
}

// In a column of the key, which takes no NULL, a value without a PostgreSQL form costs its row:
// the row is refused with that value as the reason, and no report says it arrived as NULL.
TEST_P(values_as_the_source_test, a_value_without_a_form_in_a_key_column_refuses_its_row_for_that_value)
{
    source("SET SESSION sql_mode = 'ALLOW_INVALID_DATES';"
           "CREATE TABLE kt (t TIME, n INT, PRIMARY KEY (t, n)); INSERT INTO kt VALUES ('30:00:00', 1), ('10:00:00', 2);"
           "CREATE TABLE kd (d DATE PRIMARY KEY, w TIME); INSERT INTO kd VALUES ('2020-01-01', '-01:00:00'),"
           " ('2020-02-30', '10:00:00');"
           // The row refused first brought none of its other values: the report names the row that arrived.
           "CREATE TABLE kr (d DATE PRIMARY KEY, w TIME); INSERT INTO kr VALUES ('2019-02-30', '-02:00:00'),"
           " ('2020-01-01', '-01:00:00')");
    conv->selected_tables = {L"kt", L"kd", L"kr"};
    convert();
    EXPECT_EQ(rows("SELECT t || ' ' || n FROM kt"), strings{"10:00:00 2"});
    EXPECT_EQ(rows("SELECT d || ' ' || coalesce(w::text, 'NULL') FROM kd"), strings{"2020-01-01 NULL"});
    EXPECT_EQ(rows("SELECT d || ' ' || coalesce(w::text, 'NULL') FROM kr"), strings{"2020-01-01 NULL"});
    const std::string no_null = ": PostgreSQL has no form for it, and the column takes no NULL in its place";
    strings reports = hooks.reports();
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (strings{"kd, record #2: Column 'd' cannot hold its value '2020-02-30', a date PostgreSQL has "
                                "no form for (a zero month or day, the year 0 or a day past the end of its month)" +
                                    no_null,
                                "kd: Column 'w': 1 row arrived with NULL for a time beyond one day (outside "
                                "00:00:00-24:00:00), the first '-01:00:00'",
                                "kr, record #1: Column 'd' cannot hold its value '2019-02-30', a date PostgreSQL has "
                                "no form for (a zero month or day, the year 0 or a day past the end of its month)" +
                                    no_null,
                                "kr: Column 'w': 1 row arrived with NULL for a time beyond one day (outside "
                                "00:00:00-24:00:00), the first '-01:00:00'",
                                "kt, record #2: Column 't' cannot hold its value '30:00:00', a time beyond one day "
                                "(outside 00:00:00-24:00:00)" +
                                    no_null}));
    EXPECT_EQ(conv->failures.rows.load(), 3u);
    EXPECT_EQ(conv->failures.columns.load(), 2u);
}

// In a column of the primary key, a text whose character set gives a character of it no UTF-8
// form (or another's) costs its row: two such keys would become one and cost the table its key.
// Elsewhere it arrives as the server sends it, named.
TEST_P(values_as_the_source_test, a_replaced_text_in_a_key_column_refuses_its_row)
{
    source("CREATE TABLE kg (c VARCHAR(10) CHARACTER SET gbk, n INT, w VARCHAR(10) CHARACTER SET gbk, "
           "PRIMARY KEY (c, n)); INSERT INTO kg VALUES (X'A380', 1, 'a'), (X'A2E3', 1, 'b'), ('ok', 1, X'A380')");
    conv->selected_tables = {L"kg"};
    convert();
    EXPECT_EQ(rows("SELECT c || ' ' || n || ' ' || w FROM kg"), strings{"ok 1 ?"});
    EXPECT_EQ(rows("SELECT count(*) FROM pg_constraint WHERE contype = 'p' AND conrelid = 'kg'::regclass"),
              strings{"1"});
    const std::string key = ": its character set gives characters of it no UTF-8 form, and a key value may not "
                            "arrive changed";
    EXPECT_EQ(hooks.reports(),
              (strings{"kg, record #2: Column 'c' of the primary key cannot hold its value 0xA380" + key,
                       "kg, record #3: Column 'c' of the primary key cannot hold its value 0xA2E3" + key,
                       "kg: Column 'w': 1 row arrived with '?' in place of characters its character set gives no "
                       "UTF-8 form (the text as the server sends it), the first 0xA380"}));
    EXPECT_EQ(conv->failures.rows.load(), 2u);
}

// A NOT NULL date or time column whose values all have a PostgreSQL form keeps its NOT NULL.
// Where such a value comes only after many rows (batches of them on their way), that row and
// every other arrive all the same: the column is left nullable and named, as when the value
// comes first.
TEST_P(values_as_the_source_test, a_value_without_a_form_after_many_rows_arrives_with_every_other)
{
    source("SET SESSION sql_mode = 'ALLOW_INVALID_DATES';"
           "CREATE TABLE late (id INT PRIMARY KEY, d DATE NOT NULL, e DATETIME NOT NULL, t TIME NOT NULL);"
           "INSERT INTO late SELECT seq, IF(seq IN (70000, 119999), '0000-00-00', '2020-01-01' + INTERVAL seq % 400 DAY),"
           " '2021-01-01 10:00:00' + INTERVAL seq SECOND, IF(seq = 120000, '30:00:00', '10:00:00')"
           " FROM seq_1_to_120000");
    conv->selected_tables = {L"late"};
    convert();
    EXPECT_EQ(rows("SELECT count(*), count(d), count(e), count(t), count(DISTINCT d), max(e) FROM late"),
              strings{"120000|119998|120000|119999|400|2021-01-02 19:20:00"});
    EXPECT_EQ(rows("SELECT id FROM late WHERE d IS NULL OR t IS NULL ORDER BY id"), (strings{"70000", "119999", "120000"}));
    EXPECT_EQ(rows("SELECT string_agg(is_nullable, '|' ORDER BY ordinal_position) FROM information_schema.columns "
                   "WHERE table_name = 'late'"),
              strings{"NO|YES|NO|YES"});
    strings reports = hooks.reports();
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (strings{"late: Column 'd' stays nullable: 2 rows arrived with NULL for a zero date",
                                "late: Column 't' stays nullable: 1 row arrived with NULL for a time beyond one day "
                                "(outside 00:00:00-24:00:00), the first '30:00:00'"}));
}

// A merge into the tables a complete run made, after the source got a zero date in a NOT NULL
// column: the row arrives with NULL and the column is left nullable and named, as a complete
// run of the source would leave them; a column of the key keeps its NOT NULL and refuses
// such a row, as a complete run's does. A row whose key is there already is passed over: its
// zero date takes no NOT NULL away and is not counted (a script, which cannot know the table,
// says what it holds).
TEST_P(values_as_the_source_test, a_merge_brings_a_zero_date_into_a_not_null_column_as_a_complete_run_does)
{
    source("CREATE TABLE zd (id INT PRIMARY KEY, d DATE NOT NULL);"
           "INSERT INTO zd SELECT seq, '2020-01-01' + INTERVAL seq DAY FROM seq_1_to_1000;"
           "CREATE TABLE zk (id INT, d DATE NOT NULL, PRIMARY KEY (id, d)); INSERT INTO zk VALUES (1, '2020-01-01');"
           "CREATE TABLE zx (id INT PRIMARY KEY, d DATE NOT NULL); INSERT INTO zx VALUES (1, '2020-01-01'), (2, "
           "'2020-01-02')");
    conv->selected_tables = {L"zd", L"zk", L"zx"};
    convert();
    const std::string nullable = "SELECT table_name || '.' || is_nullable FROM information_schema.columns"
                                 " WHERE column_name = 'd' ORDER BY table_name";
    ASSERT_EQ(rows(nullable), (strings{"zd.NO", "zk.NO", "zx.NO"}));

    source("SET SESSION sql_mode = ''; INSERT INTO zd VALUES (1001, '0000-00-00'), (1002, '2024-02-29');"
           "UPDATE zd SET d = '0000-00-00' WHERE id = 5; UPDATE zx SET d = '0000-00-00' WHERE id = 2;"
           "INSERT INTO zk VALUES (2, '0000-00-00'), (3, '2020-01-03')");
    hooks.errors.clear();
    hooks.continues.clear();
    conv->set_mode(udb_mode_merge);
    convert();
    EXPECT_EQ(rows("SELECT count(*), count(d), max(d) FROM zd"), strings{"1002|1001|2024-02-29"});
    EXPECT_EQ(rows("SELECT id FROM zd WHERE d IS NULL"), strings{"1001"});
    EXPECT_EQ(rows("SELECT id || ' ' || d FROM zk ORDER BY id"), (strings{"1 2020-01-01", "3 2020-01-03"}));
    EXPECT_EQ(rows("SELECT id || ' ' || d FROM zx ORDER BY id"), (strings{"1 2020-01-01", "2 2020-01-02"}));
    EXPECT_EQ(rows(nullable), (strings{"zd.YES", "zk.NO", "zx.NO"}));
    const strings said =
        GetParam().script
            ? strings{"zd: Column 'd' stays nullable where such a row goes in: 2 rows of the script hold NULL for a "
                      "zero date (a row whose key the table there holds is passed over)",
                      "zx: Column 'd' stays nullable where such a row goes in: 1 row of the script holds NULL for a "
                      "zero date (a row whose key the table there holds is passed over)"}
            : strings{"zd: Column 'd' stays nullable: 1 row arrived with NULL for a zero date"};
    for (const std::string& line : said)
        EXPECT_TRUE(contains(hooks.reports(), line)) << line << "\n" << testing::PrintToString(hooks.reports());
    EXPECT_EQ(conv->failures.rows.load(), 1u) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(hooks.reports().size(), said.size() + 1) << testing::PrintToString(hooks.reports());
}

// A merge looks for a row holding a replaced value by its key without storing the rows before
// it, where the source keeps rows apart on that key. A key changed on its way (U+0000 written as
// '?') may meet a later row's: that later row is looked for among them too. Here the second row
// finds the first and is passed over, so its date without a form takes no NOT NULL away.
TEST_F(driver_server_test, a_merge_finds_a_row_whose_key_met_another_on_its_way)
{
    source("CREATE TABLE ck (k VARCHAR(5) PRIMARY KEY, d DATE NOT NULL) CHARACTER SET utf8mb4;"
           "INSERT INTO ck VALUES ('x', '2024-01-01')");
    conv->selected_tables = {L"ck"};
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    source("SET SESSION sql_mode = 'ALLOW_INVALID_DATES';"
           "INSERT INTO ck VALUES (CONCAT('a', CHAR(0)), '2024-01-02'), ('a?', '2024-02-30'), ('b', '2024-01-03')");
    hooks.errors.clear();
    hooks.continues.clear();
    conv->set_mode(udb_mode_merge);
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_EQ(rows("SELECT string_agg(k || ' ' || d, ', ' ORDER BY k) FROM ck"),
              strings{"a? 2024-01-02, b 2024-01-03, x 2024-01-01"});
    EXPECT_EQ(rows("SELECT is_nullable FROM information_schema.columns WHERE table_name = 'ck' AND column_name = 'd'"),
              strings{"NO"});
    for (const std::string& line : hooks.reports())
        EXPECT_EQ(line.find("arrived with NULL"), std::string::npos) << line;
}

// Rows the server refuses (a unique index or a check of the user's on the table merged into)
// bring none of their values: what the run says of values replaced, of NULLs in a column left
// nullable and of texts with U+0000 counts the rows that arrived and names the first of them,
// by INSERT or COPY, in batches stored by the run's own connection or by the writer threads.
TEST_F(driver_server_test, rows_the_server_refuses_count_for_nothing_in_the_reports)
{
    source("CREATE TABLE rr (id INT PRIMARY KEY, u INT, d DATE NOT NULL, w DATE, s VARCHAR(10));"
           "INSERT INTO rr VALUES (1, 1, '2024-01-01', NULL, 'a'), (2, 2, '2024-01-02', NULL, 'b');"
           "CREATE TABLE rw (id INT, u INT, w DATE); INSERT INTO rw VALUES (1, 1, '2024-01-01')");
    conv->selected_tables = {L"rr", L"rw"};
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    dest("CREATE UNIQUE INDEX mine ON rr (u); ALTER TABLE rw ADD CONSTRAINT mine CHECK (u % 1000 <> 7)");
    // The first row of each kind is refused: the report names the next.
    source("SET SESSION sql_mode = 'ALLOW_INVALID_DATES';"
           "INSERT INTO rr VALUES (3, 1, '2024-02-30', '2024-02-30', CONCAT('x', CHAR(0))),"
           " (4, 4, '2024-02-31', '2024-02-31', CONCAT('y', CHAR(0))),"
           " (5, 2, '2024-04-31', '2024-04-31', CONCAT('z', CHAR(0))), (6, 6, '2024-01-01', NULL, CONCAT('w', CHAR(0)));"
           "INSERT INTO rw SELECT seq, seq, IF(seq % 100 = 7, IF(seq < 100, '2023-02-30', '2024-02-30'), '2024-01-01')"
           " FROM seq_2_to_120000");
    conv->set_mode(udb_mode_merge);
    const std::string no_form = " for a date PostgreSQL has no form for (a zero month or day, the year 0 or a day past "
                                "the end of its month), the first ";
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "COPY" : "INSERT");
        dest("DELETE FROM rr WHERE id > 2; DELETE FROM rw WHERE id > 1");
        hooks.errors.clear();
        hooks.continues.clear();
        conv->get_pgs_engine().fast_insert = copy;
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        ASSERT_EQ(rows("SELECT string_agg(id::text, ' ' ORDER BY id) FROM rr"), strings{"1 2 4 6"});
        ASSERT_EQ(rows("SELECT count(*) - count(w) FROM rw"), strings{"1080"});
        for (const std::string& line :
             {"rr: Column 'd' stays nullable: 1 row arrived with NULL" + no_form + "'2024-02-31'",
              "rr: Column 'w': 1 row arrived with NULL" + no_form + "'2024-02-31'",
              std::string("rr: Column 's': 2 rows arrived with '?' in place of the character U+0000, which PostgreSQL "
                          "text cannot hold, the first 0x7900"),
              "rw: Column 'w': 1080 rows arrived with NULL" + no_form + "'2024-02-30'"})
            EXPECT_TRUE(contains(hooks.reports(), line)) << line << "\n" << testing::PrintToString(hooks.reports());
        EXPECT_EQ(conv->failures.rows.load(), 122u);
    }
}

// Merging into a table of the user's whose column would round the source's values (a
// fraction into an integer, fewer decimal or fractional second digits, a date for a date and
// time, a double into a single-precision REAL, more fraction digits into money, a number into a
// boolean) fails that table with one report and appends nothing; the same column wide enough
// takes the rows as they are.
TEST_F(driver_server_test, a_merge_into_columns_that_would_round_the_values_fails_the_table)
{
    source("CREATE TABLE m (id INT PRIMARY KEY, d DECIMAL(10,2), ts DATETIME(6), r DOUBLE, b BIGINT, "
           "e DECIMAL(20,4));"
           "INSERT INTO m VALUES (1, 1.55, '2024-01-01 10:00:00.700000', 0.1, 9007199254740993, "
           "1234567890123456.0001)");
    conv->selected_tables = {L"m"};
    conv->set_mode(3);
    // Beyond 2^53 a double misses whole numbers, and it keeps fewer than 20 digits.
    const std::string wide = ", b BIGINT, e NUMERIC(20,4)";
    const std::pair<std::string, bool> tables[] = {
        {"d INTEGER, ts TIMESTAMP(6), r FLOAT8" + wide, false},
        {"d NUMERIC(10,1), ts TIMESTAMP(6), r FLOAT8" + wide, false},
        {"d NUMERIC(10,2), ts TIMESTAMP(0), r FLOAT8" + wide, false},
        {"d NUMERIC(10,2), ts DATE, r FLOAT8" + wide, false},
        {"d NUMERIC(10,2), ts TIMETZ, r FLOAT8" + wide, false},
        {"d NUMERIC(10,2), ts TIMESTAMP(6), r REAL" + wide, false},
        {"d REAL, ts TIMESTAMP(6), r FLOAT8" + wide, false},
        {"d NUMERIC(10,2), ts TIMESTAMP(6), r FLOAT8, b FLOAT8, e NUMERIC(20,4)", false},
        {"d NUMERIC(10,2), ts TIMESTAMP(6), r FLOAT8, b BIGINT, e FLOAT8", false},
        // A boolean keeps only whether a number is zero.
        {"d NUMERIC(10,2), ts TIMESTAMP(6), r FLOAT8, b BOOLEAN, e NUMERIC(20,4)", false},
        // money keeps the currency's two fraction digits: a double or a fourth digit is rounded.
        {"d NUMERIC(10,2), ts TIMESTAMP(6), r MONEY" + wide, false},
        {"d NUMERIC(10,2), ts TIMESTAMP(6), r FLOAT8, b BIGINT, e MONEY", false},
        {"d MONEY, ts TIMESTAMP(6), r FLOAT8" + wide, true},
        {"d NUMERIC(12,3), ts TIMESTAMP(6), r FLOAT8" + wide, true},
        // A precision beyond what values travel with keeps its scale all the same.
        {"d NUMERIC(40,1), ts TIMESTAMP(6), r FLOAT8" + wide, false},
        {"d NUMERIC(40,2), ts TIMESTAMP(6), r FLOAT8, b BIGINT, e NUMERIC(50,4)", true},
        {"d NUMERIC, ts TIMESTAMP, r FLOAT8, b NUMERIC, e NUMERIC", true},
    };
    for (const auto& [columns, takes] : tables) {
        SCOPED_TRACE(columns);
        hooks.continues.clear();
        dest("DROP TABLE IF EXISTS m; CREATE TABLE m (id INTEGER PRIMARY KEY, " + columns + ")");
        run();
        EXPECT_EQ(conv->outcome(), conversion_outcome::completed);
        if (takes) {
            EXPECT_TRUE(hooks.continues.empty()) << testing::PrintToString(hooks.continues);
            EXPECT_EQ(rows("SELECT d::numeric(10,2), ts::timestamp(6), r = 0.1::float8, b, e::numeric(20,4) FROM m"),
                      strings{"1.55|2024-01-01 10:00:00.7|t|9007199254740993|1234567890123456.0001"});
        } else {
            ASSERT_EQ(hooks.continues.size(), 1u);
            EXPECT_EQ(hooks.continues[0].rfind(std::string("m: ") + not_conform_message + " Its column '", 0), 0u)
                << hooks.continues[0];
            EXPECT_EQ(rows("SELECT count(*) FROM m"), strings{"0"});
        }
    }
}

// A spatial column takes only the kind of geometry the source's takes (a POINT column refuses a
// LINESTRING), whatever its SRID: the source does not hold values to the SRID it declares. An
// SRID PostGIS would change (above 999999) is never changed silently: the geometry arrives
// without it, and the column is named with the first such SRID.
TEST_P(values_as_the_source_test, geometry_columns_keep_their_kind_and_no_srid_changes_silently)
{
    struct kind_case {
        const char* type;
        const char* value;    // a value the column takes
        const char* refused;  // one it refuses, of another kind
    };
    const kind_case kinds[] = {
        {"POINT", "POINT(1 2)", "LINESTRING(0 0,1 1)"},
        {"LINESTRING", "LINESTRING(0 0,1 1)", "POINT(1 2)"},
        {"POLYGON", "POLYGON((0 0,1 0,1 1,0 0))", "POINT(1 2)"},
        {"MULTIPOINT", "MULTIPOINT(1 2,3 4)", "POINT(1 2)"},
        {"MULTILINESTRING", "MULTILINESTRING((0 0,1 1))", "LINESTRING(0 0,1 1)"},
        {"MULTIPOLYGON", "MULTIPOLYGON(((0 0,1 0,1 1,0 0)))", "POLYGON((0 0,1 0,1 1,0 0))"},
        {"GEOMETRYCOLLECTION", "GEOMETRYCOLLECTION(POINT(1 2))", "POINT(1 2)"},
    };
    std::string columns, values;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        columns += ", g" + std::to_string(i) + " " + kinds[i].type + " REF_SYSTEM_ID=4326";
        values += std::string(", ST_GeomFromText('") + kinds[i].value + "', 4326)";
    }
    source("CREATE TABLE gk (id INT PRIMARY KEY" + columns + ", any_kind GEOMETRY);"
           "INSERT INTO gk VALUES (1" + values + ", ST_GeomFromText('POINT(1 2)', 1000000));"
           "INSERT INTO gk (id, g0, any_kind) VALUES (2, ST_GeomFromText('POINT(3 4)', 4294967295),"
           " ST_GeomFromText('LINESTRING(0 0,1 1)', 3857))");
    conv->selected_tables = {L"gk"};
    convert();

    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const std::string column = "g" + std::to_string(i);
        SCOPED_TRACE(column);
        EXPECT_EQ(rows("SELECT ST_AsText(" + column + ") = ST_AsText(ST_GeomFromText('" + kinds[i].value +
                       "')) AND ST_SRID(" + column + ") = 4326 FROM gk WHERE id = 1"),
                  strings{"t"});
        EXPECT_EQ(refusal("INSERT INTO gk (id, " + column + ") VALUES (9, ST_GeomFromText('" + kinds[i].refused + "'))"),
                  "22023");
        // Another SRID is taken, as by the source.
        EXPECT_EQ(refusal("INSERT INTO gk (id, " + column + ") VALUES (10 + " + std::to_string(i) +
                          ", ST_GeomFromText('" + kinds[i].value + "', 3857))"),
                  "");
    }
    EXPECT_EQ(rows("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'gk'::regclass "
                   "AND attname IN ('g0', 'any_kind') ORDER BY attname"),
              (strings{"geometry", "geometry(Point)"}));
    // The SRIDs PostGIS would have folded arrive as 0, named with the first of them.
    EXPECT_EQ(rows("SELECT id, ST_SRID(g0), ST_AsText(g0), ST_SRID(any_kind) FROM gk WHERE id < 3 ORDER BY id"),
              (strings{"1|4326|POINT(1 2)|0", "2|0|POINT(3 4)|3857"}));
    EXPECT_EQ(hooks.reports(),
              (strings{"gk: Column 'g0': 1 row arrived with SRID 0 in place of an SRID above 999999, which PostGIS "
                       "does not keep (it would change it), the first 4294967295",
                       "gk: Column 'any_kind': 1 row arrived with SRID 0 in place of an SRID above 999999, which "
                       "PostGIS does not keep (it would change it), the first 1000000"}));
    // The run says that it makes the extension.
    const std::wstring said = GetParam().script ? L"The script creates the extension postgis where it is loaded"
                                                : L"Created the extension postgis in the destination database";
    EXPECT_TRUE(std::any_of(hooks.lines.begin(), hooks.lines.end(),
                            [&](const std::wstring& l) { return l.find(said) != std::wstring::npos; }));
}

// AUTO_INCREMENT on a FLOAT or DOUBLE column: a sequence that goes on from the source's next
// value, as for an integer column; the column keeps its type.
TEST_P(values_as_the_source_test, a_float_auto_increment_goes_on_from_the_source)
{
    source("CREATE TABLE fd (id DOUBLE AUTO_INCREMENT PRIMARY KEY, v INT) AUTO_INCREMENT = 10;"
           "INSERT INTO fd (v) VALUES (1), (2);"
           "CREATE TABLE ff (id FLOAT AUTO_INCREMENT PRIMARY KEY, v INT);"
           "INSERT INTO ff (id, v) VALUES (2.5, 1), (7, 2); DELETE FROM ff WHERE id = 7;"
           "CREATE TABLE fh (id DOUBLE AUTO_INCREMENT PRIMARY KEY, v INT); INSERT INTO fh VALUES (2.5, 1)");
    conv->selected_tables = {L"fd", L"ff", L"fh"};
    convert();
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(rows("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attname = 'id' AND attrelid IN "
                   "('fd'::regclass, 'ff'::regclass) ORDER BY attrelid::regclass::text"),
              (strings{"double precision", "real"}));
    EXPECT_EQ(rows("INSERT INTO fd (v) VALUES (3) RETURNING id"), strings{"12"});
    EXPECT_EQ(rows("INSERT INTO ff (v) VALUES (3) RETURNING id"), strings{source_value("SELECT AUTO_INCREMENT FROM "
                                                                                       "information_schema.TABLES "
                                                                                       "WHERE TABLE_SCHEMA = DATABASE() "
                                                                                       "AND TABLE_NAME = 'ff'")});
    EXPECT_EQ(rows("SELECT id, v FROM ff ORDER BY id"), (strings{"2.5|1", "8|3"}));
    // The source's counter reads its largest value 2.5 as 2, and hands out 3.
    EXPECT_EQ(rows("INSERT INTO fh (v) VALUES (2) RETURNING id"), strings{"3"});
}

// MyISAM and Aria number an auto-increment column that begins none of its keys anew within each
// value of the key's columns before it (group 1 gets 3 next, not 4): a sequence cannot, so the
// column is named; its sequence goes on past the largest value. A key that begins with the
// column numbers the table as one, which is carried.
TEST_P(values_as_the_source_test, an_auto_increment_numbered_within_groups_is_named)
{
    source("CREATE TABLE gm (grp INT NOT NULL, id INT NOT NULL AUTO_INCREMENT, PRIMARY KEY (grp, id)) ENGINE=MyISAM;"
           "CREATE TABLE ga (grp INT NOT NULL, id INT NOT NULL AUTO_INCREMENT, PRIMARY KEY (grp, id)) ENGINE=Aria;"
           "CREATE TABLE gk (grp INT NOT NULL, id INT NOT NULL AUTO_INCREMENT, PRIMARY KEY (grp, id), KEY (id)) "
           "ENGINE=MyISAM;"
           "INSERT INTO gm (grp) VALUES (1), (1), (2), (2), (2); INSERT INTO ga (grp) VALUES (1), (1), (2);"
           "INSERT INTO gk (grp) VALUES (1), (1), (2)");
    EXPECT_EQ(source_value("SELECT max(id) FROM gm WHERE grp = 1"), "2");
    conv->selected_tables = {L"ga", L"gk", L"gm"};
    convert();
    const std::string grouped = ": Column 'id': its auto-increment is not carried as the source's ";
    const std::string how = " table gives it, anew from the largest value among the rows that share the columns "
                            "before it in key 'PRIMARY': its sequence numbers the table's rows as one, past its "
                            "largest value";
    EXPECT_EQ(hooks.reports(), (strings{"ga" + grouped + "Aria" + how, "gm" + grouped + "MyISAM" + how}));
    EXPECT_EQ(rows("INSERT INTO gm (grp) VALUES (1) RETURNING id"), strings{"4"});
    EXPECT_EQ(rows("INSERT INTO gk (grp) VALUES (1) RETURNING id"), strings{"4"});
}

// An auto-increment column the user renamed or gave another number type (the wizard offers a
// DOUBLE's own type, DOUBLE PRECISION, for a rename) still goes on from the source's next
// value; one given a type that takes no numbers from a sequence is reported.
TEST_P(values_as_the_source_test, an_auto_increment_column_of_a_chosen_type_goes_on_from_the_source)
{
    struct chosen {
        const char* table;
        const char* source_type;
        const wchar_t* type;
        const char* next;  // what an INSERT without the id gets; empty: no default
    };
    const chosen cases[] = {
        {"cb", "INT", L"BIGINT", "51"},
        {"cn", "INT", L"NUMERIC", "51"},
        {"cd", "DOUBLE", L"DOUBLE PRECISION", "51"},
        {"cs", "INT", L"SERIAL", "51"},
        {"ct", "INT", L"VARCHAR", ""},
    };
    for (const chosen& c : cases) {
        const std::string t = c.table;
        source("CREATE TABLE " + t + " (id " + c.source_type + " AUTO_INCREMENT PRIMARY KEY, v INT) AUTO_INCREMENT = 50;"
               "INSERT INTO " + t + " (v) VALUES (1)");
        conv->selected_tables.push_back(tk_utf8_to_unicode(t));
        pgs_native_type type;
        type.type = c.type;
        type.length = std::wstring_view(c.type) == L"VARCHAR" ? 20 : 0;
        conv->get_table_mutator2(tk_utf8_to_unicode(t), tk_utf8_to_unicode(t))->update_field(L"id", L"ident", type);
    }
    convert();
    EXPECT_EQ(hooks.reports(), strings{"Column 'ident' of table 'public.ct': its auto-increment is not carried: its "
                                       "type in the destination (VARCHAR(20)) takes no numbers from a sequence"});
    for (const chosen& c : cases) {
        const std::string t = c.table;
        SCOPED_TRACE(t);
        EXPECT_EQ(rows("SELECT ident FROM " + t), strings{"50"});
        if (*c.next)
            EXPECT_EQ(rows("INSERT INTO " + t + " (v) VALUES (2) RETURNING ident"), strings{c.next});
        else
            EXPECT_EQ(refusal("INSERT INTO " + t + " (v) VALUES (2)"), "23502");
    }
}

// PostgreSQL needs a unique key on the columns a foreign key refers to; where the source has a
// plain index there, the unique index the run adds is a constraint the source lacks: named and
// counted, live and by script.
TEST_P(values_as_the_source_test, a_unique_index_added_for_a_foreign_key_is_named)
{
    source("CREATE TABLE fp (a INT, KEY (a)); INSERT INTO fp VALUES (1), (2);"
           "CREATE TABLE fc (x INT, CONSTRAINT fk_fc FOREIGN KEY (x) REFERENCES fp (a)); INSERT INTO fc VALUES (1);"
           "CREATE TABLE fu (a INT PRIMARY KEY); INSERT INTO fu VALUES (1);"
           "CREATE TABLE fk (x INT, CONSTRAINT fk_fu FOREIGN KEY (x) REFERENCES fu (a)); INSERT INTO fk VALUES (1)");
    conv->selected_tables = {L"fc", L"fk", L"fp", L"fu"};
    convert();
    const std::string added = "Foreign key 'fk_fc' of table 'public.fc': the columns it refers to (a of table "
                              "'public.fp') have no unique key in the source, which PostgreSQL needs: the ";
    ASSERT_EQ(hooks.reports().size(), 1u) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(hooks.reports()[0].rfind(added, 0), 0u) << hooks.reports()[0];
    EXPECT_EQ(conv->failures.columns.load(), 1u);
    EXPECT_EQ(rows("SELECT conname FROM pg_constraint WHERE contype = 'f' ORDER BY 1"), (strings{"fk_fc", "fk_fu"}));
    // The contract the report names: the parent refuses a duplicate the source takes.
    source("INSERT INTO fp VALUES (2)");
    EXPECT_EQ(refusal("INSERT INTO fp VALUES (2)"), "23505");
}

// The owner of the destination database who is not a superuser may not make the extension
// postgis (it is not a trusted one): a table with geometry columns still arrives with every
// row, each geometry as its EWKB in bytea (its SRID inside), each such column named and
// counted, and the SPATIAL index on one named as not made. A script loaded by that owner goes
// to its end, with a warning for each.
class spatial_owner_test : public driver_server_test, public ::testing::WithParamInterface<bool> {
protected:
    void admin(const std::string& database, const std::string& sql)
    {
        pqxx::connection c(test_env::pg_conninfo(database));
        pqxx::nontransaction tx(c);
        tx.exec(sql);
    }
    void TearDown() override
    {
        driver_server_test::TearDown();
        if (!role.empty()) admin("postgres", "DROP ROLE IF EXISTS " + role);
    }
    std::string role;
    test_env::scratch_dir dir_{"qdrv_geo_owner"};
};

TEST_P(spatial_owner_test, a_geometry_table_arrives_whole_where_the_extension_cannot_be_made)
{
    const bool by_script = GetParam();
    source("CREATE TABLE place (id INT PRIMARY KEY, name VARCHAR(10), pos POINT NOT NULL, area POLYGON,"
           " SPATIAL KEY sp (pos));"
           "INSERT INTO place VALUES (1, 'a', ST_GeomFromText('POINT(1 2)', 4326),"
           " ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))')), (2, 'b', POINT(3, 4), NULL)");
    role = test_env::unique_name("qdrv_geo");
    admin("postgres", "CREATE ROLE " + role + " LOGIN PASSWORD 'pw'");
    admin("postgres", "CREATE DATABASE \"" + dest_name + "\" OWNER " + role);
    conv->set_mode(1);
    conv->selected_tables = {L"place"};
    if (by_script) {
        const std::string path = dir_.path() + "/geo.sql";
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        // What the load meets cannot be known here: the load says it.
        EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
        std::string loaded;
        ASSERT_EQ(test_env::run_psql(dest_name, path, loaded, true, role, "pw"), 0) << loaded;
        for (const char* said : {"WARNING:  The extension postgis was not created: permission denied",
                                 "WARNING:  Column 'pos' of table 'public.place' arrived as bytea holding each "
                                 "geometry's EWKB (its SRID inside)",
                                 "WARNING:  Column 'area' of table 'public.place' arrived as bytea",
                                 "WARNING:  Index 'sp' of table 'public.place' was not created"})
            EXPECT_NE(loaded.find(said), std::string::npos) << said << "\n" << loaded;
    } else {
        conv->pgs_user = role;
        conv->pgs_password = "pw";
        conv->connect_pgs_server("postgres");
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        const std::string bytea = "': it arrives as bytea holding each geometry's EWKB (its SRID inside): the "
                                  "destination database has no geometry type, and the extension postgis could not "
                                  "be created: permission denied to create extension \"postgis\"";
        const strings reports = hooks.reports();
        ASSERT_EQ(reports.size(), 3u) << testing::PrintToString(reports);
        EXPECT_EQ(reports[0].rfind("place: Column 'pos" + bytea, 0), 0u) << reports[0];
        EXPECT_EQ(reports[1].rfind("place: Column 'area" + bytea, 0), 0u) << reports[1];
        EXPECT_EQ(reports[2], "Index 'sp' of table 'public.place': it is a SPATIAL index over column 'pos', which "
                              "holds each geometry's EWKB in bytea (the database has no geometry type): it was not "
                              "created");
        EXPECT_EQ(conv->failures.columns.load(), 2u);
        EXPECT_EQ(conv->failures.indexes.load(), 1u);
        EXPECT_EQ(conv->failures.tables.load() + conv->failures.rows.load(), 0u);
    }
    EXPECT_EQ(rows("SELECT count(*) FROM pg_extension WHERE extname = 'postgis'"), strings{"0"});
    EXPECT_EQ(rows("SELECT id, name, encode(pos, 'hex'), area IS NULL FROM place ORDER BY id"),
              (strings{"1|a|0101000020e6100000000000000000f03f0000000000000040|f",
                       "2|b|010100000000000000000008400000000000001040|t"}));
    // They are the geometries themselves: PostGIS, made later, reads them back whole.
    admin(dest_name, "CREATE EXTENSION postgis");
    EXPECT_EQ(rows("SELECT ST_AsEWKT(pos::geometry), ST_AsText(area::geometry) FROM place ORDER BY id"),
              (strings{"SRID=4326;POINT(1 2)|POLYGON((0 0,1 0,1 1,0 0))", "POINT(3 4)|NULL"}));
}

INSTANTIATE_TEST_SUITE_P(ways, spatial_owner_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "script" : "live"; });

INSTANTIATE_TEST_SUITE_P(ways, values_as_the_source_test,
                         ::testing::Values(way{"live_insert", false, false}, way{"live_copy", false, true},
                                           way{"script_insert", true, false}, way{"script_copy", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
