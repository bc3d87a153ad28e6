#pragma once
// The common base of the live database (pgs_database) and the script-file database
// (pgs_dmp_database): full table names (schema.table), names as the statements write them,
// foreign keys, sequences and views as statements, and the work that finishes the tables
// after their rows (indexes held back, the table finisher, foreign keys made beside the rows).
// The client library stays out of this header.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UDB/udb_database.h"
#include "UDB/udb_failure.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_table_catalog.h"
#include "pg_target/pgs_table_finisher.h"
#include "pg_target/pgs_view_text.h"

class pgs_exception;
class pgs_indexes_initializer;
class pgs_schema_initializer;

// The report of a unique index made on the referenced columns of foreign key `key` (under the
// destination's names), which the source has only a plain index on: the table `parent` then
// refuses duplicates the source takes. Kind column (the columns do not keep what they allowed).
// where_loaded: a script, which adds it where it is loaded.
udb_failure pgs_added_unique_index(const udb_relationship& key, const std::wstring& parent, const std::wstring& index,
                                   bool where_loaded = false);

class pgs_base_db : public udb_database {
public:
    pgs_base_db(std::wstring name, std::int32_t mode, bool case_sensitive);
    ~pgs_base_db() override;

    // schema.table: a name with a '.' is split at its first one, any other
    // name goes into "public"; the full name is appended to the table-name
    // list and returned. Case is kept.
    std::wstring add_full_name1(const std::wstring& name);
    // The name with "public." in front when it has no schema.
    static std::wstring get_full_name(const std::wstring& name);
    // schema + "." + table, or the table alone when the schema is empty.
    static std::wstring make_safe_tname(const std::wstring& table, const std::wstring& schema);
    // The quoted, schema-qualified name of DROP TABLE: "public"."t" for a bare
    // name, "s"."t" for s.t (folded unless names are case-sensitive).
    std::wstring get_safe_name(const std::wstring& name) const;
    // A table's name a caller of this interface gives as text ("schema.table", "table", or
    // written in quotes; folded unless names are case-sensitive), read once where it enters:
    // the functions that take such a text go on with this value and quote it (pgs_quote) in
    // their statements. The run's own steps carry values and never come here.
    static pgs_written_name given_table_name(const std::wstring& text);

    // The table's name as the side's statements write it (pgs_engine::make_name3 with
    // split): folded unless names are case-sensitive, schema and table each quoted, a name
    // already quoted kept.
    std::wstring quote_table_name(const std::wstring& name) const override;
    // "column"='value' followed by a blank, or "column"=decode('digits','hex') for a binary
    // column, whose key value is hexadecimal digits (a leading 0x is dropped). The column's
    // name is quoted as it is, the value always a literal: a number compares as the
    // column's type reads it.
    std::wstring key_condition_term(const t_ftd& column, const std::wstring& value) const override;

    // A MySQL view text as PostgreSQL takes it (pgs_view_text): its names follow the names of
    // the run when they were given (set_view_names), otherwise they are folded unless names
    // are case-sensitive and quoted. Throws pgs_exception saying why a text cannot be carried
    // with its meaning (more than one statement, a backslash outside quotes, a quote or
    // comment left open, a name that cannot be resolved, ...). `maps_case`: as pgs_view_text's.
    std::wstring refine_view_in(const std::wstring& definition, bool* maps_case = nullptr) const;

    // The tables (and views) the views of create_views may read, under the names the run gave
    // them; each view created joins them, so the views after it read it by its own new name.
    // Without them a view's names are only folded and quoted.
    void set_view_names(std::unique_ptr<pgs_view_names> names);
    const pgs_view_names* view_names() const noexcept { return m_view_names.get(); }

    // One name (constraint, index, column) as one SQL identifier (pgs_one_name_of, quoted): a
    // text quoted as one identifier is kept, any other is folded unless names are
    // case-sensitive and quoted, dots included.
    static std::wstring make_one_name(const std::wstring& name);

    // A field's name after the renames of its table: the field map of the table (looked up
    // exactly, then as the table creation recorded it: folded, with "public." added), the
    // field looked up exactly, then ignoring case; the field itself when nothing matches.
    // The maps hold the final names unquoted (the builders' get_column_map).
    std::wstring get_mapped_field(const std::wstring& table, const std::wstring& field) const;
    // The same as an SQL identifier: a renamed field quoted, any other through make_one_name.
    std::wstring get_mapped_field_sql(const std::wstring& table, const std::wstring& field) const;
    // The same for a relation there (its name as the server keeps it): the field map recorded
    // with it (add_column_map), else the one its text names.
    std::wstring get_mapped_field(const pgs_qualified_name& relation, const std::wstring& field) const;
    std::wstring get_mapped_field_sql(const pgs_qualified_name& relation, const std::wstring& field) const;
    // Records a table's field map under the text it was made or opened with and, when the run
    // names it as a value, under that relation too: a name the server cuts to 63 bytes is
    // another text than the one it was listed with.
    void add_column_map(const std::wstring& listed, const pgs_qualified_name* relation,
                        const udb_names_map::name_map& fields);

