// A server that goes away in the middle of a run: the console program ends at once with one
// message that names the server, the table and the rows kept, exit status 255. The servers
// stopped here are a throwaway pair of this test's own, so the suite's servers stay up.
//
// However fast the machine, the server goes while the run is in its table: the run is
// paused (SIGSTOP) as soon as its rows are seen arriving, the server is ended, and only
// then does the run go on.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "console_test_support.h"
#include "support/psql_load.h"

namespace {

using namespace console_test;
using strings = std::vector<std::string>;

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class lost_server_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string log;
        ASSERT_TRUE(s_servers.start(log)) << log;
    }
    static void TearDownTestSuite() { s_servers.stop(); }

    // Connection options with one side pointing at the throwaway server.
    static strings options(bool own_mysql, bool own_pg) { return s_servers.options(own_mysql, own_pg); }
    static std::string own_pg_conninfo(const std::string& db) { return s_servers.pg_conninfo(db); }

    static inline own_servers s_servers;
};

std::string big_table(int rows)
{
    return "CREATE TABLE big (id INT PRIMARY KEY, pad VARCHAR(40));"
           "INSERT INTO big SELECT seq, CONCAT('row ', seq) FROM seq_1_to_" + std::to_string(rows) + ";";
}

TEST_F(lost_server_test, postgresql_stopped_mid_table_ends_the_run_with_one_message)
{
    mysql_source src;
    src.exec(big_table(300000));
    const std::string db = test_env::unique_name("qclost");
    scratch dir;
    background_run run(options(false, true) + strings{"--src=" + src.name(), "--dest=" + db}, dir.path());
    // The table is made: a lock of the test's holds its rows back, and the server is stopped
    // under the run waiting there (fast shutdown ends every session).
    std::unique_ptr<pqxx::connection> holder;
    std::unique_ptr<pqxx::work> lock;
    ASSERT_TRUE(wait_for([&] {
        try {
            holder = std::make_unique<pqxx::connection>(own_pg_conninfo(db));
            lock = std::make_unique<pqxx::work>(*holder);
            lock->exec("LOCK TABLE public.big IN SHARE MODE");
            return true;
        } catch (const std::exception&) {
            lock.reset();
            holder.reset();
            return !run.running();
        }
    }));
    ASSERT_TRUE(wait_for([&] {
        pqxx::connection c(own_pg_conninfo(db));
        return pqxx::nontransaction(c).exec("SELECT 1 FROM pg_locks WHERE relation = 'big'::regclass AND NOT granted")
                   .size() != 0 ||
               !run.running();
    }));
    ASSERT_TRUE(run.running()) << "the run ended before its server";
    const int postmaster = s_servers.postmaster_pid();
    ASSERT_EQ(kill(postmaster, SIGINT), 0);
    ASSERT_TRUE(wait_for([&] { return !process_alive(postmaster); }));
    lock.reset();
    holder.reset();
    const run_result r = run.wait();
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(count_of(r.err, "Error:"), 1u) << r.err;
    EXPECT_NE(r.err.find("Lost the connection to the PostgreSQL server while converting table 'big': "),
              std::string::npos)
        << r.err;
    // A batch whose session ended between its rows and its COMMIT (the lock went first) is
    // named as in doubt.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(" of its rows were committed(, and whether [0-9]+ more were is not known)?\\. ")))
        << r.err;
    // Its keys, made after its rows, are named as missing too.
    EXPECT_NE(r.err.find("Left without some of their keys, indexes or NOT NULL: table 'big'. The conversion was ended."),
              std::string::npos)
        << r.err;
    EXPECT_LT(r.out.size() + r.err.size(), 2000u);
}

