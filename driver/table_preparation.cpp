#include "driver/table_preparation.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "TK/tk_format.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_failure.h"
#include "driver/item_source.h"
#include "driver/run_context.h"
#include "driver/run_failures.h"
#include "driver/source_checks.h"
#include "pg_target/pgs_base_db.h"
#include "pg_target/pgs_defaults.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_table_catalog.h"
#include "pg_target/pgs_types.h"
#include "pg_target/pgs_validators.h"

namespace {

// What the mode for an existing destination does with one table.
struct table_rule {
    bool leave_alone = false;   // a table there stays as it is, rows and all (Skip)
    bool drop_first = false;    // a table there is dropped and made anew (Overwrite tables)
    bool merge = false;         // the rows go into the table there, by INSERT on its keys
    bool replace_rows = false;  // a row whose key exists replaces that row (Synchronize)
    bool must_conform = false;  // the source's columns must fit the table's (Merge, Synchronize)
    // The destination is told what the run makes on the table, so what a table there carries
    // beyond it (the user's own) keeps it from being overwritten (Overwrite tables).
    bool tell_what_is_made = false;
};

table_rule rule_for(int mode, bool existed)
{
    table_rule rule;
    switch (mode) {
    case udb_mode_skip_tables:
        rule.leave_alone = existed;
        break;
    case udb_mode_overwrite_tables:
        rule.drop_first = existed;
        rule.tell_what_is_made = true;
        break;
    case udb_mode_merge:
    case udb_mode_synchronize:
        // Existing rows may collide with new ones: this table's rows go by INSERT, whose
        // conflict clause keeps or replaces the existing row (the user's COPY setting stays
        // as it is for the other tables).
        rule.merge = existed;
        rule.replace_rows = mode == udb_mode_synchronize;
        rule.must_conform = true;
        break;
    default:
        break;
    }
    return rule;
}

// The names of the item's table in the destination.
struct dest_table_names {
    std::wstring full_name;   // schema.table, as the run lists and reports it
    std::wstring table_only;  // the table's name without its schema
    pgs_qualified_name there;  // its schema and name as the server keeps them: what statements name
};

// The names of the item's table, its schema made first when it is not "public". The table's own
// name is never read for a schema: a source table "a.b" is the table a.b there.
dest_table_names full_table_name(run_context& run, const std::wstring& item, const std::wstring& new_name)
{
    dest_table_names names;
    names.table_only = run.naming.unique_table_name(run, item, new_name);
    const std::wstring schema = run.settings.tables_schema();
    const bool case_sens = run.settings.get_pgs_engine().is_case_sens;
    names.there = {pgs_fold_name(schema, case_sens),
                   pgs_truncate_identifier(pgs_fold_name(names.table_only, case_sens))};
    names.full_name = pgs_base_db::make_safe_tname(names.table_only, schema);
    tk_write_wlog(2, L"old_tab_name=%s, new_tab_name=%s", new_name.c_str(), names.full_name.c_str());
    if (names.full_name != new_name)
        run.dest->add_tn_mapping(new_name, names.full_name);
    if (schema != L"public") {
        // Named as it is created: folded unless names keep their case.
        run.progress(tk_wformat(L"Creating schema if necessary: '%s'\r\n",
                                names.there.schema.c_str()));
        run.dest->create_schema(schema);
    }
    tk_write_wlog(2, L"Got full table name: '%s'", names.full_name.c_str());
    return names;
}

// The positions among the source's columns of its primary key, else its first unique key
// (none when a column of it is not among them): the key a merge finds rows by, as a script
// names it (the table there may have another primary key); and the prefix of each it covers.
void set_source_key(pgs_rows_options& rows, const udb_schema& columns, const udb_indexes& indexes)
{
    const udb_index* chosen = nullptr;
    for (std::size_t i = 0; i < indexes.size() && !(chosen && chosen->primary); ++i)
        if (indexes[i].primary || (indexes[i].unique && !chosen))
            chosen = &indexes[i];
    for (std::size_t f = 0; chosen && f < chosen->fields.size(); ++f) {
        const int at = columns.get_field_idx(chosen->fields[f]);
        if (at < 0) {
            rows.merge_key.clear();
            rows.merge_key_prefixes.clear();
            return;
        }
        rows.merge_key.push_back(static_cast<std::size_t>(at));
        rows.merge_key_prefixes.push_back(chosen->prefix_of(f));
    }
}

// Whether the user's changes of `table` (held under the source's own name of the table) change
// its column `column`: its type, its name, or leave it out. A change of another column, or of the
// table's name, leaves it as the source has it.
bool column_changed(const run_context& run, const std::wstring& table, const std::wstring& column)
{
    const auto& mutators = run.settings.get_table_mutators();
    const auto it = mutators.find(table);
    return it != mutators.end() && it->second->get_field_mutator(column) != nullptr;
}

// Whether the source column `column` of `table` is an unsigned BIGINT auto-increment column that
// arrives as a bigint serial (the user changes nothing of the column). Read from the source and
// the settings alone, so every run types a key to it alike: a rerun that overwrites the child
// first, or a run of the child alone.
bool is_unsigned_bigint_serial(const run_context& run, const std::wstring& table, const std::wstring& column)
{
    const auto& serials = run.plan.serial_columns;
    const auto named = [&](const auto& same) {
        return std::find_if(serials.begin(), serials.end(), [&](const udb_serial_column& serial) {
            return serial.unsigned_bigint && same(serial.table, table) && same(serial.column, column);
        });
    };
    // A server that compares table names ignoring case may write a reference in another case.
    auto found = named(std::equal_to<std::wstring>());
    if (found == serials.end())
        found = named([](const std::wstring& a, const std::wstring& b) { return tk_equal_no_case(a, b); });
    return found != serials.end() && !column_changed(run, found->table, found->column);
}

// Whether the source column `column` of `table` arrives as bigint: a bigint serial, or a column
// of a foreign key to one (through any chain of such keys: a key's columns have its referenced
// columns' type in the source, so each link is an unsigned BIGINT too), each a column the user
// changes nothing of.
bool arrives_as_bigint(const run_context& run, const std::wstring& table, const std::wstring& column,
                       std::vector<std::pair<std::wstring, std::wstring>>& seen)
{
    if (is_unsigned_bigint_serial(run, table, column)) return true;
    if (column_changed(run, table, column)) return false;
    for (const auto& [t, c] : seen)
        if (tk_equal_no_case(t, table) && tk_equal_no_case(c, column)) return false;
    seen.emplace_back(table, column);
    const auto& keys = run.source->get_relationships();
    // A server that compares table names ignoring case may write a reference in another case.
    const bool exact = std::any_of(keys.begin(), keys.end(), [&](const udb_relationship& k) { return k.table == table; });
    for (const udb_relationship& key : keys) {
        if (!(exact ? key.table == table : tk_equal_no_case(key.table, table)) || key.fk_flds.size() != key.pk_flds.size())
            continue;
        for (std::size_t i = 0; i < key.fk_flds.size(); ++i)
            if (tk_equal_no_case(key.fk_flds[i], column) && arrives_as_bigint(run, key.ref_table, key.pk_flds[i], seen))
                return true;
    }
    return false;
}

// An unsigned BIGINT auto-increment column arrives as a bigint serial, any other unsigned
// BIGINT as NUMERIC(20): a foreign key between the two could not be made. The key's columns of
// the table `listed_name` that refer to such a serial, directly or through other such keys,
// become bigint too; the rows of their key fit it.
void type_keys_like_their_serials(const run_context& run, const std::wstring& listed_name, udb_schema& columns)
{
    const auto column_named = [&](const std::wstring& name) -> t_ftd* {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == name) return &columns[i];
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (tk_equal_no_case(columns[i].name, name)) return &columns[i];
        return nullptr;
    };
    for (const udb_relationship& key : run.source->get_relationships()) {
        if (key.table != listed_name || key.fk_flds.size() != key.pk_flds.size()) continue;
        for (std::size_t i = 0; i < key.fk_flds.size(); ++i) {
            t_ftd* child = column_named(key.fk_flds[i]);
            if (!child || child->vartype != VT_UI8 || child->auto_increment || !child->nativetype.empty())
                continue;
            std::vector<std::pair<std::wstring, std::wstring>> seen;
            if (arrives_as_bigint(run, key.ref_table, key.pk_flds[i], seen))
                child->nativetype = L"BIGINT";
        }
    }
}

