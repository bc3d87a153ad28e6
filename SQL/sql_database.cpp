/*
 * Connects the generic database layer to a MySQL server through one connection. At construction it
 * lists the tables and reads the views' queries, and it then serves tables, named queries and
 * statement checks to readers. On the writing side it creates tables, views and foreign keys,
 * drops tables and keys, and sends plain and prepared statements over the same connection. View
 * texts pass through two rewrites: refine_view_out cleans what the server shows, and
 * refine_view_in turns another dialect's names and functions into MySQL ones before CREATE VIEW.
 * run_query streams its results, so a result must be read out before the next statement;
 * read_texts does that by copying rows into strings.
 */
#include "SQL/sql_database.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "SQL/sql_ddl_builders.h"
#include "SQL/sql_engine.h"
#include "UDB/udb_failure.h"
#include "SQL/sql_handles.h"
#include "SQL/sql_literals.h"
#include "SQL/sql_exception.h"
#include "SQL/sql_quote.h"
#include "SQL/sql_recordset.h"
#include "SQL/sql_row_counter.h"
#include "SQL/sql_sync.h"
#include "SQL/sql_table.h"
#include "SQL/sql_tmp_recordset.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_properties.h"
#include "UDB/udb_validator.h"
#include "UDB/udb_view_text.h"
#include "platform/pf_text.h"

namespace {

// Returns the text before the first NUL character, or the whole string when it holds none; for
// L"ab\0cd" it gives L"ab". The view rewrites pass their texts through it, so the tokenizer and
// the statement see only the text up to that point.
std::wstring up_to_nul(const std::wstring& s)
{
    std::size_t z = s.find(L'\0');
    return z == std::wstring::npos ? s : s.substr(0, z);
}

}  // namespace

// Tables are listed before views. A failure while listing tables propagates out of the
// constructor. An sql_exception while reading views is only logged, and the database stays usable
// with the tables it found.
sql_database::sql_database(const std::wstring& name_, MYSQL* connection_, std::int32_t mode_)
    : udb_database(name_, mode_, false), connection(connection_)
{
    tk_write_wlog(2, L"sql_database::sql_database(%s, mode=%d)", name_.c_str(), mode_);
    init_tables();
    if (!(mode_ & mode_no_views)) {
        try {
            init_views();
        } catch (const sql_exception& e) {
            tk_write_log(3, "Failed to initialize views:\n%s", e.what());
        }
    }
}

sql_database::~sql_database() = default;

// Replaces any earlier counter with one that counts the given tables ahead of time, each with the
// statement sql_count_statement builds for it. The old counter is destroyed before the new one is
// constructed, so two never exist at once. take_row_count later draws the results by table name.
void sql_database::count_rows_ahead(const std::vector<std::wstring>& tables)
{
    // Names as the recordsets look them up; a name this database does not list is left to
    // the recordset (it reports the table missing).
    std::vector<sql_row_counter::table> counted;
    counted.reserve(tables.size());
    for (const std::wstring& table : tables) counted.push_back({table, sql_count_statement(table)});
    row_counter.reset();
    row_counter = std::make_unique<sql_row_counter>(tk_unicode_to_utf8(name), std::move(counted));
}

// Gives nothing until count_rows_ahead has run; after that, whatever the counter's take returns
// for that name.
std::optional<std::int64_t> sql_database::take_row_count(const std::wstring& table)
{
    if (!row_counter) return std::nullopt;
    return row_counter->take(table);
}

// Runs a statement given as UTF-8 and returns a recordset that streams its rows from the
// connection (mysql_use_result), so the caller must read it out or drop it before the next
// statement goes to the same connection. A null return with no error means the statement had no
// result set, as with an INSERT or SET, and callers must check for it. Both a refused statement
// and an error while taking the result throw sql_exception after the statement is logged.
std::unique_ptr<sql_tmp_recordset> sql_database::run_query(const std::string& statement)
{
    tk_write_log(1, "sql_database::do_query2(%s)", statement.c_str());
    if (mysql_real_query(connection, statement.data(), static_cast<unsigned long>(statement.size())) != 0) {
        tk_write_log(3, "QUERY=%s", statement.c_str());
        throw sql_exception(connection, statement);
    }
    sql_result_ptr result(mysql_use_result(connection));
    if (!result) {
        if (mysql_errno(connection) != 0) {
            tk_write_log(3, "QUERY=%s", statement.c_str());
            throw sql_exception(connection, statement);
        }
        return nullptr;  // a statement without a result set
    }
    return std::make_unique<sql_tmp_recordset>(connection, std::move(result));
}

// Converts the caller's text to UTF-8 and hands it to run_query, so it too returns null for a
// statement without rows.
std::unique_ptr<udb_recordset> sql_database::query(const std::wstring& statement)
{
    tk_write_wlog(2, L"sql_database::query(%s)", statement.c_str());
    return run_query(tk_unicode_to_utf8(statement));
}

// True when the server accepts the statement for preparation. The statement is only prepared,
// never executed, so checking it does not touch the data.
bool sql_database::test_query(const std::wstring& statement)
{
    return prepare_refusal(statement).empty();
}

// Returns the reason the server gives for refusing to prepare the statement, or an empty string
// when it prepares. An empty error text is replaced by a fixed message, so a refusal never reads
// as success to test_query.
std::string sql_database::prepare_refusal(const std::wstring& statement)
{
    tk_write_wlog(2, L"sql_database::query(%s)", statement.c_str());
    sql_engine::instance()->use_source_sql_text();
    std::string text = tk_unicode_to_utf8(statement);
    sql_stmt_ptr stmt(mysql_stmt_init(connection));
    if (!stmt) {
        const char* message = mysql_error(connection);
        return message && *message ? message : "The MySQL client library cannot prepare a statement";
    }
    if (mysql_stmt_prepare(stmt.get(), text.data(), static_cast<unsigned long>(text.size())) != 0) {
        tk_write_log(2, "Statement refused: %s", mysql_stmt_error(stmt.get()));
        const char* message = mysql_stmt_error(stmt.get());
        return message && *message ? message : "The server refused the statement";
    }
    return std::string();
}

