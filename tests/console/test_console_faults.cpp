// Faults met by a live run, each on a pair of servers of the test's own (the PostgreSQL server
// is stopped, its sessions ended or frozen, its settings changed) and each held at the state it
// needs by a lock, a trigger or an event trigger of the test's own: every count of rows the run
// states is what the destination holds, and a rerun with --mode=3 leaves the destination as a
// complete run does (rows, keys, indexes, foreign keys validated, NOT NULL).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "console_test_support.h"

namespace {

using namespace console_test;
using strings = std::vector<std::string>;

// Writer threads the program starts on this machine (as it counts them), and the batches of
// one table it keeps on their way at once: at most four COPY batches of a table, each ending
// at 2 MB of rows (5,103 rows of big, each line 411 bytes); INSERT batches of 1,000 rows, as
// many as the writers hold and queue.
unsigned writers()
{
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}
constexpr int copy_batch = 5103;
constexpr int insert_batch = 1000;

enum class fault {
    lost_server,         // the server stopped (fast shutdown) while batches of big are on their way
    sessions_ended,      // every session of the run ended, the server staying; p's key waits for a lock
    commit_ended,        // the session of a batch held in its COMMIT (a deferred trigger) ended
    commit_kept,         // the same while the COMMIT, done, waits for a standby that never comes
    frozen_writer,       // the session of a writer frozen (SIGSTOP), then SIGINT
    lost_in_validation,  // the server stopped while a foreign key is validated
    lost_in_table_commit,  // the server stopped while the first table's COMMIT waits for a standby
};

struct fault_case {
    const char* name;
    fault kind;
    bool copy;                 // --fast_insert
    const char* table;         // the source's held table (big, k or n)
    int status;                // of the faulted run
    strings said;              // in its error stream
    const char* before_rerun;  // on the destination, before a rerun in mode 3 ("-": no rerun)
};

// A database on the test's own PostgreSQL server, dropped at the end.
class own_db {
public:
    own_db(const own_servers& servers, const std::string& prefix)
        : m_servers(servers), m_name(test_env::unique_name(prefix))
    {
    }
    ~own_db()
    {
        try {
            pqxx::connection c(m_servers.pg_conninfo("postgres"));
            pqxx::nontransaction(c).exec("DROP DATABASE IF EXISTS " + c.quote_name(m_name) + " WITH (FORCE)");
        } catch (...) {
        }
    }
    const std::string& name() const { return m_name; }
    std::string conninfo() const { return m_servers.pg_conninfo(m_name); }
    void create() const
    {
        pqxx::connection c(m_servers.pg_conninfo("postgres"));
        pqxx::nontransaction(c).exec("CREATE DATABASE " + c.quote_name(m_name));
    }
    strings rows(const std::string& sql) const
    {
        pqxx::connection c(conninfo());
        return rows_on(c, sql);
    }
    static strings rows_on(pqxx::connection& c, const std::string& sql)
    {
        strings out;
        for (const auto& row : pqxx::nontransaction(c).exec(sql))
            out.push_back(row[0].is_null() ? std::string("<null>") : row[0].as<std::string>());
        return out;
    }
    std::string value(const std::string& sql) const
    {
        const strings r = rows(sql);
        return r.empty() ? std::string("<none>") : r.front();
    }
    void exec(const std::string& sql) const
    {
        pqxx::connection c(conninfo());
        pqxx::nontransaction(c).exec(sql);
    }
    // The value, or `otherwise` while the database or its table is not there yet.
    std::string value_or(const std::string& sql, const std::string& otherwise) const
    {
        try {
            return value(sql);
        } catch (const std::exception&) {
            return otherwise;
        }
    }

