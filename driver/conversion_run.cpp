// The conversion run, as a plan and named phases: open the source and the destination, read
// the plan from the settings and the source's catalogue (conversion_plan), prepare the
// destination for it, then one loop over the plan's items (each: item_source, table_preparation,
// row_copy, table_finish), then what needs every table in place (keys_and_views) and the end.
// Errors are caught at three depths: the row (it fails alone), the item (reported, the run goes
// on) and the whole run (reported, the run ends); see run_failures.
#include "driver/conversion_run.h"

#include <algorithm>
#include <ctime>

#include "SQL/sql_engine.h"
#include "SQL/sql_exception.h"
#include "TK/tk_format.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/destination_check.h"
#include "driver/frontend_hooks.h"
#include "driver/item_source.h"
#include "driver/keys_and_views.h"
#include "driver/pelmora_convertor.h"
#include "driver/row_copy.h"
#include "driver/run_context.h"
#include "driver/run_failures.h"
#include "driver/stop_watcher.h"
#include "driver/table_finish.h"
#include "driver/table_naming.h"
#include "driver/table_preparation.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_encoding.h"
#include "pg_target/pgs_validators.h"

namespace {

void log_time(const char* format)
{
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    tk_write_log(3, format, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

connection_lost_exception::connection_lost_exception(const std::string& message) : tk_exception(message, 1) {}

// ---------------------------------------------------------------------------

init_conversion::init_conversion(std::atomic<bool>& finished, int no_com) : m_finished(finished), m_no_com(no_com)
{
    tk_write_log(2, "init_conversion::ctor");
    log_time("Conversion started on %02d/%02d/%04d at %02d:%02d:%02d");
    get_frontend_hooks().start_progress_timer(200);
}

init_conversion::~init_conversion()
{
    tk_write_log(2, "init_conversion::dtor");
    log_time("Conversion ended on %02d/%02d/%04d at %02d:%02d:%02d");
    m_finished.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------

class pelmora_convertor::run {
public:
    explicit run(pelmora_convertor& c)
        : c_(c), run_(c, run_counters{c.items_total, c.items_done, c.record_count, c.records_done}, c.m_stopped_at)
    {
    }

    // Runs the whole conversion; answers completed or stopped. Errors before
    // the first item pass to the caller.
    conversion_outcome execute();

private:
    enum class item_result { done, stopped };

    // The source, then the destination with the run's settings.
    void open_databases();
    // The settings keep the record of the run a front end reads afterwards: the selected tables
    // converted, behind the listed items.
    void record_in_settings();
    // The plan's start: the tables the source lacks reported, the database line, the names the
    // run's tables and indexes must leave to each other, what overwriting may take along.
    void prepare_destination();
    // One item of the plan, under the per-item handler; counts it done.
    item_result convert_in_turn(const conversion_item& item);
    // Converts one item: its source opened, its table prepared, its rows copied, the table
    // finished.
    item_result convert_item(const conversion_item& item);
    // The failure that ended an item; false when it was a stop that cancelled the item's
    // statement (the item is where the run stopped).
    bool item_failed(const conversion_item& item, const tk_exception& e, udb_failure& failure);
    // The run stops here: the tables still being finished waited for, the foreign keys it made
    // dropped again, a script not kept.
    conversion_outcome stop(const char* line);
    // After the last item: the tables finished, the keys and views made, the destination
    // closed.
    conversion_outcome end_run();

    pelmora_convertor& c_;
    run_context run_;
    // The tables the run made and wrote rows into without a primary or unique key (stop_point).
    std::vector<std::wstring> keyless_;
};

conversion_outcome pelmora_convertor::run::execute()
{
    open_databases();
    bind_changes_to_source(run_);
    run_.plan = make_conversion_plan(c_, *run_.source);
    record_in_settings();
    prepare_destination();
    for (const conversion_item& item : run_.plan.items) {
        if (c_.stop_requested())
            return stop("The conversion was stopped");
        if (convert_in_turn(item) == item_result::stopped)
            return stop("The conversion was stopped");
    }
    return end_run();
}

void pelmora_convertor::run::open_databases()
{
    // Neither the live connection (which keeps UTF-8) nor a script could honour
    // an encoding it does not know: refused before anything is opened.
    if (!pgs_iconv_name(c_.client_encoding))
        throw tk_exception("Unknown PostgreSQL encoding '" + tk_unicode_to_utf8(c_.client_encoding) + "'", 1);
    run_.source = c_.get_sql_engine().open_db(c_.get_source(), 1, std::wstring());
    run_.quotient_decimals = c_.get_sql_engine().quotient_decimals();
    run_.dest = c_.get_dest_base();
    run_.dest->set_stop_check([this] { return c_.stop_requested(); });
    // A table the run creates is loaded first and indexed after its rows.
    run_.dest->set_indexes_after_rows(true);
    if (!c_.tab_def)
        run_.dest->expect_rows();
    run_.dest->set_client_encoding(c_.client_encoding);
}

void pelmora_convertor::run::record_in_settings()
{
    for (const std::wstring& table : run_.plan.selected_found)
        c_.query_list.emplace_back(table, std::wstring());
}

void pelmora_convertor::run::prepare_destination()
{
    const conversion_plan& plan = run_.plan;
    // A table the source lacks is reported here and left out of the count: the first ones by
    // name, the rest by their number (each counted).
    for (const std::wstring& listed : plan.missing)
        udb_report_failure(failure_named(udb_failure_kind::table, std::wstring(),
                                         missing_table_text(run_.source->get_views(), listed, c_.get_source())));
    if (plan.missing_count > plan.missing.size()) {
        const std::size_t more = plan.missing_count - plan.missing.size();
        udb_failure rest = failure_named(udb_failure_kind::table, std::wstring(),
                                         std::to_wstring(more) + L" more listed tables are not tables of the "
                                         L"source database '" + c_.get_source() + L"' (the first " +
                                         std::to_wstring(plan.missing.size()) + L" are named above)");
        rest.count = more;
        udb_report_failure(rest);
    }
    c_.items_total.store(static_cast<std::uint32_t>(plan.items.size()), std::memory_order_relaxed);
    run_.progress(tk_wformat(L"Converting database '%s' (%d tables)\r\n", c_.get_source().c_str(),
                             static_cast<int>(c_.items_total.load())));

    run_.validator = std::make_unique<pgs_tn_validator>(plan.selected_found, run_.dest->table_names());
    for (const std::wstring& name : plan.listed_names) {
        tk_write_wlog(1, L"udb_validator::add_existing_name(%s)", name.c_str());
        run_.validator->add_existing_name(name);
    }
    run_.relations.set_source_tables(run_.source->get_table_names(), [this](const std::wstring& table) {
        conversion_relations::table_elsewhere elsewhere;
        elsewhere.name = planned_dest_name(run_.plan, c_, table);
        elsewhere.there = table_keys(c_).of(elsewhere.name);
        const auto& mutators = c_.get_table_mutators();
        pgs_table_mutator* mutator = nullptr;
        if (const auto it = mutators.find(table); it != mutators.end()) mutator = it->second.get();
        elsewhere.mutator = mutator;
        elsewhere.columns = [this, table, mutator] {
            udb_schema columns = run_.source->get_table(table, 0)->get_schema();
            if (mutator) mutator->modify1(columns);
            return columns;
        };
        return elsewhere;
    });
    // Live, a foreign key may be made as soon as its tables are finished, beside the rows of
    // the tables still loading; only where the circles of tables are known (their keys wait
    // for the last table).
    if (plan.references_known && run_.dest->makes_keys_beside_rows())
        run_.relations.allow_early_keys(plan.tables, plan.cycles);
    for (const std::vector<std::wstring>& cycle : plan.cycles) {
        std::wstring list;
        for (const std::wstring& name : cycle)
            list += (list.empty() ? L"'" : L", '") + name + L"'";
        run_.progress(L"Tables " + list + L" refer to each other in a circle: they are loaded in the order listed\r\n");
    }
    pgs_in_validator& indexes = c_.get_pgs_engine().in_validator();
    for (const std::wstring& name : plan.reserved_relations)
        indexes.reserve_relation_name(name);
    indexes.restricted_names.insert(indexes.restricted_names.end(), plan.reserved_sequences.begin(),
                                    plan.reserved_sequences.end());
    // Each table's row count (for the progress) is read while the table before it loads.
    std::vector<std::wstring> counted;
    for (const conversion_item& item : plan.items)
        if (item.is_table() && !c_.tab_def)
            counted.push_back(item.name);
    run_.source->count_rows_ahead(counted);
    if (c_.n_mode == udb_mode_overwrite_tables)
        run_.dest->set_remade_relations(plan.remade);
}

pelmora_convertor::run::item_result pelmora_convertor::run::convert_in_turn(const conversion_item& item)
{
    c_.set_current_table(item.name);
    c_.records_done.store(0, std::memory_order_relaxed);
    c_.record_count.store(0, std::memory_order_relaxed);
    run_.item = item_state();
    item_result result = item_result::done;
    try {
        udb_failure failure;
        bool failed = false;
        try {
            result = convert_item(item);
        } catch (const connection_lost_exception&) {
            throw;
        } catch (const tk_exception& e) {
            throw_if_lost(run_, e);
            failed = item_failed(item, e, failure);
            if (!failed)
                result = item_result::stopped;
        } catch (const std::exception& e) {
            throw_if_destination_gone(run_, e);
            throw;
        }
        // Reported outside the handler: an Abort chosen in the report leaves at once.
        if (failed)
            udb_report_failure(failure);
        after_item(run_, item, failed, result == item_result::stopped);
    } catch (const lost_server& lost) {
        end_on_lost(run_, lost, item.name, c_.items_done.load(std::memory_order_relaxed) + 1);
    }
    c_.items_done.fetch_add(1, std::memory_order_relaxed);
    return result;
}

bool pelmora_convertor::run::item_failed(const conversion_item& item, const tk_exception& e, udb_failure& failure)
{
    if (cancelled_to_stop(run_, e)) {
        // The stop cancelled the statement the item waited in: the item is where the run
        // stopped, not a failure of its own.
        if (c_.m_stopped_at.table.empty())
            c_.m_stopped_at = {item.name, run_.item.rows_kept, 0, run_.item.rows_in_doubt, {}};
        return false;
    }
    failure = failure_of(udb_failure_kind::table, item.name, e);
    // As a lost connection says it: what a rerun in mode 3 finds there.
    if (run_.item.source_ended_rows)
        failure.text += ": " + std::to_string(run_.item.rows_kept) +
                        (run_.dest->keeps_partial_work() ? " of its rows were committed" : " of its rows were written");
    return true;
}

pelmora_convertor::run::item_result pelmora_convertor::run::convert_item(const conversion_item& item)
{
    // Declared before the table, so released after it.
    item_source source = open_item_source(run_, item);
    // Read before the table is prepared: the destination takes the indexes then.
    const bool has_key = std::any_of(source.indexes.begin(), source.indexes.end(),
                                     [](const udb_index& index) { return index.primary || index.unique; });
    prepared_table table = prepare_table(run_, item, source);
    if (!table.sink)
        return item_result::done;
    run_.listed_by_dest.emplace_back(table.full_name, item.name);
    bool finished = true;
    const bool copied = c_.record_count.load() != 0 && !c_.tab_def;
    if (copied && table.made_here && !has_key)
        keyless_.push_back(item.name);
    if (copied) {
        try {
            finished = copy_rows(run_, item.name, source, table);
        } catch (const tk_exception&) {
            // The rows given so far are stored, as before the failure, and the sequence goes
            // past them all the same; the table is reported with the failure that ended its rows.
            finish_after_failure(run_, [&] { finish_failed_table(run_, item.name, table, source); });
            throw;
        }
    }
    finished = finish_table(run_, item.name, table, source, copied, finished);
    source.rows.reset();
    return finished ? item_result::done : item_result::stopped;
}

conversion_outcome pelmora_convertor::run::stop(const char* line)
{
    tk_write_log(3, "%s", line);
    finish_tables(run_, finishing::stopped);
    // The tables whose keys, indexes or NOT NULL the stop cancelled are named with the stop.
    if (run_.dest->keeps_partial_work()) {
        c_.m_stopped_at.left_undone = listed_tables(run_, run_.dest->discard_deferred_indexes());
        // A key of the user's that a table left as it was lost with a table overwritten is
        // gone for good: said now, as the end of the run would have said it.
        try {
            report_keys_lost_with_kept_tables(run_, key_losses_at::stop);
        } catch (const lost_server& lost) {
            end_on_lost(run_, lost, c_.get_current_table(), c_.items_done.load(std::memory_order_relaxed));
        }
    }
    c_.m_stopped_at.keyless = keyless_;
    // A stopped run leaves an earlier script as it was.
    run_.dest->discard();
    return conversion_outcome::stopped;
}

conversion_outcome pelmora_convertor::run::end_run()
{
    finish_tables(run_, finishing::after_last_item);
    // A stop that came while the last tables were finished (their indexes built, a statement
    // there cancelled) ends the run here, as one between tables does: no keys or views follow.
    if (c_.stop_requested())
        return stop("The conversion was stopped");
    try {
        try {
            create_keys_and_views(run_);
        } catch (const connection_lost_exception&) {
            throw;
        } catch (const tk_exception& e) {
            throw_if_lost(run_, e);
            throw;
        } catch (const std::exception& e) {
            throw_if_destination_gone(run_, e);
            throw;
        }
    } catch (const lost_server& lost) {
        end_on_lost_after_rows(run_, lost);
    }
    // A stop while the keys or views were made: no further one was made, the keys made are
    // dropped again, and the run ends as stopped (a script is not kept: none of its views
    // stays).
    if (c_.stop_requested()) {
        if (run_.dest->keeps_partial_work())
            c_.m_stopped_at.views_made = run_.dest->views_made();
        return stop("The conversion was stopped while its foreign keys and views were made");
    }
    c_.items_done.store(0, std::memory_order_relaxed);
    c_.items_total.store(0, std::memory_order_relaxed);
    run_.validator.reset();
    // A script's last writes are checked here, where a failure can still be reported (its
    // destructor could only log it).
    run_.dest->close();
    run_.dest.reset();
    run_.source.reset();
    return conversion_outcome::completed;
}

// ---------------------------------------------------------------------------

void pelmora_convertor::operator()()
{
    tk_write_log(2, "pelmora_convertor::operator()");
    conversion_outcome result = conversion_outcome::failed;
    failures.clear();
    m_stopped_at = stop_point();
    // Every failure reported during the run counts here, whichever thread or side meets it.
    udb_failure_counting counting(failures);
    {
        init_conversion scope(m_finished, 0);
        tk_write_log(2, "b_case_sens=%d", b_case_sens ? 1 : 0);
        try {
            stop_watcher watcher(*this);
            run r(*this);
            result = r.execute();
        } catch (const tk_final_exception&) {
            tk_write_log(3, "The conversion was aborted");
            result = conversion_outcome::aborted;
        } catch (const tk_exception& e) {
            result = conversion_outcome::failed;
            m_outcome.store(result, std::memory_order_release);
            // The tables end the run on a lost source themselves: this one was lost before them.
            if (const auto* my = dynamic_cast<const sql_exception*>(&e); my && my->is_connection_lost())
                report_error(lost_before_tables("MySQL"), true);
            else
                report_error(e, true);
        } catch (const std::exception& e) {
            tk_write_log(3, "ERROR:\n%s", e.what());
            result = conversion_outcome::failed;
            m_outcome.store(result, std::memory_order_release);
            get_frontend_hooks().unexpected_error(e.what());
        } catch (...) {
            // Not an error of the run (a front end unwinding to end the
            // program): recorded, then passed on.
            m_outcome.store(conversion_outcome::failed, std::memory_order_release);
            throw;
        }
        m_outcome.store(result, std::memory_order_release);
    }
}
