#include "pg_target/pgs_view_context.h"

#include <algorithm>

#include "TK/tk_strings.h"
#include "pg_target/pgs_mutator.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_table_builder.h"
#include "pg_target/pgs_validators.h"
#include "pg_target/pgs_view_rules.h"

// ---- pgs_view_names ---------------------------------------------------------------------------

void pgs_view_names::add(relation r)
{
    m_relations.push_back(std::move(r));
}

const pgs_view_names::relation* pgs_view_names::find(const std::wstring& source, bool& ambiguous) const
{
    ambiguous = false;
    // The latest entry of a name wins: a view made after a table of its name reads that view.
    for (auto it = m_relations.rbegin(); it != m_relations.rend(); ++it)
        if (it->source == source) return &*it;
    const relation* found = nullptr;
    for (const relation& r : m_relations) {
        if (!tk_equal_no_case(r.source, source)) continue;
        if (found && found->source != r.source) {
            ambiguous = true;
            return nullptr;
        }
        found = &r;
    }
    return found;
}

bool pgs_view_names::is_taken(const std::wstring& schema, const std::wstring& name) const
{
    if (pgs_is_extension_relation(schema, name)) return true;
    return std::any_of(m_relations.begin(), m_relations.end(),
                       [&](const relation& r) { return r.schema == schema && r.name == name; });
}

udb_names_map::name_map pgs_column_names_of(const udb_schema& columns, bool case_sens)
{
    // The steps of creating a table, live or in a script: names the server refuses are made
    // safe first, then the CREATE TABLE builder settles the final names.
    udb_schema renamed(1);
    std::vector<std::wstring> original_names;
    pgs_fn_validator validator(columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        t_ftd column = columns[i];
        original_names.push_back(column.name);
        column.name = validator.next_column_name(column.name);
        renamed.add_column(std::move(column));
    }
    const udb_indexes no_indexes;
    pgs_ddl_settings settings;
    settings.case_sens = case_sens;
    // Only its columns are asked for: the table is a stand-in, named as a value.
    const pgs_schema_initializer builder(pgs_qualified_name{std::wstring(), L"t"}, L"t", renamed, no_indexes, settings,
                                         &original_names);
    return builder.get_column_map();
}

// ---- resolving the names of a view's text ------------------------------------------------------

namespace {

constexpr std::size_t npos = pgs_view_npos;

// The block whose select list names the columns of `scope` (the first of its UNION).
const udb_view_scope& naming_scope(const std::vector<udb_view_scope>& scopes, int scope)
{
    const udb_view_scope& s = scopes[static_cast<std::size_t>(scope)];
    return s.union_first >= 0 ? scopes[static_cast<std::size_t>(s.union_first)] : s;
}

bool has_output(const udb_view_scope& s, const std::wstring& column)
{
    return std::any_of(s.outputs.begin(), s.outputs.end(),
                       [&](const std::wstring& o) { return tk_equal_no_case(o, column); });
}

}  // namespace

std::wstring pgs_view_context::folded(const std::wstring& name) const
{
    return pgs_fold_name(name, m_case_sens);
}

std::wstring pgs_view_context::quoted(const std::wstring& name) const
{
    return pgs_quote_identifier(std::wstring_view(folded(name)));
}

// The entries of every block's FROM clause, their table names written as the destination's.
void pgs_view_context::sources()
{
    const auto& scopes = m_reader.scopes();
    m_entries.resize(scopes.size());
    for (std::size_t s = 0; s < scopes.size(); ++s) {
        for (const udb_view_source& src : scopes[s].sources) {
            pgs_view_source e;
            if (src.name >= 0) {
                const udb_view_name& n = m_reader.names()[static_cast<std::size_t>(src.name)];
                table_entry(n, scopes[s], e);
            } else {
                e.block = src.derived;
                e.known = src.derived >= 0;
            }
            if (src.alias >= 0) {
                const udb_view_name& a = m_reader.names()[static_cast<std::size_t>(src.alias)];
                e.key = m_reader.part(a, 0);
                e.qualifier = output_of(a.parts[0]);
                if (is_symbol(next(a.parts[0]), L'(')) e.own_names = true;
            }
            if (e.label.empty()) e.label = e.key;
            m_entries[s].push_back(std::move(e));
        }
    }
}

