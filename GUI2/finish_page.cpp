/*
 * Builds the wizard's last page and decides what it says. The constructor lays out a heading, a
 * text label, a hidden read-only list and a "Save Settings" button, naming each "ctl_<id>" so that
 * page_init can find them again through ctrl_as. page_init collects the error handler's reports,
 * the conversion object's failure counts and end state, and the trace logger's write state. It
 * then shows either a success text or an error text with the list. The static helpers turn counts
 * and run state into sentences, and on_store writes the conversion's settings to a profile file
 * the user picks.
 */
#include "GUI2/finish_page.h"

#include <algorithm>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "GUI2/file_dialogs.h"
#include "GUI2/wizard_shell.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/error_handler.h"
#include "driver/pelmora_convertor.h"

gui_finish_page::gui_finish_page(const wizard_page_info& info, std::wstring success_text, std::wstring error_text,
                                 std::wstring extension, QWidget* parent)
    : wizard_page(info, parent),
      m_success_text(std::move(success_text)),
      m_error_text(std::move(error_text)),
      m_extension(std::move(extension))
{
    tk_write_log(2, "gui_finish_page::ctor");
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Conversion is Completed"), this);
    // The object name is how page_init finds this label again (ctrl_as(1313)) to change the
    // heading to "not Completed".
    title->setObjectName(QStringLiteral("ctl_1313"));
    QFont f = title->font();
    f.setPointSize(13);
    title->setFont(f);
    title->setWordWrap(true);
    layout->addWidget(title);
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("ctl_1314"));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* list = new QPlainTextEdit(this);
    list->setObjectName(QStringLiteral("ctl_1016"));
    list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Hidden until page_init has reports to show, so a successful run shows only the text.
    list->hide();
    layout->addWidget(list, 1);
    auto* save = new QPushButton(QStringLiteral("&Save Settings..."), this);
    save->setObjectName(QStringLiteral("ctl_1116"));
    auto* row = new QHBoxLayout;
    row->addWidget(save);
    row->addStretch(1);
    layout->addStretch(0);
    layout->addLayout(row);
    // Nothing may leave a slot by exception, so whatever on_store throws is reported here.
    connect(save, &QPushButton::clicked, this, [this] {
        try {
            on_store();
        } catch (...) {
            wizard_report_current_exception();
        }
    });
}

// Builds one line from the nonzero counts in a fixed order, with singular or plural nouns. For
// example, tables=1 and rows=3 give "Not converted: 1 table, 3 rows.". When every count is zero
// the result is "", which page_init reads as nothing left out.
std::wstring gui_finish_page::failure_summary(const conversion_failures& failures)
{
    struct kind {
        std::uint64_t count;
        const wchar_t* one;
        const wchar_t* many;
    };
    // Each counter is read once with load(), so the count tested and the count printed are the
    // same value.
    const kind kinds[] = {
        {failures.tables.load(), L"table", L"tables"},   {failures.rows.load(), L"row", L"rows"},
        {failures.indexes.load(), L"index", L"indexes"}, {failures.keys.load(), L"foreign key", L"foreign keys"},
        {failures.views.load(), L"view", L"views"},
        {failures.sequences.load(), L"sequence", L"sequences"},
        {failures.columns.load(), L"column default or property", L"column defaults or properties"},
        {failures.keyless_merges.load(), L"merge that matched no key (rows appended)", L"merges that matched no key (rows appended)"},
    };
    std::wstring parts;
    for (const kind& k : kinds) {
        if (!k.count)
            continue;
        if (!parts.empty())
            parts += L", ";
        parts += std::to_wstring(k.count) + L" " + (k.count == 1 ? k.one : k.many);
    }
    return parts.empty() ? parts : L"Not converted: " + parts + L".";
}

std::wstring gui_finish_page::ended_early_text(const ended_run& run)
{
    // An ended_run built with its defaults describes an aborted run into a live database.
    std::wstring text =
        run.aborted ? L"The conversion was aborted." : L"The conversion ended early because of an error.";
    // For a script file only the overwrite note is added: table counts and keys are not mentioned.
    if (!run.live)
        return text + L" The script file was not written: an earlier script of that name was left as it was.";
    // The run stopped inside an item when fewer items finished than were planned. With
    // items_total=5 and items_done=5 it ended between the last table and the keys.
    const bool in_item = run.items_done < run.items_total;
    if (in_item && !run.table.empty())
        text += L" Table '" + run.table + L"' was not completed.";
    // The unfinished table counts as begun only when it was named. For example, total 5, done 2
    // and table "T" give begun 3 and left 2, producing "2 more tables were not converted.".
    const std::uint32_t begun = run.items_done + (in_item && !run.table.empty() ? 1 : 0);
    // The comparison keeps the unsigned subtraction from wrapping when items_done reaches or
    // exceeds items_total.
    const std::uint32_t left = run.items_total > begun ? run.items_total - begun : 0;
    if (left == 1)
        text += L" 1 more table was not converted.";
    else if (left > 1)
        text += L" " + std::to_wstring(left) + L" more tables were not converted.";
    // Inside an item the keys and views were surely skipped; between items the run may have been
    // partway through them.
    text += in_item ? L" Foreign keys and views were not created."
                    : L" Foreign keys and views may not all have been created.";
    return text;
}

