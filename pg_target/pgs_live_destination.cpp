#include "pg_target/pgs_live_destination.h"

#include <algorithm>

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_database.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"
#include "pg_target/pgs_recordset.h"
#include "pg_target/pgs_table_finisher.h"
#include "pg_target/pgs_table_catalog.h"
#include "pg_target/pgs_types.h"
#include "pg_target/pgs_validators.h"

namespace {

// SQLSTATE of a constraint whose name the table already has.
constexpr const char* sqlstate_duplicate_object = "42710";

bool server_gone()
{
    pgs_engine* engine = tk_singleton<pgs_engine>::get_instance();
    return engine && engine->is_connection_lost();
}

// A table merged into finds its rows by the unique index there on the source's key columns
// (`key`: positions among `columns`), where it has one, rather than by its own primary key. A
// column there is the one of the source's name as the rows name it (a name PostgreSQL could
// not take as it was, a safe one), found as the rows' INSERT finds it.
void merge_on_source_key(pgs_recordset& live, const udb_schema& columns, const std::vector<std::size_t>& key,
                         const std::vector<std::uint32_t>& prefixes)
{
    const udb_schema& there = live.get_schema();
    if (key.empty()) return;
    std::vector<std::wstring> named;
    pgs_fn_validator validator(columns);
    for (std::size_t i = 0; i < columns.size(); ++i) named.push_back(validator.next_column_name(columns[i].name));
    // Each key column with the part of it the key covers (a key on a prefix: the unique index
    // on that prefix the first run made for it).
    std::vector<std::pair<std::wstring, std::uint32_t>> wanted;
    for (std::size_t k = 0; k < key.size(); ++k) {
        std::size_t c = 0;
        while (c < there.size() && !tk_equal_no_case(there[c].name, named[key[k]])) ++c;
        if (c == there.size()) return;  // the table cannot take the rows: said when the item fails
        wanted.emplace_back(there[c].name, k < prefixes.size() ? prefixes[k] : 0);
    }
    std::sort(wanted.begin(), wanted.end());
    const udb_indexes& indexes = live.get_indexes();
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        if (!indexes[i].unique && !indexes[i].primary) continue;
        std::vector<std::pair<std::wstring, std::uint32_t>> fields;
        for (std::size_t f = 0; f < indexes[i].fields.size(); ++f)
            fields.emplace_back(indexes[i].fields[f], indexes[i].prefix_of(f));
        std::sort(fields.begin(), fields.end());
        if (fields == wanted) {
            live.set_key_pos(static_cast<int>(i));
            live.set_key_keeps_rows_apart(true);
            return;
        }
    }
    // No unique index there on the source's key: the table's own key, as before.
}

// A geometry of the source goes into a bytea column of the table (made so where the database
// has no geometry type, or a table there made so) as its EWKB's bytes: the columns are marked
// for it, found as the rows' names find them.
void take_geometry_as_bytes(pgs_recordset& live, const udb_schema& columns)
{
    udb_schema& there = live.get_schema();
    pgs_fn_validator validator(columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::wstring named = validator.next_column_name(columns[i].name);
        const t_ftd& source = columns[i];
        const auto code = static_cast<std::uint32_t>(source.dw_reserved) & ~pgs_subtype::empty_default;
        if (source.vartype != VT_BSTR || (code != pgs_subtype::geometry && code != pgs_subtype::geography)) continue;
        for (std::size_t c = 0; c < there.size(); ++c)
            if (tk_equal_no_case(there[c].name, named) &&
                (there[c].vartype == VT_BYTE_ARRAY || there[c].vartype == VT_BLOB))
                there[c].dw_reserved = static_cast<std::int32_t>(code);
    }
}

// The rows of one live table: a live recordset, whose refusals (thrown by the call after the
// batch that met them) are kept until taken.
class live_sink final : public pgs_table_sink {
public:
    live_sink(pgs_live_destination& dest, std::unique_ptr<pgs_recordset> rs)
        : m_dest(dest), m_rs(std::move(rs)), m_rows_before(m_rs->get_record_count())
    {
        // The live table's columns carry the catalog's names.
        const udb_schema& there = m_rs->get_schema();
        m_names.reserve(there.size());
        for (std::size_t i = 0; i < there.size(); ++i) m_names.push_back(there[i].name);
    }

