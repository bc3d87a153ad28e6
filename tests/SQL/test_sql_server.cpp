// The MySQL engine against the real test server: session, lists, table structure, streaming,
// queries and error paths. Each test owns a database of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cwctype>
#include <set>

#include "SQL/sql_database.h"
#include "SQL/sql_exception.h"
#include "SQL/sql_recordset.h"
#include "SQL/sql_table.h"
#include "SQL/sql_tmp_recordset.h"
#include "UDB/udb_lent_field.h"
#include "sql_test_support.h"

namespace {

// Opens the scratch database through the shared connected engine with an empty third argument and
// takes ownership of what open_db returns, downcast to sql_database. The static_cast holds only
// while the engine's open_db gives that type. Mode defaults to 1; one test passes 0x81 to open the
// same database another way.
std::unique_ptr<sql_database> open(const scratch_database& db, std::int32_t mode = 1)
{
    auto base = connected_engine().open_db(db.wname(), mode, L"");
    return std::unique_ptr<sql_database>(static_cast<sql_database*>(base.release()));
}

// Reads a recordset to its end as the conversion does and gives the first column's texts.
std::vector<std::string> read_first_column(udb_recordset& rs)
{
    std::vector<std::string> out;
    // Resetting first makes the helper read from the first row even when the recordset was read
    // before. The streaming test relies on this to read one table twice through it.
    rs.reset();
    while (!rs.is_eof()) {
        udb_record* r = rs.get_item();
        // A null record is recorded as a failure and ends the loop instead of being dereferenced.
        // The rows gathered so far are still returned, so the caller's comparison shows how far
        // the read got.
        EXPECT_NE(r, nullptr);
        if (!r) break;
        out.push_back((*r)[0].to_string());
        rs.next();
    }
    return out;
}

const t_ftd& column(udb_recordset& rs, const wchar_t* name)
{
    // A missing column records a failure that names it. get_field1 is still called with the same
    // name afterwards.
    EXPECT_TRUE(rs.get_schema().find_field(name)) << tk_unicode_to_utf8(name);
    return rs.get_schema().get_field1(name);
}

}  // namespace

TEST(sql_server, session_runs_utf8mb4_with_long_idle_timeout_and_no_fk_checks)
{
    sql_engine& e = connected_engine();
    EXPECT_EQ(e.get_session_charset(), "utf8mb4");
    EXPECT_GE(e.get_server_version(), 0x0A0B00u);  // MariaDB 10.11
    // A plain statement on the engine's own connection reads the session variables back from the
    // server, so the values checked are the ones the session actually runs with.
    sql_tmp_recordset rs(e.connection(),
                         std::string("SELECT @@character_set_client, @@character_set_connection, "
                                     "@@character_set_results, @@session.wait_timeout, @@foreign_key_checks"));
    // initialize runs the statement before the first row is looked at.
    rs.initialize();
    ASSERT_FALSE(rs.is_eof());
    udb_record& r = *rs.get_item();
    EXPECT_EQ(r[0].to_string(), "utf8mb4");
    EXPECT_EQ(r[1].to_string(), "utf8mb4");
    EXPECT_EQ(r[2].to_string(), "utf8mb4");
    // 28800 seconds is eight hours. The session's idle timeout may be longer but never shorter.
    EXPECT_GE(std::stoll(r[3].to_string()), 28800);
    // Foreign key checks read back as the text "0", so the session runs with them switched off.
    EXPECT_EQ(r[4].to_string(), "0");
    EXPECT_GT(e.get_max_allowed_packet(), 0);
}

TEST(sql_server, refused_logins_carry_the_error_numbers_of_the_error_table)
{
    auto f = test_env::mysql();
    sql_engine second;  // not the singleton: its errors come from its own connection
    try {
        second.connect(f.host, f.user, f.password + "-wrong", f.port);
        FAIL() << "wrong password accepted";
    } catch (const sql_exception& e) {
        // Each refused login is checked by its error code, its level and its message. The code is
        // the server's error number added to a fixed offset.
        EXPECT_EQ(e.error_code(), 0x400000 + 1045);
        EXPECT_EQ(e.level(), 0);
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    }
    // A refused login leaves the object unconnected, which lets the later connects start from a
    // clean state.
    EXPECT_FALSE(second.is_connected());
    try {
        second.connect(f.host, f.user, f.password, 1);  // nothing listens on port 1
        FAIL() << "closed port accepted";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.error_code(), 0x400000 + 2003) << e.what();
        EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
    // The same object connects afterwards, and a second connect replaces the first.
    second.connect(f.host, f.user, f.password, f.port);
    second.connect(f.host, f.user, f.password, f.port);
    EXPECT_TRUE(second.is_connected());
}

TEST(sql_server, lists_databases_tables_and_cleaned_views)
{
    // An apostrophe in the database name must not break the view-list statement.
    scratch_database db("qsql_o'q");
    // The mixed-case name Orders lets the lookups below show that a name matches its listed form
    // regardless of case.
    db.exec("CREATE TABLE Orders (id INT PRIMARY KEY, note VARCHAR(10))");
    db.exec("CREATE TABLE items (id INT)");
    db.exec("CREATE SEQUENCE seq1");
    db.exec("CREATE VIEW v_orders AS SELECT o.id, o.note FROM Orders o /* keep out */ WHERE o.id > 1");
    sql_engine& e = connected_engine();
    auto names = e.get_contents();
    // The engine's list of databases must contain the scratch name exactly as given, apostrophe
    // included.
    EXPECT_NE(std::find(names.begin(), names.end(), db.wname()), names.end());
    EXPECT_TRUE(e.is_db_exist(db.wname()));
    EXPECT_FALSE(e.is_db_exist(db.wname() + L"_missing"));

    auto d = open(db);
    auto tables = d->get_table_names();
    // Sorting makes the comparison independent of the order in which the server lists tables. The
    // expected order is byte order, where uppercase 'O' sorts before lowercase 'i'.
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::wstring>{L"Orders", L"items"}));  // no view, no sequence
    // The upper-case spelling still finds the table that is listed as Orders.
    EXPECT_TRUE(d->is_table_exist(L"ORDERS"));
    ASSERT_EQ(d->get_views().size(), 1u);
    EXPECT_EQ(d->get_views()[0].first, L"v_orders");
    const std::wstring& def = d->get_views()[0].second;
    // The stored view definition must no longer carry the database name as a qualifier. The column
    // keeps its backtick-quoted alias qualifier, so only the database part was taken out.
    EXPECT_EQ(def.find(db.wname()), std::wstring::npos) << tk_unicode_to_utf8(def);
    EXPECT_NE(def.find(L"`o`.`id`"), std::wstring::npos) << tk_unicode_to_utf8(def);

    // Opened with mode 0x81 instead, the same database must list no views at all.
    auto no_views = open(db, 0x81);
    EXPECT_TRUE(no_views->get_views().empty());
}

TEST(sql_server, a_table_that_is_not_listed_is_a_continuable_error_naming_it)
{
    scratch_database db;
    db.exec("CREATE TABLE t (id INT)");
    auto d = open(db);
    auto upper = d->get_table(L"T", 1);  // found ignoring case, opened under its listed name
    EXPECT_EQ(upper->get_name(), L"t");
    try {
        d->get_table(L"missing_table", 1);
        FAIL();
    } catch (const tk_exception& e) {
        // The failure is a tk_exception at level 0, the same level a refused login reports, and
        // its message contains the requested name.
        EXPECT_EQ(e.level(), 0);
        EXPECT_NE(std::string(e.what()).find("missing_table"), std::string::npos);
    }
}

