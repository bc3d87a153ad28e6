// Awkward values, colliding names and column defaults through a whole run, live and through a
// script loaded with psql: what arrives is read back from PostgreSQL's catalog and tables.
#include "driver/driver_test_support.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

// true: a script file, loaded with psql into the destination database; false: live.
class conversion_fidelity_test : public driver_server_test, public ::testing::WithParamInterface<bool> {
protected:
    void convert()
    {
        if (!GetParam()) {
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
        std::string said;
        ASSERT_EQ(test_env::run_psql(dest_name, path, said), 0) << said;
    }

    bool progress_said(const std::wstring& part) const
    {
        for (const auto& l : hooks.lines)
            if (l.find(part) != std::wstring::npos) return true;
        return false;
    }

    test_env::scratch_dir dir_{"qdrv_fid"};
};

TEST_P(conversion_fidelity_test, texts_floats_and_times_arrive_whole)
{
    // Each row: the text, the bit, the float, the double, the time, and what PostgreSQL holds.
    source("CREATE TABLE v (id INT PRIMARY KEY, s VARCHAR(40), b BIT(1), f FLOAT, d DOUBLE, t TIME);"
           "INSERT INTO v VALUES"
           " (1, CONCAT(CHAR(1), 'starts with 0x01'), b'1', 3.402823466e38, 1.7976931348623157e308, '24:00:00'),"
           " (2, 'plain', b'0', 1.17549435e-38, 0.1, '23:59:59'),"
           " (3, 'lost', b'1', 16777216, 2.5, '838:59:59'),"
           " (4, CHAR(1), NULL, 0.1, -1e-300, '-00:00:01'),"
           " (5, 'z', b'1', -1.5, 5e-324, '00:00:00')");
    conv->selected_tables = {L"v"};
    convert();
    EXPECT_EQ(rows("SELECT id, s, b, f::text, d::text, t::text FROM v ORDER BY id"),
              (strings{"1|\x01starts with 0x01|t|3.4028235e+38|1.7976931348623157e+308|24:00:00",
                       "2|plain|f|1.1754944e-38|0.1|23:59:59", "3|lost|t|1.6777216e+07|2.5|NULL",
                       "4|\x01|NULL|0.1|-1e-300|NULL", "5|z|t|-1.5|5e-324|00:00:00"}));
    // Times outside one day arrive as NULL, their rows whole, and the column is named.
    EXPECT_EQ(hooks.continues, strings{"v: Column 't': 2 rows arrived with NULL for a time beyond one day (outside "
                                       "00:00:00-24:00:00), the first '838:59:59'"});
}

TEST_P(conversion_fidelity_test, colliding_names_each_arrive_under_their_own_name)
{
    const std::string long1(63, 'a'), long2 = long1 + "2";
    // 35 two-byte letters: the server keeps 31 of them (62 bytes), never half a letter.
    std::string accented, accented_kept;
    for (int i = 0; i < 35; ++i) accented += "\xC3\xA9";
    accented_kept = accented.substr(0, 62);
    // 64 letters, 76 bytes: the server keeps 62 of them, as the 63rd byte is the first of an
    // 'ö'; an index named like it (the name of its column) cut for its own name would end
    // there too.
    std::string grosse;
    while (grosse.size() < 76) grosse += "Gr\xC3\xB6\xC3\x9F" "e_\xC3\xBC" "ber_alles_";
    grosse.resize(76);
    std::string grosse_kept = grosse.substr(0, 62);
    for (char& c : grosse_kept)
        if (c == 'G') c = 'g';
    source("CREATE TABLE CaseT (id INT PRIMARY KEY, a INT);"
           "CREATE TABLE caset (id INT PRIMARY KEY, b INT, KEY kb (b));"
           "CREATE TABLE " + long1 + "1 (id INT PRIMARY KEY, x INT);"
           "CREATE TABLE " + long2 + " (id INT PRIMARY KEY, y INT);"
           "CREATE TABLE cols (id INT PRIMARY KEY, `a\"` INT, `a'` INT, `a_` INT, `A;` INT);"
           "INSERT INTO CaseT VALUES (1, 10); INSERT INTO caset VALUES (2, 20);"
           "INSERT INTO " + long1 + "1 VALUES (3, 30); INSERT INTO " + long2 + " VALUES (4, 40);"
           "INSERT INTO cols VALUES (1, 2, 3, 4, 5);"
           "CREATE TABLE `" + accented + "` (id INT PRIMARY KEY); INSERT INTO `" + accented + "` VALUES (5);"
           // The sequence of sq's id takes the name sq_id_seq, as a table would.
           "CREATE TABLE sq (id INT AUTO_INCREMENT PRIMARY KEY, v INT); INSERT INTO sq (v) VALUES (1);"
           "CREATE TABLE sq_id_seq (id INT PRIMARY KEY, w INT); INSERT INTO sq_id_seq VALUES (7, 8);"
           // So do indexes and keys named like a sequence: of a table made before the sequence's
           // table (whose indexes are still being built while sq is made) and of its own table.
           "CREATE TABLE ib (c INT, UNIQUE KEY sq_id_seq (c), KEY sq2_id_seq (c)); INSERT INTO ib VALUES (1);"
           "CREATE TABLE sq2 (id INT AUTO_INCREMENT PRIMARY KEY, c INT, UNIQUE KEY sq2_id_seq (c));"
           "INSERT INTO sq2 (c) VALUES (1);"
           // And a view: past the sequence. Its name is given before any index's, so an index
           // never holds it, in this run or where a later run makes the view again.
           "CREATE VIEW sq2_id_seq AS SELECT id, c FROM sq2;"
           "CREATE TABLE gi (id INT PRIMARY KEY, `" + grosse + "` INT, KEY (`" + grosse + "`));"
           "CREATE TABLE `" + grosse + "` (id INT PRIMARY KEY, `" + grosse + "` INT, KEY (`" + grosse + "`));"
           "INSERT INTO gi VALUES (1, 2); INSERT INTO `" + grosse + "` VALUES (3, 4)");
    conv->selected_tables = {L"ib", L"CaseT", L"caset", tk_utf8_to_unicode(long1 + "1"), tk_utf8_to_unicode(long2),
                            L"cols", tk_utf8_to_unicode(accented), L"sq", L"sq_id_seq", L"sq2", L"gi",
                            tk_utf8_to_unicode(grosse)};
    conv->convert_views = true;
    convert();

    EXPECT_TRUE(progress_said(L"(12 tables)"));
    EXPECT_TRUE(progress_said(L"View 'sq2_id_seq' is converted as 'sq2_id_seq00000'"));
    EXPECT_EQ(rows("SELECT id, c FROM sq2_id_seq00000"), strings{"1|1"});
    // Every index arrives, under a name no other relation has; the sequences keep theirs.
    EXPECT_EQ(rows("SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                   "WHERE i.indrelid IN ('ib'::regclass, 'sq2'::regclass) AND c.relname LIKE 'sq%' ORDER BY 1"),
              (strings{"sq2_id_seq00001", "sq2_id_seq00002", "sq_id_seq00000"}));
    EXPECT_EQ(rows("SELECT pg_get_serial_sequence('sq', 'id'), pg_get_serial_sequence('sq2', 'id')"),
              strings{"public.sq_id_seq|public.sq2_id_seq"});
    EXPECT_EQ(rows("INSERT INTO sq2 (c) VALUES (2) RETURNING id"), strings{"2"});
    // The table named like sq's sequence takes a name no index has either.
    EXPECT_TRUE(progress_said(L"Table 'sq_id_seq' is converted as 'sq_id_seq00001'"));
    // A name the server would cut arrives cut, and the run says so.
    EXPECT_TRUE(progress_said(tk_utf8_to_unicode("Table '" + long1 + "1' is converted as '" + long1 + "'")));
    EXPECT_TRUE(progress_said(tk_utf8_to_unicode("Table '" + accented + "' is converted as '" + accented_kept + "'")));
    // Named as it arrives: cut, and in lower case as every name is here.
    EXPECT_TRUE(progress_said(tk_utf8_to_unicode("Table '" + grosse + "' is converted as '" + grosse_kept + "'")));
    EXPECT_EQ(rows("SELECT relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                   "WHERE n.nspname = 'public' AND c.relkind = 'r' ORDER BY 1"),
              (strings{std::string(62, 'a'), long1, "caset", "caset00000", "cols", "gi", grosse_kept, "ib", "sq", "sq2",
                       "sq_id_seq00001", accented_kept}));
    // The index cut inside a letter takes a name of its own, beside the table the server
    // cut there (live it failed; a script let the server pick its name).
    const std::string grosse_index = grosse_kept.substr(0, 57);
    EXPECT_EQ(rows("SELECT t.relname || '.' || c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                   "JOIN pg_class t ON t.oid = i.indrelid WHERE c.relname LIKE 'gr%' ORDER BY 1"),
              (strings{"gi." + grosse_index + "00000", grosse_kept + "." + grosse_index + "00001"}));
    EXPECT_EQ(rows("SELECT id FROM \"" + grosse_kept + "\" WHERE \"" + grosse_kept + "\" = 4"), strings{"3"});
    EXPECT_EQ(rows("SELECT id, w FROM sq_id_seq00001"), strings{"7|8"});
    EXPECT_EQ(rows("INSERT INTO sq (v) VALUES (2) RETURNING id"), strings{"2"});
    EXPECT_EQ(rows("SELECT id FROM \"" + accented_kept + "\""), strings{"5"});
    // Rows and indexes stay with their own table; the name that needs no change stays with its
    // table, and its twin in another case gets a name of its own.
    EXPECT_EQ(rows("SELECT id, b FROM caset"), strings{"2|20"});
    EXPECT_EQ(rows("SELECT id, a FROM caset00000"), strings{"1|10"});
    EXPECT_EQ(rows("SELECT tablename FROM pg_indexes WHERE indexdef LIKE '%(b)%'"), strings{"caset"});
    EXPECT_EQ(rows("SELECT id, x FROM " + long1), strings{"3|30"});
    EXPECT_EQ(rows("SELECT id, y FROM " + std::string(62, 'a')), strings{"4|40"});
    // Columns made safe: the table and its rows agree on every name.
    EXPECT_EQ(rows("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns "
                   "WHERE table_name = 'cols'"),
              strings{"id,a_00000,a_00001,a_,a_00002"});
    EXPECT_EQ(rows("SELECT * FROM cols"), strings{"1|2|3|4|5"});
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
}

TEST_P(conversion_fidelity_test, defaults_and_not_null_arrive_as_the_source_has_them)
{
    source("CREATE TABLE defs (id INT PRIMARY KEY, t TEXT DEFAULT 'abc', j JSON DEFAULT '{\"a\":1}',"
           " u CHAR(36) DEFAULT (uuid()), dt DATETIME(3) NOT NULL DEFAULT current_timestamp(3),"
           " q VARCHAR(10) DEFAULT 'it''s', s VARCHAR(10) DEFAULT 'a\\\\b', dd DATE DEFAULT '2020-02-29',"
           " f FLOAT DEFAULT 1.5, e INT DEFAULT (1 + 2), r DOUBLE DEFAULT (1 / 3));"
           "INSERT INTO defs (id) VALUES (1);"
           "CREATE TABLE dn (id INT PRIMARY KEY, d DATE NOT NULL, dt DATETIME NOT NULL);"
           "INSERT INTO dn VALUES (1, '2020-01-01', '2020-01-01 10:00:00');"
           "CREATE TABLE zd (id INT PRIMARY KEY, d DATE NOT NULL, ok DATE NOT NULL);"
           "INSERT INTO zd VALUES (1, '0000-00-00', '2020-01-01'), (2, '0000-00-00', '2020-01-02')");
    conv->selected_tables = {L"defs", L"dn", L"zd"};
    convert();

    EXPECT_EQ(rows("SELECT column_name || '|' || coalesce(column_default, '') || '|' || is_nullable "
                   "FROM information_schema.columns WHERE table_name = 'defs' ORDER BY ordinal_position"),
              (strings{"id||NO", "t|'abc'::text|YES", "j|'{\"a\":1}'::text|YES", "u|gen_random_uuid()|YES",
                       "dt|date_trunc('milliseconds'::text, CURRENT_TIMESTAMP)|NO", "q|'it''s'::character varying|YES",
                       "s|'a\\b'::character varying|YES", "dd|'2020-02-29'::date|YES", "f|1.5|YES", "e|(1 + 2)|YES",
                       "r||YES"}));
    // New rows get the defaults, not texts with quotes around them.
    dest("INSERT INTO defs (id) VALUES (2)");
    EXPECT_EQ(rows("SELECT t, j, length(u), dt IS NOT NULL, q, s FROM defs WHERE id = 2"),
              strings{"abc|{\"a\":1}|36|t|it's|a\\b"});
    // The expression without a PostgreSQL form is reported with its column.
    EXPECT_TRUE(contains(hooks.reports(), "defs: Column 'r': the default (1 / 3)")) << testing::PrintToString(hooks.reports());

    // NOT NULL comes back where no zero date arrived; a column that took zero dates as NULL
    // stays nullable and is named once with its count.
    EXPECT_EQ(rows("SELECT table_name || '.' || column_name || '|' || is_nullable FROM information_schema.columns "
                   "WHERE table_name IN ('dn', 'zd') ORDER BY table_name, ordinal_position"),
              (strings{"dn.id|NO", "dn.d|NO", "dn.dt|NO", "zd.id|NO", "zd.d|YES", "zd.ok|NO"}));
    EXPECT_TRUE(contains(hooks.reports(), "zd: Column 'd' stays nullable: 2 rows arrived with NULL"))
        << testing::PrintToString(hooks.reports());
    EXPECT_EQ(hooks.reports().size(), 2u) << testing::PrintToString(hooks.reports());
}

// An expression default gives a row that leaves its column out the value MySQL gives it, or is
// reported and left out: never another value, and never one that fails every such insert.
TEST_P(conversion_fidelity_test, expression_defaults_store_the_source_values_or_are_reported)
{
    struct column_case {
        const char* name;
        const char* definition;
        bool carried;  // a form PostgreSQL computes alike: it must arrive
    };
    const column_case cases[] = {
        {"cut_left", "VARCHAR(10) DEFAULT (left('abc', 0 - 1))", false},
        {"cut_right", "VARCHAR(10) DEFAULT (right('abcde', 1 - 3))", false},
        {"pad_short", "VARCHAR(10) DEFAULT (lpad('ab', 0 - 1, 'x'))", false},
        {"pad_empty", "VARCHAR(10) DEFAULT (rpad('ab', 5, ltrim(' ')))", false},
        {"fixed", "CHAR(5) DEFAULT (concat('a', ' '))", false},
        {"perm", "SET('r','w') DEFAULT (concat('w,r'))", false},
        {"y", "YEAR DEFAULT (60 + 9)", false},
        {"big", "BIGINT DEFAULT (char_length('abcdefghijk') * 1000000000)", false},
        {"left_two", "VARCHAR(10) DEFAULT (left('abc', 2))", true},
        {"padded", "VARCHAR(10) DEFAULT (lpad('ab', 4, 'x'))", true},
        {"length", "INT DEFAULT (char_length('abc'))", true},
        {"sum", "INT DEFAULT (1000 * 1000 - 1)", true},
    };
    std::string table = "CREATE TABLE d (id INT PRIMARY KEY";
    for (const column_case& c : cases) table += std::string(", `") + c.name + "` " + c.definition;
    source(table + "); INSERT INTO d (id) VALUES (1)");
    conv->selected_tables = {L"d"};
    convert();

    dest("INSERT INTO d (id) VALUES (2)");
    for (const column_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mysql = source_value(std::string("SELECT IFNULL(CONCAT('[', `") + c.name + "`, ']'), 'NULL') FROM d");
        const strings pg = rows(std::string("SELECT coalesce('[' || \"") + c.name + "\"::text || ']', 'NULL') FROM d WHERE id = 2");
        const bool reported = contains(hooks.reports(), std::string("d: Column '") + c.name + "': the default");
        EXPECT_EQ(reported, !c.carried) << testing::PrintToString(hooks.reports());
        if (reported)
            EXPECT_EQ(rows(std::string("SELECT column_default IS NULL FROM information_schema.columns WHERE "
                                       "table_name = 'd' AND column_name = '") + c.name + "'"),
                      strings{"t"});
        else
            EXPECT_EQ(pg, strings{mysql});
    }
}

// A default PostgreSQL refuses (LPAD of a number: no such function there) costs that default
// alone, live as by script: the table, its rows and its other defaults arrive.
TEST_P(conversion_fidelity_test, a_default_the_server_refuses_costs_only_that_default)
{
    source("CREATE TABLE codes (id INT PRIMARY KEY, code VARCHAR(3) DEFAULT (lpad(7, 3, '0')),"
           " n INT DEFAULT (1 + 2), sym VARCHAR(3) DEFAULT '\xe2\x82\xac');"
           "INSERT INTO codes (id) VALUES (1), (2)");
    conv->selected_tables = {L"codes"};
    convert();

    EXPECT_EQ(rows("SELECT id, code, n, sym FROM codes ORDER BY id"),
              (strings{"1|007|3|\xe2\x82\xac", "2|007|3|\xe2\x82\xac"}));
    dest("INSERT INTO codes (id) VALUES (3)");
    EXPECT_EQ(rows("SELECT code, n, sym FROM codes WHERE id = 3"), strings{"NULL|3|\xe2\x82\xac"});
    // Live the run reports it; a script's guard says so where it is loaded.
    if (!GetParam())
        EXPECT_TRUE(contains(hooks.reports(), "The default of column 'code' of table '"))
            << testing::PrintToString(hooks.reports());
    EXPECT_EQ(conv->failures.tables.load(), 0u);
}

// The server's catalog shows characters beyond U+FFFF (emoji) as '?' and leaves _binary out of
// view text: views, checks, expression defaults and ENUM labels arrive as the source has them,
// or are reported and left out, never made with '?' in their place.
TEST_P(conversion_fidelity_test, characters_beyond_three_bytes_arrive_whole_or_are_reported)
{
    source("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(10));"
           "INSERT INTO t VALUES (1, '\xf0\x9f\x98\x80'), (2, '\xc3\xa9');"
           "CREATE VIEW v AS SELECT id, concat(s, '\xf0\x9f\x8e\x89') x, s = '\xf0\x9f\x98\x80' is_smile FROM t;"
           "CREATE VIEW vb AS SELECT id, char_length(_binary'\xc3\xa9') n FROM t;"
           "CREATE TABLE em (id INT PRIMARY KEY, mood ENUM('\xf0\x9f\x98\x80', 'ok'),"
           " l ENUM('?', 'ok') CHARACTER SET latin1,"
           " w VARCHAR(10) DEFAULT (concat('a\xf0\x9f\x98\x80')), q VARCHAR(10) DEFAULT (concat('?', 'x')),"
           " n INT, CONSTRAINT ck2 CHECK (n <> char_length('\xf0\x9f\x98\x80\xf0\x9f\x98\x80')),"
           " m INT CHECK (m <> char_length('\xf0\x9f\x98\x80?')));"
           "INSERT INTO em (id, mood, l) VALUES (1, '\xf0\x9f\x98\x80', '?'), (2, 'ok', 'ok')");
    conv->convert_views = true;
    convert();

    // The view returns MySQL's rows; the one whose _binary the catalog hides is not guessed at.
    EXPECT_EQ(rows("SELECT id, x, is_smile FROM v ORDER BY id"),
              (strings{"1|\xf0\x9f\x98\x80\xf0\x9f\x8e\x89|1", "2|\xc3\xa9\xf0\x9f\x8e\x89|0"}));
    EXPECT_TRUE(rows("SELECT 1 FROM pg_views WHERE viewname = 'vb'").empty());
    EXPECT_TRUE(contains(hooks.reports(), "View 'vb'")) << testing::PrintToString(hooks.reports());

    // Every row arrives: the ENUM's labels the server shows as '?' limit nothing, and are named.
    EXPECT_EQ(rows("SELECT id, mood, l FROM em ORDER BY id"), (strings{"1|\xf0\x9f\x98\x80|?", "2|ok|ok"}));
    EXPECT_TRUE(contains(hooks.reports(), "em: Column 'mood': its check that a value is one of its ENUM's labels is "
                                          "not carried"))
        << testing::PrintToString(hooks.reports());
    // A latin1 ENUM's '?' is a '?': its check stays.
    EXPECT_THROW(dest("INSERT INTO em (id, l) VALUES (10, 'zz')"), pqxx::check_violation);

    // The defaults give the source's values, the checks refuse what the source refuses.
    dest("INSERT INTO em (id, n, m) VALUES (3, 8, 5)");
    EXPECT_EQ(rows("SELECT w, q FROM em WHERE id = 3"), strings{"a\xf0\x9f\x98\x80|?x"});
    EXPECT_THROW(dest("INSERT INTO em (id, n) VALUES (4, 2)"), pqxx::check_violation);
    EXPECT_THROW(dest("INSERT INTO em (id, m) VALUES (5, 2)"), pqxx::check_violation);
    EXPECT_EQ(hooks.reports().size(), 2u) << testing::PrintToString(hooks.reports());
}

// No PostgreSQL text holds the character U+0000: an ENUM label or a SET member holding it cannot
// be written into the check, which would cut the CREATE TABLE short. That check alone is left
// out and named; the table, its rows and its other checks arrive.
TEST_P(conversion_fidelity_test, a_label_holding_a_zero_character_costs_its_check_alone)
{
    source("CREATE TABLE s (id INT PRIMARY KEY, st SET('a\\0','b'), e ENUM('p','q\\0r'), k ENUM('x','y'));"
           "INSERT INTO s VALUES (1, 'b', 'p', 'x'), (2, 'a\\0', 'q\\0r', 'y')");
    convert();

    EXPECT_EQ(rows("SELECT id, st, e, k FROM s ORDER BY id"), (strings{"1|b|p|x", "2|a?|q?r|y"}));
    for (const char* said : {"Column 'st' of table 'public.s': its check that a value is members of its SET is not "
                             "carried: a member holds the character U+0000",
                             "Column 'e' of table 'public.s': its check that a value is one of its ENUM's labels is "
                             "not carried: a label holds the character U+0000"})
        EXPECT_TRUE(contains(hooks.reports(), said)) << said << testing::PrintToString(hooks.reports());
    EXPECT_EQ(rows("SELECT count(*) FROM pg_constraint WHERE conrelid = 's'::regclass AND contype = 'c'"),
              strings{"1"});
    EXPECT_THROW(dest("INSERT INTO s (id, k) VALUES (3, 'z')"), pqxx::check_violation);
}

INSTANTIATE_TEST_SUITE_P(destinations, conversion_fidelity_test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "script" : "live"; });

}  // namespace
