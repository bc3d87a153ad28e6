// The converted table takes what the source's table takes and refuses what it refuses, live and
// by a script loaded with psql: probes run on both sides give the same answer; every row the
// source holds arrives (also values only a session outside strict mode can store); ON UPDATE
// CURRENT_TIMESTAMP sets the current moment as the source does; a rerun in mode 1 replaces the
// table with the run's own checks and trigger on it.
#include "driver/conversion_run.h"
#include "driver/driver_test_support.h"
#include "support/conversion_way.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

using way = test_env::conversion_way;

class table_contract_test : public driver_server_test, public ::testing::WithParamInterface<way> {
protected:
    // Converts the selected tables the test's way; the script's load text goes to `loaded`.
    void convert(std::string& loaded)
    {
        conv->get_pgs_engine().fast_insert = GetParam().copy;
        if (GetParam().script) {
            const std::string path = dir_.path() + "/contract.sql";
            conv->b_direct = false;
            conv->set_destination(tk_utf8_to_unicode(path));
        }
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        if (!GetParam().script) return;
        ensure_dest();
        ASSERT_EQ(test_env::run_psql(dest_name, dir_.path() + "/contract.sql", loaded), 0) << loaded;
        EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    }

    // Whether an INSERT is taken: by the source in strict mode, or by the destination.
    bool source_takes(const std::string& sql)
    {
        try {
            source(sql);
        } catch (const std::runtime_error&) {
            return false;
        }
        return true;
    }
    bool dest_takes(pqxx::nontransaction& tx, const std::string& sql)
    {
        try {
            tx.exec(sql);
        } catch (const pqxx::sql_error&) {
            return false;
        }
        return true;
    }

    test_env::scratch_dir dir_{"qdrv_contract"};
};

// Literals read alike by both sides: no backslash escapes in the source's.
const char* const contract_table = R"sql(
SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';
CREATE TABLE contract (id INT PRIMARY KEY,
  e ENUM('lo','mid','hi','it''s'), s SET('r','w','x.y'), j JSON, `my doc` JSON, `q``j` JSON,
  u INT UNSIGNED, tu TINYINT UNSIGNED, su SMALLINT UNSIGNED, mu MEDIUMINT UNSIGNED, bu BIGINT UNSIGNED,
  ti TINYINT, mi MEDIUMINT, d DECIMAL(5,2) UNSIGNED, f FLOAT UNSIGNED, dd DOUBLE UNSIGNED, b BIT(3), y YEAR,
  dm DOUBLE(5,2), dmu DOUBLE(5,2) UNSIGNED, fm FLOAT(7,0), dz DOUBLE(3,0), bn BINARY(3), vb VARBINARY(4), tb TINYBLOB,
  tt TINYTEXT CHARACTER SET utf8mb4, lv VARCHAR(40000) CHARACTER SET latin1,
  price INT CHECK (price > 0), qty INT, code VARCHAR(10), flags INT,
  CONSTRAINT chk_pq CHECK (price < 1000 AND qty <> 7),
  CONSTRAINT chk_code CHECK (code <> 'none'),
  CONSTRAINT chk_bits CHECK ((flags & 4) = 0));
INSERT INTO contract (id, e, s, j, `my doc`) VALUES
  (2, 'hi', '', '"\q"', '[1.,{"x":"\/\é"}]'),
  (3, 'mid', 'r,x.y', '{"a":1,"a":2}', '"\u0000"'),
  (4, NULL, 'w', '123456789012345678901234567890e999', 'null'),
  (5, 'lo', 'r,w,x.y', '-1.e-5', ' [] ');
INSERT INTO contract (id, u, tu, su, mu, bu, ti, mi, d, f, dd, b, y, dm, dmu, fm, bn, vb) VALUES
  (6, 4294967295, 255, 65535, 16777215, 18446744073709551615, -128, -8388608, 999.99, 0, 0, 7, 2155, 999.99, 999.99,
   9999999, 'ab', 'abcd'),
  (7, 0, 0, 0, 0, 0, 127, 8388607, 0, 3.5, 1e300, 0, 0, -999.99, 0, -9999999, '', '');
SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';
INSERT INTO contract (id, e) VALUES (1, 'no label');
SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES';
)sql";

TEST_P(table_contract_test, the_table_takes_what_the_source_takes_and_refuses_what_it_refuses)
{
    source(contract_table);
    // Outside strict mode the source stores '' for a value that is no label of the ENUM.
    ASSERT_EQ(source_value("SELECT CONCAT('[', e, ']') FROM contract WHERE id = 1"), "[]");
    conv->selected_tables = {L"contract"};
    std::string loaded;
    convert(loaded);

    // Every row arrives, its texts byte for byte.
    strings held;
    for (int id = 1; id <= 7; ++id) {
        std::string row;
        for (const char* c : {"id", "e", "s", "j", "`my doc`", "u", "bu", "y + 0", "dm", "fm", "HEX(bn)", "HEX(vb)"}) {
            const std::string v = source_value("SELECT IFNULL(CONCAT(" + std::string(c) + "), 'NULL') FROM contract "
                                               "WHERE id = " + std::to_string(id));
            row += (row.empty() ? "" : "|") + v;
        }
        held.push_back(row);
    }
    EXPECT_EQ(rows("SELECT id, e, s, j, \"my doc\", u, bu, y, to_char(dm, 'FM990.00'), fm::float8::numeric, "
                   "upper(encode(bn, 'hex')), upper(encode(vb, 'hex')) FROM contract ORDER BY id"),
              held);

    // The source's check of texts and its bit operator have no exact PostgreSQL form: named,
    // counted; its other checks are carried, and a JSON column's own check (whatever the
    // column's name) goes with the column.
    ASSERT_EQ(hooks.continues.size(), 2u) << testing::PrintToString(hooks.continues);
    EXPECT_TRUE(contains(hooks.continues, "The check constraint 'chk_code'"));
    EXPECT_TRUE(contains(hooks.continues, "The check constraint 'chk_bits'"));
    EXPECT_EQ(conv->failures.columns.load(), 2u);

    // One value the source takes and one it refuses (strict mode), per limit: both sides agree.
    struct probe {
        const char* column;
        const char* taken;
        const char* refused;
    };
    const std::string tinyblob_full = "'" + std::string(255, 'b') + "'";
    const std::string tinyblob_over = "'" + std::string(256, 'b') + "'";
    // 254 and 256 bytes of UTF-8 in 127 and 128 characters.
    std::string tinytext_full = "'", tinytext_over = "'a";
    for (int i = 0; i < 127; ++i) tinytext_full += "\xC3\xA9", tinytext_over += "\xC3\xA9";
    tinytext_full += "'", tinytext_over += "a'";
    // A latin1 VARCHAR longer than the run's VARCHAR goes (TEXT): its length in characters.
    std::string long_full = "'", long_over = "'a";
    for (int i = 0; i < 40000; ++i) long_full += "\xC3\xA9", long_over += "a";
    long_full += "'", long_over += "'";
    const probe probes[] = {
        {"e", "'mid'", "'max'"},
        {"e", "'it''s'", "'its'"},
        {"s", "'r,x.y'", "'q'"},
        {"s", "'w'", "'rwx.y'"},
        {"j", "'{\"a\": [1, 2.5]}'", "'not json'"},
        {"`my doc`", "'1.'", "'[1,]'"},
        {"`q``j`", "'true'", "'yes'"},
        {"u", "4294967295", "4294967296"},
        {"u", "0", "-1"},
        {"tu", "255", "256"},
        {"su", "65535", "65536"},
        {"mu", "16777215", "16777216"},
        {"bu", "18446744073709551615", "-1"},
        {"ti", "-128", "-129"},
        {"mi", "8388607", "8388608"},
        {"d", "999.99", "-0.01"},
        {"f", "0.5", "-1"},
        {"dd", "2.5", "-1e-300"},
        {"b", "7", "8"},
        // The source rounds the fraction to the type's decimals (half to even) before it tests
        // the range: 999.995 and -999.995 are beyond it, -999.5 in a DOUBLE(3,0) too, 999.5 not.
        {"dm", "-999.994", "1000"},
        {"dm", "999.99", "-999.996"},
        {"dm", "999.994", "999.995"},
        {"dm", "-999.994", "-999.995"},
        {"dz", "999.5", "-999.5"},
        {"dmu", "999.99", "-0.01"},
        {"fm", "9999999", "10000000"},
        {"bn", "'abc'", "'abcd'"},
        {"vb", "'abcd'", "'abcde'"},
        {"tb", tinyblob_full.c_str(), tinyblob_over.c_str()},
        {"tt", tinytext_full.c_str(), tinytext_over.c_str()},
        {"lv", long_full.c_str(), long_over.c_str()},
        {"y", "2155", "1900"},
        {"y", "1901", "2156"},
        {"price", "999", "0"},
        {"qty", "6", "7"},
    };
    pqxx::connection c(test_env::pg_conninfo(dest_name));
    pqxx::nontransaction tx(c);
    int id = 100;
    for (const probe& p : probes) {
        for (const char* value : {p.taken, p.refused}) {
            // price takes 1 beside the value, so its own check holds but where it is probed.
            const bool price = std::string(p.column) == "price";
            const std::string insert = "INSERT INTO contract (id, " + std::string(price ? "" : "price, ") + p.column +
                                       ") VALUES (" + std::to_string(++id) + ", " + (price ? "" : "1, ") + value + ")";
            std::string in_pg = insert;
            if (const auto q = in_pg.find("`q``j`"); q != std::string::npos) in_pg.replace(q, 6, "q_j");
            for (char& c : in_pg)
                if (c == '`') c = '"';
            const bool source_took = source_takes(insert);
            // A long value is named by its start.
            EXPECT_EQ(source_took, value == p.taken) << insert.substr(0, 200) << " (source)";
            EXPECT_EQ(dest_takes(tx, in_pg), source_took) << in_pg.substr(0, 200);
        }
    }
    // The checks the run made are named after the column and what they keep.
    EXPECT_EQ(rows("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE contype = 'c' "
                   "AND conrelid = 'contract'::regclass AND obj_description(oid, 'pg_constraint') IS NOT NULL"),
              strings{"b_range,bn_bytes,bu_range,chk_pq,d_range,dd_range,dm_range,dmu_range,dz_range,e_enum,f_range,fm_range,j_json,"
                      "lv_length,mi_range,mu_range,my doc_json,price,q_j_json,s_set,su_range,tb_bytes,ti_range,tt_bytes,tu_range,"
                      "u_range,vb_bytes,y_year"});
}