// One expected column description: its type, its size, precision and scale, the value expected in
// dw_reserved (sub), the NOT NULL and AUTO_INCREMENT flags, and the default's text.
struct column_case {
    const wchar_t* name;
    VARTYPE kind;
    std::uint32_t size;
    std::int32_t precision, scale, sub;
    bool not_null, auto_inc;
    const char* def;  // nullptr: no default
};

TEST(sql_server, column_descriptions_of_every_type)
{
    scratch_database db;
    // One table covers every integer width, signed and unsigned, floating and fixed point, date
    // and time kinds with and without fractions, bits, text and binary of each length, ENUM, SET,
    // JSON and GEOMETRY. Some columns carry defaults and NOT NULL.
    db.exec(
        "CREATE TABLE all_types ("
        " id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
        " ti TINYINT NOT NULL DEFAULT 5, tiu TINYINT UNSIGNED, si SMALLINT, siu SMALLINT UNSIGNED,"
        " mi MEDIUMINT, miu MEDIUMINT UNSIGNED, i INT NOT NULL, iu INT UNSIGNED, bi BIGINT,"
        " f FLOAT, f72 FLOAT(7,2), d DOUBLE, dec10 DECIMAL(10,2) DEFAULT 1.50, decu DECIMAL(10,2) UNSIGNED,"
        " dec0 DECIMAL(11,0), dec65 DECIMAL(65,30),"
        " dt DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00', ts TIMESTAMP NOT NULL DEFAULT current_timestamp(),"
        " ts6 TIMESTAMP(6) NULL DEFAULT current_timestamp(6), dt3 DATETIME(3), da DATE DEFAULT '2000-01-01',"
        " tm TIME, y YEAR,"
        " b1 BIT(1) NOT NULL DEFAULT b'1', b12 BIT(12),"
        " c CHAR(10) DEFAULT 'abc', vc VARCHAR(40) NOT NULL DEFAULT '', vcn VARCHAR(5) DEFAULT '',"
        " vcb VARCHAR(20) COLLATE utf8mb4_bin,"
        " bin BINARY(4), vbin VARBINARY(16),"
        " tt TINYTEXT, tx TEXT, mt MEDIUMTEXT, lt LONGTEXT, tb TINYBLOB, bl BLOB, mb MEDIUMBLOB, lb LONGBLOB,"
        " e ENUM('a','b'), st SET('x','y'), j JSON, g GEOMETRY)");
    auto d = open(db);
    auto rs = d->get_table(L"all_types", 1);
    // Decimal sizes are precision plus one for a sign, plus one more for a point when the scale is
    // above zero. DECIMAL(10,2) gives 12; UNSIGNED drops the sign, giving 11; DECIMAL(11,0) gives
    // 12; DECIMAL(65,30) gives 67. Each text size is four times the blob size of the same class:
    // 255 becomes 1020 and 65535 becomes 262140. The long kinds stay at 4294967295.
    const std::vector<column_case> cases = {
        {L"id", VT_UI8, 20, 0, 0, 2, true, true, nullptr},
        {L"ti", VT_I1, 4, 0, 0, 0, true, false, "5"},
        {L"tiu", VT_UI1, 3, 0, 0, 0, false, false, nullptr},
        {L"si", VT_I2, 6, 0, 0, 0, false, false, nullptr},
        {L"siu", VT_UI2, 5, 0, 0, 0, false, false, nullptr},
        {L"mi", VT_I4, 9, 0, 0, 0, false, false, nullptr},
        {L"miu", VT_I4, 8, 0, 0, 0, false, false, nullptr},
        {L"i", VT_I4, 11, 0, 0, 0, true, false, nullptr},
        {L"iu", VT_UI4, 10, 0, 0, 0, false, false, nullptr},
        {L"bi", VT_I8, 20, 0, 0, 1, false, false, nullptr},
        {L"f", VT_R4, 12, 0, 0, 0, false, false, nullptr},
        {L"f72", VT_DECIMAL, 7, 7, 2, 0, false, false, nullptr},
        {L"d", VT_R8, 22, 0, 0, 0, false, false, nullptr},
        {L"dec10", VT_DECIMAL, 12, 10, 2, 0, false, false, "1.50"},
        {L"decu", VT_DECIMAL, 11, 10, 2, 0, false, false, nullptr},
        {L"dec0", VT_DECIMAL, 12, 11, 0, 0, false, false, nullptr},
        {L"dec65", VT_DECIMAL, 67, 65, 30, 0, false, false, nullptr},
        {L"dt", VT_DATE, 19, 0, 0, 1, false, false, nullptr},
        {L"ts", VT_DATE, 19, 0, 0, 9, false, false, nullptr},
        {L"ts6", VT_DATE, 26, 0, 6, 9, false, false, nullptr},
        {L"dt3", VT_DATE, 23, 0, 3, 1, false, false, nullptr},
        {L"da", VT_DATE, 10, 0, 0, 2, false, false, "2000-01-01"},
        {L"tm", VT_DATE, 10, 0, 0, 3, false, false, nullptr},
        {L"y", VT_UI2, 4, 0, 0, 0, false, false, nullptr},
        {L"b1", VT_BOOL, 1, 0, 0, udb_subtype::bit, true, false, "1"},
        {L"b12", VT_UI2, 12, 0, 0, udb_subtype::bit, false, false, nullptr},
        {L"c", VT_BSTR, 10, 0, 0, 0, false, false, "abc"},
        // DEFAULT '' rides in the sub-type: an empty text is no default in the value.
        {L"vc", VT_BSTR, 40, 0, 0, 0x10, true, false, ""},
        {L"vcn", VT_BSTR, 5, 0, 0, 0x10, false, false, nullptr},
        {L"vcb", VT_BSTR, 20, 0, 0, 0, false, false, nullptr},
        {L"bin", VT_BYTE_ARRAY, 4, 0, 0, 0, false, false, nullptr},
        {L"vbin", VT_BYTE_ARRAY, 16, 0, 0, 0, false, false, nullptr},
        {L"tt", VT_BSTR, 1020, 0, 0, 0, false, false, nullptr},
        {L"tx", VT_BSTR, 262140, 0, 0, 0, false, false, nullptr},
        {L"lt", VT_BSTR, 4294967295u, 0, 0, 0, false, false, nullptr},
        {L"tb", VT_BYTE_ARRAY, 255, 0, 0, 0, false, false, nullptr},
        {L"bl", VT_BYTE_ARRAY, 65535, 0, 0, 0, false, false, nullptr},
        {L"lb", VT_BYTE_ARRAY, 4294967295u, 0, 0, 0, false, false, nullptr},
        {L"e", VT_BSTR, 4, 0, 0, 0, false, false, nullptr},
        {L"j", VT_BSTR, 4294967295u, 0, 0, 0, false, false, nullptr},
        {L"g", VT_BSTR, 4294967295u, 0, 0, 2, false, false, nullptr},
    };
    // Every case is checked field by field under a trace that names its column, so one failing
    // column does not hide the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(tk_unicode_to_utf8(c.name));
        const t_ftd& col = column(*rs, c.name);
        EXPECT_EQ(col.vartype, c.kind);
        EXPECT_EQ(col.size, c.size);
        EXPECT_EQ(col.precision, c.precision);
        EXPECT_EQ(col.scale, c.scale);
        EXPECT_EQ(col.dw_reserved, c.sub);
        EXPECT_EQ(col.b_not_null, c.not_null);
        EXPECT_EQ(col.auto_increment, c.auto_inc);
        // A case with no default expects an empty value. The message then shows what arrived
        // instead.
        if (c.def) EXPECT_EQ(col.default_value.to_string(), c.def);
        else EXPECT_TRUE(col.default_value.is_empty()) << col.default_value.to_string();
    }
    // A date or time NOT NULL (any default) is nullable while the rows arrive, NOT NULL again
    // after; every other NOT NULL column keeps it.
    EXPECT_TRUE(column(*rs, L"dt").not_null_after_rows);
    EXPECT_TRUE(column(*rs, L"ts").not_null_after_rows);
    EXPECT_FALSE(column(*rs, L"dt3").not_null_after_rows);
    EXPECT_FALSE(column(*rs, L"i").not_null_after_rows);
    // Key position 0 is the primary key on id, the only index this table declares.
    EXPECT_EQ(rs->get_key_pos(), 0);
    // The geometry column is read as its own bytes, never through a text form that rounds.
    EXPECT_EQ(static_cast<sql_recordset&>(*rs).get_local_select().find(L"ST_AsText"), std::wstring::npos);
}

