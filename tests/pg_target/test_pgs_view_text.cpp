// The view rewriter's rule families, each a table of views checked on the servers: a view is made
// in MariaDB, its text read back as the run reads it (information_schema.VIEWS), made in
// PostgreSQL through the live database's create_views under the names a run gives the tables,
// and its rows (and its columns' names) compared with MariaDB's; or it is refused, and the
// report says why. One MariaDB and one PostgreSQL database per family; the cases of a family run
// in order, so a view may read one made before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <mysql.h>

#include "TK/tk_strings.h"
#include "UDB/udb_failure.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_view_text.h"
#include "pgs_live_fixture.h"

namespace {

using strings = std::vector<std::string>;

// ---- the MariaDB side ---------------------------------------------------------------------------

class mysql_db {
public:
    // Connects without a default database, creates a database under a name unique to this run, and
    // makes it the connection's current one, so every unqualified table and view of the family
    // lands there and goes away with it.
    explicit mysql_db(const std::string& prefix) : m_name(test_env::unique_name(prefix))
    {
        // The connection settings of the MariaDB server the tests run against.
        auto my = test_env::mysql();
        m_c = mysql_init(nullptr);
        // The client speaks utf8mb4, so the UTF-8 bytes of this source's literals, such as the
        // Cyrillic and Chinese texts of cs_table, reach the server as the characters they spell.
        mysql_options(m_c, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // CLIENT_MULTI_STATEMENTS lets one query return several results, which exec drains. A
        // failed connect throws with the server's message.
        if (!mysql_real_connect(m_c, my.host.c_str(), my.user.c_str(), my.password.c_str(), nullptr, my.port,
                                nullptr, CLIENT_MULTI_STATEMENTS))
            throw std::runtime_error(std::string("MariaDB: ") + mysql_error(m_c));
        // The database's default set is utf8mb4, so a column takes another character set only
        // where its type names one, as in cs_table.
        exec("CREATE DATABASE `" + m_name + "` CHARACTER SET utf8mb4");
        exec("USE `" + m_name + "`");
    }
    // Drops the family's database, then closes the connection.
    ~mysql_db()
    {
        try {
            // Kept inside try because a destructor that throws while another exception unwinds
            // ends the program.
            exec("DROP DATABASE IF EXISTS `" + m_name + "`");
        } catch (...) {
            // a database left behind only costs space on the throwaway server
        }
        mysql_close(m_c);
    }
    // Not copyable: two copies would close the same MYSQL handle and drop the same database twice.
    mysql_db(const mysql_db&) = delete;
    mysql_db& operator=(const mysql_db&) = delete;

    const std::string& name() const { return m_name; }

    // Runs a statement and throws with the server's error followed by the statement. It then frees
    // every result the statement produced, so the connection is ready for the next query.
    void exec(const std::string& sql)
    {
        if (mysql_real_query(m_c, sql.data(), sql.size()) != 0)
            throw std::runtime_error("MariaDB: " + std::string(mysql_error(m_c)) + "\n" + sql);
        // A do-while, because the first result is already pending after mysql_real_query.
        // mysql_next_result answers 0 while another result follows, so the loop reads each one in
        // turn.
        do {
            if (MYSQL_RES* r = mysql_store_result(m_c)) mysql_free_result(r);
        } while (mysql_next_result(m_c) == 0);
    }
    // Whether the statement went through (false: the server refused it).
    bool accepts(const std::string& sql)
    {
        // The statement runs inside a transaction that is rolled back whatever the outcome, so an
        // accepted INSERT or UPDATE leaves the table as it was. Every write case and condition row
        // then starts from the same rows.
        exec("START TRANSACTION");
        // Only the statement's own success is kept. Its failure throws nothing here, which is what
        // lets the callers compare it with PostgreSQL's answer.
        const bool ok = mysql_real_query(m_c, sql.data(), sql.size()) == 0;
        exec("ROLLBACK");
        return ok;
    }
    // The rows of a query, each as its fields joined by '|' (NULL as "NULL"), sorted; `names`
    // gets the columns' names in lower case.
    strings rows(const std::string& sql, strings* names = nullptr)
    {
        // A failed query throws, as in exec, rather than giving an empty list that would compare
        // equal to an empty PostgreSQL result.
        if (mysql_real_query(m_c, sql.data(), sql.size()) != 0)
            throw std::runtime_error("MariaDB: " + std::string(mysql_error(m_c)) + "\n" + sql);
        // mysql_store_result gives null for a statement without a result set, and rows then
        // answers an empty list.
        MYSQL_RES* r = mysql_store_result(m_c);
        strings out;
        if (!r) return out;
        const unsigned n = mysql_num_fields(r);
        if (names) {
            names->clear();
            MYSQL_FIELD* fields = mysql_fetch_fields(r);
            // Lower-cased so MariaDB's names compare with PostgreSQL's. pg_rows does not fold the
            // names PostgreSQL returns, so a view there must carry each name in lower case.
            for (unsigned i = 0; i < n; ++i) names->push_back(lower(fields[i].name));
        }
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            std::string line;
            // Fields arrive as MariaDB's text. The row (3, NULL, 300, NULL) of t becomes
            // "3|NULL|300|NULL", and a DECIMAL(6,2) 1.5 becomes "1.50".
            for (unsigned i = 0; i < n; ++i) line += (i ? "|" : "") + std::string(row[i] ? row[i] : "NULL");
            out.push_back(line);
        }
        mysql_free_result(r);
        // Sorted, and pg_rows sorts in the same way, so the comparison does not depend on the
        // order in which each server returns the rows. Duplicate rows are kept, and their counts
        // must agree.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Works byte by byte, so each byte of a multi-byte UTF-8 character goes to tolower on its own.
    // The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range.
    static std::string lower(std::string s)
    {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

private:
    // The unique database name that the constructor creates and the destructor drops.
    std::string m_name;
    // Owned: opened in the constructor and closed in the destructor.
    MYSQL* m_c = nullptr;
};

// ---- the tables of the families -----------------------------------------------------------------

struct column_def {
    std::string name;          // in MariaDB
    std::string mysql;         // its MariaDB type
    // An empty type leaves the column out of the conversion. make_tables then creates it in
    // MariaDB only and gives the relation neither its name nor its kinds.
    std::string pg;            // the PostgreSQL type the conversion gives it
    std::string pg_name = {};  // its name in PostgreSQL; empty: the name folded
};

struct table_def {
    // source is the table's MariaDB name and dest its PostgreSQL name. An empty dest makes the
    // table on the MariaDB side only, and the run is told nothing of it.
    std::string source, dest;
    std::vector<column_def> columns;
    std::string rows;          // a VALUES list both servers take
    std::string pg_rows = {};  // PostgreSQL's, where it differs
};

// xmin is the name of a PostgreSQL system column and q"x holds a double quote, so both get other
// names there. The third row's NULLs take part in comparisons, orderings and concatenations.
const table_def t_table{"t", "t",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"},
                         {"xmin", "INT", "integer", "x_min"},
                         {"q\"x", "INT", "integer", "q_x"},
                         {"s", "VARCHAR(10)", "varchar(10)"}},
                        "(1, 10, 100, 'a'), (2, 20, 200, 'b'), (3, NULL, 300, NULL)"};
// u's xmin becomes xmin_2 while t's becomes x_min, so one MariaDB name reaches PostgreSQL under
// two names. The ids 1 and 2 are shared with t, and 4 is u's alone.
const table_def u_table{"u", "u",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"}, {"xmin", "INT", "integer", "xmin_2"}},
                        "(1, 11), (2, 20), (4, 40)"};
// CaseT and caset are two tables in MariaDB whose names differ only in case. Both fold to caset in
// PostgreSQL, so the second takes caset00000, and a view must read each table under its own
// destination.
const table_def upper_case_table{"CaseT", "caset", {{"v", "VARCHAR(10)", "varchar(10)"}}, "('upper')"};
const table_def lower_case_table{"caset", "caset00000", {{"v", "VARCHAR(10)", "varchar(10)"}}, "('lower')"};
// The user renamed w to w_dest and its column c to renamed_c, and left gone out.
const table_def w_table{"w", "w_dest",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"}, {"c", "INT", "integer", "renamed_c"},
                         {"gone", "INT", ""}},
                        "(1, 7, 8)", "(1, 7)"};
// A table of MariaDB only: the run does not convert it.
const table_def nope_table{"nope", "", {{"id", "INT", ""}}, "(1)"};
// Born's capital is folded to born. stamp keeps two decimals of a second. big holds both ends of
// INT's range, so adding 1 to it or negating it leaves 32 bits. Row 2 is NULL in every column but
// id and big.
const table_def d_table{"d", "d",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"},
                         {"Born", "DATE", "date", "born"},
                         {"stamp", "DATETIME(2)", "timestamp(2)"},
                         {"big", "INT", "integer"},
                         {"price", "DECIMAL(6,2)", "numeric(6,2)"}},
                        "(1, '2024-01-31', '2024-01-31 10:20:30.50', 2147483647, 1.50), (2, NULL, NULL, -5, NULL), "
                        "(3, '2023-12-31', '2024-01-01 00:00:00', -2147483648, 0.25)"};
