// Reading rules of result columns and values, and the column type texts, without a server.
#include <gtest/gtest.h>

#include "sql_test_support.h"

#include <cstring>

#include "SQL/sql_engine.h"
#include "SQL/sql_exception.h"
#include "SQL/sql_types.h"
#include "UDB/udb_field.h"
#include "UDB/udb_schema.h"

namespace {

// Tests call this without using the result, so the shared test engine is obtained before the free
// functions under test run; read also asks it whether blobs are read as text.
sql_engine& engine() { return test_engine(); }

// Builds a zero-initialized result column named "c" with only type, flags, charset number and
// length set; the name points at a string literal, so nothing may write through it.
MYSQL_FIELD field(enum_field_types type, unsigned flags = 0, unsigned charset = 45, unsigned long length = 10)
{
    MYSQL_FIELD f{};
    f.name = const_cast<char*>("c");
    f.name_length = 1;
    f.type = type;
    f.flags = flags;
    f.charsetnr = charset;
    f.length = length;
    return f;
}

// Plans the column as the engine's blob-to-text setting decides, then reads one raw value into a
// fresh field; the replacement reason that sql_read_value returns is dropped here.
udb_field read(const MYSQL_FIELD& f, const char* v, unsigned long len)
{
    udb_field out;
    sql_read_value(sql_plan_for_field(f, engine().is_blob_to_text()), v, len, out);
    return out;
}

// Takes the length from strlen, so it only suits values without zero bytes; binary and BIT values
// go through the three-argument form.
udb_field read(const MYSQL_FIELD& f, const char* v) { return read(f, v, std::strlen(v)); }

}  // namespace

// One row of the column-kind table: the result column's type, flags, charset number and length,
// and the kind get_vartype must give for them.
struct kind_case {
    enum_field_types type;
    unsigned flags;
    unsigned charset;
    unsigned long length;
    VARTYPE kind;
};

// Lets gtest print a failing row readably; the enum type prints as its number.
std::ostream& operator<<(std::ostream& os, const kind_case& c)
{
    return os << "type " << c.type << " flags " << c.flags << " charset " << c.charset << " length " << c.length;
}

class sql_column_kinds : public ::testing::TestWithParam<kind_case> {};

TEST_P(sql_column_kinds, kind_of_result_column)
{
    engine();
    const auto& c = GetParam();
    EXPECT_EQ(get_vartype(field(c.type, c.flags, c.charset, c.length)), c.kind);
}

// The charset number, not BINARY_FLAG alone, decides bytes against text: the same flag with
// charset 46 gives VT_BSTR and with 63 gives VT_BYTE_ARRAY. BIT takes the narrowest kind that
// holds its width: 1 bit VT_BOOL, 8 bits VT_UI1, 12 bits VT_UI2, 64 bits VT_UI8. An unsigned INT24
// still reads as VT_I4.
INSTANTIATE_TEST_SUITE_P(
    table, sql_column_kinds,
    ::testing::Values(kind_case{MYSQL_TYPE_LONG, UNSIGNED_FLAG, 63, 10, VT_UI4},
                      kind_case{MYSQL_TYPE_LONG, 0, 63, 11, VT_I4},
                      kind_case{MYSQL_TYPE_INT24, UNSIGNED_FLAG, 63, 8, VT_I4},
                      kind_case{MYSQL_TYPE_TINY, 0, 63, 4, VT_I1},
                      kind_case{MYSQL_TYPE_TINY, UNSIGNED_FLAG, 63, 3, VT_UI1},
                      kind_case{MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, 63, 20, VT_UI8},
                      kind_case{MYSQL_TYPE_YEAR, UNSIGNED_FLAG, 63, 4, VT_UI2},
                      kind_case{MYSQL_TYPE_NEWDECIMAL, 0, 63, 12, VT_DECIMAL},
                      kind_case{MYSQL_TYPE_TIME, BINARY_FLAG, 63, 10, VT_DATE},
                      kind_case{MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 1, VT_BOOL},
                      kind_case{MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 8, VT_UI1},
                      kind_case{MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 12, VT_UI2},
                      kind_case{MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 64, VT_UI8},
                      kind_case{MYSQL_TYPE_STRING, BINARY_FLAG, 63, 4, VT_BYTE_ARRAY},  // BINARY(4)
                      kind_case{MYSQL_TYPE_STRING, 0, 45, 40, VT_BSTR},                // CHAR(10)
                      kind_case{MYSQL_TYPE_VAR_STRING, BINARY_FLAG, 46, 40, VT_BSTR},  // utf8mb4_bin text
                      kind_case{MYSQL_TYPE_VAR_STRING, BINARY_FLAG, 63, 40, VT_BYTE_ARRAY},
                      kind_case{MYSQL_TYPE_BLOB, BINARY_FLAG, 63, 65535, VT_BYTE_ARRAY},
                      kind_case{MYSQL_TYPE_BLOB, BINARY_FLAG, 46, 4294967295ul, VT_BSTR},  // JSON
                      kind_case{MYSQL_TYPE_BLOB, 0, 45, 65535, VT_BSTR}));

