/*
 * Implements the driver's frontend hooks for the wizard. Progress lines and the progress timer go
 * to the shell only when one exists; otherwise they are dropped. Dialogs, the mail link and the
 * clipboard are run through wizard_shell::on_window_thread, which returns the lambda's value to
 * the calling thread. The lambdas capture locals by reference, which relies on that call waiting
 * until they have run. install_wizard_desktop_hooks must be called for bug mails and the clipboard
 * to reach the desktop.
 */
#include "GUI2/wizard_frontend.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

#include "GUI2/error_dialogs.h"
#include "GUI2/wizard_shell.h"
#include "TK/tk_desktop.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/pelmora_convertor.h"

void wizard_frontend::progress_line(const std::wstring& line)
{
    if (wizard_shell* sh = wizard_shell::try_instance())
        sh->write_log(line);
}

void wizard_frontend::start_progress_timer(int period_ms)
{
    if (wizard_shell* sh = wizard_shell::try_instance())
        sh->set_timer(period_ms);
}

void wizard_frontend::unexpected_error(const std::string& text)
{
    wizard_shell::error_ansi(text);
}

void wizard_frontend::show_internal_error(const std::string& message)
{
    const std::wstring text = tk_ansi_to_unicode(message);
    // The dialog gets the window that is active at that moment as its parent.
    wizard_shell::on_window_thread([&text] {
        dlg_error_ex dlg(text, QApplication::activeWindow());
        dlg.exec();
    });
}

void wizard_frontend::show_error(const std::string& message)
{
    wizard_shell::error(tk_ansi_to_unicode(message));
}

frontend_continue_answer wizard_frontend::ask_continue(const std::string& message)
{
    // The user has stopped the run: what it meets on its way out (the rows
    // the stop cut short, say) is listed and logged, not asked; Continue or
    // Abort would mean nothing to a run that is ending.
    if (const pelmora_convertor* run = pelmora_convertor::try_instance(); run && run->stop_requested()) {
        tk_write_log(2, "Not asked while the run stops: %s", message.c_str());
        // The user is not asked: a default-constructed answer is returned, and the message is only
        // logged.
        return frontend_continue_answer();
    }
    const std::wstring text = tk_ansi_to_unicode(message);
    return wizard_shell::on_window_thread([&text] {
        dlg_error_continue dlg(text, QApplication::activeWindow());
        frontend_continue_answer answer;
        // Abort is chosen only by the dialog's abort result; any other way of closing it counts as
        // Continue.
        answer.abort = dlg.exec() == dlg_error_continue::result_abort;
        answer.do_not_show_again = dlg.do_not_show();
        return answer;
    });
}

void wizard_frontend::display_help(int topic)
{
    // The shell is tested first, so help is shown only while a shell exists.
    if (wizard_shell::try_instance())
        wizard_shell::instance()->display_help(topic);
}

bool wizard_frontend::lists_errors() const
{
    return wizard_shell::is_initialized();
}

void wizard_frontend::end_process(int exit_code)
{
    // An internal error: nothing is destroyed (the worker may still be
    // running), only the streams are flushed.
    tk_write_log(3, "Ending the program with exit code %d", exit_code);
    // std::_Exit runs no destructors or atexit handlers, so the C streams are flushed here by
    // hand.
    std::fflush(nullptr);
    // Only the low eight bits are passed on: for example, 257 becomes 1.
    std::_Exit(exit_code & 0xFF);
}

void install_wizard_desktop_hooks()
{
    tk_set_bug_mail_hook([](const tk_bug_mail& mail) {
        const QUrl link(QString::fromStdString(tk_bug_mail_link(mail)));
        // The hook answers 0 when the desktop opened the mailto: link and 1 otherwise.
        return wizard_shell::on_window_thread([&link] { return QDesktopServices::openUrl(link) ? 0 : 1; });
    });
    tk_set_clipboard_hook([](const std::wstring& text) {
        return wizard_shell::on_window_thread([&text] {
            QClipboard* cb = QGuiApplication::clipboard();
            // With no clipboard the hook answers false and sets nothing.
            if (!cb)
                return false;
            cb->setText(QString::fromStdWString(text));
            return true;
        });
    });
}
