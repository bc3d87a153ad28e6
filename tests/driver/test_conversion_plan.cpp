// The plan of a run from its settings and a source catalogue filled here, without servers: the
// order the items load in, the names the tables get, the names left to the tables, views and
// sequences, and what overwriting makes again.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <ostream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "SQL/sql_exception.h"
#include "TK/tk_strings.h"
#include "UDB/udb_profile.h"
#include "driver/conversion_plan.h"
#include "driver/pelmora_convertor.h"

namespace {

using names = std::vector<std::wstring>;
using pairs = std::vector<std::pair<std::wstring, std::wstring>>;

struct plan_case {
    const char* name;
    names tables;            // the source's, in its order
    pairs references;        // (child, parent)
    pairs serials;           // auto-increment columns (table, column)
    udb_view_list views;     // all converted
    names queries;           // custom queries listed (each "SELECT 1")
    names selected;
    pairs renamed;           // the user's new names of tables (source, new)
    int mode;
    names order;              // the items, as they load
    names cycle;              // tables in a circle, in the order they load
    names missing;
    pairs dest_names;         // the destination names that differ from the source's
    names reserved_relations;
    names reserved_sequences;
    names remade;             // mode 1: "schema.name" as the destination keeps it
};

std::ostream& operator<<(std::ostream& os, const plan_case& c) { return os << c.name; }

std::string text(const names& list)
{
    std::string out;
    for (const std::wstring& n : list) out += (out.empty() ? "" : " ") + tk_unicode_to_utf8(n);
    return out;
}

class conversion_plan_test : public ::testing::TestWithParam<plan_case> {};

// 63 bytes, and what follows them.
std::wstring long_name(const std::wstring& tail)
{
    return std::wstring(L"a_source_name_of_sixty_three_bytes_which_postgresql_keeps_whole").substr(0, 63) + tail;
}

TEST_P(conversion_plan_test, follows_the_catalogue_and_the_settings)
{
    const plan_case& c = GetParam();
    pelmora_convertor settings(convertor_form::console);
    settings.set_mode(c.mode);
    for (const std::wstring& query : c.queries) settings.query_list.emplace_back(query, L"SELECT 1");
    settings.selected_tables = c.selected;
    settings.convert_views = true;
    for (const auto& [source, renamed] : c.renamed) settings.get_table_mutator2(source, renamed);
    source_catalog catalog;
    catalog.tables = c.tables;
    catalog.views = c.views;
    catalog.references = [&] { return c.references; };
    catalog.auto_increment_columns = [&] {
        std::vector<udb_serial_column> serials;
        for (const auto& [table, column] : c.serials) serials.push_back({table, column});
        return serials;
    };
    const conversion_plan plan = make_conversion_plan(settings, catalog);

    names order;
    for (const conversion_item& item : plan.items) order.push_back(item.name);
    pairs renamed_by_plan;
    for (const std::wstring& table : c.tables)
        if (plan.dest_names.at(table) != table) renamed_by_plan.emplace_back(table, plan.dest_names.at(table));
    names remade;
    for (const auto& [schema, name] : plan.remade) remade.push_back(schema + L"." + name);
    EXPECT_EQ(text(order), text(c.order));
    ASSERT_LE(plan.cycles.size(), 1u);
    EXPECT_EQ(text(plan.cycles.empty() ? names() : plan.cycles[0]), text(c.cycle));
    EXPECT_EQ(text(plan.missing), text(c.missing));
    EXPECT_EQ(renamed_by_plan, c.dest_names);
    EXPECT_EQ(text(plan.reserved_relations), text(c.reserved_relations));
    EXPECT_EQ(text(plan.reserved_sequences), text(c.reserved_sequences));
    EXPECT_EQ(text(remade), text(c.remade));
}

const plan_case plan_cases[] = {
    // Custom queries first; then each table after the tables it refers to, otherwise as listed.
    {"parents_first", {L"orders", L"customers", L"lines"}, {{L"orders", L"customers"}, {L"lines", L"orders"}},
     {{L"orders", L"id"}}, {}, {L"report"}, {L"lines", L"orders", L"customers"}, {}, 0,
     {L"report", L"customers", L"orders", L"lines"}, {}, {}, {}, {L"report", L"customers", L"orders", L"lines"},
     {L"orders_id_seq"}, {}},
    // Overwriting drops a child before its parent; it takes along only what the run makes again:
    // its tables and the views that read nothing else.
    {"overwrite_children_first", {L"orders", L"customers", L"lines"},
     {{L"orders", L"customers"}, {L"lines", L"orders"}}, {},
     {{L"v_orders", L"select `o`.`id` AS `id` from `orders` `o`"}, {L"v_other", L"select 1 AS `x` from `elsewhere`"}},
     {}, {L"customers", L"orders", L"lines"}, {}, 1, {L"lines", L"orders", L"customers"}, {}, {}, {},
     {L"lines", L"orders", L"customers", L"v_orders", L"v_other"}, {},
     {L"public.lines", L"public.orders", L"public.customers", L"public.v_orders"}},
    // Tables in a circle load in the order listed, and a table referring to one of them after it.
    {"circle_in_the_order_listed", {L"a", L"b", L"c"}, {{L"a", L"b"}, {L"b", L"a"}, {L"c", L"a"}}, {}, {}, {},
     {L"c", L"b", L"a"}, {}, 0, {L"b", L"a", L"c"}, {L"b", L"a"}, {}, {}, {L"b", L"a", L"c"}, {}, {}},
    // A table whose folded name an earlier table of the source holds, or a relation of an
    // extension, gets a numbered name, whatever the order listed; a missing table is noted; a
    // table the user renamed leaves both names to the indexes, and its sequences follow the new one.
    // The numbered names are left to the tables too, whatever order the indexes are made in.
    {"names", {L"t_f45", L"T_F45", L"spatial_ref_sys", L"Mixed"}, {}, {{L"Mixed", L"Id"}}, {}, {},
     {L"T_F45", L"t_f45", L"spatial_ref_sys", L"missing_one", L"Mixed"}, {{L"Mixed", L"Renamed"}}, 0,
     {L"T_F45", L"t_f45", L"spatial_ref_sys", L"Mixed"}, {}, {L"missing_one"},
     {{L"T_F45", L"t_f4500000"}, {L"spatial_ref_sys", L"spatial_ref_sys00000"}, {L"Mixed", L"Renamed"}},
     {L"spatial_ref_sys00000", L"t_f4500000", L"T_F45", L"t_f45", L"spatial_ref_sys", L"Mixed", L"Renamed"},
     {L"renamed_id_seq"}, {}},
    // Two tables whose names the server cuts to the same 63 bytes, and a view cut to them too and
    // named like a table's sequence: each gets a name of its own, left to it ahead of any index
    // and made again under it by an overwrite.
    {"names_cut_alike", {long_name(L"a"), long_name(L"b")}, {}, {{long_name(L"b"), L"id"}},
     {{long_name(L"v"), L"select 1 AS `x`"}, {L"t_id_seq", L"select 2 AS `y`"}}, {}, {}, {}, 1,
     {long_name(L"a"), long_name(L"b")}, {}, {}, {{long_name(L"b"), long_name(L"").substr(0, 62)}},
     {long_name(L"").substr(0, 62), long_name(L"a"), long_name(L"b"), long_name(L"v"),
      long_name(L"").substr(0, 57) + L"00000", L"t_id_seq"},
     {long_name(L"").substr(0, 56) + L"_id_seq"},
     {L"public." + long_name(L""), L"public." + long_name(L"").substr(0, 62),
      L"public." + long_name(L"").substr(0, 57) + L"00000", L"public.t_id_seq"}},
    // A table the user renamed onto another table's name gets a name of its own from the source's
    // order, not the order of loading: overwriting (children first) lands on the same tables.
    {"a_table_renamed_onto_another", {L"a", L"b"}, {{L"a", L"b"}}, {}, {}, {}, {L"a", L"b"}, {{L"b", L"a"}}, 1,
     {L"a", L"b"}, {}, {}, {{L"b", L"a00000"}}, {L"a00000", L"a", L"b", L"a"}, {}, {L"public.a", L"public.a00000"}},
    // A run of the first of them alone leaves the second its name too, for a later run.
    {"names_cut_alike_one_selected", {long_name(L"a"), long_name(L"b")}, {}, {}, {}, {}, {long_name(L"a")}, {}, 0,
     {long_name(L"a")}, {}, {}, {{long_name(L"b"), long_name(L"").substr(0, 62)}},
     {long_name(L"").substr(0, 62), long_name(L"a")}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(cases, conversion_plan_test, ::testing::ValuesIn(plan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A profile line "x=y" is the source's table of that name where the source has one (the wizard
// writes a selected table as its name alone), and a query named x otherwise.
TEST(conversion_plan_lines, a_line_holding_a_table_name_with_an_equals_sign_is_that_table)
{
    pelmora_convertor settings(convertor_form::console);
    settings.query_list = {{L"x", L"y"}, {L"q", L"SELECT 1"}, {L"a", L"b"}};
    source_catalog catalog;
    catalog.tables = {L"x=y", L"q=SELECT 1 "};
    catalog.auto_increment_columns = [] { return std::vector<udb_serial_column>(); };
    catalog.references = [] { return pairs(); };
    const conversion_plan plan = make_conversion_plan(settings, catalog);
    ASSERT_EQ(plan.items.size(), 3u);
    EXPECT_EQ(plan.items[0].name, L"q");
    EXPECT_EQ(plan.items[0].sql_text, L"SELECT 1");
    EXPECT_EQ(plan.items[1].name, L"a");
    EXPECT_EQ(plan.items[1].sql_text, L"b");
    EXPECT_EQ(plan.items[2].name, L"x=y");
    EXPECT_TRUE(plan.items[2].is_table());
}

// A profile writes a selected view as "name=definition" and reads it back split at the first '=':
// a view whose name holds a '=' is the source's view that makes the whole line with its present
// text, not a view named by the name's first part (which the source may have too).
TEST(conversion_plan_lines, a_selected_view_whose_name_holds_an_equals_sign_is_that_view)
{
    pelmora_convertor settings(convertor_form::console);
    const udb_view_list source_views = {{L"v", L"select 2 AS `b`"},
                                        {L"v=x", L"select 1 AS `a`\nfrom dual"},
                                        {L"w=1=2", L"select 3 AS `c`"}};
    udb_profile profile;
    settings.selected_views = {source_views[1], source_views[2], source_views[0]};
    ASSERT_TRUE(settings.store_profile(profile));
    const std::string path = ::testing::TempDir() + "views.pmr";
    ASSERT_TRUE(profile.store(tk_utf8_to_unicode(path)));
    pelmora_convertor loaded(convertor_form::console);
    ASSERT_TRUE(loaded.load_profile_file(tk_utf8_to_unicode(path)));
    std::remove(path.c_str());
    source_catalog catalog;
    catalog.views = source_views;
    catalog.auto_increment_columns = [] { return std::vector<udb_serial_column>(); };
    catalog.references = [] { return pairs(); };
    const conversion_plan plan = make_conversion_plan(loaded, catalog);
    ASSERT_EQ(plan.views.size(), 3u);
    EXPECT_EQ(plan.views[0], source_views[1]);
    EXPECT_EQ(plan.views[1], source_views[2]);
    EXPECT_EQ(plan.views[2], source_views[0]);
}

// What the wizard saves reads back as the same tables and views: a table or a view whose name
// holds a '=' after a blank ('a =b', 'v =x') beside one without it ('a=b', 'v=x'), a table
// whose name ends in '=' ('e=') beside 'e'. A hand-written "q = SELECT 1" is the query q, and
// "c =" the table c.
TEST(conversion_plan_lines, the_tables_and_views_a_profile_saves_are_the_ones_it_loads)
{
    const names tables = {L"e", L"e=", L"a=b", L"a =b", L" t", L"[x]", L"c"};
    const udb_view_list source_views = {{L"v =x", L"select 1 AS `a`"}, {L"v=x", L"select 2 AS `a`"}};
    pelmora_convertor settings(convertor_form::console);
    for (const std::wstring& table : tables)
        if (table != L"c") settings.query_list.emplace_back(table, std::wstring());
    settings.selected_views = source_views;
    const std::string path = ::testing::TempDir() + "saved.pmr";
    ASSERT_TRUE(settings.store_profile_file(tk_utf8_to_unicode(path)));
    {
        std::ifstream in(path, std::ios::binary);
        std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string header = "[Selected Tables]\r\n";
        const std::size_t at = saved.find(header);
        ASSERT_NE(at, std::string::npos) << saved;
        saved.insert(at + header.size(), "q = SELECT 1\r\nc =\r\n");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << saved;
    }
    pelmora_convertor loaded(convertor_form::console);
    const bool read = loaded.load_profile_file(tk_utf8_to_unicode(path));
    std::remove(path.c_str());
    ASSERT_TRUE(read);
    source_catalog catalog;
    catalog.tables = tables;
    catalog.views = source_views;
    catalog.auto_increment_columns = [] { return std::vector<udb_serial_column>(); };
    catalog.references = [] { return pairs(); };
    const conversion_plan plan = make_conversion_plan(loaded, catalog);
    names items;
    for (const conversion_item& item : plan.items)
        items.push_back(item.name + (item.is_table() ? L"" : L" <- " + item.sql_text));
    EXPECT_EQ(text(items), "q <-  SELECT 1 c e e= a=b a =b  t [x]");
    EXPECT_TRUE(plan.missing.empty()) << text(plan.missing);
    EXPECT_EQ(plan.views, source_views);
}

// What each line of a profile's selection of tables selects, as udb_profile reads it, beside a
// source with tables 'a=b', 'a =b', 'e' and 'e=': a table of the whole line's name, else (a line
// with blanks at its ends) of that name without them, else "name=" the table before the '=',
// else a query.
TEST(conversion_plan_lines, each_line_of_a_selection_selects_a_table_or_a_query)
{
    const std::unordered_set<std::wstring> tables = {L"a=b", L"a =b", L"e", L"e="};
    const std::pair<udb_work_item, udb_work_item> cases[] = {
        {{L"a", L"b"}, {L"a=b", L""}},          {{L"a =b", L""}, {L"a =b", L""}},
        {{L" a=b", L""}, {L"a=b", L""}},        {{L"e=", L""}, {L"e=", L""}},
        {{L"f=", L""}, {L"f", L""}},            {{L"q =SELECT 1", L""}, {L"q", L"SELECT 1"}},
        {{L"q", L"SELECT 1"}, {L"q", L"SELECT 1"}}, {{L"e", L""}, {L"e", L""}},
    };
    for (const auto& [listed, selected] : cases)
        EXPECT_EQ(profile_selection(listed, tables), selected) << tk_unicode_to_utf8(listed.first);
}

// Foreign keys the source does not let the run read leave the tables in the order listed (and
// no key is made early); a lost connection while they are read ends the plan.
TEST(conversion_plan_errors, unreadable_references_keep_the_order_listed)
{
    pelmora_convertor settings(convertor_form::console);
    settings.selected_tables = {L"child", L"parent"};
    source_catalog catalog;
    catalog.tables = {L"parent", L"child"};
    catalog.auto_increment_columns = [] { return std::vector<udb_serial_column>(); };
    catalog.references = []() -> pairs { throw sql_exception(1142u, "SELECT command denied"); };
    const conversion_plan plan = make_conversion_plan(settings, catalog);
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[0].name, L"child");
    EXPECT_FALSE(plan.references_known);
    catalog.references = []() -> pairs { throw sql_exception(2013u, "Lost connection to server during query"); };
    EXPECT_THROW(make_conversion_plan(settings, catalog), sql_exception);
}

}  // namespace
