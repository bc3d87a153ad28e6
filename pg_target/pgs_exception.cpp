/*
 * Builds pgs_exception and its row-rejection subclass, each logged at level 2 when made, and turns
 * client-library errors into them. pgs_server_text trims the server's text; from_current rethrows
 * the exception in flight, and pgs_failure_text the one it is given, to sort it by type. Any other
 * exception type passes on.
 */
#include "pg_target/pgs_exception.h"

#include <pqxx/except>

#include "TK/tk_log.h"
#include "UDB/udb_failure.h"

pgs_exception::pgs_exception(const std::string& message) : tk_exception(message.c_str(), 0)
{
    tk_write_log(2, "pgs_exception(%s)", what());
}

// A null message is taken as an empty one.
pgs_exception::pgs_exception(const char* message) : pgs_exception(std::string(message ? message : ""))
{
}

pgs_exception::pgs_exception(const std::string& message, std::string sqlstate, std::string statement)
    : pgs_exception(message)
{
    m_sqlstate = std::move(sqlstate);
    m_statement = std::move(statement);
}

std::string pgs_server_text(const char* what)
{
    std::string_view text = what ? what : "";
    if (text.starts_with("ERROR:  ")) text.remove_prefix(8);
    // Where the server met it (a line of a PL/pgSQL block of the run's own) says nothing to the user.
    if (const auto context = text.find("\nCONTEXT:  "); context != std::string_view::npos)
        text = text.substr(0, context);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return std::string(text);
}

pgs_exception pgs_exception::from_current(const std::string& prefix)
{
    try {
        // With no exception in flight this rethrow ends the program (std::terminate), hence catch
        // blocks only.
        throw;
    } catch (const pqxx::sql_error& x) {
        return pgs_exception(prefix + pgs_server_text(x.what()), x.sqlstate(), x.query());
    } catch (const pqxx::pqxx_exception& x) {
        return pgs_exception(prefix + pgs_server_text(x.base().what()));
    } catch (const pgs_exception& x) {
        // Without a prefix the exception is returned unchanged.
        if (prefix.empty()) return x;
        pgs_exception out(prefix + x.what(), x.sqlstate(), x.statement());
        // The delegated constructor sets level 0, so the original level is copied back.
        out.set_level(x.get_level());
        return out;
    }
}

udb_failure pgs_failure_of(udb_failure_kind kind, std::wstring table, std::wstring object, const pgs_exception& e)
{
    udb_failure f = udb_failure_of(kind, std::move(table), std::move(object), e);
    f.sqlstate = e.sqlstate();
    f.statement = e.statement();
    return f;
}

namespace {
std::string describe(const std::vector<pgs_rejected_row>& rows)
{
    std::string text;
    for (const auto& r : rows) {
        if (!text.empty()) text += '\n';
        // Each message's trailing blanks and line ends are trimmed, so two rows give exactly two
        // lines.
        text += "Record #" + std::to_string(r.record_number) + " rejected: " + r.message;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    }
    return text;
}
}  // namespace

pgs_rows_rejected_exception::pgs_rows_rejected_exception(std::vector<pgs_rejected_row> rows)
    : pgs_exception(describe(rows)), m_rows(std::move(rows))
{
}

std::string pgs_failure_text(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const pqxx::pqxx_exception& x) {
        return pgs_server_text(x.base().what());
    } catch (const pgs_exception& x) {
        return x.what();
    }
}
