// A view that compares text is made and named: MySQL compares text by the column's collation
// (most ignore case and trailing blanks), PostgreSQL by its characters, so such a view may return
// other rows. A view that only passes text on, or compares numbers, bytes or NULL, is not named;
// a refused view is reported, not also named. Live and script runs say the same.
#include <algorithm>

#include "driver/driver_test_support.h"
#include "pg_target/pgs_view_text.h"
#include "support/scratch_dir.h"

namespace {

using strings = std::vector<std::string>;

struct compare_case {
    const char* name;
    const char* select;
    const char* column;  // the text column the run names; nullptr: not named
};

const compare_case cases[] = {
    {"v_where", "select id from people where name = 'abc'", "name"},
    {"v_join", "select p.id, c.label from people p join codes c on p.code = c.code", "code"},
    {"v_in", "select id from people where code in ('x1', 'y2')", "code"},
    {"v_like", "select id from people where name like 'A%'", "name"},
    {"v_group", "select name, count(*) as c from people group by name", "name"},
    {"v_distinct", "select distinct code from people", "code"},
    {"v_union", "select code from people union select code from codes", "code"},
    {"v_group_alias", "select trim(name) as t, count(*) as c from people group by t", "name"},
    {"v_concat_compared", "select id from people where concat(name, '!') = 'abc!'", "name"},
    {"v_min", "select min(name) as m from people", "name"},
    {"v_window", "select id, row_number() over (partition by code order by id) as r from people", "code"},
    // A view over a view that passes the text column on (not named itself), compared there.
    {"v_base", "select id, name from people", nullptr},
    {"v_over", "select id from v_base where name = 'abc'", "name"},
    {"v_numbers", "select id, n * 2 as d from people where n > 1 group by id, n", nullptr},
    {"v_is_null", "select id from people where name is null or code is not null", nullptr},
    {"v_passed", "select id, name, concat(name, code) as nc, length(name) as l from people", nullptr},
    {"v_union_all", "select code from people union all select code from codes", nullptr},
    {"v_binary", "select id from people where raw = 'abc'", nullptr},
    // A collation that compares the characters without padding, as PostgreSQL does, is left
    // out; _bin pads, so 'abc ' = 'abc' there.
    {"v_exact", "select id from people where exact = 'abc' group by id, exact", nullptr},
    {"v_exact_base", "select id, exact from people", nullptr},
    {"v_exact_over", "select id from v_exact_base where exact > 'a'", nullptr},
    {"v_padded", "select id from people where padded = 'abc'", "padded"},
    // Refused (a binary literal): reported, not also named.
    {"v_refused", "select 0x41 as h from people where name = 'abc'", nullptr},
};

class view_text_compare_test : public driver_server_test, public ::testing::WithParamInterface<bool> {};

TEST_P(view_text_compare_test, a_view_that_compares_text_is_made_and_named)
{
    source("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20), code CHAR(3), n INT, raw VARBINARY(10),"
           " exact VARCHAR(20) COLLATE utf8mb4_nopad_bin, padded VARCHAR(20) COLLATE utf8mb4_bin);"
           "INSERT INTO people VALUES (1, 'abc', 'x1', 1, 'abc', 'abc', 'abc'),"
           " (2, 'ABC', 'X1', 2, 'ABC', 'ABC', 'ABC'), (3, 'abc ', 'y2', 3, 'abc ', 'abc ', 'abc ');"
           "CREATE TABLE codes (code VARCHAR(3), label VARCHAR(10)); INSERT INTO codes VALUES ('X1', 'ex');");
    for (const compare_case& c : cases)
        source(std::string("CREATE VIEW ") + c.name + " AS " + c.select);
    test_env::scratch_dir dir("qdrv_view_compare");
    if (GetParam()) {
        conv->b_direct = false;
        conv->set_destination(tk_utf8_to_unicode(dir.path() + "/views.sql"));
    }
    conv->convert_views = true;
    conv->check_dest();
    run();
    EXPECT_EQ(conv->outcome(), conversion_outcome::completed);

    for (const compare_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring head = L"View '" + tk_utf8_to_unicode(c.name) + L"' compares";
        std::vector<std::wstring> said;
        std::copy_if(hooks.lines.begin(), hooks.lines.end(), std::back_inserter(said),
                     [&](const std::wstring& line) { return line.rfind(head, 0) == 0; });
        if (!c.column) {
            EXPECT_TRUE(said.empty()) << tk_unicode_to_utf8(said.front());
            continue;
        }
        EXPECT_EQ(said, std::vector<std::wstring>{head + L" the text of column '" + tk_utf8_to_unicode(c.column) +
                                                  L"', which the source compares ignoring case and trailing blanks "
                                                  L"and PostgreSQL by its characters: it may return other rows\r\n"});
    }
    EXPECT_TRUE(contains(hooks.reports(), "View 'v_refused'")) << testing::PrintToString(hooks.reports());
    EXPECT_EQ(hooks.reports().size(), 1u) << testing::PrintToString(hooks.reports());
    if (GetParam()) return;
    // What the naming is for: the view is made, and returns other rows than in MySQL.
    EXPECT_EQ(source_value("SELECT GROUP_CONCAT(id ORDER BY id) FROM v_where"), "1,2,3");
    EXPECT_EQ(rows("SELECT id FROM v_where ORDER BY id"), strings{"1"});
}

INSTANTIATE_TEST_SUITE_P(live_and_script, view_text_compare_test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "script" : "live"; });

}  // namespace

// The forms MySQL stores that the server above does not write (a result column's name in GROUP
// BY, ORDER BY with LIMIT) and the other comparisons, on the text a run gets.
TEST(view_text_compare, the_text_column_a_stored_view_compares_is_told)
{
    pgs_view_names names;
    pgs_view_names::relation people;
    people.source = people.name = L"people";
    people.schema = L"public";
    for (const wchar_t* c : {L"id", L"name", L"code", L"n"}) people.columns[c] = c;
    people.texts = {L"name", L"code"};
    people.integers = {L"id", L"n"};
    names.add(people);
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"select `people`.`name` AS `t`,count(0) AS `c` from `people` group by `t`", L"name"},
        {L"select `people`.`id` AS `id` from `people` order by `people`.`name` limit 2", L"name"},
        {L"select `people`.`id` AS `id` from `people` order by `people`.`name`", L""},
        {L"select count(distinct `people`.`code`) AS `c` from `people`", L"code"},
        {L"select case `people`.`code` when 'x1' then 1 else 0 end AS `k` from `people`", L"code"},
        {L"select nullif(`people`.`name`,'') AS `k`,greatest(`people`.`n`,2) AS `g` from `people`", L"name"},
        {L"select `people`.`id` AS `id` from `people` where `people`.`name` between 'a' and 'b'", L"name"},
        {L"select `people`.`id` AS `id` from `people` where `people`.`n` in (select `p`.`n` from `people` `p` "
         L"where `p`.`code` <> 'x')",
         L"code"},
        {L"select `a`.`id` AS `id` from (`people` `a` join `people` `b` using (`code`))", L"code"},
        {L"select `people`.`id` AS `id` from `people` where `people`.`name` is not null and `people`.`n` = 2",
         L""},
        {L"select length(`people`.`name`) AS `l`,`people`.`code` AS `code` from `people` where `people`.`id` > 1",
         L""},
    };
    for (const auto& [text, column] : cases) {
        SCOPED_TRACE(tk_unicode_to_utf8(text));
        pgs_view_names::relation view;
        pgs_view_output_kinds(text, &names, false, view);
        EXPECT_EQ(view.compared_text, column);
    }
}
