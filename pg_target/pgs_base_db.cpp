/*
 * Carries the PostgreSQL side of a conversion shared by the live database and the script writer:
 * it reads and qualifies table names (an unqualified name goes to "public"), looks up renamed
 * columns, words foreign keys and sequences, makes views, and builds indexes either at once or
 * after a table's rows. The steps that wait on a table's indexes are queued by after_indexes and
 * taken by build_or_defer_indexes. That call either runs them at once or defers them with the
 * table until build_deferred_indexes hands everything to the table finisher. The finisher is made
 * on first use and only once. Its failures go through report_finish_failures, which fills the
 * returned and left-undone lists. discard_deferred_indexes empties all of this when a run ends
 * without its indexes.
 */
#include "pg_target/pgs_base_db.h"

#include <algorithm>

#include <pqxx/except>

#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_view_text.h"
#include "pg_target/pgs_database.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"
#include "pg_target/pgs_index_builder.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_table_builder.h"
#include "pg_target/pgs_validators.h"
#include "pg_target/pgs_view_text.h"

namespace {

// Read on every call from the engine singleton, not from this database's own case_sensitive
// member, so every name here folds by the engine's current setting.
bool is_case_sens_now()
{
    return tk_singleton<pgs_engine>::get_instance()->is_case_sens;
}

}  // namespace

// Always lower-cases, whatever the case sensitivity.
std::wstring pgs_base_db::fold_table_name(std::wstring_view name) const { return tk_to_lower(name); }

// Builds a column-kind failure for a foreign key whose parent columns had no unique key in the
// source. `where_loaded` chooses between the script wording (the index is added where the script
// is loaded) and the live wording (the index was added). Either way the text says the parent now
// refuses a duplicate of those columns.
udb_failure pgs_added_unique_index(const udb_relationship& key, const std::wstring& parent, const std::wstring& index,
                                   bool where_loaded)
{
    std::wstring columns;
    // Joins the parent's key columns with ", ": {"id", "part"} becomes "id, part", and an empty
    // list leaves the parentheses empty.
    for (std::size_t i = 0; i < key.pk_flds.size(); ++i) columns += (i ? L", " : L"") + key.pk_flds[i];
    udb_failure f;
    f.kind = udb_failure_kind::column;
    f.table = key.table;
    f.object = L"Foreign key '" + key.name + L"' of table '" + key.table + L"'";
    f.text = tk_unicode_to_utf8(L"the columns it refers to (" + columns + L" of table '" + parent +
                                L"') have no unique key in the source, which PostgreSQL needs: " +
                                (where_loaded ? L"the script adds the unique index " + index +
                                                    L" for it where it is loaded, and the table then refuses"
                                              : L"the unique index " + index +
                                                    L" was added for it, and the table now refuses") +
                                L" a duplicate of those columns that the source takes");
    return f;
}

pgs_base_db::pgs_base_db(std::wstring name, std::int32_t mode, bool case_sensitive)
    : udb_database(std::move(name), mode, case_sensitive)
{
    // The three arguments go to udb_database unchanged; nothing else is set here.
    tk_write_log(2, "pgs_base_db::ctor");
}

pgs_base_db::~pgs_base_db() = default;

void pgs_base_db::after_indexes(const std::wstring& table, pgs_finish_step step)
{
    // Queued with no check for repeats, in call order; the step waits until build_or_defer_indexes
    // is called for the same table name.
    m_after_indexes.emplace_back(table, std::move(step));
}

std::vector<pgs_finish_step> pgs_base_db::take_after_indexes(const std::wstring& table)
{
    // Removes every step queued under exactly this name, keeping their order; names are compared
    // as plain strings, so the table must be named the same way both times.
    std::vector<pgs_finish_step> steps;
    for (auto it = m_after_indexes.begin(); it != m_after_indexes.end();) {
        if (it->first != table) {
            ++it;
            continue;
        }
        steps.push_back(std::move(it->second));
        it = m_after_indexes.erase(it);
    }
    return steps;
}

void pgs_base_db::build_or_defer_indexes(std::unique_ptr<pgs_schema_initializer> table, const std::wstring& name,
                                         const udb_indexes& indexes)
{
    // Taken before the branch so that no path leaves this table's steps in the queue.
    std::vector<pgs_finish_step> after = take_after_indexes(name);
    if (indexes.empty()) {
        // Without indexes there is nothing for the steps to wait on, so they run (or are
        // submitted) at once.
        tk_write_log(2, "indexes.size()=0");
        // Its relations still hold their names against the indexes of later tables.
        pgs_in_validator::get_instance()->reserve_table_relations(table->table_name().name.name,
                                                                  table->get_serial_column_name());
        for (pgs_finish_step& step : after) run_after_rows(std::move(step));
        return;
    }
    // Built now the index names are taken, so later tables cannot take them either.
    auto builder = std::make_unique<pgs_indexes_initializer>(*table, indexes);
    // Carried only in part: said and counted once, when the table is made.
    builder->report_not_carried();
    indexes_planned(*builder);
    // Indexes built now come before the steps that wait on them, so those steps can name the
    // indexes.
    if (!m_indexes_after_rows) {
        write_indexes(*builder);
        for (pgs_finish_step& step : after) run_after_rows(std::move(step));
        return;
    }
    tk_write_wlog(2, L"Indexes of '%s' are built after its rows", name.c_str());
    // The table initializer is kept next to the builder made from it, and the waiting steps go
    // with them, until build_deferred_indexes.
    m_deferred.push_back({std::move(table), std::move(builder), std::move(after)});
}

