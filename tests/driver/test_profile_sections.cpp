// Profiles of a conversion: every section written and read back, and the
// values a profile may not carry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "SQL/sql_engine.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "UDB/udb_profile.h"
#include "driver/conversion_plan.h"
#include "driver/driver_test_support.h"
#include "driver/profile_sections.h"

namespace {

// The wizard's remembered settings in a folder of the test's own, while it lives.
struct config_home {
    std::string path, kept;
    bool had;
    explicit config_home(std::string p) : path(std::move(p))
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had = old != nullptr;
        kept = old ? old : "";
        std::filesystem::create_directories(path);
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~config_home()
    {
        if (had)
            setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(path);
    }
};

class profile_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir_template[] = "/tmp/qdrv_profileXXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        path = dir + "/conversion.profile";
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        std::remove((dir + "/trace.log").c_str());
        rmdir(dir.c_str());
    }
    std::wstring wpath() const { return tk_utf8_to_unicode(path); }
    std::string file_text() const
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Saving the settings `fill` gives is refused, naming `said` and why (`why`, the message's
    // end), and writes nothing.
    void expect_refused_when_saving(const std::function<void(pelmora_convertor&)>& fill, const std::string& said,
                                    const std::string& why)
    {
        pelmora_convertor c(convertor_form::console);
        fill(c);
        try {
            c.store_profile_file(wpath());
            ADD_FAILURE() << said << " was saved";
        } catch (const tk_exception& e) {
            EXPECT_EQ(std::string(e.what()), "The settings cannot be saved as a profile: " + said + why);
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << said;
    }

    std::string dir;
    std::string path;
};

TEST_F(profile_test, every_section_is_stored_and_loaded_back)
{
    tk_logger logger(nullptr, false, 3, false);
    {
        pelmora_convertor c(convertor_form::console);
        c.set_source(L"shop");
        c.set_destination(L"shop_pg");
        c.set_logfile(dir + "/trace.log");
        c.skip_idx = true;
        c.tab_def = false;
        c.set_mode(4);
        c.query_list = {{L"rich", L"SELECT *\r\nFROM customers\nWHERE\rid > 1"}, {L"orders", L""}};
        c.available_queries = {{L"rich", L"SELECT * FROM customers WHERE id > 1"}};
        c.selected_views = {{L"v1", L"select 1 AS `a`"}};
        c.store_mysql_settings(" my.host ", "root", "p w'$", "3307");
        c.get_dump_options().line_break = 1;
        c.get_dump_options().create_database = true;
        c.pgs_host = "pg.host";
        c.pgs_user = "postgres";
        c.pgs_password = "secret";
        c.pgs_port = 5433;
        c.set_pgs_schema(L"sales");
        c.get_pgs_engine().fast_insert = true;
        c.get_pgs_engine().ssl_use = true;
        c.get_pgs_engine().ssl_rcert = L"/etc/ssl/root.crt";
        c.get_pgs_engine().ssl_auth = true;
        c.get_pgs_engine().is_case_sens = true;
        c.get_pgs_engine().unlogged = true;
        c.client_encoding = L"WIN1252";
        c.b_direct = false;
        pgs_native_type integer;
        integer.type = L"INTEGER";
        c.get_table_mutator2(L"items", L"goods")->update_field(L"code", L"code_num", integer);
        ASSERT_TRUE(c.store_profile_file(wpath()));
        // Storing leaves the conversion's own work list as it was.
        EXPECT_EQ(c.query_list.size(), 2u);
    }
    const std::string text = file_text();
    // The query stands on one line, before the table.
    EXPECT_NE(text.find("rich=SELECT * FROM customers WHERE id > 1\r\norders\r\n"), std::string::npos) << text;

    pelmora_convertor c(convertor_form::console);
    ASSERT_TRUE(c.load_profile_file(wpath()));
    EXPECT_EQ(c.get_source(), L"shop");
    EXPECT_EQ(c.get_destination(), L"shop_pg");
    EXPECT_EQ(c.get_logfile(), dir + "/trace.log");
    EXPECT_TRUE(c.skip_idx);
    EXPECT_FALSE(c.tab_def);
    EXPECT_EQ(c.get_mode(), 4);
    EXPECT_EQ(c.query_list,
              (udb_work_list{{L"rich", L"SELECT * FROM customers WHERE id > 1"}, {L"orders", L""}}));
    EXPECT_EQ(c.available_queries, (udb_work_list{{L"rich", L"SELECT * FROM customers WHERE id > 1"}}));
    EXPECT_EQ(c.selected_views, (udb_work_list{{L"v1", L"select 1 AS `a`"}}));
    EXPECT_EQ(c.mysql_host, "my.host");
    EXPECT_EQ(c.mysql_user, "root");
    EXPECT_EQ(c.mysql_password, "p w'$");
    EXPECT_EQ(c.mysql_port, "3307");
    EXPECT_EQ(c.get_dump_options().line_break, 1);
    EXPECT_TRUE(c.get_dump_options().create_database);
    EXPECT_TRUE(c.get_dump_options().new_version);
    EXPECT_EQ(c.pgs_host, "pg.host");
    EXPECT_EQ(c.pgs_user, "postgres");
    EXPECT_EQ(c.pgs_password, "secret");
    EXPECT_EQ(c.pgs_port, 5433);
    EXPECT_EQ(c.pgs_schema, L"sales");
    EXPECT_TRUE(c.get_pgs_engine().fast_insert);
    EXPECT_TRUE(c.get_pgs_engine().ssl_use);
    EXPECT_EQ(c.get_pgs_engine().ssl_rcert, L"/etc/ssl/root.crt");
    EXPECT_TRUE(c.get_pgs_engine().ssl_auth);
    EXPECT_FALSE(c.b_direct);
    // The naming reads the engine's flag: the profile sets it with the shown one.
    EXPECT_TRUE(c.b_case_sens);
    EXPECT_TRUE(c.get_pgs_engine().is_case_sens);
    EXPECT_TRUE(c.get_pgs_engine().unlogged);
    EXPECT_EQ(c.client_encoding, L"WIN1252");
    pgs_table_mutator* tm = c.get_table_mutator3(L"items");
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(tm->get_new_name(), L"goods");
    ASSERT_NE(tm->get_field_mutator(L"code"), nullptr);
    EXPECT_EQ(tm->get_field_mutator(L"code")->get_new_name(), L"code_num");

    // Loading it again adds the lists once more.
    ASSERT_TRUE(c.load_profile_file(wpath()));
    EXPECT_EQ(c.query_list.size(), 4u);
    EXPECT_EQ(c.available_queries.size(), 2u);
}

// The wizard's tables page keeps the chosen tables apart from the queries; a run records the
// ones it found behind the queries. A profile saved after a run that ended before that (a
// destination that refused the connection) still holds the chosen tables: without them the
// console would convert every table of the source. Saved after a run, each table is there once.
TEST_F(profile_test, the_chosen_tables_are_stored_whether_or_not_a_run_recorded_them)
{
    pelmora_convertor c(convertor_form::console);
    c.selected_tables = {L"orders", L"items"};
    c.query_list = {{L"rich", L"SELECT 1"}};
    ASSERT_TRUE(c.store_profile_file(wpath()));
    const udb_work_list chosen{{L"rich", L"SELECT 1"}, {L"orders", L""}, {L"items", L""}};
    {
        pelmora_convertor loaded(convertor_form::console);
        ASSERT_TRUE(loaded.load_profile_file(wpath()));
        EXPECT_EQ(loaded.query_list, chosen);
    }
    c.query_list.emplace_back(L"orders", L"");  // what a run records
    c.query_list.emplace_back(L"items", L"");
    ASSERT_TRUE(c.store_profile_file(wpath()));
    pelmora_convertor loaded(convertor_form::console);
    ASSERT_TRUE(loaded.load_profile_file(wpath()));
    EXPECT_EQ(loaded.query_list, chosen);
}

// A line break in a name or a setting would end its line: the rest read back as a line of its own
// (a table of another name, or a line of [Type Mappings] no program understands, so that the
// profile the wizard saved could not be loaded). Saving says so and writes nothing.
TEST_F(profile_test, a_line_break_the_profile_cannot_keep_is_refused_when_saving)
{
    pgs_native_type text;
    text.type = L"VARCHAR";
    text.default_value = L"'a\nb'";  // a source default with a line break, as the table's changes keep it
    struct broken_case {
        std::function<void(pelmora_convertor&)> fill;
        std::string said;
    };
    const broken_case cases[] = {
        {[&](pelmora_convertor& c) { c.get_table_mutator2(L"t", L"t")->update_field(L"c", L"c", text); },
         "the line '        default_value: 'a\\nb'' in [Type Mappings]"},
        {[](pelmora_convertor& c) { c.selected_tables = {L"a\r\nb"}; },
         "the name 'a\\r\\nb' in [Selected Tables]"},
        {[](pelmora_convertor& c) { c.pgs_password = "se\ncret"; }, "the setting 'password' in [PostgreSQL Settings]"},
    };
    for (const broken_case& bc : cases)
        expect_refused_when_saving(bc.fill, bc.said, " holds a line break, which a profile cannot keep. Nothing was "
                                                     "saved.");
}

// A query stands in a profile as name=query, read back as the name up to the first '=' without
// the blanks at its ends: a query "a=b" came back as the query "a" running "b=SELECT 1" (the run
// then failed), " q" as "q". Saving says which and writes nothing; a table named "a=b" is kept.
TEST_F(profile_test, a_query_name_the_profile_cannot_keep_is_refused_when_saving)
{
    const std::string holds_eq = " holds a '=', which a profile cannot keep in a query's name (it reads the name up "
                                 "to the first '='): rename the query. Nothing was saved.";
    const std::string blank_end = " begins or ends with a blank, which a profile cannot keep (it reads the name "
                                  "without them): rename the query. Nothing was saved.";
    const std::pair<udb_work_item, std::string> cases[] = {
        {{L"a=b", L"SELECT 1"}, "the query name 'a=b'" + holds_eq},
        {{L" q", L"SELECT 1"}, "the query name ' q'" + blank_end},
        {{L"q ", L"SELECT 1"}, "the query name 'q '" + blank_end},
    };
    for (const auto& [query, said] : cases) {
        expect_refused_when_saving([&](pelmora_convertor& c) { c.available_queries = {query}; }, said, "");
        expect_refused_when_saving([&](pelmora_convertor& c) { c.query_list = {query}; }, said, "");
    }
    // A table is its name alone (the run finds the source table of the whole line's name).
    pelmora_convertor c(convertor_form::console);
    c.query_list = {{L"a=b", L""}};
    EXPECT_TRUE(c.store_profile_file(wpath()));
}

// A profile reads a value without the blanks that end its line: a password "pw " saved by the
// wizard came back as "pw" (the login then failed), a destination "shop " as the database "shop".
// Saving says which setting and writes nothing; a blank at a value's start is kept.
TEST_F(profile_test, a_setting_ending_in_a_blank_is_refused_when_saving)
{
    struct blank_case {
        std::function<void(pelmora_convertor&)> fill;
        std::string said;
    };
    const blank_case cases[] = {
        {[](pelmora_convertor& c) { c.pgs_password = "s3cret "; }, "the setting 'password' in [PostgreSQL Settings]"},
        {[](pelmora_convertor& c) { c.mysql_password = "pw  "; }, "the setting 'password' in [MySQL settings]"},
        {[](pelmora_convertor& c) { c.set_destination(L"shop "); }, "the setting 'dest' in [Generic settings]"},
        {[](pelmora_convertor& c) { c.pgs_schema = L"sales "; }, "the setting 'schema' in [PostgreSQL Settings]"},
    };
    for (const blank_case& bc : cases)
        expect_refused_when_saving(bc.fill, bc.said, " ends in a blank, which a profile cannot keep (it reads a value "
                                                     "without the blanks that end its line). Nothing was saved.");
    pelmora_convertor c(convertor_form::console);
    c.pgs_password = " s3cret";
    c.mysql_password = "\tpw";
    ASSERT_TRUE(c.store_profile_file(wpath()));
    pelmora_convertor loaded(convertor_form::console);
    ASSERT_TRUE(loaded.load_profile_file(wpath()));
    EXPECT_EQ(loaded.pgs_password, " s3cret");
    EXPECT_EQ(loaded.mysql_password, "\tpw");
}

// A profile refused part way takes nothing: a value refused late in the loading (a port, an
// encoding, a switch of the PostgreSQL section, a line of the type mappings) left the source,
// the destination, the mode, the MySQL login and the chosen tables the profile gave beside the
// user's other settings, which the wizard then went on with.
TEST_F(profile_test, a_profile_refused_part_way_changes_no_setting)
{
    const std::string taken = "[Generic settings]\nsrc=other_src\ndest=other_dest\nmode=0\n"
                              "[MySQL settings]\nhost=elsewhere\npassword=theirs\n"
                              "[Selected Tables]\nother_table\n";
    const std::pair<const char*, const char*> refused[] = {
        {"port", "[PostgreSQL Settings]\nport=54x32\n"},
        {"encoding", "[PostgreSQL Settings]\nclient encoding=KLINGON\n"},
        {"direct mode", "[PostgreSQL Settings]\ndirect mode=yes\n"},
        {"type mappings", "[PostgreSQL Settings]\nuse SSL=1\n[Type Mappings]\ntables:\n  - nonsense\n"},
    };
    for (const auto& [what, tail] : refused) {
        SCOPED_TRACE(what);
        std::ofstream(path, std::ios::trunc) << taken << tail;
        pelmora_convertor c(convertor_form::console);
        c.set_source(L"mine");
        c.set_destination(L"mine_pg");
        c.set_mode(udb_mode_merge);
        c.mysql_host = "here";
        c.mysql_password = "own";
        c.get_pgs_engine().ssl_use = false;
        c.query_list = {{L"mine_table", L""}};
        try {
            EXPECT_FALSE(c.load_profile_file(wpath()));
        } catch (const tk_exception&) {
        }
        EXPECT_EQ(c.get_source(), L"mine");
        EXPECT_EQ(c.get_destination(), L"mine_pg");
        EXPECT_EQ(c.get_mode(), udb_mode_merge);
        EXPECT_EQ(c.mysql_host, "here");
        EXPECT_EQ(c.mysql_password, "own");
        EXPECT_FALSE(c.get_pgs_engine().ssl_use);
        EXPECT_EQ(c.query_list, (udb_work_list{{L"mine_table", L""}}));
    }

    // A log file in a folder that is not there is refused as such a value is, in both programs:
    // the source and destination before it used to be taken.
    tk_logger logger(nullptr, false, 3, false);
    config_home home(dir + "/config");
    std::ofstream(path, std::ios::trunc) << "[Generic settings]\nsrc=other_src\ndest=other_dest\nlogfile=" << dir
                                         << "/no/such/folder/trace.log\n[PostgreSQL Settings]\nschema=theirs\n";
    for (const convertor_form form : {convertor_form::console, convertor_form::wizard}) {
        SCOPED_TRACE(form == convertor_form::console ? "console" : "wizard");
        pelmora_convertor c(form);
        c.set_source(L"mine");
        c.set_destination(L"mine_pg");
        c.mysql_host = "here";
        c.set_pgs_schema(L"own");
        EXPECT_THROW(c.load_profile_file(wpath()), tk_exception);
        EXPECT_EQ(c.get_source(), L"mine");
        EXPECT_EQ(c.get_destination(), L"mine_pg");
        EXPECT_EQ(c.get_logfile(), "");
        EXPECT_EQ(c.mysql_host, "here");
        EXPECT_EQ(c.pgs_schema, L"own");
    }
}

// Saved with every setting away from its preset, a profile loaded into a fresh wizard gives
// every setting back as it was saved: saved again, it is the same text.
TEST_F(profile_test, every_setting_saved_comes_back_the_same_in_a_fresh_wizard)
{
    tk_logger logger(nullptr, false, 3, false);
    config_home home(dir + "/config");
    std::string saved;
    {
        pelmora_convertor c(convertor_form::wizard);
        c.set_source(L"Shop \u00e9t\u00e9");
        c.set_destination(L"shop=pg;1");
        c.set_logfile(dir + "/trace.log");
        c.set_mode(udb_mode_synchronize);
        c.tab_def = true;
        c.skip_idx = true;
        c.store_mysql_settings("my.host", "user name", " =p;w#d", "3399");
        dump_options& d = c.get_dump_options();
        d.line_break = 1;
        d.new_version = d.add_lock_to_insert = d.insert_comments = d.create_table = false;
        d.create_database = true;
        c.pgs_host = " pg.host";
        c.pgs_user = "#postgres";
        c.pgs_password = ";secret=1";
        c.pgs_port = 6543;
        c.set_pgs_schema(L"Sales");
        c.client_encoding = L"WIN1252";
        pgs_engine& e = c.get_pgs_engine();
        e.unlogged = e.fast_insert = e.ssl_use = e.ssl_auth = e.is_case_sens = true;
        e.ssl_rcert = L"/ssl/root=1.crt";
        e.ssl_revoc = L"/ssl/root.crl";
        e.ssl_ccert = L"/ssl/client.crt";
        e.ssl_clkey = L"/ssl/client.key";
        c.b_direct = false;
        c.b_case_sens = true;
        c.query_list = {{L"q1", L"SELECT 'a=b' AS x"}, {L"orders", L""}};
        c.selected_tables = {L"items", L"[archive]"};
        c.available_queries = {{L"q1", L"SELECT 'a=b' AS x"}, {L"q2", L"SELECT 2"}};
        c.selected_views = {{L"v1", L"select 1 AS `a`"}};
        pgs_native_type text;
        text.type = L"VARCHAR";
        text.length = 40;
        text.default_value = L"a: b";
        pgs_table_mutator* items = c.get_table_mutator2(L"items", L"goods");
        items->update_field(L"code", L"code_text", text);
        // Every status and number the writer puts down reads back as written.
        items->update_field(L"legacy", L"legacy", text)->set_status(udb_mutators::deleted);
        pgs_native_type amount;
        amount.type = L"DECIMAL";
        amount.precision = 65;
        amount.scale = 30;
        amount.length = 4294967295u;
        items->update_field(L"amount", L"amount", amount);
        ASSERT_TRUE(c.store_profile_file(wpath()));
        saved = file_text();
    }
    pelmora_convertor fresh(convertor_form::wizard);
    ASSERT_TRUE(fresh.load_profile_file(wpath()));
    ASSERT_TRUE(fresh.store_profile_file(wpath()));
    EXPECT_EQ(file_text(), saved);
    EXPECT_TRUE(fresh.get_pgs_engine().is_case_sens);
}

// A profile loaded into the wizard sets every setting it holds, and every one it lacks as a
// fresh start of the wizard has it (the remembered settings, else the presets): never the one
// given earlier in the session. A profile saved without a schema, loaded after a schema was
// typed, converted into the typed schema. Loaded after every setting was changed, it leaves
// what it leaves on a fresh start (which is what its quick launch runs).
TEST_F(profile_test, a_profile_loaded_into_the_wizard_sets_what_it_lacks_as_a_fresh_start_has_it)
{
    tk_logger logger(nullptr, false, 3, false);
    config_home home(dir + "/config");
    const std::string saved_path = dir + "/config/saved.pmr";
    {
        // As the wizard saves one where no schema was chosen.
        pelmora_convertor w(convertor_form::console);
        w.set_source(L"shop");
        w.set_destination(L"shop_pg");
        w.set_pgs_schema(L"");
        ASSERT_TRUE(w.store_profile_file(tk_utf8_to_unicode(saved_path)));
    }
    {
        udb_profile saved;
        ASSERT_TRUE(saved.load(tk_utf8_to_unicode(saved_path)));
        ASSERT_FALSE(saved.has_value(profile_pgs, L"schema"));
    }
    struct lacking_case {
        const char* name;
        std::string text;  // "" for the saved profile
    };
    const lacking_case cases[] = {
        {"saved without a schema", ""},
        {"a selection alone", "[Selected Tables]\nitems\n"},
        {"empty values", "[Generic settings]\nsrc=shop\nlogfile=\n[MySQL settings]\nuser=\nport=\n"
                         "[PostgreSQL Settings]\nport=\n"},
    };
    // Every setting a profile holds, changed from its preset and from the remembered one.
    auto change_every_setting = [&](pelmora_convertor& c) {
        c.set_source(L"typed_src");
        c.set_destination(L"typed_dest");
        c.set_logfile(dir + "/trace.log");
        c.set_mode(udb_mode_merge);
        c.tab_def = true;
        c.skip_idx = true;
        c.store_mysql_settings("typed.my", "typed_user", "typed_pw", "3399");
        dump_options& d = c.get_dump_options();
        d.line_break = 1;
        d.new_version = d.add_lock_to_insert = d.insert_comments = d.create_table = false;
        d.create_database = true;
        c.pgs_host = "typed.pg";
        c.pgs_user = "typed_pg_user";
        c.pgs_password = "typed_pg_pw";
        c.pgs_port = 6543;
        c.set_pgs_schema(L"typed_schema");
        c.client_encoding = L"LATIN1";
        pgs_engine& e = c.get_pgs_engine();
        e.unlogged = e.fast_insert = e.ssl_use = e.ssl_auth = e.is_case_sens = true;
        e.ssl_rcert = L"/typed/root.crt";
        e.ssl_revoc = L"/typed/root.crl";
        e.ssl_ccert = L"/typed/client.crt";
        e.ssl_clkey = L"/typed/client.key";
        c.b_direct = false;
        c.b_case_sens = true;
        c.query_list = {{L"typed_query", L"SELECT 1"}, {L"typed_table", L""}};
        c.selected_tables = {L"typed_chosen"};
        c.available_queries = {{L"typed_query", L"SELECT 1"}};
        c.selected_views = {{L"typed_view", L"select 1"}};
        pgs_native_type integer;
        integer.type = L"INTEGER";
        c.get_table_mutator2(L"typed_table", L"typed_new")->update_field(L"c", L"c2", integer);
        c.pgs_db_mutator::get_properties()[L"typed"] = L"1";
    };
    auto settings_of = [](pelmora_convertor& c) {
        udb_profile p;
        EXPECT_TRUE(c.store_profile(p));
        EXPECT_TRUE(c.pgs_db_mutator::store(p));
        return p.to_text();
    };
    for (const lacking_case& lacking : cases) {
        SCOPED_TRACE(lacking.name);
        {
            pelmora_convertor remembered(convertor_form::wizard);
            remembered.store_mysql_settings("remembered.my", "remembered_user", "pw", "3310");
            remembered.set_destination(L"remembered_dest");
            remembered.get_pgs_engine().fast_insert = true;
            remembered.set_logfile("");
        }  // stored when it goes
        if (!lacking.text.empty())
            std::ofstream(path, std::ios::trunc) << lacking.text;
        const std::wstring profile = lacking.text.empty() ? tk_utf8_to_unicode(saved_path) : wpath();
        // Both read the remembered settings before either stores its own.
        pelmora_convertor fresh(convertor_form::wizard);
        pelmora_convertor session(convertor_form::wizard);
        change_every_setting(session);
        ASSERT_TRUE(fresh.load_profile_file(profile));
        ASSERT_TRUE(session.load_profile_file(profile));
        EXPECT_EQ(settings_of(session), settings_of(fresh));
        EXPECT_EQ(session.pgs_schema, L"public");
        EXPECT_EQ(session.get_mode(), udb_mode_overwrite_db);
        EXPECT_FALSE(session.get_pgs_engine().is_case_sens);
        if (lacking.text.find("[MySQL settings]") == std::string::npos && !lacking.text.empty()) {
            EXPECT_EQ(session.mysql_host, "remembered.my");
            EXPECT_EQ(session.get_destination(), L"remembered_dest");
            EXPECT_TRUE(session.get_pgs_engine().fast_insert);
        }
        if (lacking.text.find("user=\n") != std::string::npos) {
            // Given empty: the client's own user name, the default port, no log file.
            EXPECT_EQ(session.mysql_user, "");
            EXPECT_EQ(session.mysql_port, "3306");
            EXPECT_EQ(session.get_logfile(), "");
        }
    }
}

// MySQL names may begin with a blank: a table ' t' the wizard chose comes back as ' t', not as
// the table 't' beside it. A line indented by hand still names 'orders' where the source has no
// ' orders' (the plan's rule for a listed name, as for a table list).
TEST_F(profile_test, a_chosen_table_whose_name_begins_with_a_blank_keeps_it)
{
    pelmora_convertor c(convertor_form::console);
    c.query_list = {{L" t", L""}, {L"\tu", L""}};
    ASSERT_TRUE(c.store_profile_file(wpath()));
    pelmora_convertor loaded(convertor_form::console);
    ASSERT_TRUE(loaded.load_profile_file(wpath()));
    EXPECT_EQ(loaded.query_list, c.query_list);

    std::ofstream(path, std::ios::trunc) << "[Selected Tables]\r\n  orders  \r\n t\r\n";
    pelmora_convertor indented(convertor_form::console);
    ASSERT_TRUE(indented.load_profile_file(wpath()));
    source_catalog source;
    source.tables = {L"orders", L"t", L" t"};
    using pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    source.references = [] { return pairs(); };
    source.auto_increment_columns = [] { return std::vector<udb_serial_column>(); };
    const conversion_plan plan = make_conversion_plan(indented, source);
    std::vector<std::wstring> items;
    for (const conversion_item& item : plan.items)
        items.push_back(item.name);
    EXPECT_EQ(items, (std::vector<std::wstring>{L"orders", L" t"}));
}

// A chosen table is written as its name alone; a name that alone reads as a section header
// ("[archive]", or a section's own name) made the saved profile one that no program loads, or
// one whose next lines belonged to another section. Such a name is written "name=", which every
// version reads as the same table; the others stay as they were written.
TEST_F(profile_test, a_chosen_table_named_like_a_section_header_comes_back_as_that_table)
{
    pelmora_convertor c(convertor_form::console);
    c.query_list = {{L"[archive]", L""}, {L"[Generic settings]", L""}, {L"[Selected Views]", L""},
                    {L"[x", L""}, {L"#t", L""}, {L";t", L""}, {L"orders", L""}};
    ASSERT_TRUE(c.store_profile_file(wpath()));
    const std::string text = file_text();
    EXPECT_NE(text.find("\r\n[archive]=\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n[x\r\n"), std::string::npos) << text;
    pelmora_convertor loaded(convertor_form::console);
    ASSERT_TRUE(loaded.load_profile_file(wpath()));
    EXPECT_EQ(loaded.query_list, c.query_list);
}

// The wizard lets its user go on with no table selected (a run of views alone) and writes the
// selection's section empty: that profile converts no table through the console either, where
// it converted every table of the source. A profile without the section still converts them all.
TEST_F(profile_test, an_empty_selection_of_tables_is_no_table_in_the_console_too)
{
    source_catalog source;
    source.tables = {L"orders", L"items"};
    source.views = {{L"v", L"select 1 AS `a`"}};
    using pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    source.references = [] { return pairs(); };
    source.auto_increment_columns = [] { return std::vector<udb_serial_column>(); };
    {
        pelmora_convertor wizard_run(convertor_form::console);
        wizard_run.all_tables_when_empty = false;
        wizard_run.selected_views = source.views;
        ASSERT_TRUE(wizard_run.store_profile_file(wpath()));
    }
    pelmora_convertor c(convertor_form::console);
    ASSERT_TRUE(c.load_profile_file(wpath()));
    conversion_plan plan = make_conversion_plan(c, source);
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.views, source.views);

    // Without the section every table, in the wizard too (its quick launch converted none and
    // said the database was migrated); with it empty, none in either.
    std::ofstream(path, std::ios::trunc) << "[Generic settings]\r\nsrc=s\r\n";
    for (const convertor_form form : {convertor_form::console, convertor_form::wizard}) {
        pelmora_convertor without(form);
        ASSERT_TRUE(without.load_profile_file(wpath()));
        plan = make_conversion_plan(without, source);
        EXPECT_EQ(plan.items.size(), 2u);
    }
    std::ofstream(path, std::ios::trunc) << "[Generic settings]\r\nsrc=s\r\n[Selected Tables]\r\n"
                                            "[Selected Views]\r\nv=select 1 AS `a`\r\n";
    pelmora_convertor none(convertor_form::wizard);
    ASSERT_TRUE(none.load_profile_file(wpath()));
    EXPECT_TRUE(make_conversion_plan(none, source).items.empty());
}

