#include "driver/destination_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "TK/tk_exception.h"
#include "TK/tk_file_names.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "SQL/sql_database.h"
#include "SQL/sql_engine.h"
#include "SQL/sql_exception.h"
#include "driver/conversion_plan.h"
#include "driver/conversion_run.h"
#include "driver/pelmora_convertor.h"
#include "driver/table_naming.h"
#include "pg_target/pgs_engine.h"

void common_check_dest(const std::wstring& path)
{
    tk_write_wlog(1, L"common_check_dest(%s)", path.c_str());
    if (tk_is_path_exist(path))
        throw tk_exception("Destination name should specify a file, not folder.", 1);
    std::error_code ec;
    const auto status = std::filesystem::status(tk_unicode_to_utf8(path), ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw tk_exception(L"Destination name '" + path +
                               L"' specifies a device, pipe or socket, not a file. It was left unchanged.",
                           1);
    if (tk_is_file_exist2(path, tk_file_exists_mode) && !tk_is_file_exist2(path, tk_file_writable_mode))
        throw tk_exception("Destination name specifies an existing read-only file.", 1);
    const std::wstring folder = tk_file_wname(path).get_path();
    if (!tk_is_path_exist(folder))
        throw tk_exception("Destination path does not exist.\nPlease verify the correct path was given.", 1);
    if (!tk_has_file_access(folder, GENERIC_WRITE))
        throw tk_exception(
            "Cannot create or write into the destination file.\nRun the program as Administrator or change folder.",
            1);
}

std::wstring listed_view_name(const std::vector<std::pair<std::wstring, std::wstring>>& views,
                              const std::wstring& listed)
{
    // Not copied: a listed line may be megabytes long.
    const std::wstring_view trimmed = tk_trim_view(listed);
    for (const auto& [name, definition] : views)
        if (name == listed || name == trimmed)
            return name;
    for (const auto& [name, definition] : views)
        if (tk_equal_no_case(name, trimmed))
            return name;
    return std::wstring();
}

std::wstring missing_table_text(const std::vector<std::pair<std::wstring, std::wstring>>& views,
                                const std::wstring& listed, const std::wstring& source)
{
    if (const std::wstring view = listed_view_name(views, listed); !view.empty())
        return L"'" + view + L"' is a view of the source database '" + source +
               L"', not a table (views are converted with the views, not from the list of tables)";
    return L"Table '" + listed + L"' does not exist in the source database '" + source + L"'";
}

connection_lost_exception lost_before_tables(const char* server, const char* and_then)
{
    return connection_lost_exception(std::string("Lost the connection to the ") + server +
                                     " server before any table was converted" + and_then +
                                     ". The conversion was ended.");
}

namespace {

// A query takes the name it is given: a table or view the run converts of that name (as the
// destination keeps names) would arrive under a made-up name instead, and a later run would take
// the query's table for it. Refused with level 1, naming the query.
void check_query_names(pelmora_convertor& settings, udb_database& source,
                       const std::function<bool(const std::wstring&)>& server_takes)
{
    source_catalog catalog;
    catalog.tables = source.get_table_names();
    catalog.takes_table = server_takes;
    // Only the names count here: the load order and the sequences are the run's to read.
    catalog.references = [] { return std::vector<std::pair<std::wstring, std::wstring>>(); };
    catalog.auto_increment_columns = [] { return std::vector<udb_serial_column>(); };
    std::unique_ptr<udb_database> with_views;
    const bool every_view = settings.get_form() == convertor_form::console && settings.convert_views;
    if (every_view || !settings.selected_views.empty()) {
        with_views = settings.get_sql_engine().open_db(settings.get_source(), 0xA1 & ~sql_database::mode_no_views,
                                                       std::wstring());
        catalog.views = with_views->get_views();
    }
    const conversion_plan plan = make_conversion_plan(settings, catalog);
    const table_keys keys(settings);
    std::unordered_map<std::wstring, const std::wstring*> queries;  // by the name the destination keeps
    for (const conversion_item& item : plan.items)
        if (!item.is_table())
            queries.emplace(keys.kept_as(item.name), &item.name);
    const auto refuse_if_taken = [&](const std::wstring& name, const wchar_t* what, const std::wstring& source_name) {
        const auto query = queries.find(keys.kept_as(name));
        if (query == queries.end())
            return;
        throw tk_exception(L"The query '" + *query->second + L"' has the name of the " + what + L" '" + source_name +
                               L"', which the run converts too: give the query a name of its own. The destination "
                               L"was left unchanged.",
                           1);
    };
    for (const conversion_item& item : plan.items)
        if (item.is_table())
            refuse_if_taken(planned_dest_name(plan, settings, item.name), L"table", item.name);
    // A selected view the source lacks is not made (the run reports it).
    const auto in_source = [&](const udb_view& view) {
        return std::any_of(catalog.views.begin(), catalog.views.end(),
                           [&](const udb_view& v) { return v.first == view.first; });
    };
    for (const udb_view& view : plan.views)
        if (in_source(view))
            refuse_if_taken(view.first, L"view", view.first);
}

}  // namespace

void pelmora_convertor::check_dest()
{
    tk_write_log(1, "pelmora_convertor::check_dest()");
    const auto prepare = [this] {
        const std::wstring& dest = get_destination();
        // Dropping the destination database or deleting the script file cannot be
        // undone: a mistyped source must fail here, before anything is lost.
        if (!is_mysql_base_exist(get_source())) {
            // Asking for the database also fails when the connection is gone.
            if (sql_exception(get_sql_engine().connection()).is_connection_lost())
                throw lost_before_tables("MySQL", ": the destination was left unchanged");
            throw tk_exception(L"Source database '" + get_source() +
                                   L"' does not exist. The destination was left unchanged.",
                               1);
        }
        // The server would cut a longer schema name (folding keeps its length): the tables would
        // land in another schema.
        pgs_engine::check_name_fits("schema", pgs_schema);
        // A profile gives the schema too, unchecked by the options that refuse such a name.
        if (const std::wstring problem = pgs_engine::schema_name_problem(pgs_schema); !problem.empty())
            throw tk_exception(problem + L". Nothing was touched.", 1);
        // A table list of which the source holds nothing (a typo, the wrong source) converts
        // nothing in any mode: it must not empty the destination (the database in mode 0, or
        // the script file), nor make a database that is not there to hold nothing.
        check_listed_tables_exist();
        if (b_direct) {
            pgs_engine& engine = get_pgs_engine();
            // Every new database is copied from it: no mode may fill, empty or drop it (and the
            // run would only have said that a database of that name already exists).
            if (engine.is_template_db(dest))
                throw tk_exception(L"'" + dest +
                                       L"' is a template database (new databases are made as copies of it): give the "
                                       L"name of another database. It was left unchanged.",
                                   1);
            if (n_mode == udb_mode_overwrite_db && engine.is_db_exist(dest))
                engine.delete_db(dest);
            return;
        }
        // An existing script stays until the new one is finished: the script
        // writer puts it in its place at the end of the run.
        common_check_dest(dest);
    };
    // The client library's bare text ("Lost connection to server during query", "not
    // connected") would not say which server went away, nor that the run has ended.
    try {
        prepare();
    } catch (const sql_exception& e) {
        if (e.is_connection_lost())
            // Every question to the source comes before the destination is touched.
            throw lost_before_tables("MySQL", ": the destination was left unchanged");
        throw;
    } catch (const pgs_exception& e) {
        if (b_direct && get_pgs_engine().is_connection_lost())
            throw lost_before_tables("PostgreSQL");
        throw;
    }
}

void pelmora_convertor::check_listed_tables_exist()
{
    // The tables of a table list, or of a profile's selection; neither: every table.
    if (selected_tables.empty() && query_list.empty())
        return;
    // The same rule as the run's: a name counts when the run would convert a table under it.
    const std::unique_ptr<udb_database> source = get_sql_engine().open_db(get_source(), 0xA1, std::wstring());
    const std::vector<std::wstring>& names = source->get_table_names();
    const std::unordered_set<std::wstring> source_tables(names.begin(), names.end());
    std::vector<std::wstring> listed_tables;
    // A query's name given twice: both used to be converted, the second under a made-up name,
    // and which text the name stands for cannot be told. Told once the source's tables are
    // known: a line "a=b" is the table 'a=b' where the source has one.
    std::unordered_set<std::wstring> query_names;
    bool has_query = false;
    for (const udb_work_item& listed : query_list) {
        auto [name, sql] = profile_selection(listed, source_tables);
        if (sql.empty()) {
            listed_tables.push_back(std::move(name));
            continue;
        }
        has_query = true;
        if (!query_names.insert(name).second)
            throw tk_exception(L"The query '" + name +
                                   L"' is given twice in the selection of tables: give each query a name of its "
                                   L"own. The destination was left unchanged.",
                               1);
    }
    const auto server_takes = [&](const std::wstring& name) {
        return source->test_query(L"SELECT 1 FROM " + source->quote_table_name(name) + L" LIMIT 0");
    };
    // A custom query converts something whatever the table list says.
    if (has_query) {
        check_query_names(*this, *source, server_takes);
        return;
    }
    auto in_source = [&](const std::wstring& listed) {
        return !source_table_name(source_tables, listed, server_takes).empty();
    };
    for (const std::wstring& listed : selected_tables)
        if (in_source(listed))
            return;
    for (const std::wstring& listed : listed_tables)
        if (in_source(listed))
            return;
    // A view named as a table is said to be one.
    std::wstring views_named;
    std::size_t view_count = 0;
    const std::unique_ptr<udb_database> with_views =
        get_sql_engine().open_db(get_source(), 0xA1 & ~sql_database::mode_no_views, std::wstring());
    const auto name_view = [&](const std::wstring& name) {
        if (const std::wstring view = listed_view_name(with_views->get_views(), name); !view.empty())
            views_named += (view_count++ == 0 ? L" ('" : L", '") + view + L"'";
    };
    for (const std::wstring& name : selected_tables)
        name_view(name);
    for (const std::wstring& listed : listed_tables)
        name_view(listed);
    if (view_count != 0)
        views_named += view_count == 1 ? L" is a view, not a table)" : L" are views, not tables)";
    throw tk_exception(L"None of the listed tables exists in the source database '" + get_source() + L"'" +
                           views_named + L". The destination was left unchanged.",
                       1);
}
