/*
 * Runs finishing statements on worker threads, one connection each, beside the run's own thread.
 * submit() appends steps to m_queue with rising order numbers under m_mutex. Each thread_main
 * waits on m_changed, takes the first step next_ready() allows, and marks its keys in m_tables. It
 * runs the step outside the lock (run_step, then run_undo on failure) and records made, found and
 * failed objects and failures under the lock. collect(), wait(), abandon(), drop_returnable() and
 * take_back_statements() read and clear that shared state, giving failures in the order the steps
 * were submitted.
 */
#include "pg_target/pgs_table_finisher.h"

#include <algorithm>
#include <system_error>

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_connection_threads.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_failure_class.h"

namespace {

// SQLSTATE of rows that break a foreign key.
constexpr const char* sqlstate_foreign_key_violation = "23503";

// Whether the object found under the step's name is the step's own (`query` answers). False with
// `failure` filled in when it is not, or when it could not be asked.
bool is_same_there(pgs_connection& conn, const pgs_finish_step& step, pgs_finish_failure& failure)
{
    // A transaction of its own on the step's connection, since the statement's transaction has
    // already failed; `same_there` must answer with one boolean in its first row.
    try {
        pqxx::work tx(conn.get(), "finish_same_there");
        const bool same = tx.exec(step.same_there)[0][0].as<bool>();
        tx.commit();
        if (!same)
            failure.failure.text += pgs_not_the_same_there;
        return same;
    } catch (const std::exception& e) {
        failure.failure.text = step.failure_prefix + "what has its name there could not be read: " + e.what();
        // Marked lost only when the classification says the connection broke; a refused query is a
        // plain failure.
        failure.lost = pgs_connection_broke(pgs_classify_failure(e, [&] { return !conn.get().is_open(); }));
        return false;
    }
}

}  // namespace

pgs_finish_step pgs_validation_step(const pgs_finish_step& added, std::string sql)
{
    // A copy of `added`, so its table, target, what, kind and failure_prefix match; thread_main
    // skips it unless (target, what) is among the objects `added` made or found.
    pgs_finish_step validate = added;
    validate.sql = std::move(sql);
    // Keyed by its target alone; with exists_sqlstate and same_there cleared, any refusal is a
    // failure.
    validate.more_targets.clear();
    validate.exists_sqlstate.clear();
    validate.same_there.clear();
    validate.returnable = false;
    // `added`'s take_back becomes the undo; on undo thread_main erases every m_made entry with
    // this `what`, `added`'s included.
    validate.undo = added.take_back;
    validate.take_back.clear();
    validate.after_made = true;
    return validate;
}

pgs_table_finisher::pgs_table_finisher(std::vector<std::unique_ptr<pgs_connection>> connections)
    : m_conninfo(connections.at(0)->conninfo())
{
    pgs_start_connection_threads(
        connections, m_threads, [this](std::unique_ptr<pgs_connection> own) { thread_main(std::move(own)); },
        m_mutex, m_stop, m_changed, "A thread for finishing tables",
        "Cannot start the threads that finish tables after their rows");
}


pgs_table_finisher::~pgs_table_finisher()
{
    {
        std::lock_guard lock(m_mutex);
        // A failure met from here on could only be logged: the steps not started are
        // dropped (the run waits for them with wait() where it wants them).
        for (const auto& q : m_queue)
            tk_write_log(3, "%s: not built, the run ended first", tk_unicode_to_utf8(q.step.what).c_str());
        m_queue.clear();
        // Set under the lock so a waiting thread sees it; a thread inside a step finishes it, then
        // returns at its next wait.
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads) t.join();
    // The threads are joined, so nothing can collect these any more: they are only logged.
    for (const auto& [order, f] : m_failures)
        tk_write_log(3, "%s: %s", tk_unicode_to_utf8(f.failure.where()).c_str(), f.failure.text.c_str());
}

