// The PostgreSQL engine against the test server: connection strings, the
// database operations and the session it sets up.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <filesystem>
#include <fstream>

#include "TK/tk_exception.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_database.h"
#include "pg_target/pgs_engine.h"
#include "support/scratch_dir.h"
#include "support/test_env.h"

namespace {

// One row of the connection-string table: the engine's SSL switches and file paths, the host,
// password, database and port passed to make_conn_string, and the exact string it must return.
struct conn_case {
    const char* what;
    bool ssl_use;
    bool ssl_auth;
    const wchar_t* rcert;
    const wchar_t* ccert;
    const char* host;
    const char* password;
    const char* db;
    int port;
    const char* expected;
};

// Prints only the label, so gtest names a failing parameter by `what` instead of dumping the
// struct's bytes.
std::ostream& operator<<(std::ostream& os, const conn_case& c) { return os << c.what; }

class conn_string : public ::testing::TestWithParam<conn_case> {};

TEST_P(conn_string, is_built_with_quoted_values)
{
    const auto& c = GetParam();
    pgs_engine engine;
    engine.ssl_use = c.ssl_use;
    engine.ssl_auth = c.ssl_auth;
    engine.ssl_rcert = c.rcert;
    engine.ssl_ccert = c.ccert;
    // The key path is set whenever a client certificate is given, so the expected strings show
    // that sslkey (written with '/' for each backslash) appears only when ssl_use and ssl_auth are
    // both on.
    engine.ssl_clkey = c.ccert[0] ? L"C:\\k\\client.key" : L"";
    // The user is always "bob" here; a port of 0 and an empty host are left out of the string, and
    // an empty database becomes dbname='postgres', as the second case shows.
    EXPECT_EQ(engine.make_conn_string(c.host, "bob", c.password, c.db, c.port), c.expected);
}

// sslmode=verify-full appears only with ssl_use, sslrootcert whenever a root file is given, and
// sslcert and sslkey only when ssl_auth is on too; ssl_auth alone adds nothing. Every value is
// quoted with apostrophes, and an apostrophe or backslash inside gets a backslash: a b'c\d becomes
// 'a b\'c\\d'.
const conn_case conn_cases[] = {
    {"plain with port", false, false, L"", L"", "db.example", "pw", "sales", 5432,
     "user='bob' password='pw' host='db.example' dbname='sales' port=5432"},
    {"no host no port no db", false, false, L"", L"", "", "pw", "", 0,
     "user='bob' password='pw' dbname='postgres'"},
    {"password with blank quote backslash", false, false, L"", L"", "h", "a b'c\\d", "x", 0,
     "user='bob' password='a b\\'c\\\\d' host='h' dbname='x'"},
    {"ssl without files", true, false, L"", L"", "h", "p", "d", 0,
     "sslmode=verify-full user='bob' password='p' host='h' dbname='d'"},
    {"ssl auth off keeps client files out", true, false, L"C:\\certs\\root.crt", L"C:\\c.crt", "h",
     "p", "d", 0,
     "sslmode=verify-full sslrootcert='C:/certs/root.crt' user='bob' password='p' host='h' "
     "dbname='d'"},
    {"ssl with client files", true, true, L"'/r.crt'", L"/c.crt", "h", "p", "d", 1,
     "sslmode=verify-full sslrootcert='/r.crt' sslcert='/c.crt' sslkey='C:/k/client.key' "
     "user='bob' password='p' host='h' dbname='d' port=1"},
    {"ssl_auth without ssl_use", false, true, L"/r.crt", L"/c.crt", "h", "p", "d", 0,
     "user='bob' password='p' host='h' dbname='d'"},
};
INSTANTIATE_TEST_SUITE_P(pgs_engine, conn_string, ::testing::ValuesIn(conn_cases));

// Backslashes become '/', a path already in apostrophes is kept as it is, and a double quote
// inside turns into an escaped apostrophe: /a"b becomes '/a\'b'.
TEST(pgs_engine, preprocess_path_forms)
{
    EXPECT_EQ(pgs_engine::preprocess_path(L"C:\\certs\\root.crt"), "'C:/certs/root.crt'");
    EXPECT_EQ(pgs_engine::preprocess_path(L"'/already/quoted'"), "'/already/quoted'");
    EXPECT_EQ(pgs_engine::preprocess_path(L"/a\"b"), "'/a\\'b'");
}

// The SSL file checked before connecting is the file the connection names: a backslash in the
// path is '/' there, so a file whose own name holds a backslash is not the one used, and an
// apostrophe at one end is no part of the name.
TEST(pgs_engine, an_ssl_file_is_checked_under_the_name_the_connection_gives_it)
{
    test_env::scratch_dir dir("ssl_names");
    const std::string d = dir.path();
    // The file's own name holds a backslash, so under the connection's reading it would be
    // lone/name.crt, in a folder that does not exist.
    std::ofstream(d + "/lone\\name.crt") << "x";
    std::filesystem::create_directory(d + "/sub");
    std::ofstream(d + "/sub/real.crt") << "x";
    struct ssl_case {
        const char* what;
        bool revocation_list;
        std::string path;
        // When no refusal is expected, connect still fails, but from the attempt itself and not
        // from the file check.
        std::string refusal;  // empty: the check passes, and the server (without SSL) answers
    };
    const ssl_case cases[] = {
        {"backslash file, no such folder", false, d + "/lone\\name.crt",
         "The SSL root certificate file '" + d + "/lone/name.crt' cannot be read: No such file or directory"},
        {"backslash path to a file in a folder", false, d + "/sub\\real.crt", ""},
        {"leading apostrophe", false, "'" + d + "/sub/real.crt", ""},
        {"double quotes around", false, "\"" + d + "/sub/real.crt\"", ""},
        {"revocation list, backslash file", true, d + "/lone\\name.crt",
         "The SSL certificate revocation list '" + d + "/lone/name.crt' cannot be read: No such file or directory"},
    };
    // Every case must throw, because the test server has no SSL; only the message tells whether
    // the file check or the connection refused.
    const auto f = test_env::pg();
    for (const ssl_case& c : cases) {
        SCOPED_TRACE(c.what);
        pgs_engine engine;
        engine.ssl_use = true;
        (c.revocation_list ? engine.ssl_revoc : engine.ssl_rcert) = tk_utf8_to_unicode(c.path);
        try {
            engine.connect(f.host, f.user, f.password, "", f.port);
            ADD_FAILURE() << "connected with SSL to a server without it";
        } catch (const tk_exception& e) {
            // An error without "The SSL " shows that the file check passed and the connection
            // attempt was what failed.
            if (c.refusal.empty())
                EXPECT_EQ(std::string(e.what()).find("The SSL "), std::string::npos) << e.what();
            else
                EXPECT_EQ(std::string(e.what()), c.refusal);
        }
    }
}

// application_name comes last in the string. With the sixth argument true and an empty database,
// dbname is left out entirely, where the call at 447 with a database writes it.
TEST(pgs_engine, every_connection_carries_the_application_name)
{
    pgs_engine engine;
    engine.application_name = "quindrel";
    EXPECT_EQ(engine.make_conn_string("h", "bob", "p", "d", 0),
              "user='bob' password='p' host='h' dbname='d' application_name='quindrel'");
    EXPECT_EQ(engine.make_conn_string("h", "bob", "p", "", 5, true),
              "user='bob' password='p' host='h' port=5 application_name='quindrel'");
}

// The client library loads a revocation list only from PEM blocks, each a DER list, and passes
// over a file it cannot load (then checking the server's certificate against no list).
TEST(pgs_engine, a_revocation_list_is_refused_unless_the_client_library_would_load_it)
{
    // A PEM list the client library loads; v1 below has no version and CR LF line ends, and both
    // of them, and the two joined, must pass with an empty problem.
    const std::string v2 =
        "-----BEGIN X509 CRL-----\n"
        "MIIBaTBTAgEBMA0GCSqGSIb3DQEBCwUAMBExDzANBgNVBAMMBnRlc3RjYRcNMjYx\n"
        "MjEzMDAzNDA5WhcNMjYxMjIzMDAzNDA5WqAOMAwwCgYDVR0UBAMCAQEwDQYJKoZI\n"
        "hvcNAQELBQADggEBAHUmq5GOv71xH+VAPzEWoELvhHV6z4dtDm1SqxyrECrz5DTI\n"
        "iGuZPbPO81iJh6dhCxlWoETHxwOCRs2ToDm3O5/sZZdNvchrNG4I8XAKWUXbjcWP\n"
        "WcbzTA7EfYSQZdM8SnOZjC9GdUaaSTHFYNlrvjjAnXDIohkbuT0uyvPyptlcntIu\n"
        "AVEm0awAmkf18aNwe/9i8PbYXtSrZ6OeECDsAttTVNFVTH+7R1Xroua+zS6O8bJB\n"
        "Cx07pKF2+Y94GP4ZdLWniuqtyanlnyrZ61jUKip7KBJ/NjdS0UrV3StKp38HoUkZ\n"
        "dP1F1qihaOLQO85zCyLvqm4Cl3GMuM9Ny/TYqtU=\n"
        "-----END X509 CRL-----\n";
    // Without a version (v1), its lines ending in CR LF.
    const std::string v1 =
        "-----BEGIN X509 CRL-----\r\n"
        "MIIBVjBAMA0GCSqGSIb3DQEBCwUAMBExDzANBgNVBAMMBnRlc3RjYRcNMjYxMjEz\r\n"
        "MDAzNDE0WhcNMjYxMjIzMDAzNDE0WjANBgkqhkiG9w0BAQsFAAOCAQEAFPGhJ4l3\r\n"
        "uc25doB0eL1UYWyS3kQw+fi0fHqfhmf0bY3Gg0HnYjPS+kBSpi9+UBDqKdxYBG8W\r\n"
        "Pabr9RbABIMnuzmntifwXGIatIpmMdipmZIdJ1qisXN6SLiDx/tAevOyvV39kYfm\r\n"
        "djtekdp5Vic+BazBUq/EWI32Hq0asLBY3Oe7/4dAPEBETCWAbw8RVXeUw84qe+xH\r\n"
        "R/12+QCY6ZywRidlGLZKw3fQCjrm3IbQ5mUOUYmXZjTgqHY3RRtLinDETue50hLT\r\n"
        "bj+7JblesL2/hKdX0tqvy10B2nhxDyORrQXD8xGmPdwB2s7sTXTwypqm0zA5ujtC\r\n"
        "NjmCK5sOZu2dgg==\r\n"
        "-----END X509 CRL-----\r\n";
    // Turns each pair of hex digits into one byte; a trailing odd digit is dropped because the
    // loop needs i + 1 inside the string.
    const auto bytes_of_hex = [](std::string_view hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        return out;
    };
    // The first list in DER form.
    const std::string der = bytes_of_hex(
        "308201693053020101300d06092a864886f70d01010b05003011310f300d06035504030c06746573746361170d3236313231"
        "333030333430395a170d3236313232333030333430395aa00e300c300a0603551d140403020101300d06092a864886f70d01"
        "010b050003820101007526ab918ebfbd711fe5403f3116a042ef84757acf876d0e6d52ab1cab102af3e434c8886b993db3ce"
        "f3588987a7610b1956a044c7c7038246cd93a039b73b9fec65974dbdc86b346e08f1700a5945db8dc58f59c6f34c0ec47d84"
        "9065d33c4a73998c2f4675469a4931c560d96bbe38c09d70c8a2191bb93d2ecaf3f2a6d95c9ed22e015126d1ac009a47f5f1"
        "a3707bff62f0f6d85ed4ab67a39e1020ec02db5354d1554c7fbb4755eba2e6becd2e8ef1b2410b1d3ba4a176f98f7818fe19"
        "74b5a78aeaadc9a9e59f2ad9eb58d42a2a7b28127f363752d14ad5dd2b4aa77f07a1491974fd45d6a8a168e2d03bce730b22"
        "efaa6e0297718cb8cf4dcbf4d8aad5");
    // A certificate has the same outer shape; its validity is a SEQUENCE, not a time.
    const std::string certificate = bytes_of_hex("3011" "3009" "020101" "3000" "3000" "3000" "3000" "03020000");
    // not_a_list is for input with no PEM block and no loadable DER list; first_unreadable is for
    // a PEM block that is present but fails to load. Blocks are counted from 1, so a broken block
    // after v1 is named number 2.
    const std::string not_a_list = "is not a certificate revocation list (a PEM file holding \"-----BEGIN X509 CRL-----\")";
    const std::string first_unreadable = "is not a certificate revocation list: its list number 1 cannot be read";
    // DER input gets its own message with a conversion hint. Cutting v2's base64 short, dropping
    // its END line or putting non-base64 text inside each give first_unreadable, while DER whose
    // outer length no longer fits is not_a_list.
    const std::pair<std::string, std::string> cases[] = {
        {v2, ""},
        {v1, ""},
        {v1 + v2, ""},
        {"", not_a_list},
        {std::string("\x8f\x01\xfe\x30\x82\x7a\x00\x13", 8), not_a_list},
        {bytes_of_hex("3082016a") + der.substr(4), not_a_list},  // a length that does not fit
        {certificate, not_a_list},
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", not_a_list},
        {der, "is not a certificate revocation list the client library reads: it is in DER form, and only PEM "
              "(\"-----BEGIN X509 CRL-----\") is read; openssl crl -inform DER -outform PEM converts it"},
        {v2.substr(0, v2.find("dP1F")) + "-----END X509 CRL-----\n", first_unreadable},
        {v2.substr(0, v2.find("-----END")), first_unreadable},
        {"-----BEGIN X509 CRL-----\nnot*base64\n-----END X509 CRL-----\n", first_unreadable},
        {v1 + "-----BEGIN X509 CRL-----\n-----END X509 CRL-----\n",
         "is not a certificate revocation list: its list number 2 cannot be read"},
    };
    // Only the first 40 bytes go into the failure message, enough to tell the cases apart.
    for (const auto& [bytes, problem] : cases)
        EXPECT_EQ(pgs_engine::revocation_list_problem(bytes), problem) << bytes.substr(0, 40);
}

// The server keeps 63 bytes of a name: a longer one would silently be another.
TEST(pgs_engine, a_name_fits_in_63_bytes_of_utf8)
{
    // The count is in UTF-8 bytes, not characters: 31 'é' at two bytes each plus 'a' make 63 and
    // fit, while 32 'é' make 64 and do not.
    EXPECT_TRUE(pgs_engine::name_fits(std::wstring(63, L'a')));
    EXPECT_FALSE(pgs_engine::name_fits(std::wstring(64, L'a')));
    EXPECT_TRUE(pgs_engine::name_fits(std::wstring(31, L'\u00e9') + L"a"));  // 63 bytes
    EXPECT_FALSE(pgs_engine::name_fits(std::wstring(32, L'\u00e9')));        // 64 bytes
    // The refusal is a tk_exception of level 1 whose text begins with the kind passed in, here
    // "database".
    try {
        pgs_engine::check_name_fits("database", std::wstring(32, L'\u00e9'));
        FAIL() << "accepted";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.get_level(), 1);
        EXPECT_EQ(std::string(e.what()).rfind("The PostgreSQL database name '", 0), 0u) << e.what();
    }
    EXPECT_NO_THROW(pgs_engine::check_name_fits("schema", L"public"));
}

