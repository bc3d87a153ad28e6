// Foreign keys and views of a run, on the real servers: what arrives in PostgreSQL's catalog
// is checked against the source's own catalog (information_schema of the MySQL server), live
// and through a script loaded with psql.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "driver/conversion_relations.h"
#include "driver/driver_test_support.h"
#include "pg_target/pgs_table_catalog.h"
#include "support/pg_scratch_db.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

// A small rental schema: a cascading key, a self-referencing SET NULL key, a composite key, a
// key whose parent is left out of the work list, keys to a column with a plain index (one
// whose values are unique, one with duplicates, which PostgreSQL must refuse), rows that break no key but arrive in any
// order, a view over a view (named so that it sorts first), a view PostgreSQL refuses and a
// view whose literals look like the rewriting's targets.
const char* const rental_schema = R"sql(
CREATE TABLE country (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB;
CREATE TABLE city (id INT PRIMARY KEY, country_id INT NOT NULL, name VARCHAR(20),
  CONSTRAINT fk_city_country FOREIGN KEY (country_id) REFERENCES country (id) ON DELETE CASCADE) ENGINE=InnoDB;
CREATE TABLE staff (id INT PRIMARY KEY, boss_id INT NULL,
  CONSTRAINT fk_staff_boss FOREIGN KEY (boss_id) REFERENCES staff (id) ON DELETE SET NULL ON UPDATE CASCADE) ENGINE=InnoDB;
CREATE TABLE inventory (store INT, item INT, qty INT, PRIMARY KEY (store, item)) ENGINE=InnoDB;
CREATE TABLE rental (id INT PRIMARY KEY, store INT, item INT,
  CONSTRAINT fk_rental_inventory FOREIGN KEY (store, item) REFERENCES inventory (store, item)) ENGINE=InnoDB;
CREATE TABLE secret (id INT PRIMARY KEY) ENGINE=InnoDB;
CREATE TABLE tag (code INT, KEY (code)) ENGINE=InnoDB;
CREATE TABLE tagged (id INT PRIMARY KEY, code INT,
  CONSTRAINT fk_tagged_tag FOREIGN KEY (code) REFERENCES tag (code)) ENGINE=InnoDB;
CREATE TABLE dup (code INT, KEY (code)) ENGINE=InnoDB;
CREATE TABLE duped (id INT PRIMARY KEY, code INT,
  CONSTRAINT fk_duped_dup FOREIGN KEY (code) REFERENCES dup (code)) ENGINE=InnoDB;
CREATE TABLE note (id INT PRIMARY KEY, secret_id INT,
  CONSTRAINT fk_note_secret FOREIGN KEY (secret_id) REFERENCES secret (id)) ENGINE=InnoDB;
INSERT INTO country VALUES (1, 'Norway'), (2, 'Chile');
INSERT INTO city VALUES (10, 1, 'Oslo'), (11, 1, 'Bergen'), (12, 2, 'Arica');
INSERT INTO staff VALUES (1, NULL), (2, 1), (3, 2);
INSERT INTO inventory VALUES (1, 1, 5), (1, 2, 0);
INSERT INTO rental VALUES (100, 1, 1), (101, 1, 2);
INSERT INTO secret VALUES (7);
INSERT INTO note VALUES (1, 7);
INSERT INTO tag VALUES (1), (2); INSERT INTO tagged VALUES (1, 2);
INSERT INTO dup VALUES (1), (1); INSERT INTO duped VALUES (1, 1);
CREATE VIEW v_city AS SELECT c.name AS city, k.name AS country FROM city c JOIN country k ON k.id = c.country_id;
CREATE VIEW a_city_count AS SELECT country, count(*) AS n FROM v_city GROUP BY country;
CREATE VIEW v_literal AS SELECT '[x]' AS s, 'a cross b' AS t, c.name FROM city c JOIN country k ON k.id = c.country_id;
CREATE VIEW v_bad AS SELECT id, IF(id > 1, 'big', 'small') AS size FROM country;
)sql";

const std::vector<std::wstring> work_list = {L"rental", L"city", L"staff", L"note", L"inventory", L"country",
                                             L"tagged", L"tag", L"duped", L"dup"};

// One line per foreign key: name|table|parent|columns|parent columns|delete rule (c cascade,
// n set null, a none).
const char* const pg_keys =
    "SELECT c.conname || '|' || c.conrelid::regclass || '|' || c.confrelid::regclass || '|' || "
    "(SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM unnest(c.conkey) WITH ORDINALITY k(att, n) "
    " JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.att) || '|' || "
    "(SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM unnest(c.confkey) WITH ORDINALITY k(att, n) "
    " JOIN pg_attribute a ON a.attrelid = c.confrelid AND a.attnum = k.att) || '|' || c.confdeltype::text "
    "FROM pg_constraint c WHERE c.contype = 'f' ORDER BY 1";
const char* const pg_view_names = "SELECT viewname FROM pg_views WHERE schemaname = 'public' ORDER BY 1";

strings pg_rows(const std::string& conninfo, const std::string& sql)
{
    pqxx::connection c(conninfo);
    pqxx::nontransaction tx(c);
    strings out;
    for (const auto& row : tx.exec(sql)) out.push_back(row[0].is_null() ? "NULL" : row[0].c_str());
    return out;
}

class conversion_relations_test : public driver_server_test {
protected:
    strings my_rows(const std::string& sql)
    {
        MYSQL* m = mysql_init(nullptr);
        auto my = test_env::mysql();
        mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        if (!mysql_real_connect(m, my.host.c_str(), my.user.c_str(), my.password.c_str(), source_name.c_str(),
                                my.port, nullptr, 0))
            throw std::runtime_error(mysql_error(m));
        mysql_exec_keep(m, sql);
        strings out;
        MYSQL_RES* r = mysql_store_result(m);
        while (MYSQL_ROW row = mysql_fetch_row(r)) out.push_back(row[0] ? row[0] : "NULL");
        mysql_free_result(r);
        mysql_close(m);
        return out;
    }
    static void mysql_exec_keep(MYSQL* m, const std::string& sql)
    {
        if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    }

    // The source's foreign keys in the form of pg_keys, the key into a table outside the work
    // list and the key PostgreSQL refuses left out.
    strings source_keys()
    {
        strings keys = my_rows(
            "SELECT CONCAT_WS('|', rc.constraint_name, rc.table_name, rc.referenced_table_name, "
            " GROUP_CONCAT(k.column_name ORDER BY k.ordinal_position), "
            " GROUP_CONCAT(k.referenced_column_name ORDER BY k.ordinal_position), "
            " CASE rc.delete_rule WHEN 'CASCADE' THEN 'c' WHEN 'SET NULL' THEN 'n' ELSE 'a' END) "
            "FROM information_schema.referential_constraints rc JOIN information_schema.key_column_usage k "
            " ON k.constraint_schema = rc.constraint_schema AND k.constraint_name = rc.constraint_name "
            " AND k.table_name = rc.table_name "
            "WHERE rc.constraint_schema = DATABASE() AND rc.referenced_table_name NOT IN ('secret', 'dup') "
            "GROUP BY rc.constraint_name, rc.table_name, rc.referenced_table_name, rc.delete_rule ORDER BY 1");
        return keys;
    }
    strings source_views()
    {
        return my_rows("SELECT table_name FROM information_schema.views WHERE table_schema = DATABASE() "
                       "AND table_name <> 'v_bad' ORDER BY 1");
    }