// i reaches 2147483647, so i + 1 needs 64 bits. fx, a FLOAT(10,0), is a real in PostgreSQL but is
// marked by add_kinds as a float with fixed decimals.
const table_def n_table{"n", "n",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"},
                         {"i", "INT", "integer"},
                         {"dec", "DECIMAL(8,3)", "numeric(8,3)"},
                         {"f", "DOUBLE", "double precision"},
                         {"fl", "FLOAT", "real"},
                         {"fx", "FLOAT(10,0)", "real"}},
                        "(1, 7, 1.500, 0.5, 1.1, 3), (2, -7, -2.250, -0.25, 2.5, NULL), (3, 0, NULL, NULL, NULL, NULL), "
                        "(4, 2147483647, 0.001, 2, 123.5, NULL)"};
// BIT(8) becomes an integer and VARBINARY becomes bytea. The date is a leap day. The text '12abc'
// starts with digits.
const table_def k_table{"k", "k",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"},
                         {"s", "VARCHAR(12)", "varchar(12)"},
                         {"b", "BIT(8)", "integer"},
                         {"day", "DATE", "date"},
                         {"tm", "TIME", "time"},
                         {"vb", "VARBINARY(8)", "bytea"}},
                        "(1, '12abc', NULL, '2024-02-29', '10:11:12', 'abc'), (2, NULL, NULL, NULL, NULL, NULL)"};