TEST(pgs_engine, encodings_are_thirty_names_in_a_fixed_list)
{
    // Both calls yield the same object, so the list is built once and shared, not copied per call.
    const auto& a = pgs_engine::get_encodings();
    const auto& b = pgs_engine::get_encodings();
    EXPECT_EQ(&a, &b);
    ASSERT_EQ(a.size(), 30u);
    EXPECT_EQ(a.front(), L"UTF8");
    EXPECT_EQ(a.back(), L"WIN1258");
}

// The engine connected to the test server (whose password holds a blank, a
// quote and a '$'), and a throwaway database name.
class pgs_engine_live : public ::testing::Test {
protected:
    // Connects with an empty database name, which leaves the session on "postgres" (checked at
    // 580), and picks a fresh database name for the test.
    void SetUp() override
    {
        auto f = test_env::pg();
        engine.connect(f.host, f.user, f.password, "", f.port);
        name = test_env::unique_name("Pgs_Eng");
    }
    // Reconnecting first moves the session off the test's database, which PostgreSQL will not drop
    // while it is the current one; errors are swallowed because many tests never create it.
    void TearDown() override
    {
        try {
            reconnect();
            engine.delete_db(tk_utf8_to_unicode(name));
        } catch (...) {
        }
    }
    // Connects again with the remembered host, user, password and port, but an empty database,
    // returning the session to "postgres".
    void reconnect()
    {
        engine.connect(engine.remembered_host(), engine.remembered_user(), engine.remembered_password(), "",
                       engine.remembered_port());
    }
    pgs_engine engine;
    std::string name;
};

