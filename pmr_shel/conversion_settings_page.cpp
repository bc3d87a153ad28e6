/*
 * Builds the wizard page that picks the destination schema and the statement options. page_init()
 * shows them from the pelmora_convertor settings on each visit, and store_file_info() writes them
 * back. For a direct conversion page_init() asks the server in the background whether the stored
 * schema exists and, when the destination changed, for its schema list. show_schema() then checks
 * "existing" or "new", and follow_schema_choice() enables the matching control. on_next() stores
 * first and then refuses bad names through the two static checks, while on_back() only stores.
 */
#include "pmr_shel/conversion_settings_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "GUI2/wizard_shell.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "driver/pelmora_convertor.h"
#include "pg_target/pgs_validators.h"
#include "pmr_shel/wizard_pages.h"

namespace {

// Control ids: each widget is named through ctrl_name() with one of these, and ctrl_as() and
// enable_ctrl() reach it again by the same id.
constexpr int id_use_existing = 1329;
constexpr int id_create_new = 1330;
constexpr int id_schema_list = 1302;
constexpr int id_new_schema = 1004;
constexpr int id_tables = 1303;
constexpr int id_insert = 1304;
constexpr int id_definitions_only = 1228;
constexpr int id_case_sensitive = 1202;

// Button ids in m_schema_choice; checkedId() returns -1 while neither button is checked, as before
// show_schema() has run.
constexpr int choice_existing = 0;
constexpr int choice_new = 1;

}  // namespace

conversion_settings::conversion_settings(QWidget* parent) : wizard_page(conversion_settings_info, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("On this page you can specify PostgreSQL schema and conversion settings."), this));

    auto* schema = new QGroupBox(QStringLiteral(" PostgreSQL Schema: "), this);
    auto* schema_grid = new QGridLayout(schema);
    auto* existing = new QRadioButton(QStringLiteral("&Use existing:"), schema);
    existing->setObjectName(ctrl_name(id_use_existing));
    m_schema_box = new QComboBox(schema);
    m_schema_box->setObjectName(ctrl_name(id_schema_list));
    auto* create = new QRadioButton(QStringLiteral("C&reate new:"), schema);
    create->setObjectName(ctrl_name(id_create_new));
    auto* new_schema = new QLineEdit(schema);
    new_schema->setObjectName(ctrl_name(id_new_schema));
    schema_grid->addWidget(existing, 0, 0);
    schema_grid->addWidget(m_schema_box, 0, 1);
    schema_grid->addWidget(create, 1, 0);
    schema_grid->addWidget(new_schema, 1, 1);
    schema_grid->setColumnStretch(1, 1);
    m_schema_choice = new QButtonGroup(this);
    m_schema_choice->addButton(existing, choice_existing);
    m_schema_choice->addButton(create, choice_new);
    layout->addWidget(schema);

    auto* statements = new QGroupBox(QStringLiteral(" PostgreSQL Statements: "), this);
    auto* statements_grid = new QGridLayout(statements);
    // Makes one caption and combo box in the given row, columns 0 and 1, with the caption as buddy
    // so that its & shortcut focuses the box.
    auto add_combo = [statements, statements_grid](int row, const QString& label, int id) {
        auto* caption = new QLabel(label, statements);
        auto* box = new QComboBox(statements);
        box->setObjectName(wizard_page::ctrl_name(id));
        caption->setBuddy(box);
        statements_grid->addWidget(caption, row, 0);
        statements_grid->addWidget(box, row, 1);
        return box;
    };
    m_tables_box = add_combo(0, QStringLiteral("Create &tables:"), id_tables);
    m_insert_box = add_combo(1, QStringLiteral("&Insert data using:"), id_insert);
    // Filled here, so that each box is laid out as wide as its longest item.
    m_tables_box->addItems({QStringLiteral("LOGGED"), QStringLiteral("UNLOGGED")});
    m_insert_box->addItems({QStringLiteral("COPY"), QStringLiteral("INSERT")});
    for (QComboBox* box : {m_tables_box, m_insert_box})
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The empty third column takes all spare width, so with AdjustToContents the boxes stay as
    // wide as their items.
    statements_grid->setColumnStretch(2, 1);
    layout->addWidget(statements);

    auto* definitions_only = new QCheckBox(QStringLiteral("&Do not migrate the data"), this);
    definitions_only->setObjectName(ctrl_name(id_definitions_only));
    auto* case_sensitive = new QCheckBox(QStringLiteral("&Make names case sensitive"), this);
    case_sensitive->setObjectName(ctrl_name(id_case_sensitive));
    layout->addWidget(definitions_only);
    layout->addWidget(case_sensitive);
    layout->addStretch(1);

    // idClicked comes only from user clicks, not from setChecked(), so show_schema() calls
    // follow_schema_choice() itself after checking a button.
    connect(m_schema_choice, &QButtonGroup::idClicked, this, [this] { follow_schema_choice(); });
}

