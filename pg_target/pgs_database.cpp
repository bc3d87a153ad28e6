#include "pg_target/pgs_database.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_catalog.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"
#include "pg_target/pgs_index_builder.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_recordset.h"
#include "pg_target/pgs_table_builder.h"
#include "pg_target/pgs_table_catalog.h"
#include "pg_target/pgs_types.h"
#include "pg_target/pgs_validators.h"
#include "pg_target/pgs_view_text.h"
#include "UDB/udb_view_text.h"
#include "pg_target/pgs_writer_pool.h"

namespace {

// A statement of a table being made that the stop cancelled: the table is not made at all
// (no failure of a step of its own is reported), and the run stops where it was.
struct table_step_cancelled : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The table create_table is building on this thread: its database and the transaction its
// statements run in. Held per thread, so no other thread's statement can land in it or read it
// while it changes.
struct table_being_built {
    const pgs_database* database = nullptr;
    pgs_work* work = nullptr;
};
thread_local table_being_built t_building;

std::wstring field_text(const pqxx::field& f)
{
    return f.is_null() ? std::wstring() : tk_utf8_to_unicode(f.c_str());
}

bool is_case_sens_now()
{
    return tk_singleton<pgs_engine>::get_instance()->is_case_sens;
}

// The columns under names the server takes; the names they had are kept so that indexes
// naming a renamed column still find it.
void copy_under_safe_names(const udb_schema& columns, udb_schema& copied, std::vector<std::wstring>& original_names)
{
    copied.seed = columns.seed;
    copied.increment = columns.increment;
    copied.checks = columns.checks;
    pgs_fn_validator validator(columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        t_ftd column = columns[i];
        original_names.push_back(column.name);
        column.name = validator.next_column_name(column.name);
        tk_write_wlog(2, L"%s -> %s", original_names.back().c_str(), column.name.c_str());
        copied.add_column(std::move(column));
    }
}

// An index of a table as the catalog holds it: its key columns in order, "" for an
// expression (a key on a prefix). Partial indexes are left out: they cover only some rows.
// `plain`: a unique b-tree index on columns only, in their default order, that belongs to no
// constraint (what ADD PRIMARY KEY USING INDEX takes).
struct present_index {
    bool unique = false;
    bool primary = false;
    std::vector<std::wstring> elements;
    std::wstring name;
    bool plain = false;
    bool own = false;  // a unique index a run made for foreign keys (fk_index_comment)
};

// The comment on a unique index a run makes for foreign keys (create_fk_index).
const char* const fk_index_comment = pgs_fk_index_comment;

std::vector<present_index> read_present_indexes(pgs_connection& conn, const std::wstring& schema,
                                                const std::wstring& table)
{
    std::string sql =
        "SELECT x.indexrelid, x.indisunique, x.indisprimary, coalesce(a.attname, ''), i.relname,"
        " (x.indisunique AND x.indexprs IS NULL AND x.indnatts = x.indnkeyatts AND 0 = ALL(x.indoption::int2[])"
        " AND m.amname = 'btree' AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = x.indexrelid"
        " AND k.contype IN ('p', 'u', 'x'))), coalesce(obj_description(x.indexrelid, 'pg_class') = $1, false)"
        " FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid"
        " JOIN pg_am m ON m.oid = i.relam "
        "CROSS JOIN LATERAL unnest(x.indkey[0:x.indnkeyatts - 1]) WITH ORDINALITY AS k(attnum, ord) "
        "LEFT JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum AND k.attnum > 0 "
        "WHERE x.indisvalid AND x.indpred IS NULL AND x.indrelid = (SELECT c.oid FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE ";
    pgs_append_named_relation(sql, "n.nspname", schema, "c.relname", table);
    sql += ") ORDER BY x.indexrelid, k.ord";
    std::vector<present_index> found;
    pgs_work tx(conn, "present_indexes");
    std::string last_oid;
    for (const auto& row : tx.exec_params(sql, fk_index_comment)) {
        if (found.empty() || last_oid != row[0].c_str()) {
            last_oid = row[0].c_str();
            present_index p;
            p.unique = std::string_view(row[1].c_str()) == "t";
            p.primary = std::string_view(row[2].c_str()) == "t";
            p.name = field_text(row[4]);
            p.plain = std::string_view(row[5].c_str()) == "t";
            p.own = std::string_view(row[6].c_str()) == "t";
            found.push_back(std::move(p));
        }
        found.back().elements.push_back(field_text(row[3]));
    }
    return found;
}

// Drops the unique indexes a run made for foreign keys (fk_index_comment) on the table that
// another unique index of it now stands for (the same columns, in any order: a key the
// table lacked when the run made its own, added since), so the table keeps the source's
// keys and indexes and no more. The foreign keys bound to such an index are made again
// after it is gone, binding to the key; all in the caller's transaction.
void drop_own_fk_indexes(pqxx::work& tx, const std::wstring& schema, const std::wstring& table)
{
    const std::string table_oid =
        "(SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = $1"
        " AND c.relname = $2)";
    // An index's key columns as a set.
    auto set_of = [](const std::string& index) {
        return "(SELECT array_agg(a ORDER BY a) FROM unnest(" + index + ".indkey[0:" + index + ".indnkeyatts - 1]) a)";
    };
    const std::string sql =
        "SELECT o.indexrelid, quote_ident(n.nspname) || '.' || quote_ident(i.relname) FROM pg_index o"
        " JOIN pg_class i ON i.oid = o.indexrelid JOIN pg_namespace n ON n.oid = i.relnamespace"
        " WHERE o.indrelid = " + table_oid + " AND obj_description(o.indexrelid, 'pg_class') = $3"
        " AND EXISTS (SELECT 1 FROM pg_index x WHERE x.indrelid = o.indrelid AND x.indexrelid <> o.indexrelid"
        " AND x.indisunique AND x.indisvalid AND x.indimmediate AND x.indpred IS NULL AND x.indexprs IS NULL"
        " AND x.indnkeyatts = o.indnkeyatts AND " + set_of("x") + " = " + set_of("o") +
        " AND obj_description(x.indexrelid, 'pg_class') IS DISTINCT FROM $3)";
    const pqxx::result own = tx.exec_params(sql, tk_unicode_to_utf8(schema), tk_unicode_to_utf8(table), fk_index_comment);
    for (const auto& index : own) {
        const pqxx::result keys = tx.exec_params(
            "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname), quote_ident(k.conname),"
            " pg_get_constraintdef(k.oid) FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid"
            " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE k.contype = 'f' AND k.conindid = $1"
            " ORDER BY 1, 2",
            index[0].c_str());
        std::vector<std::string> remake;
        for (const auto& key : keys) {
            const std::string on = std::string("ALTER TABLE ") + key[0].c_str();
            const std::string drop = on + " DROP CONSTRAINT " + key[1].c_str();
            tk_write_log(3, "%s", drop.c_str());
            tx.exec(drop);
            remake.push_back(on + " ADD CONSTRAINT " + key[1].c_str() + " " + key[2].c_str());
        }
        const std::string drop_index = std::string("DROP INDEX ") + index[1].c_str();
        tk_write_log(3, "The index %s made for foreign keys has a key in its place now: %s", index[1].c_str(),
                     drop_index.c_str());
        tx.exec(drop_index);
        for (const std::string& statement : remake) {
            tk_write_log(3, "%s", statement.c_str());
            tx.exec(statement);
        }
    }
}

}  // namespace

pgs_t_ftd::pgs_t_ftd(std::uint32_t size, std::wstring name, VARTYPE vartype, bool not_null,
                     std::string orig_type_, bool auto_increment, const ole_variant& default_value,
                     std::int32_t subtype)
    : t_ftd(size, std::move(name), vartype, not_null, auto_increment, default_value, subtype),
      orig_type(std::move(orig_type_))
{
    tk_write_wlog(1, L"pgs_t_ftd::ctor(size=%d,name=%s)", int(size), this->name.c_str());
    tk_write_log(1, "orig_type=%s", orig_type.c_str());
}

// --- pgs_database ------------------------------------------------------------

pgs_database::pgs_database(std::wstring name, std::wstring schema, std::int32_t mode,
                           bool case_sensitive)
    : pgs_base_db(std::move(name), mode, case_sensitive), m_schema(std::move(schema))
{
    tk_write_wlog(2, L"pgs_database::ctor2(%s,%s)", this->name.c_str(), m_schema.c_str());
    read_tables(m_schema);
    try {
        init_sequencies(m_schema);
    } catch (const pgs_exception& e) {
        tk_write_log(3, "Error while extracting sequencies:\n%s\n", e.what());
    }
    if (!(mode & 0x80)) {
        try {
            init_views(m_schema);
        } catch (const pgs_exception& e) {
            tk_write_log(3, "Error while extracting views:\n%s\n", e.what());
        }
    }
    try {
        register_index_names();
    } catch (const pgs_exception& e) {
        tk_write_log(3, "Error while extracting index names:\n%s\n", e.what());
    }
}

struct pgs_database::held_drop final : pgs_batch_owner {
    pgs_connection* conn = nullptr;
    std::unique_ptr<pgs_work> work;  // null once committed
    std::string quoted;              // the table as DROP TABLE named it
    std::vector<view_taken_along> views;
    // The keys of other tables it dropped, known as dropped once it is committed.
    std::vector<dropped_key> keys;
    std::vector<dropped_key>* committed_keys = nullptr;

    void committed()
    {
        committed_keys->insert(committed_keys->end(), keys.begin(), keys.end());
        keys.clear();
    }
    void close_batch_for_other_work() noexcept override
    {
        try {
            work->commit();
            committed();
        } catch (const std::exception& e) {
            tk_write_log(3, "ERROR: the drop of %s: %s", quoted.c_str(), e.what());
        }
        work.reset();
    }
    // Not committed (the run ended before the table was made): rolled back, the table stays.
    ~held_drop()
    {
        if (work) conn->clear_batch_owner(this);
    }
};

// A drop still held is rolled back with its transaction: the table stays as it was.
pgs_database::~pgs_database() = default;