    // What a run leaves in the public schema, compared by content, never by generated names:
    // each table's rows (count and checksum), constraints (kind, definition, validated),
    // indexes and NOT NULL columns.
    strings shape() const
    {
        pqxx::connection c(conninfo());
        strings out;
        for (const std::string& t : rows_on(c, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"))
            out.push_back(t + ": " + rows_on(c, "SELECT count(*) || ' ' || md5(coalesce(string_agg(x::text, ',' "
                                                "ORDER BY x::text), '')) FROM public." + t + " x")
                                         .front());
        for (const char* q :
             {"SELECT conrelid::regclass || ' ' || contype::text || ' ' || pg_get_constraintdef(oid) || ' ' || convalidated "
              "FROM pg_constraint WHERE connamespace = 'public'::regnamespace",
              "SELECT regexp_replace(pg_get_indexdef(indexrelid), 'INDEX \\S+ ON ', 'INDEX ON ') FROM pg_index x "
              "JOIN pg_class c ON c.oid = x.indrelid WHERE c.relnamespace = 'public'::regnamespace",
              "SELECT attrelid::regclass || '.' || attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
              "WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'r' AND a.attnum > 0 AND a.attnotnull"}) {
            strings part = rows_on(c, q);
            std::sort(part.begin(), part.end());
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }

private:
    const own_servers& m_servers;
    std::string m_name;
};

// A session of the test's own that takes a lock and keeps it until release() (or its end).
// The lock is taken on a thread of its own: it may have to wait for other sessions.
class held_lock {
public:
    held_lock(const std::string& conninfo, const std::string& lock)
        : m_thread([this, conninfo, lock] {
              try {
                  pqxx::connection c(conninfo);
                  m_pid = c.backendpid();
                  pqxx::work t(c);
                  t.exec(lock);
                  m_granted = true;
                  while (!m_release)
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  t.commit();
              } catch (const std::exception&) {
                  if (m_pid == 0)
                      m_pid = -1;
              }
          })
    {
        while (m_pid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~held_lock() { release(); }
    void release()
    {
        m_release = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int pid() const { return m_pid; }
    bool granted() const { return m_granted; }

private:
    std::atomic<int> m_pid{0};
    std::atomic<bool> m_granted{false}, m_release{false};
    std::thread m_thread;
};

// A backend frozen by the test (SIGSTOP) goes on again, whatever happens to the test.
class frozen_backend {
public:
    explicit frozen_backend(int pid) : m_pid(pid) { kill(m_pid, SIGSTOP); }
    ~frozen_backend() { kill(m_pid, SIGCONT); }
    int pid() const { return m_pid; }

private:
    int m_pid;
};

class console_faults_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string log;
        ASSERT_TRUE(s_servers.start(log)) << log;
    }
    static void TearDownTestSuite()
    {
        s_sources.clear();
        s_servers.stop();
    }
    // One case of the table below: the run faulted, then what it said checked against the
    // destination, then the rerun.
    void run_case(const fault_case& c);

    // The source of the held table: p, big (referring to p) and later (referring to big) with
    // big in `batches` batches of `batch` rows (every COPY line of big 411 bytes); or k (a key)
    // or n (none), 2,500 rows.
    static void make_source(mysql_source& src, const std::string& table, int batches, int batch)
    {
        if (table == "big") {
            src.exec("CREATE TABLE p (id INT PRIMARY KEY, name VARCHAR(12) NOT NULL, KEY pn (name));"
                     "INSERT INTO p SELECT 9 + seq, CONCAT('p', seq) FROM seq_1_to_50;"
                     "CREATE TABLE big (id INT PRIMARY KEY, p_id INT NOT NULL, pad VARCHAR(400),"
                     " CONSTRAINT big_p FOREIGN KEY (p_id) REFERENCES p (id));"
                     "INSERT INTO big SELECT 100000 + seq, 10 + seq % 50, CONCAT(LPAD(seq % 1000, 4, '0'),"
                     " REPEAT('x', 396)) FROM seq_1_to_" +
                     std::to_string(batches * batch) +
                     ";"
                     "CREATE TABLE later (id INT PRIMARY KEY, big_id INT,"
                     " CONSTRAINT later_big FOREIGN KEY (big_id) REFERENCES big (id));"
                     "INSERT INTO later SELECT seq, 100000 + seq FROM seq_1_to_10");
            return;
        }
        src.exec("CREATE TABLE " + table + (table == "k" ? " (id INT PRIMARY KEY, v INT)" : " (id INT, v INT)") +
                 "; INSERT INTO " + table + " SELECT seq, seq FROM seq_1_to_2500");
    }

    // The source of `table` with `batches` of `batch` rows, made once for every case that asks.
    static const mysql_source& source(const std::string& table, int batches, int batch)
    {
        std::unique_ptr<mysql_source>& made = s_sources[table + " " + std::to_string(batches * batch)];
        if (!made) {
            made = std::make_unique<mysql_source>();
            make_source(*made, table, batches, batch);
        }
        return *made;
    }
    // What a complete run of the source leaves (own_db::shape), made once for every case.
    static const strings& complete_shape(const mysql_source& src, const fault_case& c)
    {
        strings& shape = s_complete[src.name()];
        if (shape.empty()) {
            own_db complete(s_servers, "qcwhole");
            const run_result whole = run_quindrel(run_args(src, complete, c, 0));
            EXPECT_EQ(whole.status, 0) << whole.err;
            shape = complete.shape();
        }
        return shape;
    }

    static strings run_args(const mysql_source& src, const own_db& dst, const fault_case& c, int mode)
    {
        strings args = s_servers.options(false, true) +
                       strings{"--src=" + src.name(), "--dest=" + dst.name(), "--mode=" + std::to_string(mode)};
        if (c.copy)
            args.push_back("--fast_insert");
        return args;
    }

    // Sessions of the run waiting for a lock on big, but for the test's own.
    static int waiting_for_big(const own_db& dst, const std::vector<int>& own)
    {
        std::string not_own;
        for (int pid : own)
            not_own += " AND pid <> " + std::to_string(pid);
        return std::stoi(dst.value_or("SELECT count(*) FROM pg_locks WHERE relation = to_regclass('public.big')"
                                      " AND NOT granted AND pid <> pg_backend_pid()" + not_own,
                                      "0"));
    }

    // Holds big's batches: once big is made, a SHARE lock of the test's holds every batch; once
    // a batch waits on each writer, a second SHARE lock queues behind them and the first goes:
    // those batches are committed and the rest of the table, every row the run has handed on
    // (it waits for them), waits behind the second lock, a batch on each writer. The second
    // lock is returned.
    static std::unique_ptr<held_lock> hold_batches(const own_db& dst, background_run& run)
    {
        std::unique_ptr<pqxx::connection> first;
        EXPECT_TRUE(wait_for([&] {
            if (!run.running())
                return true;
            try {
                if (!first)
                    first = std::make_unique<pqxx::connection>(dst.conninfo());
                return pqxx::nontransaction(*first).exec("SELECT to_regclass('public.big') IS NOT NULL")[0][0].as<bool>();
            } catch (const std::exception&) {
                first.reset();
                return false;
            }
        }));
        if (!first || !run.running())
            return nullptr;
        pqxx::work held(*first);
        held.exec("LOCK TABLE big IN SHARE MODE");
        const int first_pid = first->backendpid();
        const int on_writers = static_cast<int>(writers());
        EXPECT_TRUE(wait_for([&] { return !run.running() || waiting_for_big(dst, {first_pid}) >= on_writers; }));
        auto second = std::make_unique<held_lock>(dst.conninfo(), "LOCK TABLE big IN SHARE MODE");
        EXPECT_TRUE(wait_for([&] { return !run.running() || waiting_for_big(dst, {first_pid}) > on_writers; }));
        held.abort();
        EXPECT_TRUE(wait_for([&] { return second->granted(); }));
        EXPECT_TRUE(wait_for([&] { return !run.running() || waiting_for_big(dst, {second->pid()}) >= on_writers; }));
        return second;
    }

    static int backend_of(const own_db& dst, const std::string& where)
    {
        return std::stoi(dst.value_or("SELECT coalesce(max(pid), 0) FROM pg_stat_activity WHERE datname = "
                                      "current_database() AND pid <> pg_backend_pid() AND " + where,
                                      "0"));
    }

    static void stop_server()
    {
        const int postmaster = s_servers.postmaster_pid();
        ASSERT_EQ(kill(postmaster, SIGINT), 0);  // a fast shutdown: every session ends at once
        ASSERT_TRUE(wait_for([&] { return !process_alive(postmaster); }));
    }

    static inline own_servers s_servers;
    static inline std::map<std::string, std::unique_ptr<mysql_source>> s_sources;
    static inline std::map<std::string, strings> s_complete;
};

// Every "'t': N of its rows were committed" the run states (with ", and whether M more were is
// not known" or " (whether M more were is not known)") against the destination: N rows there,
// or at most M more. How many were stated.
int expect_true_counts(const std::string& err, const own_db& dst)
{
    static const std::regex said(R"('([^']+)': ([0-9]+) of its rows were committed(, and whether ([0-9]+) more were is )"
                                 R"(not known| \(whether ([0-9]+) more were is not known\))?)");
    int stated = 0;
    for (std::sregex_iterator it(err.begin(), err.end(), said), end; it != end; ++it, ++stated) {
        const std::string table = (*it)[1];
        const long committed = std::stol((*it)[2]);
        const long doubt = (*it)[4].matched ? std::stol((*it)[4]) : (*it)[5].matched ? std::stol((*it)[5]) : 0;
        const long there = std::stol(dst.value_or("SELECT count(*) FROM public." + table, "0"));
        EXPECT_GE(there, committed) << table << ": " << err;
        EXPECT_LE(there, committed + doubt) << table << ": " << err;
    }
    return stated;
}

void console_faults_test::run_case(const fault_case& c)
{
    const std::string table = c.table;
    // Big holds a batch on each writer and, after them, every batch the run keeps on its way
    // (held or not, as many rows: the sources are shared by the cases).
    const bool by_copy = c.copy && c.kind != fault::lost_in_validation;
    const int batch = by_copy ? copy_batch : insert_batch;
    const int on_way = by_copy ? static_cast<int>(std::min(4u, 2 * writers())) : static_cast<int>(2 * writers());
    const int batches = static_cast<int>(writers()) + on_way;
    const mysql_source& src = source(table, batches, batch);

    own_db dst(s_servers, "qcfault");
    int mode = 0;
    if (c.kind == fault::commit_ended || c.kind == fault::commit_kept) {
        // The table there, with a trigger that holds the COMMIT of the batch of records 1001 to
        // 2000 once: looping, or by a wait for a standby.
        mode = 3;
        dst.create();
        dst.exec("CREATE TABLE " + table + (table == "k" ? " (id int PRIMARY KEY, v int)" : " (id int, v int)") +
                 "; CREATE SEQUENCE held; CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "IF NEW.id BETWEEN 1001 AND 2000 THEN IF nextval('held') = 1 THEN " +
                 (c.kind == fault::commit_kept ? std::string("PERFORM set_config('synchronous_commit', 'on', true);")
                                               : std::string("LOOP PERFORM pg_sleep(0.05); END LOOP;")) +
                 " END IF; END IF; RETURN NULL; END $$;"
                 "CREATE CONSTRAINT TRIGGER hold AFTER INSERT ON " + table +
                 " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION hold()");
    } else if (c.kind == fault::sessions_ended) {
        // p's primary key waits for an advisory lock of the test's, beside big's batches.
        mode = 3;
        dst.create();
        dst.exec("CREATE FUNCTION hold_key() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "IF current_query() ILIKE '%\"p\"%PRIMARY KEY%' THEN PERFORM pg_advisory_lock_shared(4711); "
                 "PERFORM pg_advisory_unlock_shared(4711); END IF; END $$; CREATE EVENT TRIGGER hold_key ON "
                 "ddl_command_start WHEN TAG IN ('ALTER TABLE') EXECUTE FUNCTION hold_key()");
    } else if (c.kind == fault::lost_in_table_commit) {
        // Every COMMIT of the run's sessions waits for the standby (the servers' own default
        // does not).
        mode = 3;
        dst.create();
        dst.exec("ALTER DATABASE " + dst.name() + " SET synchronous_commit = on");
    } else if (c.kind == fault::lost_in_validation) {
        // A foreign key's validation waits in the destination until the server is stopped.
        mode = 3;
        dst.create();
        dst.exec("CREATE FUNCTION hold_validation() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
                 "IF current_query() ILIKE '%VALIDATE CONSTRAINT%' THEN LOOP PERFORM pg_sleep(0.05); END LOOP; "
                 "END IF; END $$; CREATE EVENT TRIGGER hold_validation ON ddl_command_start WHEN TAG IN "
                 "('ALTER TABLE') EXECUTE FUNCTION hold_validation()");
    }
    // A COMMIT waits for a standby only while the server names one.
    struct standby_named {
        explicit standby_named(bool on) : on(on) { set(on ? "'nobody'" : ""); }
        ~standby_named() { set(""); }
        void set(const std::string& value) const
        {
            if (!on)
                return;
            pqxx::connection a(s_servers.pg_conninfo("postgres"));
            pqxx::nontransaction(a).exec(value.empty() ? "ALTER SYSTEM RESET synchronous_standby_names"
                                                       : "ALTER SYSTEM SET synchronous_standby_names = " + value);
            pqxx::nontransaction(a).exec("SELECT pg_reload_conf()");
            const std::string seen = value.empty() ? "" : "nobody";
            wait_for([&] {
                pqxx::connection b(s_servers.pg_conninfo("postgres"));
                return pqxx::nontransaction(b).exec("SHOW synchronous_standby_names")[0][0].as<std::string>() == seen;
            });
        }
        bool on;
    };
    std::optional<standby_named> standby;
    if (c.kind == fault::commit_kept || c.kind == fault::lost_in_table_commit)
        standby.emplace(true);

    std::unique_ptr<held_lock> on_p;
    if (c.kind == fault::sessions_ended)
        on_p = std::make_unique<held_lock>(dst.conninfo(), "SELECT pg_advisory_lock(4711)");
    scratch dir;
    const strings args = run_args(src, dst, c, mode);
    background_run run(args, dir.path());
    run_result r;
    switch (c.kind) {
    case fault::lost_server: {
        auto second = hold_batches(dst, run);
        ASSERT_TRUE(second && run.running()) << "the run ended first: " << run.wait().err;
        stop_server();
        second.reset();
        r = run.wait();
        ASSERT_TRUE(s_servers.start_pg_again());
        break;
    }
    case fault::sessions_ended: {
        auto second = hold_batches(dst, run);
        ASSERT_TRUE(second && run.running()) << "the run ended first: " << run.wait().err;
        ASSERT_TRUE(wait_for([&] {
            return backend_of(dst, "query LIKE 'ALTER TABLE%PRIMARY KEY%' AND wait_event = 'advisory'") != 0 ||
                   !run.running();
        }));
        dst.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid "
                 "NOT IN (pg_backend_pid(), " + std::to_string(second->pid()) + ", " + std::to_string(on_p->pid()) + ")");
        second.reset();
        r = run.wait();
        break;
    }
    case fault::commit_ended:
    case fault::commit_kept: {
        const std::string held = c.kind == fault::commit_kept ? "wait_event = 'SyncRep'" : "wait_event = 'PgSleep'";
        int pid = 0;
        ASSERT_TRUE(wait_for([&] { return (pid = backend_of(dst, "query = 'COMMIT' AND " + held)) != 0 || !run.running(); }));
        ASSERT_NE(pid, 0) << "the run ended first: " << run.wait().err;
        dst.exec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
        r = run.wait();
        break;
    }
    case fault::frozen_writer: {
        auto second = hold_batches(dst, run);
        ASSERT_TRUE(second && run.running()) << "the run ended first: " << run.wait().err;
        const int writer = std::stoi(dst.value("SELECT max(pid) FROM pg_locks WHERE relation = 'public.big'::regclass"
                                               " AND NOT granted AND pid <> " + std::to_string(second->pid())));
        std::unique_ptr<frozen_backend> frozen = std::make_unique<frozen_backend>(writer);
        second->release();
        // Every other batch is committed: the run waits for the frozen one alone.
        const long others = static_cast<long>(batches - 1) * batch;
        ASSERT_TRUE(wait_for([&] { return std::stol(dst.value("SELECT count(*) FROM big")) >= others; }));
        const auto signalled = std::chrono::steady_clock::now();
        run.signal(SIGINT);
        r = run.wait();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20)) << r.err;
        frozen.reset();
        // Its session learns that its client went, and ends (its rows rolled back).
        EXPECT_TRUE(wait_for([&] { return backend_of(dst, "pid = " + std::to_string(writer)) == 0; }));
        break;
    }
    case fault::lost_in_table_commit: {
        int pid = 0;
        ASSERT_TRUE(wait_for([&] {
            return (pid = backend_of(dst, "query = 'COMMIT' AND wait_event = 'SyncRep'")) != 0 || !run.running();
        }));
        ASSERT_NE(pid, 0) << "the run ended first: " << run.wait().err;
        stop_server();
        r = run.wait();
        ASSERT_TRUE(s_servers.start_pg_again());
        break;
    }
    case fault::lost_in_validation: {
        // The last table made whole but for its key to big, which waits for big's validation.
        ASSERT_TRUE(wait_for([&] {
            return (backend_of(dst, "query ILIKE '%VALIDATE CONSTRAINT%' AND wait_event = 'PgSleep'") != 0 &&
                    dst.value("SELECT count(*) FROM pg_constraint WHERE contype = 'p' AND conrelid = "
                              "to_regclass('public.later')") == "1") ||
                   !run.running();
        }));
        ASSERT_TRUE(run.running()) << "the run ended first: " << run.wait().err;
        stop_server();
        r = run.wait();
        ASSERT_TRUE(s_servers.start_pg_again());
        EXPECT_NE(dst.value("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND NOT convalidated"), "0")
            << "no foreign key was left NOT VALID";
        break;
    }
    }

    standby.reset();
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& part : c.said)
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " in: " << r.err;
    const int stated = expect_true_counts(r.err, dst);
    if (r.err.find("of its rows were committed") != std::string::npos) {
        EXPECT_GT(stated, 0) << r.err;
    }

