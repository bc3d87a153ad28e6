#pragma once
// What a conversion writes into, with one face for a live database and a script file: the
// run decides what to write, the destination where it goes (statements run on a server, or
// written for psql to run later). A caller never reaches past this face into batches,
// connections, files or the concrete database behind it.
//
// Per table: open_table() makes the table (or opens the one there) and hands out its sink.
// The rows go into the sink one at a time; the rows the destination refused come back from it
// (take_refused); finish() ends the table's rows with a result: rows kept, rows refused, NULLs
// written per column, a failure to set the sequence.
//
// Around the tables: schemas and the names the run gave; the work that finishes a table after
// its rows (indexes held back, steps such as NOT NULL, foreign keys made beside the next
// tables' rows); after the last table the foreign keys and views; at the end close() (a script
// is checked and kept) or discard() (a script is not kept).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_database.h"
#include "UDB/udb_failure.h"
#include "UDB/udb_index.h"
#include "UDB/udb_names_map.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_row_builder.h"
#include "pg_target/pgs_table_catalog.h"
#include "pg_target/pgs_table_finisher.h"
#include "pg_target/pgs_view_text.h"

class pgs_base_db;
class udb_record;

// What became of a foreign key offered for creation while the run goes on
// (create_relationship_early).
enum class pgs_key_timing {
    handed_over,  // on the table finisher, after the steps given before for its table
    not_yet,      // its referenced table is still being finished: offer it again later
    at_the_end,   // left for create_relationships after the last table
};

// Whether a table's geometry and geography columns can take the PostGIS types
// (pgs_destination::spatial_types).
enum class pgs_spatial_state : std::uint8_t {
    present,       // the destination has them
    created,       // the run has just made the extension that brings them
    missing,       // the destination has not, and the extension could not be made (`why`)
    where_loaded,  // a script: chosen where it is loaded, which makes the extension when it may
};
struct pgs_spatial_types {
    pgs_spatial_state state = pgs_spatial_state::present;
    bool first = false;  // the run's first answer (what it says is said once)
    std::string why;     // missing: the server's words, or what else keeps the types away
};

// How a table's rows go in (pgs_destination::open_table).
struct pgs_rows_options {
    // INSERT whatever the engine's fast_insert says: a table that holds rows a new one may
    // collide with.
    bool by_insert = false;
    // An INSERT row whose key exists replaces that row's values (synchronize); otherwise the
    // row there stays. COPY rows cannot replace a row.
    bool replace_existing = false;
    // Positions among the table's columns (as given to open_table) of the key a merge finds
    // rows by: live, a unique index there on those columns names the rows' conflict (else the
    // table's own key). Empty: the table's own key.
    std::vector<std::size_t> merge_key;
    // Per column of merge_key, the length of its prefix the key covers (0: the whole column;
    // empty: none is a prefix).
    std::vector<std::uint32_t> merge_key_prefixes;
    // The last value the source's auto-increment counter handed out: the sequence never stays
    // below the source's next value.
    std::int64_t source_last_value = 0;
    // The client encoding of the run: a row holding a text it cannot represent fails alone.
    std::wstring client_encoding = L"UTF8";
    // A merge (mode 3 or 4; live, a table there taking rows by_insert) into a table with a
    // foreign key to itself or in a circle of tables: a row a foreign key refuses goes again
    // once the table's later rows are stored (the row it refers to may be among them); in a
    // circle (`circle_table` names the table in reports), those the table still refuses wait
    // for the circle's last table (`closes_circle`) and go again with its rows, which may
    // refer to them and they to it.
    bool retry_key_refusals = false;
    std::wstring circle_table;
    bool closes_circle = false;
};

