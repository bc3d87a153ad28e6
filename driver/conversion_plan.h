#pragma once
// What a run converts, decided before anything is written, as a plan read from the settings and
// the source's catalogue (its tables, views, foreign keys between tables and auto-increment
// columns; nothing else is read or written): the work items in the order they load, the names
// the destination gives the source's tables, the names the run's indexes must leave to its
// tables, views and sequences, and the views. The run follows the plan and never writes it
// back into the settings.

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "UDB/udb_database.h"
#include "driver/udb_converter.h"
#include "pg_target/pgs_quote.h"

class pelmora_convertor;

// One work item: a table of the source, or a custom query.
struct conversion_item {
    std::wstring name;      // the source's name of a table; the name the user gave a query
    std::wstring sql_text;  // a custom query's text; empty for a table
    bool is_table() const noexcept { return sql_text.empty(); }
};

struct conversion_plan {
    // Custom queries first, in their order; then the tables, each after the tables its foreign
    // keys refer to, so rows merged into tables whose keys already stand find their parent rows
    // in place (overwriting: children first, so no table is dropped while a table of the run
    // still refers to it), otherwise in the order listed. Each source table once, under the
    // source's own name.
    std::vector<conversion_item> items;
    // Tables the user listed or selected that the source lacks: reported, not converted. The
    // first ones as listed (at most missing_named of them, each reported by name) and how many
    // there are in all (a list of a million names the source lacks is told by its count).
    static constexpr std::size_t missing_named = 20;
    static constexpr std::size_t missing_shown = 256;  // characters of a name held (64 at most in MySQL)
    std::vector<std::wstring> missing;
    std::size_t missing_count = 0;
    // The names of the items listed before the selected tables (the source's name of a listed
    // table): a table whose name one of them holds in another case gets its full name in the
    // names map.
    std::vector<std::wstring> listed_names;
    // The selected tables the source has, under its names, in the order selected.
    std::vector<std::wstring> selected_found;
    // Tables that refer to each other in a circle, named as listed: they load in that order.
    std::vector<std::vector<std::wstring>> cycles;
    // Whether the source's foreign keys between its tables were read: only then are the
    // circles known, and a key may be made before the last table.
    bool references_known = false;
    // The source names of the tables the plan converts.
    std::vector<std::wstring> tables;
    // The destination name of each source table as a run of every source table gives it, in the
    // source's order: a table whose name folds (or is cut) onto another's gets the same name
    // whichever tables are selected, in whatever order they load, so a rerun merges into or
    // overwrites the table it made.
    std::unordered_map<std::wstring, std::wstring> dest_names;
    // Names the run's index names must avoid (one name space): the tables and views the run
    // makes (each also as the server cuts it), the safe names of every source table whose own
    // name the server would give another (made by this run or a later one), and the sequences
    // of its tables' auto-increment columns.
    std::vector<std::wstring> reserved_relations;
    std::vector<std::wstring> reserved_sequences;
    // The source's auto-increment columns (none when they could not be read). An unsigned BIGINT
    // one arrives as a bigint serial, so a key column that refers to one is made bigint too,
    // whichever tables the run selects and in whatever order they load.
    std::vector<udb_serial_column> serial_columns;
    // Overwriting (mode 1): the relations the run makes again, as the destination will keep them
    // (folded, cut), which a table it overwrites may take along.
    std::vector<pgs_qualified_name> remade;
    // The views the run converts, each with the source's present text.
    udb_view_list views;
    // The destination name of each view: its own, or a safe one where the server could not take
    // it or a table, sequence or earlier view of the run holds it. Reserved for the views ahead
    // of every index, so an index of this run or of an earlier one never holds it.
    std::unordered_map<std::wstring, std::wstring> view_names;
};

// What a plan reads of the source's catalogue: a run reads it from the source
// (source_catalog_of), a test may fill it.
struct source_catalog {
    std::vector<std::wstring> tables;  // the source's tables, in its order
    udb_view_list views;               // its views, each with its present text
    // Whether the server reads this spelling of a name as a table (a server that compares table
    // names ignoring case); asked only for another spelling of a table's name.
    std::function<bool(const std::wstring&)> takes_table;
    // The foreign keys between the source's tables as (child, parent) pairs, read for a plan of
    // more than one table; and the auto-increment columns. Either throws
    // sql_exception when it cannot be read (the plan goes on without it, but for a lost
    // connection).
    std::function<std::vector<std::pair<std::wstring, std::wstring>>()> references;
    std::function<std::vector<udb_serial_column>()> auto_increment_columns;
};

// The catalogue of the source, its reads of references and columns made when the plan asks.
source_catalog source_catalog_of(udb_database& source);

// The plan of a run with these settings on this source.
conversion_plan make_conversion_plan(const pelmora_convertor& settings, udb_database& source);
conversion_plan make_conversion_plan(const pelmora_convertor& settings, const source_catalog& source);

// The name the source table `table` takes in the destination: the user's new name, else the
// plan's (its own, or a name of its own where it would land on another relation's).
std::wstring planned_dest_name(const conversion_plan& plan, const pelmora_convertor& settings,
                               const std::wstring& table);

// What a line of a profile's selection of tables selects (udb_profile reads "name=text" as
// the name and the text, and keeps whole a line that ends in its '=' or whose name has a blank
// at an end): the source's table whose name is the whole line, '=' and blanks included (the
// wizard writes a table as its name alone); else "name=" is the table named before the '=',
// and another line holding a '=' the query of the name before it (without the blanks at its
// ends) and the text after it. Any other item stays as it is.
udb_work_item profile_selection(const udb_work_item& listed, const std::unordered_set<std::wstring>& source_tables);

// The name the source gives a table the user listed (a line of a table list, a table of a
// profile's selection), or "" when the source has no such table: the listed name when the
// source has exactly that table; else the name without blanks at its ends when the source has
// that; else the one source table whose name equals it ignoring case, when `server_takes`
// answers that the server reads the listed spelling as a table (a server that compares table
// names ignoring case). A table is never converted under a name it does not have.
std::wstring source_table_name(const std::unordered_set<std::wstring>& source_tables, const std::wstring& listed,
                               const std::function<bool(const std::wstring&)>& server_takes);