    const udb_schema& columns() const override { return m_rs->get_schema(); }
    const std::vector<std::wstring>& column_names() const override { return m_names; }
    std::wstring merge_refusal(const udb_schema& source_columns) const override
    {
        return pgs_merge_refusal(source_columns, m_rs->get_schema(), m_rs->columns_filling_themselves());
    }
    void count_nulls_of(const std::vector<std::size_t>& columns) override { m_rs->count_nulls_of(columns); }

    bool drop_not_null(std::size_t column) override
    {
        // The server waits for the table's lock until no batch of it is open.
        try {
            m_rs->flush_rows();
        } catch (const pgs_rows_rejected_exception& e) {
            keep(e.rows());
        }
        try {
            m_rs->drop_not_null(column);
            return true;
        } catch (const pgs_exception& e) {
            if (pgs_classify_failure(e, server_gone) != pgs_failure_class::refused) throw;
            tk_write_log(3, "%s", e.what());
            return false;
        }
    }

    bool has_row_with_key_of(const udb_record& row, std::vector<std::size_t>* same_there,
                             const std::vector<std::size_t>* replaced) override
    {
        return m_rs->has_row_with_key_of(row, same_there, replaced);
    }

    void append(udb_record& row) override
    {
        try {
            m_rs->append_record(row);
        } catch (const pgs_rows_rejected_exception& e) {
            // Rows of an earlier batch; this row has been written.
            keep(e.rows());
        }
    }

    std::uint64_t rows_given() const noexcept override { return m_rs->append_calls(); }
    std::uint64_t settled_below() const noexcept override
    {
        // A refusal kept and not taken: its row is not settled for the caller.
        std::uint64_t below = m_rs->settled_below();
        for (const pgs_rejected_row& r : m_refused) below = std::min(below, r.record_number);
        return below;
    }
    bool has_refused() const override { return !m_refused.empty(); }

    std::vector<pgs_rejected_row> take_refused() override
    {
        std::vector<pgs_rejected_row> refused = std::exchange(m_refused, {});
        if (refused.empty()) return refused;
        // A refusal the server answered leaves no doubt that it is there; a row lost without
        // an answer (a COMMIT that broke) is asked about.
        const pgs_rows_rejected_exception all(refused);
        if (m_dest.gone_after(all)) throw pgs_connection_lost_exception(all.what());
        return refused;
    }

    pgs_table_result finish() override
    {
        pgs_table_result r;
        try {
            m_rs->flush_rows();
        } catch (const pgs_rows_rejected_exception& e) {
            keep(e.rows());
        }
        r.refused = take_refused();
        r.refused_in_circle = m_rs->take_circle_refused();
        try {
            m_rs->set_sequence_after_rows();
        } catch (const pgs_exception& e) {
            r.sequence_failure = e;
        }
        r.rows_kept = kept();
        r.rows_refused = m_rows_refused;
        r.rows_in_doubt = m_rs->rows_in_doubt();
        r.rows_cancelled = m_rows_cancelled;
        r.nulls = m_rs->nulls_written();
        r.zero_chars = m_rs->zero_chars();
        r.nulls.resize(m_rs->get_schema().size());
        r.rows_with_null_key = m_rs->get_rows_with_null_key();
        const udb_indexes& indexes = m_rs->get_indexes();
        r.without_key = m_rs->get_pk_columns().empty() &&
                        std::none_of(indexes.begin(), indexes.end(), [](const udb_index& i) { return i.unique || i.primary; });
        return r;
    }

    std::uint64_t settle() noexcept override
    {
        // Every row on its way is stored now, or refused (all of them when the destination is
        // gone): the count is then what was committed.
        try {
            m_rs->flush_rows();
        } catch (const std::exception& e) {
            tk_write_log(3, "%s", e.what());
        }
        return kept();
    }