// The engine's own session settings: client text is UTF-8, and backslashes in string literals are
// taken literally.
TEST_F(pgs_engine_live, session_is_utf8_with_standard_strings)
{
    pqxx::work tx(engine.connection()->get());
    EXPECT_EQ(tx.exec("show client_encoding")[0][0].as<std::string>(), "UTF8");
    EXPECT_EQ(tx.exec("show standard_conforming_strings")[0][0].as<std::string>(), "on");
    EXPECT_EQ(engine.remembered_db(), "postgres");
}

TEST_F(pgs_engine_live, create_test_open_and_drop_a_mixed_case_database)
{
    const std::wstring wname = tk_utf8_to_unicode(name);
    EXPECT_FALSE(engine.is_db_exist(wname));
    {
        // create_db also moves the engine's connection onto the new database, as the checks at 590
        // and 592 confirm.
        auto db = engine.create_db(wname);
        ASSERT_TRUE(db);
        EXPECT_EQ(engine.remembered_db(), name);
        pqxx::work tx(engine.connection()->get());
        EXPECT_EQ(tx.exec("select current_database()")[0][0].as<std::string>(), name);
    }
    EXPECT_TRUE(engine.is_db_exist(wname));
    // Exact comparison: another case is another database.
    EXPECT_FALSE(engine.is_db_exist(tk_to_lower(wname)));
    EXPECT_FALSE(engine.is_db_exist(L"template1"));
    // A name with an apostrophe cannot break the catalog query.
    EXPECT_FALSE(engine.is_db_exist(L"x' or '1'='1"));

    // Without reconnecting, the session would still be on the database being dropped.
    reconnect();
    engine.delete_db(wname);
    EXPECT_FALSE(engine.is_db_exist(wname));
}

TEST_F(pgs_engine_live, a_database_name_with_a_double_quote_is_quoted)
{
    // The name now holds a double quote, so create_db must quote it as an identifier; TearDown
    // drops it afterwards.
    name += "\"q";
    const std::wstring wname = tk_utf8_to_unicode(name);
    auto db = engine.create_db(wname);
    EXPECT_TRUE(engine.is_db_exist(wname));
}

// A failed connect, whether to a missing database or with a wrong password, leaves the earlier
// connection object in place; creating the existing template1 also fails as a pgs_exception.
TEST_F(pgs_engine_live, failures_are_pgs_exceptions_and_keep_the_connection)
{
    pgs_connection* before = engine.connection();
    auto f = test_env::pg();
    EXPECT_THROW(engine.connect(f.host, f.user, f.password, name + "_missing", f.port),
                 pgs_exception);
    EXPECT_EQ(engine.connection(), before);
    EXPECT_THROW(engine.connect(f.host, f.user, "wrong password", "", f.port), pgs_exception);
    EXPECT_EQ(engine.connection(), before);
    EXPECT_THROW(engine.create_db(L"template1"), pgs_exception);
}

}  // namespace