// A text default reaches the catalog converted to UTF-8 as a value is sent: one that conversion
// changes is named and left out, as such a value is reported; the rest arrive as they are.
struct text_default_case {
    const char* column;     // its definition after the name
    const char* carried;    // the default that arrives; nullptr: left out and named
    const char* named;      // what the report names (nullptr: nothing)
};

TEST(sql_server, text_defaults_the_conversion_to_utf8_would_change_are_named_and_left_out)
{
    // Each pair is a column name and its case. The same list both builds the CREATE TABLE
    // statement and drives the checks, so a case added here is created and checked alike.
    const std::vector<std::pair<const char*, text_default_case>> cases = {
        {"g", {"VARCHAR(5) CHARACTER SET gbk DEFAULT _gbk X'A380'", nullptr,
               "its default 0xA380 is not carried: its character set gives characters of it no UTF-8 form"}},
        {"u", {"VARCHAR(5) CHARACTER SET utf8mb3 DEFAULT _utf8mb3 X'EDA080'", nullptr,
               "its default 0xEDA080 is not carried"}},
        {"m", {"VARCHAR(5) CHARACTER SET utf8mb4 DEFAULT _utf8mb4 X'41EDA080'", nullptr,
               "its default 0x41EDA080 is not carried"}},
        // sjis converts '\\' back to 0x815F: the default 0x5C is the one that changes.
        {"s", {"VARCHAR(5) CHARACTER SET sjis DEFAULT _sjis X'5C'", nullptr,
               "its default 0x5C, arriving as '\\' as 0x815F does, is not carried: its character set gives two "
               "characters one UTF-8 form"}},
        {"a", {"VARCHAR(5) CHARACTER SET ascii DEFAULT _ascii X'80'", nullptr, "its default 0x80 is not carried"}},
        {"sk", {"VARCHAR(5) CHARACTER SET sjis DEFAULT _sjis X'41815F'", "A\\", nullptr}},
        {"gk", {"VARCHAR(5) CHARACTER SET gbk DEFAULT _gbk X'3FC4E3'", "?\xE4\xBD\xA0", nullptr}},
        {"q", {"VARCHAR(5) CHARACTER SET utf8mb4 DEFAULT 'a?\xF0\x9F\x98\x80'", "a?\xF0\x9F\x98\x80", nullptr}},
        {"r", {"VARCHAR(5) CHARACTER SET utf8mb3 DEFAULT _utf8mb3 X'EFBFBD'", "\xEF\xBF\xBD", nullptr}},
        // An ENUM NOT NULL has its first member as default without a DEFAULT clause.
        {"e", {"ENUM('x','y') CHARACTER SET gbk NOT NULL", "x", nullptr}},
    };
    scratch_database db;
    std::string columns;
    // Each column is appended after the id column as ", name definition", for example ", g
    // VARCHAR(5) CHARACTER SET gbk DEFAULT _gbk X'A380'".
    for (const auto& [name, c] : cases) columns += std::string(", ") + name + " " + c.column;
    db.exec("CREATE TABLE d (id INT PRIMARY KEY" + columns + ")");
    for (bool rows : {false, true}) {
        // NOT NULL aside, a table with rows and one without read DEFAULT() alike.
        SCOPED_TRACE(rows ? "with a row" : "empty");
        // The row is inserted only in the second pass and then stays, so the table holds one row
        // in which every default was applied.
        if (rows) db.exec("INSERT INTO d (id) VALUES (1)");
        // The database is opened again in each pass, so the second description is read afresh
        // instead of reused from the first pass's recordset.
        auto d = open(db);
        auto rs = d->get_table(L"d", 1);
        for (const auto& [name, c] : cases) {
            SCOPED_TRACE(name);
            const t_ftd& col = column(*rs, tk_utf8_to_unicode(name).c_str());
            if (c.carried) EXPECT_EQ(col.default_value.to_string(), c.carried);
            else EXPECT_TRUE(col.default_value.is_empty()) << col.default_value.to_string();
            std::string said;
            // All parts of the not-carried report are joined into one string. The expected phrase
            // only has to appear somewhere in it.
            for (const std::wstring& part : col.not_carried) said += tk_unicode_to_utf8(part);
            if (c.named) EXPECT_NE(said.find(c.named), std::string::npos) << said;
            else EXPECT_EQ(said, "");
        }
    }
}

TEST(sql_server, indexes_and_the_key_index)
{
    scratch_database db;
    // The primary key is declared third, with its columns in the order (b, a). Finding it
    // therefore depends on the primary flag, not on its position or on the table's column order.
    db.exec("CREATE TABLE t (a INT NOT NULL, b INT NOT NULL, c VARCHAR(100), d INT,"
            " UNIQUE KEY u_c (c), KEY ix_prefix (c(10), d), PRIMARY KEY (b, a), KEY ix_d (d))");
    auto d = open(db);
    auto rs = d->get_table(L"t", 1);
    const auto& ix = rs->get_indexes();
    // Four indexes: the unique key, the prefix key, the primary key and ix_d.
    ASSERT_EQ(ix.size(), 4u);
    ASSERT_GE(rs->get_key_pos(), 0);
    const udb_index& key = ix[static_cast<std::size_t>(rs->get_key_pos())];
    EXPECT_EQ(key.name, L"PRIMARY");
    EXPECT_TRUE(key.primary);
    EXPECT_TRUE(key.unique);
    // The key fields keep the declared order b, a, not the order of the columns in the table.
    EXPECT_EQ(key.fields, (std::vector<std::wstring>{L"b", L"a"}));
    EXPECT_TRUE(ix.get_index(L"u_c").unique);
    EXPECT_FALSE(ix.get_index(L"u_c").primary);
    // The prefix length of c(10) does not become part of the field name.
    EXPECT_EQ(ix.get_index(L"ix_prefix").fields, (std::vector<std::wstring>{L"c", L"d"}));
    EXPECT_FALSE(ix.get_index(L"ix_d").unique);

    // Mode 0x20 reads neither indexes nor foreign keys.
    auto bare = d->get_table(L"t", 0x20);
    EXPECT_TRUE(bare->get_indexes().empty());
    EXPECT_EQ(bare->get_key_pos(), -1);
}