void pgs_base_db::build_deferred_indexes()
{
    // Swapped out first, so m_deferred is empty however this call ends and a later call or
    // discard_deferred_indexes does not see these entries again.
    std::vector<deferred_indexes> pending;
    pending.swap(m_deferred);
    // The finisher is asked for only when something is pending, so a run with nothing deferred
    // never makes one here.
    pgs_table_finisher* finisher = pending.empty() ? nullptr : table_finisher();
    if (!finisher) {
        // With no finisher, each table's indexes are written in turn and its waiting steps run
        // after them on this session.
        for (auto& d : pending) {
            write_indexes(*d.indexes);
            for (pgs_finish_step& step : d.after) run_after_rows(std::move(step));
        }
        return;
    }
    for (auto& d : pending) {
        // More than one finisher connection lets finish_steps plan the steps to run side by side.
        std::vector<pgs_finish_step> steps = d.indexes->finish_steps(finisher->connections() > 1);
        // Taken before the steps are moved: what waits for the table's indexes is kept in order
        // with them by it, so a step that names an index never runs before that index is built.
        const std::string target = steps.empty() ? std::string() : steps.front().target;
        std::vector<pgs_finish_step> ready;
        std::vector<udb_failure> unbuildable;
        for (auto& step : steps) {
            // A step with no SQL is one that cannot be built; it becomes a failure instead of
            // being submitted.
            if (step.sql.empty()) unbuildable.push_back(pgs_indexes_initializer::unbuildable_failure(step));
            else ready.push_back(std::move(step));
        }
        // After every index of the table: kept in order with them by their target.
        for (pgs_finish_step& step : d.after) {
            // The waiting steps take the target of the table's first index step. With no index
            // steps the target stays empty and the steps keep their own targets.
            if (!target.empty()) step.target = target;
            ready.push_back(std::move(step));
        }
        // Unbuildable indexes are reported only after the table's steps are submitted, so a report
        // that ends the run does not hold back work already planned.
        finisher->submit(std::move(ready));
        for (const auto& f : unbuildable) udb_report_failure(f);
    }
    // collect hands over the failures gathered so far; wait_for_deferred_work waits for the rest.
    report_finish_failures(finisher->collect());
}

void pgs_base_db::wait_for_deferred_work()
{
    // Goes through table_finisher, so a finisher not yet asked for is made here. When there is
    // none, no failures are reported.
    if (pgs_table_finisher* finisher = table_finisher()) report_finish_failures(finisher->wait());
}

// Works in two passes. The first looks for a lost step while the engine reports the connection
// gone; the second sorts each failure into returned, cancelled by the stop, or reported.
void pgs_base_db::report_finish_failures(std::vector<pgs_finish_failure> failures)
{
    // A step lost with its connection is a failure of its own table, like a refused one,
    // unless the server itself is gone: then the run ends, one message for all.
    for (const auto& f : failures)
        if (f.lost && tk_singleton<pgs_engine>::get_instance()->is_connection_lost()) {
            // Named with the others left undone when the run ends (discard_deferred_indexes).
            for (const auto& g : failures) m_left_undone.push_back(g.failure.table);
            throw pgs_connection_lost_exception(f.failure.text);
        }
    for (const auto& f : failures) {
        // A returned step is kept by its object name for take_returned_steps and is not reported.
        if (f.returned)
            m_returned.push_back(f.failure.object);
        else if (pgs_classify_sqlstate(f.failure.sqlstate) == pgs_failure_class::cancelled && stop_asked()) {
            // The stop cancelled it: not a failure of its own (a stopped run leaves no foreign
            // key of its own, and a rerun builds the keys and indexes the stop left out), but
            // its table is named as left without it (discard_deferred_indexes).
            tk_write_wlog(3, L"%s was cancelled by the stop", f.failure.object.c_str());
            // A cancelled foreign key leaves no table without its key, so only other kinds note
            // their table.
            if (f.failure.kind != udb_failure_kind::foreign_key) note_left_undone(f.failure.table);
        }
        else
            udb_report_failure(f.failure);
    }
}

// Never makes a key early: every key waits for the end of the run.
pgs_key_timing pgs_base_db::create_relationship_early(const pgs_placed_key&, const std::wstring&)
{
    return pgs_key_timing::at_the_end;
}

std::vector<std::wstring> pgs_base_db::take_returned_steps()
{
    std::vector<std::wstring> out;
    // Swapped out, so a second call returns an empty list until more steps come back.
    out.swap(m_returned);
    return out;
}

void pgs_base_db::drop_returnable_steps()
{
    // Handed back with the finisher's next failures (report_finish_failures).
    if (m_finisher) m_finisher->drop_returnable();
}

