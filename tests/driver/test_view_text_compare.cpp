// A view that compares text is made and named: MySQL compares text by the column's collation
// (most ignore case and trailing blanks), PostgreSQL by its characters, so such a view may return
// other rows. A view that only passes text on, or compares numbers, bytes or NULL, is not named;
// a refused view is reported, not also named. Live and script runs say the same.
#include <algorithm>

#include "driver/driver_test_support.h"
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
    // Refused (a binary literal): reported, not also named.
    {"v_refused", "select 0x41 as h from people where name = 'abc'", nullptr},
};

class view_text_compare_test : public driver_server_test, public ::testing::WithParamInterface<bool> {};

TEST_P(view_text_compare_test, a_view_that_compares_text_is_made_and_named)
{
    source("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(20), code CHAR(3), n INT, raw VARBINARY(10));"
           "INSERT INTO people VALUES (1, 'abc', 'x1', 1, 'abc'), (2, 'ABC', 'X1', 2, 'ABC'), (3, 'abc ', 'y2', 3, "
           "'abc ');"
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
