// The generic mutators over a small native type of the test's own, so that the
// rewriting rules and the "Type Mappings" layout are checked apart from any
// destination engine.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "TK/tk_strings.h"
#include "UDB/udb_db_mutator.h"
#include "UDB/udb_mutator.h"
#include "UDB/udb_recordset.h"

namespace {

// The field order matches the order of the per-field lines the layout writes: type, default_value,
// character_set, length, scale, precision.
struct test_native_type {
    std::wstring type;
    std::wstring default_value;
    std::wstring character_set;
    std::uint64_t length = 0;
    std::int32_t scale = 0;
    std::int32_t precision = 0;
};

}  // namespace

// These traits tell the generic mutators how to read the test's native type: the variant kind a
// column gets, the type text for the column, and a name and default taken from a column descriptor
// when no mapping exists.
template <>
struct udb_native_type_traits<test_native_type> {
    static VARTYPE udb_type(const test_native_type& n)
    {
        if (n.type == L"SMALLINT") return VT_I2;
        if (n.type == L"INTEGER") return VT_I4;
        if (n.type == L"BIGINT") return VT_I8;
        if (n.type == L"REAL") return VT_R4;
        if (n.type == L"BOOLEAN") return VT_BOOL;
        // Every other name, the empty one, DECIMAL and TEXT among them, gives VT_BSTR (8); the
        // INTEGER line gives VT_I4 (3), which is why the descriptions end in 8 or 3.
        return VT_BSTR;
    }
    static std::wstring type_text(const test_native_type& n)
    {
        // Only VARCHAR gets its length appended: type VARCHAR with length 40 gives "VARCHAR(40)",
        // the native type modify1 writes for full_name.
        return n.type == L"VARCHAR" ? n.type + L"(" + std::to_wstring(n.length) + L")" : n.type;
    }
    // get_default_type takes its type name from here, so a VT_DECIMAL column gets "DECIMAL" and
    // every other kind "TEXT".
    static std::wstring name_only_type(const t_ftd& c) { return c.vartype == VT_DECIMAL ? L"DECIMAL" : L"TEXT"; }
    // The column's default value turned into text becomes the native default, so a decimal default
    // of 1.5 gives "1.5".
    static std::wstring default_expression(const t_ftd& c) { return c.default_value.to_wstring(); }
};

namespace {

using test_field_mutator = udb_field_mutator<udb_field, test_native_type>;
using test_table_mutator = udb_table_mutator<test_field_mutator>;
// The map and type file names are template arguments, so they are arrays with static storage;
// get_map_name returns the first one.
inline constexpr char test_map[] = "test.map";
inline constexpr char test_typ[] = "test.typ";
using test_db_mutator = udb_db_mutator<test_table_mutator, test_map, test_typ>;

// The parameters take precision before scale, while the struct declares scale first:
// native(L"DECIMAL", 0, L"0", 12, 2) gives precision 12 and scale 2.
test_native_type native(std::wstring type, std::uint64_t length = 0, std::wstring def = L"",
                        std::int32_t precision = 0, std::int32_t scale = 0, std::wstring charset = L"")
{
    // Braced initialisation follows the declaration order, so scale is placed before precision
    // here.
    return {std::move(type), std::move(def), std::move(charset), length, scale, precision};
}

std::shared_ptr<t_ftd> column(std::wstring name, VARTYPE vt, std::uint32_t size, bool auto_inc = false)
{
    // The arguments are size, name, variant kind, a fixed false and the auto-increment flag.
    return std::make_shared<t_ftd>(size, std::move(name), vt, false, auto_inc);
}

// A database mutator as one comparable text: properties, tables, fields.
std::wstring describe(test_db_mutator& db)
{
    // Two mutators with the same content and the same iteration order give the same string, which
    // lets a load be compared with the mutator that was stored.
    std::wostringstream out;
    for (const auto& [k, v] : db.get_properties())
        out << L"db." << k << L"=" << v << L";";
    for (const auto& [source, tm] : db.get_table_mutators()) {
        out << source << L"->" << tm->get_new_name() << L"{";
        for (const auto& [name, fm] : tm->get_field_mutators()) {
            const auto& n = fm->get_native_type();
            // The status is printed as a number: the cases below show changed as 1 and deleted as
            // 2.
            out << name << L"->" << fm->get_new_name() << L":" << static_cast<int>(fm->get_status()) << L":"
                << n.type << L"," << n.default_value << L"," << n.character_set << L"," << n.length << L","
                << n.scale << L"," << n.precision << L"," << fm->get_variant_type() << L";";
        }
        for (const auto& [k, v] : tm->get_properties())
            out << k << L"=" << v << L";";
        out << L"}";
    }
    return out.str();
}

// Each line becomes an item of the "Type Mappings" list, and the result is whatever load returns
// for that list.
bool load_lines(test_db_mutator& db, const std::vector<std::wstring>& lines)
{
    udb_profile profile;
    // Lines are added in order, because load reads the section top to bottom and a line's meaning
    // depends on the lines before it.
    for (const auto& line : lines)
        profile.add_list_item(udb_type_mappings_list, line);
    return db.load(profile);
}

// --- "Type Mappings" layout --------------------------------------------------

class type_mappings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two database properties are set so the database block is written; they come out in key
        // order, "character set" before "engine".
        db.get_properties()[L"engine"] = L"InnoDB";
        db.get_properties()[L"character set"] = L"utf8mb4";
        // The table is renamed so new_name differs from name in the stored layout.
        auto* orders = db.get_table_mutator2(L"Orders", L"orders_new");
        orders->update_field(L"Id", L"order_id", native(L"BIGINT"));
        // The default holds a colon, an equals sign and blanks, so the round trip shows a value is
        // read whole after the first separator.
        orders->update_field(L"note", L"note", native(L"VARCHAR", 40, L"'n/a=none: yet'", 0, 0, L"UTF8"));
        // update_field returns the field mutator, so its status can be set on it at once; an empty
        // type here is stored as "type: " with an empty value.
        orders->update_field(L"legacy", L"legacy", native(L""))->set_status(udb_mutators::deleted);
        // Precision 12 and scale 2 check that the two numbers are not swapped on the way to and
        // from the layout.
        orders->update_field(L"amount", L"amount", native(L"DECIMAL", 0, L"0", 12, 2));
        // A table property is set so the table's own properties block is written.
        orders->get_properties()[L"engine"] = L"MyISAM";
        // A second table keeps its name but renames its only field.
        auto* items = db.get_table_mutator2(L"items", L"items");
        items->update_field(L"flag", L"is_set", native(L"BOOLEAN", 0, L"true"));
    }
    test_db_mutator db;
};

