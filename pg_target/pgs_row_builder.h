#pragma once
// One row of a table as PostgreSQL receives it: a COPY text-format line or an
// SQL value list "(v1, v2)", written straight into the caller's buffer. The
// live table (COPY batches and INSERT batches) and the script file build their
// rows here, so a value one of them refuses the other refuses with the same
// message, and both write the same text.
//
// Prepared once per table: a plan per destination column (how its values are
// written, what they must fit) and, per record layout, which record field fills
// which column. A text holding the character U+0000, which no PostgreSQL text can
// hold, is written with '?' in its place, and counted per column (zero_chars()).
// Per row, every field is checked before it is written:
//  - a value that cannot fit its column: an integer outside smallint, integer
//    or bigint, more digits before the point than a numeric(p,s) allows (after
//    rounding to its scale), a text longer than its varchar(n) or char(n);
//  - a date and time whose time of day is not midnight for a date column, and one with a date
//    for a time column (a type mapping gave a DATETIME column such a type): only a part of it
//    would be kept;
//  - with an encoder set, a text the client encoding cannot represent;
//  - optionally (refuse_nulls) a NULL for a NOT NULL column.
// A failed check throws pgs_exception (level 0) naming the value or the column,
// and takes the row's text back out of the buffer, so the buffer holds only
// whole rows. Nothing is allocated per value once the buffer is warm.
//
// The client library stays out of this header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pg_target/pgs_value_text.h"

class pgs_encoder;
struct pgs_row_batch;
class udb_field;
class udb_record;
class udb_schema;
struct t_ftd;

// The texts of one column that held the character U+0000: written with '?' in its place.
struct pgs_zero_char_texts {
    std::uint64_t rows = 0;
    std::string first;  // the first such text's UTF-8 bytes in hexadecimal (0x...), cut after 64 digits
};

// What a value must fit beyond its value kind.
enum class pgs_fit_check : std::uint8_t {
    none, int16, int32, int64, numeric, real, double_precision, chars, date_only, time_only
};

// How one destination column takes values; made once per table.
struct pgs_column_plan {
    std::wstring name;              // the column's name, plain (for messages)
    pgs_value_column value;         // how its values are written
    pgs_fit_check check = pgs_fit_check::none;
    std::int32_t int_digits = 0;    // numeric: digits allowed before the point
    std::int32_t scale = 0;         // numeric: digits kept after it
    std::uint32_t max_chars = 0;    // chars: the declared length
    bool not_null = false;
    bool count_nulls = false;       // the NULLs written into it are counted (nulls_written)
    std::string type_name;          // the server's name of the checked type, for messages
    std::string label;              // "Column \"name\"", for messages
};

// The plan of a column of an existing table: type_name is the catalog's type
// name (information_schema data_type: "smallint", "character varying",
// "numeric" ...), the length, precision and scale are the column's own.
pgs_column_plan pgs_plan_catalog_column(const t_ftd& column, std::string_view type_name);

// The plan of a column as a CREATE TABLE statement declares it: type_text is
// the declared type ("VARCHAR(3) ", "DECIMAL(10,2)", "SMALLSERIAL", "int2"),
// any case; its own length, precision and scale count, and a type declared
// without them is unbounded (CHAR alone is CHAR(1)). An empty type_text (a
// table this side did not make) checks no fit. name is the plain column name.
pgs_column_plan pgs_plan_declared_column(const t_ftd& column, std::wstring name, std::wstring_view type_text);

// Which record field goes to which column, made once per record layout: record
// fields and columns are matched by name (case ignored), a field taken under
// the name the field validator makes safe.
struct pgs_record_layout {
    std::vector<std::wstring> field_names;  // the record's names it was made for
    std::vector<int> field_of_column;       // per column, its field (-1 when none)
    std::vector<int> column_of_field;       // per field, its column (-1 when none)

    // Whether the record has the names this layout was made for.
    bool matches(const udb_record& record) const;
};

// Matched by the names the field validator makes safe; when several fields
// take one name, the last one fills the column.
pgs_record_layout pgs_match_fields(const udb_record& record, const udb_schema& columns);

class pgs_row_builder {
public:
    pgs_row_builder() = default;
    explicit pgs_row_builder(std::vector<pgs_column_plan> columns) : m_columns(std::move(columns)) {}

    const std::vector<pgs_column_plan>& columns() const noexcept { return m_columns; }

    // The client encoding every written value is checked against; null (the
    // default) checks nothing. Not owned.
    void set_encoder(pgs_encoder* encoder) noexcept { m_encoder = encoder; }

    // A NULL written for a NOT NULL column fails the row with the server's own
    // report for it (SQLSTATE 23502), naming relation. For a script only: a
    // live server checks this itself, after the table's BEFORE triggers, which
    // may still fill the value.
    void refuse_nulls(std::string relation)
    {
        m_refuse_nulls = true;
        m_relation = std::move(relation);
    }

    // COPY lines write the empty text for a missing value of a NOT NULL text
    // column (the script's COPY form; its INSERT form refuses it).
    void set_empty_text_for_missing(bool on) noexcept { m_empty_text_for_missing = on; }

    // Values larger than this many units (bytes, characters) are checked but
    // not written: their place in the row is noted (large_values()) for the
    // caller, which writes them itself. 0 (the default): every value is written.
    void set_large_value_size(std::uint64_t size) noexcept { m_large_value_size = size; }

