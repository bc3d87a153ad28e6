/*
 * Keeps the engine's one MySQL client connection and everything run on it. initialize allocates
 * the client object with its options; connect logs in, settles the character set, raises
 * wait_timeout, reads the server version and turns foreign key checks off for the session, and the
 * destructor turns them back on. open_db switches the session to a plain sql_mode before handing
 * the connection to a new sql_database, and use_source_sql_text puts the user's mode back for
 * their own queries. The login is kept so that connect_another and kill_query can open further
 * connections, and cancelling sends KILL QUERY from a short-lived connection for the thread ids
 * stored atomically.
 */
#include "SQL/sql_engine.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <cstdio>

#include "SQL/sql_database.h"
#include "SQL/sql_exception.h"
#include "SQL/sql_handles.h"
#include "SQL/sql_quote.h"
#include "SQL/sql_tmp_recordset.h"
#include "SQL/sql_validators.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_record.h"
#include "UDB/udb_schema.h"

// Deleter for a connection handle; a null handle is skipped, so resetting an empty pointer is
// harmless.
void sql_engine::closer::operator()(st_mysql* m) const noexcept
{
    if (m) mysql_close(m);
}

// Only allocates the client object and sets its options; nothing talks to the server until
// connect.
sql_engine::sql_engine()
{
    initialize();
}

sql_engine::~sql_engine()
{
    tk_write_log(2, "sql_engine::dtor");
    // connect leaves the session with foreign key checks off, so they are switched back on before
    // the handle closes; a failure is only logged because a destructor must not throw.
    if (connected) {
        try {
            execute("SET FOREIGN_KEY_CHECKS = 1");
        } catch (const std::exception& e) {
            tk_write_log(2, "Cannot turn ON foreign key check: %s", e.what());
        }
    }
    // The thread id is cleared before the handle closes, so a cancel arriving from another thread
    // sees 0 and sends no KILL.
    server_thread_id.store(0, std::memory_order_release);
    conn.reset();
    tk_write_log(2, "sql_engine::dtor - END");
}

void sql_engine::initialize()
{
    tk_write_log(1, "sql_engine::initialize");
    // Options take effect only if set before mysql_real_connect, which is why connect reruns this
    // after every reset of the handle.
    conn.reset(mysql_init(nullptr));
    if (!conn) throw tk_exception("The MySQL client library cannot allocate a connection", 1);
    tk_write_log(1, "sql_engine::initialize - 1");
    mysql_options(conn.get(), MYSQL_READ_DEFAULT_GROUP, "QV MySQL Lib");
    tk_write_log(1, "sql_engine::initialize - 2");
    mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    // Ask for utf8mb4 in the handshake already; SET NAMES below settles it for the session.
    mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    tk_write_log(1, "sql_engine::initialize - END");
}

// Packs "major.minor.patch" into one byte each: "8.0.36-log" gives 8, 0 and 36, hence 0x00080024.
// All three numbers must be present ("5.7" fails), and a part above 255 is refused because it
// would spill into the next byte.
bool sql_engine::parse_version(const char* text, std::uint32_t& version)
{
    if (!text) return false;
    int major = 0, minor = 0, patch = 0;
    if (std::sscanf(text, "%d.%d.%d", &major, &minor, &patch) != 3) return false;
    if (major < 0 || minor < 0 || patch < 0 || major > 255 || minor > 255 || patch > 255) return false;
    version = (static_cast<std::uint32_t>(major) << 16) | (static_cast<std::uint32_t>(minor) << 8) |
              static_cast<std::uint32_t>(patch);
    return true;
}

void sql_engine::execute(const std::string& statement)
{
    // The length is passed explicitly, so the statement is not cut at an embedded zero byte.
    if (mysql_real_query(conn.get(), statement.data(), static_cast<unsigned long>(statement.size())) != 0)
        throw sql_exception(conn.get(), statement);
    // A statement that unexpectedly yields rows must not leave them on the connection.
    sql_result_ptr r(mysql_store_result(conn.get()));
}

// The side statement is cancelled first; only whether the main statement's KILL was sent is
// returned.
bool sql_engine::cancel_running_statement() noexcept
{
    cancel_side_statement();
    return kill_query(server_thread_id.load(std::memory_order_acquire));
}