conversion_settings::~conversion_settings() = default;

void conversion_settings::follow_schema_choice()
{
    enable_ctrl(id_schema_list, m_schema_choice->checkedId() == choice_existing);
    enable_ctrl(id_new_schema, m_schema_choice->checkedId() == choice_new);
}

bool conversion_settings::page_init()
{
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    ctrl_as<QCheckBox>(id_definitions_only)->setChecked(cvt.tab_def);
    ctrl_as<QCheckBox>(id_case_sensitive)->setChecked(cvt.b_case_sens);
    // Shown from the settings on every arrival: a profile loaded since the
    // last visit decides them.
    m_tables_box->setCurrentIndex(cvt.get_pgs_engine().unlogged ? 1 : 0);
    // Index 0 of this box is COPY, chosen when fast_insert is set, and index 1 of the tables box
    // is UNLOGGED; store_file_info() maps both back the same way.
    m_insert_box->setCurrentIndex(cvt.get_pgs_engine().fast_insert ? 0 : 1);

    // Copied out so that the background task and its callback work on the values fixed at this
    // visit.
    const std::wstring schema = cvt.pgs_schema;
    const bool case_sens = cvt.b_case_sens;
    // A script has no schemas to list: a new schema of the remembered name.
    if (!cvt.b_direct) {
        // Default facts hold exists false, so "new" is checked with the stored name filled in.
        show_schema(schema, case_sens, schema_facts());
        return true;
    }
    const std::wstring destination = cvt.get_destination();
    // The list is fetched again only when none was fetched yet or the destination differs,
    // compared without case; whether the schema exists is asked on every visit.
    const bool list_schemas = m_listed_database.empty() || !tk_equal_no_case(m_listed_database, destination);
    // The schema choice is shown once the server has answered.
    run_in_background(
        [&cvt, destination, schema, case_sens, list_schemas] {
            schema_facts facts;
            if (list_schemas)
                facts.listed = cvt.get_pgs_schemas(destination);
            facts.exists = cvt.is_schema_exist(destination, schema, case_sens);
            return facts;
        },
        [this, destination, schema, case_sens](background_result<schema_facts>& facts) {
            schema_facts got = facts.get();
            // Without a new list the box keeps the schemas already listed for this same
            // destination.
            if (got.listed) {
                m_schema_names = std::move(*got.listed);
                m_schema_box->clear();
                for (const std::wstring& name : m_schema_names) {
                    tk_write_wlog(1, L"Add existing schema: %s", name.c_str());
                    m_schema_box->addItem(QString::fromStdWString(name));
                }
                m_listed_database = destination;
            }
            show_schema(schema, case_sens, got);
        });
    return true;
}

void conversion_settings::show_schema(const std::wstring& schema, bool case_sens, const schema_facts& facts)
{
    if (facts.exists) {
        tk_write_wlog(1, L"Existing schema: %s", schema.c_str());
        m_schema_choice->button(choice_existing)->setChecked(true);
        // An empty stored name leaves the box's current item as it is.
        if (!schema.empty()) {
            // The schema of exactly that name, else (names folded) the one that
            // differs only in case: a longer name that begins like it ("App_old"
            // for "app", listed first) is another schema, and with case-sensitive
            // names so is one in another case.
            const QString wanted = QString::fromStdWString(schema);
            int found = m_schema_box->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (found < 0 && !case_sens)
                found = m_schema_box->findText(wanted, Qt::MatchFixedString);
            if (found >= 0)
                m_schema_box->setCurrentIndex(found);
        }
    } else {
        tk_write_wlog(1, L"New schema: %s", schema.c_str());
        m_schema_choice->button(choice_new)->setChecked(true);
        ctrl_as<QLineEdit>(id_new_schema)->setText(QString::fromStdWString(schema));
    }
    follow_schema_choice();
}