    // The NULLs written into these columns (positions in the plan) are counted, row by row as
    // each row is complete: a row that fails counts for nothing. Columns may be added between
    // rows; those counted before keep their counts.
    void count_nulls_of(const std::vector<std::size_t>& columns);
    // Per column, the NULLs counted so far (empty when none are counted).
    const std::vector<std::uint64_t>& nulls_written() const noexcept { return m_nulls; }
    // Per column, the texts written with '?' for U+0000 in complete rows (empty when there were none).
    const std::vector<pgs_zero_char_texts>& zero_chars() const noexcept { return m_zero_chars; }
    // Takes back what the last complete row counted, for a caller that drops that row's text to
    // build the same row again (in another form): each row counts once.
    void uncount_last_row() noexcept;
    // From now on a complete row's counts are left to the caller, who counts them once the row
    // is stored (a row the server refuses counts for nothing): the counted columns the last
    // complete row wrote NULL into, and its texts written with '?' (column, the text as
    // pgs_zero_char_texts::first has it), until the next row is begun.
    void hold_row_counts() noexcept { m_hold_counts = true; }
    const std::vector<std::size_t>& row_nulls() const noexcept { return m_row_nulls; }
    const std::vector<std::pair<std::size_t, std::string>>& row_zero_chars() const noexcept { return m_row_zero_chars; }
    // `n` rows more wrote NULL into the column, or texts with '?' (`first`: the first of the
    // column's such texts, where none was counted before).
    void count_nulls(std::size_t column, std::uint64_t n) noexcept { m_nulls[column] += n; }
    void count_zero_chars(std::size_t column, std::uint64_t n, const std::string* first);

    struct large_value {
        std::size_t position;  // offset in the buffer where the value belongs
        std::size_t field;     // the record's field
        std::size_t column;    // the column it fills
    };
    // The values of the last row that were left out for the caller, in row order.
    const std::vector<large_value>& large_values() const noexcept { return m_large; }

    // Appends the row as a COPY line ending in '\n': per column, the field
    // layout.field_of_column names (every column must have one).
    void append_copy_line(std::string& out, const udb_record& record, const pgs_record_layout& layout);
    // Appends the row as "(v1, v2, ...)": per record field, the column
    // layout.column_of_field names (every field must have one).
    void append_sql_values(std::string& out, const udb_record& record, const pgs_record_layout& layout);

    // The same rows written into a live batch's text, where a text or byte array of
    // hand_over_size bytes or more is not held twice: a text of a text column kept as UTF-8
    // goes into a COPY line without a copy (escaped where it stands and handed over to the
    // batch as one of its pieces), and so does a byte array of a bytea column (turned into its
    // hexadecimal COPY field where it stands); any other is released once it is written. Either way its
    // field is left an empty text or an empty byte array (ole_variant::release_content): the
    // caller makes no further use of the record's values beyond whether they are NULL. A field
    // that fills more than one column keeps its value.
    static constexpr std::size_t hand_over_size = 64 * 1024;
    void append_copy_line(pgs_row_batch& batch, udb_record& record, const pgs_record_layout& layout);
    void append_sql_values(pgs_row_batch& batch, udb_record& record, const pgs_record_layout& layout);

private:
    // One row: a COPY line (the columns in the table's order) or a value list (the record's
    // fields); own and batch as for append_value.
    template <bool Sql>
    void append_row(std::string& out, const udb_record& record, const pgs_record_layout& layout, udb_record* own,
                    pgs_row_batch* batch);
    // own: the field itself when its large value may be handed over or released (a live
    // batch's row), otherwise null.
    template <bool Sql>
    void append_value(std::string& out, const udb_field& field, std::size_t field_index, std::size_t column,
                      udb_field* own = nullptr, pgs_row_batch* batch = nullptr);
    // A value checked, then written.
    template <bool Sql>
    void append_checked(std::string& out, const udb_field& field, const pgs_column_plan& col);
    template <bool Sql>
    void append_large_value(std::string& out, udb_field& field, std::size_t field_index, const pgs_column_plan& col,
                            pgs_row_batch& batch);
    // Whether the value's checks read its text form (a number's digits against its column, a
    // text a GUID or a bit is written as, another kind's characters against the encoding) rather
    // than the value itself.
    bool checks_text_form(const udb_field& field, const pgs_column_plan& col) const noexcept;
    // The value's text form made (as a COPY field, into m_value_text) and checked.
    void check_text_form(const udb_field& field, const pgs_column_plan& col);
    // The checks of a text written as its own characters: the client encoding, a number column's
    // range.
    void check_own_text(const udb_field& field, const pgs_column_plan& col);
    // Every check of a value the caller writes itself after the start of its row.
    void check_large_value(const udb_field& field, const pgs_column_plan& col);
    // NULL is written into the column: refused (refuse_nulls) or counted.
    void note_null(const pgs_column_plan& col);
    [[noreturn]] void refuse_null(const pgs_column_plan& col) const;
    // A value holding U+0000 written with '?' in its place, noted for its row.
    template <bool Sql>
    void append_zero_char_text(std::string& out, const udb_field& field, std::size_t column);
    // A row is complete: its NULLs and its texts with U+0000 counted, or held.
    void count_row() noexcept;

    std::vector<pgs_column_plan> m_columns;
    pgs_encoder* m_encoder = nullptr;
    bool m_refuse_nulls = false;
    bool m_hold_counts = false;
    bool m_empty_text_for_missing = false;
    std::string m_relation;
    std::uint64_t m_large_value_size = 0;
    std::vector<large_value> m_large;
    std::vector<std::uint64_t> m_nulls;   // per column, NULLs of complete rows
    std::vector<std::size_t> m_row_nulls;  // counted columns written NULL in the row being built
    std::vector<pgs_zero_char_texts> m_zero_chars;                   // per column, of complete rows
    std::vector<std::pair<std::size_t, std::string>> m_row_zero_chars;  // column and text, in the row being built
    std::string m_value_text;  // a value's text form while it is checked
    bool m_value_null = false;  // the text form is NULL
    const pgs_record_layout* m_copy_layout = nullptr;  // of the COPY line written into a batch
};