// Fills table_names with the first column of each listed row that has one. Servers from
// version_5_0_1 on are read through sql_list_tables_rs, and older ones through mysql_list_tables,
// whose null result throws.
void sql_database::init_tables()
{
    tk_write_log(2, "sql_database::init_tables");
    // Rewinds before reading, so both recordsets are walked from their first row; a null item is
    // skipped.
    auto add_rows = [this](sql_tmp_recordset& rs) {
        rs.reset();
        while (!rs.is_eof()) {
            udb_record* r = rs.get_item();
            if (r && r->size() > 0) {
                std::wstring n = (*r)[0].to_wstring();
                tk_write_wlog(2, L"Got table name: '%s'", n.c_str());
                table_names.push_back(std::move(n));
            }
            rs.next();
        }
    };
    if (sql_engine::instance()->get_server_version() >= sql_engine::version_5_0_1) {
        tk_write_log(2, "Extracting tables in new way");
        sql_list_tables_rs rs(connection);
        add_rows(rs);
    } else {
        tk_write_log(2, "Extracting tables in old way");
        sql_result_ptr result(mysql_list_tables(connection, nullptr));
        if (!result) throw sql_exception(connection);
        sql_tmp_recordset rs(connection, std::move(result));
        add_rows(rs);
    }
}

// Reads this database's views from information_schema, then asks the server for each one's query
// with SHOW CREATE VIEW. When that fails, the catalog's text is used instead, and the view is
// recorded in unreadable_views with the reason. Each text is then cleaned by refine_view_out, gets
// its check option back and is stored in views; views that run with the invoker's rights are also
// listed in invoker_views.
void sql_database::init_views()
{
    tk_write_log(2, "sql_database::init_views");
    // Held for the whole function, covering the catalog read and every SHOW CREATE VIEW below.
    sql_blob_to_text_scope text_scope;
    std::string stmt =
        "SELECT table_name, view_definition, check_option, security_type FROM information_schema.views WHERE "
        "table_schema=" +
        sql_quote_literal(connection, tk_unicode_to_utf8(name));
    // The catalog's rows are all read before the first SHOW CREATE VIEW: one connection.
    for (const std::vector<std::wstring>& r : read_texts(stmt, 4)) {
        const std::wstring& view = r[0];
        tk_write_wlog(2, L"Got query name: '%s'", view.c_str());
        // The catalog holds the query in a three-byte UTF-8 form ('?' for an emoji) and
        // without its _binary introducers; SHOW CREATE VIEW gives it as the server has it.
        std::wstring def;
        std::wstring why;
        if (!read_view_query(view, def, why)) {
            tk_write_wlog(3, L"View '%s': %s", view.c_str(), why.c_str());
            unreadable_views.emplace_back(view, std::move(why));
            def = r[1];
        }
        // The catalog keeps the CHECK OPTION apart from the query: the view's text ends with
        // it, as SHOW CREATE VIEW writes it.
        std::wstring text = refine_view_out(def);
        // Only CASCADED and LOCAL, in any letter case, are appended; any other value, such as
        // NONE, adds nothing. Example: option LOCAL turns "select 1" into "select 1 WITH LOCAL
        // CHECK OPTION".
        const std::wstring& option = r[2];
        if (tk_equal_no_case(option, std::wstring_view(L"CASCADED")) ||
            tk_equal_no_case(option, std::wstring_view(L"LOCAL")))
            text += L" WITH " + option + L" CHECK OPTION";
        if (tk_equal_no_case(r[3], std::wstring_view(L"INVOKER"))) invoker_views.push_back(view);
        views.emplace_back(view, std::move(text));
    }
}

// On success, fills query with the text after AS in the second column of SHOW CREATE VIEW's answer
// and returns true. On a server error, or a statement it cannot parse, it fills why instead and
// returns false, leaving query untouched.
bool sql_database::read_view_query(const std::wstring& view, std::wstring& query, std::wstring& why)
{
    std::string stmt = "SHOW CREATE VIEW ";
    sql_append_quoted_name(stmt, tk_unicode_to_utf8(name));
    stmt += '.';
    sql_append_quoted_name(stmt, tk_unicode_to_utf8(view));
    std::vector<std::vector<std::wstring>> rows;
    try {
        rows = read_texts(stmt, 2);
    } catch (const sql_exception& e) {
        why = L"the server does not show its query (" + tk_utf8_to_unicode(e.what()) + L")";
        return false;
    }
    // CREATE [ALGORITHM=...] [DEFINER=...] [SQL SECURITY ...] VIEW name AS query [WITH ... CHECK OPTION]:
    // the query begins after the first AS that follows the view's name.
    const udb_view_reader head(rows.empty() ? std::wstring() : rows[0][1]);
    const std::vector<udb_token>& tokens = head.tokens();
    std::size_t at = 0;
    while (at < tokens.size() && !head.is_word(at, L"VIEW")) ++at;
    at = head.next(at);
    while (at < tokens.size() && (tokens[at].kind == udb_token_kind::name || tokens[at].kind == udb_token_kind::word) &&
           !head.is_word(at, L"AS")) {
        at = head.next(at);
        if (at < tokens.size() && head.is_symbol(at, L'.')) at = head.next(at);
    }
    // Fails when no AS follows the name, or when nothing follows the AS.
    if (at >= tokens.size() || !head.is_word(at, L"AS") || head.next(at) >= tokens.size()) {
        why = L"the server does not show its query in a form it can be read from";
        return false;
    }
    query.clear();
    // Copies tokens from the one after AS up to where the check option starts. So "AS select a
    // FROM t WITH LOCAL CHECK OPTION" yields the select alone, and init_views adds the option back
    // from the catalog.
    for (std::size_t i = head.next(at); i < tokens.size() && i < head.check_option_start(); ++i)
        query += tokens[i].text;
    return true;
}

