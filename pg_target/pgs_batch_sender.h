#pragma once
// The rows of one live recordset on their way to the server: the open batch
// (COPY lines or INSERT value lists), its hand-over when it is full, and the
// rows the server refused that were not reported yet.
//
// A full batch goes to the database's writer threads when the caller says the
// order in which batches land cannot matter; otherwise it is stored on the
// database's own connection (pgs_store_batch: one transaction, replayed in
// pieces when refused) before the next row is read. While a batch is open it
// holds the main connection: whatever else wants the connection lets it be
// committed first (pgs_batch_owner).
//
// pg_target only.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_row_batch.h"

class pgs_database;
class pgs_writer_pool;
struct pgs_writer_pool_news;

class pgs_batch_sender final : public pgs_batch_owner {
public:
    explicit pgs_batch_sender(pgs_database& database) : m_db(database) {}
    // Lets the connection go; an open batch is not stored (commit() first).
    ~pgs_batch_sender() { release_connection(); }
    pgs_batch_sender(const pgs_batch_sender&) = delete;
    pgs_batch_sender& operator=(const pgs_batch_sender&) = delete;

    // Runs before a batch is stored on the main connection: a transaction the
    // owner keeps open there (a reading cursor) must end first.
    std::function<void()> before_store;
    // Runs once, when the server matched no unique index to an INSERT batch's
    // conflict clause and the batch went with its fallback suffix.
    std::function<void()> on_key_unusable;

    // The open batch, ready for one more COPY line of the table `table_sql`: INSERT rows
    // written before are stored first; a new batch takes `room` bytes at once.
    pgs_row_batch& batch_for_copy(const std::string& table_sql, std::size_t room);
    // The open batch, ready for one more INSERT value list under `prefix` and `suffix`: rows
    // of another form are stored first. A batch with a suffix may go without it when the
    // server matches no unique index to it (unless that was found before).
    pgs_row_batch& batch_for_insert(const std::string& prefix, const std::string& suffix);
    // A row of the open batch holds NULL in the key a merge names (record numbers ascending).
    void note_null_key_row(std::uint64_t record_number) { m_null_key_rows.push_back(record_number); }
    // After a row was ended in the open batch: the first row of a batch claims the main
    // connection; a batch of `max_rows` rows or `max_bytes` bytes, or one that holds bytes the
    // reader lent, goes on its way: to a writer thread when `may_use_writers` (asked once; a
    // sender that has them keeps them), otherwise stored here.
    void row_added(std::size_t max_rows, std::size_t max_bytes, bool may_use_writers);
    // A row failed: the open batch keeps no lease on bytes the reader lent (the reader would
    // wait for it before its next row).
    void keep_lent_pieces() { m_pending.keep_lent_pieces(); }
    // An empty open batch that grew past `keep` bytes for a large row lets its room go.
    void release_room_over(std::size_t keep)
    {
        if (m_pending.empty() && m_pending.text.capacity() > keep) std::string().swap(m_pending.text);
    }

    // A row a foreign key refuses (SQLSTATE 23503) is held back rather than refused: the row it
    // refers to may be among the table's later rows (a key of the table to itself).
    // retry_held() sends the rows held again.
    void hold_key_refusals(bool on) noexcept { m_holds = on; }
    // After commit(): the rows held back go again (pgs_retry_held); those still refused are
    // refusals like any other. With `circle` (the rows that tables before this one in a circle
    // of tables held back): where `closes` (the circle's last table), they go again with these,
    // and their refusals for good wait in take_circle_refused(); otherwise the rows this table
    // still holds join them, unreported (`table` names them).
    void retry_held(const std::wstring& table, std::vector<pgs_held_rows>* circle = nullptr, bool closes = false);
    // The refusals for good of rows of the tables before this one in its circle, by table.
    std::vector<std::pair<std::wstring, std::vector<pgs_rejected_row>>> take_circle_refused() noexcept
    {
        return std::exchange(m_circle_refused, {});
    }

