// The table finisher builds keys on its own connection: steps in order, a refused
// step kept for the run's thread with the server's text while the later ones still
// run; a step whose session is ended is a failure of its own table, the later steps
// run on a new connection, or each is a failure of its own table when none opens. With
// several connections a table's index builds run side by side, its other steps in order.
// A step of two tables (a foreign key) keeps its order among the steps of both; a step the
// run can do itself is handed back, not failed, when its session ends or the run drops it.
#include <gtest/gtest.h>

#include <thread>

#include "pg_target/pgs_table_finisher.h"
#include "pgs_live_fixture.h"

namespace {

// An advisory lock the test holds while a step waits for it (advisory locks are the
// database's: each test program has a database of its own).
constexpr int held_lock = 4151;

pgs_finish_step step(const std::string& sql, const std::string& before = std::string(),
                     const std::wstring& table = L"f")
{
    pgs_finish_step s;
    s.table = table;
    s.what = L"Index of table '" + table + L"'";
    s.before = before;
    s.sql = sql;
    s.failure_prefix = "Cannot create index: ";
    return s;
}

// A finisher with `connections` sessions alike, as the database opens them.
std::unique_ptr<pgs_table_finisher> finisher_on(const std::string& conninfo, unsigned connections = 1)
{
    return std::make_unique<pgs_table_finisher>(
        pgs_open_connections(conninfo, connections, pgs_table_finisher::finisher_connection));
}

class table_finisher_test : public pgs_live_suite {
protected:
    std::unique_ptr<pgs_table_finisher> make()
    {
        return finisher_on(engine().connection()->conninfo() + " dbname=" + s_db_name);
    }
};

TEST_F(table_finisher_test, refused_step_is_kept_and_the_later_ones_run)
{
    sql("DROP TABLE IF EXISTS fin_a; CREATE TABLE fin_a (id int, v int); INSERT INTO fin_a VALUES (1, 1), (1, 2)");
    auto finisher = make();
    std::vector<pgs_finish_step> steps;
    steps.push_back(step("ALTER TABLE fin_a ADD CONSTRAINT fin_a_pk PRIMARY KEY (id)",
                         "DROP INDEX IF EXISTS public.fin_a_pk"));
    steps.push_back(step("CREATE INDEX fin_a_v ON fin_a (v)", "DROP INDEX IF EXISTS public.no_such_index"));
    steps.push_back(step("ALTER TABLE fin_a ALTER COLUMN v SET NOT NULL"));
    finisher->submit(std::move(steps));
    const auto failures = finisher->wait();
    ASSERT_EQ(failures.size(), 1u);
    const udb_failure& f = failures[0].failure;
    EXPECT_EQ(f.object, L"Index of table 'f'");
    EXPECT_EQ(f.kind, udb_failure_kind::index);
    EXPECT_FALSE(failures[0].lost);
    EXPECT_NE(f.text.find("Cannot create index: "), std::string::npos) << f.text;
    EXPECT_NE(f.text.find("duplicate"), std::string::npos) << f.text;
    EXPECT_EQ(f.sqlstate, "23505");
    EXPECT_EQ(f.statement, "ALTER TABLE fin_a ADD CONSTRAINT fin_a_pk PRIMARY KEY (id)");
    EXPECT_EQ(sql1("SELECT count(*) FROM pg_indexes WHERE tablename = 'fin_a'"), "1");
    EXPECT_EQ(sql1("SELECT attnotnull::text FROM pg_attribute WHERE attrelid = 'fin_a'::regclass AND attname = 'v'"),
              "true");
    EXPECT_TRUE(finisher->collect().empty());
}

TEST_F(table_finisher_test, a_step_lost_with_its_session_fails_under_its_own_table)
{
    const std::string role = test_env::unique_name("fin_role");
    sql("CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD 'pw'");
    struct {
        const char* name;
        bool logins_refused;  // the finisher's role may no longer log in once its session ends
    } cases[] = {{"reconnected", false}, {"cannot_reconnect", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DROP TABLE IF EXISTS fin_b, fin_c; CREATE TABLE fin_b (id int); CREATE TABLE fin_c (id int);"
            "ALTER ROLE " + role + " LOGIN");
        auto finisher = finisher_on(test_env::pg_conninfo(s_db_name) + " user=" + role + " password=pw");
        if (c.logins_refused) sql("ALTER ROLE " + role + " NOLOGIN");
        std::vector<pgs_finish_step> steps;
        // fin_b's first step ends its own session; fin_b's index and fin_c's keys follow.
        steps.push_back(step("SELECT pg_terminate_backend(pg_backend_pid())", "", L"public.fin_b"));
        steps.push_back(step("CREATE INDEX fin_b_1 ON fin_b (id)", "", L"public.fin_b"));
        steps.push_back(step("CREATE INDEX fin_c_1 ON fin_c (id)", "", L"public.fin_c"));
        steps.push_back(step("ALTER TABLE fin_c ADD CONSTRAINT fin_c_pk PRIMARY KEY (id)", "", L"public.fin_c"));
        finisher->submit(std::move(steps));
        const auto failures = finisher->wait();

        std::vector<std::wstring> tables;
        for (const auto& f : failures) {
            EXPECT_TRUE(f.lost) << f.failure.text;
            EXPECT_EQ(f.failure.object, L"Index of table '" + f.failure.table + L"'");
            EXPECT_EQ(f.failure.text.rfind("Cannot create index: ", 0), 0u) << f.failure.text;
            // Said as what happened, never in the client library's words for a closed socket.
            EXPECT_NE(f.failure.text.find("the connection to the server was lost"), std::string::npos)
                << f.failure.text;
            EXPECT_EQ(f.failure.text.find("not connected"), std::string::npos) << f.failure.text;
            tables.push_back(f.failure.table);
        }
        const std::string built = sql1("SELECT count(*) FROM pg_indexes WHERE tablename IN ('fin_b', 'fin_c')");
        if (c.logins_refused) {
            // Nothing more was built: every step is a failure, under its own table.
            EXPECT_EQ(tables, (std::vector<std::wstring>{L"public.fin_b", L"public.fin_b", L"public.fin_c",
                                                          L"public.fin_c"}));
            EXPECT_EQ(built, "0");
        } else {
            // Only the step whose session ended; the rest were built on a new connection.
            EXPECT_EQ(tables, std::vector<std::wstring>{L"public.fin_b"});
            EXPECT_EQ(built, "3");
        }
        finisher.reset();
    }
    sql("DROP ROLE " + role);
}

TEST_F(table_finisher_test, index_builds_run_side_by_side_and_the_other_steps_keep_their_order)
{
    sql("DROP TABLE IF EXISTS fin_log, fin_d; DROP SEQUENCE IF EXISTS fin_seq;"
        "CREATE TABLE fin_log (step text, at bigint); CREATE SEQUENCE fin_seq;"
        "CREATE TABLE fin_d (id int); INSERT INTO fin_d VALUES (1), (1)");
    auto finisher = finisher_on(engine().connection()->conninfo() + " dbname=" + s_db_name, 3);
    ASSERT_EQ(finisher->connections(), 3u);
    auto logged = [](const std::string& name) {
        return "INSERT INTO fin_log VALUES ('" + name + "', nextval('fin_seq'));";
    };
    auto on = [](pgs_finish_step s, const std::string& target, bool side) {
        s.target = target;
        s.side_by_side = side;
        return s;
    };
    std::vector<pgs_finish_step> steps;
    steps.push_back(on(step(logged("first")), "t1", false));
    // Built only while the next step runs beside it: it waits until it sees that one (a serial
    // finisher, which never starts it, fails the step after two minutes, however loaded the
    // machine). The server keeps one picture of the other sessions for a whole transaction:
    // clear it on every turn, or a step started after the first look is never seen.
    steps.push_back(on(step("DO $$ DECLARE until timestamptz := clock_timestamp() + interval '120 s'; BEGIN "
                            "WHILE clock_timestamp() < until LOOP PERFORM pg_stat_clear_snapshot(); "
                            "IF EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE "
                            "'%' || 'beside' || '_me%') THEN " +
                            logged("a") + " RETURN; END IF; PERFORM pg_sleep(0.01); END LOOP; "
                            "RAISE 'ran alone'; END $$"),
                       "t1", true));
    // Runs until the step before it has seen it, however late that one starts (it has seen it
    // once its line is there: its transaction commits right after).
    steps.push_back(on(step("DO $$ DECLARE until timestamptz := clock_timestamp() + interval '120 s'; BEGIN "
                            "WHILE clock_timestamp() < until LOOP EXIT WHEN EXISTS (SELECT 1 FROM fin_log WHERE step = "
                            "'a'); PERFORM pg_sleep(0.01); END LOOP; " +
                            logged("b") + " END $$ /* beside_me */"),
                       "t1", true));
    steps.push_back(on(step(logged("last")), "t1", false));
    steps.push_back(on(step(logged("other table")), "t2", true));
    // A primary key made of its unique index: when the index fails, the key is not tried.
    pgs_finish_step pk = on(step("CREATE UNIQUE INDEX fin_d_pk ON fin_d (id)"), "fin_d", true);
    pk.what = L"Primary key 'fin_d_pk' of table 'fin_d'";
    pgs_finish_step attach = on(pk, "fin_d", false);
    attach.sql = "ALTER TABLE fin_d ADD CONSTRAINT fin_d_pk PRIMARY KEY USING INDEX fin_d_pk";
    attach.completes_earlier = true;
    steps.push_back(pk);
    steps.push_back(attach);
    finisher->submit(std::move(steps));
    const auto failures = finisher->wait();

    ASSERT_EQ(failures.size(), 1u) << failures[0].failure.text;
    EXPECT_EQ(failures[0].failure.statement, "CREATE UNIQUE INDEX fin_d_pk ON fin_d (id)");
    EXPECT_EQ(failures[0].failure.sqlstate, "23505");
    const auto order = sql("SELECT step FROM fin_log WHERE step <> 'other table' ORDER BY at");
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), "first");
    EXPECT_EQ(order.back(), "last");
    EXPECT_EQ(sql1("SELECT count(*) FROM fin_log WHERE step = 'other table'"), "1");
}

