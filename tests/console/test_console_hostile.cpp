// The console program given hostile names and mistakes: nothing hidden in a name runs, the exit
// status tells what happened, and a destination is never destroyed by mistake.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console_test_support.h"
#include "support/psql_load.h"

namespace {

using namespace console_test;
using strings = std::vector<std::string>;

class console_hostile_test : public ::testing::Test {
protected:
    strings names() const { return {"--src=" + src.name(), "--dest=" + dst.name()}; }
    strings live() const { return connection_options() + names(); }
    static strings mysql_only()
    {
        strings args = connection_options();
        args.resize(4);
        return args;
    }

    mysql_source src;
    pg_destination dst;
};

TEST_F(console_hostile_test, names_that_try_to_leave_a_script_comment_stay_inert_when_the_script_is_loaded)
{
    // Each name tries another way out of the comments that name it: closing the block comment,
    // opening a nested one (block comments nest), or a line break after which a -- comment ends.
    src.exec("CREATE TABLE `a*/ create table pwned_cmt(a int); /*b` (id INT PRIMARY KEY, v INT);"
             "INSERT INTO `a*/ create table pwned_cmt(a int); /*b` VALUES (1, 2);"
             "CREATE TABLE `c/*` (id INT);"
             "CREATE TABLE `n\ncreate table pwned_nl(a int); --` (id INT);"
             "CREATE TABLE `r\rcreate table pwned_cr(a int); --` (id INT);"
             "CREATE TABLE `*/*/` (id INT);");
    scratch dir;
    const std::string script = dir.file("out.sql");
    const run_result r = run_quindrel(mysql_only() + strings{"--src=" + src.name(), "--dest=" + script, "--dump"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // What reaches the terminal holds no raw control character either.
    EXPECT_NE(r.out.find("Converting table n\\ncreate table pwned_nl(a int); -- (0 records)"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);

    dst.create();
    std::string psql_out;
    ASSERT_EQ(test_env::run_psql(dst.name(), script, psql_out), 0) << psql_out;
    EXPECT_EQ(dst.rows("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename"),
              (strings{"*/*/", "a*/ create table pwned_cmt(a int); /*b", "c/*",
                       "n\ncreate table pwned_nl(a int); --", "r\rcreate table pwned_cr(a int); --"}));
    EXPECT_EQ(dst.value("SELECT v FROM \"a*/ create table pwned_cmt(a int); /*b\""), "2");
}

TEST_F(console_hostile_test, a_table_that_fails_makes_the_run_incomplete)
{
    // Merging into a table of another structure fails that table; the other arrives.
    src.exec("CREATE TABLE good (id INT PRIMARY KEY); INSERT INTO good VALUES (1);"
             "CREATE TABLE clash (id INT PRIMARY KEY, extra INT); INSERT INTO clash VALUES (1, 1);");
    dst.create();
    dst.exec("CREATE TABLE clash (other text)");
    const run_result r = run_quindrel(live() + strings{"--mode=3"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("clash: The structure of data source does not conform"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("Conversion incomplete: 0 rows, 1 tables, 0 indexes, 0 foreign keys and 0 views "
                                "were not converted\n"))
        << r.err;
    EXPECT_EQ(dst.value("SELECT count(*) FROM good"), "1");
}

TEST_F(console_hostile_test, merge_into_a_table_without_a_key_says_so_once)
{
    src.exec("CREATE TABLE loose (v INT); INSERT INTO loose VALUES (1), (2), (3);"
             "CREATE TABLE keyed (id INT PRIMARY KEY); INSERT INTO keyed VALUES (1);");
    ASSERT_EQ(run_quindrel(live()).status, 0);
    for (const char* mode : {"--mode=3", "--mode=4"}) {
        const run_result r = run_quindrel(live() + strings{mode});
        // Rows were appended, not merged: the run says so once and counts it in its exit status.
        EXPECT_EQ(r.status, 1) << mode << r.out << r.err;
        const std::string note = "public.loose: The table has no primary or unique key to merge on: its rows were "
                                 "appended.\n";
        EXPECT_EQ(r.err, "Error:\n" + note +
                             "Conversion incomplete: 0 rows, 0 tables, 0 indexes, 0 foreign keys and 0 views were not "
                             "converted; 1 table's rows were appended, not merged (no key, or NULL in the key)\n")
            << mode;
    }
    EXPECT_EQ(dst.value("SELECT count(*) FROM loose"), "9");
    EXPECT_EQ(dst.value("SELECT count(*) FROM keyed"), "1");
}

// A table list of which the source has nothing, in a file or in a profile's selection.
TEST_F(console_hostile_test, a_mistyped_table_list_leaves_the_destination_untouched)
{
    src.exec("CREATE TABLE orders (id INT PRIMARY KEY); INSERT INTO orders VALUES (1);");
    dst.create();
    dst.exec("CREATE TABLE kept (x int); INSERT INTO kept VALUES (42)");
    scratch dir;
    const std::string list = dir.write("tables.txt", "ordres\n");
    const std::string profile = dir.write("tables.pmr", "[Selected Tables]\nordres\n");
    for (const std::string& selection : {"--tab_file=" + list, "--profile=" + profile}) {
        SCOPED_TRACE(selection);
        const run_result r = run_quindrel(live() + strings{"--mode=0", selection});
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE(r.err.find("None of the listed tables exists in the source database '" + src.name() +
                             "'. The destination was left unchanged."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(dst.value("SELECT x FROM kept"), "42");

        // The same list for a script keeps the earlier script.
        const std::string script = dir.write("out.sql", "earlier script\n");
        const run_result d =
            run_quindrel(mysql_only() + strings{"--src=" + src.name(), "--dest=" + script, "--dump", selection});
        EXPECT_EQ(d.status, 255) << d.out << d.err;
        EXPECT_EQ(read_file(script), "earlier script\n");
    }
    // A destination database that is not there is not made to hold nothing, in any mode; one
    // that is there is told the same.
    pg_destination absent;
    for (const char* mode : {"--mode=1", "--mode=2", "--mode=3", "--mode=4"}) {
        for (const pg_destination* db : {&absent, &dst}) {
            const run_result r = run_quindrel(connection_options() +
                                              strings{"--src=" + src.name(), "--dest=" + db->name(), mode,
                                                      "--tab_file=" + list});
            EXPECT_EQ(r.status, 255) << mode << r.out << r.err;
            EXPECT_NE(r.err.find("None of the listed tables exists"), std::string::npos) << r.err;
        }
        EXPECT_FALSE(absent.exists()) << mode;
        EXPECT_EQ(dst.value("SELECT x FROM kept"), "42");
    }
}

TEST_F(console_hostile_test, a_device_or_a_pipe_as_script_destination_is_refused_and_left_alone)
{
    src.exec("CREATE TABLE t (id INT); INSERT INTO t VALUES (1);");
    scratch dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& dest : {fifo, std::string("/dev/full")}) {
        const run_result r = run_quindrel(mysql_only() + strings{"--src=" + src.name(), "--dest=" + dest, "--dump"});
        EXPECT_EQ(r.status, 255) << dest << r.out << r.err;
        EXPECT_NE(r.err.find("specifies a device, pipe or socket, not a file. It was left unchanged."),
                  std::string::npos)
            << r.err;
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Nothing was left beside the destination either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A script that passes the process's file size limit (ulimit -f) is reported as a full disk is:
// the run ends with its own message, the earlier script stays and nothing is left beside it.
TEST_F(console_hostile_test, a_script_past_the_file_size_limit_is_reported_and_the_earlier_one_kept)
{
    src.exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(200));"
             "INSERT INTO t SELECT seq, REPEAT('x', 200) FROM seq_1_to_2000;");
    scratch dir;
    const std::string script = dir.write("out.sql", "-- the earlier script\n");
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const run_result r = run_quindrel(mysql_only() + strings{"--src=" + src.name(), "--dest=" + script, "--dump"});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(test_env::read_file(script), "-- the earlier script\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(console_hostile_test, a_mysql_password_with_blanks_at_its_ends_is_used_as_given)
{
    src.exec("CREATE TABLE t (id INT); INSERT INTO t VALUES (1);");
    const std::string user = test_env::unique_name("qcblank").substr(0, 30);
    src.exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY ' pw '; GRANT ALL ON `" + src.name() + "`.* TO '" + user +
             "'@'%'");
    strings args = live();
    args[2] = "--mysqlu=" + user;
    args[3] = "--mysqlp= pw ";
    const run_result r = run_quindrel(args);
    src.exec("DROP USER '" + user + "'@'%'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dst.value("SELECT count(*) FROM t"), "1");
}

TEST_F(console_hostile_test, a_missing_ssl_file_is_an_error_before_connecting)
{
    src.exec("CREATE TABLE t (id INT);");
    for (const char* option : {"--ssl_root_cert=", "--ssl_revoc_list="}) {
        const run_result r = run_quindrel(live() + strings{std::string(option) + "/nonexistent/ca.pem"});
        EXPECT_EQ(r.status, 255) << option << r.out << r.err;
        EXPECT_EQ(r.out, "Destination: PostgreSQL database '" + dst.name() +
                             "' (mode 0: overwrite the entire database)\n"
                             "Connecting to MySQL server...done\nConnecting to Postgres server...");
        EXPECT_NE(r.err.find("'/nonexistent/ca.pem' cannot be read: No such file or directory"), std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(dst.exists());
}

// A table list of a hundred thousand names the source lacks: the first 20 are named, the rest
// counted on one line (the count of tables left out stays true), and the program holds no more
// than a few times the list in memory (it held a copy per step of the run).
TEST_F(console_hostile_test, a_long_list_of_missing_tables_is_told_by_its_count)
{
    src.exec("CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);");
    scratch dir;
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "missing_table_with_a_name_of_some_length_" + std::to_string(1000000 + i) + "\n";
    list += "t\n";
    const run_result one = run_quindrel(live() + strings{"--mode=1", "--tab_file=" + dir.write("one.txt", "t\n")});
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    const run_result r = run_quindrel(live() + strings{"--mode=1", "--tab_file=" + dir.write("many.txt", list)});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2 * 20 + 2 + 1) << r.err.substr(0, 3000);
    EXPECT_NE(r.err.find("Table 'missing_table_with_a_name_of_some_length_1000019' does not exist"), std::string::npos);
    EXPECT_NE(r.err.find("Error:\n99980 more listed tables are not tables of the source database '" + src.name() +
                         "' (the first 20 are named above)\n"),
              std::string::npos)
        << r.err.substr(0, 3000);
    EXPECT_TRUE(r.err.ends_with("Conversion incomplete: 0 rows, 100000 tables, 0 indexes, 0 foreign keys and 0 views "
                                "were not converted\n"));
    EXPECT_EQ(dst.value("SELECT count(*) FROM t"), "1");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A name is held as wide text (4 bytes a character) once, beside the file while it is read.
    EXPECT_LT(r.max_rss_kb - one.max_rss_kb, static_cast<long>(10 * list.size() / 1024))
        << one.max_rss_kb << " KB for one name, " << r.max_rss_kb << " KB for " << list.size() << " bytes of names";
#endif
    // One line of 16 MB: held once as wide text, and named by its head (it held three more
    // copies, one of them twice its size, for the message alone).
    const std::string line(16 << 20, 'x');
    const run_result long_line =
        run_quindrel(live() + strings{"--mode=1", "--tab_file=" + dir.write("line.txt", line + "\nt\n")});
    EXPECT_EQ(long_line.status, 1) << long_line.out << long_line.err.substr(0, 3000);
    EXPECT_NE(long_line.err.find("Table '" + line.substr(0, 200) + "...' does not exist"), std::string::npos)
        << long_line.err.substr(0, 3000);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(long_line.max_rss_kb - one.max_rss_kb, static_cast<long>(6 * line.size() / 1024))
        << one.max_rss_kb << " KB for one name, " << long_line.max_rss_kb << " KB for a line of " << line.size();
#endif
}

// Bad inputs of every kind, each with the status, the message and the destination as it was
// (a database holding a table of the user's own, which mode 0 would drop). "@SRC@", "@DST@"
// and "@DIR@" stand for the source, the destination and a scratch folder; an argument that
// starts like a connection option replaces that option.
struct bad_input_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string profile;  // written to @DIR@/run.pmr and given with --profile= when not empty
    int status;
    std::string said;  // part of standard error ("" for none at all)
};
std::ostream& operator<<(std::ostream& os, const bad_input_case& c) { return os << c.name; }

class console_bad_input_test : public console_hostile_test, public ::testing::WithParamInterface<bad_input_case> {
protected:
    std::string placed(std::string text, const scratch& dir) const
    {
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@SRC@", src.name()},
                                          {"@DST@", dst.name()}, {"@DIR@", dir.path()}})
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), value);
        return text;
    }
};

TEST_P(console_bad_input_test, is_refused_with_a_true_message_and_the_destination_untouched)
{
    const bad_input_case& c = GetParam();
    src.exec("CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1); CREATE VIEW v AS SELECT id FROM t;");
    dst.create();
    dst.exec("CREATE TABLE kept (x int); INSERT INTO kept VALUES (42)");
    scratch dir;
    dir.write("views.txt", "v\n");
    // Revocation lists the client library could not load (it would then check against none).
    dir.write("random.crl", std::string("\x8f\x01\xfe\x30\x82\x7a\x00\x13-----BEGIN\x99\xc4", 16));
    dir.write("empty.crl", "");
    dir.write("empty.pmr", "");
    strings args = connection_options();
    const auto option_of = [](const std::string& a) { return a.substr(0, a.find('=') + 1); };
    for (const std::string& given : c.arguments) {
        const std::string argument = placed(given, dir);
        const auto same = std::find_if(args.begin(), args.begin() + 8,
                                       [&](const std::string& a) { return option_of(a) == option_of(argument); });
        if (same != args.begin() + 8)
            *same = argument;
        else
            args.push_back(argument);
    }
    args.push_back("--logfile=" + dir.file("run.log"));
    if (!c.profile.empty())
        args.push_back("--profile=" + dir.write("run.pmr", placed(c.profile, dir)));

    const run_result r = run_quindrel(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err.substr(0, 2000);
    if (c.said.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(placed(c.said, dir)), std::string::npos) << r.err.substr(0, 2000);
    // Names are cut to be read (the usage after a usage error aside); no text is shown raw or
    // with its password.
    EXPECT_LT(r.err.substr(0, r.err.find("\nQUINDREL v")).size(), 1000u);
    EXPECT_EQ(r.err.find("\\t"), std::string::npos) << r.err;
    const std::string log = read_file(dir.file("run.log"));
    for (const std::string* text : {&r.out, &r.err, &log})
        EXPECT_EQ(text->find("s3cret"), std::string::npos) << *text;
    EXPECT_EQ(dst.value("SELECT x FROM kept"), "42");
    pqxx::connection template1(test_env::pg_conninfo("template1"));
    EXPECT_EQ(pqxx::nontransaction(template1).exec("SELECT 1 FROM pg_class WHERE relname IN ('t', 'v')").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, console_bad_input_test,
    ::testing::Values(
        // Section and key names are matched ignoring case: this profile merges (it used to be
        // read as mode 0 and drop the database).
        bad_input_case{"profile_in_another_case", {}, "[generic settings]\nMode=3\nSRC=@SRC@\nDest=@DST@\n", 0, ""},
        // The schema named by a profile is one name, as --schema's is: the tables of a.b would go
        // into schema a under other names.
        bad_input_case{"profile_schema_with_a_dot",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n\n[PostgreSQL Settings]\nschema=Sales.x\n",
                       255,
                       "Invalid schema name 'Sales.x': a schema name is one name and cannot hold a '.'. Nothing was "
                       "touched."},
        bad_input_case{"profile_section_twice",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n\n[GENERIC SETTINGS]\nmode=3\n",
                       255,
                       "cannot be loaded: the section [GENERIC SETTINGS] is given twice (lines 1 and 5). Nothing was "
                       "converted.\n"},
        bad_input_case{"profile_key_twice",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\nmode=3\nMODE=0\n",
                       255,
                       "cannot be loaded: the key 'MODE' is given twice in the section [Generic settings] (lines 4 "
                       "and 5). Nothing was converted.\n"},
        bad_input_case{"mode_twice",
                       {"--src=@SRC@", "--dest=@DST@", "--mode=3", "--mode=0"},
                       "",
                       255,
                       "option --mode is given more than once: give it once. Nothing was converted.\n"},
        bad_input_case{"destination_twice",
                       {"--src=@SRC@", "--dest=@DST@", "--dest=other"},
                       "",
                       255,
                       "option --dest is given more than once"},
        bad_input_case{"connection_uri",
                       {"--src=@SRC@", "--dest=postgresql://postgres:s3cret@localhost/@DST@"},
                       "",
                       255,
                       "The destination 'postgresql://postgres:***@localhost/@DST@' is a connection URI, not a "
                       "database name: give the database name alone with --dest=, and the server"},
        bad_input_case{"connection_uri_in_a_profile",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=postgres://u:s3cret@h/@DST@\n",
                       255,
                       "The destination 'postgres://u:***@h/@DST@' is a connection URI"},
        bad_input_case{"script_name_without_dump",
                       {"--src=@SRC@", "--dest=@DST@.sql"},
                       "",
                       255,
                       "The destination '@DST@.sql' is the name of a script file, not of a database: add --dump"},
        bad_input_case{"empty_mysql_port",
                       {"--src=@SRC@", "--dest=@DST@", "--myport="},
                       "",
                       255,
                       "No port given after --myport=:"},
        bad_input_case{"empty_root_certificate",
                       {"--src=@SRC@", "--dest=@DST@", "--ssl_root_cert="},
                       "",
                       255,
                       "No file named after --ssl_root_cert=:"},
        bad_input_case{"empty_revocation_list",
                       {"--src=@SRC@", "--dest=@DST@", "--ssl_revoc_list="},
                       "",
                       255,
                       "No file named after --ssl_revoc_list=:"},
        bad_input_case{"template_database",
                       {"--src=@SRC@", "--dest=template1"},
                       "",
                       255,
                       "Error:\n'template1' is a template database (new databases are made as copies of it): give the "
                       "name of another database. It was left unchanged.\n"},
        bad_input_case{"template_database_to_merge_into",
                       {"--src=@SRC@", "--dest=template1", "--mode=3"},
                       "",
                       255,
                       "'template1' is a template database"},
        bad_input_case{"view_in_the_table_list",
                       {"--src=@SRC@", "--dest=@DST@", "--tab_file=@DIR@/views.txt"},
                       "",
                       255,
                       "None of the listed tables exists in the source database '@SRC@' ('v' is a view, not a "
                       "table). The destination was left unchanged.\n"},
        bad_input_case{"ten_megabyte_name_in_a_profile",
                       {},
                       "[Generic settings]\ndest=@DST@\nsrc=" + std::string(10'000'000, 'n') + "\n",
                       255,
                       "Source database '" + std::string(200, 'n') +
                           "...' does not exist. The destination was left unchanged.\n"},
        // A key or section no program knows is refused, named by its line, before anything is
        // touched (it was passed over, and mode 0 dropped the destination).
        bad_input_case{"profile_mistyped_key",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\nmdoe=3\n",
                       255,
                       "cannot be loaded: line 4: the section [Generic settings] has no setting 'mdoe'. Nothing was "
                       "converted.\n"},
        bad_input_case{"profile_unknown_section",
                       {"--src=@SRC@", "--dest=@DST@"},
                       "[Generic setting]\nmode=3\n",
                       255,
                       "cannot be loaded: line 1: [Generic setting] is not a section of a profile (its sections are "
                       "[Generic settings], [MySQL settings], [PostgreSQL Settings], [Selected Tables], [Selected "
                       "Views], [Available Queries], [Type Mappings]). Nothing was converted.\n"},
        bad_input_case{"profile_section_with_a_trailing_blank",
                       {"--src=@SRC@", "--dest=@DST@"},
                       "[Generic settings ]\nmode=3\n",
                       255,
                       "cannot be loaded: line 1: [Generic settings ] is not a section of a profile"},
        bad_input_case{"profile_line_without_equals",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n\n[PostgreSQL Settings]\npassword s3cret\n",
                       255,
                       "cannot be loaded: line 6 of the section [PostgreSQL Settings] is not a key=value setting. "
                       "Nothing was converted.\n"},
        // Nothing after the '=' of a mode, a switch or a schema is refused: read as not given, an
        // empty mode was mode 0 and dropped the destination, an empty schema was public.
        bad_input_case{"profile_empty_mode",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\nmode=\n",
                       255,
                       "The profile's mode '' (line 4) is not valid: use a number from 0 to 4."},
        bad_input_case{"profile_empty_switch",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\nmode=1\n[PostgreSQL Settings]\nuse SSL=\n",
                       255,
                       "The profile's 'use SSL' value '' (line 6) is not valid: use 1 (on) or 0 (off)."},
        bad_input_case{"profile_empty_schema",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\nmode=1\n[PostgreSQL Settings]\nschema=\n",
                       255,
                       "The profile's schema '' (line 6) is not valid: give the schema's name, or leave the line out "
                       "to convert into public."},
        // A cut-off profile is no profile of settings: its run went on in mode 0.
        bad_input_case{"empty_profile",
                       {"--src=@SRC@", "--dest=@DST@", "--profile=@DIR@/empty.pmr"},
                       "",
                       255,
                       "cannot be loaded: it holds no [section] (it is empty, or holds only comments or blank lines). "
                       "Nothing was converted.\n"},
        bad_input_case{"profile_of_comments_alone",
                       {"--src=@SRC@", "--dest=@DST@"},
                       "; mode=3\n# kept for later\n",
                       255,
                       "cannot be loaded: it holds no [section]"},
        // A line of the type mappings the program does not understand refuses the profile: the
        // section used to be passed over (a header in another case) or the column kept.
        bad_input_case{"type_mapping_status_not_understood",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n[Type Mappings]\ntables:\n  - name: t\n"
                       "    fields:\n      - name:id\n        status: bogus\n",
                       255,
                       "cannot be loaded: its [Type Mappings] section holds a line the program does not understand. "
                       "Nothing was converted.\n"},
        bad_input_case{"type_mapping_header_in_capitals",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n[Type Mappings]\nTables:\n  - name: t\n"
                       "    new_name: u\n",
                       255,
                       "its [Type Mappings] section holds a line the program does not understand"},
        // Which text the name stands for cannot be told: both were converted, the second under a
        // made-up name.
        bad_input_case{"query_name_twice",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n[Selected Tables]\nq=SELECT 1 AS a\n"
                       "q=SELECT 2 AS b\n",
                       255,
                       "The query 'q' is given twice in the selection of tables: give each query a name of its own. "
                       "The destination was left unchanged.\n"},
        // A query takes its name: the table or view of that name went to a made-up name, and a
        // later run took the query's table for it. Names compare as the destination keeps them.
        bad_input_case{"query_named_like_a_table_of_the_run",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n[Selected Tables]\nt\nT=SELECT 42 AS x\n",
                       255,
                       "The query 'T' has the name of the table 't', which the run converts too: give the query a "
                       "name of its own. The destination was left unchanged.\n"},
        bad_input_case{"query_named_like_a_selected_view",
                       {},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n[Selected Tables]\nt\nv=SELECT 5 AS k\n"
                       "[Selected Views]\nv=x\n",
                       255,
                       "The query 'v' has the name of the view 'v', which the run converts too"},
        bad_input_case{"query_named_like_a_view_of_views_option",
                       {"--views"},
                       "[Generic settings]\nsrc=@SRC@\ndest=@DST@\n[Selected Tables]\nv=SELECT 5 AS k\n",
                       255,
                       "The query 'v' has the name of the view 'v', which the run converts too"},
        bad_input_case{"profile_password_before_any_section",
                       {},
                       "password=s3cret\n[Generic settings]\nsrc=@SRC@\ndest=@DST@\n",
                       255,
                       "cannot be loaded: line 1 comes before the first [section] header. Nothing was converted.\n"},
        // Hidden as the client library reads the value: to its end, past an escaped blank.
        bad_input_case{"connection_string_with_an_escaped_blank",
                       {"--src=@SRC@", "--dest=dbname=@DST@ password=a\\ s3cret user=u"},
                       "",
                       255,
                       "The destination 'dbname=@DST@ password=*** user=u' is a connection string"},
        bad_input_case{"empty_pg_port",
                       {"--src=@SRC@", "--dest=@DST@", "--pgport="},
                       "",
                       255,
                       "No port given after --pgport=: give the PostgreSQL server's port, or leave the option out "
                       "for 5432. Nothing was converted.\n"},
        bad_input_case{"option_without_equals",
                       {"--src", "@SRC@", "--dest=@DST@"},
                       "",
                       255,
                       "option --src needs =value\n"},
        bad_input_case{"password_option_without_equals",
                       {"--src=@SRC@", "--dest=@DST@", "--posgsp", "s3cret"},
                       "",
                       255,
                       "option --posgsp needs =value\n"},
        bad_input_case{"revocation_list_of_random_bytes",
                       {"--src=@SRC@", "--dest=@DST@", "--ssl_revoc_list=@DIR@/random.crl"},
                       "",
                       255,
                       "The SSL certificate revocation list '@DIR@/random.crl' is not a certificate revocation list"},
        bad_input_case{"empty_revocation_list_file",
                       {"--src=@SRC@", "--dest=@DST@", "--ssl_revoc_list=@DIR@/empty.crl"},
                       "",
                       255,
                       "The SSL certificate revocation list '@DIR@/empty.crl' is not a certificate revocation list"},
        // The server's own text, its line break shown as a blank and its tab as a tab.
        bad_input_case{"server_message_with_a_tab",
                       {"--src=@SRC@", "--dest=@DST@", "--pgport=1"},
                       "",
                       255,
                       "port 1 failed: Connection refused \tIs the server running"}),
    [](const auto& info) { return std::string(info.param.name); });

// A TCP relay in front of a test server that cuts a connection (closes both of its ends,
// forwarding nothing more) the time after `skip` times its client sent bytes holding `marker`:
// the program loses that server at exactly the statement that names it.
class cutting_relay {
public:
    cutting_relay(int server_port, std::string marker, int skip)
        : m_server_port(server_port), m_marker(std::move(marker)), m_skip(skip)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &size) != 0 ||
            ::pipe2(m_wake, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot set up the relay");
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~cutting_relay()
    {
        (void)!::write(m_wake[1], "x", 1);
        m_thread.join();
        ::close(m_listen);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    cutting_relay(const cutting_relay&) = delete;
    cutting_relay& operator=(const cutting_relay&) = delete;

    int port() const { return m_port; }
    bool has_cut() const { return m_cut.load(); }

private:
    struct link {
        int client;
        int server;
        std::string sent;  // the client's latest bytes, enough to find the marker across reads
    };

    static int connect_to(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    static bool write_all(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // Whether this read of the client's is the one to cut at.
    bool cuts_here(link& l, const char* data, std::size_t size)
    {
        if (m_cut.load())
            return false;
        l.sent.append(data, size);
        for (std::size_t at; (at = l.sent.find(m_marker)) != std::string::npos;) {
            if (m_skip-- == 0)
                return true;
            l.sent.erase(0, at + m_marker.size());
        }
        if (l.sent.size() > m_marker.size())
            l.sent.erase(0, l.sent.size() - m_marker.size());
        return false;
    }
    void serve()
    {
        std::vector<link> links;
        char buffer[65536];
        for (;;) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            for (const link& l : links) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[1].revents != 0)
                break;
            std::vector<bool> closed(links.size(), false);
            for (std::size_t i = 0; i < links.size(); ++i) {
                for (int from_server = 0; from_server < 2 && !closed[i]; ++from_server) {
                    if (!(fds[2 + 2 * i + from_server].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    link& l = links[i];
                    const ssize_t n = ::read(from_server ? l.server : l.client, buffer, sizeof buffer);
                    bool end = n <= 0;
                    if (!end && !from_server && cuts_here(l, buffer, static_cast<std::size_t>(n))) {
                        m_cut.store(true);
                        end = true;
                    }
                    if (!end)
                        end = !write_all(from_server ? l.client : l.server, buffer, static_cast<std::size_t>(n));
                    if (end) {
                        ::close(l.client);
                        ::close(l.server);
                        closed[i] = true;
                    }
                }
            }
            for (std::size_t i = links.size(); i-- > 0;)
                if (closed[i])
                    links.erase(links.begin() + static_cast<std::ptrdiff_t>(i));
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connect_to(m_server_port) : -1;
                if (server >= 0)
                    links.push_back({client, server, std::string()});
                else if (client >= 0)
                    ::close(client);
            }
        }
        for (const link& l : links) {
            ::close(l.client);
            ::close(l.server);
        }
    }

    int m_server_port;
    std::string m_marker;
    int m_skip;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_cut{false};
    std::thread m_thread;  // last: started once the members it reads exist
};

struct lost_case {
    const char* name;
    bool mysql;        // which server is lost
    const char* mode;  // the run's --mode=
    int skip;          // statements naming the database that pass before the cut
    const char* said;
};
std::ostream& operator<<(std::ostream& os, const lost_case& c) { return os << c.name; }

class console_lost_before_tables_test : public console_hostile_test,
                                         public ::testing::WithParamInterface<lost_case> {};

// A server that goes away before the first table is named as one that goes away during a table
// is (the client library's own text said neither which server nor that the run had ended),
// and the destination stays as it was.
TEST_P(console_lost_before_tables_test, the_run_says_which_server_was_lost)
{
    const lost_case& c = GetParam();
    src.exec("CREATE TABLE t (id INT PRIMARY KEY); INSERT INTO t VALUES (1);");
    dst.create();
    dst.exec("CREATE TABLE kept (x int); INSERT INTO kept VALUES (42)");
    // The source's name first goes to MySQL when the program asks for the database, the
    // destination's to PostgreSQL when it asks what the destination is.
    cutting_relay relay(c.mysql ? test_env::mysql().port : test_env::pg().port, c.mysql ? src.name() : dst.name(),
                        c.skip);
    strings args = live() + strings{std::string("--mode=") + c.mode};
    args[c.mysql ? 1 : 5] = (c.mysql ? "--myport=" : "--pgport=") + std::to_string(relay.port());
    const run_result r = run_quindrel(args);
    EXPECT_TRUE(relay.has_cut());
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.err, std::string("Error:\n") + c.said + "\n") << r.out;
    EXPECT_EQ(dst.value("SELECT x FROM kept"), "42");
    EXPECT_EQ(dst.value("SELECT count(*) FROM pg_tables WHERE tablename = 't'"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    cases, console_lost_before_tables_test,
    ::testing::Values(lost_case{"mysql_while_the_destination_is_checked", true, "0", 0,
                                "Lost the connection to the MySQL server before any table was converted: the "
                                "destination was left unchanged. The conversion was ended."},
                      lost_case{"mysql_when_the_run_opens_the_source", true, "3", 1,
                                "Lost the connection to the MySQL server before any table was converted. The "
                                "conversion was ended."},
                      lost_case{"postgresql_while_the_destination_is_checked", false, "0", 0,
                                "Lost the connection to the PostgreSQL server before any table was converted. The "
                                "conversion was ended."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
