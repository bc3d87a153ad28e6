// A rerun into the destination of an earlier run gives every table, index, key constraint and
// sequence the name the first run gave it, in every mode: a table overwritten in mode 1 takes
// back the names its dropped predecessor held, while a name that another table of the
// destination holds still makes the run's index take a name of its own. So does a script,
// loaded once or again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console_test_support.h"
#include "support/psql_load.h"

namespace {

using namespace console_test;
using strings = std::vector<std::string>;

// Every MySQL primary key is called PRIMARY, and two tables have an index ix_n: the first
// run numbers them. q's index is named like an index of the user's own table. The long tables
// (two of them, the same in their first 63 bytes, with an index and a view alike too) and a key
// column arrive under names the server can keep, and the view v"p, which reads p, as v_p. The
// FULLTEXT indexes search the words of their text (one expression): a merge finds them there.
const char* const source_tables =
    "CREATE TABLE p (id INT PRIMARY KEY, code VARCHAR(10), n INT, UNIQUE KEY uq_code (code), KEY ix_n (n));"
    "CREATE TABLE c (id INT AUTO_INCREMENT PRIMARY KEY, pid INT, n INT, KEY ix_n2 (n),"
    "  CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES p (id)) ENGINE=InnoDB;"
    "CREATE TABLE d (id INT PRIMARY KEY, n INT, KEY ix_n (n));"
    "CREATE TABLE q (id INT PRIMARY KEY, v INT, KEY ix_held (v));"
    "CREATE TABLE ft (id INT PRIMARY KEY, title VARCHAR(20), body TEXT, FULLTEXT KEY ft_tb (title, body),"
    "  FULLTEXT KEY ft_b (body));"
    "CREATE TABLE Mx (Id INT PRIMARY KEY, N INT, KEY IX_Mixed (N));"
    "CREATE TABLE a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_xy ("
    "  a_key_column_name_past_the_sixty_three_bytes_postgresql_keeps_xy INT PRIMARY KEY, pid INT,"
    "  CONSTRAINT fk_long FOREIGN KEY (pid) REFERENCES p (id)) ENGINE=InnoDB;"
    "CREATE TABLE a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_xz (id INT PRIMARY KEY,"
    "  n INT, KEY a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_xi (n));"
    "CREATE VIEW a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_xv AS"
    "  SELECT id, n FROM a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_xz;"
    "CREATE TABLE lc (id INT PRIMARY KEY, lid INT, CONSTRAINT fk_lc FOREIGN KEY (lid)"
    "  REFERENCES a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_xy"
    "  (a_key_column_name_past_the_sixty_three_bytes_postgresql_keeps_xy)) ENGINE=InnoDB;"
    "CREATE VIEW `v\"p` AS SELECT id, code FROM p;"
    "INSERT INTO p VALUES (1, 'a', 1), (2, 'b', 2); INSERT INTO c (pid, n) VALUES (1, 1), (2, 2);"
    "INSERT INTO d VALUES (1, 1); INSERT INTO q VALUES (1, 1); INSERT INTO Mx VALUES (1, 1);"
    "INSERT INTO ft VALUES (1, 'a', 'b');"
    "INSERT INTO a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_xy VALUES (1, 2);"
    "INSERT INTO lc VALUES (1, 1);";

class rerun_names_test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        src.exec(source_tables);
        dst.create();
        dst.exec("CREATE TABLE user_t (a INTEGER); CREATE INDEX ix_held ON user_t (a)");
    }

    // more: further options; script: the script to write instead of converting live.
    void run(int mode, const strings& more = {}, const std::string& script = {})
    {
        strings args = connection_options() + strings{"--src=" + src.name(), "--mode=" + std::to_string(mode)};
        // The view goes with every run of all the tables (it reads p, which a list may leave out).
        if (std::none_of(more.begin(), more.end(), [](const std::string& o) { return o.starts_with("--tab_file"); }))
            args.push_back("--views");
        args = args + (script.empty() ? strings{"--dest=" + dst.name()} : strings{"--dump", "--dest=" + script});
        if (GetParam()) args.push_back("--case_sens");
        const run_result r = run_quindrel(args + more);
        ASSERT_EQ(r.status, 0) << "mode " << mode << "\n" << r.err;
    }

    // Every relation and constraint of the schema with the table it belongs to.
    strings names() const
    {
        strings all = dst.rows(
            "SELECT t.relname || '.' || i.relname FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid"
            " JOIN pg_class t ON t.oid = x.indrelid WHERE t.relnamespace = 'public'::regnamespace ORDER BY 1");
        for (const std::string& s : dst.rows("SELECT conrelid::regclass::text || '.' || conname || ':' || contype::text"
                                             " FROM pg_constraint WHERE connamespace = 'public'::regnamespace"
                                             " ORDER BY 1"))
            all.push_back(s);
        for (const std::string& s : dst.rows("SELECT relkind::text || ':' || relname FROM pg_class WHERE relnamespace ="
                                             " 'public'::regnamespace AND relkind IN ('r', 'S', 'v') ORDER BY 1"))
            all.push_back(s);
        return all;
    }

    mysql_source src;
    pg_destination dst;
    scratch dir;
};

