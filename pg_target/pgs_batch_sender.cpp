#include "pg_target/pgs_batch_sender.h"

#include <algorithm>
#include <iterator>

#include "TK/tk_log.h"
#include "pg_target/pgs_database.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_writer_pool.h"

void pgs_batch_sender::release_connection() noexcept
{
    if (m_owned_conn) m_owned_conn->clear_batch_owner(this);
    m_owned_conn = nullptr;
}

// Whatever else wants the main connection lets these rows go first.
void pgs_batch_sender::claim_connection()
{
    pgs_connection& c = m_db.connection();
    if (c.batch_owner() == this) return;
    c.make_room();
    c.set_batch_owner(this);
    m_owned_conn = &c;
}

void pgs_batch_sender::add_rejected(std::vector<pgs_rejected_row> rows)
{
    m_rejected.insert(m_rejected.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

void pgs_batch_sender::count_null_key_refusals(std::size_t first) noexcept
{
    if (m_null_key_rows.empty()) return;
    for (std::size_t i = first; i < m_rejected.size(); ++i) {
        const std::uint64_t from = m_rejected[i].record_number;
        const auto b = std::lower_bound(m_null_key_rows.begin(), m_null_key_rows.end(), from);
        const auto e = std::lower_bound(b, m_null_key_rows.end(), from + m_rejected[i].rows);
        m_null_key_rows_not_stored += std::uint64_t(e - b);
    }
    m_null_key_rows.clear();
}

void pgs_batch_sender::take(pgs_writer_pool_news&& news)
{
    add_rejected(std::move(news.rejected));
    m_pool_settled_below = news.settled_below;
    m_rows_lost += news.rows_lost;
    if (m_lost.empty() && !news.lost.empty()) m_lost = news.lost;
    if (const std::uint64_t breaks = m_pool->breaks_so_far(); breaks != m_breaks_seen) {
        m_breaks_seen = breaks;
        m_writer_broke = true;
    }
}

void pgs_batch_sender::abandon_writers(const std::string& why)
{
    if (m_pool) m_pool->abandon(why);
    if (m_lost.empty()) m_lost = why;
}

void pgs_batch_sender::collect()
{
    // Asked for every row: the pool's lock only when a writer had news since the last look.
    if (!m_pool) return;
    const std::uint64_t news = m_pool->news_so_far();
    if (news == m_news_seen) return;
    m_news_seen = news;
    take(m_pool->collect(this));
}

pgs_row_batch& pgs_batch_sender::batch_for_copy(const std::string& table_sql, std::size_t room)
{
    pgs_row_batch& b = m_pending;
    // INSERT rows written before this one are stored first.
    if (b.inserts && !b.empty()) commit();
    if (b.empty()) {
        b.inserts = false;
        b.table_sql = table_sql;
        // The whole batch's room at once, not grown (and copied) by doubling row after row.
        b.text.reserve(room);
    }
    return b;
}

pgs_row_batch& pgs_batch_sender::batch_for_insert(const std::string& prefix, const std::string& suffix)
{
    pgs_row_batch& b = m_pending;
    // Pending COPY rows, or INSERT rows written for another statement form, are stored first.
    if (!b.empty() && (!b.inserts || b.prefix != prefix || b.suffix != suffix)) commit();
    if (b.empty()) {
        b.inserts = true;
        b.prefix = prefix;
        b.suffix = suffix;
        b.has_fallback = !suffix.empty() && !m_key_unusable;
        b.fallback_suffix.clear();
        b.fell_back = false;
    }
    return b;
}

void pgs_batch_sender::row_added(std::size_t max_rows, std::size_t max_bytes, bool may_use_writers)
{
    if (m_pending.rows() == 1) claim_connection();
    // A value lent by the reader goes on its way with its row (the reader waits for it).
    if (m_pending.rows() >= max_rows || m_pending.bytes() >= max_bytes || m_pending.holds_lent()) {
        tk_write_log(2, "Right before commit");
        hand_on(may_use_writers);
    }
}

void pgs_batch_sender::hand_on(bool may_use_writers)
{
    if (m_pending.empty()) return;
    release_connection();
    if (!m_pool && may_use_writers) m_pool = m_db.writer_pool();
    if (m_pool) {
        // The next batch keeps the statement form, not the rows.
        pgs_row_batch next;
        next.inserts = m_pending.inserts;
        next.table_sql = m_pending.table_sql;
        next.prefix = m_pending.prefix;
        next.suffix = m_pending.suffix;
        // A batch made of large values handed over holds little text in the room reserved for a
        // batch of small rows: it waits in the queue without that room.
        if (m_pending.text.capacity() > 2 * m_pending.text.size() + 64 * 1024) m_pending.text.shrink_to_fit();
        submit_pending();
        m_pending = std::move(next);
        m_pending.clear_rows();
        m_null_key_rows.clear();  // a table with a key keeps its batches here
        return;
    }
    store_here();
}

void pgs_batch_sender::store_here()
{
    release_connection();
    if (before_store) before_store();
    const std::size_t refused_before = m_rejected.size();
    const std::size_t held_before = m_held.rows.rows();
    try {
        pgs_store_batch(m_db.connection(), m_pending, m_rejected, m_holds ? &m_held : nullptr);
    } catch (const pgs_connection_lost_exception& e) {
        // The run's own connection: not opened again here, the run ends.
        if (m_lost.empty()) m_lost = e.what();
        m_rows_lost += m_pending.rows();
        m_pending.clear_rows();
        m_null_key_rows_not_stored += m_null_key_rows.size();
        m_null_key_rows.clear();
        return;
    }
    // Rows held back with NULL in the key are counted with their final fate.
    for (std::size_t i = held_before; i < m_held.rows.rows() && !m_null_key_rows.empty(); ++i)
        if (std::binary_search(m_null_key_rows.begin(), m_null_key_rows.end(), m_held.rows.records[i]))
            m_held_null_key_rows.push_back(m_held.rows.records[i]);
    count_null_key_refusals(refused_before);
    if (m_pending.fell_back && !m_key_unusable) {
        m_key_unusable = true;
        if (on_key_unusable) on_key_unusable();
    }
}

void pgs_batch_sender::submit_pending()
{
    if (!m_pending.records.empty()) m_pool_settled_below = std::min(m_pool_settled_below, m_pending.records.front());
    m_pool->submit(this, std::move(m_pending));
}

void pgs_batch_sender::retry_held(const std::wstring& table, std::vector<pgs_held_rows>* circle, bool closes)
{
    if (!m_lost.empty()) return;
    const bool passes_on = circle && !closes;
    std::vector<pgs_held_rows> sets;
    if (circle && closes) sets = std::exchange(*circle, {});
    if (sets.empty() && m_held.empty()) return;
    const std::size_t own = sets.size();
    sets.push_back(std::exchange(m_held, pgs_held_rows()));
    sets[own].table = table;
    release_connection();
    if (before_store) before_store();
    std::vector<std::vector<pgs_rejected_row>> refused;
    try {
        pgs_retry_held(m_db.connection(), sets, refused, passes_on);
    } catch (const pgs_connection_lost_exception& e) {
        // The run's own connection: not opened again here, the run ends.
        if (m_lost.empty()) m_lost = e.what();
        m_rows_lost += sets[own].rows.rows();
        m_null_key_rows_not_stored += m_held_null_key_rows.size();
        m_held_null_key_rows.clear();
        return;
    }
    refused.resize(sets.size());
    // Rows of the tables before this one in its circle, refused for good: reported with their table.
    for (std::size_t k = 0; k < own; ++k)
        if (!refused[k].empty()) m_circle_refused.emplace_back(sets[k].table, std::move(refused[k]));
    std::vector<pgs_rejected_row>& mine = refused[own];
    for (const pgs_rejected_row& r : mine)
        if (std::binary_search(m_held_null_key_rows.begin(), m_held_null_key_rows.end(), r.record_number))
            ++m_null_key_rows_not_stored;
    m_held_null_key_rows.clear();
    add_rejected(std::move(mine));
    std::stable_sort(m_rejected.begin(), m_rejected.end(), [](const pgs_rejected_row& a, const pgs_rejected_row& b) {
        return a.record_number < b.record_number;
    });
    // The rows still held wait for the tables after this one in the circle.
    if (passes_on && !sets[own].empty()) circle->push_back(std::move(sets[own]));
}

std::uint64_t pgs_batch_sender::settled_below() const noexcept
{
    std::uint64_t below = m_pool_settled_below;
    // A row held back is not settled before it goes again.
    if (!m_held.empty())
        below = std::min(below, *std::min_element(m_held.rows.records.begin(), m_held.rows.records.end()));
    if (!m_pending.records.empty()) below = std::min(below, m_pending.records.front());
    // A refusal not taken yet: its row is not settled for the caller.
    for (const pgs_rejected_row& r : m_rejected) below = std::min(below, r.record_number);
    return below;
}

void pgs_batch_sender::commit()
{
    if (m_pool) {
        if (!m_pending.empty()) {
            release_connection();
            submit_pending();
            m_pending = pgs_row_batch();
            m_null_key_rows.clear();
        }
        take(m_pool->wait(this));
        // Refused rows in record order, whichever writer met them first.
        std::stable_sort(m_rejected.begin(), m_rejected.end(), [](const pgs_rejected_row& a, const pgs_rejected_row& b) {
            return a.record_number < b.record_number;
        });
        return;
    }
    store_here();
}

void pgs_batch_sender::commit_keep_errors() noexcept
{
    try {
        commit();
    } catch (const std::exception& e) {
        tk_write_log(3, "ERROR: %s", e.what());
    }
}

void pgs_batch_sender::abandon() noexcept
{
    if (!m_pending.empty())
        tk_write_log(3, "%llu rows were not stored: their table was not finished",
                     static_cast<unsigned long long>(m_pending.rows()));
    m_pending.clear_rows();
    m_null_key_rows_not_stored += m_null_key_rows.size() + m_held_null_key_rows.size();
    m_null_key_rows.clear();
    m_held_null_key_rows.clear();
    for (const auto& r : m_held.refusals)
        tk_write_log(3, "Record #%llu was not stored: its table was not finished (%s)",
                     static_cast<unsigned long long>(r.record_number), r.message.c_str());
    m_held = pgs_held_rows();
    release_connection();
    if (m_pool) {
        // The writers hold this sender's batches by its address: it must outlive them.
        take(m_pool->wait(this));
        m_pool = nullptr;
    }
    if (m_rows_lost)
        tk_write_log(3, "%llu rows were not stored: %s", static_cast<unsigned long long>(m_rows_lost), m_lost.c_str());
    for (const auto& r : m_rejected)
        tk_write_log(3, "Record #%llu rejected: %s", static_cast<unsigned long long>(r.record_number),
                     r.message.c_str());
    m_rejected.clear();
}

void pgs_batch_sender::close_batch_for_other_work() noexcept
{
    m_owned_conn = nullptr;
    commit_keep_errors();
}
