#include "pg_target/pgs_row_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "TK/tk_log.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_failure_class.h"
#include "pg_target/pgs_quote.h"

#include <libpq-fe.h>
#include <pqxx/largeobject>

std::string pgs_row_error_text(const char* what)
{
    std::string text = what ? what : "";
    auto ctx = text.find("\nCONTEXT:");
    if (ctx != std::string::npos) text.erase(ctx);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.rfind("ERROR:  ", 0) == 0) text.erase(0, 8);
    return text;
}

namespace {

// A batch goes to the client library itself, not through the wrapper: the
// wrapper copies every statement it runs (twice in this version) and takes
// COPY data a line at a time, so one large value would be held several times
// over. The statements still run in the wrapper's transactions; a failure is
// thrown as the wrapper's own exceptions, so the callers tell refusals and
// broken connections apart as for any statement.
struct raw_connection_of {
    static PGconn* get(const pqxx::dbtransaction& t) { return pgs_raw_connection(t); }
};

// COPY data goes out in pieces of this size: the client library's send
// buffer stays at about one piece whatever the size of the rows.
constexpr std::size_t copy_piece = 256 * 1024;

[[noreturn]] void throw_failure(PGconn* c, PGresult* r, std::string_view statement)
{
    std::string message = r ? PQresultErrorMessage(r) : "";
    if (message.empty()) message = PQerrorMessage(c);
    const char* field = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string state = field ? field : "";
    if (r) PQclear(r);
    if (PQstatus(c) != CONNECTION_OK) throw pqxx::broken_connection(message);
    // The statement is named by its head only: it may hold megabytes of rows.
    std::string head(statement.substr(0, 200));
    if (statement.size() > head.size()) head += "...";
    throw pqxx::sql_error(message, head, state.empty() ? nullptr : state.c_str());
}

// Reads every result of the statement sent last; the first failure is thrown.
void finish_results(PGconn* c, std::string_view statement)
{
    PGresult* failed = nullptr;
    while (PGresult* r = PQgetResult(c)) {
        const ExecStatusType st = PQresultStatus(r);
        if (!failed && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            failed = r;
        else
            PQclear(r);
    }
    if (failed) throw_failure(c, failed, statement);
    if (PQstatus(c) != CONNECTION_OK) throw_failure(c, nullptr, statement);
}

void run_statement(PGconn* c, const char* statement, std::size_t length = 0)
{
    if (!length) length = std::strlen(statement);
    if (!PQsendQuery(c, statement)) throw_failure(c, nullptr, std::string_view(statement, length));
    finish_results(c, std::string_view(statement, length));
}

// The id of the transaction open on the connection (txid_current()), by which a new connection
// can ask what became of it when its COMMIT loses its answer; 0 where the server cannot be asked
// that (txid_status came with PostgreSQL 10).
std::int64_t current_transaction_id(PGconn* c)
{
    if (PQserverVersion(c) < 100000) return 0;
    static constexpr std::string_view statement = "SELECT txid_current()";
    if (!PQsendQuery(c, statement.data())) throw_failure(c, nullptr, statement);
    std::int64_t id = 0;
    PGresult* failed = nullptr;
    while (PGresult* r = PQgetResult(c)) {
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQnfields(r) == 1) {
            id = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
        } else if (!failed) {
            failed = r;
            continue;
        }
        PQclear(r);
    }
    if (failed) throw_failure(c, failed, statement);
    if (PQstatus(c) != CONNECTION_OK) throw_failure(c, nullptr, statement);
    return id;
}

// The statement with the values of its placeholders $1, $2, ... (a batch's pieces [first,
// last)): a text goes in text form and takes the type its place gives it, as a quoted literal
// would; a byte array goes in binary form as a bytea. The client library copies them once
// into what it sends; the statement itself holds only the placeholders.
void run_with_parameters(PGconn* c, const char* statement, std::size_t length,
                         std::vector<pgs_row_batch::piece>::const_iterator first,
                         std::vector<pgs_row_batch::piece>::const_iterator last)
{
    if (first == last) {
        run_statement(c, statement, length);
        return;
    }
    const std::size_t n = std::size_t(last - first);
    std::vector<Oid> types(n, 0);
    std::vector<const char*> values(n);
    std::vector<int> lengths(n), formats(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const pgs_row_batch::piece& p = first[std::ptrdiff_t(i)];
        const std::string_view v = p.view();
        if (p.binary) {
            types[i] = 17;  // bytea
            formats[i] = 1;
        }
        values[i] = v.data();  // text form: read up to its terminating zero, which follows it
        lengths[i] = int(v.size());
    }
    if (!PQsendQueryParams(c, statement, int(n), types.data(), values.data(), lengths.data(), formats.data(), 0))
        throw_failure(c, nullptr, std::string_view(statement, length));
    finish_results(c, std::string_view(statement, length));
}

void put_copy_data(PGconn* c, std::string_view data, const std::string& command)
{
    for (std::size_t at = 0; at < data.size(); at += copy_piece) {
        const std::size_t n = std::min(copy_piece, data.size() - at);
        if (PQputCopyData(c, data.data() + at, int(n)) != 1) throw_failure(c, nullptr, command);
    }
}

// A byte array's COPY field, \\x and two hexadecimal digits a byte, made a piece at a time.
void put_copy_bytea(PGconn* c, std::string_view value, const std::string& command)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(value.data());
    const std::size_t size = value.size();
    std::string chunk = "\\\\x";
    chunk.reserve(copy_piece + 3);
    const std::size_t step = copy_piece / 2;
    for (std::size_t at = 0; at < size; at += step) {
        pgs_append_hex(chunk, data + at, std::min(step, size - at));
        put_copy_data(c, chunk, command);
        chunk.clear();
    }
    if (!chunk.empty()) put_copy_data(c, chunk, command);
}

