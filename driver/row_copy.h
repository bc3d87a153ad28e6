#pragma once
// Copying a work item's rows from its source into its table's sink, one row at a time: the
// user's changes of a row applied, a row that cannot be read, changed or written reported
// alone, the rows the destination refused reported under the source row they came from, a stop
// request taken after the current row, a column the table has NOT NULL ahead of its rows made
// nullable before the first row that brings NULL into it. A lost server passes on as
// lost_server, with the rows kept so far noted for the run's last message.

#include <string>

struct item_source;
struct prepared_table;
struct run_context;

// Copies the rows; false when a stop request ended the copy. Counts records_done.
bool copy_rows(run_context& run, const std::wstring& listed_name, item_source& source, prepared_table& table);