// Drops again the keys made before a stop, in reverse order of making. For keys made A, then B,
// then the finisher's, the order is B, A, then the finisher's statements. Each key's statements
// run in order and stop at the first that fails. One failure per key is reported, with the fixed
// prefix.
void pgs_base_db::take_back_early_keys()
{
    // The keys made after the last table came after those of the finisher: dropped first.
    std::vector<std::pair<std::wstring, std::vector<std::string>>> made;
    // Swapped out, so each made key is taken back at most once.
    made.swap(m_keys_made);
    std::reverse(made.begin(), made.end());
    if (m_finisher)
        for (auto& [what, sql] : m_finisher->take_back_statements()) made.emplace_back(std::move(what), std::vector{sql});
    const std::string dropped_prefix = "Made before the run stopped, it could not be dropped again: ";
    for (const auto& [what, statements] : made) {
        tk_write_wlog(3, L"%s is dropped again: the run stopped", what.c_str());
        udb_failure failure;
        failure.kind = udb_failure_kind::foreign_key;
        failure.object = what;
        bool dropped = true;
        for (const std::string& sql : statements) {
            dropped = pgs_run_finishing_statement(*this, sql, dropped_prefix, failure);
            if (!dropped) break;
        }
        if (!dropped) udb_report_failure(failure);
    }
}

void pgs_base_db::note_left_undone(const std::wstring& table)
{
    // Each table is kept once; the order of first notice is kept.
    if (std::find(m_left_undone.begin(), m_left_undone.end(), table) == m_left_undone.end())
        m_left_undone.push_back(table);
}

// Empties every queue (deferred indexes, waiting steps, the finisher's work) without throwing and
// returns the tables left without them. The earlier left-undone names come first. Then the
// finisher's and the deferred tables' names are added, each only when not already listed. For left
// {"a"} and more {"b", "a"} the result is {"a", "b"}.
std::vector<std::wstring> pgs_base_db::discard_deferred_indexes() noexcept
{
    std::vector<std::wstring> left = std::exchange(m_left_undone, {});
    std::vector<std::wstring> more;
    if (m_finisher) more = m_finisher->abandon();
    for (const deferred_indexes& d : m_deferred) more.push_back(d.table->get_table_name());
    m_deferred.clear();
    m_after_indexes.clear();
    for (std::wstring& table : more)
        if (std::find(left.begin(), left.end(), table) == left.end()) left.push_back(std::move(table));
    return left;
}

pgs_table_finisher* pgs_base_db::table_finisher()
{
    // m_finisher_started makes make_table_finisher run at most once, even when it gives null. A
    // null finisher means every step runs on this session from then on.
    if (!m_finisher_started) {
        m_finisher_started = true;
        m_finisher = make_table_finisher();
    }
    return m_finisher.get();
}

void pgs_base_db::complete_table(const std::vector<std::wstring>& statements, const std::wstring& table,
                                 const std::wstring& what, const std::wstring&)
{
    std::wstring sql;
    // Every statement ends with ";\n" and all go as one text: {"A", "B"} becomes "A;\nB;\n". The
    // fourth parameter is not used here.
    for (const std::wstring& statement : statements) sql += statement + L";\n";
    udb_failure failure;
    failure.kind = udb_failure_kind::column;
    failure.table = table;
    failure.object = what;
    // Reported outside the handlers: an Abort chosen in the report leaves at once.
    if (!pgs_run_finishing_statement(*this, tk_unicode_to_utf8(sql), std::string(), failure))
        udb_report_failure(failure);
}

void pgs_base_db::run_after_rows(pgs_finish_step step)
{
    // With a finisher the step is submitted as a batch of one, and any failure comes back through
    // collect or wait.
    if (pgs_table_finisher* finisher = table_finisher()) {
        std::vector<pgs_finish_step> steps;
        steps.push_back(std::move(step));
        finisher->submit(std::move(steps));
        return;
    }
    udb_failure failure;
    failure.kind = step.kind;
    failure.table = step.table;
    failure.object = step.what;
    // Reported outside the handlers: an Abort chosen in the report leaves at once.
    if (!pgs_run_finishing_statement(*this, step.sql, step.failure_prefix, failure)) udb_report_failure(failure);
}

// Splits at the first dot only, so "sales.orders" gives schema "sales" and table "orders", and
// "a.b.c" gives schema "a" and table "b.c". A name with no dot goes to "public". The full name is
// added to table_names on each call, with no check for repeats, and returned.
std::wstring pgs_base_db::add_full_name1(const std::wstring& name)
{
    tk_write_wlog(2, L"pgs_base_db::add_full_name1(%s)", name.c_str());
    tk_write_log(2, "is_case_sens=%d", int(case_sensitive));
    std::wstring schema, table;
    auto dot = name.find(L'.');
    if (dot != std::wstring::npos) {
        tk_write_log(2, "Got schema.table form");
        schema = name.substr(0, dot);
        table = name.substr(dot + 1);
    } else {
        tk_write_log(2, "Got 'pure' table form");
        schema = L"public";
        table = name;
    }
    std::wstring full = schema + L"." + table;
    tk_write_wlog(2, L"tables.push_back(full_tab_name=%s)", full.c_str());
    table_names.push_back(full);
    tk_write_wlog(1, L"sname=%s, tname=%s", schema.c_str(), table.c_str());
    return full;
}

std::wstring pgs_base_db::get_full_name(const std::wstring& name)
{
    tk_write_wlog(1, L"pgs_base_db::get_full_name(%s)", name.c_str());
    // Only looks for a dot; the name is neither folded nor quoted, so "Orders" becomes
    // "public.Orders".
    if (name.find(L'.') != std::wstring::npos) return name;
    return L"public." + name;
}

