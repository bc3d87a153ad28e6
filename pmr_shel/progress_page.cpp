#include "pmr_shel/progress_page.h"

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cwctype>

#include "GUI2/wizard_shell.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "TK/tk_thread.h"
#include "driver/error_handler.h"
#include "driver/pelmora_convertor.h"
#include "driver/run_failures.h"
#include "pmr_shel/wizard_pages.h"

namespace {

// Table names longer than this are cut in the label.
constexpr int label_name_limit = 230;
constexpr int finish_page_idd = 116;
constexpr const wchar_t* finished_before_cancel_text =
    L"The conversion finished before it could be cancelled: nothing was cancelled.\nThe last page shows its result.";

}  // namespace

progress_page::progress_page(QWidget* parent) : wizard_page(progress_page_info, parent)
{
    m_run_thread.setObjectName(QStringLiteral("conversion"));
    auto* layout = new QVBoxLayout(this);
    auto* line1 = new QLabel(QStringLiteral("Database conversion is in progress. Please wait until wizard completes"),
                             this);
    auto* line2 = new QLabel(QStringLiteral("converting MySQL database into PostgreSQL format."), this);
    line1->setWordWrap(true);
    layout->addWidget(line1);
    layout->addWidget(line2);
    auto* log = new QPlainTextEdit(this);
    log->setObjectName(QStringLiteral("ctl_1016"));
    log->setReadOnly(true);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(log, 1);
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("ctl_1323"));
    label->setTextFormat(Qt::PlainText);
    // The page decides the label's width, never the label the window's.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label);
    auto* bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("ctl_1321"));
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(bar);
}

progress_page::~progress_page()
{
    if (!m_running)
        return;
    // The window goes while the run goes on (the program is being ended): the
    // run is asked to stop and is waited for; what it would still show or ask
    // on the window is refused, so it never waits for a window that is gone.
    tk_write_log(2, "progress_page::dtor - stopping the running conversion");
    m_work->request_stop();
    wizard_shell::refuse_window_calls(true);
    m_run_thread.quit();
    m_run_thread.wait();
    wizard_shell::refuse_window_calls(false);
}

void conversion_worker::run()
{
    try {
        tk_thread_entry(&m_work);
    } catch (const std::exception& e) {
        tk_write_log(3, "The conversion thread ended by an exception: %s", e.what());
    } catch (...) {
        tk_write_log(3, "The conversion thread ended by an unknown exception");
    }
    emit finished();
}

tk_thread_functor* progress_page::create_functor()
{
    return pelmora_convertor::instance();
}

bool progress_page::page_init()
{
    tk_write_log(1, "progress_page::page_init");
    shell().set_wizard_buttons(0);
    auto* log = ctrl_as<QPlainTextEdit>(wizard_shell::log_box_id);
    log->clear();
    log->setReadOnly(true);
    ctrl_as<QProgressBar>(1321)->setValue(0);
    show_label(QString());
    if (is_running())
        return true;
    pelmora_convertor* c = pelmora_convertor::instance();
    c->set_finished(false);
    c->reset_stop();
    // The finish page lists what this run met: a refusal shown before it (a profile the
    // welcome page could not load) is no error of the conversion.
    if (error_handler* h = error_handler::try_instance())
        h->clear_reports();
    m_stopping = false;
    m_items_seen = false;
    start_run();
    return true;
}

void progress_page::start_run()
{
    m_work = create_functor();
    if (!m_work)
        throw tk_mail_assertion("tk_threa", 105);
    // As Qt's worker objects: made here, moved to the run thread, deleted
    // there when the thread ends.
    auto* worker = new conversion_worker(*m_work);
    worker->moveToThread(&m_run_thread);
    connect(&m_run_thread, &QThread::started, worker, &conversion_worker::run);
    connect(&m_run_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &conversion_worker::finished, this, &progress_page::on_run_finished);
    m_running = true;
    m_run_thread.start();
}