bool pgs_table_finisher::worth_having()
{
    return std::thread::hardware_concurrency() > 1;
}

unsigned pgs_table_finisher::connections_for_this_machine()
{
    // E.g. 12 cores give 6, lowered to 4; 2 cores give 1, raised to 2; a hardware_concurrency() of
    // 0 also gives 2.
    return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
}

void pgs_table_finisher::submit(std::vector<pgs_finish_step> steps)
{
    if (steps.empty()) return;
    {
        std::lock_guard lock(m_mutex);
        // m_next_order grows across every submit, so failures and take-backs can be put back in
        // the order steps were given.
        for (auto& s : steps) m_queue.push_back({m_next_order++, std::move(s)});
    }
    // All threads are woken, as any idle one may now find a ready step.
    m_changed.notify_all();
}

std::vector<pgs_finish_failure> pgs_table_finisher::take_failures()
{
    // In the order the steps were given, whichever connection met them first.
    std::sort(m_failures.begin(), m_failures.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<pgs_finish_failure> out;
    for (auto& [order, f] : m_failures) out.push_back(std::move(f));
    m_failures.clear();
    return out;
}

std::vector<pgs_finish_failure> pgs_table_finisher::collect()
{
    std::lock_guard lock(m_mutex);
    return take_failures();
}

std::vector<pgs_finish_failure> pgs_table_finisher::wait()
{
    std::unique_lock lock(m_mutex);
    // A finished step notifies; an empty queue alone is not enough, as running steps may still add
    // failures.
    m_changed.wait(lock, [&] { return m_queue.empty() && m_running == 0; });
    return take_failures();
}

std::vector<std::wstring> pgs_table_finisher::abandon() noexcept
{
    std::vector<std::pair<std::uint64_t, std::wstring>> left;
    {
        std::unique_lock lock(m_mutex);
        for (const queued& q : m_queue) left.emplace_back(q.order, q.step.table);
        // Cleared before waiting so that running threads, when done, find nothing to start.
        m_queue.clear();
        // Running steps are let end so their failures join `left`.
        m_changed.wait(lock, [&] { return m_running == 0; });
        for (const auto& [order, f] : m_failures) left.emplace_back(order, f.failure.table);
        m_failures.clear();
    }
    // Pairs sort by order first; the first occurrence of each table is kept, e.g.
    // (3,b),(1,a),(2,b) gives a, b.
    std::sort(left.begin(), left.end());
    std::vector<std::wstring> tables;
    for (auto& [order, table] : left)
        if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(std::move(table));
    return tables;
}

void pgs_table_finisher::drop_returnable()
{
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            // Dropped without a failure record, as their earlier step is handed back or taken back
            // with the run.
            if (it->step.after_made) {
                // The rest of a step that made its object: taken back with it.
                tk_write_log(3, "%s: not finished, the run stops", tk_unicode_to_utf8(it->step.what).c_str());
                it = m_queue.erase(it);
                continue;
            }
            // Steps neither after_made nor returnable stay queued and still run.
            if (!it->step.returnable) {
                ++it;
                continue;
            }
            pgs_finish_failure back;
            back.failure.kind = it->step.kind;
            back.failure.table = it->step.table;
            back.failure.object = it->step.what;
            back.failure.statement = it->step.sql;
            back.failure.text = it->step.failure_prefix + "not started";
            back.returned = true;
            tk_write_log(3, "%s: handed back, not started", tk_unicode_to_utf8(it->step.what).c_str());
            // Kept with its order, and returned set, so the caller sees it among the failures in
            // place but does not count it as failed.
            m_failures.emplace_back(it->order, std::move(back));
            it = m_queue.erase(it);
        }
    }
    // Steps they held back may run now.
    m_changed.notify_all();
}