    void convert_live(int mode = 0)
    {
        conv->set_mode(mode);
        conv->selected_tables = work_list;
        conv->convert_views = true;
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    }
};

TEST_F(conversion_relations_test, keys_and_views_arrive_as_the_source_has_them_live)
{
    source(rental_schema);
    convert_live();

    ASSERT_EQ(source_keys().size(), 4u);
    EXPECT_EQ(rows(pg_keys), source_keys());
    ASSERT_EQ(source_views().size(), 3u);
    EXPECT_EQ(rows(pg_view_names), source_views());
    // The view over a view was created after the view it reads, and both give the rows.
    EXPECT_EQ(rows("SELECT country, n FROM a_city_count ORDER BY 1"), (strings{"Chile|1", "Norway|2"}));
    // Literals of a view text are not rewritten (brackets, the word cross).
    EXPECT_EQ(rows("SELECT DISTINCT s, t FROM v_literal"), (strings{"[x]|a cross b"}));
    // The keys work: the cascade and the set null act.
    dest("DELETE FROM country WHERE id = 1; DELETE FROM staff WHERE id = 1");
    EXPECT_EQ(rows("SELECT count(*) FROM city"), (strings{"1"}));
    EXPECT_EQ(rows("SELECT id, boss_id FROM staff ORDER BY id"), (strings{"2|NULL", "3|2"}));

    // Reported and counted: the key whose parent was left out, the key PostgreSQL refuses, the
    // view PostgreSQL refuses.
    EXPECT_EQ(conv->failures.keys.load(), 2u);
    EXPECT_TRUE(contains(hooks.reports(), "fk_duped_dup"));
    // A refused key leaves nothing of itself: no unique index was left on its parent.
    EXPECT_EQ(rows("SELECT count(*) FROM pg_indexes WHERE tablename = 'dup'"), (strings{"1"}));
    EXPECT_EQ(conv->failures.views.load(), 1u);
    EXPECT_TRUE(contains(hooks.reports(), "fk_note_secret")) << testing::PrintToString(hooks.reports());
    EXPECT_TRUE(contains(hooks.reports(), "secret"));
    EXPECT_TRUE(contains(hooks.reports(), "v_bad"));
}

TEST_F(conversion_relations_test, without_indexes_the_run_says_its_foreign_keys_were_not_made)
{
    source(rental_schema);
    conv->skip_idx = true;
    convert_live();
    EXPECT_EQ(rows("SELECT count(*) FROM pg_constraint WHERE contype = 'f'"), (strings{"0"}));
    EXPECT_NE(std::find(hooks.lines.begin(), hooks.lines.end(),
                        L"Tables were created without indexes: their foreign keys were not created\r\n"),
              hooks.lines.end());
}

// Referenced columns that hold duplicates can have no unique key: the foreign key is not made,
// and the report says why (rather than that the table lacks the key). (A script meets the rows
// where it is loaded, and psql names the key there.)
TEST_F(conversion_relations_test, a_key_to_columns_holding_duplicates_says_why_it_is_not_made)
{
    source("CREATE TABLE dp (a INT, KEY (a)); INSERT INTO dp VALUES (1), (1);"
           "CREATE TABLE dc (x INT, CONSTRAINT fk_dc FOREIGN KEY (x) REFERENCES dp (a)); INSERT INTO dc VALUES (1)");
    conv->selected_tables = {L"dc", L"dp"};
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    ASSERT_EQ(hooks.reports().size(), 1u) << testing::PrintToString(hooks.reports());
    EXPECT_NE(hooks.reports()[0].find("Cannot create foreign key 'fk_dc': the columns it refers to have no unique key, "
                                      "and none could be made for it: could not create unique index"),
              std::string::npos)
        << hooks.reports()[0];
    EXPECT_EQ(conv->failures.keys.load(), 1u);
    EXPECT_EQ(rows("SELECT count(*) FROM dc"), strings{"1"});
}

TEST_F(conversion_relations_test, views_go_beside_their_tables_in_another_schema)
{
    source(rental_schema);
    conv->pgs_schema = L"sales";
    convert_live();
    EXPECT_EQ(rows("SELECT viewname FROM pg_views WHERE schemaname = 'sales' ORDER BY 1"), source_views());
    EXPECT_EQ(rows("SELECT country, n FROM sales.a_city_count ORDER BY 1"), (strings{"Chile|1", "Norway|2"}));
    EXPECT_EQ(conv->failures.views.load(), 1u);
}

TEST_F(conversion_relations_test, appending_runs_keep_the_keys_already_there)
{
    source(rental_schema);
    convert_live();
    const strings first = rows(pg_keys);
    for (int mode : {2, 3, 4}) {
        SCOPED_TRACE(mode);
        hooks.continues.clear();
        hooks.errors.clear();
        convert_live(mode);
        EXPECT_EQ(rows(pg_keys), first);
        EXPECT_EQ(conv->failures.keys.load(), mode == 2 ? 0u : 2u) << "the key to the missing parent, the refused key";
        EXPECT_FALSE(contains(hooks.reports(), "already exists")) << testing::PrintToString(hooks.reports());
    }
}

TEST_F(conversion_relations_test, script_loaded_with_psql_gives_the_same_keys_and_views)
{
    source(rental_schema);
    test_env::scratch_dir dir("qdrv_rel");
    const std::string path = dir.path() + "/out.sql";
    conv->b_direct = false;
    conv->set_destination(tk_utf8_to_unicode(path));
    conv->selected_tables = work_list;
    conv->convert_views = true;
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_EQ(conv->failures.keys.load(), 1u);
    EXPECT_TRUE(contains(hooks.reports(), "fk_note_secret"));
    // The view calling IF is refused by the run, as live, and counted: the script has no
    // statement of it that the load would find wrong.
    EXPECT_EQ(conv->failures.views.load(), 1u);
    EXPECT_TRUE(contains(hooks.reports(), "View 'v_bad'")) << testing::PrintToString(hooks.reports());

    test_env::pg_scratch_db loaded("qdrv_rel_load");
    std::string said;
    ASSERT_EQ(test_env::run_psql(loaded.name(), path, said), 0) << said;
    EXPECT_EQ(said.find("v_bad"), std::string::npos) << said;
    EXPECT_NE(said.find("Foreign key 'fk_duped_dup' of table 'public.duped' was not created"), std::string::npos)
        << said;
    EXPECT_EQ(pg_rows(loaded.conninfo(), "SELECT count(*) FROM pg_indexes WHERE tablename = 'dup'"), (strings{"1"}));

    EXPECT_EQ(pg_rows(loaded.conninfo(), pg_keys), source_keys());
    EXPECT_EQ(pg_rows(loaded.conninfo(), pg_view_names), source_views());
    EXPECT_EQ(pg_rows(loaded.conninfo(), "SELECT DISTINCT s || t FROM v_literal"), (strings{"[x]a cross b"}));
}