TEST_F(type_mappings, store_writes_the_indented_layout)
{
    udb_profile profile;
    // store fills the list and reports success; the list is compared line by line below.
    ASSERT_TRUE(db.store(profile));
    // Fields come out in code-point order of their source names (Id before amount, legacy before
    // note), not in the order they were added; table lines carry a blank after "name:" while field
    // lines do not.
    const std::vector<std::wstring> expected = {
        L"database:",
        L"  character set: utf8mb4",
        L"  engine: InnoDB",
        L"tables:",
        L"  - name: Orders",
        L"    new_name: orders_new",
        L"    fields:",
        L"      - name:Id",
        L"        new_name: order_id",
        L"        status: changed",
        L"        type: BIGINT",
        L"        default_value: ",
        L"        character_set: ",
        L"        length: 0",
        L"        scale: 0",
        L"        precision: 0",
        L"      - name:amount",
        L"        new_name: amount",
        L"        status: changed",
        L"        type: DECIMAL",
        L"        default_value: 0",
        L"        character_set: ",
        L"        length: 0",
        L"        scale: 2",
        L"        precision: 12",
        L"      - name:legacy",
        L"        new_name: legacy",
        L"        status: deleted",
        L"        type: ",
        L"        default_value: ",
        L"        character_set: ",
        L"        length: 0",
        L"        scale: 0",
        L"        precision: 0",
        L"      - name:note",
        L"        new_name: note",
        L"        status: changed",
        L"        type: VARCHAR",
        L"        default_value: 'n/a=none: yet'",
        L"        character_set: UTF8",
        L"        length: 40",
        L"        scale: 0",
        L"        precision: 0",
        L"    properties:",
        L"        engine: MyISAM",
        L"  - name: items",
        L"    new_name: items",
        L"    fields:",
        L"      - name:flag",
        L"        new_name: is_set",
        L"        status: changed",
        L"        type: BOOLEAN",
        L"        default_value: true",
        L"        character_set: ",
        L"        length: 0",
        L"        scale: 0",
        L"        precision: 0",
    };
    EXPECT_EQ(profile.get_list(udb_type_mappings_list), expected);
}

TEST_F(type_mappings, loads_back_exactly_through_a_profile_file)
{
    udb_profile out;
    ASSERT_TRUE(db.store(out));
    // TempDir returns narrow UTF-8 text, converted here to the wide path the profile store
    // expects.
    const std::wstring path = tk_utf8_to_unicode(::testing::TempDir()) + L"type_mappings.profile";
    ASSERT_TRUE(out.store(path));

    udb_profile in;
    ASSERT_TRUE(in.load(path));
    test_db_mutator loaded;
    // This table mutator must be gone after load, because describe is compared exactly with the
    // stored mutator.
    loaded.get_table_mutator2(L"stale", L"gone");  // load replaces what was there
    ASSERT_TRUE(loaded.load(in));
    EXPECT_EQ(describe(loaded), describe(db));
    // The deleted status survives the file and comes back as deleted, not merely as a field
    // without a type.
    EXPECT_EQ(loaded.get_table_mutator3(L"Orders")->get_field_mutator(L"legacy")->get_status(),
              udb_mutators::deleted);

    // And the loaded mutator writes the very same lines again.
    udb_profile again;
    // Storing the loaded mutator again must give the same lines, so a load followed by a store
    // changes nothing.
    loaded.store(again);
    EXPECT_EQ(again.get_list(udb_type_mappings_list), out.get_list(udb_type_mappings_list));
}

struct load_case {
    const char* what;
    std::vector<std::wstring> lines;
    bool result;
    // An empty description means no table mutators and no database properties were left.
    std::wstring description;  // describe() of the loaded mutator
};

// Gives gtest the case's name to print when a case fails.
std::ostream& operator<<(std::ostream& os, const load_case& c) { return os << c.what; }

class type_mappings_load : public ::testing::TestWithParam<load_case> {};

TEST_P(type_mappings_load, reads_the_section)
{
    const load_case& c = GetParam();
    test_db_mutator db;
    // A table mutator is placed first; no expected description contains it, so load drops existing
    // table mutators, even when it fails.
    db.get_table_mutator2(L"old", L"old");
    // The loaded state is compared even after a refused load: the database properties read before
    // the failing line stay, the tables do not.
    EXPECT_EQ(load_lines(db, c.lines), c.result);
    EXPECT_EQ(describe(db), c.description);
}

// A field with no attribute lines except its status gets an empty type, default and character set,
// zero numbers and VT_BSTR from the traits.
const std::wstring empty_native = L",,,0,0,0,8;";  // no type: values travel as text