// Returns a (referring table, referenced table) pair for each foreign key whose constraint and
// referenced key both lie in this database; keys that point into another database are left out.
std::vector<std::pair<std::wstring, std::wstring>> sql_database::read_table_references()
{
    tk_write_log(2, "sql_database::read_table_references");
    const std::string db = sql_quote_literal(connection, tk_unicode_to_utf8(name));
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (auto& row : read_texts("SELECT TABLE_NAME, REFERENCED_TABLE_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
                                "WHERE CONSTRAINT_SCHEMA=" + db + " AND UNIQUE_CONSTRAINT_SCHEMA=" + db, 2))
        pairs.emplace_back(std::move(row[0]), std::move(row[1]));
    return pairs;
}

// Lists each column whose EXTRA holds auto_increment, together with its table. The third value is
// a condition the server evaluates; it comes back as "1" only for an unsigned bigint column and is
// stored as that flag.
std::vector<udb_serial_column> sql_database::read_auto_increment_columns()
{
    tk_write_log(2, "sql_database::read_auto_increment_columns");
    std::vector<udb_serial_column> serials;
    for (auto& row : read_texts("SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE = 'bigint' AND COLUMN_TYPE LIKE '%unsigned%' "
                                "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=" +
                                    sql_quote_literal(connection, tk_unicode_to_utf8(name)) +
                                    " AND EXTRA LIKE '%auto_increment%'", 3))
        serials.push_back({std::move(row[0]), std::move(row[1]), row[2] == L"1"});
    return serials;
}

// Runs a statement and copies as many leading values of each row as columns asks for, as strings.
// A row with fewer values is skipped, and a statement with no result set gives no rows. All rows
// are read before returning, so run_query's streamed result does not hold the connection for the
// caller's next statement.
std::vector<std::vector<std::wstring>> sql_database::read_texts(const std::string& utf8_statement, std::size_t columns)
{
    std::vector<std::vector<std::wstring>> rows;
    auto rs = run_query(utf8_statement);
    if (!rs) return rows;
    rs->reset();
    while (!rs->is_eof()) {
        udb_record* r = rs->get_item();
        if (r && r->size() >= columns) {
            std::vector<std::wstring>& row = rows.emplace_back();
            for (std::size_t i = 0; i < columns; ++i) row.push_back((*r)[i].to_wstring());
        }
        rs->next();
    }
    return rows;
}

// Cleans a view's query as the server shows it. It drops ordinary comments, removes this
// database's name where it prefixes a table or column, and trims trailing blanks; the database
// name is compared without letter case. Example: in database shop, `shop`.`orders`.`id` becomes
// `orders`.`id`, and `shop`.`orders` in a table position becomes `orders`, while `o`.`id` is left
// alone.
std::wstring sql_database::refine_view_out(const std::wstring& text_in) const
{
    tk_write_wlog(2, L"sql_database::refine_view_out(%s)", text_in.c_str());
    const udb_view_reader reader(up_to_nul(text_in));
    const std::vector<udb_token>& tokens = reader.tokens();
    std::vector<bool> dropped(tokens.size(), false);
    // Comments go (a /*! */ one is code to MySQL and stays); literals and quoted names never
    // hold one.
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i].kind == udb_token_kind::comment && !tokens[i].executable) dropped[i] = true;
    // The server writes names as `db`.`table` and `db`.`table`.`column`; inside the database
    // the prefix is noise and would tie the view to the source database's name. A two-part
    // name elsewhere is table.column (or alias.column) and keeps both parts.
    for (const udb_view_name& n : reader.names()) {
        // A three-part name counts as prefixed in any role; a two-part name counts only where the
        // reader marks it as a table.
        const bool prefixed = n.parts.size() == 3 || (n.parts.size() == 2 && n.role == udb_name_role::table);
        if (!prefixed || !tk_equal_no_case(reader.part(n, 0), name)) continue;
        tk_write_log(1, "Remove template found at token=%d", static_cast<int>(n.parts[0]));
        // Drops the tokens from the first part up to the start of the second, that is the database
        // name and what separates it from the table.
        for (std::size_t k = n.parts[0]; k < n.parts[1]; ++k) dropped[k] = true;
    }
    std::wstring text;
    text.reserve(text_in.size());
    // Rebuilds the text from the kept tokens. A dropped name prefix leaves no trace, while a
    // dropped comment may leave a blank so its neighbours do not run together.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!dropped[i]) {
            text += tokens[i].text;
            continue;
        }
        if (tokens[i].kind != udb_token_kind::comment) continue;
        // A comment between two tokens kept them apart: one blank does so now, and a blank
        // on each side becomes one.
        const bool blank_before = text.empty() || text.back() == L' ' || text.back() == L'\t' ||
                                  text.back() == L'\n' || text.back() == L'\r';
        const bool blank_after = i + 1 >= tokens.size() || tokens[i + 1].kind == udb_token_kind::space;
        if (blank_before && blank_after && i + 1 < tokens.size()) dropped[i + 1] = true;
        else if (!blank_before && !blank_after) text += L' ';
    }
    // Removes trailing blanks, such as those left after the last kept token.
    return tk_rtrim(text);
}

