#pragma once
// PostgreSQL names: the name forms that every identifier of a statement passes through (case
// folding, quoting, schema.table splitting), and the validators that decide whether a name may
// be used unchanged and make a usable, unique one when not.
//
// PostgreSQL keeps 63 bytes of an identifier (NAMEDATALEN - 1) and silently cuts longer ones,
// so lengths here are UTF-8 bytes, and names are cut only on a character boundary: a name of
// 40 Cyrillic letters is 80 bytes and does not fit, a name of 63 ASCII letters does.
//
// The name forms take the case switch as an argument; pgs_engine's make_name* operations pass
// its is_case_sens flag. Folding changes A-Z only, as PostgreSQL folds unquoted names.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "TK/tk_singleton.h"
#include "UDB/udb_validator.h"
#include "pg_target/pgs_quote.h"

class udb_indexes;
class udb_record;
class udb_schema;

// PostgreSQL's identifier budget in UTF-8 bytes.
constexpr std::size_t pgs_max_name_bytes = 63;

// ---- lengths in bytes ----------------------------------------------------------------------

// The longest prefix of the name whose UTF-8 form takes at most max_bytes bytes.
std::wstring pgs_cut_to_bytes(std::wstring_view name, std::size_t max_bytes);

// The name as the server stores it: cut to 63 bytes. Use it when a name that may be longer is
// matched against names read back from the catalog.
std::wstring pgs_truncate_identifier(std::wstring_view name);

// The name the server gives the sequence of a SERIAL column of that table (both as the
// server keeps them) when no relation holds it yet: table_column_seq, the longer of the two
// names cut a byte at a time until the whole fits in 63 bytes, never inside a character.
std::wstring pgs_serial_sequence_name(std::wstring_view table, std::wstring_view column);

// ---- name forms ------------------------------------------------------------------------------

// A-Z folded to a-z unless names are case-sensitive.
std::wstring pgs_fold_name(std::wstring_view name, bool case_sens);

// What a name given by a user, a table list or the source's catalog stands for: the one place
// where such a text is taken apart. Text written in double quotes, one identifier or a
// "schema"."name" pair ("a", "a""b", "s"."t"), stands for what is inside them; other text is
// folded unless case_sens. The project's own statements never come back here: names travel as
// values (pgs_written_name, a column's final name) and are quoted (pgs_quote) where a statement
// is written.
//
// A table's name ("schema.table", "table", or written in quotes), as make_name3 takes it: the
// whole text folded, quoted parts too; unquoted text is parted at its first '.' when that is not
// its last character (a leading dot leaves no schema).
pgs_written_name pgs_read_table_name(std::wstring_view text, bool case_sens);
// One name (a column, an index, a constraint): written in quotes it stands as it is inside them,
// other text is folded; never parted at a dot.
pgs_written_name pgs_read_one_name(std::wstring_view text, bool case_sens);

// True when the text is a quoted identifier or a quoted schema.name pair: such a text is used
// as it stands and never quoted twice.
bool pgs_is_quoted_name(std::wstring_view name);

// The text of a quoted identifier without its quotes and with doubled quotes made single; any
// other text is returned unchanged.
std::wstring pgs_unquote_name(std::wstring_view name);

// Table, schema and column names of statements. Folds the case unless case_sens; without split
// returns the folded text unquoted (for use inside a literal); with split, a text already in
// quoted form is kept, otherwise the text is split at its first '.' (when that is not the last
// character) and each part is quoted with inner double quotes doubled.
std::wstring pgs_make_name3(std::wstring_view name, bool split, bool case_sens);
// The same on UTF-8 text.
std::string pgs_make_name1(std::string_view name, bool split, bool case_sens);
// Column names of INSERT and UPDATE: quoted as they are (no folding, no splitting), unless the
// text is already quoted.
std::wstring pgs_make_name2(std::wstring_view name);
// Index names: double quotes become '_', folded unless case_sens, then quoted.
std::wstring pgs_make_idx_name(std::wstring_view name, bool case_sens);
// The same name as the server keeps it, unquoted.
std::wstring pgs_kept_idx_name(std::wstring_view name, bool case_sens);
// One name of a source (a key, a column) as the server is to keep it, unquoted: written in quotes
// as one identifier, the name inside them; any other text folded, a quoted "a"."b" pair too,
// since no key or column is named in two parts.
std::wstring pgs_one_name_of(std::wstring_view name, bool case_sens);
// A key's name (CONSTRAINT make_one_name) as the catalog keeps it: pgs_one_name_of, cut to 63
// bytes.
std::wstring pgs_kept_key_name(std::wstring_view name, bool case_sens);

// The names the index validator tries for a source index, in its order, each as the server
// keeps it: `first` (the name itself), `safe` (pgs_validator::get_safe_name's form of it), then
// `stem` with a five-digit counter from 00000. A script, which cannot know the destination's
// names, tries them in this order where it is loaded, as a live run tries them there.
struct pgs_name_choice {
    std::wstring first;
    std::wstring safe;
    std::wstring stem;
};

