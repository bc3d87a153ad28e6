#pragma once
// What a row brings that a run reports (values replaced as they were read, NULLs written into
// watched columns, texts written with '?' for U+0000) counts once the row is stored. A live row
// waits in its batch until the server has it, and a row the server refuses brings nothing: its
// values wait here, under a key (a column and what became of its value), until every row up to
// theirs is settled (stored or refused), so the numbers and the first value a report names are
// those of the rows that arrived. A value waits as its row's number alone (its text only while
// no value of its key has arrived): rows stream, however many of them hold such values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pg_target/pgs_exception.h"

class pgs_counts_waiting {
public:
    // A value of the row numbered `record` (the sink's record numbers, which rows come in)
    // under `key` (small: keys index a table); `text` is what a report names as the first such
    // value. `refusable` false: a value that counts whatever becomes of that row (of a row
    // passed over after it), in its turn.
    void add(std::uint64_t record, std::size_t key, std::string_view text, bool refusable = true)
    {
        if (m_keys.size() <= key) m_keys.resize(key + 1);
        waiting_key& k = m_keys[key];
        const std::uint64_t entry = refusable ? record : record | unrefusable;
        if (k.head == k.records.size()) m_active.push_back(key);
        k.records.push_back(entry);
        if (!k.counted && k.texts.size() < max_texts) k.texts.emplace_back(entry, text);
        if (m_waiting++ == 0) m_next = record;
    }

    // Rows the destination refused (or whose fate is not known): their values never count.
    void refused(const std::vector<pgs_rejected_row>& rows)
    {
        // Rows added later have higher numbers than any row refused now.
        if (m_waiting == 0) return;
        for (const pgs_rejected_row& r : rows)
            m_refused.emplace_back(r.record_number, r.record_number + std::max<std::uint64_t>(r.rows, 1));
    }

    // Counts what waits for the rows numbered below `below` but for the rows refused: for each
    // key with values that arrived, `count(key, n, first)`, `first` the text of the first of
    // them when none of the key arrived before (else null).
    template <class Count>
    void settle(std::uint64_t below, Count&& count)
    {
        // Nothing settled since the last call: no value to look at.
        if (m_waiting == 0 || below <= m_next) return;
        std::uint64_t next = UINT64_MAX;  // the first row still waiting
        std::size_t still = 0;            // keys still waiting, moved to the front of m_active
        for (const std::size_t key : m_active) {
            waiting_key& k = m_keys[key];
            std::uint64_t n = 0;
            const std::string* first = nullptr;
            while (k.head < k.records.size() && (k.records[k.head] & ~unrefusable) < below) {
                const std::uint64_t entry = k.records[k.head++];
                const std::uint64_t record = entry & ~unrefusable;
                --m_waiting;
                if ((entry & unrefusable) == 0 && is_refused(record)) continue;
                ++n;
                if (!k.counted && !first) first = text_of(k, entry);
            }
            if (n != 0) {
                count(key, n, first);
                if (!k.counted) {
                    k.counted = true;
                    k.texts.clear();
                    k.texts.shrink_to_fit();
                }
            }
            if (k.head == k.records.size()) {
                k.records.clear();
                k.head = 0;
            } else {
                m_active[still++] = key;
                next = std::min(next, k.records[k.head] & ~unrefusable);
                // The counted front goes once it is the larger part.
                if (k.head > 4096 && k.head * 2 > k.records.size()) {
                    k.records.erase(k.records.begin(), k.records.begin() + std::ptrdiff_t(k.head));
                    k.head = 0;
                }
            }
        }
        m_active.resize(still);
        m_next = next;
        m_refused.erase(std::remove_if(m_refused.begin(), m_refused.end(),
                                       [next](const std::pair<std::uint64_t, std::uint64_t>& r) { return r.second <= next; }),
                        m_refused.end());
    }

    bool empty() const noexcept { return m_waiting == 0; }

private:
    static constexpr std::uint64_t unrefusable = std::uint64_t(1) << 63;
    // Texts kept for a key with none arrived yet: the first of its values that arrives is among
    // them unless as many of its rows before it were refused.
    static constexpr std::size_t max_texts = 256;

    struct waiting_key {
        std::vector<std::uint64_t> records;  // ascending; the unrefusable bit marks such values
        std::size_t head = 0;                // the first still waiting
        bool counted = false;                // a value of the key arrived
        std::vector<std::pair<std::uint64_t, std::string>> texts;  // by entry, while none counted
    };

    static const std::string* text_of(const waiting_key& k, std::uint64_t entry)
    {
        for (const auto& [e, text] : k.texts)
            if (e == entry) return &text;
        return nullptr;
    }

    bool is_refused(std::uint64_t record) const noexcept
    {
        return std::any_of(m_refused.begin(), m_refused.end(),
                           [record](const std::pair<std::uint64_t, std::uint64_t>& r) {
                               return record >= r.first && record < r.second;
                           });
    }

    std::vector<waiting_key> m_keys;
    std::vector<std::size_t> m_active;  // the keys with values waiting
    std::size_t m_waiting = 0;
    std::uint64_t m_next = 0;  // no waiting row has a lower number
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_refused;  // [first, end) of rows refused
};
