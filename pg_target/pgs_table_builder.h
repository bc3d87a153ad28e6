#pragma once
// CREATE TABLE of one table: settles the final (quoted) name of every column, records which
// source name became which final name, and hands the statements to a database's query(): the
// live database runs them, the script database writes them, so both get the same text.
//
// Statements, in order: CREATE [UNLOGGED] TABLE (with the CREATE EXTENSION "uuid-ossp" line it
// needs in front and, for a range-partitioned table, PARTITION BY RANGE); one CREATE TABLE ...
// PARTITION OF per partition; the type of an auto-increment column made BIGSERIAL for its
// sequence (pgs_is_serial_by_retype); when the source's seed (its last value) or step is not 1, the step and a
// setval() that puts the auto-increment column's sequence on the seed (at most the end of its
// range); one COMMENT per column that has a comment. Every name is quoted with inner
// double quotes doubled and every text literal has its apostrophes doubled.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "UDB/udb_database.h"
#include "UDB/udb_index.h"
#include "UDB/udb_names_map.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_validators.h"

// The statement that sets an auto-increment column's sequence once rows have arrived: the next
// value lies past the highest one in the table and never behind where the sequence stands (a
// start taken from the source's counter, values drawn before). Past the end of the sequence's
// range it stays on its last value, called, so the next insert fails as it would in the source,
// and the statement itself never fails. `sequence` is an SQL expression naming the sequence
// (text or regclass; NULL: nothing is done); table and column are quoted identifiers.
// source_last, where above 1, is the last value the source's counter handed out: the next
// value is never below the source's next one either (a merge into a table an ended run made
// before it set its sequence, or one of the user's own, goes on where the source would).
// `floating`: the column is a FLOAT or DOUBLE, whose largest value the source's counter rounds.
std::string pgs_sequence_after_rows(std::string_view sequence, std::string_view table, std::string_view column,
                                    std::int64_t source_last = 0, bool floating = false);

// The engine's switches that shape DDL.
struct pgs_ddl_settings {
    bool case_sens = false;  // names keep their case; off folds A-Z to lower case
    bool unlogged = false;   // CREATE UNLOGGED TABLE
    // A script: the geometry and geography columns take the extension's types where it is
    // loaded when that database has them, and text (their EWKB in hexadecimal, made bytea
    // after the rows) where it has not (make_create_statement).
    bool spatial_where_loaded = false;

    // The switches of the process's pgs_engine (internal error when there is none).
    static pgs_ddl_settings from_engine();
};

class pgs_schema_initializer {
public:
    // table: the table's name as the database uses it (folded already when names are not
    // case-sensitive; may be schema.table). columns and indexes must outlive the builder.
    // original_names, when given, holds per column (same order) the name the column had before
    // the caller renamed it (the database makes unsafe names safe before it builds the table):
    // those names then map to the final names too, so indexes and the primary key that name a
    // column by its original name still find it.
    pgs_schema_initializer(std::wstring table, const udb_schema& columns, const udb_indexes& indexes,
                           const pgs_ddl_settings& settings = pgs_ddl_settings::from_engine(),
                           const std::vector<std::wstring>* original_names = nullptr);
    // A range-partitioned table; with an empty column or no partitions a plain table.
    pgs_schema_initializer(std::wstring table, const udb_schema& columns, const udb_indexes& indexes,
                           const udb_partition& partition,
                           const pgs_ddl_settings& settings = pgs_ddl_settings::from_engine(),
                           const std::vector<std::wstring>* original_names = nullptr);
    // The same for a table named as a value: `table` is the relation the statements name, `shown`
    // the text reports name the table by. Nothing is read back from the text.
    pgs_schema_initializer(const pgs_qualified_name& table, std::wstring shown, const udb_schema& columns,
                           const udb_indexes& indexes, const pgs_ddl_settings& settings = pgs_ddl_settings::from_engine(),
                           const std::vector<std::wstring>* original_names = nullptr);
    pgs_schema_initializer(const pgs_qualified_name& table, std::wstring shown, const udb_schema& columns,
                           const udb_indexes& indexes, const udb_partition& partition,
                           const pgs_ddl_settings& settings = pgs_ddl_settings::from_engine(),
                           const std::vector<std::wstring>* original_names = nullptr);

    // One of the above: named by `relation` when given (`table` is then the text shown), else
    // by `table`; range-partitioned when `partition` is given.
    static std::unique_ptr<pgs_schema_initializer> make(const pgs_qualified_name* relation, const std::wstring& table,
                                                        const udb_schema& columns, const udb_indexes& indexes,
                                                        const udb_partition* partition,
                                                        const pgs_ddl_settings& settings,
                                                        const std::vector<std::wstring>* original_names);

    pgs_schema_initializer(const pgs_schema_initializer&) = delete;
    pgs_schema_initializer& operator=(const pgs_schema_initializer&) = delete;

    // Sends the statements through db.query(). A failed CREATE TABLE throws pgs_exception
    // ("Cannot create table: " + statement + ". " + server text); a failed partition falls back
    // to the plain table; failed sequence and comment statements are logged and skipped.
    void build_schema(udb_database& db);

