/*
 * Implements the wizard sheet on top of QWizard, with pages kept in a list whose positions double
 * as QWizard page ids. Next and Back are taken from QWizard and sent through leave_page, then the
 * page's answer, then follow_answer, then move_to. The resulting currentIdChanged signal runs
 * on_current_changed, which calls the page's arrive, reapplies the button mask and passes over a
 * page that declines in the direction stored by move_to. The static boxes, write_log and the timer
 * calls go through on_window_thread and run_blocking. These queue work onto the application's
 * thread and park the calling thread on a per-call condition variable, which refuse_window_calls
 * can release. Help topics map to HTML files in a help folder, and every slot ends in
 * wizard_report_current_exception so no exception leaves it.
 */
#include "GUI2/wizard_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "GUI2/help_window.h"
#include "GUI2/wizard_page.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/error_handler.h"

namespace {

// Guards g_help_folder, because set_help_folder and help_folder are static and may run on any
// thread.
std::mutex g_help_mutex;
std::wstring g_help_folder;  // empty: "help" beside the program

// A plain drawn picture for the sheet's watermark and header areas.
QPixmap drawn_banner(int width, int height)
{
    // The gradient fill covers the whole rectangle, so the pixmap's uninitialised contents never
    // show; the gradient runs diagonally from the top-left corner to the bottom-right.
    QPixmap pm(width, height);
    QPainter p(&pm);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0.0, QColor(0x1f, 0x4e, 0x79));
    g.setColorAt(1.0, QColor(0x5b, 0x9b, 0xd5));
    p.fillRect(pm.rect(), g);
    return pm;
}

}  // namespace

wizard_shell::wizard_shell(const std::wstring& title, int icon_id, int watermark_id, int header_id,
                           QWidget* parent)
    : QWizard(parent), m_title(title), m_icon_id(icon_id)
{
    tk_write_wlog(1, L"wizard_shell::ctor(%s)", title.c_str());
    setObjectName(QStringLiteral("wizard_shell"));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::IndependentPages, true);
    setOption(QWizard::HaveHelpButton, true);
    // The watermark goes to the pages without a header (add_page), as on
    // the outer pages of a classic wizard; the header shows the small picture.
    m_has_watermark = watermark_id != 0;
    // Only zero versus non-zero matters for the bitmap ids: the pictures are drawn, not loaded.
    if (header_id)
        setPixmap(QWizard::LogoPixmap, drawn_banner(48, 48));
    setMinimumSize(600, 440);

    // Next and Back follow the page protocol instead of the sheet's own history.
    for (auto which : {QWizard::NextButton, QWizard::BackButton}) {
        QAbstractButton* b = button(which);
        // Drops QWizard's own connections from these two buttons to the sheet, so a click no
        // longer runs QWizard's next or back; only the lambdas below move between pages.
        disconnect(b, nullptr, this, nullptr);
    }
    connect(button(QWizard::NextButton), &QAbstractButton::clicked, this, [this] { go_next(); });
    connect(button(QWizard::BackButton), &QAbstractButton::clicked, this, [this] { go_back(); });
    connect(this, &QWizard::currentIdChanged, this, &wizard_shell::on_current_changed);
    connect(this, &QWizard::helpRequested, this, &wizard_shell::on_help_requested);
    // F1 reaches the same handler as the Help button, so the current page answers both.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, &wizard_shell::on_help_requested);
    connect(&m_timer, &QTimer::timeout, this, &wizard_shell::on_timer_tick);
}

// m_initialized is cleared first so that boxes shown during teardown get no owner or title
// caption; the timer stops so no tick reaches a page being detached.
wizard_shell::~wizard_shell()
{
    tk_write_log(1, "wizard_shell::dtor");
    m_initialized = false;
    m_timer.stop();
    m_timer_running = false;
    remove_pages();
}

// ---------------------------------------------------------------------------
// pages and navigation

void wizard_shell::add_page(wizard_page* page)
{
    // A page's QWizard id is its position in m_pages (the third page added gets id 2); nextId,
    // move_to and the index checks all rely on that.
    const int id = static_cast<int>(m_pages.size());
    m_pages.push_back(page);
    // A late Next answer is handled as if on_next had returned it, hence step 1; the connection is
    // cut again in remove_pages.
    connect(page, &wizard_page::next_answered, this, [this, page](int answer) {
        try {
            follow_answer(page, answer, 1);
        } catch (...) {
            wizard_report_current_exception();
        }
    });
    // Only header-less pages get the tall watermark, and only when the constructor was given a
    // watermark id.
    if (m_has_watermark && (page->page_flags() & page_hide_header))
        page->setPixmap(QWizard::WatermarkPixmap, drawn_banner(150, 393));
    setPage(id, page);
}

