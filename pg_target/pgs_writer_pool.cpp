/*
 * Writer threads share one queue and one owner map, both guarded by m_mutex, and every change to
 * either is followed by notify_all on m_changed, the single condition that submit, wait, the
 * destructor and the writers all wait on. submit queues a batch and marks its first record
 * unsettled. A writer pops it, stores it on its own connection, then files the refused rows or the
 * lost rows under the owner. wait and collect drain that owner state through take. Once m_lost is
 * set, by a failed retry or by abandon, new batches are counted as lost instead of queued, and
 * queued ones are dropped.
 */
#include "pg_target/pgs_writer_pool.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "TK/tk_log.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_connection_threads.h"
#include "pg_target/pgs_exception.h"

namespace {

// Queued batch text beyond which submit waits (at least one batch is always let in).
constexpr std::size_t max_queued_bytes = 24 * 1024 * 1024;

// The record number of the batch's first row (rows stand in record order).
std::uint64_t first_record(const pgs_row_batch& batch) noexcept
{
    // An empty batch gets UINT64_MAX, the same value settled_below uses for nothing waiting; its
    // unsettled entry is still erased by that value.
    return batch.records.empty() ? UINT64_MAX : batch.records.front();
}

}  // namespace

unsigned pgs_writer_pool::writers_for_this_machine()
{
    // hardware_concurrency gives 0 when unknown, so 0 and 1 both mean no writers. For example, 12
    // cores give 6, clamped to 4, and 2 cores give 1.
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 1) return 0;
    return std::clamp(cores / 2, 1u, unsigned(max_writers));
}

pgs_writer_pool::pgs_writer_pool(std::string conninfo, std::vector<std::unique_ptr<pgs_connection>> connections)
    : m_conninfo(std::move(conninfo)), m_max_queued(std::max<std::size_t>(1, connections.size()))
{
    pgs_start_connection_threads(
        connections, m_threads, [this](std::unique_ptr<pgs_connection> own) { writer_main(std::move(own)); },
        m_mutex, m_stop, m_changed, "A writer thread", "Cannot start the threads that store rows");
    tk_write_log(2, "%u writer connections", unsigned(m_threads.size()));
}

pgs_writer_pool::~pgs_writer_pool()
{
    {
        std::unique_lock lock(m_mutex);
        // Queued batches are stored before m_stop is set, so a writer leaves only with the queue
        // empty; join then waits for batches still being stored.
        m_changed.wait(lock, [&] { return m_queue.empty(); });
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads) t.join();
}

void pgs_writer_pool::abandon(const std::string& why)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the first reason is kept.
        if (m_lost.empty()) m_lost = why;
    }
    m_changed.notify_all();
}

void pgs_writer_pool::submit(const void* owner, pgs_row_batch&& batch)
{
    const std::size_t bytes = batch.bytes();
    {
        std::unique_lock lock(m_mutex);
        const bool copy = !batch.inserts;
        m_changed.wait(lock, [&] {
            // in_flight counts batches both queued and being stored; m_owners[owner] creates the
            // owner's entry on first use.
            if (copy && m_owners[owner].in_flight >= copy_batches_per_owner) return false;
            // An empty queue always admits, so a single batch above 24 MiB still goes in.
            return m_queue.empty() || (m_queue.size() < m_max_queued && m_queued_bytes + bytes <= max_queued_bytes);
        });
        owner_state& s = m_owners[owner];
        // This is checked after the wait, since the pool may have been lost meanwhile; the rows
        // reach the owner through its next take.
        if (!m_lost.empty()) {
            s.rows_lost += batch.rows();
            return;
        }
        ++s.in_flight;
        // A multiset, since several batches may share a first record (for example, empty ones at
        // UINT64_MAX).
        s.unsettled.insert(first_record(batch));
        m_queued_bytes += bytes;
        m_queue.push_back({owner, std::move(batch)});
    }
    m_changed.notify_all();
}

pgs_writer_pool::news pgs_writer_pool::take(std::map<const void*, owner_state>::iterator it, bool forget)
{
    news n;
    n.lost = m_lost;
    if (it == m_owners.end()) return n;
    n.rejected.swap(it->second.rejected);
    n.rows_lost = it->second.rows_lost;
    it->second.rows_lost = 0;
    // The smallest first record still pending: with unsettled {100, 300}, settled_below is 100.
    if (!it->second.unsettled.empty()) n.settled_below = *it->second.unsettled.begin();
    if (forget) m_owners.erase(it);
    return n;
}

