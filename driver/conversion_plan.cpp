#include "driver/conversion_plan.h"

#include <set>

#include "SQL/sql_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/conversion_relations.h"
#include "driver/pelmora_convertor.h"
#include "driver/profile_sections.h"
#include "driver/table_naming.h"
#include "UDB/udb_profile.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_validators.h"

namespace {

// The user's changes of a table, or null.
const pgs_table_mutator* mutator_of(const pelmora_convertor& settings, const std::wstring& table)
{
    const auto& mutators = settings.get_table_mutators();
    const auto it = mutators.find(table);
    return it != mutators.end() ? it->second.get() : nullptr;
}

// The listed items, then the selected tables, each table under the name the source gives it
// (once); the tables the source lacks are noted as missing.
void list_items(conversion_plan& plan, const pelmora_convertor& settings, const source_catalog& source)
{
    const std::vector<std::wstring>& names = source.tables;
    const std::unordered_set<std::wstring> source_tables(names.begin(), names.end());
    const auto& server_takes = source.takes_table;
    std::unordered_set<std::wstring> planned;  // source names of the tables in the plan
    // The source's name of a listed table, or "" when it is missing or listed already.
    auto table_named = [&](const std::wstring& listed) {
        const std::wstring name = source_table_name(source_tables, listed, server_takes);
        if (name.empty()) {
            // A line of a list may be megabytes long: it is held and told by its head, which is
            // more than any table name the source can have.
            const std::wstring shown = listed.size() > conversion_plan::missing_shown
                                           ? listed.substr(0, conversion_plan::missing_shown) + L"..."
                                           : listed;
            tk_write_wlog(3, L"Table '%s' does not exist", shown.c_str());
            if (plan.missing_count++ < conversion_plan::missing_named)
                plan.missing.push_back(shown);
            return std::wstring();
        }
        if (!planned.insert(name).second) {
            tk_write_wlog(3, L"Table '%s' is listed more than once; it is converted once", name.c_str());
            return std::wstring();
        }
        if (name != listed)
            tk_write_wlog(3, L"Listed table '%s' is the source's table '%s'", listed.c_str(), name.c_str());
        return name;
    };
    for (const udb_work_item& listed : settings.query_list) {
        auto [name, sql] = profile_selection(listed, source_tables);
        conversion_item item{name, std::move(sql)};
        if (item.is_table())
            item.name = table_named(item.name);
        plan.listed_names.push_back(item.name.empty() ? std::move(name) : item.name);
        if (!item.name.empty())
            plan.items.push_back(std::move(item));
    }
    // Read where they are: a table list may hold a million names.
    const bool every_table =
        settings.all_tables_when_empty && settings.selected_tables.empty() && settings.query_list.empty();
    for (const std::wstring& selected : every_table ? names : settings.selected_tables) {
        std::wstring name = table_named(selected);
        if (name.empty())
            continue;
        plan.selected_found.push_back(name);
        plan.items.push_back({std::move(name), std::wstring()});
    }
}

// Each view as a profile reads its line back (udb_profile::read_view_line).
udb_view_list views_as_profile_reads_them(const udb_view_list& views)
{
    udb_view_list read_as;
    for (const udb_view& view : views)
        read_as.push_back(udb_profile::read_view_line(view.first + L"=" + profile_one_line(view.second)));
    return read_as;
}

// A profile writes a selected view as "name=definition" and reads it back split at the first
// '=', so the line of a view whose name holds a '=' comes back split inside the name: the
// source's view whose name and present text make the whole line is the one selected. Where
// none does (the view changed since), the source's view of the longest name that begins the
// line, up to a '=', is; a view the source lacks stays as it was read (and is reported).
udb_view selected_view(const udb_view_list& source_views, const udb_view_list& read_as, const udb_view& selected)
{
    if (selected.second.empty())
        return selected;
    for (std::size_t i = 0; i < source_views.size(); ++i)
        if (read_as[i] == selected)
            return source_views[i];
    const std::wstring line = selected.first + L"=" + selected.second;
    const udb_view* named = nullptr;  // the source's view of the longest name that begins the line
    for (const udb_view& view : source_views) {
        const std::size_t n = view.first.size();
        if (n < selected.first.size() || n >= line.size() || line[n] != L'=' || line.compare(0, n, view.first) != 0)
            continue;
        if (!named || n > named->first.size())
            named = &view;
    }
    if (!named || named->first.size() == selected.first.size())
        return selected;
    return {named->first, line.substr(named->first.size() + 1)};
}

// Custom queries first, in their order; then the tables, each after the tables its foreign
// keys refer to. Overwriting drops each table before it is made again, and the tables it makes
// get their foreign keys only after every table: there a child goes first.
void order_parents_first(conversion_plan& plan, const pelmora_convertor& settings, const source_catalog& source)
{
    std::vector<conversion_item> ordered, tables;
    for (conversion_item& item : plan.items) {
        if (item.is_table()) {
            plan.tables.push_back(item.name);
            tables.push_back(std::move(item));
        } else {
            ordered.push_back(std::move(item));
        }
    }
    std::vector<std::pair<std::wstring, std::wstring>> references;
    if (tables.size() > 1) {
        try {
            references = source.references();
            plan.references_known = true;
        } catch (const sql_exception& e) {
            if (e.is_connection_lost())
                throw;
            // The rows still load, only in the order listed.
            tk_write_log(3, "The foreign keys of the source could not be read: %s", e.what());
        }
    }
    if (settings.n_mode == udb_mode_overwrite_tables)
        for (auto& [child, parent] : references)
            std::swap(child, parent);
    // In the order listed wherever the references allow: the numbered names of keys and indexes
    // (primary, primary00000, ...) follow it, the same live and by script, run after run.
    for (std::size_t at : conversion_relations::load_order(plan.tables, references, plan.cycles))
        ordered.push_back(std::move(tables[at]));
    plan.items = std::move(ordered);
}

// The destination name each source table gets in a run of every source table: its own (or the
// one the user gave it), or a safe one where that name, folded and cut as the server keeps it,
// is that of an earlier table or of an extension's relation.
void name_source_tables(conversion_plan& plan, const pelmora_convertor& settings, const source_catalog& source)
{
    const std::vector<std::wstring>& names = source.tables;
    const table_keys keys(settings);
    std::set<pgs_qualified_name> taken;
    pgs_tn_validator renamer(names, std::vector<std::wstring>());
    auto taken_or_extension = [&](const pgs_qualified_name& relation) {
        return table_keys::is_extension(relation) || taken.count(relation) != 0;
    };
    auto wanted_of = [&](const std::wstring& table) {
        const pgs_table_mutator* tm = mutator_of(settings, table);
        return tm && !tm->get_new_name().empty() ? tm->get_new_name() : table;
    };
    auto name = [&](const std::wstring& table) {
        const std::wstring wanted = wanted_of(table);
        const auto held = [&](const std::wstring& n) { return taken_or_extension(keys.of(n)); };
        const std::wstring given = held(wanted) ? renamer.next_safe_name(wanted, held) : wanted;
        renamer.add_existing_name(given);
        taken.insert(keys.of(given));
        // Left to its table ahead of any index, whether or not this run makes the table: an
        // index made now would otherwise hold it when a later run does.
        if (given != wanted)
            plan.reserved_relations.push_back(given);
        plan.dest_names.emplace(table, given);
    };
    for (const std::wstring& table : names)
        if (keys.kept_as(wanted_of(table)) == wanted_of(table))
            name(table);
    for (const std::wstring& table : names)
        if (keys.kept_as(wanted_of(table)) != wanted_of(table))
            name(table);
}

// The source's auto-increment columns. One the server refuses to tell goes without them: each
// table's own sequences are still reserved when it is made.
void read_serial_columns(conversion_plan& plan, const source_catalog& source)
{
    try {
        plan.serial_columns = source.auto_increment_columns();
    } catch (const sql_exception& e) {
        if (e.is_connection_lost())
            throw;
        tk_write_log(3, "The auto-increment columns of the source could not be read: %s", e.what());
    }
}

// Index names avoid every table and view the run will create (one name space; the views' names
// are reserved as they are given, name_views), and the sequences of the tables' auto-increment
// columns: an index of a table made before a table's sequence would otherwise take its name and
// fail to be built after it (live, indexes are built while later tables are made).
void reserve_names(conversion_plan& plan, const pelmora_convertor& settings)
{
    // A table's own name and the one the user gives it; the safe names the source's tables get
    // are reserved as they are given (name_source_tables), so a table's name does not hang on
    // the order the tables load in.
    for (const conversion_item& item : plan.items) {
        plan.reserved_relations.push_back(item.name);
        const pgs_table_mutator* tm = mutator_of(settings, item.name);
        if (tm && !tm->get_new_name().empty())
            plan.reserved_relations.push_back(tm->get_new_name());
    }
    std::unordered_map<std::wstring, std::vector<std::wstring>> serials;
    for (const udb_serial_column& serial : plan.serial_columns)
        serials[serial.table].push_back(serial.column);
    const bool cs = settings.get_pgs_engine().is_case_sens;
    for (const conversion_item& item : plan.items) {
        const auto found = item.is_table() ? serials.find(item.name) : serials.end();
        if (found == serials.end())
            continue;  // a query's table has no source columns of its own
        const pgs_table_mutator* tm = mutator_of(settings, item.name);
        const std::wstring kept = pgs_truncate_identifier(pgs_fold_name(planned_dest_name(plan, settings, item.name), cs));
        for (const std::wstring& column : found->second) {
            const auto* fm = tm ? tm->get_field_mutator(column) : nullptr;
            const std::wstring name = fm && !fm->get_new_name().empty() ? fm->get_new_name() : column;
            plan.reserved_sequences.push_back(
                pgs_serial_sequence_name(kept, pgs_truncate_identifier(pgs_fold_name(name, cs))));
        }
    }
}

// Overwriting a table (mode 1) takes along only what the run makes again: the tables of the
// plan and the views of the run, as the destination will keep them.
void list_remade(conversion_plan& plan, const pelmora_convertor& settings)
{
    const table_keys keys(settings);
    std::vector<std::wstring> names;
    for (const conversion_item& item : plan.items) {
        names.push_back(item.name);
        plan.remade.push_back(keys.of(planned_dest_name(plan, settings, item.name)));
    }
    // A view that reads a table the run leaves out is refused, not made again: one there keeps
    // the table it reads from being overwritten, as a view of the user's own does. A view is
    // made again under the name the run gives it (v"2 arrives as v_2).
    for (const udb_view& view : conversion_relations::views_made_again(plan.views, names)) {
        const auto given = plan.view_names.find(view.first);
        plan.remade.push_back(keys.of(given != plan.view_names.end() ? given->second : view.first));
    }
}

// The names of the source's views, in the order they are made: a view whose name the server
// cannot take, or whose name (folded and cut) is a table's, a table's sequence or an earlier
// view's, gets a safe one. Every view is named, converted by this run or not, and its name left
// to it ahead of any index: a later run makes it under that name.
void name_views(conversion_plan& plan, const pelmora_convertor& settings, const source_catalog& source)
{
    const table_keys keys(settings);
    std::set<pgs_qualified_name> taken;
    for (const auto& [table, given] : plan.dest_names)
        taken.insert(keys.of(given));
    for (const conversion_item& item : plan.items)
        taken.insert(keys.of(planned_dest_name(plan, settings, item.name)));
    for (const std::wstring& sequence : plan.reserved_sequences)
        taken.insert({keys.schema(), sequence});
    const udb_view_list views = conversion_relations::in_dependency_order(source.views);
    std::vector<std::wstring> names;
    for (const udb_view& view : views)
        names.push_back(view.first);
    pgs_tn_validator validator(names, {});
    const auto held = [&](const std::wstring& name) {
        const pgs_qualified_name relation = keys.of(name);
        return table_keys::is_extension(relation) || taken.count(relation) != 0;
    };
    for (const udb_view& view : views) {
        const std::wstring given = validator.next_view_name(view.first, held);
        taken.insert(keys.of(given));
        plan.view_names.emplace(view.first, given);
        plan.reserved_relations.push_back(view.first);
        if (given != view.first)
            plan.reserved_relations.push_back(given);
    }
}

}  // namespace