void pgs_database::hold_drop(std::unique_ptr<pgs_work> work, pgs_connection& conn, std::string quoted,
                             std::vector<view_taken_along> views, std::vector<dropped_key> keys)
{
    // An earlier one was committed when this transaction opened (make_room).
    m_held_drop = std::make_unique<held_drop>();
    m_held_drop->conn = &conn;
    m_held_drop->work = std::move(work);
    m_held_drop->quoted = std::move(quoted);
    m_held_drop->views = std::move(views);
    m_held_drop->keys = std::move(keys);
    m_held_drop->committed_keys = &m_dropped_keys;
    conn.set_batch_owner(m_held_drop.get());
}

std::unique_ptr<pgs_database::held_drop> pgs_database::take_held_drop(const std::string& quoted)
{
    std::unique_ptr<held_drop> held = std::move(m_held_drop);
    if (!held || !held->work) return nullptr;
    held->conn->clear_batch_owner(held.get());
    if (held->conn == &connection() && held->quoted == quoted) return held;
    held->close_batch_for_other_work();
    return nullptr;
}

// The views the overwritten table took along are made again as they were, over the new table,
// with what they had of the user's: a run that ends before it makes its own views (a stop, a lost
// session) leaves them as they were rather than gone, and its rerun keeps what they had. A view
// the new table cannot serve (a column gone) is made by the run only; so is one that reads
// another not made yet, until that one is.
void pgs_database::remake_views_taken_along(std::vector<view_taken_along> views)
{
    for (bool made = true; made && !views.empty();) {
        made = false;
        for (auto it = views.begin(); it != views.end();) {
            try {
                query(tk_utf8_to_unicode("CREATE VIEW " + it->quoted + " AS " + it->definition + "\n;" +
                                         pgs_keep_properties_block(it->quoted, it->kept)));
                it = views.erase(it);
                made = true;
            } catch (const pqxx::sql_error& e) {
                tk_write_log(3, "View %s is made by the run only: %s", it->quoted.c_str(), e.what());
                ++it;
            }
        }
    }
}

bool pgs_database::folds_looked_up_name_only() const { return !is_case_sens_now(); }

namespace {

std::future<std::vector<std::unique_ptr<pgs_connection>>> open_in_background(const std::string& conninfo,
                                                                                unsigned count, const char* what)
{
    return std::async(std::launch::async, [conninfo, count, what] { return pgs_open_connections(conninfo, count, what); });
}

// The connections opened ahead, or as many opened now.
std::vector<std::unique_ptr<pgs_connection>> opened(std::future<std::vector<std::unique_ptr<pgs_connection>>>& ahead,
                                                    const std::string& conninfo, unsigned count, const char* what)
{
    return ahead.valid() ? ahead.get() : pgs_open_connections(conninfo, count, what);
}

}  // namespace

void pgs_database::open_helpers_ahead()
{
    const std::string& conninfo = connection().conninfo();
    if (!m_writers_started && !m_writers_ahead.valid())
        if (const unsigned n = pgs_writer_pool::writers_for_this_machine())
            m_writers_ahead = open_in_background(conninfo, n, pgs_writer_pool::writer_connection);
    if (pgs_table_finisher::worth_having() && !m_finisher_ahead.valid())
        m_finisher_ahead = open_in_background(conninfo, pgs_table_finisher::connections_for_this_machine(),
                                              pgs_table_finisher::finisher_connection);
}

pgs_writer_pool* pgs_database::writer_pool()
{
    if (!m_writers_started) {
        m_writers_started = true;
        if (const unsigned n = pgs_writer_pool::writers_for_this_machine()) {
            const std::string& conninfo = connection().conninfo();
            auto connections = opened(m_writers_ahead, conninfo, n, pgs_writer_pool::writer_connection);
            // A server without free connections gives fewer writers, or none.
            if (!connections.empty()) m_writers = std::make_unique<pgs_writer_pool>(conninfo, std::move(connections));
        }
    }
    return m_writers.get();
}

std::unique_ptr<pgs_table_finisher> pgs_database::make_table_finisher()
{
    if (!pgs_table_finisher::worth_having()) return nullptr;
    auto connections = opened(m_finisher_ahead, connection().conninfo(),
                              pgs_table_finisher::connections_for_this_machine(), pgs_table_finisher::finisher_connection);
    if (connections.empty()) {
        // Without a connection of its own, tables are finished on the main one.
        tk_write_log(3, "No connection for finishing tables after their rows");
        return nullptr;
    }
    return std::make_unique<pgs_table_finisher>(std::move(connections));
}

pgs_connection& pgs_database::connection() const
{
    if (m_connection) return *m_connection;
    pgs_connection* conn = tk_singleton<pgs_engine>::get_instance()->connection();
    if (!conn) throw pgs_exception("Not connected to a PostgreSQL server");
    return *conn;
}

void pgs_database::read_tables(const std::wstring& schema)
{
    tk_write_wlog(2, L"pgs_database::get_schema_info #2 (%s)", schema.c_str());
    std::string sql = "SELECT schemaname, tablename FROM pg_tables WHERE schemaname";
    if (!schema.empty()) {
        sql += '=';
        pgs_append_literal(sql, std::wstring_view(schema));
        sql += " or schemaname='public' and tablename='__history__'";
    } else {
        sql += " NOT IN ('pg_catalog', 'information_schema')";
    }
    sql += " ORDER BY schemaname,tablename";
    tk_write_log(2, "str_query=%s", sql.c_str());
    try {
        pgs_connection& conn = connection();
        pgs_work tx(conn, "get_tables");
        pqxx::result r = tx.exec(sql);
        for (const auto& row : r) add_full_name2(field_text(row[0]), field_text(row[1]));
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(2, "Got pgs_exception");
        throw pgs_exception::from_current();
    }
}

void pgs_database::add_full_name2(const std::wstring& schema, const std::wstring& table)
{
    tk_write_wlog(2, L"pgs_database::add_full_name2(%s,%s)", schema.c_str(), table.c_str());
    std::wstring full = schema.empty() ? table : schema + L"." + table;
    tk_write_wlog(2, L"full_name=%s", full.c_str());
    table_names.push_back(std::move(full));
}

void pgs_database::init_sequencies(const std::wstring& schema)
{
    for (auto& s : pgs_read_sequences(connection(), schema))
        sequences.emplace_back(std::move(s.name), s.start, s.increment, s.minimum, s.maximum, s.cycle);
}

void pgs_database::init_views(const std::wstring& schema)
{
    for (auto& v : pgs_read_views(connection(), schema)) views.push_back(std::move(v));
}

void pgs_database::register_index_names()
{
    // Index names are unique per schema: the validator must not hand out a
    // name that an index of another table already has there. Opened for every
    // schema, the names of every user schema count, since tables may go into
    // any of them.
    // Tables, views and sequences share that name space with indexes.
    auto names = pgs_read_relation_names(connection(), m_schema);
    tk_singleton<pgs_engine>::get_instance()->in_validator().add_destination_names(names);
}

std::pair<std::wstring, std::wstring> pgs_database::split_name(const std::wstring& name) const
{
    tk_write_wlog(1, L"pgs_database::split_name(%s)", name.c_str());
    std::wstring rest = name;
    std::wstring schema;
    bool found = false;
    if (rest.size() >= 2 && rest.front() == L'"' && rest.back() == L'"') {
        tk_write_log(1, "Name is enclosed in \"...\"");
        rest = rest.substr(1, rest.size() - 2);
        auto pos = rest.find(L"\".\"");
        if (pos != std::wstring::npos) {
            tk_write_log(1, "\"schema\".\"table\" format");
            schema = rest.substr(0, pos);
            rest = rest.substr(pos + 3);
            found = true;
        }
    } else {
        tk_write_log(1, "Name is NOT enclosed in \"...\"");
        auto pos = rest.find(L'.');
        if (pos != std::wstring::npos) {
            tk_write_log(1, "schema.table format");
            schema = rest.substr(0, pos);
            rest = rest.substr(pos + 1);
            found = true;
        }
    }
    if (found) {
        tk_write_log(1, "Getting schema for composed name");
    } else {
        tk_write_log(2, "Prepare default schema for simple name (table only)");
        schema = m_schema.empty() ? std::wstring(L"public") : m_schema;
    }
    tk_write_wlog(1, L"schema=%s", schema.c_str());
    return {schema, rest};
}

bool pgs_database::is_system_table(const std::wstring& name)
{
    static const wchar_t* const catalog_tables[] = {
        L"pg_aggregate", L"pg_am", L"pg_amop", L"pg_amproc", L"pg_attrdef", L"pg_attribute",
        L"pg_authid", L"pg_auth_members", L"pg_cast", L"pg_class", L"pg_collation",
        L"pg_constraint", L"pg_conversion", L"pg_database", L"pg_db_role_setting",
        L"pg_default_acl", L"pg_depend", L"pg_description", L"pg_enum", L"pg_event_trigger",
        L"pg_extension", L"pg_foreign_data_wrapper", L"pg_foreign_server", L"pg_foreign_table",
        L"pg_index", L"pg_inherits", L"pg_init_privs", L"pg_language", L"pg_largeobject",
        L"pg_largeobject_metadata", L"pg_namespace", L"pg_opclass", L"pg_operator",
        L"pg_opfamily", L"pg_pltemplate", L"pg_policy", L"pg_proc", L"pg_range",
        L"pg_replication_origin", L"pg_rewrite", L"pg_seclabel", L"pg_shdepend",
        L"pg_shdescription", L"pg_shseclabel", L"pg_statistic", L"pg_tablespace",
        L"pg_transform", L"pg_trigger", L"pg_ts_config", L"pg_ts_config_map", L"pg_ts_dict",
        L"pg_ts_parser", L"pg_ts_template", L"pg_type", L"pg_user_mapping",
        L"pg_available_extensions", L"pg_available_extension_versions", L"pg_config",
        L"pg_cursors", L"pg_file_settings", L"pg_group", L"pg_indexes", L"pg_locks",
        L"pg_matviews", L"pg_policies", L"pg_prepared_statements", L"pg_prepared_xacts",
        L"pg_replication_origin_status", L"pg_replication_slots", L"pg_roles", L"pg_rules",
        L"pg_seclabels", L"pg_settings", L"pg_shadow", L"pg_stats", L"pg_tables",
        L"pg_timezone_abbrevs", L"pg_timezone_names", L"pg_user", L"pg_user_mappings",
        L"pg_views"};
    static const std::wstring prefix = L"pg_catalog.";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::wstring_view rest = std::wstring_view(name).substr(prefix.size());
    return std::any_of(std::begin(catalog_tables), std::end(catalog_tables),
                       [&](const wchar_t* t) { return rest == t; });
}

