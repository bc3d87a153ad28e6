/*
 * Lets the user enter the PostgreSQL connection and test it before the wizard moves on. The
 * constructor builds labelled line edits, each found later by a numeric id. page_init fills them
 * from the conversion object's PostgreSQL fields and from the page's own database member.
 * store_settings writes them back, and on_next then connects in the background, with after_connect
 * giving the page's answer. Both after_connect and on_back call take_destination, which uses
 * m_taken_database to decide whether the database typed here replaces the conversion's
 * destination.
 */
#include "pmr_shel/pgs_settings_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "GUI2/wizard_shell.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/error_handler.h"
#include "driver/pelmora_convertor.h"
#include "pmr_shel/port_text.h"
#include "pmr_shel/ssl_settings_dlg.h"
#include "pmr_shel/wizard_pages.h"

namespace {

// Each edit's object name comes from its id through ctrl_name, and ctrl_as finds the control by
// the same id, so these values tie the constructor to every later lookup.
constexpr int id_database = 1002;
constexpr int id_user = 1012;
constexpr int id_password = 1013;
constexpr int id_host = 1014;
constexpr int id_port = 1015;
constexpr int id_advanced = 1201;

}  // namespace

pgs_settings_page::pgs_settings_page(QWidget* parent) : wizard_page(pgs_page_info, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Provide necessary information to establish connection with PostgreSQL server."), this));

    auto* server = new QGroupBox(QStringLiteral(" Server settings "), this);
    auto* grid = new QGridLayout(server);
    // Puts a caption and its edit in one grid row, with an optional note in column 2. The
    // caption's buddy lets its & mnemonic focus the edit. The edit is returned so the caller can
    // set a placeholder or echo mode.
    auto add_edit = [this, server, grid](int row, const QString& label, int id, const QString& note) {
        auto* caption = new QLabel(label, server);
        auto* edit = new QLineEdit(server);
        edit->setObjectName(ctrl_name(id));
        caption->setBuddy(edit);
        grid->addWidget(caption, row, 0);
        grid->addWidget(edit, row, 1);
        if (!note.isEmpty())
            grid->addWidget(new QLabel(note, server), row, 2);
        return edit;
    };
    add_edit(0, QStringLiteral("H&ost:"), id_host, QStringLiteral("(network name or IP address)"));
    add_edit(1, QStringLiteral("&Port:"), id_port, QStringLiteral("(default port is 5432)"))
        ->setPlaceholderText(QStringLiteral("default"));
    add_edit(2, QStringLiteral("&Username:"), id_user, QString());
    add_edit(3, QStringLiteral("Pa&ssword:"), id_password, QString())->setEchoMode(QLineEdit::Password);
    add_edit(4, QStringLiteral("&Database:"), id_database, QString());
    grid->addWidget(new QLabel(QStringLiteral("(connect to non-default database, name is case sensitive)"), server),
                    5, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(server);

    auto* advanced = new QPushButton(QStringLiteral("Advanced..."), this);
    advanced->setObjectName(ctrl_name(id_advanced));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(advanced);
    layout->addLayout(row);
    layout->addStretch(1);
    // An exception from the dialog is reported here, so it never leaves the Qt slot.
    connect(advanced, &QPushButton::clicked, this, [this] {
        try {
            on_advanced();
        } catch (...) {
            wizard_report_current_exception();
        }
    });
}

pgs_settings_page::~pgs_settings_page() = default;

bool pgs_settings_page::page_init()
{
    tk_write_log(1, "pgs_settings_page_impl<t_converter>::page_init");
    const pelmora_convertor& cvt = *pelmora_convertor::instance();
    // The database box is filled from the page's member, not the conversion object, so it holds
    // only what store_settings last read from it.
    ctrl_as<QLineEdit>(id_database)->setText(QString::fromStdString(m_database));
    ctrl_as<QLineEdit>(id_user)->setText(QString::fromStdString(cvt.pgs_user));
    ctrl_as<QLineEdit>(id_password)->setText(QString::fromStdString(cvt.pgs_password));
    // Port 0 names no port (the client library's default, or PGPORT): an empty box, which
    // store_settings reads back as 0, never as 5432 in its place.
    ctrl_as<QLineEdit>(id_port)->setText(cvt.pgs_port == 0 ? QString() : QString::number(cvt.pgs_port));
    ctrl_as<QLineEdit>(id_host)->setText(QString::fromStdString(cvt.pgs_host));
    return true;
}

bool pgs_settings_page::store_settings()
{
    tk_write_log(1, "pgs_settings_page_impl<t_converter>::store_settings");
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // The text fields are copied before the port is checked, so a refused port still leaves host,
    // user, password and database updated.
    cvt.pgs_host = ctrl_as<QLineEdit>(id_host)->text().toStdString();
    cvt.pgs_user = ctrl_as<QLineEdit>(id_user)->text().toStdString();
    cvt.pgs_password = ctrl_as<QLineEdit>(id_password)->text().toStdString();
    m_database = ctrl_as<QLineEdit>(id_database)->text().toStdString();
    tk_write_log(1, "pgs_db=%s", m_database.c_str());
    // An emptied box stores 0: the connection then names no port.
    return read_port_text(ctrl_as<QLineEdit>(id_port)->text(), cvt.pgs_port);
}

void pgs_settings_page::take_destination()
{
    // Clearing the remembered name lets the same name, typed again later, become the destination
    // again: "sales", then an empty box, then "sales" calls set_destination twice.
    if (m_database.empty()) {
        m_taken_database.clear();
        return;
    }
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    const std::wstring name = tk_ansi_to_unicode(m_database);
    cvt.conn_db_name = name;
    // Back to this page and on again (to fix a password, say) must not put the connection's
    // database back in place of the destination typed on the database page since.
    if (m_database == m_taken_database)
        return;
    m_taken_database = m_database;
    cvt.set_destination(name);
}

int pgs_settings_page::on_next()
{
    tk_write_log(1, "pgs_settings_page::on_next");
    tk_write_log(1, "pgs_settings_page_impl<>::on_next");
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // On a bad port no connection is tried and Next stays on this page.
    if (!store_settings()) {
        wizard_shell::error_ansi(invalid_port_text);
        return -1;
    }
    // Connecting waits on the server: the answer follows when it has come.
    run_in_background([&cvt, database = m_database] { cvt.connect_pgs_server(database); },
                      [this](background_result<void>& connected) { answer_next(after_connect(connected)); });
    // -1 holds the page for now. The background completion passes after_connect's result to
    // answer_next: 0 moves on, -1 stays. The database is captured by copy, so the connection uses
    // the name stored at this click.
    return -1;
}

int pgs_settings_page::after_connect(background_result<void>& connected)
{
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    int result = 0;
    try {
        // get rethrows whatever the background connect threw, so connection errors land in the
        // catch below.
        connected.get();
    } catch (const tk_exception& e) {
        const tk_error_converter texts(pgs_error_table);
        // The table text for the error code comes first, then the server's message after a blank
        // line. Either one alone is used when the other is empty.
        std::string text = wizard_shell::as_paragraph(texts.convert(e.get_error_code()));
        if (text.empty())
            text = e.get_message();
        else if (!e.get_message().empty())
            text += "\n\n" + e.get_message();
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        wizard_shell::error_ansi(text + "\n" + help_hint_text);
        result = -1;
    }
    // This runs even after a failed connection, so the typed database can become the destination
    // before the page is passed.
    take_destination();
    // The database the engine is connected to now: only that one cannot be
    // dropped on the database page.
    if (result == 0)
        cvt.conn_db_name = tk_ansi_to_unicode(m_database);
    return result;
}

int pgs_settings_page::on_back()
{
    // The result is ignored: with a bad port Back still leaves the page, and the port keeps its
    // previous value.
    store_settings();
    take_destination();
    return 0;
}

void pgs_settings_page::on_advanced()
{
    // The dialog edits the conversion object's PostgreSQL engine directly and runs modally.
    pgs_advanced_settings dialog(pelmora_convertor::instance()->get_pgs_engine(), this);
    dialog.exec();
}