// The COPY rows whose text is [begin, end) of the batch's text, with the pieces standing there.
void copy_in(PGconn* c, const pgs_row_batch& b, std::size_t begin, std::size_t end)
{
    const std::string command = "COPY " + b.table_sql + " FROM STDIN";
    if (!PQsendQuery(c, command.c_str())) throw_failure(c, nullptr, command);
    PGresult* r = PQgetResult(c);
    if (PQresultStatus(r) != PGRES_COPY_IN) {
        while (PGresult* more = PQgetResult(c)) PQclear(more);
        throw_failure(c, r, command);
    }
    PQclear(r);
    const std::string_view text(b.text);
    auto p = std::lower_bound(b.pieces.begin(), b.pieces.end(), begin,
                              [](const pgs_row_batch::piece& x, std::size_t at) { return x.at < at; });
    std::size_t at = begin;
    for (; p != b.pieces.end() && p->at < end; ++p) {
        put_copy_data(c, text.substr(at, p->at - at), command);
        if (p->binary)
            put_copy_bytea(c, p->view(), command);
        else
            put_copy_data(c, p->view(), command);
        at = p->at;
    }
    put_copy_data(c, text.substr(at, end - at), command);
    if (PQputCopyEnd(c, nullptr) != 1) throw_failure(c, nullptr, command);
    finish_results(c, command);
}

class batch_sender {
public:
    batch_sender(pgs_row_batch& b, std::vector<pgs_rejected_row>& rejected, pgs_held_rows* held, bool backwards)
        : m_b(b), m_rejected(rejected), m_held(held), m_backwards(backwards)
    {
    }