void pgs_view_context::table_entry(const udb_view_name& n, const udb_view_scope& scope, pgs_view_source& e)
{
    const std::wstring& first = m_reader.part(n, 0);
    e.key = m_reader.part(n, n.parts.size() - 1);
    e.label = e.key;
    e.qualifier = output_of(n.parts.back());
    if (n.parts.size() > 1) {
        if (m_names) pgs_view_refuse(L"it reads '" + first + L"." + e.key + L"' of another database");
        return;
    }
    for (const auto& [cte, block] : scope.ctes) {
        if (!tk_equal_no_case(cte, first)) continue;
        e.block = block;
        e.known = block >= 0;
        // WITH c(a, b) AS (...): the list names the columns.
        for (const udb_view_name& o : m_reader.names())
            if (o.role == udb_name_role::output && o.clause == udb_clause::none &&
                tk_equal_no_case(tokens()[o.parts[0]].value, cte) && is_symbol(next(o.parts[0]), L'('))
                e.own_names = true;
        return;
    }
    if (!m_names) return;
    bool ambiguous = false;
    e.relation = m_names->find(first, ambiguous);
    if (!e.relation) {
        if (ambiguous) pgs_view_refuse(L"it reads '" + first + L"', which names several converted tables but for case");
        pgs_view_refuse(L"it reads '" + first + L"', which this conversion does not create");
    }
    e.known = true;
    put(n.parts[0],
        pgs_quote_qualified_name(std::wstring_view(e.relation->schema), std::wstring_view(e.relation->name)));
    e.qualifier = pgs_quote_identifier(std::wstring_view(e.relation->name));
}

// The destination name of column `column` of the entry.
pgs_view_probe pgs_view_context::probe(const pgs_view_source& e, const std::wstring& column, std::wstring& dest,
                                       std::wstring* key) const
{
    dest = folded(column);
    if (key) key->clear();
    if (e.relation && !e.relation->is_view) {
        const pgs_view_names::relation& r = *e.relation;
        std::wstring name = column;
        if (r.mutator) {
            const pgs_field_mutator* fm = r.mutator->get_field_mutator(column);
            if (!fm) {
                for (const auto& [source, mutator] : r.mutator->get_field_mutators())
                    if (tk_equal_no_case(source, column)) fm = mutator.get();
            }
            if (fm && fm->get_status() == udb_mutators::deleted) return pgs_view_probe::left_out;
            if (fm) name = fm->get_new_name();
        }
        auto it = r.columns.find(name);
        if (it == r.columns.end())
            it = std::find_if(r.columns.begin(), r.columns.end(),
                              [&](const auto& pair) { return tk_equal_no_case(pair.first, name); });
        if (it == r.columns.end()) return pgs_view_probe::absent;
        dest = it->second;
        if (key) *key = it->first;
        return pgs_view_probe::found;
    }
    if (e.relation && e.relation->is_view) {
        if (!e.relation->outputs_known) return pgs_view_probe::found;
        const auto it = std::find_if(e.relation->outputs.begin(), e.relation->outputs.end(),
                                     [&](const std::wstring& o) { return tk_equal_no_case(o, column); });
        if (it == e.relation->outputs.end()) return pgs_view_probe::absent;
        if (key) *key = *it;
        return pgs_view_probe::found;
    }
    if (e.block >= 0) {
        if (e.own_names) return pgs_view_probe::found;  // WITH c(a, b), (...) x(a, b): the list names them
        const udb_view_scope& s = naming_scope(m_reader.scopes(), e.block);
        if (!s.outputs_known || has_output(s, column)) return pgs_view_probe::found;
        return pgs_view_probe::absent;
    }
    // Nothing is known of it (no names given, a recursive expression's own name): as written.
    return pgs_view_probe::found;
}

std::wstring pgs_view_context::column_of(const pgs_view_source& e, const std::wstring& column) const
{
    std::wstring dest;
    switch (probe(e, column, dest)) {
    case pgs_view_probe::found: return dest;
    case pgs_view_probe::left_out:
        pgs_view_refuse(L"its column '" + e.label + L"." + column + L"' was left out of the conversion");
    case pgs_view_probe::absent: break;
    }
    if (!m_names && !e.known) return dest;
    pgs_view_refuse(L"'" + e.label + L"' has no column '" + column + L"' in the destination");
}

