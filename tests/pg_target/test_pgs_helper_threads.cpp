// The writer pool and the table finisher start a thread per connection. When the system
// refuses a thread part way, the threads started end, every connection is closed (none left
// open on the server) and the refusal is an error the caller can report, not the end of the
// process.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <system_error>

#include "pg_target/pgs_table_finisher.h"
#include "pg_target/pgs_writer_pool.h"
#include "pgs_live_fixture.h"

namespace {

// The sanitizers reserve address space of their own: a limit on it cannot be set under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_space_limit_works = false;
#else
constexpr bool address_space_limit_works = true;
#endif

// While it lives, this process has room for about one more thread: each new thread takes a
// large stack, and the process's address space may grow by little more than one of them.
class room_for_one_thread {
public:
    room_for_one_thread()
    {
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t large;
        pthread_getattr_default_np(&large);
        pthread_attr_setstacksize(&large, stack);
        pthread_setattr_default_np(&large);
        pthread_attr_destroy(&large);
        getrlimit(RLIMIT_AS, &m_limit);
        rlimit one = m_limit;
        one.rlim_cur = address_space() + stack + stack / 2;
        setrlimit(RLIMIT_AS, &one);
    }
    ~room_for_one_thread()
    {
        setrlimit(RLIMIT_AS, &m_limit);
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }

private:
    static constexpr std::size_t stack = std::size_t(256) << 20;
    static std::size_t address_space()
    {
        std::ifstream status("/proc/self/status");
        std::string key;
        std::size_t kb = 0;
        while (status >> key)
            if (key == "VmSize:" && status >> kb) break;
        return kb << 10;
    }

    pthread_attr_t m_saved;
    rlimit m_limit;
};

class helper_threads_test : public pgs_live_suite {
protected:
    // The sessions of this test's helpers (they carry a name of their own).
    static std::string sessions() { return sql1("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'qc_helper'"); }
    static std::vector<std::unique_ptr<pgs_connection>> three_connections()
    {
        return pgs_open_connections(test_env::pg_conninfo(s_db_name) + " application_name=qc_helper", 3,
                                    "A helper connection");
    }
};

TEST_F(helper_threads_test, a_thread_refused_part_way_ends_the_others_and_is_an_error)
{
    if (!address_space_limit_works) GTEST_SKIP() << "the address space cannot be limited under a sanitizer";
    struct helper_case {
        const char* name;
        std::function<void(std::vector<std::unique_ptr<pgs_connection>>)> start;
    };
    const helper_case cases[] = {
        {"writer pool",
         [](std::vector<std::unique_ptr<pgs_connection>> c) {
             pgs_writer_pool pool(test_env::pg_conninfo(s_db_name), std::move(c));
         }},
        {"table finisher", [](std::vector<std::unique_ptr<pgs_connection>> c) { pgs_table_finisher finisher(std::move(c)); }},
    };
    for (const helper_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto connections = three_connections();
        ASSERT_EQ(connections.size(), 3u);
        ASSERT_EQ(sessions(), "3");
        bool refused = false;
        {
            room_for_one_thread limit;
            try {
                c.start(std::move(connections));
            } catch (const std::system_error&) {
                refused = true;
            }
        }
        EXPECT_TRUE(refused) << "every thread started: the limit let more than one in";
        // Closed on this side; the server ends the sessions a moment later.
        for (int i = 0; i < 2000 && sessions() != "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(sessions(), "0");
    }
}

}  // namespace
