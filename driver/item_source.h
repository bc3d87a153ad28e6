#pragma once
// Opening a work item's source: the source's rows (a table, or a custom query), and the
// destination's columns and indexes as the user's changes of the table make them.

#include <memory>
#include <string>

#include "UDB/udb_index.h"
#include "UDB/udb_recordset.h"
#include "UDB/udb_schema.h"

class pgs_table_mutator;
struct conversion_item;
struct run_context;

struct item_source {
    std::unique_ptr<udb_recordset> rows;  // the source's rows, read by its own column types
    pgs_table_mutator* mutator = nullptr;  // the user's changes of the table (may be null)
    // The destination's columns and indexes: the source's, changed by the mutator. Copies: a
    // value the user's type cannot take fails its own row (in modify2) instead of the source's
    // reading. No indexes when the run leaves them out.
    udb_schema columns;
    udb_indexes indexes;
    std::wstring new_name;  // the table's name after the user's changes
};

// Binds the user's changes, held under the names a profile wrote, to the source's tables and
// queries, and to the columns of each source table a change names a column of with a blank at
// an end (read here, so every lookup of the run finds the same change; a table whose columns
// cannot be read here is bound when it is opened). Before the plan: the plan looks the changes
// up.
void bind_changes_to_source(run_context& run);

// The item's source; the user's changes of it bound to its columns first.
item_source open_item_source(run_context& run, const conversion_item& item);
