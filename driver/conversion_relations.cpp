#include "driver/conversion_relations.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <queue>
#include <set>
#include <unordered_map>

#include "SQL/sql_exception.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_failure.h"
#include "pg_target/pgs_base_db.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_validators.h"
#include "pg_target/pgs_view_text.h"
#include "UDB/udb_view_text.h"

namespace {

std::wstring key_label(const udb_relationship& key, const std::wstring& table)
{
    return L"Foreign key '" + key.name + L"' of table '" + table + L"'";
}

// A source column under the name the user's changes give it; false when they leave it out.
bool mutated_column(const pgs_table_mutator* mutator, const std::wstring& column, std::wstring& out)
{
    out = column;
    if (!mutator) return true;
    const pgs_field_mutator* fm = mutator->get_field_mutator(column);
    if (!fm) return true;
    if (fm->get_status() == udb_mutators::deleted) return false;
    out = fm->get_new_name();
    return true;
}

// A key left out: reported and counted (kind foreign_key), with the server's SQLSTATE and
// statement where a refusal of the destination is the reason.
void report_left_out(const std::wstring& table, const std::wstring& label, const tk_exception& e, std::uint64_t& failed)
{
    ++failed;
    tk_write_wlog(3, L"%s was not created", label.c_str());
    udb_failure f = udb_failure_of(udb_failure_kind::foreign_key, table, label, e);
    if (const auto* pg = dynamic_cast<const pgs_exception*>(&e)) f = pgs_failure_of(f.kind, table, label, *pg);
    udb_report_failure(f);
}

}  // namespace

void conversion_relations::add_table(const std::wstring& source, const std::wstring& dest,
                                     const pgs_qualified_name& there, const pgs_table_mutator* mutator,
                                     bool with_keys, const udb_schema& columns)
{
    m_by_name.emplace(source, m_tables.size());  // the first stays, as find() takes it
    m_tables.push_back({source, dest, there, mutator, with_keys, columns});
}

void conversion_relations::set_source_tables(const std::vector<std::wstring>& names,
                                             std::function<table_elsewhere(const std::wstring&)> dest_of)
{
    m_source_tables.insert(names.begin(), names.end());
    m_dest_of = std::move(dest_of);
}

const conversion_relations::table* conversion_relations::find(const std::wstring& source) const
{
    // The source's own spelling first; then ignoring case, as a server that folds table
    // names may write a reference.
    for (const table& t : m_tables)
        if (t.source == source) return &t;
    // A source table of that very name that the run does not convert is the one meant.
    if (m_source_tables.count(source)) return nullptr;
    for (const table& t : m_tables)
        if (tk_equal_no_case(t.source, source)) return &t;
    return nullptr;
}

const conversion_relations::table* conversion_relations::find_for_good(const std::wstring& source) const
{
    if (auto it = m_by_name.find(source); it != m_by_name.end()) return &m_tables[it->second];
    // A table of that very name still to come would be the one found at the end; one equal to
    // it but for case comes after the one found now.
    if (m_planned.count(source)) return nullptr;
    return find(source);
}

udb_relationship conversion_relations::mapped_key(const udb_relationship& key, const table& child,
                                                  const table& parent, std::wstring& missing)
{
    // Schema-qualified, so the destination's table map (keyed by bare names) cannot turn
    // a name into that of another table equal to it but for case.
    udb_relationship mapped(key.name, key.second_name, pgs_base_db::get_full_name(child.dest),
                            pgs_base_db::get_full_name(parent.dest), {}, {}, key.rule);
    missing.clear();
    for (const std::wstring& c : key.fk_flds) {
        std::wstring m;
        if (!mutated_column(child.mutator, c, m)) missing = c;
        mapped.fk_flds.push_back(m);
    }
    for (const std::wstring& c : key.pk_flds) {
        std::wstring m;
        if (!mutated_column(parent.mutator, c, m)) missing = c;
        mapped.pk_flds.push_back(m);
    }
    return mapped;
}

bool conversion_relations::in_one_cycle(const std::wstring& a, const std::wstring& b) const
{
    for (const std::vector<std::wstring>& cycle : m_cycles)
        if (std::find(cycle.begin(), cycle.end(), a) != cycle.end() &&
            std::find(cycle.begin(), cycle.end(), b) != cycle.end())
            return true;
    return false;
}

