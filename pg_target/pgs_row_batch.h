#pragma once
// A batch of rows ready for the server, already in its wire form (COPY lines or
// INSERT value lists), and the one way it is stored: one transaction; when the
// server refuses it, the batch is rolled back and replayed in smaller pieces
// under savepoints, in row order, so the rows stored are those a transaction
// per row would have stored and only the refused rows are left out.
//
// The client library stays out of this header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pg_target/pgs_exception.h"

class pgs_connection;

struct pgs_row_batch {
    bool inserts = false;    // INSERT value lists "(...)" rather than COPY lines
    std::string table_sql;   // COPY: the table, "schema"."table"
    std::string prefix;      // INSERT: the text before the value lists ("INSERT INTO t(a, b) VALUES ")
    std::string suffix;      // INSERT: the text after them (" on conflict do nothing")
    // INSERT: when the server finds no unique index for the conflict clause
    // (SQLSTATE 42P10), the batch is sent once more with this suffix instead.
    bool has_fallback = false;
    std::string fallback_suffix;
    bool fell_back = false;  // set when the fallback was used

    // COPY: the rows one after the other, each line ending in '\n'. INSERT: the
    // statement without its suffix, prefix and value lists joined by ", ", so
    // the whole batch is sent from here without being joined again.
    std::string text;
    std::vector<std::size_t> ends;       // end offset of each row in text
    std::vector<std::uint64_t> records;  // record number of each row

    // Large values handed over whole rather than copied into text, in row order.
    // COPY: each stands before the byte of text at its offset (inside its row's range: a row's
    // line ends after them). A piece is a text already escaped for the line, or a byte array
    // whose COPY field (\\x and two hexadecimal digits a byte) is made while it is sent.
    // INSERT: each is a parameter of the statement; text holds its placeholder "$n" at the
    // piece's offset, n counting the batch's pieces from 1. A text goes as a text parameter
    // (typed by the column it fills, as a quoted literal would be), a byte array as a bytea
    // parameter in binary form.
    // A piece may also stand where the reader read it (lent): then `lent` are its bytes, valid
    // while `lease` is held (a lent text is followed by a zero byte there).
    struct piece {
        std::size_t at;
        std::string text;
        std::vector<std::uint8_t> bytes;
        bool binary = false;  // the value is bytes, not text
        std::string_view lent;
        std::shared_ptr<const void> lease;
        std::string_view view() const noexcept
        {
            if (lease) return lent;
            if (binary) return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
            return text;
        }
        // The bytes it takes on the wire.
        std::size_t wire_size(bool inserts) const noexcept
        {
            return binary && !inserts ? 3 + 2 * view().size() : view().size();
        }
    };
    std::vector<piece> pieces;
    std::size_t piece_bytes = 0;  // the bytes of the pieces on the wire

    bool empty() const noexcept { return ends.empty(); }
    std::size_t rows() const noexcept { return ends.size(); }
    // The bytes of the rows, pieces included.
    std::size_t bytes() const noexcept { return text.size() + piece_bytes; }
    // A value of the row being written, at the end of text; an INSERT batch gets its
    // placeholder there.
    void add_piece(std::string value) { push_piece({text.size(), std::move(value), {}, false, {}, {}}); }
    void add_piece(std::vector<std::uint8_t> value) { push_piece({text.size(), std::string(), std::move(value), true, {}, {}}); }
    // The same for a value the reader lends (a text followed by a zero byte, or bytes): the
    // batch holds the lease until its rows are cleared, and must go on its way at once (the
    // reader reads no further row before the lease is back).
    void add_lent_piece(std::string_view value, bool is_binary, std::shared_ptr<const void> lease)
    {
        push_piece({text.size(), std::string(), {}, is_binary, value, std::move(lease)});
    }
    bool holds_lent() const noexcept
    {
        for (const piece& p : pieces)
            if (p.lease) return true;
        return false;
    }
    // The lent pieces take copies of their bytes and give their leases back (a batch that
    // stays with the reader's thread after all).
    void keep_lent_pieces()
    {
        for (piece& p : pieces) {
            if (!p.lease) continue;
            if (p.binary)
                p.bytes.assign(p.lent.begin(), p.lent.end());
            else
                p.text.assign(p.lent);
            p.lent = {};
            p.lease.reset();
        }
    }
    // Takes text from `size` on out again, with the pieces that stand there.
    void cut_to(std::size_t size)
    {
        text.resize(size);
        while (!pieces.empty() && pieces.back().at >= size) {
            piece_bytes -= pieces.back().wire_size(inserts);
            pieces.pop_back();
        }
    }
    std::size_t begin_of(std::size_t i) const noexcept
    {
        if (i == 0) return inserts ? prefix.size() : 0;
        return ends[i - 1] + (inserts ? 2 : 0);
    }
    // Before a row is written at the end of text: what a row written before
    // and not ended (it failed half way) is taken out, and an INSERT batch
    // gets its prefix or the separator.
    void start_row()
    {
        if (!inserts) {
            cut_to(ends.empty() ? 0 : ends.back());
        } else if (ends.empty()) {
            cut_to(0);
            text.assign(prefix);
        } else {
            cut_to(ends.back());
            text += ", ";
        }
    }
    // Ends the row written at the end of text since start_row().
    void end_row(std::uint64_t record_number)
    {
        ends.push_back(text.size());
        records.push_back(record_number);
    }
    // Row i of `from` (an INSERT batch of the same statement form) as the next row here: its
    // value list, with copies of its pieces numbered as this batch numbers them.
    void append_row_of(const pgs_row_batch& from, std::size_t i)
    {
        start_row();
        const std::size_t end = from.ends[i];
        std::size_t at = from.begin_of(i);
        auto p = std::lower_bound(from.pieces.begin(), from.pieces.end(), at,
                                  [](const piece& x, std::size_t offset) { return x.at < offset; });
        for (; p != from.pieces.end() && p->at < end; ++p) {
            text.append(from.text, at, p->at - at);
            const std::string_view v = p->view();
            if (p->binary)
                add_piece(std::vector<std::uint8_t>(v.begin(), v.end()));
            else
                add_piece(std::string(v));
            // Past the placeholder `from` gave it.
            at = p->at + 1 + std::to_string(std::size_t(p - from.pieces.begin()) + 1).size();
        }
        text.append(from.text, at, end - at);
        end_row(from.records[i]);
    }
    // Keeps the first n rows, forgets those after them.
    void keep_rows(std::size_t n)
    {
        if (n >= rows()) return;
        if (n == 0) {
            clear_rows();
            return;
        }
        cut_to(ends[n - 1]);
        ends.resize(n);
        records.resize(n);
    }
    // Forgets the rows (the statement form stays).
    void clear_rows() noexcept
    {
        text.clear();
        pieces.clear();
        piece_bytes = 0;
        ends.clear();
        records.clear();
    }

private:
    void push_piece(piece p)
    {
        if (inserts) {
            text += '$';
            text += std::to_string(pieces.size() + 1);
        }
        piece_bytes += p.wire_size(inserts);
        pieces.push_back(std::move(p));
    }
};