// Statuses are read case-blind with blanks trimmed, numbers must be plain digits that fit their
// field, duplicates are refused, and lines of one or three colons in property blocks are passed
// over.
INSTANTIATE_TEST_SUITE_P(
    cases, type_mappings_load,
    ::testing::ValuesIn(std::vector<load_case>{
        {"empty section", {}, true, L""},
        {"renamed table without fields",
         {L"database:", L"tables:", L"  - name: t1", L"    new_name: t2"}, true, L"t1->t2{}"},
        {"new_name after fields is refused",
         {L"tables:", L"  - name: t1", L"    fields:", L"    new_name: t2"}, false, L""},
        {"new_name after properties is refused",
         {L"tables:", L"  - name: t1", L"    properties:", L"    new_name: t2"}, false, L""},
        {"missing or empty new_name keeps the source name",
         {L"tables:", L"  - name: a", L"    new_name:", L"  - name: b", L"    fields:", L"      - name:x",
          L"        type: INTEGER"},
         true, L"a->a{}b->b{x->x:1:INTEGER,,,0,0,0,3;}"},
        {"a field without attribute lines makes no field mutator",
         {L"tables:", L"  - name: t", L"    new_name: t", L"    fields:", L"      - name:x"}, true, L"t->t{}"},
        {"status deleted alone makes a deleted field mutator",
         {L"tables:", L"  - name: t", L"    new_name: t", L"    fields:", L"      - name:x",
          L"        status: deleted"},
         true, L"t->t{x->x:2:" + empty_native + L"}"},
        // The writer's statuses are "changed" and "deleted"; another case of them cannot mean
        // anything else, any other word could mean either.
        {"status DELETED in capitals leaves the column out",
         {L"tables:", L"  - name: t", L"    new_name: t", L"    fields:", L"      - name:x",
          L"        status: DELETED", L"        type: TEXT"},
         true, L"t->t{x->x:2:TEXT,,,0,0,0,8;}"},
        {"status Changed keeps the column",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        status: Changed ",
          L"        type: TEXT"},
         true, L"t->t{x->x:1:TEXT,,,0,0,0,8;}"},
        {"status 'deleted x' is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        status: deleted x"}, false, L""},
        {"status bogus is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        status: bogus"}, false, L""},
        {"an empty status is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        status:"}, false, L""},
        // Numbers are digits alone: "5x" was 5, "x5" and "-3" were 0 (an unbounded VARCHAR).
        {"length 5x is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        length: 5x"}, false, L""},
        {"length x5 is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        length: x5"}, false, L""},
        {"a negative length is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        length: -3"}, false, L""},
        {"a signed length is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        length: +3"}, false, L""},
        {"digits with a blank inside are refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        length: 1 2"}, false, L""},
        {"an empty scale is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        scale:"}, false, L""},
        {"a negative precision is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        precision: -3"}, false, L""},
        {"a scale beyond its 32 bits is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        scale: 2147483648"}, false, L""},
        {"a length beyond its 64 bits is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        length: 18446744073709551616"},
         false, L""},
        {"the largest numbers are read whole, blanks around them aside",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        length:  18446744073709551615 ",
          L"        scale: 2147483647", L"        precision: 007"},
         true, L"t->t{x->x:1:,,,18446744073709551615,2147483647,7,8;}"},
        // One of two entries would silently win over the other.
        {"a table given twice is refused",
         {L"tables:", L"  - name: t", L"    new_name: a", L"  - name: u", L"  - name: t", L"    new_name: b"}, false,
         L""},
        {"a column given twice in one table is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        type: TEXT", L"      - name:x",
          L"        type: INTEGER"},
         false, L""},
        {"one column name in two tables is two columns",
         {L"tables:", L"  - name: t", L"    fields:", L"      - name:x", L"        type: TEXT", L"  - name: u",
          L"    fields:", L"      - name:x", L"        type: INTEGER"},
         true, L"t->t{x->x:1:TEXT,,,0,0,0,8;}u->u{x->x:1:INTEGER,,,0,0,0,3;}"},
        {"accepted lines before the first table belong to the empty name",
         {L"tables:", L"    new_name: t9"}, true, L"->t9{}"},
        // A line where a header belongs that is none is refused: passed over, it dropped every
        // change of the section. Blanks at a header's ends change nothing.
        {"a first line that is neither header is refused",
         {L"tables", L"  - name: t", L"    new_name: u"}, false, L""},
        {"Tables: in capitals is refused", {L"Tables:", L"  - name: t", L"    new_name: u"}, false, L""},
        {"an indented property first is refused",
         {L"  engine: InnoDB", L"tables:", L"  - name: t", L"    new_name: u"}, false, L""},
        {"headers with blanks at their ends are read",
         {L"database: ", L"  engine: InnoDB", L" tables:  ", L"  - name: t", L"    new_name: u"}, true,
         L"db.engine=InnoDB;t->u{}"},
        {"database block: two-part lines only, then tables",
         {L"database:", L"  engine : InnoDB ", L"  a:b:c", L"  plain", L"tables:", L"  - name: t",
          L"    new_name: u", L"    properties:", L"        character set: latin1", L"        x:y:z"},
         true, L"db.engine=InnoDB;t->u{character set=latin1;}"},
        {"database block alone keeps the properties", {L"database:", L"  engine: Aria"}, true, L"db.engine=Aria;"},
        {"database block followed by a line that is not tables: is refused",
         {L"database:", L"  engine: Aria", L"nothing"}, false, L"db.engine=Aria;"},
        {"an unknown line fails and leaves no table mutators",
         {L"database:", L"  engine: Aria", L"tables:", L"  - name: t", L"    new_name: u", L"bogus"}, false,
         L"db.engine=Aria;"},
        {"fields twice in a row is refused",
         {L"tables:", L"  - name: t", L"    fields:", L"    fields:"}, false, L""},
        {"blank lines are skipped",
         {L"tables:", L"", L"  - name: t", L"", L"    new_name: u"}, true, L"t->u{}"},
    }));

// A profile's table and column names read as the source has them: a name the writer wrote
// with a leading blank is that name where the source has it, else (a hand-written blank after
// "- name:") the name without it; the exact name wins.
struct binding_case {
    const char* what;
    // These lines are appended after a "tables:" header built by the test.
    std::vector<std::wstring> tables;                       // the lines after "tables:"
    // An empty column set still makes the table exist, so table binding alone can be checked.
    std::map<std::wstring, std::set<std::wstring>> source;  // each source table with its columns
    std::wstring description;                               // describe() of the bound mutator
};

// Gives gtest the case's name to print when a case fails.
std::ostream& operator<<(std::ostream& os, const binding_case& c) { return os << c.what; }

class type_mappings_binding : public ::testing::TestWithParam<binding_case> {};