void progress_page::on_run_finished()
{
    // The worker has returned from the run: its thread ends at once.
    m_run_thread.quit();
    m_run_thread.wait();
    m_running = false;
    if (!m_stopping)
        return;  // the next tick turns to the finish page
    try {
        wizard_shell* sh = wizard_shell::try_instance();
        if (sh)
            sh->kill_timer();
        // The run reached its end before the request took effect: nothing
        // was stopped, and the finish page shows the result, as when the run
        // ends while Cancel asks.
        if (const pelmora_convertor* c = pelmora_convertor::try_instance();
            c && c->outcome() == conversion_outcome::completed) {
            m_stopping = false;
            wizard_shell::message(finished_before_cancel_text);
            if (sh) {
                sh->set_closing(false);
                sh->turn_to(finish_page_idd);
            }
            return;
        }
        wizard_shell::message(stop_report(stopped_facts()));
        if (sh) {
            sh->set_closing(false);
            sh->close_cancelled();
        }
    } catch (...) {
        wizard_report_current_exception();
    }
}

void progress_page::show_label(const QString& text)
{
    m_label_text = text;
    fit_label();
}

void progress_page::fit_label()
{
    auto* label = ctrl_as<QLabel>(1323);
    if (!label)
        return;
    const int width = label->contentsRect().width();
    label->setText(width > 0 ? label->fontMetrics().elidedText(m_label_text, Qt::ElideRight, width) : m_label_text);
    label->setToolTip(label->text() == m_label_text ? QString() : m_label_text);
}

void progress_page::resizeEvent(QResizeEvent* event)
{
    wizard_page::resizeEvent(event);
    fit_label();
}

int progress_page::bar_position(std::uint32_t items_total, std::uint32_t items_done, std::uint64_t record_count,
                                std::uint64_t records_done) noexcept
{
    if (items_total == 0)
        return 0;
    std::uint64_t p = static_cast<std::uint64_t>(items_done) * 100 / items_total;
    if (record_count != 0)
        p += records_done * 100 / record_count / items_total;
    return static_cast<int>(std::min<std::uint64_t>(p, 100));
}

bool progress_page::past_last_item(std::uint32_t items_total, std::uint32_t items_done, bool items_seen) noexcept
{
    return items_total > 0 ? items_done >= items_total : items_seen;
}

QString progress_page::table_label(const std::wstring& current_table)
{
    if (current_table.empty())
        return QString();
    QString name = QString::fromStdWString(current_table);
    if (name.size() > label_name_limit)
        name = name.left(label_name_limit) + QStringLiteral("...");
    return QStringLiteral("Processing table '%1'").arg(name);
}

void progress_page::on_timer()
{
    tk_write_log(1, "progress_page::on_timer");
    pelmora_convertor* c = pelmora_convertor::try_instance();
    if (!c)
        throw tk_mail_assertion("pmr_shel", 748);
    if (m_stopping)
        return;
    const std::uint32_t items_total = c->get_items_total();
    const std::uint32_t items_done = c->get_items_done();
    if (items_total > 0)
        m_items_seen = true;
    // After the last table the run builds what waited for the tables (and
    // clears its counters before a script is written to disk): the bar stays
    // full and the label no longer names a table it has finished with.
    const bool tables_done = past_last_item(items_total, items_done, m_items_seen);
    ctrl_as<QProgressBar>(1321)->setValue(
        tables_done ? 100 : bar_position(items_total, items_done, c->get_record_count(), c->get_records_done()));
    show_label(tables_done ? QString::fromLatin1(finishing_label) : table_label(c->get_current_table()));
    if (c->is_finished()) {
        shell().kill_timer();
        shell().turn_to(finish_page_idd);
    }
}

bool progress_page::on_cancel()
{
    pelmora_convertor* c = pelmora_convertor::try_instance();
    const bool running = is_running() && c && !c->is_finished();
    const bool agreed = wizard_page::on_cancel();
    // The run went on while the question was open: when it ended meanwhile,
    // there is nothing left to cancel, and closing now would pass a finished
    // conversion off as a cancelled one.
    if (running && c->is_finished()) {
        if (agreed)
            wizard_shell::message(finished_before_cancel_text);
        shell().kill_timer();
        shell().turn_to(finish_page_idd);
        return false;
    }
    if (!agreed)
        return false;
    if (!running)
        return true;
    // Stopping waits for the current row, the indexes of the tables already
    // loaded and the files and connections to close: it may take a while.
    // The wizard closes when the worker says the run has ended.
    show_label(
        QStringLiteral("Stopping the conversion: finishing the current row and closing files and connections..."));
    shell().write_log(L"Stopping the conversion...\r\n");
    begin_stop();
    return false;
}

