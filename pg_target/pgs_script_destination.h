#pragma once
// A PostgreSQL script file as the run's destination (pgs_destination): its tables' sinks write
// COPY blocks or INSERT statements into the file. Nothing comes back while the script is
// written (the server that loads it answers later, in psql's warnings), so no row is refused
// here and the destination is never gone; a script that is not finished is not kept.

#include <memory>

#include "pg_target/pgs_destination.h"

class pgs_dmp_database;

class pgs_script_destination final : public pgs_destination {
public:
    explicit pgs_script_destination(std::unique_ptr<pgs_dmp_database> script);
    ~pgs_script_destination() override;

    bool keeps_partial_work() const override { return false; }
    bool makes_keys_beside_rows() const override { return false; }
    bool reads_its_tables() const override { return false; }
    bool gone_after(const std::exception&) override { return false; }
    void set_remade_relations(std::vector<pgs_qualified_name> relations) override;
    void drop_table(const pgs_qualified_name& table, const std::wstring& shown) override;
    std::size_t complete_keys_for_merge(const pgs_qualified_name&, const std::wstring&, const udb_schema&,
                                        const udb_indexes&) override
    {
        return 0;
    }
    // A table the script does not write: its keys name its columns as a run that made it did.
    void name_columns_there(const pgs_qualified_name& table, const std::wstring& shown, const udb_schema& columns,
                            const udb_indexes& indexes) override;
    std::unique_ptr<pgs_table_sink> open_table(const pgs_qualified_name& table, const std::wstring& shown,
                                               udb_schema& columns, udb_indexes& indexes,
                                               const pgs_rows_options& rows) override;
    std::uint64_t create_foreign_keys(const std::vector<pgs_named_key>& keys,
                                      const std::function<bool()>& stopped) override;
    bool has_foreign_key(const pgs_qualified_name&, const std::wstring&, const std::wstring&,
                         const pgs_qualified_name&) override
    {
        return false;
    }
    bool may_hold_table(const pgs_qualified_name&) override;
    std::vector<std::pair<std::wstring, std::wstring>> keys_lost_with_kept_tables() override { return {}; }
    void close() override;
    void discard() noexcept override;

private:
    std::unique_ptr<pgs_dmp_database> m_script;
};