// The layout is loaded first and bound afterwards, so one profile can be read against sources
// whose names differ by leading blanks.
TEST_P(type_mappings_binding, reads_each_name_as_the_source_has_it)
{
    const binding_case& c = GetParam();
    std::vector<std::wstring> lines = {L"tables:"};
    lines.insert(lines.end(), c.tables.begin(), c.tables.end());
    test_db_mutator db;
    ASSERT_TRUE(load_lines(db, lines));
    // The predicate tells binding whether a table name exists in the source; table mutators may be
    // re-keyed under the name found there.
    db.bind_to_tables([&](const std::wstring& name) { return c.source.count(name) != 0; });
    // The loop runs after table binding, so the keys are the bound names, and only tables the
    // source has get their columns bound.
    for (const auto& [table, tm] : db.get_table_mutators())
        if (const auto found = c.source.find(table); found != c.source.end())
            tm->bind_to_columns([&](const std::wstring& name) { return found->second.count(name) != 0; });
    EXPECT_EQ(describe(db), c.description);
}

// A table line has one blank after "name:" from the writer, so extra blanks are part of the name;
// a field line has none, so any blank there is part of the name, unless the source lacks it and
// the exact name is not taken by another line.
INSTANTIATE_TEST_SUITE_P(
    cases, type_mappings_binding,
    ::testing::ValuesIn(std::vector<binding_case>{
        {"the wizard's table ' t' beside t",
         {L"  - name:  t", L"    new_name: lead_renamed"}, {{L" t", {}}, {L"t", {}}}, L" t->lead_renamed{}"},
        {"the same line where the source has t alone", {L"  - name:  t", L"    new_name: lead_renamed"},
         {{L"t", {}}}, L"t->lead_renamed{}"},
        {"the wizard's column ' c' beside c keeps its name",
         {L"  - name: t", L"    new_name: t", L"    fields:", L"      - name: c", L"        new_name:  c",
          L"        type: INTEGER"},
         {{L"t", {L" c", L"c"}}}, L"t->t{ c-> c:1:INTEGER,,,0,0,0,3;}"},
        {"a hand-written blank after '- name:' names the column c",
         {L"  - name: t", L"    fields:", L"      - name: c", L"        new_name: c2", L"        type: INTEGER"},
         {{L"t", {L"c"}}}, L"t->t{c->c2:1:INTEGER,,,0,0,0,3;}"},
        {"extra blanks: new names written as the source names follow it",
         {L"  - name:   t", L"    new_name:   t", L"    fields:", L"      - name:  c", L"        new_name:   c",
          L"        type: TEXT"},
         {{L"t", {L"c"}}}, L"t->t{c->c:1:TEXT,,,0,0,0,8;}"},
        {"the exact name wins over one without its blanks",
         {L"  - name: t", L"    fields:", L"      - name:c", L"        type: INTEGER", L"      - name: c",
          L"        type: TEXT"},
         {{L"t", {L"c"}}}, L"t->t{ c-> c:1:TEXT,,,0,0,0,8;c->c:1:INTEGER,,,0,0,0,3;}"},
    }));

// --- database mutator ----------------------------------------------------------

TEST(db_mutator, get_table_mutator2_renames_an_existing_one_only)
{
    // get_table_mutator2 creates the mutator on first use of a source name.
    test_db_mutator db;
    auto* tm = db.get_table_mutator2(L"t", L"a");
    // A second call with the same source name returns the same mutator and only replaces its new
    // name.
    EXPECT_EQ(db.get_table_mutator2(L"t", L"b"), tm);
    EXPECT_EQ(tm->get_new_name(), L"b");
    EXPECT_EQ(db.get_table_mutators().size(), 1u);
    EXPECT_EQ(db.get_mutator(L"t"), tm);
    // Lookup by source name is case-sensitive: "T" does not find "t".
    EXPECT_EQ(db.get_mutator(L"T"), nullptr);  // exact names
    // Registered under the name it was created with.
    EXPECT_EQ(db.get_mutator_by_new_name(L"a"), tm);
    EXPECT_EQ(db.get_mutator_by_new_name(L"b"), nullptr);
}

TEST(db_mutator, get_default_type_fills_the_native_type_and_the_column)
{
    test_db_mutator db;
    // A DECIMAL column with a text default of 1.5, so the default is taken from the column.
    t_ftd dec(0, L"price", VT_DECIMAL, false, false, ole_variant(std::wstring(L"1.5")));
    dec.precision = 10;
    dec.scale = 2;
    test_native_type n;
    n.character_set = L"kept";
    // get_default_type fills type, precision, scale and default from the column, leaves the
    // character set as the caller set it, and also writes the type name into the column's
    // nativetype.
    db.get_default_type(dec, n);
    EXPECT_EQ(n.type, L"DECIMAL");
    EXPECT_EQ(n.precision, 10);
    EXPECT_EQ(n.scale, 2);
    EXPECT_EQ(n.default_value, L"1.5");
    EXPECT_EQ(n.character_set, L"kept");
    EXPECT_EQ(dec.nativetype, L"DECIMAL");

    // A VT_BSTR column of size 33: its size becomes the native length and the traits give it TEXT.
    t_ftd text(33, L"name", VT_BSTR, false, false);
    test_native_type m;
    m.precision = 7;  // left as the caller set it for other kinds
    db.get_default_type(text, m);
    EXPECT_EQ(m.length, 33u);
    EXPECT_EQ(m.precision, 7);
    // The types map is the shared udb_types_map_exclusions() object itself, not a copy.
    EXPECT_EQ(&db.get_types_map(), &udb_types_map_exclusions());
    EXPECT_STREQ(test_db_mutator::get_map_name(), "test.map");
}

// --- table mutator on schemas, rows and indexes -----------------------------------

class table_mutator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // name is renamed to full_name as VARCHAR(40) with an already quoted default.
        tm.update_field(L"name", L"full_name", native(L"VARCHAR", 40, L"'x'"));
        tm.update_field(L"code", L"code", native(L"SMALLINT"));
        // The junk column is marked deleted, so modify1 and modify2 drop it.
        tm.update_field(L"junk", L"junk", native(L""))->set_status(udb_mutators::deleted);
        schema.push_back(column(L"id", VT_I4, 4, true));
        schema.push_back(column(L"name", VT_BSTR, 255));
        schema.push_back(column(L"junk", VT_BSTR, 10));
        schema.push_back(column(L"code", VT_I8, 8));
        // Differs from "name" only in case, so no mutator matches it and the column keeps size 5.
        schema.push_back(column(L"Name", VT_BSTR, 5));  // names match exactly: untouched
        // Seed and increment are set so the tests can show that rewriting columns does not touch
        // them.
        schema.seed = 1000;
        schema.increment = 5;
    }
    test_table_mutator tm{L"people"};
    udb_schema schema;
};

