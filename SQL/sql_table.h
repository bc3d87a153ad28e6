#pragma once
// One MySQL table opened as a recordset: its rows stream as sql_recordset reads them; its
// constructor also refines the column descriptors from SHOW COLUMNS (declared VARCHAR/CHAR
// length, FLOAT(M,D) as decimal, TEXT types, defaults), reads the indexes from SHOW INDEX
// (which also decides the key index) and hands SHOW CREATE TABLE to the foreign-key parser.
// Writing: rows are collected into one multi-row INSERT IGNORE (or REPLACE) of at most about
// 1,000,000 bytes, sent when the next row does not fit, the field count changes, flush() is
// called or the table object goes; after a row of more than 1,000,000 bytes every later row of
// the engine goes as a statement of its own, its values above 1,048,576 bytes as long data.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SQL/sql_recordset.h"

struct sql_column_catalog;

class sql_table : public sql_recordset {
public:
    // Table modes whose bits all lie inside 0x60 read no indexes and no foreign keys.
    sql_table(sql_database* database, const std::wstring& name, std::vector<udb_relationship>& relationships,
              std::int32_t mode);
    ~sql_table() override;

    void append_record(udb_record& record) override;
    void update2(udb_record& record, const std::wstring& key) override;
    void update1(udb_record& record) override;
    void delete_key(const std::wstring& key) override;
    void delete_key(udb_record& record) override;

    // Sends the pending multi-row statement; its rows are lost when the server refuses it, and
    // the sql_exception leaves. The destructor flushes too and reports a failure through
    // udb_report_failure (a row failure of the table).
    void flush();
    bool has_pending_rows() const noexcept { return !pending_insert.empty(); }
    // The size of the multi-row statement and the limit of a row for it (bytes).
    static std::uint32_t get_max_buffer_size();

private:
    struct column_pair {
        const udb_field* field;
        const t_ftd* column;
    };
    // Pairs the record's fields with the table's columns; tk_exception (level 0) when a field
    // (fewer fields than columns) or a column (otherwise) has no partner.
    void match_columns(const udb_record& record, std::vector<column_pair>& pairs);
    // The pairing itself: (field position, column position) in statement order.
    void pair_columns(const udb_record& record, std::vector<std::pair<std::size_t, std::size_t>>& out) const;
    void fast_append(const udb_record& record);
    void slow_append(const udb_record& record);
    // The SET part of an UPDATE from the record's fields; with a key index, the key's fields
    // make the condition (`where`) instead.
    void build_set_part(const udb_record& record, const udb_index* key, std::string& set_part,
                        std::string& where) const;
    std::string quoted_table_name() const;
    void append_version_quoted(std::string& out, const std::wstring& name) const;

    struct column_default;