// Live (false) and by a script loaded with psql (true).
class index_name_collision_test : public conversion_relations_test, public ::testing::WithParamInterface<bool> {
protected:
    // Converts `tables` live, or by a script (GetParam()) loaded into a database of its own named
    // after `stem` (held by `loaded`), with no key refused and no warning while it loads; the
    // connection string of the database that holds the result.
    std::string convert_live_or_loaded(std::vector<std::wstring> tables, const std::string& stem,
                                       std::unique_ptr<test_env::pg_scratch_db>& loaded)
    {
        test_env::scratch_dir dir(stem);
        const std::string path = dir.path() + "/out.sql";
        if (GetParam()) {
            conv->b_direct = false;
            conv->set_destination(tk_utf8_to_unicode(path));
        }
        conv->selected_tables = std::move(tables);
        conv->check_dest();
        run();
        EXPECT_EQ(conv->outcome(), conversion_outcome::completed);
        EXPECT_EQ(conv->failures.keys.load(), 0u) << testing::PrintToString(hooks.reports());
        if (!GetParam())
            return test_env::pg_conninfo(dest_name);
        loaded = std::make_unique<test_env::pg_scratch_db>(stem + "_load");
        std::string said;
        EXPECT_EQ(test_env::run_psql(loaded->name(), path, said), 0) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        return loaded->conninfo();
    }
};

// The usual web-application shape: unsigned BIGINT auto-increment ids, and unsigned BIGINT
// columns referring to them (to another table, to the table itself). Their keys arrive with
// their rules; an unsigned BIGINT that refers to nothing keeps its full range.
TEST_P(index_name_collision_test, keys_to_unsigned_bigint_serials_are_made)
{
    source(R"sql(
CREATE TABLE customer (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB;
CREATE TABLE purchase (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, customer_id BIGINT UNSIGNED NULL,
  parent_id BIGINT UNSIGNED NULL, big BIGINT UNSIGNED NULL,
  CONSTRAINT fk_purchase_customer FOREIGN KEY (customer_id) REFERENCES customer (id) ON DELETE SET NULL,
  CONSTRAINT fk_purchase_parent FOREIGN KEY (parent_id) REFERENCES purchase (id) ON DELETE CASCADE) ENGINE=InnoDB;
INSERT INTO customer VALUES (1, 'a'), (9223372036854775807, 'b');
INSERT INTO purchase VALUES (1, 9223372036854775807, NULL, 18446744073709551615), (2, 1, 1, 0);
)sql");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert_live_or_loaded({L"purchase", L"customer"}, "qdrv_rel_u8", loaded);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(conv->failures.rows.load(), 0u) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(pg_rows(conninfo, pg_keys), (strings{"fk_purchase_customer|purchase|customer|customer_id|id|n",
                                                   "fk_purchase_parent|purchase|purchase|parent_id|id|c"}));
    EXPECT_EQ(pg_rows(conninfo, "SELECT column_name || ' ' || data_type FROM information_schema.columns "
                                "WHERE table_name = 'purchase' ORDER BY ordinal_position"),
              (strings{"id bigint", "customer_id bigint", "parent_id bigint", "big numeric"}));
    EXPECT_EQ(pg_rows(conninfo, "SELECT concat_ws('|', id, customer_id, parent_id, big) FROM purchase ORDER BY id"),
              (strings{"1|9223372036854775807|18446744073709551615", "2|1|1|0"}));
}

// A key to a column that is itself a key to such a serial (a one-to-one table keyed by the
// serial's value) is typed like it: the chain of keys arrives whole.
TEST_P(index_name_collision_test, a_chain_of_keys_to_an_unsigned_bigint_serial_is_made)
{
    source(R"sql(
CREATE TABLE purchase (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY) ENGINE=InnoDB;
CREATE TABLE invoice (purchase_id BIGINT UNSIGNED PRIMARY KEY,
  CONSTRAINT fk_invoice_purchase FOREIGN KEY (purchase_id) REFERENCES purchase (id)) ENGINE=InnoDB;
CREATE TABLE payment (id INT PRIMARY KEY, invoice_id BIGINT UNSIGNED,
  CONSTRAINT fk_payment_invoice FOREIGN KEY (invoice_id) REFERENCES invoice (purchase_id)) ENGINE=InnoDB;
INSERT INTO purchase VALUES (9223372036854775806); INSERT INTO invoice VALUES (9223372036854775806);
INSERT INTO payment VALUES (1, 9223372036854775806);
)sql");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert_live_or_loaded({L"payment", L"invoice", L"purchase"}, "qdrv_rel_u8_chain", loaded);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(pg_rows(conninfo, pg_keys), (strings{"fk_invoice_purchase|invoice|purchase|purchase_id|id|a",
                                                   "fk_payment_invoice|payment|invoice|invoice_id|purchase_id|a"}));
    EXPECT_EQ(pg_rows(conninfo, "SELECT table_name || '.' || column_name || ' ' || data_type FROM "
                                "information_schema.columns WHERE table_schema = 'public' ORDER BY 1"),
              (strings{"invoice.purchase_id bigint", "payment.id integer", "payment.invoice_id bigint",
                       "purchase.id bigint"}));
}

// The user's changes of other columns (a wider text in the parent, the child renamed) leave the
// key's columns as the source has them: the keys are typed and made as without them.
TEST_P(index_name_collision_test, changes_of_other_columns_keep_keys_to_an_unsigned_bigint_serial)
{
    source(R"sql(
CREATE TABLE customers (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, email VARCHAR(190)) ENGINE=InnoDB;
CREATE TABLE addresses (id INT PRIMARY KEY, customer_id BIGINT UNSIGNED NOT NULL, zip VARCHAR(10),
  CONSTRAINT fk_addr_cust FOREIGN KEY (customer_id) REFERENCES customers (id)) ENGINE=InnoDB;
INSERT INTO customers (email) VALUES ('a@x'); INSERT INTO addresses VALUES (1, 1, '50667');
)sql");
    pgs_native_type wider;
    wider.type = L"VARCHAR";
    wider.length = 200;
    conv->get_table_mutator2(L"customers", L"customers")->update_field(L"email", L"email", wider);
    pgs_native_type zip;
    zip.type = L"VARCHAR";
    zip.length = 20;
    conv->get_table_mutator2(L"addresses", L"addr")->update_field(L"zip", L"zip", zip);
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert_live_or_loaded({L"addresses", L"customers"}, "qdrv_rel_u8_changed", loaded);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(pg_rows(conninfo, pg_keys), strings{"fk_addr_cust|addr|customers|customer_id|id|a"});
    EXPECT_EQ(pg_rows(conninfo, "SELECT data_type FROM information_schema.columns WHERE table_name = 'addr' "
                                "AND column_name = 'customer_id'"),
              strings{"bigint"});
}