const pgs_view_source* pgs_view_context::entry_named(int scope, const std::wstring& key) const
{
    for (int s = scope; s >= 0; s = m_reader.scopes()[static_cast<std::size_t>(s)].parent) {
        const auto& list = m_entries[static_cast<std::size_t>(s)];
        for (const pgs_view_source& e : list)
            if (e.key == key) return &e;
        const pgs_view_source* found = nullptr;
        for (const pgs_view_source& e : list) {
            if (!tk_equal_no_case(e.key, key)) continue;
            if (found) pgs_view_refuse(L"it is not clear which of its tables '" + key + L"' names");
            found = &e;
        }
        if (found) return found;
    }
    return nullptr;
}

// The destination name of a column named without its table; false to leave it as written.
bool pgs_view_context::unqualified(const udb_view_name& n, const std::wstring& column, bool bare,
                                   std::wstring& dest) const
{
    const auto& scopes = m_reader.scopes();
    if (n.scope < 0) return false;
    const udb_view_scope& own = scopes[static_cast<std::size_t>(n.scope)];
    // ORDER BY reads the result columns first, GROUP BY and HAVING the tables first.
    if (n.clause == udb_clause::order_by && has_output(own, column)) return false;
    for (int s = n.scope; s >= 0; s = scopes[static_cast<std::size_t>(s)].parent) {
        bool any = false, left_out = false, several = false;
        std::wstring first;
        for (const pgs_view_source& e : m_entries[static_cast<std::size_t>(s)]) {
            std::wstring d;
            const pgs_view_probe r = probe(e, column, d);
            if (r == pgs_view_probe::absent) continue;
            if (r == pgs_view_probe::left_out) {
                left_out = true;
                continue;
            }
            if (any && d != first) several = true;
            if (!any) first = d;
            any = true;
        }
        if (left_out && !bare) pgs_view_refuse(L"its column '" + column + L"' was left out of the conversion");
        if (several) pgs_view_refuse(L"its column '" + column + L"' may belong to several tables with other names");
        if (any) {
            dest = first;
            return true;
        }
    }
    // GROUP BY and HAVING may name a result column too.
    const bool may_name_output = n.clause == udb_clause::group_by || n.clause == udb_clause::having;
    if ((may_name_output && has_output(own, column)) || !m_names) return false;
    // DATE '2024-01-31', TIMESTAMP '...': the word is the literal's type, which PostgreSQL reads alike.
    const std::size_t after = next(n.parts.back());
    if (bare && after != npos && tokens()[after].kind == udb_token_kind::string) return false;
    pgs_view_refuse(L"no table it reads has a column '" + column + L"' in the destination");
}

bool pgs_view_context::renamed_columns(int scope) const
{
    if (scope < 0) return false;
    for (const pgs_view_source& e : m_entries[static_cast<std::size_t>(scope)]) {
        if (!e.relation || e.relation->is_view) continue;
        if (e.relation->mutator && !e.relation->mutator->get_field_mutators().empty()) return true;
        for (const auto& [source, dest] : e.relation->columns)
            if (dest != folded(source)) return true;
    }
    return false;
}

// The tables' columns the column name n may read: each table and the column's name there
// (as the keys of its names map).
std::vector<std::pair<const pgs_view_names::relation*, std::wstring>> pgs_view_context::table_columns(
    const udb_view_name& n) const
{
    std::vector<std::pair<const pgs_view_names::relation*, std::wstring>> found;
    if (n.scope < 0) return found;
    const std::wstring& column = tokens()[n.parts.back()].value;
    std::wstring dest, key;
    auto add = [&](const pgs_view_source& e) {
        if (e.kinds) {
            const auto& outputs = naming_scope(m_reader.scopes(), e.block).outputs;
            const auto it = std::find_if(outputs.begin(), outputs.end(),
                                         [&](const std::wstring& o) { return tk_equal_no_case(o, column); });
            if (it != outputs.end()) found.emplace_back(e.kinds, *it);
            return;
        }
        if (probe(e, column, dest, &key) == pgs_view_probe::found && !key.empty()) found.emplace_back(e.relation, key);
    };
    if (n.parts.size() == 2) {
        if (const pgs_view_source* e = entry_named(n.scope, m_reader.part(n, 0))) add(*e);
    } else if (n.parts.size() == 1) {
        for (int s = n.scope; s >= 0 && found.empty(); s = m_reader.scopes()[static_cast<std::size_t>(s)].parent)
            for (const pgs_view_source& e : m_entries[static_cast<std::size_t>(s)]) add(e);
    }
    return found;
}

