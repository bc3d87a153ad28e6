#pragma once
// "Step 3 of 7": the MySQL database to convert, the destination (a PostgreSQL
// database or a script file), the client encoding and an optional trace log
// file. Next is the gate of the destination: the source must exist, and an
// existing destination is handled here (a script file is deleted after the
// user agreed; for a database the overwrite dialog sets the mode, and mode 0
// drops the database at once).

#include <QComboBox>

#include <functional>

#include "GUI2/wizard_page.h"

class tk_exception;

// The source database box: filled from the server the first time it drops
// down. With on_dropdown set, that decides when the list opens (open_list).
class source_database_box : public QComboBox {
public:
    explicit source_database_box(QWidget* parent = nullptr);
    std::function<void()> on_dropdown;
    void showPopup() override;
    void open_list();
};

class sel_file_page : public wizard_page {
    Q_OBJECT
public:
    static constexpr int overwrite_dialog_id = 133;
    static constexpr int overwrite_help_topic = 1012;

    explicit sel_file_page(QWidget* parent = nullptr);
    ~sel_file_page() override;

    bool page_init() override;
    int on_next() override;
    int on_back() override;

    // Copies the page into the conversion object (the log file switches
    // logging to it; a bad log file name throws tk_exception after source and
    // destination were stored).
    void store_settings();
    // The text of the source database box.
    std::wstring get_sql_title() const;

    // The script file a remembered destination stands for: a bare name gets
    // ".sql" (unless it has it) and the folder of the last file chosen (else
    // the home folder); a path stays as it is.
    static std::wstring script_path_for(const std::wstring& name);
    // The database a remembered destination stands for: a script path gives
    // the source's name instead.
    static std::wstring database_name_for(const std::wstring& name, const std::wstring& source);

    // The user opens the database list (listed by the server the first
    // time, then opened) / picks an item of it.
    void on_dropdown();
    void on_sel_change();

private:
    // A step of Next's checks that started the next question to a server:
    // the answer follows that one.
    static constexpr int answer_later = -2;

    // Gives Next's answer from a step of its checks (a tk_exception shown, -1).
    void answer_step(const std::function<int()>& step);
    int next_for_script(const std::wstring& destination);
    // Whether the destination database exists, then choose_mode.
    void check_database(const std::wstring& destination);
    // The overwrite dialog for an existing database; mode 0 drops it.
    int choose_mode(const std::wstring& destination);
    void open_database_list();
    // Shows a caught tk_exception with the user text of its code.
    static void show_error(const tk_exception& e);
    void choose_script_file();
    void choose_log_file();

    source_database_box* m_database_box = nullptr;
    QComboBox* m_encoding_box = nullptr;
    bool m_databases_listed = false;
    bool m_encodings_listed = false;
    // What this page last stored as the destination, and the last database name and script
    // path the user gave here: a switch to a script and back (or the other way) shows the
    // user's own name again, not one made from the other form's, as long as nothing else
    // (a profile) changed the destination since.
    std::wstring m_stored_destination;
    bool m_stored_direct = true;
    std::wstring m_last_database;
    std::wstring m_last_script;
};