std::wstring pgs_base_db::make_safe_tname(const std::wstring& table, const std::wstring& schema)
{
    tk_write_wlog(1, L"pgs_base_db::make_safe_tname(%s,%s)", table.c_str(), schema.c_str());
    // An empty schema gives the bare table name, not "public.".
    if (schema.empty()) return table;
    return schema + L"." + table;
}

std::wstring pgs_base_db::get_safe_name(const std::wstring& name) const
{
    tk_write_wlog(1, L"pgs_base_db::get_safe_name(%s)", name.c_str());
    // The schema is made explicit only for an unquoted name with no dot. A quoted name keeps
    // whatever schema given_table_name read from it.
    pgs_written_name table = given_table_name(name);
    // The schema quoted too: the same text whatever the search path says.
    if (!table.quoted && name.find(L'.') == std::wstring::npos) table.name.schema = L"public";
    return pgs_quote(table);
}

pgs_written_name pgs_base_db::given_table_name(const std::wstring& text)
{
    tk_write_wlog(1, L"pgs_base_db::given_table_name(%s)", text.c_str());
    // Reads by the engine's current case sensitivity, as is_case_sens_now does for every name
    // here.
    return pgs_read_table_name(text, is_case_sens_now());
}

std::wstring pgs_base_db::quote_table_name(const std::wstring& name) const
{
    return pgs_quote(given_table_name(name));
}

// Writes one equality term of a key condition for a row's key value. A binary column takes its
// value as hex: lower-cased and without a leading "0x", so "0xAB12" gives
// col=decode('ab12','hex'). Any other value is compared as a quoted literal, followed by a space.
std::wstring pgs_base_db::key_condition_term(const t_ftd& column, const std::wstring& value) const
{
    std::wstring term = pgs_quote_identifier(std::wstring_view(column.name));
    if (udb_is_binary_kind(column.vartype)) {
        std::wstring hex = tk_to_lower(value);
        if (hex.starts_with(L"0x")) hex.erase(0, 2);
        term += L"=decode(" + pgs_quote_literal(std::wstring_view(hex)) + L",'hex')";
    } else {
        term += L"=" + pgs_quote_literal(std::wstring_view(value)) + L" ";
    }
    return term;
}

namespace {

bool is_white(wchar_t c)
{
    // Only these four characters count as white space for rules and trimming.
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

std::wstring trim_white(const std::wstring& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && is_white(text[b])) ++b;
    while (e > b && is_white(text[e - 1])) --e;
    return text.substr(b, e - b);
}

}  // namespace

// Rewrites a view's text by the run's view names. `maps_case` is passed through and set by
// pgs_view_text.
std::wstring pgs_base_db::refine_view_in(const std::wstring& definition, bool* maps_case) const
{
    tk_write_wlog(2, L"pgs_base_db::refine_view_in(%s)", definition.c_str());
    return pgs_view_text(definition, m_view_names.get(), is_case_sens_now(), maps_case);
}

std::wstring pgs_base_db::make_one_name(const std::wstring& name)
{
    // The name is read under the engine's case rule and then quoted as one identifier.
    return pgs_quote_identifier(std::wstring_view(pgs_one_name_of(name, is_case_sens_now())));
}

// Looks first for the exact table key. Failing that, it takes the first map whose key matches the
// table as given, or matches once both carry a schema. For example, the key "public.Orders" is
// found for "orders" when names are not case-sensitive. The field is then matched exactly, else
// without regard to case, whatever the case rule. The pointer returned points into names_map.
const std::wstring* pgs_base_db::find_mapped_field(const std::wstring& table, const std::wstring& field) const
{
    tk_write_wlog(1, L"udb_names_map::get_fn_mapped_name(%s,%s)", table.c_str(), field.c_str());
    const auto& maps = names_map.get_fn_maps();
    const udb_names_map::name_map* fields = nullptr;
    if (auto it = maps.find(table); it != maps.end()) fields = &it->second;
    if (!fields) {
        // The table creation records its map under the name it was given, folded unless
        // names are case-sensitive; the key names the table with or without "public.".
        const bool cs = is_case_sens_now();
        const std::wstring full = get_full_name(table);
        auto same = [&](const std::wstring& a, const std::wstring& b) {
            return cs ? a == b : tk_equal_no_case(a, b);
        };
        for (const auto& [key, map] : maps) {
            if (same(key, table) || same(get_full_name(key), full)) {
                fields = &map;
                break;
            }
        }
    }
    if (!fields) {
        tk_write_wlog(1, L"Table '%s' not found", table.c_str());
        return nullptr;
    }
    auto f = fields->find(field);
    if (f == fields->end()) {
        f = std::find_if(fields->begin(), fields->end(),
                         [&](const auto& pair) { return tk_equal_no_case(pair.first, field); });
        if (f == fields->end()) return nullptr;
    }
    tk_write_wlog(1, L"Got mapped name: %s", f->second.c_str());
    return &f->second;
}

// The map is recorded under its listed name. A relation, when given, is remembered as listed that
// way, so lookups by relation find the same map.
void pgs_base_db::add_column_map(const std::wstring& listed, const pgs_qualified_name* relation,
                                 const udb_names_map::name_map& fields)
{
    names_map.add_fn_map(listed, fields);
    if (relation) m_listed_as[*relation] = listed;
}

const std::wstring* pgs_base_db::find_mapped_field(const pgs_qualified_name& relation, const std::wstring& field) const
{
    const auto listed = m_listed_as.find(relation);
    // A relation never registered is looked up by its schema.name text, which then goes through
    // the name-based search.
    return find_mapped_field(listed != m_listed_as.end() ? listed->second : make_safe_tname(relation.name, relation.schema),
                             field);
}