TEST_F(lost_server_test, mysql_killed_mid_table_keeps_the_committed_rows_and_an_earlier_script)
{
    // The source on the throwaway server.
    const std::string source = test_env::unique_name("qclostsrc");
    const std::string create = "mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(s_servers.my_port()) +
                               " -uroot -p\"$TEST_MYSQL_PASSWORD\" -e \"CREATE DATABASE " + source + "; USE " + source +
                               "; " + big_table(1000000) + "\"";
    ASSERT_EQ(std::system(create.c_str()), 0);

    pg_destination dst;
    scratch live_dir, dump_dir;
    const std::string script = dump_dir.write("out.sql", "earlier script\n");
    background_run live(options(true, false) + strings{"--src=" + source, "--dest=" + dst.name(), "--fast_insert"},
                        live_dir.path());
    // Rows committed on the live side, then the new script growing beside the old one.
    ASSERT_TRUE(wait_for([&] {
        try {
            return std::stol(dst.value("SELECT count(*) FROM big")) >= 1000 || !live.running();
        } catch (const std::exception&) {
            return !live.running();
        }
    }));
    live.pause();
    ASSERT_TRUE(live.running()) << "the live run ended before its server";
    strings mysql_only = options(true, false);
    mysql_only.resize(4);
    background_run dump(mysql_only + strings{"--src=" + source, "--dest=" + script, "--dump"}, dump_dir.path());
    ASSERT_TRUE(wait_for([&] {
        for (const auto& entry : std::filesystem::directory_iterator(dump_dir.path()))
            if (entry.path().filename().string().starts_with("out.sql.tmp") && entry.file_size() > 100000)
                return true;
        return !dump.running();
    }));
    dump.pause();
    ASSERT_TRUE(dump.running()) << "the script was written before its server went";
    const int mysqld = s_servers.mysqld_pid();
    ASSERT_EQ(kill(mysqld, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return !process_alive(mysqld); }));
    live.resume();
    dump.resume();

    const run_result l = live.wait();
    EXPECT_EQ(l.status, 255) << l.err;
    EXPECT_EQ(count_of(l.err, "Error:"), 1u) << l.err;
    const std::string head = "Lost the connection to the MySQL server while converting table 'big': ";
    const std::size_t at = l.err.find(head);
    ASSERT_NE(at, std::string::npos) << l.err;
    // The message's count is what the destination holds, and a later run in mode 3 can complete it.
    const std::string committed = l.err.substr(at + head.size(), l.err.find(' ', at + head.size()) - at - head.size());
    EXPECT_EQ(committed, dst.value("SELECT count(*) FROM big")) << l.err;
    EXPECT_NE(committed, "1000000");

    const run_result d = dump.wait();
    EXPECT_EQ(d.status, 255) << d.err.substr(0, 2000);
    EXPECT_NE(d.err.find(head), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("The script file was not written."), std::string::npos) << d.err;
    const std::string kept = read_file(script);
    EXPECT_TRUE(kept == "earlier script\n") << kept.size() << " bytes";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dump_dir.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (strings{"out.sql", "run.err", "run.out"}));
}

