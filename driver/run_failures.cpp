#include "driver/run_failures.h"

#include <algorithm>

#include "SQL/sql_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/error_handler.h"
#include "driver/keys_and_views.h"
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
    throw_if_destination_gone(run, e);
}

void throw_if_destination_gone(run_context& run, const std::exception& e)
{
    if (run.dest && !dynamic_cast<const tk_final_exception*>(&e) && run.dest->gone_after(e))
        throw lost_server{"PostgreSQL"};
}

void log_failure_after_first(const std::exception& e)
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

// "table 'a'", "tables 'a' and 'b'", "tables 'a', 'b' and 'c'"; past ten names, "... and N more".
std::string tables_named(const std::vector<std::wstring>& names)
{
    constexpr std::size_t shown = 10;
    std::string text = names.size() == 1 ? "table " : "tables ";
    const std::size_t n = std::min(names.size(), shown);
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += "'" + tk_unicode_to_utf8(names[i]) + "'";
    }
    if (names.size() > shown)
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

std::vector<std::wstring> listed_tables(const run_context& run, const std::vector<std::wstring>& dest_names)
{
    auto listed_name_of = [&](const std::wstring& name) {
        for (const auto& [dest, as_listed] : run.listed_by_dest)
            if (tk_equal_no_case(dest, name))
                return as_listed;
        // A table made before its item was prepared to the end: its plain name, as listed.
        const std::wstring plain = name.substr(name.find(L'.') + 1);
        for (const conversion_item& item : run.plan.items)
            if (tk_equal_no_case(item.name, plain))
                return item.name;
        return name;
    };
    std::vector<std::wstring> shown;
    for (const std::wstring& name : dest_names) {
        std::wstring listed = listed_name_of(name);
        if (std::find(shown.begin(), shown.end(), listed) == shown.end())
            shown.push_back(std::move(listed));
    }
    return shown;
}

namespace {

// What else a lost server left undone, live: the items after the current one (`next`: the
// position of the first in the plan) were not converted; the tables `left_undone` (named as the
// destination names them, shown as listed) lack some of their keys, indexes or NOT NULL.
std::string left_undone_text(const run_context& run, std::size_t next, const std::vector<std::wstring>& left_undone)
{
    std::string text;
    std::vector<std::wstring> not_converted;
    for (std::size_t i = next; i < run.plan.items.size(); ++i)
        not_converted.push_back(run.plan.items[i].name);
    if (!not_converted.empty())
        text += " Not converted: " + tables_named(not_converted) + ".";
    const std::vector<std::wstring> shown = listed_tables(run, left_undone);
    if (!shown.empty())
        text += " Left without some of their keys, indexes or NOT NULL: " + tables_named(shown) + ".";
    return text;
}

}  // namespace

connection_lost_exception lost_during(const run_context& run, const lost_server& lost, const std::wstring& listed_name,
                                      std::size_t next_item, const std::vector<std::wstring>& left_undone)
{
    const bool live = run.dest->keeps_partial_work();
    std::string text = std::string("Lost the connection to the ") + lost.server + " server while converting table '" +
                       tk_unicode_to_utf8(listed_name) + "': " + std::to_string(run.item.rows_kept) +
                       (live ? " of its rows were committed" : " of its rows were written");
    if (live && run.item.rows_in_doubt != 0)
        text += ", and whether " + std::to_string(run.item.rows_in_doubt) + " more were is not known";
    text += ".";
    if (live)
        text += left_undone_text(run, next_item, left_undone);
    text += " The conversion was ended.";
    if (!live)
        text += " The script file was not written.";
    return connection_lost_exception(text);
}

connection_lost_exception lost_after_rows(const run_context& run, const lost_server& lost,
                                          const std::vector<std::wstring>& left_undone)
{
    // Every table's rows are in: what is missing is the keys, indexes and views not made yet.
    std::string text = std::string("Lost the connection to the ") + lost.server +
                       " server after the last table's rows, while creating keys, foreign keys and views.";
    if (run.dest->keeps_partial_work())
        text += left_undone_text(run, run.plan.items.size(), left_undone);
    return connection_lost_exception(text + " The conversion was ended.");
}

namespace {

// The tables left without some of their keys, indexes or NOT NULL: the steps the destination
// had not done, then the tables whose foreign keys were still to be made.
std::vector<std::wstring> left_undone_by(run_context& run)
{
    std::vector<std::wstring> left = run.dest->discard_deferred_indexes();
    if (run.source)
        for (std::wstring& table : run.relations.tables_with_keys_to_come(run.source->get_relationships()))
            left.push_back(std::move(table));
    return left;
}

}  // namespace

void end_on_lost(run_context& run, const lost_server& lost, const std::wstring& listed_name, std::size_t next_item)
{
    // A key of the user's a kept table lost with an overwritten one is gone for good: said now.
    report_keys_lost_with_kept_tables(run, key_losses_at::lost);
    throw lost_during(run, lost, listed_name, next_item, left_undone_by(run));
}

void end_on_lost_after_rows(run_context& run, const lost_server& lost)
{
    report_keys_lost_with_kept_tables(run, key_losses_at::lost);
    throw lost_after_rows(run, lost, left_undone_by(run));
}
