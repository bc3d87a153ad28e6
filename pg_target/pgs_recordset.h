#pragma once
// One table (or one SQL query) of a live PostgreSQL database as a recordset:
//  - writing rows, the destination side of a conversion: COPY lines, or
//    multi-row INSERT statements that keep (ON CONFLICT (key) DO NOTHING) or replace
//    (ON CONFLICT (key) DO UPDATE) a row whose key exists, committed in batches
//    (COPY: 50,000 rows or 2 MB; INSERT: 1000 rows, fewer when they are large:
//    a refused batch is replayed in halves); the engine's fast_insert switch
//    chooses COPY, and a single row over a million bytes goes by INSERT
//    between two COPY batches;
//  - reading the table's description (columns, primary key, indexes, foreign
//    keys, row count) when it is built, and its rows through a cursor;
//  - updating and deleting a row by its key.
//
// Each batch keeps its rows until it is committed. When the server refuses a
// batch (COPY or INSERT alike), the batch is rolled back and replayed in
// smaller pieces under savepoints, in row order, so the rows stored are those
// a transaction per row would have stored and only the rows the server
// refuses are left out. While the next rows are read, full batches of a table
// without keys (a table the run creates gets its keys after its rows) are
// stored by the database's writer threads on connections of their own, several
// at once; flush_rows(), reading the table and the destructor wait for all of
// them first. Those rows are reported by a
// pgs_rows_rejected_exception (record numbers are the 1-based numbers of the
// append_record calls of this recordset) from the next append_record or from
// flush_rows(). A value that cannot fit its column (an integer out of range, a
// text longer than its VARCHAR, too many digits for a NUMERIC) fails its own
// append_record at once with a pgs_exception naming the value.
//
// A row the server refuses carries the server's SQLSTATE (pgs_exception::
// sqlstate, pgs_rejected_row::sqlstate), so a caller can tell a duplicate key
// (23505) from every other refusal.
//
// The client library stays out of this header.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UDB/udb_index.h"
#include "UDB/udb_recordset.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_row_builder.h"

class pgs_database;
class pgs_connection;
struct pgs_held_rows;

// What an INSERT does with a row whose key (primary key or unique index)
// already exists in the table.
enum class pgs_key_conflict : std::uint8_t {
    // INSERT ... ON CONFLICT (key columns) DO NOTHING: the existing row stays as
    // it is. A row that collides with another unique index is refused (23505)
    // like any other; a table without a key the server can match gets a plain
    // INSERT.
    skip,
    // INSERT ... ON CONFLICT (key columns) DO UPDATE SET the other columns: the
    // existing row takes the record's values, in the one statement. A table
    // without a primary or unique key gets a plain INSERT.
    replace,
};

// A table's recordset read for its columns and keys alone: no row count.
inline constexpr std::int32_t pgs_without_row_count = 0x100;

class pgs_recordset : public udb_recordset {
public:
    // Over a query: the schema describes the result columns, the record count
    // is the query's row count.
    pgs_recordset(pgs_database* database, std::wstring name, std::wstring sql_text,
                  std::vector<udb_relationship>* foreign_keys);
    // Over a table (name possibly schema-qualified): columns, and unless mode
    // has both 0x20 and 0x40, primary key, indexes and foreign keys. The record
    // count is the table's row count (a full scan), unless mode has 0x100
    // (`pgs_without_row_count`): then it is 0.
    pgs_recordset(pgs_database* database, std::wstring name,
                  std::vector<udb_relationship>* foreign_keys, std::int32_t mode);
    // The same over a table named as a value (`name` is the text it is listed and reported by):
    // nothing is read back from the text.
    pgs_recordset(pgs_database* database, const pgs_qualified_name& table, std::wstring name,
                  std::vector<udb_relationship>* foreign_keys, std::int32_t mode);
    // Sends nothing (a failure here could not be reported): rows not stored by
    // flush_rows() are dropped, as an uncommitted transaction is, and batches
    // already with the writer threads are waited for (their refusals logged).
    // Finish a table with flush_rows() and set_sequence_after_rows().
    ~pgs_recordset() override;

    void append_record(udb_record& record) override;
    void update2(udb_record& record, const std::wstring& key) override;
    void update1(udb_record& record) override;
    udb_record* get_item() override;
    bool is_eof() override;
    void next() override;
    void reset() override;
    void delete_key(const std::wstring& key) override;
    void delete_key(udb_record& record) override;