    if (table != "big") {
        // The table holds every source row once (a batch sent twice would show).
        if (std::string(c.before_rerun) != "-") {
            dst.exec(c.before_rerun);
            const run_result again = run_quindrel(run_args(src, dst, c, 3));
            EXPECT_EQ(again.status, 0) << again.err;
        }
        EXPECT_EQ(dst.value("SELECT count(*) || ' ' || count(DISTINCT id) || ' ' || sum(v) FROM " + table),
                  "2500 2500 3126250");
        return;
    }
    dst.exec(c.before_rerun);
    const run_result again = run_quindrel(run_args(src, dst, c, 3));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(dst.shape(), complete_shape(src, c));
}

// The cases run one after the other on the same servers.
TEST_F(console_faults_test, every_count_stated_is_true_and_a_rerun_completes)
{
    if (std::thread::hardware_concurrency() <= 1)
        GTEST_SKIP() << "a single core has no writer threads";
    const fault_case cases[] = {
        // Batches committed, more on their way, the run waiting for them: the count is theirs.
        fault_case{"lost_server_copy", fault::lost_server, true, "big", 255,
                   {"Lost the connection to the PostgreSQL server while converting table 'big': ",
                    "Not converted: table 'later'.", "Left without some of their keys, indexes or NOT NULL: table 'big'."},
                   ""},
        fault_case{"lost_server_insert", fault::lost_server, false, "big", 255,
                   {"while converting table 'big': ", "Not converted: table 'later'."}, ""},
        // The writers could log in again; the run ends at once all the same, naming p, whose key
        // waited, and big.
        fault_case{"sessions_ended_copy", fault::sessions_ended, true, "big", 255,
                   {"Lost the connection to the PostgreSQL server while converting table 'big': ",
                    "Left without some of their keys, indexes or NOT NULL: tables 'p' and 'big'."},
                   "DROP EVENT TRIGGER hold_key"},
        // Asked after on a new connection: not stored, so sent again by the writer (a table
        // without a key: appended, said once); on the run's own connection the run ends.
        fault_case{"writer_commit_ended", fault::commit_ended, false, "n", 1,
                   {"The table has no primary or unique key to merge on", "Conversion incomplete: 0 rows,"}, "-"},
        fault_case{"own_commit_ended", fault::commit_ended, false, "k", 255,
                   {"'k': 1000 of its rows were committed."}, "DROP TRIGGER hold ON k"},
        // Stored although the answer was lost: counted, never sent twice.
        fault_case{"writer_commit_kept", fault::commit_kept, false, "n", 1,
                   {"Conversion incomplete: 0 rows,"}, "-"},
        // The stop closes the session that does not answer its cancel, and names the table.
        fault_case{"frozen_writer_sigint", fault::frozen_writer, true, "big", 255,
                   {"Stopped by SIGINT while converting table 'big': ", "1 more table was not converted"}, ""},
        // The key left NOT VALID is validated by the rerun; later's key, still to come, is named.
        fault_case{"lost_in_validation", fault::lost_in_validation, true, "big", 255,
                   {"Left without some of their keys, indexes or NOT NULL: tables 'big' and 'later'.",
                    "The conversion was ended."},
                   "DROP EVENT TRIGGER hold_validation"},
        // Whether the table was made is in doubt: the rerun finds out.
        fault_case{"lost_in_table_commit", fault::lost_in_table_commit, true, "big", 255,
                   {"Lost the connection to the PostgreSQL server while converting table 'p': ",
                    "Not converted: tables 'big' and 'later'."},
                   ""}};
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
        // A case that failed half way may have left the server stopped.
        if (!process_alive(s_servers.postmaster_pid())) {
            ASSERT_TRUE(s_servers.start_pg_again());
        }
    }
}

}  // namespace