    // The final columns (names quoted), in source order.
    const udb_schema& get_columns() const noexcept { return m_columns; }
    udb_schema& get_columns() noexcept { return m_columns; }
    // Source (and original) column name -> final quoted name, for every column.
    const t_names_map& get_names_map() const noexcept { return m_validator.names_map; }
    // The same pairs with the final names as values (as PostgreSQL keeps them, unquoted): what
    // the statements written later quote again where they name a column.
    const udb_names_map::name_map& get_column_map() const noexcept { return m_column_map.get_map(); }
    // The final name (unquoted) of a source column, found ignoring case; the name itself when
    // the table has no such column.
    std::wstring get_column_name(const std::wstring& source) const { return m_column_map.get_mapped_name(source); }
    // The final names (unquoted), in the order of get_columns().
    const std::vector<std::wstring>& get_column_names() const noexcept { return m_final_plain; }
    // The final name of the auto-increment column (empty when none).
    const std::wstring& get_serial_column() const noexcept { return m_serial; }
    // The same as PostgreSQL keeps it (unquoted).
    const std::wstring& get_serial_column_name() const noexcept { return m_serial_plain; }
    const std::wstring& get_table_name() const noexcept { return m_table; }
    // The same as the table's statements name it: read once, quoted where a statement is written.
    const pgs_written_name& table_name() const noexcept { return m_name; }

    // The CREATE TABLE statement. An auto-increment column whose type has no serial form is
    // BIGSERIAL in it (pgs_is_serial_by_retype; build_schema then gives it its type).
    // spatial_as_text: the geometry and geography columns are text.
    std::wstring make_create_statement(bool with_partitions, bool spatial_as_text = false) const;
    // The statement build_schema sends to create the table: make_create_statement's, or with
    // spatial_where_loaded and spatial columns, a DO block that runs its form with the
    // extension's types where the database has them and its form with text where it has not.
    std::wstring creation_statement(bool with_partitions) const;
    // Whether the table has a column of the extension's types (pgs_is_spatial_column).
    bool has_spatial_columns() const;

    // The type CREATE TABLE gives a column: a user rule's type text, else the
    // column's native type text, else the type mapped from its value kind.
    static std::wstring column_type(const t_ftd& column);

    // The checks the table is made with: name (as the server keeps it), condition.
    struct table_check {
        std::wstring name;
        std::wstring condition;
        std::wstring what;  // names it in reports
    };
    // Each column's limit (made with CREATE TABLE) and the source's own checks whose
    // condition the run has in PostgreSQL's words (added to the table after it).
    const std::vector<table_check>& limit_checks() const noexcept { return m_limit_checks; }
    const std::vector<table_check>& source_checks() const noexcept { return m_source_checks; }

    // What build_schema makes after CREATE TABLE, as a merge completes a table there that lacks
    // it (one an ended load made before it): the statements that make it as the first run does,
    // with their comments (one unit), what it is for reports, and a condition (SQL) that holds
    // where the table, named as its statements name it, lacks it and is the run's own (its
    // columns of the types CREATE TABLE gives, the checks made with it there): a table of the
    // user's gets none of it.
    struct completion {
        std::vector<std::wstring> statements;
        std::wstring what;
        std::wstring lacks;
    };
    // The source's own checks (by their names: a check there of that name stands for it) and the
    // ON UPDATE trigger (its guard leaves a function of the user's alone, refused). With
    // `with_defaults`, also each column's default that CREATE TABLE gives (a column there with a
    // default of its own keeps it).
    std::vector<completion> completions(bool with_defaults) const;

private:
    pgs_schema_initializer(pgs_written_name name, std::wstring shown, const udb_schema& columns,
                           const udb_indexes& indexes, const pgs_ddl_settings& settings,
                           const std::vector<std::wstring>* original_names);
    void add_column(const t_ftd& source, const std::wstring* original);
    bool in_primary_key(const std::wstring& name) const;
    // Names and conditions of the checks, and the limits a type of the user's cannot hold.
    void settle_checks();
    // After CREATE TABLE: the checks' marks, the source's checks, the ON UPDATE trigger, and
    // the limits not kept (reported).
    void complete_table(udb_database& db, const std::wstring& table_q);
    // CREATE TABLE, partitioned where asked, through db.query(); pgs_exception when refused.
    void create_table(udb_database& db, const std::wstring& plain_sql);
    // Whether a column's default is an expression (the source's or a type mapping's) that
    // CREATE TABLE gives it.
    static bool has_expression_default(const t_ftd& column);
    // The default CREATE TABLE gives the column (empty: none); `need_uuid` set where it calls
    // the extension uuid-ossp, `empty_text` where it is the source's empty text.
    std::wstring default_clause(const t_ftd& column, bool& need_uuid, bool* empty_text = nullptr) const;

    std::wstring m_table;
    pgs_written_name m_name;  // the table as the statements name it (m_table shows it)
    udb_schema m_columns{1};
    std::wstring m_serial;
    std::wstring m_serial_plain;     // the same unquoted
    t_names_map m_column_map;        // source (and original) name -> final name, unquoted
    VARTYPE m_serial_vt = VT_EMPTY;  // the source's type of the auto-increment column
    pgs_fn_validator m_validator;
    std::wstring m_partition_column;
    std::vector<udb_partition::range> m_partitions;
    const udb_indexes& m_indexes;
    const udb_schema& m_source;
    pgs_ddl_settings m_settings;
    std::vector<std::wstring> m_final_plain;  // final names without quotes, in column order
    std::vector<table_check> m_limit_checks;
    std::vector<table_check> m_source_checks;
    std::vector<std::pair<std::wstring, std::wstring>> m_lost_limits;  // (column, why)
    // CREATE TABLE leaves the expression defaults out: they are added one by one after it.
    bool m_expression_defaults_apart = false;
};
