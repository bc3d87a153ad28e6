/*
 * Builds the state one run shares from the convertor's settings, counters and stop point, taking
 * the front end's hooks once at construction, and sends each progress line to both the trace log
 * and the front end.
 */
#include "driver/run_context.h"

#include "TK/tk_log.h"
#include "UDB/udb_database.h"
#include "driver/conversion_run.h"
#include "driver/frontend_hooks.h"
#include "pg_target/pgs_destination.h"
#include "pg_target/pgs_validators.h"

namespace {

// A line of at most progress_line_max characters that still ends with "\r\n".
std::wstring fit_line(std::wstring line)
{
    if (line.size() > progress_line_max) {
        // Cut two short so the appended "\r\n" brings the line back to exactly progress_line_max
        // characters.
        line.resize(progress_line_max - 2);
        line += L"\r\n";
    }
    return line;
}

}  // namespace

run_context::run_context(pelmora_convertor& settings_, const run_counters& counters_,
                         pelmora_convertor::stop_point& stopped_at_)
    : settings(settings_), hooks(get_frontend_hooks()), counters(counters_), stopped_at(stopped_at_)
{
}

run_context::~run_context() = default;

void run_context::progress(const std::wstring& line) const
{
    const std::wstring fitted = fit_line(line);
    std::wstring logged = fitted;
    // The trace log gets the line without its trailing line breaks, while the front end gets the
    // fitted line with them.
    while (!logged.empty() && (logged.back() == L'\n' || logged.back() == L'\r'))
        logged.pop_back();
    tk_write_wlog(3, L"%s", logged.c_str());
    hooks.progress_line(fitted);
}
