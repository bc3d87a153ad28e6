#pragma once
// The live connection of the PostgreSQL engine, kept out of the headers that
// the driver includes: only pg_target/ sources include this file (and pqxx).
//
// One transaction at a time may be open on a connection. A recordset that
// keeps a COPY batch open between rows registers itself as the batch owner;
// every other transaction opens as pgs_work or pgs_nontransaction, which let
// that batch be completed and committed first (make_room): the batch protocol
// stays between the connection and the batch's owner.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pqxx/pqxx>

class pgs_batch_owner {
public:
    // Complete and commit the open batch; must not throw (failures are kept by
    // the owner and reported on its own next call).
    virtual void close_batch_for_other_work() noexcept = 0;

protected:
    ~pgs_batch_owner() = default;
};

class pgs_connection {
public:
    // Connects at once (throws the library's exception on failure), turns the
    // library's silent reconnection off, then sets
    // the client encoding to UTF8 and standard_conforming_strings on, so a
    // backslash in a '...' literal is an ordinary character.
    explicit pgs_connection(const std::string& conninfo);
    ~pgs_connection();

    pgs_connection(const pgs_connection&) = delete;
    pgs_connection& operator=(const pgs_connection&) = delete;

    pqxx::connection& get() noexcept { return *m_conn; }
    // The connection string it was opened with (for more connections alike).
    const std::string& conninfo() const noexcept { return m_conninfo; }

    // Lets an open COPY batch finish before another transaction opens (done by
    // pgs_work and pgs_nontransaction; by hand only before the connection itself
    // is replaced).
    void make_room() noexcept;

    void set_batch_owner(pgs_batch_owner* owner) noexcept { m_batch_owner = owner; }
    void clear_batch_owner(pgs_batch_owner* owner) noexcept
    {
        if (m_batch_owner == owner) m_batch_owner = nullptr;
    }
    pgs_batch_owner* batch_owner() const noexcept { return m_batch_owner; }

    // Held while a thread waits for the server's answer to its work on the connection (a batch
    // stored, a step that finishes a table): such a wait that a stop's cancel request does not
    // end is ended by pgs_close_unanswering_connections.
    class waiting {
    public:
        explicit waiting(pgs_connection& c) noexcept : m_c(c)
        {
            m_c.m_waits.fetch_add(1, std::memory_order_relaxed);
            m_c.m_waiting.store(true, std::memory_order_release);
        }
        ~waiting() { m_c.m_waiting.store(false, std::memory_order_release); }
        waiting(const waiting&) = delete;
        waiting& operator=(const waiting&) = delete;

    private:
        pgs_connection& m_c;
    };

private:
    friend std::size_t pgs_cancel_running_statements() noexcept;
    friend std::size_t pgs_close_unanswering_connections() noexcept;

    std::string m_conninfo;
    std::unique_ptr<pqxx::connection> m_conn;
    pgs_batch_owner* m_batch_owner = nullptr;
    std::atomic<std::uint64_t> m_waits{0};  // waits begun on the connection
    std::atomic<bool> m_waiting{false};     // one is going on
    std::uint64_t m_wait_cancelled = 0;     // the wait a cancel request was sent for (registry lock)
};

// Up to `count` connections alike, opened side by side (each login costs a password check on
// both ends, so one after the other they would add up): those the server refused are logged
// with `what` and left out, so a server without free connections gives fewer.
std::vector<std::unique_ptr<pgs_connection>> pgs_open_connections(const std::string& conninfo, unsigned count,
                                                                  const char* what);

namespace pgs_detail {
// Lets the open batch of the connection finish before the transaction built after it opens.
struct room_made {
    explicit room_made(pgs_connection& c) noexcept { c.make_room(); }
};
}  // namespace pgs_detail

// The client library's connection under a transaction of the wrapper's.
pqxx::internal::pq::PGconn* pgs_raw_connection(const pqxx::dbtransaction& t) noexcept;

// A transaction on the connection, opened once an open COPY batch there is committed.
class pgs_work : private pgs_detail::room_made, public pqxx::work {
public:
    // The library's transactions name themselves through a virtual base, which the most
    // derived class builds: the same name as the library gives.
    explicit pgs_work(pgs_connection& c, const std::string& name = std::string())
        : pqxx::internal::namedclass{fullname("transaction", isolation_tag::name()), name},
          pgs_detail::room_made(c),
          pqxx::work(c.get(), name)
    {
    }
    // A transaction left open (an exception on its way) is rolled back. Where the server did
    // not take the ROLLBACK (a statement_timeout that fell on it), it is asked again: the
    // session would otherwise stay in a failed transaction, and every later statement of the
    // connection would fail in it.
    ~pgs_work();
};

// Statements outside a transaction (CREATE DATABASE, a probe), likewise.
class pgs_nontransaction : private pgs_detail::room_made, public pqxx::nontransaction {
public:
    explicit pgs_nontransaction(pgs_connection& c, const std::string& name = std::string())
        : pqxx::internal::namedclass{"nontransaction", name},
          pgs_detail::room_made(c),
          pqxx::nontransaction(c.get(), name)
    {
    }
};

// Asks the server to cancel the statement each open connection of this process is
// running (a CREATE INDEX, a statement waiting for another session's lock), from any
// thread: the statement fails with SQLSTATE 57014 and its connection stays usable. A
// connection that runs nothing is left alone (the server ignores the request).
// Used when a stop request is not taken up promptly because a statement blocks.
// Returns how many requests were sent.
std::size_t pgs_cancel_running_statements() noexcept;
// After pgs_cancel_running_statements, from any thread: every connection still in the wait it
// was in when its cancel request was sent (the server did not answer: a session that hangs,
// a network that does not carry) is closed, so the thread waiting there meets a broken
// connection instead of waiting as long as the session hangs. Returns how many were closed.
std::size_t pgs_close_unanswering_connections() noexcept;
// Whether pgs_cancel_running_statements was called since the last
// pgs_clear_cancel_request(): a statement that fails with pgs_sqlstate_query_canceled was
// then ended on request, not refused (a statement_timeout gives the same SQLSTATE).
bool pgs_cancel_requested() noexcept;
// A run starts: no cancel request stands.
void pgs_clear_cancel_request() noexcept;

// The server's SQLSTATE carried by a library error ("" when the error has
// none: a lost connection, a usage error of the library).
std::string pgs_sqlstate_of(const pqxx::pqxx_exception& e);

// The SQLSTATE of a statement cancelled on request (pgs_cancel_running_statements).
inline constexpr const char* pgs_sqlstate_query_canceled = "57014";