void conversion_settings::store_file_info()
{
    tk_write_log(1, "conversion_settings::store_file_info");
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    pgs_engine& engine = cvt.get_pgs_engine();
    cvt.tab_def = ctrl_as<QCheckBox>(id_definitions_only)->isChecked();
    // Skip-indexes has no control on this page: it keeps the value a profile
    // loaded in this session gave it (the remembered settings never give it).
    cvt.b_case_sens = ctrl_as<QCheckBox>(id_case_sensitive)->isChecked();
    engine.is_case_sens = cvt.b_case_sens;

    std::wstring schema;
    // With neither button checked the schema stays empty and set_pgs_schema() receives an empty
    // name.
    if (m_schema_choice->checkedId() == choice_existing) {
        schema = m_schema_box->currentText().toStdWString();
        if (schema.empty())
            tk_write_log(2, "Failed to exract text of selected item");
    } else if (m_schema_choice->checkedId() == choice_new) {
        schema = ctrl_as<QLineEdit>(id_new_schema)->text().toStdWString();
    }
    cvt.set_pgs_schema(schema);

    // Inverse of the index mapping in page_init().
    engine.unlogged = m_tables_box->currentIndex() == 1;
    engine.fast_insert = m_insert_box->currentIndex() == 0;
}

std::wstring conversion_settings::schema_name_problem(const std::wstring& schema)
{
    // A problem the engine reports gets a period added; name_fits() is asked only when there is
    // none, and the length it reports is the UTF-8 byte count, so "é" counts as two.
    if (const std::wstring problem = pgs_engine::schema_name_problem(schema); !problem.empty()) return problem + L".";
    // The server would cut a longer name to the name of another schema.
    if (!pgs_engine::name_fits(schema))
        return L"The schema name '" + tk_visible_text(std::wstring_view(schema)) + L"' is " +
               std::to_wstring(tk_unicode_to_utf8(schema).size()) + L" bytes long: PostgreSQL keeps " +
               std::to_wstring(pgs_max_name_bytes) + L" bytes of a name, and the shorter name may be another "
               L"schema's. Choose a shorter name.";
    return std::wstring();
}

std::wstring conversion_settings::existing_schema_problem(const std::wstring& schema, bool case_sens)
{
    // Every name the run writes is folded unless names keep their case, the schema's too: a
    // schema listed with capitals would not be the one the tables go into.
    const std::wstring folded = pgs_fold_name(schema, case_sens);
    // No problem when folding leaves the name as it is: "sales" passes, while "Sales" is refused
    // unless names are case sensitive.
    if (folded == schema) return std::wstring();
    return L"The tables would go into schema '" + tk_visible_text(std::wstring_view(folded)) + L"', not into '" +
           tk_visible_text(std::wstring_view(schema)) +
           L"': without case-sensitive names every name is folded to lower case, the schema's too. Check \"Make "
           L"names case sensitive\", or choose a schema named in lower case.";
}

int conversion_settings::on_next()
{
    // Storing first means the checks read the values just entered, and a refused page still has
    // them stored.
    store_file_info();
    const pelmora_convertor& cvt = *pelmora_convertor::instance();
    std::wstring problem = schema_name_problem(cvt.pgs_schema);
    // The case check applies only to a chosen existing schema.
    if (problem.empty() && m_schema_choice->checkedId() == choice_existing)
        problem = existing_schema_problem(cvt.pgs_schema, cvt.b_case_sens);
    if (!problem.empty()) {
        wizard_shell::error(problem);
        return -1;
    }
    return 0;
}

int conversion_settings::on_back()
{
    // Stores without any check, so a name that Next would refuse is still kept for the next visit.
    store_file_info();
    return 0;
}
