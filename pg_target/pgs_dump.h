#pragma once
// The PostgreSQL script file as a destination: a database object with the interface of the
// live database that writes every statement it is asked for into a text file (UTF-8), which
// the user later runs against a server (for example with psql -f). The CREATE TABLE and index
// builders hand their statements to query(), exactly as for the live database; the rows of a
// table go through the pgs_dmp_recordset that create_table1 returns.
//
// A script whose options may keep existing tables (pgs_dump_options::existing_tables other
// than replace) decides what to do with a table when it is loaded, and drops nothing with
// CASCADE. Keep, merge and synchronize never drop a table; they ask whether it is there:
//   SELECT to_regclass('"s"."t"') IS NULL AS quindrel_new_<n> \gset
//   \if :quindrel_new_<n>  CREATE TABLE, defaults  \endif
//   rows into a temporary table (COPY or INSERT, outside any \if: psql reads COPY data as
//   SQL in a branch it skips)
//   \if :quindrel_new_<n>  the rows into the new table  [\else the merge]  \endif
//   \if :quindrel_new_<n>  NOT NULL, indexes  \endif
// and, with keep, each foreign key only of a table the script created. The merge (a DO block)
// adds the rows with INSERT ... ON CONFLICT (key) DO NOTHING (synchronize: DO UPDATE), all
// at once and, when the server refuses any, one row at a time, each refused row a WARNING
// naming it; a table that does not fit the rows (a column missing, no such key) is one
// WARNING and keeps its rows. Before its rows, a table that is there gets the source's primary
// and unique keys it lacks, as a live merge adds them (pg_temp.quindrel_complete; a unique
// index made for foreign keys in a key's place is dropped once the key stands,
// pg_temp.quindrel_drop_fk_indexes); after them its other indexes, the defaults its columns
// lack and the NOT NULL its columns got back where no NULL arrived. So the script completes a
// load that ended early; a key the rows there refuse is a WARNING, and that table takes no rows.
// A foreign key there that was never validated is validated.
// Overwrite (mode 1) first tries to drop the table without CASCADE, taking along only what
// the script makes again (pg_temp.quindrel_overwrite; set_remade_relations): the foreign keys
// of its tables that refer to it and the views it converts that read it. Anything else that
// depends on the table keeps it as it was, with a WARNING holding the server's text naming
// those objects, and so does anything of the user's own on the table that the script does not
// make again (set_made_on_overwritten; a WARNING names them); the variable then says the table
// is there, and its rows go by COPY or INSERT (outside any \if) into a temporary table that is
// thrown away. A table made in place of one dropped gets its owner, privileges and comments
// (pg_temp.quindrel_keep). The drop through what is kept is one transaction, so a load ended
// in between (psql ended, the session lost, a statement refused with ON_ERROR_STOP) leaves the
// table as it was, for a load of the script again to overwrite; the variables are then set
// again from what committed (pg_temp.quindrel_overwritten), so where the transaction did not
// commit (a load without ON_ERROR_STOP going on past a refused statement) the table left as it
// was gets no rows, and psql warns naming it:
//   BEGIN;
//   SELECT ... AS quindrel_new_<n>, ... AS quindrel_into_<n> FROM pg_temp.quindrel_overwrite(...) \gset
//   \if :quindrel_new_<n>  CREATE TABLE, defaults, owner, privileges, comments  \endif
//   COMMIT;
//   SELECT ... AS quindrel_new_<n>, ... AS quindrel_into_<n> FROM pg_temp.quindrel_overwritten(...) \gset
//   COPY :quindrel_into_<n>(...) FROM stdin; ...
//   \if :quindrel_new_<n>  sequence, NOT NULL, indexes  \endif
// A foreign key is made again where the script dropped it: when its table or the table it
// refers to was overwritten.
// So psql -v ON_ERROR_STOP=1 loads such a script to its end.
// psql 10 or later reads it.
//
// Every write is checked: a file that cannot be opened or written is a level-1 tk_exception.
// The recordsets write through the database's writer and must be destroyed before it; the
// run should call close() at the end so that a failure of the last writes is reported (the
// destructor can only trace it).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pg_target/pgs_database.h"
#include "pg_target/pgs_dmp_recordset.h"
#include "pg_target/pgs_dump_options.h"
#include "pg_target/pgs_script_writer.h"

class pgs_dmp_database : public pgs_base_db {
public:
    // Opens (creates or truncates) the file and writes the header comment and, when asked
    // for, the database line. tk_exception (level 1) when the file cannot be opened.
    pgs_dmp_database(const std::wstring& path, const pgs_dump_options& options);
    ~pgs_dmp_database() override;