// What the run makes on the table of `listed_name` (its columns and indexes as the table is made,
// the user's changes applied, and the foreign keys the source gives it): what an existing table
// carries beyond it is the user's own, and keeps it from being overwritten.
pgs_made_on_table made_on_table(const run_context& run, const std::wstring& listed_name, const item_source& source)
{
    // The source's indexes are the run's own even where it leaves them out (--skip_idx): a
    // table an earlier run made has them.
    udb_indexes made_indexes = source.indexes;
    if (run.settings.skip_idx) {
        made_indexes = source.rows->get_indexes();
        if (source.mutator)
            source.mutator->modify3(made_indexes);
    }
    const auto& mutators = run.settings.get_table_mutators();
    auto column_of = [](const pgs_table_mutator* m, const std::wstring& column) {
        const auto* fm = m ? m->get_field_mutator(column) : nullptr;
        return fm && !fm->get_new_name().empty() ? fm->get_new_name() : column;
    };
    std::vector<pgs_planned_key> keys;
    for (const udb_relationship& key : run.source->get_relationships()) {
        if (key.table != listed_name)
            continue;
        pgs_planned_key k;
        k.name = key.name;
        for (const std::wstring& c : key.fk_flds)
            k.columns.push_back(column_of(source.mutator, c));
        const auto parent = mutators.find(key.ref_table);
        const pgs_table_mutator* pm = parent != mutators.end() ? parent->second.get() : nullptr;
        k.ref_table = planned_dest_name(run.plan, run.settings, key.ref_table);
        for (const std::wstring& c : key.pk_flds)
            k.ref_columns.push_back(column_of(pm, c));
        keys.push_back(std::move(k));
    }
    return pgs_made_with(source.columns, made_indexes, keys, run.settings.get_pgs_engine().is_case_sens);
}

