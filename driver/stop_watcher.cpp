/*
 * Watches for a stop request on a background thread that lives as long as the object, polling
 * every 50 ms until the destructor sets done_ under the mutex and joins it. Once a request has
 * lasted `grace`, the thread cancels the source's running statement, and in direct mode the
 * destination's. It repeats every `again`, and in direct mode it closes destination connections
 * still unanswered `answer` after each cancel.
 */
#include "driver/stop_watcher.h"

#include "SQL/sql_engine.h"
#include "TK/tk_log.h"
#include "driver/pelmora_convertor.h"
#include "pg_target/pgs_engine.h"

stop_watcher::stop_watcher(pelmora_convertor& c) : c_(c), thread_([this] { watch(); })
{
    pgs_engine::clear_cancel_request();
}

stop_watcher::~stop_watcher()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void stop_watcher::watch()
{
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    clock::time_point next{};
    clock::time_point close_at = clock::time_point::max();
    bool seen = false;
    while (!changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return done_; })) {
        if (!c_.stop_requested())
            continue;
        if (!seen) {
            seen = true;
            next = clock::now() + grace;
        }
        if (c_.b_direct && clock::now() >= close_at) {
            close_at = clock::time_point::max();
            // The mutex is dropped around each server call, so the destructor can set done_
            // without waiting for it.
            lock.unlock();
            pgs_engine::close_unanswering_connections();
            lock.lock();
        }
        if (clock::now() < next)
            continue;
        next = clock::now() + again;
        close_at = clock::now() + answer;
        lock.unlock();
        tk_write_log(3, "The stop request waits for a statement: cancelling the statements running");
        if (c_.b_direct)
            pgs_engine::cancel_running_statements();
        c_.get_sql_engine().cancel_running_statement();
        lock.lock();
    }
}
