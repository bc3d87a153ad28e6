#pragma once
// A MySQL view's text as PostgreSQL reads it, with the same meaning, or refused saying why: rules
// on the tokens of the one reader of MySQL view text (UDB/udb_view_text.h). What the rules do is
// one list, the table of passes in pgs_view_text.cpp (each pass with what it writes or why it
// refuses, in the order they run); the functions a view may call are the families' tables of
// calls, the key words and operators it may hold the tokens' lists (pgs_view_rules.h). Anything
// no list carries refuses the view: nothing reaches PostgreSQL that it reads otherwise than MySQL,
// and a script refuses what a live run refuses.
#include <string>
#include <unordered_map>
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
        // (column name after the user's changes -> final name, unquoted).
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
        // A view's quotients and averages of a told scale (names as its outputs) that MySQL
        // carries on with every digit where it merges the view into the query that reads it,
        // where PostgreSQL's view gives them rounded to their scale.
        std::vector<std::wstring> merged_quotients;
        // Its FLOAT columns (names as the keys of `columns`, or a view's outputs): MySQL
        // computes with them in doubles, PostgreSQL's real in real.
        std::vector<std::wstring> singles;
        // Its DOUBLE columns (names as the keys of `columns`, or a view's outputs): MySQL writes
        // them into a text in a layout of its own (1e20, 0.00001).
        std::vector<std::wstring> doubles;
        // Its FLOAT(M,D) and DOUBLE(M,D) columns (names as the keys of `columns`, or a view's
        // outputs): MySQL writes them into a text with D decimals.
        std::vector<std::wstring> fixed_decimals;
        // Its TINYINT, SMALLINT, MEDIUMINT, YEAR and FLOAT(M,D) columns (names as the keys of
        // `columns`, or a view's outputs): beside a FLOAT in COALESCE, IFNULL, CASE or a UNION's
        // column MySQL keeps a FLOAT, where a wider number makes it a DOUBLE.
        std::vector<std::wstring> within_floats;
        // Its columns of text (names as the keys of `columns`, or a view's outputs): MySQL reads
        // '12abc' as the number 12, PostgreSQL fails on it when it reads the view.
        std::vector<std::wstring> texts;
        // Its text columns whose collation compares their UTF-8 characters without padding, as
        // PostgreSQL does (names as the keys of `columns`, or a view's outputs).
        std::vector<std::wstring> exact_texts;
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
        // A view or block whose rows MySQL gives in an order of its own (it groups, which MariaDB
        // returns sorted, or orders, or reads such rows): PostgreSQL's come in another.
        bool sorted_rows = false;
        // A view: a text column it compares (in WHERE, ON, GROUP BY, DISTINCT, ...), empty when
        // none. MySQL compares text by the column's collation (most ignore case and trailing
        // blanks), PostgreSQL by its characters: the view may return other rows.
        std::wstring compared_text;
    };

    // The decimals the source gives a quotient beyond its dividend's (div_precision_increment).
    int quotient_decimals = 4;

    void add(relation r);
    // The relation of a source name: the one of exactly that name, else the only one equal to
    // it ignoring case; nullptr when none or several match (`ambiguous` then says which).
    const relation* find(const std::wstring& source, bool& ambiguous) const;
    // Whether a relation of the run, or one the PostGIS extension keeps in that schema, has the
    // name (names as the server keeps them: folded unless case-sensitive, cut to 63 bytes).
    bool is_taken(const std::wstring& schema, const std::wstring& name) const;

    // The name the run gives each view where it has planned one (source name, destination
    // name); a view without one is named as it is made.
    std::unordered_map<std::wstring, std::wstring> given;
    // The views created under another name than their own: (source name, destination name).
    std::vector<std::pair<std::wstring, std::wstring>> renamed;
    // The result columns of views made whose names the server cuts to 63 bytes.
    struct cut_column {
        std::wstring view, column, kept;  // the view's source name, the column's, the name kept
    };
    std::vector<cut_column> cut_columns;
    // The views made that compare text (relation::compared_text): (source name, column).
    std::vector<std::pair<std::wstring, std::wstring>> compared_texts;

private:
    std::vector<relation> m_relations;
};

// Whether MySQL's bytes of a text of this character set (as the source names it) are its UTF-8
// bytes: utf8mb4, utf8mb3, utf8, ascii, or a set not told.
bool pgs_view_is_utf8(const std::wstring& charset);

// The names a table of these columns gets in the destination (the column's name, as the user's
// changes left it -> its final name, unquoted), as creating the table gives them.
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

// The PostgreSQL form of one MySQL expression over the columns of a table (a CHECK constraint's
// condition), by the rules that carry a view's WHERE condition: a truth value stays one, the
// columns are written under their destination names (unqualified), and what the rules refuse
// in a view is refused here. `table`: the table as the run names it (source name, columns and
// their kinds). Throws pgs_exception saying why the expression has no form of the same meaning.
std::wstring pgs_view_condition(const std::wstring& mysql_expression, const pgs_view_names::relation& table,
                                bool case_sens);

// The view's result columns that are dates, integers or decimals of a told scale (its dates,
// integers and exact), as the views that read it need them, and the text column it compares
// (relation::compared_text).
void pgs_view_output_kinds(const std::wstring& mysql_text, const pgs_view_names* names, bool case_sens,
                           pgs_view_names::relation& view);

// The names of a MySQL view's result columns; false when one of them is not plain (an
// expression without AS, t.*).
bool pgs_view_outputs(const std::wstring& mysql_text, std::vector<std::wstring>& outputs);
