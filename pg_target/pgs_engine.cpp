/*
 * Connects to a PostgreSQL server through pgs_connection and manages its databases. connect builds
 * a libpq connection string with make_conn_string, which quotes each value and adds the SSL
 * options. Before connecting it checks the SSL root certificate and revocation list, parsing a PEM
 * revocation list down to its DER structure. connect remembers the user, password, host, port and
 * database, and open_db and create_db reuse them to connect again to another database. create_db,
 * delete_db, is_db_exist, is_template_db and may_create_db need an existing connection and throw
 * pgs_exception without one; database names are first checked against pgs_max_name_bytes.
 */
#include "pg_target/pgs_engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "TK/tk_exception.h"
#include "TK/tk_list_file.h"

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_database.h"
#include "pg_target/pgs_dump.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_validators.h"

namespace {

// key=value for the connection string, the value quoted as libpq reads it.
void append_conn_value(std::string& out, std::string_view key, std::string_view value)
{
    out += key;
    out += '=';
    pgs_append_conninfo_value(out, value);
}

// The connection string with the password hidden, for the trace log.
std::string masked(const std::string& conn, const std::string& password)
{
    if (password.empty()) return conn;
    // The search text is quoted the way append_conn_value wrote the password, so it matches that
    // entry as it stands in the string; only its first occurrence is replaced.
    std::string quoted = "password=" + pgs_quote_conninfo_value(password);
    std::string out = conn;
    auto pos = out.find(quoted);
    if (pos != std::string::npos) out.replace(pos, quoted.size(), "password=*****");
    return out;
}

}  // namespace

// The connection stays empty until connect succeeds.
pgs_engine::pgs_engine() : m_in_validator(std::make_unique<pgs_in_validator>())
{
    tk_write_log(2, "pgs_engine::ctor");
}

pgs_engine::~pgs_engine()
{
    tk_write_log(2, "pgs_engine::dtor");
    m_in_validator.reset();
    m_connection.reset();
}

std::string pgs_engine::ssl_file_name(const std::wstring& path)
{
    // Backslashes become '/' and double quotes become apostrophes, so C:\certs\"root.crt" turns
    // into C:/certs/'root.crt' before the quoting below.
    std::wstring p = path;
    tk_wstring::replace_all(p, L"\\", L"/");
    tk_wstring::replace_all(p, L"\"", L"'");
    // A path the user already enclosed in apostrophes keeps them: the inner
    // text is what is quoted, once.
    std::wstring_view inner = p;
    // A leading and a trailing apostrophe are each removed on their own, so 'C:/my certs/ca.crt'
    // gives C:/my certs/ca.crt, and a lone leading apostrophe is dropped as well.
    if (!inner.empty() && inner.front() == L'\'') inner.remove_prefix(1);
    if (!inner.empty() && inner.back() == L'\'') inner.remove_suffix(1);
    // This narrow name is both the file check_ssl_file opens and the value preprocess_path quotes,
    // so the two always agree.
    return tk_unicode_to_ansi(inner);
}

std::string pgs_engine::preprocess_path(const std::wstring& path)
{
    tk_write_wlog(1, L"pgs_engine::preprocess_path(%s)", path.c_str());
    // The path is quoted as a conninfo value, so a path holding blanks or apostrophes stays one
    // value.
    std::string result = pgs_quote_conninfo_value(ssl_file_name(path));
    tk_write_log(1, "result=%s", result.c_str());
    return result;
}