// The statement a session of the destination is waiting in for a lock, as pg_stat_activity
// shows it to `watcher` (a connection to that database): its backend's pid, or 0 while there is
// none.
int waiting_in(pqxx::connection& watcher, const std::string& like)
{
    pqxx::nontransaction t(watcher);
    // Of that database only: the server may serve other tests too.
    const auto r = t.exec("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                          "wait_event_type = 'Lock' AND query LIKE " + t.quote(like) + " LIMIT 1");
    return r.empty() ? 0 : r[0][0].as<int>();
}

// Makes the run's statements of `tag` whose text is like `like` wait, before they start, for an
// advisory lock that run_ended_in_statement holds (an event trigger of the test's own, dropped
// with DROP EVENT TRIGGER hold_statement).
void hold_statements(const pg_destination& dst, const std::string& tag, const std::string& like)
{
    dst.exec("CREATE FUNCTION hold_statement() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN IF "
             "current_query() ILIKE '" + like + "' THEN PERFORM pg_advisory_xact_lock_shared(4712); END IF; END $$; "
             "CREATE EVENT TRIGGER hold_statement ON ddl_command_start WHEN TAG IN ('" + tag + "') "
             "EXECUTE FUNCTION hold_statement()");
}

// Runs the program until it waits in a statement hold_statements holds (its text like `like`),
// then stops it (SIGINT) or ends that statement's session; the run's result.
run_result run_ended_in_statement(const std::string& conninfo, const strings& args, const std::string& like,
                                  bool stop)
{
    scratch dir;
    pqxx::connection holder(conninfo);
    pqxx::work lock(holder);
    lock.exec("SELECT pg_advisory_xact_lock(4712)");
    pqxx::connection watcher(conninfo);
    background_run run(args, dir.path());
    int maker = 0;
    EXPECT_TRUE(wait_for([&] {
        maker = waiting_in(watcher, like);
        return maker != 0 || !run.running();
    }));
    if (maker == 0) {
        run_result ended = run.wait();
        ADD_FAILURE() << "the run ended first: " << ended.err;
        return ended;
    }
    if (stop) {
        run.signal(SIGINT);
    } else {
        pqxx::connection c(conninfo);
        pqxx::nontransaction(c).exec("SELECT pg_terminate_backend(" + std::to_string(maker) + ")");
    }
    run_result r = run.wait();
    lock.abort();
    return r;
}

TEST_F(lost_server_test, server_lost_while_foreign_keys_are_made_ends_the_run)
{
    mysql_source src;
    src.exec("CREATE TABLE p (id INT PRIMARY KEY);"
             "CREATE TABLE c (id INT PRIMARY KEY, pid INT, CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p (id));"
             "INSERT INTO p SELECT seq FROM seq_1_to_100; INSERT INTO c SELECT seq, seq FROM seq_1_to_100;");
    const std::string db = test_env::unique_name("qclostfk");
    if (!process_alive(s_servers.postmaster_pid()))
        GTEST_SKIP() << "this process stopped its throwaway PostgreSQL server in an earlier test";
    // A foreign key's statement waits in the destination until the server is stopped (however
    // long the test takes to see it): the run makes the database anew, from the template.
    const std::string hold =
        "CREATE FUNCTION hold_fk() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF current_query() ILIKE '%FOREIGN KEY%' THEN LOOP PERFORM pg_sleep(1); END LOOP; END IF; END $$;"
        "CREATE EVENT TRIGGER hold_fk ON ddl_command_start WHEN TAG IN ('ALTER TABLE') EXECUTE FUNCTION hold_fk()";
    {
        pqxx::connection t(own_pg_conninfo("template1"));
        pqxx::nontransaction(t).exec(hold);
    }
    scratch dir;
    background_run run(options(false, true) + strings{"--src=" + src.name(), "--dest=" + db}, dir.path());
    ASSERT_TRUE(wait_for([&] {
        try {
            pqxx::connection c(own_pg_conninfo(db));
            return !pqxx::nontransaction(c)
                        .exec("SELECT 1 FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND query ILIKE "
                              "'%FOREIGN KEY%'")
                        .empty() ||
                   !run.running();
        } catch (const std::exception&) {
            return !run.running();
        }
    }));
    ASSERT_TRUE(run.running()) << "the run ended before its server: " << run.wait().err;
    const int postmaster = s_servers.postmaster_pid();
    ASSERT_EQ(kill(postmaster, SIGINT), 0);
    const run_result r = run.wait();
    EXPECT_TRUE(wait_for([&] { return !process_alive(postmaster); }));

    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(count_of(r.err, "Error:"), 1u) << r.err;
    // Made beside the rows or after the last table, the key is lost after the last table's rows,
    // and its table is named as left without it.
    EXPECT_NE(r.err.find("Lost the connection to the PostgreSQL server after the last table's rows, while "
                         "creating keys, foreign keys and views. Left without some of their keys, indexes "
                         "or NOT NULL: table 'c'. The conversion was ended."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not converted"), std::string::npos) << r.err;
}

// The session that builds table `table`'s primary key after its rows is ended (the suite's own
// servers: the server stays). The statement that builds the key (the key itself, or the unique
// index it is made of where the finisher builds a table's indexes side by side) waits for an
// advisory lock of the test's before it starts, so the test ends that very session however
// late it looks; a later run, the lock free, passes at once. `dst` exists.
run_result run_ending_key_session(const pg_destination& dst, const strings& args, const std::string& table)
{
    const std::string conninfo = test_env::pg_conninfo(dst.name());
    dst.exec("CREATE OR REPLACE FUNCTION hold_key() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
             "IF current_query() ILIKE '%\"" + table + "\"%PRIMARY KEY%' OR current_query() ILIKE "
             "'CREATE UNIQUE INDEX \"primary%ON %\"" + table + "\"%' THEN PERFORM pg_advisory_lock_shared(4712); "
             "PERFORM pg_advisory_unlock_shared(4712); END IF; END $$;"
             "DROP EVENT TRIGGER IF EXISTS hold_key; CREATE EVENT TRIGGER hold_key ON ddl_command_start "
             "WHEN TAG IN ('ALTER TABLE', 'CREATE INDEX') EXECUTE FUNCTION hold_key()");
    pqxx::connection holder(conninfo);
    pqxx::nontransaction(holder).exec("SELECT pg_advisory_lock(4712)");
    scratch dir;
    background_run run(args, dir.path());
    // One connection for every look: a look costs no login, so none comes late.
    pqxx::connection watcher(conninfo);
    int builder = 0;
    EXPECT_TRUE(wait_for([&] {
        const auto held = pqxx::nontransaction(watcher).exec(
            "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND wait_event = 'advisory'");
        builder = held.empty() ? 0 : held[0][0].as<int>();
        return builder != 0 || !run.running();
    }));
    if (builder != 0)
        pqxx::nontransaction(watcher).exec("SELECT pg_terminate_backend(" + std::to_string(builder) + ")");
    pqxx::nontransaction(holder).exec("SELECT pg_advisory_unlock(4712)");
    run_result r = run.wait();
    EXPECT_NE(builder, 0) << "the run ended first: " << r.err;
    return r;
}

// The finisher's session ended while it builds a table's primary key: that key is a failure of
// its own table, counted, and the table's other index and the next table's key are still built
// on a new connection.
TEST(finisher_session_lost, the_key_not_built_is_counted_under_its_own_table)
{
    mysql_source src;
    src.exec("CREATE TABLE k (id INT PRIMARY KEY, v INT, KEY kv (v));"
             "CREATE TABLE z (id INT PRIMARY KEY);"
             "INSERT INTO k SELECT seq, seq FROM seq_1_to_1000; INSERT INTO z SELECT seq FROM seq_1_to_10;");
    pg_destination dst;
    dst.create();
    const run_result r = run_ending_key_session(
        dst, connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(), "--mode=1"}, "k");

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("of table '"), std::string::npos) << r.err;
    // Named with k, never with the table after it.
    const std::size_t named = r.err.find("Primary key");
    ASSERT_NE(named, std::string::npos) << r.err;
    const std::string line = r.err.substr(named, r.err.find('\n', named) - named);
    EXPECT_NE(line.find("k'"), std::string::npos) << line;
    EXPECT_EQ(line.find("z'"), std::string::npos) << line;
    EXPECT_NE(line.find("Cannot create index: the connection to the server was lost while it ran"),
              std::string::npos)
        << line;
    EXPECT_EQ(dst.value("SELECT count(*) FROM pg_index WHERE indisprimary AND indrelid = 'public.k'::regclass"), "0");
    EXPECT_EQ(dst.value("SELECT count(*) FROM pg_indexes WHERE tablename = 'k' AND indexname LIKE '%kv'"), "1");
    EXPECT_EQ(dst.value("SELECT count(*) FROM pg_index WHERE indisprimary AND indrelid = 'public.z'::regclass"), "1");
    EXPECT_EQ(dst.value("SELECT count(*) FROM k"), "1000");
}

// A foreign key that refers to the primary key whose session was ended: the source has that
// key, so no unique index stands in for it and nothing says the source lacks one; the foreign
// key is left out, naming the key not built, each counted once. A rerun, keeping the tables or
// overwriting them, makes both.
TEST(finisher_session_lost, a_foreign_key_to_the_key_not_built_is_left_out_naming_it)
{
    mysql_source src;
    src.exec("CREATE TABLE p (id INT PRIMARY KEY, v INT);"
             "CREATE TABLE c (id INT PRIMARY KEY, pid INT, CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p (id));"
             "INSERT INTO p SELECT seq, seq FROM seq_1_to_200; INSERT INTO c SELECT seq, seq FROM seq_1_to_200;");
    pg_destination dst;
    dst.create();
    const strings base = connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name()};
    for (const char* rerun : {"--mode=3", "--mode=1"}) {
        SCOPED_TRACE(rerun);
        const run_result r = run_ending_key_session(dst, base + strings{"--mode=1"}, "p");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find("no unique key in the source"), std::string::npos) << r.err;
        // The key is named as the run named it (its name taken, the source's PRIMARY gets a number).
        EXPECT_EQ(count_of(r.err, "' of table 'public.p': Cannot create index: the connection to the server was lost "
                                  "while it ran"),
                  1u)
            << r.err;
        const std::size_t named = r.err.find("Foreign key 'c_p' of table 'public.c': Cannot create foreign key 'c_p': "
                                             "the key it refers to (Primary key '");
        ASSERT_NE(named, std::string::npos) << r.err;
        EXPECT_NE(r.err.find("' of table 'public.p') was not built; the foreign key was not created\n", named),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Conversion incomplete: 0 rows, 0 tables, 1 indexes, 1 foreign keys and 0 views were "
                             "not converted\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(dst.value("SELECT count(*) FROM pg_index WHERE indrelid = 'public.p'::regclass"), "0");
        EXPECT_EQ(dst.value("SELECT count(*) FROM pg_constraint WHERE contype = 'f'"), "0");

        const run_result again = run_quindrel(base + strings{rerun});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(dst.value("SELECT count(*) FROM pg_index WHERE indisprimary AND indrelid = 'public.p'::regclass"),
                  "1");
        EXPECT_EQ(dst.value("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND convalidated"), "1");
        EXPECT_EQ(dst.value("SELECT count(*) FROM pg_index WHERE indrelid = 'public.p'::regclass"), "1");
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM c"), "200 20100");
    }
}