// Whether the PostGIS extension keeps a relation of this name in the schema (both as the
// server keeps them). The extension goes into the default schema, public; a table or view of
// a run that took one of these names would meet the extension's own relation there (and a
// script that dropped it would drop the extension's table).
bool pgs_is_extension_relation(std::wstring_view schema, std::wstring_view name);

// ---- validators -----------------------------------------------------------------------------

// Names of at most 63 bytes made of letters, digits, blank, '#', '$', '-', '.' and '_' (a quoted
// name: any text of 1 to 63 bytes between the quotes), not among the restricted names.
class pgs_validator : public udb_validator {
public:
    pgs_validator();
    ~pgs_validator() override;

    bool is_acceptable(const std::wstring& name) override;

    // xmin/xmax (system columns) become x_min/x_max; otherwise the name is cut to 62 bytes,
    // characters that is_acceptable refuses become '_', A-Z are lowered and, when the result is
    // still refused or already in use, a five-digit counter is appended to a stem of at most 57
    // bytes. The result is not recorded among the existing names.
    std::wstring get_safe_name(const std::wstring& name) override;

    // The first of the safe names get_safe_name gives for `name` (never `name` itself) that
    // `taken` leaves free; each name tried, and the one given, is kept among the existing names.
    std::wstring next_safe_name(const std::wstring& name, const std::function<bool(const std::wstring&)>& taken);

    // The names get_safe_name and is_acceptable try for an index name, whichever are taken.
    static pgs_name_choice index_name_choice(const std::wstring& name, bool case_sens);

    // The test is_acceptable makes of a name written in double quotes, made on the name itself
    // (without its quotes): 1 to 63 bytes, any characters.
    static bool fits_quoted(std::wstring_view name);

    // Whether a character may stand in an unquoted name of this side.
    static bool is_name_char(wchar_t c) noexcept;
};

// Column names of one table.
class pgs_fn_validator : public pgs_validator {
public:
    explicit pgs_fn_validator(const udb_record& record);
    explicit pgs_fn_validator(const udb_schema& schema);
    explicit pgs_fn_validator(const std::vector<std::wstring>& names);

    // The destination name of the table's next column, columns taken in order: the name
    // itself when acceptable, else a safe name, which is then reserved so that no later
    // column gets it. Building a table and placing a row's values both name the columns
    // through this, so they agree.
    std::wstring next_column_name(const std::wstring& name);
};

// Table names: both lists become existing names, the first list first.
class pgs_tn_validator : public pgs_validator {
public:
    pgs_tn_validator(const std::vector<std::wstring>& names1, const std::vector<std::wstring>& names2);

    // The name a view is made under: its own where the server takes it and `taken` does not
    // hold it, else the first safe name `taken` leaves free, which is then reserved. Making the
    // views and planning what a run makes again name them by this, so they agree.
    std::wstring next_view_name(const std::wstring& view, const std::function<bool(const std::wstring&)>& taken);
};

// Index names of the whole destination; the engine holds the process-wide one.
class pgs_in_validator : public tk_singleton<pgs_in_validator>, public pgs_validator {
public:
    pgs_in_validator();
    ~pgs_in_validator() override;

    // The source index names of a table about to be built (existing names).
    void add_index_names(const udb_indexes& indexes);

    // A relation of the run's schema (a table or view) that no index may be named like, as the
    // run names it, before the server folds it: its name, and the name the server keeps of one
    // longer than 63 bytes, cut at a character's end as an index's safe name may be cut too.
    void reserve_relation_name(const std::wstring& name);

    // The relations a table holds in its schema, which no index may be named like: the table
    // itself and the sequence the server names after its auto-increment column (t_id_seq beside
    // t). table: its own name (without the schema) and serial_column: that column's final name
    // (empty when it has none), both as the server keeps them.
    void reserve_table_relations(const std::wstring& table, const std::wstring& serial_column);

    // The names the run gave its indexes and key constraints, as the server keeps them (folded
    // unless case-sensitive): a view the run renames is never given one of them.
    void note_run_index(const std::wstring& kept_name) { m_run_indexes.insert(kept_name); }
    bool is_run_index(const std::wstring& kept_name) const { return m_run_indexes.count(kept_name) != 0; }

    // Index (and constraint) names already present in the destination schema, as the catalog
    // lists them: these are never handed out, so no index of the run replaces or collides with
    // an index of another table. Reading the same catalog again (the destination opened once
    // more) adds only the uses the earlier reads did not have.
    void add_destination_names(const std::vector<std::wstring>& names);

    // Names the run freed in the destination (the indexes and key constraints that went
    // with a table it dropped to make it anew, as the catalog listed them): each gives back
    // one use of the name that the catalog gave, so the table made again gets the names the
    // dropped one had, while a name that another relation still holds (or that the run took
    // or reserved) stays taken.
    void release_dropped_names(const std::vector<std::wstring>& names);

private:
    // The uses of each destination name recorded so far (a name may stand in several schemas).
    std::unordered_map<std::wstring, std::size_t> m_destination;
    std::unordered_set<std::wstring> m_run_indexes;
};