std::wstring pgs_base_db::get_mapped_field(const pgs_qualified_name& relation, const std::wstring& field) const
{
    const std::wstring* mapped = find_mapped_field(relation, field);
    return mapped ? *mapped : field;
}

std::wstring pgs_base_db::get_mapped_field_sql(const pgs_qualified_name& relation, const std::wstring& field) const
{
    // A mapped name is folded by the case rule before quoting. An unmapped field goes through
    // make_one_name, as the source's own text.
    if (const std::wstring* mapped = find_mapped_field(relation, field))
        return pgs_quote_identifier(std::wstring_view(pgs_fold_name(*mapped, is_case_sens_now())));
    return make_one_name(field);
}

std::wstring pgs_base_db::get_mapped_field(const std::wstring& table, const std::wstring& field) const
{
    const std::wstring* mapped = find_mapped_field(table, field);
    return mapped ? *mapped : field;
}

std::wstring pgs_base_db::get_mapped_field_sql(const std::wstring& table, const std::wstring& field) const
{
    // A renamed field is a name value (folded when the table was made, unless a script's table
    // keeps the names it has); any other is the source's own text.
    if (const std::wstring* mapped = find_mapped_field(table, field))
        return pgs_quote_identifier(std::wstring_view(pgs_fold_name(*mapped, is_case_sens_now())));
    return make_one_name(field);
}

// Accepts only a rule made of letters, underscores and white space, trimmed at both ends. "ON
// DELETE CASCADE" passes; any digit, quote or semicolon throws, naming the key. An empty rule
// gives an empty string.
std::wstring pgs_base_db::checked_fk_rule(const udb_relationship& key)
{
    std::wstring rule = trim_white(key.rule);
    for (wchar_t c : rule) {
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || is_white(c)))
            throw pgs_exception("Cannot create foreign key '" + tk_unicode_to_utf8(key.name) + "': the rule '" +
                                tk_unicode_to_utf8(key.rule) + "' is not made of key words");
    }
    return rule;
}

// Writes an ALTER TABLE ... ADD FOREIGN KEY statement with the mapped column names of both sides
// in key order. For key fk_1 on (a) referring to (id) with rule "ON DELETE CASCADE", it reads
// ALTER TABLE child ADD CONSTRAINT fk_1 FOREIGN KEY(a) REFERENCES parent(id) ON DELETE CASCADE. A
// key without a name gets no CONSTRAINT clause.
std::wstring pgs_base_db::make_fk_statement(const pgs_placed_key& placed, const std::wstring& rule) const
{
    const udb_relationship& key = placed.key;
    std::wstring sql = L"ALTER TABLE " + pgs_quote(placed.child) + L" ADD";
    if (!key.name.empty()) sql += L" CONSTRAINT " + make_one_name(key.name);
    sql += L" FOREIGN KEY(";
    for (std::size_t i = 0; i < key.fk_flds.size(); ++i) {
        if (i) sql += L", ";
        sql += get_mapped_field_sql(placed.child_listed, key.fk_flds[i]);
    }
    sql += L") REFERENCES " + pgs_quote(placed.parent) + L"(";
    for (std::size_t i = 0; i < key.pk_flds.size(); ++i) {
        if (i) sql += L", ";
        sql += get_mapped_field_sql(placed.parent_listed, key.pk_flds[i]);
    }
    sql += L")";
    if (!rule.empty()) sql += L" " + rule;
    return sql;
}

// Gives an SQL condition that is true when the child already has this foreign key. The catalog
// must hold it under the kept key name, with the same parent, the same columns in the same order
// on both sides, and the delete and update actions the rule asks for.
std::wstring pgs_base_db::same_key_there(const pgs_placed_key& placed) const
{
    const udb_relationship& key = placed.key;
    const bool cs = is_case_sens_now();
    auto literal = [](const std::wstring& text) { return pgs_quote_literal(std::wstring_view(text)); };
    // The columns as the statement names them (get_mapped_field_sql), as the catalog keeps them.
    auto names = [&](const std::wstring& listed, const std::vector<std::wstring>& fields) {
        std::wstring list;
        for (const std::wstring& field : fields) {
            const std::wstring* mapped = find_mapped_field(listed, field);
            // Folded and cut as the server keeps identifiers, so the text compares equal to
            // pg_attribute's attname.
            const std::wstring name = mapped ? pgs_fold_name(*mapped, cs) : pgs_one_name_of(field, cs);
            list += (list.empty() ? L"" : L", ") + literal(pgs_truncate_identifier(name));
        }
        return L"ARRAY[" + list + L"]::text[]";
    };
    auto columns_of = [](const wchar_t* numbers, const wchar_t* relation) {
        // WITH ORDINALITY keeps the key's column order, so the same columns in another order do
        // not count as the same key.
        return std::wstring(L"ARRAY(SELECT a.attname::text FROM unnest(k.") + numbers +
               L") WITH ORDINALITY u(n, o) JOIN pg_catalog.pg_attribute a ON a.attrelid = k." + relation +
               L" AND a.attnum = u.n ORDER BY u.o)";
    };
    return L"EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.contype = 'f' AND k.conrelid = to_regclass(" +
           literal(pgs_quote(placed.child)) + L") AND k.conname = " +
           literal(pgs_kept_key_name(key.name, cs)) +
           L" AND k.confrelid = to_regclass(" + literal(pgs_quote(placed.parent)) + L") AND " +
           columns_of(L"conkey", L"conrelid") + L" = " + names(placed.child_listed, key.fk_flds) + L" AND " +
           columns_of(L"confkey", L"confrelid") + L" = " + names(placed.parent_listed, key.pk_flds) +
           L" AND k.confdeltype = '" + wchar_t(pgs_referential_code(key.rule, "ON DELETE")) +
           L"' AND k.confupdtype = '" + wchar_t(pgs_referential_code(key.rule, "ON UPDATE")) + L"')";
}

