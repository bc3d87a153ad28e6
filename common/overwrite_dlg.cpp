/*
 * Builds and runs the warning dialog that asks what to do with a destination that already exists.
 * It shows a warning icon with the message, one radio button per mode taken in order from the
 * choices table, and OK, Cancel and Help buttons. The public constructor offers four choices and
 * overwrite_dlg3 offers five; both go through the protected constructor, which stores the message
 * and help topic and then calls build. OK copies the checked button's id into m_mode before
 * accepting. Cancel rejects without touching m_mode.
 */
#include "common/overwrite_dlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "GUI2/wizard_shell.h"
#include "TK/tk_log.h"

namespace {

// One radio button: the number in its object name and its label, where & marks the mnemonic
// letter.
struct choice {
    int control_id;
    const char* text;
};

// In mode order: the button's index in this table is the mode it sets.
constexpr choice choices[] = {
    {1329, "&Overwrite the entire database"},
    {1330, "Overwrite existing &tables only"},
    {1331, "&Skip existing tables"},
    {1332, "&Merge"},
    {1339, "S&ynchronize"},
};

// Gives a control's object name from its number; 1329 gives "ctl_1329".
QString control_name(int id) { return QStringLiteral("ctl_%1").arg(id); }

}  // namespace

// Passes a choice_count of 4, so Synchronize, the fifth entry of the table, is not offered.
overwrite_dlg2::overwrite_dlg2(int template_id, std::wstring message, int help_topic, QWidget* owner,
                               int initial_mode)
    : overwrite_dlg2(template_id, std::move(message), help_topic, 4, owner, initial_mode)
{
}

overwrite_dlg2::overwrite_dlg2(int template_id, std::wstring message, int help_topic, int choice_count,
                               QWidget* owner, int initial_mode)
    : QDialog(owner), m_message(std::move(message)), m_help_topic(help_topic)
{
    // The message is stored in the initialiser list before build runs, so build can put it in the
    // label.
    tk_write_log(1, "overwrite_dlg2::ctor");
    build(template_id, choice_count, initial_mode);
}

overwrite_dlg2::~overwrite_dlg2() = default;

void overwrite_dlg2::build(int template_id, int choice_count, int initial_mode)
{
    tk_write_log(1, "overwrite_dlg2::on_init");
    setObjectName(QStringLiteral("dlg_%1").arg(template_id));
    setWindowTitle(QString::fromStdWString(wizard_shell::instance()->title()) + QStringLiteral(" Warning"));

    auto* icon = new QLabel(this);
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(icon_size));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(QString::fromStdWString(m_message), this);
    text->setObjectName(control_name(1320));
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    m_choices = new QButtonGroup(this);
    // choice_count must not exceed the five table entries; each button's id is its mode, which
    // on_ok reads back.
    for (int mode = 0; mode < choice_count; ++mode) {
        auto* radio = new QRadioButton(QString::fromLatin1(choices[mode].text), this);
        radio->setObjectName(control_name(choices[mode].control_id));
        m_choices->addButton(radio, mode);
        layout->addWidget(radio);
    }
    // The mode already set stays the answer of a plain OK: a profile's merge must not become a
    // drop of the database because the dialog opened on the first choice.
    m_choices->button(initial_mode >= 0 && initial_mode < choice_count ? initial_mode : 0)->setChecked(true);

    // Cancel is connected straight to reject, so a cancelled dialog leaves m_mode at its last
    // value.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help,
                                         this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(control_name(1));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(control_name(2));
    buttons->button(QDialogButtonBox::Help)->setObjectName(control_name(9));
    connect(buttons, &QDialogButtonBox::accepted, this, &overwrite_dlg2::on_ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &overwrite_dlg2::on_help);
    layout->addWidget(buttons);
}

void overwrite_dlg2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // m_shown limits the raise, activation and beep to the first show; later shows of the same
    // dialog stay quiet.
    if (!m_shown) {
        m_shown = true;
        raise();
        activateWindow();
        QApplication::beep();
    }
}

void overwrite_dlg2::on_ok()
{
    // The group is exclusive and starts with one choice checked, so one
    // button is always checked.
    const int checked = m_choices->checkedId();
    // Falls back to mode 0 if no button reports as checked.
    m_mode = checked < 0 ? 0 : checked;
    accept();
}

void overwrite_dlg2::on_help()
{
    wizard_shell::instance()->display_help(m_help_topic);
}

// Passes a choice_count of 5, which adds Synchronize as mode 4.
overwrite_dlg3::overwrite_dlg3(int template_id, std::wstring message, int help_topic, QWidget* owner,
                               int initial_mode)
    : overwrite_dlg2(template_id, std::move(message), help_topic, 5, owner, initial_mode)
{
    tk_write_log(1, "overwrite_dlg3::ctor");
}
