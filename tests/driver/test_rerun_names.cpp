// A mode-1 rerun gives the index and key names of the run before it even when the destination
// was opened more than once before the conversion (the wizard's pages list its schemas): the
// names it held are counted once, so the overwritten tables get them back.
#include "driver/driver_test_support.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

class rerun_names_run_test : public driver_server_test {
protected:
    // A convertor as a new session of the wizard makes it, for the same databases.
    void new_session()
    {
        conv = std::make_unique<pelmora_convertor>(convertor_form::console);
        connect_test_servers(*conv);
        conv->set_source(tk_utf8_to_unicode(source_name));
        conv->set_destination(tk_utf8_to_unicode(dest_name));
        conv->set_mode(1);
    }
    strings names()
    {
        return rows("SELECT t.relname || '.' || i.relname FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid"
                    " JOIN pg_class t ON t.oid = x.indrelid WHERE t.relnamespace = 'public'::regnamespace"
                    " ORDER BY 1");
    }
};

TEST_F(rerun_names_run_test, a_destination_opened_before_the_run_gives_back_its_names)
{
    source("CREATE TABLE a (id INT PRIMARY KEY, n INT, KEY ix_n (n));"
           "CREATE TABLE b (id INT PRIMARY KEY, n INT, KEY ix_n (n));"
           "INSERT INTO a VALUES (1, 1); INSERT INTO b VALUES (1, 1);");
    dest("CREATE TABLE user_t (a INTEGER); CREATE INDEX ix_n ON user_t (a)");
    conv->set_mode(1);
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const strings first = names();
    EXPECT_EQ(first, (strings{"a.ix_n00000", "a.primary", "b.ix_n00001", "b.primary00000", "user_t.ix_n"}));

    for (int session = 0; session < 2; ++session) {
        conv.reset();
        new_session();
        EXPECT_FALSE(conv->get_pgs_schemas(tk_utf8_to_unicode(dest_name)).empty());
        EXPECT_TRUE(conv->is_schema_exist(tk_utf8_to_unicode(dest_name), L"public", conv->b_case_sens));
        run();
        ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
        EXPECT_EQ(names(), first) << "session " << session;
    }
}

}  // namespace

namespace {

// Foreign keys whose names PostgreSQL would cut to the same 63 bytes each arrive, the later under
// a numbered name of its own (said), the same live and by script, run after run: neither is
// taken for the other.
class long_key_names_test : public driver_server_test {
protected:
    strings keys()
    {
        return rows("SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint WHERE contype = 'f' "
                    "ORDER BY 1");
    }
};

TEST_F(long_key_names_test, keys_cut_to_one_name_each_arrive)
{
    const std::string stem(62, 'k');
    source("CREATE TABLE p (id INT PRIMARY KEY);"
           "CREATE TABLE t (id INT PRIMARY KEY, a INT, b INT,"
           " CONSTRAINT " + stem + "_a FOREIGN KEY (a) REFERENCES p (id),"
           " CONSTRAINT " + stem + "_b FOREIGN KEY (b) REFERENCES p (id));"
           "INSERT INTO p VALUES (1); INSERT INTO t VALUES (1, 1, 1)");
    run();
    ASSERT_EQ(conv->outcome(), conversion_outcome::completed);
    const strings made{std::string(58, 'k') + "00000 FOREIGN KEY (b) REFERENCES p(id)",
                       stem + "_ FOREIGN KEY (a) REFERENCES p(id)"};
    EXPECT_EQ(keys(), made);
    EXPECT_TRUE(hooks.reports().empty()) << testing::PrintToString(hooks.reports());
    EXPECT_NE(std::find(hooks.lines.begin(), hooks.lines.end(),
                        tk_utf8_to_unicode("Foreign key '" + stem + "_b' of table 't' is converted as '" +
                                           std::string(58, 'k') + "00000'\r\n")),
              hooks.lines.end());
    for (int mode : {3, 1}) {
        conv->set_mode(mode);
        run();
        EXPECT_TRUE(hooks.reports().empty()) << "mode " << mode << testing::PrintToString(hooks.reports());
        EXPECT_EQ(keys(), made) << "mode " << mode;
    }
    test_env::scratch_dir dir("qdrv_long_keys");
    const std::string path = dir.path() + "/out.sql";
    conv->set_mode(0);
    conv->b_direct = false;
    conv->set_destination(tk_utf8_to_unicode(path));
    conv->check_dest();
    run();
    std::string loaded;
    ASSERT_EQ(test_env::run_psql(dest_name, path, loaded), 0) << loaded;
    EXPECT_EQ(loaded.find("WARNING"), std::string::npos) << loaded;
    EXPECT_EQ(keys(), made);
}

}  // namespace