// A sakila-like table: its last_update is set by every UPDATE that changes the row and does not
// set it; an UPDATE that sets it keeps the value given, one that changes nothing keeps it.
TEST_P(table_contract_test, on_update_sets_the_current_moment_as_the_source_does)
{
    source("CREATE TABLE film (film_id INT PRIMARY KEY, title VARCHAR(20), "
           "last_update TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3), "
           "seen DATETIME ON UPDATE CURRENT_TIMESTAMP);"
           "INSERT INTO film VALUES (1, 'a', '2000-01-01 10:00:00.5', '2000-01-01 10:00:00'),"
           " (2, 'b', '2000-01-01 10:00:00.5', NULL)");
    conv->selected_tables = {L"film"};
    std::string loaded;
    convert(loaded);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(rows("SELECT film_id, last_update, seen FROM film ORDER BY 1"),
              (strings{"1|2000-01-01 10:00:00.5|2000-01-01 10:00:00", "2|2000-01-01 10:00:00.5|NULL"}));

    const std::string before = rows("SELECT date_trunc('second', LOCALTIMESTAMP)::text")[0];
    dest("UPDATE film SET title = 'changed' WHERE film_id = 1");
    const std::string after = rows("SELECT LOCALTIMESTAMP::text")[0];
    // The current moment, cut to each column's digits.
    EXPECT_EQ(rows("SELECT last_update BETWEEN '" + before + "' AND '" + after + "', seen BETWEEN '" + before +
                   "' AND '" + after + "', seen = date_trunc('second', seen) FROM film WHERE film_id = 1"),
              strings{"t|t|t"});
    dest("UPDATE film SET title = 'given', last_update = '2001-02-03 04:05:06.789' WHERE film_id = 2");
    EXPECT_EQ(rows("SELECT last_update, seen IS NOT NULL FROM film WHERE film_id = 2"),
              strings{"2001-02-03 04:05:06.789|t"});
    const strings kept = rows("SELECT last_update, seen FROM film WHERE film_id = 2");
    dest("UPDATE film SET title = title WHERE film_id = 2");
    EXPECT_EQ(rows("SELECT last_update, seen FROM film WHERE film_id = 2"), kept);
}