// Whether any of the tables the column name n may read lists it in its column list.
bool pgs_view_context::reads_any(const udb_view_name& n, pgs_view_column_list list) const
{
    for (const auto& [r, key] : table_columns(n))
        if (std::any_of((r->*list).begin(), (r->*list).end(),
                        [&](const std::wstring& c) { return tk_equal_no_case(c, key); }))
            return true;
    return false;
}

// Whether the column name n reads a table, and every table it may read lists it.
bool pgs_view_context::reads_only(const udb_view_name& n, pgs_view_column_list list) const
{
    const auto found = table_columns(n);
    return !found.empty() && std::all_of(found.begin(), found.end(), [list](const auto& rk) {
        return std::any_of((rk.first->*list).begin(), (rk.first->*list).end(),
                           [&](const std::wstring& c) { return tk_equal_no_case(c, rk.second); });
    });
}

// Whether first..last is the name of a column the list holds (`within`: or holds such a
// column's name anywhere in it).
bool pgs_view_context::reads_column_of(std::size_t first, std::size_t last,
                                       std::vector<std::wstring> pgs_view_names::relation::*list, bool within) const
{
    if (first == npos || last == npos) return false;
    for (const udb_view_name& n : m_reader.names()) {
        if (n.role != udb_name_role::column) continue;
        const bool whole = n.parts.front() == first && n.parts.back() == last;
        const bool inside = within && n.parts.front() >= first && n.parts.back() <= last;
        if ((whole || inside) && reads_any(n, list)) return true;
    }
    return false;
}

// Whether first..last is just the name of a table's date or time column.
bool pgs_view_context::is_date_column(std::size_t first, std::size_t last) const
{
    if (first == npos) return false;
    for (const udb_view_name& n : m_reader.names())
        if (n.role == udb_name_role::column && n.parts.front() == first && n.parts.back() == last)
            return reads_dates(n);
    return false;
}

int pgs_view_context::zerofill_width(std::size_t first, std::size_t last) const
{
    if (first == npos || last == npos) return 0;
    // MIN and MAX keep the column's zeros in MySQL, or not, by the way it computes the groups
    // (CONCAT(MAX(code)) is 00042 grouped by a column without an index, 42 by the primary key).
    if ((is_word(first, L"min") || is_word(first, L"max")) && is_symbol(next(first), L'(') &&
        group_end(next(first)) == last)
        return zerofill_width(next(next(first)), previous(last)) != 0 ? -2 : 0;
    for (const udb_view_name& n : m_reader.names()) {
        if (n.role != udb_name_role::column || n.parts.front() != first || n.parts.back() != last) continue;
        const auto found = table_columns(n);
        if (found.size() != 1) return 0;
        const auto& [r, key] = found.front();
        for (const auto& [name, width] : r->zerofill)
            if (tk_equal_no_case(name, key)) return width;
        // A YEAR is written with its 4 digits alike: the year 0 is 0000 in MySQL's text.
        for (const std::wstring& name : r->years)
            if (tk_equal_no_case(name, key)) return 4;
    }
    return 0;
}

const std::wstring* pgs_view_context::charset_of(std::size_t first, std::size_t last, bool& whole) const
{
    whole = false;
    if (first == npos || last == npos) return nullptr;
    for (const udb_view_name& n : m_reader.names()) {
        if (n.role != udb_name_role::column || n.parts.front() < first || n.parts.back() > last) continue;
        for (const auto& [r, key] : table_columns(n))
            for (const auto& [name, set] : r->charsets)
                if (tk_equal_no_case(name, key)) {
                    whole = n.parts.front() == first && n.parts.back() == last;
                    return &set;
                }
    }
    return nullptr;
}

