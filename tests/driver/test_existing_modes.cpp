// Each mode for an existing destination keeps its word, live and through a script loaded with
// psql into the same database: what every table holds afterwards, which rows were refused and
// said so, and which foreign keys stand. The destination is either empty or an earlier
// conversion edited on the PostgreSQL side.
#include <chrono>
#include <ostream>
#include <thread>

#include "driver/conversion_run.h"
#include "driver/driver_test_support.h"
#include "pg_target/pgs_table_catalog.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

// A parent and its child (the child sorts first by name), and a table without a key.
const char* const source_tables = R"sql(
CREATE TABLE parent (id INT PRIMARY KEY, code VARCHAR(10) NOT NULL, name VARCHAR(20), UNIQUE KEY uq_code (code))
  ENGINE=InnoDB;
CREATE TABLE child (id INT PRIMARY KEY, parent_id INT, note VARCHAR(20),
  CONSTRAINT fk_child_parent FOREIGN KEY (parent_id) REFERENCES parent (id)) ENGINE=InnoDB;
CREATE TABLE loose (a INT, b VARCHAR(10));
INSERT INTO parent VALUES (1,'a','one'),(2,'b','two'),(3,'c','three');
INSERT INTO child VALUES (10,1,'x'),(11,2,'y'),(12,3,'z');
INSERT INTO loose VALUES (1,'p');
)sql";

// An earlier conversion edited in PostgreSQL: parent 1 and child 10 changed, parent 2 and its
// child deleted, rows only PostgreSQL has, one of them holding the code of the source's
// parent 3 under another key.
const char* const edited_destination = R"sql(
CREATE TABLE parent (id INTEGER PRIMARY KEY, code VARCHAR(10) NOT NULL UNIQUE, name VARCHAR(20));
CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent (id), note VARCHAR(20));
CREATE TABLE loose (a INTEGER, b VARCHAR(10));
INSERT INTO parent VALUES (1,'a','pg edit'),(9,'c','pg only');
INSERT INTO child VALUES (10,1,'pg edit'),(99,9,'pg only');
INSERT INTO loose VALUES (5,'pg only');
)sql";

const strings source_parent = {"1|a|one", "2|b|two", "3|c|three"};
const strings source_child = {"10|1|x", "11|2|y", "12|3|z"};
const strings source_loose = {"1|p"};
const strings edited_parent = {"1|a|pg edit", "9|c|pg only"};
const strings edited_child = {"10|1|pg edit", "99|9|pg only"};
const strings edited_loose = {"5|pg only"};

struct mode_case {
    const char* name;
    int mode;
    bool edited;   // the destination holds the edited tables; otherwise it has none
    bool tab_def;  // structure only
    strings parent, child, loose;
    strings refused;   // tables whose source row 3 is refused and named
    bool keyless;      // the keyless table's rows are appended to its rows, and said so
    strings keys;      // the foreign keys afterwards
    bool skip_idx = false;  // no indexes: existing tables are merged on the keys they have
};

std::ostream& operator<<(std::ostream& os, const mode_case& c) { return os << c.name; }

// The source's parent 3 collides with the code PostgreSQL keeps under key 9 (another unique
// key: refused, never passed over as if its key existed); its child 12 then has no parent.
// Parent 2 comes back before child 11 needs it.
const mode_case mode_cases[] = {
    {"overwrite_edited", 1, true, false, source_parent, source_child, source_loose, {}, false, {"fk_child_parent"}},
    {"skip_edited", 2, true, false, edited_parent, edited_child, edited_loose, {}, false, {"child_parent_id_fkey"}},
    {"skip_empty", 2, false, false, source_parent, source_child, source_loose, {}, false, {"fk_child_parent"}},
    {"merge_edited", 3, true, false, {"1|a|pg edit", "2|b|two", "9|c|pg only"},
     {"10|1|pg edit", "11|2|y", "99|9|pg only"}, {"1|p", "5|pg only"}, {"parent", "child"}, true,
     {"child_parent_id_fkey", "fk_child_parent"}},
    {"merge_structure_only_edited", 3, true, true, edited_parent, edited_child, edited_loose, {}, false,
     {"child_parent_id_fkey", "fk_child_parent"}},
    {"synchronize_edited", 4, true, false, {"1|a|one", "2|b|two", "9|c|pg only"}, {"10|1|x", "11|2|y", "99|9|pg only"},
     {"1|p", "5|pg only"}, {"parent", "child"}, true, {"child_parent_id_fkey", "fk_child_parent"}},
    {"synchronize_empty", 4, false, false, source_parent, source_child, source_loose, {}, false, {"fk_child_parent"}},
    {"merge_without_indexes_edited", 3, true, false, {"1|a|pg edit", "2|b|two", "9|c|pg only"},
     {"10|1|pg edit", "11|2|y", "99|9|pg only"}, {"1|p", "5|pg only"}, {"parent", "child"}, true,
     {"child_parent_id_fkey"}, true},
    {"synchronize_without_indexes_edited", 4, true, false, {"1|a|one", "2|b|two", "9|c|pg only"},
     {"10|1|x", "11|2|y", "99|9|pg only"}, {"1|p", "5|pg only"}, {"parent", "child"}, true, {"child_parent_id_fkey"},
     true},
};

class existing_mode_test : public driver_server_test,
                           public ::testing::WithParamInterface<std::tuple<mode_case, bool>> {
protected:
    void SetUp() override
    {
        driver_server_test::SetUp();
        source(source_tables);
        if (case_().edited)
            dest(edited_destination);
        else
            ensure_dest();
        conv->set_mode(case_().mode);
        conv->tab_def = case_().tab_def;
        conv->skip_idx = case_().skip_idx;
    }
    const mode_case& case_() const { return std::get<0>(GetParam()); }
    bool by_script() const { return std::get<1>(GetParam()); }
};

TEST_P(existing_mode_test, every_table_holds_what_the_mode_promises)
{
    const mode_case& c = case_();
    test_env::scratch_dir dir("qdrv_modes");
    std::string loaded;
    if (by_script()) {
        const std::string path = dir.path() + "/modes.sql";
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        // Whatever the database refuses shows when it is loaded; the run cannot see it.
        EXPECT_FALSE(conv->failures.any()) << (hooks.continues.empty() ? "" : hooks.continues.front());
        ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
        EXPECT_EQ(loaded.find("ERROR"), std::string::npos) << loaded;
    } else {
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    }

    EXPECT_EQ(rows("SELECT id, code, name FROM parent ORDER BY id"), c.parent);
    EXPECT_EQ(rows("SELECT id, parent_id, note FROM child ORDER BY id"), c.child);
    EXPECT_EQ(rows("SELECT a, b FROM loose ORDER BY a"), c.loose);
    EXPECT_EQ(rows("SELECT conname FROM pg_constraint WHERE contype = 'f' ORDER BY 1"), c.keys);

    if (by_script()) {
        for (const std::string& table : c.refused)
            EXPECT_NE(loaded.find("WARNING:  Row 3 of table 'public." + table + "' was refused: "), std::string::npos)
                << table << "\n" << loaded;
        EXPECT_EQ(loaded.find("no primary or unique key to merge on") != std::string::npos, c.keyless) << loaded;
        // Only those rows: a row whose key the table there has is merged, never refused.
        std::size_t said = 0;
        for (std::size_t at = loaded.find("was refused: "); at != std::string::npos;
             at = loaded.find("was refused: ", at + 1))
            ++said;
        EXPECT_EQ(said, c.refused.size()) << loaded;
        return;
    }
    // One report per refused row, counted; the keyless table said once.
    EXPECT_EQ(conv->failures.rows.load(), c.refused.size());
    EXPECT_EQ(conv->failures.keyless_merges.load(), c.keyless ? 1u : 0u);
    EXPECT_EQ(hooks.continues.size(), c.refused.size() + (c.keyless ? 1u : 0u));
    for (const std::string& table : c.refused)
        EXPECT_TRUE(contains(hooks.continues, table + ", record #3: ")) << table;
}