// The wizard's welcome page and quick launch load through load_profile_file (shown here with a
// console convertor, which keeps no remembered settings), the console through the same reader:
// a profile written by hand in another case means the same in both, and one that gives a
// section or key twice loads in neither.
TEST_F(profile_test, names_in_another_case_are_read_and_a_name_given_twice_is_not)
{
    {
        std::ofstream(path) << "[GENERIC SETTINGS]\r\nSrc=shop\r\nMODE=3\r\n[postgresql settings]\r\n"
                               "Direct Mode=0\r\nHOST=pg.example\r\n[selected tables]\r\norders\r\nOrders\r\n";
    }
    {
        pelmora_convertor c(convertor_form::console);
        ASSERT_TRUE(c.load_profile_file(wpath()));
        EXPECT_EQ(c.get_source(), L"shop");
        EXPECT_EQ(c.get_mode(), 3);
        EXPECT_FALSE(c.b_direct);
        EXPECT_EQ(c.pgs_host, "pg.example");
        EXPECT_EQ(c.query_list, (std::vector<udb_work_item>{{L"orders", L""}, {L"Orders", L""}}));
    }

    for (const char* text : {"[Generic settings]\nsrc=a\n[generic Settings]\nmode=0\n",
                             "[Generic settings]\nmode=3\nsrc=a\nMode=0\n"}) {
        std::ofstream(path) << text;
        pelmora_convertor twice(convertor_form::console);
        twice.set_mode(1);
        EXPECT_FALSE(twice.load_profile_file(wpath())) << text;
        EXPECT_EQ(twice.get_mode(), 1) << text;
        EXPECT_EQ(twice.get_source(), L"") << text;
    }
}