    // How later INSERT statements treat an existing key (skip by default).
    // COPY lines cannot replace rows: a row of a COPY batch whose key exists
    // is refused with SQLSTATE 23505 whatever this says.
    void set_key_conflict(pgs_key_conflict form);
    pgs_key_conflict get_key_conflict() const noexcept { return m_key_conflict; }

    // The client encoding chosen for the conversion. Texts still travel as
    // UTF-8 (exact), but a row holding a text that encoding cannot represent
    // fails with a level-0 pgs_exception before anything of it is sent. UTF8
    // (the default) checks nothing. Throws tk_exception for an unknown name.
    void set_client_encoding(const std::wstring& pg_name);

    // Completes and commits the open batch now. Throws
    // pgs_rows_rejected_exception when rows were refused and not reported yet,
    // pgs_exception when the batch could not be stored at all.
    void flush_rows();
    // Rows whose batch's COMMIT broke and whose outcome could not be asked after: stored or
    // not, no one can say (they are not in the record count).
    std::uint64_t rows_in_doubt() const noexcept;
    // The calls of append_record so far: the record number of the last one.
    std::uint64_t append_calls() const noexcept { return m_append_calls; }
    // Every record whose number is below this one is stored, or among the refusals
    // append_record and flush_rows threw (the largest number when no row is on its way).
    std::uint64_t settled_below() const noexcept;

    // After the rows (flush_rows() first: rows still on their way are stored
    // here, their refusals kept for it): sets the sequence of the
    // auto-increment column past the column's highest value, so the next value
    // drawn never collides. Nothing to do for a query, a database opened
    // read-only or a table without such a column. Throws pgs_exception (with
    // the server's SQLSTATE and the statement) when the server refuses it.
    void set_sequence_after_rows();
    // The last value the source's auto-increment counter handed out (above 1 where known):
    // set_sequence_after_rows() never leaves the sequence below the source's next value.
    void set_source_last_value(std::int64_t last) noexcept { m_source_last = last; }

    const std::wstring& get_schema_name() const noexcept { return m_schema_name; }
    const std::wstring& get_table_name() const noexcept { return m_table_name; }
    const std::wstring& get_auto_increment_column() const noexcept { return m_auto_increment; }
    // Per column of a table, whether it fills itself where a row leaves it out (a default, an
    // identity or generated column); empty for a query.
    const std::vector<bool>& columns_filling_themselves() const noexcept { return m_fills_itself; }
    const std::vector<std::wstring>& get_pk_columns() const noexcept { return m_pk_columns; }
    // Rows sent by COPY through this recordset.
    std::int64_t get_copy_count() const noexcept { return m_copy_count; }
    // Rows appended with a conflict clause while NULL stood in the key it names:
    // such a row matches no row there, so it was appended whatever the table held.
    // Rows the server refused are not among them.
    std::uint64_t get_rows_with_null_key() const noexcept;

    // Rows go by INSERT whatever the engine's fast_insert says (a table that
    // already holds rows a new one may collide with).
    void set_rows_by_insert(bool on) noexcept { m_rows_by_insert = on; }

    // INSERT rows a foreign key refuses (SQLSTATE 23503) are held back and sent again by
    // flush_rows(), once every row before it is stored, until a pass stores none: a key of the
    // table to itself refuses a row only when the row it refers to is in neither the table nor
    // the rows given (whatever their order, in a circle too). Only those are refused then.
    void set_retry_key_refusals(bool on) noexcept;
    // The table is one of a circle of tables whose rows a merge brings (`table` names it in
    // reports): `circle` the rows its tables loaded before held back. Unless it `closes` the
    // circle, flush_rows() adds the rows it still holds to them, unreported; the last table's
    // flush_rows() sends them again with its own, in one statement first, and keeps the
    // refusals of the others' rows for take_circle_refused(). `circle` outlives the recordset.
    void share_held_rows(std::vector<pgs_held_rows>* circle, bool closes, std::wstring table) noexcept;
    std::vector<std::pair<std::wstring, std::vector<pgs_rejected_row>>> take_circle_refused();