    // The schema block (CREATE SCHEMA when missing); nothing for "public".
    void create_schema(const std::wstring& name) override;
    // where_loaded. The first call writes a block that makes the extension postgis where the
    // script is loaded when the database has no geometry type, and warns when it may not;
    // each table with geometry or geography columns then takes the extension's types or, where
    // they are missing, text for them, made bytea (its EWKB) after its rows with a warning
    // naming each column.
    pgs_spatial_types spatial_types() override;
    // Comments, DROP TABLE, CREATE TABLE, its column defaults (each guarded, so a default the
    // loading server refuses is a warning, not the end of the script), indexes (after the rows
    // when the database defers them); returns the recordset for the rows.
    // tk_exception (level 1) for a table already written into this script.
    std::unique_ptr<udb_recordset> create_table1(const std::wstring& name, udb_schema& schema,
                                                 udb_indexes& indexes) override;
    std::unique_ptr<udb_recordset> create_table2(const std::wstring& name, udb_schema& schema,
                                                 udb_indexes& indexes, const udb_partition& partition) override;
    // create_table1 of a table the run names as a value: `table` the relation its statements
    // name, `shown` the "schema.table" text its comments, reports and the names map keep.
    std::unique_ptr<udb_recordset> create_table_rows(const pgs_qualified_name& table, const std::wstring& shown,
                                                     udb_schema& schema, udb_indexes& indexes);
    void create_index(const std::wstring& table, const udb_index& index) override;
    // ALTER TABLE ... ADD [CONSTRAINT ...] FOREIGN KEY ... per key (no index is written), each
    // guarded (send_guarded) so that a key the server refuses when the script is loaded is a
    // warning and the others still go in; tables follow the table map, fields the field maps
    // of the tables this script created. A key with no rule gets none (the server's default,
    // NO ACTION). pgs_exception for a rule that is not made of words; keys written before stay.
    void create_relationships(const std::vector<udb_relationship>& keys) override;
    // The same with each key's tables as values.
    void create_placed_keys(const std::vector<pgs_placed_key>& keys);
    // A heading, then CREATE SEQUENCE IF NOT EXISTS per record.
    void create_sequences(const std::vector<udb_sequence>& sequences) override;
    // CREATE OR REPLACE VIEW per (name, SELECT text), as the live database does.
    void create_views(const udb_view_list& views) override;
    // ALTER TABLE <table as given> DROP CONSTRAINT <name>.
    void delete_fk(const udb_relationship& key) override;
    using pgs_base_db::delete_fk;
    void delete_idx(const std::wstring& table, const udb_index& index) override;
    void delete_idx(const std::wstring& table, const std::wstring& index_name) override;
    // Writes DROP TABLE; true when the table had been written into this script (it is
    // then forgotten, so create_table1 may write it again).
    bool delete_tab(const std::wstring& name) override;
    // The same for the table `table`, listed as `name`.
    bool drop_table(const pgs_qualified_name& table, const std::wstring& name);
    // A script has no queries to read: nullptr.
    std::unique_ptr<udb_recordset> get_query(const std::wstring& name, const std::wstring& sql_text,
                                             std::int32_t mode) override;
    // Nothing can be read back from a script: internal error.
    std::unique_ptr<udb_recordset> get_table(const std::wstring& name, std::int32_t mode) override;
    // Writes the statement followed by ";\r\n"; returns nullptr.
    std::unique_ptr<udb_recordset> query(const std::wstring& statement) override;
    bool test_query(const std::wstring& statement) override;  // false

    // Flushes and closes the file; tk_exception (level 1) when a write or the close failed.
    void close();

    pgs_script_writer& writer() noexcept { return m_out; }
    const pgs_dump_options& options() const noexcept { return m_options; }

    // Rows holding characters outside ASCII, in a database whose encoding may lack some of
    // them: the statement that asks, where the script is loaded, whether such rows travel in
    // the database's own encoding (psql variables quindrel_raw, quindrel_db_encoding) and are
    // converted there row by row, so that only a row holding a character the database lacks
    // is refused. Returned once, for the first such rows of the script; empty afterwards.
    std::string take_encoding_probe();
    // The encoding the script declares its text to be in (its client-encoding statement),
    // as an SQL literal; 'UTF8' when it declares none.
    std::string script_encoding_literal() const;

    // DO block running `body` (PL/pgSQL statements); any refusal in it becomes a WARNING
    // "<what> was not created: <server's text>". Without the closing ';'.
    static std::wstring guarded_text(const std::wstring& body, const std::wstring& what);

    // Writes text (already UTF-8) unchanged; checked.
    void write(std::string_view utf8) { m_out.write(utf8); }