void conversion_relations::allow_early_keys(std::vector<std::wstring> planned,
                                            std::vector<std::vector<std::wstring>> cycles)
{
    m_early_allowed = true;
    for (std::wstring& name : planned) {
        m_planned_folded.insert(tk_to_lower(name));
        m_planned.insert(std::move(name));
    }
    m_cycles = std::move(cycles);
}

void conversion_relations::table_finished(const std::wstring& source)
{
    if (auto it = m_by_name.find(source); it != m_by_name.end()) m_tables[it->second].finished = true;
}

std::size_t conversion_relations::create_ready_keys(const std::vector<udb_relationship>& source_keys,
                                                    pgs_destination& dest)
{
    if (!m_early_allowed) return 0;
    for (; m_keys_read < source_keys.size(); ++m_keys_read) m_undecided.push_back(m_keys_read);
    std::size_t handed = 0;
    std::set<key_id> seen;  // a table read twice gives its keys twice: the first decides
    std::vector<std::size_t> still;
    for (std::size_t at : m_undecided) {
        const udb_relationship& key = source_keys[at];
        // Decided: false while the key may still go early, true once it never will (or went).
        const bool decided = [&] {
            const table* child = find_for_good(key.table);
            if (!child) return !m_planned.count(key.table) && !m_planned_folded.count(tk_to_lower(key.table));
            if (!child->with_keys) return true;
            if (!child->finished) return false;
            const key_id id(child->source, key.name);
            if (m_handed_over.count(id) || m_at_the_end.count(id)) return true;
            if (!seen.insert(id).second) return false;  // its first listing waits
            const table* parent = find_for_good(key.ref_table);
            if (!parent) {
                // Still to come, or never (create_keys reports it).
                if (m_planned.count(key.ref_table) || m_planned_folded.count(tk_to_lower(key.ref_table))) return false;
                m_at_the_end.insert(id);
                return true;
            }
            // A table left alone, or a circle of tables: after the last table, as ever.
            if (!parent->with_keys || (parent != child && in_one_cycle(child->source, parent->source))) {
                m_at_the_end.insert(id);
                return true;
            }
            if (!parent->finished) return false;
            std::wstring missing;
            const udb_relationship mapped = mapped_key(key, *child, *parent, missing);
            bool rule_taken = true;
            try {
                pgs_base_db::checked_fk_rule(mapped);
            } catch (const pgs_exception&) {
                rule_taken = false;
            }
            if (!missing.empty() || !rule_taken) {
                m_at_the_end.insert(id);  // reported there, in its turn
                return true;
            }
            const std::wstring label = key_label(mapped, mapped.table);
            switch (dest.create_relationship_early({mapped, mapped.table, mapped.ref_table, child->there, parent->there},
                                                   label)) {
            case pgs_key_timing::handed_over:
                m_handed_over.emplace(id, label);
                ++handed;
                return true;
            case pgs_key_timing::not_yet:
                return false;
            case pgs_key_timing::at_the_end:
                break;
            }
            m_at_the_end.insert(id);
            return true;
        }();
        if (!decided) still.push_back(at);
    }
    m_undecided = std::move(still);
    return handed;
}

std::vector<std::wstring> conversion_relations::tables_with_keys_to_come(
    const std::vector<udb_relationship>& source_keys) const
{
    std::vector<std::wstring> tables;
    if (m_keys_taken_up) return tables;
    for (const udb_relationship& key : source_keys) {
        const table* child = find(key.table);
        if (!child || !child->with_keys || m_handed_over.count(key_id(child->source, key.name))) continue;
        if (std::find(tables.begin(), tables.end(), child->dest) == tables.end()) tables.push_back(child->dest);
    }
    return tables;
}