pgs_placed_key pgs_base_db::placed_by_names_map(const udb_relationship& key, bool exact) const
{
    // Both table names come from the names map, so a renamed table is found under its destination
    // name. Child and parent are then read from those names.
    pgs_placed_key placed{key, names_map.get_tn_mapped_name(key.table, exact),
                          names_map.get_tn_mapped_name(key.ref_table, exact), {}, {}};
    placed.child = given_table_name(placed.child_listed).name;
    placed.parent = given_table_name(placed.parent_listed).name;
    return placed;
}

// For increment 1, start 1 and both bounds 0 this gives CREATE SEQUENCE IF NOT EXISTS name
// INCREMENT 1 START 1. IF NOT EXISTS leaves a sequence already there as it is.
std::wstring pgs_base_db::make_sequence_statement(const udb_sequence& s)
{
    std::wstring sql = L"CREATE SEQUENCE IF NOT EXISTS " + pgs_quote(given_table_name(s.name)) + L" INCREMENT " +
                       std::to_wstring(s.increment) + L" START " + std::to_wstring(s.start);
    // A record whose bounds were never given has both at 0, which no sequence can have.
    if (s.minimum != 0 || s.maximum != 0)
        sql += L" MINVALUE " + std::to_wstring(s.minimum) + L" MAXVALUE " + std::to_wstring(s.maximum);
    if (s.cycle) sql += L" CYCLE";
    return sql;
}

void pgs_base_db::set_view_names(std::unique_ptr<pgs_view_names> names)
{
    m_view_names = std::move(names);
}

void pgs_base_db::throw_if_session_gone(const pgs_exception& e) const
{
    // Only a live pgs_database can lose its session; any other kind of this class returns at once.
    if (!dynamic_cast<const pgs_database*>(this)) return;
    pgs_engine* engine = tk_singleton<pgs_engine>::get_instance();
    // Throws only when the failure came after the server itself was lost, as the engine reports
    // it.
    if (pgs_server_gone_after(e, [&] { return engine && engine->is_connection_lost(); }))
        throw pgs_connection_lost_exception(e.what());
}