TEST(sql_server, foreign_keys_named_and_unnamed)
{
    scratch_database db;
    // k1 and k2 carry a unique key, so the composite foreign key below has a matching key to refer
    // to.
    db.exec("CREATE TABLE parent (id INT PRIMARY KEY, k1 INT, k2 INT, UNIQUE KEY (k1, k2)) ENGINE=InnoDB");
    db.exec("CREATE TABLE child (id INT PRIMARY KEY, p INT, q1 INT, q2 INT,"
            " CONSTRAINT fk_named FOREIGN KEY (p) REFERENCES parent (id) ON DELETE CASCADE,"
            " FOREIGN KEY (q1, q2) REFERENCES parent (k1, k2)) ENGINE=InnoDB");
    auto d = open(db);
    auto rs = d->get_table(L"child", 1);
    // The relationships are read from the database object after child was opened. Both of child's
    // foreign keys appear, and no others.
    const auto& rel = d->get_relationships();
    ASSERT_EQ(rel.size(), 2u);
    auto named = std::find_if(rel.begin(), rel.end(), [](auto& r) { return r.name == L"fk_named"; });
    ASSERT_NE(named, rel.end());
    EXPECT_EQ(named->table, L"child");
    EXPECT_EQ(named->ref_table, L"parent");
    EXPECT_EQ(named->fk_flds, (std::vector<std::wstring>{L"p"}));
    EXPECT_EQ(named->pk_flds, (std::vector<std::wstring>{L"id"}));
    // The rule holds only the clause that was written. The unnamed key has no ON clause, so its
    // rule is empty.
    EXPECT_EQ(named->rule, L"ON DELETE CASCADE");
    // With exactly two relationships, whichever one is not fk_named is the unnamed one.
    auto unnamed = std::find_if(rel.begin(), rel.end(), [](auto& r) { return r.name != L"fk_named"; });
    EXPECT_FALSE(unnamed->name.empty());  // the server names it
    EXPECT_EQ(unnamed->fk_flds, (std::vector<std::wstring>{L"q1", L"q2"}));
    EXPECT_EQ(unnamed->pk_flds, (std::vector<std::wstring>{L"k1", L"k2"}));
    EXPECT_EQ(unnamed->rule, L"");
}

// Parameterized by the number of rows to insert.
class sql_streaming : public ::testing::TestWithParam<int> {};

TEST_P(sql_streaming, every_row_exactly_once)
{
    const int n = GetParam();
    scratch_database db;
    db.exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))");
    // seq_1_to_N is the MariaDB sequence table yielding 1 through N, so ids run from 1 to n and
    // the values read 'row 1', 'row 2' and so on. An n of 0 inserts nothing and leaves the table
    // empty.
    if (n > 0) db.exec("INSERT INTO t SELECT seq, CONCAT('row ', seq) FROM seq_1_to_" + std::to_string(n));
    auto d = open(db);
    // An ASSERT inside the lambda returns only from the lambda. A failed comparison stops that
    // check, and the test still goes on to the next reader.
    auto check = [n](const std::vector<std::string>& ids) {
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) ASSERT_EQ(ids[static_cast<std::size_t>(i)], std::to_string(i + 1));
    };
    auto table = d->get_table(L"t", 1);
    EXPECT_EQ(table->get_record_count(), static_cast<std::uint64_t>(n));
    check(read_first_column(*table));
    check(read_first_column(*table));  // a second reset reads the table again from the start
    // The same rows are read two more ways: as a named query, and through query, which must return
    // a recordset for a SELECT.
    auto query = d->get_query(L"q", L"SELECT id, v FROM t ORDER BY id", 0);
    check(read_first_column(*query));
    auto tmp = d->query(L"SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(tmp);
    check(read_first_column(*tmp));
}

// 0 covers an empty table. 256 and 257 differ by one row, so a row lost or doubled at that count
// shows up, and 2500 spans many reads.
INSTANTIATE_TEST_SUITE_P(row_counts, sql_streaming, ::testing::Values(0, 256, 257, 2500));

// Counts read ahead run through every table from the start. One that found a table empty is not
// trusted later: rows that came since are read all the same.
TEST(sql_server, a_table_counted_empty_ahead_still_gives_the_rows_it_has_when_read)
{
    scratch_database db;
    db.exec("CREATE TABLE a (id INT PRIMARY KEY)");
    db.exec("INSERT INTO a SELECT seq FROM seq_1_to_10");
    // b starts empty, while a and c hold 10 and 3 rows.
    db.exec("CREATE TABLE b (id INT PRIMARY KEY)");
    db.exec("CREATE TABLE c (id INT PRIMARY KEY)");
    db.exec("INSERT INTO c SELECT seq FROM seq_1_to_3");
    auto d = open(db);
    // Counts the connections the server lists for this database, using the admin connection.
    // Returns -1 if no row came back.
    auto connections = [&] {
        sql_tmp_recordset rs(db.admin.get(), "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + db.name + "'");
        rs.initialize();
        return rs.is_eof() ? -1 : std::stoi((*rs.get_item())[0].to_string());
    };
    // Taken before the counts start, so returning to this number means the counting connection has
    // closed.
    const int before = connections();
    d->count_rows_ahead({L"a", L"b", L"c"});
    auto first = d->get_table(L"a", 1);  // its count taken: the counting connection was made
    EXPECT_EQ(first->get_record_count(), 10u);
    // Every count is read once the counting connection is gone.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Polls every 5 ms and fails after two minutes instead of hanging.
    while (connections() != before) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the counting connection stayed";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Rows go into b only after its count was taken while it was empty. Opening b must still
    // report all four rows and read them.
    db.exec("INSERT INTO b SELECT seq FROM seq_1_to_4");
    auto second = d->get_table(L"b", 1);
    EXPECT_EQ(second->get_record_count(), 4u);
    EXPECT_EQ(read_first_column(*second), (std::vector<std::string>{"1", "2", "3", "4"}));
    // c's count of 3 still matches, since its rows were there before the counts ran.
    EXPECT_EQ(d->get_table(L"c", 1)->get_record_count(), 3u);
}

// Rows of large values fill a window by bytes, not by count: every row still arrives once, in
// order, with its whole value, small rows after large ones included, and wide rows too.
TEST(sql_server, large_and_wide_rows_arrive_whole_through_windows_cut_by_bytes)
{
    scratch_database db;
    db.exec("CREATE TABLE big (id INT PRIMARY KEY, body MEDIUMTEXT, data MEDIUMBLOB)");
    // 1-40: 300 KB each (about seven rows a window); 41-300: small again.
    db.exec("INSERT INTO big SELECT seq, IF(seq <= 40, REPEAT(CHAR(97 + seq % 26), 300000), CONCAT('s', seq)), "
            "IF(seq <= 40, REPEAT(CHAR(seq), 200000), UNHEX('00FF')) FROM seq_1_to_300");
    // Builds 600 extra INT columns, c1 to c600, and a matching select list in which ci holds seq +
    // i. Row n's last column is therefore n + 600.
    std::string cols, sel;
    for (int i = 1; i <= 600; ++i) {
        cols += ", c" + std::to_string(i) + " INT";
        sel += ", seq + " + std::to_string(i);
    }
    db.exec("CREATE TABLE wide (id INT PRIMARY KEY" + cols + ") ENGINE=MyISAM");
    db.exec("INSERT INTO wide SELECT seq" + sel + " FROM seq_1_to_600");
    auto d = open(db);
    auto big = d->get_table(L"big", 1);
    // The table is read twice, each pass starting from reset, so every window is fetched again in
    // the second pass.
    for (int pass = 0; pass < 2; ++pass) {
        big->reset();
        int n = 0;
        while (!big->is_eof()) {
            udb_record* r = big->get_item();
            ASSERT_NE(r, nullptr);
            ++n;
            // Ids must run 1, 2, 3 and so on in order, so a lost, repeated or reordered row fails
            // at once.
            ASSERT_EQ((*r)[0].to_string(), std::to_string(n));
            const std::string text = (*r)[1].to_string();
            const auto& bytes = (*r)[2].get_byte_vector();
            // Rows up to 40 carry the large values. Row n's text repeats the letter 97 + n % 26,
            // so n = 1 gives 'b', n = 25 gives 'z' and n = 26 gives 'a' again. Its bytes are n
            // repeated 200000 times.
            if (n <= 40) {
                ASSERT_EQ(text, std::string(300000, char(97 + n % 26))) << n;
                ASSERT_EQ(bytes, std::vector<std::uint8_t>(200000, std::uint8_t(n))) << n;
            } else {
                ASSERT_EQ(text, "s" + std::to_string(n));
                ASSERT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF})) << n;
            }
            big->next();
        }
        EXPECT_EQ(n, 300);
    }
    auto wide = d->get_table(L"wide", 1);
    wide->reset();
    int n = 0;
    while (!wide->is_eof()) {
        udb_record* r = wide->get_item();
        ASSERT_NE(r, nullptr);
        ++n;
        // 601 fields: the id followed by the 600 generated columns.
        ASSERT_EQ(r->size(), 601u);
        ASSERT_EQ((*r)[0].to_string(), std::to_string(n));
        ASSERT_EQ((*r)[600].to_string(), std::to_string(n + 600));
        wide->next();
    }
    EXPECT_EQ(n, 600);
}