std::uint64_t conversion_relations::create_keys(const std::vector<udb_relationship>& source_keys,
                                                pgs_destination& dest, const std::function<bool()>& stopped)
{
    tk_write_log(2, "conversion_relations::create_keys(%d)", static_cast<int>(source_keys.size()));
    // From here on the destination names what a lost server leaves of these keys.
    m_keys_taken_up = true;
    // A key handed back undone (its connection broke, the server stayed) is created here.
    for (const std::wstring& label : dest.take_returned_steps())
        for (auto it = m_handed_over.begin(); it != m_handed_over.end();)
            it = it->second == label ? m_handed_over.erase(it) : std::next(it);

    std::uint64_t failed = 0;

    std::vector<pgs_named_key> named;
    std::vector<key_id> seen;  // a table read twice gives its keys twice
    for (const udb_relationship& key : source_keys) {
        const table* child = find(key.table);
        if (!child || !child->with_keys) continue;
        if (std::find(seen.begin(), seen.end(), key_id(child->source, key.name)) != seen.end()) continue;
        seen.emplace_back(child->source, key.name);
        m_taken_up.emplace(tk_to_lower(pgs_base_db::get_full_name(child->dest)), tk_to_lower(key.name));
        // Created beside the rows (or reported there, as below).
        if (m_handed_over.count(key_id(child->source, key.name))) continue;

        const std::wstring label = key_label(key, child->source);
        const table* parent = find(key.ref_table);
        std::optional<pgs_named_key> made = parent ? key_to_make(key, *child, *parent, label, failed)
                                                   : key_to_table_left_out(key, *child, dest, label, failed);
        if (made) named.push_back(std::move(*made));
    }
    return failed + dest.create_foreign_keys(named, stopped);
}

std::optional<pgs_named_key> conversion_relations::key_to_make(const udb_relationship& key, const table& child,
                                                               const table& parent, const std::wstring& label,
                                                               std::uint64_t& failed)
{
    std::wstring missing;
    udb_relationship mapped = mapped_key(key, child, parent, missing);
    if (!missing.empty()) {
        report_left_out(child.source, label,
                        tk_exception(L"Its column '" + missing + L"' was left out; the key was not created.", 0), failed);
        return std::nullopt;
    }
    try {
        // Checked before anything is written, so a script never holds half a list.
        pgs_base_db::checked_fk_rule(mapped);
    } catch (const pgs_exception& e) {
        report_left_out(child.source, label, e, failed);
        return std::nullopt;
    }
    std::wstring what = key_label(mapped, mapped.table);
    return pgs_named_key{std::move(mapped), std::move(what), child.there, parent.there};
}

std::optional<pgs_named_key> conversion_relations::key_to_table_left_out(const udb_relationship& key,
                                                                         const table& child, pgs_destination& dest,
                                                                         const std::wstring& label,
                                                                         std::uint64_t& failed)
{
    // A table merged into may have the key already, made by an earlier run that converted both
    // tables: it stands, and nothing is left out. Where another source table's name differs
    // from the parent's only in case, the key there may refer to either: it is reported.
    const bool one_of_its_name =
        std::count_if(m_source_tables.begin(), m_source_tables.end(),
                      [&](const std::wstring& t) { return tk_equal_no_case(t, key.ref_table); }) <= 1;
    if (one_of_its_name && m_dest_of) {
        const table_elsewhere elsewhere = m_dest_of(key.ref_table);
        bool stands = false, parent_there = false;
        try {
            stands = dest.has_foreign_key(child.there, child.dest, key.name, elsewhere.there);
            parent_there = !stands && dest.may_hold_table(elsewhere.there);
        } catch (const pgs_exception& e) {
            report_left_out(child.source, label, e, failed);
            return std::nullopt;
        }
        if (stands) {
            tk_write_wlog(3, L"%s already exists", label.c_str());
            return std::nullopt;
        }
        if (parent_there) {
            const table parent{key.ref_table, elsewhere.there.schema + L"." + elsewhere.name, elsewhere.there,
                               elsewhere.mutator, false, udb_schema()};
            // Its columns under the names the table there has (a name the server could not take
            // got another when the table was made), read once for all keys to it.
            try {
                if (elsewhere.columns && m_named_there.insert(key.ref_table).second)
                    dest.name_columns_there(parent.there, parent.dest, elsewhere.columns(), udb_indexes());
            } catch (const tk_exception& e) {
                m_named_there.erase(key.ref_table);
                if (const auto* my = dynamic_cast<const sql_exception*>(&e); my && my->is_connection_lost()) throw;
                report_left_out(child.source, label, e, failed);
                return std::nullopt;
            }
            return key_to_make(key, child, parent, label, failed);
        }
    }
    report_left_out(child.source, label,
                    tk_exception(L"The referenced table '" + key.ref_table + L"' was not converted; the key was not created.", 0),
                    failed);
    return std::nullopt;
}

bool conversion_relations::took_up_key(const std::wstring& table, const std::wstring& name) const
{
    return m_taken_up.count({tk_to_lower(table), tk_to_lower(name)}) != 0;
}