    std::uint64_t rows_in_doubt() const noexcept override { return m_rs->rows_in_doubt(); }

private:
    void keep(const std::vector<pgs_rejected_row>& rows)
    {
        for (const pgs_rejected_row& row : rows) {
            m_rows_refused += row.rows;
            if (pgs_classify_sqlstate(row.sqlstate) == pgs_failure_class::cancelled) m_rows_cancelled += row.rows;
        }
        m_refused.insert(m_refused.end(), rows.begin(), rows.end());
    }
    // The recordset counts the rows it holds (stored, or on their way) less those refused; an
    // existing table's own rows are in the count already.
    std::uint64_t kept() const
    {
        const std::uint64_t now = m_rs->get_record_count();
        return now > m_rows_before ? now - m_rows_before : 0;
    }

    pgs_live_destination& m_dest;
    std::unique_ptr<pgs_recordset> m_rs;
    std::uint64_t m_rows_before;
    std::vector<std::wstring> m_names;  // the columns' names, as columns() holds them
    std::vector<pgs_rejected_row> m_refused;
    std::uint64_t m_rows_refused = 0;
    std::uint64_t m_rows_cancelled = 0;
};

}  // namespace

pgs_live_destination::pgs_live_destination(std::unique_ptr<pgs_database> db)
    : pgs_destination(*db), m_live(std::move(db))
{
}

pgs_live_destination::~pgs_live_destination()
{
    // The circle's last table did not take its rows (it failed, the run stopped or ended):
    // the rows its tables held back were never sent again; a rerun in mode 3 brings them.
    for (const pgs_held_rows& held : m_circle_held)
        for (const pgs_rejected_row& r : held.refusals)
            tk_write_wlog(3, L"%s: record #%llu was not stored: %s", held.table.c_str(),
                          static_cast<unsigned long long>(r.record_number), tk_utf8_to_unicode(r.message).c_str());
}

void pgs_live_destination::expect_rows() { m_live->open_helpers_ahead(); }

bool pgs_live_destination::gone_after(const std::exception& e) { return pgs_server_gone_after(e, server_gone); }

void pgs_live_destination::set_remade_relations(std::vector<pgs_qualified_name> relations)
{
    m_live->set_remade_relations(std::move(relations));
}

void pgs_live_destination::drop_table(const pgs_qualified_name& table, const std::wstring& shown)
{
    m_live->drop_table(table, shown);
}

void pgs_live_destination::name_columns_there(const pgs_qualified_name& table, const std::wstring& shown,
                                              const udb_schema& columns, const udb_indexes& indexes)
{
    m_live->name_columns_there(&table, shown, columns, indexes);
}

std::size_t pgs_live_destination::complete_keys_for_merge(const pgs_qualified_name& table, const std::wstring& shown,
                                                          const udb_schema& columns, const udb_indexes& indexes)
{
    return m_live->complete_keys_for_merge(table, shown, columns, indexes);
}

std::unique_ptr<pgs_table_sink> pgs_live_destination::open_table(const pgs_qualified_name& table,
                                                                 const std::wstring& shown, udb_schema& columns,
                                                                 udb_indexes& indexes, const pgs_rows_options& rows)
{
    std::unique_ptr<pgs_recordset> rs = m_live->create_table_rows(table, shown, columns, indexes);
    if (!rs) return nullptr;
    // The sequence goes on from the source's next value even where the table there was not
    // made by this run (a merge after a run that ended before it set the sequence).
    rs->set_source_last_value(columns.seed);
    take_geometry_as_bytes(*rs, columns);
    if (rows.by_insert) {
        rs->set_rows_by_insert(true);
        merge_on_source_key(*rs, columns, rows.merge_key, rows.merge_key_prefixes);
    }
    rs->set_key_conflict(rows.replace_existing ? pgs_key_conflict::replace : pgs_key_conflict::skip);
    rs->set_retry_key_refusals(rows.by_insert && rows.retry_key_refusals);
    // A table of a circle made here holds nothing back (its keys come after its rows), but as
    // the circle's last table it still sends again what the tables before it held back.
    if (rows.retry_key_refusals && !rows.circle_table.empty())
        rs->share_held_rows(&m_circle_held, rows.closes_circle, rows.circle_table);
    // Texts travel as UTF-8; a row the chosen encoding cannot hold fails alone.
    rs->set_client_encoding(rows.client_encoding);
    rs->set_rows_alike(true);
    return std::make_unique<live_sink>(*this, std::move(rs));
}