// A rerun that overwrites the tables (the child first, before its parent is made again) and a
// run of the child alone type its key to the serial as the first run did: the key is made again,
// and the child could take it later.
TEST_P(index_name_collision_test, a_rerun_types_a_key_to_an_unsigned_bigint_serial_alike)
{
    source(R"sql(
CREATE TABLE customer (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY) ENGINE=InnoDB;
CREATE TABLE purchase (id INT PRIMARY KEY, customer_id BIGINT UNSIGNED,
  CONSTRAINT fk_purchase_customer FOREIGN KEY (customer_id) REFERENCES customer (id)) ENGINE=InnoDB;
INSERT INTO customer VALUES (1); INSERT INTO purchase VALUES (1, 1);
)sql");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert_live_or_loaded({L"purchase", L"customer"}, "qdrv_rel_u8_again", loaded);
    ASSERT_FALSE(HasFailure());
    const std::string key_type = "SELECT data_type FROM information_schema.columns "
                                 "WHERE table_name = 'purchase' AND column_name = 'customer_id'";
    test_env::scratch_dir dir("qdrv_rel_u8_again");
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "the child alone" : "both tables");
        hooks.errors.clear();
        conv->set_mode(1);
        conv->selected_tables = alone ? std::vector<std::wstring>{L"purchase"}
                                      : std::vector<std::wstring>{L"purchase", L"customer"};
        const std::string path = dir.path() + (alone ? "/alone.sql" : "/both.sql");
        if (GetParam())
            conv->set_destination(tk_utf8_to_unicode(path));
        conv->check_dest();
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        if (GetParam()) {
            std::string said;
            ASSERT_EQ(test_env::run_psql(loaded->name(), path, said), 0) << said;
        }
        EXPECT_EQ(pg_rows(conninfo, key_type), (strings{"bigint"}));
        if (!alone) {
            EXPECT_EQ(conv->failures.keys.load(), 0u) << testing::PrintToString(hooks.reports());
            EXPECT_EQ(pg_rows(conninfo, pg_keys), (strings{"fk_purchase_customer|purchase|customer|customer_id|id|a"}));
        }
    }
}

// A table named like another table of the run with the schema in front ("public.x" beside x):
// the foreign key of x is made on x, never on the other table (which has the same column, so
// nothing would have refused it there).
TEST_P(index_name_collision_test, a_key_stays_on_its_table_beside_a_table_named_schema_dot_it)
{
    source("CREATE TABLE p (id INT PRIMARY KEY);"
           "CREATE TABLE x (id INT PRIMARY KEY, pid INT, CONSTRAINT x_to_p FOREIGN KEY (pid) REFERENCES p (id));"
           "CREATE TABLE `public.x` (id INT PRIMARY KEY, pid INT);"
           "INSERT INTO p VALUES (1); INSERT INTO x VALUES (1, 1); INSERT INTO `public.x` VALUES (1, 1);");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert_live_or_loaded({L"x", L"public.x", L"p"}, "qdrv_dotted", loaded);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(pg_rows(conninfo, pg_keys), (strings{"x_to_p|x|p|pid|id|a"}));
}

TEST_P(index_name_collision_test, index_named_like_a_table_gets_a_name_of_its_own)
{
    // An index named like its own table, and one named like another table of the run.
    source("CREATE TABLE domain_filter (id INT PRIMARY KEY, d VARCHAR(20), KEY domain_filter (d));"
           "CREATE TABLE a (id INT PRIMARY KEY, x INT, UNIQUE KEY b (x));"
           "CREATE TABLE b (id INT PRIMARY KEY);"
           "INSERT INTO domain_filter VALUES (1, 'x'); INSERT INTO a VALUES (1, 2); INSERT INTO b VALUES (3);");
    test_env::scratch_dir dir("qdrv_idx");
    const std::string path = dir.path() + "/out.sql";
    if (GetParam()) {
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
    }
    conv->selected_tables = {L"domain_filter", L"a", L"b"};
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_EQ(conv->failures.indexes.load(), 0u);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());

    std::string conninfo = test_env::pg_conninfo(dest_name);
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    if (GetParam()) {
        loaded = std::make_unique<test_env::pg_scratch_db>("qdrv_idx_load");
        std::string said;
        ASSERT_EQ(test_env::run_psql(loaded->name(), path, said), 0) << said;
        conninfo = loaded->conninfo();
    }
    EXPECT_EQ(pg_rows(conninfo, "SELECT tablename || ':' || indexname FROM pg_indexes WHERE schemaname = 'public' "
                                "AND indexdef NOT LIKE '%UNIQUE INDEX%pkey%' AND indexname NOT LIKE '%primary%' "
                                "ORDER BY 1"),
              (strings{"a:b00000", "domain_filter:domain_filter00000"}));
    EXPECT_EQ(pg_rows(conninfo, "SELECT count(*) FROM b"), (strings{"1"}));
}

INSTANTIATE_TEST_SUITE_P(forms, index_name_collision_test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "script" : "live"; });