TEST_F(table_mutator, modify1_rewrites_the_schema_and_keeps_seed_and_increment)
{
    // The source descriptor is kept to show that modify1 puts a new descriptor in place instead of
    // editing this one.
    const auto source_name = schema.get(1);
    // These values show what survives: precision is kept because the mapping's is 0, dw_reserved
    // is reset, and not-null stays.
    schema[1].precision = 3;
    schema[1].dw_reserved = 4;
    schema[1].b_not_null = true;
    // modify1 returns the table's new name, here the name the mutator was constructed with.
    EXPECT_EQ(tm.modify1(schema), L"people");
    // Dropping junk leaves four of the five columns, in their former order.
    ASSERT_EQ(schema.size(), 4u);
    EXPECT_EQ(schema[0].name, L"id");
    EXPECT_NE(schema.get(0), nullptr);

    const t_ftd& name = schema[1];
    EXPECT_EQ(name.name, L"full_name");
    EXPECT_EQ(name.vartype, VT_BSTR);
    // The size comes from the mapping's length 40 and replaces the column's 255.
    EXPECT_EQ(name.size, 40u);
    EXPECT_EQ(name.dw_reserved, 0);
    EXPECT_EQ(name.precision, 3);  // precision and scale 0 in the mapping keep the column's
    EXPECT_TRUE(name.b_not_null);
    // The mapped default is an expression already: it is kept as it stands and
    // marked so, and the type text stays a type.
    EXPECT_EQ(name.nativetype, L"VARCHAR(40)");
    EXPECT_EQ(name.default_value.get_type(), VT_BSTR);
    EXPECT_EQ(name.default_value.to_wstring(), L"'x'");
    EXPECT_TRUE(name.default_is_expression);

    EXPECT_EQ(schema[2].name, L"code");
    // The VT_I8 column takes VT_I2 from the SMALLINT mapping.
    EXPECT_EQ(schema[2].vartype, VT_I2);
    EXPECT_EQ(schema[2].nativetype, L"SMALLINT");
    // An empty default in the mapping leaves the column with an empty default.
    EXPECT_EQ(schema[2].default_value.to_wstring(), L"");
    EXPECT_EQ(schema[3].name, L"Name");
    EXPECT_EQ(schema[3].size, 5u);
    // Columns without a field mutator keep a source default, still to be made an expression.
    EXPECT_FALSE(schema[0].default_is_expression);
    EXPECT_FALSE(schema[3].default_is_expression);

    EXPECT_EQ(schema.seed, 1000);
    EXPECT_EQ(schema.increment, 5);
    // The source's own descriptor is left alone.
    EXPECT_EQ(source_name->name, L"name");
    EXPECT_EQ(source_name->size, 255u);
}

TEST_F(table_mutator, modify1_without_field_mutators_leaves_the_schema)
{
    // A mutator without field mutators still reports its own name.
    test_table_mutator plain(L"renamed");
    // The columns are snapshotted so equality after modify1 shows nothing was replaced or
    // reordered.
    const auto before = schema.columns();
    EXPECT_EQ(plain.modify1(schema), L"renamed");
    EXPECT_EQ(schema.columns(), before);
    EXPECT_EQ(schema.seed, 1000);
}

TEST_F(table_mutator, precision_and_scale_from_the_mapping)
{
    test_table_mutator t(L"t");
    // The mapping gives precision 10 and scale 0 for column p.
    t.update_field(L"p", L"p", native(L"DECIMAL", 0, L"", 10, 0));
    udb_schema s;
    s.push_back(column(L"p", VT_R8, 8));
    s[0].precision = 5;
    s[0].scale = 3;
    // Once the mapping gives a non-zero precision its scale is taken too, even 0: precision 5
    // becomes 10 and scale 3 becomes 0.
    t.modify1(s);
    EXPECT_EQ(s[0].precision, 10);
    EXPECT_EQ(s[0].scale, 0);
}

TEST_F(table_mutator, modify2_rewrites_rows_into_its_own_record)
{
    udb_record row;
    row.emplace_back(L"id", 4, ole_variant(7));
    row.emplace_back(L"name", 5, ole_variant(std::wstring(L"Alice")));
    row.emplace_back(L"junk", 3, ole_variant(std::wstring(L"zzz")));
    row.emplace_back(L"code", 8, ole_variant(42LL));

    // Two rounds with a changed code value show that the returned record, reused between calls, is
    // rebuilt from each input row.
    for (int round = 0; round < 2; ++round) {
        row[3].set_value(ole_variant(static_cast<long long>(42 + round)));
        // modify2 returns a reference to the mutator's own record, not to the input.
        udb_record& out = tm.modify2(row);
        ASSERT_NE(&out, &row);
        // junk is dropped, so four input fields give three output fields.
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].get_name(), L"id");
        EXPECT_EQ(out[0].to_wstring(), L"7");
        EXPECT_EQ(out[1].get_name(), L"full_name");
        // The field takes the mapping's length 40 as its size.
        EXPECT_EQ(out[1].get_size(), 40u);
        EXPECT_EQ(out[1].to_wstring(), L"Alice");
        EXPECT_EQ(out[2].get_name(), L"code");
        // The VT_I8 value 42 is converted to VT_I2 because the mapping says SMALLINT.
        EXPECT_EQ(out[2].get_type(), VT_I2);
        EXPECT_EQ(out[2].to_wstring(), std::to_wstring(42 + round));
    }
    // The given record is not changed.
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[1].get_name(), L"name");
    EXPECT_EQ(row[3].get_type(), VT_I8);

    test_table_mutator plain(L"t");
    // A mutator without field mutators returns the input record itself.
    EXPECT_EQ(&plain.modify2(row), &row);

    // An empty new name keeps the column's name in rows as in the schema.
    test_table_mutator unnamed(L"t");
    unnamed.update_field(L"code", L"", native(L"INTEGER"));
    // Index 3 is still code because this mutator deletes nothing, so all four fields stay in
    // place.
    EXPECT_EQ(unnamed.modify2(row)[3].get_name(), L"code");
}

