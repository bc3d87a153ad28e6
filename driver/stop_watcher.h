#pragma once
// A run stops at its own checks, after the current row or between steps; a statement that
// blocks (waiting for another session's lock, a long CREATE INDEX, a source read behind a
// lock) would hold it there. While a run lasts, a stop_watcher watches for the stop request:
// when the run is still going `grace` after it came, the statements running on both servers
// are cancelled, and again every `again` while the run lasts. The run meets a cancelled
// statement as a failure while stopping and ends as stopped. A destination connection that
// does not answer its cancel within `answer` (a session that hangs, a network that does not
// carry) is closed, so the stop does not wait as long as the session hangs: the rows it was
// sending are not stored, and the run still ends as stopped.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class pelmora_convertor;

class stop_watcher {
public:
    static constexpr std::chrono::milliseconds grace{2000};
    static constexpr std::chrono::milliseconds again{5000};
    static constexpr std::chrono::milliseconds answer{3000};

    // Clears a cancel request left from an earlier run and starts watching.
    explicit stop_watcher(pelmora_convertor& c);
    ~stop_watcher();
    stop_watcher(const stop_watcher&) = delete;
    stop_watcher& operator=(const stop_watcher&) = delete;

private:
    void watch();

    pelmora_convertor& c_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;  // last: started once the members it reads exist
};