// The run's session ended while it makes a view (the suite's own servers: the server
// stays): that is the end of the run, as a lost connection after the last table's rows
// (status 255), not a view refused for "not connected" (status 1). A rerun in mode 3 then
// completes the destination, the view included.
TEST(view_session_lost, the_run_ends_as_lost_and_a_rerun_completes)
{
    mysql_source src;
    src.exec("CREATE TABLE t (id INT PRIMARY KEY, g INT); INSERT INTO t SELECT seq, seq % 7 FROM seq_1_to_700;"
             "CREATE VIEW v AS SELECT g, count(*) AS n FROM t GROUP BY g");
    pg_destination dst;
    const strings base = connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(), "--views"};
    const run_result first = run_quindrel(base);
    ASSERT_EQ(first.status, 0) << first.err;
    dst.exec("DELETE FROM t WHERE id > 350");
    const std::string conninfo = test_env::pg_conninfo(dst.name());
    scratch dir;
    run_result r;
    {
        // CREATE OR REPLACE VIEW waits for the view that a session holds.
        pqxx::connection holder(conninfo);
        pqxx::work lock(holder);
        lock.exec("LOCK TABLE public.v IN ACCESS SHARE MODE");
        background_run run(base + strings{"--mode=3"}, dir.path());
        pqxx::connection watcher(conninfo);
        int maker = 0;
        ASSERT_TRUE(wait_for([&] {
            maker = waiting_in(watcher, "CREATE OR REPLACE VIEW%");
            return maker != 0 || !run.running();
        }));
        ASSERT_NE(maker, 0) << "the run ended first: " << run.wait().err;
        {
            pqxx::connection c(conninfo);
            pqxx::nontransaction(c).exec("SELECT pg_terminate_backend(" + std::to_string(maker) + ")");
        }
        r = run.wait();
        lock.abort();
    }
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(count_of(r.err, "Error:"), 1u) << r.err;
    EXPECT_NE(r.err.find("Lost the connection to the PostgreSQL server after the last table's rows"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not connected"), std::string::npos) << r.err;

    const run_result again = run_quindrel(base + strings{"--mode=3"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM t"), "700 245350");
    EXPECT_EQ(dst.value("SELECT sum(n) FROM v"), "700");
}

// The run's session ended, or a stop, while it makes a new table's check (the suite's own
// servers: the server stays): the table is not left behind without its check, its ON UPDATE
// trigger and its sequence's start, which a rerun in mode 3 would take as complete (nor is the
// check reported as refused for the stop); the rerun makes it whole.
TEST(table_session_lost, a_table_is_made_whole_or_not_at_all_and_a_rerun_completes_it)
{
    mysql_source src;
    src.exec("CREATE TABLE film (id INT AUTO_INCREMENT PRIMARY KEY, price INT, last_update TIMESTAMP NOT NULL "
             "DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, CONSTRAINT chk_price CHECK (price > 0))"
             " AUTO_INCREMENT = 500; INSERT INTO film (id, price, last_update) SELECT seq, seq, '2000-01-01' FROM "
             "seq_1_to_100");
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "session ended");
        pg_destination dst;
        dst.create();
        // Its check waits for an advisory lock the test holds.
        hold_statements(dst, "ALTER TABLE", "%ADD CONSTRAINT%CHECK%");
        const std::string conninfo = test_env::pg_conninfo(dst.name());
        const strings base =
            connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(), "--mode=3"};
        const run_result r = run_ended_in_statement(conninfo, base, "%ADD CONSTRAINT%CHECK%", stop);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(stop ? "Stopped by SIGINT while converting table 'film'"
                                  : "Lost the connection to the PostgreSQL server while converting table 'film'"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("canceling statement"), std::string::npos) << r.err;
        EXPECT_EQ(dst.value("SELECT to_regclass('public.film') IS NULL"), "t");

        dst.exec("DROP EVENT TRIGGER hold_statement");
        const run_result again = run_quindrel(base);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM film"), "100 5050");
        EXPECT_EQ(dst.value("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE conrelid = "
                            "'film'::regclass AND contype = 'c'"),
                  "chk_price");
        EXPECT_EQ(dst.value("SELECT count(*) FROM pg_trigger WHERE tgrelid = 'film'::regclass AND NOT tgisinternal"),
                  "1");
        EXPECT_EQ(dst.value("SELECT nextval(pg_get_serial_sequence('film', 'id'))"), "500");
    }
}