namespace {

// The SSL files named for the connection must be there and readable: the
// client library would otherwise go on without them (no check of the server's
// certificate against that authority, no revocation list) or fail later with
// a text that does not name the file. The file checked is the one the connection names
// (backslashes made '/' and so on), not the path as typed. Answers the file's name.
std::string check_ssl_file(const char* what, const std::wstring& path)
{
    // The same conversion as preprocess_path, so the file tested is the one the connection string
    // will name.
    const std::string file = pgs_engine::ssl_file_name(path);
    // Actually opening the file, rather than only testing permissions, proves it can be read by
    // this process.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string reason;
    if (fd < 0) {
        reason = std::strerror(errno);
    } else {
        struct stat st {};
        // A directory can be opened read-only, so it is refused here by the regular-file test.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) reason = "not a regular file";
        ::close(fd);
    }
    if (!reason.empty())
        throw tk_exception(std::string("The SSL ") + what + " '" + file + "' cannot be read: " + reason, 1);
    return file;
}

// Larger than any revocation list is read whole to be checked; a larger one is left to the
// client library.
constexpr std::size_t max_checked_revocation_list = 256u * 1024 * 1024;

// The client library passes over a revocation list it cannot load, and then checks the
// server's certificate against none: a file that is no list is refused before connecting.
void check_revocation_list(const std::wstring& path)
{
    // A missing or unreadable file is reported by check_ssl_file before any content is looked at.
    const std::string file = check_ssl_file("certificate revocation list", path);
    const tk_small_file read = tk_read_small_file(file, max_checked_revocation_list);
    // A file over 256 MiB is not examined; it goes on to the client library unchecked.
    if (read.status == tk_small_file_status::too_large) return;
    if (read.status != tk_small_file_status::ok)
        throw tk_exception("The SSL certificate revocation list '" + file + "' cannot be read: " + read.reason(), 1);
    if (const std::string problem = pgs_engine::revocation_list_problem(read.bytes); !problem.empty())
        throw tk_exception("The SSL certificate revocation list '" + file + "' " + problem +
                               ". The PostgreSQL server was not connected.",
                           1);
}

// The size of the DER element (tag, length, contents) at `at`, or 0 when none fits there.
std::size_t der_element_size(std::string_view der, std::size_t at)
{
    // A tag byte and a length byte are the least an element needs.
    if (at + 2 > der.size()) return 0;
    // Short form: a length byte below 0x80 is the length itself.
    std::size_t length = static_cast<unsigned char>(der[at + 1]);
    std::size_t head = 2;
    // Long form: the low seven bits count the length bytes that follow. For 30 82 01 0A, digits is
    // 2, the length is 0x010A = 266, head is 4 and the element size is 270. A count of 0
    // (indefinite length) or more than 4 is refused.
    if (length & 0x80) {
        const std::size_t digits = length & 0x7F;
        if (digits == 0 || digits > 4 || at + 2 + digits > der.size()) return 0;
        length = 0;
        for (std::size_t i = 0; i < digits; ++i) length = length << 8 | static_cast<unsigned char>(der[at + 2 + i]);
        head += digits;
    }
    // Written as a subtraction, so a huge declared length cannot overflow; at + head is known to
    // fit by the checks above.
    if (length > der.size() - at - head) return 0;
    return head + length;
}

// The contents of the DER element at `at` when it has that tag and fits, else empty text.
std::string_view der_contents(std::string_view der, std::size_t at, unsigned char tag)
{
    const std::size_t size = der_element_size(der, at);
    if (size == 0 || static_cast<unsigned char>(der[at]) != tag) return {};
    // Recomputes the header size the way der_element_size did. This is reached only when that size
    // was nonzero, so the length digits are known to fit.
    const std::size_t head = static_cast<unsigned char>(der[at + 1]) & 0x80 ? 2 + (der[at + 1] & 0x7F) : 2;
    return der.substr(at + head, size - head);
}

// Whether the bytes are one DER certificate revocation list: a SEQUENCE of the list (an
// optional version, the signature's algorithm, the issuer, then the time of this update, which
// tells it from a certificate, whose validity is a SEQUENCE), an algorithm and a BIT STRING.
bool is_der_revocation_list(std::string_view der)
{
    // The input must be exactly one element, with no bytes after it. An empty input passes this
    // test but fails on the empty tbs below.
    if (der_element_size(der, 0) != der.size()) return false;
    // The outer element must be a SEQUENCE (0x30); otherwise list is empty and every later lookup
    // fails.
    const std::string_view list = der_contents(der, 0, 0x30);
    const std::size_t tbs_size = der_element_size(list, 0);
    const std::string_view tbs = der_contents(list, 0, 0x30);
    const std::size_t algorithm_size = der_element_size(list, tbs_size);
    // The list must hold exactly three elements that fill it: a non-empty SEQUENCE, an algorithm
    // SEQUENCE and a BIT STRING (0x03). tbs.empty() is tested first, so list[tbs_size] is read
    // only when that index lies inside list.
    if (tbs.empty() || algorithm_size == 0 || static_cast<unsigned char>(list[tbs_size]) != 0x30 ||
        der_contents(list, tbs_size + algorithm_size, 0x03).empty() ||
        tbs_size + algorithm_size + der_element_size(list, tbs_size + algorithm_size) != list.size())
        return false;
    std::size_t at = 0;
    // An INTEGER (0x02) first is the optional version, which is skipped.
    if (static_cast<unsigned char>(tbs[0]) == 0x02) at += der_element_size(tbs, 0);  // version
    for (int sequence = 0; sequence < 2; ++sequence) {  // signature algorithm, issuer
        if (der_contents(tbs, at, 0x30).empty()) return false;
        at += der_element_size(tbs, at);
    }
    // The next element must be a UTCTime (0x17) or GeneralizedTime (0x18) that fits inside tbs.
    return at < tbs.size() && (tbs[at] == 0x17 || tbs[at] == 0x18) && der_element_size(tbs, at) != 0;
}

// Base64 text decoded, blanks and line ends skipped; false at any other character.
bool base64_decode(std::string_view text, std::string& out)
{
    // bits collects the decoded 6-bit groups, and count is how many of their low bits are still
    // waiting to be emitted. count never exceeds 12, so bits shifted out of the 32-bit value are
    // never needed.
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        else return false;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        // Once 8 bits are pending, the top 8 are emitted. For "TWFu": T (19) sets count to 6. W
        // (22) makes bits 1238 and count 12, and 1238 >> 4 emits 77 ('M') with 4 bits left. Then
        // come 'a' and 'n'.
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return true;
}

}  // namespace

