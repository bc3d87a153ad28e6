#include "pg_target/pgs_failure_class.h"

#include <pqxx/except>

#include "TK/tk_strings.h"
#include "UDB/udb_database.h"
#include "UDB/udb_failure.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_exception.h"

namespace {

// The server's SQLSTATE carried by `e`, "" when it carries none.
std::string sqlstate_of(const std::exception& e)
{
    if (const auto* server = dynamic_cast<const pqxx::sql_error*>(&e)) return server->sqlstate();
    if (const auto* rows = dynamic_cast<const pgs_rows_rejected_exception*>(&e)) {
        // Rows the server answered for one by one; a row without an answer (a COMMIT that
        // broke) leaves the whole unanswered.
        for (const pgs_rejected_row& row : rows->rows())
            if (row.sqlstate.empty()) return std::string();
        return rows->rows().empty() ? std::string() : rows->rows().front().sqlstate;
    }
    if (const auto* pg = dynamic_cast<const pgs_exception*>(&e)) return pg->sqlstate();
    return std::string();
}

// A state with which the server ends the session: connection exceptions (08), an operator
// intervention that ends the backend (57P01 shutdown, 57P02 crash, 57P03 cannot connect now,
// 57P04 database dropped), an idle-session timeout (25P03).
bool ends_session(const std::string& state)
{
    return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || state == "25P03";
}

}  // namespace

pgs_failure_class pgs_classify_failure(const std::exception& e, const std::function<bool()>& link_gone)
{
    if (dynamic_cast<const pqxx::in_doubt_error*>(&e)) return pgs_failure_class::in_doubt;
    if (dynamic_cast<const pqxx::broken_connection*>(&e) || dynamic_cast<const pgs_connection_lost_exception*>(&e))
        return pgs_failure_class::broken;
    return pgs_classify_sqlstate(sqlstate_of(e), link_gone);
}

pgs_failure_class pgs_classify_sqlstate(const std::string& state, const std::function<bool()>& link_gone)
{
    if (state == pgs_sqlstate_query_canceled && pgs_cancel_requested()) return pgs_failure_class::cancelled;
    if (ends_session(state)) return pgs_failure_class::broken;
    if (!state.empty()) return pgs_failure_class::refused;
    return link_gone && link_gone() ? pgs_failure_class::broken : pgs_failure_class::refused;
}

bool pgs_server_gone_after(const std::exception& e, const std::function<bool()>& server_gone)
{
    if (dynamic_cast<const pgs_connection_lost_exception*>(&e)) return true;
    int answer = -1;  // server_gone's answer once asked
    const auto gone = [&] {
        if (answer < 0) answer = server_gone() ? 1 : 0;
        return answer == 1;
    };
    return pgs_connection_broke(pgs_classify_failure(e, gone)) && gone();
}

bool pgs_run_finishing_statement(udb_database& db, const std::string& sql, const std::string& failure_prefix,
                                 udb_failure& failure)
{
    try {
        db.query(tk_utf8_to_unicode(sql));
        return true;
    } catch (const pqxx::pqxx_exception& e) {
        if (pgs_classify_failure(e.base()) == pgs_failure_class::broken)
            throw pgs_exception::from_current(failure_prefix);
        failure = pgs_failure_of(failure.kind, failure.table, failure.object, pgs_exception::from_current(failure_prefix));
    } catch (const pgs_exception& e) {
        if (pgs_classify_failure(e) == pgs_failure_class::broken) throw pgs_exception::from_current(failure_prefix);
        failure = pgs_failure_of(failure.kind, failure.table, failure.object, pgs_exception::from_current(failure_prefix));
    }
    if (failure.statement.empty()) failure.statement = sql;
    return false;
}