// A value of udb_lent_field::min_size bytes or more is also lent where the client library read
// it: its field offers a lease on exactly its bytes, its row ends the window, and the next row
// is not read before every lease is given back (a writer still sending the bytes); a lease no
// one takes keeps no one waiting.
TEST(sql_server, a_large_value_is_lent_until_every_lease_is_given_back)
{
    scratch_database db;
    db.exec("CREATE TABLE lent (id INT PRIMARY KEY, body LONGTEXT, data LONGBLOB)");
    // Three bytes past the lending threshold, so the values of rows 2 and 4 both reach it.
    const std::size_t big = udb_lent_field::min_size + 3;
    // Row 2's text repeats a, b, a tab (the server reads \t in the literal) and c, four
    // characters, big / 4 + 1 times. Its length is therefore exactly (big / 4 + 1) * 4. Its bytes
    // repeat three bytes big / 3 + 1 times. Row 4 is exactly big characters long; rows 1, 3 and 5
    // stay small.
    db.exec("INSERT INTO lent VALUES (1, 'one', 'x'), (2, REPEAT('ab\\tc', " + std::to_string(big / 4 + 1) +
            "), REPEAT(UNHEX('00FF27'), " + std::to_string(big / 3 + 1) + ")), (3, 'three', 'y'), "
            "(4, REPEAT('d', " + std::to_string(big) + "), 'z'), (5, 'five', '')");
    auto d = open(db);
    auto t = d->get_table(L"lent", 1);
    t->reset();
    std::vector<std::string> seen;
    // Shared with the writer thread: given_back is set just before the writer drops its lease, and
    // next_returned once the reader's next() past row 2 has returned.
    std::atomic<bool> given_back{false};
    std::atomic<bool> next_returned{false};
    std::thread writer;
    while (!t->is_eof()) {
        udb_record* r = t->get_item();
        ASSERT_NE(r, nullptr);
        const int id = std::stoi((*r)[0].to_string());
        if (id == 2 || id == 4) {
            const auto* text = dynamic_cast<const udb_lent_field*>(&(*r)[1]);
            ASSERT_NE(text, nullptr) << id;
            // Rows 2 and 4 must give their text as a lent field with a live lease whose bytes
            // equal the field's UTF-8 text.
            ASSERT_TRUE(text->lease()) << id;
            EXPECT_TRUE(text->lent_bytes() == *(*r)[1].utf8_text()) << id;
            const auto* bytes = dynamic_cast<const udb_lent_field*>(&(*r)[2]);
            if (id == 2) {
                ASSERT_NE(bytes, nullptr);
                const auto& v = (*r)[2].get_byte_vector();
                // Row 2's bytes must also be lent, and the lent view must match the byte vector
                // the field hands out.
                EXPECT_TRUE(bytes->lent_bytes() == std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
                // A writer holds the lease until the reader has let its own go to wait for the
                // others (or has read on without waiting): the next row waits for it.
                writer = std::thread([lease = text->lease(), &given_back, &next_returned]() mutable {
                    while (lease.use_count() > 1 && !next_returned.load()) std::this_thread::yield();
                    // The writer spins until no other reference to the lease remains or the
                    // reader's next() has returned. It then marks the lease as given back and
                    // releases it. The second condition keeps it from spinning forever if next()
                    // reads on without waiting.
                    given_back = true;
                    lease.reset();
                });
            }
            // Lent rows are recorded by id and text length, for example "4:" followed by big,
            // rather than by their whole texts.
            seen.push_back(std::to_string(id) + ":" + std::to_string((*r)[1].utf8_text()->size()));
        } else {
            seen.push_back((*r)[1].to_string());
        }
        // A weak reference to the current row's text lease, if there is one, shows whether next()
        // has taken it back.
        std::weak_ptr<const void> lent;
        if (auto* f = dynamic_cast<const udb_lent_field*>(&(*r)[1])) lent = f->lease();
        t->next();
        if (id == 2) {
            // next() past row 2 must not have returned before the writer gave its lease back.
            EXPECT_TRUE(given_back.load());
            next_returned = true;
        }
        EXPECT_TRUE(lent.expired()) << id;  // taken back
    }
    writer.join();
    // The expected list mixes the small texts with the length records. Row 2's length is (big / 4
    // + 1) * 4 because each repeat adds four characters.
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "2:" + std::to_string((big / 4 + 1) * 4), "three",
                                              "4:" + std::to_string(big), "five"}));
}