TEST_F(table_finisher_test, a_key_waits_for_the_steps_of_both_its_tables_and_one_already_there_is_kept)
{
    sql("DROP TABLE IF EXISTS fin_log, fin_kid, fin_par; DROP SEQUENCE IF EXISTS fin_seq;"
        "CREATE TABLE fin_log (step text, at bigint); CREATE SEQUENCE fin_seq;"
        "CREATE TABLE fin_par (id int PRIMARY KEY); CREATE TABLE fin_kid (id int, par int);"
        "INSERT INTO fin_par VALUES (1); INSERT INTO fin_kid VALUES (1, 1), (2, 9)");
    auto finisher = finisher_on(engine().connection()->conninfo() + " dbname=" + s_db_name, 3);
    auto logged = [](const std::string& name) {
        return "INSERT INTO fin_log VALUES ('" + name + "', nextval('fin_seq'));";
    };
    auto key = [&](const std::string& name, const std::string& sql) {
        pgs_finish_step s = step(logged(name) + sql, "", L"fin_kid");
        s.target = "fin_kid";
        s.more_targets = {"fin_par", "(keys)"};
        s.kind = udb_failure_kind::foreign_key;
        s.what = L"Foreign key '" + tk_utf8_to_unicode(name) + L"'";
        s.exists_sqlstate = "42710";
        s.returnable = true;
        return s;
    };
    const std::string add = "ALTER TABLE fin_kid ADD CONSTRAINT fin_kid_par FOREIGN KEY (par) REFERENCES fin_par (id)";
    std::vector<pgs_finish_step> steps;
    // The referenced table's slow step, given first, on another connection.
    steps.push_back(step("SELECT pg_sleep(0.3); " + logged("par"), "", L"fin_par"));
    steps.push_back(key("refused", add));  // a row of fin_kid refers to no row
    steps.push_back(step(logged("kid cleaned") + "DELETE FROM fin_kid WHERE par = 9", "", L"fin_kid"));
    steps.push_back(key("made", add));
    steps.push_back(key("there already", add));
    finisher->submit(std::move(steps));
    const auto failures = finisher->wait();

    // A refused step's own line goes with its transaction; that the refusal came before the
    // cleaning, the key after it, shows in the failure below.
    EXPECT_EQ(sql("SELECT step FROM fin_log ORDER BY at"), (std::vector<std::string>{"par", "kid cleaned", "made"}));
    // The refusal is a failure as any other (not handed back); the key already there is none.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].failure.object, L"Foreign key 'refused'");
    EXPECT_EQ(failures[0].failure.kind, udb_failure_kind::foreign_key);
    EXPECT_EQ(failures[0].failure.sqlstate, "23503");
    EXPECT_FALSE(failures[0].returned);
    EXPECT_EQ(sql1("SELECT count(*) FROM pg_constraint WHERE conname = 'fin_kid_par'"), "1");

    // Settled: every step of the table run, none failed; a key naming a table among its
    // more_targets does not hold that table back.
    EXPECT_TRUE(finisher->settled("fin_par"));
    EXPECT_FALSE(finisher->settled("fin_kid")) << "its refused key";
    EXPECT_TRUE(finisher->settled("fin_other"));
    // A step still running is not settled: it waits for a lock the test holds until then.
    sql("SELECT pg_advisory_lock(" + std::to_string(held_lock) + ")");
    std::vector<pgs_finish_step> slow;
    slow.push_back(key("slow", "SELECT pg_advisory_xact_lock(" + std::to_string(held_lock) + ")"));
    slow.back().target = "fin_third";
    finisher->submit(std::move(slow));
    EXPECT_FALSE(finisher->settled("fin_third"));
    EXPECT_TRUE(finisher->settled("fin_par"));
    sql("SELECT pg_advisory_unlock(" + std::to_string(held_lock) + ")");
    EXPECT_TRUE(finisher->wait().empty());
    EXPECT_TRUE(finisher->settled("fin_third"));
}