void wizard_shell::remove_pages()
{
    // Removing the current page makes the sheet restart on another one: that
    // is no arrival, so no page is told.
    m_removing = true;
    // Each page is disconnected, removed and unparented so the sheet neither signals it again nor
    // deletes it with itself; the caller still owns it.
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        disconnect(m_pages[i], nullptr, this, nullptr);
        removePage(static_cast<int>(i));
        m_pages[i]->setParent(nullptr);
    }
    m_pages.clear();
    m_current = nullptr;
    m_removing = false;
}

// A linear search in list order, so with duplicate idds the earliest page wins.
wizard_page* wizard_shell::page_by_idd(int idd) const
{
    for (wizard_page* p : m_pages)
        if (p->idd() == idd)
            return p;
    return nullptr;
}

// Pages are never null (add_page dereferences them), so index_of(nullptr) gives -1; follow_answer
// and turn_to use this for unknown idds.
int wizard_shell::index_of(const wizard_page* page) const
{
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == page)
            return static_cast<int>(i);
    return -1;
}

int wizard_shell::nextId() const
{
    // Decides only whether the sheet shows Next or Finish: the last page
    // finishes. Where Next leads is go_next's business.
    const int id = currentId();
    // With 4 pages, current id 1 gives 2 (Next shown) and current id 3 gives -1 (Finish shown).
    return id + 1 < static_cast<int>(m_pages.size()) ? id + 1 : -1;
}

bool wizard_shell::validateCurrentPage()
{
    // Leaving is decided by the page's on_kill_active in follow_answer, so QWizard's own
    // validation never blocks.
    return true;
}

void wizard_shell::move_to(int index, int direction)
{
    // Out-of-range targets are ignored, and so is the current page, for which setCurrentId would
    // emit nothing.
    if (index < 0 || index >= static_cast<int>(m_pages.size()) || index == currentId())
        return;
    // Stored before setCurrentId because that call emits currentIdChanged at once, and
    // on_current_changed reads m_direction to pass over a declining page.
    m_direction = direction;
    m_navigating = true;
    setCurrentId(index);
    m_navigating = false;
}

void wizard_shell::go_next()
{
    leave_page(&wizard_page::on_next, 1);
}

void wizard_shell::go_back()
{
    leave_page(&wizard_page::on_back, -1);
}

void wizard_shell::leave_page(int (wizard_page::*answer)(), int step)
{
    try {
        // A page waiting for a server has not answered the last press yet.
        if (is_busy())
            return;
        const int index = currentId();
        if (index < 0)
            return;
        wizard_page* page = m_pages[index];
        // The page's answer is obtained first; follow_answer then checks that the same page is
        // still current before acting on it.
        follow_answer(page, (page->*answer)(), step);
    } catch (...) {
        wizard_report_current_exception();
    }
}

void wizard_shell::follow_answer(wizard_page* page, int answer, int step)
{
    const int index = currentId();
    // A late answer of a page that is no longer current has nothing to move.
    if (answer == -1 || index < 0 || m_pages[index] != page)
        return;
    // Answer 0 means the neighbour in the step's direction, and any other value is a dialog
    // template id. For example, from index 2 a Back answer of 0 targets 1, while an idd of the
    // page at index 5 targets 5.
    const int target = answer == 0 ? index + step : index_of(page_by_idd(answer));
    // Next on the last page (target equals the size) or an unknown idd (index -1) leaves the sheet
    // where it is, and the page is not asked.
    if (target < 0 || target >= static_cast<int>(m_pages.size()))
        return;
    if (!page->on_kill_active())
        return;
    // Direction comes from the target's position, not from the step, so a Back answer naming a
    // later page travels forward.
    move_to(target, target > index ? 1 : -1);
}

void wizard_shell::turn_to(int idd)
{
    // Skips both the page's answer and on_kill_active; an idd without a page does nothing.
    const int target = index_of(page_by_idd(idd));
    if (target >= 0)
        move_to(target, target > currentId() ? 1 : -1);
}

