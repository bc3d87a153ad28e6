#include "driver/row_copy.h"

#include <algorithm>

#include "SQL/sql_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/item_source.h"
#include "driver/replaced_values.h"
#include "driver/run_context.h"
#include "driver/run_failures.h"
#include "driver/table_finish.h"
#include "driver/table_preparation.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"
#include "pg_target/pgs_mutator.h"

namespace {

// Whether the row's replaced values bring NULL into column `at`.
bool brings_null(const std::vector<udb_replaced_value>& row, std::size_t at)
{
    return std::any_of(row.begin(), row.end(),
                       [at](const udb_replaced_value& r) { return r.column == at && udb_replaced_by_null(r.why); });
}

// The row just read brings NULL (a value without a PostgreSQL form) into a column the table
// has NOT NULL ahead of its rows: the NOT NULL goes before the row is written, and the column is
// watched as one made without it. False when a stop ended the wait for the table.
bool let_columns_take_null(run_context& run, const std::wstring& listed_name,
                           const std::vector<udb_replaced_value>& row, prepared_table& table)
{
    for (auto it = table.not_null_ahead.begin(); it != table.not_null_ahead.end();) {
        const std::size_t at = *it;
        if (!brings_null(row, at)) {
            ++it;
            continue;
        }
        it = table.not_null_ahead.erase(it);
        bool dropped = false;
        try {
            dropped = table.sink->drop_not_null(at);
        } catch (const pgs_exception& e) {
            throw_if_lost(run, e);
            if (pgs_classify_sqlstate(e.sqlstate()) == pgs_failure_class::cancelled && run.stop_requested())
                return false;
            // Not a failure of this row: the rows before it could not be stored.
            throw tk_exception(tk_utf8_to_unicode(e.what()), 1);
        }
        // Kept by the server (a column of the key of a table there): the rows that bring NULL
        // are refused, as those into a key column are.
        auto& into = dropped ? table.watched : table.null_refused;
        into.insert(std::upper_bound(into.begin(), into.end(), at), at);
        if (!dropped)
            tk_write_wlog(3, L"Column %d of '%s' keeps its NOT NULL", static_cast<int>(at), listed_name.c_str());
    }
    return true;
}

// The row just read brings NULL (a value without a PostgreSQL form) into a column the table
// keeps NOT NULL: it cannot arrive, and is refused with the value as the reason.
void refuse_null_kept_out(const item_source& source, const std::vector<udb_replaced_value>& row,
                          const prepared_table& table)
{
    for (const udb_replaced_value& r : row) {
        if (!udb_replaced_by_null(r.why) ||
            !std::binary_search(table.null_refused.begin(), table.null_refused.end(), r.column))
            continue;
        const udb_schema& read = source.rows->get_schema();
        throw tk_exception(replaced_value_refused(r.column < read.size() ? read[r.column].name : std::wstring(),
                                                  r.why, r.held),
                           0);
    }
}

// The row just read holds, in a column of the source's primary key, a text the reader replaced
// ('?' for a character without a UTF-8 form, one form for two characters): two keys could
// become one and cost the table its key, so the row is refused with the value as the reason.
void refuse_replaced_key_text(const item_source& source, const std::vector<udb_replaced_value>& row)
{
    for (const udb_replaced_value& r : row) {
        if (r.why != udb_replacement::text_without_utf8 && r.why != udb_replacement::text_shared_form) continue;
        const udb_schema& read = source.rows->get_schema();
        if (r.column >= read.size() || !source.rows->get_indexes().is_idx_field(read[r.column].name, true)) continue;
        throw tk_exception(replaced_key_text_refused(read[r.column].name, r.why, r.held), 0);
    }
}

// A replaced value the row there can be asked whether it holds: NULL, or a text as the server
// sent it.
bool comparable_where_written(udb_replacement why)
{
    return udb_replaced_by_null(why) || why == udb_replacement::text_without_utf8 ||
           why == udb_replacement::text_shared_form;
}

// The values replaced in the row at hand, where they matter (rarely any): a merge passes over
// a row whose key is there, a NOT NULL goes before a row that brings NULL, and a column that
// keeps its NOT NULL refuses it. False when the row is not to be written (`stopped` then says
// whether a stop took effect first).
bool row_goes_in(run_context& run, const std::wstring& listed_name, item_source& source, prepared_table& table,
                 const udb_record& out, bool& stopped)
{
    stopped = false;
    const std::vector<udb_replaced_value>& row = source.rows->get_row_replacements();
    if (row.empty()) return true;
    refuse_replaced_key_text(source, row);
    // The merge would pass it over: nothing of it arrives. Where the row there holds a replaced
    // value as this run would write it (a row an ended run wrote, whose report went with it), that
    // value is reported as arrived.
    if (table.passes_over_known) {
        // Without the user's changes the row's fields are the reader's columns.
        std::vector<std::size_t> same_there, replaced;
        if (source.mutator == nullptr)
            for (const udb_replaced_value& r : row) {
                replaced.push_back(r.column);
                if (comparable_where_written(r.why)) same_there.push_back(r.column);
            }
        if (table.sink->has_row_with_key_of(out, &same_there, source.mutator == nullptr ? &replaced : nullptr)) {
            std::vector<udb_replaced_value> there;
            for (const udb_replaced_value& r : row)
                if (std::find(same_there.begin(), same_there.end(), r.column) != same_there.end())
                    there.push_back(r);
            // Counted in row order, after the rows written before it.
            table.hold_replaced(table.sink->rows_given(), there, false);
            return false;
        }
    }
    if (!table.not_null_ahead.empty() && !let_columns_take_null(run, listed_name, row, table)) {
        stopped = true;
        return false;
    }
    if (!table.null_refused.empty()) refuse_null_kept_out(source, row, table);
    return true;
}

// One source row into the sink; a failure of the row alone is reported under its number.
// False when a stop took effect before the row was written.
bool copy_one_row(run_context& run, const std::wstring& listed_name, item_source& source, prepared_table& table,
                  bool with_field_mutators)
{
    pgs_table_sink& sink = *table.sink;
    std::vector<std::uint64_t>& skipped = run.item.skipped_rows;
    const std::uint64_t row_number = run.counters.records_done.load(std::memory_order_relaxed) + 1;
    tk_write_log(1, "Converting %d record", static_cast<int>(row_number - 1));
    udb_record* out = nullptr;
    try {
        udb_record* rec = source.rows->get_item();
        tk_write_wlog(2, L"udb_db_mutator::modify2(%s)", listed_name.c_str());
        if (!rec) {
            // Nothing to write for this row: say so instead of losing it unnoticed.
            skipped.push_back(row_number);
            throw tk_exception("The source row could not be read.", 0);
        }
        if (with_field_mutators) {
            out = &source.mutator->modify2(*rec);
        } else {
            tk_write_wlog(2, L"Not found: '%s'", listed_name.c_str());
            out = rec;
        }
        bool stopped = false;
        if (!row_goes_in(run, listed_name, source, table, *out, stopped))
            return !stopped;
        sink.append(*out);
        // Counted once the row is stored.
        const std::vector<udb_replaced_value>& replaced = source.rows->get_row_replacements();
        if (!replaced.empty()) table.hold_replaced(sink.rows_given(), replaced);
        // Rows of an earlier batch were refused; this row has been written.
        if (sink.has_refused()) {
            const std::vector<pgs_rejected_row> refused = sink.take_refused();
            table.waiting.refused(refused);
            report_rejected(run, listed_name, refused, skipped);
        }
        if (!table.waiting.empty()) table.count_arrived(sink.settled_below());
    } catch (const pgs_exception& e) {
        tk_write_log(2, "pgs_exception: n_mode=%d, error=%d, sqlstate=%s", run.settings.n_mode, e.get_error_code(),
                     e.sqlstate().c_str());
        throw_if_lost(run, e);
        // Merge passes over a row whose key exists in the statement itself (ON CONFLICT
        // naming that key), so whatever the server refuses here, a collision with another
        // unique key included, is a refused row in every mode.
        udb_report_failure(failure_of(udb_failure_kind::row, listed_name, e, std::int64_t(row_number)));
    } catch (const udb_structure_exception&) {
        // The table cannot take the rows at all: one report for the item.
        throw;
    } catch (const tk_exception& e) {
        throw_if_lost(run, e, false);
        // A row that cannot be converted fails alone; worse errors fail the item.
        if (e.get_level() != 0)
            throw;
        if (!out && (skipped.empty() || skipped.back() != row_number))
            skipped.push_back(row_number);
        udb_report_failure(failure_of(udb_failure_kind::row, listed_name, e, std::int64_t(row_number)));
    }
    return true;
}

bool copy_each_row(run_context& run, const std::wstring& listed_name, item_source& source, prepared_table& table)
{
    const bool with_field_mutators = source.mutator && source.mutator->has_field_mutators();
    run.item.skipped_rows.clear();
    udb_recordset& rows = *source.rows;
    rows.reset();
    while (!rows.is_eof()) {
        // The rows given so far are stored: the run stops after the current row.
        if (run.stop_requested())
            return false;
        if (!copy_one_row(run, listed_name, source, table, with_field_mutators))
            return false;
        rows.next();
        run.counters.records_done.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

}  // namespace

bool copy_rows(run_context& run, const std::wstring& listed_name, item_source& source, prepared_table& table)
{
    pgs_table_sink& sink = *table.sink;
    try {
        try {
            return copy_each_row(run, listed_name, source, table);
        } catch (const tk_exception& e) {
            // Reading the next source row failed: was it the connection?
            throw_if_lost(run, e);
            if (dynamic_cast<const sql_exception*>(&e)) {
                // The source gave no further row, the server stayed: the rows given are
                // stored or refused now, and the table's report names how many arrived.
                note_rows_settled(run, sink);
                run.item.source_ended_rows = true;
            }
            throw;
        }
    } catch (const lost_server&) {
        // Every row on its way is stored now, or refused (all of them when the destination is
        // gone): the count is then what was committed, and a later run in mode 3 can complete
        // the table.
        note_rows_settled(run, sink);
        throw;
    }
}