TEST_P(rerun_names_test, every_mode_keeps_the_names_of_the_first_run)
{
    run(1);
    const strings first = names();
    // The user's index keeps its name; q's index has one of its own.
    EXPECT_NE(std::find(first.begin(), first.end(), "user_t.ix_held"), first.end());
    EXPECT_EQ(std::find(first.begin(), first.end(), "q.ix_held"), first.end());
    EXPECT_EQ(dst.value("SELECT count(*) FROM pg_indexes WHERE tablename = 'q' AND indexname LIKE 'ix_held%'"), "1");
    for (const char* made : {"v:v_p", "r:a_table_name_past_the_sixty_three_bytes_that_postgresql_keeps_x"})
        EXPECT_NE(std::find(first.begin(), first.end(), made), first.end()) << made;

    struct rerun {
        int mode;
        strings more;
    };
    const std::string only_d = dir.write("tables.txt", "d\n");
    const rerun reruns[] = {{1, {}}, {1, {}}, {1, {"--tab_file=" + only_d}}, {2, {}}, {3, {}}, {4, {}}, {1, {}}};
    for (const rerun& r : reruns) {
        run(r.mode, r.more);
        EXPECT_EQ(names(), first) << "mode " << r.mode << (r.more.empty() ? "" : " " + r.more.front());
    }
    EXPECT_EQ(dst.value("SELECT count(*) FROM c"), "2");

    // A mode-1 script does not know the destination: it names each index where it is loaded, so
    // loaded over the first run (children first), and again, it names everything as that run did.
    const std::string script = dir.file("rerun.sql");
    run(1, {}, script);
    strings loads[2];
    for (strings& after : loads) {
        std::string said;
        ASSERT_EQ(test_env::run_psql(dst.name(), script, said), 0) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        after = names();
    }
    EXPECT_EQ(loads[0], first);
    EXPECT_EQ(loads[1], loads[0]);
    EXPECT_NE(std::find(loads[1].begin(), loads[1].end(), "user_t.ix_held"), loads[1].end());

    // A script that keeps the tables there (mode 3) makes a missing table under the names a
    // live run gives it: q's index does not take the name of the user's index there.
    dst.exec("DROP TABLE q");
    const std::string merge = dir.file("merge.sql");
    run(3, {}, merge);
    std::string said;
    ASSERT_EQ(test_env::run_psql(dst.name(), merge, said), 0) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    EXPECT_EQ(names(), first);
}

INSTANTIATE_TEST_SUITE_P(case_sens, rerun_names_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "case_sensitive" : "folded"; });

}  // namespace