void pgs_base_db::create_views_by_query(const udb_view_list& list)
{
    const bool case_sens = is_case_sens_now();
    std::vector<std::wstring> names;
    names.reserve(list.size());
    for (const auto& v : list) names.push_back(v.first);
    // Seeded with every view's source name, so a name given to one view is not given to another.
    pgs_tn_validator validator(names, {});
    // Views beside their tables in another schema: the names of a view's text are looked up
    // there first while the views are made (a view keeps what its names resolved to).
    const bool own_schema = !m_view_schema.empty() && !tk_equal_no_case(m_view_schema, L"public");
    const std::wstring schema = pgs_fold_name(own_schema ? m_view_schema : std::wstring(L"public"), case_sens);
    // Set only for a schema other than "public"; the guard below resets it on every way out,
    // including a throw.
    if (own_schema) query(L"SET search_path TO " + pgs_quote_identifier(std::wstring_view(schema)) + L", public");
    struct reset_path {
        pgs_base_db* db;
        bool active;
        ~reset_path()
        {
            if (!active) return;
            // A failing reset is only logged, since the guard runs during unwinding as well.
            try {
                db->query(L"RESET search_path");
            } catch (...) {
                tk_write_log(3, "Cannot reset the search path after the views");
            }
        }
    } reset{this, own_schema};
    // Names as the server keeps them. A view never replaces one made before it by this run,
    // nor a table of the run or of the PostGIS extension: CREATE OR REPLACE would.
    std::vector<std::wstring> made;
    // The name as the server keeps it: folded by the case rule, then cut to the identifier length.
    auto kept_as = [&](const std::wstring& name) { return pgs_truncate_identifier(pgs_fold_name(name, case_sens)); };
    auto taken = [&](const std::wstring& name) {
        const std::wstring kept = kept_as(name);
        if (std::find(made.begin(), made.end(), kept) != made.end()) return true;
        // An index or key of the run's tables holds its name in the same name space.
        if (const pgs_in_validator* indexes = pgs_in_validator::try_instance(); indexes && indexes->is_run_index(kept))
            return true;
        // With no view names, only the PostGIS extension's relations count as taken in the schema.
        return m_view_names ? m_view_names->is_taken(schema, kept) : pgs_is_extension_relation(schema, kept);
    };
    // The name the run planned for a view (left to it ahead of every index), where nothing the
    // run made holds it; else one given here.
    auto view_name = [&](const std::wstring& view) {
        // The planned name is used only when nothing holds it. It is then entered into the
        // validator so that later names avoid it; otherwise the validator makes a new one.
        if (m_view_names)
            if (const auto planned = m_view_names->given.find(view);
                planned != m_view_names->given.end() && !taken(planned->second)) {
                validator.add_existing_name(planned->second);
                return planned->second;
            }
        return validator.next_view_name(view, taken);
    };
    // Counts only views made by this call.
    m_views_made = 0;
    std::vector<std::wstring> listed;
    for (const auto& v : list) listed.push_back(kept_as(v.first));
    // `at` is raised before use, so listed.begin() + at starts at the view after this one: the
    // views still to come in the run.
    std::size_t at = 0;
    for (const auto& [view, definition] : list) {
        ++at;
        // A run that stops makes no further view.
        if (stop_asked()) break;
        const std::wstring label = L"View '" + view + L"'";
        udb_failure failure;
        try {
            tk_write_wlog(2, L"Processing '%s'", view.c_str());
            tk_write_wlog(2, L"\t'%s'", definition.c_str());
            // A query: SELECT, (SELECT ...) or WITH ... SELECT.
            if (!is_select_query(definition) && udb_view_reader(definition).main_scope() < 0) {
                tk_write_log(2, "Skip non-select query");
                continue;
            }
            const std::wstring new_name = view_name(view);
            if (new_name != view) {
                tk_write_wlog(2, L"udb_names_map::add_tn_mapping(%s,%s)", view.c_str(), new_name.c_str());
                // A renamed view is entered into the table-name map so that later lookups of its
                // source name find the new one.
                add_tn_mapping(view, new_name);
            }
            bool maps_case = false;
            const std::wstring view_sql =
                pgs_quote_qualified_name(std::wstring_view(schema), std::wstring_view(pgs_fold_name(new_name, case_sens)));
            const std::wstring sql =
                L"CREATE OR REPLACE VIEW " + view_sql + L" AS " + refine_view_in(definition, &maps_case);
            // Set only for the send, so view_statement_body knows which view it is making and
            // which views come after it; it is cleared right after.
            m_view_in_turn = {schema, kept_as(new_name), std::vector<std::wstring>(listed.begin() + at, listed.end())};
            send_view(sql, label, maps_case);
            m_view_in_turn = {};
            // Only views listed for invoker rights get them, after the view is made.
            if (std::find(m_invoker_views.begin(), m_invoker_views.end(), view) != m_invoker_views.end())
                give_invoker_rights(view_sql, view, label);
            ++m_views_made;
            made.push_back(kept_as(new_name));
            if (m_view_names) {
                // The views after it read it under its destination name.
                pgs_view_names::relation r;
                r.source = view;
                r.schema = schema;
                r.name = kept_as(new_name);
                r.is_view = true;
                // Outputs whose folded name is cut to fit are recorded so the run can tell of
                // them.
                r.outputs_known = pgs_view_outputs(definition, r.outputs);
                for (const std::wstring& output : r.outputs) {
                    const std::wstring folded = pgs_fold_name(output, case_sens);
                    if (const std::wstring kept = pgs_truncate_identifier(folded); kept != folded)
                        m_view_names->cut_columns.push_back({view, output, kept});
                }
                pgs_view_output_kinds(definition, m_view_names.get(), is_case_sens_now(), r);
                if (!r.compared_text.empty()) m_view_names->compared_texts.emplace_back(view, r.compared_text);
                m_view_names->add(std::move(r));
                if (new_name != view) m_view_names->renamed.emplace_back(view, new_name);
            }
            // Skips the failure report below for a view that was made.
            continue;
        } catch (const pgs_connection_lost_exception&) {
            // Rethrown ahead of the other handlers, so a lost server ends the run instead of
            // failing one view.
            throw;
        } catch (const pgs_exception& e) {
            throw_if_session_gone(e);
            // The stop cancelled it: the run ends as stopped, with nothing of its own to say.
            if (pgs_classify_failure(e) == pgs_failure_class::cancelled && stop_asked()) break;
            failure = pgs_failure_of(udb_failure_kind::view, std::wstring(), label, e);
        } catch (const tk_exception& e) {
            // Its own level: a script that cannot be written is not a view's error.
            failure = udb_failure_of(udb_failure_kind::view, std::wstring(), label, e);
        } catch (const pqxx::pqxx_exception&) {
            const pgs_exception e = pgs_exception::from_current();
            throw_if_session_gone(e);
            if (pgs_classify_failure(e) == pgs_failure_class::cancelled && stop_asked()) break;
            failure = pgs_failure_of(udb_failure_kind::view, std::wstring(), label, e);
        } catch (const std::exception& e) {
            failure = udb_failure_of(udb_failure_kind::view, std::wstring(), label, tk_exception(e.what(), 0));
        }
        // Reported outside the handlers: the user's Abort (tk_final_exception) leaves at once.
        tk_write_log(2, "Error while creating view:\n%s\n", failure.text.c_str());
        note_left_out(label, failure.text);
        udb_report_failure(failure);
    }
}

