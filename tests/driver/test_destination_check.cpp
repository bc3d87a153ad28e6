// Preparing the destination before a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "driver/destination_check.h"
#include "driver/driver_test_support.h"

namespace {

class script_path_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir_template[] = "/tmp/qdrv_destXXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
    }
    void TearDown() override
    {
        std::remove((dir + "/out.sql").c_str());
        std::remove((dir + "/fifo").c_str());
        rmdir((dir + "/sub").c_str());
        rmdir(dir.c_str());
    }
    std::string level1_text(const std::string& path)
    {
        try {
            common_check_dest(tk_utf8_to_unicode(path));
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.get_level(), 1);
            return e.what();
        }
        return "";
    }
    void write_file(const std::string& path) { std::ofstream(path) << "old script"; }
    bool exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    std::string dir;
};

TEST_F(script_path_test, paths_that_cannot_take_a_script_are_refused_with_their_texts)
{
    ::mkdir((dir + "/sub").c_str(), 0700);
    EXPECT_EQ(level1_text(dir + "/sub"), "Destination name should specify a file, not folder.");
    EXPECT_EQ(level1_text(dir + "/missing/out.sql"),
              "Destination path does not exist.\nPlease verify the correct path was given.");
    EXPECT_EQ(level1_text(dir + "/out.sql"), "");
    write_file(dir + "/out.sql");
    ::chmod((dir + "/out.sql").c_str(), 0444);
    EXPECT_EQ(level1_text(dir + "/out.sql"), "Destination name specifies an existing read-only file.");
    EXPECT_TRUE(exists(dir + "/out.sql"));
}