// A foreign key's ON UPDATE CASCADE and ON DELETE SET NULL change the child's row without
// setting its ON UPDATE column, as in the source; an UPDATE of the child itself sets it.
TEST_P(table_contract_test, a_cascade_keeps_the_on_update_column_as_the_source_does)
{
    source("CREATE TABLE p (k INT PRIMARY KEY);"
           "CREATE TABLE c (id INT PRIMARY KEY, k INT, "
           "up TIMESTAMP NOT NULL DEFAULT '2000-01-01 00:00:00' ON UPDATE CURRENT_TIMESTAMP, "
           "FOREIGN KEY (k) REFERENCES p (k) ON UPDATE CASCADE ON DELETE SET NULL);"
           "INSERT INTO p VALUES (1), (2), (3); INSERT INTO c (id, k) VALUES (1, 1), (2, 2), (3, 3)");
    conv->selected_tables = {L"p", L"c"};
    std::string loaded;
    convert(loaded);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    source("UPDATE p SET k = 10 WHERE k = 1; DELETE FROM p WHERE k = 2; UPDATE c SET k = NULL WHERE id = 3");
    dest("UPDATE p SET k = 10 WHERE k = 1; DELETE FROM p WHERE k = 2; UPDATE c SET k = NULL WHERE id = 3");
    const std::string expected = source_value(
        "SELECT GROUP_CONCAT(id, '|', IFNULL(k, 'NULL'), '|', up = '2000-01-01 00:00:00' ORDER BY id) FROM c");
    EXPECT_EQ(expected, "1|10|1,2|NULL|1,3|NULL|0");
    EXPECT_EQ(rows("SELECT string_agg(id || '|' || coalesce(k::text, 'NULL') || '|' || "
                   "(up = '2000-01-01 00:00:00')::int, ',' ORDER BY id) FROM c"),
              strings{expected});
}

// The source's checks keep their names: a name the run would give its own value check goes to
// the source's check, and an index's name is no check's.
TEST_P(table_contract_test, the_sources_checks_keep_their_names)
{
    source("CREATE TABLE t (id INT PRIMARY KEY, a TINYINT, b INT, CONSTRAINT a_range CHECK (a < 50), "
           "CONSTRAINT c4 CHECK (b > 0), KEY c4 (b))");
    conv->selected_tables = {L"t"};
    std::string loaded;
    convert(loaded);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(rows("SELECT string_agg(conname || ':' || pg_get_constraintdef(oid), ',' ORDER BY conname) "
                   "FROM pg_constraint WHERE contype = 'c' AND conrelid = 't'::regclass"),
              strings{"a_range:CHECK ((a < 50)),a_range00000:CHECK (((a >= '-128'::integer) AND (a <= 127))),"
                      "c4:CHECK ((b > 0))"});
}

