#include "SQL/sql_row_counter.h"

#include <charconv>
#include <mysqld_error.h>

#include "SQL/sql_engine.h"
#include "SQL/sql_exception.h"
#include "SQL/sql_handles.h"
#include "TK/tk_log.h"

sql_row_counter::sql_row_counter(std::string database, std::vector<table> tables)
    : m_engine(sql_engine::instance()),
      m_database(std::move(database)),
      m_tables(std::move(tables)),
      m_counts(m_tables.size()),
      m_errors(m_tables.size(), 0)
{
    if (!m_tables.empty()) m_thread = std::thread([this] { work(); });
}

sql_row_counter::~sql_row_counter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    // A count of a large table may take a while: the server ends it rather than the run wait.
    m_engine->cancel_side_statement();
    if (m_thread.joinable()) m_thread.join();
}

std::optional<std::int64_t> sql_row_counter::take(const std::wstring& name)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t at = m_taken;
    while (at < m_tables.size() && m_tables[at].name != name) ++at;
    if (at == m_tables.size()) return std::nullopt;
    m_taken = at + 1;
    // The thread reads this count now or next: what is left of it is waited for. A count of a
    // table passed over is not: the caller counts this one, and the thread goes on after it.
    if (m_next == at) {
        m_waiting = at;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_gone || m_next != at; });
        m_waiting = npos;
    }
    m_changed.notify_all();
    if (m_errors[at] == ER_QUERY_INTERRUPTED)
        throw sql_exception(ER_QUERY_INTERRUPTED, "The row count was ended on request", m_tables[at].statement);
    return m_counts[at];
}

void sql_row_counter::work()
{
    sql_connection connection(mysql_init(nullptr));
    const bool connected = connection && m_engine->connect_another(connection.get(), m_database);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (connected) {
        if (m_stop) break;
        // Tables the reading passed over are not counted any more.
        if (m_next < m_taken && m_next != m_waiting) m_next = m_taken;
        if (m_next >= m_tables.size()) break;
        const std::string statement = m_tables[m_next].statement;
        m_engine->set_side_statement(mysql_thread_id(connection.get()));
        lock.unlock();

        std::optional<std::int64_t> count;
        unsigned error = 0;
        if (mysql_real_query(connection.get(), statement.data(), static_cast<unsigned long>(statement.size())) == 0) {
            sql_result_ptr result(mysql_store_result(connection.get()));
            MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
            unsigned long* lengths = row ? mysql_fetch_lengths(result.get()) : nullptr;
            std::int64_t value = 0;
            if (lengths && row[0]) {
                const char* end = row[0] + lengths[0];
                const auto parsed = std::from_chars(row[0], end, value);
                if (parsed.ec == std::errc() && parsed.ptr == end) count = value;
            }
        } else {
            error = mysql_errno(connection.get());
            tk_write_log(2, "The row count read ahead failed (%s): %s", statement.c_str(), mysql_error(connection.get()));
        }
        m_engine->set_side_statement(0);

        lock.lock();
        m_counts[m_next] = count;
        m_errors[m_next] = error;
        ++m_next;
        m_changed.notify_all();
    }
    m_gone = true;
    m_changed.notify_all();
}