// A table there that the rule leaves or drops. True when the item ends here (left alone).
bool handle_table_there(run_context& run, const conversion_item& item, const item_source& source,
                        const std::wstring& full_name, const pgs_qualified_name& there, const table_rule& rule)
{
    if (rule.leave_alone) {
        if (item.is_table())  // kept as it is, still a parent
            run.relations.add_table(item.name, full_name, there, source.mutator, false, source.columns);
        run.dest->name_columns_there(there, full_name, source.columns, source.indexes);
        return true;
    }
    if (rule.drop_first) {
        try {
            run.dest->drop_table(there, full_name);
        } catch (const tk_exception& e) {
            // A lost server rolled the drop back: the table stands as it was, keys and all, and
            // the run ends here without naming it among the tables left without their keys.
            throw_if_lost(run, e);
            // Left as it was: its keys to the tables this run replaces went with their drop,
            // so they are made again at the end (or reported, where its rows no longer fit).
            if (item.is_table())
                run.relations.add_table(item.name, full_name, there, source.mutator, true, source.columns);
            throw;
        }
    }
    if (rule.merge) {
        // The source's keys the table lacks (a table an ended run made gets its keys only
        // after its rows) are added before its rows, so the rows merge on them; the other
        // indexes it lacks follow its rows. A key the rows there do not allow fails the item
        // before any row is appended. The source's own checks, the ON UPDATE trigger and the
        // column defaults it lacks are added too, as the run makes them. A script cannot know
        // the table: it adds none here (its load does).
        udb_schema columns = source.columns;
        if (item.is_table())
            settle_source_checks(item.name, source.mutator, columns, run.settings.get_pgs_engine().is_case_sens,
                                 run.quotient_decimals, false);
        const std::size_t added = run.dest->complete_keys_for_merge(there, full_name, columns, source.indexes);
        if (added != 0)
            run.progress(tk_wformat(L"Keys of the source added to table '%s' before its rows were merged: %d\r\n",
                                    full_name.c_str(), static_cast<int>(added)));
    }
    return false;
}