    // The rows [lo, hi) in one statement (INSERT) or one COPY.
    void send(pqxx::dbtransaction& t, std::size_t lo, std::size_t hi)
    {
        PGconn* c = raw_connection_of::get(t);
        const std::size_t b = m_b.begin_of(lo);
        const std::size_t e = m_b.ends[hi - 1];
        if (!m_b.inserts) {
            copy_in(c, m_b, b, e);
            return;
        }
        if (lo == 0 && hi == m_b.rows()) {
            // The whole batch: its text is the statement once the suffix is on.
            m_b.text += m_b.suffix;
            try {
                run_with_parameters(c, m_b.text.c_str(), m_b.text.size(), m_b.pieces.begin(), m_b.pieces.end());
            } catch (...) {
                m_b.text.resize(e);
                throw;
            }
            m_b.text.resize(e);
            return;
        }
        // Some of its rows: their parameters are numbered from $1 again.
        const auto first = std::lower_bound(m_b.pieces.begin(), m_b.pieces.end(), b,
                                            [](const pgs_row_batch::piece& x, std::size_t at) { return x.at < at; });
        auto last = first;
        m_statement = m_b.prefix;
        std::size_t at = b;
        for (; last != m_b.pieces.end() && last->at < e; ++last) {
            m_statement.append(m_b.text, at, last->at - at);
            m_statement += '$';
            m_statement += std::to_string(last - first + 1);
            // Past the placeholder the batch gave it.
            at = last->at + 1 + std::to_string(last - m_b.pieces.begin() + 1).size();
        }
        m_statement.append(m_b.text, at, e - at);
        m_statement += m_b.suffix;
        run_with_parameters(c, m_statement.c_str(), m_statement.size(), first, last);
    }

    // The rows [lo, hi) under one savepoint; on refusal split in halves until
    // the refused rows are single rows. The halves go in row order.
    void replay_range(pqxx::work& w, std::size_t lo, std::size_t hi)
    {
        // The savepoint is the server's own: the statements go around the
        // wrapper, which would only send its savepoint with a statement of its own.
        PGconn* c = raw_connection_of::get(w);
        try {
            run_statement(c, "SAVEPOINT copy_rows");
            send(w, lo, hi);
            run_statement(c, "RELEASE SAVEPOINT copy_rows");
        } catch (const pqxx::pqxx_exception& e) {
            // The session ended, or the run is stopping: no refusal of these rows.
            if (pgs_classify_failure(e.base(), [&] { return !w.conn().is_open(); }) != pgs_failure_class::refused)
                throw;
            run_statement(c, "ROLLBACK TO SAVEPOINT copy_rows");
            run_statement(c, "RELEASE SAVEPOINT copy_rows");
            if (hi - lo == 1) {
                std::string state = pgs_sqlstate_of(e);
                // The row it refers to may come later: held back, to be sent again.
                if (m_held && state == "23503" && m_held->takes_form_of(m_b)) {
                    m_held->rows.append_row_of(m_b, lo);
                    m_held->refusals.push_back(
                        {m_b.records[lo], pgs_row_error_text(e.base().what()), std::move(state)});
                    tk_write_log(2, "Record #%llu held back: %s", (unsigned long long)m_b.records[lo],
                                 m_held->refusals.back().message.c_str());
                    return;
                }
                m_rejected.push_back({m_b.records[lo], pgs_row_error_text(e.base().what()), std::move(state)});
                tk_write_log(3, "Record #%llu rejected: %s", (unsigned long long)m_b.records[lo],
                             m_rejected.back().message.c_str());
                return;
            }
            const std::size_t mid = lo + (hi - lo) / 2;
            if (m_backwards) {
                replay_range(w, mid, hi);
                replay_range(w, lo, mid);
            } else {
                replay_range(w, lo, mid);
                replay_range(w, mid, hi);
            }
        }
    }

private:
    pgs_row_batch& m_b;
    std::vector<pgs_rejected_row>& m_rejected;
    pgs_held_rows* m_held;
    bool m_backwards;  // the later half of a refused piece goes first
    std::string m_statement;
};

}  // namespace

