#pragma once
// Pieces of a conversion run that others see: the scope object of a run, the
// texts the run writes, and (conversion_plan.h) how a listed table is found.

#include <atomic>
#include <string>

#include "TK/tk_exception.h"
#include "driver/conversion_plan.h"

// The scope of one run: logs the start and end lines, starts the front end's
// progress timer, and sets the finished flag as the last action of the run,
// whichever way it ends.
class init_conversion {
public:
    init_conversion(std::atomic<bool>& finished, int no_com);
    ~init_conversion();
    init_conversion(const init_conversion&) = delete;
    init_conversion& operator=(const init_conversion&) = delete;

private:
    std::atomic<bool>& m_finished;
    int m_no_com;
};

// The text of an item whose source does not fit the existing destination table.
inline constexpr const char* not_conform_message =
    "The structure of data source does not conform to the destination table.";

// Longest progress line, in characters (longer lines are cut, keeping "\r\n").
inline constexpr std::size_t progress_line_max = 255;

// The error that ends a run when the connection to a server was lost during an
// item (level 1): names the server, the table and how many of its rows were
// kept.
class connection_lost_exception : public tk_exception {
public:
    explicit connection_lost_exception(const std::string& message);
};
