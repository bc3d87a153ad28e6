#include "GUI2/background_call.h"

#include <QApplication>
#include <QPromise>
#include <QThread>
#include <QWidget>

#include "GUI2/wizard_shell.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"

namespace {

int g_running = 0;  // window thread only

bool on_window_thread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

// The window's state while the work runs: disabled, a busy cursor, the wizard
// deaf to Next and Back (its close box waits for the work's end). Everything
// is put back however the call ends.
class background_call::busy_window {
public:
    explicit busy_window(QWidget* window) : m_window(window)
    {
        m_shell = wizard_shell::try_instance();
        if (m_shell)
            m_shell->set_busy(true);
        m_cursor = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
        if (m_cursor)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        if (m_window) {
            m_focus = QApplication::focusWidget();
            m_was_enabled = m_window->isEnabled();
            m_window->setEnabled(false);
        }
    }
    ~busy_window()
    {
        if (m_window)
            m_window->setEnabled(m_was_enabled);
        if (m_focus && m_focus->isEnabled())
            m_focus->setFocus();
        if (m_cursor)
            QApplication::restoreOverrideCursor();
        if (m_shell)
            m_shell->set_busy(false);
    }
    busy_window(const busy_window&) = delete;
    busy_window& operator=(const busy_window&) = delete;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focus;
    QPointer<wizard_shell> m_shell;
    bool m_was_enabled = true;
    bool m_cursor = false;
};

background_call::background_call(QWidget* owner) : m_owner(owner)
{
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, &background_call::on_finished);
}

background_call::~background_call()
{
    if (!is_running())
        return;
    // The owner goes while its work runs: the work ends on its own (a server
    // that does not answer by the connect timeout), its result is dropped.
    tk_write_log(2, "background_call::dtor - waiting for the running call");
    m_watcher.disconnect(this);
    end();
}

int background_call::running_count() noexcept
{
    return g_running;
}

void background_call::begin(std::function<void()> work, std::function<void()> done)
{
    if (is_running())
        throw tk_mail_assertion("GUI2/bg_call", 1);
    if (!on_window_thread()) {
        work();
        done();
        return;
    }
    m_busy = std::make_unique<busy_window>(m_owner ? m_owner->window() : nullptr);
    QPromise<void> promise;
    m_watcher.setFuture(promise.future());
    promise.start();
    try {
        m_thread = std::thread([work = std::move(work), promise = std::move(promise)]() mutable {
            work();
            promise.finish();
        });
    } catch (...) {
        // No thread could be made: nothing runs, the window is given back.
        m_busy.reset();
        throw;
    }
    m_done = std::move(done);
    ++g_running;
}

std::function<void()> background_call::end()
{
    m_thread.join();
    --g_running;
    m_busy.reset();
    return std::exchange(m_done, nullptr);
}

void background_call::on_finished()
{
    if (!is_running())
        return;
    // The continuation may start the next call of its page.
    std::function<void()> done = end();
    try {
        // The user closed the window while the work ran and has confirmed it:
        // what the work found no longer moves the wizard.
        if (wizard_shell* sh = wizard_shell::try_instance(); sh && sh->answer_cancel_met_while_busy()) {
            tk_write_log(2, "background_call - the wizard was closed meanwhile; the answer is dropped");
            return;
        }
        done();
    } catch (...) {
        wizard_report_current_exception();
    }
}