struct narrowing_case {
    const char* what;
    // The value before conversion; each case works on a copy of it.
    ole_variant value;
    VARTYPE target;
    bool fits;
    // Null for cases that must fail, where no text is compared.
    const wchar_t* result;  // text after a conversion that fits
    // Set only when the value keeps a kind other than the target, as a numeric text mapped to I4
    // stays text.
    VARTYPE result_kind = VT_EMPTY;  // VT_EMPTY: the target
};

std::ostream& operator<<(std::ostream& os, const narrowing_case& c) { return os << c.what; }

class narrowing : public ::testing::TestWithParam<narrowing_case> {};

// A value that does not fit its mapped kind fails the row (level 0, the user
// may go on); it is never cut to the target's width.
TEST_P(narrowing, fails_the_row_instead_of_wrapping)
{
    const narrowing_case& c = GetParam();
    // The conversion changes its argument in place, so a copy keeps the case's value unchanged.
    ole_variant v = c.value;
    if (c.fits) {
        ASSERT_NO_THROW(udb_change_value_type(v, c.target));
        EXPECT_EQ(v.get_type(), c.result_kind == VT_EMPTY ? c.target : c.result_kind);
        EXPECT_EQ(v.to_wstring(), c.result);
        return;
    }
    // The expected message is built from the value's text before conversion.
    const std::string shown = c.value.to_string();
    try {
        udb_change_value_type(v, c.target);
        FAIL() << "no exception";
    } catch (const ole_cast_exception&) {
        FAIL() << "the conversion error must be the mapping's own";
    } catch (const tk_exception& e) {
        // The message names the value so the user can find the row.
        EXPECT_EQ(e.get_message(), "Data conversion is not supported for given type mapping: '" + shown + "'");
        // Level 0 marks a failure of the row that the run may go past.
        EXPECT_EQ(e.get_level(), 0);
    }
}

// Ranges decide the integer cases: 70000 exceeds I2's 32767 while -32768 is its minimum, and 2^31
// exceeds I4's maximum by one.
INSTANTIATE_TEST_SUITE_P(
    cases, narrowing,
    ::testing::ValuesIn(std::vector<narrowing_case>{
        {"I8 70000 to I2", ole_variant(70000LL), VT_I2, false, nullptr},
        {"I8 -32768 to I2", ole_variant(-32768LL), VT_I2, true, L"-32768"},
        {"I4 40000 to I2", ole_variant(40000), VT_I2, false, nullptr},
        {"I8 2^31 to I4", ole_variant(2147483648LL), VT_I4, false, nullptr},
        {"UI8 max to I8", ole_variant(18446744073709551615ULL), VT_I8, false, nullptr},
        {"I8 -1 to UI8", ole_variant(-1LL), VT_UI8, false, nullptr},
        {"I4 -1 to UI4", ole_variant(-1), VT_UI4, false, nullptr},
        {"R8 1e10 to I4", ole_variant(1e10), VT_I4, false, nullptr},
        // A fraction is never rounded away: a DECIMAL, money or float value bound for an
        // integer kind arrives whole or not at all.
        {"R8 2.6 to I4", ole_variant(2.6), VT_I4, false, nullptr},
        {"R8 -3 to I2", ole_variant(-3.0), VT_I2, true, L"-3"},
        {"DECIMAL 12.50 to I4", ole_variant::from_string("12.50", VT_DECIMAL), VT_I4, false, nullptr},
        {"DECIMAL 12.00 to I4", ole_variant::from_string("12.00", VT_DECIMAL), VT_I4, true, L"12"},
        {"DECIMAL 0.001 to UI8", ole_variant::from_string("0.001", VT_DECIMAL), VT_UI8, false, nullptr},
        {"CY 1.5 to I8", ole_variant::from_string("1.5", VT_CY), VT_I8, false, nullptr},
        {"CY 7 to I8", ole_variant::from_string("7", VT_CY), VT_I8, true, L"7"},
        // A double holds an integer to 2^53 and a decimal of its shortest digits; past them the
        // value would be rounded. A truth value is 0 or 1: any other number would be true.
        {"I8 2^53 + 1 to R8", ole_variant(9007199254740993LL), VT_R8, false, nullptr},
        {"I8 2^53 to R8", ole_variant(9007199254740992LL), VT_R8, true, L"9.0071992547409920e+15"},
        {"DECIMAL of 30 digits to R8", ole_variant::from_string("12345678901234567890.1234567891", VT_DECIMAL), VT_R8,
         false, nullptr},
        {"DECIMAL 0.10 to R8", ole_variant::from_string("0.10", VT_DECIMAL), VT_R8, true, L"1.0000000000000001e-01"},
        {"I1 5 to BOOL", ole_variant(static_cast<std::int8_t>(5)), VT_BOOL, false, nullptr},
        {"I4 -1 to BOOL", ole_variant(-1), VT_BOOL, false, nullptr},
        {"I4 1 to BOOL", ole_variant(1), VT_BOOL, true, L"1"},
        {"DECIMAL 0.00 to BOOL", ole_variant::from_string("0.00", VT_DECIMAL), VT_BOOL, true, L"0"},
        {"R8 1e300 to R4", ole_variant(1e300), VT_R4, false, nullptr},
        {"R8 1e300 to I8", ole_variant(1e300), VT_I8, false, nullptr},
        {"text to date that is no date", ole_variant(std::wstring(L"hello")), VT_DATE, false, nullptr},
        {"I8 5 to text", ole_variant(5LL), VT_BSTR, true, L"5"},
        // Texts mapped to a number: one that is not a number is never read as 0.
        {"text x7 to I4", ole_variant(std::wstring(L"x7")), VT_I4, false, nullptr},
        {"text 7x to I2", ole_variant(std::wstring(L"7x")), VT_I2, false, nullptr},
        {"text x7 to UI1", ole_variant(std::wstring(L"x7")), VT_UI1, false, nullptr},
        {"text x7 to I1", ole_variant(std::wstring(L"x7")), VT_I1, false, nullptr},
        {"text x7 to I8", ole_variant(std::wstring(L"x7")), VT_I8, false, nullptr},
        {"text x7 to R4", ole_variant(std::wstring(L"x7")), VT_R4, false, nullptr},
        {"text x7 to R8", ole_variant(std::wstring(L"x7")), VT_R8, false, nullptr},
        {"text x7 to CY", ole_variant(std::wstring(L"x7")), VT_CY, false, nullptr},
        {"text x7 to DECIMAL", ole_variant(std::wstring(L"x7")), VT_DECIMAL, false, nullptr},
        {"text maybe to BOOL", ole_variant(std::wstring(L"maybe")), VT_BOOL, false, nullptr},
        {"text 70000 to I2", ole_variant(std::wstring(L"70000")), VT_I2, false, nullptr},
        {"text 42 to I4 stays text", ole_variant(std::wstring(L"42")), VT_I4, true, L"42", VT_BSTR},
        {"text 2.5 to R8", ole_variant(std::wstring(L" 2.5 ")), VT_R8, true, L"2.5000000000000000e+00"},
        {"text yes to BOOL", ole_variant(std::wstring(L"Yes")), VT_BOOL, true, L"1"},
        {"empty text to I4", ole_variant(std::wstring()), VT_I4, false, nullptr},
    }));