// The same while it makes a table it overwrites (mode 1): the table there stays as it was, its
// rows, privileges and comments with it, rather than go with the run that would have given them
// to the new one; the rerun overwrites it and keeps them.
TEST(table_session_lost, an_overwritten_table_stays_as_it_was_until_the_new_one_is_made)
{
    mysql_source src;
    src.exec("CREATE TABLE film (id INT PRIMARY KEY, price INT, CONSTRAINT chk_price CHECK (price > 0)); "
             "INSERT INTO film SELECT seq, seq FROM seq_1_to_100");
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "session ended");
        pg_destination dst;
        dst.create();
        dst.exec("CREATE TABLE film (id int, price int); INSERT INTO film VALUES (7, 7); COMMENT ON TABLE film IS "
                 "'the films'; GRANT SELECT ON film TO PUBLIC");
        hold_statements(dst, "ALTER TABLE", "%ADD CONSTRAINT%CHECK%");
        const std::string conninfo = test_env::pg_conninfo(dst.name());
        const strings base =
            connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(), "--mode=1"};
        const std::string kept = "SELECT obj_description('film'::regclass) || ' ' || has_table_privilege('public', "
                                 "'film', 'SELECT')";
        const run_result r = run_ended_in_statement(conninfo, base, "%ADD CONSTRAINT%CHECK%", stop);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM film"), "1 7");
        EXPECT_EQ(dst.value(kept), "the films true");

        dst.exec("DROP EVENT TRIGGER hold_statement");
        const run_result again = run_quindrel(base);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM film"), "100 5050");
        EXPECT_EQ(dst.value(kept), "the films true");
        EXPECT_EQ(dst.value("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE conrelid = "
                            "'film'::regclass AND contype = 'c'"),
                  "chk_price");
    }
}

