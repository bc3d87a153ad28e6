#pragma once
// A MySQL view's text as PostgreSQL reads it, with the same meaning: rules on the tokens of the
// one reader of MySQL view text (UDB/udb_view_text.h).
//
//  - Every literal becomes a PostgreSQL literal holding the same characters (MySQL's backslash
//    escapes read as MySQL reads them); comments go; nothing inside a literal or a quoted name
//    is taken for code.
//  - Every table, view and column the text names is written as the name the conversion gave it
//    in the destination (folding, the 63-byte cut, safe names, system-column renames, the
//    user's renames), when the names of the run are given. A name that cannot be resolved with
//    certainty (a table the run does not create, a column it left out or that several tables
//    may hold, another database) refuses the view: it is never created over another table.
//  - A join without ON or USING becomes CROSS JOIN (and CROSS JOIN with ON a plain JOIN); the
//    current date and time is LOCALTIMESTAMP cut to the second (MySQL's DATETIME); an integer
//    divisor becomes numeric, since MySQL's / never cuts the fraction PostgreSQL's cuts between
//    integers, and NULL where it is 0 (for % and MOD too), since MySQL's division by zero is
//    NULL. A view's column that is a quotient (or an average) of integers and decimals whose
//    scales the text tells (a table's, a view's, a derived table's columns, numbers) is
//    rounded to the scale MySQL gives it, 4 decimals more than the dividend's (through SUM,
//    MIN, MAX, AVG, ABS, CASE and a scalar subquery too); COALESCE has
//    its arguments' largest scale; a truth value as a result column or in CONCAT is 1 or 0;
//    a table's integer column in + - * is bigint, since MySQL computes them in 64 bits, and
//    its FLOAT column in + - * and SUM float8, since MySQL computes them in doubles;
//    LENGTH counts bytes; ! is NOT of its operand; GROUP BY ... LIMIT orders by the groups;
//    1e0, SQRT, EXP, LN, LOG and POW compute in doubles; ROUND keeps an integer an integer.
//    A quotient of integers and decimals is cut to MySQL's 9 (or 18) digits and compared at its
//    scale; CAST AS DECIMAL(p, s) is held within the type's bounds, CAST AS FLOAT is real; a
//    date compared with a text holding a time of day compares as a timestamp. A run of integer
//    literals in + - * that may pass INT, and one of 5 digits or more, is bigint; a quoted literal in
//    + - * / is float8 (a double in MySQL); the hour, minute or second of a DATE column is read
//    of it as a timestamp; a LIMIT count beyond bigint is ALL.
//  - What PostgreSQL would fail on when it reads the view refuses it too: DATE(), CAST AS DATE,
//    DECIMAL or FLOAT of a text (NULL or a number in MySQL), EXTRACT of a compound unit or of a
//    day from a TIME. So do a BIT column in CONCAT (its bytes in MySQL), PERCENT_RANK and
//    CUME_DIST (10 decimals in MariaDB).
//  - What PostgreSQL would read otherwise than MySQL refuses the view: a second statement, a
//    backslash or a /*! */ comment outside quotes, a binary literal (0x41, X'41', b'1'), ||, ^,
//    the bit operators and aggregates (MySQL's work on unsigned 64-bit integers), + and - on a
//    table's date or time column, CAST(... AS DATE), the current date or time, a date literal
//    or MIN or MAX of a date (a number in MySQL: a date plus 1 is 20240132), PI, a date
//    compared with a text of a two-digit year, TRIM of more than one character, EXTRACT of WEEK or MICROSECOND, ASCII, the
//    REGEXP_ functions, TO_CHAR of names, CAST to TIME or CONCAT of a date or time that may
//    hold a fraction of a second, a BINARY, VARBINARY or BLOB column in CONCAT, CONCAT_WS or
//    CAST AS CHAR (its bytes in MySQL, their hex form in PostgreSQL), ordering by an ENUM or SET column (by the values' place in
//    the type in MySQL).
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_names_map.h"

class pgs_table_mutator;
class udb_schema;