// Prepares a view's query from another dialect for CREATE VIEW. Blanks outside quotes collapse to
// one, and the names map's global replace runs over the text. Bracketed names are then requoted,
// and a few functions are renamed to MySQL ones. The result always ends with a semicolon, and the
// text is cut at a NUL after each stage.
std::wstring sql_database::refine_view_in(const std::wstring& text_in) const
{
    tk_write_wlog(2, L"sql_database::refine_view_in(%s)", text_in.c_str());
    std::wstring text = up_to_nul(sql_view_converter::collapse_white_space(text_in));
    text = up_to_nul(names_map.do_global_replace1(text, L"`", L"`"));
    tk_write_wlog(2, L"After do_global_replace: result=%s", text.c_str());

    // Rules on tokens: '[x]' or 'isnull(' inside a string, a quoted name or a comment stays
    // as it is.
    const udb_view_reader reader(text);
    const std::vector<udb_token>& tokens = reader.tokens();
    std::vector<std::wstring> out(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const udb_token& t = tokens[i];
        out[i] = t.text;
        // A name token written in brackets is quoted again from its value with sql_quote_wname; a
        // name in any other form keeps its text.
        if (t.kind == udb_token_kind::name && !t.text.empty() && t.text.front() == L'[')
            out[i] = sql_quote_wname(t.value);  // another dialect's [name]
    }
    // The arguments of the call whose name is token i: -1 when no parenthesis follows.
    auto argument_count = [&](std::size_t i) {
        std::size_t k = reader.next(i);
        if (!reader.is_symbol(k, L'(')) return -1;
        int depth = 0, commas = 0;
        for (; k != std::wstring::npos; k = reader.next(k)) {
            if (reader.is_symbol(k, L'(')) ++depth;
            else if (reader.is_symbol(k, L')') && --depth == 0) break;
            else if (depth == 1 && reader.is_symbol(k, L',')) ++commas;
        }
        return commas + 1;
    };
    struct rule {
        const wchar_t* searched;
        const wchar_t* replacement;  // nullptr: the datediff rule (its first argument goes)
        int arguments;               // 0: any number, as long as the name is called
    };
    // Each name is matched as a word token followed by a call. The first rule whose name matches
    // decides, and a wrong argument count leaves the call unchanged. Example: isnull(a, b) becomes
    // ifnull(a, b) but isnull(a) is kept, while getdate() and len(x) are renamed whatever their
    // arguments.
    static const rule rules[] = {{L"isnull", L"ifnull", 2},    {L"getdate", L"curdate", 0},
                                 {L"len", L"length", 0},      {L"datediff", nullptr, 0},
                                 {L"dateadd", L"date_add", 2}, {L"replicate", L"repeat", 2}};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != udb_token_kind::word) continue;
        for (const rule& r : rules) {
            if (!reader.is_word(i, r.searched)) continue;
            const int arguments = argument_count(i);
            if (arguments < 0 || (r.arguments != 0 && arguments != r.arguments)) break;
            if (r.replacement) {
                out[i] = r.replacement;
                break;
            }
            // datediff(day, a, b): MySQL's takes the two dates only.
            for (std::size_t k = reader.next(i) + 1; k < tokens.size(); ++k) {
                const bool comma = reader.is_symbol(k, L',');
                tk_write_log(1, "Erase token=%d", static_cast<int>(k));
                out[k].clear();
                if (comma) break;
            }
            break;
        }
    }
    text.clear();
    for (const std::wstring& piece : out) text += piece;
    // The semicolon is added whether or not any rule applied.
    text += L";";
    return up_to_nul(text);
}

// Takes the position of an isnull in text and counts commas starting six characters on, past the
// name, until the parenthesis depth falls back to zero; it returns true for exactly one comma.
// Example: at pos 0 of "isnull(a, b)" the scan meets "(", one comma and ")", so it returns true. A
// position outside the text, or one with nothing after the name, gives false.
bool sql_view_converter::check_isnull_for_replace(const std::wstring& text, std::int32_t pos)
{
    tk_write_wlog(1, L"sql_view_converter::check_isnull_for_replace(%s,%d)", text.c_str(), pos);
    if (pos < 0 || static_cast<std::size_t>(pos) >= text.size()) return false;
    std::size_t i = static_cast<std::size_t>(pos) + 6;
    if (i >= text.size()) return false;
    int depth = 0, commas = 0;
    for (; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'(') ++depth;
        else if (c == L',') ++commas;
        else if (c == L')') {
            --depth;
            if (depth == 0) break;
        }
    }
    return commas == 1;
}

// Turns each run of spaces, tabs and line breaks outside single or double quotes into one space,
// and copies quoted text unchanged. Example: "a \r\n b 'x  y'" becomes "a b 'x  y'". A quote of
// the other kind inside a quoted part does not end it.
std::wstring sql_view_converter::collapse_white_space(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    bool in_single = false, in_double = false, last_blank = false;
    for (wchar_t c : text) {
        const bool quoted = in_single || in_double;
        if (!quoted && (c == L'\r' || c == L'\n' || c == L'\t' || c == L' ')) {
            if (!last_blank) out += L' ';
            last_blank = true;
            continue;
        }
        out += c;
        last_blank = false;
        if (c == L'\'' && !in_double) in_single = !in_single;
        else if (c == L'"' && !in_single) in_double = !in_double;
    }
    return out;
}

// Opens a table under the name as listed. A name that is not listed throws a tk_exception naming
// both the table and this database. The sql_table is given this database's relationships.
std::unique_ptr<udb_recordset> sql_database::get_table(const std::wstring& table, std::int32_t mode_)
{
    tk_write_wlog(2, L"sql_database::get_table(%s)", table.c_str());
    if (!is_table_exist(table)) {
        tk_write_wlog(2, L"Table '%s' does not exists", table.c_str());
        throw tk_exception(L"Table '" + table + L"' does not exist in the MySQL database '" + name + L"'", 0);
    }
    sql_engine::instance()->use_plain_sql_text();
    // The server compares table names by case on most systems: use the name as listed.
    const std::wstring& listed = table_names[static_cast<std::size_t>(find_table(table))];
    return std::make_unique<sql_table>(this, listed, relationships, mode_);
}

// Wraps a query's text in an sql_recordset under the given name; the mode argument is not used.
std::unique_ptr<udb_recordset> sql_database::get_query(const std::wstring& query_name, const std::wstring& sql_text,
                                                       std::int32_t)
{
    tk_write_wlog(2, L"sql_database::get_query(%s,%s)", query_name.c_str(), sql_text.c_str());
    sql_engine::instance()->use_source_sql_text();
    return std::make_unique<sql_recordset>(this, query_name, sql_text, relationships);
}

