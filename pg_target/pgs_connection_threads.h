#pragma once
// Starting a thread for each connection of a pool whose threads keep a connection each (the
// writer pool, the table finisher).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "TK/tk_log.h"
#include "pg_target/pgs_connection.h"

// Starts a thread for each connection, which takes the connection over once it runs and calls
// `body` with it; the threads are added to `threads`. When the system refuses a thread part
// way, `stop` is set (under `mutex`, `changed` notified) for the threads started to end (no
// work was given them yet): they are joined and their connections go with them, the others are
// closed here; then a log line says `thread_name` could not be started, and std::system_error
// says `refusal`.
template <class Body>
void pgs_start_connection_threads(std::vector<std::unique_ptr<pgs_connection>>& connections,
                                  std::vector<std::thread>& threads, Body body, std::mutex& mutex, bool& stop,
                                  std::condition_variable& changed, const char* thread_name, const char* refusal)
{
    try {
        // Each thread takes its connection once it runs; one that never started leaves it here.
        for (std::unique_ptr<pgs_connection>& conn : connections)
            threads.emplace_back([body, taken = conn.get()] {
                std::unique_ptr<pgs_connection> own(taken);
                body(std::move(own));
            });
        for (std::unique_ptr<pgs_connection>& conn : connections) conn.release();
    } catch (const std::system_error& e) {
        const std::size_t started = threads.size();
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (auto& t : threads) t.join();
        for (std::size_t i = 0; i < started; ++i) connections[i].release();
        tk_write_log(3, "%s could not be started: %s", thread_name, e.what());
        throw std::system_error(e.code(), refusal);
    }
}