    // A foreign key's rule (ON DELETE / ON UPDATE clauses) goes into the statement as it
    // stands, so it may hold only words: letters, '_' and white space. Throws pgs_exception
    // naming the key otherwise. Returns the rule trimmed.
    static std::wstring checked_fk_rule(const udb_relationship& key);

    // The schema that create_views puts the views into, where the names of their texts are
    // looked up first (the tables' schema); empty or "public": the default.
    void set_view_schema(std::wstring schema) { m_view_schema = std::move(schema); }
    // The views of create_views (by source name) that read their tables with the rights of
    // whoever reads them, as MySQL's SQL SECURITY INVOKER: each is made so (security_invoker,
    // PostgreSQL 15 and later), and where the server refuses, that is said.
    void set_invoker_views(std::vector<std::wstring> views) { m_invoker_views = std::move(views); }

    // Whether geometry and geography columns can take the PostGIS types here
    // (pgs_destination::spatial_types); the base: present.
    virtual pgs_spatial_types spatial_types() { return {}; }

    // When on, a table that create_table1/create_table2 creates gets its primary key and
    // indexes only from build_deferred_indexes(), after its rows, so loading the rows does
    // not maintain them row by row. A table that already exists is opened as it is, keys
    // and all. Off by default.
    void set_indexes_after_rows(bool on) noexcept { m_indexes_after_rows = on; }
    // Builds the indexes held back for the tables created since the last call (a refused
    // index is reported and the next one is built, as at creation). Where the database has a
    // table finisher they are handed to it and built while the next table loads; the
    // failures it met so far are reported here.
    void build_deferred_indexes();
    // Waits until every statement handed to the table finisher has run and reports its
    // failures. Call it before anything that needs the tables' keys (foreign keys, views)
    // and at the end of a run.
    void wait_for_deferred_work();
    // The run ends at once (a connection it needs is lost): forgets the indexes held back and
    // the steps the table finisher has not started, and lets the ones running end. The tables
    // (as the steps and reports name them) left without some of their keys, indexes or NOT
    // NULL that way, each once.
    std::vector<std::wstring> discard_deferred_indexes() noexcept;
    // A table a lost server left without a foreign key still to be made: named by
    // discard_deferred_indexes with the others.
    void note_left_undone(const std::wstring& table);
    // A statement that finishes a table after its rows (step.sql; step.before is not run): on
    // the table finisher when there is one, otherwise run now. A refusal is reported as a
    // failure of step.kind naming step.what; a lost connection throws pgs_exception.
    void run_after_rows(pgs_finish_step step);