std::vector<std::pair<std::wstring, std::string>> pgs_table_finisher::take_back_statements()
{
    std::lock_guard lock(m_mutex);
    // Descending submission order: a step given later is taken back before one given earlier.
    std::sort(m_made.begin(), m_made.end(), [](const made_step& a, const made_step& b) { return a.order > b.order; });
    std::vector<std::pair<std::wstring, std::string>> out;
    for (made_step& m : m_made) out.emplace_back(std::move(m.what), std::move(m.take_back));
    m_made.clear();
    return out;
}

bool pgs_table_finisher::settled(const std::string& target)
{
    std::lock_guard lock(m_mutex);
    // running_own counts only steps whose key_of() is `target`, so a step naming it only in
    // more_targets does not hold it unsettled.
    if (auto running = m_tables.find(target); running != m_tables.end() && running->second.running_own != 0)
        return false;
    for (const queued& q : m_queue)
        if (key_of(q.step) == target) return false;
    // (target, empty) lands on the first entry with that target, since no object name sorts before
    // the empty one.
    auto failed = m_failed.lower_bound({target, std::wstring()});
    return failed == m_failed.end() || failed->first != target;
}

std::string pgs_table_finisher::key_of(const pgs_finish_step& step)
{
    // With no target, the reported table name in UTF-8 is the key.
    return step.target.empty() ? tk_unicode_to_utf8(step.table) : step.target;
}

std::vector<std::string> pgs_table_finisher::keys_of(const pgs_finish_step& step)
{
    std::vector<std::string> keys{key_of(step)};
    keys.insert(keys.end(), step.more_targets.begin(), step.more_targets.end());
    return keys;
}

