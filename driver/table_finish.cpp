#include "driver/table_finish.h"

#include <algorithm>

#include "TK/tk_format.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_database.h"
#include "driver/conversion_plan.h"
#include "driver/item_source.h"
#include "driver/replaced_values.h"
#include "driver/run_context.h"
#include "driver/run_failures.h"
#include "driver/table_preparation.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_failure_class.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_validators.h"

namespace {

// Which source row an append carried: the appends are numbered 1, 2, ... while the source rows
// that never reached the sink (a failure before it) are listed in `skipped`, ascending.
std::uint64_t source_row_of(std::uint64_t append_number, const std::vector<std::uint64_t>& skipped)
{
    std::uint64_t row = append_number;
    for (std::uint64_t s : skipped) {
        if (s <= row)
            ++row;
        else
            break;
    }
    return row;
}

// Merge and Synchronize into an existing table without a usable key: said once.
void report_keyless(const std::wstring& full_name, const pgs_table_result& rows)
{
    if (rows.rows_with_null_key != 0) {
        // NULL equals nothing: a key that allows it cannot find such a row among the rows
        // there, so a second run appends it again.
        udb_report_failure(failure_named(
            udb_failure_kind::keyless_merge, full_name,
            tk_wformat(L"%I64u rows hold NULL in the key they are merged on, which matches no row: "
                       L"they were appended, whatever the table held.",
                       static_cast<unsigned long long>(rows.rows_with_null_key))));
        return;
    }
    // Merge and Synchronize find existing rows by their key: without one every
    // row is appended again. Said once for the table, not per row.
    if (rows.without_key)
        udb_report_failure(failure_named(udb_failure_kind::keyless_merge, full_name,
                                         L"The table has no primary or unique key to merge on: its rows were appended."));
}

// After the rows: one report per column whose values the source's reader replaced, or whose
// texts were written with '?' for U+0000 (`ended`, by column); when every row was given
// (`finished`), NOT NULL again, in one statement, on the watched columns that received no NULL
// (by column), and a column that did is named with its count. `same_columns`: the rows' columns
// are the source's, in its order (no table mutator).
void finish_columns(run_context& run, const std::wstring& listed_name, const prepared_table& table,
                    const pgs_table_result& ended, const udb_recordset& src, bool finished, bool same_columns)
{
    const std::vector<std::uint64_t>& nulls = ended.nulls;
    const std::vector<pgs_zero_char_texts>& zero_chars = ended.zero_chars;
    std::vector<bool> zero_said(zero_chars.size(), false);
    // The texts with U+0000 of the destination's column `at`, said in the line of that column.
    auto zero_rows = [&](std::size_t at) -> std::uint64_t {
        if (at >= zero_chars.size())
            return 0;
        zero_said[at] = true;
        return zero_chars[at].rows;
    };
    auto zero_first = [&](std::size_t at) { return at < zero_chars.size() ? zero_chars[at].first : std::string(); };
    // Of the rows that went in: a row refused or passed over brought none of its values.
    const udb_replacements& replaced = table.arrived;
    auto replaced_at = [&](std::size_t at) -> const udb_column_replacements* {
        return same_columns && at < replaced.size() ? &replaced[at] : nullptr;
    };
    auto report = [&](const std::wstring& line) {
        if (!line.empty())
            udb_report_failure(failure_named(udb_failure_kind::column, listed_name, line));
    };
    // A script that merges where it is loaded cannot know which of its rows go in.
    const bool may_pass_over = !run.dest->reads_its_tables() && run.settings.n_mode == udb_mode_merge;
    std::vector<bool> reported(replaced.size(), false);
    const bool cs = run.settings.get_pgs_engine().is_case_sens;
    const std::wstring name = pgs_quote(table.there);
    std::wstring restore;
    for (std::size_t k = 0; finished && k < table.watched.size(); ++k) {
        const std::size_t at = table.watched[k];
        if (at >= table.dest_columns.size())
            continue;
        const std::wstring& column = table.dest_columns[at];
        std::uint64_t arrived_null = at < nulls.size() ? nulls[at] : 0;
        // Rows passed over that hold NULL there for such a value (an ended run wrote them) keep
        // the column from its NOT NULL as the rows written do.
        if (table.passes_over_known && replaced_at(at))
            arrived_null = std::max(arrived_null, replaced_at(at)->by_null());
        if (arrived_null != 0) {
            report(replaced_values_report(column, replaced_at(at), arrived_null, zero_rows(at), zero_first(at),
                                          may_pass_over));
            if (same_columns && at < reported.size())
                reported[at] = true;
            continue;
        }
        // Every row written had a value: the script's reader will find none NULL either.
        restore += (restore.empty() ? L"ALTER TABLE " + name + L" " : std::wstring(L", ")) + L"ALTER COLUMN " +
                   pgs_quote_identifier(std::wstring_view(pgs_fold_name(column, cs))) + L" SET NOT NULL";
    }
    const udb_schema& read = src.get_schema();
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        if (reported[i])
            continue;
        // A column that kept its NOT NULL refused every row that would have brought NULL into it
        // (each reported with its value): none arrived so.
        udb_column_replacements arrived = replaced[i];
        if (same_columns && std::binary_search(table.null_refused.begin(), table.null_refused.end(), i))
            for (std::size_t k = 0; k < udb_replacement_kinds; ++k)
                if (udb_replaced_by_null(static_cast<udb_replacement>(k)))
                    arrived.count[k] = 0;
        const std::uint64_t zero = same_columns ? zero_rows(i) : 0;
        report(replaced_values_report(i < read.size() ? read[i].name : std::wstring(), &arrived, 0, zero,
                                      zero_first(i), may_pass_over));
    }
    for (std::size_t at = 0; at < zero_chars.size(); ++at) {
        if (zero_said[at] || zero_chars[at].rows == 0)
            continue;
        const std::wstring column = same_columns && at < read.size()    ? read[at].name
                                    : at < table.dest_columns.size() ? table.dest_columns[at]
                                                                      : std::wstring();
        report(replaced_values_report(column, nullptr, 0, zero_chars[at].rows, zero_chars[at].first));
    }
    if (restore.empty())
        return;
    // One statement, so one scan of the table under its lock. Live, the server checks the rows
    // while the next table loads; a refusal is reported and counted where it is met.
    pgs_finish_step step;
    step.table = listed_name;
    step.target = tk_unicode_to_utf8(name);  // kept in order with the table's keys
    step.sql = tk_unicode_to_utf8(restore);
    step.failure_prefix = "Cannot set NOT NULL: ";
    step.kind = udb_failure_kind::index;
    run.dest->run_after_rows(std::move(step));
}