std::string pgs_engine::revocation_list_problem(std::string_view bytes)
{
    constexpr std::string_view begin = "-----BEGIN X509 CRL-----", end = "-----END X509 CRL-----";
    std::size_t lists = 0;
    // Every BEGIN marker starts a block. Searching resumes after that block's END marker, so the
    // blocks are read in file order.
    for (std::size_t at = bytes.find(begin); at != std::string_view::npos; at = bytes.find(begin, at)) {
        at += begin.size();
        const std::size_t stop = bytes.find(end, at);
        std::string der;
        // One list the library cannot read makes it pass over the whole file.
        if (stop == std::string_view::npos || !base64_decode(bytes.substr(at, stop - at), der) ||
            !is_der_revocation_list(der))
            return "is not a certificate revocation list: its list number " + std::to_string(lists + 1) +
                   " cannot be read";
        ++lists;
        at = stop + end.size();
    }
    // At least one block was found and every block parsed, so there is no problem to report.
    if (lists != 0) return std::string();
    // A file with no PEM block is tested as raw DER, so the message can say how to convert it
    // instead of just refusing it.
    if (is_der_revocation_list(bytes))
        return "is not a certificate revocation list the client library reads: it is in DER form, and only PEM "
               "(\"-----BEGIN X509 CRL-----\") is read; openssl crl -inform DER -outform PEM converts it";
    return "is not a certificate revocation list (a PEM file holding \"-----BEGIN X509 CRL-----\")";
}

std::string pgs_engine::make_conn_string(const std::string& host, const std::string& user,
                                         const std::string& password, const std::string& database,
                                         int port, bool omit_dbname) const
{
    std::string conn;
    if (ssl_use) {
        // With SSL, verify-full is always used, so both the server's certificate and its host name
        // are checked.
        conn += "sslmode=verify-full ";
        auto add_path = [&](const char* key, const std::wstring& path) {
            // An empty path adds no key, so the client library's own default applies for that
            // file.
            if (path.empty()) return;
            conn += key;
            conn += '=';
            conn += preprocess_path(path);
            conn += ' ';
        };
        add_path("sslrootcert", ssl_rcert);
        add_path("sslcrl", ssl_revoc);
        // The client certificate and key are sent only when SSL client authentication is on.
        if (ssl_auth) {
            add_path("sslcert", ssl_ccert);
            add_path("sslkey", ssl_clkey);
        }
    }
    append_conn_value(conn, "user", user);
    conn += ' ';
    append_conn_value(conn, "password", password);
    // An empty host adds no host key, leaving the choice to the client library.
    if (!host.empty()) {
        conn += ' ';
        append_conn_value(conn, "host", host);
    }
    if (!omit_dbname) {
        conn += ' ';
        append_conn_value(conn, "dbname", database.empty() ? std::string("postgres") : database);
    }
    // Port 0 adds no port. A typical result is "sslmode=verify-full sslrootcert='...' user=...
    // password=... host=... dbname=postgres port=5432".
    if (port != 0) conn += " port=" + std::to_string(port);
    if (!application_name.empty()) {
        conn += ' ';
        append_conn_value(conn, "application_name", application_name);
    }
    return conn;
}

