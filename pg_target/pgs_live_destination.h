#pragma once
// A live PostgreSQL database as the run's destination (pgs_destination): its tables' sinks
// are live recordsets, whose batches go to the server by COPY or INSERT; refused rows come
// back from the batches, a broken connection is told from a refusal by pgs_failure_class and
// the engine's connection.

#include <memory>

#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_row_batch.h"

class pgs_database;

class pgs_live_destination final : public pgs_destination {
public:
    explicit pgs_live_destination(std::unique_ptr<pgs_database> db);
    ~pgs_live_destination() override;

    bool keeps_partial_work() const override { return true; }
    bool makes_keys_beside_rows() const override { return true; }
    bool reads_its_tables() const override { return true; }
    bool gone_after(const std::exception& e) override;
    void expect_rows() override;
    void set_remade_relations(std::vector<pgs_qualified_name> relations) override;
    void drop_table(const pgs_qualified_name& table, const std::wstring& shown) override;
    void name_columns_there(const pgs_qualified_name& table, const std::wstring& shown, const udb_schema& columns,
                            const udb_indexes& indexes) override;
    std::size_t complete_keys_for_merge(const pgs_qualified_name& table, const std::wstring& shown,
                                        const udb_schema& columns, const udb_indexes& indexes) override;
    std::unique_ptr<pgs_table_sink> open_table(const pgs_qualified_name& table, const std::wstring& shown,
                                               udb_schema& columns, udb_indexes& indexes,
                                               const pgs_rows_options& rows) override;
    std::uint64_t create_foreign_keys(const std::vector<pgs_named_key>& keys,
                                      const std::function<bool()>& stopped) override;
    bool has_foreign_key(const pgs_qualified_name& table, const std::wstring& shown, const std::wstring& name,
                         const pgs_qualified_name& parent) override;
    bool may_hold_table(const pgs_qualified_name& table) override;
    std::vector<std::pair<std::wstring, std::wstring>> keys_lost_with_kept_tables() override;
    std::vector<std::pair<std::wstring, std::wstring>> keys_dropped_with_tables() override;
    void close() override {}
    void discard() noexcept override {}

private:
    std::unique_ptr<pgs_database> m_live;
    // Rows of the tables of a circle loaded so far that a foreign key refused: they go again
    // with the rows of the circle's last table.
    std::vector<pgs_held_rows> m_circle_held;
};