void wizard_shell::on_current_changed(int id)
{
    // Removal of the current page makes the sheet switch pages; m_removing keeps that switch from
    // counting as an arrival.
    if (m_removing || id < 0 || id >= static_cast<int>(m_pages.size()))
        return;
    wizard_page* page = m_pages[id];
    bool shown = true;
    try {
        // If arrive throws, the error is reported and the page is treated as shown.
        shown = page->arrive();
    } catch (...) {
        wizard_report_current_exception();
    }
    setOption(QWizard::HaveHelpButton, page->has_help());
    apply_buttons();
    // The sheet settles its own button states after this signal: the page's
    // mask is applied once more when it has.
    QTimer::singleShot(0, this, [this] { apply_buttons(); });
    if (!shown) {
        // Passed over in the direction of travel (once the sheet is done
        // switching to it).
        const int direction = m_direction;
        QTimer::singleShot(0, this, [this, id, direction] {
            // The check drops the skip if the page changed meanwhile. When passing over would
            // leave the list (a hidden first page met going back, giving index -1), move_to
            // refuses and the page stays.
            if (currentId() == id)
                move_to(id + direction, direction);
        });
    }
}

void wizard_shell::set_wizard_buttons(int mask)
{
    // Mask 3 enables Back and Next and disables Finish.
    m_buttons = mask;
    apply_buttons();
}

void wizard_shell::apply_buttons()
{
    button(QWizard::BackButton)->setEnabled((m_buttons & button_back) != 0);
    button(QWizard::NextButton)->setEnabled((m_buttons & button_next) != 0);
    button(QWizard::FinishButton)->setEnabled((m_buttons & button_finish) != 0);
}

void wizard_shell::enable_button(int button_id, bool enable)
{
    QAbstractButton* b = nullptr;
    // Any other id leaves b null; it is logged and ignored.
    if (button_id == id_cancel)
        b = button(QWizard::CancelButton);
    else if (button_id == id_help)
        b = button(QWizard::HelpButton);
    tk_write_log(2, "wizard_shell::enable_button(%08X)",
                 static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(b)));
    if (b)
        b->setEnabled(enable);
}

void wizard_shell::close_if_page_agrees(bool (wizard_page::*agrees)(), const std::function<void()>& close)
{
    try {
        // With no current page the sheet closes without asking; an exception from the page or from
        // close is reported, and the wizard stays.
        wizard_page* page = currentId() >= 0 ? m_pages[currentId()] : nullptr;
        if (page && !(page->*agrees)())
            return;
        close();
    } catch (...) {
        wizard_report_current_exception();
    }
}

void wizard_shell::accept()
{
    // Finish closes only when the current page's on_finish agrees.
    close_if_page_agrees(&wizard_page::on_finish, [this] { QWizard::accept(); });
}

void wizard_shell::reject()
{
    if (m_closing)
        return;
    // Closing now would pull the window from under a page still waiting; the Cancel is recorded
    // and answered later by answer_cancel_met_while_busy.
    if (is_busy()) {
        // The close box of a window waiting for its server: the question
        // comes when the wait has ended (a connect timeout at the latest).
        tk_write_log(2, "wizard_shell::reject - kept until the page's server has answered");
        m_cancel_met = true;
        return;
    }
    close_if_page_agrees(&wizard_page::on_cancel, [this] { QWizard::reject(); });
}

bool wizard_shell::answer_cancel_met_while_busy()
{
    // std::exchange clears the flag, so a kept Cancel is answered at most once. While a nested
    // wait still runs, the flag is left for the outermost wait's end.
    if (is_busy() || !std::exchange(m_cancel_met, false))
        return false;
    bool closed = false;
    close_if_page_agrees(&wizard_page::on_cancel, [this, &closed] {
        QWizard::reject();
        closed = true;
    });
    return closed;
}

void wizard_shell::close_cancelled()
{
    // Skips on_cancel and the m_closing and busy checks that reject applies.
    QWizard::reject();
}

// ---------------------------------------------------------------------------
// window

void wizard_shell::initialize_if()
{
    tk_write_log(2, "wizard_shell::initialize_if");
    if (m_initialized)
        return;
    setWindowTitle(QString::fromStdWString(m_title));
    if (m_icon_id)
        setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
    // Centres on the parent's frame, otherwise on the screen's available area; with neither, the
    // position is left as it is.
    const QRect area = parentWidget() ? parentWidget()->frameGeometry()
                                      : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid()) {
        QRect frame = frameGeometry();
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }
    m_initialized = true;
}