// The session ended while mode 1 dropped a table (the server rolled the drop back): the run
// ends naming what it did not convert, and no table as left without its keys, which the one
// it was dropping has, as it has its rows.
TEST(table_session_lost, a_drop_the_lost_session_undid_leaves_the_table_with_its_keys)
{
    mysql_source src;
    src.exec("CREATE TABLE p (id INT PRIMARY KEY); INSERT INTO p SELECT seq FROM seq_1_to_10;"
             "CREATE TABLE c (id INT PRIMARY KEY, p_id INT, FOREIGN KEY (p_id) REFERENCES p (id));"
             "INSERT INTO c SELECT seq, seq FROM seq_1_to_10");
    pg_destination dst;
    const strings base = connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name()};
    const run_result first = run_quindrel(base);
    ASSERT_EQ(first.status, 0) << first.err;
    hold_statements(dst, "DROP TABLE", "%DROP TABLE%");
    const run_result r =
        run_ended_in_statement(test_env::pg_conninfo(dst.name()), base + strings{"--mode=1"}, "%DROP TABLE%", false);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("Lost the connection"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Left without"), std::string::npos) << r.err;
    EXPECT_EQ(dst.value("SELECT (SELECT count(*) FROM c) || ' ' || (SELECT count(*) FROM p)"), "10 10");
    EXPECT_EQ(dst.value("SELECT count(*) FROM pg_constraint WHERE contype = 'f'"), "1");
}

// The run's session ended while it makes its views, after it overwrote the table they read
// (mode 1): the views it took along with that table are there as they were, with what the user
// gave them, not gone, and the rerun keeps that for the views it makes.
TEST(view_session_lost, the_views_an_overwrite_took_along_keep_what_they_had)
{
    mysql_source src;
    src.exec("CREATE TABLE t (id INT PRIMARY KEY, g INT); INSERT INTO t SELECT seq, seq % 7 FROM seq_1_to_700;"
             "CREATE VIEW v AS SELECT g, count(*) AS n FROM t GROUP BY g; CREATE VIEW w AS SELECT n FROM v");
    pg_destination dst;
    const strings base =
        connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(), "--views", "--mode=1"};
    const run_result first = run_quindrel(base);
    ASSERT_EQ(first.status, 0) << first.err;
    dst.exec("COMMENT ON VIEW v IS 'groups'; GRANT SELECT ON v TO PUBLIC; COMMENT ON VIEW w IS 'counts'");
    const std::string kept = "SELECT obj_description('v'::regclass) || ' ' || has_table_privilege('public', 'v', "
                             "'SELECT') || ' ' || obj_description('w'::regclass)";
    const std::string conninfo = test_env::pg_conninfo(dst.name());
    hold_statements(dst, "CREATE VIEW", "CREATE OR REPLACE VIEW%");
    const run_result r = run_ended_in_statement(conninfo, base, "CREATE OR REPLACE VIEW%", false);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(dst.value(kept), "groups true counts");
    EXPECT_EQ(dst.value("SELECT sum(n) FROM w"), "700");

    dst.exec("DROP EVENT TRIGGER hold_statement");
    const run_result again = run_quindrel(base);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(dst.value(kept), "groups true counts");
    EXPECT_EQ(dst.value("SELECT sum(n) FROM w"), "700");
}

}  // namespace