// What became of a table's rows (pgs_table_sink::finish).
struct pgs_table_result {
    // Rows that reached the destination for good: live, committed (the table's own rows
    // before aside); script, written.
    std::uint64_t rows_kept = 0;
    // Rows the destination refused, over the whole table (those taken before included).
    std::uint64_t rows_refused = 0;
    // Live, rows whose batch's COMMIT broke without an outcome that could be asked after: they
    // may be stored or not (not among rows_kept).
    std::uint64_t rows_in_doubt = 0;
    // Rows of batches a stop cancelled (not stored, not refused: a rerun brings them).
    std::uint64_t rows_cancelled = 0;
    // The refused rows not taken before, in record order; the caller reports them.
    std::vector<pgs_rejected_row> refused;
    // The last table of a circle (pgs_rows_options::closes_circle): the rows of the tables before
    // it that were refused for good once its rows were in, by table (as circle_table named it).
    std::vector<std::pair<std::wstring, std::vector<pgs_rejected_row>>> refused_in_circle;
    // Per column of the table, the NULLs written into it (0 for a column not counted).
    std::vector<std::uint64_t> nulls;
    // Per column of the table (empty when none), the texts written with '?' in place of the
    // character U+0000, which no PostgreSQL text holds.
    std::vector<pgs_zero_char_texts> zero_chars;
    // The server refused to set the auto-increment column's sequence past the rows; the
    // caller reports it (the server may be gone: pgs_destination::gone_after).
    std::optional<pgs_exception> sequence_failure;
    // Live, merged rows that held NULL in the key they merged on: they matched no row there and
    // were appended whatever the table held.
    std::uint64_t rows_with_null_key = 0;
    // Live, the table has no primary or unique key a merge could find rows by.
    bool without_key = false;
};

// The rows of one table on their way into the destination. Destroying a sink that was not
// finished drops the rows not stored yet, as an uncommitted transaction would.
class pgs_table_sink {
public:
    virtual ~pgs_table_sink() = default;

    // The table's columns as the destination has them (made now, or found there).
    virtual const udb_schema& columns() const = 0;
    // Their names as the server keeps them (unquoted), in the same order.
    virtual const std::vector<std::wstring>& column_names() const = 0;
    // Why rows of the source's `source_columns` cannot be merged into the table there
    // (pgs_merge_refusal: the text names the column); empty when they can, and for a script,
    // whose load meets the table.
    virtual std::wstring merge_refusal(const udb_schema& source_columns) const = 0;
    // Before the first row: the NULLs written into these columns (positions in columns()) are
    // counted, a row once it is complete (pgs_table_result::nulls).
    virtual void count_nulls_of(const std::vector<std::size_t>& columns) = 0;
    // Between rows, before one that brings NULL into a column the table was made NOT NULL with
    // ahead of its rows (a NOT NULL date or time of the source, whose values without a
    // PostgreSQL form arrive as NULL): the rows on their way are stored, then the column (a
    // position in columns()) takes NULL, its NULLs counted from the next row on. Live only (a
    // script's table is made without that NOT NULL). False when the server refuses it (a
    // column of the table's primary key): the column keeps its NOT NULL. pgs_exception when the
    // statement was cancelled or its connection broke, and what finish() throws when the rows
    // on their way could not be stored at all.
    virtual bool drop_not_null(std::size_t column) = 0;
    // Whether the table holds a row whose key (the one a merge finds rows by) has the row's
    // values, so that a merge keeping the rows there passes it over. Live only (a script cannot
    // know the table): false for a script. pgs_exception when it cannot be asked.
    // `same_there`, where given, lists fields of the row (values the reader replaced): those the
    // row there holds as this row has them stay listed, the others are taken out (a row an ended
    // run wrote holds them as this run would write them). `replaced`, where given, lists every
    // field of the row whose value the reader replaced (none given: any may be).
    virtual bool has_row_with_key_of(const udb_record&, std::vector<std::size_t>* same_there = nullptr,
                                     const std::vector<std::size_t>* replaced = nullptr)
    {
        if (same_there) same_there->clear();
        return false;
    }
    // One row; the record stays the caller's, and every record of the table has the field
    // names of the first (they are matched with the columns once). A row that cannot go fails
    // alone, nothing of it written: pgs_exception (level 0) naming the value. Also
    // udb_structure_exception when the table cannot take rows of this shape,
    // pgs_connection_lost_exception when a connection broke for good under the rows, and
    // tk_exception (level 1) when a script cannot be written.
    virtual void append(udb_record& row) = 0;
    // The rows given to append() so far: the record number of the last (take_refused numbers).
    virtual std::uint64_t rows_given() const noexcept { return 0; }
    // Every row whose record number is below this one is settled: stored, or among the rows
    // take_refused() gave (a script's rows are settled as they are written).
    virtual std::uint64_t settled_below() const noexcept { return UINT64_MAX; }
    // Whether rows were refused since the last take_refused().
    virtual bool has_refused() const = 0;
    // The rows the destination refused since the last call, in the order met (record numbers
    // count the append calls of this sink from 1). pgs_connection_lost_exception instead when
    // a row was lost without an answer and the server is gone.
    virtual std::vector<pgs_rejected_row> take_refused() = 0;
    // Ends the table's rows: every row on its way stored or refused, then the sequence of an
    // auto-increment column set past them. Once. Throws what append() throws when the rows on
    // their way could not be stored at all.
    virtual pgs_table_result finish() = 0;
    // After a failure that ends the run: every row on its way stored or refused (failures only
    // logged); the rows kept, as finish() counts them.
    virtual std::uint64_t settle() noexcept = 0;
    // Live, the rows whose fate is not known (pgs_table_result::rows_in_doubt) so far.
    virtual std::uint64_t rows_in_doubt() const noexcept { return 0; }
};

