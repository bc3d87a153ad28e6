#include "driver/table_naming.h"

#include <algorithm>

#include "TK/tk_format.h"
#include "UDB/udb_database.h"
#include "UDB/udb_schema.h"
#include "driver/pelmora_convertor.h"
#include "driver/run_context.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_validators.h"

table_keys::table_keys(const pelmora_convertor& settings)
    : m_case_sens(settings.get_pgs_engine().is_case_sens),
      m_schema(pgs_fold_name(settings.tables_schema(), m_case_sens))
{
}

std::wstring table_keys::kept_as(const std::wstring& name) const
{
    return pgs_truncate_identifier(pgs_fold_name(name, m_case_sens));
}

bool table_keys::is_extension(const pgs_qualified_name& relation)
{
    return pgs_is_extension_relation(relation.schema, relation.name);
}

table_naming::table_naming() = default;
table_naming::~table_naming() = default;

std::wstring table_naming::unique_table_name(const run_context& run, const std::wstring& item,
                                            const std::wstring& name)
{
    const table_keys keys(run.settings);
    // A table of the run's (or the sequence of its auto-increment column), an index or key of
    // an earlier table (one name space), or an extension's relation takes the name.
    auto made = [&](const pgs_qualified_name& relation) {
        if (table_keys::is_extension(relation))
            return true;
        if (run.settings.get_pgs_engine().in_validator().is_run_index(relation.name))
            return true;
        return std::find(m_made.begin(), m_made.end(), relation) != m_made.end();
    };
    const auto planned = run.plan.dest_names.find(item);
    std::wstring result = planned != run.plan.dest_names.end() ? planned->second : name;
    if (made(keys.of(result))) {
        // A safe name from the source's own names only, so a later run gives the same one.
        if (!m_renamer)
            m_renamer = std::make_unique<pgs_tn_validator>(run.source->get_table_names(), std::vector<std::wstring>());
        result = m_renamer->next_safe_name(name, [&](const std::wstring& n) { return made(keys.of(n)); });
    }
    // The server keeps the first 63 bytes of a name: the table arrives under them (in lower case
    // where names are folded), as the message says.
    if (pgs_truncate_identifier(result) != name)
        run.progress(tk_wformat(L"Table '%s' is converted as '%s'\r\n", name.c_str(), keys.kept_as(result).c_str()));
    m_made.push_back(keys.of(result));
    return result;
}

void table_naming::note_serial_sequences(const run_context& run, const std::wstring& table, const udb_schema& columns,
                                         const std::vector<std::wstring>& made)
{
    if (columns.size() != made.size())
        return;
    const table_keys keys(run.settings);
    const std::wstring kept_table = keys.kept_as(table);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].auto_increment)
            continue;
        const std::wstring sequence = pgs_serial_sequence_name(kept_table, made[i]);
        m_made.push_back({keys.schema(), sequence});
        m_sequences.push_back({keys.schema(), sequence});
    }
}