pgs_writer_pool::news pgs_writer_pool::wait(const void* owner)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        auto it = m_owners.find(owner);
        // An owner never seen, or already forgotten, counts as done.
        return it == m_owners.end() || it->second.in_flight == 0;
    });
    news n = take(m_owners.find(owner), true);
    // In record order, whichever writer met them first.
    std::stable_sort(n.rejected.begin(), n.rejected.end(),
                     [](const pgs_rejected_row& a, const pgs_rejected_row& b) { return a.record_number < b.record_number; });
    return n;
}

pgs_writer_pool::news pgs_writer_pool::collect(const void* owner)
{
    std::lock_guard lock(m_mutex);
    return take(m_owners.find(owner), false);
}

std::string pgs_writer_pool::lost() const
{
    std::lock_guard lock(m_mutex);
    return m_lost;
}

bool pgs_writer_pool::store(std::unique_ptr<pgs_connection>& conn, pgs_row_batch& batch,
                            std::vector<pgs_rejected_row>& rejected, std::string& why)
{
    // The one place a writer reconnects: a connection that broke is never
    // used again, the batch goes whole on a new one, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // This covers a first use with no connection, and the second attempt after the reset
            // below.
            if (!conn || !conn->get().is_open()) {
                conn.reset();
                conn = std::make_unique<pgs_connection>(m_conninfo);
            }
            // A stop closes the connection when its cancel is not answered (a hung session):
            // the batch is then not stored, and the run is not held by it.
            const pgs_connection::waiting answer(*conn);
            pgs_store_batch(*conn, batch, rejected);
            return true;
        } catch (const pqxx::pqxx_exception& e) {
            why = pgs_row_error_text(e.base().what());  // no new connection
        } catch (const std::exception& e) {
            why = pgs_row_error_text(e.what());
        }
        conn.reset();
        // Only the first break is logged and counted. A second failure returns false, and
        // writer_main then marks the pool lost.
        if (attempt == 0) {
            tk_write_log(3, "A writer connection broke (%s); its batch of %llu rows is sent again on a new one",
                         why.c_str(), (unsigned long long)batch.rows());
            // The run asks whether its own connection went too (news_so_far makes it look).
            m_breaks.fetch_add(1, std::memory_order_release);
            m_news.fetch_add(1, std::memory_order_release);
        }
    }
    return false;
}

void pgs_writer_pool::writer_main(std::unique_ptr<pgs_connection> conn)
{
    for (;;) {
        job j;
        bool send = true;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            // Reached only with m_stop set and nothing left to store.
            if (m_queue.empty()) return;
            j = std::move(m_queue.front());
            m_queue.pop_front();
            // The bytes leave the count before sending, so submit can queue the next batch
            // meanwhile.
            m_queued_bytes -= j.batch.bytes();
            // Read under the lock. A batch taken after the pool is lost is not sent, and its rows
            // count as lost below.
            send = m_lost.empty();
        }
        m_changed.notify_all();

        std::vector<pgs_rejected_row> rejected;
        std::string why;
        const std::size_t rows = j.batch.rows();
        const std::uint64_t first = first_record(j.batch);
        const bool stored = send && store(conn, j.batch, rejected, why);
        {
            std::lock_guard lock(m_mutex);
            owner_state& s = m_owners[j.owner];
            if (stored) {
                s.rejected.insert(s.rejected.end(), rejected.begin(), rejected.end());
            } else {
                // Nothing of the batch is stored.
                s.rows_lost += rows;
                if (m_lost.empty()) {
                    m_lost = "a writer connection broke and could not be opened again: " + why;
                    tk_write_log(3, "The writer connections are lost: %s", why.c_str());
                }
            }
            // Only one entry with this key is erased, since other batches may share it;
            // erase(first) would drop them all.
            if (const auto at = s.unsettled.find(first); at != s.unsettled.end()) s.unsettled.erase(at);
            // m_news rises before in_flight falls, both under the lock, so a waiter woken by
            // in_flight 0 sees the news.
            m_news.fetch_add(1, std::memory_order_release);
            --s.in_flight;
        }
        m_changed.notify_all();
    }
}