INSTANTIATE_TEST_SUITE_P(ways, table_contract_test,
                         ::testing::Values(way{"live_insert", false, false}, way{"live_copy", false, true},
                                           way{"script", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rerun over a table the run made: mode 1 overwrites it (its checks and trigger are the
// run's own and are made again); a trigger of the user's still keeps it. Mode 4 updates a row
// to the source's values, its ON UPDATE column included.
TEST_F(driver_server_test, reruns_know_the_checks_and_trigger_as_the_runs_own)
{
    source("CREATE TABLE film (film_id INT PRIMARY KEY, rating ENUM('G','PG'), title VARCHAR(20), "
           "last_update TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, "
           "CONSTRAINT chk_id CHECK (film_id > 0));"
           "CREATE TABLE actor (actor_id INT PRIMARY KEY, last_update TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP "
           "ON UPDATE CURRENT_TIMESTAMP);"
           "CREATE TABLE plain (id INT PRIMARY KEY, r ENUM('G','PG'), last_update TIMESTAMP NOT NULL DEFAULT "
           "CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP);"
           "INSERT INTO film VALUES (1, 'G', 'a', '2000-01-01 00:00:00'); INSERT INTO actor VALUES (1, '2000-01-01');"
           "INSERT INTO plain VALUES (1, 'PG', '2000-01-01')");
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    ASSERT_FALSE(conv->failures.any());
    dest("CREATE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;"
         "CREATE TRIGGER audit BEFORE INSERT ON actor FOR EACH ROW EXECUTE FUNCTION audit();"
         "INSERT INTO film (film_id, rating, title) VALUES (2, 'PG', 'only here')");

    // The converter again over the destination in `mode` (of `tables`; none: every table), live
    // or by a script then loaded there (what the load said in `loaded`).
    const auto rerun = [&](int mode, bool script, const std::vector<std::wstring>& tables, std::string& loaded) {
        conv.reset();
        conv = std::make_unique<pelmora_convertor>(convertor_form::console);
        connect_test_servers(*conv);
        conv->set_source(tk_utf8_to_unicode(source_name));
        conv->set_mode(mode);
        conv->selected_tables = tables;
        test_env::scratch_dir dir("qdrv_rerun");
        const std::string path = dir.path() + "/rerun.sql";
        conv->b_direct = !script;
        conv->set_destination(tk_utf8_to_unicode(script ? path : dest_name));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        if (script) {
            ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
        }
    };

    // Mode 1, live and by a script loaded where the live run made the tables.
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "script" : "live");
        hooks.continues.clear();
        std::string loaded;
        rerun(1, script, {}, loaded);
        if (HasFatalFailure())
            return;
        // film is the source's again, with the run's checks and trigger; actor keeps the user's
        // trigger, and says so.
        EXPECT_EQ(rows("SELECT film_id, rating, title FROM film ORDER BY 1"), strings{"1|G|a"});
        EXPECT_EQ(rows("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE conrelid = "
                       "'film'::regclass AND contype = 'c'"),
                  strings{"chk_id,rating_enum"});
        EXPECT_EQ(rows("SELECT tgname FROM pg_trigger WHERE tgrelid = 'film'::regclass"),
                  strings{"on_update_current_timestamp"});
        const std::string kept_actor = "Cannot overwrite table public.actor (it was left as it was): the run would "
                                       "not make again what it has of its own: trigger audit";
        if (script)
            EXPECT_NE(loaded.find("Table 'public.actor' was not overwritten"), std::string::npos) << loaded;
        else
            EXPECT_TRUE(contains(hooks.continues, kept_actor)) << testing::PrintToString(hooks.continues);
        EXPECT_EQ(rows("SELECT count(*) FROM pg_trigger WHERE tgrelid = 'actor'::regclass"), strings{"2"});
    }

    // Mode 4: the source's row changed but for its last_update (set as it was), and the row
    // there differs from it in its title alone: it takes the source's values, its last_update
    // as the source has it. A table of the user's that rows merge into gets no check and no
    // trigger.
    source("UPDATE film SET title = 'b', last_update = last_update WHERE film_id = 1");
    dest("DROP TABLE plain; CREATE TABLE plain (id INTEGER PRIMARY KEY, r TEXT, last_update TIMESTAMP)");
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "script" : "live");
        dest("SET quindrel.rows_from_source = on; UPDATE film SET title = 'edited' WHERE film_id = 1");
        ASSERT_EQ(rows("SELECT title, last_update FROM film WHERE film_id = 1"),
                  strings{"edited|2000-01-01 00:00:00"});
        std::string loaded;
        rerun(4, script, {L"film", L"plain"}, loaded);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(rows("SELECT title, last_update FROM film WHERE film_id = 1"), strings{"b|2000-01-01 00:00:00"});
        EXPECT_EQ(rows("SELECT id, r, last_update FROM plain"), strings{"1|PG|2000-01-01 00:00:00"});
        EXPECT_EQ(rows("SELECT (SELECT count(*) FROM pg_constraint WHERE conrelid = 'plain'::regclass AND contype = 'c') "
                       "+ (SELECT count(*) FROM pg_trigger WHERE tgrelid = 'plain'::regclass)"),
                  strings{"0"});
    }
}

