#pragma once
// Writer threads that store ready row batches on connections of their own, so
// the run's thread reads and formats the next rows while earlier batches are
// sent and committed, several at a time. Each batch is stored exactly as on
// the main connection (pgs_store_batch: one transaction, replay when refused).
//
// Batches are queued per owner (one table's recordset); the queue is bounded
// in batches and bytes, so memory stays flat however big the table is. At most
// copy_batches_per_owner COPY batches of one owner are on their way at a time,
// as many as the most writers a machine gets: one large table keeps them all
// busy, and more COPYs into one table would only wait for each other to extend
// it. An owner waits for all its batches before anything else touches its
// table (reading it, its sequence, its indexes), and collects the rows refused.
//
// A writer whose connection breaks opens a new one and sends the batch once
// more (the batch is one transaction: a break before COMMIT leaves nothing of
// it; a break during COMMIT is asked after, and the batch sent again only when
// the server did not store it). When that fails too, the pool is lost: no batch
// is sent any more, and every owner learns it, with the rows of its batches that
// were not stored, on its next wait() or collect(). A broken connection never
// makes a row refused. Each break is counted (breaks_so_far), so the run can ask
// whether its own connection went with it; a run that ends gives the pool up
// (abandon): the batches queued are not sent, the ones on their way end.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pg_target/pgs_row_batch.h"

class pgs_connection;

// What became of an owner's batches since its last wait() or collect().
struct pgs_writer_pool_news {
    std::vector<pgs_rejected_row> rejected;  // rows the server refused, as they came
    std::uint64_t rows_lost = 0;  // rows of batches not stored because the pool is lost
    std::string lost;             // why the pool is lost; empty while it is not
    // Every row of the owner whose record number is below this one is settled: stored, among
    // the rows refused of this or an earlier news, or lost (no row waits for a writer when
    // it is the largest number).
    std::uint64_t settled_below = UINT64_MAX;
};

class pgs_writer_pool {
public:
    // A thread for each connection given (opened with conninfo by pgs_open_connections, as
    // many as the server lets open; at least one). When the system refuses a thread, the
    // threads started are ended and the connections closed, and std::system_error says so.
    pgs_writer_pool(std::string conninfo, std::vector<std::unique_ptr<pgs_connection>> connections);
    // Waits for every queued batch, then ends the threads and their connections.
    ~pgs_writer_pool();

    pgs_writer_pool(const pgs_writer_pool&) = delete;
    pgs_writer_pool& operator=(const pgs_writer_pool&) = delete;

    using news = pgs_writer_pool_news;

    // Queues the batch (taken over) for the owner; waits while the queue is full,
    // or while copy_batches_per_owner COPY batches of the owner are on their way.
    // Once the pool is lost the batch is not sent: its rows count as lost.
    void submit(const void* owner, pgs_row_batch&& batch);
    static constexpr std::size_t max_writers = 4;  // writers_for_this_machine() gives no more
    static constexpr std::size_t copy_batches_per_owner = max_writers;
    // What a log line calls a writer's connection.
    static constexpr const char* writer_connection = "A writer connection";
    // Waits until every batch of the owner is stored (or lost), then forgets the
    // owner; the refused rows come in record order.
    news wait(const void* owner);
    // The same without waiting for the batches still on their way.
    news collect(const void* owner);
    // Why the pool is lost, or empty.
    std::string lost() const;
    // The run ends (`why`): from now on no batch is sent, as when the pool is lost; the batches
    // on their way end as they do (wait() waits for them).
    void abandon(const std::string& why);
    // How many times a writer's connection broke, for every owner (read without the lock).
    std::uint64_t breaks_so_far() const noexcept { return m_breaks.load(std::memory_order_acquire); }
    // How many times a writer had news for some owner (a batch stored, rows refused, a batch
    // not stored), for every owner: a caller that saw the same count before has nothing to
    // collect (read without the lock).
    std::uint64_t news_so_far() const noexcept { return m_news.load(std::memory_order_acquire); }

    // Writer threads worth having on this machine: none on a single core (the
    // run's thread stores its own batches, in order), otherwise half the
    // cores, at most 4.
    static unsigned writers_for_this_machine();
    // The writer threads running.
    std::size_t size() const noexcept { return m_threads.size(); }

private:
    struct job {
        const void* owner;
        pgs_row_batch batch;
    };
    struct owner_state {
        std::size_t in_flight = 0;
        std::vector<pgs_rejected_row> rejected;
        std::uint64_t rows_lost = 0;
        std::multiset<std::uint64_t> unsettled;  // the first record of each batch queued or on its way
    };
    void writer_main(std::unique_ptr<pgs_connection> conn);
    // Stores the batch, reconnecting and sending it again once when the
    // connection breaks; false when that failed too (`why` says why).
    bool store(std::unique_ptr<pgs_connection>& conn, pgs_row_batch& batch, std::vector<pgs_rejected_row>& rejected,
               std::string& why);
    news take(std::map<const void*, owner_state>::iterator it, bool forget);

    std::string m_conninfo;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<job> m_queue;
    std::size_t m_queued_bytes = 0;
    std::map<const void*, owner_state> m_owners;
    bool m_stop = false;
    std::string m_lost;  // set once, when a batch could not be stored for a broken connection
    std::size_t m_max_queued;
    std::atomic<std::uint64_t> m_news{0};  // see news_so_far (raised under m_mutex)
    std::atomic<std::uint64_t> m_breaks{0};  // see breaks_so_far
    std::vector<std::thread> m_threads;
};