void pgs_database::create_schema(const std::wstring& name)
{
    tk_write_wlog(2, L"pgs_database::create_schema(%s)", name.c_str());
    if (tk_equal_no_case(name, L"public")) {
        tk_write_log(2, "Skip 'public' schema");
        return;
    }
    const pgs_engine* engine = tk_singleton<pgs_engine>::get_instance();
    // CREATE SCHEMA IF NOT EXISTS does what the catalog test of a DO block did,
    // without putting the name into a literal inside a dollar-quoted body.
    std::wstring sql = L"CREATE SCHEMA IF NOT EXISTS " + pgs_quote_identifier(std::wstring_view(
                                                             pgs_fold_name(name, engine->is_case_sens)));
    try {
        query(sql);
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(2, "ERROR: %s", e.base().what());
        throw pgs_exception::from_current("Cannot create schema: ");
    }
}

pgs_spatial_types pgs_database::spatial_types()
{
    if (m_spatial) {
        pgs_spatial_types later = *m_spatial;
        later.first = false;
        if (later.state == pgs_spatial_state::created) later.state = pgs_spatial_state::present;
        return later;
    }
    tk_write_log(2, "pgs_database::spatial_types");
    // The types as the run's statements name them: through the connection's search path.
    auto resolve = [&] {
        pgs_work tx(connection(), "spatial_types");
        return tx.exec("SELECT to_regtype('geometry') IS NOT NULL AND to_regtype('geography') IS NOT NULL")[0][0]
            .as<bool>();
    };
    pgs_spatial_types answer;
    answer.first = true;
    try {
        if (resolve()) {
            answer.state = pgs_spatial_state::present;
        } else {
            try {
                query(L"CREATE EXTENSION IF NOT EXISTS postgis");
                answer.state = pgs_spatial_state::created;
            } catch (const pqxx::pqxx_exception&) {
                const pgs_exception e = pgs_exception::from_current();
                throw_if_session_gone(e);
                answer.state = pgs_spatial_state::missing;
                answer.why = e.what();
            }
            if (answer.state == pgs_spatial_state::created && !resolve()) {
                answer.state = pgs_spatial_state::missing;
                answer.why = "the extension postgis is in a schema the search path does not name";
            }
        }
    } catch (const pqxx::pqxx_exception&) {
        const pgs_exception e = pgs_exception::from_current("Cannot read whether the database has the PostGIS types: ");
        throw_if_session_gone(e);
        answer.state = pgs_spatial_state::missing;
        answer.why = e.what();
    }
    tk_write_log(3, "PostGIS types: %d %s", static_cast<int>(answer.state), answer.why.c_str());
    m_spatial = answer;
    return answer;
}

std::unique_ptr<udb_recordset> pgs_database::create_table1(const std::wstring& name,
                                                           udb_schema& schema, udb_indexes& indexes)
{
    tk_write_wlog(2, L"pgs_database::create_table1(%s)", name.c_str());
    return create_table(name, nullptr, schema, indexes, nullptr);
}

std::unique_ptr<pgs_recordset> pgs_database::create_table_rows(const pgs_qualified_name& table,
                                                               const std::wstring& shown, udb_schema& schema,
                                                               udb_indexes& indexes)
{
    tk_write_wlog(2, L"pgs_database::create_table1(%s)", shown.c_str());
    return create_table(shown, &table, schema, indexes, nullptr);
}

std::unique_ptr<udb_recordset> pgs_database::create_table2(const std::wstring& name,
                                                           udb_schema& schema, udb_indexes& indexes,
                                                           const udb_partition& partition)
{
    tk_write_wlog(2, L"pgs_database::create_table2(%s)", name.c_str());
    return create_table(name, nullptr, schema, indexes, &partition);
}

void pgs_database::name_columns_there(const pgs_qualified_name* table, const std::wstring& shown,
                                      const udb_schema& columns, const udb_indexes& indexes)
{
    // As a script's keys do: a column the server could not take as it was (xmin, a name past 63
    // bytes) is found under the name it got, not tried as it was.
    const std::wstring name = tk_singleton<pgs_engine>::get_instance()->is_case_sens ? shown : tk_to_lower(shown);
    udb_schema copied(1);
    std::vector<std::wstring> original_names;
    copy_under_safe_names(columns, copied, original_names);
    add_column_map(name, table,
                   pgs_schema_initializer::make(table, name, copied, indexes, nullptr, pgs_ddl_settings::from_engine(),
                                                &original_names)
                       ->get_column_map());
}

std::unique_ptr<pgs_recordset> pgs_database::create_table(const std::wstring& given_name,
                                                          const pgs_qualified_name* table, udb_schema& columns,
                                                          udb_indexes& indexes, const udb_partition* partition)
{
    const pgs_engine* engine = tk_singleton<pgs_engine>::get_instance();
    std::wstring name = given_name;
    if (!engine->is_case_sens) {
        tk_write_log(partition ? 1 : 2, "'case sensitive' is OFF, make table name lowercase");
        name = tk_to_lower(name);
    }
    if (is_system_table(name)) {
        tk_write_log(2, "It's a system table that always exists");
        return table_recordset(name, 8);
    }

    udb_schema copied(1);
    std::vector<std::wstring> original_names;
    copy_under_safe_names(columns, copied, original_names);
    tk_write_log(1, "Seed=%lld, increment=%lld", static_cast<long long>(copied.seed), static_cast<long long>(copied.increment));

    // The relation as the server keeps its name (cut to 63 bytes) finds the table there.
    const std::wstring full = table ? make_safe_tname(table->name, table->schema) : get_full_name(name);
    if (is_table_exist(full) || is_table_exist(name)) {
        if (partition && !(mode & 0x8)) throw tk_mail_assertion("pgs_db", 843);
        tk_write_wlog(2, L"Table '%s' exists, just open it", name.c_str());
        name_columns_there(table, given_name, columns, indexes);
        if (table) return table_recordset(*table, is_table_exist(full) ? full : name, 8);
        return table_recordset(is_table_exist(full) ? full : name, 8);
    }
    tk_write_wlog(2, L"Table '%s' is not exist, create it", name.c_str());
    // The extension's types, made when the user may (a column the run could not give them
    // was made bytea before: spatial_types).
    for (std::size_t i = 0; i < copied.size(); ++i)
        if (copied.get(i) && pgs_needs_spatial_types(copied[i])) {
            spatial_types();
            break;
        }
    const pgs_ddl_settings settings = pgs_ddl_settings::from_engine();
    std::unique_ptr<pgs_schema_initializer> builder =
        pgs_schema_initializer::make(table, name, copied, indexes, partition, settings, &original_names);
    build_whole(*builder, name, table ? pgs_quote(*table) : get_safe_name(name));
    const std::wstring listed = add_full_name1(name);
    add_column_map(name, table, builder->get_column_map());
    build_or_defer_indexes(std::move(builder), name, indexes);
    if (table) return table_recordset(*table, listed, 2);
    return table_recordset(listed, 2);
}

// The table and what is made with it (its checks, its ON UPDATE trigger, its sequence's start,
// its comments, what the table it replaces had) arrive together or not at all: a table that a
// lost session left without them would be taken as complete by a rerun that merges into it. A
// statement the server refuses costs only itself (a savepoint each); one the stop cancels costs
// the whole table. A table it overwrites goes in the same transaction: where the new one is not
// made, the old one stays as it was.
void pgs_database::build_whole(pgs_schema_initializer& builder, const std::wstring& name, const std::wstring& quoted)
{
    const std::string table_sql = tk_unicode_to_utf8(quoted);
    const std::unique_ptr<held_drop> drop = take_held_drop(table_sql);
    const bool overwriting = drop != nullptr;
    // Its transaction's BEGIN and COMMIT fail as its statements do (a lost server among them).
    const auto failed_here = [&] {
        return pgs_exception::from_current("Cannot create table " + tk_unicode_to_utf8(name) + ": ");
    };
    std::unique_ptr<pgs_work> work;
    try {
        work = overwriting ? std::move(drop->work) : std::make_unique<pgs_work>(connection(), "create_table");
    } catch (const pqxx::pqxx_exception&) {
        throw failed_here();
    }
    t_building = {this, work.get()};
    struct reset_on_leave {
        ~reset_on_leave() { t_building = {}; }
    } reset;
    try {
        builder.build_schema(*this);
        give_kept_properties(name, table_sql);
        if (overwriting) remake_views_taken_along(std::move(drop->views));
    } catch (const table_step_cancelled& e) {
        throw pgs_exception(e.what(), pgs_sqlstate_query_canceled);
    } catch (const pgs_connection_lost_exception&) {
        throw;
    } catch (const pgs_exception&) {
        if (!overwriting) throw;
        throw pgs_exception::from_current("Cannot overwrite table " + tk_unicode_to_utf8(name) +
                                          " (it was left as it was): ");
    }
    t_building = {};
    // A stop asked while the drop waited (behind another session's lock) leaves the table as it
    // was: the drop is rolled back with the table made in its place, not committed empty.
    if (overwriting && stop_asked())
        throw pgs_exception("Table " + tk_unicode_to_utf8(name) + " was left as it was: the run was stopped",
                            pgs_sqlstate_query_canceled);
    try {
        work->commit();
    } catch (const pqxx::pqxx_exception&) {
        throw failed_here();
    }
    if (drop) drop->committed();
}