bool wizard_shell::is_initialized()
{
    tk_write_log(1, "wizard_shell::is_initialized");
    // Static, so the singleton is looked up; without one the answer is false.
    wizard_shell* sh = try_instance();
    if (!sh) {
        tk_write_log(1, "Before return false");
        return false;
    }
    tk_write_log(1, "Singleton has been initialized");
    return sh->m_initialized;
}

// ---------------------------------------------------------------------------
// timer

void wizard_shell::set_timer(int period_ms)
{
    on_window_thread([this, period_ms] {
        // Thrown on the window thread and carried back to the caller by run_blocking. For example,
        // set_timer(500) twice without kill_timer throws on the second call, as does a period of
        // 0.
        if (m_timer_running)
            throw tk_mail_assertion("g_wiz_sh", 281);
        if (period_ms <= 0)
            throw tk_mail_assertion("g_wiz_sh", 289);
        m_timer.start(period_ms);
        m_timer_running = true;
    });
}

void wizard_shell::kill_timer()
{
    on_window_thread([this] {
        // Stopping an idle timer is a no-op, so kill_timer may be called freely.
        if (m_timer_running) {
            m_timer.stop();
            m_timer_running = false;
        }
    });
}

void wizard_shell::on_timer_tick()
{
    const int id = currentId();
    if (id < 0 || id >= static_cast<int>(m_pages.size()))
        return;
    try {
        // Each tick goes to whichever page is current at that moment; with no current page it is
        // dropped.
        m_pages[id]->on_timer();
    } catch (...) {
        wizard_report_current_exception();
    }
}

// ---------------------------------------------------------------------------
// boxes and the log box

QWidget* wizard_shell::box_owner()
{
    // Boxes are owned by the wizard only once it is initialised; before that they open as
    // top-level windows.
    return is_initialized() ? try_instance() : nullptr;
}

QString wizard_shell::caption(const char* kind)
{
    if (is_initialized())
        return QString::fromStdWString(try_instance()->m_title) + QLatin1Char(' ') + QLatin1String(kind);
    return QLatin1String(kind);
}

namespace {

// One call of another thread waiting for the window thread.
struct window_call {
    // The window thread moves a call from waiting to running to done, while refuse_window_calls
    // moves it from waiting to refused. Both change state under this call's mutex, so exactly one
    // of running or refusal wins.
    enum class state { waiting, running, done, refused };
    std::mutex mutex;
    std::condition_variable changed;
    state now = state::waiting;
};

// Guards g_refusing and g_waiting_calls; refuse_window_calls holds it while it takes each call's
// mutex, and nothing takes the two in the other order.
std::mutex g_calls_mutex;
bool g_refusing = false;
std::vector<std::shared_ptr<window_call>> g_waiting_calls;

}  // namespace

bool wizard_shell::run_blocking(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, or already on its thread, fn runs directly, and its exceptions
    // propagate unchanged.
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<window_call>();
    {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        if (g_refusing)
            return false;
        // Registered before posting, so a refusal that starts now still finds and releases this
        // call.
        g_waiting_calls.push_back(call);
    }
    std::exception_ptr error;
    // fn and error live on this thread's stack: the window thread touches
    // them only once it has marked the call running, and a refused call is
    // never run.
    QMetaObject::invokeMethod(
        app,
        [call, &fn, &error] {
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                if (call->now != window_call::state::waiting)
                    return;
                call->now = window_call::state::running;
            }
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                call->now = window_call::state::done;
            }
            call->changed.notify_all();
        },
        Qt::QueuedConnection);
    bool served = false;
    {
        std::unique_lock<std::mutex> lock(call->mutex);
        // The predicate covers both a wake-up sent before the wait begins and spurious wake-ups.
        call->changed.wait(lock, [&call] {
            return call->now == window_call::state::done || call->now == window_call::state::refused;
        });
        served = call->now == window_call::state::done;
    }
    {
        std::lock_guard<std::mutex> lock(g_calls_mutex);
        // Only this thread removes its own call, so find always locates it.
        g_waiting_calls.erase(std::find(g_waiting_calls.begin(), g_waiting_calls.end(), call));
    }
    // error can be set only on a done call, and it is rethrown after the call has left the waiting
    // list.
    if (error)
        std::rethrow_exception(error);
    return served;
}

std::size_t wizard_shell::waiting_window_calls()
{
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    return g_waiting_calls.size();
}