TEST_F(script_path_test, a_device_or_a_pipe_is_never_taken_for_a_script)
{
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir + "/fifo", std::string("/dev/full"), std::string("/dev/null")}) {
        const std::string text = level1_text(path);
        EXPECT_NE(text.find("specifies a device, pipe or socket, not a file. It was left unchanged."),
                  std::string::npos)
            << path << ": " << text;
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(script_path_test, an_existing_writable_script_is_kept_until_the_run_replaces_it)
{
    recording_hooks hooks;
    hooks_scope scope(hooks);
    pelmora_convertor c(convertor_form::console);
    auto my = test_env::mysql();
    c.store_mysql_settings(my.host, my.user, my.password, std::to_string(my.port));
    c.connect_mysql_server();
    c.set_source(L"mysql");  // a source that every server has
    c.b_direct = false;
    c.set_destination(tk_utf8_to_unicode(dir + "/out.sql"));
    for (int mode = 0; mode <= 4; ++mode) {
        write_file(dir + "/out.sql");
        c.set_mode(mode);
        c.check_dest();
        EXPECT_TRUE(exists(dir + "/out.sql")) << "mode " << mode;
    }
    // A mistyped source leaves the old script alone.
    write_file(dir + "/out.sql");
    c.set_source(L"qdrv_no_such_source");
    EXPECT_THROW(c.check_dest(), tk_exception);
    EXPECT_TRUE(exists(dir + "/out.sql"));
}

class live_destination_test : public driver_server_test {};

TEST_F(live_destination_test, an_existing_database_is_dropped_in_mode_0_only)
{
    ensure_dest();
    conv->set_mode(1);
    conv->check_dest();
    EXPECT_TRUE(dest_exists());
    conv->set_mode(0);
    conv->check_dest();
    EXPECT_FALSE(dest_exists());
    // A destination that does not exist is left to the run.
    EXPECT_NO_THROW(conv->check_dest());
}

TEST_F(live_destination_test, a_mistyped_source_never_drops_the_destination)
{
    dest("CREATE TABLE precious (id INTEGER); INSERT INTO precious VALUES (1)");
    conv->set_source(L"qdrv_mistyped_source");
    conv->set_mode(0);
    EXPECT_THROW(conv->check_dest(), tk_exception);
    EXPECT_EQ(rows("SELECT id FROM precious"), std::vector<std::string>{"1"});
    // Nor does the run: it opens the source first and ends abnormally.
    conv->selected_tables = {L"precious"};
    run();
    EXPECT_TRUE(conv->ended_abnormally());
    EXPECT_EQ(rows("SELECT id FROM precious"), std::vector<std::string>{"1"});
}

// The owner of a database may drop it without the right to create one: mode 0 would then drop
// it and fail to make it again, leaving neither. Such a database is left as it was.
TEST_F(live_destination_test, a_database_that_could_not_be_made_again_is_not_dropped)
{
    const std::string role = test_env::unique_name("qdrv_dbowner");
    auto admin = [](const std::string& sql) {
        pqxx::connection c(test_env::pg_conninfo("postgres"));
        pqxx::nontransaction tx(c);
        tx.exec(sql);
    };
    admin("CREATE ROLE " + role + " LOGIN NOCREATEDB PASSWORD 'pw'");
    // The database goes before its owner, whatever the test finds.
    struct cleanup {
        std::function<void(const std::string&)> run;
        std::string role, database;
        ~cleanup()
        {
            try {
                run("DROP DATABASE IF EXISTS \"" + database + "\" WITH (FORCE)");
                run("DROP ROLE IF EXISTS " + role);
            } catch (const std::exception&) {
            }
        }
    } guard{admin, role, dest_name};
    admin("CREATE DATABASE \"" + dest_name + "\" OWNER " + role);
    dest("CREATE TABLE precious (id INTEGER); INSERT INTO precious VALUES (1)");
    conv->pgs_user = role;
    conv->pgs_password = "pw";
    conv->connect_pgs_server("postgres");
    conv->set_mode(0);
    std::string said;
    try {
        conv->check_dest();
    } catch (const tk_exception& e) {
        said = e.what();
    }
    conv.reset();
    EXPECT_NE(said.find("may not create databases"), std::string::npos) << said;
    EXPECT_NE(said.find("left unchanged"), std::string::npos) << said;
    EXPECT_EQ(rows("SELECT id FROM precious"), std::vector<std::string>{"1"});
}

// A run ended just before (its client gone) may still be making the database on the server: a
// rerun finds no database, and by the time it makes one the database is there. It is taken as one
// there before it: made again in mode 0 (the other run's table goes), opened in mode 3.
TEST_F(live_destination_test, a_database_made_meanwhile_by_another_session_is_taken_as_there)
{
    source("CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1)");
    auto admin = [](const std::string& sql) {
        pqxx::connection c(test_env::pg_conninfo("postgres"));
        pqxx::nontransaction tx(c);
        return tx.exec(sql);
    };
    for (const int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        admin("DROP DATABASE IF EXISTS \"" + dest_name + "\" WITH (FORCE)");
        conv->connect_pgs_server("postgres");
        // The run's CREATE DATABASE waits for its template, which a rename held open locks; the
        // other session makes the database from another template meanwhile.
        pqxx::connection holder(test_env::pg_conninfo("postgres"));
        auto hold = std::make_unique<pqxx::work>(holder);
        hold->exec("ALTER DATABASE template1 RENAME TO " + test_env::unique_name("qdrv_held"));
        conv->set_mode(mode);
        conv->selected_tables = {L"t"};
        conv->check_dest();
        std::atomic<bool> ended{false};
        std::thread runner([&] {
            run();
            ended = true;
        });
        const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                                    "query LIKE 'CREATE DATABASE \"" + dest_name + "\"%'";
        {
            pqxx::connection watcher(test_env::pg_conninfo("postgres"));
            pqxx::nontransaction watch(watcher);
            while (!ended && watch.exec(waiting)[0][0].as<int>() == 0) std::this_thread::yield();
        }
        if (ended) {  // the run never reached the database: nothing to meet
            hold->abort();
            runner.join();
            FAIL() << "the run ended before it made the database: " << testing::PrintToString(hooks.reports());
        }
        admin("CREATE DATABASE \"" + dest_name + "\" TEMPLATE template0 ENCODING 'UTF8'");
        dest("CREATE TABLE other_run (id INT)");
        hold->abort();
        runner.join();
        EXPECT_EQ(conv->outcome(), conversion_outcome::completed) << testing::PrintToString(hooks.reports());
        EXPECT_EQ(rows("SELECT id FROM t"), std::vector<std::string>{"1"});
        EXPECT_EQ(dest_table_exists("public", "other_run"), mode == 3);
    }
}

}  // namespace