void pgs_database::give_kept_properties(const std::wstring& name, const std::string& table_sql)
{
    auto it = std::find_if(m_kept.begin(), m_kept.end(), [&](const auto& k) { return k.first == table_sql; });
    if (it == m_kept.end()) return;
    const pgs_kept_properties kept = std::move(it->second);
    m_kept.erase(it);
    try {
        query(tk_utf8_to_unicode(pgs_keep_properties_block(table_sql, kept)));
    } catch (const pqxx::pqxx_exception&) {
        const pgs_exception e = pgs_exception::from_current(
            "The owner, privileges, comments or settings of the table it replaced could not be given to it: ");
        throw_if_session_gone(e);
        udb_report_failure(pgs_failure_of(udb_failure_kind::column, name, L"Table '" + name + L"'", e));
    }
    if (!kept.after_indexes) return;
    // Its replica identity or CLUSTER ON names an index, a comment an index or a constraint:
    // given once the table has its indexes.
    pgs_finish_step step;
    step.table = name;
    step.what = L"Table '" + name + L"'";
    step.sql = pgs_keep_index_settings_block(table_sql, kept);
    step.target = table_sql;
    step.failure_prefix = "The replica identity, the index it was clustered on or the comments of the indexes and "
                          "constraints, of the table it replaced, could not be given to it: ";
    step.kind = udb_failure_kind::index;
    after_indexes(name, std::move(step));
}

void pgs_database::create_index(const std::wstring& table, const udb_index& index)
{
    tk_write_wlog(2, L"pgs_database::create_index(%s.%s)", table.c_str(), index.name.c_str());
    const pgs_engine* engine = tk_singleton<pgs_engine>::get_instance();
    std::wstring idx_name = table + L"_" + index.name;
    tk_wstring::replace_all(idx_name, L".", L"_");
    idx_name = engine->make_idx_name(idx_name);
    tk_write_wlog(2, L"new_idx_name=%s", idx_name.c_str());
    const std::wstring table_q = pgs_quote(given_table_name(table));
    std::wstring sql;
    if (index.primary) {
        sql = L"ALTER TABLE " + table_q + L" ADD CONSTRAINT " + idx_name + L" PRIMARY KEY(";
    } else {
        sql = std::wstring(L"CREATE ") + (index.unique ? L"UNIQUE " : L"") + L"INDEX " + idx_name + L" ON " +
              table_q + L"(";
    }
    // The caller's column texts, each read as the table's name is.
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        if (i) sql += L", ";
        sql += pgs_quote(given_table_name(index.fields[i]));
    }
    sql += L");";
    tk_write_wlog(3, L"Create index '%s': %s\n", idx_name.c_str(), sql.c_str());
    try {
        query(sql);
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(3, "Cannot create index: %s. %s", tk_unicode_to_ansi(sql).c_str(), e.base().what());
    }
}

std::size_t pgs_database::complete_keys_for_merge(const pgs_qualified_name& relation, const std::wstring& shown,
                                                  const udb_schema& columns, const udb_indexes& indexes)
{
    tk_write_wlog(2, L"pgs_database::complete_keys_for_merge(%s)", shown.c_str());
    const pgs_engine* engine = tk_singleton<pgs_engine>::get_instance();
    // The table as create_table opens it.
    std::wstring name = engine->is_case_sens ? shown : tk_to_lower(shown);
    const std::wstring full = make_safe_tname(relation.name, relation.schema);
    if (is_table_exist(full)) name = full;
    else if (!is_table_exist(name)) return 0;
    const std::wstring& schema_name = relation.schema;
    const std::wstring& table_name = relation.name;

    std::vector<present_index> present;
    udb_schema existing(1);
    try {
        const pgs_catalog_columns there = pgs_read_table_columns(connection(), schema_name, table_name, existing);
        if (!pgs_merge_refusal(columns, existing, there.fills_itself).empty()) return 0;  // the run refuses the table
        present = read_present_indexes(connection(), schema_name, table_name);
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot read the keys of table " + tk_unicode_to_utf8(name) + ": ");
    }

    // The columns and index names a table made from `columns` would have: an earlier run
    // made the table so.
    udb_schema copied(1);
    std::vector<std::wstring> original_names;
    copy_under_safe_names(columns, copied, original_names);
    auto table = std::make_unique<pgs_schema_initializer>(relation, name, copied, indexes,
                                                          pgs_ddl_settings::from_engine(), &original_names);
    const udb_schema& final_columns = table->get_columns();
    // An index's key columns as the catalog would list them ("" for a prefix, indexed as an
    // expression); a field the table lacks never matches.
    auto elements_of = [&](const udb_index& index) {
        // The words of a FULLTEXT index's text are one expression.
        udb_index mapped = index;
        for (std::wstring& field : mapped.fields) field = table->get_names_map().get_mapped_name(field);
        if (auto words = pgs_indexes_initializer::searching_catalog_elements(mapped, final_columns); !words.empty())
            return words;
        std::vector<std::wstring> elements;
        for (std::size_t i = 0; i < index.fields.size(); ++i) {
            const int at = final_columns.get_field_idx(table->get_names_map().get_mapped_name(index.fields[i]));
            if (at < 0) {
                elements.push_back(L"\n" + index.fields[i]);
                continue;
            }
            const t_ftd& column = final_columns[std::size_t(at)];
            const bool whole = pgs_indexes_initializer::prefix_expression(column, index.prefix_of(i)) == column.name;
            elements.push_back(whole ? table->get_column_names()[std::size_t(at)] : std::wstring());
        }
        return elements;
    };
    // An index a run made for foreign keys stands for no key of the source: the key is added
    // under its own name and columns' order, and the run's index dropped then (below).
    auto covered = [&](const std::vector<std::wstring>& elements, bool primary, bool unique) {
        for (const present_index& p : present)
            if (!p.own && p.elements == elements && (!primary || p.primary) && (!unique || p.unique)) return true;
        return false;
    };
    bool has_primary = false;
    for (const present_index& p : present) has_primary = has_primary || p.primary;

    udb_indexes keys, others;
    std::vector<std::string> promoted;
    for (const udb_index& source : indexes) {
        const std::vector<std::wstring> elements = elements_of(source);
        // A primary key on a prefix is made a unique index: that is what the table can have.
        const bool primary = source.primary && !source.has_prefix();
        const bool unique = source.primary || source.unique;
        if (primary ? covered(elements, true, true) : covered(elements, false, unique)) continue;
        if (!unique) {
            others.push_back(source);
            continue;
        }
        if (primary && !has_primary) {
            // A unique index on exactly these columns that is no constraint's (the key's index
            // of a run ended before it made the key) becomes the key: a second index on the
            // same columns would only double the work of every write.
            auto plain = std::find_if(present.begin(), present.end(), [&](const present_index& p) {
                return p.plain && !p.own && p.elements == elements &&
                       std::find(elements.begin(), elements.end(), std::wstring()) == elements.end();
            });
            if (plain != present.end()) {
                const std::wstring index_q = pgs_quote_identifier(std::wstring_view(plain->name));
                tk_write_wlog(3, L"Table '%s' lacks the key '%s' of the source: its index %s becomes it",
                              name.c_str(), source.name.c_str(), index_q.c_str());
                promoted.push_back(tk_unicode_to_utf8(
                    L"ALTER TABLE " + pgs_quote_identifier(std::wstring_view(schema_name)) + L"." +
                    pgs_quote_identifier(std::wstring_view(table_name)) + L" ADD CONSTRAINT " + index_q +
                    L" PRIMARY KEY USING INDEX " + index_q));
                plain->primary = true;
                plain->plain = false;
                has_primary = true;
                continue;
            }
        }
        udb_index key = source;
        if (primary && has_primary) {
            // The table's own primary key stays; the source's key still keeps rows apart.
            if (covered(elements, false, true)) continue;
            key.primary = false;
            key.unique = true;
        }
        tk_write_wlog(3, L"Table '%s' lacks the key '%s' of the source: it is added before the rows are merged",
                      name.c_str(), source.name.c_str());
        keys.push_back(key);
        present.push_back({true, key.primary, elements, std::wstring(), false});
        has_primary = has_primary || key.primary;
    }

    const std::size_t added = add_keys_for_merge(*table, relation, name, keys, promoted);
    complete_lacks_for_merge(*table, name);
    if (!others.empty()) build_or_defer_indexes(std::move(table), name, others);
    return added;
}

// The source's keys a table there lacks, added before the rows are merged, and the unique
// indexes there that become its primary key (`promoted`): all or none, a key refused leaving the
// table as it was (the item ends there). The number added.
std::size_t pgs_database::add_keys_for_merge(pgs_schema_initializer& table, const pgs_qualified_name& relation,
                                             const std::wstring& name, const udb_indexes& keys,
                                             const std::vector<std::string>& promoted)
{
    if (keys.empty() && promoted.empty()) return 0;
    pgs_indexes_initializer builder(table, keys);
    builder.report_not_carried();
    std::vector<pgs_finish_step> steps;
    for (pgs_finish_step& step : builder.finish_steps()) {
        if (step.sql.empty()) udb_report_failure(pgs_indexes_initializer::unbuildable_failure(step));
        else steps.push_back(std::move(step));
    }
    // All or none: a key refused leaves the table as it was, and the item ends there.
    const pgs_finish_step* current = nullptr;
    try {
        pgs_connection& conn = connection();
        pgs_work tx(conn, "merge_keys");
        for (const std::string& sql : promoted) {
            tk_write_log(3, "%s", sql.c_str());
            tx.exec(sql);
        }
        for (const pgs_finish_step& step : steps) {
            current = &step;
            tk_write_log(3, "%s", step.sql.c_str());
            tx.exec(step.sql);
        }
        current = nullptr;
        drop_own_fk_indexes(tx, relation.schema, relation.name);
        tx.commit();
    } catch (const pqxx::pqxx_exception&) {
        const std::string what =
            current ? tk_unicode_to_utf8(current->what) : "The keys of table '" + tk_unicode_to_utf8(name) + "'";
        throw pgs_exception::from_current(what + " is missing and could not be added, so no rows were merged: ");
    }
    return promoted.size() + steps.size();
}

