// Client encodings: the server's names, the statement that sets one, and
// UTF-8 texts converted into them or refused naming the character.
#include <gtest/gtest.h>

#include <cstring>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "pg_target/pgs_encoding.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_script_writer.h"
#include "support/psql_load.h"
#include "support/scratch_dir.h"
#include "support/test_env.h"

TEST(pgs_encoding, every_offered_encoding_has_a_converter_on_this_system)
{
    for (const std::wstring& name : pgs_engine::get_encodings()) {
        ASSERT_NE(pgs_iconv_name(name), nullptr) << std::string(name.begin(), name.end());
        EXPECT_NO_THROW(pgs_encoder e(name)) << std::string(name.begin(), name.end());
    }
    EXPECT_EQ(pgs_iconv_name(L"klingon"), nullptr);
    EXPECT_THROW(pgs_encoder e(L"klingon"), tk_exception);
    // The server's own spellings of the same encodings.
    EXPECT_STREQ(pgs_iconv_name(L"LATIN1"), "ISO-8859-1");
    EXPECT_STREQ(pgs_iconv_name(L"iso_8859_1"), "ISO-8859-1");
    EXPECT_TRUE(pgs_is_utf8_encoding(L"utf-8"));
    EXPECT_TRUE(pgs_is_utf8_encoding(L"UNICODE"));
    EXPECT_FALSE(pgs_is_utf8_encoding(L"WIN1252"));
}

struct conversion_case {
    const char* name;
    const wchar_t* encoding;
    std::string utf8;
    std::string expected;  // the converted bytes, or the message when refused
    bool refused;
};
std::ostream& operator<<(std::ostream& os, const conversion_case& c) { return os << c.name; }