TEST(sql_server, query_recordset_describes_its_result)
{
    scratch_database db;
    db.exec("CREATE TABLE t (id INT UNSIGNED, amount DECIMAL(12,3) UNSIGNED, name VARCHAR(10))");
    db.exec("INSERT INTO t VALUES (1, 123456789.125, 'x'), (2, NULL, NULL)");
    auto d = open(db);
    // The computed column twice, id * 2, gives the schema a fourth entry.
    auto q = d->get_query(L"my query", L"SELECT id, amount, name, id * 2 AS twice FROM t ORDER BY id", 0);
    EXPECT_TRUE(q->is_query());
    ASSERT_EQ(q->get_schema().size(), 4u);
    EXPECT_EQ(q->get_schema()[0].vartype, VT_UI4);
    EXPECT_EQ(q->get_schema()[1].vartype, VT_DECIMAL);
    EXPECT_EQ(q->get_schema()[1].precision, 12);
    EXPECT_EQ(q->get_schema()[1].scale, 3);
    q->reset();
    ASSERT_FALSE(q->is_eof());
    udb_record& r = *q->get_item();
    // The decimal reads back with all three scale digits.
    EXPECT_EQ(r[1].to_string(), "123456789.125");
    EXPECT_EQ(r[2].get_wstring(), L"x");
    EXPECT_EQ(r[3].to_string(), "2");
    q->next();
    // Row 2's NULL amount is empty and reports a size of 0.
    EXPECT_TRUE((*q->get_item())[1].is_empty());
    EXPECT_EQ((*q->get_item())[1].get_size(), 0u);
    q->next();
    EXPECT_TRUE(q->is_eof());
    // Preparing a query that names an unknown column fails at once with sql_exception.
    EXPECT_THROW(d->get_query(L"bad", L"SELECT nope FROM t", 0), sql_exception);
    // A query typed with a closing semicolon, or ending in a comment, still reads.
    for (const wchar_t* text : {L"SELECT id FROM t ORDER BY id;\r\n", L"SELECT id FROM t ORDER BY id -- two rows"}) {
        auto q2 = d->get_query(L"typed", text, 0);
        EXPECT_EQ(read_first_column(*q2), (std::vector<std::string>{"1", "2"}));
    }
}

TEST(sql_server, four_byte_characters_and_binary_bytes_arrive_intact)
{
    scratch_database db;
    db.exec("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20), c CHAR(4), b BINARY(4), vb VARBINARY(8), bl BLOB,"
            " j JSON, bits BIT(12), tm TIME, zt LONGTEXT, zv VARCHAR(20))");
    // The C++ literals pass UTF-8 bytes straight into the statement. The doubled quote in 'it''s'
    // is one apostrophe, and \0 reaches the server as an escape for a zero byte.
    db.exec("INSERT INTO t VALUES (1, 'a\xF0\x9F\x98\x80\xE4\xB8\xAD', '\xF0\x9F\x8E\x89', x'00010000', x'00FF00',"
            " x'000102', '{\"k\": \"\xF0\x9F\x98\x80\"}', b'101010111100', '23:59:59', 'it''s\\0zero', 'a\\0\xC3\xA9')");
    auto d = open(db);
    // Each value is checked both through the table and through a SELECT * query, so the two paths
    // must agree.
    for (bool as_query : {false, true}) {
        SCOPED_TRACE(as_query ? "query" : "table");
        auto rs = as_query ? d->get_query(L"q", L"SELECT * FROM t", 0) : d->get_table(L"t", 1);
        rs->reset();
        ASSERT_FALSE(rs->is_eof());
        udb_record& r = *rs->get_item();
        EXPECT_EQ(r[1].get_wstring(), std::wstring(L"a\U0001F600\u4E2D"));
        // The size counts UTF-8 bytes: 1 for 'a', 4 for the four-byte character and 3 for the last
        // one, 8 in all.
        EXPECT_EQ(r[1].get_size(), 8u);
        EXPECT_EQ(r[2].get_wstring(), std::wstring(L"\U0001F389"));
        ASSERT_EQ(r[3].get_type(), VT_BYTE_ARRAY);
        EXPECT_EQ(r[3].get_byte_vector(), (std::vector<std::uint8_t>{0, 1, 0, 0}));
        EXPECT_EQ(r[4].get_byte_vector(), (std::vector<std::uint8_t>{0, 255, 0}));
        EXPECT_EQ(r[5].get_byte_vector(), (std::vector<std::uint8_t>{0, 1, 2}));
        EXPECT_EQ(r[6].get_type(), VT_BSTR);
        EXPECT_NE(r[6].get_wstring().find(L"\U0001F600"), std::wstring::npos);
        // BIT(12) b'101010111100' reads as its number: 2048 + 512 + 128 + 32 + 16 + 8 + 4 = 2748.
        EXPECT_EQ(r[7].to_string(), "2748");
        EXPECT_EQ(r[8].get_type(), VT_DATE);
        // Text holding a zero byte arrives whole, never cut at the byte.
        EXPECT_EQ(r[9].get_wstring(), std::wstring(L"it's\0zero", 9));
        // 'a', a zero byte and 'é' make three characters, the zero kept in the middle.
        EXPECT_EQ(r[10].get_wstring(), std::wstring(L"a\0\u00E9", 3));
    }
}

TEST(sql_server, utf8_columns_holding_bytes_that_are_no_utf8_read_with_marks_and_are_counted)
{
    // MariaDB stores a surrogate's three bytes in utf8mb3 and utf8mb4 columns, strict mode or
    // not (old encoders wrote a character beyond U+FFFF as two of them).
    scratch_database db;
    db.exec("CREATE TABLE t (id INT PRIMARY KEY, c VARCHAR(10) CHARACTER SET utf8mb3, d TEXT CHARACTER SET utf8mb4)");
    // Row 2's X'EFBFBD' is a complete UTF-8 sequence and must arrive unchanged and uncounted.
    db.exec("INSERT INTO t VALUES (1, X'EDA0BDEDB880', X'41EDA080'), (2, 'ok', X'EFBFBD'), (3, X'EDA081', 'x')");
    auto d = open(db);
    for (bool as_query : {false, true}) {
        SCOPED_TRACE(as_query ? "query" : "table");
        auto rs = as_query ? d->get_query(L"q", L"SELECT id, c, d FROM t ORDER BY id", 0) : d->get_table(L"t", 1);
        std::vector<std::string> seen;
        rs->reset();
        while (!rs->is_eof()) {
            const udb_record& r = *rs->get_item();
            seen.push_back(r[1].to_string() + "|" + r[2].to_string());
            rs->next();
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"??|A?", "ok|\xEF\xBF\xBD", "?|x"}));
        // Replacements are kept per column. Column 0, the id, has none. Column 1, c, has two (rows
        // 1 and 3) and reports the first, row 1's bytes, in hex. Column 2, d, has one.
        const udb_replacements& replaced = rs->get_replacements();
        ASSERT_EQ(replaced.size(), 3u);
        EXPECT_FALSE(replaced[0].any());
        EXPECT_EQ(replaced[1].of(udb_replacement::text_without_utf8), 2u);
        EXPECT_EQ(replaced[1].first_of(udb_replacement::text_without_utf8), "0xEDA0BDEDB880");
        EXPECT_EQ(replaced[2].of(udb_replacement::text_without_utf8), 1u);
        EXPECT_EQ(replaced[2].first_of(udb_replacement::text_without_utf8), "0x41EDA080");
    }
}