// Quotes with sql_quote_wname, the same quoting refine_view_in gives bracketed names.
std::wstring sql_database::quote_table_name(const std::wstring& table) const
{
    return sql_quote_wname(table);
}

// Leaves the term that matches a key column against a value to sql_sync::condition_term.
std::wstring sql_database::key_condition_term(const t_ftd& column, const std::wstring& value) const
{
    return sql_sync::condition_term(column, value);
}

// --- the writing side ---------------------------------------------------------------------------

namespace {

// Server version thresholds compared with get_server_version in create_table1. Below the first, a
// new table defaults to MyISAM; from the second on, the table type is written as ENGINE= rather
// than TYPE=.
constexpr std::uint32_t version_3_23_35 = 0x031723;
constexpr std::uint32_t version_4_0_23 = 0x040017;

// A foreign key's rule ("ON DELETE CASCADE ON UPDATE SET NULL") goes into the statement as it
// stands, so it may hold only words.
bool is_rule_text(const std::wstring& s)
{
    // An empty rule passes, and create_relationships then appends nothing. "ON DELETE CASCADE"
    // passes, while "CASCADE;" or "SET NULL -- x" fails.
    for (wchar_t c : s)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L' ' || c == L'_')) return false;
    return true;
}

// Gives an empty value when there is no properties object, so callers treat a missing object and a
// missing property alike.
std::wstring property_of(udb_properties* p, const wchar_t* key)
{
    return p ? p->get_property(key) : std::wstring();
}

// Unlocks the tables locked for one foreign key on every way out, errors and aborts included.
class table_lock {
public:
    explicit table_lock(sql_database& db) : db_(db) {}
    table_lock(const table_lock&) = delete;
    table_lock& operator=(const table_lock&) = delete;
    // locked_ is set only after the LOCK statement succeeds, so a failed LOCK is never followed by
    // an UNLOCK.
    void lock(const std::string& statement)
    {
        tk_write_log(3, "Locking query: '%s'", statement.c_str());
        db_.query_append(statement);
        locked_ = true;
    }
    // Runs during unwinding as well, so an UNLOCK failure is logged and swallowed rather than
    // thrown.
    ~table_lock()
    {
        if (!locked_) return;
        try {
            db_.query_append("UNLOCK TABLES");
        } catch (const std::exception& e) {
            tk_write_log(3, "Cannot unlock tables: %s", e.what());
        }
    }

private:
    sql_database& db_;
    bool locked_ = false;
};

// Puts foreign key checks back as the session had them when the key creation ends by any path
// (the engine runs its session without them, so that tables can be filled in any order).
class fk_checks_restorer {
public:
    fk_checks_restorer(sql_database& db, bool on) : db_(db), on_(on) {}
    fk_checks_restorer(const fk_checks_restorer&) = delete;
    fk_checks_restorer& operator=(const fk_checks_restorer&) = delete;
    // Sets the saved state back, on or off, rather than always turning checks on. A failure is
    // only logged, since an exception leaving a destructor ends the program.
    ~fk_checks_restorer()
    {
        try {
            db_.query_append(on_ ? "SET FOREIGN_KEY_CHECKS = 1" : "SET FOREIGN_KEY_CHECKS = 0");
        } catch (const std::exception& e) {
            tk_write_log(2, "Cannot turn ON foreign key check: %s", e.what());
        }
    }

private:
    sql_database& db_;
    bool on_;
};

// Whether the session checks foreign keys now (true when it cannot be read).
bool foreign_key_checks_on(sql_database& db)
{
    // Any value but the string 0 counts as on. So do an empty result and any exception, and in
    // those cases the restorer later turns checks on.
    try {
        auto rs = db.run_query("SELECT @@foreign_key_checks");
        if (!rs) return true;
        rs->reset();
        if (rs->is_eof()) return true;
        udb_record* r = rs->get_item();
        return !(r && r->size() > 0 && (*r)[0].to_string() == "0");
    } catch (const std::exception& e) {
        tk_write_log(2, "Cannot read foreign key check: %s", e.what());
        return true;
    }
}

}  // namespace

// Creates a table unless one of that name is listed; in that case the existing table is opened and
// returned unchanged. A read-only database stops at an assertion. On success, the name is added to
// table_names and the column name map to names_map before the table is reopened, so get_table
// finds it.
std::unique_ptr<udb_recordset> sql_database::create_table1(const std::wstring& table, udb_schema& columns,
                                                           udb_indexes& table_indexes)
{
    tk_write_wlog(2, L"sql_database::create_table(%s)", table.c_str());
    if (mode & mode_read_only) throw tk_mail_assertion("sql_db", 336);
    if (is_table_exist(table)) return get_table(table, 8);

    sql_engine* engine = sql_engine::instance();
    std::wstring stmt = L"CREATE TABLE " + engine->get_safe_name(table) + L" (";
    // The mutator holds per-table properties looked up by the new table name. It may be null, and
    // property_of then gives empty values.
    udb_properties* mutator = engine->get_properties() ? engine->get_properties()->get_mutator_by_new_name(table) : nullptr;

    std::wstring auto_increment;
    // The schema builder fills auto_increment, which, together with the index list, decides
    // whether index chunks follow the column chunks. The index builder is made after
    // get_init_chunks, from the schema builder's columns and name map.
    sql_schema_initializer schema_builder(table, columns, table_indexes, auto_increment);
    std::vector<std::wstring> chunks;
    schema_builder.get_init_chunks(chunks, mutator);
    if (!table_indexes.empty() || !auto_increment.empty()) {
        sql_indexes_initializer index_builder(schema_builder.get_columns(), table_indexes, auto_increment,
                                              schema_builder.get_names_map());
        index_builder.get_init_chunks(chunks);
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i) stmt += L", ";
        stmt += chunks[i];
    }
    stmt += L")";

    const std::wstring charset = property_of(mutator, L"character set");
    if (!charset.empty()) {
        // Character set and engine go into the statement unquoted, so each must be a plain word or
        // the table is not created.
        if (!sql_is_plain_word(charset)) throw tk_exception(L"Invalid character set name '" + charset + L"'", 0);
        stmt += L" character set " + charset;
    }
    const std::uint32_t version = engine->get_server_version();
    std::wstring type = property_of(mutator, L"engine");
    // Without an engine property, servers below version_3_23_35 get MyISAM and newer ones get the
    // engine's default table type.
    if (type.empty()) type = version < version_3_23_35 ? std::wstring(L"MyISAM") : engine->get_table_type();
    if (!sql_is_plain_word(type)) throw tk_exception(L"Invalid table type '" + type + L"'", 0);
    stmt += (version >= version_4_0_23 ? L" ENGINE=" : L" TYPE=") + type;

    const std::string utf8 = tk_unicode_to_utf8(stmt);
    tk_write_log(2, "Run SQL-query: %s\n", utf8.c_str());
    if (mysql_real_query(connection, utf8.data(), static_cast<unsigned long>(utf8.size())) != 0)
        throw sql_exception(connection, utf8);
    table_names.push_back(table);
    tk_write_log(1, "Step #1");
    tk_write_wlog(2, L"udb_names_map::add_fn_map(%s)", table.c_str());
    // The column name map registered here is what get_fn_mapped_name later uses for this table,
    // for example for foreign key columns.
    names_map.add_fn_map(table, schema_builder.get_names_map().get_map());
    tk_write_log(1, "Step #2");
    return get_table(table, 2);
}