INSTANTIATE_TEST_SUITE_P(modes, existing_mode_test,
                         ::testing::Combine(::testing::ValuesIn(mode_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_script" : "_live");
                         });

// A mode-1 script keeps the live run's word where it is loaded: a table goes only with what
// the script makes again (a converted child's key, a converted view); one that the user's own
// view or another table's key depends on keeps its rows and those objects, psql names it in a
// warning with the server's text, and the script loads to its end.
class overwrite_script_test : public driver_server_test, public ::testing::WithParamInterface<bool> {};

TEST_P(overwrite_script_test, tables_others_depend_on_are_kept_and_named_the_rest_replaced)
{
    source(std::string(source_tables) +
           "CREATE TABLE viewed (id INT PRIMARY KEY AUTO_INCREMENT, v VARCHAR(10));"
           "CREATE TABLE referred (id INT PRIMARY KEY, v VARCHAR(10));"
           "INSERT INTO viewed VALUES (1, 'src'), (2, 'src'); INSERT INTO referred VALUES (1, 'src');"
           "CREATE VIEW names AS SELECT id, name FROM parent");
    // Only converted tables' keys and a converted view depend on child and parent. loose (which
    // loads after child) has a key of the user's own on child: it goes with child, so loose,
    // overwritten, would lose it without a word; loose is kept and named, and so is the key.
    dest(std::string(edited_destination) +
         "ALTER TABLE loose ADD CONSTRAINT old_loose_key FOREIGN KEY (a) REFERENCES child (id) NOT VALID;"
         "CREATE VIEW names AS SELECT id, name FROM parent;"
         "CREATE TABLE viewed (id SERIAL PRIMARY KEY, v TEXT); INSERT INTO viewed (v) VALUES ('pg');"
         "CREATE VIEW user_view AS SELECT v FROM viewed;"
         "CREATE TABLE referred (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO referred VALUES (8, 'pg');"
         "CREATE TABLE user_lines (r INTEGER CONSTRAINT user_key REFERENCES referred (id));"
         "INSERT INTO user_lines VALUES (8)");
    conv->set_mode(1);
    conv->convert_views = true;
    conv->get_pgs_engine().fast_insert = GetParam();
    test_env::scratch_dir dir("qdrv_overwrite");
    const std::string path = dir.path() + "/overwrite.sql";
    run_into_script(path);
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const std::string script = test_env::read_file(path);
    EXPECT_EQ(script.find("CASCADE"), std::string::npos);

    std::string loaded;
    ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
    EXPECT_EQ(loaded.find("ERROR"), std::string::npos) << loaded;
    for (const char* kept : {"viewed", "referred", "loose"})
        EXPECT_NE(loaded.find(std::string("WARNING:  Table 'public.") + kept + "' was not overwritten"),
                  std::string::npos)
            << kept << "\n" << loaded;
    EXPECT_NE(loaded.find("view user_view depends on table viewed"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("constraint user_key on table user_lines depends on table referred"), std::string::npos)
        << loaded;
    EXPECT_NE(loaded.find("what it has of its own: foreign key old_loose_key (dropped with the table it referred to)"),
              std::string::npos)
        << loaded;
    EXPECT_NE(loaded.find("Foreign key 'old_loose_key' of table 'public.loose' was dropped with the table it refers to"),
              std::string::npos)
        << loaded;
    for (const char* replaced : {"parent", "child"})
        EXPECT_EQ(loaded.find(std::string("'public.") + replaced + "' was not"), std::string::npos) << loaded;

    EXPECT_EQ(rows("SELECT id, code, name FROM parent ORDER BY id"), source_parent);
    EXPECT_EQ(rows("SELECT id, parent_id, note FROM child ORDER BY id"), source_child);
    EXPECT_EQ(rows("SELECT a, b FROM loose ORDER BY a"), edited_loose);
    EXPECT_EQ(rows("SELECT id, v FROM viewed"), strings{"1|pg"});
    EXPECT_EQ(rows("SELECT id, v FROM referred"), strings{"8|pg"});
    // The kept table's counter was not moved by the rows it did not get.
    EXPECT_EQ(rows("SELECT nextval(pg_get_serial_sequence('viewed', 'id'))"), strings{"2"});
    EXPECT_EQ(rows("SELECT string_agg(viewname, ',' ORDER BY viewname) FROM pg_views WHERE schemaname = 'public'"),
              strings{"names,user_view"});
    EXPECT_EQ(rows("SELECT conname || '>' || confrelid::regclass FROM pg_constraint WHERE contype = 'f' ORDER BY 1"),
              (strings{"fk_child_parent>parent", "user_key>referred"}));
}

INSTANTIATE_TEST_SUITE_P(rows, overwrite_script_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "copy" : "insert"; });

// Mode 1 over a table on which the user made something of their own: what the run cannot make
// again is never lost without a word. The owner, privileges, comments and settings (the
// sequence's privileges, replica identity, CLUSTER ON, storage parameters, statistics targets) go to the
// table made in its place (default privileges of the run's role add nothing); a table with a
// trigger, a rule, row-level security, a check constraint, an index or a key of the user's own
// (an index the run would not make so among them), or a column the run does not make, is left
// as it was, its rows kept, and named (live: reported and counted; script: a WARNING where it is
// loaded). The destination is what a first run made, so the run's own keys and indexes
// (primary, kv) are told from the user's by their names.
struct own_object_case {
    const char* name;
    const char* made;   // on the destination; {owner} and {reader} stand for two roles of the test's
    const char* named;  // in the refusal; "" where the table is overwritten
};

std::ostream& operator<<(std::ostream& os, const own_object_case& c) { return os << c.name; }

const own_object_case own_object_cases[] = {
    {"trigger",
     "CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;"
     "CREATE TRIGGER audit BEFORE UPDATE ON t FOR EACH ROW EXECUTE FUNCTION stamp()",
     "trigger audit"},
    {"rule", "CREATE RULE no_delete AS ON DELETE TO t DO INSTEAD NOTHING", "rule no_delete"},
    // A column the run does not make would go with its values, a sequence a column owns with
    // where it stands (the run's own, that of the auto-increment column, goes).
    {"column", "ALTER TABLE t ADD COLUMN note text DEFAULT 'kept'", "column note"},
    {"partition",
     "CREATE TABLE parts (id integer NOT NULL, v varchar(10)) PARTITION BY RANGE (id);"
     "ALTER TABLE parts ATTACH PARTITION t FOR VALUES FROM (0) TO (100)",
     "partition of table parts"},
    {"owned_sequence", "CREATE SEQUENCE counter OWNED BY t.v; SELECT setval('counter', 500)", "sequence counter"},
    {"row_level_security", "ALTER TABLE t ENABLE ROW LEVEL SECURITY; CREATE POLICY own_rows ON t USING (v <> 'x')",
     "row-level security, policy own_rows"},
    {"check_constraint", "ALTER TABLE t ADD CONSTRAINT positive CHECK (id > 0)", "check constraint positive"},
    {"index", "CREATE INDEX by_v_id ON t (v, id)", "index by_v_id"},
    {"unique_constraint", "ALTER TABLE t ADD CONSTRAINT one_pair UNIQUE (id, v)", "unique constraint one_pair"},
    {"foreign_key",
     "CREATE TABLE mine (id INTEGER PRIMARY KEY); INSERT INTO mine VALUES (1), (2), (3);"
     "ALTER TABLE t ADD CONSTRAINT to_mine FOREIGN KEY (id) REFERENCES mine (id)",
     "foreign key to_mine"},
    {"owner_privileges_comments",
     "ALTER TABLE t OWNER TO {owner}; GRANT SELECT ON t TO {reader} WITH GRANT OPTION; GRANT UPDATE (v) ON t TO "
     "{reader}; REVOKE TRUNCATE ON t FROM {owner}; COMMENT ON TABLE t IS 'mine, it''s'; COMMENT ON COLUMN t.v IS "
     "'the v'; ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT INSERT ON TABLES TO {reader}",
     ""},
    // Settings of the user's go to the new table too.
    {"sequence_grant", "GRANT USAGE, SELECT ON SEQUENCE t_id_seq TO {reader}", ""},
    {"replica_identity_full", "ALTER TABLE t REPLICA IDENTITY FULL", ""},
    {"replica_identity_index",
     "DO $$BEGIN EXECUTE format('ALTER TABLE t REPLICA IDENTITY USING INDEX %I', (SELECT conname FROM pg_constraint "
     "WHERE conrelid = 't'::regclass AND contype = 'p')); END$$",
     ""},
    {"cluster_on",
     "DO $$BEGIN EXECUTE format('ALTER TABLE t CLUSTER ON %I', (SELECT i.relname FROM pg_index x JOIN pg_class i ON "
     "i.oid = x.indexrelid WHERE x.indrelid = 't'::regclass AND NOT x.indisprimary)); END$$",
     ""},
    {"storage_parameters", "ALTER TABLE t SET (fillfactor = 70, autovacuum_enabled = false)", ""},
    {"tablespace", "ALTER TABLE t SET TABLESPACE {space}", ""},
    {"column_storage", "ALTER TABLE t ALTER COLUMN v SET STORAGE EXTERNAL, ALTER COLUMN v SET COMPRESSION pglz", ""},
    {"statistics_target", "ALTER TABLE t ALTER COLUMN v SET STATISTICS 500; ALTER TABLE t ALTER COLUMN v SET (n_distinct = 40)",
     ""},
    // An index on the source's columns that the run would not make so is the user's.
    {"hash_index", "CREATE INDEX v_hash ON t USING hash (v)", "index v_hash"},
    {"descending_index", "CREATE INDEX v_down ON t (v DESC)", "index v_down"},
};

class own_object_test : public driver_server_test,
                        public ::testing::WithParamInterface<std::tuple<own_object_case, bool>> {
protected:
    void SetUp() override
    {
        driver_server_test::SetUp();
        // A tablespace of the server's own folder: no folder of the test's to give it.
        pqxx::connection c(test_env::pg_conninfo("postgres"));
        pqxx::nontransaction(c).exec("SET allow_in_place_tablespaces = on");
        pqxx::nontransaction(c).exec("CREATE TABLESPACE " + space + " LOCATION ''");
    }
    void TearDown() override
    {
        driver_server_test::TearDown();  // the destination goes first, with what the roles own there
        pqxx::connection c(test_env::pg_conninfo("postgres"));
        for (const std::string& role : {owner, reader})
            pqxx::nontransaction(c).exec("DROP ROLE IF EXISTS " + role);
        pqxx::nontransaction(c).exec("DROP TABLESPACE IF EXISTS " + space);
    }
    std::string owner = test_env::unique_name("qdrv_owner"), reader = test_env::unique_name("qdrv_reader");
    std::string space = test_env::unique_name("qdrv_space");
};

TEST_P(own_object_test, what_the_run_cannot_make_again_keeps_the_table_or_goes_to_the_new_one)
{
    const auto& [c, by_script] = GetParam();
    source("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10), KEY kv (v)); "
           "INSERT INTO t VALUES (1,'a'),(2,'b'),(3,'c');"
           "CREATE TABLE p (id INT PRIMARY KEY); INSERT INTO p VALUES (7)");
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    dest("CREATE ROLE " + owner + "; CREATE ROLE " + reader + "; GRANT CREATE ON SCHEMA public TO " + owner +
         "; UPDATE t SET v = 'pg'; DELETE FROM p");
    std::string made = c.made;
    for (const auto& [word, role] : {std::pair{std::string("{owner}"), owner}, std::pair{std::string("{reader}"), reader},
                                     std::pair{std::string("{space}"), space}})
        for (std::size_t at; (at = made.find(word)) != std::string::npos;)
            made.replace(at, word.size(), role);
    dest(made);
    const std::string properties =
        "SELECT pg_get_userbyid(c.relowner) || ' ' || coalesce(c.relacl::text, '') || ' ' || "
        "coalesce(obj_description(c.oid, 'pg_class'), '') || ' ' || (SELECT string_agg(a.attname || '=' || "
        "coalesce(a.attacl::text, '') || '/' || coalesce(col_description(c.oid, a.attnum), '') || '/' || "
        "a.attstattarget || coalesce(a.attoptions::text, '') || a.attstorage::text || coalesce(nullif(a.attcompression::text, "
        "''), '-'), ',' ORDER BY a.attnum) "
        "FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0) || ' ' || c.relreplident::text || coalesce((SELECT "
        "' ' || string_agg(a.attname, ',') FROM pg_index x JOIN pg_attribute a ON a.attrelid = x.indrelid AND "
        "a.attnum = ANY(x.indkey) WHERE x.indrelid = c.oid AND x.indisreplident), '') || coalesce((SELECT ' clustered ' "
        "|| string_agg(a.attname, ',') FROM pg_index x JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = "
        "ANY(x.indkey) WHERE x.indrelid = c.oid AND x.indisclustered), '') || ' ' || coalesce(c.reloptions::text, '') || ' ' || coalesce((SELECT spcname FROM pg_tablespace WHERE oid = "
        "c.reltablespace), '') || ' ' || coalesce((SELECT s.relacl::text "
        "FROM pg_class s WHERE s.oid = pg_get_serial_sequence('t', 'id')::regclass), '') FROM pg_class c "
        "WHERE c.oid = 't'::regclass";
    const strings before = rows(properties);
    hooks.continues.clear();
    conv->failures.clear();
    conv->set_mode(1);

    const bool refused = *c.named != '\0';
    const std::string said = std::string(by_script ? "the script" : "the run") +
                             " would not make again what it has of its own: " + c.named;
    if (by_script) {
        test_env::scratch_dir dir("qdrv_own");
        const std::string path = dir.path() + "/own.sql";
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        std::string loaded;
        ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
        if (refused)
            EXPECT_NE(loaded.find("WARNING:  Table 'public.t' was not overwritten (it was left as it was, without the "
                                  "script's rows): " + said),
                      std::string::npos)
                << loaded;
        else
            EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    } else {
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        EXPECT_EQ(conv->failures.tables.load(), refused ? 1u : 0u);
        if (refused)
            EXPECT_EQ(hooks.reports(),
                      strings{"t: Cannot overwrite table public.t (it was left as it was): " + said});
        else
            EXPECT_TRUE(hooks.reports().empty()) << hooks.reports().front();
    }
    EXPECT_EQ(rows("SELECT id, v FROM t ORDER BY id"), refused ? (strings{"1|pg", "2|pg", "3|pg"})
                                                               : (strings{"1|a", "2|b", "3|c"}));
    EXPECT_EQ(rows(properties), before);
    EXPECT_EQ(rows("SELECT id FROM p"), strings{"7"});
}

INSTANTIATE_TEST_SUITE_P(kinds, own_object_test,
                         ::testing::Combine(::testing::ValuesIn(own_object_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_script" : "_live");
                         });

// Mode 1 gives the comments the user put on a table's own objects to those the run makes again
// under the same name, live and by script: an index (one the user renamed, by its columns), the
// primary key, the sequence of the auto-increment column, and a foreign key (made again only after
// the last table), but not a mark of the run's own. What the run does not make again (the column no longer auto-increment in the
// source, every index with --skip_idx) gets nothing, and nothing fails. Each table is overwritten:
// it has the source's rows again.
struct kept_comment_case {
    const char* name;
    const char* commented;  // on the destination after a first run
    const char* changed;    // in the source before the rerun ("" for nothing)
    bool skip_idx;          // the rerun makes no indexes
    const char* shown;      // on the destination after the rerun
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const kept_comment_case& c) { return os << c.name; }

// The comment of p's index on the column (its name may have a number where the run reran in
// the same process).
#define INDEX_COMMENT_ON(column)                                                                            \
    "SELECT obj_description(x.indexrelid, 'pg_class') FROM pg_index x JOIN pg_attribute a ON a.attrelid = " \
    "x.indrelid AND a.attnum = x.indkey[0] WHERE x.indrelid = 'p'::regclass AND a.attname = '" column "'"

const kept_comment_case kept_comment_cases[] = {
    {"index", "COMMENT ON INDEX ix_name IS 'by name, it''s'", "", false, INDEX_COMMENT_ON("name"), "by name, it's"},
    {"unique_index", "COMMENT ON INDEX uq_code IS 'one each'", "", false, INDEX_COMMENT_ON("code"), "one each"},
    {"renamed_index", "ALTER INDEX ix_name RENAME TO my_names; COMMENT ON INDEX my_names IS 'by columns'", "", false,
     INDEX_COMMENT_ON("name"), "by columns"},
    {"primary_key", "COMMENT ON CONSTRAINT \"primary\" ON p IS 'the key'", "", false,
     "SELECT obj_description(oid, 'pg_constraint') FROM pg_constraint WHERE conrelid = 'p'::regclass AND contype = 'p'",
     "the key"},
    {"sequence", "COMMENT ON SEQUENCE p_id_seq IS 'numbers'", "", false,
     "SELECT obj_description(pg_get_serial_sequence('p', 'id')::regclass, 'pg_class')", "numbers"},
    {"foreign_key", "COMMENT ON CONSTRAINT fk_c_p ON c IS 'to p'", "", false,
     "SELECT obj_description(oid, 'pg_constraint') FROM pg_constraint WHERE conname = 'fk_c_p'", "to p"},
    {"sequence_not_made_again", "COMMENT ON SEQUENCE p_id_seq IS 'numbers'", "ALTER TABLE p MODIFY id INT NOT NULL",
     false, "SELECT count(*) FROM pg_class WHERE relkind = 'S'", "0"},
    // The mark of a unique index a run made for foreign keys is the run's, not a comment to give.
    {"foreign_key_index_mark",
     "CREATE UNIQUE INDEX uidx_name ON p (name); COMMENT ON INDEX uidx_name IS '" PGS_FK_INDEX_COMMENT "'", "", false,
     INDEX_COMMENT_ON("name"), "NULL"},
    {"indexes_not_made_again",
     "COMMENT ON INDEX ix_name IS 'by name'; COMMENT ON CONSTRAINT \"primary\" ON p IS 'the key'", "", true,
     "SELECT count(*) FROM pg_index WHERE indrelid = 'p'::regclass", "0"},
};

class kept_comment_test : public driver_server_test,
                          public ::testing::WithParamInterface<std::tuple<kept_comment_case, bool>> {};

TEST_P(kept_comment_test, what_the_run_makes_again_keeps_its_comment)
{
    const auto& [c, by_script] = GetParam();
    source("CREATE TABLE p (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), code INT, KEY ix_name (name), "
           "UNIQUE KEY uq_code (code)) ENGINE=InnoDB;"
           "CREATE TABLE c (id INT PRIMARY KEY, p_id INT, note VARCHAR(10), CONSTRAINT fk_c_p FOREIGN KEY (p_id) "
           "REFERENCES p (id)) ENGINE=InnoDB;"
           "INSERT INTO p VALUES (1, 'a', 7); INSERT INTO c VALUES (1, 1, 'x')");
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    dest(std::string("UPDATE p SET name = 'pg'; UPDATE c SET note = 'pg';") + c.commented);
    if (*c.changed) source(c.changed);
    hooks.continues.clear();
    conv->failures.clear();
    conv->set_mode(1);
    conv->skip_idx = c.skip_idx;
    run_live_or_loaded(by_script, "qdrv_comments");
    ASSERT_FALSE(HasFatalFailure());
    if (!by_script) EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_FALSE(conv->failures.any());
    EXPECT_EQ(rows("SELECT (SELECT name FROM p) || (SELECT note FROM c)"), strings{"ax"});
    EXPECT_EQ(rows(c.shown), strings{c.expected});
}

INSTANTIATE_TEST_SUITE_P(objects, kept_comment_test,
                         ::testing::Combine(::testing::ValuesIn(kept_comment_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_script" : "_live");
                         });

// The replica identity an overwritten table had names its primary key's index, which the table
// made in its place gets after its rows: it is given once that index stands, never beside its
// building, however many connections finish the tables. Here the key's index waits for a lock
// of the test's until nothing else of the run is running (a replica identity run too soon
// has failed by then).
class identity_after_key_test : public driver_server_test {};

TEST_F(identity_after_key_test, a_replica_identity_waits_for_the_index_it_names)
{
    source("CREATE TABLE t (id INT PRIMARY KEY, v INT, KEY kv (v)); INSERT INTO t SELECT seq, seq FROM seq_1_to_500");
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const std::string key = rows("SELECT conname FROM pg_constraint WHERE conrelid = 't'::regclass AND contype = 'p'").at(0);
    dest("ALTER TABLE t REPLICA IDENTITY USING INDEX \"" + key + "\";"
         "CREATE FUNCTION hold_key() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN IF current_query() ILIKE "
         "'%\"t\"%PRIMARY KEY%' OR current_query() ILIKE 'CREATE UNIQUE INDEX %\"t\"%' THEN "
         "PERFORM pg_advisory_lock_shared(4713); PERFORM pg_advisory_unlock_shared(4713); END IF; END $$;"
         "CREATE EVENT TRIGGER hold_key ON ddl_command_start WHEN TAG IN ('ALTER TABLE', 'CREATE INDEX') "
         "EXECUTE FUNCTION hold_key()");
    const std::string conninfo = test_env::pg_conninfo(dest_name);
    pqxx::connection holder(conninfo);
    pqxx::nontransaction(holder).exec("SELECT pg_advisory_lock(4713)");
    std::thread releaser([&] {
        pqxx::connection watcher(conninfo);
        for (int i = 0; i < 24000; ++i) {
            const auto r = pqxx::nontransaction(watcher).exec(
                "SELECT count(*) FILTER (WHERE wait_event = 'advisory') = 1 AND count(*) FILTER (WHERE state = "
                "'active' AND wait_event IS DISTINCT FROM 'advisory') = 0 FROM pg_stat_activity WHERE datname = "
                "current_database() AND pid NOT IN (pg_backend_pid(), " + std::to_string(holder.backendpid()) + ")");
            if (r[0][0].as<bool>()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pqxx::nontransaction(holder).exec("SELECT pg_advisory_unlock(4713)");
    });
    hooks.continues.clear();
    conv->failures.clear();
    conv->set_mode(1);
    run();
    releaser.join();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(rows("SELECT c.relreplident::text || ' ' || (SELECT string_agg(a.attname, ',') FROM pg_index x JOIN "
                   "pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = ANY(x.indkey) WHERE x.indrelid = c.oid "
                   "AND x.indisreplident AND x.indisprimary) FROM pg_class c WHERE c.oid = 't'::regclass"),
              strings{"i id"});
}

// Merging into a table to which the user added a column the source lacks (here between the
// source's): the rows name their columns, live as by script, so the added column takes its
// default in the rows added; one NOT NULL without a default cannot take them, and the column is
// named (live: the table fails with one report; script: each row refused, naming it).
struct added_column_case {
    const char* name;
    int mode;
    const char* added;     // the column's definition
    strings rows;          // afterwards; empty: the table as it was
};

std::ostream& operator<<(std::ostream& os, const added_column_case& c) { return os << c.name; }

const added_column_case added_column_cases[] = {
    {"default_merge", 3, "extra TEXT DEFAULT 'dflt'", {"1|mine|pg", "2|dflt|b"}},
    {"default_synchronize", 4, "extra TEXT DEFAULT 'dflt'", {"1|mine|a", "2|dflt|b"}},
    {"not_null_without_default", 3, "extra TEXT NOT NULL", {}},
};

class added_column_test : public driver_server_test,
                          public ::testing::WithParamInterface<std::tuple<added_column_case, bool>> {};

TEST_P(added_column_test, the_rows_fill_the_columns_they_name)
{
    const auto& [c, by_script] = GetParam();
    source("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO t VALUES (1,'a'),(2,'b')");
    dest(std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, ") + c.added + ", v VARCHAR(10));"
         "INSERT INTO t VALUES (1, 'mine', 'pg')");
    conv->set_mode(c.mode);
    const strings as_it_was = {"1|mine|pg"};
    if (by_script) {
        test_env::scratch_dir dir("qdrv_added");
        const std::string path = dir.path() + "/added.sql";
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        std::string loaded;
        ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
        if (c.rows.empty())
            EXPECT_NE(loaded.find("WARNING:  Row 2 of table 'public.t' was refused: null value in column \"extra\""),
                      std::string::npos)
                << loaded;
        else
            EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    } else {
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        if (c.rows.empty())
            EXPECT_EQ(hooks.reports(), strings{std::string("t: ") + not_conform_message +
                                               " Its column 'extra' is NOT NULL without a default, and the source has "
                                               "no column of that name."});
        else
            EXPECT_TRUE(hooks.reports().empty()) << hooks.reports().front();
    }
    EXPECT_EQ(rows("SELECT id, extra, v FROM t ORDER BY id"), c.rows.empty() ? as_it_was : c.rows);
}

INSTANTIATE_TEST_SUITE_P(cases, added_column_test,
                         ::testing::Combine(::testing::ValuesIn(added_column_cases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_script" : "_live");
                         });

// A script in modes 2-4 finds a view of the user's own under a source table's name: the table
// is not created and takes no row, the load says so by name, the view stays as it was, and the
// other tables arrive.
class name_held_script_test : public driver_server_test, public ::testing::WithParamInterface<int> {};

TEST_P(name_held_script_test, a_view_under_the_table_name_is_named_and_left_alone)
{
    source(source_tables);
    dest("CREATE VIEW loose AS SELECT 7 AS a, 'pg view'::varchar(10) AS b;"
         "CREATE VIEW parent AS SELECT 1 AS id, 'a'::varchar(10) AS code, 'pg view'::varchar(20) AS name");
    conv->set_mode(GetParam());
    test_env::scratch_dir dir("qdrv_name_held");
    const std::string path = dir.path() + "/held.sql";
    run_into_script(path);
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);

    std::string loaded;
    ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
    for (const char* held : {"parent", "loose"})
        EXPECT_NE(loaded.find(std::string("WARNING:  Table 'public.") + held +
                              "' was not created, and none of its rows loaded"),
                  std::string::npos)
            << held << "\n" << loaded;
    // Nothing else: no row was offered to a view.
    EXPECT_EQ(loaded.find("was refused"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("merge on"), std::string::npos) << loaded;
    EXPECT_EQ(rows("SELECT a, b FROM loose"), strings{"7|pg view"});
    EXPECT_EQ(rows("SELECT id, code, name FROM parent"), strings{"1|a|pg view"});
    EXPECT_EQ(rows("SELECT id, parent_id, note FROM child ORDER BY id"), source_child);
}

INSTANTIATE_TEST_SUITE_P(modes, name_held_script_test, ::testing::Values(2, 3, 4));

// Runs the conversion into a script and loads it with psql into the destination (which must
// take it to its end): what psql said.
class script_load_test : public driver_server_test {
protected:
    std::string run_and_load_script(const std::string& tag)
    {
        test_env::scratch_dir dir(tag);
        const std::string path = dir.path() + "/out.sql";
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        std::string loaded;
        EXPECT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
        return loaded;
    }
};

// An earlier run's views, made before the source's views changed their columns: each is made
// anew in every mode, live and by script (with a view of the run's that reads it, and keeping
// the privileges and comment given to it); one that a view of the user's reads is named and
// left as it was.
class view_replacement_test : public script_load_test, public ::testing::WithParamInterface<std::tuple<int, bool>> {
protected:
    void TearDown() override
    {
        driver_server_test::TearDown();
        pqxx::connection c(test_env::pg_conninfo("postgres"));
        pqxx::nontransaction(c).exec("DROP ROLE IF EXISTS " + reader);
    }
    std::string reader = test_env::unique_name("qdrv_viewer");
};

TEST_P(view_replacement_test, a_view_with_other_columns_is_made_anew_unless_the_users_reads_it)
{
    const auto [mode, by_script] = GetParam();
    source("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO t VALUES (1, 'a');"
           "CREATE VIEW v_new AS SELECT id AS key_id, v FROM t; CREATE VIEW v_on AS SELECT key_id FROM v_new;"
           "CREATE VIEW v_kept AS SELECT id, v AS label FROM t");
    dest("CREATE ROLE " + reader + "; CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10)); INSERT INTO t VALUES (1, 'a');"
         "CREATE VIEW v_new AS SELECT id, v FROM t; CREATE VIEW v_on AS SELECT id FROM v_new;"
         "GRANT SELECT ON v_new TO " + reader + "; COMMENT ON VIEW v_new IS 'earlier';"
         "CREATE VIEW v_kept AS SELECT id, v FROM t; CREATE VIEW users_view AS SELECT v FROM v_kept");
    conv->set_mode(mode);
    conv->convert_views = true;
    std::string loaded;
    if (by_script) {
        loaded = run_and_load_script("qdrv_views");
        EXPECT_NE(loaded.find("WARNING:  View 'v_kept' was not created: a view of its name with other columns is "
                              "there, and view public.users_view reads it: it was left as it was"),
                  std::string::npos)
            << loaded;
        EXPECT_EQ(loaded.find("v_new"), std::string::npos) << loaded;
    } else {
        run();
        // Mode 1 leaves the table the user's view reads as it was, and says so too.
        EXPECT_TRUE(contains(hooks.reports(), "View 'v_kept': a view of its name with other columns is there, and "
                                              "view public.users_view reads it: it was left as it was"))
            << testing::PrintToString(hooks.reports());
        EXPECT_EQ(hooks.reports().size(), mode == 1 ? 2u : 1u) << testing::PrintToString(hooks.reports());
    }
    EXPECT_EQ(rows("SELECT key_id, v FROM v_new"), strings{"1|a"});
    EXPECT_EQ(rows("SELECT key_id FROM v_on"), strings{"1"});
    EXPECT_EQ(rows("SELECT has_table_privilege('" + reader + "', 'v_new', 'SELECT'), obj_description('v_new'::regclass)"),
              strings{"t|earlier"});
    EXPECT_EQ(rows("SELECT v FROM users_view"), strings{"a"});
    EXPECT_EQ(rows("SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE attrelid = 'v_kept'::regclass"),
              strings{"id,v"});
}

INSTANTIATE_TEST_SUITE_P(modes, view_replacement_test, ::testing::Combine(::testing::Values(1, 2, 3, 4), ::testing::Bool()),
                         [](const auto& info) {
                             return "mode_" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_script" : "_live");
                         });

// Mode 1 takes along the run's views of a table it overwrites: made again, each keeps the owner,
// privileges and comment it had, live and by script.
class overwritten_view_test : public view_replacement_test {};

TEST_P(overwritten_view_test, a_view_made_again_keeps_what_the_user_gave_it)
{
    const bool by_script = std::get<1>(GetParam());
    source("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO t VALUES (1, 'a');"
           "CREATE VIEW v_t AS SELECT id, v FROM t");
    conv->convert_views = true;
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    dest("CREATE ROLE " + reader + "; GRANT SELECT ON v_t TO " + reader + "; COMMENT ON VIEW v_t IS 'mine'");
    const std::string kept = "SELECT has_table_privilege('" + reader + "', 'v_t', 'SELECT'), "
                             "obj_description('v_t'::regclass), 't'::regclass::oid = " +
                             rows("SELECT 't'::regclass::oid").front();
    ASSERT_EQ(rows(kept), strings{"t|mine|t"});
    conv->set_mode(1);
    if (by_script) {
        const std::string loaded = run_and_load_script("qdrv_view_kept");
        EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    } else {
        run();
        EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    }
    // The table was made again, and the view with it.
    EXPECT_EQ(rows(kept), strings{"t|mine|f"});
    EXPECT_EQ(rows("SELECT id, v FROM v_t"), strings{"1|a"});
}

INSTANTIATE_TEST_SUITE_P(ways, overwritten_view_test, ::testing::Combine(::testing::Values(1), ::testing::Bool()),
                         [](const auto& info) { return std::get<1>(info.param) ? "script" : "live"; });

class load_order_run_test : public driver_server_test {};

TEST_F(load_order_run_test, tables_that_refer_to_each_other_are_named_and_converted_whole)
{
    source("CREATE TABLE b_ring (id INT PRIMARY KEY, a_id INT) ENGINE=InnoDB;"
           "CREATE TABLE a_ring (id INT PRIMARY KEY, b_id INT,"
           "  CONSTRAINT fk_a_b FOREIGN KEY (b_id) REFERENCES b_ring (id)) ENGINE=InnoDB;"
           "ALTER TABLE b_ring ADD CONSTRAINT fk_b_a FOREIGN KEY (a_id) REFERENCES a_ring (id);"
           "INSERT INTO b_ring VALUES (1, NULL); INSERT INTO a_ring VALUES (1, 1); UPDATE b_ring SET a_id = 1");
    run();
    EXPECT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_TRUE(hooks.reports().empty()) << hooks.reports().front();
    std::vector<std::string> lines;
    for (const std::wstring& line : hooks.lines) lines.push_back(tk_unicode_to_utf8(line));
    EXPECT_TRUE(contains(lines, "Tables 'a_ring', 'b_ring' refer to each other in a circle: they are loaded in the "
                                "order listed\r\n"));
    EXPECT_EQ(rows("SELECT conname FROM pg_constraint WHERE contype = 'f' ORDER BY 1"), (strings{"fk_a_b", "fk_b_a"}));
}

// The table there has another primary key than the source, or the source's columns in another
// order: a live merge finds its rows by the source's key (added there as a unique index where it
// lacks it) on the columns of its names, as a script does, so a row whose source key is new but
// whose other key is held is refused and reported, never passed over nor written onto the row
// that holds it.
class other_key_merge_test : public driver_server_test,
                             public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(other_key_merge_test, rows_are_found_by_the_source_key)
{
    const auto [mode, copy] = GetParam();
    source("CREATE TABLE item (id INT PRIMARY KEY, code VARCHAR(10) NOT NULL, v VARCHAR(10));"
           "INSERT INTO item VALUES (1,'a','one'),(2,'b','two'),(5,'c','five');"
           "CREATE TABLE swapped (id INT PRIMARY KEY, n INT);"
           "INSERT INTO swapped VALUES (1,10),(2,20)");
    dest("CREATE TABLE item (id INTEGER, code VARCHAR(10) PRIMARY KEY, v VARCHAR(10));"
         "INSERT INTO item VALUES (5,'a','pg');"
         "CREATE TABLE swapped (n INTEGER UNIQUE, id INTEGER PRIMARY KEY);"
         "INSERT INTO swapped VALUES (20,1)");
    conv->set_mode(mode);
    conv->get_pgs_engine().fast_insert = copy;
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_EQ(rows("SELECT id, code, v FROM item ORDER BY id"),
              (strings{"2|b|two", mode == 4 ? "5|c|five" : "5|a|pg"}));
    // Synchronize gives id 1 its n first, so the n of id 2 is free again.
    EXPECT_EQ(rows("SELECT id, n FROM swapped ORDER BY id"), mode == 4 ? (strings{"1|10", "2|20"}) : strings{"1|20"});
    const strings refused = mode == 4 ? strings{"item, record #1: "} : strings{"item, record #1: ", "swapped, record #2: "};
    EXPECT_EQ(conv->failures.rows.load(), refused.size());
    EXPECT_EQ(hooks.continues.size(), refused.size());
    for (const std::string& row : refused)
        EXPECT_TRUE(contains(hooks.continues, row)) << row;
}

INSTANTIATE_TEST_SUITE_P(modes, other_key_merge_test, ::testing::Combine(::testing::Values(3, 4), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 3 ? "merge" : "synchronize") +
                                    (std::get<1>(info.param) ? "_copy" : "_insert");
                         });

// A source key on a prefix (as web applications' option tables have) became a unique index on
// that prefix: a merge finds the rows by it, live (INSERT or COPY chosen) and by script, in a
// text key and a binary one. Merge keeps the rows there, synchronize replaces them; nothing is
// refused or said to be appended.
class prefix_key_merge_test : public script_load_test,
                              public ::testing::WithParamInterface<std::tuple<int, std::string>> {};

TEST_P(prefix_key_merge_test, rows_are_found_by_the_prefix_index)
{
    const auto& [mode, way] = GetParam();
    source("CREATE TABLE opts (name VARCHAR(191) NOT NULL, value TEXT, PRIMARY KEY (name(100)));"
           "INSERT INTO opts VALUES ('home', 'a'), ('siteurl', 'b');"
           "CREATE TABLE blobs (k VARBINARY(64) NOT NULL, n INT, PRIMARY KEY (k(4)));"
           "INSERT INTO blobs VALUES (0x0102030405, 1)");
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    dest("UPDATE opts SET value = 'pg' WHERE name = 'home'; UPDATE blobs SET n = 9");
    source("UPDATE opts SET value = 'source' WHERE name = 'siteurl'; INSERT INTO opts VALUES ('new', 'c');"
           "INSERT INTO blobs VALUES (0x0A0B, 2)");
    hooks.continues.clear();
    conv->failures.clear();
    conv->set_mode(mode);
    conv->get_pgs_engine().fast_insert = way == "copy";
    if (way == "script") {
        const std::string loaded = run_and_load_script("qdrv_prefix");
        EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    } else {
        run();
        EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
        EXPECT_EQ(conv->failures.rows.load(), 0u);
    }
    EXPECT_EQ(rows("SELECT name, value FROM opts ORDER BY name"),
              mode == 3 ? (strings{"home|pg", "new|c", "siteurl|b"}) : (strings{"home|a", "new|c", "siteurl|source"}));
    EXPECT_EQ(rows("SELECT encode(k, 'hex'), n FROM blobs ORDER BY k"),
              mode == 3 ? (strings{"0102030405|9", "0a0b|2"}) : (strings{"0102030405|1", "0a0b|2"}));
}

INSTANTIATE_TEST_SUITE_P(modes, prefix_key_merge_test,
                         ::testing::Combine(::testing::Values(3, 4), ::testing::Values("insert", "copy", "script")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == 3 ? "merge_" : "synchronize_") +
                                    std::get<1>(info.param);
                         });

// A foreign key changed in the source since the table was made (its columns, or what it does ON
// DELETE) keeps its name: the rerun meets the earlier key under it, which is not this key, and
// says the key was not made rather than take the earlier one for it; a key that did not change is found there without a word. Live
// (a key made beside the rows, and keys of tables that refer to each other, made at the end)
// and by script.
class changed_key_merge_test : public script_load_test, public ::testing::WithParamInterface<std::string> {};

TEST_P(changed_key_merge_test, a_key_of_the_same_name_that_changed_is_not_taken_for_it)
{
    const std::string way = GetParam();
    const bool circle = way == "live_circle";
    source(std::string("CREATE TABLE p (id INT PRIMARY KEY, code INT UNIQUE, tid INT);"
                       "CREATE TABLE t (id INT PRIMARY KEY, pid INT, pcode INT, rid INT,"
                       " CONSTRAINT fk_t FOREIGN KEY (pid) REFERENCES p (id),"
                       " CONSTRAINT fk_r FOREIGN KEY (rid) REFERENCES p (id));"
                       "INSERT INTO p VALUES (1, 10, 1); INSERT INTO t VALUES (1, 1, 10, 1);") +
           (circle ? "ALTER TABLE p ADD CONSTRAINT p_t FOREIGN KEY (tid) REFERENCES t (id);" : ""));
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    source("ALTER TABLE t DROP FOREIGN KEY fk_t; ALTER TABLE t DROP INDEX fk_t;"
           "ALTER TABLE t ADD CONSTRAINT fk_t FOREIGN KEY (pcode) REFERENCES p (code);"
           "ALTER TABLE t DROP FOREIGN KEY fk_r;"
           "ALTER TABLE t ADD CONSTRAINT fk_r FOREIGN KEY (rid) REFERENCES p (id) ON DELETE CASCADE");
    hooks.continues.clear();
    conv->failures.clear();
    conv->set_mode(3);
    const std::string not_this = "and it is not this key";
    if (way == "script") {
        const std::string loaded = run_and_load_script("qdrv_changed_key");
        for (const char* key : {"fk_t", "fk_r"})
            EXPECT_NE(loaded.find(std::string("Foreign key '") + key + "' of table 'public.t' was not created: a "
                                  "constraint of its name is there, " + not_this), std::string::npos) << loaded;
    } else {
        run();
        for (const std::string key : {"fk_t", "fk_r"})
            EXPECT_TRUE(contains(hooks.reports(), "Foreign key '" + key + "' of table 'public.t': Cannot create "
                                                  "foreign key '" + key + "': constraint \"" + key +
                                                      "\" for relation \"t\" already exists, " + not_this))
                << testing::PrintToString(hooks.reports());
        EXPECT_EQ(hooks.reports().size(), 2u) << testing::PrintToString(hooks.reports());
        EXPECT_EQ(conv->failures.keys.load(), 2u);
    }
    EXPECT_EQ(rows("SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'f' "
                   "ORDER BY conname"),
              circle ? (strings{"fk_r FOREIGN KEY (rid) REFERENCES p(id)", "fk_t FOREIGN KEY (pid) REFERENCES p(id)",
                                "p_t FOREIGN KEY (tid) REFERENCES t(id)"})
                     : (strings{"fk_r FOREIGN KEY (rid) REFERENCES p(id)", "fk_t FOREIGN KEY (pid) REFERENCES p(id)"}));
}

INSTANTIATE_TEST_SUITE_P(ways, changed_key_merge_test, ::testing::Values("live", "live_circle", "script"));

// A merge into tables an earlier run made finds a foreign key whose columns got other names there
// (a system column's name, xmin) as it is, and a table made beside one the run leaves as it is
// gets its key to it: no unique index is tried on the system column.
TEST_F(driver_server_test, a_merge_finds_a_key_over_renamed_columns_there)
{
    source("CREATE TABLE p (id INT, xmin INT, PRIMARY KEY (id, xmin));"
           "CREATE TABLE t (id INT PRIMARY KEY, pid INT, px INT, CONSTRAINT fk_p FOREIGN KEY (pid, px) REFERENCES p (id, xmin));"
           "INSERT INTO p VALUES (1, 2); INSERT INTO t VALUES (1, 1, 2)");
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    for (int mode : {3, 4, 2}) {
        hooks.continues.clear();
        conv->failures.clear();
        conv->set_mode(mode);
        if (mode == 2)
            dest("DROP TABLE t");
        run();
        EXPECT_TRUE(hooks.reports().empty()) << "mode " << mode << testing::PrintToString(hooks.reports());
        EXPECT_EQ(rows("SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'f'"),
                  strings{"fk_p FOREIGN KEY (pid, px) REFERENCES p(id, x_min)"});
    }
}

// Tables whose foreign keys stand there, and rows that refer to rows coming after them: in a
// circle of two tables (each new row refers to the other's), to a row of the same table in a
// later batch, in a loop of rows longer than a batch. A merge (live by INSERT or with
// COPY chosen, or by script) brings every source row in one run, and the keys stand as they
// were; a row whose parent the source lacks is still refused, and so is the row that refers to
// it, each named.
struct circle_merge_case {
    const char* name;
    const char* tables;  // made before the first run, which loads them empty or nearly so
    std::string rows;    // the source's rows added after it (foreign key checks off)
    std::vector<std::pair<std::string, strings>> expect;  // query, its rows after the merge
    std::vector<std::pair<std::string, int>> refused;      // table, record number
};

std::ostream& operator<<(std::ostream& os, const circle_merge_case& c) { return os << c.name; }

// The numbers from 1 to n as the rows of a derived table q(i).
std::string numbers_to(int n)
{
    return "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
           ") SELECT i FROM n) AS q";
}

const std::string looped_rows = "INSERT INTO s SELECT i, IF(i = 1, 1500, i - 1), i FROM " + numbers_to(1500);
const std::string late_parent_rows =
    "INSERT INTO s SELECT i, NULL, i FROM " + numbers_to(1001) + "; UPDATE s SET par = 1001 WHERE id = 1";

const circle_merge_case circle_merge_cases[] = {
    {"two_tables_in_a_circle",
     "CREATE TABLE a (id INT PRIMARY KEY, b INT); CREATE TABLE b (id INT PRIMARY KEY, a INT, FOREIGN KEY (a) "
     "REFERENCES a (id)); ALTER TABLE a ADD FOREIGN KEY (b) REFERENCES b (id);"
     "INSERT INTO a VALUES (1, NULL); INSERT INTO b VALUES (1, 1)",
     "INSERT INTO a VALUES (2, NULL); INSERT INTO b VALUES (2, 2); UPDATE a SET b = 2 WHERE id = 2;"
     "INSERT INTO a VALUES (3, 3); INSERT INTO b VALUES (3, NULL), (4, 3)",
     {{"SELECT id, b FROM a ORDER BY id", {"1|NULL", "2|2", "3|3"}},
      {"SELECT id, a FROM b ORDER BY id", {"1|1", "2|2", "3|NULL", "4|3"}}},
     {}},
    // a 2 and b 2 refer to each other; b 3's parent is not in the source, and a 3 refers to b 3.
    {"a_circle_with_a_parent_the_source_lacks",
     "CREATE TABLE a (id INT PRIMARY KEY, b INT); CREATE TABLE b (id INT PRIMARY KEY, a INT, FOREIGN KEY (a) "
     "REFERENCES a (id)); ALTER TABLE a ADD FOREIGN KEY (b) REFERENCES b (id);"
     "INSERT INTO a VALUES (1, NULL); INSERT INTO b VALUES (1, 1)",
     "INSERT INTO a VALUES (2, 2), (3, 3); INSERT INTO b VALUES (2, 2), (3, 9)",
     {{"SELECT id, b FROM a ORDER BY id", {"1|NULL", "2|2"}}, {"SELECT id, a FROM b ORDER BY id", {"1|1", "2|2"}}},
     {{"a", 3}, {"b", 3}}},
    {"parent_in_a_later_batch",
     "CREATE TABLE s (id INT PRIMARY KEY, par INT, x INT, FOREIGN KEY (par) REFERENCES s (id))", late_parent_rows,
     {{"SELECT count(*), sum(par) FROM s", {"1001|1001"}}},
     {}},
    {"a_loop_across_batches",
     "CREATE TABLE s (id INT PRIMARY KEY, par INT, x INT, FOREIGN KEY (par) REFERENCES s (id))", looped_rows,
     {{"SELECT count(*) FROM s WHERE par = CASE id WHEN 1 THEN 1500 ELSE id - 1 END", {"1500"}}},
     {}},
    // Read by the key: 1 to 3 refer to each other, 4's parent is not in the source and 5 refers to 4.
    {"a_parent_the_source_lacks",
     "CREATE TABLE s (id INT PRIMARY KEY, par INT, x INT, FOREIGN KEY (par) REFERENCES s (id))",
     "INSERT INTO s VALUES (1, 3, 0), (2, 1, 0), (3, 2, 0), (4, 99, 0), (5, 4, 0), (6, NULL, 0)",
     {{"SELECT id, par FROM s ORDER BY id", {"1|3", "2|1", "3|2", "6|NULL"}}},
     {{"s", 4}, {"s", 5}}},
};

class circle_merge_test
    : public script_load_test,
      public ::testing::WithParamInterface<std::tuple<circle_merge_case, int, std::string>> {};

TEST_P(circle_merge_test, every_source_row_arrives_and_the_keys_stand_as_they_were)
{
    const auto& [c, mode, way] = GetParam();
    source(c.tables);
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const std::string keys_query = "SELECT conrelid::regclass || ' ' || conname || ' ' || pg_get_constraintdef(oid) "
                                   "|| ' ' || convalidated FROM pg_constraint WHERE contype = 'f' ORDER BY 1";
    const strings keys = rows(keys_query);
    ASSERT_FALSE(keys.empty());
    source("SET FOREIGN_KEY_CHECKS = 0; SET max_recursive_iterations = 10000; " + c.rows +
           "; SET FOREIGN_KEY_CHECKS = 1");
    hooks.continues.clear();
    conv->failures.clear();
    conv->set_mode(mode);
    conv->get_pgs_engine().fast_insert = way == "live_copy";
    if (way == "script") {
        const std::string loaded = run_and_load_script(test_env::unique_name("qdrv_circle"));
        std::size_t warnings = 0;
        for (std::size_t at = loaded.find("WARNING"); at != std::string::npos; at = loaded.find("WARNING", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.refused.size()) << loaded;
        for (const auto& [table, record] : c.refused)
            EXPECT_NE(loaded.find("Row " + std::to_string(record) + " of table 'public." + table + "' was refused"),
                      std::string::npos)
                << loaded;
    } else {
        run();
        EXPECT_EQ(conv->failures.rows.load(), c.refused.size()) << testing::PrintToString(hooks.reports());
        EXPECT_EQ(hooks.reports().size(), c.refused.size()) << testing::PrintToString(hooks.reports());
        for (const auto& [table, record] : c.refused)
            EXPECT_TRUE(contains(hooks.continues, table + ", record #" + std::to_string(record) + ": "))
                << testing::PrintToString(hooks.reports());
    }
    for (const auto& [query, expected] : c.expect) EXPECT_EQ(rows(query), expected) << query;
    EXPECT_EQ(rows(keys_query), keys);
}

INSTANTIATE_TEST_SUITE_P(cases, circle_merge_test,
                         ::testing::Combine(::testing::ValuesIn(circle_merge_cases), ::testing::Values(3, 4),
                                            ::testing::Values("live", "live_copy", "script")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 3 ? "_merge_" : "_synchronize_") +
                                    std::get<2>(info.param);
                         });

// A row with NULL in the key it is merged on that the table refuses for another reason is
// reported once, as refused: it is not among the rows said to be appended.
class null_key_merge_test : public driver_server_test {};

TEST_F(null_key_merge_test, a_refused_row_with_null_in_the_key_is_not_said_appended)
{
    source("CREATE TABLE u (a INT, v INT, UNIQUE KEY (a)); INSERT INTO u VALUES (NULL,1),(NULL,-1),(1,2),(NULL,3)");
    dest("CREATE TABLE u (a INTEGER UNIQUE, v INTEGER CHECK (v > 0))");
    conv->set_mode(3);
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_EQ(rows("SELECT count(*) FROM u"), strings{"3"});
    EXPECT_EQ(conv->failures.rows.load(), 1u);
    ASSERT_EQ(hooks.continues.size(), 2u);
    EXPECT_TRUE(contains(hooks.continues, "u, record #2: "));
    EXPECT_TRUE(contains(hooks.continues, "public.u: 2 rows hold NULL in the key they are merged on"));
}

}  // namespace

// Names are folded: the source's MixedCase becomes mixedcase. A table of the user's own named
// "MixedCase" (quoted, another table in PostgreSQL) is neither the table the run skips, merges
// into nor overwrites: mixedcase is made with the source's rows and "MixedCase" keeps its own,
// live and by script, in every mode.
class case_twin_test : public driver_server_test, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(case_twin_test, a_quoted_table_differing_in_case_is_another_table)
{
    const auto [mode, by_script] = GetParam();
    source("CREATE TABLE MixedCase (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO MixedCase VALUES (1,'a'),(2,'b')");
    dest("CREATE TABLE \"MixedCase\" (id INTEGER, v TEXT); INSERT INTO \"MixedCase\" VALUES (77, 'mine')");
    conv->set_mode(mode);
    run_live_or_loaded(by_script, "qdrv_case_twin");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(conv->failures.any()) << (hooks.reports().empty() ? "" : hooks.reports().front());
    EXPECT_EQ(rows("SELECT id, v FROM mixedcase ORDER BY id"), (strings{"1|a", "2|b"}));
    EXPECT_EQ(rows("SELECT id, v FROM \"MixedCase\""), strings{"77|mine"});
}

INSTANTIATE_TEST_SUITE_P(modes, case_twin_test, ::testing::Combine(::testing::Values(1, 2, 3, 4), ::testing::Bool()),
                         [](const auto& info) {
                             return "mode" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_script" : "_live");
                         });

// Overwriting a table needs the right to create it again: a user who owns a table but may no
// longer create tables in its schema keeps the table and its rows (the run reports it), instead
// of losing it to a drop after which nothing can be made in its place.
class overwrite_rights_test : public driver_server_test, public ::testing::WithParamInterface<bool> {
protected:
    void admin(const std::string& database, const std::string& sql)
    {
        pqxx::connection c(test_env::pg_conninfo(database));
        pqxx::nontransaction tx(c);
        tx.exec(sql);
    }
    // The source's table `kept`, and a table of that name at the destination made by a role
    // that may then no longer create tables in its schema.
    void make_owner_of_kept()
    {
        source("CREATE TABLE kept (a INT, b VARCHAR(10)); INSERT INTO kept VALUES (1,'src')");
        role = test_env::unique_name("qdrv_owner");
        admin("postgres", "CREATE ROLE " + role + " LOGIN PASSWORD 'pw'");
        ensure_dest();
        admin(dest_name, "GRANT CREATE ON SCHEMA public TO " + role);
        {
            auto pg = test_env::pg();
            pqxx::connection c("host=" + pg.host + " port=" + std::to_string(pg.port) + " dbname=" + dest_name +
                               " user=" + role + " password=pw");
            pqxx::nontransaction tx(c);
            tx.exec("CREATE TABLE kept (a INTEGER, b VARCHAR(10)); INSERT INTO kept VALUES (42, 'mine')");
        }
        admin(dest_name, "REVOKE CREATE ON SCHEMA public FROM " + role);
    }
    void TearDown() override
    {
        conv.reset();
        if (!role.empty()) {
            try {
                admin(dest_name, "DROP OWNED BY " + role);
            } catch (const std::exception&) {
            }
            admin("postgres", "DROP ROLE IF EXISTS " + role);
        }
        driver_server_test::TearDown();
    }
    std::string role;
};

TEST_P(overwrite_rights_test, a_table_that_could_not_be_made_again_is_not_dropped)
{
    const bool by_script = GetParam();
    make_owner_of_kept();
    conv->set_mode(1);
    if (by_script) {
        test_env::scratch_dir dir("qdrv_rights");
        const std::string path = dir.path() + "/rights.sql";
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        std::string loaded;
        ASSERT_EQ(test_env::run_psql(dest_name, path, loaded, true, role, "pw"), 0) << loaded;
        EXPECT_NE(loaded.find("WARNING:  Table 'public.kept' was not overwritten (it was left as it was, without the "
                              "script's rows): no right to create a table in schema public"),
                  std::string::npos)
            << loaded;
    } else {
        conv->pgs_user = role;
        conv->pgs_password = "pw";
        conv->connect_pgs_server("postgres");
        conv->check_dest();
        run();
        EXPECT_EQ(conv->outcome(), conversion_outcome::completed);
        EXPECT_TRUE(contains(hooks.reports(), "kept: Cannot overwrite table public.kept (it was left as it was): no "
                                              "right to create a table in schema public"))
            << (hooks.reports().empty() ? "" : hooks.reports().front());
        EXPECT_EQ(conv->failures.tables.load(), 1u);
    }
    EXPECT_EQ(rows("SELECT a, b FROM kept"), strings{"42|mine"});
}

INSTANTIATE_TEST_SUITE_P(ways, overwrite_rights_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "script" : "live"; });

// A table of the user's there, with rows and a comment, and an event trigger of the user's that
// refuses any table made under its name.
const std::string kept_there =
    "CREATE TABLE kept (a int, b text); INSERT INTO kept VALUES (42, 'mine'); COMMENT ON TABLE kept IS 'ours';";
const std::string kept_refused =
    "CREATE FUNCTION no_kept() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN IF current_query() ILIKE "
    "'CREATE TABLE%kept%' THEN RAISE EXCEPTION 'not now'; END IF; END $$;"
    "CREATE EVENT TRIGGER no_kept ON ddl_command_start WHEN TAG IN ('CREATE TABLE') EXECUTE FUNCTION no_kept()";

// The table made in place of one mode 1 overwrites is refused (here by an event trigger of the
// user's): the table there stays as it was, its rows and comment with it, and the report says so.
TEST_F(driver_server_test, an_overwrite_whose_new_table_is_refused_leaves_the_table_as_it_was)
{
    source("CREATE TABLE kept (a INT PRIMARY KEY, b VARCHAR(10)); INSERT INTO kept VALUES (1, 'src')");
    dest(kept_there + kept_refused);
    conv->set_mode(1);
    run();
    EXPECT_TRUE(contains(hooks.reports(), "kept: Cannot overwrite table public.kept (it was left as it was): Cannot "
                                          "create table"))
        << (hooks.reports().empty() ? "" : hooks.reports().front());
    EXPECT_EQ(conv->failures.tables.load(), 1u);
    EXPECT_EQ(rows("SELECT a, b, obj_description('kept'::regclass) FROM kept"), strings{"42|mine|ours"});
    dest("DROP EVENT TRIGGER no_kept");
}

// The same by a mode-1 script: loaded with ON_ERROR_STOP, psql stops at the refusal and the
// table stays as it was, not dropped; loaded without it, psql goes on, the table stays as it
// was without the script's rows, a warning names it, and the other tables are overwritten. Once
// the refusal is gone, the script overwrites the table, keeping its comment.
TEST_F(driver_server_test, a_script_whose_new_table_is_refused_leaves_the_table_as_it_was)
{
    source("CREATE TABLE kept (a INT PRIMARY KEY, b VARCHAR(10)); INSERT INTO kept VALUES (1, 'src');"
           "CREATE TABLE other (a INT PRIMARY KEY); INSERT INTO other VALUES (2)");
    dest(kept_there + "CREATE TABLE other (a int); INSERT INTO other VALUES (9);" + kept_refused);
    conv->set_mode(1);
    test_env::scratch_dir dir("qdrv_refused");
    const std::string path = dir.path() + "/refused.sql";
    run_into_script(path);
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const std::string table = "SELECT a, b, obj_description('kept'::regclass) FROM kept";
    std::string loaded;
    EXPECT_NE(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
    EXPECT_NE(loaded.find("ERROR:  not now"), std::string::npos) << loaded;
    EXPECT_EQ(rows(table), strings{"42|mine|ours"});

    EXPECT_EQ(test_env::run_psql(dest_name, path, loaded, false), 0) << loaded;
    EXPECT_NE(loaded.find("WARNING:  Table 'public.kept' was not overwritten (it was left as it was, without the "
                          "script's rows): the new table could not be made whole, so its drop was undone"),
              std::string::npos)
        << loaded;
    EXPECT_EQ(rows(table), strings{"42|mine|ours"});
    EXPECT_EQ(rows("SELECT a FROM other"), strings{"2"});

    dest("DROP EVENT TRIGGER no_kept");
    EXPECT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
    EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    EXPECT_EQ(rows(table), strings{"1|src|ours"});
}

// psql settings a mode-1 script cannot keep its promise under. ON_ERROR_ROLLBACK on would undo only
// the refused CREATE TABLE and commit the drop; loaded in one transaction (psql -1) or with
// AUTOCOMMIT off, its own COMMIT would end the caller's transaction part way, or nothing after
// it would be kept. Each way the table stays as it was, rows and comment; where the script
// cannot run as written, psql stops before the first table with an error status saying why.
TEST_F(driver_server_test, a_mode_1_script_keeps_the_table_whatever_psql_settings_load_it)
{
    source("CREATE TABLE kept (a INT PRIMARY KEY, b VARCHAR(10)); INSERT INTO kept VALUES (1, 'src')");
    dest(kept_there + kept_refused);
    conv->set_mode(1);
    test_env::scratch_dir dir("qdrv_psql_settings");
    const std::string path = dir.path() + "/kept.sql";
    run_into_script(path);
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const std::string table = "SELECT a, b, obj_description('kept'::regclass) FROM kept";
    struct load_case {
        std::vector<std::string> options;
        bool stops;
        const char* says;
    };
    const std::string in_transaction = "ERROR:  This script was stopped before its first table: it overwrites each "
                                       "table in a transaction of its own, and it was loaded inside a transaction";
    const std::string autocommit_off = "ERROR:  This script was stopped before its first table: psql's AUTOCOMMIT is "
                                       "off, so nothing it loads would be kept";
    const load_case cases[] = {
        {{"-v", "ON_ERROR_ROLLBACK=on"}, false, "was not overwritten (it was left as it was, without the script's rows)"},
        {{"-1"}, true, in_transaction.c_str()},
        {{"-1", "-v", "ON_ERROR_STOP=1"}, true, in_transaction.c_str()},
        {{"-v", "AUTOCOMMIT=off"}, true, autocommit_off.c_str()},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::string loaded;
        const int status = test_env::run_psql_with(dest_name, path, loaded, c.options);
        EXPECT_EQ(status != 0, c.stops) << loaded;
        EXPECT_NE(loaded.find(c.says), std::string::npos) << loaded;
        EXPECT_EQ(rows(table), strings{"42|mine|ours"});
    }
    // Nothing refused, the same settings still stop the load before the table; loaded as
    // written, the script overwrites it.
    dest("DROP EVENT TRIGGER no_kept");
    for (const load_case& c : cases) {
        if (!c.stops) continue;
        std::string loaded;
        EXPECT_NE(test_env::run_psql_with(dest_name, path, loaded, c.options), 0) << loaded;
        EXPECT_EQ(rows(table), strings{"42|mine|ours"});
    }
    std::string loaded;
    EXPECT_EQ(test_env::run_psql_with(dest_name, path, loaded, {"-v", "ON_ERROR_ROLLBACK=on"}), 0) << loaded;
    EXPECT_EQ(rows(table), strings{"1|src|ours"});
}

// A script that keeps the tables there and commits nothing of its own loads whole in one
// transaction (psql -1); with AUTOCOMMIT off it stops before its first table, as nothing it
// loaded would be kept.
TEST_F(driver_server_test, a_merge_script_loads_in_one_transaction_and_stops_without_autocommit)
{
    source("CREATE TABLE kept (a INT PRIMARY KEY, b VARCHAR(10)); INSERT INTO kept VALUES (1, 'src'), (2, 'two')");
    dest("CREATE TABLE kept (a int PRIMARY KEY, b text); INSERT INTO kept VALUES (1, 'mine')");
    conv->set_mode(3);
    test_env::scratch_dir dir("qdrv_merge_psql");
    const std::string path = dir.path() + "/merge.sql";
    run_into_script(path);
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    std::string loaded;
    EXPECT_NE(test_env::run_psql_with(dest_name, path, loaded, {"-v", "AUTOCOMMIT=off"}), 0) << loaded;
    EXPECT_NE(loaded.find("psql's AUTOCOMMIT is off"), std::string::npos) << loaded;
    EXPECT_EQ(rows("SELECT a, b FROM kept ORDER BY a"), strings{"1|mine"});
    EXPECT_EQ(test_env::run_psql_with(dest_name, path, loaded, {"-1", "-v", "ON_ERROR_STOP=1"}), 0) << loaded;
    EXPECT_EQ(rows("SELECT a, b FROM kept ORDER BY a"), (strings{"1|mine", "2|two"}));
}

// A mode-0 script loads with psql before version 10 too, without \if: with AUTOCOMMIT off the
// server fails its first statements, saying why, and every one after it, so nothing is half
// loaded and the load does not pass for done; ON_ERROR_STOP stops it there with an error status.
TEST_F(driver_server_test, a_mode_0_script_says_it_cannot_load_without_autocommit)
{
    source("CREATE TABLE kept (a INT PRIMARY KEY, b VARCHAR(10)); INSERT INTO kept VALUES (1, 'src')");
    dest("CREATE TABLE kept (a int PRIMARY KEY, b text); INSERT INTO kept VALUES (42, 'mine')");
    conv->set_mode(0);
    test_env::scratch_dir dir("qdrv_mode0_psql");
    const std::string path = dir.path() + "/all.sql";
    run_into_script(path);
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const std::string says = "ERROR:  This script cannot be loaded with psql's AUTOCOMMIT off";
    for (const char* off : {"AUTOCOMMIT=off", "AUTOCOMMIT=0"}) {
        SCOPED_TRACE(off);
        std::string loaded;
        EXPECT_NE(test_env::run_psql_with(dest_name, path, loaded, {"-v", off, "-v", "ON_ERROR_STOP=1"}), 0) << loaded;
        EXPECT_NE(loaded.find(says), std::string::npos) << loaded;
        EXPECT_EQ(rows("SELECT a, b FROM kept"), strings{"42|mine"});
        test_env::run_psql_with(dest_name, path, loaded, {"-v", off});
        EXPECT_NE(loaded.find(says), std::string::npos) << loaded;
        EXPECT_NE(loaded.find("current transaction is aborted"), std::string::npos) << loaded;
        EXPECT_EQ(rows("SELECT a, b FROM kept"), strings{"42|mine"});
    }
    std::string loaded;
    EXPECT_EQ(test_env::run_psql_with(dest_name, path, loaded, {"-v", "ON_ERROR_STOP=1"}), 0) << loaded;
    EXPECT_EQ(loaded.find("AUTOCOMMIT"), std::string::npos) << loaded;
    EXPECT_EQ(rows("SELECT a, b FROM kept"), strings{"1|src"});
}

// A table the run could not write whole into a mode-1 script (a column name its encoding cannot
// hold: the run reports the table) is not dropped where the script is loaded: the script has
// nothing of it (the names of its columns are asked for before it is dropped), and it stays as
// it was. (A table whose making fails where the script is loaded is kept as the test above
// shows.)
TEST_F(driver_server_test, a_table_the_script_could_not_hold_is_not_dropped_where_it_is_loaded)
{
    source("CREATE TABLE kept (a INT PRIMARY KEY, `\xe5\x90\x8d` INT) CHARACTER SET utf8mb4;"
           "INSERT INTO kept VALUES (1, 1); CREATE TABLE other (a INT PRIMARY KEY); INSERT INTO other VALUES (2)");
    dest(kept_there + "CREATE TABLE other (a int); INSERT INTO other VALUES (9)");
    conv->set_mode(1);
    conv->client_encoding = L"ISO8859-1";
    test_env::scratch_dir dir("qdrv_unheld");
    const std::string path = dir.path() + "/unheld.sql";
    run_into_script(path);
    EXPECT_EQ(conv->failures.tables.load(), 1u);
    std::string loaded;
    EXPECT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
    EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    EXPECT_EQ(rows("SELECT a, b, obj_description('kept'::regclass) FROM kept"), strings{"42|mine|ours"});
    EXPECT_EQ(rows("SELECT a FROM other"), strings{"2"});
}

// A mode-0 script replaces each table it makes: loaded by an owner who may no longer create
// tables there, it stops before dropping the table (psql with ON_ERROR_STOP, an error status),
// which keeps its rows.
TEST_F(overwrite_rights_test, a_mode_0_script_stops_before_a_drop_it_could_not_make_good)
{
    make_owner_of_kept();
    conv->set_mode(0);
    test_env::scratch_dir dir("qdrv_rights0");
    const std::string path = dir.path() + "/rights0.sql";
    run_into_script(path);
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    std::string loaded;
    EXPECT_NE(test_env::run_psql(dest_name, path, loaded, true, role, "pw"), 0) << loaded;
    EXPECT_NE(loaded.find("Table 'public.kept' cannot be overwritten: no right to create a table in schema public"),
              std::string::npos)
        << loaded;
    EXPECT_EQ(rows("SELECT a, b FROM kept"), strings{"42|mine"});
}
