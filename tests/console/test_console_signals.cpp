// Ctrl-C or SIGTERM in the middle of a run: the program stops as a stop request does (after
// the current row, files and connections closed), says in one line how far it got and ends
// with status 255. A script's unfinished file goes; an earlier script stays as it was. Live,
// the count the line gives is what the destination holds.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_test_support.h"

namespace {

using namespace console_test;
using strings = std::vector<std::string>;

strings files_in(const std::string& folder)
{
    strings names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A MySQL session of the test's own, held open (its table locks with it).
class mysql_session {
public:
    explicit mysql_session(const std::string& database)
    {
        const auto f = test_env::mysql();
        m_conn = mysql_init(nullptr);
        if (!mysql_real_connect(m_conn, f.host.c_str(), f.user.c_str(), f.password.c_str(), database.c_str(),
                                static_cast<unsigned>(f.port), nullptr, 0))
            throw std::runtime_error(std::string("MySQL: ") + mysql_error(m_conn));
    }
    ~mysql_session() { mysql_close(m_conn); }
    mysql_session(const mysql_session&) = delete;
    mysql_session& operator=(const mysql_session&) = delete;
    void exec(const std::string& sql)
    {
        if (mysql_real_query(m_conn, sql.data(), sql.size()) != 0)
            throw std::runtime_error("MySQL: " + std::string(mysql_error(m_conn)));
    }

private:
    MYSQL* m_conn = nullptr;
};

struct signal_case {
    const char* name;
    bool live;
    bool copy;  // --fast_insert
    int signal;
};

std::ostream& operator<<(std::ostream& os, const signal_case& c) { return os << c.name; }

class console_signals_test : public ::testing::TestWithParam<signal_case> {};

// The signal comes while the run waits where the test holds it: live, in the middle of big's
// rows (some committed, the next batch behind the test's lock on the table); by script, before
// later's rows (the test's LOCK TABLES on the source holds them, and their count).
TEST_P(console_signals_test, a_run_stops_after_the_current_row_and_says_how_far_it_got)
{
    const signal_case& c = GetParam();
    const char* signal_name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
    // "later" loads after "big", which holds more batches than the writers take on at once,
    // twice over (four writers with a batch each and four batches queued, of 50,000 rows).
    mysql_source src;
    src.exec("CREATE TABLE big (id INT PRIMARY KEY, pad VARCHAR(40));"
             "INSERT INTO big SELECT seq, CONCAT('row ', seq) FROM seq_1_to_800000;"
             "CREATE TABLE later (id INT); INSERT INTO later VALUES (1)");
    pg_destination dst;
    scratch dir;
    const std::string earlier = "-- an earlier script\n";
    const std::string script = dir.write("out.sql", earlier);
    strings args = connection_options() + strings{"--src=" + src.name(), "--dest=" + (c.live ? dst.name() : script)};
    if (!c.live)
        args.push_back("--dump");
    if (c.copy)
        args.push_back("--fast_insert");
    std::unique_ptr<mysql_session> my_locker;
    if (!c.live) {
        my_locker = std::make_unique<mysql_session>(src.name());
        my_locker->exec("LOCK TABLES later WRITE");
    }
    background_run run(args, dir.path());

    // Live: the run's sessions that wait for a lock on big, but for `other`.
    const auto waiting_for_big = [&](int other) {
        try {
            return dst.value("SELECT count(*) FROM pg_locks WHERE database = (SELECT oid FROM pg_database WHERE "
                             "datname = current_database()) AND relation = to_regclass('public.big') AND NOT granted "
                             "AND pid <> pg_backend_pid() AND pid <> " + std::to_string(other)) != "0";
        } catch (const std::exception&) {
            return false;  // the database is not made yet
        }
    };
    std::unique_ptr<pqxx::connection> first, second;
    std::unique_ptr<pqxx::work> held;
    std::thread second_lock;
    std::atomic<bool> second_granted{false}, release_second{false};
    if (c.live) {
        // Once big is there, the test's SHARE lock holds every batch back. A second lock queues
        // behind the batches waiting for it: when the first goes they are committed, and the
        // batches after them wait for the second.
        // Watched on a connection of its own that takes the lock as soon as big is there (a
        // login per look would leave the run time to store most of big first).
        ASSERT_TRUE(wait_for([&] { return !run.running() || dst.exists(); }));
        ASSERT_TRUE(wait_for([&] {
            try {
                first = std::make_unique<pqxx::connection>(test_env::pg_conninfo(dst.name()));
                return true;
            } catch (const std::exception&) {
                return !run.running();  // the database is not ready for connections yet
            }
        }));
        ASSERT_TRUE(first) << "the run ended before its database could be reached";
        for (;;) {
            bool there = false;
            {
                pqxx::nontransaction look(*first);
                there = look.exec("SELECT to_regclass('public.big') IS NOT NULL")[0][0].as<bool>();
            }
            if (there)
                break;
            ASSERT_TRUE(run.running()) << "the run ended before it made big";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        held = std::make_unique<pqxx::work>(*first);
        held->exec("LOCK TABLE big IN SHARE MODE");
        ASSERT_TRUE(wait_for([&] { return !run.running() || waiting_for_big(0); }));
        ASSERT_TRUE(run.running()) << "the run ended before it waited for the lock";
        second = std::make_unique<pqxx::connection>(test_env::pg_conninfo(dst.name()));
        const int second_pid = second->backendpid();
        second_lock = std::thread([&] {
            pqxx::work w(*second);
            w.exec("LOCK TABLE big IN SHARE MODE");
            second_granted = true;
            while (!release_second)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            w.abort();
        });
        ASSERT_TRUE(wait_for([&] {
            return dst.value("SELECT count(*) FROM pg_locks WHERE NOT granted AND pid = " + std::to_string(second_pid)) !=
                   "0";
        }));
        held->abort();
        ASSERT_TRUE(wait_for([&] { return second_granted.load(); }));
        ASSERT_TRUE(wait_for([&] { return !run.running() || waiting_for_big(second_pid); }));
    } else {
        // The count of later's rows, read while big's rows are written or once they are, waits:
        // the run cannot get past later.
        ASSERT_TRUE(wait_for([&] {
            return !run.running() || src.value("SELECT count(*) FROM information_schema.processlist WHERE db = '" +
                                               src.name() + "' AND state LIKE 'Waiting for table%lock'") != "0";
        }));
    }
    ASSERT_TRUE(run.running()) << "the run ended before the signal";
    run.signal(c.signal);
    const run_result r = run.wait();
    release_second = true;
    if (second_lock.joinable())
        second_lock.join();
    my_locker.reset();

    EXPECT_EQ(r.status, 255) << r.err;
    // One line, and no error met on the way out (no interrupted call taken for a lost server).
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // By script, the run stopped in big (its rows still being written) or in later (waiting for
    // its count); live, in big.
    const bool in_later = !c.live && r.err.find("while converting table 'later'") != std::string::npos;
    const std::string head = std::string("Stopped by ") + signal_name + " while converting table '" +
                             (in_later ? "later" : "big") + "'";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(std::string(in_later ? "" : ", 1 more table was not converted") +
                         ", foreign keys and views were not created"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" The conversion was ended.\n"), std::string::npos) << r.err;
    if (c.live) {
        std::smatch said;
        ASSERT_TRUE(std::regex_search(r.err, said, std::regex("^" + head + ": ([0-9]+) of its rows were committed, ")))
            << r.err;
        EXPECT_EQ(said[1].str(), dst.value("SELECT count(*) FROM big"));
        EXPECT_GT(std::stol(said[1].str()), 0);
        EXPECT_LT(std::stol(said[1].str()), 800000);
        EXPECT_EQ(dst.value("SELECT count(*) FROM pg_tables WHERE tablename = 'later'"), "0");
    } else {
        EXPECT_NE(r.err.find("The script file was not written: an earlier script of that name was left as it was."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(files_in(dir.path()), (strings{"out.sql", "run.err", "run.out"}));
        EXPECT_TRUE(read_file(script) == earlier);
    }
}

INSTANTIATE_TEST_SUITE_P(console, console_signals_test,
                         ::testing::Values(signal_case{"live_insert_sigint", true, false, SIGINT},
                                           signal_case{"live_copy_sigterm", true, true, SIGTERM},
                                           signal_case{"script_sigint", false, false, SIGINT},
                                           signal_case{"script_copy_sigterm", false, true, SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop while a statement waits for another session's lock: the statement is cancelled
// (the lock stays held for the whole test, so a run that waited for it would be killed after
// two minutes), the run ends with status 255 and its one stop line, and, once the lock is
// gone, a rerun in mode 3 completes the table.
struct blocked_case {
    const char* name;
    const char* lock_pg;     // taken in an open transaction on the destination ("" for none)
    const char* lock_mysql;  // taken on a session of the source ("" for none)
    const char* mode;        // of the run that is stopped
    bool copy;               // --fast_insert
    const char* prepare = "";  // run on the destination after the first run
    bool released = false;     // the lock is let go as soon as the stop is asked for
};

std::ostream& operator<<(std::ostream& os, const blocked_case& c) { return os << c.name; }

class console_blocked_stop_test : public ::testing::TestWithParam<blocked_case> {};

TEST_P(console_blocked_stop_test, the_blocked_statement_is_cancelled_and_a_rerun_completes)
{
    const blocked_case& c = GetParam();
    mysql_source src;
    src.exec("CREATE TABLE parent (id INT PRIMARY KEY, name VARCHAR(20));"
             "INSERT INTO parent SELECT seq, CONCAT('p', seq) FROM seq_1_to_50;"
             "CREATE TABLE t (id INT PRIMARY KEY, parent_id INT NOT NULL, pad VARCHAR(40),"
             " FOREIGN KEY (parent_id) REFERENCES parent (id));"
             "INSERT INTO t SELECT seq, 1 + seq % 50, CONCAT('row ', seq) FROM seq_1_to_5000");
    pg_destination dst;
    scratch dir;
    const strings base = connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name()};
    // The destination as an earlier run left it, less the rows of t that the rerun must bring.
    run_result first = run_quindrel(base);
    ASSERT_EQ(first.status, 0) << first.err;
    dst.exec("DELETE FROM t WHERE id > 2500");
    const std::string indexes = "SELECT count(*) FROM pg_index WHERE indrelid = 't'::regclass";
    const std::string indexes_made = dst.value(indexes);
    if (*c.prepare)
        dst.exec(c.prepare);

    std::string waiting_sql;
    const std::string rows_there = dst.value("SELECT count(*) FROM t");
    {
        pqxx::connection pg_locker(test_env::pg_conninfo(dst.name()));
        pqxx::work pg_lock(pg_locker);
        std::unique_ptr<mysql_session> my_locker;
        if (*c.lock_pg)
            pg_lock.exec(c.lock_pg);
        if (*c.lock_mysql) {
            my_locker = std::make_unique<mysql_session>(src.name());
            my_locker->exec(c.lock_mysql);
        }
        strings args = base + strings{std::string("--mode=") + c.mode};
        if (c.copy)
            args.push_back("--fast_insert");
        background_run run(args, dir.path());
        // Waiting for the lock: a session of the run shows it.
        ASSERT_TRUE(wait_for([&] {
            if (!run.running())
                return true;
            if (*c.lock_pg)
                return dst.value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                 " AND wait_event_type = 'Lock'") != "0";
            // Of this test's source only: the server serves other tests too.
            return src.value("SELECT count(*) FROM information_schema.processlist WHERE db = '" + src.name() +
                             "' AND state LIKE 'Waiting for table%lock'") != "0";
        }));
        ASSERT_TRUE(run.running()) << "the run ended before it waited for the lock";
        const auto signalled = std::chrono::steady_clock::now();
        run.signal(SIGINT);
        if (c.released)
            pg_lock.abort();
        const run_result r = run.wait();
        const auto took = std::chrono::steady_clock::now() - signalled;

        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_LT(took, std::chrono::seconds(20)) << r.err;
        EXPECT_NE(r.err.find("Stopped by SIGINT "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" The conversion was ended.\n"), std::string::npos) << r.err;
        // No failure of a table of its own: the stop is the one cause.
        EXPECT_EQ(r.err.find("Cannot overwrite"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Conversion incomplete"), std::string::npos) << r.err;
        // A statement the stop cancelled is no failure of its own (an index included: the rerun
        // builds it); rows are never refused for it.
        EXPECT_EQ(r.err.find("canceling statement"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("rejected"), std::string::npos) << r.err;
        // A table the stop came to before its rows is as it was, rows and all.
        if (c.released) {
            EXPECT_EQ(dst.value("SELECT count(*) FROM t"), rows_there);
        } else {
            pg_lock.abort();
        }
    }

    // The lock is gone: the same command in mode 3 completes the table.
    const run_result again = run_quindrel(base + strings{"--mode=3"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) || ' ' || sum(parent_id) FROM t"),
              src.value("SELECT CONCAT(count(*), ' ', sum(id), ' ', sum(parent_id)) FROM t"));
    EXPECT_EQ(dst.value("SELECT count(*) FROM pg_constraint WHERE conrelid = 't'::regclass AND contype IN ('p', 'f')"),
              "2");
    EXPECT_EQ(dst.value(indexes), indexes_made);
}

INSTANTIATE_TEST_SUITE_P(
    console, console_blocked_stop_test,
    ::testing::Values(
        // The rows' INSERT waits: the destination table is locked against writes.
        blocked_case{"merge_insert_behind_pg_lock", "LOCK TABLE t IN SHARE MODE", "", "3", false},
        blocked_case{"merge_copy_behind_pg_lock", "LOCK TABLE t IN SHARE MODE", "", "3", true},
        // Overwriting waits in DROP TABLE behind a reader.
        blocked_case{"overwrite_drop_behind_pg_reader", "LOCK TABLE t IN ACCESS SHARE MODE", "", "1", false},
        // The reader ends as the stop is asked for: the drop goes through, and is undone.
        blocked_case{"overwrite_drop_behind_a_reader_that_ends", "LOCK TABLE t IN ACCESS SHARE MODE", "", "1", false,
                     "", true},
        // The source read waits for a session's LOCK TABLES.
        blocked_case{"source_read_behind_lock_tables", "", "LOCK TABLES t WRITE", "3", false},
        // After the last table's rows: the index the merge adds waits behind a writer. The
        // stop ends the run as stopped (no keys or views after it), not as one that completed.
        blocked_case{"index_after_the_rows_behind_pg_writer", "LOCK TABLE t IN ROW EXCLUSIVE MODE", "", "3", false,
                     "DO $$ DECLARE r record; BEGIN FOR r IN SELECT indexrelid::regclass AS i FROM pg_index"
                     " WHERE indrelid = 't'::regclass AND NOT indisprimary LOOP EXECUTE 'DROP INDEX ' || r.i;"
                     " END LOOP; END $$"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A stop that comes once every table has its rows, while the foreign keys made after the last
// table (tables that refer to each other in a circle) or the views are made: no further key
// or view is made, the keys made are dropped again, the run ends with status 255 and its one
// stop line (no key or view the stop cancelled is reported as not converted), and a rerun in
// mode 3 completes the destination.
struct final_stage_case {
    const char* name;
    const char* prepare;  // run on the destination after the first run
    const char* lock_pg;  // taken in an open transaction on the destination
    const char* said;     // in the stop line
};

std::ostream& operator<<(std::ostream& os, const final_stage_case& c) { return os << c.name; }

class console_final_stage_stop_test : public ::testing::TestWithParam<final_stage_case> {};

TEST_P(console_final_stage_stop_test, no_further_key_or_view_is_made_and_a_rerun_completes)
{
    const final_stage_case& c = GetParam();
    mysql_source src;
    src.exec("CREATE TABLE a (id INT PRIMARY KEY, b_id INT);"
             "CREATE TABLE b (id INT PRIMARY KEY, c_id INT);"
             "CREATE TABLE c (id INT PRIMARY KEY, a_id INT);"
             "ALTER TABLE a ADD CONSTRAINT a_b FOREIGN KEY (b_id) REFERENCES b (id);"
             "ALTER TABLE b ADD CONSTRAINT b_c FOREIGN KEY (c_id) REFERENCES c (id);"
             "ALTER TABLE c ADD CONSTRAINT c_a FOREIGN KEY (a_id) REFERENCES a (id);"
             "INSERT INTO a SELECT seq, NULL FROM seq_1_to_20;"
             "INSERT INTO b SELECT seq, NULL FROM seq_1_to_20;"
             "INSERT INTO c SELECT seq, seq FROM seq_1_to_20;"
             "CREATE VIEW va AS SELECT id FROM a;"
             "CREATE VIEW vb AS SELECT id FROM b");
    pg_destination dst;
    scratch dir;
    const strings base =
        connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(), "--views", "--mode=3"};
    const run_result first = run_quindrel(base);
    ASSERT_EQ(first.status, 0) << first.err;
    dst.exec(c.prepare);
    const std::string keys = "SELECT count(*) FROM pg_constraint WHERE contype = 'f'";
    const std::string views = "SELECT string_agg(viewname, ',' ORDER BY viewname) FROM pg_views WHERE schemaname = 'public'";
    const std::string keys_before = dst.value(keys);
    {
        pqxx::connection pg_locker(test_env::pg_conninfo(dst.name()));
        pqxx::work pg_lock(pg_locker);
        pg_lock.exec(c.lock_pg);
        background_run run(base, dir.path());
        ASSERT_TRUE(wait_for([&] {
            return !run.running() || dst.value("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                               "current_database() AND wait_event_type = 'Lock'") != "0";
        }));
        ASSERT_TRUE(run.running()) << "the run ended before it waited for the lock";
        run.signal(SIGINT);
        const run_result r = run.wait();

        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find("Stopped by SIGINT after 3 tables of 3 (their rows were committed), " +
                             std::string(c.said) + " What was committed stays"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Conversion incomplete"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("canceling statement"), std::string::npos) << r.err;
        // The keys made before the stop were dropped again; those of the first run stay.
        EXPECT_EQ(dst.value(keys), keys_before);
        pg_lock.abort();
    }

    const run_result again = run_quindrel(base);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(dst.value(keys), "3");
    EXPECT_EQ(dst.value(views), "va,vb");
    EXPECT_EQ(dst.value("SELECT count(*) || ' ' || sum(id) FROM c"), "20 210");
}

INSTANTIATE_TEST_SUITE_P(
    console, console_final_stage_stop_test,
    ::testing::Values(
        // The keys of the circle come after the last table; the one on b waits behind a writer
        // of c, after the key of a was made.
        final_stage_case{"foreign_key_behind_pg_writer",
                         "ALTER TABLE a DROP CONSTRAINT a_b; ALTER TABLE b DROP CONSTRAINT b_c;"
                         " ALTER TABLE c DROP CONSTRAINT c_a",
                         "LOCK TABLE c IN ROW EXCLUSIVE MODE", "foreign keys and views were not created."},
        // The second view waits behind a reader of it.
        final_stage_case{"view_behind_pg_reader", "SELECT 1", "LOCK TABLE vb IN ACCESS SHARE MODE",
                         "foreign keys were not created and views only in part (1 was made)."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