std::deque<pgs_table_finisher::queued>::iterator pgs_table_finisher::next_ready()
{
    // Tables whose earlier steps hold a later one back: an ALTER TABLE waits for every
    // earlier step of its table, any step waits for an earlier ALTER TABLE of its table. A
    // step of several tables does so for each of them.
    std::set<std::string> held_alone, held_any;
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        const pgs_finish_step& step = it->step;
        // Must match thread_main's test (keys.size() > 1), so that running_alone agrees with how
        // the step was picked.
        const bool alone = !step.side_by_side || !step.more_targets.empty();
        const std::vector<std::string> keys = keys_of(step);
        bool ready = true;
        for (const std::string& key : keys) {
            auto running = m_tables.find(key);
            if (alone)
                ready = ready && (running == m_tables.end() || running->second.running == 0) &&
                        !held_any.count(key) && !held_alone.count(key);
            else
                ready = ready && (running == m_tables.end() || !running->second.running_alone) &&
                        !held_alone.count(key);
        }
        if (ready) return it;
        // Keys of a blocked step hold back later steps, so no step overtakes an earlier one it
        // must follow.
        for (const std::string& key : keys) (alone ? held_alone : held_any).insert(key);
    }
    return m_queue.end();
}
bool pgs_table_finisher::run_step(std::unique_ptr<pgs_connection>& conn, const pgs_finish_step& step,
                                  pgs_finish_failure& failure, bool& made, bool& found)
{
    made = false;
    found = false;
    failure.failure.kind = step.kind;
    failure.failure.table = step.table;
    failure.failure.object = step.what;
    // The failure names reported_sql when it is given, else the statement run.
    failure.failure.statement = step.reported_sql.empty() ? step.sql : step.reported_sql;
    // The one place this connection is opened again: a broken one is never
    // used for the next step.
    if (!conn || !conn->get().is_open()) {
        conn.reset();
        try {
            conn = std::make_unique<pgs_connection>(m_conninfo);
        } catch (const std::exception& e) {
            const auto* lib = dynamic_cast<const pqxx::pqxx_exception*>(&e);
            failure.failure.text = step.failure_prefix + "the connection to the server was lost and could not be opened again: " +
                                   (lib ? lib->base().what() : e.what());
            failure.lost = true;
            return false;
        }
    }
    // A stop may close a connection whose wait its cancel does not end.
    const pgs_connection::waiting answer(*conn);
    if (!step.before.empty()) {
        try {
            pqxx::work tx(conn->get(), "finish_before");
            // Committed apart from the statement, so a refused `before` does not abort the
            // statement's transaction.
            tx.exec(step.before);
            tx.commit();
        } catch (const std::exception&) {
            // A refusal is of no matter; a break is met again, and reported,
            // by the statement itself.
        }
    }
    tk_write_log(3, "%s: %s", tk_unicode_to_utf8(step.what).c_str(), step.sql.c_str());
    try {
        pqxx::work tx(conn->get(), "finish_table");
        tx.exec(step.sql);
        tx.commit();
        // Set only after commit succeeded; `made` feeds m_made_objects and take_back.
        made = true;
        return true;
    } catch (const pqxx::pqxx_exception& e) {
        failure.failure.text = step.failure_prefix + pgs_server_text(e.base().what());
        if (pgs_connection_broke(pgs_classify_failure(e.base(), [&] { return !conn->get().is_open(); }))) {
            if (pgs_cancel_requested()) {
                // The stop closed the connection, its cancel unanswered: cancelled, as the stop
                // cancels the steps that answer.
                failure.failure.sqlstate = pgs_sqlstate_query_canceled;
                failure.failure.text = step.failure_prefix + "cancelled: the run was stopped";
                return false;
            }
            failure.lost = true;
            // The client library's own words for a session gone ("not connected") say
            // nothing of what happened; the server's answer, when it gave one, does.
            failure.failure.text = step.failure_prefix + "the connection to the server was lost while it ran";
            if (dynamic_cast<const pqxx::sql_error*>(&e.base()))
                failure.failure.text += ": " + pgs_server_text(e.base().what());
            return false;
        }
        // Only server errors carry a SQLSTATE; other library errors leave it empty, so they never
        // match exists_sqlstate or the foreign-key check.
        if (const auto* server = dynamic_cast<const pqxx::sql_error*>(&e.base()))
            failure.failure.sqlstate = server->sqlstate();
        // A match counts as built with `found` set and `made` false, so no take_back is recorded
        // for an object that was there before.
        if (!step.exists_sqlstate.empty() && failure.failure.sqlstate == step.exists_sqlstate) {
            // The error left the connection open, so the comparison query can use it.
            if (!step.same_there.empty() && !is_same_there(*conn, step, failure))
                return false;
            tk_write_log(3, "%s: already there", tk_unicode_to_utf8(step.what).c_str());
            found = true;
            return true;
        }
    } catch (const std::exception& e) {
        failure.failure.text = step.failure_prefix + e.what();
        failure.lost = pgs_connection_broke(pgs_classify_failure(e, [&] { return !conn->get().is_open(); }));
        if (failure.lost)
            failure.failure.text = step.failure_prefix + "the connection to the server was lost while it ran";
    }
    // Reached for a refusal whose SQLSTATE is not exists_sqlstate, and after any other library
    // error.
    return false;
}

bool pgs_table_finisher::run_undo(std::unique_ptr<pgs_connection>& conn, const pgs_finish_step& step)
{
    tk_write_log(3, "%s: %s", tk_unicode_to_utf8(step.what).c_str(), step.undo.c_str());
    try {
        // Reopening inside the try, so a failure to reconnect is logged like a refused undo, not
        // thrown into thread_main.
        if (!conn || !conn->get().is_open()) {
            conn.reset();
            conn = std::make_unique<pgs_connection>(m_conninfo);
        }
        const pgs_connection::waiting answer(*conn);
        pqxx::work tx(conn->get(), "finish_undo");
        tx.exec(step.undo);
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        const auto* lib = dynamic_cast<const pqxx::pqxx_exception*>(&e);
        tk_write_log(3, "%s: could not be taken back: %s", tk_unicode_to_utf8(step.what).c_str(),
                     lib ? lib->base().what() : e.what());
        // On false thread_main keeps the step's made and found records and its take_back.
        return false;
    }
}