namespace {

// The connection broke under the batch: nothing of it is stored (a break
// before COMMIT rolls the transaction back), and its rows stay for the caller
// to send again.
[[noreturn]] void throw_lost(const pgs_row_batch& b, const std::exception& e)
{
    const auto* lib = dynamic_cast<const pqxx::pqxx_exception*>(&e);
    const std::string text = pgs_row_error_text(lib ? lib->base().what() : e.what());
    tk_write_log(3, "The connection broke while %llu rows were stored: %s", (unsigned long long)b.rows(),
                 text.c_str());
    throw pgs_connection_lost_exception(text.empty() ? std::string("the connection to the server was lost") : text);
}

// The run is stopping and its statements were cancelled: the batch (one transaction) is not
// stored. Said once for the batch, under its first record; not a refusal of any of its rows.
void report_cancelled(pgs_row_batch& b, std::vector<pgs_rejected_row>& rejected)
{
    const std::string text = "records #" + std::to_string(b.records.front()) + " to #" +
                             std::to_string(b.records.back()) +
                             " were not stored: the run was stopped while they were sent";
    tk_write_log(3, "%s", text.c_str());
    rejected.push_back({b.records.front(), text, pgs_sqlstate_query_canceled, static_cast<std::uint64_t>(b.rows())});
}

// The connection broke while COMMIT was on its way and what became of the transaction could
// not be asked: the server may have stored the rows or not. Said once for the batch, under its
// first record.
void report_in_doubt(pgs_row_batch& b, const std::exception& e, const std::string& why,
                     std::vector<pgs_rejected_row>& rejected)
{
    const auto* lib = dynamic_cast<const pqxx::pqxx_exception*>(&e);
    const std::string text = "the connection broke while records #" + std::to_string(b.records.front()) + " to #" +
                             std::to_string(b.records.back()) +
                             " were committed: whether the server stored them is not known (" +
                             pgs_row_error_text(lib ? lib->base().what() : e.what()) + "; " + why + ")";
    tk_write_log(3, "%s", text.c_str());
    rejected.push_back({b.records.front(), text, std::string(), static_cast<std::uint64_t>(b.rows()), true});
}

enum class commit_outcome { committed, aborted, unknown };

// What became of the transaction `id` whose COMMIT lost its answer, asked on a new connection
// (txid_status). A session the server is ending holds its transaction a moment longer (in
// progress): asked again, for a few seconds. `why`: what left it unknown.
commit_outcome outcome_of(const std::string& conninfo, std::int64_t id, std::string& why)
{
    if (id == 0) {
        why = "the server cannot be asked before PostgreSQL 10";
        return commit_outcome::unknown;
    }
    try {
        pgs_connection probe(conninfo);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            std::string status;
            {
                pqxx::nontransaction t(probe.get(), "commit_outcome");
                const pqxx::result r = t.exec("SELECT txid_status(" + std::to_string(id) + ")");
                status = r[0][0].is_null() ? std::string() : r[0][0].c_str();
            }
            if (status == "committed") return commit_outcome::committed;
            if (status == "aborted") return commit_outcome::aborted;
            if (status != "in progress" || std::chrono::steady_clock::now() >= give_up) {
                why = status == "in progress" ? "its transaction was still open" : "the server no longer knows it";
                return commit_outcome::unknown;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const std::exception& e) {
        const auto* lib = dynamic_cast<const pqxx::pqxx_exception*>(&e);
        why = "the server could not be asked: " + pgs_row_error_text(lib ? lib->base().what() : e.what());
        return commit_outcome::unknown;
    }
}

// A transaction of the batch: its id, and whether its COMMIT was on its way.
struct batch_transaction {
    std::int64_t id = 0;
    bool committing = false;

    // The class of a failure met in it: a connection that broke once COMMIT was sent leaves
    // the outcome in doubt, whatever the library calls it.
    pgs_failure_class class_of(const std::exception& e, pgs_connection& c) const
    {
        const pgs_failure_class k = pgs_classify_failure(e, [&] { return !c.get().is_open(); });
        return committing && pgs_connection_broke(k) ? pgs_failure_class::in_doubt : k;
    }
};

}  // namespace

void pgs_store_batch(pgs_connection& c, pgs_row_batch& b, std::vector<pgs_rejected_row>& rejected,
                     pgs_held_rows* held, bool backwards)
{
    if (b.empty()) {
        b.clear_rows();
        return;
    }
    batch_sender sender(b, rejected, held, backwards);
    std::string failure;
    if (pgs_cancel_requested()) {
        // The stop waited for a statement and cancelled it: no more rows are sent.
        report_cancelled(b, rejected);
        b.clear_rows();
        return;
    }
    // A COMMIT that lost its answer: asked after on a new connection. Committed: the rows are
    // stored (true); aborted: nothing is (the caller sends them again); not known: said once.
    auto settle_in_doubt = [&](const batch_transaction& t, const std::exception& e) {
        std::string why;
        switch (outcome_of(c.conninfo(), t.id, why)) {
        case commit_outcome::committed:
            tk_write_log(3, "The connection broke while %llu rows were committed; the server stored them",
                         (unsigned long long)b.rows());
            return true;
        case commit_outcome::aborted:
            tk_write_log(3, "The connection broke while %llu rows were committed; the server did not store them",
                         (unsigned long long)b.rows());
            return false;
        case commit_outcome::unknown:
            break;
        }
        report_in_doubt(b, e, why, rejected);
        return true;
    };
    for (;;) {
        batch_transaction t;
        try {
            // One transaction: a connection that breaks before COMMIT leaves
            // nothing of the batch behind, so it can be sent again whole.
            pgs_work w(c, b.inserts ? "slow_append" : "fast_append");
            t.id = current_transaction_id(raw_connection_of::get(w));
            sender.send(w, 0, b.rows());
            t.committing = true;
            w.commit();
            b.clear_rows();
            return;
        } catch (const pqxx::pqxx_exception& e) {
            switch (t.class_of(e.base(), c)) {
            case pgs_failure_class::in_doubt:
                if (!settle_in_doubt(t, e.base())) throw_lost(b, e.base());
                b.clear_rows();
                return;
            case pgs_failure_class::broken:
                throw_lost(b, e.base());
            case pgs_failure_class::cancelled:
                report_cancelled(b, rejected);
                b.clear_rows();
                return;
            case pgs_failure_class::refused:
                break;
            }
            // The conflict clause names no unique index the server can use (an
            // index over expressions, a partial one): the rows are sent again
            // without it.
            if (b.inserts && b.has_fallback && !b.fell_back && pgs_sqlstate_of(e) == "42P10") {
                b.fell_back = true;
                b.suffix = b.fallback_suffix;
                continue;
            }
            failure = e.base().what();
        } catch (const std::exception& e) {
            const pgs_failure_class k = t.class_of(e, c);
            if (k == pgs_failure_class::in_doubt) {
                if (!settle_in_doubt(t, e)) throw_lost(b, e);
                b.clear_rows();
                return;
            }
            if (pgs_connection_broke(k)) throw_lost(b, e);
            failure = e.what();
        }
        break;
    }
    tk_write_log(3, "%s batch refused, replaying it row by row: %s", b.inserts ? "INSERT" : "COPY", failure.c_str());
    const std::size_t first_new = rejected.size();
    // Rows held back by the replay go with its refusals where those do not stand.
    const std::size_t held_before = held ? held->rows.rows() : 0;
    auto unhold = [&] {
        if (held) held->keep(held_before);
    };
    batch_transaction t;
    try {
        pgs_work w(c, "fast_append_replay");
        t.id = current_transaction_id(raw_connection_of::get(w));
        sender.replay_range(w, 0, b.rows());
        t.committing = true;
        w.commit();
    } catch (const std::exception& e) {
        const auto* lib = dynamic_cast<const pqxx::pqxx_exception*>(&e);
        const std::exception& base = lib ? lib->base() : e;
        switch (t.class_of(base, c)) {
        case pgs_failure_class::in_doubt: {
            // Committed, the refusals met on the way stand; otherwise they go with the batch.
            std::vector<pgs_rejected_row> refused(rejected.begin() + std::ptrdiff_t(first_new), rejected.end());
            rejected.resize(first_new);
            if (!settle_in_doubt(t, base)) {
                unhold();
                throw_lost(b, base);
            }
            if (rejected.size() == first_new)
                rejected.insert(rejected.end(), refused.begin(), refused.end());
            else
                unhold();
            b.clear_rows();
            return;
        }
        case pgs_failure_class::broken:
            rejected.resize(first_new);
            unhold();
            throw_lost(b, base);
        case pgs_failure_class::cancelled:
            rejected.resize(first_new);
            unhold();
            report_cancelled(b, rejected);
            b.clear_rows();
            return;
        case pgs_failure_class::refused:
            break;
        }
        // The commit failed otherwise: nothing of the batch is stored, and
        // every row of it is reported as refused, once.
        const std::string text = "the batch could not be stored (" + pgs_row_error_text(failure.c_str()) +
                                 "): " + pgs_row_error_text(base.what());
        tk_write_log(3, "%s", text.c_str());
        rejected.resize(first_new);
        unhold();
        for (std::uint64_t r : b.records) rejected.push_back({r, text, std::string()});
    }
    b.clear_rows();
}

namespace {

std::size_t rows_held(const std::vector<pgs_held_rows>& sets)
{
    std::size_t n = 0;
    for (const pgs_held_rows& set : sets) n += set.rows.rows();
    return n;
}

// One pass over the rows held in several sets (tables of a circle), in one transaction: the
// pieces are the same share of every set's rows (the first half of each, ...), each sent in one
// statement, the INSERT of each set but the last in WITH, so the server checks their foreign keys
// once, after all of them: rows that refer to each other across the tables go in together. A
// refused piece is sent again in halves, down to a share of one row of the longest set, whose
// rows then go one at a time: what a foreign key refuses is held again in `again`, other
// refusals go to `refused`.
class held_together {
public:
    held_together(std::vector<pgs_held_rows>& sets, std::vector<pgs_held_rows>& again,
                  std::vector<std::vector<pgs_rejected_row>>& refused, bool backwards)
        : m_sets(sets), m_again(again), m_refused(refused), m_backwards(backwards)
    {
        for (const pgs_held_rows& set : sets) m_span = std::max(m_span, set.rows.rows());
    }

