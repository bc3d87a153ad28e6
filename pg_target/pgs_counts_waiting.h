#pragma once
// What a row brings that a run reports (values replaced as they were read, NULLs written into
// watched columns, texts written with '?' for U+0000) counts once the row is stored. A live row
// waits in its batch until the server has it, and a row the server refuses brings nothing: its
// counts wait here, in record order, until every row up to it is settled (stored or refused),
// so the numbers and the first value a report names are those of the rows that arrived.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "pg_target/pgs_exception.h"

template <class Counts>
class pgs_counts_waiting {
public:
    // The counts of the row numbered `record` (the sink's record numbers, which rows come in).
    // `refusable` false: counts that stand whatever becomes of that row (of a row passed over
    // after it), counted in their turn.
    void add(std::uint64_t record, Counts counts, bool refusable = true)
    {
        m_waiting.push_back({record, refusable, std::move(counts)});
    }

    // Rows the destination refused (or whose fate is not known): their counts never count.
    void refused(const std::vector<pgs_rejected_row>& rows)
    {
        // Rows added later have higher numbers than any row refused now.
        if (m_waiting.empty()) return;
        for (const pgs_rejected_row& r : rows)
            m_refused.emplace_back(r.record_number, r.record_number + std::max<std::uint64_t>(r.rows, 1));
    }

    // Counts (`count(Counts&)`) what waits for the rows numbered below `below`, in order, but
    // for the rows refused.
    template <class Count>
    void settle(std::uint64_t below, Count&& count)
    {
        while (!m_waiting.empty() && m_waiting.front().record < below) {
            entry& e = m_waiting.front();
            if (!e.refusable || !is_refused(e.record)) count(e.counts);
            m_waiting.pop_front();
        }
        if (m_waiting.empty()) {
            m_refused.clear();
            return;
        }
        const std::uint64_t next = m_waiting.front().record;
        m_refused.erase(std::remove_if(m_refused.begin(), m_refused.end(),
                                       [next](const std::pair<std::uint64_t, std::uint64_t>& r) { return r.second <= next; }),
                        m_refused.end());
    }

    bool empty() const noexcept { return m_waiting.empty(); }

private:
    struct entry {
        std::uint64_t record;
        bool refusable;
        Counts counts;
    };

    bool is_refused(std::uint64_t record) const noexcept
    {
        return std::any_of(m_refused.begin(), m_refused.end(),
                           [record](const std::pair<std::uint64_t, std::uint64_t>& r) {
                               return record >= r.first && record < r.second;
                           });
    }

    std::deque<entry> m_waiting;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_refused;  // [first, end) of rows refused
};