bool conversion_relations::is_source_key(const std::vector<udb_relationship>& source_keys, const std::wstring& table,
                                         const std::wstring& name) const
{
    for (const udb_relationship& key : source_keys) {
        const conversion_relations::table* child = find(key.table);
        if (child && child->with_keys && tk_equal_no_case(key.name, name) &&
            tk_equal_no_case(pgs_base_db::get_full_name(child->dest), table))
            return true;
    }
    return false;
}

namespace {

// parents[i]: the positions of the tables table i refers to (references matched by name,
// exactly first, then ignoring case; to itself and to tables not listed left out).
std::vector<std::vector<std::size_t>> parents_of(const std::vector<std::wstring>& tables,
                                                 const std::vector<std::pair<std::wstring, std::wstring>>& references)
{
    const std::size_t n = tables.size();
    std::unordered_map<std::wstring, std::size_t> exact, folded;
    for (std::size_t i = n; i-- > 0;) {
        exact[tables[i]] = i;
        folded[tk_to_lower(tables[i])] = i;
    }
    auto position = [&](const std::wstring& name) -> std::ptrdiff_t {
        if (auto it = exact.find(name); it != exact.end()) return static_cast<std::ptrdiff_t>(it->second);
        if (auto it = folded.find(tk_to_lower(name)); it != folded.end()) return static_cast<std::ptrdiff_t>(it->second);
        return -1;
    };
    std::vector<std::vector<std::size_t>> parents(n);
    for (const auto& [child, parent] : references) {
        const std::ptrdiff_t c = position(child), p = position(parent);
        if (c < 0 || p < 0 || c == p) continue;
        parents[std::size_t(c)].push_back(std::size_t(p));
    }
    return parents;
}

// Tables that refer to each other in a circle load as one group (strongly connected
// components, found without recursion so a long chain of references cannot exhaust the
// stack): the group of each table; `groups` gets their number.
std::vector<std::size_t> circle_groups(const std::vector<std::vector<std::size_t>>& parents, std::size_t& groups)
{
    const std::size_t n = parents.size();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> index(n, none), low(n, 0), group(n, none), open;
    std::vector<bool> is_open(n, false);
    std::size_t counter = 0;
    groups = 0;
    for (std::size_t root = 0; root < n; ++root) {
        if (index[root] != none) continue;
        std::vector<std::pair<std::size_t, std::size_t>> walk{{root, 0}};  // (table, next parent)
        index[root] = low[root] = counter++;
        open.push_back(root);
        is_open[root] = true;
        while (!walk.empty()) {
            const std::size_t v = walk.back().first;
            const std::size_t next = walk.back().second;
            if (next < parents[v].size()) {
                ++walk.back().second;
                const std::size_t w = parents[v][next];
                if (index[w] == none) {
                    index[w] = low[w] = counter++;
                    open.push_back(w);
                    is_open[w] = true;
                    walk.emplace_back(w, 0);
                } else if (is_open[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            if (low[v] == index[v]) {
                std::size_t w;
                do {
                    w = open.back();
                    open.pop_back();
                    is_open[w] = false;
                    group[w] = groups;
                } while (w != v);
                ++groups;
            }
            walk.pop_back();
            if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[v]);
        }
    }
    return group;
}

}  // namespace

std::vector<std::size_t> conversion_relations::load_order(
    const std::vector<std::wstring>& tables, const std::vector<std::pair<std::wstring, std::wstring>>& references,
    std::vector<std::vector<std::wstring>>& cycles)
{
    const std::size_t n = tables.size();
    const std::vector<std::vector<std::size_t>> parents = parents_of(tables, references);
    std::size_t groups = 0;
    const std::vector<std::size_t> group = circle_groups(parents, groups);

    std::vector<std::vector<std::size_t>> members(groups), children(groups);
    std::vector<std::size_t> waiting(groups, 0);  // references to other groups not loaded yet
    for (std::size_t v = 0; v < n; ++v) members[group[v]].push_back(v);  // ascending: the given order
    for (std::size_t v = 0; v < n; ++v)
        for (std::size_t p : parents[v])
            if (group[p] != group[v]) {
                children[group[p]].push_back(group[v]);
                ++waiting[group[v]];
            }
    // Of the groups whose parents are all loaded, the one listed first goes next.
    using entry = std::pair<std::size_t, std::size_t>;  // (first table's position, group)
    std::priority_queue<entry, std::vector<entry>, std::greater<entry>> ready;
    auto make_ready = [&](std::size_t g) { ready.emplace(members[g].front(), g); };
    for (std::size_t g = 0; g < groups; ++g)
        if (waiting[g] == 0) make_ready(g);
    std::vector<std::size_t> order;
    order.reserve(n);
    while (!ready.empty()) {
        const std::size_t g = ready.top().second;
        ready.pop();
        order.insert(order.end(), members[g].begin(), members[g].end());
        if (members[g].size() > 1) {
            cycles.emplace_back();
            for (std::size_t v : members[g]) cycles.back().push_back(tables[v]);
        }
        for (std::size_t c : children[g])
            if (--waiting[c] == 0) make_ready(c);
    }
    return order;
}

udb_view_list conversion_relations::views_to_convert(const udb_view_list& source_views, bool all,
                                                     const udb_view_list& selected,
                                                     const std::function<bool(const std::wstring&)>& server_takes)
{
    if (all) return source_views;
    auto named = [&](std::wstring_view name) {
        auto same = std::find_if(source_views.begin(), source_views.end(),
                                 [&](const udb_view& v) { return v.first == name; });
        if (same != source_views.end()) return same;
        // On a server that keeps the case V_OTHER is not v_other: the one view of the name in
        // another case only where the server itself reads the spelling as a view.
        for (auto it = source_views.begin(); it != source_views.end(); ++it) {
            if (!tk_equal_no_case(it->first, name)) continue;
            if (same != source_views.end()) return source_views.end();  // which one was meant cannot be told
            same = it;
        }
        if (same == source_views.end() || !server_takes || !server_takes(std::wstring(name)))
            return source_views.end();
        return same;
    };
    udb_view_list out;
    for (const udb_view& view : selected) {
        auto same = named(view.first);
        // A blank that begins a hand-written line is a slip more often than a part of the
        // name: the name without it, where the source has no view of the name as written.
        if (same == source_views.end() && tk_trim_view(view.first).size() != view.first.size())
            same = named(tk_trim_view(view.first));
        const bool twice = std::any_of(out.begin(), out.end(), [&](const udb_view& v) {
            return v.first == (same != source_views.end() ? same->first : view.first);
        });
        if (twice) continue;
        out.push_back(same != source_views.end() ? *same : view);
    }
    return out;
}

udb_view_list conversion_relations::in_dependency_order(const udb_view_list& views)
{
    const std::size_t n = views.size();
    // reads[i][j]: view i reads view j (a table of its FROM clauses has j's name).
    std::vector<std::vector<bool>> reads(n, std::vector<bool>(n, false));
    for (std::size_t i = 0; i < n; ++i) {
        const udb_view_reader reader(views[i].second);
        for (const udb_view_name& name : reader.names()) {
            if (name.role != udb_name_role::table || name.parts.size() != 1) continue;
            for (std::size_t j = 0; j < n; ++j)
                if (i != j && reader.part(name, 0) == views[j].first) reads[i][j] = true;
        }
    }

    udb_view_list out;
    out.reserve(n);
    std::vector<bool> placed(n, false);
    while (out.size() < n) {
        bool progress = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (placed[i]) continue;
            bool ready = true;
            for (std::size_t j = 0; j < n && ready; ++j)
                if (reads[i][j] && !placed[j]) ready = false;
            if (!ready) continue;
            placed[i] = true;
            out.push_back(views[i]);
            progress = true;
        }
        if (!progress) {
            // A cycle (not possible in a real source): the rest in their own order.
            for (std::size_t i = 0; i < n; ++i)
                if (!placed[i]) out.push_back(views[i]);
            break;
        }
    }
    return out;
}

udb_view_list conversion_relations::views_made_again(const udb_view_list& views, const std::vector<std::wstring>& tables)
{
    // What each view reads: the single names of its FROM clauses that are not its own common
    // table expressions; a name with a database before it can never be read.
    struct reads {
        std::vector<std::wstring> names;
        bool other_database = false;
    };
    std::vector<reads> read(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        const udb_view_reader reader(views[i].second);
        for (const udb_view_name& name : reader.names()) {
            if (name.role != udb_name_role::table) continue;
            if (name.parts.size() != 1) {
                read[i].other_database = true;
                continue;
            }
            const std::wstring& first = reader.part(name, 0);
            const bool cte = std::any_of(reader.scopes().begin(), reader.scopes().end(), [&](const udb_view_scope& s) {
                return std::any_of(s.ctes.begin(), s.ctes.end(),
                                   [&](const auto& c) { return tk_equal_no_case(c.first, first); });
            });
            if (!cte) read[i].names.push_back(first);
        }
    }
    // Names are matched as the views' names are found when they are made: ignoring case too.
    const auto among = [](const std::wstring& name, const std::vector<std::wstring>& list) {
        return std::any_of(list.begin(), list.end(), [&](const std::wstring& n) { return tk_equal_no_case(n, name); });
    };
    std::vector<bool> kept(views.size(), true);
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<std::wstring> kept_views;
        for (std::size_t i = 0; i < views.size(); ++i)
            if (kept[i]) kept_views.push_back(views[i].first);
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (!kept[i]) continue;
            const bool readable = !read[i].other_database &&
                                  std::all_of(read[i].names.begin(), read[i].names.end(), [&](const std::wstring& n) {
                                      return among(n, tables) || among(n, kept_views);
                                  });
            if (!readable) {
                kept[i] = false;
                changed = true;
            }
        }
    }
    udb_view_list out;
    for (std::size_t i = 0; i < views.size(); ++i)
        if (kept[i]) out.push_back(views[i]);
    return out;
}