TEST(sql_server, a_query_reads_its_text_columns_checked_by_the_character_set_they_have_before_conversion)
{
    scratch_database db;
    db.exec("CREATE TABLE g (id INT PRIMARY KEY, c VARCHAR(5) CHARACTER SET gbk, s VARCHAR(5) CHARACTER SET sjis,"
            " u VARCHAR(5))");
    db.exec("INSERT INTO g VALUES (1, X'A380', X'5C', 'a'), (2, X'C4E3', X'815F', 'b')");
    auto d = open(db);
    // Columns, an expression over one, a derived table the server materializes, the user's own
    // conversion (its '?' is the query's value), plain utf8mb4 and numbers.
    auto q = d->get_query(L"q",
                          L"SELECT c, s, CONCAT(c, 'x') AS e, CONVERT(c USING utf8mb4) AS own, u, id,"
                          L" CONCAT(u, s) AS us FROM (SELECT * FROM g ORDER BY id LIMIT 5) AS inner_rows ORDER BY id",
                          0);
    std::vector<std::string> seen;
    q->reset();
    while (!q->is_eof()) {
        const udb_record& r = *q->get_item();
        std::string row;
        // Each row joins all seven columns with '|'.
        for (std::size_t i = 0; i < r.size(); ++i) row += (i ? "|" : "") + r[i].to_string();
        seen.push_back(row);
        q->next();
    }
    // Row 1's gbk value and the expressions built on it read as '?', and sjis 5C reads as a
    // backslash. Row 2's gbk value arrives as the same three UTF-8 bytes in c, e and own.
    EXPECT_EQ(seen, (std::vector<std::string>{"?|\\|?x|?|a|1|a\\", "\xE4\xBD\xA0|\\|\xE4\xBD\xA0x|\xE4\xBD\xA0|b|2|b\\"}));
    const udb_replacements& replaced = q->get_replacements();
    // Counts are per column. c counts its value once as having no UTF-8 form, and s counts 5C once
    // as a shared form. e counts the gbk bytes followed by 0x78, the 'x' that CONCAT adds.
    ASSERT_GE(replaced.size(), 3u);
    EXPECT_EQ(replaced[0].of(udb_replacement::text_without_utf8), 1u);
    EXPECT_EQ(replaced[0].first_of(udb_replacement::text_without_utf8), "0xA380");
    EXPECT_EQ(replaced[1].of(udb_replacement::text_shared_form), 1u);
    EXPECT_EQ(replaced[1].first_of(udb_replacement::text_shared_form), "0x5C, arriving as '\\' as 0x815F does");
    EXPECT_EQ(replaced[2].of(udb_replacement::text_without_utf8), 1u);
    EXPECT_EQ(replaced[2].first_of(udb_replacement::text_without_utf8), "0xA38078");
    for (std::size_t i = 3; i < replaced.size(); ++i) EXPECT_FALSE(replaced[i].any()) << i;
    // No column of the query's schema reports a default that was not carried.
    for (std::size_t i = 0; i < q->get_schema().size(); ++i)
        EXPECT_TRUE(q->get_schema()[i].not_carried.empty()) << i;
    // Results are converted again for every later statement.
    auto after = d->get_query(L"after", L"SELECT c FROM g WHERE id = 2", 0);
    EXPECT_EQ(read_first_column(*after), (std::vector<std::string>{"\xE4\xBD\xA0"}));
}

TEST(sql_server, a_time_beyond_one_day_reads_as_null_and_is_counted_once_per_row_handed_out)
{
    scratch_database db;
    db.exec("CREATE TABLE t (id INT, tm TIME)");
    // Row 2 is in the first window (read while the table opens), row 300 in a later one.
    db.exec("INSERT INTO t SELECT seq, CASE seq WHEN 2 THEN '100:20:30' WHEN 300 THEN '-01:00:00' ELSE '12:00:00'"
            " END FROM seq_1_to_400");
    auto d = open(db);
    for (bool as_query : {false, true}) {
        SCOPED_TRACE(as_query ? "query" : "table");
        std::unique_ptr<udb_recordset> rs;
        // Opening must not fail even though row 2, which is in the first window, holds a time
        // beyond one day.
        ASSERT_NO_THROW(rs = as_query ? d->get_query(L"q", L"SELECT * FROM t ORDER BY id", 0) : d->get_table(L"t", 1));
        for (int pass = 0; pass < 2; ++pass) {
            rs->reset();
            std::vector<std::string> nulls;
            std::size_t read = 0;
            while (!rs->is_eof()) {
                udb_record* r = rs->get_item();
                ASSERT_NE(r, nullptr);
                rs->get_item();  // the same row again: counted once
                ++read;
                // A time beyond a day reads as empty, and row 300's negative time does too.
                if ((*r)[1].is_empty()) nulls.push_back((*r)[0].to_string());
                rs->next();
            }
            EXPECT_EQ(read, 400u);
            EXPECT_EQ(nulls, (std::vector<std::string>{"2", "300"}));
            const udb_replacements& replaced = rs->get_replacements();
            ASSERT_EQ(replaced.size(), 2u);
            EXPECT_FALSE(replaced[0].any());
            // Both rows count for column 1, and the first value is reported as stored. The second
            // pass still expects 2, so a reset does not add to the first pass's counts.
            EXPECT_EQ(replaced[1].of(udb_replacement::time_beyond_day), 2u);
            EXPECT_EQ(replaced[1].first_of(udb_replacement::time_beyond_day), "100:20:30");
        }
        // The recordset is destroyed first. The next statement must then run on the same
        // connection without error.
        rs.reset();
        EXPECT_NO_THROW(d->query(L"SELECT 1"));
    }
}

TEST(sql_server, test_query_prepares_without_running)
{
    scratch_database db;
    db.exec("CREATE TABLE t (id INT)");
    db.exec("INSERT INTO t VALUES (1), (2)");
    auto d = open(db);
    // DELETE is only prepared, not run: the count read below still finds both rows.
    EXPECT_TRUE(d->test_query(L"DELETE FROM t"));
    EXPECT_TRUE(d->test_query(L"SELECT * FROM t"));
    EXPECT_FALSE(d->test_query(L"SELEC nonsense"));
    auto rs = d->query(L"SELECT COUNT(*) FROM t");
    ASSERT_TRUE(rs);
    ASSERT_FALSE(rs->is_eof());
    EXPECT_EQ((*rs->get_item())[0].to_string(), "2");
    rs.reset();
    EXPECT_EQ(d->query(L"SET @x = 1"), nullptr);  // no result set, no error
    EXPECT_THROW(d->query(L"SELECT * FROM no_such_table"), sql_exception);
    EXPECT_NO_THROW(d->query(L"SELECT 1"));  // the connection stayed in step
}

TEST(sql_server, auto_increment_seed_is_64_bit)
{
    scratch_database db;
    db.exec("CREATE TABLE t (id BIGINT AUTO_INCREMENT PRIMARY KEY, v INT)");
    // 5000000000 is more than 4294967295, the largest 32-bit unsigned value, so a 32-bit seed
    // could not hold it.
    db.exec("INSERT INTO t VALUES (5000000000, 1)");
    auto d = open(db);
    auto rs = d->get_table(L"t", 1);
    EXPECT_EQ(static_cast<sql_recordset&>(*rs).get_auto_increment_seed(), 5000000000LL);
    EXPECT_EQ(rs->get_schema().seed, 5000000000LL);
    db.exec("CREATE TABLE small (id INT AUTO_INCREMENT PRIMARY KEY)");
    db.exec("INSERT INTO small VALUES (41)");
    // A fresh open reads the new table's seed. As with the big value, the seed equals the largest
    // id inserted, 41.
    auto d2 = open(db);
    EXPECT_EQ(d2->get_table(L"small", 1)->get_schema().seed, 41);
}

