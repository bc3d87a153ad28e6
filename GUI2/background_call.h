#pragma once
// Work that waits on a server (connecting, listing databases, schemas, tables
// and views, DROP DATABASE, a test query) never runs on the window thread: a
// host that does not answer would freeze the window until the connect timeout.
//
// background_call runs one such piece of work at a time on a thread of its
// own. The window thread neither waits for it nor spins: the end of the work
// is a QFutureWatcher's finished signal, which the window thread's event loop
// delivers like any other event, and the continuation then runs on the window
// thread with the work's result. Meanwhile the owner's window (the wizard, or
// a dialog) is disabled with a busy cursor and the wizard ignores Next and
// Back, so nothing else reaches the conversion object while the work uses it.
// Its close box is kept for the work's end: the cancel question is asked
// then, and when the user leaves, the continuation is not run.
//
// The work must not touch a widget, nor anything its owner may destroy: it
// takes copies of what it needs, and the conversion object, which outlives
// every page and dialog. The continuation gets a background_result: get()
// gives the work's value or rethrows its exception. Nothing leaves the
// continuation by exception: what it throws is reported as a slot's errors are.
//
// Destroying the helper while its work runs (the window closed meanwhile)
// waits for the work's end (its thread is joined: a connection being made
// ends by its timeout at the latest), and the continuation is not run.

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

class QWidget;

template <class R>
class background_result {
public:
    // The work's value; its exception is rethrown.
    R get()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*m_value);
    }

    template <class Work>
    void run(Work& work) noexcept
    {
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                m_value.emplace(work());
        } catch (...) {
            m_error = std::current_exception();
        }
    }

private:
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> m_value{};
    std::exception_ptr m_error;
};

class background_call : public QObject {
    Q_OBJECT
public:
    // owner: the page or dialog whose window shows that it is busy.
    explicit background_call(QWidget* owner);
    ~background_call() override;
    background_call(const background_call&) = delete;
    background_call& operator=(const background_call&) = delete;

    // Starts work() on a thread of its own; done(background_result<R>&) runs
    // on the window thread when it has ended. Starting while a call runs is
    // an internal error. Without an application (or called off the window
    // thread) the work runs in place and done follows at once.
    template <class Work, class Done>
    void start(Work work, Done done)
    {
        using result_t = std::invoke_result_t<Work&>;
        // Shared by the thread and the continuation: either may be the last
        // to let go of it.
        struct job {
            Work work;
            Done done;
            background_result<result_t> result;
        };
        auto shared = std::make_shared<job>(job{std::move(work), std::move(done), {}});
        begin([shared] { shared->result.run(shared->work); }, [shared] { shared->done(shared->result); });
    }

    bool is_running() const noexcept { return m_thread.joinable(); }
    // The calls running now, all helpers together.
    static int running_count() noexcept;

private:
    class busy_window;

    void begin(std::function<void()> work, std::function<void()> done);
    void on_finished();
    // Joins the thread and gives the window back; answers the continuation.
    std::function<void()> end();

    QPointer<QWidget> m_owner;
    QFutureWatcher<void> m_watcher;
    std::thread m_thread;
    std::function<void()> m_done;
    std::unique_ptr<busy_window> m_busy;
};
