// The profile file: exact stored text, store-load round trips, and reading
// files that other tools or older versions wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <sys/resource.h>
#include <sys/stat.h>

#include "TK/tk_exception.h"
#include "TK/tk_strings.h"
#include "UDB/udb_profile.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder from mkdtemp under the system temp folder, removed with everything
// in it after the test, so file names like "p.pmr" never clash between tests.
class profile_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "udb_profile_XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place in the string's own buffer; the ASSERT ends the
        // test at once if no folder could be made.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }

    // udb_profile takes wide paths, so the folder path is passed through UTF-8 to a std::wstring.
    std::wstring path(const char* name) const { return tk_utf8_to_unicode((dir / name).string()); }

    static std::string read_all(const std::wstring& p)
    {
        // Binary mode and an istreambuf_iterator keep every byte, "\r\n" included, so the stored
        // text can be compared exactly.
        std::ifstream in(tk_unicode_to_utf8(p), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write_all(const std::wstring& p, const std::string& text)
    {
        std::ofstream out(tk_unicode_to_utf8(p), std::ios::binary);
        out << text;
    }
    // Counts the entries in the test's folder; tests use it to show that a store leaves no second
    // file behind.
    std::size_t file_count() const
    {
        return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    fs::path dir;
};

}  // namespace

// A new profile already holds four empty sections; in the shown text they come in name order, each
// header followed by an empty line, with CRLF line ends.
TEST_F(profile_file, new_profile_stores_four_sections)
{
    udb_profile p;
    ASSERT_TRUE(p.store(path("p.pmr")));
    EXPECT_EQ(read_all(path("p.pmr")),
              "[Available Queries]\r\n\r\n[Generic settings]\r\n\r\n[Selected Tables]\r\n\r\n"
              "[Selected Views]\r\n\r\n");
}

// Shows the stored form: sections in name order, keys in the order set (host before password,
// orders before items), UTF-8 bytes for non-ASCII text, and an empty value written as a bare name
// in Selected Tables but as "q1=" in Available Queries.
TEST_F(profile_file, exact_stored_text)
{
    udb_profile p;
    p.set_value(L"MySQL settings", L"host", L"127.0.0.1");
    p.set_value(L"MySQL settings", L"password", L"p w$'\"");
    p.set_value(L"Generic settings", L"case sensitive", L"1");
    p.set_value(L"Selected Tables", L"orders", L"");
    p.set_value(L"Selected Tables", L"items", L"new_items");
    p.set_value(L"Available Queries", L"q1", L"");
    p.set_value(L"PostgreSQL Settings", L"schema", L"\u00e9t\u00e9");
    p.add_list_item(L"Type Mappings", L"database:");
    p.add_list_item(L"Type Mappings", L"tables:");
    // A list item is written as given, so its "=" must not make it a key=value pair on reading.
    p.add_list_item(L"Type Mappings", L"  - name: a=b");
    ASSERT_TRUE(p.store(path("p.pmr")));
    EXPECT_EQ(read_all(path("p.pmr")),
              "[Available Queries]\r\nq1=\r\n\r\n"
              "[Generic settings]\r\ncase sensitive=1\r\n\r\n"
              "[MySQL settings]\r\nhost=127.0.0.1\r\npassword=p w$'\"\r\n\r\n"
              "[PostgreSQL Settings]\r\nschema=\xC3\xA9t\xC3\xA9\r\n\r\n"
              "[Selected Tables]\r\norders\r\nitems=new_items\r\n\r\n"
              "[Selected Views]\r\n\r\n"
              "[Type Mappings]\r\ndatabase:\r\ntables:\r\n  - name: a=b\r\n");
}

TEST_F(profile_file, store_load_round_trip)
{
    udb_profile p;
    // The value starts with a blank and holds "=", so reading must split at the first "=" only and
    // keep what follows as it is.
    p.set_value(L"MySQL settings", L"password", L" secret=with=equals");
    p.set_value(L"Selected Tables", L"orders", L"");
    p.set_value(L"Available Queries", L"q1", L"select 1");
    const std::vector<std::wstring> mappings = {
        L"database:",           L"  engine: InnoDB",      L"tables:",
        L"  - name: a=b",       L"    new_name: c",       L"    fields:",
        L"      - name:x",      L"        default_value: 'x=y'",
    };
    for (const auto& line : mappings) p.add_list_item(L"Type Mappings", line);
    ASSERT_TRUE(p.store(path("p.pmr")));

    udb_profile q;
    ASSERT_TRUE(q.load(path("p.pmr")));
    EXPECT_EQ(q.get_value(L"MySQL settings", L"password"), L" secret=with=equals");
    EXPECT_EQ(q.get_value(L"Available Queries", L"q1"), L"select 1");
    ASSERT_EQ(q.get_selected_tables().size(), 1u);
    EXPECT_EQ(q.get_selected_tables()[0].first, L"orders");
    EXPECT_EQ(q.get_selected_tables()[0].second, L"");
    EXPECT_EQ(q.get_list(L"Selected Tables"), std::vector<std::wstring>{L"orders"});
    // Every type-mapping line comes back as it was, "=" or not.
    EXPECT_EQ(q.get_list(L"Type Mappings"), mappings);
}

// Hand-written text: a byte-order mark, comments before any section, LF and CRLF mixed, blanks
// around keys and values, sections in another case, and a header given twice.
TEST_F(profile_file, reading_rules)
{
    write_all(path("p.pmr"),
              "\xEF\xBB\xBF; written by hand\n"
              "# before any section\n"
              "[Generic settings]\n"
              "  key = value  \r\n"
              "a=b=c\n"
              "   plain line\n"
              "  ; a comment\n"
              "#mode=0\n"
              "\n"
              "[selected TABLES]\n"
              ";semicolon_table\n"
              "#hash_table\n"
              "orders\n"
              "ORDERS\n"
              "[Selected Views]\n"
              " v=select 1\n"
              "  w  =select 2  \n"
              "[mysql SETTINGS]\n"
              "HOST=db\n"
              "[Selected Tables]\n");
    udb_profile p;
    // The last line gives [Selected Tables] again, in the program's own spelling.
    EXPECT_FALSE(p.load(path("p.pmr")));
    EXPECT_EQ(p.load_error(), "the section [Selected Tables] is given twice (lines 10 and 20)");
    std::string text = read_all(path("p.pmr"));
    // Cuts the file just before the repeated header, so the second load reads the same text
    // without it.
    write_all(path("p.pmr"), text.substr(0, text.rfind("[Selected Tables]")));
    ASSERT_TRUE(p.load(path("p.pmr"))) << p.load_error();
    EXPECT_EQ(p.load_error(), "");
    // From "  key = value  ", blanks around the key go, trailing blanks and the "\r" go, and the
    // blank after "=" stays.
    EXPECT_EQ(p.get_value(L"Generic settings", L"key"), L" value");
    EXPECT_EQ(p.get_value(L"Generic settings", L"a"), L"b=c");
    // "#mode=0" is a comment in a section of settings, so no key "#mode" is made.
    EXPECT_FALSE(p.has_value(L"Generic settings", L"#mode"));
    // Comments are read past; in a list section such a line is a name, and names that
    // differ only in case are two names.
    EXPECT_EQ(p.get_list(L"Generic settings"), (std::vector<std::wstring>{L"   plain line"}));
    EXPECT_EQ(p.get_list(L"Selected Tables"),
              (std::vector<std::wstring>{L";semicolon_table", L"#hash_table", L"orders", L"ORDERS"}));
    EXPECT_EQ(p.get_selected_tables().size(), 4u);
    // The plain line is also a key with an empty value, looked up here without its leading blanks.
    EXPECT_EQ(p.get_value(L"Generic settings", L"plain line"), L"");
    // A view's name keeps the blanks that begin it, as a table's does.
    EXPECT_EQ(p.get_selected_views(), (udb_profile::pair_list{{L" v", L"select 1"}, {L"  w", L"select 2"}}));
    // Where each header and each line of a section of settings stood, for the caller that knows
    // which keys there are; the lines of a list are names, not settings.
    using kind = udb_profile::loaded_line::kind;
    std::vector<std::tuple<kind, std::size_t, std::wstring, std::wstring>> where;
    // Collected as tuples so the whole sequence is checked at once; comment lines, blank lines and
    // the names in a list section give no entry.
    for (const udb_profile::loaded_line& l : p.loaded_lines())
        where.emplace_back(l.what, l.number, l.section, l.key);
    EXPECT_EQ(where, (decltype(where){{kind::header, 3, L"Generic settings", L""},
                                      {kind::setting, 4, L"Generic settings", L"key"},
                                      {kind::setting, 5, L"Generic settings", L"a"},
                                      {kind::plain, 6, L"Generic settings", L""},
                                      {kind::header, 10, L"selected TABLES", L""},
                                      {kind::header, 15, L"Selected Views", L""},
                                      {kind::header, 18, L"mysql SETTINGS", L""},
                                      {kind::setting, 19, L"mysql SETTINGS", L"HOST"}}));
    // Sections and keys in another case are the program's own.
    EXPECT_EQ(p.get_value(L"MySQL settings", L"host"), L"db");
    EXPECT_EQ(p.get_sections().count(L"Selected Tables"), 1u);
}

// A single line of more than 20000 characters must be stored and read back whole.
TEST_F(profile_file, lines_of_any_length)
{
    const std::wstring query = L"select " + std::wstring(20000, L'x');
    udb_profile p;
    p.set_value(L"Available Queries", L"big", query);
    ASSERT_TRUE(p.store(path("p.pmr")));
    udb_profile q;
    ASSERT_TRUE(q.load(path("p.pmr")));
    EXPECT_EQ(q.get_value(L"Available Queries", L"big"), query);
}

TEST_F(profile_file, bad_input)
{
    udb_profile p;
    // A missing file throws, unlike every other refused case below, which returns false and sets
    // load_error.
    EXPECT_THROW(p.load(path("missing.pmr")), tk_exception);
    // A folder exists: it is named as what it is, not as missing.
    EXPECT_FALSE(p.load(tk_utf8_to_unicode(dir.string())));
    EXPECT_EQ(p.load_error(), "it is not a regular file (a folder, device, pipe or socket)");

    // Refused whole, the line named: nothing of the file is taken.
    struct refused {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const refused cases[] = {
        // Named by its number only: the line may be a password.
        {"orphan.pmr", "\n\npassword=s3cret\n[S]\nx=1\n", "line 3 comes before the first [section] header"},
        {"utf16.pmr", std::string("\xFF\xFE[\0S\0]\0", 8), "it is UTF-16 text; a profile is UTF-8 text"},
        {"binary.pmr", std::string("[S]\nx=1\n\x7F" "ELF\x02\x01\0\0", 16),
         "line 3 is not text (a zero byte, a control character or bytes that are not UTF-8)"},
        {"latin1.pmr", "[S]\nx=1\nhost=caf\xE9\n",
         "line 3 is not text (a zero byte, a control character or bytes that are not UTF-8)"},
        // Which of two values was meant cannot be told: a section or a key given twice, in
        // whatever case, is refused.
        {"section_twice.pmr", "[S]\nx=1\n\n[s]\ny=2\n", "the section [s] is given twice (lines 1 and 4)"},
        {"key_twice.pmr", "[S]\nx=1\nmode=3\nMODE = 0\n",
         "the key 'MODE' is given twice in the section [S] (lines 3 and 4)"},
        {"long_name_twice.pmr", "[S]\nx=1\n" + std::string(100, 'k') + "=1\n" + std::string(100, 'k') + "=2\n",
         "the key '" + std::string(60, 'k') + "...' is given twice in the section [S] (lines 3 and 4)"},
        // Cut off, or not a profile: read as no settings, its run went on in mode 0.
        {"empty.pmr", "", "it holds no [section] (it is empty, or holds only comments or blank lines)"},
        {"bom_only.pmr", "\xEF\xBB\xBF", "it holds no [section] (it is empty, or holds only comments or blank lines)"},
        {"comments_only.pmr", "; saved by hand\n\n# mode=3\r\n  \n",
         "it holds no [section] (it is empty, or holds only comments or blank lines)"},
    };
    for (const refused& c : cases) {
        write_all(path(c.name), c.bytes);
        // A fresh profile for each case, so the check of "x" shows that nothing was taken from the
        // refused file.
        udb_profile q;
        EXPECT_FALSE(q.load(path(c.name))) << c.name;
        EXPECT_EQ(q.load_error(), c.reason) << c.name;
        EXPECT_EQ(q.get_value(L"S", L"x"), L"") << c.name;
    }
    // A device is not read at all (it could stream without end).
    udb_profile device;
    // /dev/zero would give bytes without end; it must be refused before any reading.
    EXPECT_FALSE(device.load(L"/dev/zero"));
    EXPECT_EQ(device.load_error(), "it is not a regular file (a folder, device, pipe or socket)");

    // A store into a folder that does not exist returns false rather than throwing.
    EXPECT_FALSE(p.store(path("no_such_folder/p.pmr")));
}

TEST_F(profile_file, new_file_is_private_and_existing_mode_is_kept)
{
    udb_profile p;
    p.set_value(L"MySQL settings", L"password", L"secret");
    ASSERT_TRUE(p.store(path("new.pmr")));
    struct stat st {};
    ASSERT_EQ(::stat(tk_unicode_to_utf8(path("new.pmr")).c_str(), &st), 0);
    // A new file gets owner-only read and write, since it may hold a password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    write_all(path("old.pmr"), "[x]\n");
    ::chmod(tk_unicode_to_utf8(path("old.pmr")).c_str(), 0640);
    // Storing over an existing file keeps its mode, here 0640, rather than resetting it to 0600.
    ASSERT_TRUE(p.store(path("old.pmr")));
    ASSERT_EQ(::stat(tk_unicode_to_utf8(path("old.pmr")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only new.pmr and old.pmr remain, so no temporary file from either store is left in the
    // folder.
    EXPECT_EQ(file_count(), 2u);  // no temporary file left behind
}

TEST_F(profile_file, failed_write_reports_false_and_keeps_the_old_file)
{
    write_all(path("p.pmr"), "[Generic settings]\nold=1\n");
    udb_profile p;
    // 100000 characters are well over the 4096-byte size limit set below, so the store cannot
    // finish.
    p.set_value(L"Available Queries", L"big", std::wstring(100000, L'x'));

    // A file-size limit makes the write itself fail (EFBIG).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process; ignoring it makes
    // the write fail with EFBIG instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are put back right after the store and before any check, so a
    // failed check cannot leave them in force for later tests.
    const bool stored = p.store(path("p.pmr"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(stored);
    // The old text is unchanged and the folder holds only p.pmr, so the failed write went to
    // another file that was then removed.
    EXPECT_EQ(read_all(path("p.pmr")), "[Generic settings]\nold=1\n");
    EXPECT_EQ(file_count(), 1u);

    // A target that is a folder cannot be replaced.
    fs::create_directory(dir / "folder.pmr");
    EXPECT_FALSE(p.store(path("folder.pmr")));
    // The count of 2 is p.pmr and the folder itself, so no temporary file was left beside them.
    EXPECT_EQ(file_count(), 2u);
}

TEST(udb_profile, values_and_sections)
{
    udb_profile p;
    EXPECT_EQ(p.get_value(L"none", L"k"), L"");
    p.set_value(L"S", L"k", L"1");
    // Setting a key that exists keeps the first value: "k" stays "1".
    p.set_value(L"S", L"k", L"2");
    EXPECT_EQ(p.get_value(L"S", L"k"), L"1");
    // Section and key names are matched whatever their case, here for reading and then for
    // removing.
    EXPECT_EQ(p.get_value(L"s", L"K"), L"1");
    EXPECT_FALSE(p.has_value(L"S", L"other"));
    p.remove_value(L"s", L"K");
    EXPECT_FALSE(p.has_value(L"S", L"k"));
    EXPECT_TRUE(p.get_list(L"L").empty());
    // get_list returns the stored list itself, so an item pushed onto it is seen by the next call.
    p.get_list(L"L").push_back(L"x");
    EXPECT_EQ(p.get_list(L"L").size(), 1u);
    EXPECT_TRUE(p.get_available_queries().empty());
    EXPECT_TRUE(p.get_selected_views().empty());
}
