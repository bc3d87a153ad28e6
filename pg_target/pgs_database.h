#pragma once
// The live PostgreSQL database seen through the neutral database interface (its common base
// with the script-file database is pgs_base_db). When it is built it reads the tables it
// holds, its sequences, its views and the index names already in use in its schema; every
// statement runs in a short transaction of its own on the engine's connection. The client
// library stays out of this header.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_database.h"
#include "UDB/udb_failure.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_base_db.h"
#include "pg_target/pgs_quote.h"

class pgs_connection;
class pgs_work;
class pgs_exception;
class pgs_recordset;
class pgs_writer_pool;
class tk_exception;

// A column as the catalog describes it: the descriptor plus the PostgreSQL
// type name of the column (information_schema data_type).
struct pgs_t_ftd : public t_ftd {
    pgs_t_ftd(std::uint32_t size, std::wstring name, VARTYPE vartype, bool not_null,
              std::string orig_type, bool auto_increment, const ole_variant& default_value,
              std::int32_t subtype);
    std::string orig_type;
};

// What depends on a table ($1: its oid) that overwriting it may drop, the same for the live
// database and the script: the foreign keys of other tables that refer to it (schema, table,
// key name, the table's oid, the key's shape as pgs_key_shape writes it), and the views that
// read it, directly or through other views (schema, name).
extern const char* const pgs_referring_keys_sql;
extern const char* const pgs_reading_views_sql;

class pgs_database : public pgs_base_db {
public:
    // Reads the table list (its failure is thrown), then the sequences and,
    // unless mode bit 0x80 is set, the views (their failures are only logged),
    // and tells the engine's index-name validator the index names of the
    // schema. An empty schema means every user schema.
    pgs_database(std::wstring name, std::wstring schema, std::int32_t mode, bool case_sensitive);
    ~pgs_database() override;

    void create_schema(const std::wstring& name) override;
    // Whether the types geometry and geography resolve on the run's connection; when they do
    // not, CREATE EXTENSION IF NOT EXISTS postgis once (created), and missing with the server's
    // words when it is refused. Asked once; later calls give the first answer (created as
    // present). A lost connection throws pgs_connection_lost_exception.
    pgs_spatial_types spatial_types() override;
    std::unique_ptr<udb_recordset> create_table1(const std::wstring& name, udb_schema& schema,
                                                 udb_indexes& indexes) override;
    std::unique_ptr<udb_recordset> create_table2(const std::wstring& name, udb_schema& schema,
                                                 udb_indexes& indexes,
                                                 const udb_partition& partition) override;
    // create_table1 of a table the run names as a value, its recordset as the live one it is:
    // `table` the relation (folded as names are), `shown` the "schema.table" text the run lists
    // and reports it by (the names map and the table list keep it as create_table1 would).
    std::unique_ptr<pgs_recordset> create_table_rows(const pgs_qualified_name& table, const std::wstring& shown,
                                                     udb_schema& schema, udb_indexes& indexes);
    void create_index(const std::wstring& table, const udb_index& index) override;
    // Before rows are merged into a table that already exists (Merge, Synchronize): gives it
    // the source's keys it lacks, so the rows that follow find the rows already there by them
    // and none is appended twice. `indexes` (the source's, naming the columns of `columns`)
    // are compared with the table's own by their columns, not their names: the primary key
    // and unique keys it lacks are added now, together in one transaction (when the table has
    // a primary key on other columns, the source's becomes a unique index); the other indexes
    // it lacks are built after its rows, as those of a table just made (build_deferred_indexes).
    // Call it before the table's recordset is opened: the recordset reads the key it merges on
    // from the catalog. A table whose columns do not conform to `columns` is left as it is.
    // A key the rows already there do not allow (duplicates) throws pgs_exception naming the
    // table and the key with the server's text and SQLSTATE; no key is added then. A lost
    // connection throws pgs_exception without SQLSTATE. Returns the number of keys added.
    // `table` the relation, `shown` the "schema.table" text reports name it by.
    // The names map of a table there: its columns under the names a table made from `columns`
    // has (an earlier run made it so), for the foreign keys made later.
    void name_columns_there(const pgs_qualified_name* table, const std::wstring& shown, const udb_schema& columns,
                            const udb_indexes& indexes);
    std::size_t complete_keys_for_merge(const pgs_qualified_name& table, const std::wstring& shown,
                                        const udb_schema& columns, const udb_indexes& indexes);
    // DROP TABLE without CASCADE, in one transaction with the dependents the run makes again
    // (set_remade_relations): the foreign keys of those tables that refer to it and those
    // views that read it are dropped first. Any other dependent makes the whole drop fail
    // with the server's text naming it (pgs_exception); the table then stays as it was. So
    // does anything of the user's own on the table that the run does not make again
    // (set_made_on_overwritten, pgs_overwrite_blockers_sql), named in the exception; its
    // owner, privileges and comments go to the table the run makes in its place.
    bool delete_tab(const std::wstring& name) override;
    // The same for the table `table`, listed as `name` (the run's "schema.table" text).
    bool drop_table(const pgs_qualified_name& table, const std::wstring& name);
    // The relations the run makes again, as the destination keeps them (schema, name: folded
    // and cut as the server keeps them): the tables it overwrites, the views it converts.
    void set_remade_relations(std::vector<pgs_qualified_name> relations);
    // A foreign key of another table that delete_tab dropped with the table it refers to:
    // the oid of its table then, the table (schema.name) and the key's name.
    struct dropped_key {
        std::uint32_t table_oid = 0;
        std::wstring table;
        std::wstring name;
        std::wstring shape;  // pgs_key_shape's form
    };
    // The keys delete_tab dropped whose table is still the one it was (the run could not
    // overwrite it) and has no key of that name now.
    std::vector<dropped_key> keys_lost_with_kept_tables();
    // The keys the run's committed drops took along and keys_lost_with_kept_tables has not
    // answered for yet, as the run knows them without asking the server.
    const std::vector<dropped_key>& keys_dropped() const { return m_dropped_keys; }
    // Once the run has made its foreign keys: each that delete_tab took along with a table (its
    // own or one referring to it) gets back its comment where its table has a key of that name
    // again; what the server refuses is reported (kind foreign_key).
    void give_kept_key_comments();
    // Whether the table `table` (schema.name) already has the foreign key `name` to the table
    // `parent` of its schema, each named as the run's statements name them.
    bool has_foreign_key(const std::wstring& table, const std::wstring& name, const std::wstring& parent);
    // The same for the table `table` (listed as `shown`) and the table `parent`.
    bool has_foreign_key(const pgs_qualified_name& table, const std::wstring& shown, const std::wstring& name,
                         const pgs_qualified_name& parent);
    // Whether a table (or partitioned table) of that schema and name stands there now.
    bool has_table_there(const pgs_qualified_name& table);
    std::unique_ptr<udb_recordset> get_query(const std::wstring& name, const std::wstring& sql_text,
                                             std::int32_t mode) override;
    void get_schema_info(std::vector<std::wstring>& schemas) override;
    std::unique_ptr<udb_recordset> get_table(const std::wstring& name, std::int32_t mode) override;
    // Runs the statement in its own transaction and commits it; errors of the
    // client library pass to the caller unchanged. Returns nullptr.
    std::unique_ptr<udb_recordset> query(const std::wstring& statement) override;
    // True when the statement runs; it is rolled back either way.
    bool test_query(const std::wstring& statement) override;