class pgs_encoding_conversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(pgs_encoding_conversion, converts_or_names_the_first_character_that_does_not_fit)
{
    const conversion_case& c = GetParam();
    pgs_encoder encoder(c.encoding);
    std::string out = "kept|";
    if (!c.refused) {
        encoder.append(out, c.utf8);
        EXPECT_EQ(out, "kept|" + c.expected);
        EXPECT_NO_THROW(encoder.check(c.utf8));
        return;
    }
    try {
        encoder.append(out, c.utf8, "Column \"name\"");
        ADD_FAILURE() << "accepted";
    } catch (const pgs_exception& e) {
        EXPECT_EQ(std::string(e.what()), c.expected);
        EXPECT_EQ(e.get_level(), 0);
    }
    EXPECT_EQ(out, "kept|");  // nothing of a refused text
    EXPECT_THROW(encoder.check(c.utf8), pgs_exception);
    // The converter is usable again after a refusal.
    out.clear();
    encoder.append(out, "ok");
    EXPECT_EQ(out, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    cases, pgs_encoding_conversion,
    ::testing::Values(
        conversion_case{"utf8_unchanged", L"UTF8", "Zo\xc3\xab \xf0\x9f\x98\x80", "Zo\xc3\xab \xf0\x9f\x98\x80", false},
        conversion_case{"ascii_with_escapes", L"SJIS", "a\\tb\\\\N'", "a\\tb\\\\N'", false},
        conversion_case{"latin1", L"ISO8859-1", "Zo\xc3\xab \xc3\x85", "Zo\xeb \xc5", false},
        conversion_case{"win1252_euro", L"WIN1252", "\xe2\x82\xac", "\x80", false},
        conversion_case{"gb18030_emoji", L"GB18030", "\xf0\x9f\x98\x80", "\x94" "9" "\xfc" "6", false},
        conversion_case{"koi8r", L"KOI8R", "\xd0\x96", "\xf6", false},
        conversion_case{"euro_not_in_latin1", L"ISO8859-1", "price \xe2\x82\xac" "5",
                        "Column \"name\": character '\xe2\x82\xac' (U+20AC) cannot be represented in encoding ISO8859-1",
                        true},
        conversion_case{"emoji_not_in_win1251", L"WIN1251", "ok \xf0\x9f\x98\x80",
                        "Column \"name\": character '\xf0\x9f\x98\x80' (U+1F600) cannot be represented in encoding "
                        "WIN1251",
                        true},
        conversion_case{"first_of_several", L"ISO8859-1", "\xc3\xab\xe6\x97\xa5\xe2\x82\xac",
                        "Column \"name\": character '\xe6\x97\xa5' (U+65E5) cannot be represented in encoding "
                        "ISO8859-1",
                        true},
        conversion_case{"not_utf8_input", L"ISO8859-1", "a\xff",
                        "Column \"name\": byte 0xFF (not UTF-8) cannot be represented in encoding ISO8859-1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(pgs_encoding, a_long_text_grows_the_output_as_needed)
{
    // Two-byte UTF-8 characters that become four bytes each.
    std::string in;
    for (int i = 0; i < 5000; ++i) in += "\xc2\x80";
    pgs_encoder encoder(L"GB18030");
    std::string out;
    encoder.append(out, in);
    EXPECT_EQ(out.size(), 20000u);
}

// A large text is checked a part at a time: a character across a part's end still passes, one
// that does not fit fails with its own name wherever it stands, and an encoding whose form of
// a character is larger (GB18030: four bytes for two) changes nothing.
TEST(pgs_encoding, a_large_text_is_checked_whole_in_parts)
{
    std::string fits = "x";
    while (fits.size() < 300000) fits += "\xc3\xab\xc3\x85";  // every part's end inside a character
    struct check_case {
        const wchar_t* encoding;
        std::string text;
        const char* refused;  // the character named, or nullptr
    };
    const std::vector<check_case> cases = {
        {L"ISO8859-1", fits, nullptr},
        {L"GB18030", fits, nullptr},
        {L"ISO8859-1", fits + "\xe2\x82\xac", "(U+20AC)"},
        {L"ISO8859-1", fits.substr(0, 65535) + "\xe6\x97\xa5" + fits, "(U+65E5)"},
    };
    for (const auto& c : cases) {
        pgs_encoder encoder(c.encoding);
        if (!c.refused) {
            EXPECT_NO_THROW(encoder.check(c.text));
            continue;
        }
        try {
            encoder.check(c.text, "Column \"name\"");
            ADD_FAILURE() << "accepted " << c.refused;
        } catch (const pgs_exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("Column \"name\": character '", 0), 0u) << e.what();
        }
    }
}

struct statement_case {
    const wchar_t* statement;
    const wchar_t* encoding;  // nullptr: not a client-encoding statement
};

TEST(pgs_encoding, the_client_encoding_statement_is_recognised)
{
    const statement_case cases[] = {
        {L"set client_encoding to 'LATIN1'", L"LATIN1"},
        {L"  SET Client_Encoding TO 'ISO8859-1' ; ", L"ISO8859-1"},
        {L"set client_encoding = WIN1252", L"WIN1252"},
        {L"set client_encoding to 'UTF8'", L"UTF8"},
        {L"set client_min_messages to 'warning'", nullptr},
        {L"set client_encoding to 'LATIN1' ; select 1", nullptr},
        {L"set client_encoding to 'LATIN1", nullptr},
        {L"select 'set client_encoding to x'", nullptr},
    };
    for (const statement_case& c : cases) {
        const auto found = pgs_client_encoding_of(c.statement);
        if (!c.encoding) {
            EXPECT_FALSE(found.has_value()) << std::wstring(c.statement).size();
        } else {
            ASSERT_TRUE(found.has_value()) << std::wstring(c.statement).size();
            EXPECT_EQ(*found, c.encoding);
        }
    }
}

// ---- what the server reads back ----------------------------------------------------------------

// Characters whose converted bytes the server, loading a script, reads as other characters or
// refuses, and characters beside them that it reads back exactly. Each is written as an INSERT
// and as a COPY line through the script writer (escaped before it is converted, as the rows
// are), the script loaded by psql into a UTF8 database and, where the server takes the
// encoding for a database, into a database of that encoding: what was written arrives exactly,
// what was refused was never written.
struct read_back_case {
    const char* encoding;
    bool server_encoding;  // the server makes databases in it
    std::vector<std::string> exact;
    std::vector<std::string> refused;
};

TEST(pgs_encoding_server, a_script_holds_a_text_only_as_bytes_the_server_reads_back_as_that_text)
{
    const std::vector<read_back_case> cases = {
        // The converter writes '¥' as 0x5C: after COPY's escapes "¥n" would load as a line feed.
        {"SJIS", false, {"\xef\xbd\x9e", "\xe8\xa1\xa8\\n", "\xef\xbc\xbc"},  // ～, 表 (0x95 0x5C), ＼
         {"\xc2\xa5" "100", "\xc2\xa5n\xc2\xa5t", "\xe3\x80\x9c", "\xe2\x88\x92", "\xc2\xa2", "\xe2\x80\x96",
          "\xe2\x80\x94", "\xee\x80\x80"}},  // ¥, 〜, −, ¢, ‖, —, a private-use character
        {"EUC_JP", true, {"\xef\xbd\x9e", "\xe2\x91\xa0", "\xe6\x97\xa5\xe6\x9c\xac"},  // ～, ①, 日本
         {"\xc2\xa5" "100", "\xe3\x80\x9c", "\xe2\x88\x92", "\xc2\xa2\xc2\xa3\xc2\xac", "\xe2\x80\x96",
          "\xe2\x80\xbe", "\xc2\x85"}},  // ¥, 〜, −, ¢£¬, ‖, ‾, a C1 control
        {"BIG5", false, {"\xe5\x8a\x9f\\t", "\xe4\xb8\xad\xe6\x96\x87"},  // 功 (0xA5 0x5C), 中文
         {"\xef\xbc\xbc", "\xe2\x80\xa7", "\xe2\x82\xac"}},  // ＼, ‧, €
        // The converter writes a letter it lacks as a letter and a combining mark; given so, it
        // stays so.
        {"WIN1258", true, {"A\xcc\xa3", "\xc3\x82\xcc\x81", "\xc4\x91"}, {"\xe1\xba\xa0", "\xe1\xba\xa5"}},  // Ạ, ấ
        {"WIN1255", true, {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"}, {"\xef\xac\xaa"}},  // שלום, שׁ
        {"EUC_TW", true, {"\xe4\xb8\xad"}, {"\xe3\x90\x80"}},                      // 中, U+3400 (plane 3)
        {"GB18030", false, {"\xf0\x9f\x98\x80", "\xe4\xb8\xad"}, {"\xe1\xb8\xbf", "\xe9\xbe\xb4"}},
        {"GBK", false, {"\xe4\xb8\xad"}, {"\xe2\x82\xac"}},
        {"EUC_KR", true, {"\xed\x95\x9c"}, {"\xc2\x80"}},
    };
    const test_env::scratch_dir dir("pgs_encoding");
    for (const read_back_case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string path = dir.path() + "/" + c.encoding + ".sql";
        std::vector<std::string> written;  // the texts of rows 0, 1, ... in the order tried
        {
            pgs_script_writer script(std::wstring(path.begin(), path.end()));
            script.write("create table t (id int, via text, c text);\n");
            script.write(std::string("set client_encoding to '") + c.encoding + "';\n");
            script.set_encoding(std::wstring(c.encoding, c.encoding + std::strlen(c.encoding)));
            std::vector<std::string> texts = c.exact;
            texts.insert(texts.end(), c.refused.begin(), c.refused.end());
            // Whether the script took the text; a refusal names a character the encoding lacks.
            auto written_whole = [&](const std::string& text) {
                try {
                    script.write(text);
                    return true;
                } catch (const pgs_exception& e) {
                    EXPECT_NE(std::string(e.what()).find(" cannot be represented in encoding " +
                                                         std::string(c.encoding)),
                              std::string::npos)
                        << e.what();
                    return false;
                }
            };
            for (std::size_t i = 0; i < texts.size(); ++i) {
                const bool exact = i < c.exact.size();
                std::string insert = "insert into t values (" + std::to_string(i) + ", 'insert', ";
                pgs_append_literal(insert, std::string_view(texts[i]));
                insert += ");\n";
                EXPECT_EQ(written_whole(insert), exact) << "INSERT of " << texts[i];
                std::string line = std::to_string(i) + "\tcopy\t";
                pgs_append_copy_text(line, std::string_view(texts[i]));
                script.write("copy t from stdin;\n");
                EXPECT_EQ(written_whole(line + "\n"), exact) << "COPY of " << texts[i];
                script.write("\\.\n");
                written.push_back(exact ? texts[i] : std::string());
            }
            script.close();
        }
        for (const bool own_encoding : {false, true}) {
            if (own_encoding && !c.server_encoding) continue;
            SCOPED_TRACE(own_encoding ? "database in that encoding" : "UTF8 database");
            const std::string db = test_env::unique_name("pgs_enc");
            {
                pqxx::connection conn(test_env::pg_conninfo());
                pqxx::nontransaction tx(conn);
                tx.exec("CREATE DATABASE \"" + db + "\" WITH ENCODING '" +
                        (own_encoding ? std::string(c.encoding) : "UTF8") +
                        "' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
            }
            std::string output;
            EXPECT_EQ(test_env::run_psql(db, path, output), 0) << output;
            {
                pqxx::connection conn(test_env::pg_conninfo(db));
                conn.set_client_encoding("UTF8");
                pqxx::nontransaction tx(conn);
                std::vector<std::string> arrived(written.size() * 2, "(none)");
                for (const auto& row : tx.exec("select id, via, c from t"))
                    arrived.at(row[0].as<std::size_t>() * 2 + (row[1].as<std::string>() == "copy" ? 1 : 0)) =
                        row[2].as<std::string>();
                for (std::size_t i = 0; i < written.size(); ++i) {
                    const std::string expected = written[i].empty() ? "(none)" : written[i];
                    EXPECT_EQ(arrived[2 * i], expected) << "INSERT of row " << i;
                    EXPECT_EQ(arrived[2 * i + 1], expected) << "COPY of row " << i;
                }
            }
            pqxx::connection conn(test_env::pg_conninfo());
            pqxx::nontransaction tx(conn);
            tx.exec("DROP DATABASE IF EXISTS \"" + db + "\" WITH (FORCE)");
        }
    }
}

// For a script, the first character the server would not read back is named wherever it stands,
// and a letter given with its combining mark keeps the form it was given.
TEST(pgs_encoding, for_a_script_a_text_is_written_as_the_bytes_of_its_own_characters)
{
    struct script_case {
        const wchar_t* encoding;
        std::string utf8;
        std::string expected;  // the bytes written, or the code point named
    };
    const script_case cases[] = {
        {L"SJIS", "\xe6\x97\xa5\xe6\x9c\xac\xc2\xa5", "(U+00A5)"},       // 日本¥: the third
        {L"SJIS", "\xe8\xa1\xa8\\", "\x95\x5c\\"},                       // 表\ keeps its trail byte
        {L"SJIS", "\xe6\x97\xa5" "a\xee\x80\x80", "(U+E000)"},             // 日a, then private use
        {L"WIN1258", "A\xcc\xa3 \xe1\xba\xa0", "(U+1EA0)"},                 // A and a dot below, then Ạ
        {L"WIN1258", "A\xcc\xa3\xc3\x82\xcc\x81", "A\xf2\xc2\xec"},      // as given, not composed
        {L"EUC_TW", "\xe4\xb8\xad\xe3\x90\x80", "(U+3400)"},               // plane 3
        {L"EUC_JP", "\xe2\x91\xa0\xef\xbd\x9e", "\xad\xa1\xa1\xc1"},    // ①～, the server's own forms
    };
    for (const script_case& c : cases) {
        pgs_encoder encoder(c.encoding, pgs_encoding_check::exact);
        std::string out = "kept|";
        try {
            encoder.append(out, c.utf8, "Column \"c\"");
            EXPECT_EQ(out, "kept|" + c.expected);
        } catch (const pgs_exception& e) {
            EXPECT_EQ(out, "kept|");
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("Column \"c\": character '", 0), 0u) << e.what();
        }
    }
}

// A live run sends its texts as UTF-8, and the server stores them exactly: there the chosen
// encoding only has to hold each character, and what only a script cannot hold is taken.
TEST(pgs_encoding, a_text_going_on_as_utf8_is_only_checked_against_the_encoding)
{
    pgs_encoder live(L"SJIS");
    pgs_encoder script(L"SJIS", pgs_encoding_check::exact);
    const std::string yen = "\xc2\xa5" "100";
    EXPECT_NO_THROW(live.check(yen));
    EXPECT_THROW(script.check(yen), pgs_exception);
    EXPECT_THROW(live.check("\xf0\x9f\x98\x80"), pgs_exception);  // SJIS has no emoji at all
}