// A server whose SQL mode quotes names with " (ANSI_QUOTES) or reads no backslash escapes
// shows its catalog otherwise: the keys, a JSON column's own check and the defaults still
// arrive as with the plain mode, and a query of the user's own still means what it means on
// that server.
TEST_P(index_name_collision_test, keys_and_defaults_arrive_whatever_the_servers_sql_mode)
{
    source(R"sql(
CREATE TABLE `par\ent` (id INT PRIMARY KEY, code VARCHAR(10), UNIQUE KEY uc (code)) ENGINE=InnoDB;
CREATE TABLE kid (id INT PRIMARY KEY, pid INT, code VARCHAR(10) DEFAULT 'a\\b''c', j JSON,
  CONSTRAINT `fk\pid` FOREIGN KEY (pid) REFERENCES `par\ent` (id) ON DELETE CASCADE,
  CONSTRAINT fk_code FOREIGN KEY (code) REFERENCES `par\ent` (code) ON UPDATE SET NULL) ENGINE=InnoDB;
INSERT INTO `par\ent` VALUES (1, 'x'), (2, 'a\\b''c'); INSERT INTO kid VALUES (1, 1, 'x', '{}');
)sql");
    conv->get_sql_engine().execute("SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES,PIPES_AS_CONCAT'");
    test_env::scratch_dir dir("qdrv_rel_mode");
    const std::string path = dir.path() + "/out.sql";
    if (GetParam()) {
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
    }
    conv->selected_tables = {L"kid", L"par\\ent"};
    conv->query_list = {{L"q", L"SELECT id, \"code\" || '!' AS c FROM kid"}};
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());

    std::string conninfo = test_env::pg_conninfo(dest_name);
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    if (GetParam()) {
        loaded = std::make_unique<test_env::pg_scratch_db>("qdrv_rel_mode_load");
        std::string said;
        ASSERT_EQ(test_env::run_psql(loaded->name(), path, said), 0) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        conninfo = loaded->conninfo();
    }
    EXPECT_EQ(pg_rows(conninfo, pg_keys),
              (strings{"fk\\pid|kid|\"par\\ent\"|pid|id|c", "fk_code|kid|\"par\\ent\"|code|code|a"}));
    pg_rows(conninfo, "INSERT INTO kid (id) VALUES (2)");
    EXPECT_EQ(pg_rows(conninfo, "SELECT code FROM kid WHERE id = 2"), (strings{"a\\b'c"}));
    EXPECT_EQ(pg_rows(conninfo, "SELECT c FROM q"), (strings{"x!"}));
}

// A server that pads CHAR values to their length when it gives them (PAD_CHAR_TO_FULL_LENGTH)
// still has them without those blanks: the rows arrive as they are held, and a key given
// without them finds its row.
TEST_P(index_name_collision_test, char_values_arrive_as_held_where_the_server_pads_them)
{
    source("CREATE TABLE cp (k CHAR(5) PRIMARY KEY, e CHAR(3)) ENGINE=InnoDB;"
           "CREATE TABLE ck (id INT PRIMARY KEY, k CHAR(5), FOREIGN KEY (k) REFERENCES cp (k)) ENGINE=InnoDB;"
           "INSERT INTO cp VALUES ('a', ''), ('bc d', 'x'); INSERT INTO ck VALUES (1, 'a');");
    conv->get_sql_engine().execute("SET SESSION sql_mode = 'PAD_CHAR_TO_FULL_LENGTH'");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert_live_or_loaded({L"cp", L"ck"}, "qdrv_rel_pad", loaded);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(pg_rows(conninfo, "SELECT '[' || k || '|' || e || ']' FROM cp ORDER BY k"),
              (strings{"[a|]", "[bc d|x]"}));
    pg_rows(conninfo, "INSERT INTO ck VALUES (2, 'bc d')");
    EXPECT_EQ(pg_rows(conninfo, "SELECT count(*) FROM ck JOIN cp USING (k) WHERE cp.k = 'a'"), (strings{"1"}));
}

TEST_P(index_name_collision_test, keys_follow_tables_renamed_for_case)
{
    // Two parents equal but for case: folded, the second gets a name of its own, and each key
    // must still point at its own parent.
    source("CREATE TABLE Parent (id INT PRIMARY KEY, tag VARCHAR(5));"
           "CREATE TABLE parent (id INT PRIMARY KEY, tag VARCHAR(5));"
           "CREATE TABLE kid (id INT PRIMARY KEY, big_id INT, small_id INT,"
           " CONSTRAINT fk_big FOREIGN KEY (big_id) REFERENCES Parent (id),"
           " CONSTRAINT fk_small FOREIGN KEY (small_id) REFERENCES parent (id));"
           "INSERT INTO Parent VALUES (1, 'big'); INSERT INTO parent VALUES (2, 'small'); INSERT INTO kid VALUES (1, 1, 2);");
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    const std::string conninfo = convert_live_or_loaded({L"kid", L"Parent", L"parent"}, "qdrv_case", loaded);
    ASSERT_FALSE(HasFailure());
    // Each key leads from the kid's row to the parent row of its own source table.
    const strings parents = pg_rows(conninfo, "SELECT conname || '>' || confrelid::regclass::text FROM pg_constraint "
                                              "WHERE contype = 'f' ORDER BY 1");
    ASSERT_EQ(parents.size(), 2u);
    for (const std::string& line : parents) {
        const std::string key = line.substr(0, line.find('>')), parent = line.substr(line.find('>') + 1);
        const std::string column = key == "fk_big" ? "big_id" : "small_id";
        EXPECT_EQ(pg_rows(conninfo, "SELECT p.tag FROM kid k JOIN " + parent + " p ON p.id = k." + column),
                  strings{key == "fk_big" ? "big" : "small"})
            << line;
    }
}

TEST_P(index_name_collision_test, a_key_to_a_table_left_out_never_goes_to_one_equal_to_it_but_for_case)
{
    // The server keeps the case: Parent and parent are two tables, and a key to Parent, which
    // the run does not convert, is not made to parent, even where parent's rows would take it.
    source("CREATE TABLE Parent (id INT PRIMARY KEY); CREATE TABLE parent (id INT PRIMARY KEY);"
           "CREATE TABLE kid (id INT PRIMARY KEY, big_id INT, small_id INT,"
           " CONSTRAINT fk_big FOREIGN KEY (big_id) REFERENCES Parent (id),"
           " CONSTRAINT fk_small FOREIGN KEY (small_id) REFERENCES parent (id));"
           "INSERT INTO Parent VALUES (2); INSERT INTO parent VALUES (2); INSERT INTO kid VALUES (1, 2, 2);");
    test_env::scratch_dir dir("qdrv_case_out");
    const std::string path = dir.path() + "/out.sql";
    if (GetParam()) {
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(path));
    }
    conv->selected_tables = {L"kid", L"parent"};
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    EXPECT_EQ(conv->failures.keys.load(), 1u) << testing::PrintToString(hooks.reports());
    EXPECT_TRUE(contains(hooks.reports(), "The referenced table 'Parent' was not converted"))
        << testing::PrintToString(hooks.reports());

    std::string conninfo = test_env::pg_conninfo(dest_name);
    std::unique_ptr<test_env::pg_scratch_db> loaded;
    if (GetParam()) {
        loaded = std::make_unique<test_env::pg_scratch_db>("qdrv_case_out_load");
        std::string said;
        ASSERT_EQ(test_env::run_psql(loaded->name(), path, said), 0) << said;
        conninfo = loaded->conninfo();
    }
    // parent is named as a run of every table names it (parent keeps its name, which needs no
    // change; Parent would arrive as parent00000), so a later run of Parent does not land on
    // parent's rows.
    EXPECT_EQ(pg_rows(conninfo, "SELECT conname || '>' || confrelid::regclass::text FROM pg_constraint "
                                "WHERE contype = 'f' ORDER BY 1"),
              strings{"fk_small>parent"});
}