// A foreign key added NOT VALID, then validated beside the validations of other keys of the
// same referenced table: one whose rows fail is reported as when it is added whole and is
// dropped again; one an ended run left there NOT VALID is validated the same way (kept when its
// rows hold, reported and dropped when they do not), and is never taken back as the run's own;
// a validation not started goes when the run stops, and so does its key.
TEST_F(table_finisher_test, a_key_added_not_valid_is_validated_or_dropped_again)
{
    sql("DROP TABLE IF EXISTS fin_kid_ok, fin_kid_bad, fin_kid_old, fin_kid_was, fin_kid_stop, fin_vpar;"
        "CREATE TABLE fin_vpar (id int PRIMARY KEY); INSERT INTO fin_vpar VALUES (1), (2);"
        "CREATE TABLE fin_kid_ok (par int); INSERT INTO fin_kid_ok VALUES (1), (2);"
        "CREATE TABLE fin_kid_bad (par int); INSERT INTO fin_kid_bad VALUES (1), (9);"
        "CREATE TABLE fin_kid_old (par int); INSERT INTO fin_kid_old VALUES (7);"
        "ALTER TABLE fin_kid_old ADD CONSTRAINT fin_kid_old_par FOREIGN KEY (par) REFERENCES fin_vpar (id) NOT VALID;"
        "CREATE TABLE fin_kid_was (par int); INSERT INTO fin_kid_was VALUES (2);"
        "ALTER TABLE fin_kid_was ADD CONSTRAINT fin_kid_was_par FOREIGN KEY (par) REFERENCES fin_vpar (id) NOT VALID;"
        "CREATE TABLE fin_kid_stop (par int); INSERT INTO fin_kid_stop VALUES (1)");
    auto finisher = finisher_on(engine().connection()->conninfo() + " dbname=" + s_db_name, 2);
    auto key = [](const std::string& kid, const std::string& extra = std::string()) {
        const std::string whole = "ALTER TABLE " + kid + " ADD CONSTRAINT " + kid + "_par FOREIGN KEY (par) "
                                  "REFERENCES fin_vpar (id)";
        pgs_finish_step add = step(whole + " NOT VALID", "", tk_utf8_to_unicode(kid));
        add.target = kid;
        add.more_targets = {"fin_vpar", "(keys)"};
        add.kind = udb_failure_kind::foreign_key;
        add.what = L"Foreign key '" + tk_utf8_to_unicode(kid) + L"_par'";
        add.failure_prefix = "Cannot create foreign key: ";
        add.exists_sqlstate = "42710";
        add.returnable = true;
        add.reported_sql = whole;
        add.take_back = "ALTER TABLE " + kid + " DROP CONSTRAINT " + kid + "_par";
        const pgs_finish_step validate =
            pgs_validation_step(add, extra + "ALTER TABLE " + kid + " VALIDATE CONSTRAINT " + kid + "_par");
        return std::vector<pgs_finish_step>{add, validate};
    };
    for (const char* kid : {"fin_kid_ok", "fin_kid_bad", "fin_kid_old", "fin_kid_was"}) finisher->submit(key(kid));
    const auto failures = finisher->wait();
    ASSERT_EQ(failures.size(), 2u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const std::string kid = i == 0 ? "fin_kid_bad" : "fin_kid_old";
        const udb_failure& f = failures[i].failure;
        EXPECT_EQ(f.object, L"Foreign key '" + tk_utf8_to_unicode(kid) + L"_par'");
        EXPECT_EQ(f.sqlstate, "23503");
        EXPECT_FALSE(failures[i].returned);
        EXPECT_EQ(f.statement, "ALTER TABLE " + kid + " ADD CONSTRAINT " + kid +
                                   "_par FOREIGN KEY (par) REFERENCES fin_vpar (id)");
        EXPECT_NE(f.text.find("violates foreign key constraint \"" + kid + "_par\""), std::string::npos) << f.text;
    }
    EXPECT_EQ(sql("SELECT conname || ' ' || convalidated::text FROM pg_constraint WHERE confrelid = 'fin_vpar'::regclass "
                  "ORDER BY 1"),
              (std::vector<std::string>{"fin_kid_ok_par true", "fin_kid_was_par true"}));
    // Taken back when the run stops: the key made and validated, not the one dropped again.
    auto back = finisher->take_back_statements();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].second, "ALTER TABLE fin_kid_ok DROP CONSTRAINT fin_kid_ok_par");

    // The run stops while a step of the table given after the key holds its validation back
    // (it waits for a lock this test holds): the validation is dropped, its key taken back.
    sql("SELECT pg_advisory_lock(4107)");
    auto stop = key("fin_kid_stop");
    std::vector<pgs_finish_step> steps{stop[0]};
    steps.push_back(step("SELECT pg_advisory_lock(4107), pg_advisory_unlock(4107)", "", L"fin_kid_stop"));
    steps.back().target = "fin_kid_stop";
    steps.push_back(stop[1]);
    finisher->submit(std::move(steps));
    while (sql1("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") != "1")
        std::this_thread::yield();
    finisher->drop_returnable();
    sql("SELECT pg_advisory_unlock(4107)");
    EXPECT_TRUE(finisher->wait().empty());
    EXPECT_EQ(sql1("SELECT convalidated::text FROM pg_constraint WHERE conname = 'fin_kid_stop_par'"), "false");
    back = finisher->take_back_statements();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].second, "ALTER TABLE fin_kid_stop DROP CONSTRAINT fin_kid_stop_par");
}