// log_failed is checked first because page_init already adds a line saying that the log cannot be
// written. Otherwise the text either points to the log file or asks for one to be named.
std::wstring gui_finish_page::unlisted_text(std::size_t count, const std::wstring& log_file, bool log_failed)
{
    std::wstring text = count == 1 ? L"1 more report is not listed here"
                                   : std::to_wstring(count) + L" more reports are not listed here";
    if (log_failed)
        return text + L".";
    if (log_file.empty())
        return text + L" (name a log file on the databases page to keep every report).";
    return text + L": the log file '" + log_file + L"' holds every report.";
}

std::wstring gui_finish_page::ended_early_of(const pelmora_convertor& c)
{
    // A run that did not reach its end left out more than its counted failures: the tables
    // after it, its foreign keys and views.
    const conversion_outcome outcome = c.outcome();
    // Only aborted and failed outcomes produce text; any other outcome gives "", which page_init
    // treats as a run that reached its end.
    if (outcome != conversion_outcome::aborted && outcome != conversion_outcome::failed)
        return std::wstring();
    ended_run run;
    run.aborted = outcome == conversion_outcome::aborted;
    run.live = c.b_direct;
    run.table = c.get_current_table();
    run.items_total = c.get_items_total();
    run.items_done = c.get_items_done();
    return ended_early_text(run);
}