    std::size_t span() const noexcept { return m_span; }
    std::size_t stored() const noexcept { return m_stored; }

    void piece(pqxx::work& w, std::size_t lo, std::size_t hi)
    {
        PGconn* c = raw_connection_of::get(w);
        try {
            run_statement(c, "SAVEPOINT held_rows");
            const std::size_t rows = send(c, lo, hi);
            run_statement(c, "RELEASE SAVEPOINT held_rows");
            m_stored += rows;
            return;
        } catch (const pqxx::pqxx_exception& e) {
            if (pgs_classify_failure(e.base(), [&] { return !w.conn().is_open(); }) != pgs_failure_class::refused)
                throw;
            run_statement(c, "ROLLBACK TO SAVEPOINT held_rows");
            run_statement(c, "RELEASE SAVEPOINT held_rows");
        }
        if (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            piece(w, m_backwards ? mid : lo, m_backwards ? hi : mid);
            piece(w, m_backwards ? lo : mid, m_backwards ? mid : hi);
            return;
        }
        for (std::size_t k = 0; k < m_sets.size(); ++k) {
            const auto [first, last] = range_of(k, lo, hi);
            for (std::size_t i = first; i < last; ++i) one_row(w, k, i);
        }
    }

private:
    // The rows of set k that the share [lo, hi) of the longest set stands for.
    std::pair<std::size_t, std::size_t> range_of(std::size_t k, std::size_t lo, std::size_t hi) const
    {
        const std::size_t n = m_sets[k].rows.rows();
        return {lo * n / m_span, hi * n / m_span};
    }

