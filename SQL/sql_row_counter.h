#pragma once
// Row counts read ahead: SELECT COUNT(*) of the tables about to be read runs on a connection of
// its own, in a thread of its own, while rows stream on the engine's connection, so a count (a
// full scan of the table on the server) costs the reading nothing.
//
// The tables are named in the order they will be read and counted one after the other from
// the start, so a large table after a small one finds its count ready. A count read ahead is
// for the progress only: one of no rows is read again by the caller (rows may have come since).
// A count that was not read ahead (no second connection could be made, the server refused the
// statement, the thread is behind the reading) is left to the caller.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class sql_engine;

class sql_row_counter {
public:
    struct table {
        std::wstring name;       // as the recordset names it
        std::string statement;   // its SELECT COUNT(*), UTF-8
    };
    // database: the database the tables are in (UTF-8). The engine must be connected.
    sql_row_counter(std::string database, std::vector<table> tables);
    // Ends a count still running (the server is asked to end it) and waits for the thread.
    ~sql_row_counter();

    sql_row_counter(const sql_row_counter&) = delete;
    sql_row_counter& operator=(const sql_row_counter&) = delete;

    // The table's count, waited for while it is being read (or about to be); nullopt when it
    // was not read ahead. Tables named before it that were not taken are passed over.
    // sql_exception (ER_QUERY_INTERRUPTED) when the server ended the count on request (a stop).
    std::optional<std::int64_t> take(const std::wstring& name);

private:
    void work();

    sql_engine* m_engine;  // the run's engine, which outlives its databases
    std::string m_database;
    std::vector<table> m_tables;
    std::vector<std::optional<std::int64_t>> m_counts;
    std::vector<unsigned> m_errors;   // per table, the server's error number when its count failed

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_taken = 0;          // tables before this one were taken or passed over
    std::size_t m_next = 0;           // the table the thread counts next
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t m_waiting = npos;     // the table whose count take() waits for
    bool m_stop = false;
    bool m_gone = false;              // the thread ended: nothing more is counted
    std::thread m_thread;
};