source_catalog source_catalog_of(udb_database& source)
{
    source_catalog catalog;
    catalog.tables = source.get_table_names();
    catalog.views = source.get_views();
    catalog.takes_table = [&source](const std::wstring& name) {
        return source.test_query(L"SELECT 1 FROM " + source.quote_table_name(name) + L" LIMIT 0");
    };
    catalog.references = [&source] { return source.read_table_references(); };
    catalog.auto_increment_columns = [&source] { return source.read_auto_increment_columns(); };
    return catalog;
}

conversion_plan make_conversion_plan(const pelmora_convertor& settings, udb_database& source)
{
    return make_conversion_plan(settings, source_catalog_of(source));
}

conversion_plan make_conversion_plan(const pelmora_convertor& settings, const source_catalog& source)
{
    conversion_plan plan;
    list_items(plan, settings, source);
    order_parents_first(plan, settings, source);
    // The console's --views asks for every view; the wizard converts the views its user
    // selected (its remembered convert-views flag is kept, not read).
    const bool all_views = settings.get_form() == convertor_form::console && settings.convert_views;
    udb_view_list selected;
    if (!settings.selected_views.empty()) {
        const udb_view_list read_as = views_as_profile_reads_them(source.views);
        for (const udb_view& view : settings.selected_views)
            selected.push_back(selected_view(source.views, read_as, view));
    }
    plan.views = conversion_relations::views_to_convert(source.views, all_views, selected, source.takes_table);
    name_source_tables(plan, settings, source);
    read_serial_columns(plan, source);
    reserve_names(plan, settings);
    name_views(plan, settings, source);
    if (settings.n_mode == udb_mode_overwrite_tables)
        list_remade(plan, settings);
    return plan;
}