    // The statement of the rows [first, last) of every set k (ranges[k]); how many rows it holds.
    std::size_t send(PGconn* c, std::size_t lo, std::size_t hi)
    {
        std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>> parts;
        for (std::size_t k = 0; k < m_sets.size(); ++k) {
            const auto range = range_of(k, lo, hi);
            if (range.first < range.second) parts.emplace_back(k, range);
        }
        return send_parts(c, parts);
    }

    std::size_t send_parts(PGconn* c,
                           const std::vector<std::pair<std::size_t, std::pair<std::size_t, std::size_t>>>& parts)
    {
        if (parts.empty()) return 0;
        m_statement.clear();
        m_pieces.clear();
        std::size_t rows = 0;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const pgs_row_batch& b = m_sets[parts[p].first].rows;
            const auto [first, last] = parts[p].second;
            rows += last - first;
            if (p + 1 < parts.size())
                m_statement += (p == 0 ? "WITH quindrel_held_" : ", quindrel_held_") + std::to_string(p) + " AS (";
            m_statement += b.prefix;
            const std::size_t begin = b.begin_of(first), end = b.ends[last - 1];
            std::size_t at = begin;
            for (std::size_t i = 0; i < b.pieces.size(); ++i) {
                if (b.pieces[i].at < begin || b.pieces[i].at >= end) continue;
                m_statement.append(b.text, at, b.pieces[i].at - at);
                m_pieces.push_back(b.pieces[i]);
                m_statement += '$' + std::to_string(m_pieces.size());
                at = b.pieces[i].at + 1 + std::to_string(i + 1).size();
            }
            m_statement.append(b.text, at, end - at);
            m_statement += b.suffix;
            if (p + 1 < parts.size()) m_statement += ")";
            if (p + 2 == parts.size()) m_statement += " ";
        }
        run_with_parameters(c, m_statement.c_str(), m_statement.size(), m_pieces.begin(), m_pieces.end());
        return rows;
    }

