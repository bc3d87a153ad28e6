/*
 * Turns caught exceptions and failures of a run into reports for the user. The constructor fills
 * the code-to-text map and, when it is the singleton instance, installs report as the process's
 * failure reporter; the destructor removes it again. handle and report each build a message and
 * pass it to show, which acts by level: level 2 is shown as an internal error and the process is
 * ended; other levels are counted and listed under m_mutex, then level 1 is shown with its help
 * topics, and level 0 asks the user whether to go on. m_suppress, set from that answer, silences
 * later reports.
 */
#include "driver/error_handler.h"

#include <algorithm>

#include "TK/tk_format.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/frontend_hooks.h"

const error_code_entry pgs_error_table[2] = {
    {-1032, "Cannot connect to pgs server. Check to verify that pgs server is launched and allows connection."},
    {-30082, "Incorrect username or password"},
};

namespace {
constexpr const char* connect_text =
    "Cannot connect to the MySQL server. Check to verify that MySQL server\n"
    "is launched and the correct host/port values were given.";
constexpr const char* protocol_text =
    "The program does not support authentication protocol requested by server.\n"
    "See 'Troubleshooting' article of the product documentation.";
}  // namespace

const error_code_entry mysql_error_table[12] = {
    {0x400414,
     "Access denied. Ask your system administrator to grant you\n"
     "the necessary privileges to write into the database."},
    {0x400415,
     "Access denied. Verify the user name and password are correct, and you have\n"
     "the necessary privileges to connect to the target MySQL server."},
    {0x400426,
     "Duplicate field values being used for an unique index were found.\n"
     "See 'Troubleshooting' article of the product documentation\n"
     "for solution."},
    {0x40042F,
     "Primary key in the original database is too long.\n"
     "Restart the program with \"Skip converting indexes\"\n"
     "checkbox selected in order to resolve the conflict.\n"},
    {0x40046A,
     "You are not allowed to connect to the destination MySQL server.\n"
     "Ask your system administrator to grant you necessary privileges\n"
     "to create new databases on target MySQL server."},
    {0x40041B,
     "Failed to overwrite MySQL database. It is being used by\n"
     "another application. Specify a different destination name."},
    {0x4007D3, connect_text},
    {0x4007D5, connect_text},
    {0x4007D6,
     "Transferred value is too big. Increase MySQL max packet size and try\n"
     "again. See 'Troubleshooting' article of the product documentation."},
    {0x4004E1, protocol_text},
    {0x4004E2, protocol_text},
    {0x4004E3, protocol_text},
};

error_handler::error_handler(int entry_count, const error_code_entry* table) : m_err_map(entry_count, table)
{
    // Only the instance installs itself, so a second handler built later does not take over the
    // reporting of failures.
    tk_write_log(2, "error_handler::ctor");
    // The run and the database sides report one failed item (a row, an index, a view) through
    // here and go on with the next one; Abort ends the batch.
    if (try_instance() == this)
        udb_set_failure_reporter([this](const udb_failure& f) { report(f); });
}

error_handler::~error_handler()
{
    // The same test keeps a non-instance handler's destruction from clearing the instance's
    // reporter.
    if (try_instance() == this) udb_set_failure_reporter({});
}

void error_handler::load_err_map(int entry_count, const error_code_entry* table)
{
    tk_write_log(2, "error_handler::load_err_map");
    m_err_map.load_map(entry_count, table);
}

std::string error_handler::form_message(const tk_exception& e) const
{
    std::string text = m_err_map.convert(e.get_error_code());
    // An empty text means the code is not in the map, so the exception's own message is used.
    return text.empty() ? std::string(e.what()) : text;
}

std::string error_handler::form_message(const udb_failure& failure) const
{
    std::string message = tk_unicode_to_ansi(failure.where());
    // With no location the message is the text alone, without a leading ": ".
    if (!message.empty())
        message += ": ";
    std::string text = m_err_map.convert(failure.code);
    message += text.empty() ? failure.text : text;
    return message;
}

std::vector<std::string> error_handler::get_error_list() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error_list;
}

std::size_t error_handler::get_unlisted_count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unlisted_count;
}

std::size_t error_handler::get_report_count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_report_count;
}

void error_handler::clear_reports()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error_list.clear();
    m_unlisted_count = 0;
    m_report_count = 0;
}

void error_handler::handle(const tk_exception& e, bool top_level)
{
    tk_write_log(2, "error_handler::handle");
    // A level-2 message skips the code map: the exception's raw text is shown.
    show(e.get_level() == 2 ? std::string(e.what()) : form_message(e), e.get_level(), e.get_error_code(), top_level);
}

void error_handler::report(const udb_failure& failure)
{
    tk_write_log(2, "error_handler::report");
    // The statement and the server's SQLSTATE go to the log: the user reads the server's text.
    if (!failure.statement.empty() || !failure.sqlstate.empty())
        tk_write_log(3, "%s: SQLSTATE %s, statement: %s", tk_unicode_to_utf8(failure.where()).c_str(),
                     failure.sqlstate.c_str(), failure.statement.c_str());
    // As in handle, a level-2 failure is shown with its raw text.
    show(failure.level == 2 ? failure.text : form_message(failure), failure.level, failure.code, false);
}

void error_handler::show(std::string message, int level, int code, bool top_level)
{
    frontend_hooks& hooks = get_frontend_hooks();

    if (level == 2) {
        tk_write_log(3, "Internal error:\n%s", message.c_str());
        hooks.show_internal_error(message);
        hooks.end_process(-1);
    }

    tk_write_log(3, "Error:\n%s", message.c_str());
    // The log above keeps the line feeds; the list and the front end get the message on one line.
    std::replace(message.begin(), message.end(), '\n', ' ');
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted whether or not the front end lists errors.
        ++m_report_count;
        if (hooks.lists_errors()) {
            // With 20 messages already listed, the 21st and later ones only raise
            // m_unlisted_count.
            if (m_error_list.size() < max_listed_errors)
                m_error_list.push_back(message);
            else
                ++m_unlisted_count;
        }
    }

    if (level == 1) {
        tk_write_log(1, "Got 1-level error");
        // An error that ends the program is shown even to a silenced front end.
        if (!m_suppress || hooks.level1_ends_process()) {
            hooks.show_error(message);
            // Every topic added for this code is opened, in the order the multimap keeps them.
            auto range = m_help_topics.equal_range(code);
            for (auto it = range.first; it != range.second; ++it)
                hooks.display_help(it->second);
        }
        // On a front end whose level-1 errors end the program, this happens even when reports are
        // suppressed.
        if (hooks.level1_ends_process())
            hooks.end_process(-1);
        return;
    }

    tk_write_log(1, "Got 0-level error");
    // The error that ended a run is shown even to a silenced front end whose
    // errors end the program: it is the reason nothing (more) was converted.
    if (m_suppress && !(top_level && hooks.level1_ends_process()))
        return;
    const frontend_continue_answer answer = hooks.ask_continue(message);
    // A top-level report belongs to a run that has already ended, so Abort throws nothing there;
    // only the user's choice about showing further reports is kept.
    if (answer.abort && !top_level)
        throw tk_final_exception();
    // Once set, later level-0 reports and non-ending level-1 reports are not shown, until
    // set_suppressed clears the flag.
    m_suppress = answer.do_not_show_again;
}
