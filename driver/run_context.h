#pragma once
// What the phases of one conversion run share: the convertor's settings and progress counters,
// the source and the destination, the plan, the keys and views of the tables in place, the
// names given so far, and what is known of the work item being converted. The run
// (conversion_run.cpp) owns it; each phase (item_source, table_preparation, row_copy,
// table_finish, keys_and_views) takes it by reference.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/conversion_plan.h"
#include "driver/conversion_relations.h"
#include "driver/pelmora_convertor.h"
#include "driver/table_naming.h"

class frontend_hooks;
class pgs_destination;
class pgs_tn_validator;
class udb_database;

// The convertor's progress counters: written by the run, read by any thread.
struct run_counters {
    std::atomic<std::uint32_t>& items_total;
    std::atomic<std::uint32_t>& items_done;
    std::atomic<std::uint64_t>& record_count;
    std::atomic<std::uint64_t>& records_done;
};

// What is known of the work item being converted.
struct item_state {
    // Rows that reached the destination for good (live: committed; script: written), once
    // every row on its way was stored or refused: named when a server is lost.
    std::uint64_t rows_kept = 0;
    // Live, rows whose batch's COMMIT broke without an outcome that could be asked after: they
    // may have arrived or not (not among rows_kept).
    std::uint64_t rows_in_doubt = 0;
    // The source stopped giving the item's rows (its query killed, a read refused): rows_kept
    // is then what was committed, named in the item's report.
    bool source_ended_rows = false;
    // Source rows that never reached the sink (a failure before it), ascending: refused rows
    // are numbered by the sink's appends.
    std::vector<std::uint64_t> skipped_rows;
};

struct run_context {
    run_context(pelmora_convertor& settings, const run_counters& counters, pelmora_convertor::stop_point& stopped_at);
    ~run_context();
    run_context(const run_context&) = delete;
    run_context& operator=(const run_context&) = delete;

    // One progress line (it carries its own "\r\n", cut to progress_line_max): logged and
    // handed to the front end.
    void progress(const std::wstring& line) const;
    bool stop_requested() const noexcept { return settings.stop_requested(); }

    pelmora_convertor& settings;
    frontend_hooks& hooks;
    run_counters counters;
    pelmora_convertor::stop_point& stopped_at;
    // Released in reverse order: validator, destination, source.
    std::unique_ptr<udb_database> source;
    std::unique_ptr<pgs_destination> dest;
    // The decimals the source gives a quotient beyond its dividend's (its views and checks).
    int quotient_decimals = 4;
    // Gives a table whose name the user's listed names or the destination's tables hold
    // (ignoring case) its full name in the names map.
    std::unique_ptr<pgs_tn_validator> validator;
    conversion_plan plan;
    conversion_relations relations;  // tables in place, for the keys and views
    table_naming naming;             // the destination names given so far
    item_state item;
    // The skipped rows (item_state) of the tables of a circle loaded so far: their rows a
    // foreign key refuses are reported with the circle's last table.
    std::map<std::wstring, std::vector<std::uint64_t>> skipped_in_circle;
    // The run's tables so far as the destination names them (schema.table) and as listed: a
    // message names a table as the user listed it.
    std::vector<std::pair<std::wstring, std::wstring>> listed_by_dest;
};