    void initialize(std::int32_t mode);
    void read_columns();
    // One row of SHOW COLUMNS (`stored`: the catalog's word on the column, null when none).
    void read_column(const udb_record& row, const sql_column_catalog* stored);
    // What the catalog tells of a column beyond its default: a generated or invisible column
    // and an ON UPDATE clause other than the current moment (named, as not carried), the
    // current moment of ON UPDATE, a character set whose bytes may have no UTF-8 form.
    void note_catalog(t_ftd& d, const std::wstring& col, const sql_column_catalog& stored);
    // A default the catalog may show with '?' for characters it cannot show, read from the
    // server. False when the column is done: its bytes set (binary), or the default named as
    // not carried.
    bool read_exact_default(t_ftd& d, const std::wstring& col, column_default& def);
    // An ENUM's labels or a SET's members the catalog may show with '?' for characters it
    // cannot show, read from SHOW CREATE TABLE; where they cannot be read there either, the
    // column's limit is dropped and named as not carried.
    void read_exact_items(t_ftd& d, const std::wstring& col);
    // SHOW CREATE TABLE's text of the table, read once (sql_exception when the server refuses).
    const std::wstring& create_table_text();
    void set_binary_default(t_ftd& d, const std::wstring& type, const column_default& def);
    static void set_date_default(t_ftd& d, const column_default& def);
    void set_value_default(t_ftd& d, const std::wstring& col, column_default& def);
    // The source's check constraints: the table's (schema.checks), but a JSON check of a
    // column (json_valid of the column alone), which becomes the column's limit.
    void read_check_constraints();
    // The position of the text column a check's clause is json_valid() of; -1 for any other
    // clause.
    int json_checked_column(const std::wstring& clause) const;
    // Names on a column the source's partitioning (RANGE, LIST, HASH, KEY), which the
    // destination does not carry.
    void read_partitioning();
    // Names each trigger of the table (BEFORE or AFTER an INSERT, UPDATE or DELETE) among what
    // the destination does not carry (schema.not_carried).
    void read_triggers();
    // Names among what is not carried the history a system-versioned table (MariaDB) holds, where
    // it holds some: its earlier rows.
    void read_history();
    // Names among what is not carried an engine whose table holds no rows of its own (MERGE,
    // FEDERATED, ...) or keeps none (BLACKHOLE): the destination's table is an ordinary one.
    void read_engine();
    // Names on the auto-increment column a MyISAM or Aria table numbers anew within each value
    // of the key's columns before it, which a sequence does not.
    void read_grouped_auto_increment();
    // The position of the column a table-wide property is named on: `column` itself when the
    // table has it, else the first column `expression` names (`name`), else the first column;
    // -1 for a table without columns.
    int column_for(const std::wstring& column, const std::wstring& expression) const;
    // Whether the source server is MariaDB (its catalog quotes string defaults).
    bool mariadb_catalog();
    // The bytes of a binary column's default as the server evaluates it; false when they
    // cannot be read.
    bool read_default_exactly(const std::wstring& column, std::vector<std::uint8_t>& bytes);
    // A text column's default as the server evaluates it, read as its values are
    // (sql_checked_text_expression over the column's character set): the text, what was replaced
    // in it (`why`) and then its bytes as the report shows them (`held`). False when it cannot
    // be read.
    bool read_default_checked(const std::wstring& column, const std::string& charset, udb_field& text,
                              udb_replacement& why, std::string& held);
    // A FLOAT column's default as the server holds it, in every digit of its double form: the
    // catalog shows six digits only. False when it cannot be read (a NOT NULL column of an
    // empty table, on a server that does not plan DEFAULT() as a constant).
    bool read_float_default_exactly(const std::wstring& column, std::wstring& digits);
    // The first answer `take` accepts of the server's DEFAULT() of a column, read as `form`
    // (an expression in which '@' stands for the column), given its bytes.
    bool read_server_default(const std::wstring& column, const std::string& form,
                             const std::function<bool(const std::string&)>& take);
    // The bytes of an expression over the table's columns that the server holds for a
    // constant (DEFAULT() of a literal default), read without a row of the table; false when
    // the server does not decide it as a constant or refuses the reading.
    bool read_constant_bytes(const std::string& expression, std::string& bytes);
    void read_indexes();
    void read_foreign_keys();
    // Names among what is not carried each unique key of the CREATE TABLE text (MariaDB's
    // application-time periods) that refuses overlapping periods: the destination's index
    // refuses only equal ones.
    void note_keys_without_overlaps(std::string_view create_text);

    std::wstring create_text;  // create_table_text()'s, once read
    bool create_text_read = false;
    std::uint32_t cached_rec_size = 0;
    std::string pending_insert;
    std::string pending_head;  // "INSERT IGNORE INTO `t`(`a`, `b`" of the pending statement
    std::vector<column_pair> pairs;  // reused per row
    std::vector<std::wstring> matched_names;  // field names of the last paired record
    std::vector<std::pair<std::size_t, std::size_t>> matched;  // its pairing
    std::string row_head, row_values;  // reused per row
};