// Creates each view whose text starts with select, in any letter case, as CREATE OR REPLACE VIEW;
// other texts are skipped. A name the validator does not accept is replaced by a safe one,
// recorded with add_tn_mapping and marked as taken, so no later view gets it. A tk_exception for
// one view is reported as a view failure, and the loop goes on with the next view.
void sql_database::create_views(const udb_view_list& new_views)
{
    tk_write_log(2, "sql_database::create_views");
    std::vector<std::wstring> view_names;
    view_names.reserve(new_views.size());
    for (const auto& v : new_views) view_names.push_back(v.first);
    sql_engine* engine = sql_engine::instance();
    auto validator = engine->create_tn_validator(view_names, {});
    for (const auto& [view, text] : new_views) {
        tk_write_wlog(2, L"Processing '%s'", view.c_str());
        tk_write_wlog(2, L"\t'%s'", text.c_str());
        try {
            if (text.size() < 6 || !tk_equal_no_case(std::wstring_view(text).substr(0, 6), std::wstring_view(L"select"))) {
                tk_write_log(2, "Skip non-select query");
                continue;
            }
            std::wstring new_name = view;
            if (!validator->is_acceptable(view)) {
                new_name = validator->get_safe_name(view);
                tk_write_wlog(2, L"udb_names_map::add_tn_mapping(%s,%s)", view.c_str(), new_name.c_str());
                add_tn_mapping(view, new_name);
                tk_write_wlog(2, L"Store generated view name '%s'", new_name.c_str());
                validator->add_existing_name(new_name);
            }
            query(L"CREATE OR REPLACE VIEW " + engine->get_safe_name(new_name) + L" AS " + refine_view_in(text));
        } catch (const tk_exception& e) {
            tk_write_log(2, "Error while creating view:\n%s\n", e.what());
            udb_report_failure(udb_failure_of(udb_failure_kind::view, std::wstring(), L"View '" + view + L"'", e));
        }
    }
}

// Adds each foreign key as an ALTER TABLE ... ADD CONSTRAINT, unless the server is older than
// version_3_23_44 or the mode equals mode_append. Checks are switched off for the whole run, and
// the restorer puts them back to their earlier state on return. For each key, the tables are
// looked up under their mapped names, locked for writing and given an index on the key columns
// where none exists. The constraint name is then made acceptable through the validator. A
// tk_exception is reported as a foreign key failure for that key, and the next key follows.
void sql_database::create_relationships(const std::vector<udb_relationship>& keys)
{
    tk_write_log(2, "sql_database::create_relationships");
    tk_write_log(3, "Converting foreign keys");
    sql_engine* engine = sql_engine::instance();
    if (engine->get_server_version() < sql_engine::version_3_23_44) {
        tk_write_log(3, "This version of MySQL doesn't support Foreign Keys");
        return;
    }
    if (mode == mode_append) {
        tk_write_log(3, "Foreign keys are not converted in append mode");
        return;
    }
    // The state is read before it is changed, so the restorer puts back what the session had. A
    // failure to switch checks off is only logged, and the keys are still tried.
    const bool checks_were_on = foreign_key_checks_on(*this);
    try {
        query_append("SET FOREIGN_KEY_CHECKS = 0");
    } catch (const tk_exception& e) {
        tk_write_log(2, "Cannot turn OFF foreign key check: %s", e.what());
    }
    fk_checks_restorer restore_checks(*this, checks_were_on);
    auto validator = engine->create_in_validator({});
    for (const udb_relationship& key : keys) {
        tk_write_wlog(3, L"Processing '%s'", key.name.c_str());
        try {
            // One lock object per key: leaving the iteration, normally or by an exception, unlocks
            // the tables before the next key locks its own.
            table_lock locks(*this);
            const std::wstring child = names_map.get_tn_mapped_name(key.table, false);
            tk_write_wlog(1, L"fk_table_name=%s", child.c_str());
            if (!is_table_exist(child)) throw tk_exception(L"Table '" + child + L"' not exists", 0);
            const std::wstring parent = names_map.get_tn_mapped_name(key.ref_table, false);
            tk_write_wlog(1, L"pk_table_name=%s", parent.c_str());
            if (!is_table_exist(parent)) throw tk_exception(L"Table '" + parent + L"' not exists", 0);
            if (!is_rule_text(key.rule)) throw tk_exception(L"Invalid foreign key rule '" + key.rule + L"'", 0);

            // A table that refers to itself is locked once (the server refuses a name twice).
            std::wstring lock = L"LOCK TABLES " + engine->get_safe_name(parent) + L" WRITE";
            if (!tk_equal_no_case(parent, child)) lock += L", " + engine->get_safe_name(child) + L" WRITE";
            locks.lock(tk_unicode_to_utf8(lock));

            // The indexes are added while both tables are locked. A failure here is only logged,
            // and the ALTER below then reports any resulting problem.
            create_fk_index_if(child, key.fk_flds);
            create_fk_index_if(parent, key.pk_flds);

            std::wstring constraint = key.name;
            if (!validator->is_acceptable(constraint)) {
                constraint = validator->get_safe_name(key.name);
                tk_write_wlog(2, L"Store generated index name '%s'", constraint.c_str());
                validator->add_existing_name(constraint);
            }
            validator->restricted_names.push_back(constraint);

            // Maps each field to its name in the created table, quotes it and joins the results
            // with ", ", in the order the key lists them.
            auto column_list = [&](const std::wstring& table, const std::vector<std::wstring>& fields) {
                std::wstring out;
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (i) out += L", ";
                    out += engine->get_safe_name(names_map.get_fn_mapped_name(table, fields[i]));
                }
                return out;
            };
            std::wstring stmt = L"ALTER TABLE " + engine->get_safe_name(child) + L" ADD CONSTRAINT " +
                                engine->get_safe_name(constraint) + L" FOREIGN KEY(" + column_list(child, key.fk_flds) +
                                L") REFERENCES " + engine->get_safe_name(parent) + L"(" +
                                column_list(parent, key.pk_flds) + L")";
            if (!key.rule.empty()) stmt += L" " + key.rule;
            const std::string utf8 = tk_unicode_to_utf8(stmt);
            tk_write_log(3, "Foreign key query: '%s'", utf8.c_str());
            query_append(utf8);
        } catch (const tk_exception& e) {
            tk_write_log(3, "Error while creating FK:\n%s\n", e.what());
            // The report names the key, or the referring table when the key has no name; the
            // server's message follows a fixed prefix.
            const std::wstring prefix = key.name.empty() ? key.table : L"Foreign key '" + key.name + L"'";
            tk_exception report(std::string("Cannot create foreign key. ") + e.what(), 0);
            udb_report_failure(udb_failure_of(udb_failure_kind::foreign_key, key.table, prefix, report));
        }
    }
}