bool gui_finish_page::page_init()
{
    tk_write_log(2, "gui_finish_page::page_init");
    wizard_shell& sh = shell();
    // Cancel and Help are disabled on arrival; Escape and the close box still reach on_cancel.
    sh.enable_button(wizard_shell::id_cancel, false);
    sh.enable_button(wizard_shell::id_help, false);

    std::vector<std::string> errors;
    std::size_t unlisted = 0;
    // Tables made without indexes (a profile's "skip indexes") have no key: no success.
    bool no_indexes = false;
    if (error_handler* h = error_handler::try_instance()) {
        errors = h->get_error_list();
        unlisted = h->get_unlisted_count();
    }
    // The count of handler reports is taken before a log-failure line may be appended, so that the
    // "more" line can be placed between the two.
    const std::size_t listed = errors.size();
    std::wstring left_out;
    std::wstring ended_early;
    if (pelmora_convertor* c = pelmora_convertor::try_instance()) {
        left_out = failure_summary(c->failures);
        // Skipping indexes matters only after a run actually happened; with not_run no indexes
        // message is shown.
        no_indexes = c->skip_idx && c->outcome() != conversion_outcome::not_run;
        ended_early = ended_early_of(*c);
    }
    // The trace log the user asked for is incomplete (a disk that filled up).
    std::string full_log;
    bool log_failed = false;
    if (const tk_logger* logger = tk_logger::try_instance(); logger && logger->is_enabled()) {
        const std::string failure = logger->get_write_error();
        log_failed = !failure.empty();
        if (log_failed)
            errors.push_back("The log file cannot be written: " + failure);
        else
            full_log = logger->get_file_name();
    }
    // The list holds the first reports only: the rest are not passed over in silence.
    const std::wstring more =
        unlisted > 0 ? unlisted_text(unlisted, tk_ansi_to_unicode(full_log), log_failed) : std::wstring();
    // Incomplete where the console says so: something counted as not converted or not carried
    // (rows, tables, indexes, keys, views, defaults and properties), or a run that ended early.
    const bool incomplete = !ended_early.empty() || !left_out.empty();
    // The heading depends only on the ended-early text and the failure summary. Reports alone, or
    // skipped indexes, keep "Conversion is Completed".
    ctrl_as<QLabel>(1313)->setText(incomplete ? QStringLiteral("Conversion is not Completed")
                                              : QStringLiteral("Conversion is Completed"));

    auto* text = ctrl_as<QLabel>(1314);
    auto* list = ctrl_as<QPlainTextEdit>(1016);
    // Success requires no reports, no unlisted reports, nothing left out and a run that reached
    // its end.
    if (errors.empty() && more.empty() && left_out.empty() && ended_early.empty()) {
        tk_write_log(2, "Display success-message");
        const pelmora_convertor* c = pelmora_convertor::try_instance();
        // The script success text is used only for a script run and only when one was set;
        // otherwise m_success_text serves both cases.
        const bool script = c && !c->b_direct && !m_script_success_text.empty();
        std::wstring said = script ? m_script_success_text : m_success_text;
        // Skipped indexes replace the success text entirely, so the user is not told the
        // conversion fully succeeded.
        if (no_indexes)
            said = std::wstring(no_indexes_text) + L"\n\nClick 'Finish' to exit the wizard.";
        text->setText(QString::fromStdWString(said));
        list->hide();
        return true;
    }
    tk_write_log(2, "Display errors");
    // Over the list, incomplete_text is used when something was left out; otherwise the page's own
    // error text is shown.
    text->setText(incomplete ? QString::fromWCharArray(incomplete_text) : QString::fromStdWString(m_error_text));
    QString all;
    if (no_indexes)
        all += QString::fromWCharArray(no_indexes_text) + QStringLiteral("\n\n");
    if (!ended_early.empty())
        all += QString::fromStdWString(ended_early) + QStringLiteral("\n\n");
    if (!left_out.empty())
        all += QString::fromStdWString(left_out) + QStringLiteral("\n\n");
    // With three listed reports plus a log failure, errors has four entries, and the "more" line
    // lands at i=3, just before the log failure.
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // The unlisted reports follow the listed ones, before a failure of the log.
        if (i == listed && !more.empty())
            all += QString::fromStdWString(more) + QStringLiteral("\n\n");
        std::string e = errors[i];
        // Line breaks inside a report become spaces, so each report stays one paragraph between
        // the blank-line separators.
        std::replace(e.begin(), e.end(), '\n', ' ');
        all += QString::fromStdWString(tk_ansi_to_unicode(e)) + QStringLiteral("\n\n");
    }
    // When no log-failure line was appended, the loop never reached index listed, so the "more"
    // line is added after the last report.
    if (listed == errors.size() && !more.empty())
        all += QString::fromStdWString(more) + QStringLiteral("\n\n");
    list->setPlainText(all);
    list->setReadOnly(true);
    list->show();
    return true;
}

bool gui_finish_page::on_cancel()
{
    tk_write_log(2, "gui_finish_page::on_cancel");
    // accept() closes the wizard as Finish does; the false answer means the cancel question itself
    // closes nothing.
    shell().accept();
    return false;
}

void gui_finish_page::on_store()
{
    const std::wstring filter = L"Profile Files|*." + m_extension + L"|All Files|*|";
    tk_write_wlog(1, L"gui_finish_page_t::on_store(%s)", filter.c_str());
    // An extension other than 3 or 4 characters is raised as an internal error before any dialog
    // appears.
    if (m_extension.size() < 3 || m_extension.size() > 4)
        throw tk_mail_assertion("..\\GUI2/g_finish", 141);
    save_file_dialog dlg(this, filter, L"Select Profile", L"", m_extension);
    // A cancelled dialog leaves without writing or reporting anything.
    if (!dlg.show())
        return;
    pelmora_convertor* c = pelmora_convertor::try_instance();
    if (!c)
        return;
    // A profile that was not written must not pass for saved. Its refusal is shown here, not
    // through the error handler: the user asked for this file now, so reports silenced during
    // the run ("Do not show this dialog box again") must not silence it.
    bool stored = false;
    try {
        stored = c->store_profile_file(dlg.file_name());
    } catch (const tk_exception& e) {
        // A level-2 exception is passed on to the button's handler, which reports it through
        // wizard_report_current_exception. Other levels are formatted by the error handler when
        // there is one, and by e.what() otherwise.
        if (e.get_level() == 2)
            throw;
        const error_handler* h = error_handler::try_instance();
        wizard_shell::error(L"The settings were not saved to '" + dlg.file_name() + L"': " +
                            tk_ansi_to_unicode(h ? h->form_message(e) : std::string(e.what())));
        return;
    }
    // store_profile_file answered false without throwing, so only the file name can be given as
    // the reason.
    if (!stored)
        wizard_shell::error(L"The settings could not be saved to '" + dlg.file_name() + L"'.");
}
