// Value texts for COPY fields and SQL literals: the rules by destination column, and values
// arriving intact on the server through both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// pqxx::tablewriter is deprecated in libpqxx 6.4 but is the raw-line COPY writer the live side uses.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <pqxx/pqxx>
#include <pqxx/tablewriter>

#include "TK/ole_date.h"
#include "TK/ole_variant.h"
#include "TK/tk_exception.h"
#include "TK/tk_strings.h"
#include "UDB/udb_field.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_value_text.h"
#include "platform/pf_text.h"
#include "support/pg_scratch_db.h"
#include "support/mysql_date_texts.h"
#include "support/test_env.h"

namespace {

// Checks the text that to_pgs_str2, pgs_append_copy_value and pgs_append_sql_value produce for one
// value and one destination column, in both the COPY field form and the SQL literal form.
// Table-driven suites pair an input text or ole_variant with a VARTYPE and subtype and with the
// two expected outputs. The append tests start from a non-empty buffer, so every writer must
// append rather than assign. Further tests cover zero-character refusal, to_pgs_str on a
// udb_field, and a live PostgreSQL round trip that loads one row by COPY and one by INSERT and
// compares what the server stored. The last two tests require a value kept as UTF-8, or as a
// MySQL-form date text, to write exactly what its wide or generally parsed counterpart writes.
struct text_case {
    const char* name;
    std::wstring text;
    VARTYPE vt;
    std::uint32_t subtype;
    std::string copy;
    std::string sql;
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const text_case& c) { return os << c.name; }

// Value-parameterized fixture: copy_field_and_sql_literal runs once for each text_case in the
// instantiation below.
class value_text_rules : public ::testing::TestWithParam<text_case> {};

TEST_P(value_text_rules, copy_field_and_sql_literal)
{
    const auto& c = GetParam();
    // The last argument false gives the COPY field and true the SQL literal, as the expected copy
    // and sql columns show. Both results are wide strings, so they are converted to UTF-8 before
    // being compared with the narrow expectations.
    EXPECT_EQ(tk_unicode_to_utf8(to_pgs_str2(c.text, c.vt, c.subtype, false)), c.copy);
    // The cases show the split between the two forms. A tab becomes backslash-t in COPY but stays
    // a raw tab inside the quotes of the SQL literal. A backslash is doubled in COPY but not in
    // SQL, which holds only with standard_conforming_strings on, as the server test sets. Numbers
    // go bare (12.50, -1.5E+10), but NaN is quoted because PostgreSQL takes it only as a string
    // literal.
    EXPECT_EQ(tk_unicode_to_utf8(to_pgs_str2(c.text, c.vt, c.subtype, true)), c.sql);
}

// The naming lambda makes each case's name its test name, so names must be unique and use only
// letters, digits and underscores. Boolean text is read by value as well as by word: "-1" gives t,
// and "0.00" gives f.
INSTANTIATE_TEST_SUITE_P(
    cases, value_text_rules,
    ::testing::Values(
        text_case{"tab", L"a\tb", VT_BSTR, 0, "a\\tb", "'a\tb'"},
        text_case{"backslash", L"a\\b", VT_BSTR, 0, "a\\\\b", "'a\\b'"},
        // Carriage returns are data: kept, escaped in COPY.
        text_case{"cr_lf", L"a\r\nb", VT_BSTR, 0, "a\\r\\nb", "'a\r\nb'"},
        text_case{"apostrophe", L"O'Hara", VT_BSTR, 0, "O'Hara", "'O''Hara'"},
        text_case{"empty_text", L"", VT_BSTR, 0, "", "''"},
        text_case{"empty_integer", L"", VT_I4, 0, "\\N", "NULL"},
        text_case{"vt_null", L"x", VT_NULL, 0, "\\N", "NULL"},
        text_case{"bit_as_text", L"\x01rest", VT_BSTR, pgs_subtype::bit_text, "1", "'1'"},
        // Only a bit column reads U+0001 as 1: any other text keeps it.
        text_case{"u0001_in_plain_text", L"\x01starts with 0x01", VT_BSTR, 0, "\x01starts with 0x01",
                  "'\x01starts with 0x01'"},
        text_case{"u0001_in_uuid_text", L"\x01x", VT_BSTR, pgs_subtype::uuid, "\x01x", "'\x01x'"},
        text_case{"end_of_day_time", L"24:00:00", VT_DATE, pgs_subtype::time_only, "24:00:00", "'24:00:00'"},
        text_case{"utf8", L"\u00e9\u20ac", VT_BSTR, 0, "\xC3\xA9\xE2\x82\xAC", "'\xC3\xA9\xE2\x82\xAC'"},
        text_case{"bool_zero", L"0", VT_BOOL, 0, "f", "'f'"},
        text_case{"bool_one", L"1", VT_BOOL, 0, "t", "'t'"},
        text_case{"bool_minus_one", L"-1", VT_BOOL, 0, "t", "'t'"},
        text_case{"bool_True", L"True", VT_BOOL, 0, "t", "'t'"},
        text_case{"bool_false_word", L"false", VT_BOOL, 0, "f", "'f'"},
        text_case{"bool_decimal_zero", L"0.00", VT_BOOL, 0, "f", "'f'"},
        text_case{"date_invalid", L"2024-02-30", VT_DATE, 2, "\\N", "NULL"},
        text_case{"date_zero", L"0000-00-00", VT_DATE, 2, "\\N", "NULL"},
        text_case{"datetime_zero", L"0000-00-00 00:00:00", VT_DATE, 0, "\\N", "NULL"},
        text_case{"date_of_datetime", L"2024-01-31 13:14:15", VT_DATE, 2, "2024-01-31", "'2024-01-31'"},
        text_case{"timestamp_micro", L"2024-01-31 13:14:15.123456", VT_DATE, 0, "2024-01-31 13:14:15.123456",
                  "'2024-01-31 13:14:15.123456'"},
        text_case{"time", L"13:14:15", VT_DATE, 3, "13:14:15", "'13:14:15'"},
        text_case{"guid_braced", L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", VT_BSTR, 1,
                  "6F9619FF8B86D011B42D00C04FC964FF", "'6F9619FF8B86D011B42D00C04FC964FF'"},
        text_case{"guid_column_plain_text", L"not a guid", VT_BSTR, 1, "not a guid", "'not a guid'"},
        text_case{"bytea_hex", L"0x4142", VT_BYTE_ARRAY, 0, "\\\\x4142", "DECODE('4142','hex')"},
        text_case{"bytea_empty_hex", L"0x", VT_BLOB, 0, "\\\\x", "DECODE('','hex')"},
        // Text that is no hexadecimal form keeps its bytes rather than being emptied.
        text_case{"bytea_plain_text", L"0xZZ", VT_BYTE_ARRAY, 0, "\\\\x30785A5A", "DECODE('30785A5A','hex')"},
        text_case{"bytea_empty", L"", VT_BYTE_ARRAY, 0, "\\N", "NULL"},
        text_case{"decimal", L"12.50", VT_DECIMAL, 0, "12.50", "12.50"},
        text_case{"decimal_65_30", L"-12345678901234567890123456789012345.123456789012345678901234567890",
                  VT_DECIMAL, 0, "-12345678901234567890123456789012345.123456789012345678901234567890",
                  "-12345678901234567890123456789012345.123456789012345678901234567890"},
        // A text that is no number cannot break out of its place in a statement.
        text_case{"number_hostile", L"1); DROP TABLE t; --", VT_I4, 0, "1); DROP TABLE t; --",
                  "'1); DROP TABLE t; --'"},
        text_case{"number_nan", L"NaN", VT_R8, 0, "NaN", "'NaN'"},
        text_case{"number_exponent", L"-1.5E+10", VT_R8, 0, "-1.5E+10", "-1.5E+10"}),
    [](const auto& info) { return std::string(info.param.name); });

// Same shape as text_case, but the input is an ole_variant, so typed values such as integers,
// floats, dates and byte vectors reach the writers without first passing through text.
struct value_case {
    const char* name;
    ole_variant value;
    VARTYPE vt;
    std::uint32_t subtype;
    std::string copy;
    std::string sql;
};

// Prints the case name for gtest failure messages, as for text_case.
std::ostream& operator<<(std::ostream& os, const value_case& c) { return os << c.name; }

// Covers the extremes of each integer width, shortest round-trip float text, values whose own type
// differs from the column's, and empty versus absent values. An ole_variant() in a text column
// writes NULL, while an empty wstring writes an empty text.
std::vector<value_case> value_cases()
{
    // Worked float example: 0.1 reads back as the same double from one digit, but
    // 0.30000000000000004 needs all 17 significant digits, so the expected length varies. Infinity
    // is quoted in SQL as NaN is, while finite doubles stay bare. In a bool column the integer 2
    // gives t, so any nonzero integer counts as true.
    return {
        {"int", ole_variant(42), VT_I4, 0, "42", "42"},
        {"int_min", ole_variant(std::numeric_limits<int>::min()), VT_I4, 0, "-2147483648", "-2147483648"},
        {"ui8_max", ole_variant(std::numeric_limits<unsigned long long>::max()), VT_UI8, 0,
         "18446744073709551615", "18446744073709551615"},
        {"i8_min", ole_variant(std::numeric_limits<long long>::min()), VT_I8, 0, "-9223372036854775808",
         "-9223372036854775808"},
        // Floats in their shortest exact form, whatever the value layer's own text would round to.
        {"double", ole_variant(0.1), VT_R8, 0, "0.1", "0.1"},
        {"double_17_digits", ole_variant(0.30000000000000004), VT_R8, 0, "0.30000000000000004",
         "0.30000000000000004"},
        {"float", ole_variant(1.1f), VT_R4, 0, "1.1", "1.1"},
        {"double_inf", ole_variant(std::numeric_limits<double>::infinity()), VT_R8, 0, "Infinity", "'Infinity'"},
        {"empty_value_in_text_column", ole_variant(), VT_BSTR, 0, "\\N", "NULL"},
        {"empty_text_value", ole_variant(std::wstring()), VT_BSTR, 0, "", "''"},
        {"text_value", ole_variant(std::wstring(L"x\ty'z\\")), VT_BSTR, 0, "x\\ty'z\\\\", "'x\ty''z\\'"},
        {"int_in_text_column", ole_variant(7), VT_BSTR, 0, "7", "'7'"},
        // A float or a date into a text column keeps every digit, and a time no date part.
        {"float_in_text_column", ole_variant(1.17549435e-38f), VT_BSTR, 0, "1.1754944e-38", "'1.1754944e-38'"},
        {"double_in_text_column", ole_variant(0.1), VT_BSTR, 0, "0.1", "'0.1'"},
        {"time_in_text_column", ole_variant(ole_date::make(3, 0, 0, 0, 12, 34, 56, 789000)), VT_BSTR, 0,
         "12:34:56.789000", "'12:34:56.789000'"},
        {"kept_time_in_text_column", ole_variant::from_string("07:08:09.5", VT_DATE), VT_BSTR, 0,
         "07:08:09.500000", "'07:08:09.500000'"},
        // A text into a bytea column is its bytes, whatever it spells.
        {"hex_looking_text_in_bytea_column", ole_variant(std::wstring(L"0x41")), VT_BYTE_ARRAY, 0, "\\\\x30783431",
         "DECODE('30783431','hex')"},
        {"empty_text_in_bytea_column", ole_variant(std::wstring()), VT_BYTE_ARRAY, 0, "\\\\x", "DECODE('','hex')"},
        // A geometry held in bytea: the bytes of its EWKB, which the text gives in hexadecimal.
        {"ewkb_text_in_bytea_column", ole_variant(std::wstring(L"0101000020E6100000")), VT_BYTE_ARRAY, 2,
         "\\\\x0101000020E6100000", "DECODE('0101000020E6100000','hex')"},
        {"bool_value", ole_variant(true), VT_BOOL, 0, "t", "'t'"},
        {"int_zero_in_bool_column", ole_variant(0), VT_BOOL, 0, "f", "'f'"},
        {"int_two_in_bool_column", ole_variant(2), VT_BOOL, 0, "t", "'t'"},
        {"bytes", ole_variant(std::vector<std::uint8_t>{0x00, 0x01, 0xFF}), VT_BYTE_ARRAY, 0, "\\\\x0001FF",
         "DECODE('0001FF','hex')"},
        {"date_value_as_date", ole_variant(ole_date::make(1, 2024, 2, 29, 23, 59, 58, 123456)), VT_DATE, 2,
         "2024-02-29", "'2024-02-29'"},
        {"date_value_as_timestamp", ole_variant(ole_date::make(1, 2024, 2, 29, 23, 59, 58, 123456)), VT_DATE, 0,
         "2024-02-29 23:59:58.123456", "'2024-02-29 23:59:58.123456'"},
        // The last microsecond of the range is kept, never rounded into year 10000.
        {"date_value_last_microsecond", ole_variant(ole_date::make(1, 9999, 12, 31, 23, 59, 59, 999999)), VT_DATE, 1,
         "9999-12-31 23:59:59.999999", "'9999-12-31 23:59:59.999999'"},
        {"date_value_invalid", ole_variant(ole_date::make(1, 2023, 2, 29)), VT_DATE, 0, "\\N", "NULL"},
        {"anything_in_null_column", ole_variant(5), VT_NULL, 0, "\\N", "NULL"},
    };
}

// Fixture for the typed-value cases from value_cases().
class value_rules : public ::testing::TestWithParam<value_case> {};

TEST_P(value_rules, appended_after_what_the_buffer_holds)
{
    const auto& c = GetParam();
    // One column description feeds both writers, so the COPY and SQL forms of a case follow the
    // same rules.
    auto col = pgs_make_value_column(c.vt, c.subtype);
    // The buffer already holds text, so the check fails if a writer clears or overwrites it
    // instead of appending after it.
    std::string line = "x\t";
    pgs_append_copy_value(line, c.value, col);
    EXPECT_EQ(line, "x\t" + c.copy);
    std::string stmt = "VALUES (";
    pgs_append_sql_value(stmt, c.value, col);
    EXPECT_EQ(stmt, "VALUES (" + c.sql);
}

// ValuesIn calls value_cases() when the suite is registered; the name lambda works as in the text
// suite.
INSTANTIATE_TEST_SUITE_P(cases, value_rules, ::testing::ValuesIn(value_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(pgs_value_text, field_literal_uses_the_fields_own_kind)
{
    // to_pgs_str takes only the field, so the literal's form comes from the field itself. Its text
    // is quoted with the apostrophe doubled, its integer goes bare, and its empty value becomes
    // NULL.
    udb_field text(L"c", 10, ole_variant(std::wstring(L"it's")));
    EXPECT_EQ(to_pgs_str(&text), L"'it''s'");
    udb_field number(L"n", 4, ole_variant(12));
    EXPECT_EQ(to_pgs_str(&number), L"12");
    udb_field empty(L"e", 4, ole_variant());
    EXPECT_EQ(to_pgs_str(&empty), L"NULL");
    // A key literal equals the stored text: a GUID-like text is not rewritten.
    udb_field guid_text(L"g", 38, ole_variant(std::wstring(L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")));
    // Contrast guid_braced in the column rules, where a braced GUID bound for a uuid column loses
    // its braces and dashes; a field's own text is kept whole.
    EXPECT_EQ(to_pgs_str(&guid_text), L"'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'");
    udb_field when(L"w", 0, ole_variant(ole_date::make(1, 2024, 5, 6, 7, 8, 9)));
    // A date without fractional seconds is written with no fraction part, unlike the six-digit
    // fractions of the column tests.
    EXPECT_EQ(to_pgs_str(&when), L"'2024-05-06 07:08:09'");
    udb_field time_of_day(L"t", 0, ole_variant(ole_date::make(3, 0, 0, 0, 0, 0, 0)));
    // The value made with 3 as the first make argument writes only its time, even at midnight, so
    // a zero time is neither dropped nor turned into NULL.
    EXPECT_EQ(to_pgs_str(&time_of_day), L"'00:00:00'");
    // A null field pointer is refused by throwing tk_mail_assertion rather than by returning some
    // literal.
    EXPECT_THROW(to_pgs_str(nullptr), tk_mail_assertion);
}

// PostgreSQL text cannot hold U+0000: such a value fails, naming the column, wherever its text
// would be written; binary columns and kinds that never write the text take it.
TEST(pgs_value_text, zero_character_in_a_text_value_is_refused_where_the_text_would_be_written)
{
    // The explicit length of 10 keeps the embedded U+0000 and the text after it; built from the
    // literal alone, the string would stop at the zero.
    const std::wstring zero(L"it's\0zero", 10);
    struct zero_case {
        const char* name;
        ole_variant value;
        VARTYPE vt;
        std::uint32_t subtype;
        bool refused;
    };
    // refused is expected true for the text, uuid and number columns. It is false for a bytea
    // column, a byte-vector value, a date column and an absent value. The zero is placed in the
    // middle, at the end, and alone, so no position escapes the check.
    const std::vector<zero_case> cases = {
        {"text", ole_variant(zero), VT_BSTR, 0, true},
        {"text_only_zero", ole_variant(std::wstring(1, L'\0')), VT_BSTR, 0, true},
        {"text_zero_at_end", ole_variant(std::wstring(L"abc") + L'\0'), VT_BSTR, 0, true},
        {"uuid", ole_variant(zero), VT_BSTR, 1, true},
        {"number", ole_variant(std::wstring(L"12\0", 3)), VT_I4, 0, true},
        {"text_without_zero", ole_variant(std::wstring(L"it's")), VT_BSTR, 0, false},
        {"bytea_takes_any_byte", ole_variant(zero), VT_BYTE_ARRAY, 0, false},
        {"bytes_value", ole_variant(std::vector<std::uint8_t>{0, 0}), VT_BSTR, 0, false},
        {"date_column", ole_variant(zero), VT_DATE, 0, false},
        {"null_value", ole_variant(), VT_BSTR, 0, false},
    };
    // Each case checks both the predicate and the throwing check, so the two must agree on every
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto col = pgs_make_value_column(c.vt, c.subtype);
        EXPECT_EQ(pgs_has_zero_char(c.value, col), c.refused);
        if (!c.refused) {
            EXPECT_NO_THROW(pgs_check_zero_char(c.value, col, "Column \"body\""));
            continue;
        }
        try {
            pgs_check_zero_char(c.value, col, "Column \"body\"");
            ADD_FAILURE() << "not refused";
        } catch (const pgs_exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Column \"body\" contains a zero character, which PostgreSQL text cannot hold");
            EXPECT_EQ(e.get_level(), 0);
        }
    }
}

// Values written by the same rules through COPY and through INSERT arrive the same and intact.
TEST(pgs_value_text_server, copy_and_insert_store_the_same_values)
{
    // Needs a reachable PostgreSQL server; the scratch database gives this test its own place for
    // table v.
    test_env::pg_scratch_db db("qt_values");

    // Each entry becomes one table column. The COPY row gets id 1 and the INSERT row id 2, and
    // both rows are checked against the same expected text.
    struct column {
        const char* name;
        const char* type;
        VARTYPE vt;
        std::uint32_t subtype;
        ole_variant value;
        const char* expected;  // ::text of the stored value; nullptr: NULL
    };
    // t_hostile mixes the characters COPY treats specially, including a literal backslash-N that
    // must stay text and not read as NULL. The expected texts are the server's own ::text output:
    // uuid comes back lower-case with dashes, bytea as lower-case hex after \x, booleans as true
    // and false, and the time's .5 without trailing zeros.
    std::vector<column> columns = {
        {"t_hostile", "text", VT_BSTR, 0, ole_variant(std::wstring(L"tab\there\\ cr\r\nlf 'q' \"d\" \\N")),
         "tab\there\\ cr\r\nlf 'q' \"d\" \\N"},
        {"t_empty", "text", VT_BSTR, 0, ole_variant(std::wstring()), ""},
        {"t_null", "text", VT_BSTR, 0, ole_variant(), nullptr},
        {"t_unicode", "varchar(10)", VT_BSTR, 0, ole_variant(std::wstring(L"\u00e9\u20ac\U0001F600")),
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"n_big", "numeric(65,30)", VT_DECIMAL, 0,
         ole_variant(std::wstring(L"12345678901234567890123456789012345.123456789012345678901234567890")),
         "12345678901234567890123456789012345.123456789012345678901234567890"},
        {"n_ui8", "numeric(20)", VT_UI8, 0, ole_variant(std::numeric_limits<unsigned long long>::max()),
         "18446744073709551615"},
        {"f_double", "double precision", VT_R8, 0, ole_variant(0.30000000000000004), "0.30000000000000004"},
        {"b_true", "boolean", VT_BOOL, 0, ole_variant(true), "true"},
        {"b_false", "boolean", VT_BOOL, 0, ole_variant(0), "false"},
        {"d_zero", "date", VT_DATE, 2, ole_variant(std::wstring(L"0000-00-00")), nullptr},
        {"ts_micro", "timestamp(6)", VT_DATE, 0, ole_variant(std::wstring(L"2024-02-29 23:59:58.000001")),
         "2024-02-29 23:59:58.000001"},
        {"ts_zero", "timestamp(6)", VT_DATE, 0, ole_variant(std::wstring(L"0000-00-00 00:00:00")), nullptr},
        {"tm", "time", VT_DATE, 3, ole_variant(std::wstring(L"07:08:09.5")), "07:08:09.5"},
        {"by_zeros", "bytea", VT_BYTE_ARRAY, 0,
         ole_variant(std::vector<std::uint8_t>{0x00, 0x5C, 0x0A, 0x0D, 0x09, 0x27, 0x00}), "\\x005c0a0d092700"},
        {"u", "uuid", VT_BSTR, 1, ole_variant(std::wstring(L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")),
         "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
    };

    pqxx::connection conn(db.conninfo());
    // The transaction is never committed, so table v exists only inside it and is discarded when
    // tx goes out of scope.
    pqxx::work tx(conn);
    // A backslash inside '...' is an ordinary character only with this setting on, and the SQL
    // literals written by pgs_append_sql_value rely on that.
    tx.exec("SET standard_conforming_strings = on");
    // Columns are added in list order after id, and names collects the same order for the INSERT
    // column list, so field positions line up in both statements.
    std::string create = "CREATE TABLE v (id int";
    std::string names;
    for (const auto& c : columns) {
        create += std::string(", ") + c.name + " " + c.type;
        names += std::string(", ") + c.name;
    }
    tx.exec(create + ")");

    // line is one COPY text line of tab-separated fields starting with id 1; insert starts its
    // VALUES with id 2. Each loop step appends to both, keeping field i aligned with column i.
    std::string line = "1";
    std::string insert = "INSERT INTO v (id" + names + ") VALUES (2";
    for (const auto& c : columns) {
        auto col = pgs_make_value_column(c.vt, c.subtype);
        line += '\t';
        pgs_append_copy_value(line, c.value, col);
        insert += ", ";
        pgs_append_sql_value(insert, c.value, col);
    }
    insert += ")";
    {
        // write_raw_line sends the line as already-escaped COPY text, so the server parses exactly
        // the escapes pgs_append_copy_value produced. complete() ends the COPY before tx runs the
        // INSERT, since libpqxx allows no other statement while a tablewriter is open.
        pqxx::tablewriter w(tx, "v");
        w.write_raw_line(line);
        w.complete();
    }
    tx.exec(insert);

    std::string select = "SELECT id";
    // Reading every column back as ::text compares against the server's own output form rather
    // than against libpqxx type conversions.
    for (const auto& c : columns) select += std::string(", ") + c.name + "::text";
    auto r = tx.exec(select + " FROM v ORDER BY id");
    // Stops here if either write failed to store its row.
    ASSERT_EQ(r.size(), 2u);
    for (int row = 0; row < 2; ++row) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            SCOPED_TRACE(std::string(columns[i].name) + (row == 0 ? " by COPY" : " by INSERT"));
            // Adding 1 skips the id column; ORDER BY id makes row 0 the COPY row and row 1 the
            // INSERT row.
            const auto& f = r[row][static_cast<int>(i) + 1];
            if (!columns[i].expected) {
                EXPECT_TRUE(f.is_null());
            } else {
                ASSERT_FALSE(f.is_null());
                EXPECT_EQ(f.as<std::string>(), columns[i].expected);
            }
        }
    }
}

}  // namespace

namespace {

// Text read from the source is kept as its UTF-8; whatever the column, it must be written
// exactly as the same text given in wide form, and refused alike.
TEST(pgs_value_text, text_kept_as_utf8_writes_what_wide_text_writes)
{
    // Includes empty text, control characters, multibyte UTF-8, texts that look like numbers, hex,
    // dates, booleans and a GUID, and one with an embedded zero given an explicit length of 11.
    // Every column kind's parsing rule thus sees kept UTF-8.
    const std::vector<std::string> texts = {
        "", "plain", "tab\there\nnl\rcr \\ back", "it's", "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80", "\x01",
        "\x01tail", "12.50", "-7", "1e3", "NaN", "0x41FF", "2024-02-29 10:11:12", "0000-00-00", "true", "off",
        "6F9619FF-8B86-D011-B42D-00C04FC964FF", std::string("zero\0inside", 11)};
    // One column per kind whose writer treats text differently: plain and bit text, integer,
    // decimal, boolean, date, bytea and uuid.
    const std::vector<pgs_value_column> columns = {
        pgs_make_value_column(VT_BSTR, 0),       pgs_make_value_column(VT_BSTR, pgs_subtype::bit_text),
        pgs_make_value_column(VT_I4, 0),         pgs_make_value_column(VT_DECIMAL, 0),
        pgs_make_value_column(VT_BOOL, 0),       pgs_make_value_column(VT_DATE, 0),
        pgs_make_value_column(VT_BYTE_ARRAY, 0), pgs_make_value_column(VT_BSTR, pgs_subtype::uuid),
    };
    for (const std::string& text : texts) {
        // An ole_variant built from std::string keeps the UTF-8 itself, as the non-null
        // utf8_text() shows, while the wide one keeps none. The two asserts make sure each
        // comparison really sets one storage form against the other.
        const ole_variant kept(text);
        ASSERT_NE(kept.utf8_text(), nullptr) << text;
        const ole_variant wide(pf_utf8_to_wide(text));
        ASSERT_EQ(wide.utf8_text(), nullptr);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            SCOPED_TRACE("text '" + text + "', column " + std::to_string(c));
            // Refusal must match as well, so kept text with a zero is refused exactly where the
            // wide text is.
            EXPECT_EQ(pgs_has_zero_char(kept, columns[c]), pgs_has_zero_char(wide, columns[c]));
            std::string a, b;
            pgs_append_copy_value(a, kept, columns[c]);
            pgs_append_copy_value(b, wide, columns[c]);
            EXPECT_EQ(a, b);
            // Cleared so the SQL outputs are compared alone, not behind the COPY text.
            a.clear();
            b.clear();
            pgs_append_sql_value(a, kept, columns[c]);
            pgs_append_sql_value(b, wide, columns[c]);
            EXPECT_EQ(a, b);
        }
    }
}

// A date read from one of the forms MySQL writes keeps its printed form; whatever the column's
// date kind, it must be written exactly as the same date made by the general parser, and a
// field moved or copied from it writes the same again.
TEST(pgs_value_text, date_kept_in_its_mysql_form_writes_what_the_date_writes)
{
    // Covers each date kind, including combined subtype flags, plus a text column that receives
    // the date as text.
    const std::vector<pgs_value_column> columns = {
        pgs_make_value_column(VT_DATE, 0),
        pgs_make_value_column(VT_DATE, pgs_subtype::date_time),
        pgs_make_value_column(VT_DATE, pgs_subtype::date_only),
        pgs_make_value_column(VT_DATE, pgs_subtype::time_only),
        pgs_make_value_column(VT_DATE, pgs_subtype::date_time | pgs_subtype::time_zone),
        pgs_make_value_column(VT_DATE, pgs_subtype::date_only | pgs_subtype::current_moment),
        pgs_make_value_column(VT_BSTR, 0),
    };
    // Counts parsed texts that kept their MySQL form. More than 1000 must have done so, so the
    // loop cannot pass by comparing only plain parsed dates.
    int kept_forms = 0;
    for (const std::string& text : test_env::mysql_like_date_texts()) {
        // from_string with VT_DATE may keep the input text, shown by a non-null date_text(); the
        // general ole_date parse must never keep it.
        const ole_variant read = ole_variant::from_string(text, VT_DATE);
        const ole_date general_date(text);
        // A text the general parser rejects becomes an empty variant, so the read value must then
        // have the same empty type.
        const ole_variant general = general_date.is_valid() ? ole_variant(general_date) : ole_variant();
        ASSERT_EQ(general.date_text(), nullptr);
        kept_forms += read.date_text() != nullptr;
        SCOPED_TRACE("date '" + text + "'");
        ASSERT_EQ(read.get_vt(), general.get_vt());
        EXPECT_TRUE(read.get_date() == general.get_date());
        // The stored date member is compared directly as well, so keeping the text cannot shift
        // the numeric date.
        EXPECT_EQ(read.src.date, general.src.date);
        EXPECT_EQ(read.to_string(), general.to_string());
        EXPECT_EQ(tk_unicode_to_utf8(read.to_wstring()), tk_unicode_to_utf8(general.to_wstring()));
        udb_field moved(L"d", 0, ole_variant(read));
        udb_field field(L"d", 0, ole_variant(std::wstring(L"an earlier text")));
        // Assigning over a field that held other text checks that udb_field assignment replaces
        // that text and carries the kept date along; f must then match the general date's output.
        field = moved;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            SCOPED_TRACE("column " + std::to_string(c));
            std::string a, b, f;
            pgs_append_copy_value(a, read, columns[c]);
            pgs_append_copy_value(b, general, columns[c]);
            pgs_append_copy_value(f, field, columns[c]);
            EXPECT_EQ(a, b);
            EXPECT_EQ(f, b);
            a.clear();
            b.clear();
            pgs_append_sql_value(a, read, columns[c]);
            pgs_append_sql_value(b, general, columns[c]);
            EXPECT_EQ(a, b);
        }
        // Text conversion is tried only for date values; the two must then give the same spelling
        // whether or not the MySQL form was kept.
        ole_variant as_text = read;
        ole_variant general_text = general;
        if (read.get_vt() == VT_DATE) {
            as_text.change_type(VT_BSTR);
            general_text.change_type(VT_BSTR);
            EXPECT_EQ(tk_unicode_to_utf8(as_text.to_wstring()), tk_unicode_to_utf8(general_text.to_wstring()));
        }
    }
    EXPECT_GT(kept_forms, 1000);
}

}  // namespace