namespace {

// The run's sessions ended in the middle of a table whose first rows hold a date PostgreSQL has
// no form for (it arrived as NULL, committed) and a text the server sent with '?' for a character
// without a UTF-8 form: the ended run's one message does not say so, so
// the merging rerun that passes over those rows says it, as a run without the fault does
// (counted, exit status 1), and a column NOT NULL in the source stays nullable with that report
// rather than being refused its NOT NULL.
TEST(table_session_lost, a_value_replaced_in_the_rows_kept_is_reported_by_the_rerun)
{
    for (const bool not_null : {false, true}) {
        SCOPED_TRACE(not_null ? "NOT NULL" : "nullable");
        mysql_source src;
        src.exec(std::string("SET SESSION sql_mode = ''; CREATE TABLE t (id INT PRIMARY KEY, d DATE") +
                 (not_null ? " NOT NULL" : "") +
                 ", pad VARCHAR(20), g VARCHAR(10) CHARACTER SET gbk); INSERT INTO t SELECT seq, "
                 "IF(seq = 3, '2019-00-00', '2020-01-01'), CONCAT('r', seq), IF(seq = 3, X'41A380', 'g') "
                 "FROM seq_1_to_800000");
        pg_destination dst;
        const strings base = connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(),
                                                            "--fast_insert"};
        scratch dir;
        background_run run(base, dir.path());
        std::unique_ptr<pqxx::connection> own;
        // The first batch, row 3 in it, is committed; the test's SHARE lock then holds the next
        // ones back while every session of the run is ended and no new one may log in.
        ASSERT_TRUE(wait_for([&] {
            try {
                if (!own) own = std::make_unique<pqxx::connection>(test_env::pg_conninfo(dst.name()));
                return pqxx::nontransaction(*own)
                           .exec("SELECT to_regclass('public.t') IS NOT NULL AND EXISTS (SELECT 1 FROM t WHERE id = 3)")
                           [0][0]
                           .as<bool>() ||
                       !run.running();
            } catch (const std::exception&) {
                own.reset();
                return !run.running();
            }
        }));
        ASSERT_TRUE(run.running()) << "the run ended first: " << run.wait().err;
        pqxx::connection admin(test_env::pg_conninfo("postgres"));
        const auto allow_logins = [&](bool allow) {
            pqxx::nontransaction(admin).exec("ALTER DATABASE " + admin.quote_name(dst.name()) +
                                             " WITH ALLOW_CONNECTIONS " + (allow ? "true" : "false"));
        };
        {
            pqxx::work lock(*own);
            lock.exec("LOCK TABLE t IN SHARE MODE");
            ASSERT_LT(lock.exec("SELECT count(*) FROM t")[0][0].as<long>(), 800000);
            allow_logins(false);
            lock.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                      "AND pid <> pg_backend_pid()");
            lock.commit();
        }
        const run_result ended = run.wait();
        allow_logins(true);
        own.reset();
        ASSERT_EQ(ended.status, 255) << ended.err;
        EXPECT_EQ(dst.value("SELECT count(*) FROM t WHERE d IS NULL"), "1");

        const run_result again = run_quindrel(base + strings{"--mode=3"});
        EXPECT_EQ(again.status, 1) << again.err;
        EXPECT_NE(again.err.find(std::string("t: Column 'd'") + (not_null ? " stays nullable" : "") +
                                 ": 1 row arrived with NULL for a date PostgreSQL has no form for"),
                  std::string::npos)
            << again.err;
        EXPECT_NE(again.err.find("'2019-00-00'"), std::string::npos) << again.err;
        // A text the server sent with '?' is reported the same way.
        EXPECT_NE(again.err.find("t: Column 'g': 1 row arrived with '?' in place of characters"), std::string::npos)
            << again.err;
        EXPECT_NE(again.err.find("0x41A380"), std::string::npos) << again.err;
        EXPECT_EQ(again.err.find("Cannot set NOT NULL"), std::string::npos) << again.err;
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || count(d) FROM t"), "800000 799999");
        EXPECT_EQ(dst.value("SELECT attnotnull FROM pg_attribute WHERE attrelid = 't'::regclass AND attname = 'd'"),
                  "f");
    }
}

// A stop, or the end of the run's session, after it overwrote a table (mode 1) whose drop took
// along a foreign key of the user's on a table the run left as it was: the key is gone for good
// (no run makes it again), so the run says so, counting it, rather than leave the table named
// as left as it was; the source's key lost the same way is left to the rerun, which makes it.
TEST(table_session_lost, a_key_of_the_users_lost_with_an_overwritten_table_is_reported)
{
    mysql_source src;
    src.exec("CREATE TABLE p (id INT PRIMARY KEY, v INT);"
             "CREATE TABLE c (id INT PRIMARY KEY, pid INT, CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p (id));"
             "CREATE TABLE z (id INT PRIMARY KEY, price INT, CONSTRAINT chk_price CHECK (price > 0));"
             "INSERT INTO p SELECT seq, seq FROM seq_1_to_10; INSERT INTO c SELECT seq, seq FROM seq_1_to_10;"
             "INSERT INTO z VALUES (1, 1)");
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "session ended");
        pg_destination dst;
        const strings base = connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name()};
        const run_result first = run_quindrel(base);
        ASSERT_EQ(first.status, 0) << first.err;
        // c keeps a key of the user's to p (so c is left as it was); z's check waits for the test.
        dst.exec("ALTER TABLE c ADD CONSTRAINT mine FOREIGN KEY (id) REFERENCES p (id)");
        hold_statements(dst, "ALTER TABLE", "%ADD CONSTRAINT%CHECK%");
        const run_result r = run_ended_in_statement(test_env::pg_conninfo(dst.name()), base + strings{"--mode=1"},
                                                    "%ADD CONSTRAINT%CHECK%", stop);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(stop ? "Stopped by SIGINT while converting table 'z'"
                                  : "Lost the connection to the PostgreSQL server while converting table 'z'"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Foreign key 'mine' of table 'public.c': It was dropped with the table it refers to, "
                             "which the run made again; the source has no such key, so it was not made again."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("'c_p'"), std::string::npos) << r.err;

        dst.exec("DROP EVENT TRIGGER hold_statement");
        const run_result again = run_quindrel(base + strings{"--mode=3"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(dst.value("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE contype = 'f'"),
                  "c_p");
    }
}

