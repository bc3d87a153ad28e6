/*
 * Each non-virtual member of pgs_destination forwards its call to the pgs_base_db that m_db refers
 * to. That database is bound once, through the protected constructor a derived class calls, and it
 * must outlive the destination. Name lookups cast m_db to const, so they reach the base's const
 * getters.
 */
#include "pg_target/pgs_destination.h"

#include <string>

#include "pg_target/pgs_base_db.h"
#include "pg_target/pgs_quote.h"
#include "TK/tk_strings.h"

// What the live database and the script do alike: their common base does it.

pgs_destination::pgs_destination(pgs_base_db& db) : m_db(db) {}

// m_db is only a reference, so destroying the destination leaves the database it names untouched.
pgs_destination::~pgs_destination() = default;

// The check is moved into the base database, which asks it before each view and key.
void pgs_destination::set_stop_check(std::function<bool()> stopped) { m_db.set_stop_check(std::move(stopped)); }

void pgs_destination::set_indexes_after_rows(bool on) { m_db.set_indexes_after_rows(on); }

void pgs_destination::set_client_encoding(const std::wstring& name)
{
    // The name goes in as an SQL literal, so "LATIN1" gives set client_encoding to 'LATIN1'. The
    // text is built in UTF-8 and widened for query().
    std::string statement = "set client_encoding to ";
    pgs_append_literal(statement, std::wstring_view(name));
    m_db.query(tk_utf8_to_unicode(statement));
}

const std::vector<std::wstring>& pgs_destination::table_names() const
{
    // The cast makes the call go through the const face of m_db, so reading the list cannot change
    // the database.
    return static_cast<const pgs_base_db&>(m_db).get_table_names();
}

void pgs_destination::add_tn_mapping(const std::wstring& old_name, const std::wstring& new_name)
{
    m_db.add_tn_mapping(old_name, new_name);
}

const udb_names_map& pgs_destination::names_map() const { return static_cast<const pgs_base_db&>(m_db).get_names_map(); }

void pgs_destination::create_schema(const std::wstring& schema) { m_db.create_schema(schema); }

// The table list holds texts, compared as the database compares names (folded when names are
// not case-sensitive): the relation's own text finds what the run's text found.
bool pgs_destination::has_table(const pgs_qualified_name& table) const
{
    // make_safe_tname forms the same text from the relation's name and schema that the table list
    // holds, so the lookup compares like with like.
    return m_db.is_table_exist(pgs_base_db::make_safe_tname(table.name, table.schema));
}
void pgs_destination::set_made_on_overwritten(pgs_made_on_table made) { m_db.set_made_on_overwritten(std::move(made)); }

void pgs_destination::build_deferred_indexes() { m_db.build_deferred_indexes(); }

void pgs_destination::wait_for_deferred_work() { m_db.wait_for_deferred_work(); }

// Because this is noexcept, an exception thrown by the base's discard_deferred_indexes calls
// std::terminate instead of propagating.
std::vector<std::wstring> pgs_destination::discard_deferred_indexes() noexcept
{
    return m_db.discard_deferred_indexes();
}

void pgs_destination::run_after_rows(pgs_finish_step step) { m_db.run_after_rows(std::move(step)); }

pgs_spatial_types pgs_destination::spatial_types() { return m_db.spatial_types(); }

void pgs_destination::drop_returnable_steps() { m_db.drop_returnable_steps(); }

void pgs_destination::take_back_early_keys() { m_db.take_back_early_keys(); }

pgs_key_timing pgs_destination::create_relationship_early(const pgs_placed_key& key, const std::wstring& what)
{
    return m_db.create_relationship_early(key, what);
}

std::vector<std::wstring> pgs_destination::take_returned_steps() { return m_db.take_returned_steps(); }

void pgs_destination::set_view_schema(std::wstring schema) { m_db.set_view_schema(std::move(schema)); }

void pgs_destination::set_view_names(std::unique_ptr<pgs_view_names> names) { m_db.set_view_names(std::move(names)); }

void pgs_destination::set_invoker_views(std::vector<std::wstring> views) { m_db.set_invoker_views(std::move(views)); }

const pgs_view_names* pgs_destination::view_names() const { return m_db.view_names(); }

void pgs_destination::create_views(const udb_view_list& views) { m_db.create_views(views); }

std::size_t pgs_destination::views_made() const { return m_db.views_made(); }