void pgs_table_finisher::thread_main(std::unique_ptr<pgs_connection> conn)
{
    for (;;) {
        queued q;
        std::vector<std::string> keys;
        bool alone = false;
        bool skip = false;
        bool found_before = false;  // the object the step finishes was there before the run
        {
            std::unique_lock lock(m_mutex);
            std::deque<queued>::iterator it;
            // `it` is set inside the predicate, re-evaluated under the lock on each wake, so after
            // the wait it points at the step found ready.
            m_changed.wait(lock, [&] { return m_stop || (it = next_ready()) != m_queue.end(); });
            // Checked first: a stopping thread takes no step, even a ready one.
            if (m_stop) return;
            q = std::move(*it);
            m_queue.erase(it);
            keys = keys_of(q.step);
            alone = !q.step.side_by_side || keys.size() > 1;
            for (const std::string& key : keys) {
                table_state& t = m_tables[key];
                ++t.running;
                // While set, side_by_side steps of these keys are not picked by next_ready().
                t.running_alone = alone;
            }
            ++m_tables[keys.front()].running_own;
            ++m_running;
            // Read under the same lock earlier steps wrote these sets under; the after_made step
            // waits for its earlier step on the same key.
            found_before = m_found_objects.count({keys.front(), q.step.what}) != 0;
            // A skipped step counts as built without running: no statement, no failure, no undo.
            skip = (q.step.completes_earlier && m_failed.count({keys.front(), q.step.what})) ||
                   (q.step.after_made && !m_made_objects.count({keys.front(), q.step.what}) && !found_before);
        }
        pgs_finish_failure failure;
        bool made = false;
        bool found = false;
        const bool built = skip || run_step(conn, q.step, failure, made, found);
        // What was there before the run is taken back only when its rows break it (a key
        // validated now, as a new key's would be), never because the step did not end.
        const bool broken_by_rows = failure.failure.sqlstate == sqlstate_foreign_key_violation;
        // Runs outside the lock. A key found from an earlier run and refused here with 23503 is
        // undone; one found whose step lost its connection is kept.
        const bool undone = !built && !q.step.undo.empty() && (!found_before || broken_by_rows) && run_undo(conn, q.step);
        {
            std::lock_guard lock(m_mutex);
            if (found) m_found_objects.insert({keys.front(), q.step.what});
            if (made) m_made_objects.insert({keys.front(), q.step.what});
            if (made && !q.step.take_back.empty()) m_made.push_back({q.order, q.step.what, q.step.take_back});
            if (undone) {
                m_made_objects.erase({keys.front(), q.step.what});
                m_found_objects.erase({keys.front(), q.step.what});
                std::erase_if(m_made, [&](const made_step& m) { return m.what == q.step.what; });
            }
            if (!built) {
                // Only a returnable step whose connection broke is handed back; a refused one
                // fails. Handed-back steps stay out of m_failed, so settled() and
                // completes_earlier do not see them as failed.
                failure.returned = q.step.returnable && failure.lost;
                tk_write_log(3, "%s: %s%s", tk_unicode_to_utf8(q.step.what).c_str(), failure.failure.text.c_str(),
                             failure.returned ? " (handed back)" : "");
                if (!failure.returned) m_failed.insert({keys.front(), q.step.what});
                m_failures.emplace_back(q.order, std::move(failure));
            }
            --m_tables[keys.front()].running_own;
            for (const std::string& key : keys) {
                table_state& t = m_tables[key];
                // An entry is erased at zero, so m_tables holds only keys with a step running.
                if (--t.running == 0) m_tables.erase(key);
                else if (alone) t.running_alone = false;
            }
            --m_running;
        }
        // Wakes threads whose steps this one held back, and wait() or abandon().
        m_changed.notify_all();
    }
}