// psql loading a script into `db` (ON_ERROR_STOP, as a user loads it) in the background; killed
// and reaped when it is left running.
class background_psql {
public:
    background_psql(const std::string& db, const std::string& script)
    {
        const char* bin = std::getenv("TEST_PG_BIN");
        const std::string psql = std::string(bin && *bin ? bin : "/usr/lib/postgresql/15/bin") + "/psql";
        const auto pg = test_env::pg();
        const std::string port = std::to_string(pg.port);
        m_pid = fork();
        if (m_pid == 0) {
            setenv("PGPASSWORD", pg.password.c_str(), 1);
            const int fd = ::open((script + ".psql.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(psql.c_str(), "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", pg.host.c_str(), "-p",
                  port.c_str(), "-U", pg.user.c_str(), "-d", db.c_str(), "-f", script.c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    ~background_psql()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    background_psql(const background_psql&) = delete;
    background_psql& operator=(const background_psql&) = delete;

    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void kill_it() const { kill(m_pid, SIGKILL); }
    // Its exit status (-1 when killed).
    int wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = 0;
};

// A mode-1 script's load ended while it gives the new table what it keeps of the table it
// overwrites (psql killed, or its session ended): the table there stays as it was, its rows,
// comment and privileges with it, instead of being gone with what was kept of it (held only
// in the session); a load of the script again overwrites it and keeps them.
TEST(script_session_lost, an_overwrite_ended_before_its_commit_leaves_the_table_as_it_was)
{
    mysql_source src;
    src.exec("CREATE TABLE film (id INT PRIMARY KEY, price INT, CONSTRAINT chk_price CHECK (price > 0)); "
             "INSERT INTO film SELECT seq, seq FROM seq_1_to_100");
    scratch dir;
    const std::string script = dir.file("film.sql");
    const run_result dumped = run_quindrel(connection_options() +
                                           strings{"--src=" + src.name(), "--dest=" + script, "--dump", "--mode=1"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    const std::string kept = "SELECT obj_description('film'::regclass) || ' ' || has_table_privilege('public', "
                             "'film', 'SELECT') || ' ' || col_description('film'::regclass, 2)";
    for (const bool kill_psql : {false, true}) {
        SCOPED_TRACE(kill_psql ? "psql killed" : "session ended");
        pg_destination dst;
        dst.create();
        dst.exec("CREATE TABLE film (id int, price int); INSERT INTO film VALUES (7, 7); COMMENT ON TABLE film IS "
                 "'the films'; COMMENT ON COLUMN film.price IS 'in cents'; GRANT SELECT ON film TO PUBLIC");
        // The new table's comment, given back to it at the end of its transaction, waits.
        hold_statements(dst, "COMMENT", "DO%quindrel_keep(%");
        const std::string conninfo = test_env::pg_conninfo(dst.name());
        {
            pqxx::connection holder(conninfo);
            pqxx::work lock(holder);
            lock.exec("SELECT pg_advisory_xact_lock(4712)");
            pqxx::connection watcher(conninfo);
            background_psql load(dst.name(), script);
            int held = 0;
            ASSERT_TRUE(wait_for([&] {
                held = waiting_in(watcher, "DO%quindrel_keep(%");
                return held != 0 || !load.running();
            }));
            ASSERT_NE(held, 0) << read_file(script + ".psql.out");
            if (kill_psql)
                load.kill_it();
            else
                pqxx::nontransaction(watcher).exec("SELECT pg_terminate_backend(" + std::to_string(held) + ")");
            EXPECT_NE(load.wait(), 0);
            lock.abort();
        }
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM film"), "1 7");
        EXPECT_EQ(dst.value(kept), "the films true in cents");

        dst.exec("DROP EVENT TRIGGER hold_statement");
        std::string loaded;
        EXPECT_EQ(test_env::run_psql(dst.name(), script, loaded), 0) << loaded;
        EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM film"), "100 5050");
        EXPECT_EQ(dst.value(kept), "the films true in cents");
        EXPECT_EQ(dst.value("SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE conrelid = "
                            "'film'::regclass AND contype = 'c'"),
                  "chk_price");
    }
}

}  // namespace