    // ALTER TABLE ... ADD [CONSTRAINT ...] FOREIGN KEY(...) REFERENCES ...(...) [rule] for each
    // key, tables and fields following the names map; the referenced columns first get a
    // unique index when none covers them (create_fk_index_if), unless the source has a key on
    // them that the run made the table with and failed to build (reported with its table): the
    // key is then not created, its reason naming that key. The first key that fails ends
    // the operation with pgs_exception "Cannot create foreign key '<name>': <reason>"; keys
    // created before stay.
    void create_relationships(const std::vector<udb_relationship>& keys) override;
    // The key `key` names is on its table already (create_relationships met its name there):
    // when it is NOT VALID (a run ended before it was validated), it is validated now. Rows that
    // break it: the key is dropped again, as one made now would be, and pgs_exception "Cannot
    // create foreign key '<name>': <reason>" (the server's SQLSTATE) says so. True when it was
    // validated now.
    bool validate_foreign_key(const udb_relationship& key);
    bool validate_foreign_key(const pgs_placed_key& key);
    // Whether the constraint of the key's name on its table is this very key (same_key_there).
    bool has_same_key(const pgs_placed_key& key);
    // CREATE SEQUENCE IF NOT EXISTS per record; a failure is reported (kind sequence) and the
    // next follows.
    void create_sequences(const std::vector<udb_sequence>& sequences) override;
    // CREATE OR REPLACE VIEW per (name, SELECT text); texts that are not a SELECT are skipped,
    // names PostgreSQL refuses get a safe name (entered in the names map); a failure is
    // reported (udb_report_failure, kind view) and the next view follows.
    void create_views(const udb_view_list& views) override;
    // Makes sure the columns of the table (mapped through its field map) are covered by a
    // unique index, which PostgreSQL requires of a foreign key's referenced side: when the
    // first index that begins with them is not unique, is longer than the columns, or none
    // begins with them, CREATE UNIQUE INDEX. A missing table or a failure is only logged.
    void create_fk_index_if(const std::wstring& table, const std::vector<std::wstring>& columns);
    // The same; returns the schema-qualified name of the index it created, or "" when it
    // created none.
    std::wstring create_fk_index(const std::wstring& table, const std::vector<std::wstring>& columns);
    // True when create_fk_index would find the columns covered and make no index; false when
    // it would make one, the table is missing or its catalog cannot be read.
    bool has_fk_index(const std::wstring& table, const std::vector<std::wstring>& columns);
    // The same with the table as a value (a table without a schema is in the database's).
    std::wstring create_fk_index(const pgs_qualified_name& table, const std::vector<std::wstring>& columns);
    bool has_fk_index(const pgs_qualified_name& table, const std::vector<std::wstring>& columns);
    pgs_key_timing create_relationship_early(const pgs_placed_key& key, const std::wstring& what) override;
    // One key of create_relationships, its tables as values; fails as that does.
    void create_relationship(const pgs_placed_key& key);