TEST_F(table_finisher_test, a_returnable_step_is_handed_back_when_its_session_ends_or_the_run_drops_it)
{
    sql("DROP TABLE IF EXISTS fin_never");
    auto finisher = make();
    auto returnable = [](const std::string& sql, const std::string& target) {
        pgs_finish_step s = step(sql, "", tk_utf8_to_unicode(target));
        s.target = target;
        s.returnable = true;
        return s;
    };
    std::vector<pgs_finish_step> steps;
    steps.push_back(returnable("SELECT pg_terminate_backend(pg_backend_pid())", "fin_t"));
    finisher->submit(std::move(steps));
    auto back = finisher->wait();
    steps.clear();
    // The first step holds the one connection until the test lets it go, after dropping the
    // second, which is still waiting for the connection then.
    sql("SELECT pg_advisory_lock(" + std::to_string(held_lock) + ")");
    steps.push_back(step("SELECT pg_advisory_xact_lock(" + std::to_string(held_lock) + ")", "", L"fin_u"));
    steps.push_back(returnable("CREATE TABLE fin_never (id int)", "fin_v"));
    finisher->submit(std::move(steps));
    finisher->drop_returnable();
    sql("SELECT pg_advisory_unlock(" + std::to_string(held_lock) + ")");
    for (auto& f : finisher->wait()) back.push_back(std::move(f));

    ASSERT_EQ(back.size(), 2u);
    for (const auto& f : back) EXPECT_TRUE(f.returned) << tk_unicode_to_utf8(f.failure.table);
    // The step whose session ended, then the one never started.
    EXPECT_EQ(back[0].failure.table, L"fin_t");
    EXPECT_TRUE(back[0].lost);
    EXPECT_EQ(back[1].failure.table, L"fin_v");
    EXPECT_FALSE(back[1].lost);
    EXPECT_EQ(sql1("SELECT count(*) FROM pg_class WHERE relname = 'fin_never'"), "0");
    // Handed back is not failed: the tables stay settled.
    EXPECT_TRUE(finisher->settled("fin_t"));
    EXPECT_TRUE(finisher->settled("fin_v"));
}

}  // namespace