// A foreign key with the tables it joins as values: `child` and `parent` are what its
// statements name (quoted where they are written); `key` keeps its texts, its tables as
// reports show them, and `child_listed` and `parent_listed` its tables as the names map
// lists them, whose field maps name the key's columns there.
struct pgs_placed_key {
    udb_relationship key;
    std::wstring child_listed;
    std::wstring parent_listed;
    pgs_qualified_name child;
    pgs_qualified_name parent;
};

// A foreign key, the words reports name it with, and its tables there (`child`, `parent`).
struct pgs_named_key {
    udb_relationship key;
    std::wstring what;
    pgs_qualified_name child;
    pgs_qualified_name parent;

    // The key with its tables listed under the names it has in `key`.
    pgs_placed_key placed() const { return {key, key.table, key.ref_table, child, parent}; }
};

class pgs_destination {
public:
    virtual ~pgs_destination();
    pgs_destination(const pgs_destination&) = delete;
    pgs_destination& operator=(const pgs_destination&) = delete;

    // --- what the destination keeps ---
    // Whether what reached it stays when the run ends early: a live database keeps the rows
    // committed and the objects made; a script that is not finished is not kept at all.
    virtual bool keeps_partial_work() const = 0;
    // Whether a foreign key may be made while later tables load (create_relationship_early).
    virtual bool makes_keys_beside_rows() const = 0;
    // Whether the destination reads the tables there (their columns, keys and rows): a live
    // database does; a script written now cannot know the database it will be loaded into.
    virtual bool reads_its_tables() const = 0;
    // Whether the failure `e` met while writing here means the destination is gone and the
    // run cannot go on (pgs_server_gone_after for a live database; a script is never gone).
    virtual bool gone_after(const std::exception& e) = 0;

    // --- the run's settings ---
    // Asked before each view and key: once it answers true no further one is made.
    void set_stop_check(std::function<bool()> stopped);
    // Tables made here get their keys and indexes after their rows (build_deferred_indexes).
    void set_indexes_after_rows(bool on);
    // Rows will follow: a live database opens the connections that store them and finish
    // the tables now, in the background, so the first table need not wait for them.
    virtual void expect_rows() {}
    // The client encoding of the run ("set client_encoding to '<name>'"): a script declares
    // it; a live connection keeps UTF8 (every text is sent as UTF-8).
    void set_client_encoding(const std::wstring& name);

    // --- names ---
    // The tables there, as the destination lists them.
    const std::vector<std::wstring>& table_names() const;
    // Enters a table rename in the names map (the first one for a name stays).
    void add_tn_mapping(const std::wstring& old_name, const std::wstring& new_name);
    const udb_names_map& names_map() const;
    // The relations the run makes again (schema, name as the destination keeps them), which
    // overwriting a table may drop with it.
    virtual void set_remade_relations(std::vector<pgs_qualified_name> relations) = 0;