// Sets security_invoker on a view already made. A refusal is reported as a column failure of the
// view: the view stays, reading its tables with its owner's rights.
void pgs_base_db::give_invoker_rights(const std::wstring& view_sql, const std::wstring& view, const std::wstring& label)
{
    const std::string lost = "its SQL SECURITY INVOKER is not carried, and it reads its tables with the rights of its "
                             "owner: ";
    std::optional<pgs_exception> refused;
    try {
        send_guarded(L"ALTER VIEW " + view_sql + L" SET (security_invoker = true)",
                     L"The SQL SECURITY INVOKER of view '" + view + L"'");
        return;
    } catch (const pgs_connection_lost_exception&) {
        throw;
    } catch (const pqxx::pqxx_exception&) {
        refused = pgs_exception::from_current(lost);
    } catch (const pgs_exception&) {
        refused = pgs_exception::from_current(lost);
    }
    // A refusal that came from a lost server throws here instead of being reported.
    throw_if_session_gone(*refused);
    // Reported outside the handlers: the user's Abort leaves at once.
    udb_report_failure(pgs_failure_of(udb_failure_kind::column, std::wstring(), label, *refused));
}

// Returns the body of a PL/pgSQL block that runs the statement. Outside a view's making it is only
// the EXECUTE. For a view, a refusal for invalid_table_definition leads to the view of that name
// being dropped, made again and given back its kept properties. If some view that is not among
// this run's later views reads it, the block raises instead.
std::wstring pgs_base_db::view_statement_body(const std::wstring& statement) const
{
    // Dollar-quoted, so the statement's own quotes need no escaping.
    const std::wstring run = L"EXECUTE " + pgs_dollar_quote(statement) + L";";
    if (m_view_in_turn.name.empty()) return run;
    const std::wstring view = pgs_quote_literal(std::wstring_view(pgs_quote_qualified_name(
        std::wstring_view(m_view_in_turn.schema), std::wstring_view(m_view_in_turn.name))));
    // One schema per later view, so the two arrays pair up element by element in unnest($2, $3).
    std::vector<std::wstring> schemas(m_view_in_turn.later.size(), m_view_in_turn.schema);
    const std::wstring arrays = tk_utf8_to_unicode(pgs_quote_literal(std::string_view(pgs_text_array(schemas)))) +
                                L"::text[], " +
                                tk_utf8_to_unicode(pgs_quote_literal(std::string_view(pgs_text_array(m_view_in_turn.later)))) +
                                L"::text[]";
    auto sql_text = [](const char* text) { return pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(text))); };
    // A view of its name whose columns differ (an earlier run's, made before the source's view
    // changed) cannot be replaced: it is dropped and made anew, keeping its owner, privileges
    // and comments, with the views of this run made after it that read it. A view of anything
    // else that reads it keeps it as it was.
    return L"DECLARE\r\nquindrel_t regclass;\r\nquindrel_owner name;\r\nquindrel_acl aclitem[];\r\n"
           L"quindrel_comment text;\r\nquindrel_columns text[];\r\nquindrel_column_acls text[];\r\n"
           L"quindrel_column_comments text[];\r\nquindrel_settings jsonb;\r\nquindrel_after_indexes text;\r\n"
           L"quindrel_blocking text;\r\nquindrel_along text;\r\n" +
           tk_utf8_to_unicode(pgs_keep_properties_variables) + L"BEGIN\r\n" + run +
           L"\r\nEXCEPTION WHEN invalid_table_definition THEN\r\nquindrel_t := to_regclass(" + view + L");\r\n"
           L"EXECUTE 'SELECT string_agg(format(''view %I.%I'', d.nspname, d.relname), '', '') FILTER (WHERE NOT "
           L"d.later), string_agg(format(''%I.%I'', d.nspname, d.relname), '', '') FILTER (WHERE d.later) FROM "
           L"(SELECT v.nspname, v.relname, (v.nspname::text, v.relname::text) IN (SELECT * FROM unnest($2, $3)) AS "
           L"later FROM (' || " + sql_text(pgs_reading_views_sql) +
           L" || ') AS v) AS d' INTO quindrel_blocking, quindrel_along USING quindrel_t::oid, " + arrays + L";\r\n"
           L"IF quindrel_blocking IS NOT NULL THEN\r\nRAISE EXCEPTION 'a view of its name with other columns is "
           L"there, and % reads it: it was left as it was', quindrel_blocking;\r\nEND IF;\r\n"
           L"EXECUTE 'SELECT k.* FROM (' || " + sql_text(pgs_kept_properties_sql) +
           L" || ') AS k' INTO quindrel_owner, quindrel_acl, quindrel_comment, quindrel_columns, quindrel_column_acls, "
           L"quindrel_column_comments, quindrel_settings, quindrel_after_indexes USING quindrel_t::oid;\r\n"
           L"EXECUTE 'DROP VIEW ' || quindrel_t::text || coalesce(', ' || quindrel_along, '');\r\n" + run +
           L"\r\nquindrel_t := to_regclass(" + view + L");\r\n" + tk_utf8_to_unicode(pgs_keep_properties_body) +
           L"END;";
}

// The base class only sends the statement; the two labels are not used here.
void pgs_base_db::send_guarded(const std::wstring& statement, const std::wstring&, const std::wstring&)
{
    query(statement);
}

void pgs_base_db::send_view(const std::wstring& statement, const std::wstring& what, bool)
{
    // `what` becomes the label; the case flag is not used here.
    send_guarded(statement, what);
}

// Does nothing in this class.
void pgs_base_db::note_left_out(const std::wstring&, const std::string&) {}

std::size_t pgs_base_db::write_indexes(pgs_indexes_initializer& indexes)
{
    // Returns whatever count build_indexes gives for this database.
    return indexes.build_indexes(*this);
}
