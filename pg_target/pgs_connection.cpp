#include "pg_target/pgs_connection.h"

#include <sys/socket.h>

#include <libpq-fe.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "TK/tk_log.h"
#include "pg_target/pgs_table_checks.h"

namespace {

// Every open connection, for pgs_cancel_running_statements: a connection joins once it
// is set up and leaves before it is closed, both under the lock, so a cancel never
// touches a closed connection.
std::mutex g_open_mutex;
std::set<pgs_connection*>& open_connections()
{
    static std::set<pgs_connection*> open;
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
    open_connections().insert(this);
}

pgs_connection::~pgs_connection()
{
    std::lock_guard lock(g_open_mutex);
    open_connections().erase(this);
}

std::vector<std::unique_ptr<pgs_connection>> pgs_open_connections(const std::string& conninfo, unsigned count,
                                                                  const char* what)
{
    std::vector<std::unique_ptr<pgs_connection>> opened(count);
    std::vector<std::string> errors(count);
    {
        auto open_one = [&](unsigned i) {
            try {
                opened[i] = std::make_unique<pgs_connection>(conninfo);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        };
        std::vector<std::thread> openers;
        openers.reserve(count);
        unsigned i = 0;
        try {
            for (; i < count; ++i) openers.emplace_back(open_one, i);
        } catch (const std::system_error& e) {
            // The system refused a thread: the rest are opened here, one after the other.
            tk_write_log(3, "%s: no thread to open it beside the others (%s)", what, e.what());
            for (; i < count; ++i) open_one(i);
        }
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
    for (pgs_connection* pc : open_connections()) {
        pqxx::connection* c = pc->m_conn.get();
        // The request goes on a connection of its own to the server, which signals the
        // session; the connection itself is only read (its address and key), never used.
        try {
            if (!c->is_open()) continue;
            pc->m_wait_cancelled =
                pc->m_waiting.load(std::memory_order_acquire) ? pc->m_waits.load(std::memory_order_relaxed) : 0;
            c->cancel_query();
            ++sent;
        } catch (const std::exception& e) {
            tk_write_log(2, "A statement could not be cancelled: %s", e.what());
        }
    }
    if (sent) tk_write_log(3, "Asked the PostgreSQL server to cancel the statements of %zu connections", sent);
    return sent;
}

std::size_t pgs_close_unanswering_connections() noexcept
{
    std::size_t closed = 0;
    std::lock_guard lock(g_open_mutex);
    for (pgs_connection* pc : open_connections()) {
        const std::uint64_t cancelled = std::exchange(pc->m_wait_cancelled, 0);
        if (cancelled == 0 || !pc->m_waiting.load(std::memory_order_acquire) ||
            pc->m_waits.load(std::memory_order_relaxed) != cancelled)
            continue;
        // Shut down, not closed: the socket stays the connection's own until its owner closes
        // it, and the owner's wait for an answer ends as on a broken connection.
        const int socket = pc->m_conn->sock();
        if (socket < 0 || ::shutdown(socket, SHUT_RDWR) != 0) continue;
        ++closed;
        tk_write_log(3, "A PostgreSQL connection did not answer its cancel request: closed (session %d)",
                     pc->m_conn->backendpid());
    }
    return closed;
}

void pgs_connection::make_room() noexcept
{
    if (pgs_batch_owner* owner = m_batch_owner) {
        m_batch_owner = nullptr;
        owner->close_batch_for_other_work();
    }
}

namespace {

struct raw_connection_of : pqxx::largeobject {
    static PGconn* get(const pqxx::dbtransaction& t) { return raw_connection(t); }
};

}  // namespace

PGconn* pgs_raw_connection(const pqxx::dbtransaction& t) noexcept
{
    return raw_connection_of::get(t);
}

pgs_work::~pgs_work()
{
    PGconn* c = pgs_raw_connection(*this);
    const auto open = [c] {
        const PGTransactionStatusType s = PQtransactionStatus(c);
        return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
    };
    if (!c || !open())
        return;
    try {
        abort();
    } catch (const std::exception& e) {
        tk_write_log(3, "The ROLLBACK of a transaction failed: %s", e.what());
    }
    for (int tries = 0; tries < 3 && open(); ++tries) {
        tk_write_log(3, "The server did not end a transaction on its ROLLBACK: asked again");
        PQclear(PQexec(c, "ROLLBACK"));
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