// A failed value's text is cut to 60 units followed by "..." in the message.
TEST(udb_change_value_type, a_long_value_is_cut_short_in_the_message)
{
    ole_variant v(std::wstring(200, L'x'));
    try {
        udb_change_value_type(v, VT_I4);
        FAIL() << "no exception";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.get_message(),
                  "Data conversion is not supported for given type mapping: '" + std::string(60, 'x') + "...'");
    }
    // The cut never splits a character.
    ole_variant wide(std::wstring(59, L'x') + std::wstring(10, L'\u00E9'));
    try {
        udb_change_value_type(wide, VT_I4);
        FAIL() << "no exception";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.get_message(), "Data conversion is not supported for given type mapping: '" +
                                       std::string(59, 'x') + "...'");
    }
}

TEST_F(table_mutator, a_text_that_is_no_number_fails_its_row)
{
    // Adding a qty mapping to INTEGER turns text values of qty into numbers during modify2.
    tm.update_field(L"qty", L"qty", native(L"INTEGER"));
    udb_record bad;
    bad.emplace_back(L"qty", 2, ole_variant(std::wstring(L"x7")));
    try {
        // "x7" is no number, so the row fails with the value named in the message instead of being
        // read as 0.
        tm.modify2(bad);
        FAIL() << "the row was not failed";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.get_message(), "Data conversion is not supported for given type mapping: 'x7'");
        EXPECT_EQ(e.get_level(), 0);
    }
    udb_record good;
    good.emplace_back(L"qty", 2, ole_variant(std::wstring(L"7")));
    // A text of digits converts, so the same mapping accepts the next row.
    udb_record& out = tm.modify2(good);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].to_wstring(), L"7");
}

TEST_F(table_mutator, a_failed_conversion_fails_the_row_and_the_next_row_starts_afresh)
{
    udb_record bad;
    bad.emplace_back(L"code", 8, ole_variant(70000LL));
    // 70000 cannot fit the SMALLINT mapping of code, so modify2 throws for this row.
    EXPECT_THROW(tm.modify2(bad), tk_exception);

    udb_record good;
    good.emplace_back(L"code", 8, ole_variant(12LL));
    // The next row's record holds only its own single field, with nothing left over from the
    // failed row.
    udb_record& out = tm.modify2(good);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].to_wstring(), L"12");
}

std::vector<std::wstring> names(std::initializer_list<const wchar_t*> list)
{
    // Turns a brace list of wide literals into a vector of strings for comparing index fields.
    return {list.begin(), list.end()};
}

TEST(table_mutator_indexes, modify3_renames_shrinks_and_drops)
{
    test_table_mutator tm(L"t");
    // a is renamed to a2, while b, d and e are deleted with empty new names.
    tm.update_field(L"a", L"a2", native(L"INTEGER"));
    tm.update_field(L"b", L"", native(L""))->set_status(udb_mutators::deleted);
    tm.update_field(L"d", L"", native(L""))->set_status(udb_mutators::deleted);
    tm.update_field(L"e", L"", native(L""))->set_status(udb_mutators::deleted);

    udb_indexes list;
    list.push_back(udb_index(L"pk", true, true, names({L"id"})));
    // A unique index losing b is dropped as a whole.
    list.push_back(udb_index(L"uq_ab", true, false, names({L"a", L"b"})));
    udb_index ix_cd(L"ix_cd", false, false, {});
    // Prefix lengths travel with their columns: c keeps 4, d's 5 leaves with d, and a, added
    // without a prefix, gets 0.
    ix_cd.add_field(L"c", 4);  // a prefix stays with its column
    ix_cd.add_field(L"d", 5);
    ix_cd.add_field(L"a");
    list.push_back(ix_cd);
    // An index whose only column is deleted is dropped.
    list.push_back(udb_index(L"ix_e", false, false, names({L"e"})));
    // The primary key pk_ad loses d, so it is dropped instead of shrunk.
    list.push_back(udb_index(L"pk_ad", true, true, names({L"a", L"d"})));
    list.push_back(udb_index(L"uq_a", true, false, names({L"a"})));

    udb_indexes copy = list;
    // Of six indexes, pk, ix_cd and uq_a remain; ix_cd moves from position 2 to 1 and uq_a from 5
    // to 2.
    tm.modify3(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, L"pk");
    EXPECT_EQ(list[0].fields, names({L"id"}));
    // A plain index keeps what is left of it.
    EXPECT_EQ(list[1].name, L"ix_cd");
    EXPECT_EQ(list[1].fields, names({L"c", L"a2"}));
    EXPECT_EQ(list[1].prefix_lengths, (std::vector<std::uint32_t>{4, 0}));
    // A unique index that lost nothing is only renamed.
    EXPECT_EQ(list[2].name, L"uq_a");
    EXPECT_EQ(list[2].fields, names({L"a2"}));

    // A key position follows its index, or becomes -1 with it.
    for (auto [before, after] : {std::pair{0, 0}, {2, 1}, {5, 2}, {1, -1}, {4, -1}, {-1, -1}}) {
        udb_indexes again = copy;
        std::int32_t key = before;
        // The optional key pointer is adjusted by modify3 alongside the list.
        tm.modify3(again, &key);
        EXPECT_EQ(key, after) << "key at " << before;
    }
}