// The source's own checks, the ON UPDATE trigger and the column defaults a table there lacks (a
// table an ended run made before them), each made as the first run makes it: one the rows there
// refuse is reported, naming it, and the rows are merged.
void pgs_database::complete_lacks_for_merge(pgs_schema_initializer& table, const std::wstring& name)
{
    for (const pgs_schema_initializer::completion& c : table.completions(true)) {
        bool lacking = false;
        try {
            pgs_work tx(connection(), "merge_lacks");
            lacking = tx.exec("SELECT " + tk_unicode_to_utf8(c.lacks))[0][0].as<bool>();
            tx.commit();
        } catch (const pqxx::pqxx_exception&) {
            throw pgs_exception::from_current("Cannot read the catalog of table " + tk_unicode_to_utf8(name) + ": ");
        }
        if (!lacking) continue;
        tk_write_wlog(3, L"Table '%s' lacks %s: it is added", name.c_str(), c.what.c_str());
        complete_table(c.statements, name, c.what);
    }
}

// The foreign keys of other tables that refer to the table ($1: its oid): schema and table of
// the key, the key's name, the oid of the key's table.
const char* const pgs_referring_keys_sql =
    "SELECT n.nspname, c.relname, k.conname, k.conrelid, " PGS_KEY_SHAPE_SQL " AS shape FROM pg_constraint k "
    "JOIN pg_class c ON c.oid = k.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE k.contype = 'f' AND k.confrelid = $1 AND k.conrelid <> k.confrelid ORDER BY 1, 2, 3";

// The views that read the table, directly or through other views: schema and name.
const char* const pgs_reading_views_sql =
    "WITH RECURSIVE dep(oid) AS ("
    " SELECT r.ev_class FROM pg_depend d JOIN pg_rewrite r ON r.oid = d.objid"
    " WHERE d.classid = 'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass"
    " AND d.refobjid = $1 AND r.ev_class <> $1"
    " UNION"
    " SELECT r.ev_class FROM dep JOIN pg_depend d ON d.refobjid = dep.oid JOIN pg_rewrite r ON r.oid = d.objid"
    " WHERE d.classid = 'pg_rewrite'::regclass AND d.refclassid = 'pg_class'::regclass AND r.ev_class <> dep.oid)"
    " SELECT n.nspname, c.relname FROM dep JOIN pg_class c ON c.oid = dep.oid"
    " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('v', 'm') ORDER BY 1, 2";

void pgs_database::set_remade_relations(std::vector<pgs_qualified_name> relations)
{
    m_remade = std::move(relations);
}

namespace {

// A row of pgs_kept_properties_sql.
pgs_kept_properties kept_properties_of(const pqxx::row& row)
{
    pgs_kept_properties k;
    k.owner = row[0].c_str();
    k.has_acl = !row[1].is_null();
    k.acl = k.has_acl ? row[1].c_str() : "";
    k.has_comment = !row[2].is_null();
    k.comment = k.has_comment ? row[2].c_str() : "";
    k.columns = row[3].c_str();
    k.column_acls = row[4].c_str();
    k.column_comments = row[5].c_str();
    k.settings = row[6].c_str();
    k.after_indexes = std::string_view(row[7].c_str()) == "true";
    return k;
}

}  // namespace

bool pgs_database::delete_tab(const std::wstring& name) { return drop_table(name, nullptr); }

bool pgs_database::drop_table(const pgs_qualified_name& table, const std::wstring& name)
{
    return drop_table(name, &table);
}

bool pgs_database::is_remade(const char* schema, const char* relation) const
{
    const pgs_qualified_name key{tk_utf8_to_unicode(schema), tk_utf8_to_unicode(relation)};
    return std::find(m_remade.begin(), m_remade.end(), key) != m_remade.end();
}

void pgs_database::refuse_unless_overwritable(pgs_work& tx, const std::string& id, const std::wstring& folded)
{
    // The owner of a table may drop it without the right to create one in its schema: the
    // table stays rather than go with nothing made in its place.
    const pqxx::result may_create = tx.exec_params(
        "SELECT n.nspname, has_schema_privilege(n.oid, 'CREATE') FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = $1",
        id);
    if (!may_create.empty() && !may_create[0][1].as<bool>())
        throw pgs_exception("Cannot overwrite table " + tk_unicode_to_utf8(folded) +
                            " (it was left as it was): no right to create a table in schema " +
                            may_create[0][0].c_str() + " to take its place");
    // What the user made on it that the run does not make again keeps it, as a view of the
    // user's own does; so do the keys of its own the run dropped with a table they referred to.
    const std::optional<pgs_made_on_table> made = take_made_on_overwritten();
    if (!made) return;
    std::vector<std::wstring> gone_names, gone_shapes;
    for (const dropped_key& key : m_dropped_keys)
        if (std::to_string(key.table_oid) == id) {
            gone_names.push_back(key.name);
            gone_shapes.push_back(key.shape);
        }
    const pqxx::result own = tx.exec_params(
        pgs_overwrite_blockers_sql, id, pgs_text_array(made->index_names), pgs_text_array(made->index_shapes),
        pgs_text_array(made->key_names), pgs_text_array(made->key_shapes), pgs_fk_index_comment,
        pgs_text_array(gone_names), pgs_text_array(gone_shapes), pgs_text_array(made->column_names));
    if (!own.empty() && !own[0][0].is_null())
        throw pgs_exception("Cannot overwrite table " + tk_unicode_to_utf8(folded) +
                            " (it was left as it was): the run would not make again what it has of its own: " +
                            own[0][0].c_str());
}

std::vector<pgs_database::dropped_key> pgs_database::drop_remade_keys(pgs_work& tx, const std::string& id,
                                                                      const std::string& table_sql)
{
    std::vector<dropped_key> dropped;
    for (const auto& key : tx.exec_params(pgs_referring_keys_sql, id)) {
        if (!is_remade(key[0].c_str(), key[1].c_str())) continue;
        const std::string sql = "ALTER TABLE " + pgs_quote_identifier(std::string_view(key[0].c_str())) + "." +
                                pgs_quote_identifier(std::string_view(key[1].c_str())) + " DROP CONSTRAINT " +
                                pgs_quote_identifier(std::string_view(key[2].c_str()));
        tk_write_log(3, "Overwriting %s: %s", table_sql.c_str(), sql.c_str());
        tx.exec(sql);
        dropped.push_back({key[3].as<std::uint32_t>(),
                           tk_utf8_to_unicode(std::string(key[0].c_str()) + "." + key[1].c_str()),
                           tk_utf8_to_unicode(key[2].c_str()),
                           tk_utf8_to_unicode(key[4].is_null() ? "" : key[4].c_str())});
    }
    return dropped;
}

void pgs_database::drop_remade_views(pgs_work& tx, const std::string& id, const std::string& table_sql,
                                     views_dropped& out)
{
    std::string views;
    for (const auto& view : tx.exec_params(pgs_reading_views_sql, id)) {
        if (!is_remade(view[0].c_str(), view[1].c_str())) continue;
        const std::string view_sql = pgs_quote_identifier(std::string_view(view[0].c_str())) + "." +
                                     pgs_quote_identifier(std::string_view(view[1].c_str()));
        views += views.empty() ? "" : ", ";
        views += view_sql;
        // Made again by the run, it gets its owner, privileges and comments again.
        const std::string view_oid = tx.exec_params("SELECT $1::regclass::oid", view_sql)[0][0].c_str();
        const pqxx::result view_props = tx.exec_params(
            std::string("SELECT k.*, (SELECT CASE WHEN v.relkind = 'v' THEN pg_catalog.pg_get_viewdef(v.oid) "
                        "END FROM pg_catalog.pg_class v WHERE v.oid = $1) FROM (") +
                pgs_kept_properties_sql + ") AS k",
            view_oid);
        if (view_props.empty()) continue;
        const pgs_kept_properties view_kept = kept_properties_of(view_props[0]);
        out.kept.emplace_back(std::pair{std::string(view[0].c_str()), std::string(view[1].c_str())}, view_kept);
        if (const pqxx::field definition = view_props[0].back(); !definition.is_null())
            out.taken_along.push_back({view_sql, definition.c_str(), view_kept});
    }
    if (views.empty()) return;
    const std::string sql = "DROP VIEW " + views;
    tk_write_log(3, "Overwriting %s: %s", table_sql.c_str(), sql.c_str());
    tx.exec(sql);
}