// side_thread_id is 0 when no side statement runs, and kill_query then returns false without
// connecting.
bool sql_engine::cancel_side_statement() noexcept
{
    return kill_query(side_thread_id.load(std::memory_order_acquire));
}

// Logs the given handle in with the login kept by connect and the character set the session
// accepted, or asks for utf8mb4 when neither was accepted. False before any connect or when the
// login fails; the caller keeps ownership of the handle either way.
bool sql_engine::connect_another(st_mysql* connection, const std::string& database) const noexcept
{
    if (!connected || !connection) return false;
    mysql_options(connection, MYSQL_READ_DEFAULT_GROUP, "QV MySQL Lib");
    mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_options(connection, MYSQL_SET_CHARSET_NAME, session_charset.empty() ? "utf8mb4" : session_charset.c_str());
    if (!mysql_real_connect(connection, login_host.c_str(), login_user.c_str(), login_password.c_str(),
                            database.c_str(), static_cast<unsigned int>(login_port), nullptr, 0)) {
        tk_write_log(2, "No second connection to the MySQL server: %s", mysql_error(connection));
        return false;
    }
    return true;
}

// A busy connection cannot take another command, so KILL QUERY travels on a fresh connection
// without a default database. Its 5-second connect, read and write timeouts keep a cancel from
// hanging on an unreachable server, and the handle is closed on every path. True only when the
// server accepted the KILL; id 0 means there is nothing to cancel.
bool sql_engine::kill_query(unsigned long id) const noexcept
{
    if (id == 0) return false;
    MYSQL* killer = mysql_init(nullptr);
    if (!killer) return false;
    const unsigned timeout = 5;
    mysql_options(killer, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(killer, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(killer, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    bool sent = false;
    if (mysql_real_connect(killer, login_host.c_str(), login_user.c_str(), login_password.c_str(), nullptr,
                           static_cast<unsigned int>(login_port), nullptr, 0)) {
        const std::string statement = "KILL QUERY " + std::to_string(id);
        sent = mysql_real_query(killer, statement.data(), static_cast<unsigned long>(statement.size())) == 0;
        if (!sent) tk_write_log(2, "KILL QUERY failed: %s", mysql_error(killer));
    } else {
        tk_write_log(2, "No connection to cancel the MySQL statement: %s", mysql_error(killer));
    }
    mysql_close(killer);
    if (sent) tk_write_log(3, "Asked the MySQL server to end the statement of connection %lu", id);
    return sent;
}

void sql_engine::connect(const std::string& host, const std::string& user, const std::string& password, int port)
{
    tk_write_log(2, "sql_engine::connect(%s,%s,%s,%d)", host.c_str(), user.c_str(), "********", port);
    // A second connect drops the old session completely: the thread id is cleared, the handle
    // closed, and a new client object made.
    if (connected) {
        tk_write_log(2, "Connection was established already - disconnecting first...");
        server_thread_id.store(0, std::memory_order_release);
        conn.reset();
        connected = false;
        initialize();
    }
    tk_write_log(3, "Connecting to MySQL server...");
    mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    const auto started = std::chrono::steady_clock::now();
    // CLIENT_REMEMBER_OPTIONS keeps the options set in initialize on the handle after the connect
    // call.
    if (!mysql_real_connect(conn.get(), host.c_str(), user.c_str(), password.c_str(), nullptr,
                            static_cast<unsigned int>(port), nullptr, CLIENT_REMEMBER_OPTIONS)) {
        sql_exception e(conn.get());
        // A host that never answered: the library's text ("Lost connection ... reading
        // initial communication packet") does not say so.
        if (connect_timeout > 0 &&
            std::chrono::steady_clock::now() - started >= std::chrono::seconds(connect_timeout)) {
            const std::string where = (host.empty() ? std::string("localhost") : host) +
                                      (port > 0 ? ":" + std::to_string(port) : std::string());
            e = sql_exception(e.mysql_errno_value(),
                              "The MySQL server at " + where + " did not answer within " +
                                  std::to_string(connect_timeout) + " seconds (" + e.get_message() + ")");
        }
        // Over TCP the client library reports a refused or unreachable host as a connection
        // error (2002) where other clients say "cannot connect to host" (2003); the error
        // table's text for a host that cannot be reached is keyed on the latter.
        if (e.mysql_errno_value() == 2002 && !host.empty() && host != "localhost")
            e.set_error_code(sql_error_code_base + 2003);
        // The failed handshake leaves the client object unusable for another attempt.
        conn.reset();
        initialize();
        throw e;
    }
    // sql_mode_read is reset so that the next open_db reads the mode of this session rather than
    // of the previous one; the login is kept for connect_another and kill_query.
    connected = true;
    sql_mode_read = false;
    login_host = host;
    login_user = user;
    login_password = password;
    login_port = port;
    // Published with release ordering so that a cancel running on another thread reads a complete
    // id.
    server_thread_id.store(mysql_thread_id(conn.get()), std::memory_order_release);

    // utf8mb4 carries every character (4-byte ones such as emoji included); "utf8" is the
    // fallback for servers that do not know it. mysql_set_character_set sends SET NAMES and
    // also tells the client library, whose escaping depends on the character set.
    tk_write_log(2, "Setting UTF-8 collation...");
    // When both character sets are refused, session_charset stays empty and the connection is
    // still kept.
    session_charset.clear();
    for (const char* cs : {"utf8mb4", "utf8"}) {
        if (mysql_set_character_set(conn.get(), cs) == 0) {
            session_charset = cs;
            break;
        }
        // Built only to format the server's message for the log; nothing is thrown.
        sql_exception e(conn.get(), std::string("SET NAMES ") + cs);
        tk_write_log(3, "Failed to set UTF-8 collation");
        tk_write_log(2, "Cannot set UTF-8 collation: %s", e.what());
    }

    tk_write_log(2, "Setting wait_timeout...");
    try {
        // wait_timeout becomes at least 28800 seconds and is never lowered; a failure is only
        // logged.
        execute("set session wait_timeout=cast(if(@@session.wait_timeout < 28800,28800,@@session.wait_timeout) as unsigned);");
    } catch (const tk_exception& e) {
        tk_write_log(3, "Failed to set wait_timeout");
        tk_write_log(2, "Cannot set wait_timeout: %s", e.what());
    }

    const char* info = mysql_get_server_info(conn.get());
    // Without version text, connect returns here: server_version keeps its old value and foreign
    // key checks are left as the server set them.
    if (!info || !*info) return;
    tk_write_log(2, "Got MySQL server version: %s", info);
    std::uint32_t v = 0;
    if (!parse_version(info, v)) {
        tk_write_log(3, "Invalid MySQL version: %s", info);
        throw tk_mail_assertion("sql_engi", 375);
    }
    server_version = v;
    tk_write_log(1, "Hex version: %08X", server_version);
    // Exactly version 4.1.0 combined with a non-empty password is refused.
    if (server_version == version_4_1_0 && !password.empty()) throw sql_auth_not_supported_exception();

    try {
        // Off for the whole session from here on; db_delete and the destructor turn them on again.
        execute("SET FOREIGN_KEY_CHECKS = 0");
    } catch (const tk_exception& e) {
        tk_write_log(2, "Cannot turn off foreign key check: %s", e.what());
    }
}

// A server_version of 0 (never read) also counts as old.
bool sql_engine::is_old_version() const
{
    tk_write_log(1, "is_old_version(%08X)", server_version);
    return server_version < version_4_1_0;
}

// Names go unquoted to servers older than 4.1.0 and quoted by sql_quote_name to all others.
std::string sql_engine::database_name_in_statement(const std::wstring& name) const
{
    std::string utf8 = tk_unicode_to_utf8(name);
    return is_old_version() ? utf8 : sql_quote_name(utf8);
}

std::unique_ptr<udb_database> sql_engine::create_db(const std::wstring& name)
{
    tk_write_wlog(2, L"sql_engine::create_db (%s)", name.c_str());
    tk_write_wlog(3, L"Creating MySQL database '%s'", name.c_str());
    // The character set is spliced into the statement unquoted, so anything other than a plain
    // word is refused before it reaches the server.
    const std::wstring charset = get_effective_charset();
    if (!sql_is_plain_word(charset)) throw tk_exception(L"Invalid character set name '" + charset + L"'", 1);
    std::string stmt = "CREATE DATABASE " + database_name_in_statement(name) + " character set " +
                       tk_unicode_to_utf8(charset);
    tk_write_log(2, "Run SQL-query: %s", stmt.c_str());
    execute(stmt);
    // The new database is opened right away, with mode 2.
    return open_db(name, 2, std::wstring());
}

void sql_engine::set_session_sql_mode(const std::string& modes)
{
    tk_write_log(2, "Session sql_mode: %s", modes.c_str());
    try {
        // The modes are placed between quotes unescaped; a refusal is only logged, and callers
        // keep sql_mode_plain themselves.
        execute("SET SESSION sql_mode = '" + modes + "'");
    } catch (const tk_exception& e) {
        tk_write_log(2, "Cannot set sql_mode: %s", e.what());
    }
}

void sql_engine::use_plain_sql_text()
{
    // After the first read, switches to the plain mode only when the session is not plain already;
    // when both modes are equal nothing is sent.
    if (sql_mode_read) {
        if (source_sql_mode != plain_sql_mode && !sql_mode_plain) set_session_sql_mode(plain_sql_mode);
        sql_mode_plain = true;
        return;
    }
    // The server's SQL mode changes how it shows the catalog (ANSI_QUOTES quotes the names of
    // SHOW CREATE TABLE with ", ORACLE writes functions with a schema) and how it reads the
    // statements the catalog is read with (NO_BACKSLASH_ESCAPES, PIPES_AS_CONCAT,
    // EMPTY_STRING_IS_NULL), and PAD_CHAR_TO_FULL_LENGTH gives a CHAR's value with blanks it
    // does not hold: the catalog and the rows are read without those modes, the others kept.
    static constexpr std::string_view k_text_modes[] = {
        "ANSI", "ANSI_QUOTES", "DB2", "EMPTY_STRING_IS_NULL", "MAXDB", "MSSQL", "NO_BACKSLASH_ESCAPES",
        "NO_FIELD_OPTIONS", "NO_KEY_OPTIONS", "NO_TABLE_OPTIONS", "ORACLE", "PAD_CHAR_TO_FULL_LENGTH",
        "PIPES_AS_CONCAT", "POSTGRESQL"};
    static constexpr std::string_view query = "SELECT @@SESSION.sql_mode";
    // On a failed read nothing is recorded and sql_mode_read stays false, so the next call tries
    // again.
    if (mysql_real_query(conn.get(), query.data(), static_cast<unsigned long>(query.size())) != 0) {
        tk_write_log(2, "Cannot read sql_mode: %s", mysql_error(conn.get()));
        return;
    }
    sql_result_ptr r(mysql_store_result(conn.get()));
    MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
    if (!row || !row[0]) return;
    const std::string_view modes(row[0]);
    std::string kept;
    // Splits on commas; "<=" also visits the piece after the last comma. Example:
    // "ANSI_QUOTES,STRICT_TRANS_TABLES,NO_ZERO_DATE" keeps "STRICT_TRANS_TABLES,NO_ZERO_DATE",
    // which differs from the source, so it is set.
    for (std::size_t start = 0; start <= modes.size();) {
        std::size_t end = modes.find(',', start);
        if (end == std::string_view::npos) end = modes.size();
        const std::string_view mode = modes.substr(start, end - start);
        // A mode is a word of letters, digits and underscores: safe between quotes.
        if (!mode.empty() && std::find(std::begin(k_text_modes), std::end(k_text_modes), mode) == std::end(k_text_modes)) {
            if (!kept.empty()) kept += ',';
            kept += mode;
        }
        start = end + 1;
    }
    source_sql_mode.assign(modes);
    plain_sql_mode = kept;
    sql_mode_read = true;
    sql_mode_plain = true;
    // The session is marked plain even when the SET was refused, because set_session_sql_mode only
    // logs the refusal.
    if (source_sql_mode != plain_sql_mode) set_session_sql_mode(plain_sql_mode);
}

int sql_engine::quotient_decimals()
{
    // Read once and cached. A failed read returns 4 without caching, so it is retried; a value
    // outside 0 to 30 is cached as 4.
    if (quotient_decimals_read >= 0) return quotient_decimals_read;
    static constexpr std::string_view query = "SELECT @@SESSION.div_precision_increment";
    if (!conn || mysql_real_query(conn.get(), query.data(), static_cast<unsigned long>(query.size())) != 0) {
        tk_write_log(2, "Cannot read div_precision_increment: %s", conn ? mysql_error(conn.get()) : "no connection");
        return 4;
    }
    sql_result_ptr r(mysql_store_result(conn.get()));
    MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
    int digits = -1;
    if (row && row[0]) digits = std::atoi(row[0]);
    quotient_decimals_read = digits >= 0 && digits <= 30 ? digits : 4;
    return quotient_decimals_read;
}

void sql_engine::use_source_sql_text()
{
    // A query of the user's own is read as the server reads it for its other sessions.
    if (!sql_mode_read || source_sql_mode == plain_sql_mode || !sql_mode_plain) return;
    set_session_sql_mode(source_sql_mode);
    sql_mode_plain = false;
}

std::unique_ptr<udb_database> sql_engine::open_db(const std::wstring& name, std::int32_t mode, const std::wstring&)
{
    tk_write_wlog(2, L"sql_engine::open_db (%s)", name.c_str());
    tk_write_wlog(3, L"Opening MySQL database '%s'", name.c_str());
    // The plain mode must be in force before sql_database is built, since its constructor reads
    // the catalogue on this same connection.
    use_plain_sql_text();
    if (mysql_select_db(conn.get(), tk_unicode_to_utf8(name).c_str()) != 0) throw sql_exception(conn.get());
    // The database borrows the handle: conn still owns it, so the database must not outlive the
    // engine or a reconnect.
    return std::make_unique<sql_database>(name, conn.get(), mode);
}

void sql_engine::db_delete(const std::wstring& name)
{
    tk_write_wlog(2, L"sql_engine::db_delete(%s)", name.c_str());
    tk_write_wlog(3, L"Deleting MySQL database '%s'", name.c_str());
    // Checks are switched off around the drop; if DROP fails, execute throws before they are
    // turned on again, while after a successful drop they are on, whatever connect set.
    try {
        execute("SET FOREIGN_KEY_CHECKS = 0");
    } catch (const tk_exception& e) {
        tk_write_log(2, "Cannot turn off foreign key check: %s", e.what());
    }
    execute("DROP DATABASE " + database_name_in_statement(name));
    try {
        execute("SET FOREIGN_KEY_CHECKS = 1");
    } catch (const tk_exception& e) {
        tk_write_log(2, "Cannot turn on foreign key check: %s", e.what());
    }
}

bool sql_engine::is_db_exist(const std::wstring& name)
{
    tk_write_wlog(1, L"sql_engine::is_db_exist(%s)", name.c_str());
    // Any failure counts as absent, and a success also makes this the connection's default
    // database.
    int n = mysql_select_db(conn.get(), tk_unicode_to_utf8(name).c_str());
    tk_write_log(1, "n_result=%d", n);
    return n == 0;
}

void sql_engine::set_properties(udb_properties* props)
{
    tk_write_log(1, "sql_engine::set_properties");
    properties = props;
    // A null props keeps the previous table type and character set.
    if (!props) return;
    auto& map = props->get_properties();
    auto e = map.find(L"engine");
    if (e != map.end()) {
        tk_write_wlog(1, L"Set tab.type='%s'", e->second.c_str());
        table_type = e->second;
    } else {
        tk_write_log(1, "Set InnoDB as default");
        table_type = L"InnoDB";
    }
    auto c = map.find(L"character set");
    if (c != map.end()) {
        default_charset = c->second;
        // Marked so that get_effective_charset never swaps a configured "utf8" for utf8mb4.
        charset_from_properties = true;
    }
}

std::wstring sql_engine::get_effective_charset() const
{
    // Example: a default "utf8" not taken from properties, on a session that accepted utf8mb4,
    // gives "utf8mb4"; a configured "utf8" stays "utf8".
    if (!charset_from_properties && default_charset == L"utf8" && session_charset == "utf8mb4") return L"utf8mb4";
    return default_charset;
}

std::vector<std::wstring> sql_engine::get_contents()
{
    tk_write_log(2, "sql_engine::get_contents");
    std::vector<std::wstring> names;
    try {
        sql_list_databases_rs rs(conn.get());
        rs.reset();
        while (!rs.is_eof()) {
            udb_record* r = rs.get_item();
            if (r && r->size() > 0) {
                std::wstring n = (*r)[0].to_wstring();
                tk_write_wlog(2, L"Got database (1): %s", n.c_str());
                names.push_back(std::move(n));
            }
            rs.next();
        }
    } catch (const std::exception& e) {
        tk_write_log(2, "ERROR: %s", e.what());
    }
    return names;
}

std::int32_t sql_engine::get_max_allowed_packet()
{
    tk_write_log(1, "sql_engine::get_max_allowed_packet");
    // Cached after the first successful read; 0 while not connected, which is not cached.
    if (max_packet_size != 0) return max_packet_size;
    if (!connected) return 0;
    sql_tmp_recordset rs(conn.get(), std::string("SHOW VARIABLES LIKE 'max_allowed_packet'"));
    rs.initialize();
    // No row or a row with fewer than two columns throws out_of_range; stoll also throws when the
    // value column is not a number.
    if (rs.is_eof()) throw std::out_of_range("invalid vector subscript");
    udb_record* r = rs.get_item();
    if (!r || r->size() < 2) throw std::out_of_range("invalid vector subscript");
    max_packet_size = static_cast<std::int32_t>(std::stoll(tk_unicode_to_utf8((*r)[1].to_wstring())));
    tk_write_log(1, "max_packet_size=%d", max_packet_size);
    return max_packet_size;
}

std::wstring sql_engine::get_safe_name(const std::wstring& name) const
{
    tk_write_wlog(1, L"sql_engine::get_safe_name(%s)", name.c_str());
    // Empty or already quoted names come back unchanged; a name over 64 characters is cut to its
    // first 63 before quoting.
    if (name.empty() || sql_is_quoted_name(name)) {
        tk_write_log(1, "Preserve the original name");
        return name;
    }
    std::wstring n = name.size() > 64 ? name.substr(0, 63) : name;
    std::wstring r = sql_quote_wname(n);
    tk_write_wlog(1, L"Returns [%s]", r.c_str());
    return r;
}

std::unique_ptr<udb_validator> sql_engine::create_fn_validator(const udb_record& record) const
{
    tk_write_log(1, "sql_engine::create_fn_validator( const udb_record& )");
    // Each validator factory picks the old family for servers before 4.1.0 and the new family
    // otherwise, from is_old_version.
    if (is_old_version()) return std::make_unique<sql_old_fn_validator>(record);
    return std::make_unique<sql_new_fn_validator>(record);
}

std::unique_ptr<udb_validator> sql_engine::create_fn_validator(const udb_schema& schema) const
{
    tk_write_log(1, "sql_engine::create_fn_validator( const udb_schema& )");
    if (is_old_version()) return std::make_unique<sql_old_fn_validator>(schema);
    return std::make_unique<sql_new_fn_validator>(schema);
}

std::unique_ptr<udb_validator> sql_engine::create_in_validator(const std::vector<udb_index>& indexes) const
{
    tk_write_log(1, "sql_engine::create_in_validator");
    if (is_old_version()) return std::make_unique<sql_old_in_validator>(indexes);
    return std::make_unique<sql_new_in_validator>(indexes);
}

std::unique_ptr<udb_validator> sql_engine::create_tn_validator(const std::vector<std::wstring>& names1,
                                                               const std::vector<std::wstring>& names2) const
{
    tk_write_log(1, "sql_engine::create_tn_validator");
    if (is_old_version()) return std::make_unique<sql_old_tn_validator>(names1, names2);
    return std::make_unique<sql_new_tn_validator>(names1, names2);
}

void sql_engine::set_blob_to_text(bool on)
{
    tk_write_log(2, "sql_engine::set_blob_to_text(%d)", on ? 1 : 0);
    blob_to_text = on;
}

// Forces blob-to-text on for the lifetime of the scope and remembers the setting that was in force
// before.
sql_blob_to_text_scope::sql_blob_to_text_scope() : saved_(sql_engine::instance()->is_blob_to_text())
{
    sql_engine::instance()->set_blob_to_text(true);
}

sql_blob_to_text_scope::~sql_blob_to_text_scope()
{
    // Restores the saved setting; the restore is skipped when try_instance returns null.
    if (sql_engine* e = sql_engine::try_instance()) e->set_blob_to_text(saved_);
}
