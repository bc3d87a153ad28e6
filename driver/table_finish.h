#pragma once
// Finishing a work item's table after its rows, whichever way they ended: the rows still on
// their way stored (refused rows reported under the source row they came from), the sequence
// set past them, a merge that found no key said once, NOT NULL given back to the columns that
// waited for the rows; then, after the item, its indexes built (beside the next tables' rows
// where the destination can) and the foreign keys whose tables are all finished handed over.
// The run's last tables are waited for at its end, or when it stops.

#include <cstdint>
#include <string>
#include <vector>

#include "pg_target/pgs_destination.h"

struct conversion_item;
struct item_source;
struct prepared_table;
struct run_context;

// The rows the destination refused, each reported under the source row it came from:
// `skipped` lists the source rows that never reached the sink, ascending. A batch the stop
// cancelled is only logged.
void report_rejected(const run_context& run, const std::wstring& listed_name, const std::vector<pgs_rejected_row>& rows,
                     const std::vector<std::uint64_t>& skipped);

// Once the rows on their way are stored or refused, what reached the destination for good (live:
// committed; a script: handled) and what may have, as the run names it when it ends early.
void note_rows_settled(run_context& run, pgs_table_sink& sink) noexcept;

// Ends the table's rows: refusals and a sequence that could not be set are reported; a lost
// server passes on.
pgs_table_result finish_rows(run_context& run, const std::wstring& listed_name, pgs_table_sink& sink);

// The table after its rows (`copied`: rows were copied; `finished`: every row given, no stop):
// what reached the destination noted (or where the stop came), a merge without a key said, the
// sink released, the values the source's reader replaced reported per column, NOT NULL given
// back to the columns that waited. Whether every row given arrived: false also when the stop
// cancelled a batch of them on its way (the table is then where the run stopped).
bool finish_table(run_context& run, const std::wstring& listed_name, prepared_table& table, const item_source& source,
                  bool copied, bool finished);

// The table after a failure during its rows: the rows given so far stored, as before the
// failure (the sequence goes past them all the same), and the values replaced so far reported.
void finish_failed_table(run_context& run, const std::wstring& listed_name, prepared_table& table,
                         const item_source& source);

// After an item, whichever way it ended: the indexes of a table made here are built (or handed
// to the table finisher) once its rows are stored, so a rerun in mode 3 finds its keys; the
// table, when it ended well, is finished, and the foreign keys whose tables are all finished
// are handed to the destination. A lost server passes on.
void after_item(run_context& run, const conversion_item& item, bool failed, bool stopped);

// Waits for the tables still being finished after their rows (keys, indexes, the foreign keys
// made beside the rows) and reports what failed there. A stopped run leaves no foreign key of
// its own: those not started are dropped, those made are dropped again. A lost server ends the
// run: during an item as one lost while converting it, after the last item as one lost while
// the keys and views are made.
enum class finishing { stopped, after_last_item };
void finish_tables(run_context& run, finishing when);