// Every row is stored or refused: what the rows that arrived brought is counted.
void count_all_arrived(prepared_table& table, const pgs_table_result& result)
{
    table.waiting.refused(result.refused);
    table.count_arrived(UINT64_MAX);
}

}  // namespace

void note_rows_settled(run_context& run, pgs_table_sink& sink) noexcept
{
    run.item.rows_kept = run.dest->keeps_partial_work() ? sink.settle()
                                                        : run.counters.records_done.load(std::memory_order_relaxed);
    run.item.rows_in_doubt = sink.rows_in_doubt();
}

void report_rejected(const run_context& run, const std::wstring& listed_name, const std::vector<pgs_rejected_row>& rows,
                     const std::vector<std::uint64_t>& skipped)
{
    for (const pgs_rejected_row& row : rows) {
        // A batch the stop cancelled is no failure of its rows: the stop line says how many of
        // the table's rows were committed, and a rerun in mode 3 brings the rest.
        if (pgs_classify_sqlstate(row.sqlstate) == pgs_failure_class::cancelled && run.stop_requested()) {
            tk_write_log(3, "%s", row.message.c_str());
            continue;
        }
        udb_failure f = failure_named(udb_failure_kind::row, listed_name, tk_utf8_to_unicode(row.message));
        f.sqlstate = row.sqlstate;
        f.count = row.rows;
        f.record = static_cast<std::int64_t>(source_row_of(row.record_number, skipped));
        udb_report_failure(f);
    }
}