// Opens the table's sink (making the table where it is not there) as the rule has its rows go.
std::unique_ptr<pgs_table_sink> open_rows(run_context& run, const std::wstring& listed_name,
                                          const prepared_table& table, item_source& source, const table_rule& rule)
{
    pgs_rows_options rows;
    rows.by_insert = rule.merge;
    rows.replace_existing = rule.replace_rows;
    if (rule.merge)
        set_source_key(rows, source.columns, source.indexes);
    // Merging (live into a table there; a script where the table is there when it is loaded):
    // rows the table's key to itself refuses go again after the rows they may refer to; in a
    // circle of tables, after the rows of the circle's last table.
    const int mode = run.settings.n_mode;
    if (mode == udb_mode_merge || mode == udb_mode_synchronize) {
        for (const udb_relationship& key : run.source->get_relationships())
            if (key.table == listed_name && tk_equal_no_case(key.ref_table, key.table)) rows.retry_key_refusals = true;
        for (const std::vector<std::wstring>& cycle : run.plan.cycles)
            if (std::find(cycle.begin(), cycle.end(), listed_name) != cycle.end()) {
                rows.retry_key_refusals = true;
                rows.circle_table = listed_name;
                rows.closes_circle = cycle.back() == listed_name;
            }
    }
    rows.client_encoding = run.settings.client_encoding;
    std::unique_ptr<pgs_table_sink> sink =
        run.dest->open_table(table.there, table.full_name, source.columns, source.indexes, rows);
    source.indexes.clear();
    if (!sink)
        throw tk_exception(L"The destination table " + table.full_name + L" could not be opened.", 1);
    return sink;
}

// The names the run keeps for the table after it is made or opened.
void register_table(run_context& run, const std::wstring& new_name, const std::wstring& full_name)
{
    if (!run.validator->is_acceptable(new_name)) {
        tk_write_wlog(2, L"Store generated table name '%s'", full_name.c_str());
        tk_write_wlog(1, L"udb_validator::add_existing_name(%s)", full_name.c_str());
        run.validator->add_existing_name(full_name);
        run.dest->add_tn_mapping(new_name, full_name);
    }
    run.validator->restricted_names.push_back(full_name);
}

std::vector<std::size_t> spatial_columns(const udb_schema& columns)
{
    std::vector<std::size_t> spatial;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns.get(i) && pgs_is_spatial_column(columns[i]))
            spatial.push_back(i);
    return spatial;
}

// A table to be made with geometry or geography columns: the destination's PostGIS types, the
// extension made when it is missing (said once); a script says once that it makes the extension
// where it is loaded. Asked before a table there is dropped, so that nothing else runs between
// its drop and the table made in its place.
std::optional<pgs_spatial_types> spatial_types_for(run_context& run, const std::wstring& listed_name,
                                                   const udb_schema& columns)
{
    if (spatial_columns(columns).empty())
        return std::nullopt;
    const pgs_spatial_types types = run.dest->spatial_types();
    if (types.state == pgs_spatial_state::created)
        run.progress(tk_wformat(L"Created the extension postgis in the destination database for the geometry "
                                L"columns of table %s\r\n",
                                listed_name.c_str()));
    if (types.state == pgs_spatial_state::where_loaded && types.first)
        run.progress(tk_wformat(L"The script creates the extension postgis where it is loaded, if the database "
                                L"lacks it, for the geometry columns of table %s; where it may not, such "
                                L"columns arrive as bytea holding each geometry's EWKB, and psql warns\r\n",
                                listed_name.c_str()));
    return types;
}