std::wstring planned_dest_name(const conversion_plan& plan, const pelmora_convertor& settings,
                               const std::wstring& table)
{
    if (const auto planned = plan.dest_names.find(table); planned != plan.dest_names.end())
        return planned->second;
    const pgs_table_mutator* tm = mutator_of(settings, table);
    return tm && !tm->get_new_name().empty() ? tm->get_new_name() : table;
}

udb_work_item profile_selection(const udb_work_item& listed, const std::unordered_set<std::wstring>& source_tables)
{
    const auto& [name, text] = listed;
    if (text.empty()) {
        const std::size_t eq = name.find(L'=');
        if (eq == std::wstring::npos || source_tables.count(name) != 0) return listed;
        // The table of the line without the blanks at its ends, as a table list reads it.
        if (std::wstring trimmed = tk_trim(name); trimmed != name && source_tables.count(trimmed) != 0)
            return {std::move(trimmed), std::wstring()};
        // A line the profile kept whole: "name=" names the table before its '='; "a =b" is
        // the query 'a' running 'b'.
        const std::wstring_view before = std::wstring_view(name).substr(0, eq);
        if (eq + 1 == name.size()) return {std::wstring(before), std::wstring()};
        if (tk_trim_view(before).size() != before.size()) return {std::wstring(tk_trim_view(before)), name.substr(eq + 1)};
        return listed;
    }
    // The wizard writes a table as its name alone: a line "a=b" is the table 'a=b' where the
    // source has one.
    if (std::wstring whole_line = name + L"=" + text; source_tables.count(whole_line) != 0)
        return {std::move(whole_line), std::wstring()};
    return listed;
}

std::wstring source_table_name(const std::unordered_set<std::wstring>& source_tables, const std::wstring& listed,
                               const std::function<bool(const std::wstring&)>& server_takes)
{
    auto has = [&](const std::wstring& name) { return source_tables.count(name) != 0; };
    if (has(listed))
        return listed;
    // A blank at an end of a line of a list is a slip far more often than a
    // part of a name: the exact name above wins where the source has one.
    // Not copied: a listed line may be megabytes long.
    const std::wstring_view trimmed = tk_trim_view(listed);
    if (trimmed.empty())
        return std::wstring();
    if (trimmed.size() != listed.size() && has(std::wstring(trimmed)))
        return std::wstring(trimmed);
    // Another spelling of a name is that table only where the server itself
    // takes it so; on a server that keeps the case CASET is not CaseT.
    std::wstring found;
    for (const std::wstring& name : source_tables) {
        if (!tk_equal_no_case(name, trimmed))
            continue;
        if (!found.empty())
            return std::wstring();  // more than one: which one was meant cannot be told
        found = name;
    }
    if (found.empty() || !server_takes || !server_takes(std::wstring(trimmed)))
        return std::wstring();
    return found;
}