    // The relations the script makes again, as the database they are loaded into keeps them
    // (schema, name: folded and cut as the server keeps them): the tables it overwrites and
    // the views it converts. Overwriting drops with a table only those of them that depend
    // on it. Written once, before the first table; nothing unless overwriting. A name the
    // script's encoding cannot hold is left out of the list (its table cannot be written
    // either).
    void set_remade_relations(const std::vector<pgs_qualified_name>& relations);

    // Whether an existing table may be kept (no DROP TABLE that could take what the script
    // does not make again; see above).
    bool keeps_existing_tables() const noexcept
    {
        return m_options.create_tables && m_options.existing_tables != pgs_existing_table::replace;
    }
    // The conditional block of the table being written (what is written only when the script
    // creates the table): ended before its rows and before anything outside the table,
    // opened again after its rows. Nothing without keeps_existing_tables().
    void end_table_block();
    void reopen_table_block();

    // A merge's rows of the tables of a circle that a foreign key refused, held in temporary
    // tables of their own until the circle's last table (pgs_dmp_recordset).
    std::vector<pgs_held_stage>& circle_held() noexcept { return m_circle_held; }
    std::string next_held_stage() { return "quindrel_held_" + std::to_string(m_held_stages++); }

protected:
    // DO block that runs the statement and turns a refusal into a WARNING naming `what`, so a
    // script loaded with ON_ERROR_STOP goes on with the next key or view.
    void send_guarded(const std::wstring& statement, const std::wstring& what,
                      const std::wstring& unique_first = std::wstring()) override;
    // A view whose text calls upper or lower: guarded, and under a loading database whose
    // LC_CTYPE is C or POSIX not created, with a WARNING naming it and saying why.
    void send_view(const std::wstring& statement, const std::wstring& what, bool maps_case) override;
    // A comment line saying what was left out and why.
    void note_left_out(const std::wstring& what, const std::string& reason) override;
public:
    // Written guarded: a refusal where the script is loaded is a warning naming `what`. With
    // `lacks`, a merging script also keeps the same, made where `lacks` holds, for a table that
    // is there (written after its rows, with its defaults).
    void complete_table(const std::vector<std::wstring>& statements, const std::wstring& table,
                        const std::wstring& what, const std::wstring& lacks = {}) override;
protected:
    // Each index of a table this script has just created, guarded: a refusal while the script
    // loads is a warning naming the index, and the loading goes on. No DROP INDEX goes before
    // it (dropping the table took its own indexes; any other index of that name is another
    // table's), and when another relation of the schema already has the index's name, the
    // server names the index itself. An index that names a column the table lacks is
    // reported and counted here.
    std::size_t write_indexes(pgs_indexes_initializer& indexes) override;
    // Merging: what makes a table that is there complete (the source's keys before its rows,
    // its other indexes after them), for the recordset of the table being written.
    void indexes_planned(const pgs_indexes_initializer& indexes) override;

private:
    std::vector<pgs_held_stage> m_circle_held;
    int m_held_stages = 0;
    // `relation`: the table when the caller names it as a value; null, read from the name.
    std::unique_ptr<udb_recordset> write_table(const std::wstring& name, const pgs_qualified_name* relation,
                                               udb_schema& schema, udb_indexes& indexes,
                                               const udb_partition* partition);
    // delete_tab of the table `name`, whose statements name it `quoted`.
    bool drop_written(const std::wstring& name, const std::string& quoted);
    // The steps of write_table.
    // The source's columns under names the field validator accepts; source_names gets their
    // names as the source gave them.
    static udb_schema own_columns(const udb_schema& source, std::vector<std::wstring>& source_names);
    // Without CREATE TABLE (create_tables off): the data comment and the recordset.
    std::unique_ptr<udb_recordset> write_rows_only(const std::wstring& name, const pgs_written_name& written,
                                                   const udb_schema& own, const std::vector<std::wstring>& source_names);
    // Keeping existing tables: the test that sets the table's variable and opens its
    // conditional block. Overwriting: returns the variable that names where the rows go.
    // `quoted`: the table as its statements name it.
    std::string open_kept_table(const std::wstring& name, const std::string& quoted, bool overwriting);
    std::string write_overwrite_test(const std::wstring& name, const std::string& quoted, const std::string& number);
    void write_existence_test(const std::wstring& name, const std::string& quoted);
    // Each column default apart from CREATE TABLE, guarded.
    void write_defaults(const std::wstring& name, const std::wstring& table_q, const pgs_schema_initializer& builder,
                        const std::vector<std::pair<std::size_t, std::wstring>>& defaults, bool needs_uuid);
    // Overwriting: the owner, privileges and comments of the table dropped in its place.
    void write_keep_call(const std::wstring& name, const std::wstring& table, const std::string& quoted);
    // Overwriting: ends the transaction write_overwrite_test began (COMMIT once the table and what
    // it keeps are written; ROLLBACK for a table not written whole) and sets the table's
    // variables again from what committed. Nothing when none is open.
    void end_overwrite(bool commit);
    // Positions (in `columns`) of the key a merge names; empty when there is none. A key on a
    // prefix of a column gives its expression in `key_targets`.
    static std::vector<std::size_t> merge_key(const udb_indexes& indexes, const pgs_schema_initializer& builder,
                                              const udb_schema& columns, std::vector<std::string>& key_targets);
    void write_comment(const char* heading, const std::wstring& table);
    // The PL/pgSQL statements that run `statement`, and when the server wants a unique key on
    // the referenced columns first, `unique_first` and the statement again.
    static std::wstring guarded_body(const std::wstring& statement, const std::wstring& unique_first);
    // DO block running `body` (PL/pgSQL statements); any refusal in it becomes a WARNING
    // "<what> was not created: <server's text>".
    void write_guarded(const std::wstring& body, const std::wstring& what);
    // Merging or synchronizing: a table that is there takes the rows.
    bool merges_existing_tables() const noexcept
    {
        return keeps_existing_tables() && (m_options.existing_tables == pgs_existing_table::merge ||
                                           m_options.existing_tables == pgs_existing_table::synchronize);
    }
    // Merging: the functions that add to a table there the keys and indexes it lacks, and drop
    // the unique indexes an ended run made for foreign keys once a key stands in their place;
    // written once, before the first table.
    void write_merge_functions();
    // Whether the table `parent` written into this script has no primary or unique key on
    // exactly `columns` (the source's names, any order); false for a table it did not write.
    bool lacks_unique_key(const std::wstring& parent, const std::vector<std::wstring>& columns) const;
    // Position of the table in the list of tables written into this script, or -1.
    int find_written(const std::wstring& name) const;