    // A foreign key whose two tables have their rows (`key` under the destination's names, its
    // rule checked; `what` names it in reports), created while later tables load: handed to
    // the table finisher when its referenced table is finished there (every step given for it
    // has run, none failed) and its referenced columns have a unique index of their own, so
    // the statement is the very one create_relationships would send, and no index is made for
    // it. It runs after the steps given before for its own table and one foreign key at a
    // time (two keys on each other's tables would each wait for the other's lock). A refusal
    // is reported by build_deferred_indexes() or wait_for_deferred_work() as
    // create_relationships reports it; a key the table has already is kept without a word; a
    // key the finisher could not run is handed back (take_returned_steps()). Live only: the
    // script and a database without a finisher answer at_the_end.
    virtual pgs_key_timing create_relationship_early(const pgs_placed_key& key, const std::wstring& what);
    // The objects (`what`) of the foreign keys handed back since the last call: their
    // connection broke while the server stayed, or the run stopped first. Not created.
    std::vector<std::wstring> take_returned_steps();
    // Hands back the foreign keys not started on the table finisher (a run that stops).
    void drop_returnable_steps();
    // Drops again the foreign keys this run made (on the table finisher, and after the last
    // table by create_relationships), the last made first, so a run that stops leaves no
    // foreign key of its own; a key that was there before the run stays. Call it after
    // wait_for_deferred_work(). A key the server does not let go is reported (kind
    // foreign_key); a lost connection throws pgs_exception without SQLSTATE.
    void take_back_early_keys();
    // Whether the run was asked to stop: asked before each view (create_views), and once it
    // answers true no further view is made; a view or foreign key whose statement the stop
    // cancelled is not reported as a failure of its own (the run ends as stopped).
    void set_stop_check(std::function<bool()> stopped) { m_stop_check = std::move(stopped); }
    // How many views the last create_views made.
    std::size_t views_made() const noexcept { return m_views_made; }
    // Statements that complete a table just made (a check of the source's, the trigger of ON
    // UPDATE), as one unit: live, they run together and a refusal is reported as a failure of
    // kind column of `table` naming `what` (a lost connection throws pgs_exception); a script
    // writes them guarded, so a refusal where it is loaded is a warning naming `what` and the
    // loading goes on. `lacks` (a condition, SQL), where given, holds where a table that is there
    // lacks the object: a script whose load completes tables there (modes 3 and 4) then also
    // makes it on such a table, alike; live, the merge asks it (complete_keys_for_merge).
    virtual void complete_table(const std::vector<std::wstring>& statements, const std::wstring& table,
                                const std::wstring& what, const std::wstring& lacks = {});
    // What the run makes on the table it overwrites next (mode 1): a table there that carries
    // anything else is left as it is (the live delete_tab refuses it, a script's load does).
    // Untold, only what depends on the table keeps it.
    void set_made_on_overwritten(pgs_made_on_table made) { m_made_on_overwritten = std::move(made); }

protected:
    // What set_made_on_overwritten gave, taken once; none when it was not told.
    std::optional<pgs_made_on_table> take_made_on_overwritten() { return std::exchange(m_made_on_overwritten, {}); }
    // Whether a stop was asked for (set_stop_check).
    bool stop_asked() const { return m_stop_check && m_stop_check(); }
    // A foreign key made after the last table (what, then the statements that drop it again).
    void note_key_made(std::wstring what, std::vector<std::string> take_back)
    {
        m_keys_made.emplace_back(std::move(what), std::move(take_back));
    }

    // Unquoted names fold only A-Z, as PostgreSQL folds them: "Ärger" and "ärger" are two
    // tables there, and a name that differs from a table's only in another letter's case
    // names no table.
    std::wstring fold_table_name(std::wstring_view name) const override;
    // A statement the table `table` (as build_or_defer_indexes will name it) needs once its
    // indexes stand: run after them (step.target is set to theirs), or at once where it gets none.
    void after_indexes(const std::wstring& table, pgs_finish_step step);
    // Builds the indexes of a table just created by `table` now, or keeps both builders
    // for build_deferred_indexes(). `indexes` is read at once.
    void build_or_defer_indexes(std::unique_ptr<pgs_schema_initializer> table, const std::wstring& name,
                                const udb_indexes& indexes);
    // Sends the statement of one foreign key or view. The live database runs it (a refusal
    // passes to the caller); a script writes it so that a refusal when the script is loaded
    // becomes a warning naming `what` and the loading goes on. `unique_first`, when given, is
    // run before a second try of the statement when the server refuses it for want of a
    // unique key on the referenced columns; both stand or fall together.
    virtual void send_guarded(const std::wstring& statement, const std::wstring& what,
                              const std::wstring& unique_first = std::wstring());
    // The PL/pgSQL statements (a block) that run a view's statement (CREATE OR REPLACE VIEW) made
    // by create_views_by_query: where a view of its name is there with other columns, that view is
    // dropped (with the views of this run that read it and are made after it) and made anew, and
    // gets its owner, privileges and comments again; a view of anything else that reads it keeps
    // it, and the block fails naming that view. Any other statement is run as it is.
    std::wstring view_statement_body(const std::wstring& statement) const;
    // The view create_views_by_query sends (its schema and name as the server keeps them) and
    // the names of the views it makes after it; no name outside create_views_by_query.
    struct view_in_turn {
        std::wstring schema, name;
        std::vector<std::wstring> later;
    };
    const view_in_turn& current_view() const noexcept { return m_view_in_turn; }
    // Sends a view's statement (as send_guarded). `maps_case`: its text calls upper or lower,
    // which is not made in a database whose LC_CTYPE is C or POSIX (pgs_view_case_refusal):
    // the live database throws pgs_exception saying so, a script checks it when loaded.
    virtual void send_view(const std::wstring& statement, const std::wstring& what, bool maps_case);
    // Called for an object left out (after its report): a script notes it in a comment.
    virtual void note_left_out(const std::wstring& what, const std::string& reason);
    // The indexes of a table just created, as build_or_defer_indexes is about to build or
    // hold them back (final names, statements). Nothing by default.
    virtual void indexes_planned(const pgs_indexes_initializer&) {}
    // Sends the indexes of a table just created (no finisher at hand); returns how many were
    // not created. The live database runs them (build_indexes); a script writes each guarded.
    virtual std::size_t write_indexes(pgs_indexes_initializer& indexes);