// A line neither program knows is refused, named by its number, before anything of the
// profile is taken: a mistyped key left its setting as it was (mode 0 dropped the destination
// database). A line is never quoted whole: it may be a password.
TEST_F(profile_test, a_line_no_program_knows_is_refused_naming_it_and_nothing_is_taken)
{
    const std::string sections =
        " is not a section of a profile (its sections are [Generic settings], [MySQL settings], [PostgreSQL "
        "Settings], [Selected Tables], [Selected Views], [Available Queries], [Type Mappings])";
    const std::pair<const char*, std::string> cases[] = {
        {"[Generic settings]\nsrc=a\nmdoe=3\n", "line 3: the section [Generic settings] has no setting 'mdoe'"},
        {"[Generic setting]\nmode=3\n", "line 1: [Generic setting]" + sections},
        {"[Generic settings ]\nmode=3\n", "line 1: [Generic settings ]" + sections},
        {"[Generic settings]\nsrc=a\n[MySQL settings]\npassword s3cret\n",
         "line 4 of the section [MySQL settings] is not a key=value setting"},
        {"[PostgreSQL Settings]\nuse SSL=1\nsslmode=require\n",
         "line 3: the section [PostgreSQL Settings] has no setting 'sslmode'"},
    };
    for (const auto& [text, said] : cases) {
        std::ofstream(path, std::ios::trunc) << text;
        pelmora_convertor c(convertor_form::console);
        c.set_mode(1);
        try {
            c.load_profile_file(wpath());
            ADD_FAILURE() << text << " was taken";
        } catch (const tk_exception& e) {
            EXPECT_EQ(std::string(e.what()), "The profile cannot be used: " + said + ". Nothing of it was taken.");
            EXPECT_EQ(e.get_level(), 1);
        }
        EXPECT_EQ(c.get_mode(), 1) << text;
        EXPECT_EQ(c.get_source(), L"") << text;
    }
    // What a profile may hold besides its settings: comments in a section of settings, and any
    // line in the lists, whose lines are names and definitions.
    std::ofstream(path, std::ios::trunc)
        << "[Generic settings]\n; a note\n# mdoe=3\nmode=2\n[Selected Tables]\nno such setting\nq=SELECT 1\n"
           "[Selected Views]\nv=SELECT a = b\n[Available Queries]\n#q=SELECT 2\n[Type Mappings]\ndatabase:\ntables:\n";
    pelmora_convertor c(convertor_form::console);
    ASSERT_TRUE(c.load_profile_file(wpath()));
    EXPECT_EQ(c.get_mode(), 2);
}

