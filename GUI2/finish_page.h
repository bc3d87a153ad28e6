#pragma once
// The last page: whether the conversion succeeded (a success text, or an error
// text with the list of reported errors and what the run left out), and
// "&Save Settings..." to store the conversion's settings as a profile. Finish
// is its only wizard button; Cancel and Help are disabled.

#include <cstddef>
#include <cstdint>
#include <string>

#include "GUI2/wizard_page.h"
#include "driver/conversion_failures.h"

class pelmora_convertor;

class gui_finish_page : public wizard_page {
    Q_OBJECT
public:
    // extension: the profile file extension, 3 or 4 characters.
    gui_finish_page(const wizard_page_info& info, std::wstring success_text, std::wstring error_text,
                    std::wstring extension, QWidget* parent = nullptr);

    // The success text of a run into a script file (without one, the
    // success text serves both).
    void set_script_success_text(std::wstring text) { m_script_success_text = std::move(text); }

    bool page_init() override;
    // Escape and the close box finish the wizard as Finish does (Cancel is
    // disabled here: there is nothing left to cancel).
    bool on_cancel() override;

    // Shows the save dialog and stores the profile into the chosen file.
    void on_store();

    // What a run left out, as one line ("" when nothing).
    static std::wstring failure_summary(const conversion_failures& failures);

    // The line after the listed reports when more were made than the list
    // holds; log_file: the complete trace log ("" when none is written);
    // log_failed: the log named could not be written (a line of its own says so).
    static std::wstring unlisted_text(std::size_t count, const std::wstring& log_file, bool log_failed);

    // Said instead of success, and before the reports, when the run made its tables without
    // indexes (a profile's "skip indexes").
    static constexpr const wchar_t* no_indexes_text =
        L"The tables were created without indexes, as the profile's \"skip indexes\" asked: their indexes, "
        L"primary and unique keys and foreign keys were not created.";

    // The text over the list when the run left something out (the heading says "Conversion is
    // not Completed").
    static constexpr const wchar_t* incomplete_text =
        L"The conversion is incomplete: what is listed below was not converted.\n"
        L"Click 'Finish' to exit the wizard.";

    // A run that did not reach its end: Abort answered in a report, or an
    // error that ended it.
    struct ended_run {
        bool aborted = true;            // else ended by an error
        bool live = true;               // a live database (else a script file)
        std::wstring table;             // the item it ended in ("" when none)
        std::uint32_t items_total = 0;  // tables and queries of the run
        std::uint32_t items_done = 0;   // of them handled to their end
    };
    // What such a run did not do ("" for a run that reached its end).
    static std::wstring ended_early_text(const ended_run& run);

private:
    // ended_early_text of the conversion's run: "" where it reached its end.
    static std::wstring ended_early_of(const pelmora_convertor& c);

    std::wstring m_success_text;
    std::wstring m_script_success_text;
    std::wstring m_error_text;
    std::wstring m_extension;
};
