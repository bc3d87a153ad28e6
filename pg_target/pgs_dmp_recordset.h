#pragma once
// The rows of one table in a PostgreSQL script file: a COPY block ("COPY t(cols) FROM stdin;",
// one tab-separated line per record, "\." at the end) or INSERT statements, as the engine's
// fast_insert switch says for each record. Rows are built by the same row builder as the live
// rows (pgs_row_builder.h): the same text, the same checks, the same messages.
//
// INSERT rows go in groups (up to group_rows rows, or group_size bytes of values), each group
// one DO block holding one INSERT of all its rows, so loading the script costs a statement and
// a commit per group instead of per row:
//   DO $q$
//   DECLARE quindrel_n bigint := <rows before the group>; quindrel_row text;
//   BEGIN
//   INSERT INTO t(cols) VALUES (...),
//   (...);
//   EXCEPTION WHEN others THEN
//   FOREACH quindrel_row IN ARRAY ARRAY[$r$(...)$r$, ...] LOOP
//     one row at a time, each refused one a WARNING "Row <n> of table '<t>' was refused: <why>"
//   END LOOP;
//   END
//   $q$;
// A refused row thus costs only itself, as a statement of its own did, and is named by its
// place among the table's rows; a script loaded with ON_ERROR_STOP goes on past it. A group of
// one row has no loop. A row holding a large value (below) stays a plain statement of its own.
// Routed rows (below) go into the table inside "\if :<variable>": the rows of a table the
// script left as it was are not sent at all. The script is plain SQL wherever it was before.
//
// COPY lines collect in a buffer that goes to the file whenever it holds more than 1,000,000
// bytes; a value larger than 1,048,576 units never enters the buffer but goes straight to the
// file (binary data as hexadecimal in chunks), so memory stays bounded.
//
// A switch from COPY to INSERT within a table ends the open COPY block first, so no statement
// lands inside it. When the rows are done (finish(), or the destructor) an open COPY block is
// ended and, for a table with an auto-increment column that received rows, its sequence is set
// past the highest value loaded (or kept where the source's seed put it, when that is further;
// at the end of its range it stays there), so inserting without an id after loading the script
// never collides.
//
// Staged (stage_rows, for a script that keeps existing tables): the rows go into a temporary
// table first, outside the table's conditional block; finish() then moves them into the table
// the script created, or merges them into the table that was there (pgs_dump.h).
//
// Routed (route_rows, for a script that overwrites tables): the rows go, outside the table's
// conditional block, into the relation a psql variable names: the table when the script
// created it, else a temporary table made for them and dropped after them, so a table that
// was left as it was gets none of them.
//
// Rows holding a character outside ASCII may be loaded into a database whose encoding lacks it
// (a LATIN1 database and a euro sign): the server would refuse the statement's whole text, or a
// whole COPY block, before a row could be refused alone. Where the database's encoding is
// single-byte and another than the script's (asked once where the script is loaded:
// pgs_dmp_database::take_encoding_probe), such rows travel in the database's encoding
// unconverted and are converted from the script's encoding on the server: an INSERT group runs
// its statement through convert_from/convert_to, and a COPY block from the first such row on
// goes into a temporary table whose text columns take the bytes as they come, then into the
// table row by row where the set fails. So only a row holding a character the database lacks
// is refused, named by its place among the table's rows, as a live run refuses it. In any
// other database these statements take the text as they always did.
//
// A row the server would refuse when the script is loaded fails its record alone here, before
// any byte of it reaches the file (pgs_exception, level 0), so a COPY block never holds a line
// that would stop the load, and the rows before and after it stay:
//  - a value written as NULL for a column the table has NOT NULL (a date without a PostgreSQL
//    form becomes NULL, which a key column refuses), with the server's report for such a row
//    (SQLSTATE 23502);
//  - a value that does not fit the column's declared type (an integer out of range, too many
//    digits for a NUMERIC, a text longer than its VARCHAR), with the message a live run gives;
//    checked for the tables whose CREATE TABLE the script holds (column_types);
//  - when the script declared a client encoding other than UTF8, a value that encoding cannot
//    hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "UDB/udb_recordset.h"
#include "pg_target/pgs_dump_options.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_row_builder.h"
#include "pg_target/pgs_value_text.h"