    // The table list of the constructor: schema.table of each table found.
    void add_full_name2(const std::wstring& schema, const std::wstring& table);
    // (schema, table) of a name: "s"."t", s.t, or a bare name in the
    // database's schema (public when it has none).
    std::pair<std::wstring, std::wstring> split_name(const std::wstring& name) const;
    // One of the catalog tables pg_catalog.pg_* (exact, case-sensitive).
    static bool is_system_table(const std::wstring& name);
    void init_sequencies(const std::wstring& schema);
    void init_views(const std::wstring& schema);
    // UIDX_<fields joined by '_'>, with a five-digit counter when the
    // recordset already has an index of that name.
    static std::wstring gen_idx_name(const udb_recordset* recordset,
                                     const std::vector<std::wstring>& fields);

    const std::wstring& get_schema_name() const noexcept { return m_schema; }
    // The connection of this database's transactions (the engine's unless set).
    pgs_connection& connection() const;
    void set_connection(pgs_connection* conn) noexcept { m_connection = conn; }
    // The writer threads that store row batches of this database's tables on
    // connections of their own, started on first use; null on a single-core
    // machine, where every batch is stored on the main connection.
    pgs_writer_pool* writer_pool();
    // Opens the connections of the writers and of the table finisher in the background, so
    // the first table's rows do not wait for their logins (each a password check).
    void open_helpers_ahead();

protected:
    std::unique_ptr<pgs_table_finisher> make_table_finisher() override;
    void send_view(const std::wstring& statement, const std::wstring& what, bool maps_case) override;
    // The list holds names as the server keeps them (and as the run made them, folded): a name
    // the run writes without quotes is the table of its folded form, never a quoted table
    // whose name differs from it only in case. While the engine keeps the case of names, a
    // name is looked up as it is. (A script's list holds the names as the run gave them.)
    bool folds_looked_up_name_only() const override;
    // Keeps the source's primary and unique keys of a table just made, which a foreign key to
    // their columns needs: one not there when the key is made was not built (and said so).
    void indexes_planned(const pgs_indexes_initializer& indexes) override;

private:
    // complete_keys_for_merge's steps: the keys added all or none (the number added), then the
    // checks, trigger and defaults an ended load left out.
    std::size_t add_keys_for_merge(pgs_schema_initializer& table, const pgs_qualified_name& relation,
                                   const std::wstring& name, const udb_indexes& keys,
                                   const std::vector<std::string>& promoted);
    void complete_lacks_for_merge(pgs_schema_initializer& table, const std::wstring& name);
    // `table`: the relation when the caller names it as a value; null, read from the name.
    std::unique_ptr<pgs_recordset> create_table(const std::wstring& name, const pgs_qualified_name* table,
                                                udb_schema& schema, udb_indexes& indexes,
                                                const udb_partition* partition);
    // delete_tab; `table`: the relation when the caller names it as a value, null: read from the name.
    bool drop_table(const std::wstring& name, const pgs_qualified_name* table);
    // has_foreign_key of the tables as statements name them (`full`: the table as reports show it).
    bool foreign_key_there(const std::wstring& table_q, const std::wstring& parent_q, const std::wstring& full,
                           const std::wstring& name);
    // get_table, typed.
    std::unique_ptr<pgs_recordset> table_recordset(const std::wstring& name, std::int32_t mode);
    // The same for the table `table`, listed as `name`.
    std::unique_ptr<pgs_recordset> table_recordset(const pgs_qualified_name& table, const std::wstring& name,
                                                   std::int32_t mode);
    void read_tables(const std::wstring& schema);
    // Runs the builder's statements and gives the kept properties in one transaction (see the
    // definition); `name` and `quoted` as for give_kept_properties.
    void build_whole(pgs_schema_initializer& builder, const std::wstring& name, const std::wstring& quoted);
    // Gives the table being made (`name` as create_table has it, `quoted` as its statements
    // name it) the owner, privileges and comments of the table delete_tab dropped in its place;
    // what the server refuses is reported (kind column) and the table goes on without it.
    void give_kept_properties(const std::wstring& name, const std::string& quoted);
    // The drop of an overwritten table stays open until the table made in its place is built in
    // the same transaction: a session lost between the two leaves the table as it was, with its
    // owner, privileges and comments, for a rerun to overwrite. Any other transaction on the
    // connection commits it first, as its own would have been.
    struct held_drop;
    std::unique_ptr<held_drop> m_held_drop;
    // A view of the run's that the drop took along: made again over the new table as it was.
    struct view_taken_along {
        std::string quoted;      // its schema and name, quoted
        std::string definition;  // its query as the server gave it
        pgs_kept_properties kept;
    };
    // The views of the run an overwritten table took along: what they had, and how to make
    // them again over the new table.
    struct views_dropped {
        std::vector<std::pair<std::pair<std::string, std::string>, pgs_kept_properties>> kept;
        std::vector<view_taken_along> taken_along;
    };
    // Whether the run makes this relation again (schema and name as the server has them).
    bool is_remade(const char* schema, const char* relation) const;
    // Throws, leaving the table `id` as it is, when the run may not put a table in its place or
    // would not make again what it has of the user's own.
    void refuse_unless_overwritable(pgs_work& tx, const std::string& id, const std::wstring& folded);
    // Drops the foreign keys of the run's tables that refer to the table `id`; returns them.
    std::vector<dropped_key> drop_remade_keys(pgs_work& tx, const std::string& id, const std::string& table_sql);
    // Drops the run's views that read the table `id`, keeping in `out` what they had.
    void drop_remade_views(pgs_work& tx, const std::string& id, const std::string& table_sql, views_dropped& out);
    void hold_drop(std::unique_ptr<pgs_work> work, pgs_connection& conn, std::string quoted,
                   std::vector<view_taken_along> views, std::vector<dropped_key> keys);
    // The held drop of the table `quoted`, taken over by the caller; null when there is none
    // (another held drop is committed then).
    std::unique_ptr<held_drop> take_held_drop(const std::string& quoted);
    // Makes the views again at once, in the transaction of the table made (see the definition).
    void remake_views_taken_along(std::vector<view_taken_along> views);
    void register_index_names();
    // create_fk_index, or with `make` false only the look at the table: `covered` tells
    // whether the columns have an index of their own.
    std::wstring fk_index(pgs_qualified_name table, const std::vector<std::wstring>& columns, bool make,
                          bool& covered);
    // The columns' unique index made for a foreign key on `table` (schema given), named
    // after `base` and free in its schema; returns its schema-qualified quoted name.
    std::wstring make_fk_index(const pgs_qualified_name& table, const std::wstring& base,
                               const std::vector<std::wstring>& columns);
    // The table's name as a value with its schema: the database's where it has none.
    pgs_qualified_name with_schema(pgs_qualified_name table) const;

