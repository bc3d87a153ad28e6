#include "driver/item_source.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "SQL/sql_exception.h"
#include "TK/tk_format.h"
#include "TK/tk_log.h"
#include "UDB/udb_database.h"
#include "driver/conversion_plan.h"
#include "driver/pelmora_convertor.h"
#include "driver/run_context.h"
#include "driver/run_failures.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_validators.h"

namespace {

// Whether the table has a column of exactly that name (the user's changes compare names
// exactly, the schema's lookups ignore case).
bool has_column(const udb_schema& columns, const std::wstring& name)
{
    return std::any_of(columns.columns().begin(), columns.columns().end(),
                       [&](const auto& column) { return column && column->name == name; });
}

// A change the user gave for a column the source's table does not have (a profile written by
// hand, or a column renamed in the source since the profile was saved) changes nothing: it is
// reported and counted, not passed over, as a column meant to be left out would arrive.
void report_changes_of_no_column(const conversion_item& item, const pgs_table_mutator& mutator,
                                 const udb_schema& columns)
{
    for (const auto& [name, field] : mutator.get_field_mutators()) {
        if (field->get_status() == udb_mutators::created)
            continue;
        if (has_column(columns, name))
            continue;
        const std::wstring what = field->get_status() == udb_mutators::deleted ? L"leave it out" : L"change it";
        udb_report_failure(failure_named(udb_failure_kind::column, item.name,
                                         L"Column '" + name + L"': the settings " + what + L", but the source " +
                                             (item.is_table() ? L"table" : L"query") +
                                             L" has no column of that name; nothing of it was applied"));
    }
}

// The names the table's foreign keys, read from `first` on, have there: PostgreSQL keeps 63 bytes
// of a name, and a key named as an earlier key of the table (once cut, or folded) would be taken
// for that key. Such a key gets a numbered name of its own, and the run says so.
void name_keys_there(run_context& run, const std::wstring& table, std::size_t first)
{
    std::vector<udb_relationship>& keys = run.source->get_relationships();
    const bool cs = run.settings.get_pgs_engine().is_case_sens;
    std::set<std::wstring> taken;
    for (std::size_t at = first; at < keys.size(); ++at) {
        udb_relationship& key = keys[at];
        if (key.table != table || key.name.empty())
            continue;
        const std::wstring folded = pgs_fold_name(key.name, cs);
        std::wstring kept = pgs_truncate_identifier(folded);
        if (taken.count(kept) != 0) {
            const std::wstring stem = pgs_cut_to_bytes(kept, pgs_max_name_bytes - 5);
            wchar_t counter[8];
            for (unsigned n = 0; taken.count(kept) != 0 && n <= 99999; ++n) {
                std::swprintf(counter, 8, L"%05u", n);
                kept = stem + counter;
            }
        }
        taken.insert(kept);
        if (kept == folded)
            continue;
        run.progress(tk_wformat(L"Foreign key '%s' of table '%s' is converted as '%s'\r\n", key.name.c_str(),
                                table.c_str(), kept.c_str()));
        key.name = kept;
    }
}

}  // namespace

void bind_changes_to_source(run_context& run)
{
    pelmora_convertor& settings = run.settings;
    const std::vector<std::wstring>& tables = run.source->get_table_names();
    const std::unordered_set<std::wstring> table_names(tables.begin(), tables.end());
    std::unordered_set<std::wstring> names = table_names;
    for (const udb_work_item& listed : settings.query_list) {
        const udb_work_item selected = profile_selection(listed, table_names);
        if (!selected.second.empty())
            names.insert(selected.first);
    }
    settings.bind_to_tables([&](const std::wstring& name) { return names.count(name) != 0; });
    // A change of a table the source lacks (a profile written by hand, a name in another case
    // where the server's names keep theirs, a table renamed or dropped since) changes nothing:
    // reported and counted, as a change of a missing column is. The wizard's queries not
    // selected keep their changes for a later run.
    for (const udb_work_item& query : settings.available_queries)
        if (!query.second.empty())
            names.insert(query.first);
    for (const auto& [table, mutator] : settings.get_table_mutators())
        if (!names.count(table))
            udb_report_failure(failure_named(udb_failure_kind::column, table,
                                             L"The settings change this table, but the source has no table or "
                                             L"query of that name; nothing of it was applied"));
    for (const auto& [table, mutator] : settings.get_table_mutators()) {
        if (!table_names.count(table) || !mutator->names_columns_with_end_blanks())
            continue;
        try {
            const udb_schema columns = run.source->get_table(table, 0)->get_schema();
            mutator->bind_to_columns([&](const std::wstring& name) { return has_column(columns, name); });
        } catch (const sql_exception& e) {
            if (e.is_connection_lost())
                throw;
            tk_write_log(3, "The columns of a table could not be read ahead: %s", e.what());
        }
    }
}

item_source open_item_source(run_context& run, const conversion_item& item)
{
    item_source source;
    const std::size_t keys_known = run.source->get_relationships().size();
    source.rows = item.is_table() ? run.source->get_table(item.name, 1)
                                  : run.source->get_query(item.name, item.sql_text, 1);
    if (item.is_table())
        name_keys_there(run, item.name, keys_known);
    tk_write_wlog(2, L"udb_db_mutator::modify1(%s)", item.name.c_str());
    const auto& mutators = run.settings.get_table_mutators();
    if (auto it = mutators.find(item.name); it != mutators.end())
        source.mutator = it->second.get();
    source.columns = source.rows->get_schema();
    if (source.mutator)
        source.mutator->bind_to_columns([&](const std::wstring& name) { return has_column(source.columns, name); });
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
