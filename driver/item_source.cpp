#include "driver/item_source.h"

#include <algorithm>

#include "TK/tk_log.h"
#include "UDB/udb_database.h"
#include "driver/run_context.h"
#include "driver/run_failures.h"
#include "pg_target/pgs_mutator.h"

namespace {

// A change the user gave for a column the source's table does not have (a profile written by
// hand, or a column renamed in the source since the profile was saved) changes nothing: it is
// reported and counted, not passed over, as a column meant to be left out would arrive.
void report_changes_of_no_column(const conversion_item& item, const pgs_table_mutator& mutator,
                                 const udb_schema& columns)
{
    for (const auto& [name, field] : mutator.get_field_mutators()) {
        if (field->get_status() == udb_mutators::created)
            continue;
        const bool found = std::any_of(columns.columns().begin(), columns.columns().end(),
                                       [&](const auto& column) { return column && column->name == name; });
        if (found)
            continue;
        const std::wstring what = field->get_status() == udb_mutators::deleted ? L"leave it out" : L"change it";
        udb_report_failure(failure_named(udb_failure_kind::column, item.name,
                                         L"Column '" + name + L"': the settings " + what + L", but the source " +
                                             (item.is_table() ? L"table" : L"query") +
                                             L" has no column of that name; nothing of it was applied"));
    }
}

}  // namespace

item_source open_item_source(run_context& run, const conversion_item& item)
{
    item_source source;
    source.rows = item.is_table() ? run.source->get_table(item.name, 1)
                                  : run.source->get_query(item.name, item.sql_text, 1);
    tk_write_wlog(2, L"udb_db_mutator::modify1(%s)", item.name.c_str());
    const auto& mutators = run.settings.get_table_mutators();
    if (auto it = mutators.find(item.name); it != mutators.end())
        source.mutator = it->second.get();
    source.columns = source.rows->get_schema();
    if (!run.settings.skip_idx)
        source.indexes = source.rows->get_indexes();
    source.new_name = item.name;
    if (source.mutator) {
        report_changes_of_no_column(item, *source.mutator, source.columns);
        source.mutator->modify3(source.indexes);
        source.new_name = source.mutator->modify1(source.columns);
    }
    return source;
}