// Where the user may not make the extension, each geometry or geography column of a table made
// now is made bytea holding each geometry's EWKB (its SRID inside), reported and counted.
void prepare_spatial_columns(const std::wstring& listed_name, udb_schema& columns,
                             const std::optional<pgs_spatial_types>& types)
{
    if (!types || types->state != pgs_spatial_state::missing)
        return;
    for (const std::size_t i : spatial_columns(columns)) {
        columns[i].nativetype = L"BYTEA";
        udb_report_failure(failure_named(
            udb_failure_kind::column, listed_name,
            L"Column '" + columns[i].name +
                L"': it arrives as bytea holding each geometry's EWKB (its SRID inside): the destination database "
                L"has no geometry type, and the extension postgis could not be created: " +
                tk_utf8_to_unicode(types->why)));
    }
}

// Reports the source defaults and column properties the new table could not take, one line each.
void report_lost_defaults(const std::wstring& listed_name, const udb_schema& columns)
{
    for (const std::wstring& part : columns.not_carried)
        udb_report_failure(failure_named(udb_failure_kind::column, listed_name, part));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const t_ftd& column = columns[i];
        for (const std::wstring& part : column.not_carried)
            udb_report_failure(failure_named(udb_failure_kind::column, listed_name, L"Column '" + column.name + L"': " + part));
        if (!pgs_default_is_lost(column))
            continue;
        udb_report_failure(failure_named(udb_failure_kind::column, listed_name,
                                         L"Column '" + column.name + L"': the default " +
                                             column.default_value.to_wstring() +
                                             L" has no PostgreSQL form; the column arrives without a default"));
    }
}

// A live table made now takes the source's NOT NULL on its dates and times before the rows
// (no scan of the rows afterwards to give it back), the columns of its primary key aside, which
// are NOT NULL whatever arrives: their positions. Such a column loses its NOT NULL again before
// the first row that brings NULL into it (row_copy), so every row arrives as it would in a
// column made without it.
std::vector<std::size_t> make_not_null_ahead(udb_schema& columns, const udb_indexes& indexes)
{
    std::vector<std::size_t> ahead;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // The table is made with its primary key's columns NOT NULL whatever they hold.
        if (!columns[i].not_null_after_rows || indexes.is_idx_field(columns[i].name, true)) continue;
        columns[i].b_not_null = true;
        ahead.push_back(i);
    }
    return ahead;
}

// The columns a name was changed for (said, as a renamed table is) and those whose NOT NULL
// waits for the rows: a table made now, or a live table merged into, which may be one an ended
// run made whose columns still wait for their NOT NULL (they get it after these rows, as in the
// run that made the table). Such a column that the table merged into has NOT NULL already (an
// ended run made it so before its rows) loses it as one made so now would (`same_columns`: the
// rows' columns are the source's, in its order).
void watch_columns(run_context& run, const std::wstring& listed_name, const udb_schema& columns, bool same_columns,
                   prepared_table& table)
{
    const bool merged_live = table.merging && run.dest->reads_its_tables();
    if (table.made_here)
        report_lost_defaults(listed_name, columns);
    if (!table.made_here && !merged_live)
        return;
    const std::vector<std::wstring>& made = table.sink->column_names();
    const bool cs = run.settings.get_pgs_engine().is_case_sens;
    for (std::size_t i = 0; i < columns.size() && columns.size() == made.size(); ++i) {
        table.dest_columns.push_back(made[i]);
        // A name PostgreSQL could not take as it is (a system column's, a quote, too long)
        // is said, as a renamed table is.
        if (table.made_here) {
            const std::wstring& given = made[i];
            if (given != pgs_fold_name(columns[i].name, cs))
                run.progress(tk_wformat(L"Column '%s' of table '%s' is converted as '%s'\r\n", columns[i].name.c_str(),
                                        listed_name.c_str(), given.c_str()));
        }
        // A column the table was made NOT NULL with all the same (a key column) refuses
        // the rows that bring NULL: those are reported, and it stays NOT NULL.
        if (columns[i].not_null_after_rows && !table.sink->columns()[i].b_not_null)
            table.watched.push_back(i);
        else if (columns[i].not_null_after_rows && merged_live && same_columns)
            table.not_null_ahead.push_back(i);
        else if (columns[i].not_null_after_rows && table.made_here && same_columns &&
                 std::find(table.not_null_ahead.begin(), table.not_null_ahead.end(), i) == table.not_null_ahead.end())
            table.null_refused.push_back(i);
    }
    // A date or time without a PostgreSQL form is written as NULL: the sink counts them as it
    // writes them.
    if (!table.watched.empty())
        table.sink->count_nulls_of(table.watched);
}

}  // namespace