// A value of a setting the profile refuses names the setting and its line, and nothing of the
// profile is taken. "dump line break" is a switch like the others: "2" used to read as 0 (and be
// saved back as 0); a MySQL port was taken as text and refused only when connecting, without a
// word of the profile.
TEST_F(profile_test, a_value_a_profile_cannot_carry_is_refused_naming_the_setting_and_its_line)
{
    const std::pair<const char*, std::string> cases[] = {
        {"[MySQL settings]\nuser=u\ndump line break=2\n",
         "The profile's 'dump line break' value '2' (line 3) is not valid: use 1 (on) or 0 (off)."},
        {"[Generic settings]\nsrc=a\n\nCase_Sens=yes\n",
         "The profile's 'case_sens' value 'yes' (line 4) is not valid: use 1 (on) or 0 (off)."},
        {"[Generic settings]\nmode=7\n", "The profile's mode '7' (line 2) is not valid: use a number from 0 to 4."},
        {"[MySQL settings]\nport=65536\n",
         "Invalid port number: the profile's MySQL port '65536' (line 2) is not a number from 1 to 65535."},
        {"[MySQL settings]\nhost=h\nport=0\n",
         "Invalid port number: the profile's MySQL port '0' (line 3) is not a number from 1 to 65535."},
        {"[MySQL settings]\nport=3306abc\n",
         "Invalid port number: the profile's MySQL port '3306abc' (line 2) is not a number from 1 to 65535."},
        {"[PostgreSQL Settings]\nhost=h\nport=-5432\n",
         "Invalid port number: the profile's PostgreSQL port '-5432' (line 3) is not a number from 1 to 65535."},
        // A port is digits alone: a sign is a slip, not the number after it.
        {"[MySQL settings]\nport=+12\n",
         "Invalid port number: the profile's MySQL port '+12' (line 2) is not a number from 1 to 65535."},
        {"[PostgreSQL Settings]\nport= +5432\n",
         "Invalid port number: the profile's PostgreSQL port ' +5432' (line 2) is not a number from 1 to 65535."},
        {"[MySQL settings]\nport=33 07\n",
         "Invalid port number: the profile's MySQL port '33 07' (line 2) is not a number from 1 to 65535."},
        {"[MySQL settings]\nport=99999999999999999999\n",
         "Invalid port number: the profile's MySQL port '99999999999999999999' (line 2) is not a number from 1 to "
         "65535."},
        {"[PostgreSQL Settings]\nclient encoding=KLINGON\n",
         "The profile's client encoding 'KLINGON' (line 2) is not a PostgreSQL encoding the program offers."},
        // Nothing after the '=' of a mode, a switch or a schema: read as not given, an empty mode
        // was mode 0 (the destination database dropped) and an empty schema was public.
        {"[Generic settings]\nsrc=a\nmode=\n",
         "The profile's mode '' (line 3) is not valid: use a number from 0 to 4."},
        {"[Generic settings]\nmode=  \n", "The profile's mode '' (line 2) is not valid: use a number from 0 to 4."},
        {"[Generic settings]\nonly definitions=\n",
         "The profile's 'only definitions' value '' (line 2) is not valid: use 1 (on) or 0 (off)."},
        {"[PostgreSQL Settings]\nhost=h\ndirect mode=\n",
         "The profile's 'direct mode' value '' (line 3) is not valid: use 1 (on) or 0 (off)."},
        {"[PostgreSQL Settings]\nhost=h\nschema=\n",
         "The profile's schema '' (line 3) is not valid: give the schema's name, or leave the line out to convert "
         "into public."},
    };
    for (const auto& [text, said] : cases) {
        SCOPED_TRACE(text);
        std::ofstream(path, std::ios::trunc) << text;
        pelmora_convertor c(convertor_form::console);
        c.store_mysql_settings("here", "me", "pw", "3310");
        try {
            c.load_profile_file(wpath());
            ADD_FAILURE() << "taken";
        } catch (const tk_exception& e) {
            EXPECT_EQ(std::string(e.what()), said);
            EXPECT_EQ(e.get_level(), 1);
        }
        EXPECT_EQ(c.mysql_port, "3310");
        EXPECT_EQ(c.mysql_user, "me");
        EXPECT_EQ(c.get_source(), L"");
    }
    // The values written: a switch's 1 comes back as 1, a port as its number.
    std::ofstream(path, std::ios::trunc)
        << "[MySQL settings]\ndump line break=1\nport= 3307 \n[PostgreSQL Settings]\nport=\t05433\n";
    pelmora_convertor c(convertor_form::console);
    ASSERT_TRUE(c.load_profile_file(wpath()));
    EXPECT_EQ(c.mysql_port, "3307");
    EXPECT_EQ(c.pgs_port, 5433);
    udb_profile saved;
    ASSERT_TRUE(c.store_profile(saved));
    EXPECT_EQ(saved.get_value(profile_mysql, L"dump line break"), L"1");
}