    // Every record given to append_record has the field names of the first: they are
    // matched with the columns once, not compared row by row.
    void set_rows_alike(bool on) noexcept { m_rows_alike = on; }
    // The NULLs written into these columns (positions in the schema) are counted, each row once
    // it is stored (a refused row counts for nothing); nulls_written() gives them per column
    // (empty before the first row), of the rows stored so far: after flush_rows(), of every row.
    void count_nulls_of(std::vector<std::size_t> columns);
    std::vector<std::uint64_t> nulls_written() const;
    // Whether the table holds a row whose key (the one the rows' conflict clause names) has the
    // record's values: a merge that keeps rows passes the record over. False where the record
    // has NULL in the key (it matches no row) or the rows name no key. Throws pgs_exception.
    // `same_there` (fields of the record): those the row found holds as the record has them (NULL
    // for NULL, the same value) stay listed. Rows written before it and not stored yet are
    // stored first, so that it is found among them too, unless no two records can meet in the
    // key (set_key_keeps_rows_apart, and `replaced`, the fields whose values the reader
    // replaced, names none of the key's, which holds no U+0000 either): then those rows wait
    // for their batch.
    bool has_row_with_key_of(const udb_record& record, std::vector<std::size_t>* same_there = nullptr,
                             const std::vector<std::size_t>* replaced = nullptr);
    // The key the rows' conflict clause names is the source's own primary or unique key, on
    // which the source keeps its rows apart.
    void set_key_keeps_rows_apart(bool on) noexcept { m_key_keeps_rows_apart = on; }
    // Per column, the texts written with '?' in place of U+0000 (pgs_row_builder::zero_chars), of
    // the rows stored, as nulls_written().
    std::vector<pgs_zero_char_texts> zero_chars() const;
    // Between rows, with none on its way (flush_rows() first): the column (a position in the
    // schema) takes NULL from the next row on, its NULLs counted from there. Throws pgs_exception
    // (the server's SQLSTATE) when the server refuses, e.g. for a column of the primary key.
    void drop_not_null(std::size_t column);

    // Rows per COPY batch (one transaction each; a batch also ends at 2 MB of text): a table
    // this run made takes its rows in few transactions, each a flush of the server's log.
    static constexpr std::int64_t copy_batch_rows = 50000;
    // Rows per INSERT batch, and the statement text after which a batch of
    // large rows is committed early.
    static constexpr std::int64_t insert_batch_rows = 1000;
    static constexpr std::size_t max_insert_batch_bytes = 1024 * 1024;

    struct impl;  // the row builder, the batches on their way, the reading cursor

private:
    void fast_append(udb_record& record, std::uint64_t record_number);
    void slow_append(udb_record& record, std::uint64_t record_number);
    void build_conflict_clause();
    // Element i of the key index as a conflict target names it: its column (quoted), or the
    // column's prefix as the index has it; with `value` (an SQL literal), the same of that value.
    std::string key_element(const udb_index& index, std::size_t i, const std::string& value) const;
    // A recordset named by a text (a caller outside the run: get_table, get_query): its names
    // read from it, once.
    void take_names_of_text();
    // The catalog read of a table recordset, its names set.
    void read_table(std::int32_t mode);
    void init_schema();
    void init_schema2();
    void init_indexes(pgs_database& database);
    std::uint64_t get_rec_count();
    void reset_sequence();
    pgs_database& owner() const;
    pgs_connection& conn() const;
    // The table as a statement names it.
    std::wstring quoted_table() const { return pgs_quote(m_written); }

    std::int64_t m_copy_count = 0;
    std::vector<udb_relationship>* m_foreign_keys = nullptr;  // the database's list, not owned
    bool m_eof = false;
    std::wstring m_schema_name;
    std::wstring m_table_name;
    pgs_written_name m_written;  // the name as the statements quote it, read once
    std::wstring m_auto_increment;   // column whose default draws from a sequence
    std::int64_t m_source_last = 0;
    std::wstring m_auto_increment_default;  // that default, e.g. nextval('t_id_seq'::regclass)
    std::vector<bool> m_fills_itself;
    std::vector<std::wstring> m_pk_columns;
    std::uint64_t m_append_calls = 0;  // numbers the records given to append_record
    pgs_key_conflict m_key_conflict = pgs_key_conflict::skip;
    std::uint64_t m_rows_with_null_key = 0;
    bool m_rows_by_insert = false;
    bool m_rows_alike = false;
    bool m_key_keeps_rows_apart = false;
    // A row whose key was changed on its way may be among those not stored yet (see
    // has_row_with_key_of).
    bool m_changed_key_waits = false;
    std::unique_ptr<udb_record> m_current;
    std::vector<pgs_held_rows>* m_circle_held = nullptr;
    bool m_closes_circle = false;
    std::wstring m_held_table;  // the table as its held rows' refusals name it
    std::unique_ptr<impl> m_impl;
};