    // The psql variable that says whether the table named is created by the script; empty
    // when it is not known.
    std::string table_variable(const std::wstring& name) const;
    // Overwriting: the list of relations made again and the function that drops a table
    // together with those of them that depend on it; written once, before the first table.
    void write_overwrite_function();
    // pg_temp.quindrel_index_name, which names an index where the script is loaded.
    void write_index_name_function();
    // The unique index a foreign key's referenced columns get where the loading server asks for
    // one (with the warning that says so); `added_here` the report a run makes now, where this
    // script makes the referenced table without such a key.
    std::wstring fk_unique_index(const pgs_placed_key& key, std::optional<udb_failure>& added_here);
    // Merging: what runs when the key is there (PL/pgSQL): it is validated where it never was.
    std::wstring validate_key_there(const pgs_placed_key& key, const std::wstring& what);
    // Overwriting: the foreign key's statement, written only where the script dropped it (its
    // table or the table it refers to was overwritten).
    void write_overwritten_key(const udb_relationship& key, const std::wstring& sql, const std::wstring& what,
                               const std::wstring& unique_first);

    pgs_dump_options m_options;
    pgs_script_writer m_out;
    // Keeping existing tables: the variable of the table being written, whether its block is
    // open, and the variable of each table written (folded full name, variable).
    std::string m_block_variable;
    bool m_block_open = false;
    std::vector<std::pair<std::wstring, std::string>> m_table_variables;
    // Overwriting: the function and the list are in the script; while the transaction of the
    // table being written is open, the statement that asks again where its rows go.
    bool m_overwrite_ready = false;
    bool m_index_names_ready = false;  // pg_temp.quindrel_index_name is written
    std::string m_overwrite_end;
    // Merging: the functions are in the script; for the table being written, what completes
    // it where it is there (PL/pgSQL statements before its rows, statements after them).
    bool m_merge_ready = false;
    std::string m_keys_lacking;
    std::string m_indexes_lacking;
    std::string m_defaults_lacking;
    // The encoding of the script's text (its client-encoding statement); whether the probe is
    // in the script.
    std::wstring m_script_encoding = L"UTF8";
    bool m_probe_written = false;
    // The block that makes the extension postgis is in the script.
    bool m_spatial_ready = false;
    // Per table written (folded full name), the columns of each of its primary and unique keys
    // (plain, folded): a foreign key that refers to other columns gets a unique index there.
    std::vector<std::pair<std::wstring, std::vector<std::vector<std::wstring>>>> m_unique_keys;
};