bool pgs_database::drop_table(const std::wstring& name, const pgs_qualified_name* table)
{
    tk_write_wlog(2, L"pgs_database::delete_tab(%s)", name.c_str());
    if (is_system_table(name)) {
        tk_write_wlog(3, L"System table '%s' cannot be deleted", name.c_str());
        return false;
    }
    std::wstring folded = name;
    if (!is_case_sens_now()) {
        tk_write_log(1, "'case sensitive' is OFF, make table name lowercase");
        folded = tk_to_lower(name);
    }
    const std::string table_sql = tk_unicode_to_utf8(table ? pgs_quote(*table) : get_safe_name(folded));
    // No CASCADE: only what the run makes again goes with the table (the foreign keys of the
    // tables it overwrites, the views it converts). Anything else that depends on it (a
    // user's view, a foreign key of a table the run does not convert) keeps the table from
    // being dropped: the server's refusal names those objects, and nothing is dropped.
    std::vector<std::wstring> dropped;
    std::vector<dropped_key> keys_dropped;
    std::optional<pgs_kept_properties> kept;
    std::string key_comments;
    views_dropped views;
    try {
        pgs_connection& conn = connection();
        auto held = std::make_unique<pgs_work>(conn, "drop_table");
        pgs_work& tx = *held;
        const pqxx::result table_oid = tx.exec_params("SELECT to_regclass($1)::oid", table_sql);
        if (!table_oid.empty() && !table_oid[0][0].is_null()) {
            const std::string id = table_oid[0][0].c_str();
            refuse_unless_overwritable(tx, id, folded);
            const pqxx::result props = tx.exec_params(pgs_kept_properties_sql, id);
            if (!props.empty()) kept = kept_properties_of(props[0]);
            // Read before the keys of the tables that refer to it go.
            key_comments = tx.exec_params(pgs_kept_key_comments_sql, id)[0][0].c_str();
            keys_dropped = drop_remade_keys(tx, id, table_sql);
            drop_remade_views(tx, id, table_sql, views);
            // The table's indexes (its key constraints among them) go with it: their names
            // are free for the table made again.
            for (const auto& row : tx.exec_params("SELECT c.relname FROM pg_catalog.pg_index i JOIN "
                                                  "pg_catalog.pg_class c ON c.oid = i.indexrelid WHERE "
                                                  "i.indrelid = $1 ORDER BY 1",
                                                  id))
                dropped.push_back(tk_utf8_to_unicode(row[0].c_str()));
        }
        const std::string sql = "DROP TABLE IF EXISTS " + table_sql;
        tk_write_log(2, "query=%s", sql.c_str());
        tx.exec(sql);
        // Committed with the table made in its place (build_whole).
        hold_drop(std::move(held), conn, table_sql, std::move(views.taken_along), std::move(keys_dropped));
        if (kept) m_kept.emplace_back(table_sql, std::move(*kept));
        if (!key_comments.empty() && key_comments != "[]") m_kept_key_comments.push_back(std::move(key_comments));
        for (auto& v : views.kept) m_kept_views.push_back(std::move(v));
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(3, "%s", e.base().what());
        throw pgs_exception::from_current("Cannot overwrite table " + tk_unicode_to_utf8(folded) +
                                          " (it was left as it was): ");
    }
    tk_singleton<pgs_engine>::get_instance()->in_validator().release_dropped_names(dropped);
    // The list holds names as the server or the creation gave them.
    return udb_database::delete_tab(table ? make_safe_tname(table->name, table->schema) : get_full_name(folded));
}

std::vector<pgs_database::dropped_key> pgs_database::keys_lost_with_kept_tables()
{
    std::vector<dropped_key> lost;
    if (m_dropped_keys.empty()) return lost;
    try {
        pgs_connection& conn = connection();
        pgs_work tx(conn, "kept_tables_keys");
        // A table the run overwrote has another oid now: only a table left as it was still
        // has the one its key was dropped from.
        for (const dropped_key& key : m_dropped_keys)
            if (tx.exec_params("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class WHERE oid = $1) AND NOT EXISTS "
                               "(SELECT 1 FROM pg_catalog.pg_constraint WHERE conrelid = $1 AND conname = $2)",
                               key.table_oid, tk_unicode_to_utf8(key.name))[0][0]
                    .as<bool>())
                lost.push_back(key);
        tx.commit();
        // Each is answered once: a stop after the keys were made asks again.
        m_dropped_keys.clear();
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot look at the foreign keys of the tables left as they were: ");
    }
    return lost;
}

void pgs_database::give_kept_key_comments()
{
    if (m_kept_key_comments.empty()) return;
    const std::vector<std::string> kept = std::exchange(m_kept_key_comments, {});
    try {
        query(tk_utf8_to_unicode(pgs_keep_key_comments_block(kept)));
    } catch (const pqxx::pqxx_exception&) {
        const pgs_exception e = pgs_exception::from_current(
            "The comments of the foreign keys the tables it overwrote took along could not be given to them: ");
        throw_if_session_gone(e);
        udb_report_failure(pgs_failure_of(udb_failure_kind::foreign_key, std::wstring(), L"Foreign keys", e));
    }
}

bool pgs_database::has_foreign_key(const std::wstring& table, const std::wstring& name, const std::wstring& parent)
{
    const std::wstring full = get_full_name(table);
    const std::wstring parent_full = full.substr(0, full.find(L'.') + 1) + parent;
    return foreign_key_there(quote_table_name(full), quote_table_name(parent_full), full, name);
}

bool pgs_database::has_foreign_key(const pgs_qualified_name& table, const std::wstring& shown, const std::wstring& name,
                                   const pgs_qualified_name& parent)
{
    return foreign_key_there(pgs_quote(table), pgs_quote(parent), get_full_name(shown), name);
}

bool pgs_database::has_table_there(const pgs_qualified_name& table)
{
    try {
        pgs_work tx(connection(), "table_there");
        const bool found = tx.exec_params("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace "
                                          "n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relname = $2 AND "
                                          "c.relkind IN ('r', 'p'))",
                                          tk_unicode_to_utf8(table.schema), tk_unicode_to_utf8(table.name))[0][0]
                               .as<bool>();
        tx.commit();
        return found;
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot look for table " + tk_unicode_to_utf8(pgs_quote(table)) + ": ");
    }
}

bool pgs_database::foreign_key_there(const std::wstring& table_q, const std::wstring& parent_q,
                                     const std::wstring& full, const std::wstring& name)
{
    try {
        pgs_connection& conn = connection();
        pgs_work tx(conn, "existing_key");
        const bool found =
            tx.exec_params("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.contype = 'f' AND "
                           "k.conrelid = to_regclass($1) AND k.confrelid = to_regclass($2) AND "
                           "('\"' || replace(k.conname, '\"', '\"\"') || '\"' = $3 OR quote_ident(k.conname) = $3))",
                           tk_unicode_to_utf8(table_q), tk_unicode_to_utf8(parent_q),
                           tk_unicode_to_utf8(make_one_name(name)))[0][0]
                .as<bool>();
        tx.commit();
        return found;
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot look at the foreign keys of table " + tk_unicode_to_utf8(full) + ": ");
    }
}

std::unique_ptr<udb_recordset> pgs_database::get_table(const std::wstring& name, std::int32_t mode)
{
    return table_recordset(name, mode);
}

std::unique_ptr<pgs_recordset> pgs_database::table_recordset(const pgs_qualified_name& table,
                                                             const std::wstring& name, std::int32_t mode)
{
    tk_write_wlog(2, L"pgs_database::get_table(%s)", name.c_str());
    return std::make_unique<pgs_recordset>(this, table, name, &relationships, mode);
}

std::unique_ptr<pgs_recordset> pgs_database::table_recordset(const std::wstring& name, std::int32_t mode)
{
    tk_write_wlog(2, L"pgs_database::get_table(%s)", name.c_str());
    if (!is_table_exist(name)) {
        // A bare name stands for the table in the default schema.
        const std::wstring full = get_full_name(name);
        if (full != name && is_table_exist(full))
            return std::make_unique<pgs_recordset>(this, full, &relationships, mode);
        tk_write_wlog(2, L"Table '%s' does not exists", name.c_str());
        throw tk_mail_assertion("pgs_db", 1093);
    }
    return std::make_unique<pgs_recordset>(this, name, &relationships, mode);
}

std::unique_ptr<udb_recordset> pgs_database::get_query(const std::wstring& name,
                                                       const std::wstring& sql_text, std::int32_t)
{
    tk_write_wlog(2, L"pgs_database::get_query([%s]=%s)", name.c_str(), sql_text.c_str());
    return std::make_unique<pgs_recordset>(this, name, sql_text, &relationships);
}

void pgs_database::get_schema_info(std::vector<std::wstring>& schemas)
{
    tk_write_log(2, "pgs_database::get_schema_info #1");
    try {
        pgs_connection& conn = connection();
        pgs_work tx(conn, "get_schemas");
        pqxx::result r = tx.exec(
            "SELECT DISTINCT schemaname FROM pg_tables WHERE schemaname NOT IN "
            "('information_schema') ORDER BY 1");
        for (const auto& row : r) {
            schemas.push_back(field_text(row[0]));
            tk_write_wlog(1, L"got schema: %s", schemas.back().c_str());
        }
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current();
    }
}

namespace {

// "set client_encoding ..." (any case, leading blanks allowed).
bool is_client_encoding_statement(const std::wstring& statement)
{
    std::wstring_view s = statement;
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t' || s.front() == L'\n' || s.front() == L'\r'))
        s.remove_prefix(1);
    static constexpr std::wstring_view set = L"set ";
    if (s.size() < set.size() || !tk_equal_no_case(s.substr(0, set.size()), set)) return false;
    s.remove_prefix(set.size());
    while (!s.empty() && s.front() == L' ') s.remove_prefix(1);
    static constexpr std::wstring_view key = L"client_encoding";
    return s.size() >= key.size() && tk_equal_no_case(s.substr(0, key.size()), key);
}

}  // namespace

std::unique_ptr<udb_recordset> pgs_database::query(const std::wstring& statement)
{
    tk_write_wlog(2, L"pgs_database::query(%s)", statement.c_str());
    if (is_client_encoding_statement(statement)) {
        // Every text this side sends is UTF-8; another client encoding would
        // make the server misread every non-ASCII character. The chosen
        // encoding matters for script files only.
        tk_write_wlog(3, L"The live connection keeps client encoding UTF8 (not sent: %s)", statement.c_str());
        return nullptr;
    }
    if (t_building.database == this) {
        pqxx::subtransaction step(*t_building.work, "run_query");
        try {
            step.exec(tk_unicode_to_utf8(statement));
        } catch (const pqxx::sql_error& e) {
            if (pgs_classify_failure(e) == pgs_failure_class::cancelled) throw table_step_cancelled(e.what());
            throw;
        }
        step.commit();
        return nullptr;
    }
    pgs_connection& conn = connection();
    pgs_work tx(conn, "run_query");
    tx.exec(tk_unicode_to_utf8(statement));
    tx.commit();
    return nullptr;
}

bool pgs_database::test_query(const std::wstring& statement)
{
    tk_write_wlog(2, L"pgs_database::test_query(%s)", statement.c_str());
    try {
        pgs_connection& conn = connection();
        pgs_work tx(conn, "test_query");
        tx.exec(tk_unicode_to_utf8(statement));
        return true;
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(2, "%s", e.base().what());
        return false;
    } catch (...) {
        return false;
    }
}

