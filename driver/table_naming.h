#pragma once
// The names the run's tables take in the destination. A table keeps the name the plan gives it
// unless, folded and cut to the 63 bytes the server keeps, it would land on a table this run
// has already made, on the sequence of an earlier table's auto-increment column, on an index of
// the run or on a relation of the PostGIS extension: it then gets a safe name of its own, made
// from the source's own names only, so a later run gives the same one.

#include <memory>
#include <string>
#include <vector>

#include "pg_target/pgs_quote.h"

class pelmora_convertor;
class pgs_tn_validator;
class udb_schema;
struct run_context;

// Destination tables as the server keeps their names: the schema (public when the setting is
// empty) and the name, each folded unless names are case-sensitive, the name cut to 63 bytes.
class table_keys {
public:
    explicit table_keys(const pelmora_convertor& settings);
    const std::wstring& schema() const noexcept { return m_schema; }
    std::wstring kept_as(const std::wstring& name) const;
    // The table's relation there: the schema and the name as kept.
    pgs_qualified_name of(const std::wstring& table) const { return {m_schema, kept_as(table)}; }
    // Whether the relation is one the PostGIS extension keeps in its schema (a script must
    // never drop it).
    static bool is_extension(const pgs_qualified_name& relation);

private:
    bool m_case_sens;
    std::wstring m_schema;
};

class table_naming {
public:
    table_naming();
    ~table_naming();

    // The destination name of the source's table or query `item`, `name` after the user's
    // changes: the plan's, or a safe one (see above). A name the table arrives under other than
    // `name` is said in a progress line. The name is taken: a later table does not land on it.
    std::wstring unique_table_name(const run_context& run, const std::wstring& item, const std::wstring& name);
    // The sequences the server names after the auto-increment columns of a table just made
    // (`columns` the source's, `made` the destination's names of them) hold those names as tables
    // do: a later table or view of that name gets a name of its own instead of failing.
    void note_serial_sequences(const run_context& run, const std::wstring& table, const udb_schema& columns,
                               const std::vector<std::wstring>& made);
    // Those sequences so far.
    const std::vector<pgs_qualified_name>& serial_sequences() const noexcept { return m_sequences; }

private:
    std::vector<pgs_qualified_name> m_made;  // the tables and sequences made (table_keys::of)
    std::vector<pgs_qualified_name> m_sequences;
    std::unique_ptr<pgs_tn_validator> m_renamer;
};