// A function of the user's that bears the name of a table's ON UPDATE function stays as it was
// (replacing it would change what the user's own triggers do), live and by a script: the
// trigger is not made and that is reported and counted. One of an earlier run's is made again.
TEST_F(driver_server_test, a_function_of_the_users_named_as_the_trigger_function_is_left_as_it_was)
{
    source("CREATE TABLE film (film_id INT PRIMARY KEY, last_update TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP "
           "ON UPDATE CURRENT_TIMESTAMP); INSERT INTO film VALUES (1, '2000-01-01')");
    const std::string users = "CREATE OR REPLACE FUNCTION film_on_update() RETURNS trigger LANGUAGE plpgsql AS "
                              "$$ BEGIN NEW.note := 'mine'; RETURN NEW; END $$";
    dest("CREATE TABLE mine (id int, note text); INSERT INTO mine VALUES (1, 'x');" + users +
         "; CREATE TRIGGER mine BEFORE UPDATE ON mine FOR EACH ROW EXECUTE FUNCTION film_on_update()");
    const std::string trigger = "SELECT count(*) FROM pg_trigger WHERE tgrelid = 'film'::regclass";
    for (const bool script : {false, true}) {
        SCOPED_TRACE(script ? "script" : "live");
        dest("DROP TABLE IF EXISTS film; " + users);
        conv.reset();
        hooks.continues.clear();
        conv = std::make_unique<pelmora_convertor>(convertor_form::console);
        connect_test_servers(*conv);
        conv->set_source(tk_utf8_to_unicode(source_name));
        conv->set_mode(1);
        test_env::scratch_dir dir("qdrv_on_update");
        const std::string path = dir.path() + "/film.sql";
        conv->b_direct = !script;
        conv->set_destination(tk_utf8_to_unicode(script ? path : dest_name));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        const std::string said = "function \"public\".\"film_on_update\"() is there and is not the run's own: it "
                                 "was left as it was";
        if (script) {
            std::string loaded;
            ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
            EXPECT_NE(loaded.find(said), std::string::npos) << loaded;
        } else {
            EXPECT_EQ(conv->failures.columns.load(), 1u);
            EXPECT_EQ(hooks.reports().size(), 1u) << testing::PrintToString(hooks.reports());
            EXPECT_TRUE(!hooks.reports().empty() && hooks.reports()[0].find(said) != std::string::npos)
                << testing::PrintToString(hooks.reports());
        }
        EXPECT_EQ(rows(trigger), strings{"0"});
        EXPECT_EQ(rows("UPDATE mine SET id = id + 1 RETURNING note"), strings{"mine"});
        EXPECT_EQ(rows("SELECT film_id FROM film"), strings{"1"});
    }
    // Once the name is free, the run's function is made, and made again by a rerun.
    dest("DROP TABLE mine; DROP FUNCTION film_on_update()");
    for (int i = 0; i < 2; ++i) {
        conv.reset();
        conv = std::make_unique<pelmora_convertor>(convertor_form::console);
        connect_test_servers(*conv);
        conv->set_source(tk_utf8_to_unicode(source_name));
        conv->set_destination(tk_utf8_to_unicode(dest_name));
        conv->set_mode(1);
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        EXPECT_FALSE(conv->failures.any());
        EXPECT_EQ(rows(trigger), strings{"1"});
    }
}

}  // namespace