// The relations a run's views may read, under the names the run gave them.
class pgs_view_names {
public:
    struct relation {
        std::wstring source;  // its name in the source database
        std::wstring schema;  // its destination schema and name, as the server keeps them
        std::wstring name;
        bool is_view = false;
        // A table: the user's changes (may be null) and the names map its creation recorded
        // (column name after the user's changes -> final name, quoted).
        const pgs_table_mutator* mutator = nullptr;
        udb_names_map::name_map columns;
        // Its columns of dates and times (names as the keys of `columns`, or a view's outputs): MySQL reads them as
        // numbers in + and -, PostgreSQL as dates.
        std::vector<std::wstring> dates;
        // Its date and time columns without fractions of a second (names as the keys of
        // `columns`, or a view's outputs).
        std::vector<std::wstring> whole_seconds;
        // Its ENUM and SET columns (names as the keys of `columns`, or a view's outputs): MySQL
        // sorts them by the values' place in the type, PostgreSQL as text.
        std::vector<std::wstring> by_place;
        // Its columns of integers and decimals, with their scales (names as the keys of
        // `columns`): MySQL writes their quotient and average with 4 more decimals.
        std::vector<std::pair<std::wstring, int>> exact;
        // Its columns of signed integers of 64 bits or less and of unsigned ones of 32 (names
        // as the keys of `columns`): MySQL adds and multiplies them in 64 bits, PostgreSQL in
        // their own; MySQL's ROUND keeps them integers.
        std::vector<std::wstring> integers;
        // A derived table's or common table expression's columns of `exact` that are quotients
        // or averages PostgreSQL holds unrounded, as MySQL does where it merges the block into
        // the query that reads it.
        std::vector<std::wstring> unrounded;
        // Its FLOAT columns (names as the keys of `columns`, or a view's outputs): MySQL
        // computes with them in doubles, PostgreSQL's real in real.
        std::vector<std::wstring> singles;
        // Its DOUBLE columns (names as the keys of `columns`, or a view's outputs): MySQL writes
        // them into a text in a layout of its own (1e20, 0.00001).
        std::vector<std::wstring> doubles;
        // Its FLOAT(M,D) and DOUBLE(M,D) columns (names as the keys of `columns`, or a view's
        // outputs): MySQL writes them into a text with D decimals.
        std::vector<std::wstring> fixed_decimals;
        // Its columns of text (names as the keys of `columns`, or a view's outputs): MySQL reads
        // '12abc' as the number 12, PostgreSQL fails on it when it reads the view.
        std::vector<std::wstring> texts;
        // Its BIT columns (names as the keys of `columns`, or a view's outputs): bytes in
        // MySQL's text, a number or a truth value in PostgreSQL's.
        std::vector<std::wstring> bits;
        // Its BINARY, VARBINARY and BLOB columns (names as the keys of `columns`, or a view's
        // outputs): bytes in MySQL's text, their hex form (\x616263) in PostgreSQL's.
        std::vector<std::wstring> binaries;
        // Its DATE columns and its TIME columns (names as the keys of `columns`, or a view's
        // outputs): MySQL extracts an hour of a date and a day of a time, PostgreSQL fails.
        std::vector<std::wstring> days;
        std::vector<std::wstring> times;
        // Its YEAR columns (names as the keys of `columns`, or a view's outputs): MySQL reads a
        // number of 1 to 99 compared with them as a year (99 is 1999, 1 is 2001).
        std::vector<std::wstring> years;
        // Its INT UNSIGNED columns (names as the keys of `columns`, or a view's outputs): MySQL
        // multiplies two of them in unsigned 64 bits, past PostgreSQL's bigint.
        std::vector<std::wstring> unsigned_ints;
        // Its ZEROFILL columns and their widths (names as the keys of `columns`, or a view's
        // outputs): MySQL writes them into a text padded with zeros (00042); -1 for a ZEROFILL
        // DECIMAL, FLOAT or DOUBLE.
        std::vector<std::pair<std::wstring, int>> zerofill;
        // Its text columns of a character set other than UTF-8, and theirs (names as the keys of
        // `columns`, or a view's outputs; an empty set for an expression over such a column):
        // MySQL counts and hashes their bytes in that set (LENGTH, MD5).
        std::vector<std::pair<std::wstring, std::wstring>> charsets;
        // A view: its result columns' names, when every one is plain.
        std::vector<std::wstring> outputs;
        bool outputs_known = false;
        // A view: whether PostgreSQL writes through it (one table or such view, without
        // grouping, DISTINCT, LIMIT or a set operation), and whether such a write is checked there
        // by a CHECK OPTION, its own or one of a view it reads.
        bool updatable = false;
        bool checked = false;
    };

    void add(relation r);
    // The relation of a source name: the one of exactly that name, else the only one equal to
    // it ignoring case; nullptr when none or several match (`ambiguous` then says which).
    const relation* find(const std::wstring& source, bool& ambiguous) const;
    // Whether a relation of the run, or one the PostGIS extension keeps in that schema, has the
    // name (names as the server keeps them: folded unless case-sensitive, cut to 63 bytes).
    bool is_taken(const std::wstring& schema, const std::wstring& name) const;

    // The views created under another name than their own: (source name, destination name).
    std::vector<std::pair<std::wstring, std::wstring>> renamed;
    // The result columns of views made whose names the server cuts to 63 bytes.
    struct cut_column {
        std::wstring view, column, kept;  // the view's source name, the column's, the name kept
    };
    std::vector<cut_column> cut_columns;

private:
    std::vector<relation> m_relations;
};

// Whether MySQL's bytes of a text of this character set (as the source names it) are its UTF-8
// bytes: utf8mb4, utf8mb3, utf8, ascii, or a set not told.
bool pgs_view_is_utf8(const std::wstring& charset);

// The names a table of these columns gets in the destination (the column's name, as the user's
// changes left it -> its final name, quoted), as creating the table gives them.
udb_names_map::name_map pgs_column_names_of(const udb_schema& columns, bool case_sens);

// The PostgreSQL text of a MySQL view's SELECT. `names` null: the names of the text are only
// folded (unless case_sens) and quoted. Throws pgs_exception saying why the text cannot be
// carried with its meaning. `maps_case`, when given, tells whether the text calls UPPER or
// LOWER (UCASE, LCASE): PostgreSQL changes the case of letters beyond ASCII by the database's
// LC_CTYPE, and not at all under C or POSIX, where such a view is not made
// (pgs_view_case_refusal says why).
std::wstring pgs_view_text(const std::wstring& mysql_text, const pgs_view_names* names, bool case_sens,
                           bool* maps_case = nullptr);
extern const char* const pgs_view_case_refusal;

// The view's result columns that are dates, integers or decimals of a told scale (its dates,
// integers and exact), as the views that read it need them.
void pgs_view_output_kinds(const std::wstring& mysql_text, const pgs_view_names* names, bool case_sens,
                           pgs_view_names::relation& view);

// The names of a MySQL view's result columns; false when one of them is not plain (an
// expression without AS, t.*).
bool pgs_view_outputs(const std::wstring& mysql_text, std::vector<std::wstring>& outputs);