// Whether the column name n reads only date and time columns of whole seconds.
bool pgs_view_context::reads_whole_seconds(const udb_view_name& n) const
{
    return reads_only(n, &pgs_view_names::relation::whole_seconds);
}

bool pgs_view_context::reads_small_integers(const udb_view_name& n) const
{
    const auto found = table_columns(n);
    return !found.empty() && std::all_of(found.begin(), found.end(), [](const auto& rk) {
        return std::any_of(rk.first->integers.begin(), rk.first->integers.end(),
                           [&](const std::wstring& c) { return tk_equal_no_case(c, rk.second); });
    });
}

// ---- the names written as the destination's ----------------------------------------------------

void pgs_view_columns(pgs_view_context& v)
{
    for (const udb_view_name& n : v.names()) {
        if (n.role == udb_name_role::function && n.parts.size() > 1 && v.run_names())
            pgs_view_refuse(L"it calls a function of another database");
        if (n.role != udb_name_role::column) continue;
        const std::size_t last = n.parts.back();
        const bool star = v.is_symbol(last, L'*');
        if (n.parts.size() >= 3) {
            if (v.run_names()) pgs_view_refuse(L"it names a column of another database");
            continue;
        }
        const std::wstring& column = v.tokens()[last].value;
        std::wstring dest;
        if (n.parts.size() == 2) {
            const std::wstring& key = v.part(n, 0);
            const pgs_view_source* e = v.entry_named(n.scope, key);
            if (!e) {
                if (v.run_names())
                    pgs_view_refuse(L"it names '" + key + L"." + column + L"', but reads no table '" + key + L"'");
                continue;
            }
            dest = star ? std::wstring(L"*") : v.column_of(*e, column);
            // A bare word that keeps its name stays as written (PostgreSQL folds it alike).
            const bool as_written = star || (v.tokens()[last].kind == udb_token_kind::word && dest == v.folded(column));
            v.put(n.parts[0], e->qualifier + L"." +
                                  (as_written ? v.output_of(last) : pgs_quote_identifier(std::wstring_view(dest))));
            v.clear(n.parts[0] + 1, last);
        } else {
            const bool bare = v.tokens()[last].kind == udb_token_kind::word;
            if (!v.unqualified(n, column, bare, dest)) continue;
            if (bare && dest == v.folded(column)) continue;  // a key word may look like a name
            v.put(last, pgs_quote_identifier(std::wstring_view(dest)));
        }
        // A result column keeps its source name when its column was renamed.
        if (n.whole_item && !star && dest != v.folded(column))
            v.put(last, v.output_of(last) + L" AS " + v.quoted(column));
    }
}

void pgs_view_joins(pgs_view_context& v)
{
    for (const udb_view_join& j : v.joins()) {
        const bool straight = v.is_word(j.keyword, L"straight_join");
        if (j.natural) {
            if (v.run_names() && v.renamed_columns(j.scope))
                pgs_view_refuse(L"it joins by NATURAL JOIN over renamed columns");
            continue;
        }
        if (j.outer) continue;  // LEFT/RIGHT JOIN without ON: the server says so
        if (!j.has_condition) {
            // MySQL writes a join without a condition (CROSS JOIN or a comma in the source)
            // as a plain JOIN, which PostgreSQL reads only with ON or USING.
            if (j.modifier != npos && v.is_word(j.modifier, L"inner"))
                v.put(j.modifier, L"cross");
            else if (j.modifier == npos)
                v.put(j.keyword, straight ? L"cross join" : L"cross " + v.tokens()[j.keyword].text);
            else if (straight)
                v.put(j.keyword, L"join");
            continue;
        }
        if (straight) v.put(j.keyword, L"join");
        if (j.modifier != npos && v.is_word(j.modifier, L"cross")) {
            // CROSS JOIN ... ON is MySQL's inner join; PostgreSQL wants it without CROSS.
            v.put(j.modifier, std::wstring());
            if (j.modifier + 1 < v.tokens().size() && v.tokens()[j.modifier + 1].kind == udb_token_kind::space)
                v.put(j.modifier + 1, std::wstring());
        }
    }
}