TEST(sql_values, bit_values_are_their_unsigned_integer_and_bit1_is_boolean)
{
    auto b1 = read(field(MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 1), "\x01", 1);
    EXPECT_EQ(b1.get_type(), VT_BOOL);
    EXPECT_TRUE(b1.get_bool());
    auto b0 = read(field(MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 1), "\x00", 1);
    EXPECT_FALSE(b0.get_bool());
    // The bytes count most significant first: 0x0A * 256 + 0xBC = 2560 + 188 = 2748.
    auto b12 = read(field(MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 12), "\x0A\xBC", 2);
    EXPECT_EQ(b12.get_type(), VT_UI2);
    EXPECT_EQ(b12.to_string(), "2748");
    auto b64 = read(field(MYSQL_TYPE_BIT, UNSIGNED_FLAG, 63, 64), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    EXPECT_EQ(b64.get_type(), VT_UI8);
    EXPECT_EQ(b64.uhyper_value, 0xFFFFFFFFFFFFFFFFull);
}

TEST(sql_values, binary_columns_keep_every_byte)
{
    // Zero bytes at the start and in the middle plus 0xFF check that nothing stops at a NUL or
    // sign-extends; the explicit length 4 is what carries them.
    const char bytes[] = {'\x00', '\x01', '\x00', '\xFF'};
    for (auto type : {MYSQL_TYPE_STRING, MYSQL_TYPE_VAR_STRING, MYSQL_TYPE_BLOB}) {
        auto f = read(field(type, BINARY_FLAG, 63, 4), bytes, 4);
        // ASSERT stops the whole test at the first type that gives the wrong kind, so the byte
        // checks never run on a text field.
        ASSERT_EQ(f.get_type(), VT_BYTE_ARRAY) << type;
        EXPECT_EQ(f.get_byte_vector(), (std::vector<std::uint8_t>{0, 1, 0, 255}));
        EXPECT_EQ(f.get_size(), 4u);
    }
}

// The server's geometry (SRID, then WKB) becomes EWKB: the SRID joins the type word in the
// WKB's own byte order; SRID 0 leaves the plain WKB. The way back gives the same parts.
TEST(sql_values, geometry_becomes_ewkb_and_back)
{
    // One geometry input: a label for SCOPED_TRACE, the raw value, and the hex EWKB expected back.
    struct geometry_case {
        const char* what;
        std::string value;  // as the server sends it
        const char* ewkb;   // nullptr: not a geometry, the row fails
    };
    // Both points need the explicit length 21, since the literals hold zero bytes that would end a
    // plain C string.
    const std::string point_le("\x01\x01\x00\x00\x00" "\x00\x00\x00\x00\x00\x00\xF0\x3F" "\x00\x00\x00\x00\x00\x00\x00\x40", 21);
    const std::string point_be("\x00\x00\x00\x00\x01" "\x3F\xF0\x00\x00\x00\x00\x00\x00" "\x40\x00\x00\x00\x00\x00\x00\x00", 21);
    // The two failing rows break the value in different ways: one has only a single byte after the
    // 4-byte SRID, the other puts 7 where the byte-order byte must be 0 or 1.
    const geometry_case cases[] = {
        {"srid 4326", std::string("\xE6\x10\x00\x00", 4) + point_le, "0101000020E6100000000000000000F03F0000000000000040"},
        {"srid 0", std::string(4, '\0') + point_le, "0101000000000000000000F03F0000000000000040"},
        {"big-endian", std::string("\x11\x0F\x00\x00", 4) + point_be, "002000000100000F11" "3FF00000000000004000000000000000"},
        {"too short", std::string("\xE6\x10\x00\x00\x01", 5), nullptr},
        {"no byte order", std::string("\xE6\x10\x00\x00", 4) + "\x07" + point_le.substr(1), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Length 0 shows that the column's declared length plays no part in reading a geometry.
        MYSQL_FIELD f = field(MYSQL_TYPE_GEOMETRY, BINARY_FLAG, 63, 0);
        if (!c.ewkb) {
            EXPECT_THROW(read(f, c.value.data(), static_cast<unsigned long>(c.value.size())), sql_exception);
            continue;
        }
        auto v = read(f, c.value.data(), static_cast<unsigned long>(c.value.size()));
        // The EWKB comes back as hex text in a VT_BSTR field, not as a byte array.
        ASSERT_EQ(v.get_type(), VT_BSTR);
        EXPECT_EQ(v.to_string(), c.ewkb);
        std::string wkb;
        // Starting at 1, not 0, lets the SRID 0 row prove that sql_ewkb_hex_to_wkb writes the SRID
        // instead of leaving it as it was.
        std::uint32_t srid = 1;
        ASSERT_TRUE(sql_ewkb_hex_to_wkb(c.ewkb, wkb, srid));
        // Only the two low SRID bytes are combined, little-endian, which is enough for these rows:
        // 0xE6 | 0x10 << 8 = 4326, and 0x11 | 0x0F << 8 = 3857. The WKB returned is raw bytes,
        // compared with the input minus its 4-byte SRID.
        EXPECT_EQ(std::to_string(srid) + ":" + wkb, std::to_string((c.value[0] & 0xFF) | (c.value[1] & 0xFF) << 8) + ":" +
                                                        c.value.substr(4));
    }
    std::string wkb;
    std::uint32_t srid = 0;
    // Text that is not hex EWKB makes the conversion return false rather than throw.
    EXPECT_FALSE(sql_ewkb_hex_to_wkb("POINT(1 2)", wkb, srid));
}

// A value the model has no form for is replaced, never refused: what it reads as, how the
// reader names the replacement, and the value as the source holds it.
struct replaced_case {
    enum_field_types type;  // MYSQL_TYPE_NULL: a checked text column; MYSQL_TYPE_VAR_STRING: utf8mb4 text
    const char* value;
    std::size_t length;       // 0: strlen
    const char* reads_as;     // nullptr: empty (NULL)
    udb_replacement why;
    const char* held;         // the value the report names
};

// Prints the raw value, which may hold bytes that are not UTF-8.
std::ostream& operator<<(std::ostream& os, const replaced_case& c) { return os << c.value; }

class sql_replaced_values : public ::testing::TestWithParam<replaced_case> {};

TEST_P(sql_replaced_values, read_as_null_or_as_the_server_sends_them)
{
    engine();
    const auto& c = GetParam();
    // MYSQL_TYPE_NULL is only a marker for a hand-built checked_text plan; other types get a real
    // plan, with blob-to-text passed as false.
    sql_column_plan plan;
    if (c.type == MYSQL_TYPE_NULL) {
        plan.name = L"a";
        plan.path = sql_value_path::checked_text;
    } else if (c.type == MYSQL_TYPE_VAR_STRING) {
        plan = sql_plan_for_field(field(c.type, 0, 45), false);
    } else {
        plan = sql_plan_for_field(field(c.type, BINARY_FLAG, 63), false);
    }
    udb_field out;
    // Preset to "(none)" so the rows without a replacement prove that sql_read_value leaves the
    // held text untouched.
    std::string held = "(none)";
    // A row length of 0 means strlen, which is enough because no value in the table has a zero
    // byte.
    const std::size_t length = c.length ? c.length : std::strlen(c.value);
    EXPECT_EQ(sql_read_value(plan, c.value, length, out, &held), c.why);
    if (c.reads_as) {
        EXPECT_EQ(out.to_string(), c.reads_as);
    } else {
        EXPECT_TRUE(out.is_empty()) << out.to_string();
    }
    EXPECT_EQ(held, c.held);
}

// A time exactly at the end of the day stays its own text "24:00:00" without the date prefix,
// while 23:59:59 gets the "0000-00-00 " prefix. In the "!" form the hex before the blank becomes
// the held value with a 0x prefix, and the text after it is what is read. The held value is always
// the whole value in uppercase hex, not only its bad bytes. A cut-off sequence such as E2 82 gives
// one '?' per byte, while an overlong C0 AF or a sequence above U+10FFFF gives a single '?'.
INSTANTIATE_TEST_SUITE_P(
    cases, sql_replaced_values,
    ::testing::Values(
        replaced_case{MYSQL_TYPE_DATE, "2020-01-02", 0, "2020-01-02", udb_replacement::none, "(none)"},
        replaced_case{MYSQL_TYPE_DATE, "2024-02-29", 0, "2024-02-29", udb_replacement::none, "(none)"},
        // The all-zero date means "no date".
        replaced_case{MYSQL_TYPE_DATE, "0000-00-00", 0, nullptr, udb_replacement::zero_date, "0000-00-00"},
        replaced_case{MYSQL_TYPE_DATETIME, "0000-00-00 00:00:00.000000", 0, nullptr, udb_replacement::zero_date,
                      "0000-00-00 00:00:00.000000"},
        // These hold a date no calendar (and PostgreSQL) has.
        replaced_case{MYSQL_TYPE_DATE, "2024-00-15", 0, nullptr, udb_replacement::no_calendar_date, "2024-00-15"},
        replaced_case{MYSQL_TYPE_DATE, "2024-05-00", 0, nullptr, udb_replacement::no_calendar_date, "2024-05-00"},
        replaced_case{MYSQL_TYPE_DATE, "0000-01-01", 0, nullptr, udb_replacement::no_calendar_date, "0000-01-01"},
        replaced_case{MYSQL_TYPE_DATE, "2023-02-29", 0, nullptr, udb_replacement::no_calendar_date,
                      "2023-02-29"},  // ALLOW_INVALID_DATES
        replaced_case{MYSQL_TYPE_DATETIME, "0000-12-31 10:00:00.500000", 0, nullptr,
                      udb_replacement::no_calendar_date, "0000-12-31 10:00:00.500000"},
        replaced_case{MYSQL_TYPE_TIMESTAMP, "2024-00-00 10:00:00", 0, nullptr, udb_replacement::no_calendar_date,
                      "2024-00-00 10:00:00"},
        // A time of day, the end of the day included (as its text); beyond a day none.
        replaced_case{MYSQL_TYPE_TIME, "23:59:59", 0, "0000-00-00 23:59:59", udb_replacement::none, "(none)"},
        replaced_case{MYSQL_TYPE_TIME, "24:00:00.000000", 0, "24:00:00", udb_replacement::none, "(none)"},
        replaced_case{MYSQL_TYPE_TIME, "24:00:00.000001", 0, nullptr, udb_replacement::time_beyond_day,
                      "24:00:00.000001"},
        replaced_case{MYSQL_TYPE_TIME, "838:59:59", 0, nullptr, udb_replacement::time_beyond_day, "838:59:59"},
        replaced_case{MYSQL_TYPE_TIME, "-00:00:01", 0, nullptr, udb_replacement::time_beyond_day, "-00:00:01"},
        replaced_case{MYSQL_TYPE_TIME, "-838:59:59", 0, nullptr, udb_replacement::time_beyond_day, "-838:59:59"},
        // A checked text: "=" and the text, or "!", its bytes, a blank and the text the server
        // sends; a lone surrogate (UCS-2, UTF-32) passes the server's check but is no UTF-8.
        replaced_case{MYSQL_TYPE_NULL, "=A?b", 0, "A?b", udb_replacement::none, "(none)"},
        replaced_case{MYSQL_TYPE_NULL, "!41A380 A?", 0, "A?", udb_replacement::text_without_utf8, "0x41A380"},
        replaced_case{MYSQL_TYPE_NULL, "!80 ", 0, "", udb_replacement::text_without_utf8, "0x80"},
        replaced_case{MYSQL_TYPE_NULL, "=A\xED\xA0\x80" "b", 0, "A?b", udb_replacement::text_without_utf8,
                      "0x41EDA08062"},
        replaced_case{MYSQL_TYPE_NULL, "=\xF4\x90\x80\x80\xC3", 0, "??", udb_replacement::text_without_utf8,
                      "0xF4908080C3"},
        // utf8mb3 and utf8mb4 columns read as they come take bytes that are no UTF-8 too (MariaDB
        // stores surrogates): each such sequence a '?', as in a checked text. A U+FFFD the column
        // holds is a character like any other.
        replaced_case{MYSQL_TYPE_VAR_STRING, "plain \xC3\xA9\xF0\x9F\x98\x80", 0, "plain \xC3\xA9\xF0\x9F\x98\x80",
                      udb_replacement::none, "(none)"},
        replaced_case{MYSQL_TYPE_VAR_STRING, "\xEF\xBF\xBD", 0, "\xEF\xBF\xBD", udb_replacement::none, "(none)"},
        replaced_case{MYSQL_TYPE_VAR_STRING, "\xED\xA0\xBD\xED\xB8\x80", 0, "??", udb_replacement::text_without_utf8,
                      "0xEDA0BDEDB880"},
        replaced_case{MYSQL_TYPE_VAR_STRING, "sixteen ascii bytes, then \xC0\xAF", 0, "sixteen ascii bytes, then ?",
                      udb_replacement::text_without_utf8,
                      "0x7369787465656E2061736369692062797465732C207468656E20C0AF"},
        replaced_case{MYSQL_TYPE_VAR_STRING, "x\xE2\x82", 0, "x??", udb_replacement::text_without_utf8, "0x78E282"},
        replaced_case{MYSQL_TYPE_VAR_STRING, "\xF4\x90\x80\x80", 0, "?", udb_replacement::text_without_utf8,
                      "0xF4908080"}));

// The name test ignores case, since "UTF8MB3" counts as whole just as "utf8mb4" does.
TEST(sql_values, charsets_that_may_lose_bytes)
{
    EXPECT_TRUE(sql_charset_may_lose_bytes("ascii"));
    EXPECT_TRUE(sql_charset_may_lose_bytes("sjis"));
    for (const char* whole : {"utf8mb4", "UTF8MB3", "latin1", "binary", ""}) EXPECT_FALSE(sql_charset_may_lose_bytes(whole)) << whole;
}

TEST(sql_values, text_is_utf8_with_four_byte_characters)
{
    // A 1-byte, a 2-byte and a 4-byte UTF-8 character, 7 bytes in all.
    const char* v = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e acute, grinning face
    auto f = read(field(MYSQL_TYPE_VAR_STRING, 0, 45, 40), v);
    ASSERT_EQ(f.get_type(), VT_BSTR);
    EXPECT_EQ(f.get_wstring(), std::wstring(L"a\u00E9\U0001F600"));
    // The size is the UTF-8 byte count, 1 + 2 + 4 = 7, not the 3 characters or the length of the
    // wide string.
    EXPECT_EQ(f.get_size(), 7u);
}

TEST(sql_values, null_is_empty_with_size_zero)
{
    for (auto type : {MYSQL_TYPE_LONG, MYSQL_TYPE_VAR_STRING, MYSQL_TYPE_BLOB, MYSQL_TYPE_DATETIME}) {
        // A null pointer with length 0 is SQL NULL for numeric, text, blob and date columns alike.
        auto f = read(field(type, 0, 45, 10), nullptr, 0);
        EXPECT_TRUE(f.is_empty()) << type;
        EXPECT_EQ(f.get_size(), 0u);
    }
}

TEST(sql_values, numbers_by_kind)
{
    // Both 64-bit extremes must come through exactly, which rules out any detour through double.
    EXPECT_EQ(read(field(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG), "18446744073709551615").uhyper_value,
              18446744073709551615ull);
    EXPECT_EQ(read(field(MYSQL_TYPE_LONGLONG), "-9223372036854775808").hyper_value, INT64_MIN);
    EXPECT_EQ(read(field(MYSQL_TYPE_TINY), "-128").to_string(), "-128");
    // Length 67 is the whole text: a sign, 35 integer digits, a point and 30 fraction digits. The
    // decimal keeps every one of them, beyond what a double could hold.
    auto d = read(field(MYSQL_TYPE_NEWDECIMAL, 0, 63, 67), "-12345678901234567890123456789012345.123456789012345678901234567890");
    EXPECT_EQ(d.get_type(), VT_DECIMAL);
    EXPECT_EQ(d.to_string(), "-12345678901234567890123456789012345.123456789012345678901234567890");
    EXPECT_DOUBLE_EQ(read(field(MYSQL_TYPE_DOUBLE), "1.5e-10").get_double(), 1.5e-10);
}

TEST(sql_values, time_in_day)
{
    EXPECT_TRUE(sql_time_in_day("00:00:00"));
    EXPECT_TRUE(sql_time_in_day("12:00:00.500000"));
    // Hours above 23 fall outside a day.
    EXPECT_FALSE(sql_time_in_day("100:00:00"));
}

// A table column's declared kind overrides the result column's type: a FLOAT result read into a
// VT_DECIMAL column stays decimal, and a blob without BINARY_FLAG read into a VT_BSTR column is
// text.
TEST(sql_values, table_column_kind_decides_over_the_result_column)
{
    t_ftd dec(7, L"f", VT_DECIMAL, false, false);
    udb_field out;
    sql_read_value(sql_plan_for_column(dec, field(MYSQL_TYPE_FLOAT), false), "12.50", 5, out);
    EXPECT_EQ(out.get_type(), VT_DECIMAL);
    t_ftd text(10, L"t", VT_BSTR, false, false);
    sql_read_value(sql_plan_for_column(text, field(MYSQL_TYPE_BLOB, 0, 45), false), "abc", 3, out);
    EXPECT_EQ(out.get_type(), VT_BSTR);
}

// One row of the type-text table: the column's kind, size, precision, scale, sub value and
// default, and the type text expected for them.
struct native_case {
    VARTYPE kind;
    std::uint32_t size;
    std::int32_t precision, scale, sub;
    const wchar_t* def;
    const wchar_t* text;
};

// Prints only kind and size, which tell most rows apart.
std::ostream& operator<<(std::ostream& os, const native_case& c) { return os << c.kind << "/" << c.size; }

class sql_native_types : public ::testing::TestWithParam<native_case> {};

TEST_P(sql_native_types, column_type_text)
{
    engine();
    const auto& c = GetParam();
    // A null def gives the column an empty default.
    t_ftd col(c.size, L"c", c.kind, false, false, c.def ? ole_variant(c.def) : ole_variant(), c.sub);
    // Precision and scale are not constructor arguments, so they are set afterwards, before the
    // type text is built.
    col.precision = c.precision;
    col.scale = c.scale;
    EXPECT_EQ(get_sql_native_type2(col), c.text);
}

// The text grows with the size: VARCHAR up to 21845, MEDIUMTEXT from 21846, and LONGTEXT when the
// size is 0. VARBINARY goes up to 255, then BLOB, and MEDIUMBLOB at 65536. A decimal with
// precision 0 becomes DOUBLE. A date with sub 1 and default now() becomes TIMESTAMP; otherwise it
// is CHAR(19).
INSTANTIATE_TEST_SUITE_P(
    table, sql_native_types,
    ::testing::Values(native_case{VT_BSTR, 21845, 0, 0, 0, nullptr, L"VARCHAR(21845)"},
                      native_case{VT_BSTR, 21846, 0, 0, 0, nullptr, L"MEDIUMTEXT"},
                      native_case{VT_BSTR, 0, 0, 0, 0, nullptr, L"LONGTEXT"},
                      native_case{VT_BSTR, 10, 0, 0, 16, nullptr, L"CHAR(10)"},
                      native_case{VT_BYTE_ARRAY, 255, 0, 0, 0, nullptr, L"VARBINARY(255)"},
                      native_case{VT_BYTE_ARRAY, 256, 0, 0, 0, nullptr, L"BLOB"},
                      native_case{VT_BYTE_ARRAY, 65536, 0, 0, 0, nullptr, L"MEDIUMBLOB"},
                      native_case{VT_DECIMAL, 0, 10, 2, 0, nullptr, L"DECIMAL(10,2)"},
                      native_case{VT_DECIMAL, 0, 0, 0, 0, nullptr, L"DOUBLE"},
                      native_case{VT_DATE, 0, 0, 0, 1, L"now()", L"TIMESTAMP"},
                      native_case{VT_DATE, 0, 0, 0, 0, nullptr, L"CHAR(19)"},
                      native_case{VT_UI8, 0, 0, 0, 0, nullptr, L"BIGINT UNSIGNED"},
                      native_case{VT_BOOL, 0, 0, 0, 0, nullptr, L"TINYINT(1)"}));

TEST(sql_native_types, unknown_type_number)
{
    // A type number with no name gives the placeholder text, not an exception.
    EXPECT_EQ(get_mysql_type_name(28), L"<Unknown type>");
    EXPECT_EQ(get_mysql_type_name(15), L"VARCHAR");
}