    // ALTER TABLE <child> ADD [CONSTRAINT <name>] FOREIGN KEY(<columns>) REFERENCES
    // <parent>(<columns>)[ <rule>], without a closing ';'. Columns follow the field maps of
    // the tables as the key lists them.
    std::wstring make_fk_statement(const pgs_placed_key& key, const std::wstring& rule) const;
    // A condition (SQL) true where the child table there has this very key under its name: a
    // foreign key to the same table over the same columns, in order, with the same ON DELETE
    // and ON UPDATE. A constraint of the name
    // that is anything else (a key changed in the source since, a constraint of the user's) is
    // not the key, which the run then reports as not made.
    std::wstring same_key_there(const pgs_placed_key& key) const;
    // A key whose tables are texts (what create_relationships is given): its tables as the
    // names map turns them (`exact`: see udb_names_map::get_tn_mapped_name), each read as a
    // table's name there, the one place where such a text is taken apart.
    pgs_placed_key placed_by_names_map(const udb_relationship& key, bool exact) const;
    // CREATE SEQUENCE IF NOT EXISTS <name> INCREMENT i START s [MINVALUE m MAXVALUE x][ CYCLE];
    // bounds that were never given (both 0) are left to the server.
    static std::wstring make_sequence_statement(const udb_sequence& sequence);
    // The views of create_views, in order, each statement sent guarded (send_guarded). A view
    // gets a name of its own (the validator's safe name) when its name is not acceptable or
    // would land, folded and cut to 63 bytes, on a view made before it, a table of the run or
    // a relation of the PostGIS extension: CREATE OR REPLACE never replaces one of these.
    void create_views_by_query(const udb_view_list& views);
    // Makes the view `view_sql` (quoted, qualified; `view` its source name, `label` as reports
    // name it) read its tables with the rights of whoever reads it (sent guarded); a refusal is
    // reported, the view staying as it was made.
    void give_invoker_rights(const std::wstring& view_sql, const std::wstring& view, const std::wstring& label);
    // Live: when `e` carries no answer of the server (no SQLSTATE, or one that ends the
    // session) and the run's connection is gone, throws pgs_connection_lost_exception: the
    // end of the run, not a failure of the object the statement made.
    void throw_if_session_gone(const pgs_exception& e) const;
    // The thread that finishes tables after their rows while the next loads, made on first
    // use by make_table_finisher(); null where statements run at once, in order.
    pgs_table_finisher* table_finisher();
    virtual std::unique_ptr<pgs_table_finisher> make_table_finisher() { return nullptr; }

private:
    // The field map's entry of a field (see get_mapped_field); null when nothing matches.
    const std::wstring* find_mapped_field(const std::wstring& table, const std::wstring& field) const;
    const std::wstring* find_mapped_field(const pgs_qualified_name& relation, const std::wstring& field) const;
    struct deferred_indexes {
        std::unique_ptr<pgs_schema_initializer> table;  // the columns and names the indexes use
        std::unique_ptr<pgs_indexes_initializer> indexes;
        std::vector<pgs_finish_step> after;  // after_indexes
    };
    std::vector<pgs_finish_step> take_after_indexes(const std::wstring& table);
    // Reports the finisher's failures, each under its own table (a step lost with the
    // finisher's connection too), and keeps the steps it handed back for
    // take_returned_steps(); when the server itself is gone, throws
    // pgs_connection_lost_exception instead.
    void report_finish_failures(std::vector<pgs_finish_failure> failures);

    bool m_indexes_after_rows = false;
    std::unique_ptr<pgs_table_finisher> m_finisher;
    bool m_finisher_started = false;
    std::vector<deferred_indexes> m_deferred;
    std::vector<std::pair<std::wstring, pgs_finish_step>> m_after_indexes;
    std::vector<std::wstring> m_returned;
    std::vector<std::wstring> m_left_undone;  // tables of the steps a lost server left undone
    std::optional<pgs_made_on_table> m_made_on_overwritten;
    std::vector<std::pair<std::wstring, std::vector<std::string>>> m_keys_made;
    std::function<bool()> m_stop_check;
    std::size_t m_views_made = 0;
    std::wstring m_view_schema;
    std::vector<std::wstring> m_invoker_views;
    view_in_turn m_view_in_turn;
    std::unique_ptr<pgs_view_names> m_view_names;
    std::map<pgs_qualified_name, std::wstring> m_listed_as;  // add_column_map
};
