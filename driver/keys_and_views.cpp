#include "driver/keys_and_views.h"

#include <algorithm>

#include "TK/tk_format.h"
#include "TK/tk_log.h"
#include "UDB/udb_database.h"
#include "driver/run_context.h"
#include "driver/run_failures.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_engine.h"

namespace {

void create_foreign_keys(run_context& run)
{
    // Keys are structure: created also when only definitions are converted. Without
    // indexes a parent has no key to refer to, so none are created then.
    if (run.settings.skip_idx) {
        tk_write_log(3, "Tables were created without indexes: their foreign keys are not created");
        // Said where the user reads it: without indexes no table has a key to refer to.
        if (!run.source->get_relationships().empty())
            run.progress(L"Tables were created without indexes: their foreign keys were not created\r\n");
    } else {
        run.relations.create_keys(run.source->get_relationships(), *run.dest, [&run] { return run.stop_requested(); });
    }
}

}  // namespace

// A table the run could not overwrite lost its keys to the tables it did overwrite: those the
// source gives are made again (or reported) with the others; any other is reported here. A
// stopped run, or one that lost its server, makes none of them: those the source gives are left
// to the rerun, as its other keys are.
void report_keys_lost_with_kept_tables(run_context& run, key_losses_at when)
{
    const bool skip_idx = run.settings.skip_idx;
    std::vector<std::pair<std::wstring, std::wstring>> lost;
    if (when == key_losses_at::lost)
        lost = run.dest->keys_dropped_with_tables();
    else
        report_failure_of(run, udb_failure_kind::foreign_key, std::wstring(),
                          [&] { lost = run.dest->keys_lost_with_kept_tables(); });
    for (const auto& [table, name] : lost) {
        if (!skip_idx && (when == key_losses_at::end
                              ? run.relations.took_up_key(table, name)
                              : run.source && run.relations.is_source_key(run.source->get_relationships(), table, name)))
            continue;
        tk_write_wlog(3, L"Foreign key '%s' of table '%s' was lost", name.c_str(), table.c_str());
        udb_failure f = failure_named(
            udb_failure_kind::foreign_key, std::wstring(),
            skip_idx ? L"It was dropped with the table it refers to, which the run made again without "
                       L"indexes; it was not made again."
                     : L"It was dropped with the table it refers to, which the run made again; the source "
                       L"has no such key, so it was not made again.");
        f.object = L"Foreign key '" + name + L"' of table '" + table + L"'";
        udb_report_failure(f);
    }
}

namespace {

// The views of the plan the source has, in the order they read each other. A view asked for by
// name (a profile's list) that the source lacks is said, as a missing table is, rather than
// left out unnoticed.
udb_view_list views_to_make(run_context& run)
{
    const udb_view_list& source_views = run.source->get_views();
    udb_view_list wanted;
    for (const udb_view& view : run.plan.views) {
        const bool in_source = std::any_of(source_views.begin(), source_views.end(),
                                           [&](const udb_view& v) { return v.first == view.first; });
        const auto& unreadable = run.source->get_unreadable_views();
        const auto why = std::find_if(unreadable.begin(), unreadable.end(),
                                      [&](const auto& u) { return u.first == view.first; });
        if (in_source && why != unreadable.end()) {
            // Made from a text that may differ from the source's, it would return other rows.
            udb_report_failure(failure_named(udb_failure_kind::view, std::wstring(),
                                             L"View '" + view.first + L"' is not converted: " + why->second));
            continue;
        }
        if (in_source) {
            wanted.push_back(view);
            continue;
        }
        tk_write_wlog(3, L"View '%s' does not exist", view.first.c_str());
        udb_report_failure(failure_named(udb_failure_kind::view, std::wstring(),
                                         L"View '" + view.first + L"' does not exist in the source database '" +
                                             run.settings.get_source() + L"'"));
    }
    return conversion_relations::in_dependency_order(wanted);
}

void create_views(run_context& run)
{
    const udb_view_list views = views_to_make(run);
    if (views.empty())
        return;
    run.dest->set_view_schema(run.settings.tables_schema());
    // A view's names follow the names the run gave its tables and their columns.
    auto names = run.relations.view_names(*run.dest, run.settings.get_pgs_engine().is_case_sens);
    // The tables' sequences hold their names too: a view is never named like one (no view
    // reads one, so they have no source name).
    for (const auto& [schema, sequence] : run.naming.serial_sequences()) {
        pgs_view_names::relation r;
        r.schema = schema;
        r.name = sequence;
        names->add(std::move(r));
    }
    names->given = run.plan.view_names;
    names->quotient_decimals = run.quotient_decimals;
    run.dest->set_view_names(std::move(names));
    run.dest->set_invoker_views(run.source->get_invoker_views());
    run.dest->create_views(views);
    for (const auto& [view, name] : run.dest->view_names()->renamed)
        run.progress(tk_wformat(L"View '%s' is converted as '%s'\r\n", view.c_str(), name.c_str()));
    // A result column's name the server cuts is said, as a table's column's is.
    for (const auto& cut : run.dest->view_names()->cut_columns)
        run.progress(tk_wformat(L"Column '%s' of view '%s' is converted as '%s'\r\n", cut.column.c_str(),
                                cut.view.c_str(), cut.kept.c_str()));
    // A view that compares text is made, and named: its rows may differ from the source's.
    for (const auto& [view, column] : run.dest->view_names()->compared_texts)
        run.progress(tk_wformat(L"View '%s' compares the text of column '%s', which the source compares ignoring case "
                                L"and trailing blanks and PostgreSQL by its characters: it may return other rows\r\n",
                                view.c_str(), column.c_str()));
}

}  // namespace

void create_keys_and_views(run_context& run)
{
    create_foreign_keys(run);
    report_keys_lost_with_kept_tables(run, key_losses_at::end);
    create_views(run);
}