std::wstring pgs_database::gen_idx_name(const udb_recordset* recordset,
                                        const std::vector<std::wstring>& fields)
{
    tk_write_log(1, "pgs_database::gen_idx_name");
    if (!recordset) throw tk_mail_assertion("pgs_db", 1448);
    std::wstring base = L"UIDX";
    for (const auto& f : fields) base += L"_" + f;
    const udb_indexes& list = recordset->get_indexes();
    if (list.is_acceptable_name(base)) return base;
    for (int i = 0; i <= 99999; ++i) {
        wchar_t counter[16];
        std::swprintf(counter, 16, L"_%05d", i);
        std::wstring candidate = base + counter;
        tk_write_wlog(1, L"udb_indexes::is_acceptable_name(%s)", candidate.c_str());
        if (list.is_acceptable_name(candidate)) return candidate;
    }
    throw tk_mail_assertion("pgs_db", 1466);
}

// --- foreign keys, sequences and views, live ------------------------------------

void pgs_database::create_relationships(const std::vector<udb_relationship>& keys)
{
    tk_write_log(2, "pgs_database::create_relationships");
    for (const udb_relationship& key : keys) create_relationship(placed_by_names_map(key, true));
}

void pgs_database::create_relationship(const pgs_placed_key& placed)
{
    const udb_relationship& key = placed.key;
    tk_write_wlog(2, L"Processing '%s'", key.name.c_str());
    const std::wstring rule = checked_fk_rule(key);
    const std::wstring made_index = create_fk_index(placed.parent, key.pk_flds);
    // The source has a key there, which the run failed to build (reported with its table):
    // an index of the run's in its place would stand for a key the table does not have.
    if (!m_fk_key_not_built.empty())
        throw pgs_exception("Cannot create foreign key '" + tk_unicode_to_utf8(key.name) +
                            "': the key it refers to (" + tk_unicode_to_utf8(m_fk_key_not_built) +
                            ") was not built; the foreign key was not created");
    const std::wstring sql = make_fk_statement(placed, rule);
    tk_write_wlog(3, L"%s\n", sql.c_str());
    // A key is created whole or not at all: a unique index made for it goes with it.
    auto drop_made_index = [&] {
        if (made_index.empty()) return;
        try {
            query(L"DROP INDEX IF EXISTS " + made_index);
        } catch (const pqxx::pqxx_exception& e) {
            tk_write_log(3, "Cannot drop the index made for a foreign key: %s", e.base().what());
        }
    };
    try {
        query(sql);
    } catch (const pqxx::pqxx_exception&) {
        drop_made_index();
        // The unique index the key needs could not be made (the rows there hold duplicates):
        // that is the reason to give, not the missing key the server then names.
        std::string prefix = "Cannot create foreign key '" + tk_unicode_to_utf8(key.name) + "': ";
        if (!m_fk_index_failure.empty())
            throw pgs_exception(prefix + "the columns it refers to have no unique key, and none could be made "
                                         "for it: " + m_fk_index_failure);
        throw pgs_exception::from_current(prefix);
    }
    // A unique index the source does not have is a constraint of its own: said and counted.
    if (!made_index.empty()) udb_report_failure(pgs_added_unique_index(key, placed.parent_listed, made_index));
    // A run that stops before its end drops it again, with the index made for it.
    if (key.name.empty()) return;
    std::vector<std::string> take_back{tk_unicode_to_utf8(L"ALTER TABLE " + pgs_quote(placed.child) +
                                                          L" DROP CONSTRAINT " + make_one_name(key.name))};
    if (!made_index.empty()) take_back.push_back(tk_unicode_to_utf8(L"DROP INDEX IF EXISTS " + made_index));
    note_key_made(L"Foreign key '" + key.name + L"' of table '" + key.table + L"'", std::move(take_back));
}

bool pgs_database::has_same_key(const pgs_placed_key& placed)
{
    try {
        pgs_work tx(connection(), "key_same");
        const bool same = tx.exec(tk_unicode_to_utf8(L"SELECT " + same_key_there(placed)))[0][0].as<bool>();
        tx.commit();
        return same;
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot look at foreign key '" + tk_unicode_to_utf8(placed.key.name) + "': ");
    }
}

bool pgs_database::validate_foreign_key(const udb_relationship& key)
{
    return validate_foreign_key(placed_by_names_map(key, true));
}

bool pgs_database::validate_foreign_key(const pgs_placed_key& placed)
{
    const udb_relationship& key = placed.key;
    const std::wstring table = pgs_quote(placed.child);
    const std::wstring name = make_one_name(key.name);
    bool valid = true;
    try {
        pgs_work tx(connection(), "key_validated");
        valid = tx.exec_params("SELECT coalesce(bool_and(convalidated), true) FROM pg_catalog.pg_constraint WHERE "
                               "contype = 'f' AND conrelid = to_regclass($1) AND "
                               "('\"' || replace(conname, '\"', '\"\"') || '\"' = $2 OR quote_ident(conname) = $2)",
                               tk_unicode_to_utf8(table), tk_unicode_to_utf8(name))[0][0]
                    .as<bool>();
        tx.commit();
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot look at foreign key '" + tk_unicode_to_utf8(key.name) + "': ");
    }
    if (valid) return false;
    tk_write_wlog(3, L"Foreign key %s of %s is not validated: validating it", name.c_str(), table.c_str());
    try {
        query(L"ALTER TABLE " + table + L" VALIDATE CONSTRAINT " + name);
        return true;
    } catch (const pqxx::pqxx_exception&) {
        pgs_exception refused = pgs_exception::from_current("Cannot create foreign key '" + tk_unicode_to_utf8(key.name) + "': ");
        // Rows break it: it goes, as a key made now would. Anything else (a broken connection,
        // a lock not granted) leaves it as it was found, for a later run.
        if (refused.sqlstate() == "23503") {
            try {
                query(L"ALTER TABLE " + table + L" DROP CONSTRAINT " + name);
            } catch (const pqxx::pqxx_exception& dropped) {
                tk_write_log(3, "Cannot drop the foreign key its rows break: %s", dropped.base().what());
            }
        }
        throw refused;
    }
}

pgs_key_timing pgs_database::create_relationship_early(const pgs_placed_key& placed, const std::wstring& what)
{
    const udb_relationship& key = placed.key;
    pgs_table_finisher* finisher = table_finisher();
    // A key without a name could not be dropped again by a run that stops.
    if (!finisher || key.name.empty()) return pgs_key_timing::at_the_end;
    // Named as the steps that finish the tables name them (pgs_indexes_initializer).
    const std::string parent_target = tk_unicode_to_utf8(pgs_quote(placed.parent));
    if (!finisher->settled(parent_target)) return pgs_key_timing::not_yet;
    // Where create_relationships would first make a unique index, it still does, at the end.
    if (!has_fk_index(placed.parent, key.pk_flds)) return pgs_key_timing::at_the_end;
    std::wstring rule;
    try {
        rule = checked_fk_rule(key);
    } catch (const pgs_exception&) {
        return pgs_key_timing::at_the_end;
    }
    // Added NOT VALID (a moment's work, under the lock that keeps other keys off both tables),
    // then validated under a lock that lets other keys of the same referenced table be added
    // and validated beside it: the validations of a table's children run side by side. The key
    // that arrives is the same, and so is a failure: the rows that fail validation are met
    // with the same message as when the key is added whole, and the key is dropped again.
    // The statement create_relationships would send, whenever it runs.
    const std::string whole = tk_unicode_to_utf8(make_fk_statement(placed, rule));
    const std::wstring child_q = pgs_quote(placed.child);
    pgs_finish_step step;
    step.table = key.table;
    step.what = what;
    step.sql = whole + " NOT VALID";
    step.reported_sql = whole;
    step.failure_prefix = "Cannot create foreign key '" + tk_unicode_to_utf8(key.name) + "': ";
    step.kind = udb_failure_kind::foreign_key;
    step.target = tk_unicode_to_utf8(child_q);
    // Keys one at a time: a statement locks its table, then the referenced one.
    step.more_targets = {parent_target, "(foreign keys)"};
    step.exists_sqlstate = "42710";  // duplicate_object: a key of that name is there
    step.same_there = tk_unicode_to_utf8(L"SELECT " + same_key_there(placed));
    step.returnable = true;
    step.take_back = tk_unicode_to_utf8(L"ALTER TABLE " + child_q + L" DROP CONSTRAINT " +
                                        make_one_name(key.name));
    tk_write_wlog(3, L"%s is created after the rows of its tables: %s", what.c_str(),
                  tk_utf8_to_unicode(step.sql).c_str());
    pgs_finish_step validate = pgs_validation_step(
        step, tk_unicode_to_utf8(L"ALTER TABLE " + child_q + L" VALIDATE CONSTRAINT " +
                                 make_one_name(key.name)));
    std::vector<pgs_finish_step> steps;
    steps.push_back(std::move(step));
    steps.push_back(std::move(validate));
    finisher->submit(std::move(steps));
    return pgs_key_timing::handed_over;
}

namespace {

// Whether a relation of that name exists in the schema (indexes share the name space of
// tables, so a new index name must be free of both).
bool relation_exists(pgs_connection& conn, const std::wstring& schema, const std::wstring& name)
{
    std::string sql = "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                      "ON n.oid = c.relnamespace WHERE ";
    pgs_append_named_relation(sql, "n.nspname", schema, "c.relname", name);
    pgs_work tx(conn, "fk_index_name");
    return tx.exec(sql)[0][0].as<long>() > 0;
}

}  // namespace

void pgs_database::indexes_planned(const pgs_indexes_initializer& indexes)
{
    const std::vector<pgs_finish_step> steps = indexes.finish_steps();
    const udb_indexes& converted = indexes.get_indexes();
    for (std::size_t k = 0; k < steps.size() && k < converted.size(); ++k) {
        const udb_index& index = converted[k];
        // A key on a prefix is an expression there, which no foreign key can refer to.
        if ((!index.primary && !index.unique) || index.has_prefix()) continue;
        planned_key key{steps[k].target, {}, steps[k].what};
        // Its fields name the table's columns as written there; the catalog has them unquoted.
        for (const std::wstring& f : index.fields) {
            const int at = indexes.columns().get_field_idx(f);
            if (at >= 0) key.columns.push_back(tk_to_lower(indexes.column_names()[std::size_t(at)]));
        }
        if (key.columns.size() != index.fields.size()) continue;  // not built: reported where it is made
        std::sort(key.columns.begin(), key.columns.end());
        m_planned_keys.push_back(std::move(key));
    }
}