    std::wstring m_schema;
    pgs_connection* m_connection = nullptr;  // not owned
    std::optional<pgs_spatial_types> m_spatial;  // spatial_types' first answer
    std::string m_fk_index_failure;  // why the last unique index for a foreign key could not be made
    // A key of the source on the columns create_fk_index was asked to cover, which the run
    // planned but which is not there: its object (the key is then made of none of the run's).
    std::wstring m_fk_key_not_built;
    struct planned_key {
        std::string target;                // its table as the finishing steps name it
        std::vector<std::wstring> columns;  // lowered, sorted
        std::wstring what;
    };
    std::vector<planned_key> m_planned_keys;
    // The key planned for the table `target` on exactly these columns (any order); null when none.
    const planned_key* planned_key_on(const std::string& target, const std::vector<std::wstring>& columns) const;
    std::unique_ptr<pgs_writer_pool> m_writers;
    bool m_writers_started = false;
    // The connections open_helpers_ahead() is opening, for the writers and the finisher.
    std::future<std::vector<std::unique_ptr<pgs_connection>>> m_writers_ahead, m_finisher_ahead;
    std::vector<pgs_qualified_name> m_remade;
    std::vector<dropped_key> m_dropped_keys;
    // What delete_tab read of the tables it dropped, for the tables made in their place, by
    // the quoted name of DROP TABLE.
    std::vector<std::pair<std::string, pgs_kept_properties>> m_kept;
    // The same of the views of the run an overwritten table took along, by schema and name.
    std::vector<std::pair<std::pair<std::string, std::string>, pgs_kept_properties>> m_kept_views;
    // The comments of the foreign keys delete_tab took along (pgs_kept_key_comments_sql), one
    // value per table dropped.
    std::vector<std::string> m_kept_key_comments;
    // Whether the database's LC_CTYPE is C or POSIX, read on the first view that needs it.
    std::optional<bool> m_c_ctype;
};