// Holds the run before the rows of a table until a condition on the destination holds (two
// minutes at most: only a run that never gets there takes them), and notes whether it held.
class hold_before_table_hooks : public recording_hooks {
public:
    void before(const std::wstring& table, std::function<bool()> ready) { m_waits[table] = std::move(ready); }
    void progress_line(const std::wstring& line) override
    {
        recording_hooks::progress_line(line);
        for (auto& [table, ready] : m_waits) {
            if (line.rfind(L"Converting table " + table + L" (", 0) != 0) continue;
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            bool met = false;
            while (!(met = ready()) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            held[table] = met;
        }
    }
    std::map<std::wstring, bool> held;

private:
    std::map<std::wstring, std::function<bool()>> m_waits;
};

// Run to its end (false), or stopped before the last table's rows (true).
class early_key_test : public conversion_relations_test, public ::testing::WithParamInterface<bool> {};

TEST_P(early_key_test, a_key_is_made_beside_later_rows_once_its_tables_are_finished)
{
    const bool stopped = GetParam();
    // c, o and k refer to p; o has a row whose parent is missing, so PostgreSQL refuses its key;
    // f is in the destination already with a column more that its rows cannot fill (NOT NULL
    // without a default), so its item fails and its key waits
    // for the last table; k is there with its key; z comes last.
    source("SET SESSION FOREIGN_KEY_CHECKS = 0;"
           "CREATE TABLE p (id INT PRIMARY KEY);"
           "CREATE TABLE c (id INT PRIMARY KEY, pid INT,"
           " CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE);"
           "CREATE TABLE o (id INT PRIMARY KEY, pid INT, CONSTRAINT o_p FOREIGN KEY (pid) REFERENCES p (id));"
           "CREATE TABLE f (id INT PRIMARY KEY, pid INT, CONSTRAINT f_p FOREIGN KEY (pid) REFERENCES p (id));"
           "CREATE TABLE k (id INT PRIMARY KEY, pid INT, CONSTRAINT k_p FOREIGN KEY (pid) REFERENCES p (id));"
           "CREATE TABLE z (id INT PRIMARY KEY);"
           "INSERT INTO p VALUES (1), (2); INSERT INTO c VALUES (1, 1), (2, 2); INSERT INTO o VALUES (1, 1), (2, 9);"
           "INSERT INTO f VALUES (1, 1); INSERT INTO k VALUES (1, 2); INSERT INTO z VALUES (1);"
           "SET SESSION FOREIGN_KEY_CHECKS = 1");
    dest("CREATE TABLE f (id int PRIMARY KEY, pid int, extra int NOT NULL)");
    auto count = [&](const std::string& sql) { return rows(sql).at(0); };
    auto key_there = [&](const std::string& name) {
        return count("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND conname = '" + name + "'") == "1";
    };
    hold_before_table_hooks holder;
    hooks_scope scope(holder);
    // p's key stands before c's rows go in, so c's key is ready the moment c is finished.
    holder.before(L"c", [&] {
        return count("SELECT count(*) FROM pg_index WHERE indisprimary AND indrelid = 'public.p'::regclass") == "1";
    });
    bool failed_table_waited = false;
    holder.before(L"z", [&] {
        if (!key_there("c_p")) return false;
        failed_table_waited = !key_there("f_p");
        if (stopped) conv->request_stop();
        return true;
    });
    // k has its key from an earlier run: kept without a word, stopped or not.
    dest("CREATE TABLE p (id int PRIMARY KEY); CREATE TABLE o (id int PRIMARY KEY, pid int);"
         "CREATE TABLE k (id int PRIMARY KEY, pid int CONSTRAINT k_p REFERENCES p (id))");
    conv->set_mode(3);
    conv->selected_tables = {L"f", L"k", L"o", L"c", L"p", L"z"};  // loaded p, f, k, o, c, z
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), stopped ? conversion_outcome::stopped : conversion_outcome::completed);

    EXPECT_TRUE(holder.held[L"c"]);
    EXPECT_TRUE(holder.held[L"z"]) << "c's key was not made before z's rows";
    EXPECT_TRUE(failed_table_waited) << "the key of the failed table was made beside the rows";
    // The keys as the source has them, or none of the run's own when it stopped; the refused
    // one reported once, as after the last table.
    const strings keys = rows("SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint "
                              "WHERE contype = 'f' ORDER BY 1");
    if (stopped)
        EXPECT_EQ(keys, (strings{"k_p FOREIGN KEY (pid) REFERENCES p(id)"}));
    else
        EXPECT_EQ(keys, (strings{"c_p FOREIGN KEY (pid) REFERENCES p(id) ON DELETE CASCADE",
                                 "f_p FOREIGN KEY (pid) REFERENCES p(id)", "k_p FOREIGN KEY (pid) REFERENCES p(id)"}));
    EXPECT_EQ(conv->failures.keys.load(), 1u);
    EXPECT_EQ(conv->failures.tables.load(), 1u);
    const std::vector<std::string> said = holder.reports();
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& r) { return r.find("o_p") != std::string::npos; }),
              1)
        << testing::PrintToString(said);
    EXPECT_TRUE(contains(said, "Foreign key 'o_p' of table 'public.o'")) << testing::PrintToString(said);
    EXPECT_TRUE(contains(said, "Cannot create foreign key 'o_p': ")) << testing::PrintToString(said);
    EXPECT_FALSE(contains(said, "k_p")) << testing::PrintToString(said);
}

TEST_F(conversion_relations_test, a_key_whose_session_ends_while_the_server_stays_is_made_after_the_last_table)
{
    source("CREATE TABLE p (id INT PRIMARY KEY);"
           "CREATE TABLE c (id INT PRIMARY KEY, pid INT, CONSTRAINT c_p FOREIGN KEY (pid) REFERENCES p (id));"
           "CREATE TABLE z (id INT PRIMARY KEY);"
           "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1, 1); INSERT INTO z VALUES (1)");
    const std::string conninfo = test_env::pg_conninfo(dest_name);
    auto count = [&](const std::string& sql) { return rows(sql).at(0); };
    // Once p has its key, a SHARE lock on p holds c's foreign key back; its session is ended
    // while it waits.
    std::unique_ptr<pqxx::connection> holder;
    std::unique_ptr<pqxx::work> lock;
    hold_before_table_hooks hooks_here;
    hooks_scope scope(hooks_here);
    hooks_here.before(L"c", [&] {
        if (count("SELECT count(*) FROM pg_index WHERE indisprimary AND indrelid = 'public.p'::regclass") != "1")
            return false;
        holder = std::make_unique<pqxx::connection>(conninfo);
        lock = std::make_unique<pqxx::work>(*holder);
        lock->exec("LOCK TABLE public.p IN SHARE MODE");
        return true;
    });
    std::string ended;
    hooks_here.before(L"z", [&] {
        // Of this test's database only: the server serves other tests too.
        const strings waiting = rows("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                                     "wait_event_type = 'Lock' AND query LIKE '%FOREIGN KEY%'");
        if (waiting.empty()) return false;
        ended = count("SELECT pg_terminate_backend(" + waiting[0] + ")");
        lock.reset();
        holder.reset();
        return true;
    });
    conv->selected_tables = {L"c", L"p", L"z"};
    conv->check_dest();
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);

    EXPECT_TRUE(hooks_here.held[L"z"]) << "c's key was not made beside z's rows";
    EXPECT_EQ(ended, "t");
    // Made once, by the run's own connection after the last table, and nothing reported.
    EXPECT_EQ(rows("SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'f'"),
              (strings{"c_p FOREIGN KEY (pid) REFERENCES p(id)"}));
    EXPECT_EQ(conv->failures.keys.load(), 0u);
    EXPECT_TRUE(hooks_here.reports().empty()) << testing::PrintToString(hooks_here.reports());
}