    // The refused rows not taken yet, in the order met (record order after commit()).
    bool has_rejected() const noexcept { return !m_rejected.empty(); }
    std::vector<pgs_rejected_row> take_rejected() noexcept { return std::exchange(m_rejected, {}); }
    // Why a connection that stores these rows broke for good (the writer threads' after their
    // one resend, or the main one), "" while none did; then nothing more is stored, and
    // take_rows_lost() gives the rows handed on that were not stored, once.
    const std::string& lost() const noexcept { return m_lost; }
    std::uint64_t take_rows_lost() noexcept { return std::exchange(m_rows_lost, 0); }
    // See on_key_unusable.
    bool key_unusable() const noexcept { return m_key_unusable; }
    // How many rows noted with NULL in their key the server refused or never got: those were
    // not appended.
    std::uint64_t null_key_rows_not_stored() const noexcept { return m_null_key_rows_not_stored; }
    // Every row whose record number is below this one is settled: stored, among the rows
    // refused that were taken (take_rejected), or lost. The largest number when no row waits.
    // Rows handed to the writer threads count as settled once collect() or commit() saw it.
    std::uint64_t settled_below() const noexcept;
    // Every row given so far is stored (or refused) when this returns; the
    // refused ones are in rejected, in record order.
    void commit();
    // The same, only logging a failure (the rows stay reported in rejected).
    void commit_keep_errors() noexcept;
    // Takes over the rows refused by writer threads so far (does not wait).
    void collect();
    // Whether a writer's connection broke since the last call (it was opened again): the run's
    // own connection may have gone with it.
    bool take_writer_broke() noexcept { return std::exchange(m_writer_broke, false); }
    // The run ends (`why`): the writer threads send no further batch (pgs_writer_pool::abandon);
    // the rows not stored count as lost.
    void abandon_writers(const std::string& why);
    // Drops the rows not handed on (nothing is sent) and waits for the batches
    // already with the writer threads, logging the rows they refused.
    void abandon() noexcept;

    void close_batch_for_other_work() noexcept override;

private:
    void claim_connection();
    void release_connection() noexcept;
    // The full batch is on its way (see row_added).
    void hand_on(bool may_use_writers);
    void store_here();
    void add_rejected(std::vector<pgs_rejected_row> rows);
    // After the pending rows were stored here: counts the NULL-key rows among those refused
    // from position first of rejected on.
    void count_null_key_refusals(std::size_t first) noexcept;
    void take(pgs_writer_pool_news&& news);
    // The open batch goes to the writer threads.
    void submit_pending();

    pgs_row_batch m_pending;                   // the rows not handed on yet
    bool m_holds = false;
    pgs_held_rows m_held;                      // rows a foreign key refused, to go again
    std::vector<std::uint64_t> m_held_null_key_rows;  // those of them with NULL in the merge key
    std::vector<std::pair<std::wstring, std::vector<pgs_rejected_row>>> m_circle_refused;
    std::vector<pgs_rejected_row> m_rejected;  // refused rows not taken yet
    bool m_key_unusable = false;
    std::string m_lost;
    std::uint64_t m_rows_lost = 0;
    // The record numbers of pending rows with NULL in the key a merge names (in order).
    std::vector<std::uint64_t> m_null_key_rows;
    std::uint64_t m_null_key_rows_not_stored = 0;

    pgs_database& m_db;
    pgs_connection* m_owned_conn = nullptr;  // where this is the batch owner
    pgs_writer_pool* m_pool = nullptr;       // batches handed to writer threads
    std::uint64_t m_news_seen = 0;           // the pool's news count at the last collect()
    std::uint64_t m_pool_settled_below = UINT64_MAX;  // as the pool said at the last look
    std::uint64_t m_breaks_seen = 0;         // the pool's break count at the last look
    bool m_writer_broke = false;
};