prepared_table prepare_table(run_context& run, const conversion_item& item, item_source& source)
{
    prepared_table table;
    dest_table_names names = full_table_name(run, item.name, source.new_name);
    table.full_name = std::move(names.full_name);
    table.there = std::move(names.there);
    const bool existed = run.dest->has_table(table.there);
    const table_rule rule = rule_for(run.settings.n_mode, existed);
    if (rule.tell_what_is_made)
        run.dest->set_made_on_overwritten(made_on_table(run, item.name, source));
    // A table this run makes (not one already there that it appends to) takes the source's
    // defaults and NOT NULL as far as it can.
    const bool made_here = !existed || rule.drop_first;
    const std::optional<pgs_spatial_types> spatial =
        made_here ? spatial_types_for(run, item.name, source.columns) : std::nullopt;
    if (existed && handle_table_there(run, item, source, table.full_name, table.there, rule))
        return table;
    table.made_here = made_here;
    table.merging = rule.merge;
    table.passes_over_known = rule.merge && !rule.replace_rows && run.dest->reads_its_tables();
    // A column the user changes has the type the user gave it (nativetype): it is left alone.
    if (table.made_here && item.is_table())
        type_keys_like_their_serials(run, item.name, source.columns);
    if (table.made_here && run.dest->reads_its_tables() && !source.mutator)
        table.not_null_ahead = make_not_null_ahead(source.columns, source.indexes);
    // The source's own checks go with a table the run makes, where PostgreSQL has their meaning.
    if (table.made_here && item.is_table())
        settle_source_checks(item.name, source.mutator, source.columns, run.settings.get_pgs_engine().is_case_sens,
                             run.quotient_decimals);
    if (table.made_here)
        prepare_spatial_columns(item.name, source.columns, spatial);
    table.sink = open_rows(run, item.name, table, source, rule);
    if (item.is_table())
        run.relations.add_table(item.name, table.full_name, table.there, source.mutator, true, source.columns);
    // The rows name their columns, as a script's do: a column there that the source lacks
    // takes its default. (A script's table is the one it makes; where it meets another, the
    // load says.)
    if (rule.must_conform) {
        const std::wstring why = table.sink->merge_refusal(source.columns);
        if (!why.empty())
            throw tk_exception(tk_ansi_to_unicode(not_conform_message) + L" " + why, 0);
    }
    register_table(run, source.new_name, table.full_name);
    run.naming.note_serial_sequences(run, names.table_only, source.columns, table.sink->column_names());

    run.counters.record_count.store(source.rows->get_record_count(), std::memory_order_relaxed);
    run.progress(tk_wformat(L"Converting table %s (%I64u records)\r\n", item.name.c_str(),
                            static_cast<unsigned long long>(run.counters.record_count.load())));
    tk_write_log(3, "fast_insert=%d", run.settings.get_pgs_engine().fast_insert ? 1 : 0);
    watch_columns(run, item.name, source.columns, source.mutator == nullptr, table);
    return table;
}

void prepared_table::hold_replaced(std::uint64_t record, const std::vector<udb_replaced_value>& row, bool refusable)
{
    for (const udb_replaced_value& r : row)
        waiting.add(record, r.column * udb_replacement_kinds + static_cast<std::size_t>(r.why), r.held, refusable);
}

void prepared_table::count_arrived(std::uint64_t settled_below)
{
    waiting.settle(settled_below, [this](std::size_t key, std::uint64_t n, const std::string* first) {
        const std::size_t column = key / udb_replacement_kinds;
        const std::size_t kind = key % udb_replacement_kinds;
        if (arrived.size() <= column) arrived.resize(column + 1);
        udb_column_replacements& c = arrived[column];
        if (c.count[kind] == 0 && first) c.first[kind] = *first;
        c.count[kind] += n;
    });
}