struct mode_case {
    const wchar_t* value;
    int expected;  // -1: refused
};

class profile_mode_test : public ::testing::TestWithParam<mode_case> {};

TEST_P(profile_mode_test, only_the_digits_0_to_4_are_a_mode)
{
    pelmora_convertor c(convertor_form::console);
    c.set_mode(2);
    udb_profile p;
    p.set_value(profile_generic, L"mode", GetParam().value);
    if (GetParam().expected < 0) {
        EXPECT_THROW(c.load_profile(p), tk_exception);
        EXPECT_EQ(c.get_mode(), 2);
    } else {
        EXPECT_TRUE(c.load_profile(p));
        EXPECT_EQ(c.get_mode(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(values, profile_mode_test,
                         ::testing::Values(mode_case{L"0", 0}, mode_case{L"4", 4}, mode_case{L"", -1},
                                           mode_case{L"5", -1}, mode_case{L"/", -1}, mode_case{L"x", -1},
                                           mode_case{L"12", -1}, mode_case{L"-1", -1}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(profile_values, set_mode_refuses_a_mode_outside_0_to_4)
{
    pelmora_convertor c(convertor_form::console);
    EXPECT_THROW(c.set_mode(5), tk_exception);
    EXPECT_THROW(c.set_mode(-1), tk_exception);
    EXPECT_EQ(c.get_mode(), 0);
}

// A switch is "1" or "0": any other value would be read as the opposite of what its
// writer meant ("only definitions=no" as no rows, "direct mode=yes" as a script).
TEST(profile_values, a_switch_other_than_1_or_0_is_refused_naming_it)
{
    const std::pair<const wchar_t*, const wchar_t*> switches[] = {
        {profile_generic, L"only definitions"}, {profile_generic, L"skip indexes"},
        {profile_generic, L"case_sens"},        {profile_pgs, L"direct mode"},
        {profile_pgs, L"unlogged tables"},      {profile_pgs, L"use SSL"},
        {profile_pgs, L"fast insert"},          {profile_pgs, L"use authentication"},
    };
    for (const auto& [section, key] : switches) {
        // Nothing after the '=' is no switch either: read as not given, it left the switch as it was.
        for (const wchar_t* value : {L"no", L"yes", L"00", L"true", L" 1", L""}) {
            pelmora_convertor c(convertor_form::console);
            udb_profile p;
            p.set_value(section, key, value);
            try {
                c.load_profile(p);
                ADD_FAILURE() << tk_unicode_to_utf8(key) << "=" << tk_unicode_to_utf8(value) << " was taken";
            } catch (const tk_exception& e) {
                EXPECT_EQ(e.get_level(), 1);
                EXPECT_EQ(std::string(e.what()), "The profile's '" + tk_unicode_to_utf8(key) + "' value '" +
                                                     tk_unicode_to_utf8(value) +
                                                     "' is not valid: use 1 (on) or 0 (off).");
            }
        }
    }
}

TEST(profile_values, flags_and_missing_sections_read_as_the_rules_say)
{
    pelmora_convertor c(convertor_form::console);
    c.store_mysql_settings("host", "user", "pw", "3310");
    c.pgs_port = 5432;
    udb_profile p;
    p.set_value(profile_generic, L"only definitions", L"1");
    p.set_value(profile_generic, L"skip indexes", L"0");
    p.set_value(profile_pgs, L"use SSL", L"1");
    ASSERT_TRUE(c.load_profile(p));
    EXPECT_TRUE(c.tab_def);
    EXPECT_FALSE(c.skip_idx);
    EXPECT_TRUE(c.get_pgs_engine().ssl_use);
    // A section the profile lacks leaves every setting of it as it was.
    EXPECT_EQ(c.mysql_host, "host");
    EXPECT_EQ(c.mysql_password, "pw");
    EXPECT_EQ(c.mysql_user, "user");
    EXPECT_EQ(c.mysql_port, "3310");
    EXPECT_EQ(c.pgs_port, 5432);

    // A key it has sets its setting, also to empty (the local server, no password); a key it
    // lacks leaves its setting.
    udb_profile q;
    q.set_value(profile_mysql, L"host", L"");
    ASSERT_TRUE(c.load_profile(q));
    EXPECT_EQ(c.mysql_host, "");
    EXPECT_EQ(c.mysql_password, "pw");
}

// A profile saved for the local PostgreSQL server (no host), its default port, the client's own
// user name, no password or the default certificate files says so: loaded where others are
// remembered (the wizard's quick launch loads on top of its remembered settings), the run went to
// that server, mode 0 dropping its database of that name.
TEST(profile_values, empty_connection_settings_are_kept_as_empty)
{
    pelmora_convertor saved(convertor_form::console);
    udb_profile p;
    ASSERT_TRUE(saved.store_profile(p));
    pelmora_convertor c(convertor_form::console);
    c.pgs_host = "prod.example";
    c.pgs_user = "remembered";
    c.pgs_password = "remembered";
    c.pgs_port = 6543;
    c.get_pgs_engine().ssl_rcert = L"/remembered/root.crt";
    c.store_mysql_settings("mysql.example", "u", "remembered", "3306");
    ASSERT_TRUE(c.load_profile(p));
    EXPECT_EQ(c.pgs_host, "");
    EXPECT_EQ(c.pgs_user, "");
    EXPECT_EQ(c.pgs_password, "");
    EXPECT_EQ(c.pgs_port, 0);  // the default port, as the wizard's empty port box
    EXPECT_EQ(c.get_pgs_engine().ssl_rcert, L"");
    EXPECT_EQ(c.mysql_host, "");
    EXPECT_EQ(c.mysql_password, "");
    // A profile without the keys (written by hand) leaves them.
    c.pgs_host = "prod.example";
    udb_profile bare;
    bare.set_value(profile_pgs, L"user", L"postgres");
    ASSERT_TRUE(c.load_profile(bare));
    EXPECT_EQ(c.pgs_host, "prod.example");
    EXPECT_EQ(c.pgs_user, "postgres");
}

TEST(profile_values, a_postgresql_port_of_0_is_neither_written_nor_accepted)
{
    pelmora_convertor c(convertor_form::console);
    udb_profile stored;
    ASSERT_TRUE(c.store_profile(stored));
    EXPECT_EQ(stored.get_value(profile_pgs, L"port"), L"");
    udb_profile bad;
    bad.set_value(profile_pgs, L"port", L"abc");
    bad.set_value(profile_pgs, L"use SSL", L"1");
    try {
        c.load_profile(bad);
        FAIL() << "a port that reads as 0 is refused";
    } catch (const tk_exception& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid port number: the profile's PostgreSQL port 'abc' is not a number from 1 to 65535.");
        EXPECT_EQ(e.get_level(), 1);
    }
    EXPECT_EQ(c.pgs_port, 0);
    EXPECT_FALSE(c.get_pgs_engine().ssl_use);  // the rest is not applied
}

// The switches that change the result come from the profile in the wizard
// too, whatever its remembered settings hold; an older profile without the
// newer keys gives the defaults there, while the console keeps its options.
TEST_F(profile_test, a_profile_decides_case_unlogged_and_encoding_in_both_programs)
{
    config_home home(dir + "/config");
    {
        pelmora_convertor remembered(convertor_form::wizard);
        remembered.get_pgs_engine().unlogged = true;
        remembered.client_encoding = L"LATIN1";
        remembered.b_case_sens = true;
    }  // stored when it goes

    udb_profile stored;
    stored.set_value(profile_generic, L"case_sens", L"0");
    stored.set_value(profile_pgs, L"unlogged tables", L"1");
    stored.set_value(profile_pgs, L"client encoding", L"latin2");
    udb_profile older;  // written before the two newer keys existed
    older.set_value(profile_generic, L"case_sens", L"1");
    {
        pelmora_convertor c(convertor_form::wizard);
        ASSERT_TRUE(c.get_pgs_engine().unlogged);  // the remembered values
        ASSERT_TRUE(c.load_profile(stored));
        EXPECT_FALSE(c.b_case_sens);
        EXPECT_FALSE(c.get_pgs_engine().is_case_sens);
        EXPECT_TRUE(c.get_pgs_engine().unlogged);
        EXPECT_EQ(c.client_encoding, L"ISO8859-2");
        ASSERT_TRUE(c.load_profile(older));
        EXPECT_TRUE(c.get_pgs_engine().is_case_sens);
        EXPECT_FALSE(c.get_pgs_engine().unlogged);
        EXPECT_EQ(c.client_encoding, L"UTF8");
    }
    {
        pelmora_convertor c(convertor_form::console);
        c.get_pgs_engine().unlogged = true;  // --unlogged before --profile
        c.client_encoding = L"WIN1250";
        ASSERT_TRUE(c.load_profile(older));
        EXPECT_TRUE(c.get_pgs_engine().is_case_sens);
        EXPECT_TRUE(c.get_pgs_engine().unlogged);
        EXPECT_EQ(c.client_encoding, L"WIN1250");
    }
}

TEST(profile_values, a_client_encoding_the_program_does_not_offer_is_refused)
{
    pelmora_convertor c(convertor_form::console);
    udb_profile p;
    p.set_value(profile_pgs, L"client encoding", L"EBCDIC");
    p.set_value(profile_pgs, L"unlogged tables", L"1");
    try {
        c.load_profile(p);
        FAIL() << "an unknown encoding is refused";
    } catch (const tk_exception& e) {
        EXPECT_NE(std::string(e.what()).find("EBCDIC"), std::string::npos) << e.what();
        EXPECT_EQ(e.get_level(), 1);
    }
    EXPECT_EQ(c.client_encoding, L"UTF8");
    EXPECT_FALSE(c.get_pgs_engine().unlogged);  // nothing after it is applied
}

TEST(profile_values, a_missing_profile_file_is_reported)
{
    pelmora_convertor c(convertor_form::console);
    EXPECT_THROW(c.load_profile_file(L"/tmp/qdrv_no_such_dir/none.profile"), tk_exception);
}

TEST(profile_values, query_texts_are_kept_on_one_line)
{
    EXPECT_EQ(profile_one_line(L"a\r\nb\nc\rd\r\n"), L"a b c d ");
}

// A query is kept on one line as MySQL reads it on several: a comment to a line's end ran on to
// the end of the query ("SELECT 1 AS one -- note\nFROM items" became one row), and a line break
// in a quoted text cannot be kept (a blank would be another value): saving says so.
TEST(profile_values, a_query_on_one_line_means_what_it_meant_on_several)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"SELECT 1 AS one -- note\r\nFROM items\n", L"SELECT 1 AS one  FROM items "},
        {L"SELECT a # why\nFROM t WHERE b = '-- no # comment'", L"SELECT a  FROM t WHERE b = '-- no # comment'"},
        {L"SELECT 5--3, `a\"#`, \"x'\" FROM t --\nWHERE 1", L"SELECT 5--3, `a\"#`, \"x'\" FROM t  WHERE 1"},
        {L"SELECT /* it's\n-- */ a FROM t", L"SELECT /* it's -- */ a FROM t"},
        {L"SELECT 'it\\'s' FROM t\n-- last", L"SELECT 'it\\'s' FROM t "},
    };
    for (const auto& [sql, line] : cases)
        EXPECT_EQ(profile_query_line(L"q", sql), line) << tk_unicode_to_utf8(sql);

    pelmora_convertor c(convertor_form::console);
    c.query_list = {{L"addresses", L"SELECT CONCAT(street, '\n', city) FROM a"}};
    udb_profile p;
    try {
        c.store_profile(p);
        FAIL() << "stored";
    } catch (const tk_exception& e) {
        EXPECT_STREQ(e.what(), "The query 'addresses' holds a line break inside a quoted text, which a profile "
                               "cannot keep (it keeps a query on one line): write the break as \\n and save "
                               "again.");
        EXPECT_EQ(e.get_level(), 1);
    }
}

// The halves' connection settings, without a server.
TEST(convertor_halves, mysql_host_and_port_are_trimmed_the_password_kept_and_an_empty_port_is_3306)
{
    pelmora_convertor c(convertor_form::console);
    c.store_mysql_settings("  db.example  ", " u ", " pass word ", "");
    EXPECT_EQ(c.mysql_host, "db.example");
    EXPECT_EQ(c.mysql_user, "u");
    EXPECT_EQ(c.mysql_password, " pass word ");
    EXPECT_EQ(c.mysql_port, "3306");
}

TEST(convertor_halves, port_texts_read_as_numbers)
{
    EXPECT_EQ(mysql_converter_impl::parse_port(" 3307 "), 3307);
    EXPECT_EQ(mysql_converter_impl::parse_port(" 3307abc"), 0);  // not 3307
    EXPECT_EQ(mysql_converter_impl::parse_port("33 07"), 0);
    EXPECT_EQ(mysql_converter_impl::parse_port("+"), 0);
    EXPECT_EQ(mysql_converter_impl::parse_port("+12"), 12);
    EXPECT_EQ(mysql_converter_impl::parse_port("abc"), 0);
    EXPECT_EQ(mysql_converter_impl::parse_port("99999999999999999999"), 0);
    pelmora_convertor c(convertor_form::console);
    c.mysql_port = "port";
    try {
        c.connect_mysql_server();
        FAIL();
    } catch (const tk_exception& e) {
        EXPECT_STREQ(e.what(), "Invalid port number");
        EXPECT_EQ(e.get_level(), 1);
    }
}

TEST(convertor_object, a_fresh_console_convertor_has_the_defaults)
{
    pelmora_convertor c(convertor_form::console);
    EXPECT_EQ(pelmora_convertor::get_instance(), &c);
    EXPECT_EQ(c.get_mode(), 0);
    EXPECT_TRUE(c.selected_tables.empty());
    EXPECT_TRUE(c.query_list.empty());
    EXPECT_TRUE(c.b_direct);
    EXPECT_EQ(c.pgs_schema, L"public");
    EXPECT_EQ(c.client_encoding, L"UTF8");
    EXPECT_EQ(c.mysql_port, "3306");
    EXPECT_FALSE(c.get_pgs_engine().fast_insert);
    EXPECT_EQ(c.outcome(), conversion_outcome::not_run);
    EXPECT_EQ(&c.get_sql_engine(), sql_engine::try_instance());
}

TEST(convertor_object, deleting_through_any_base_destroys_the_object_once)
{
    {
        std::unique_ptr<mysql_converter_impl> p = std::make_unique<pelmora_convertor>();
    }
    EXPECT_EQ(pelmora_convertor::try_instance(), nullptr);
    {
        std::unique_ptr<pgs_db_mutator> p = std::make_unique<pelmora_convertor>();
    }
    EXPECT_EQ(pgs_engine::try_instance(), nullptr);
    {
        std::unique_ptr<udb_converter> p = std::make_unique<pelmora_convertor>();
    }
    EXPECT_EQ(sql_engine::try_instance(), nullptr);
}

}  // namespace
