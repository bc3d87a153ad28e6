#include "driver/item_source.h"

#include "TK/tk_log.h"
#include "UDB/udb_database.h"
#include "driver/run_context.h"
#include "pg_target/pgs_mutator.h"

item_source open_item_source(run_context& run, const conversion_item& item)
{
    item_source source;
    source.rows = item.is_table() ? run.source->get_table(item.name, 1)
                                  : run.source->get_query(item.name, item.sql_text, 1);
    tk_write_wlog(2, L"udb_db_mutator::modify1(%s)", item.name.c_str());
    const auto& mutators = run.settings.get_table_mutators();
    if (auto it = mutators.find(item.name); it != mutators.end())
        source.mutator = it->second.get();
    source.columns = source.rows->get_schema();
    if (!run.settings.skip_idx)
        source.indexes = source.rows->get_indexes();
    source.new_name = item.name;
    if (source.mutator) {
        source.mutator->modify3(source.indexes);
        source.new_name = source.mutator->modify1(source.columns);
    }
    return source;
}