// Rows of a merge a foreign key refused, in a temporary table, and how they are sent again.
struct pgs_held_stage {
    std::string stage;       // the temporary table holding them
    std::string insert_row;  // INSERT of the row in quindrel_row, with the conflict clause
    std::string insert_some;  // INSERT of its rows, a WHERE clause, ORDER BY and `conflict` to follow
    std::string conflict;     // the conflict clause
    std::string order;       // its column numbering the rows
    std::string warning;     // RAISE WARNING naming the row in quindrel_row, with SQLERRM
};

class pgs_dmp_database;
class pgs_script_writer;

class pgs_dmp_recordset : public udb_recordset {
public:
    // relation: the table its statements name, as the run named it (a value, never read back
    // from a text); table: the text refusals and comments show (possibly schema-qualified);
    // columns: the table's columns (a deep copy is kept); names: per column, its final name
    // unquoted (folded here unless names are case-sensitive, quoted where statements name it);
    // source_names: per column, the name the source gave it (a record's field is matched by it
    // first), or empty to use the names; column_types: per column, the type the script's
    // CREATE TABLE declared, which values must fit (none are checked for a column without one).
    pgs_dmp_recordset(pgs_script_writer& out, pgs_dmp_database* database, const pgs_qualified_name& relation,
                      const std::wstring& table, const udb_schema& columns, std::vector<std::wstring> names,
                      std::vector<std::wstring> source_names = {},
                      const std::vector<std::wstring>& column_types = {});
    // The same for a table whose name was written as text and read once where it came in
    // (pgs_read_table_name): `written` keeps whether it was written in quotes.
    pgs_dmp_recordset(pgs_script_writer& out, pgs_dmp_database* database, const std::wstring& table,
                      const pgs_written_name& written, const udb_schema& columns, std::vector<std::wstring> names,
                      std::vector<std::wstring> source_names = {},
                      const std::vector<std::wstring>& column_types = {});
    ~pgs_dmp_recordset() override;

    // The columns' final names (unquoted), in column order.
    const std::vector<std::wstring>& column_names() const noexcept { return m_plain_names; }

    // tk_exception (level 0) "The structure of data source does not conform to the
    // destination table." when the record does not match the table; nothing of it is
    // written then. tk_exception (level 1) when the file cannot be written.
    void append_record(udb_record& record) override;

    // Ends an open COPY block and writes the sequence reset; checked (the destructor does
    // the same without throwing).
    void finish();

    // Rows go as INSERT statements whatever the engine's fast_insert says.
    void set_rows_by_insert(bool on) noexcept { m_rows_by_insert = on; }

    // Merging into a table with a foreign key to itself or in a circle of tables
    // (pgs_rows_options::retry_key_refusals): a row a foreign key refuses when the rows go in
    // one at a time goes again once the rows after it are in, pass after pass while a pass
    // stores any. In a circle those still refused wait for the circle's last table
    // (`closes_circle`), whose block sends them again with its own, all at once first.
    void retry_key_refusals(bool in_circle, bool closes_circle) noexcept
    {
        m_retry_keys = true;
        m_in_circle = in_circle;
        m_closes_circle = closes_circle;
    }

    // Every record given has the field names of the first: the INSERT column list is made
    // once, not compared row by row.
    void set_rows_alike(bool on) noexcept { m_rows_alike = on; }
    // The NULLs written into these columns (positions in the schema) are counted, a row once it
    // is complete; nulls_written() gives them per column.
    void count_nulls_of(const std::vector<std::size_t>& columns)
    {
        m_rows.count_nulls_of(columns);
        m_null_counted = columns;
    }
    const std::vector<std::uint64_t>& nulls_written() const noexcept { return m_rows.nulls_written(); }
    // Per column, the texts written with '?' in place of U+0000 (pgs_row_builder::zero_chars).
    const std::vector<pgs_zero_char_texts>& zero_chars() const noexcept { return m_rows.zero_chars(); }

    // Before the first row: the rows are staged. rule: what happens to a table that was there
    // (keep, merge or synchronize); variable: the psql variable that is true when the script
    // created the table; key: positions of the columns a merge names in ON CONFLICT (empty:
    // the table has no key, its rows are appended to a table that was there); key_targets:
    // per key column, the expression ON CONFLICT names in its place (a key on its prefix, as
    // its index is made), or "" (or none at all) for the column itself.
    void stage_rows(pgs_existing_table rule, std::string variable, std::vector<std::size_t> key,
                    std::vector<std::string> key_targets = {});