    // --- tables ---
    // Before a table with geometry or geography columns is made: whether the destination has
    // the PostGIS types, asked once. Live, the extension is made when it is missing and the
    // user may make it (created); a user who may not gets missing, and such columns are then
    // made bytea (their EWKB). A script makes the extension where it is loaded, when it may
    // (where_loaded). A lost connection throws pgs_connection_lost_exception.
    pgs_spatial_types spatial_types();
    void create_schema(const std::wstring& schema);
    // A table of the run is named by its relation (`table`, folded as names are: what the
    // statements name) and by `shown`, its "schema.table" text as the run lists it (what reports,
    // the names map and a script's comments show).
    bool has_table(const pgs_qualified_name& table) const;
    // Drops the table (without CASCADE; pgs_exception naming what keeps it).
    virtual void drop_table(const pgs_qualified_name& table, const std::wstring& shown) = 0;
    // What the run makes on the table it overwrites next (pgs_base_db::set_made_on_overwritten):
    // anything else of the user's own on the table there keeps it.
    void set_made_on_overwritten(pgs_made_on_table made);
    // Before rows are merged into a table there: the source's keys it lacks, added now
    // (pgs_database::complete_keys_for_merge); how many. A script cannot know the table: 0.
    virtual std::size_t complete_keys_for_merge(const pgs_qualified_name& table, const std::wstring& shown,
                                                const udb_schema& columns, const udb_indexes& indexes) = 0;
    // A table there that the run leaves as it is: the foreign keys made later find its columns
    // under the names a table made from `columns` has (an earlier run made it so). A script
    // names them where it writes the table.
    virtual void name_columns_there(const pgs_qualified_name&, const std::wstring&, const udb_schema&,
                                    const udb_indexes&) {}
    // Makes the table (create_table1: `columns` and `indexes` as it takes them) or opens the
    // one there, and gives its sink; null when it cannot be opened.
    virtual std::unique_ptr<pgs_table_sink> open_table(const pgs_qualified_name& table, const std::wstring& shown,
                                                       udb_schema& columns, udb_indexes& indexes,
                                                       const pgs_rows_options& rows) = 0;

    // --- finishing tables after their rows ---
    void build_deferred_indexes();
    void wait_for_deferred_work();
    std::vector<std::wstring> discard_deferred_indexes() noexcept;
    void run_after_rows(pgs_finish_step step);
    void drop_returnable_steps();
    void take_back_early_keys();

    // --- foreign keys and views ---
    pgs_key_timing create_relationship_early(const pgs_placed_key& key, const std::wstring& what);
    std::vector<std::wstring> take_returned_steps();
    // Makes the keys after the last table: a script writes them together (each guarded); live,
    // one at a time, so a refusal leaves out that key only (reported and counted, kind
    // foreign_key), a key the table has already is kept without a word, a key whose statement
    // the stop cancelled ends them as stopped, and a lost server throws
    // pgs_connection_lost_exception. `stopped` is asked before each. Returns how many were
    // left out.
    virtual std::uint64_t create_foreign_keys(const std::vector<pgs_named_key>& keys,
                                              const std::function<bool()>& stopped) = 0;
    // Whether the table (`table`, listed as `shown`) already has the foreign key `name` to the
    // table `parent` (a script: false).
    virtual bool has_foreign_key(const pgs_qualified_name& table, const std::wstring& shown, const std::wstring& name,
                                 const pgs_qualified_name& parent) = 0;
    // Whether a table of the run may refer to the table `table` there, which the run does not
    // make: live, whether it stands there now; a script, whether it keeps the tables where it
    // is loaded (there the load tells).
    virtual bool may_hold_table(const pgs_qualified_name& table) = 0;
    // The foreign keys of tables the run could not overwrite that went with the tables it
    // did, and that no key of that name replaced: (table, key name). A script: none.
    virtual std::vector<std::pair<std::wstring, std::wstring>> keys_lost_with_kept_tables() = 0;
    // The foreign keys of other tables that the tables dropped so far took along and that
    // keys_lost_with_kept_tables has not answered for, as the run knows them without the server
    // (after it lost its session): (table, key name). A script: none.
    virtual std::vector<std::pair<std::wstring, std::wstring>> keys_dropped_with_tables() { return {}; }
    void set_view_schema(std::wstring schema);
    void set_view_names(std::unique_ptr<pgs_view_names> names);
    void set_invoker_views(std::vector<std::wstring> views);
    const pgs_view_names* view_names() const;
    void create_views(const udb_view_list& views);
    std::size_t views_made() const;

    // --- the end ---
    // A run that finished: a script's last writes are checked and the script takes its place
    // (tk_exception when that fails). Live: nothing.
    virtual void close() = 0;
    // A run that did not finish: a script is not kept. Live: nothing.
    virtual void discard() noexcept = 0;

protected:
    explicit pgs_destination(pgs_base_db& db);

    pgs_base_db& m_db;
};