// YEAR becomes a smallint. INT UNSIGNED becomes a bigint because 4294967295 is past integer's
// range. Row 5 holds the year 0 and row 4 a NULL year.
const table_def yr_table{"yr", "yr",
                         {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"}, {"y", "YEAR", "smallint"}, {"u", "INT UNSIGNED", "bigint"}},
                         "(1, 1999, 4294967295), (2, 2001, 3), (3, 2069, NULL), (4, NULL, 0), (5, 0, 7)"};
// The ENUM's members are declared out of alphabetical order, so ordering by member position ('zz'
// first) and ordering by text ('aa' first) pick different rows. PostgreSQL holds the member as
// plain varchar(2).
const table_def e_table{"e", "e",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"}, {"k", "ENUM('zz','aa','mm')", "varchar(2)"}},
                        "(1, 'zz'), (2, 'aa'), (3, NULL)"};
// 123456 is wider than INT(5)'s display width of 5. BIGINT UNSIGNED becomes numeric(20,0), past
// bigint's range. add_kinds reads the width 5 from the type's parentheses.
const table_def z_table{"z", "z",
                        {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"},
                         {"code", "INT(5) UNSIGNED ZEROFILL", "bigint"},
                         {"big", "BIGINT(20) UNSIGNED ZEROFILL", "numeric(20,0)"},
                         {"dz", "DECIMAL(6,2) ZEROFILL", "numeric(6,2)"}},
                        "(1, 42, 7, 1.5), (2, 123456, NULL, NULL), (3, NULL, NULL, NULL)"};
// One text in several character sets, so byte counts and hashes differ per set in MariaDB. In
// PostgreSQL every column is a plain varchar in the database's encoding.
const table_def cs_table{"cs", "cs",
                         {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"},
                          {"l", "VARCHAR(10) CHARACTER SET latin1", "varchar(10)"},
                          {"r", "VARCHAR(10) CHARACTER SET cp1251", "varchar(10)"},
                          {"g", "VARCHAR(10) CHARACTER SET gbk", "varchar(10)"},
                          {"w16", "VARCHAR(10) CHARACTER SET utf16", "varchar(10)"},
                          {"uc", "VARCHAR(10) CHARACTER SET ucs2", "varchar(10)"},
                          {"l2", "VARCHAR(10) CHARACTER SET latin2", "varchar(10)"}},
                         "(1, 'Köln €', 'Привет', '中文', 'ab€', 'äö', 'Łódź'), "
                         "(2, 'abc', 'abc', 'abc', 'abc', 'abc', 'abc'), (3, NULL, NULL, NULL, NULL, NULL, NULL)"};
// Ids 10 to 12 are clear of the ids the write cases insert. a is 5, 50 and -5, so the conditions a
// > 0 and a < 10 keep different rows.
const table_def ck_table{"ck", "ck",
                         {{"id", "INT PRIMARY KEY", "integer PRIMARY KEY"}, {"a", "INT", "integer"}, {"s", "VARCHAR(10)", "varchar(10)"}},
                         "(10, 5, 'p'), (11, 50, 'q'), (12, -5, NULL)"};

// What the rewriter knows of a column by its MariaDB type, as a run reads it from the source.
void add_kinds(pgs_view_names::relation& r, const std::wstring& name, std::string type)
{
    // Lower-cased so that INT(5) UNSIGNED ZEROFILL and int(5) unsigned zerofill match the same
    // words.
    type = mysql_db::lower(type);
    // rfind from position 0 is a prefix test, so "int" also matches "int(5) unsigned zerofill",
    // "date" matches "datetime" and "time" matches "timestamp".
    auto starts = [&](const char* word) { return type.rfind(word, 0) == 0; };
    const bool zerofill = type.find("zerofill") != std::string::npos;
    if (starts("int") || starts("bigint") || starts("year")) {
        const bool unsigned_ = type.find("unsigned") != std::string::npos;
        // Every integer type but BIGINT UNSIGNED goes in integers. That one converts to
        // numeric(20,0), so it is recorded only as exact with scale 0.
        if (!starts("bigint") || !unsigned_) r.integers.push_back(name);
        r.exact.emplace_back(name, 0);
        // Only INT UNSIGNED is listed as unsigned, the type that converts to bigint, as yr's u
        // does.
        if (starts("int") && unsigned_) r.unsigned_ints.push_back(name);
        if (starts("year")) r.years.push_back(name);
        // The display width is read after '('. "int(5) unsigned zerofill" gives stoi("5) unsigned
        // zerofill"), which stops at the first non-digit and yields 5. A ZEROFILL integer here
        // must spell its width, or stoi throws.
        if (zerofill) r.zerofill.emplace_back(name, std::stoi(type.substr(type.find('(') + 1)));
    } else if (starts("decimal")) {
        // The scale is read after the comma: "decimal(6,2)" gives 2 and "decimal(8,3)" gives 3. A
        // DECIMAL here must spell its scale.
        r.exact.emplace_back(name, std::stoi(type.substr(type.find(',') + 1)));
        // A ZEROFILL decimal is recorded with width -1; no width is read from its type.
        if (zerofill) r.zerofill.emplace_back(name, -1);
    } else if (starts("double")) {
        r.doubles.push_back(name);
    } else if (starts("float")) {
        r.singles.push_back(name);
        // Only FLOAT(M,D) has a comma. fx's "float(10,0)" is marked with fixed decimals while fl's
        // plain "float" is not.
        if (type.find(',') != std::string::npos) r.fixed_decimals.push_back(name);
    } else if (starts("date") || starts("time")) {
        r.dates.push_back(name);
        // A type without '(' counts whole seconds: "date", "time" and d's plain types do, while
        // "datetime(2)" does not.
        if (type.find('(') == std::string::npos) r.whole_seconds.push_back(name);
        // Only DATE itself counts days. A DATETIME also starts with "date" but is not a day.
        if (type == "date") r.days.push_back(name);
        // The "time" prefix also takes TIMESTAMP.
        if (starts("time")) r.times.push_back(name);
    } else if (starts("varchar") || starts("enum")) {
        r.texts.push_back(name);
        // An ENUM is recorded as a text and, in by_place, as a value MariaDB orders by member
        // position.
        if (starts("enum")) r.by_place.push_back(name);
        const std::size_t set = type.find("character set ");
        // The set's name is everything after "character set " (14 characters): "varchar(10)
        // character set latin1" gives latin1. The types given here end with the set's name.
        if (set != std::string::npos) r.charsets.emplace_back(name, tk_utf8_to_unicode(type.substr(set + 14)));
    } else if (starts("bit")) {
        r.bits.push_back(name);
    } else if (starts("varbinary")) {
        r.binaries.push_back(name);
    }
}

// Collects what create_views reports.
struct captured_reports {
    // Each failure's text, in the order create_views reports them.
    strings texts;
    captured_reports()
    {
        // The reporter pushes into this object's own list, so it must not outlive the object, and
        // two instances at once would leave only the latest one reporting.
        udb_set_failure_reporter([this](const udb_failure& f) { texts.push_back(f.text); });
    }
    // Clears the reporter, so reports made after this scope do not reach a destroyed object.
    ~captured_reports() { udb_set_failure_reporter({}); }
};

// ---- the cases ------------------------------------------------------------------------------------

enum class given { stored, typed, typed_only };

// Cases are written in the order label, select, refused, text, compared. {"typed_form", "...",
// nullptr, given::typed} is thus a view expected to be made, from the text as typed.
struct view_case {
    std::string label;             // the view's name
    std::string select;            // its SELECT, as typed in MariaDB
    const char* refused = nullptr; // refused: a part of the reason
    // stored: the run gets the text MariaDB stores; typed: MariaDB makes it from this text and
    // the run gets the text as typed; typed_only: MariaDB would not make it (a name it does not
    // know), the run gets the text as typed.
    given text = given::stored;
    // Its rows compared (a ZEROFILL column as a result column is its number in PostgreSQL, as
    // in the converted table, and padded text in MySQL's client).
    bool compared = true;
};

// Each family derives from this class and is its own test suite, so each gets one MariaDB database
// and one PostgreSQL database and runs its cases against them.
class view_family : public pgs_live_suite {
protected:
    // The PostgreSQL side is set up first and then the family's MariaDB database is created.
    // Teardown reverses that order.
    static void SetUpTestSuite()
    {
        pgs_live_suite::SetUpTestSuite();
        // The prefix of the family's MariaDB database name.
        s_my = std::make_unique<mysql_db>("qvf");
    }
    static void TearDownTestSuite()
    {
        // Dropping the MariaDB side first: the mysql_db destructor drops its database.
        s_my.reset();
        pgs_live_suite::TearDownTestSuite();
    }

    // The tables on both servers, and their names as a run gives them to the views.
    void make_tables(const std::vector<const table_def*>& tables)
    {
        // Each call builds a fresh set of relations from only the tables listed, and hands it to
        // the database at the end.
        auto names = std::make_unique<pgs_view_names>();
        for (const table_def* t : tables) {
            // my gathers MariaDB's CREATE TABLE statement. pg gathers only PostgreSQL's column
            // list, which stays empty until the first converted column.
            std::string my = "CREATE TABLE `" + t->source + "` (", pg;
            pgs_view_names::relation r;
            r.source = tk_utf8_to_unicode(t->source);
            // Every table of the families goes into PostgreSQL's public schema.
            r.schema = L"public";
            r.name = tk_utf8_to_unicode(t->dest);
            for (const column_def& c : t->columns) {
                std::string quoted;
                // A backquote in a MariaDB name is written twice inside backquotes. The names here
                // have none, and q"x passes through unchanged.
                for (char ch : c.name) quoted += ch == '`' ? std::string("``") : std::string(1, ch);
                // The first column opens the list and each later one follows ", ".
                my += (&c == &t->columns.front() ? "`" : ", `") + quoted + "` " + c.mysql;
                if (c.pg.empty()) continue;  // left out of the conversion
                // Born takes its explicit born, xmin takes x_min or xmin_2, and s, with no
                // explicit name, folds to s.
                const std::string pg_name = c.pg_name.empty() ? mysql_db::lower(c.name) : c.pg_name;
                // PostgreSQL's names are double-quoted as they stand. None of the names given here
                // holds a double quote.
                pg += (pg.empty() ? "\"" : ", \"") + pg_name + "\" " + c.pg;
                // The relation maps each column's source name to its PostgreSQL name. w's c is
                // keyed under renamed_c, the name the mutator below gives c, and so maps renamed_c
                // to renamed_c.
                r.columns[tk_utf8_to_unicode(c.name == "c" && t->source == "w" ? "renamed_c" : c.name)] =
                    tk_utf8_to_unicode(pg_name);
                // Its kinds are recorded under the same key as its name.
                add_kinds(r, tk_utf8_to_unicode(c.name == "c" && t->source == "w" ? "renamed_c" : c.name), c.mysql);
            }
            // The closing parenthesis ends MariaDB's column list.
            s_my->exec(my + ")");
            s_my->exec("INSERT INTO `" + t->source + "` VALUES " + t->rows);
            // A table with no destination exists only in MariaDB and is never added to the
            // relations, so the rewriter does not know it and a view reading it is refused.
            if (t->dest.empty()) continue;
            sql("CREATE TABLE \"" + t->dest + "\" (" + pg + ")");
            // w's rows in PostgreSQL lack the value of gone, which the conversion leaves out: (1,
            // 7) rather than (1, 7, 8).
            sql("INSERT INTO \"" + t->dest + "\" VALUES " + (t->pg_rows.empty() ? t->rows : t->pg_rows));
            if (t->source == "w") {
                pgs_native_type integer;
                integer.type = L"INTEGER";
                // The mutator records the user's edits to w: c renamed to renamed_c as an INTEGER,
                // and gone deleted. The relation keeps only a raw pointer, so the suite owns the
                // mutator and it outlives the views made from these names.
                s_mutator = std::make_unique<pgs_table_mutator>(L"w_dest");
                s_mutator->update_field(L"c", L"renamed_c", integer);
                s_mutator->update_field(L"gone", L"gone", integer)->set_status(udb_mutators::deleted);
                r.mutator = s_mutator.get();
            }
            // The relation is complete only here, after its columns, kinds and, for w, its
            // mutator.
            names->add(std::move(r));
        }
        // From here on, create_views reads tables under these relations' names.
        db().set_view_names(std::move(names));
    }

    // The text the run reads of a view MariaDB made: its definition without the database's
    // name, and its CHECK OPTION.
    static std::string stored_text(const std::string& view)
    {
        // CHECK_OPTION is NONE, LOCAL or CASCADED. The cascaded case's text thus ends "... WITH
        // CASCADED CHECK OPTION", and a view without the option gets nothing appended. The view's
        // name goes into a quoted literal, and the labels here hold no quote.
        const strings found = s_my->rows("SELECT CONCAT(VIEW_DEFINITION, CASE CHECK_OPTION WHEN 'NONE' THEN '' ELSE "
                                         "CONCAT(' WITH ', CHECK_OPTION, ' CHECK OPTION') END) FROM "
                                         "information_schema.VIEWS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                                         view + "'");
        // Exactly one row: the view must have been made in MariaDB under this name.
        if (found.size() != 1) throw std::runtime_error("no view " + view);
        std::string text = found.front();
        const std::string prefix = "`" + s_my->name() + "`.";
        // MariaDB's stored text qualifies each table as `<database>`.`t`. Removing the prefix
        // leaves `t`. The search resumes at the same position because the erase moves the rest of
        // the text left onto it.
        for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
            text.erase(at, prefix.size());
        return text;
    }

    // The PostgreSQL counterpart of mysql_db::rows. Rows come back in the same sorted "a|b" form
    // with NULL as "NULL", and names come back as PostgreSQL returns them, unfolded.
    static strings pg_rows(const std::string& query, strings* names = nullptr)
    {
        pgs_connection& c = *engine().connection();
        pgs_work tx(c);
        // Runs in its own transaction on the engine's connection and commits before reading the
        // result.
        const pqxx::result r = tx.exec(query);
        tx.commit();
        strings out;
        if (names) {
            names->clear();
            for (pqxx::row::size_type i = 0; i < r.columns(); ++i) names->push_back(r.column_name(i));
        }
        for (const auto& row : r) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i)
                line += (i ? "|" : "") + std::string(row[static_cast<int>(i)].is_null() ? "NULL" : row[static_cast<int>(i)].c_str());
            out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Makes the view through create_views; answers the report, empty when it was made.
    static std::string make_view(const view_case& c)
    {
        // For typed_only, the text as typed is all the run gets, since MariaDB would refuse to
        // create the view.
        std::string text = c.select;
        // stored and typed views are made in MariaDB too, so their rows can be compared and later
        // cases can read them.
        if (c.text != given::typed_only) s_my->exec("CREATE VIEW `" + c.label + "` AS " + c.select);
        // stored replaces the typed text with MariaDB's own spelling of it, as a run would read
        // it.
        if (c.text == given::stored) text = stored_text(c.label);
        // Reports are captured only around create_views, so failures of the MariaDB statements
        // above are not taken for the rewriter's.
        captured_reports reports;
        // One view per call, keyed by its name.
        db().create_views({{tk_utf8_to_unicode(c.label), tk_utf8_to_unicode(text)}});
        // A case expects at most one report. A second one fails the test but is not answered.
        if (reports.texts.size() > 1) ADD_FAILURE() << testing::PrintToString(reports.texts);
        return reports.texts.empty() ? std::string() : reports.texts.front();
    }

    // Each view returns MariaDB's rows under MariaDB's column names, or is refused saying why.
    static void check(const std::vector<view_case>& cases)
    {
        // Cases run in order, so a view such as base_view exists in both databases before a later
        // case reads it.
        for (const view_case& c : cases) {
            SCOPED_TRACE(c.label + ": " + c.select);
            const std::string report = make_view(c);
            // Whether the view exists in PostgreSQL, looked up by its unquoted label. All labels
            // are lower case, as pg_views lists the names here.
            const bool made = !pg_rows("SELECT 1 FROM pg_views WHERE viewname = '" + c.label + "'").empty();
            if (c.refused) {
                // A refused case needs the reason's fragment in the report and no view left in
                // PostgreSQL.
                EXPECT_NE(report.find(c.refused), std::string::npos) << report;
                EXPECT_FALSE(made);
                continue;
            }
            // An ASSERT, so one view that fails ends the family's check, since later cases may
            // read it.
            ASSERT_TRUE(report.empty() && made) << report;
            // A view with compared false must still be made. Only its rows go unchecked.
            if (!c.compared) continue;
            strings my_names, pg_names;
            // The rows and the column names must both match, so a view keeps MariaDB's names for
            // its columns.
            EXPECT_EQ(pg_rows("SELECT * FROM \"" + c.label + "\"", &pg_names),
                      s_my->rows("SELECT * FROM `" + c.label + "`", &my_names));
            EXPECT_EQ(pg_names, my_names);
        }
    }

    // Shared by every family. Each suite's setup replaces it with that family's database, and its
    // teardown drops it.
    inline static std::unique_ptr<mysql_db> s_my;
    // Set only when make_tables is given w.
    inline static std::unique_ptr<pgs_table_mutator> s_mutator;
};

// ---- names: tables and columns under their destination names; joins --------------------------------

class view_names_family : public view_family {};

// t's xmin and u's xmin have different PostgreSQL names, and CaseT, caset, w and nope exercise
// folded, suffixed, renamed and unconverted tables. base_view is made before view_of_the_run,
// which reads it. The typed_only cases name things MariaDB would not accept, so only the run sees
// them.
TEST_F(view_names_family, views_read_the_destination_names_or_are_refused)
{
    // All six tables, nope included. nope exists only in MariaDB.
    make_tables({&t_table, &u_table, &upper_case_table, &lower_case_table, &w_table, &nope_table});
    check({
        {"stored_form", "select t.xmin, t.`q\"x` from t"},
        {"typed_form", "select xmin, a.id from t a where a.xmin > 0", nullptr, given::typed},
        {"renamed_for_case", "select v from caset union select v from `CaseT`"},
        {"derived_table", "select x.xmin as m from (select t.xmin from t) x"},
        {"correlated", "select id from u where exists (select 1 from t where t.xmin = u.xmin)"},
        {"cte_shadows_a_table", "with t as (select 1 as xmin) select xmin from t"},
        {"base_view", "select id, xmin as n from t"},
        {"view_of_the_run", "select n from base_view"},
        {"users_renames", "select w.c from w"},
        {"order_by_result_column", "select t.id as xmin from t order by xmin desc limit 2"},
        {"same_name_in_both", "select id from t join u using (id)"},
        {"cross_join", "select a.id, b.id as bid from t a cross join u b"},
        {"comma_join", "select a.id, b.id as bid from t a, u b where a.id < 3"},
        {"natural_join_over_renamed_columns", "select 1 as one from t natural join u", "NATURAL JOIN", given::typed},
        {"table_not_converted", "select id from nope", "'nope', which this conversion does not create"},
        {"column_left_out", "select gone from w", "left out"},
        {"column_of_two_names", "select xmin from t join u on t.id = u.id", "several tables", given::typed_only},
        {"column_not_there", "select t.nope from t", "has no column 'nope'", given::typed_only},
        {"unknown_qualifier", "select z.id from t", "reads no table 'z'", given::typed_only},
        {"another_database", "select 1 from other.t", "of another database", given::typed_only},
        {"column_of_another_database", "select other.t.id from t", "another database", given::typed_only},
        {"function_of_another_database", "select other.f(1)", "function of another database", given::typed_only},
        {"view_column_not_there", "select x from base_view", "column 'x'", given::typed_only},
        {"quoted_view_column_not_there", "select `x` from base_view", "column 'x'", given::typed_only},
    });
}

// ---- tokens: literals, key words and operators PostgreSQL reads as MySQL does -------------------------

class view_tokens_family : public view_family {};

// Literals with escapes, adjacent strings and comment marks inside quotes must keep their
// characters. MariaDB's || is taken from the text MariaDB stores for it. Each other operator is
// refused with the name of the construct in its report.
TEST_F(view_tokens_family, literals_keep_their_characters_and_other_operators_are_refused)
{
    // Only t: every case reads t or no table at all.
    make_tables({&t_table});
    check({
        {"escapes", "select id, concat('a', '\\n', 'b') as s, 'it\\'s' as q, 'a' 'b' as j, 'a/* x */b' as c from t"},
        {"comment_marks_in_names", "select 1 as `a/*`, 2 as b, 3 as `*/c`"},
        {"carried_key_words", "select id from t where id between 1 and 2 and s like 'a%' escape '|' and id in (1, 2) "
                              "and exists (select 1 from t x where x.id = t.id) and s is not null"},
        {"or_as_mariadb_stores_pipes", "select id, id = 1 || id = 3 as o from t"},
        {"null_safe_equal", "select id from t where s <=> null", "<=>"},
        {"xor", "select id from t where id > 1 xor id < 3", "XOR"},
        {"regexp", "select id from t where s regexp 'a'", "REGEXP"},
        {"interval", "select id, now() + interval 1 day > now() as x from t", "INTERVAL"},
        {"collate", "select id from t where s collate utf8mb4_bin = 'a'", "COLLATE"},
        {"binary", "select id from t where binary s = 'a'", "BINARY"},
        {"with_rollup", "select xmin, count(*) as c from t group by xmin with rollup", "ROLLUP"},
        {"hex_literal", "select 0x41 as h", "byte string"},
        {"bit_not", "select ~id as x from t", "bit operator"},
        {"bit_and", "select id & 1 as x from t", "bit operator"},
        {"caret", "select id ^ 1 as x from t", "exclusive OR"},
    });
}

// ---- functions: only those PostgreSQL reads as MySQL does, or that a rule rewrites ------------------

class view_calls_family : public view_family {};

// Functions PostgreSQL reads as MariaDB does are carried over. The others are refused with the
// function's name, or with the word its rewrite rests on, such as to_days for DATEDIFF.
TEST_F(view_calls_family, a_function_is_carried_where_it_means_the_same_and_refused_by_name_elsewhere)
{
    make_tables({&t_table, &d_table, &n_table});
    // A stored function exists only in MariaDB, so its view can be made there while the run
    // refuses it as a stored function. It goes away with the family's database.
    s_my->exec("CREATE FUNCTION f_one(x INT) RETURNS INT DETERMINISTIC RETURN x + 1");
    check({
        {"carried", "select id, nullif(s, 'a') as a, coalesce(s, 'z') as b, ifnull(s, 'none') as c, "
                    "sign(xmin - 15) as g, replace(s, 'a', 'x') as r, reverse(s) as v, repeat(s, 2) as p, "
                    "ltrim(concat('  ', s)) as lt, rtrim(concat(s, '  ')) as rt from t"},
        {"carried_numbers", "select id, sin(i) as a, cos(`dec`) as b, tan(1) as c, atan(i, 2) as e, atan2(1, 2) as h, "
                            "atan(1) as j, cot(1) as k, degrees(1) as m, radians(90) as o from n"},
        {"typed_mid_and_ifnull", "select id, mid(s, 1, 1) as m, ifnull(xmin, 0) as i from t", nullptr, given::typed},
        {"if", "select id, if(id > 1, 'big', 'small') as size from t", "IF"},
        {"group_concat", "select group_concat(s separator ';') as g from t", "GROUP_CONCAT"},
        {"date_format", "select date_format(born, '%Y-%m') as m from d", "DATE_FORMAT"},
        {"datediff", "select datediff(born, '2024-01-01') as n from d", "to_days"},
        {"date_add", "select date_add(born, interval 1 day) as n from d", "INTERVAL"},
        {"locate", "select locate('a', s) as p from t", "locate"},
        {"hour", "select hour(stamp) as h from d", "hour"},
        {"space", "select space(2) as x", "space"},
        {"cast_signed", "select cast(xmin as signed) as x from t", "signed"},
        {"cast_datetime", "select cast(born as datetime) as x from d", "datetime"},
        {"count_of_two", "select count(distinct id, xmin) as c from t", "more than one value"},
        {"stored_function", "select f_one(id) as x from t", "stored function f_one"},
        {"current_user", "select current_user() as u", "current_user"},
        {"regexp_replace", "select regexp_replace(s, 'a', 'x') as r from t", "regexp_replace"},
        {"version", "select version() as v", "version"},
        {"pi", "select pi() * id as p from t", "pi"},
        {"greatest", "select greatest(id, nullif(id, 2)) as g from t", "greatest"},
        {"ascii", "select ascii(s) as a from t", "ascii"},
        {"format", "select format(id, 2) as f from t", "format"},
        {"bit_aggregate", "select bit_and(id) as b from t", "bit_and"},
        {"percent_rank", "select id, percent_rank() over (order by id) as p from t", "percent_rank"},
        {"cume_dist", "select id, cume_dist() over (order by id) as p from t", "cume_dist"},
    });
}

// ---- dates and times ------------------------------------------------------------------------------------

class view_time_family : public view_family {};

// Dates compared with texts that hold a time of day, date arithmetic that MariaDB does on a date's
// digits as a number, date parts and casts, and comparisons of YEAR values. dates_base is made
// before the two views that read it.
TEST_F(view_time_family, dates_compare_and_compute_as_in_mysql_or_are_refused)
{
    // k brings a TIME column and yr a YEAR. d's stamp has fractions of a second, which some cases
    // refuse.
    make_tables({&t_table, &d_table, &k_table, &yr_table});
    check({
        {"date_column_elsewhere", "select d.id + 1 as n, d.Born as born from d where born > '2024-01-01'"},
        {"date_with_a_time_of_day", "select id, born = '2024-01-31 10:00' as a, born <= '2024-01-31 10:00' as le from d "
                                    "where born < '2024-01-31 10:00' or born between '2023-12-31 00:00:01' and "
                                    "'2024-02-01' or born in ('2024-01-31 00:00:01')"},
        {"date_of_a_two_digit_year", "select id from d where born between '2020-01-01' and '24-01-31'", "two digits"},
        {"date_of_six_digits", "select id from d where '240131' <= born", "two digits"},
        {"current_date_plus_number", "select curdate() + 0 as x", "as a number"},
        {"date_literal_minus_number", "select date '2024-01-31' - 1 as x", "as a number"},
        {"max_of_a_date_minus", "select max(born) over () - 1 as x from d", "as a number"},
        {"max_of_a_number_minus", "select max(id) - 1 as m from d"},
        {"date_plus_number", "select born + 1 as x from d", "as a number"},
        {"date_minus_date", "select x.born - y.born as dd from d x join d y using (id)", "as a number"},
        {"date_in_a_subquery", "select id from t where exists (select 1 from d where -born < t.id)", "as a number"},
        {"date_through_a_derived_table", "select x.born + 1 as y from (select born from d) x", "as a number"},
        {"date_through_a_cte", "with c as (select born from d) select born - 1 as y from c", "as a number"},
        {"cte_with_its_own_names", "with c(born) as (select id from d) select born + 1 as y from c"},
        {"dates_base", "select id, born, cast(stamp as date) as cd from d"},
        {"date_of_a_view_plus", "select born + 1 as x from dates_base", "as a number"},
        {"date_cast_of_a_view_minus", "select 1 - cd as x from dates_base", "as a number"},
        {"parts_of_a_date", "select id, year(born) as y, month(stamp) as m, day(stamp) as dd, dayofmonth(born) as dm from d"},
        {"year_of_a_text", "select year(s) as y from t", "not a date"},
        {"extract", "select id, extract(hour from born) as h, extract(second from stamp) as s, "
                    "extract(year from born) as y from d"},
        {"extract_in_a_quotient", "select id, extract(year from born) / 7 as a, extract(second from stamp) / 7 as b from d"},
        {"extract_of_a_time", "select extract(minute from tm) as m from k"},
        {"extract_day_of_a_time", "select extract(day from tm) as dd from k", "day of a TIME"},
        {"extract_compound_unit", "select extract(year_month from day) as ym from k", "year_month"},
        {"extract_week", "select extract(week from day) as w from k", "week"},
        {"date_casts", "select id, cast(born as date) as a, cast('2024-02-29' as date) as b, date(stamp) as c from d"},
        {"date_cast_of_a_text", "select cast(s as date) as x from t", "not a date"},
        {"date_cast_of_an_expression", "select cast(concat(born, '') as date) as x from d", "not a date"},
        {"time_cast_of_a_fraction", "select cast(stamp as time) as x from d", "fraction of a second"},
        {"concat_of_a_fraction", "select concat(stamp, '') as s from d", "fraction of a second"},
        {"current_moments", "select now() > '2000-01-01' as a, curdate() <= now() as b, "
                            "current_timestamp(2) <= now(6) as c, sysdate() >= '2000-01-01' as e"},
        {"to_char_numbers", "select id, to_char(stamp, 'YYYY-MM-DD HH24:MI:SS') as x from d"},
        {"to_char_month", "select to_char(born, 'MONTH') as m from d", "to_char"},
        {"year_compared", "select id, y = 99 as a, y in (1, 0, 2069) as b, y between 70 and 99 as c, y + 0 = 99 as e, "
                          "1999 = y as h, y = '1970' as k from yr"},
        {"year_compared_with_a_short_text", "select id from yr where y = '99'", "YEAR"},
        {"year_compared_with_a_signed_number", "select id from yr where y > -1", "signed number"},
    });
}

// ---- numbers: 64-bit integers, divisions, doubles, rounding ----------------------------------------------

class view_numeric_family : public view_family {};

// n's i reaches 2147483647 and d's big spans INT's range, so sums, products and negations must be
// computed in 64 bits as MariaDB does. Divisions by zero, DIV, MOD, rounding, FLOATs compared as
// doubles and decimal casts each either match MariaDB's rows or are refused.
TEST_F(view_numeric_family, numbers_compute_as_in_mysql_or_are_refused)
{
    // yr is joined by id, so its unsigned u meets n's values in the wide_groups and wide_rows
    // cases.
    make_tables({&t_table, &d_table, &n_table, &yr_table});
    check({
        {"wide_integers", "select id, i + 1 as a, 2 * i as b, -i as c, `dec` - 1 as dd from n where (i - i) * 3 = 0"},
        {"wide_groups", "select max(i) + 1 as a, max(i) * 2 as m, sum(u * u) as uu from n join yr using (id)"},
        {"wide_rows", "select n.id, (i) * 2 as a, char_length(s) * 2147483647 as c, u * u as uu, u + u as u2 "
                      "from n join yr using (id) join t using (id)"},
        {"wide_dates_table", "select id, big + 1 as p, -big as n, abs(big) as a, sum(big + big) as s from d group by id"},
        {"literals_in_64_bits", "select 2147483647 + 1 as a, 60 * 60 * 24 * 365 * 100 as b, -2147483648 - 1 as c"},
        {"divisions", "select id, i / 2 as a, i / 0 as z, (i + 1) / (id - 1) as b, i div 2 as c, i mod 3 as m, "
                      "mod(i, 0) as mz, i % -3 as r, `dec` div 0.7 as dd, -i div 2 * 3 as e from n"},
        {"div_of_a_quotient", "select i / 2 div 3 as q from n", "DIV a quotient"},
        {"text_operands", "select id, i * '1.5' as a, '0.1' + 0.2 as b, 10 / '4' as c from n"},
        {"logs_and_roots", "select id, sqrt(i) as r, ln(i) as l, log(i) as l1, log10(i) as t, log2(i) as l2, "
                           "log(2, i) as b, exp(`dec`) as x, pow(`dec` * 10, 2) as p, acos(`dec`) as ac from n"},
        {"root_of_rand", "select sqrt(rand() - 0.5) as r from n", "rand"},
        {"round_and_truncate", "select id, round(i, 2) as a, round(`dec`, 1) as b, round(i, -1) as c, "
                               "truncate(`dec`, 1) as t, truncate(i, 2) as u, truncate(i, -1) as v from n"},
        {"round_of_a_double", "select round(f, 1) as r from n", "DOUBLE"},
        {"truncate_of_a_double", "select truncate(f, 1) as r from n", "DOUBLE"},
        {"round_to_computed_places", "select round(i, id) as r from n", "computed number of places"},
        {"ceil_and_floor", "select id, ceil(f) as a, ceiling(i) as b, floor(f) as c, ceil(`dec`) as e from n"},
        {"floats", "select id, fl * fl as f2, fl + fl as s, - n.fl * 2 as m from n"},
        // A FLOAT compares as a double: 1.1 is neither '1.1' nor in (1.1, 2.5).
        {"floats_compared", "select id, fl = '1.1' as a, fl in (1.1, 2.5) as b, fl not between '1.1' and 2 as c, "
                            "case fl when '1.1' then 1 else 0 end as k, coalesce(fl, 0) = '1.1' as e from n "
                            "where fl <> '2.5' or fl is null"},
        {"deviations", "select round(std(i), 4) as s, round(var_samp(`dec`), 4) as v, round(stddev_samp(i) * 2, 4) as d "
                       "from n"},
        {"deviation_over_a_window", "select std(i) over () as s from n", "over a window"},
        {"casts", "select id, cast(id as float) as a, cast(id as float) * 2 as b, round(`dec`, 1 + 1) as r, cast(`dec` * 2 as decimal(4,1)) as c, "
                  "cast(i as decimal(2,2)) as e from n"},
        // A FLOAT or DOUBLE becomes a decimal with its double's every digit.
        {"decimal_casts_of_floats", "select id, cast(fl as decimal(20,10)) as a, cast(f / 3 as decimal(30,20)) as b, "
                                    "cast(coalesce(f / 3, 0) as decimal(30,20)) as c from n"},
        {"decimal_cast_of_rand", "select cast(rand() as decimal(3,2)) as r", "rand"},
        {"decimal_cast_of_the_moment", "select cast(sysdate() as decimal(20,2)) as r", "computed anew"},
        {"decimal_cast_of_a_text", "select cast(trim(s) as decimal(5,2)) as x from t", "text column to a number"},
        {"float_cast_of_a_text", "select cast(s as float) as x from t", "text column to a number"},
        {"decimal_product_past_30", "select `dec` * `dec` * 12.12345678901234567890123456 as a from n", "past MySQL's 30"},
    });
}

// ---- the scales of decimals ------------------------------------------------------------------------------

class view_scale_family : public view_family {};

// Each quotient, aggregate, COALESCE, CASE and UNION must give MariaDB's number of decimals.
// kinds_base and grouped_base are made before the views that read them.
TEST_F(view_scale_family, decimals_have_mysqls_scale)
{
    make_tables({&t_table, &n_table});
    check({
        {"quotients", "select id, n.i / n.`dec` as a, n.`dec` / (n.i + 1) as b, -i / 2.50 as c, "
                      "(`dec` * i - 1) / 3 as dd, f / 2 as x, i / f as y, i / 3 * 100 as z from n"},
        {"aggregates", "select sum(`dec`) / count(0) as e, avg(i) as g, avg(`dec`) as h, avg(f) as w, "
                       "sum(distinct i) / 3 as p from n"},
        {"quotients_of_functions_and_windows",
         "select id, sign(i) / 3 as a, ceil(`dec`) / 3 as b, round(`dec`, 1) / 3 as c, round(`dec`, 5) / 3 as e, "
         "mod(i, 5) / 3 as g, i % 4 / 3 as h, sum(i) over () / 7 as s, `dec` / count(*) over () as k, "
         "rank() over (order by id) / 3 as r, lag(`dec`) over (order by id) / 3 as l from n"},
        {"coalesce_scales", "select id, coalesce(`dec`, 0) as a, coalesce(i, 0) as c, coalesce(f, 0.5) as dd, "
                            "coalesce(`dec`, 1.500) as e, coalesce(i, 2.5) / 2 as g, ifnull(`dec`, 0) as h from n"},
        {"coalesce_of_a_sum", "select coalesce(sum(`dec`), 0) + 1 as b, coalesce(null, sum(`dec`), 2) as n from n"},
        {"coalesce_of_a_text_and_a_number", "select ifnull(f, 'x') as c from n", "a text and a value of another type"},
        {"case_scales", "select id, case when i > 0 then i when i < 0 then null else `dec` end as a, "
                        "case i when 7 then f else `dec` end as b, case when i > 0 then 1 else 2 end as c from n"},
        {"union_scales", "select i as a, f as b, null as c from n union all select `dec`, 1, 2.5 from n "
                         "union select 1 / 3, 2, 3"},
        {"quotients_within", "select x.q, x.s / 2 as h, x.k * 2 as k from "
                             "(select i / 3 as q, sum(`dec` * i) as s, i as k from n group by i) x"},
        {"quotients_merged", "select x.q as q, x.q * 3 as t, concat(x.q) as c from (select i / 3 as q from n) x "
                             "where x.q > 0.33333"},
        {"quotients_of_a_derived_union", "select x.q as q from (select i / 3 as q from n union all select 1 / 7) x"},
        {"quotients_of_a_cte_grouped", "with c as (select i / 3 as q from n group by i) select c.q * 3 as t from c"},
        {"ifnull_of_texts", "select id, ifnull(s, 'none') as s from t"},
        // A view read by another keeps its columns' kinds: integers in 64 bits, scales, FLOATs. A
        // quotient of a view MySQL merges into the one reading it goes on unrounded there.
        {"kinds_base", "select n.i as i, n.`dec` * 2 as d2, n.`dec` / 3 as q, n.fl as fl, n.fl * 2 as f2 from n"},
        {"kinds_over_a_view", "select i + 1 as w, d2 / 2 as k, concat(fl, '/', f2) as c, q from kinds_base"},
        {"quotient_of_a_merged_view", "select q / 2 as h from kinds_base", "merges into this one"},
        {"grouped_base", "select i, avg(`dec`) as a from n group by i"},
        {"quotient_of_a_grouped_view", "select i, a * 3 as a3 from grouped_base"},
    });
}

// ---- texts ---------------------------------------------------------------------------------------------

class view_text_family : public view_family {};

// Concatenated truths, FLOATs in text, substrings, pads, trims, byte counts and casts to CHAR must
// give MariaDB's text. fixed_base is made before the view that reads it.
TEST_F(view_text_family, texts_hold_what_mysql_writes_or_are_refused)
{
    // k brings the BIT and VARBINARY columns whose text is refused.
    make_tables({&t_table, &n_table, &k_table});
    check({
        {"concat_null", "select id, concat(s, '/', nullif(id, 2), concat(',', (id + 1))) as x, concat(id) as one from t"},
        {"concat_truth", "select id, concat('x', id > 1) as a, concat_ws('-', s is null, id = 2) as b from t"},
        {"truths_passed_on", "select id, coalesce(xmin > 10, id > 1) as a, nullif(id > 1, xmin > 10) as b, "
                             "lag(id > 1) over (order by id) as c, concat(ifnull(xmin > 10, id = 3)) as d, "
                             "cast(case when id > 1 then xmin > 10 else id = 1 end as char) as e from t"},
        {"float_texts", "select id, concat('n=', fl) as a, concat_ws(',', f, i, 1e-5, 15e20) as b, "
                        "cast(fl * 2 as char) as c from n"},
        {"float_texts_passed_on", "select id, concat(coalesce(f * 1e-5, 0)) as a, concat(ifnull(fl, 0)) as b, "
                                  "concat(nullif(fl, 0)) as c, concat(case when id > 1 then fl end) as e, "
                                  "cast(coalesce(fl, fl) as char) as g from n"},
        {"float_texts_grouped", "select concat_ws(',', 1e0, 1.5e3) as a from n group by i"},
        {"float_text_of_an_aggregate", "select concat(max(fl)) as m from n", "temporary table"},
        {"float_text_distinct", "select distinct concat(f) as m from n", "temporary table"},
        {"fixed_decimals_text", "select concat(fx + 1) as a from n", "FLOAT(M,D)"},
        {"float_text_cut_where_grouped", "select concat(1e-5) as a from n group by i", "temporary table"},
        {"fixed_base", "select id, fx from n"},
        {"fixed_decimals_of_a_view_in_text", "select concat(fx) as c from fixed_base", "FLOAT(M,D)"},
        {"random_double_text", "select concat(rand()) as a from n", "rand"},
        {"substrings", "select id, substr(s, 2) as a, substr(s, 1, 1) as b, left(s, 1) as l, right(s, 0) as r, "
                       "substring(s from 1 for 1) as m, substr('abcdef', 2, 2 - id) as n from t"},
        {"substr_from_zero", "select substr(s, 0) as x from t", "position"},
        {"left_negative", "select left(s, -1) as x from t", "length"},
        {"pads", "select id, lpad(s, id - 2, 'xy') as l, rpad(concat(id, 'a'), 3, '-') as r from t"},
        {"lpad_of_a_column_filler", "select lpad(s, 3, s) as x from t", "filler"},
        {"trims", "select id, trim(leading 'a' from s) as a, trim(s) as b from t"},
        {"trim_two_characters", "select trim(both 'ab' from s) as x from t", "not one character"},
        {"counts_and_hashes", "select id, char_length(s) as a, length(s) as b, octet_length(s) as c, bit_length(s) as d, "
                              "md5(s) as e from t"},
        {"concat_of_a_bit", "select concat_ws(',', s, b) as c from k", "BIT"},
        {"concat_of_a_binary", "select concat('x', vb) as c from k", "hex"},
        {"text_cast_of_a_binary_within", "select cast(substr(vb, 2) as char(3)) as c from k", "hex"},
        {"concat_of_a_derived_binary", "select concat_ws(',', x.v) as c from (select vb as v from k) x", "hex"},
        {"binary_as_it_is", "select id, vb = 'abc' as e, vb is null as n from k"},
        {"cast_char", "select id, cast(i as char) as a, cast(`dec` as char(3)) as c, cast(i > 1 as char) as t, "
                      "cast(i / 3 as char) as q from n"},
        {"cast_char_of_latin1", "select cast(i as char charset latin1) as a from n", "another character set"},
        {"case_of_letters", "select upper(s) as u from t", "upper or lower"},
    });
}

// ZEROFILL numbers keep their zeros where MySQL turns them into text; LENGTH, BIT_LENGTH and MD5
// of a column of another character set than UTF-8 read that set's bytes.
TEST_F(view_text_family, zerofill_numbers_and_other_character_sets_give_mysqls_texts)
{
    // zerofill_base and year_base are made with compared false, while the views reading them are
    // compared. charset_base is made and compared before bytes_through_a_view reads it.
    make_tables({&z_table, &cs_table, &yr_table});
    check({
        {"zerofill_in_text", "select id, concat('C-', code) as a, concat_ws(',', code, id) as b, cast(code as char) as c, "
                             "length(code) as n, substr(code, 1, 2) as s, "
                             "lpad(code, 3, 'x') as l, concat(big) as g from z group by id"},
        {"zerofill_as_a_number", "select id, code + 1 as p, concat(coalesce(code, 0)) as c, concat(code + 0) as e from z"},
        {"zerofill_decimal_in_text", "select concat(dz) as x from z", "ZEROFILL"},
        {"zerofill_max_in_text", "select id, concat(max(code)) as m from z group by id", "MIN or MAX"},
        {"zerofill_base", "select id, code + 0 as n, code from z", nullptr, given::stored, false},
        {"zerofill_through_a_view", "select id, concat('C-', code) as c from zerofill_base"},
        // A YEAR is written with its 4 digits: the year 0 is 0000 (MIN and MAX keep them or not
        // by the way MySQL groups, as of a ZEROFILL column).
        {"year_in_text", "select id, concat('Y', y) as a, cast(y as char) as b, length(y) as n, lpad(y, 6, '*') as l, "
                         "concat_ws(',', y, id) as c, concat(y + 0) as e, concat(coalesce(y, 0)) as g from yr"},
        {"year_base", "select id, y from yr", nullptr, given::stored, false},
        {"year_through_a_view", "select id, concat(y) as c from year_base"},
        {"year_max_in_text", "select concat(max(y)) as m from yr", "ZEROFILL or YEAR"},
        {"bytes_of_single_byte_sets", "select id, length(l) as a, octet_length(r) as b, bit_length(l2) as c, "
                                      "char_length(l) as d, length(uc) as e, bit_length(r) as f from cs"},
        {"hashes_of_single_byte_sets", "select id, md5(l) as a, md5(r) as b, md5(l2) as c from cs"},
        {"bytes_of_gbk", "select length(g) as x from cs", "gbk"},
        {"bytes_of_utf16", "select length(w16) as x from cs", "utf16"},
        {"hash_of_ucs2", "select md5(uc) as x from cs", "ucs2"},
        {"bytes_of_an_expression", "select length(concat(l, 'x')) as x from cs", "expression"},
        {"charset_base", "select id, l from cs"},
        {"bytes_through_a_view", "select id, length(l) as n, md5(l) as h from charset_base"},
    });
}

// ---- order ---------------------------------------------------------------------------------------------

class view_order_family : public view_family {};

// A LIMIT must pick the same rows as MariaDB, which puts NULLs first in ascending order. An ENUM
// used in an ordering is refused, because MariaDB orders it by member position.
TEST_F(view_order_family, rows_are_picked_in_mysqls_order_or_refused)
{
    make_tables({&t_table, &e_table});
    // The offset form "limit 1, 18446744073709551615" has the largest 64-bit unsigned count as its
    // row count, so all rows after the first are taken.
    check({
        {"nulls_first", "select id, nullif(id, 1) as x from t order by x limit 2"},
        {"nulls_first_desc", "select id from t order by nullif(id, 3) desc, id limit 2"},
        {"limit_offset", "select id from t order by id limit 2 offset 1"},
        {"endless_limit", "select id from t order by id limit 1, 18446744073709551615"},
        {"group_limit", "select nullif(xmin, 10) as s, count(*) as c from t group by nullif(xmin, 10) limit 1"},
        {"windows", "select id, row_number() over (order by nullif(id, 2)) as r, rank() over (order by s) as k, "
                    "dense_rank() over (order by s) as dr, lag(id) over (order by id) as lg, "
                    "lead(id, 1) over (order by id) as ld, first_value(id) over (order by s desc) as fv, "
                    "ntile(2) over (order by id) as nt from t"},
        {"window_frame", "select id, sum(id) over (order by nullif(id, 2) rows between 1 preceding and current row) as s "
                         "from t"},
        {"enum_as_text", "select id, k from e where k < 'b' or k is null"},
        {"enum_order", "select id, k from e order by k limit 1", "ENUM"},
        {"enum_order_by_position", "select id, k from e order by 2 limit 2", "ENUM"},
        {"enum_group_by_position", "select k, count(*) as c from e group by 1 limit 2", "ENUM"},
        // A UNION's column is a text in MySQL, sorted as text.
        {"union_order_by_position", "select k from e union select 'b' order by 1 limit 3"},
        {"enum_window", "select id, row_number() over (order by k desc) as r from e", "ENUM"},
        {"group_by_desc", "select xmin, count(*) as c from t group by xmin desc", "GROUP BY"},
    });
}

// ---- WITH CHECK OPTION -------------------------------------------------------------------------------------

// A view with its writes: each statement ({} the view) goes through, or is refused, on both servers.
struct check_case {
    // The view's name and its SELECT, which carries its CHECK OPTION clause.
    std::string label, select;
    const char* refused = nullptr;
    // Statements with {} where the view's quoted name goes. Each is tried on both servers.
    strings writes = {};
};

// Adds the PostgreSQL side of mysql_db::accepts, and the placing of a quoted view name into a
// statement.
class view_check_option_family : public view_family {
protected:
    // Only PostgreSQL's SQL errors count as a refusal. Any other exception passes out of the test.
    static bool pg_accepts(const std::string& statement)
    {
        pgs_connection& c = *engine().connection();
        try {
            pgs_work tx(c);
            tx.exec(statement);
            return true;  // not committed: rolled back
        } catch (const pqxx::sql_error&) {
            return false;
        }
    }
    static std::string with(std::string statement, const std::string& quoted)
    {
        // Replaces the first {} only, and each statement here has exactly one. Without one, find
        // gives npos and replace throws.
        statement.replace(statement.find("{}"), 2, quoted);
        return statement;
    }
};

TEST_F(view_check_option_family, writes_through_a_view_are_checked_as_mysql_checks_them_or_it_is_refused)
{
    // ck is the table the views write through. t is there for the join case.
    make_tables({&t_table, &ck_table});
    // Views are made in order, since local_over_a_table, plain_base and cascaded are read by later
    // views. For example, plain_base has no option, so inserting (8, -5) goes through on both
    // servers, while local_over_a_plain_view refuses the same row only if MariaDB does.
    const std::vector<check_case> cases = {
        {"cascaded", "select id, a, s from ck where a > 0 with cascaded check option", nullptr,
         {"insert into {} (id, a, s) values (1, 5, 'x')", "insert into {} (id, a, s) values (2, -1, 'y')",
          "update {} set a = -3 where id = 10", "update {} set a = 3 where id = 11"}},
        {"check_option", "select id, a from ck where a > 0 with check option", nullptr,
         {"insert into {} (id, a) values (1, 5)", "insert into {} (id, a) values (2, -1)"}},
        {"local_over_a_table", "select id, a, s from ck where a < 10 with local check option", nullptr,
         {"insert into {} (id, a) values (3, 20)", "insert into {} (id, a) values (4, -5)"}},
        {"cascaded_over_local", "select id, a, s from local_over_a_table where a > -10 with cascaded check option",
         nullptr,
         {"insert into {} (id, a) values (5, 20)", "insert into {} (id, a) values (6, -20)",
          "insert into {} (id, a) values (7, 3)"}},
        {"plain_base", "select id, a from ck where a > 0", nullptr, {"insert into {} (id, a) values (8, -5)"}},
        {"local_over_a_plain_view", "select id, a from plain_base where a < 10 with local check option", nullptr,
         {"insert into {} (id, a) values (8, -5)", "insert into {} (id, a) values (9, 50)"}},
        // MySQL's LOCAL, and a view without the option, check nothing of the view below; PostgreSQL
        // applies its option: refused.
        {"local_over_a_checked_view", "select id, a, s from cascaded where a < 100 with local check option",
         "LOCAL CHECK OPTION checks its own condition alone"},
        {"plain_over_a_checked_view", "select id, a, s from cascaded", "MySQL checks nothing written through it"},
        // PostgreSQL keeps the option on a view it writes through itself.
        {"join", "select ck.id, ck.a from ck join t using (id) where ck.a > 0 with cascaded check option",
         "writes through itself"},
    };
    // Each write is rolled back on both servers, so every view of the list reads ck's three rows,
    // and ids reused between cases, such as 8, do not clash.
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made from MariaDB's stored text, which carries WITH LOCAL or CASCADED CHECK OPTION as
        // stored_text appends it.
        const std::string report = make_view({c.label, c.select});
        if (c.refused) {
            EXPECT_NE(report.find(c.refused), std::string::npos) << report;
            // A refused case is judged by its report alone.
            continue;
        }
        ASSERT_EQ(report, "");
        // Rows are compared without names before any write is tried.
        EXPECT_EQ(pg_rows("SELECT * FROM \"" + c.label + "\""), s_my->rows("SELECT * FROM `" + c.label + "`"));
        for (const std::string& w : c.writes) {
            SCOPED_TRACE(w);
            // Each write must be accepted by both servers or refused by both. "insert ... (2, -1,
            // 'y')" through cascaded, whose condition is a > 0, is refused on both.
            EXPECT_EQ(pg_accepts(with(w, "\"" + c.label + "\"")), s_my->accepts(with(w, "`" + c.label + "`")));
        }
    }
}

// ---- one condition over a table's columns (a CHECK constraint's) -------------------------------------------

class view_condition_family : public view_family {};

// A CHECK constraint's condition is read back from MariaDB, rewritten for PostgreSQL, and judged
// by the same eight rows on both servers.
TEST_F(view_condition_family, a_condition_accepts_and_refuses_what_mysql_does)
{
    // A condition's name, its text as typed in MariaDB, and, when refused, a part of the reason.
    struct condition_case {
        std::string label, condition;
        const char* refused = nullptr;
    };
    const std::vector<condition_case> cases = {
        {"range_and_list", "a > 0 and s in ('x', 'yy')"},
        {"lengths", "char_length(s) <= 2 and length(s) <= 2 or s is null"},
        {"ifnull", "ifnull(a, 0) < 100"},
        {"div_and_mod", "a div 2 < 10 and a mod 3 <> 1"},
        {"regexp", "s regexp '^x'", "REGEXP"},
        {"if", "if(a > 0, 1, 0) = 1", "IF"},
    };
    // Ids are distinct, so no insert is refused for a duplicate key. A row such as (4, NULL, NULL)
    // makes most conditions unknown, and a CHECK refuses only a false condition, so both servers
    // accept it.
    const strings rows = {"(1, 5, 'x')", "(2, -1, 'x')", "(3, 5, 'zzz')", "(4, NULL, NULL)", "(5, 25, 'yy')",
                          "(6, 4, 'xy')", "(7, 150, 'x')", "(8, 7, 'x')"};
    for (const condition_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A table per condition, so each constraint is judged alone.
        const std::string table = "cond_" + c.label;
        s_my->exec("CREATE TABLE `" + table + "` (id INT PRIMARY KEY, a INT, s VARCHAR(10), CHECK (" + c.condition + "))");
        // The condition as MariaDB stores it, which is the text a run reads.
        const strings clause = s_my->rows("SELECT CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE "
                                          "CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = '" + table + "'");
        // The table has exactly one constraint.
        ASSERT_EQ(clause.size(), 1u);
        // A relation made by hand: the same names on both servers, and the kinds of the three
        // columns.
        pgs_view_names::relation r;
        r.source = tk_utf8_to_unicode(table);
        r.schema = L"public";
        r.name = r.source;
        r.columns = {{L"id", L"id"}, {L"a", L"a"}, {L"s", L"s"}};
        add_kinds(r, L"id", "INT");
        add_kinds(r, L"a", "INT");
        add_kinds(r, L"s", "VARCHAR(10)");
        std::wstring condition;
        try {
            // A refused condition is signalled by a pgs_exception, not by a report.
            condition = pgs_view_condition(tk_utf8_to_unicode(clause.front()), r, false);
        } catch (const pgs_exception& e) {
            // The refusal must be expected and must name its reason.
            EXPECT_TRUE(c.refused && std::string(e.what()).find(c.refused) != std::string::npos) << e.what();
            continue;
        }
        // A condition translated when a refusal was expected fails, showing the translation.
        ASSERT_EQ(c.refused, nullptr) << tk_unicode_to_utf8(condition);
        // PostgreSQL's table carries the translated condition as its own CHECK.
        sql("CREATE TABLE \"" + table + "\" (id integer PRIMARY KEY, a integer, s varchar(10), CHECK (" +
            tk_unicode_to_utf8(condition) + "))");
        // Each PostgreSQL insert stays in the table, while MariaDB's is rolled back. The distinct
        // ids keep that difference from affecting later rows.
        for (const std::string& row : rows) {
            SCOPED_TRACE(row);
            bool pg_ok = true;
            try {
                sql("INSERT INTO \"" + table + "\" VALUES " + row);
            } catch (const pqxx::sql_error&) {
                pg_ok = false;
            }
            // Accepted by both servers or refused by both. (7, 150, 'x') under "ifnull(a, 0) <
            // 100" is refused on both.
            EXPECT_EQ(pg_ok, s_my->accepts("INSERT INTO `" + table + "` VALUES " + row));
        }
    }
}

// ---- without servers ---------------------------------------------------------------------------------------

// Whether a text calls UPPER or LOWER (in any spelling, anywhere): PostgreSQL changes the case
// of letters beyond ASCII by the database's locale, and not at all under C.
TEST(pgs_view_text, tells_whether_the_text_changes_the_case_of_letters)
{
    // Calls in any case and with a space before the parenthesis count. Names in backquotes, texts
    // in quotes and aliases named upper, lower or ucase do not.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"select upper(`s`) AS `u` from `t`", true},
        {L"select `id` from `t` where LCASE(`s`) = 'a'", true},
        {L"select concat('x', Lower (`s`)) AS `c` from `t`", true},
        {L"select (select ucase(`s`) from `t` limit 1) AS `c`", true},
        {L"select `id` from `t` order by lower(`s`)", true},
        {L"select `upper`, `lower` AS `ucase` from `t`", false},
        {L"select 'lower(x)' AS `s`, `t`.`lcase` from `t`", false},
        {L"select `s` AS `upper` from `t` `lower`", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        // Starts from the opposite of the expected answer, so the test sees the call set the flag
        // either way.
        bool maps_case = !expected;
        pgs_view_text(text, nullptr, false, &maps_case);
        EXPECT_EQ(maps_case, expected);
    }
}

TEST(pgs_view_names, taken_names_include_the_runs_and_postgis)
{
    pgs_view_names names;
    // Three relations in public, as the names family makes them: CaseT and caset both fold to
    // caset, so caset takes caset00000.
    for (const auto& [source, dest] : {std::pair{L"CaseT", L"caset"}, std::pair{L"caset", L"caset00000"},
                                       std::pair{L"w", L"w_dest"}}) {
        pgs_view_names::relation r;
        r.source = source;
        r.schema = L"public";
        r.name = dest;
        names.add(std::move(r));
    }
    // A destination the run gives is taken in its schema.
    EXPECT_TRUE(names.is_taken(L"public", L"caset00000"));
    // spatial_ref_sys is PostGIS's table, so it is taken in public though no relation names it.
    EXPECT_TRUE(names.is_taken(L"public", L"spatial_ref_sys"));
    // In another schema the same name is free.
    EXPECT_FALSE(names.is_taken(L"sales", L"spatial_ref_sys"));
    EXPECT_FALSE(names.is_taken(L"public", L"free"));
    bool ambiguous = false;
    // CASET matches CaseT and caset alike, so find answers no relation and sets ambiguous.
    EXPECT_EQ(names.find(L"CASET", ambiguous), nullptr);
    EXPECT_TRUE(ambiguous);
    // W matches w alone, so find answers w's relation, whose PostgreSQL name is the user's w_dest.
    ASSERT_NE(names.find(L"W", ambiguous), nullptr);
    EXPECT_EQ(names.find(L"W", ambiguous)->name, L"w_dest");
}

}  // namespace