// Drops a foreign key from its referring table, found under the mapped table name; the key's own
// name is used as given. A read-only database stops at an assertion, and a server error throws
// from query_append.
void sql_database::delete_fk(const udb_relationship& key)
{
    tk_write_wlog(2, L"sql_database::delete_fk(%s)", key.name.c_str());
    if (mode & mode_read_only) throw tk_mail_assertion("sql_db", 460);
    sql_engine* engine = sql_engine::instance();
    const std::wstring child = names_map.get_tn_mapped_name(key.table, false);
    query_append(tk_unicode_to_utf8(L"ALTER TABLE " + engine->get_safe_name(child) + L" DROP FOREIGN KEY " +
                                    engine->get_safe_name(key.name)));
}

// Adds a plain index on the given columns unless has_index_on_fields finds one on the table
// already; column names are mapped as for the key itself. A server error while adding the index is
// logged and swallowed.
void sql_database::create_fk_index_if(const std::wstring& table, const std::vector<std::wstring>& columns)
{
    tk_write_wlog(2, L"sql_database::create_fk_index_if(%s)", table.c_str());
    auto opened = get_table(table, 0x61);
    if (!opened) throw tk_mail_assertion("sql_db", 292);
    sql_engine* engine = sql_engine::instance();
    std::vector<std::wstring> mapped;
    mapped.reserve(columns.size());
    for (const auto& c : columns) mapped.push_back(names_map.get_fn_mapped_name(table, c));
    tk_write_log(1, "udb_indexes::has_index_on_fields");
    if (opened->get_indexes().has_index_on_fields(mapped)) {
        tk_write_wlog(2, L"Index for table '%s' exists", table.c_str());
        return;
    }
    tk_write_wlog(2, L"Index for table '%s' does NOT exist", table.c_str());
    // The opened table is released before the ALTER runs on it.
    opened.reset();
    std::wstring stmt = L"ALTER TABLE " + engine->get_safe_name(table) + L" ADD INDEX (";
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        if (i) stmt += L", ";
        stmt += engine->get_safe_name(mapped[i]);
    }
    stmt += L")";
    try {
        query_append(tk_unicode_to_utf8(stmt));
    } catch (const sql_exception& e) {
        tk_write_log(2, "Error while creating index for FK:\n%s\n", e.what());
    }
}

// Drops a listed table under its listed spelling, then lets the base class update its own lists. A
// read-only database or an unlisted name stops at an assertion, and a server error throws before
// the lists change.
bool sql_database::delete_tab(const std::wstring& table)
{
    tk_write_wlog(2, L"sql_database::delete_tab (%s)", table.c_str());
    if (mode & mode_read_only) throw tk_mail_assertion("sql_db", 446);
    if (!is_table_exist(table)) throw tk_mail_assertion("sql_db", 447);
    const std::wstring& listed = table_names[static_cast<std::size_t>(find_table(table))];
    const std::string stmt = "DROP TABLE IF EXISTS " + tk_unicode_to_utf8(sql_engine::instance()->get_safe_name(listed)) + " CASCADE";
    if (mysql_real_query(connection, stmt.data(), static_cast<unsigned long>(stmt.size())) != 0)
        throw sql_exception(connection, stmt);
    return udb_database::delete_tab(table);
}

void sql_database::empty_table(const std::wstring& table)
{
    udb_database::empty_table(table);
}

