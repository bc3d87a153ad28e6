/*
 * Loads a profile file for a welcome page. on_load asks for an existing file, using
 * profile_filter's checked filter, and passes the choice to load_profile. load_profile calls the
 * concrete page's load_profile_file and then refreshes through update_from_cvt, whether the load
 * succeeded, failed or threw.
 */
#include "GUI2/welcome_page_base.h"

#include "GUI2/file_dialogs.h"
#include "GUI2/wizard_shell.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/error_handler.h"

welcome_page_t::welcome_page_t(std::wstring extension) : m_extension(std::move(extension)) {}

welcome_page_t::~welcome_page_t() = default;

std::wstring welcome_page_t::profile_filter() const
{
    // Shown as "Profile Files (*.pmr);;All Files (*)".
    const std::wstring filter = L"Profile Files|*." + m_extension + L"|All Files|*|";
    tk_write_wlog(1, L"welcome_page_t::on_load(%s)", filter.c_str());
    if (m_extension.size() < 3 || m_extension.size() > 4)
        throw tk_mail_assertion("..\\GUI2/g_finish", 266);
    return filter;
}

void welcome_page_t::on_load(QWidget* owner)
{
    open_file_dialog dialog(owner, profile_filter(), L"Select Profile", std::wstring());
    if (!dialog.show()) {
        // Even a cancelled choice refreshes the controls from the conversion object.
        update_from_cvt();
        return;
    }
    load_profile(dialog.file_name());
}

bool welcome_page_t::load_profile(const std::wstring& path)
{
    bool loaded = false;
    try {
        std::string why;
        loaded = load_profile_file(path, why);
        // A failed load with no reason is given a generic one, so the message never ends in an
        // empty reason.
        if (!loaded)
            wizard_shell::error(L"Cannot load profile '" + path + L"': " +
                                tk_utf8_to_unicode(why.empty() ? "the file cannot be read or is not a profile" : why) +
                                L".");
    } catch (const tk_exception& e) {
        // A toolkit exception is handed to the error handler, and control still reaches the
        // refresh below.
        error_handler::instance()->handle(e, false);
    }
    // A profile that failed part way may have changed some settings already:
    // the controls show what the conversion object holds now.
    update_from_cvt();
    return loaded;
}
