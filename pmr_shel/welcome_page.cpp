/*
 * Builds the wizard's first page: a titled greeting, a checklist, a Load profile button and two
 * radio buttons that choose between migrating straight to a server and writing a script. The radio
 * buttons mirror the conversion object's direct flag both ways. page_init reads the flag through
 * update_from_cvt, and on_next writes the checked choice back before handing the shell's pages to
 * number_steps. The load_profile_file override empties the conversion object's query and selection
 * lists before loading and puts them back if the load fails or throws.
 */
#include "pmr_shel/welcome_page.h"

#include <QButtonGroup>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "GUI2/wizard_shell.h"
#include "TK/tk_log.h"
#include "driver/pelmora_convertor.h"
#include "pmr_shel/wizard_pages.h"

namespace {

// These ids only give each control its object name through ctrl_name.
constexpr int id_title = 1337;
constexpr int id_bold = 1340;
constexpr int id_load = 1115;
constexpr int id_direct = 1329;
constexpr int id_script = 1330;
constexpr int id_link = 1320;

// The radio buttons' ids in the group are the direct flag's values.
constexpr int choice_script = 0;
constexpr int choice_direct = 1;

// The text is read as UTF-8, and the label is owned by parent through Qt's parent-child ownership.
QLabel* plain_text(const char* text, QWidget* parent)
{
    return new QLabel(QString::fromUtf8(text), parent);
}

}  // namespace

welcome_page::welcome_page(const std::wstring& profile_extension, QWidget* parent)
    : wizard_page(welcome_page_info, parent), welcome_page_t(profile_extension)
{
    auto* layout = new QVBoxLayout(this);

    auto* title = plain_text("Welcome to Tessalane\nDatabase Migration Wizard\n", this);
    title->setObjectName(ctrl_name(id_title));
    QFont title_font = title->font();
    title_font.setPointSize(13);
    title->setFont(title_font);
    layout->addWidget(title);

    layout->addWidget(plain_text("This wizard helps you to migrate MySQL or MariaDB\n"
                                 "database to PostgreSQL server.",
                                 this));
    layout->addSpacing(8);

    auto* bold = plain_text("Before starting migration please check:", this);
    bold->setObjectName(ctrl_name(id_bold));
    QFont bold_font = bold->font();
    bold_font.setBold(true);
    bold->setFont(bold_font);
    layout->addWidget(bold);
    layout->addWidget(plain_text("- you can connect to source and target database servers\n"
                                 "- you have sufficient privileges to read MySQL schema\n"
                                 "  information and data, create objects and insert data on\n"
                                 "  the target PostgreSQL server",
                                 this));
    layout->addSpacing(8);

    auto* load = new QPushButton(QStringLiteral("&Load profile..."), this);
    load->setObjectName(ctrl_name(id_load));
    load->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(load);
    // Any exception from the load is caught and reported inside the lambda, so none escapes the
    // slot into Qt's event loop.
    connect(load, &QPushButton::clicked, this, [this] {
        try {
            on_load(this);
        } catch (...) {
            wizard_report_current_exception();
        }
    });
    layout->addSpacing(8);

    layout->addWidget(plain_text("Select conversion scenario:", this));
    m_scenario = new QButtonGroup(this);
    auto* direct = new QRadioButton(QStringLiteral("&Migrate to PostgreSQL server directly"), this);
    direct->setObjectName(ctrl_name(id_direct));
    auto* script = new QRadioButton(QStringLiteral("&Export into PostgreSQL script file"), this);
    script->setObjectName(ctrl_name(id_script));
    // Group ids equal the direct flag's values, so checkedId compares straight against
    // choice_direct and button() maps the flag back to its radio button.
    m_scenario->addButton(direct, choice_direct);
    m_scenario->addButton(script, choice_script);
    layout->addWidget(direct);
    layout->addWidget(script);
    layout->addStretch(1);

    auto* link = new QLabel(QStringLiteral("<a href=\"https://quorvane.example.com/\">Quorvane Software</a>"), this);
    link->setObjectName(ctrl_name(id_link));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    link->setOpenExternalLinks(true);
    layout->addWidget(link);
}

welcome_page::~welcome_page() = default;

bool welcome_page::page_init()
{
    tk_write_log(1, "welcome_page::page_init");
    // Runs on every visit, so the radio buttons always show the current flag, including one
    // changed by a profile loaded in the meantime.
    update_from_cvt();
    return true;
}

void welcome_page::update_from_cvt()
{
    tk_write_log(1, "welcome_page::update_from_cvt");
    const pelmora_convertor& cvt = *pelmora_convertor::instance();
    m_scenario->button(cvt.b_direct ? choice_direct : choice_script)->setChecked(true);
}

int welcome_page::on_next()
{
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // With neither button checked, checkedId is -1, which is not choice_direct, so the flag
    // becomes false (script).
    cvt.b_direct = m_scenario->checkedId() == choice_direct;
    tk_write_log(1, "settind direct_mode to %d", cvt.b_direct ? 1 : 0);
    // The numbering gets the freshly stored flag, so it always matches the scenario the user
    // leaves the page with.
    number_steps(shell().pages(), cvt.b_direct);
    return 0;
}

bool welcome_page::load_profile_file(const std::wstring& path, std::string& why)
{
    // A profile holds a whole choice: it replaces the lists of an earlier one (or of the
    // user's earlier visit to the tables pages) instead of adding to them. A profile that
    // does not load leaves the user's lists as they were.
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // Moving the lists out keeps the old choice in locals without copying it. The clear() calls
    // below then give each moved-from vector a defined empty state, which a move alone does not
    // guarantee.
    auto query_list = std::move(cvt.query_list);
    auto available_queries = std::move(cvt.available_queries);
    auto selected_tables = std::move(cvt.selected_tables);
    auto selected_views = std::move(cvt.selected_views);
    auto restore = [&] {
        cvt.query_list = std::move(query_list);
        cvt.available_queries = std::move(available_queries);
        cvt.selected_tables = std::move(selected_tables);
        cvt.selected_views = std::move(selected_views);
    };
    cvt.query_list.clear();
    cvt.available_queries.clear();
    cvt.selected_tables.clear();
    cvt.selected_views.clear();
    bool loaded = false;
    try {
        // restore runs on a false result and on an exception, which is then rethrown. On success
        // the locals simply go out of scope. why receives the reason for a refusal.
        loaded = cvt.load_profile_file(path, &why);
    } catch (...) {
        restore();
        throw;
    }
    if (!loaded)
        restore();
    return loaded;
}