const pgs_database::planned_key* pgs_database::planned_key_on(const std::string& target,
                                                              const std::vector<std::wstring>& columns) const
{
    std::vector<std::wstring> wanted;
    for (const std::wstring& c : columns) wanted.push_back(tk_to_lower(c));
    std::sort(wanted.begin(), wanted.end());
    for (const planned_key& key : m_planned_keys)
        if (key.target == target && key.columns == wanted) return &key;
    return nullptr;
}

void pgs_database::create_fk_index_if(const std::wstring& table, const std::vector<std::wstring>& columns)
{
    create_fk_index(table, columns);
}

// The texts of the public forms name the table as split_name reads it.
std::wstring pgs_database::create_fk_index(const std::wstring& table, const std::vector<std::wstring>& columns)
{
    auto [schema, bare] = split_name(table);
    return create_fk_index(pgs_qualified_name{std::move(schema), std::move(bare)}, columns);
}

bool pgs_database::has_fk_index(const std::wstring& table, const std::vector<std::wstring>& columns)
{
    auto [schema, bare] = split_name(table);
    return has_fk_index(pgs_qualified_name{std::move(schema), std::move(bare)}, columns);
}

std::wstring pgs_database::create_fk_index(const pgs_qualified_name& table, const std::vector<std::wstring>& columns)
{
    bool covered = false;
    return fk_index(table, columns, true, covered);
}

bool pgs_database::has_fk_index(const pgs_qualified_name& table, const std::vector<std::wstring>& columns)
{
    bool covered = false;
    fk_index(table, columns, false, covered);
    return covered;
}

pgs_qualified_name pgs_database::with_schema(pgs_qualified_name table) const
{
    if (table.schema.empty()) table.schema = m_schema.empty() ? std::wstring(L"public") : m_schema;
    return table;
}

std::wstring pgs_database::fk_index(pgs_qualified_name table, const std::vector<std::wstring>& columns, bool make,
                                    bool& covered)
{
    pgs_engine* engine = tk_singleton<pgs_engine>::get_instance();
    covered = false;
    m_fk_index_failure.clear();
    m_fk_key_not_built.clear();
    table = with_schema(std::move(table));
    if (!engine->is_case_sens) {
        tk_write_log(2, "'case sensitive' is OFF, make table name lowercase");
        table = {tk_to_lower(table.schema), tk_to_lower(table.name)};
    }
    // Its name as the table list and the names map list it.
    const std::wstring full = make_safe_tname(table.name, table.schema);
    tk_write_wlog(2, L"pgs_database::create_fk_index_if(%s)", full.c_str());
    try {
        if (!is_table_exist(full)) {
            tk_write_wlog(3, L"Cannot create FK index, table '%s' does not exist", full.c_str());
            return {};
        }
        // The columns under the names the table has now.
        std::vector<std::wstring> plain;
        plain.reserve(columns.size());
        for (const auto& c : columns) plain.push_back(get_mapped_field(table, c));

        // Its keys alone: counting its rows would scan the whole table for nothing.
        std::unique_ptr<pgs_recordset> rs = table_recordset(table, full, 1 | pgs_without_row_count);
        tk_write_log(1, "udb_indexes::has_index_on_fields");
        // A primary key or unique index over exactly these columns, in any order, is what the
        // server looks for (the primary key's columns are listed in the table's order). A unique
        // index over more columns does not make these columns unique, and the server refuses a
        // key that refers to them, and so does one on a prefix of them.
        auto same_columns = [&](const udb_index& index) {
            if (index.fields.size() != plain.size() || index.has_prefix()) return false;
            for (const auto& c : plain)
                if (std::none_of(index.fields.begin(), index.fields.end(),
                                 [&](const std::wstring& f) { return tk_equal_no_case(f, c); }))
                    return false;
            return true;
        };
        for (const udb_index& index : rs->get_indexes()) {
            if ((index.unique || index.primary) && same_columns(index)) {
                tk_write_wlog(2, L"Child index for table '%s' exists", full.c_str());
                covered = true;
                return {};
            }
        }
        tk_write_wlog(2, L"FK index for table '%s' does NOT exist", full.c_str());
        if (!make) return {};
        if (const planned_key* key = planned_key_on(tk_unicode_to_utf8(pgs_quote(table)), plain)) {
            m_fk_key_not_built = key->what;
            return {};
        }
        const std::wstring base =
            pgs_cut_to_bytes(pgs_fold_name(gen_idx_name(rs.get(), plain), engine->is_case_sens), pgs_max_name_bytes);
        rs.reset();
        return make_fk_index(table, base, columns);
    } catch (const pqxx::pqxx_exception& e) {
        tk_write_log(3, "Error while creating index for FK: %s", e.base().what());
        if (make) m_fk_index_failure = pgs_failure_text(std::current_exception());
    } catch (const tk_exception& e) {
        tk_write_log(3, "Error while creating index for FK: %s", e.what());
    }
    return {};
}

std::wstring pgs_database::make_fk_index(const pgs_qualified_name& table,
                                         const std::wstring& base, const std::vector<std::wstring>& columns)
{
    // A name free in the schema: among the names of this run and in the catalog.
    pgs_in_validator& names = tk_singleton<pgs_engine>::get_instance()->in_validator();
    auto taken = [&](const std::wstring& candidate) {
        return names.is_restricted(candidate) || relation_exists(connection(), table.schema, candidate);
    };
    std::wstring index_name = base;
    for (int i = 0; taken(index_name); ++i) {
        if (i > 99999) throw tk_mail_assertion("pgs_db", 1466);
        wchar_t counter[16];
        std::swprintf(counter, 16, L"_%05d", i);
        index_name = pgs_cut_to_bytes(base, pgs_max_name_bytes - 6) + counter;
    }
    names.add_existing_name(index_name);
    names.restricted_names.push_back(index_name);
    names.note_run_index(index_name);

    std::wstring sql = L"CREATE UNIQUE INDEX " + pgs_quote_identifier(std::wstring_view(index_name)) + L" ON " +
                       pgs_quote(table) + L"(";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += L", ";
        sql += get_mapped_field_sql(table, columns[i]);
    }
    sql += L")";
    const std::wstring made = pgs_quote(pgs_qualified_name{table.schema, index_name});
    // Marked as the run's own: a later run that adds the key the table lacked drops it.
    sql += L"; COMMENT ON INDEX " + made + L" IS " + pgs_quote_literal(std::wstring_view(tk_utf8_to_unicode(fk_index_comment)));
    tk_write_wlog(2, L"str_query=%s", sql.c_str());
    query(sql);
    return made;
}

void pgs_database::create_sequences(const std::vector<udb_sequence>& list)
{
    tk_write_log(2, "pgs_database::create_sequences");
    if (!list.empty()) tk_write_log(3, "Creating sequences (%d items)", static_cast<int>(list.size()));
    for (const udb_sequence& s : list) {
        const std::wstring sql = make_sequence_statement(s);
        tk_write_wlog(3, L"%s", sql.c_str());
        udb_failure failure;
        try {
            query(sql);
            continue;
        } catch (const pqxx::pqxx_exception&) {
            failure = pgs_failure_of(udb_failure_kind::sequence, std::wstring(), L"Sequence '" + s.name + L"'",
                                     pgs_exception::from_current("Cannot create sequence: "));
        }
        udb_report_failure(failure);
    }
}

void pgs_database::send_view(const std::wstring& statement, const std::wstring& what, bool maps_case)
{
    if (maps_case && !m_c_ctype) {
        try {
            pgs_connection& conn = connection();
            pgs_work tx(conn, "database_ctype");
            m_c_ctype = tx.exec("SELECT datctype IN ('C', 'POSIX') FROM pg_catalog.pg_database "
                                "WHERE datname = current_database()")[0][0]
                            .as<bool>();
            tx.commit();
        } catch (const pqxx::pqxx_exception&) {
            throw pgs_exception::from_current("Cannot read the locale of the destination database: ");
        }
    }
    if (maps_case && *m_c_ctype) throw pgs_exception(pgs_view_case_refusal);
    try {
        pgs_base_db::send_view(statement, what, maps_case);
    } catch (const pqxx::sql_error& e) {
        // A view of its name with other columns is there: made anew where nothing else reads it.
        if (e.sqlstate() != "42P16") throw;
        query(L"DO " + pgs_dollar_quote(L"\r\nBEGIN\r\n" + view_statement_body(statement) + L"\r\nEND\r\n"));
    }
    // A view an overwritten table took along: what it had of the user's goes to the view made again.
    const std::pair<std::string, std::string> key{tk_unicode_to_utf8(current_view().schema),
                                                  tk_unicode_to_utf8(current_view().name)};
    auto it = std::find_if(m_kept_views.begin(), m_kept_views.end(), [&](const auto& k) { return k.first == key; });
    if (it == m_kept_views.end()) return;
    const pgs_kept_properties kept = std::move(it->second);
    m_kept_views.erase(it);
    try {
        query(tk_utf8_to_unicode(pgs_keep_properties_block(
            pgs_quote_identifier(std::string_view(key.first)) + "." + pgs_quote_identifier(std::string_view(key.second)),
            kept)));
    } catch (const pqxx::pqxx_exception&) {
        const pgs_exception e = pgs_exception::from_current(
            "The owner, privileges, comments or settings of the view it replaced could not be given to it: ");
        throw_if_session_gone(e);
        udb_report_failure(pgs_failure_of(udb_failure_kind::column, std::wstring(), what, e));
    }
}

void pgs_database::create_views(const udb_view_list& list)
{
    tk_write_log(2, "pgs_database::create_views");
    create_views_by_query(list);
    tk_write_log(2, "pgs_database::create_views - END");
}