void pgs_engine::connect(const std::string& host, const std::string& user,
                         const std::string& password, const std::string& database, int port)
{
    tk_write_log(2, "pgs_engine::connect(%s,%s,%s,%d)", host.c_str(), user.c_str(), "*****", port);
    tk_write_log(1, "database=%s", database.c_str());

    // These are kept for open_db. An empty host or port 0 keeps the earlier value, while m_db is
    // always replaced, becoming "postgres" when empty.
    m_user = user;
    m_password = password;
    if (!host.empty()) m_host = host;
    m_db = database.empty() ? std::string("postgres") : database;
    if (port != 0) m_port = port;

    // The files are checked before connecting, so a bad file is reported by name rather than
    // through the library's own text.
    if (ssl_use) {
        if (!ssl_rcert.empty()) check_ssl_file("root certificate file", ssl_rcert);
        if (!ssl_revoc.empty()) check_revocation_list(ssl_revoc);
    }
    // connect_timeout is added here rather than in make_conn_string, so both attempts below carry
    // it.
    const std::string timeout =
        connect_timeout > 0 ? " connect_timeout=" + std::to_string(connect_timeout) : std::string();
    const std::string conn = make_conn_string(host, user, password, database, port) + timeout;
    tk_write_log(3, "Connecting to PostgreSQL server (1)...");
    tk_write_log(2, "strConn=%s", masked(conn, password).c_str());
    // A host that never answered is said so: libpq's own text is "timeout expired".
    auto started = std::chrono::steady_clock::now();
    // A timeout is only assumed once at least max(connect_timeout, 2) seconds have passed; with
    // connect_timeout=1, 2 seconds must pass first.
    auto timed_out = [&] {
        return connect_timeout > 0 &&
               std::chrono::steady_clock::now() - started >= std::chrono::seconds(std::max(connect_timeout, 2));
    };
    // pgs_exception::from_current reads the exception being handled, so this must be called inside
    // a catch block, as both calls below are.
    auto failure = [&](const pqxx::pqxx_exception& e) {
        if (!timed_out()) return pgs_exception::from_current();
        std::string text = e.base().what();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // For example "localhost:5433" when no host is given and port is 5433.
        const std::string where = (host.empty() ? std::string("localhost") : host) +
                                  (port != 0 ? ":" + std::to_string(port) : std::string());
        return pgs_exception("The PostgreSQL server at " + where + " did not answer within " +
                             std::to_string(std::max(connect_timeout, 2)) + " seconds (" + text + ")");
    };
    try {
        // The new connection is built before the old one is replaced, so a failed attempt leaves
        // the current connection in place.
        auto fresh = std::make_unique<pgs_connection>(conn);
        // An open COPY batch on the old connection is committed before the
        // connection goes away under it.
        if (m_connection) m_connection->make_room();
        m_connection = std::move(fresh);
        tk_write_log(1, "The connection has been established");
        return;
    } catch (const pqxx::pqxx_exception& e) {
        // A server that did not answer will not answer a second attempt either.
        if (!database.empty() || timed_out()) throw failure(e);
    }
    // No database was named and "postgres" was refused: let the server pick.
    tk_write_log(3, "Connecting to PostgreSQL server (2)...");
    // The clock is restarted so that the second attempt gets its own timeout window.
    started = std::chrono::steady_clock::now();
    try {
        auto fresh = std::make_unique<pgs_connection>(
            make_conn_string(host, user, password, database, port, true) + timeout);
        if (m_connection) m_connection->make_room();
        m_connection = std::move(fresh);
        tk_write_log(1, "The connection has been established");
    } catch (const pqxx::pqxx_exception& e) {
        throw failure(e);
    }
}

bool pgs_engine::name_fits(const std::wstring& name)
{
    // The limit is counted in UTF-8 bytes, not characters: a Cyrillic letter takes two bytes.
    return tk_unicode_to_utf8(name).size() <= pgs_max_name_bytes;
}

void pgs_engine::check_name_fits(const char* what, const std::wstring& name)
{
    if (name_fits(name)) return;
    const std::string text = tk_unicode_to_utf8(name);
    throw tk_exception(std::string("The PostgreSQL ") + what + " name '" + tk_visible_text(std::string_view(text)) +
                           "' is " + std::to_string(text.size()) + " bytes long: PostgreSQL keeps " +
                           std::to_string(pgs_max_name_bytes) +
                           " bytes of a name, and the shorter name may be another one's. Nothing was touched.",
                       1);
}

std::wstring pgs_engine::schema_name_problem(const std::wstring& schema)
{
    // Only a '.' is refused; an empty schema name yields no problem.
    if (schema.find(L'.') == std::wstring::npos) return std::wstring();
    return L"Invalid schema name '" + tk_visible_text(std::wstring_view(schema)) +
           L"': a schema name is one name and cannot hold a '.'";
}

