#pragma once
// What a statement's failure says: the one answer to "was this statement refused, did its
// connection break, did it break while COMMIT was on its way, or was it cancelled on the
// run's own request?", asked wherever the answer decides what comes next. Each calls for
// another answer: a refused batch is replayed in halves and a refused object reported; a
// broken connection is opened again and the work resent once, or the run ends when the
// server is gone; an in-doubt COMMIT is reported once as such (its rows count as not
// stored); a cancelled statement ends the run as stopped, with nothing of its own to say.
//
// Decided by type and SQLSTATE, never by message text. The client library stays out of
// this header: its errors are passed as the std::exception they are (pqxx_exception::base()).

#include <exception>
#include <functional>
#include <string>

class udb_database;
struct udb_failure;

enum class pgs_failure_class {
    refused,    // the server answered the statement with an error: the connection serves on
    broken,     // no answer: the connection broke, or the server ended the session
    in_doubt,   // the connection broke during COMMIT: whether the work was stored is not known
    cancelled,  // cancelled because the run asked for it (pgs_cancel_running_statements)
};

// The class of `e`: a client-library error, a pgs_exception (which carries the server's
// SQLSTATE) or any other exception (no answer of the server).
//  - the library's in-doubt error is in_doubt; its broken-connection error and
//    pgs_connection_lost_exception are broken;
//  - SQLSTATE 57014 while a cancel request stands is cancelled (a statement_timeout gives
//    the same SQLSTATE and is a refusal);
//  - an SQLSTATE that ends the session (class 08, class 57P, 25P03) is broken, any other
//    SQLSTATE refused (a pgs_rows_rejected_exception has one when every row it names has);
//  - without an SQLSTATE the error does not tell: `link_gone` is asked whether the
//    connection the statement ran on is gone (broken when it answers true, refused when it
//    answers false or is not given).
pgs_failure_class pgs_classify_failure(const std::exception& e, const std::function<bool()>& link_gone = {});
// Whether the connection broke (broken or in doubt): the statement was not refused.
inline bool pgs_connection_broke(pgs_failure_class c) noexcept
{
    return c == pgs_failure_class::broken || c == pgs_failure_class::in_doubt;
}

// The same rule for a failure whose SQLSTATE was taken from its error before (a failure kept
// for a report): "" stands for an error that carried none, `link_gone` as above.
pgs_failure_class pgs_classify_sqlstate(const std::string& sqlstate, const std::function<bool()>& link_gone = {});

// Whether the failure `e` means the server is gone, so the run cannot go on: a connection of
// the run could not be opened again (pgs_connection_lost_exception), or the connection broke
// (or the error carries no answer of the server) and `server_gone` answers that the run's own
// connection no longer reaches the server. `server_gone` is asked at most once, and never for
// a refusal or a cancel: an answer of the server leaves no doubt that it is there.
bool pgs_server_gone_after(const std::exception& e, const std::function<bool()>& server_gone);

// A statement that finishes an object after the rows (an index, a key, NOT NULL, a default,
// a foreign key dropped again), sent through `db.query`. True when it ran. A refusal (a
// cancel included) becomes `failure` (its text the prefix and the server's text, its
// SQLSTATE and statement; the statement `sql` when the server named none) and false; the
// caller reports it outside its handlers. A broken connection passes on as pgs_exception
// (the prefix and the error's text, no SQLSTATE): not a failure of the object, the server
// may be gone.
bool pgs_run_finishing_statement(udb_database& db, const std::string& sql, const std::string& failure_prefix,
                                 udb_failure& failure);