TEST(sql_server, a_dropped_connection_fails_the_read_instead_of_ending_it)
{
    scratch_database db;
    db.exec("CREATE TABLE big (id INT PRIMARY KEY, pad CHAR(200))");
    // 200000 rows of 200 characters keep the read far from its end when the connection is killed.
    db.exec("INSERT INTO big SELECT seq, REPEAT('x', 200) FROM seq_1_to_200000");
    sql_engine& e = connected_engine();
    {
        auto d = open(db);
        auto rs = d->get_table(L"big", 1);
        rs->reset();
        rs->next();
        // After one row has been read, the admin connection kills the engine's own connection,
        // found by its thread id.
        db.exec("KILL CONNECTION " + std::to_string(mysql_thread_id(e.connection())));
        std::size_t rows = 1;
        bool failed = false;
        try {
            while (!rs->is_eof()) {
                rs->next();
                ++rows;
            }
        } catch (const sql_exception& ex) {
            failed = true;
        }
        EXPECT_TRUE(failed) << "the read ended quietly after " << rows << " rows";
        // Fewer rows than the table holds shows the read stopped early instead of completing.
        EXPECT_LT(rows, 200000u);
    }
    auto f = test_env::mysql();
    e.connect(f.host, f.user, f.password, f.port);  // the other tests need the engine again
}

TEST(sql_server, view_texts_are_cleaned_on_the_way_out_and_translated_on_the_way_in)
{
    scratch_database db;
    auto d = open(db);
    // An upper-case copy of the database name shows that the qualifier is stripped regardless of
    // case.
    std::wstring upper = tk_utf8_to_unicode(db.name);
    for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_EQ(d->refine_view_out(L"/* note */select 1"), L"select 1");
    // Every comment goes, and only comments: a stray */ is code; a literal or a quoted name that
    // looks like a comment is neither changed nor ends one.
    EXPECT_EQ(d->refine_view_out(L"*/ a /* b */ c /* d */"), L"*/ a c");
    EXPECT_EQ(d->refine_view_out(L"select id from t where `x/*` = 1 and secret = 0 and `*/y` = 1"),
              L"select id from t where `x/*` = 1 and secret = 0 and `*/y` = 1");
    EXPECT_EQ(d->refine_view_out(L"select 'a/* note */b' as s, a/**/b, 1 -- x\n+ 2 # y"),
              L"select 'a/* note */b' as s, a b, 1 + 2");
    // The three-part column name with the upper-case database and the two-part table name both
    // lose the database part.
    EXPECT_EQ(d->refine_view_out(L"select `" + upper + L"`.`t`.`c` from `" + db.wname() + L"`.`t`"),
              L"select `t`.`c` from `t`");
    // Only a database's place in a name: a literal keeps its text, and an alias named like the
    // database qualifies its column.
    EXPECT_EQ(d->refine_view_out(L"select 'db is `" + db.wname() + L"`.t' as s, `" + db.wname() + L"`.`id` from `" +
                                 db.wname() + L"`.`t` `" + db.wname() + L"`"),
              L"select 'db is `" + db.wname() + L"`.t' as s, `" + db.wname() + L"`.`id` from `t` `" + db.wname() + L"`");
    // Only the two-argument isnull becomes ifnull; the one-argument form stays. Brackets become
    // backticks, and a closing semicolon is added.
    EXPECT_EQ(d->refine_view_in(L"select isnull(a, 0), isnull(b) from [t]"),
              L"select ifnull(a, 0), isnull(b) from `t`;");
    // getdate() becomes curdate() and len becomes length.
    EXPECT_EQ(d->refine_view_in(L"select getdate(), len(x)"), L"select curdate(), length(x);");
    // replicate becomes repeat, while dateadd is left as written.
    EXPECT_EQ(d->refine_view_in(L"select replicate('x', 3), dateadd(day, 1, d)"),
              L"select repeat('x', 3), dateadd(day, 1, d);");
    // The day argument is dropped, leaving the space that followed its comma.
    EXPECT_EQ(d->refine_view_in(L"select datediff(day, a, b)"), L"select datediff( a, b);");
    // Strings, quoted names and comments are not rewritten.
    EXPECT_EQ(d->refine_view_in(L"select '[x]', 'it\\'s len(', \"isnull(a, b)\", `[c]` /* [d] */ from [t]"),
              L"select '[x]', 'it\\'s len(', \"isnull(a, b)\", `[c]` /* [d] */ from `t`;");
}

// A geometry arrives as EWKB in hexadecimal: its SRID and every bit of its coordinates kept.
TEST(sql_server, geometry_columns_stream_as_ewkb)
{
    scratch_database db;
    db.exec("CREATE TABLE t (a INT, g GEOMETRY, b VARCHAR(5))");
    // Rows 1 and 3 hold the same point, with an SRID of 4326 and without one. Row 2 has no
    // geometry.
    db.exec("INSERT INTO t VALUES (1, ST_GeomFromText('POINT(1 2)', 4326), 'x'), (2, NULL, 'y'),"
            " (3, ST_GeomFromText('POINT(1 2)'), 'z')");
    auto d = open(db);
    auto rs = d->get_table(L"t", 1);
    EXPECT_FALSE(rs->is_query());
    rs->reset();
    ASSERT_FALSE(rs->is_eof());
    EXPECT_EQ((*rs->get_item())[1].get_wstring(), L"0101000020E6100000000000000000F03F0000000000000040");
    // The column after the geometry still reads its own value.
    EXPECT_EQ((*rs->get_item())[2].get_wstring(), L"x");
    rs->next();
    // A NULL geometry reads as an empty value, not as a hex text.
    EXPECT_TRUE((*rs->get_item())[1].is_empty());
    rs->next();
    EXPECT_EQ((*rs->get_item())[1].get_wstring(), L"0101000000000000000000F03F0000000000000040");
    rs->next();
    EXPECT_TRUE(rs->is_eof());
}

TEST(sql_server, awkward_table_and_column_names_are_quoted_everywhere)
{
    scratch_database db;
    // In the SQL a doubled backtick stands for a single one. The table is therefore named we`ird
    // 'name' followed by two non-ASCII characters, and the first column is id`x.
    db.exec("CREATE TABLE `we``ird 'name' \xC3\xA4\xE4\xB8\xAD` (`id``x` INT AUTO_INCREMENT PRIMARY KEY, `a;b` INT,"
            " `g` GEOMETRY)");
    db.exec("INSERT INTO `we``ird 'name' \xC3\xA4\xE4\xB8\xAD` (`a;b`) VALUES (7), (8)");
    auto d = open(db);
    const std::wstring table = L"we`ird 'name' \u00E4\u4E2D";
    ASSERT_TRUE(d->is_table_exist(table));
    auto rs = d->get_table(table, 1);
    EXPECT_EQ(rs->get_schema()[0].name, L"id`x");
    // Two generated ids, 1 and 2, leave the seed at 2.
    EXPECT_EQ(rs->get_schema().seed, 2);
    ASSERT_EQ(rs->get_indexes().size(), 1u);
    // The index lists the column under its unquoted name, with one backtick.
    EXPECT_EQ(rs->get_indexes()[0].fields, (std::vector<std::wstring>{L"id`x"}));
    EXPECT_EQ(read_first_column(*rs), (std::vector<std::string>{"1", "2"}));
}
