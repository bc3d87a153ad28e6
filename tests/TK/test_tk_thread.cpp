// The worker thread: started, waited for, stopped by request, restarted; who
// deletes the functor; an escaping exception ends only its run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "TK/tk_exception.h"
#include "TK/tk_thread.h"

namespace {

using namespace std::chrono_literals;

// How long a run that ends is waited for: only a run that never ends takes it (a loaded
// machine may keep a thread from its few steps a while).
constexpr auto ends_within = 120s;

// Counts its steps until stopped; counts its destructions.
struct counting_functor : tk_thread_functor {
    // Shared by every instance and never reset, so each test reads it before its run and compares
    // against that value rather than against zero.
    static inline std::atomic<int> destroyed{0};
    std::atomic<int> steps{0};
    std::atomic<bool> done_called{false};
    int limit;
    explicit counting_functor(int step_limit) : limit(step_limit) {}
    ~counting_functor() override { ++destroyed; }
    // A negative limit keeps this false, so the run ends only on a stop request; with limit 5, the
    // fifth call to wait raises steps to 5 and the next check returns true.
    bool is_done() override { return limit >= 0 && steps.load() >= limit; }
    // Each step is counted before the pause, so steps equals the number of completed wait calls
    // when is_done turns true.
    void wait() override
    {
        ++steps;
        // Pausing up to 1 ms through wait_for_stop keeps the endless case from spinning, and still
        // lets a stop request end the pause early.
        wait_for_stop(1ms);
    }
    void on_done() override { done_called = true; }
};

class owning_thread : public tk_thread {
public:
    // Passing true makes the thread delete the functor it created, as the restart test counts.
    owning_thread() : tk_thread(true) {}
    int limit = 5;

protected:
    // Called once per start, so each run gets a fresh functor built with the limit current at that
    // moment; limit must be set before start.
    tk_thread_functor* create_functor() override { return new counting_functor(limit); }
};

TEST(tk_thread_test, run_ends_by_itself_and_is_waited_for)
{
    owning_thread t;
    t.start();
    EXPECT_TRUE(t.wait_for(ends_within));
    EXPECT_FALSE(t.is_running());
    // The run's functor is still reachable after the run ended, so its counters can be read here.
    auto* f = static_cast<counting_functor*>(t.get_functor());
    EXPECT_EQ(f->steps.load(), 5);
    EXPECT_TRUE(f->done_called.load());
}

TEST(tk_thread_test, endless_run_stops_on_request)
{
    owning_thread t;
    t.limit = -1;  // never done by itself
    t.start();
    // A false result shows wait_for gives up after its timeout while the run goes on.
    EXPECT_FALSE(t.wait_for(30ms));
    EXPECT_TRUE(t.is_running());
    t.request_stop();
    EXPECT_TRUE(t.wait_for(ends_within));
    t.join();
    EXPECT_FALSE(t.is_running());
    EXPECT_TRUE(static_cast<counting_functor*>(t.get_functor())->done_called.load());
}

TEST(tk_thread_test, default_functor_runs_until_the_thread_is_destroyed)
{
    auto begin = std::chrono::steady_clock::now();
    {
        // A plain tk_thread runs its default functor, which never ends by itself, so only the
        // destructor at the closing brace stops it.
        tk_thread t;
        t.start();
        EXPECT_FALSE(t.wait_for(20ms));
    }  // asked to stop and joined, not killed (a thread that never stopped would hang here)
    // The bound only catches a stop that takes very long; a destructor that never returned would
    // hang the test instead.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, ends_within);
}

TEST(tk_thread_test, starting_a_running_thread_is_an_internal_error)
{
    owning_thread t;
    t.limit = -1;
    t.start();
    try {
        // Must throw before FAIL is reached; the expected text is compared in full below.
        t.start();
        FAIL();
    } catch (const tk_mail_assertion& e) {
        EXPECT_STREQ(e.what(), "Internal error: \ncode=746b5f74687265615c3932");  // tk_threa\92
    }
    // cleanup while the run is still going throws as well; the stop request after it lets the
    // destructor end the run.
    EXPECT_THROW(t.cleanup(), tk_mail_assertion);
    t.request_stop();
}

TEST(tk_thread_test, restart_deletes_the_owned_functor_of_the_last_run)
{
    owning_thread t;
    int before = counting_functor::destroyed.load();
    t.start();
    ASSERT_TRUE(t.wait_for(ends_within));
    auto* first = t.get_functor();
    t.start();
    // The second start deletes the first run's functor before it creates the next, so exactly one
    // destruction is counted in between.
    EXPECT_EQ(counting_functor::destroyed.load(), before + 1);
    EXPECT_NE(t.get_functor(), nullptr);
    ASSERT_TRUE(t.wait_for(ends_within));
    (void)first;
}

class borrowing_thread : public tk_thread {
public:
    // Passing false means the thread never deletes the functor, so the referenced functor must
    // outlive the thread.
    explicit borrowing_thread(tk_thread_functor& f) : tk_thread(false), m_f(f) {}

protected:
    tk_thread_functor* create_functor() override { return &m_f; }

private:
    tk_thread_functor& m_f;
};

TEST(tk_thread_test, borrowed_functor_is_never_deleted)
{
    int before = counting_functor::destroyed.load();
    counting_functor f(3);
    {
        borrowing_thread t(f);
        t.start();
        ASSERT_TRUE(t.wait_for(ends_within));
        // cleanup drops the thread's pointer to the borrowed functor without destroying it, as the
        // unchanged count below shows.
        t.cleanup();
        EXPECT_EQ(t.get_functor(), nullptr);
    }
    EXPECT_EQ(counting_functor::destroyed.load(), before);
    EXPECT_EQ(f.steps.load(), 3);
}

struct throwing_functor : tk_thread_functor {
    // Overriding the call operator makes the run throw at once, before any step.
    void operator()() override { throw tk_exception("lost connection", 1); }
};

TEST(tk_thread_test, escaping_exception_ends_only_its_run)
{
    throwing_functor f;
    borrowing_thread t(f);
    t.start();
    ASSERT_TRUE(t.wait_for(ends_within));
    t.join();
    // The exception that escaped the run is kept, so rethrowing it yields the same tk_exception
    // with its message.
    std::exception_ptr error = t.get_error();
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const tk_exception& e) {
        EXPECT_STREQ(e.what(), "lost connection");
    }
}

TEST(tk_converter_test, starts_empty_and_set_silent_changes_only_the_flag)
{
    tk_converter c;
    // A new converter is neither finished nor silent and has empty source, destination and log
    // file.
    EXPECT_FALSE(c.is_finished());
    EXPECT_FALSE(c.is_silent());
    EXPECT_TRUE(c.get_source().empty());
    EXPECT_TRUE(c.get_destination().empty());
    EXPECT_TRUE(c.get_logfile().empty());
    c.set_silent(true);
    EXPECT_TRUE(c.is_silent());
    EXPECT_FALSE(c.is_finished());
    EXPECT_TRUE(c.get_source().empty());
}

}  // namespace