std::unique_ptr<pgs_view_names> conversion_relations::view_names(const pgs_destination& dest, bool case_sens) const
{
    auto names = std::make_unique<pgs_view_names>();
    const udb_names_map::field_maps& recorded = dest.names_map().get_fn_maps();
    for (const table& t : m_tables) {
        pgs_view_names::relation r;
        r.source = t.source;
        r.schema = pgs_truncate_identifier(t.there.schema);
        r.name = pgs_truncate_identifier(t.there.name);
        r.mutator = t.mutator;
        // The column names the table's creation recorded (under the name it was given);
        // a table the run found in place got them from an earlier run by the same rules.
        auto it = recorded.find(pgs_fold_name(t.dest, case_sens));
        if (it == recorded.end()) it = recorded.find(t.dest);
        r.columns = it != recorded.end() ? it->second : pgs_column_names_of(t.columns, case_sens);
        add_column_kinds(r, t.columns, t.mutator);
        names->add(std::move(r));
    }
    return names;
}

void conversion_relations::add_column_kinds(pgs_view_names::relation& r, const udb_schema& columns,
                                            const pgs_table_mutator* mutator)
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const t_ftd& c = columns[i];
        const pgs_field_mutator* fm = mutator ? mutator->get_field_mutator(c.name) : nullptr;
        const std::wstring name = fm ? fm->get_new_name() : c.name;
        if (c.vartype == VT_DATE) r.dates.push_back(name);
        if (c.sorts_by_place) r.by_place.push_back(name);
        if (fm) continue;  // its type is the user's
        if (c.vartype == VT_DATE && c.scale <= 0) r.whole_seconds.push_back(name);
        if (c.vartype == VT_DATE && (c.dw_reserved & 3) == udb_subtype::date_only) r.days.push_back(name);
        if (c.vartype == VT_DATE && (c.dw_reserved & 3) == udb_subtype::time_only) r.times.push_back(name);
        if (c.vartype != VT_DATE && (c.dw_reserved & udb_subtype::bit)) r.bits.push_back(name);
        else if (c.vartype == VT_BSTR) r.texts.push_back(name);
        else if (udb_is_binary_kind(c.vartype)) r.binaries.push_back(name);
        if (c.is_year) r.years.push_back(name);
        if (c.fits_a_float) r.within_floats.push_back(name);
        if (c.fixed_decimals && (c.vartype == VT_R4 || c.vartype == VT_R8)) r.fixed_decimals.push_back(name);
        if (c.vartype == VT_UI4 || c.vartype == VT_UINT) r.unsigned_ints.push_back(name);
        if (c.zerofill_width != 0) r.zerofill.emplace_back(name, c.zerofill_width);
        if (c.vartype == VT_BSTR && !pgs_view_is_utf8(c.charset)) r.charsets.emplace_back(name, c.charset);
        if (c.vartype == VT_BSTR && c.compares_by_characters && pgs_view_is_utf8(c.charset))
            r.exact_texts.push_back(name);
        switch (c.vartype) {
        case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT:
        case VT_I8:
            r.integers.push_back(name);
            r.exact.emplace_back(name, 0);
            break;
        case VT_UI8: r.exact.emplace_back(name, 0); break;
        case VT_R4: r.singles.push_back(name); break;
        case VT_R8: r.doubles.push_back(name); break;
        case VT_DECIMAL: case VT_CY: r.exact.emplace_back(name, c.scale); break;
        default: break;
        }
    }
}