    void one_row(pqxx::work& w, std::size_t k, std::size_t i)
    {
        PGconn* c = raw_connection_of::get(w);
        try {
            run_statement(c, "SAVEPOINT held_rows");
            send_parts(c, {{k, {i, i + 1}}});
            run_statement(c, "RELEASE SAVEPOINT held_rows");
            ++m_stored;
        } catch (const pqxx::pqxx_exception& e) {
            if (pgs_classify_failure(e.base(), [&] { return !w.conn().is_open(); }) != pgs_failure_class::refused)
                throw;
            run_statement(c, "ROLLBACK TO SAVEPOINT held_rows");
            run_statement(c, "RELEASE SAVEPOINT held_rows");
            const pgs_row_batch& b = m_sets[k].rows;
            std::string state = pgs_sqlstate_of(e);
            pgs_rejected_row refusal{b.records[i], pgs_row_error_text(e.base().what()), state};
            if (state == "23503" && m_again[k].takes_form_of(b)) {
                m_again[k].rows.append_row_of(b, i);
                m_again[k].refusals.push_back(std::move(refusal));
            } else {
                tk_write_log(3, "Record #%llu rejected: %s", (unsigned long long)refusal.record_number,
                             refusal.message.c_str());
                m_refused[k].push_back(std::move(refusal));
            }
        }
    }

