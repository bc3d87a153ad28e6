// The one answer to "refused, broken, in doubt or cancelled": errors the server really gave,
// and the library's own types where a server cannot be made to give them on demand.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <pqxx/pqxx>

#include "UDB/udb_failure.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"
#include "support/test_env.h"

namespace {

const char* name_of(pgs_failure_class c)
{
    switch (c) {
    case pgs_failure_class::refused: return "refused";
    case pgs_failure_class::broken: return "broken";
    case pgs_failure_class::in_doubt: return "in_doubt";
    case pgs_failure_class::cancelled: return "cancelled";
    }
    return "?";
}

// The class of what `statement` throws on a connection of its own (a second session ends or
// cancels it where the statement asks for that).
pgs_failure_class class_of_statement(const std::string& statement, bool cancel_request)
{
    pgs_connection c(test_env::pg_conninfo());
    if (cancel_request) pgs_cancel_running_statements();
    else pgs_clear_cancel_request();
    try {
        pqxx::work w(c.get());
        w.exec(statement);
        w.commit();
    } catch (const pqxx::pqxx_exception& e) {
        const pgs_failure_class how = pgs_classify_failure(e.base(), [&] { return !c.get().is_open(); });
        pgs_clear_cancel_request();
        return how;
    }
    pgs_clear_cancel_request();
    ADD_FAILURE() << "the statement ran: " << statement;
    return pgs_failure_class::refused;
}

TEST(pgs_failure_class, the_server_tells_refusal_break_and_cancel_apart)
{
    struct case_t {
        const char* statement;
        bool cancel_request;  // the run asked for its statements to be cancelled
        pgs_failure_class expected;
    } cases[] = {
        {"SELECT 1/0", false, pgs_failure_class::refused},
        {"SELEKT 1", true, pgs_failure_class::refused},  // a request stands, the statement is refused all the same
        {"SELECT pg_terminate_backend(pg_backend_pid())", false, pgs_failure_class::broken},
        // 57014: cancelled on the run's request, or by a timeout (a refusal like any other).
        {"SET LOCAL statement_timeout = 1; SELECT pg_sleep(5)", true, pgs_failure_class::cancelled},
        {"SET LOCAL statement_timeout = 1; SELECT pg_sleep(5)", false, pgs_failure_class::refused},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.statement);
        EXPECT_STREQ(name_of(class_of_statement(c.statement, c.cancel_request)), name_of(c.expected));
    }
}

TEST(pgs_failure_class, errors_without_an_answer_ask_the_link)
{
    pgs_clear_cancel_request();
    const auto gone = [] { return true; };
    const auto there = [] { return false; };
    struct case_t {
        const char* name;
        std::function<void()> raise;
        std::function<bool()> link_gone;
        pgs_failure_class expected;
    } cases[] = {
        {"in doubt", [] { throw pqxx::in_doubt_error("commit broke"); }, there, pgs_failure_class::in_doubt},
        {"broken connection", [] { throw pqxx::broken_connection(); }, there, pgs_failure_class::broken},
        {"rows lost", [] { throw pgs_connection_lost_exception("gone"); }, there, pgs_failure_class::broken},
        {"session ended", [] { throw pgs_exception("ended", "57P01"); }, there, pgs_failure_class::broken},
        {"idle timeout", [] { throw pgs_exception("ended", "25P03"); }, there, pgs_failure_class::broken},
        {"no state, link gone", [] { throw pgs_exception("no answer"); }, gone, pgs_failure_class::broken},
        {"no state, link there", [] { throw pgs_exception("our own words"); }, there, pgs_failure_class::refused},
        {"no state, nobody asked", [] { throw std::runtime_error("x"); }, nullptr, pgs_failure_class::refused},
        {"rows answered", [] { throw pgs_rows_rejected_exception({{1, "dup", "23505"}, {2, "null", "23502"}}); },
         gone, pgs_failure_class::refused},
        {"a row in doubt", [] { throw pgs_rows_rejected_exception({{1, "dup", "23505"}, {2, "commit broke", ""}}); },
         gone, pgs_failure_class::broken},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            FAIL() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_STREQ(name_of(pgs_classify_failure(e, c.link_gone)), name_of(c.expected));
        }
    }
}

TEST(pgs_failure_class, the_server_is_asked_once_and_never_after_an_answer)
{
    pgs_clear_cancel_request();
    int asked = 0;
    const auto gone = [&] {
        ++asked;
        return true;
    };
    EXPECT_TRUE(pgs_server_gone_after(pgs_exception("no answer"), gone));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(pgs_server_gone_after(pgs_exception("refused", "23505"), gone));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(pgs_server_gone_after(pgs_connection_lost_exception("writer gone"), [] { return false; }));
    EXPECT_FALSE(pgs_server_gone_after(pgs_exception("ended", "57P01"), [] { return false; }));
}

}  // namespace