// Runs a statement whose result is not wanted. Success is judged by mysql_errno after any result
// is taken into sql_result_ptr, not by the return of mysql_real_query. The log cuts the statement
// to 1000 bytes, and the exception text keeps at most 4096.
void sql_database::query_append(const std::string& statement)
{
    tk_write_log(2, "sql_database::query_append(q_len=%d)", static_cast<int>(statement.size()));
    tk_write_log(1, "sql_database::do_query1(%.*s)", static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()),
                 statement.data());
    mysql_real_query(connection, statement.data(), static_cast<unsigned long>(statement.size()));
    sql_result_ptr result(mysql_use_result(connection));
    if (mysql_errno(connection) != 0) {
        tk_write_log(3, "QUERY=%.*s", static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()), statement.data());
        throw sql_exception(connection, statement.size() > 4096 ? statement.substr(0, 4096) : statement);
    }
}

// Gathers pointers to the row's fields in order, and passes the row's total size on for the
// failure log.
void sql_database::prepared_statement(const std::string& statement, const udb_record& row, std::int32_t placeholders)
{
    std::vector<const udb_field*> fields;
    fields.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) fields.push_back(row.get(i));
    prepared_statement(statement, fields, placeholders, row.get_total_size());
}

// Prepares a statement and binds each long field, one that is not empty and holds more data than
// sql_long_data_threshold, to the next placeholder in field order. It then streams those values
// with mysql_stmt_send_long_data and executes the statement. Fields at or under the threshold are
// not bound, and each failure throws sql_prep_stmt_failed_exception.
void sql_database::prepared_statement(const std::string& statement, const std::vector<const udb_field*>& fields,
                                      std::int32_t placeholders, std::uint64_t row_size)
{
    tk_write_log(1, "sql_database::prepared_statement(%.*s, %d)",
                 static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()), statement.data(), placeholders);
    sql_stmt_ptr stmt(mysql_stmt_init(connection));
    if (!stmt) throw sql_prep_stmt_failed_exception();
    if (mysql_stmt_prepare(stmt.get(), statement.data(), static_cast<unsigned long>(statement.size())) != 0) {
        tk_write_log(2, "mysql_stmt_prepare failed: error=%s", mysql_stmt_error(stmt.get()));
        throw sql_prep_stmt_failed_exception();
    }
    // A negative placeholder count is treated as zero. The binds are value-initialized, so slots
    // that no long field takes stay zeroed.
    const std::size_t n = placeholders > 0 ? static_cast<std::size_t>(placeholders) : 0;
    std::vector<MYSQL_BIND> binds(n);
    std::vector<unsigned long> lengths(n, 0);
    std::vector<const udb_field*> bound;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const udb_field* f = fields[i];
        if (f && f->get_type() != VT_EMPTY && f->get_data_size() > sql_long_data_threshold) {
            // Example: with two placeholders, the first two long fields take slots 0 and 1
            // wherever they stand among the fields, and a third long field throws.
            if (bound.size() >= n) {
                tk_write_log(2, "More long values than placeholders");
                throw sql_prep_stmt_failed_exception();
            }
            const std::size_t k = bound.size();
            std::memset(&binds[k], 0, sizeof(MYSQL_BIND));
            binds[k].buffer_type = MYSQL_TYPE_BLOB;
            binds[k].length = &lengths[k];
            tk_write_log(1, "Binding field #%d", static_cast<int>(i));
            bound.push_back(f);
        } else {
            tk_write_log(1, "Field #%d is not supposed to be bound", static_cast<int>(i));
        }
    }
    // With no placeholders, reaching this point means no field was long, and the statement runs
    // without binding.
    if (n > 0 && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0) {
        tk_write_log(2, "Binding failed: error=%s", mysql_stmt_error(stmt.get()));
        throw sql_prep_stmt_failed_exception();
    }
    std::string chunk;
    for (std::size_t k = 0; k < bound.size(); ++k) {
        const udb_field& f = *bound[k];
        tk_write_log(1, "Reading field #%d (size=%d)", static_cast<int>(k), static_cast<int>(f.get_data_size()));
        // Bytes go as they are; a text goes as UTF-8, a slice of characters at a time (zero
        // characters included).
        std::size_t total = f.is_binary() ? f.get_byte_vector().size() : f.get_wstring().size();
        // Example, for a chunk size of 1000: a 2500-character text goes as 1000, 1000 and 500
        // characters, each converted to UTF-8 on its own, and an empty value sends nothing.
        for (std::size_t pos = 0; pos < total; pos += long_data_chunk) {
            const std::size_t len = std::min<std::size_t>(long_data_chunk, total - pos);
            const char* data;
            unsigned long size;
            if (f.is_binary()) {
                data = reinterpret_cast<const char*>(f.get_byte_vector().data() + pos);
                size = static_cast<unsigned long>(len);
            } else {
                chunk = pf_wide_to_utf8(std::wstring_view(f.get_wstring()).substr(pos, len));
                data = chunk.data();
                size = static_cast<unsigned long>(chunk.size());
            }
            tk_write_log(1, "pos=%d", static_cast<int>(pos));
            // The index k is the bind slot, which matches the placeholder order the long fields
            // took above.
            if (mysql_stmt_send_long_data(stmt.get(), static_cast<unsigned>(k), data, size) != 0) {
                tk_write_log(2, "mysql_stmt_send_long_data failed (pos=%d, res=%d, error=%s)", static_cast<int>(pos), 1,
                             mysql_stmt_error(stmt.get()));
                throw sql_prep_stmt_failed_exception();
            }
        }
    }
    // On failure, the log shows the statement cut to 1000 bytes, the client's error and the row
    // size the caller passed.
    if (mysql_stmt_execute(stmt.get()) != 0) {
        tk_write_log(3, "QUERY=%.*s", static_cast<int>(statement.size() > 1000 ? 1000 : statement.size()), statement.data());
        tk_write_log(3, "mysql_stmt_execute failed: error=%s", mysql_stmt_error(stmt.get()));
        tk_write_log(3, "row size=%d", static_cast<int>(row_size));
        throw sql_prep_stmt_failed_exception();
    }
}