    // Merging (after stage_rows): what a table that is there gets where it lacks it. keys:
    // PL/pgSQL statements that add the source's keys, run before the rows merge (they may set
    // quindrel_what to the object they add; a refusal ends the merge of the table with a
    // WARNING naming it); indexes: statements that add its other indexes after the rows. The
    // counted columns (count_nulls_of) that received no NULL get back their NOT NULL there too.
    void complete_existing(std::string keys, std::string indexes)
    {
        m_keys_lacking = std::move(keys);
        m_indexes_lacking = std::move(indexes);
    }

    // Before the first row: the rows are routed. variable: the psql variable that is true when
    // the script created the table; into: the psql variable naming where the rows go, the
    // table or stage_ident.
    void route_rows(std::string variable, std::string into);
    // Statements written once the rows are in, where what belongs to a table the script made
    // is written (the geometry columns made text where the database had no geometry type
    // become bytea).
    void set_after_rows(std::string text) { m_after_rows = std::move(text); }
    // Rows staged for a table that may be there: statements that fit the stage to that table
    // before its rows go in (a geometry's text made bytea for a table that holds it so).
    void set_before_staged_rows_go_in(std::string text) { m_before_staged = std::move(text); }

    // The temporary table staged or thrown-away rows go into: one at a time, dropped after its
    // table's rows.
    static constexpr const char* stage_ident = "pg_temp.quindrel_rows";

    // Values larger than this many units (bytes, characters) bypass the row buffer.
    static constexpr std::uint32_t large_value_size = 1048576;
    // An INSERT group ends at this many rows, or once its values hold this many bytes. Larger
    // groups cost the loading server more memory per row than they save in statements.
    static constexpr std::size_t group_rows = 250;
    static constexpr std::size_t group_size = 256 * 1024;
    // The row buffer goes to the file when it holds more than this many bytes.
    static constexpr std::size_t flush_size = 1000000;

private:
    void copy_append(const udb_record& record);
    // Puts the head of a COPY block into the buffer. raw: a block whose rows may hold
    // characters outside ASCII, which (where the database's encoding is single-byte and
    // another than the script's) go into a temporary table in the database's encoding
    // unconverted and from there into the table, converted row by row.
    void open_copy_block(bool raw);
    // The end of the open COPY block: its end marker, and for a raw block the move of its rows.
    std::string copy_block_end();
    // The move of a raw block's rows into where the rows go; a row the database's encoding
    // cannot hold is refused alone, named by its place among the table's rows.
    std::string move_raw_rows() const;
    // Whether a raw block can take the table's rows: the types of all columns are known.
    bool raw_copy_possible() const;
    // Whether the text of a row (without its large values) or a large value of it holds a
    // character outside ASCII.
    bool row_is_wide(std::string_view text, const udb_record& record) const;
    void insert_append(const udb_record& record);
    // A row holding a large value: a statement of its own, written as it is made (m_tuple
    // holds its values; shift: as append_tuple returned it).
    void write_large_row(const udb_record& record, std::size_t shift);
    // Appends the record's value list; staged rows lead with their number. Returns how far that
    // moved the large values' places (m_rows.large_values()).
    std::size_t append_tuple(std::string& out, const udb_record& record);
    // Writes the pending INSERT group as its DO block.
    void flush_group();
    void end_copy_block();
    void emit_with_large_values(std::string& text, const udb_record& record, bool sql, std::size_t shift = 0);
    void write_large_value(const ole_variant& value, const pgs_value_column& column, bool sql);
    void prepare_insert_columns(const udb_record& record);
    // PL/pgSQL that sets quindrel_on (text) to the ON CONFLICT ... DO NOTHING clause of the key a
    // merge finds rows by ("" where the table there has none).
    std::string conflict_target_statement() const;
    int find_column(const std::wstring& name) const;
    // The statement that sets the auto-increment column's sequence past the rows.
    std::string sequence_statement() const;
    // Staged rows: the temporary table, before the first row; the move or merge, at the end.
    std::string open_stage() const;
    std::string close_stage() const;
    std::string merge_block() const;
    // What a merge's INSERT of a staged row is made of: the key's columns as the table there has
    // them, the ON CONFLICT clause, the column list and the row's values (quindrel_row.<column>).
    struct merge_insert {
        std::vector<std::string> key;
        std::string conflict, columns, values;
    };
    merge_insert merge_insert_parts() const;
    // Before rows merge into the table there: the counted columns that received NULL lose
    // their NOT NULL, as in a table the script makes (a column of its key keeps it).
    std::string let_columns_take_null() const;
    // Merging: the keys a table there lacks, as a block of the merge (`merging`: its rows
    // follow) or as a statement of its own.
    std::string add_lacking_keys(bool merging) const;
    // Merging: what a table there lacks after its rows (NOT NULL, indexes); the statements.
    std::string complete_after_rows() const;
    // A name for the stage's own column that none of the table's columns has.
    std::string unused_column_name() const;
    // retry_key_refusals, for a merge of staged rows on the source's key.
    bool holds_rows() const noexcept;
    // Merging into a table of a circle: statements that take the stage's rows out where they
    // are not to go in, so the circle's last table does not send them.
    std::string forget_rows() const;
    // The statements that send the rows of `stage` (this table's columns) again.
    pgs_held_stage held_parts(const std::string& stage) const;
    // The circle's last table: the block that sends the rows every table of it held back
    // again, its own among them when it holds any, and refuses those still refused.
    std::string circle_block() const;