std::unique_ptr<pgs_database> pgs_engine::open_db(const std::wstring& name, int mode,
                                                  const std::wstring& schema)
{
    tk_write_wlog(2, L"pgs_engine::open_db(%s,%d,%s)", name.c_str(), mode, schema.c_str());
    check_name_fits("database", name);
    // Reconnects with the remembered host, user, password and port to the named database. This
    // replaces the current connection, and a failure throws before a pgs_database is made.
    connect(m_host, m_user, m_password, tk_unicode_to_utf8(name), m_port);
    return std::make_unique<pgs_database>(name, schema, mode, is_case_sens);
}

std::unique_ptr<pgs_database> pgs_engine::create_db(const std::wstring& name)
{
    tk_write_wlog(2, L"pgs_engine::create_db(%s)", name.c_str());
    tk_write_wlog(3, L"Creating PostgreSQL database '%s'", name.c_str());
    check_name_fits("database", name);
    if (!m_connection) throw pgs_exception("Not connected to a PostgreSQL server");
    std::string sql = "CREATE DATABASE ";
    pgs_append_identifier(sql, std::wstring_view(name));
    // The new database always uses UTF8, whatever the client encoding is.
    sql += " WITH ENCODING 'UTF8'";
    tk_write_log(2, "query=%s", sql.c_str());
    try {
        // CREATE DATABASE cannot run inside a transaction block, hence a nontransaction.
        pgs_nontransaction tx(*m_connection, "create_db");
        tx.exec(sql);
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception::from_current();
    }
    // The new database is opened with mode 2 and no schema, which moves the connection onto it.
    return open_db(name, 2, std::wstring());
}

void pgs_engine::delete_db(const std::wstring& name)
{
    tk_write_wlog(2, L"pgs_engine::delete_db(%s)", name.c_str());
    tk_write_wlog(3, L"Deleting PostgreSQL database '%s'", name.c_str());
    check_name_fits("database", name);
    if (!m_connection) throw pgs_exception("Not connected to a PostgreSQL server");
    // Its owner may drop a database without the right to create one: the database stays
    // rather than go with nothing made in its place.
    if (!may_create_db())
        throw pgs_exception("The PostgreSQL user '" + tk_visible_text(std::string_view(m_user)) +
                            "' may not create databases, so the database '" +
                            tk_visible_text(std::string_view(tk_unicode_to_utf8(name))) +
                            "' cannot be dropped and made again. It was left unchanged.");
    // IF EXISTS means that dropping a database that is not there succeeds silently.
    std::string sql = "DROP DATABASE IF EXISTS ";
    pgs_append_identifier(sql, std::wstring_view(name));
    try {
        pgs_nontransaction tx(*m_connection, "delete_db");
        tx.exec(sql);
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception::from_current();
    }
}

std::size_t pgs_engine::cancel_running_statements() noexcept
{
    // This and the three methods below forward to the pgs_ free functions and throw nothing.
    return pgs_cancel_running_statements();
}

std::size_t pgs_engine::close_unanswering_connections() noexcept
{
    return pgs_close_unanswering_connections();
}

void pgs_engine::clear_cancel_request() noexcept
{
    pgs_clear_cancel_request();
}

bool pgs_engine::cancel_requested() noexcept
{
    return pgs_cancel_requested();
}

void pgs_engine::reconnect_if_lost()
{
    // Nothing happens without a connection or while the probe in is_connection_lost still
    // succeeds.
    if (!m_connection || !is_connection_lost()) return;
    tk_write_log(3, "The PostgreSQL connection was ended by the server: connecting again");
    try {
        // The lost connection's own conninfo is reused, so the same server and database are
        // reached again.
        m_connection = std::make_unique<pgs_connection>(m_connection->conninfo());
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current();
    }
}

bool pgs_engine::is_connection_lost() noexcept
{
    if (!m_connection) return false;
    pqxx::connection& c = m_connection->get();
    if (!c.is_open()) return true;
    // A connection learns that the server went away only when it is used: one
    // trivial statement tells.
    try {
        pgs_nontransaction tx(*m_connection, "alive");
        tx.exec("SELECT 1");
        return false;
    } catch (const std::exception&) {
        return !c.is_open();
    }
}