pgs_table_result finish_rows(run_context& run, const std::wstring& listed_name, pgs_table_sink& sink)
{
    pgs_table_result result;
    try {
        result = sink.finish();
    } catch (const tk_exception&) {
        // The rows on their way could not all be stored (a connection lost under them): what
        // arrived is what the run names when it ends.
        note_rows_settled(run, sink);
        throw;
    }
    report_rejected(run, listed_name, result.refused, run.item.skipped_rows);
    // Rows of the tables before it in its circle that a foreign key still refused once its rows
    // were in; the rows of a table of a circle go again with its last table's.
    for (const auto& [table, refused] : result.refused_in_circle)
        report_rejected(run, table, refused, run.skipped_in_circle[table]);
    for (const std::vector<std::wstring>& cycle : run.plan.cycles)
        if (std::find(cycle.begin(), cycle.end(), listed_name) != cycle.end()) {
            if (cycle.back() == listed_name)
                run.skipped_in_circle.clear();
            else
                run.skipped_in_circle[listed_name] = run.item.skipped_rows;
        }
    if (result.sequence_failure) {
        throw_if_lost(run, *result.sequence_failure);
        udb_report_failure(failure_of(udb_failure_kind::sequence, listed_name, *result.sequence_failure));
    }
    return result;
}

bool finish_table(run_context& run, const std::wstring& listed_name, prepared_table& table, const item_source& source,
                  bool copied, bool finished)
{
    const pgs_table_result result = finish_rows(run, listed_name, *table.sink);
    count_all_arrived(table, result);
    // Rows the stop cancelled on their way did not arrive: the run stopped in this table.
    finished = finished && result.rows_cancelled == 0;
    if (copied) {
        // Every row is stored or refused now: a server lost while the table is finished (its
        // keys, indexes) names the rows it kept; a stop names them too. A script names the
        // rows handled.
        const std::uint64_t kept = run.dest->keeps_partial_work()
                                       ? result.rows_kept
                                       : run.counters.records_done.load(std::memory_order_relaxed);
        run.item.rows_kept = kept;
        run.item.rows_in_doubt = result.rows_in_doubt;
        if (!finished)
            run.stopped_at = {listed_name, kept, 0, result.rows_in_doubt, {}};
    }
    // Said once the rows went in: a table that could not take them at all (another structure)
    // has its one report, and nothing was appended.
    if (table.merging && copied)
        report_keyless(table.full_name, result);
    // The columns by name for the reports after the rows, where the table's preparation kept none.
    if (table.dest_columns.empty()) table.dest_columns = table.sink->column_names();
    table.sink.reset();
    finish_columns(run, listed_name, table, result, *source.rows, finished, source.mutator == nullptr);
    return finished;
}

void finish_failed_table(run_context& run, const std::wstring& listed_name, prepared_table& table,
                         const item_source& source)
{
    const pgs_table_result ended = finish_rows(run, listed_name, *table.sink);
    count_all_arrived(table, ended);
    finish_columns(run, listed_name, table, ended, *source.rows, false, source.mutator == nullptr);
}

void after_item(run_context& run, const conversion_item& item, bool failed, bool stopped)
{
    // The indexes of a table created here are built once its sink is gone (its last rows
    // committed, its sequence set), whichever way the item ended.
    const bool indexed =
        report_failure_of(run, udb_failure_kind::index, item.name, [&] { run.dest->build_deferred_indexes(); });
    // Keys are structure, made also when only definitions are converted; without indexes a
    // parent has no key to refer to, so none are made (keys_and_views).
    if (run.settings.skip_idx || run.stop_requested())
        return;
    if (!failed && indexed && !stopped && item.is_table())
        run.relations.table_finished(item.name);
    // A key whose referenced table was still being finished at an earlier item may be ready
    // now, whatever this item did.
    run.relations.create_ready_keys(run.source->get_relationships(), *run.dest);
}

void finish_tables(run_context& run, finishing when)
{
    try {
        if (when == finishing::stopped)
            run.dest->drop_returnable_steps();
        report_failure_of(run, udb_failure_kind::index, run.settings.get_current_table(), [&] {
            run.dest->wait_for_deferred_work();
            if (when == finishing::stopped)
                run.dest->take_back_early_keys();
        });
    } catch (const lost_server& lost) {
        if (when == finishing::after_last_item)
            end_on_lost_after_rows(run, lost);
        // Stopping: the items done so far are counted, the current one among them.
        end_on_lost(run, lost, run.settings.get_current_table(), run.counters.items_done.load(std::memory_order_relaxed));
    }
}