// A parent's primary key lost while it was built (its session ended, the server stayed): the
// run reports it, and the foreign key that refers to it as not created for that reason; no
// index of the run's stands in for the key. A rerun in mode 3 adds the source's primary key,
// under its name and in its columns' order, and the foreign key. A unique index an earlier run
// made for the foreign key in place of the lost key (marked by its comment) is dropped in the
// key's favour, the foreign key bound to it made again on the key; a unique index of the user's
// on those columns is never dropped.
TEST_F(conversion_relations_test, a_rerun_that_adds_a_lost_primary_key_drops_the_index_the_run_made_for_it)
{
    struct lost_key_case {
        const char* name;
        const char* parent;  // columns and keys of par
        const char* child;   // columns and foreign key of chi
        const char* rows;
        const char* key_columns;  // the foreign key's, then the columns of par it refers to
        bool users_index;    // the unique index on those columns is the user's, not an earlier run's
        strings indexes;     // of both tables after the rerun
    };
    const char* const two_keys_rows =
        "INSERT INTO par SELECT seq, seq + 1 FROM seq_1_to_50; INSERT INTO chi SELECT seq, seq + 1, seq FROM seq_1_to_50";
    const lost_key_case cases[] = {
        {"key_in_the_order_of_the_primary_key", "a INT, v INT, PRIMARY KEY (a)",
         "pa INT, CONSTRAINT chi_par FOREIGN KEY (pa) REFERENCES par (a)",
         "INSERT INTO par SELECT seq, seq FROM seq_1_to_50; INSERT INTO chi SELECT seq, seq FROM seq_1_to_50",
         "(pa) REFERENCES par (a)", false,
         {"chi chi_par 0 0 pa", "chi primary00000 1 1 id", "par primary 1 1 a"}},
        {"key_in_another_order", "a INT, b INT, PRIMARY KEY (a, b), KEY kba (b, a)",
         "pb INT, pa INT, CONSTRAINT chi_par FOREIGN KEY (pb, pa) REFERENCES par (b, a)", two_keys_rows,
         "(pb, pa) REFERENCES par (b, a)", false,
         {"chi chi_par 0 0 pb,pa", "chi primary00000 1 1 id", "par kba 0 0 b,a", "par primary 1 1 a,b"}},
        {"users_index_stays", "a INT, b INT, PRIMARY KEY (a, b), KEY kba (b, a)",
         "pb INT, pa INT, CONSTRAINT chi_par FOREIGN KEY (pb, pa) REFERENCES par (b, a)", two_keys_rows,
         "(pb, pa) REFERENCES par (b, a)", true,
         {"chi chi_par 0 0 pb,pa", "chi primary00000 1 1 id", "par kba 0 0 b,a", "par primary 1 1 a,b",
          "par uidx_b_a 0 1 b,a"}},
    };
    const std::string indexes =
        "SELECT c.relname || ' ' || i.relname || ' ' || x.indisprimary::int || ' ' || x.indisunique::int || ' ' ||"
        " (SELECT string_agg(a.attname, ',' ORDER BY k.ord) FROM unnest(x.indkey) WITH ORDINALITY k(n, ord)"
        " JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.n) FROM pg_index x"
        " JOIN pg_class c ON c.oid = x.indrelid JOIN pg_class i ON i.oid = x.indexrelid"
        " WHERE c.relname IN ('par', 'chi') ORDER BY 1";
    // Each run in a process of its own, as the console's: no name of an earlier run is taken.
    auto run_anew = [&] {
        conv.reset();
        conv = std::make_unique<pelmora_convertor>(convertor_form::console);
        connect_test_servers(*conv);
        conv->set_source(tk_utf8_to_unicode(source_name));
        conv->set_destination(tk_utf8_to_unicode(dest_name));
        conv->set_mode(udb_mode_merge);
        conv->selected_tables = {L"par", L"chi"};
        hooks.errors.clear();
        hooks.continues.clear();
        run();
    };
    for (const lost_key_case& c : cases) {
        SCOPED_TRACE(c.name);
        source(std::string("DROP TABLE IF EXISTS chi, par; CREATE TABLE par (") + c.parent +
               "); CREATE TABLE chi (id INT PRIMARY KEY, " + c.child + "); " + c.rows);
        dest("DROP TABLE IF EXISTS chi, par; DROP EVENT TRIGGER IF EXISTS end_key_build;"
             "DROP SEQUENCE IF EXISTS key_builds; CREATE SEQUENCE key_builds;"
             "CREATE OR REPLACE FUNCTION end_key_build() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN"
             " IF current_query() ~* 'UNIQUE INDEX.*\\mpar\\M|\\mpar\\M.*PRIMARY KEY' AND nextval('key_builds') = 1 THEN"
             " PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); END IF; END $$;"
             "CREATE EVENT TRIGGER end_key_build ON ddl_command_end EXECUTE FUNCTION end_key_build()");
        run_anew();
        dest("DROP EVENT TRIGGER end_key_build");
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        EXPECT_TRUE(contains(hooks.reports(), "Primary key 'PRIMARY' of table 'public.par'"))
            << testing::PrintToString(hooks.reports());
        EXPECT_TRUE(contains(hooks.reports(), "Cannot create foreign key 'chi_par': the key it refers to (Primary "
                                              "key 'PRIMARY' of table 'public.par') was not built"))
            << testing::PrintToString(hooks.reports());
        EXPECT_EQ(conv->failures.keys.load(), 1u);
        ASSERT_EQ(rows("SELECT count(*) FROM pg_index WHERE indisunique AND indrelid = 'par'::regclass"),
                  strings{"0"});
        ASSERT_EQ(rows("SELECT count(*) FROM pg_constraint WHERE contype = 'f'"), strings{"0"});
        // What an earlier run left in the key's place, or what the user made there.
        const std::string referred = std::string(c.key_columns).substr(std::string(c.key_columns).find("par ") + 4);
        const std::string index = referred == "(a)" ? "uidx_a" : "uidx_b_a";
        dest("CREATE UNIQUE INDEX " + index + " ON par " + referred + "; ALTER TABLE chi ADD CONSTRAINT chi_par "
             "FOREIGN KEY " + c.key_columns + (c.users_index ? std::string() : "; COMMENT ON INDEX " + index +
             " IS '" + pgs_fk_index_comment + "'"));

        run_anew();
        EXPECT_EQ(conv->outcome(), conversion_outcome::completed);
        EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
        EXPECT_EQ(rows(indexes), c.indexes);
        // The foreign key is there once, checked against the rows.
        EXPECT_EQ(rows("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND convalidated"), strings{"1"});
        EXPECT_EQ(rows("SELECT count(*) FROM par"), strings{"50"});
    }
}

