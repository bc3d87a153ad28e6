#include "pg_target/pgs_connection.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "TK/tk_log.h"
#include "pg_target/pgs_table_checks.h"

namespace {

// Every open connection, for pgs_cancel_running_statements: a connection joins once it
// is set up and leaves before it is closed, both under the lock, so a cancel never
// touches a closed connection.
std::mutex g_open_mutex;
std::set<pqxx::connection*>& open_connections()
{
    static std::set<pqxx::connection*> open;
    return open;
}

std::atomic<bool> g_cancel_requested{false};

}  // namespace

pgs_connection::pgs_connection(const std::string& conninfo)
    : m_conninfo(conninfo), m_conn(std::make_unique<pqxx::connection>(conninfo))
{
    // A broken connection stays broken: the library would otherwise open a new
    // session behind the caller's back on the next statement, and work that
    // belonged to the old one (an open batch, a cursor, a session setting)
    // would silently be gone. Whoever can go on after a break opens a new
    // connection itself (the writer threads, the table finisher).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    m_conn->inhibit_reactivation(true);
#pragma GCC diagnostic pop
    m_conn->set_client_encoding("UTF8");
    m_conn->set_variable("standard_conforming_strings", "on");
    // The rows the run writes are the source's: a trigger of the run's that sets a column on
    // UPDATE (ON UPDATE CURRENT_TIMESTAMP) leaves a row it synchronizes as the source has it.
    m_conn->set_variable(pgs_rows_from_source_setting, "on");
    std::lock_guard lock(g_open_mutex);
    open_connections().insert(m_conn.get());
}

pgs_connection::~pgs_connection()
{
    std::lock_guard lock(g_open_mutex);
    open_connections().erase(m_conn.get());
}

std::vector<std::unique_ptr<pgs_connection>> pgs_open_connections(const std::string& conninfo, unsigned count,
                                                                  const char* what)
{
    std::vector<std::unique_ptr<pgs_connection>> opened(count);
    std::vector<std::string> errors(count);
    {
        std::vector<std::thread> openers;
        openers.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            openers.emplace_back([&, i] {
                try {
                    opened[i] = std::make_unique<pgs_connection>(conninfo);
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        for (std::thread& t : openers) t.join();
    }
    std::vector<std::unique_ptr<pgs_connection>> out;
    for (unsigned i = 0; i < count; ++i) {
        if (opened[i])
            out.push_back(std::move(opened[i]));
        else
            tk_write_log(3, "%s could not be opened: %s", what, errors[i].c_str());
    }
    return out;
}

std::size_t pgs_cancel_running_statements() noexcept
{
    std::size_t sent = 0;
    g_cancel_requested.store(true, std::memory_order_release);
    std::lock_guard lock(g_open_mutex);
    for (pqxx::connection* c : open_connections()) {
        // The request goes on a connection of its own to the server, which signals the
        // session; the connection itself is only read (its address and key), never used.
        try {
            if (!c->is_open()) continue;
            c->cancel_query();
            ++sent;
        } catch (const std::exception& e) {
            tk_write_log(2, "A statement could not be cancelled: %s", e.what());
        }
    }
    if (sent) tk_write_log(3, "Asked the PostgreSQL server to cancel the statements of %zu connections", sent);
    return sent;
}

void pgs_connection::make_room() noexcept
{
    if (pgs_batch_owner* owner = m_batch_owner) {
        m_batch_owner = nullptr;
        owner->close_batch_for_other_work();
    }
}

bool pgs_cancel_requested() noexcept
{
    return g_cancel_requested.load(std::memory_order_acquire);
}

void pgs_clear_cancel_request() noexcept
{
    g_cancel_requested.store(false, std::memory_order_release);
}

std::string pgs_sqlstate_of(const pqxx::pqxx_exception& e)
{
    const auto* server = dynamic_cast<const pqxx::sql_error*>(&e.base());
    return server ? server->sqlstate() : std::string();
}
