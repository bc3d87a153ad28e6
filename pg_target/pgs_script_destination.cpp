/*
 * Lets a script file act as the run's destination. open_table takes the recordset that the script
 * makes for a table, sets how it writes rows, and wraps it in script_sink. The sink appends each
 * record to the recordset, counts how many it wrote, and at finish reports that count with the
 * recordset's NULL and U+0000 counts. The sink never refuses a row, and settle just returns the
 * count. Foreign keys, column maps and dropped tables are passed on to the script itself.
 */
#include "pg_target/pgs_script_destination.h"

#include "TK/tk_exception.h"
#include "pg_target/pgs_dmp_recordset.h"
#include "pg_target/pgs_dump.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_view_text.h"

namespace {

// The rows of one table in the script.
class script_sink final : public pgs_table_sink {
public:
    explicit script_sink(std::unique_ptr<pgs_dmp_recordset> rs) : m_rs(std::move(rs)) {}

    const udb_schema& columns() const override { return m_rs->get_schema(); }
    const std::vector<std::wstring>& column_names() const override { return m_rs->column_names(); }
    std::wstring merge_refusal(const udb_schema&) const override { return std::wstring(); }
    void count_nulls_of(const std::vector<std::size_t>& columns) override { m_rs->count_nulls_of(columns); }
    // The script makes such a column without NOT NULL and gives it back after the rows.
    bool drop_not_null(std::size_t) override { throw tk_mail_assertion("pgs_script_destination", 2); }

    void append(udb_record& row) override
    {
        m_rs->append_record(row);
        // Every appended record counts as kept, because nothing answers while the script is
        // written.
        ++m_written;
    }

    bool has_refused() const override { return false; }
    std::vector<pgs_rejected_row> take_refused() override { return {}; }

    pgs_table_result finish() override
    {
        // The COPY block ended and the sequence statement written, checked.
        m_rs->finish();
        pgs_table_result r;
        r.rows_kept = m_written;
        r.nulls = m_rs->nulls_written();
        r.zero_chars = m_rs->zero_chars();
        // nulls_written() is empty when no column is counted, so it is sized to one zeroed entry
        // per column.
        r.nulls.resize(m_rs->get_schema().size());
        return r;
    }

    std::uint64_t settle() noexcept override { return m_written; }

private:
    std::unique_ptr<pgs_dmp_recordset> m_rs;
    std::uint64_t m_written = 0;
};

}  // namespace

pgs_script_destination::pgs_script_destination(std::unique_ptr<pgs_dmp_database> script)
    : pgs_destination(*script), m_script(std::move(script))
{
}

pgs_script_destination::~pgs_script_destination() = default;

void pgs_script_destination::set_remade_relations(std::vector<pgs_qualified_name> relations)
{
    m_script->set_remade_relations(relations);
}

void pgs_script_destination::name_columns_there(const pgs_qualified_name& table, const std::wstring& shown,
                                                const udb_schema& columns, const udb_indexes&)
{
    // Column names are taken with the engine's case sensitivity, matching the names of a table the
    // script makes.
    m_script->add_column_map(shown, &table, pgs_column_names_of(columns, pgs_engine::get_instance()->is_case_sens));
}

void pgs_script_destination::drop_table(const pgs_qualified_name& table, const std::wstring& shown)
{
    m_script->drop_table(table, shown);
}

std::unique_ptr<pgs_table_sink> pgs_script_destination::open_table(const pgs_qualified_name& table,
                                                                   const std::wstring& shown, udb_schema& columns,
                                                                   udb_indexes& indexes, const pgs_rows_options& rows)
{
    std::unique_ptr<udb_recordset> made = m_script->create_table_rows(table, shown, columns, indexes);
    // When the script makes no recordset for the table, there is no sink, and the caller gets
    // null.
    if (!made) return nullptr;
    // The script's tables are written by its own recordsets.
    auto* typed = dynamic_cast<pgs_dmp_recordset*>(made.get());
    if (!typed) throw tk_mail_assertion("pgs_script_destination", 1);
    // rs takes ownership before made lets go, so the recordset is owned at every step and freed
    // only once.
    std::unique_ptr<pgs_dmp_recordset> rs(typed);
    made.release();
    if (rows.by_insert) rs->set_rows_by_insert(true);
    if (rows.retry_key_refusals)
        rs->retry_key_refusals(!rows.circle_table.empty(), rows.closes_circle);
    // Every sink's recordset is told its rows are alike, whatever the options.
    rs->set_rows_alike(true);
    return std::make_unique<script_sink>(std::move(rs));
}

std::uint64_t pgs_script_destination::create_foreign_keys(const std::vector<pgs_named_key>& keys,
                                                          const std::function<bool()>&)
{
    // Written together under one heading; each is guarded in the script itself.
    std::vector<pgs_placed_key> list;
    list.reserve(keys.size());
    for (const pgs_named_key& k : keys) list.push_back(k.placed());
    m_script->create_placed_keys(list);
    // Returns 0 whatever keys were passed, because the keys are only written into the script here.
    return 0;
}

bool pgs_script_destination::may_hold_table(const pgs_qualified_name&) { return m_script->keeps_existing_tables(); }

void pgs_script_destination::close() { m_script->close(); }

// The writer closes and unlinks its unfinished temporary file, so the destination path keeps what
// it held before.
void pgs_script_destination::discard() noexcept { m_script->writer().discard(); }