void progress_page::begin_stop()
{
    tk_write_log(2, "progress_page::begin_stop");
    m_stopping = true;
    shell().set_closing(true);
    shell().enable_button(wizard_shell::id_cancel, false);
    m_work->request_stop();
}

progress_page::stopped_run progress_page::stopped_facts()
{
    stopped_run s;
    if (pelmora_convertor* c = pelmora_convertor::try_instance()) {
        // Where the run stopped, as the run itself recorded it: no table when the stop came
        // between tables or after the last one (the current table is then one that was done).
        const pelmora_convertor::stop_point& at = c->stopped_at();
        s.live = c->b_direct;
        s.table = at.table;
        s.rows_kept = at.rows_kept;
        s.rows_total = at.table.empty() ? 0 : c->get_record_count();
        s.items_total = c->get_items_total();
        s.items_done = c->get_items_done();
        s.views_made = at.views_made;
        s.left_undone = at.left_undone;
        s.keyless = at.keyless;
        s.mode = c->get_mode();
    }
    return s;
}

std::wstring progress_page::stop_report(const stopped_run& run)
{
    const QLocale numbers(QLocale::English);
    auto count = [&numbers](std::uint64_t n) { return numbers.toString(static_cast<qulonglong>(n)).toStdWString(); };
    std::wstring text = L"The conversion was stopped.\n\n";
    const bool in_table = !run.table.empty() && run.items_done > 0;
    if (in_table) {
        const std::wstring of_total = run.rows_total >= run.rows_kept && run.rows_total > 0
                                          ? L" of its " + count(run.rows_total)
                                          : std::wstring();
        // Rows of a script that is not kept were written nowhere.
        if (run.live)
            text += L"Table '" + run.table + L"': " + count(run.rows_kept) + of_total + L" rows were committed.\n";
        else
            text += L"Table '" + run.table + L"' was stopped after " + count(run.rows_kept) + of_total + L" rows.\n";
    }
    const std::uint32_t left = run.items_total > run.items_done ? run.items_total - run.items_done : 0;
    if (left > 0)
        text += (left == 1 ? L"1 more table was" : count(left) + L" more tables were") + std::wstring(L" not converted.\n");
    std::wstring keys_and_views = tk_utf8_to_unicode(pelmora_convertor::stopped_keys_and_views_text(run.views_made, run.left_undone));
    keys_and_views[0] = static_cast<wchar_t>(std::towupper(keys_and_views[0]));
    text += keys_and_views + L".\n\n";
    if (run.live && !run.keyless.empty()) {
        // A merge finds a row by its key: those of a table without one are added again, whole.
        std::wstring named = tk_utf8_to_unicode(tables_named(run.keyless));
        named[0] = static_cast<wchar_t>(std::towupper(named[0]));
        text += L"What was committed stays in the destination database. " + named +
                (run.keyless.size() == 1 ? L" has" : L" have") +
                L" no primary or unique key: a rerun with 'Merge' would add " +
                (run.keyless.size() == 1 ? L"its" : L"their") + L" rows again. ";
        // Modes 0 and 1 made every table of the run: overwriting them loses nothing of the user's.
        if (run.mode == udb_mode_overwrite_db || run.mode == udb_mode_overwrite_tables)
            text += L"To complete the conversion, run it again with the same settings and choose 'Overwrite "
                    L"existing tables only' for the existing database: the tables are made again with all "
                    L"their rows.";
        else
            text += std::wstring(L"The run made ") + (run.keyless.size() == 1 ? L"it" : L"them") +
                    L": drop " + (run.keyless.size() == 1 ? L"it" : L"them") +
                    L", then run the conversion again with the same settings and choose 'Merge' for the "
                    L"existing database.";
    } else if (run.live)
        text += L"What was committed stays in the destination database. To complete the conversion, run it "
                L"again with the same settings and choose 'Merge' for the existing database: rows already "
                L"there are kept.";
    else
        text += L"The script file was not written: an earlier script of that name was left as it was.";
    return text;
}