    std::vector<pgs_held_rows>& m_sets;
    std::vector<pgs_held_rows>& m_again;
    std::vector<std::vector<pgs_rejected_row>>& m_refused;
    bool m_backwards;
    std::size_t m_span = 0;
    std::size_t m_stored = 0;
    std::string m_statement;
    std::vector<pgs_row_batch::piece> m_pieces;
};

// A pass over the rows of several sets (held_together), in one transaction. Returns how many
// it stored; what it did not store stays in `sets`.
std::size_t pass_together(pgs_connection& c, std::vector<pgs_held_rows>& sets,
                          std::vector<std::vector<pgs_rejected_row>>& refused, bool backwards)
{
    std::vector<pgs_held_rows> again(sets.size());
    std::vector<std::vector<pgs_rejected_row>> refused_now(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) again[k].table = sets[k].table;
    held_together sender(sets, again, refused_now, backwards);
    batch_transaction t;
    try {
        pgs_work w(c, "held_rows");
        sender.piece(w, 0, sender.span());
        t.committing = true;
        w.commit();
    } catch (const std::exception& e) {
        const auto* lib = dynamic_cast<const pqxx::pqxx_exception*>(&e);
        const std::exception& base = lib ? lib->base() : e;
        // Whether a COMMIT that lost its answer stored them is not asked: nothing of the pass
        // counts as stored, and a rerun merges what is there. A stop leaves them unsent too.
        tk_write_log(3, "The rows held back were not sent again: %s", pgs_row_error_text(base.what()).c_str());
        throw pgs_connection_lost_exception(pgs_row_error_text(base.what()));
    }
    for (std::size_t k = 0; k < sets.size(); ++k)
        refused[k].insert(refused[k].end(), refused_now[k].begin(), refused_now[k].end());
    sets = std::move(again);
    return sender.stored();
}

}  // namespace

void pgs_retry_held(pgs_connection& c, std::vector<pgs_held_rows>& sets,
                    std::vector<std::vector<pgs_rejected_row>>& refused, bool keep_rest)
{
    refused.resize(sets.size());
    // Pieces of the rows go against their order and in it by turns: rows that refer to rows
    // after them go in within one pass (those that refer to earlier rows went in as they came),
    // and so do rows that refer to rows before them.
    bool backwards = true;
    for (;; backwards = !backwards) {
        const std::size_t before = rows_held(sets);
        if (before == 0) return;
        tk_write_log(3, "%llu rows a foreign key refused are sent again", (unsigned long long)before);
        // The same share of every table's rows is sent together: rows in record order, as
        // the source gave them.
        for (pgs_held_rows& set : sets) set.sort_by_record();
        std::size_t sets_held = 0;
        for (const pgs_held_rows& set : sets) sets_held += set.empty() ? 0 : 1;
        std::size_t refused_now = 0;
        if (sets_held > 1) {
            std::vector<std::size_t> refused_before;
            for (const auto& r : refused) refused_before.push_back(r.size());
            if (pass_together(c, sets, refused, backwards) > 0) continue;
            for (std::size_t k = 0; k < sets.size(); ++k) refused_now += refused[k].size() - refused_before[k];
        } else {
            for (std::size_t k = 0; k < sets.size(); ++k) {
                if (sets[k].empty()) continue;
                pgs_held_rows sending = std::exchange(sets[k], pgs_held_rows());
                sets[k].table = sending.table;
                const std::size_t first = refused[k].size();
                try {
                    pgs_store_batch(c, sending.rows, refused[k], &sets[k], backwards);
                } catch (...) {
                    // The rows not stored stay held, for the caller to count as lost.
                    sets[k] = std::move(sending);
                    throw;
                }
                for (std::size_t i = first; i < refused[k].size(); ++i) refused_now += refused[k][i].rows;
            }
        }
        // A pass that stored nothing: no later one would store more.
        if (rows_held(sets) + refused_now < before) continue;
        if (keep_rest) return;
        for (std::size_t k = 0; k < sets.size(); ++k) {
            for (const pgs_rejected_row& r : sets[k].refusals)
                tk_write_log(3, "Record #%llu rejected: %s", (unsigned long long)r.record_number, r.message.c_str());
            refused[k].insert(refused[k].end(), sets[k].refusals.begin(), sets[k].refusals.end());
            std::stable_sort(refused[k].begin(), refused[k].end(),
                             [](const pgs_rejected_row& a, const pgs_rejected_row& b) {
                                 return a.record_number < b.record_number;
                             });
            sets[k].keep(0);
        }
        return;
    }
}