// Rows a merge holds back: refused by a foreign key (SQLSTATE 23503) while the row they refer to
// may still come among the table's later rows (a key of the table to itself). `rows` keeps them
// in INSERT form, `refusals` the refusal of each, in the same order.
struct pgs_held_rows {
    pgs_row_batch rows;
    std::vector<pgs_rejected_row> refusals;
    std::wstring table;  // the table as its refusals are reported (held for tables after it)
    bool empty() const noexcept { return rows.empty(); }
    // Takes the statement form of `b` where none is held yet; false when `b` has another form
    // (its rows are not held).
    bool takes_form_of(const pgs_row_batch& b)
    {
        if (!b.inserts) return false;
        if (rows.empty()) {
            rows.inserts = true;
            rows.prefix = b.prefix;
            rows.suffix = b.suffix;
            rows.has_fallback = false;
            return true;
        }
        return rows.prefix == b.prefix && rows.suffix == b.suffix;
    }
    void keep(std::size_t n)
    {
        rows.keep_rows(n);
        if (refusals.size() > n) refusals.resize(n);
    }
    // The rows in record order (a replay against their order holds them back in another).
    void sort_by_record()
    {
        if (std::is_sorted(rows.records.begin(), rows.records.end())) return;
        std::vector<std::size_t> order(rows.rows());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return rows.records[a] < rows.records[b]; });
        pgs_held_rows sorted;
        sorted.table = table;
        sorted.takes_form_of(rows);
        for (std::size_t i : order) {
            sorted.rows.append_row_of(rows, i);
            sorted.refusals.push_back(refusals[i]);
        }
        *this = std::move(sorted);
    }
};

// Stores the batch on the connection (an open batch there committed first) in one transaction and
// clears its rows. Refused rows are appended to `rejected`; when the commit
// fails every row of it is. When the connection breaks before COMMIT nothing of
// the batch is stored: pgs_connection_lost_exception is thrown and the rows
// stay in the batch, to be sent again on another connection. When it breaks
// during COMMIT, a new connection asks the server what became of the batch's
// transaction (its id taken when it began): committed, the rows are stored;
// aborted, as a break before COMMIT. Only when that cannot be known (no server
// to ask, one before PostgreSQL 10, the transaction still open) is the batch one
// entry in `rejected` (in_doubt), under its first record, and the rows cleared.
// With `held`, an INSERT row a foreign key refused alone (SQLSTATE 23503) goes there instead of
// into `rejected`, to be sent again once the rows after it are stored. `backwards`: the replay
// sends the later half of a refused piece first (refusals are then not in record order).
void pgs_store_batch(pgs_connection& connection, pgs_row_batch& batch, std::vector<pgs_rejected_row>& rejected,
                     pgs_held_rows* held = nullptr, bool backwards = false);

// Sends the rows held back (`sets`, one per table) again, pass after pass, until a pass stores
// none: first all of them in one statement (the INSERT of each table but the last in WITH), so
// rows that refer to each other in a circle go in together, then each table's as a refused
// batch is replayed (pgs_store_batch, in the rows' order and against it by turns), holding back
// again what a foreign key refuses. Refusals
// of another kind go to their set's entry of `refused` at once. With `keep_rest`, the rows
// still held stay in `sets`; otherwise they join `refused`, each with the refusal it met last.
// A broken connection throws pgs_connection_lost_exception (what stays in `sets` was not stored).
void pgs_retry_held(pgs_connection& connection, std::vector<pgs_held_rows>& sets,
                    std::vector<std::vector<pgs_rejected_row>>& refused, bool keep_rest);

// The server's message without the COPY context line (which names a line of a
// replayed piece rather than the record) and without the "ERROR:  " head.
std::string pgs_row_error_text(const char* what);