namespace {

using namespace console_test;
using strings = std::vector<std::string>;

// Foo and foo fold to one name: one of them gets a name of its own. Which one is decided by the
// source's tables, not by the selection or the load order (mode 1 loads the child Foo first),
// so every rerun, live or by script, merges into or overwrites the table that holds the same
// source table's rows.
TEST(rerun_names, tables_whose_names_fold_together_keep_their_names_whatever_the_selection_and_mode)
{
    mysql_source src;
    pg_destination dst;
    scratch dir;
    src.exec("CREATE TABLE foo (id INT PRIMARY KEY, v INT, fid INT);"
             "CREATE TABLE Foo (id INT PRIMARY KEY, v INT, fid INT, FOREIGN KEY (fid) REFERENCES foo (id));"
             "INSERT INTO foo VALUES (1, 10, NULL), (2, 20, NULL); INSERT INTO Foo VALUES (1, 111, 1);");
    dst.create();
    const auto run = [&](int mode, const strings& more, int status = 0) {
        const run_result r = run_quindrel(connection_options() +
                                          strings{"--src=" + src.name(), "--mode=" + std::to_string(mode)} + more);
        EXPECT_EQ(r.status, status) << "mode " << mode << "\n" << r.err;
    };
    // Each destination table with its rows.
    const auto tables = [&] {
        return dst.rows("SELECT c.relname || ':' || (xpath('/row/r/text()', query_to_xml('SELECT string_agg(id || "
                        "''='' || v, '','' ORDER BY id) AS r FROM public.' || quote_ident(c.relname), false, true, "
                        "'')))[1]::text FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind "
                        "= 'r' ORDER BY 1");
    };
    run(0, {"--dest=" + dst.name()});
    const strings first = tables();
    ASSERT_EQ(first.size(), 2u);
    const std::string& foo_first = first[0].ends_with(":1=10,2=20") ? first[0] : first[1];
    const std::string foo_table = foo_first.substr(0, foo_first.find(':'));
    // The name that needs no change keeps it; its twin in another case gets a name of its own.
    EXPECT_EQ(foo_table, "foo");
    const std::string foo_rows = foo_table + ":1=10,2=20";
    const std::string Foo_rows = (foo_table == "foo" ? "foo00000" : "foo") + std::string(":1=111");
    EXPECT_EQ(first, (strings{std::min(foo_rows, Foo_rows), std::max(foo_rows, Foo_rows)}));

    run(1, {"--dest=" + dst.name()});
    EXPECT_EQ(tables(), first) << "mode 1";
    // Its key to foo, left out, is reported.
    run(1, {"--dest=" + dst.name(), "--tab_file=" + dir.write("Foo.txt", "Foo\n")}, 1);
    EXPECT_EQ(tables(), first) << "mode 1, Foo only";

    // Only foo, its first row changed: merged into foo's table, Foo's row left as it was.
    src.exec("UPDATE foo SET v = 11 WHERE id = 1");
    const std::string only_foo = dir.write("foo.txt", "foo\n");
    const std::string updated = foo_table + ":1=11,2=20";
    const strings after = {std::min(updated, Foo_rows), std::max(updated, Foo_rows)};
    const std::string script = dir.file("foo.sql");
    run(4, {"--dump", "--dest=" + script, "--tab_file=" + only_foo});
    std::string said;
    ASSERT_EQ(test_env::run_psql(dst.name(), script, said), 0) << said;
    EXPECT_EQ(tables(), after) << "mode 4 script, foo only";
    src.exec("UPDATE foo SET v = 10 WHERE id = 1");
    run(4, {"--dest=" + dst.name(), "--tab_file=" + only_foo});
    EXPECT_EQ(tables(), first) << "mode 4, foo only";
}

// A first run of one table alone leaves the names a later run gives the others: the index of
// the first, named after a 64-byte source name, takes neither the second table's name (the
// same 63 bytes as the first's) nor the view's, and the later run of everything with the views
// makes both under the names a run of everything from the start gives them.
TEST(rerun_names, a_run_of_some_tables_leaves_the_others_and_the_views_their_names)
{
    mysql_source src;
    pg_destination dst;
    scratch dir;
    const std::string stem = "a_name_of_sixty_three_bytes_shared_by_two_tables_and_an_index_x";
    ASSERT_EQ(stem.size(), 63u);
    src.exec("CREATE TABLE " + stem + "a (id INT PRIMARY KEY, n INT, KEY " + stem + "i (n));"
             "CREATE TABLE " + stem + "b (id INT PRIMARY KEY, n INT, KEY ix_b (n));"
             "CREATE VIEW " + stem + "v AS SELECT id, n FROM " + stem + "b;"
             "INSERT INTO " + stem + "a VALUES (1, 1); INSERT INTO " + stem + "b VALUES (2, 2);");
    dst.create();
    const auto run = [&](int mode, const strings& more) {
        const run_result r = run_quindrel(connection_options() + strings{"--src=" + src.name(), "--dest=" + dst.name(),
                                                                        "--mode=" + std::to_string(mode)} + more);
        EXPECT_EQ(r.status, 0) << "mode " << mode << "\n" << r.err;
    };
    const auto relations = [&] {
        return dst.rows("SELECT relkind::text || ':' || relname FROM pg_class WHERE relnamespace = "
                        "'public'::regnamespace AND relkind IN ('r', 'v') ORDER BY 1");
    };
    run(0, {"--views"});
    const strings whole = relations();
    ASSERT_EQ(whole.size(), 3u);

    // Mode 0 makes the database again: this run starts from nothing.
    run(0, {"--tab_file=" + dir.write("a.txt", stem + "a\n")});
    run(3, {"--views"});
    EXPECT_EQ(relations(), whole);
    EXPECT_EQ(dst.value("SELECT count(*) FROM \"" + whole.back().substr(2) + "\""), "1");
}

}  // namespace