bool pgs_engine::is_db_exist(const std::wstring& name)
{
    tk_write_wlog(2, L"pgs_engine::is_db_exist(%s,%d)", name.c_str(), int(is_case_sens));
    check_name_fits("database", name);
    if (!m_connection) throw pgs_exception("Not connected to a PostgreSQL server");
    // Template databases are excluded, and the name is compared exactly as stored, so case
    // matters.
    std::string sql = "SELECT datname FROM pg_database WHERE datistemplate = false and datname = ";
    pgs_append_literal(sql, std::wstring_view(name));
    tk_write_log(2, "query=%s", sql.c_str());
    try {
        pgs_work tx(*m_connection, "get_contents");
        pqxx::result r = tx.exec(sql);
        tk_write_log(2, "result.size=%d", int(r.size()));
        return !r.empty();
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception::from_current();
    }
}

bool pgs_engine::is_template_db(const std::wstring& name)
{
    if (!m_connection) throw pgs_exception("Not connected to a PostgreSQL server");
    std::string sql = "SELECT 1 FROM pg_catalog.pg_database WHERE datistemplate AND datname = ";
    pgs_append_literal(sql, std::wstring_view(name));
    try {
        // make_room is called first, because a raw pqxx::work is opened here instead of a
        // pgs_work.
        m_connection->make_room();
        pqxx::work tx(m_connection->get(), "is_template_db");
        return !tx.exec(sql).empty();
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current();
    }
}

bool pgs_engine::may_create_db()
{
    if (!m_connection) throw pgs_exception("Not connected to a PostgreSQL server");
    try {
        pgs_work tx(*m_connection, "may_create_db");
        const pqxx::result r =
            tx.exec("SELECT rolsuper OR rolcreatedb FROM pg_catalog.pg_roles WHERE rolname = current_user");
        // No row for the current role counts as false; either the superuser or the create-database
        // attribute gives true.
        return !r.empty() && r[0][0].as<bool>();
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception::from_current();
    }
}

const std::vector<std::wstring>& pgs_engine::get_encodings()
{
    tk_write_log(2, "pgs_engine::get_encodings");
    // The list is built once, on first use. UTF8 comes first, and pgs_find_offered_encoding maps
    // names onto these spellings.
    static const std::vector<std::wstring> encodings = {
        L"UTF8",      L"BIG5",      L"EUC_CN",    L"EUC_JP",    L"EUC_KR",    L"EUC_TW",
        L"GB18030",   L"GBK",       L"ISO8859-1", L"ISO8859-2", L"ISO8859-3", L"ISO8859-4",
        L"ISO8859-5", L"ISO8859-6", L"ISO8859-7", L"ISO8859-8", L"ISO8859-9", L"KOI8R",
        L"KOI8U",     L"SJIS",      L"UHC",       L"WIN1250",   L"WIN1251",   L"WIN1252",
        L"WIN1253",   L"WIN1254",   L"WIN1255",   L"WIN1256",   L"WIN1257",   L"WIN1258"};
    return encodings;
}

std::wstring pgs_engine::make_name3(const std::wstring& name, bool split) const
{
    tk_write_wlog(1, L"pgs_engine::make_name3(%s,%d)", name.c_str(), int(is_case_sens));
    // This and the other name helpers below pass is_case_sens (where they use it) to the shared
    // pgs_make_* functions, so names here match those the databases make.
    return pgs_make_name3(name, split, is_case_sens);
}

std::string pgs_engine::make_name1(const std::string& name, bool split) const
{
    tk_write_log(1, "pgs_engine::make_name1(%s,%d)", name.c_str(), int(is_case_sens));
    return pgs_make_name1(name, split, is_case_sens);
}

std::wstring pgs_engine::make_name2(const std::wstring& name) const
{
    tk_write_wlog(1, L"pgs_engine::make_name2(%s)", name.c_str());
    return pgs_make_name2(name);
}

std::wstring pgs_engine::make_idx_name(const std::wstring& name) const
{
    tk_write_wlog(1, L"pgs_engine::make_idx_name(%s)", name.c_str());
    return pgs_make_idx_name(name, is_case_sens);
}

std::unique_ptr<pgs_dmp_database> pgs_engine::create_dump(const std::wstring& file,
                                                         const pgs_dump_options& options)
{
    tk_write_wlog(2, L"pgs_engine::create_dump (%s)", file.c_str());
    tk_write_wlog(3, L"Creating PostgreSQL dump file '%s'", file.c_str());
    // A dump file needs no connection; everything it writes goes to the file.
    return std::make_unique<pgs_dmp_database>(file, options);
}
