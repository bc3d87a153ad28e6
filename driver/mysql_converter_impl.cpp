/*
 * Holds the MySQL connection settings and drives the owned sql_engine with them.
 * store_mysql_settings must run before connect_mysql_server, which reads the stored port text
 * through parse_port and turns away anything outside 1..65535 before connecting. The other calls
 * go to the engine through the connection it made.
 */
#include "driver/mysql_converter_impl.h"

#include <cctype>
#include <climits>

#include "SQL/sql_engine.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_database.h"

mysql_converter_impl::mysql_converter_impl() : m_engine(std::make_unique<sql_engine>())
{
    tk_write_log(2, "mysql_converter_impl::ctor");
}

mysql_converter_impl::~mysql_converter_impl()
{
    tk_write_log(2, "mysql_converter_impl::dtor");
}

void mysql_converter_impl::store_mysql_settings(const std::string& host, const std::string& user,
                                                const std::string& password, const std::string& port)
{
    tk_write_log(2, "mysql_converter_impl::store_mysql_settings(%s,%s,***,%s)", host.c_str(), user.c_str(),
                 port.c_str());
    (void)password;  // never written to the log
    mysql_host = tk_trim(host);
    mysql_user = tk_trim(user);
    // A blank at either end of a password is part of it.
    mysql_password = password;
    mysql_port = tk_trim(port);
    if (mysql_port.empty())
        mysql_port = "3306";
}

int mysql_converter_impl::parse_port(const std::string& text) noexcept
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // A sign is taken once; a sign with no digits after it still ends as no port below.
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    const std::size_t digits = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value stays at most INT_MAX*10+9, well inside long long:
        // "99999999999" stops at its tenth digit and gives 0.
        if (value > INT_MAX)
            return 0;  // no port; also keeps a long digit run from overflowing
    }
    // Only blanks may follow: "3306abc" is no port, not 3306.
    if (i == digits)
        return 0;
    for (; i < text.size(); ++i)
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            return 0;
    // " -80 " gives -80 here; the caller, not this parser, turns it away.
    return static_cast<int>(negative ? -value : value);
}

void mysql_converter_impl::connect_mysql_server()
{
    tk_write_log(2, "mysql_converter_impl::connect_mysql_server");
    // A port of 0 also stands for unreadable text, so "0" and "abc" fail alike.
    const int port = parse_port(mysql_port);
    // A negative number or one past 65535 cannot be a TCP port either.
    if (port <= 0 || port > 65535)
        throw tk_exception("Invalid port number", 1);
    m_engine->connect(mysql_host, mysql_user, mysql_password, port);
}

bool mysql_converter_impl::is_mysql_base_exist(const std::wstring& name)
{
    tk_write_wlog(2, L"mysql_converter_impl::is_mysql_base_exist( %s )", name.c_str());
    return m_engine->is_db_exist(name);
}

bool mysql_converter_impl::test_query(const std::wstring& database_name, const std::wstring& query_text)
{
    try {
        std::unique_ptr<udb_database> db = m_engine->open_db(database_name, 1, std::wstring());
        // A null database counts as a failing query, as does any exception from opening or
        // testing.
        return db && db->test_query(query_text);
    } catch (...) {
        return false;
    }
}
