#include "driver/run_failures.h"

#include "SQL/sql_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/error_handler.h"
#include "driver/run_context.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"

udb_failure failure_of(udb_failure_kind kind, const std::wstring& table, const tk_exception& e, std::int64_t record)
{
    udb_failure f = udb_failure_of(kind, table, std::wstring(), e);
    if (const auto* pg = dynamic_cast<const pgs_exception*>(&e)) {
        f.sqlstate = pg->sqlstate();
        f.statement = pg->statement();
    }
    f.record = record;
    return f;
}

udb_failure failure_named(udb_failure_kind kind, const std::wstring& table, const std::wstring& text)
{
    udb_failure f;
    f.kind = kind;
    f.table = table;
    f.text = tk_unicode_to_utf8(text);
    return f;
}

void report_error(const tk_exception& e, bool top_level)
{
    if (error_handler* eh = error_handler::try_instance())
        eh->handle(e, top_level);
    else
        tk_write_log(3, "Error:\n%s", e.what());
}

void throw_if_lost(run_context& run, const tk_exception& e, bool ask_destination)
{
    if (const auto* my = dynamic_cast<const sql_exception*>(&e); my && my->is_connection_lost())
        throw lost_server{"MySQL"};
    // A row that could not be converted says nothing of the destination.
    if (!ask_destination && !dynamic_cast<const pgs_exception*>(&e))
        return;
    // Rows on their way broke a connection that could not be opened again (the server may
    // still answer the run's own connection, the rows cannot go), or the server is gone.
    if (run.dest->gone_after(e))
        throw lost_server{"PostgreSQL"};
}

void log_failure_after_first(const tk_exception& e)
{
    tk_write_log(3, "After the failure the table is reported with, also: %s", e.what());
}

bool cancelled_to_stop(const run_context& run, const tk_exception& e)
{
    if (!run.stop_requested())
        return false;
    if (const auto* my = dynamic_cast<const sql_exception*>(&e))
        return my->is_query_interrupted();
    return pgs_classify_failure(e) == pgs_failure_class::cancelled;
}

connection_lost_exception lost_during(const run_context& run, const lost_server& lost, const std::wstring& listed_name)
{
    const bool live = run.dest->keeps_partial_work();
    std::string text = std::string("Lost the connection to the ") + lost.server + " server while converting table '" +
                       tk_unicode_to_utf8(listed_name) + "': " + std::to_string(run.item.rows_kept) +
                       (live ? " of its rows were committed" : " of its rows were written") +
                       ". The conversion was ended.";
    if (!live)
        text += " The script file was not written.";
    return connection_lost_exception(text);
}

connection_lost_exception lost_after_rows(const lost_server& lost)
{
    // Every table's rows are in: what is missing is the keys, indexes and views not made yet.
    return connection_lost_exception(std::string("Lost the connection to the ") + lost.server +
                                     " server after the last table's rows, while creating keys, foreign keys and "
                                     "views. The conversion was ended.");
}

void end_on_lost(run_context& run, const lost_server& lost, const std::wstring& listed_name)
{
    run.dest->discard_deferred_indexes();
    throw lost_during(run, lost, listed_name);
}
