#pragma once
// How the run tells a failure of a row or an item from the end of the run, and the failures it
// reports: a failure is one value (kind, table, object, server text, SQLSTATE, statement) that
// udb_report_failure both shows and counts. Errors are caught at three depths: the row (it
// fails alone), the item (reported, the run goes on) and the run (reported, the run ends); a
// server that is gone ends the run with one message instead of one per row or object.

#include <cstdint>
#include <string>
#include <vector>

#include "TK/tk_exception.h"
#include "UDB/udb_failure.h"
#include "driver/conversion_run.h"

struct run_context;

// A server went away in the middle of an item: raised inside the item, turned by the run into
// the error that ends it (lost_during, lost_after_rows).
struct lost_server {
    const char* server;
};

// A failure of the run from an exception; a pgs_exception keeps the server's SQLSTATE and
// statement. `record`: a row's 1-based number in its source table, -1 for none.
udb_failure failure_of(udb_failure_kind kind, const std::wstring& table, const tk_exception& e,
                       std::int64_t record = -1);
// A failure the run names itself (level 0).
udb_failure failure_named(udb_failure_kind kind, const std::wstring& table, const std::wstring& text);
// Reports through the error handler; without one (a library user that built none) the error
// only reaches the trace log.
void report_error(const tk_exception& e, bool top_level);

// Throws lost_server when a connection the run needs is gone; `e` is the failure at hand (a
// MySQL error says so by its number, the destination tells its own). ask_destination false:
// only the error itself tells (a row that could not be converted says nothing of the
// destination).
void throw_if_lost(run_context& run, const tk_exception& e, bool ask_destination = true);
// A failure the destination did not put in its own words (its library's, met where no
// statement of the run expected it): lost_server{"PostgreSQL"} where its server is gone. The
// user's Abort is not a failure: it passes.
void throw_if_destination_gone(run_context& run, const std::exception& e);
// Whether `e` is a statement that a stop request cancelled on either server (the run waited
// in it; see stop_watcher).
bool cancelled_to_stop(const run_context& run, const tk_exception& e);

// "table 'a'", "tables 'a' and 'b'", "tables 'a', 'b' and 'c'"; past ten names, "... and N more".
std::string tables_named(const std::vector<std::wstring>& names);
// The tables `dest_names` (as the destination names them, pgs_destination::discard_deferred_indexes)
// as the plan lists them, each once, in their order.
std::vector<std::wstring> listed_tables(const run_context& run, const std::vector<std::wstring>& dest_names);

// The error that ends the run after a server was lost during the item `listed_name`: names the
// server, the table and how many of its rows were kept (and how many may have been); live, also
// the items not converted and the tables `left_undone` (left without some of their keys,
// indexes or NOT NULL, as pgs_destination::discard_deferred_indexes names them).
// `next_item`: the position in the plan of the first item not converted.
connection_lost_exception lost_during(const run_context& run, const lost_server& lost, const std::wstring& listed_name,
                                      std::size_t next_item, const std::vector<std::wstring>& left_undone = {});
// The error that ends the run after a server was lost once every table had its rows, naming the
// tables `left_undone`.
connection_lost_exception lost_after_rows(const run_context& run, const lost_server& lost,
                                          const std::vector<std::wstring>& left_undone = {});
// Ends the run after a server was lost during the item `listed_name`: nothing more can be read
// or written; the run ends here at once (the work that finishes tables after their rows is
// dropped, what runs of it let end), keeping what was committed, with one message instead of
// one per row.
[[noreturn]] void end_on_lost(run_context& run, const lost_server& lost, const std::wstring& listed_name,
                              std::size_t next_item);
// The same after the last item's rows.
[[noreturn]] void end_on_lost_after_rows(run_context& run, const lost_server& lost);

// The trace log's line for a failure that followed the one an item is reported with.
void log_failure_after_first(const std::exception& e);
// Runs `finish` (the rows an item was given before a failure stored, its sequence set past
// them) while the failure that ended the item's rows is on its way out: a failure of `finish`
// is logged, and the item's report stays the first one. A lost server and an abort pass on.
template <class Finish>
void finish_after_failure(run_context& run, Finish&& finish)
{
    try {
        finish();
    } catch (const connection_lost_exception&) {
        throw;
    } catch (const tk_exception& e) {
        throw_if_lost(run, e, false);
        log_failure_after_first(e);
    } catch (const tk_final_exception&) {
        throw;
    } catch (const std::exception& e) {
        throw_if_destination_gone(run, e);
        log_failure_after_first(e);
    }
}
// Runs one step of an item; its failure is reported under the item's name as a failure of
// `kind`, a lost server passes on. False when it failed.
template <class Step>
bool report_failure_of(run_context& run, udb_failure_kind kind, const std::wstring& listed_name, Step&& step)
{
    udb_failure failure;
    try {
        step();
        return true;
    } catch (const connection_lost_exception&) {
        throw;
    } catch (const tk_exception& e) {
        throw_if_lost(run, e);
        failure = failure_of(kind, listed_name, e);
    } catch (const std::exception& e) {
        throw_if_destination_gone(run, e);
        throw;
    }
    // Reported outside the handler: an Abort chosen in the report leaves at once.
    udb_report_failure(failure);
    return false;
}
