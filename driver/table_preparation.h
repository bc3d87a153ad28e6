#pragma once
// Preparing a work item's destination table: its destination name (and schema), what the mode
// for an existing destination does with a table there (the one place the mode is read for a
// table: leave it, drop it and make it anew, or merge the rows into it), the table made or
// opened with its sink, and what the user is told before the rows (names PostgreSQL could not
// take, defaults it has no form for, the table's line).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UDB/udb_replacement.h"
#include "pg_target/pgs_counts_waiting.h"
#include "pg_target/pgs_quote.h"

class pgs_table_sink;
struct conversion_item;
struct item_source;
struct run_context;

struct prepared_table {
    std::unique_ptr<pgs_table_sink> sink;  // null: a table there that the mode leaves as it is
    std::wstring full_name;                // schema.table, as the destination names it
    pgs_qualified_name there;              // its schema and name, folded as names are
    bool made_here = false;                // made by this run (not a table there it appends to)
    bool merging = false;                  // the rows merge into a table there (Merge, Synchronize)
    // Columns NOT NULL in the source that the table was made without (a date or time without a
    // PostgreSQL form arrives as NULL): positions in the table, whose NOT NULL is restored after the rows; and the table's
    // column names (unquoted) by position.
    std::vector<std::size_t> watched;
    std::vector<std::wstring> dest_columns;
    // Columns NOT NULL in the source that the table has NOT NULL before its rows (a live table
    // made so, or one there that rows merge into), positions in the table: when a value without
    // a PostgreSQL form arrives in one as NULL, its NOT NULL goes before that row is written,
    // and the column is watched from then on.
    std::vector<std::size_t> not_null_ahead;
    // A live merge that keeps the rows there (Merge): a source row holding a value replaced as
    // it was read (udb_replacement.h: a date without a PostgreSQL form, as NULL) is looked for by
    // its key first, and one whose key is there is passed over unsent, as the merge would pass it
    // over: a NOT NULL goes before a row that really brings NULL.
    bool passes_over_known = false;
    // The values replaced as they were read in the rows that went in (a row refused or passed
    // over counts for nothing, unless the row there holds its value alike): what the run says
    // of replaced values. Those of rows still on their way wait (by the sink's record numbers)
    // until count_arrived says their rows are stored.
    udb_replacements arrived;
    pgs_counts_waiting waiting;  // keys: column * udb_replacement_kinds + kind
    // The values replaced in the row just given to the sink (`record` its number there) wait
    // for it; `refusable` false: those of a row passed over after it, which count whatever
    // becomes of it.
    void hold_replaced(std::uint64_t record, const std::vector<udb_replaced_value>& row, bool refusable = true);
    // Counts into `arrived` the values waiting for rows numbered below `settled_below` that were
    // not refused (every refusal taken from the sink was given to `waiting`).
    void count_arrived(std::uint64_t settled_below);
    // Columns NOT NULL in the source that the table keeps NOT NULL whatever arrives (of its
    // primary key), positions in the table, ascending: a value without a PostgreSQL form, which
    // would arrive as NULL, costs its row there, refused with that value as the reason.
    std::vector<std::size_t> null_refused;
};

// Prepares the table of `item`. A table there that the mode leaves alone is in place for the
// keys (still a parent) and gets no sink. Throws what fails the item: a table that cannot be
// dropped, made or opened, columns that do not conform to the table there.
prepared_table prepare_table(run_context& run, const conversion_item& item, item_source& source);