// A recordset keeps pointing at its key after a mutator rewrote its index list.
class key_recordset : public udb_recordset {
public:
    // A minimal recordset over table t, so its index list and key position can be worked on
    // directly.
    key_recordset() : udb_recordset(std::wstring(L"t")) {}
    // Records are not stored, since only the key logic is exercised.
    void append_record(udb_record&) override {}
};

TEST(table_mutator_indexes, recordset_takes_the_key_position_that_follows_the_key)
{
    test_table_mutator tm(L"t");
    tm.update_field(L"b", L"", native(L""))->set_status(udb_mutators::deleted);
    tm.update_field(L"c", L"c2", native(L"INTEGER"));

    key_recordset rs;
    rs.add_index(udb_index(L"ix_b", false, false, names({L"b"})));
    rs.add_index(udb_index(L"uq_c", true, false, names({L"c"})));
    // With ix_b at position 0 and uq_c at 1, the recordset reports key position 1.
    ASSERT_EQ(rs.get_key_pos(), 1);
    std::int32_t pos = rs.get_key_pos();
    // modify3 works on the recordset's own index list: ix_b loses b and is dropped, so uq_c,
    // renamed to c2, moves to 0.
    tm.modify3(rs.get_indexes(), &pos);
    rs.set_key_pos(pos);
    ASSERT_EQ(rs.get_key_pos(), 0);
    udb_record row;
    row.push_back(std::make_unique<udb_field>(L"c2", 4, ole_variant(std::int32_t(7))));
    // The key is built from the row's fields named by the key index, here c2.
    const auto key = rs.get_key(row);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 1u);
    EXPECT_EQ((*key)[0].get_name(), L"c2");

    // A dropped key leaves the recordset without one: no stale index is taken for it.
    key_recordset lost;
    // The unique index over b and c loses b and is dropped, so the key becomes -1.
    lost.add_index(udb_index(L"uq_bc", true, false, names({L"b", L"c"})));
    pos = lost.get_key_pos();
    tm.modify3(lost.get_indexes(), &pos);
    lost.set_key_pos(pos);
    EXPECT_EQ(lost.get_key_pos(), -1);
    // With no key, get_key throws instead of using an index that is no longer there.
    EXPECT_THROW(lost.get_key(row), tk_exception);
    // Any negative key position is stored as -1.
    lost.set_key_pos(-7);
    EXPECT_EQ(lost.get_key_pos(), -1);
}

TEST(table_mutator_indexes, renames_apply_once_per_name)
{
    test_table_mutator swap(L"t");
    swap.update_field(L"a", L"b", native(L"INTEGER"));
    // The renames swap a and b; each column name is renamed once, so the index becomes b, a and
    // not a, a.
    swap.update_field(L"b", L"a", native(L"INTEGER"));
    udb_indexes list;
    list.push_back(udb_index(L"ix", false, false, names({L"a", L"b"})));
    swap.modify3(list);
    EXPECT_EQ(list[0].fields, names({L"b", L"a"}));

    test_table_mutator moved(L"t");
    moved.update_field(L"c", L"c", native(L""))->set_status(udb_mutators::deleted);
    // a is renamed to c while the old c is deleted; the renamed column stays and is not dropped as
    // the deleted c, and the unmapped d is kept.
    moved.update_field(L"a", L"c", native(L"INTEGER"));
    udb_indexes other;
    other.push_back(udb_index(L"ix", false, false, names({L"a", L"d"})));
    moved.modify3(other);
    EXPECT_EQ(other[0].fields, names({L"c", L"d"}));
}

TEST(table_mutator_fields, update_field_keeps_one_mutator_under_every_new_name)
{
    test_table_mutator tm(L"t");
    auto* fm = tm.update_field(L"col", L"x", native(L"INTEGER"));
    // The status is set by hand to show that a later update_field keeps it.
    fm->set_status(udb_mutators::created);
    // A second update of the same source column returns the same mutator, with the new name y and
    // type BIGINT (VT_I8).
    EXPECT_EQ(tm.update_field(L"col", L"y", native(L"BIGINT")), fm);
    EXPECT_EQ(fm->get_new_name(), L"y");
    EXPECT_EQ(fm->get_variant_type(), VT_I8);
    EXPECT_EQ(fm->get_status(), udb_mutators::created);  // status stays
    // Both new names given so far, x and y, still find the mutator.
    EXPECT_EQ(tm.get_mutator_by_new_name(L"x"), fm);
    EXPECT_EQ(tm.get_mutator_by_new_name(L"y"), fm);
    EXPECT_EQ(tm.get_mutator(L"col"), fm);
    EXPECT_EQ(tm.get_mutator(L"COL"), nullptr);
    // A field mutator has no mutators below it, so any lookup gives null.
    EXPECT_EQ(fm->get_mutator(L"anything"), nullptr);

    // Properties are text: new_name, type and length are present, length "0" for a length of 0,
    // and no status entry appears.
    const auto& props = fm->get_properties();
    EXPECT_EQ(props.at(L"new_name"), L"y");
    EXPECT_EQ(props.at(L"type"), L"BIGINT");
    EXPECT_EQ(props.at(L"length"), L"0");
    EXPECT_EQ(props.count(L"status"), 0u);
}

}  // namespace