void wizard_shell::refuse_window_calls(bool refuse)
{
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    // Clearing the flag only reopens the door for new calls; calls already refused stay refused.
    g_refusing = refuse;
    if (!refuse)
        return;
    for (const std::shared_ptr<window_call>& call : g_waiting_calls) {
        {
            std::lock_guard<std::mutex> call_lock(call->mutex);
            // A call already running is left to finish, and its waiter wakes when it is done.
            if (call->now != window_call::state::waiting)
                continue;
            call->now = window_call::state::refused;
        }
        call->changed.notify_all();
    }
}

void wizard_shell::error(const std::wstring& text)
{
    tk_write_wlog(1, L"wizard_shell::error(%s)", text.c_str());
    // text is captured by reference because on_window_thread does not return before the box has
    // closed; a refused call returns without a box, but the text is still logged below.
    on_window_thread([&text] {
        QMessageBox box(QMessageBox::Critical, caption("Error"), QString::fromStdWString(text), QMessageBox::Ok,
                        box_owner());
        box.setObjectName(QStringLiteral("box_error"));
        box.exec();
    });
    tk_write_wlog(3, L"%s", text.c_str());
}

void wizard_shell::error_ansi(const std::string& text)
{
    error(tk_ansi_to_unicode(text));
}

void wizard_shell::message(const std::wstring& text)
{
    tk_write_wlog(1, L"wizard_shell::message(%s)", text.c_str());
    on_window_thread([&text] {
        QMessageBox box(QMessageBox::Information, caption("Message"), QString::fromStdWString(text),
                        QMessageBox::Ok, box_owner());
        box.setObjectName(QStringLiteral("box_message"));
        box.exec();
    });
    tk_write_wlog(3, L"%s", text.c_str());
}