    pgs_script_writer* m_out;                   // the database's writer; not owned
    std::string m_table_ident;                  // the table as an SQL name, UTF-8
    std::string m_target_ident;                 // where COPY and INSERT put the rows: the table or the stage
    std::string m_relation;                     // the table's own name (no schema), UTF-8
    std::vector<std::string> m_column_idents;   // quoted column names, UTF-8, schema order
    std::vector<std::wstring> m_plain_names;    // final column names without quotes
    std::vector<std::wstring> m_source_names;   // the source's names of the columns
    int m_serial_column = -1;                   // position of the auto-increment column
    pgs_row_builder m_rows;                     // the row text and its checks
    pgs_record_layout m_copy_layout;            // COPY: field i fills column i
    std::vector<std::string> m_column_types;    // per column, the declared type, UTF-8

    // Staged rows (stage_rows).
    pgs_dmp_database* m_database = nullptr;
    bool m_staged = false;
    bool m_stage_open = false;                  // the temporary table is in the script
    bool m_routed = false;                      // route_rows
    pgs_existing_table m_rule = pgs_existing_table::replace;
    std::string m_variable;
    std::vector<std::size_t> m_key;
    std::vector<std::string> m_key_targets;  // per key column, its prefix expression ("" for the column)
    std::string m_order_ident;                  // the stage's column numbering its rows
    std::string m_keys_lacking;                 // complete_existing
    std::string m_indexes_lacking;
    std::vector<std::size_t> m_null_counted;    // count_nulls_of

    bool m_copy_open = false;     // the COPY head has been put into the buffer
    bool m_copy_raw = false;      // the open COPY block is raw (open_copy_block)
    std::size_t m_copy_head_at = 0;        // where the open block's head starts in the buffer
    bool m_copy_head_kept = false;         // and it is still there (not written yet)
    std::uint64_t m_copy_lines = 0;        // lines of the open block
    unsigned long long m_copy_first = 0;   // rows of the table before the open block
    bool m_rows_written = false;  // a row reached the script (the sequence needs a reset)
    bool m_finished = false;
    std::string m_after_rows;
    std::string m_before_staged;
    bool m_rows_by_insert = false;
    bool m_retry_keys = false;  // retry_key_refusals
    bool m_in_circle = false;
    bool m_closes_circle = false;
    bool m_rows_alike = false;
    bool m_insert_layout_fixed = false;  // rows alike: the column list of the first row stays
    std::string m_buffer;         // COPY lines not yet in the file
    std::string m_statement;      // INSERT statement or group under construction (reused)
    std::string m_tuple;          // one row's value list (reused)
    std::string m_scratch;        // a large value's text (reused, released after use)

    // INSERT column list of the last record layout: per field, the schema column it fills;
    // rebuilt only when the layout changes.
    pgs_record_layout m_insert_layout;
    std::string m_insert_columns; // "(c1, c2) VALUES "

    // The INSERT group not yet written: its column list, its value lists (each followed by
    // ",\r\n" but the last), where each ends, and how many of the table's rows came before it.
    std::string m_group_columns;
    std::string m_group;
    std::vector<std::size_t> m_group_ends;
    unsigned long long m_group_first = 0;
};