std::uint64_t pgs_live_destination::create_foreign_keys(const std::vector<pgs_named_key>& keys,
                                                        const std::function<bool()>& stopped)
{
    std::uint64_t failed = 0;
    auto stop_asked = [&] { return stopped && stopped(); };
    for (auto at = keys.begin(); at != keys.end(); ++at) {
        const pgs_named_key& k = *at;
        if (stop_asked()) break;
        udb_failure failure;
        // The server gone: this key and those after it are not made (or not validated), and
        // the run's last message names their tables.
        auto lost = [&](const std::exception& e) {
            for (auto left = at; left != keys.end(); ++left) m_live->note_left_undone(left->key.table);
            return pgs_connection_lost_exception(e.what());
        };
        try {
            m_live->create_relationship(k.placed());
            continue;
        } catch (const pgs_connection_lost_exception& e) {
            throw lost(e);
        } catch (const pgs_exception& e) {
            // No answer to the statement, and none to the run's connection: the server is
            // gone, which is no failure of this key but the end of the run.
            if (gone_after(e)) throw lost(e);
            // The stop cancelled it: the run ends as stopped, with nothing of its own to say.
            if (pgs_classify_failure(e) == pgs_failure_class::cancelled && stop_asked()) break;
            if (e.sqlstate() != sqlstate_duplicate_object) {
                failure = pgs_failure_of(udb_failure_kind::foreign_key, k.key.table, k.what, e);
            } else {
                tk_write_wlog(3, L"%s already exists", k.what.c_str());
                // A run that ended before it validated the key left it NOT VALID: validated
                // now, its rows checked as a new key's are. Another constraint of its name
                // (a key changed in the source since) is not the key: it is not made.
                try {
                    if (!m_live->has_same_key(k.placed())) {
                        failure = pgs_failure_of(udb_failure_kind::foreign_key, k.key.table, k.what,
                                                 pgs_exception(std::string(e.what()) + pgs_not_the_same_there,
                                                               e.sqlstate(), e.statement()));
                    } else {
                        m_live->validate_foreign_key(k.placed());
                        continue;
                    }
                } catch (const pgs_exception& v) {
                    if (gone_after(v)) throw lost(v);
                    if (pgs_classify_failure(v) == pgs_failure_class::cancelled && stop_asked()) break;
                    failure = pgs_failure_of(udb_failure_kind::foreign_key, k.key.table, k.what, v);
                }
            }
        }
        // Reported outside the handler: an Abort chosen in the report leaves at once.
        ++failed;
        tk_write_wlog(3, L"%s was not created", k.what.c_str());
        udb_report_failure(failure);
    }
    // Every key of the run stands now: those made again get the comments they had.
    if (!stop_asked()) m_live->give_kept_key_comments();
    return failed;
}

bool pgs_live_destination::has_foreign_key(const pgs_qualified_name& table, const std::wstring& shown,
                                           const std::wstring& name, const pgs_qualified_name& parent)
{
    return m_live->has_foreign_key(table, shown, name, parent);
}

bool pgs_live_destination::may_hold_table(const pgs_qualified_name& table) { return m_live->has_table_there(table); }

std::vector<std::pair<std::wstring, std::wstring>> pgs_live_destination::keys_dropped_with_tables()
{
    std::vector<std::pair<std::wstring, std::wstring>> dropped;
    for (const pgs_database::dropped_key& key : m_live->keys_dropped())
        dropped.emplace_back(key.table, key.name);
    return dropped;
}

std::vector<std::pair<std::wstring, std::wstring>> pgs_live_destination::keys_lost_with_kept_tables()
{
    std::vector<std::pair<std::wstring, std::wstring>> lost;
    for (pgs_database::dropped_key& key : m_live->keys_lost_with_kept_tables())
        lost.emplace_back(std::move(key.table), std::move(key.name));
    return lost;
}