bool wizard_shell::question(const std::wstring& text, bool default_no)
{
    // With a result to return, a refused call throws tk_final_exception instead of guessing an
    // answer; Escape counts as No.
    return on_window_thread([&text, default_no] {
        QMessageBox box(QMessageBox::Question, caption("Question"), QString::fromStdWString(text),
                        QMessageBox::Yes | QMessageBox::No, box_owner());
        box.setObjectName(QStringLiteral("box_question"));
        box.setDefaultButton(default_no ? QMessageBox::No : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    });
}

std::string wizard_shell::as_paragraph(std::string text)
{
    // "Check the\nserver\n" becomes "Check the server " and then, after trimming, "Check the
    // server"; inner blank lines leave double spaces.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void wizard_shell::write_log(const std::wstring& text)
{
    tk_write_wlog(1, L"wizard_shell::write_log(%s)", text.c_str());
    on_window_thread([this, &text] {
        if (!m_current)
            return;
        // m_current is the page last recorded through set_current_page, not necessarily the
        // sheet's current id.
        auto* box = m_current->ctrl_as<QPlainTextEdit>(log_box_id);
        if (!box) {
            tk_write_log(1, "Editbox failed to be initialized");
            return;
        }
        QString line = QString::fromStdWString(text);
        line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // A line that would push the box past log_box_limit is dropped whole, never cut; a shorter
        // later line may still fit.
        if (box->document()->characterCount() + line.size() > log_box_limit)
            return;
        QTextCursor cursor = box->textCursor();
        // Appends at the end whatever the user has selected, then scrolls so the newest line
        // shows.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(line);
        box->setTextCursor(cursor);
        box->ensureCursorVisible();
    });
}

// ---------------------------------------------------------------------------
// help

namespace {

struct help_topic_file {
    int topic;
    const wchar_t* file;
};

// The first matching entry wins, and a file may carry a section after '#', which help_page_url
// turns into the URL fragment.
constexpr help_topic_file help_topic_files[] = {
    {1010, L"postgresql_settings.html"}, {1015, L"tables.html"},
    {1016, L"databases.html"},           {1017, L"mysql_settings.html"},
    {1019, L"custom_query.html"},        {1020, L"views.html"},
    {1021, L"welcome.html"},             {1022, L"mysql_authentication.html"},
    {1023, L"conversion_settings.html"}, {1024, L"types_map.html"},
    {1030, L"ssl_settings.html"},        {1012, L"databases.html#overwrite"},
};

constexpr const wchar_t* help_index_file = L"index.html";

bool is_plain_file(const QString& path)
{
    // A directory of the same name does not count, so a missing page falls back to the index.
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

}  // namespace

void wizard_shell::set_help_folder(const std::wstring& folder)
{
    std::lock_guard<std::mutex> lock(g_help_mutex);
    g_help_folder = folder;
}

std::wstring wizard_shell::help_folder()
{
    {
        std::lock_guard<std::mutex> lock(g_help_mutex);
        // An explicit folder wins without checking that it exists.
        if (!g_help_folder.empty())
            return g_help_folder;
    }
    // Beside the program (the build tree), else where an install puts the program's data.
    const QString program_folder = QCoreApplication::applicationDirPath();
    const QString beside = program_folder + QStringLiteral("/help");
    const QString installed = program_folder + QStringLiteral("/../share/quindrel/help");
    // The installed location is used only when the folder beside the program is absent and it
    // exists; if neither exists, the folder beside the program is returned and the missing file is
    // reported later.
    if (!QFileInfo(beside).isDir() && QFileInfo(installed).isDir())
        return QDir::cleanPath(installed).toStdWString();
    return beside.toStdWString();
}

std::wstring wizard_shell::help_file_of(int topic)
{
    for (const auto& entry : help_topic_files)
        if (entry.topic == topic)
            return entry.file;
    // Unknown topics, and topic 0, fall back to the index page.
    return help_index_file;
}

namespace {

// The page to open (a topic may name a section of its page after '#'), or an
// empty address when the help folder (or its index) is missing.
QUrl help_page_url(int topic)
{
    const QString folder = QString::fromStdWString(wizard_shell::help_folder());
    const QString index = folder + QLatin1Char('/') + QString::fromWCharArray(help_index_file);
    if (topic > 0) {
        const QString file = QString::fromStdWString(wizard_shell::help_file_of(topic));
        const qsizetype hash = file.indexOf(QLatin1Char('#'));
        // For the entry "databases.html#overwrite" the file checked is folder/databases.html, with
        // "overwrite" as the fragment.
        const QString page = folder + QLatin1Char('/') + (hash < 0 ? file : file.left(hash));
        if (is_plain_file(page)) {
            QUrl url = QUrl::fromLocalFile(page);
            if (hash >= 0)
                url.setFragment(file.mid(hash + 1));
            return url;
        }
    }
    // An empty URL is what open_help treats as a missing help installation.
    return is_plain_file(index) ? QUrl::fromLocalFile(index) : QUrl();
}

void open_help(int topic)
{
    const QUrl url = help_page_url(topic);
    if (url.isEmpty()) {
        wizard_shell::error(L"Help file does not exist. Reinstall the program.");
        return;
    }
    // url is captured by reference because the call blocks until the window thread has opened the
    // page.
    wizard_shell::on_window_thread([&url] {
        // Over an open dialog (Add Query, Edit Table) the help belongs to
        // that dialog, which would otherwise block it.
        QWidget* owner = QApplication::activeModalWidget();
        if (!owner)
            owner = wizard_shell::try_instance();
        help_window::show_page(url, owner);
    });
}

}  // namespace

void wizard_shell::display_help(int topic)
{
    tk_write_log(1, "wizard_shell::display_help(%d)", topic);
    open_help(topic);
}

void wizard_shell::display_help()
{
    tk_write_log(1, "wizard_shell::display_help");
    open_help(0);
}

void wizard_shell::on_help_requested()
{
    const int id = currentId();
    if (id < 0 || id >= static_cast<int>(m_pages.size()))
        return;
    try {
        // The page chooses the topic, usually through display_help.
        m_pages[id]->on_help();
    } catch (...) {
        wizard_report_current_exception();
    }
}

// ---------------------------------------------------------------------------

void wizard_report_current_exception() noexcept
{
    try {
        try {
            // Rethrows the exception being handled so it can be sorted by type. Because
            // tk_exception and tk_final_exception are caught before std::exception, they get their
            // own handling even if derived from it; other types fall to the outer catch-all and
            // are only logged.
            throw;
        } catch (const tk_exception& e) {
            if (error_handler* h = error_handler::try_instance())
                h->handle(e, false);
            else
                wizard_shell::error_ansi(e.what());
        } catch (const tk_final_exception&) {
            // the user aborted: nothing more to say
        } catch (const std::exception& e) {
            wizard_shell::error_ansi(e.what());
        }
    } catch (...) {
        // A report that itself failed (or an Abort answered in it) has been
        // shown or traced already; nothing may leave a slot.
        tk_write_log(3, "An error could not be reported");
    }
}