INSTANTIATE_TEST_SUITE_P(runs, early_key_test, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "stopped" : "completed"; });

TEST(conversion_relations_views, ordered_after_the_views_they_read_and_chosen_by_selection)
{
    const udb_view_list source = {{L"top", L"select * from `mid`"},
                                  {L"mid", L"select * from `base` join `t`"},
                                  {L"base", L"select 1"},
                                  {L"alone", L"select 'mid'"}};
    const udb_view_list ordered = conversion_relations::in_dependency_order(source);
    std::vector<std::wstring> names;
    for (const auto& v : ordered) names.push_back(v.first);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"base", L"alone", L"mid", L"top"}));

    // A selection takes the source's present text; a view the source lost keeps its own (the
    // run reports it as missing). A name in another case is the source's view only where the
    // server reads that spelling as it (a server that compares table names ignoring case).
    const auto ignores_case = [](const std::wstring&) { return true; };
    const auto keeps_case = [](const std::wstring&) { return false; };
    const udb_view_list chosen = conversion_relations::views_to_convert(
        source, false, {{L"MID", L"old"}, {L"gone", L"select 2"}}, ignores_case);
    EXPECT_EQ(chosen, (udb_view_list{{L"mid", L"select * from `base` join `t`"}, {L"gone", L"select 2"}}));
    EXPECT_EQ(conversion_relations::views_to_convert(source, false, {{L"MID", L"old"}, {L"mid", L"old"}}, keeps_case),
              (udb_view_list{{L"MID", L"old"}, {L"mid", L"select * from `base` join `t`"}}));
    EXPECT_EQ(conversion_relations::views_to_convert(source, true, {}, keeps_case), source);
    // Two views alike but for case: each is its own name, and another spelling names neither.
    const udb_view_list cased = {{L"Ab", L"select 1"}, {L"aB", L"select 2"}};
    EXPECT_EQ(conversion_relations::views_to_convert(cased, false, {{L"aB", L"old"}}, ignores_case),
              (udb_view_list{{L"aB", L"select 2"}}));
    EXPECT_EQ(conversion_relations::views_to_convert(cased, false, {{L"AB", L"old"}}, ignores_case),
              (udb_view_list{{L"AB", L"old"}}));

    // A name that begins with a blank is the source's view of exactly that name; else, a
    // slip of a hand-written line, the view named without the blank.
    const udb_view_list blanks = {{L" v", L"select 1"}, {L"v", L"select 2"}, {L"w", L"select 3"}};
    EXPECT_EQ(
        conversion_relations::views_to_convert(blanks, false, {{L" v", L"old"}, {L"  w", L"old"}}, keeps_case),
        (udb_view_list{{L" v", L"select 1"}, {L"w", L"select 3"}}));
}

// --- the order in which tables load ---------------------------------------------------------

struct load_order_case {
    const char* name;
    std::vector<std::wstring> tables;                               // as listed
    std::vector<std::pair<std::wstring, std::wstring>> references;  // (table, referenced table)
    std::vector<std::wstring> expected;
    std::vector<std::vector<std::wstring>> cycles;
};
std::ostream& operator<<(std::ostream& os, const load_order_case& c) { return os << c.name; }

class load_order_test : public ::testing::TestWithParam<load_order_case> {};

TEST_P(load_order_test, parents_load_before_their_children)
{
    const load_order_case& c = GetParam();
    std::vector<std::vector<std::wstring>> cycles;
    std::vector<std::wstring> order;
    for (std::size_t at : conversion_relations::load_order(c.tables, c.references, cycles))
        order.push_back(c.tables.at(at));
    EXPECT_EQ(order, c.expected);
    EXPECT_EQ(cycles, c.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    conversion_relations, load_order_test,
    ::testing::Values(
        load_order_case{"no_references_keep_the_listed_order", {L"b", L"a", L"c"}, {}, {L"b", L"a", L"c"}, {}},
        load_order_case{"a_chain_listed_children_first",
                        {L"rental", L"inventory", L"store"},
                        {{L"rental", L"inventory"}, {L"inventory", L"store"}},
                        {L"store", L"inventory", L"rental"},
                        {}},
        // Only what the references demand moves; the rest keeps its place.
        load_order_case{"unrelated_tables_keep_their_place",
                        {L"a_child", L"b", L"c_parent", L"d"},
                        {{L"a_child", L"c_parent"}},
                        {L"b", L"c_parent", L"a_child", L"d"},
                        {}},
        load_order_case{"a_table_referring_to_itself_or_to_an_unlisted_table",
                        {L"staff", L"note"},
                        {{L"staff", L"staff"}, {L"note", L"secret"}},
                        {L"staff", L"note"},
                        {}},
        load_order_case{"names_matched_exactly_first_then_ignoring_case",
                        {L"Child", L"Parent", L"parent"},
                        {{L"CHILD", L"parent"}, {L"child", L"PARENT"}},
                        {L"Parent", L"parent", L"Child"},
                        {}},
        // A circle loads in the listed order, after its own parents and before its children.
        load_order_case{"a_circle_is_named_and_loads_in_the_listed_order",
                        {L"z_child", L"b_ring", L"a_ring", L"root"},
                        {{L"a_ring", L"b_ring"}, {L"b_ring", L"a_ring"}, {L"a_ring", L"root"},
                         {L"z_child", L"a_ring"}},
                        {L"root", L"b_ring", L"a_ring", L"z_child"},
                        {{L"b_ring", L"a_ring"}}},
        load_order_case{"a_diamond",
                        {L"order_line", L"orders", L"product", L"customer"},
                        {{L"order_line", L"orders"}, {L"order_line", L"product"}, {L"orders", L"customer"}},
                        {L"product", L"customer", L"orders", L"order_line"},
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
