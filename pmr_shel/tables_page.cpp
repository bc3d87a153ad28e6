#include "pmr_shel/tables_page.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_set>

#include "GUI2/wizard_shell.h"
#include "UDB/udb_database.h"
#include "SQL/sql_engine.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "common/types_map_dlg.h"
#include "driver/conversion_plan.h"
#include "driver/destination_check.h"
#include "driver/pelmora_convertor.h"
#include "pmr_shel/custom_query_dlg.h"
#include "pmr_shel/wizard_pages.h"

namespace {

constexpr int progress_page_idd = 107;

QString q(const std::wstring& text) { return QString::fromStdWString(text); }

// An item shows the name the table gets in the destination; a table renamed
// in Edit Table keeps its source name beside it, which is what the
// conversion's lists hold.
constexpr int source_name_role = Qt::UserRole;

QString source_of(const QListWidgetItem* item)
{
    if (!item)
        return QString();
    const QVariant source = item->data(source_name_role);
    return source.isValid() ? source.toString() : item->text();
}

std::wstring text_of(const QListWidgetItem* item) { return source_of(item).toStdWString(); }

const name_text_pair* find_pair(const name_text_list& list, const std::wstring& name)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const name_text_pair& p) { return p.first == name; });
    return it == list.end() ? nullptr : &*it;
}

QListWidget* make_list(QWidget* parent, const char* name)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return list;
}

QPushButton* make_button(QWidget* parent, const char* text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared list page

sel_tables_page::sel_tables_page(const wizard_page_info& info, std::wstring question, bool reorder, QWidget* parent)
    : wizard_page(info, parent), m_reorder(reorder), m_question(std::move(question))
{
    tk_write_log(2, "sel_tables_page::ctor(b_reorder=%d)", reorder ? 1 : 0);
    m_description = new QLabel(this);
    m_description->setObjectName("ctl_1337");
    m_description->setWordWrap(true);
    m_available_label = new QLabel(this);
    m_available_label->setObjectName("ctl_1334");
    m_selected_label = new QLabel(this);
    m_selected_label->setObjectName("ctl_1312");
    m_missing = new QLabel(this);
    m_missing->setObjectName("missing_names");
    m_missing->setWordWrap(true);
    m_missing->setTextFormat(Qt::PlainText);
    m_missing->hide();
    m_available = make_list(this, "ctl_1317");
    m_selected = make_list(this, "ctl_1318");
    m_available_label->setBuddy(m_available);
    m_selected_label->setBuddy(m_selected);

    QPushButton* add = make_button(this, "A&dd >", "ctl_1101");
    QPushButton* add_all = make_button(this, "Add a&ll >", "ctl_1102");
    QPushButton* remove = make_button(this, "< &Remove", "ctl_1111");
    QPushButton* remove_all = make_button(this, "< Re&move all", "ctl_1110");
    // Alt+A belongs to the available list's label.
    m_add_query_button = make_button(this, "Add &Query", "ctl_1114");
    m_add_query_button->hide();
    QPushButton* up = make_button(this, "^", "ctl_1117");
    QPushButton* down = make_button(this, "v", "ctl_1118");
    up->hide();
    down->hide();
    for (QPushButton* b : {up, down})
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("WW")) + 12);
    int button_width = 0;
    for (QPushButton* b : {add, add_all, remove, remove_all, m_add_query_button})
        button_width = std::max(button_width, b->sizeHint().width());
    for (QPushButton* b : {add, add_all, remove, remove_all, m_add_query_button})
        b->setFixedWidth(button_width);
    for (QListWidget* l : {m_available, m_selected})
        l->setMinimumWidth(60);

    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    for (QPushButton* b : {add, add_all, remove, remove_all, m_add_query_button})
        middle->addWidget(b);
    middle->addStretch(1);
    auto* order = new QVBoxLayout;
    order->addStretch(1);
    order->addWidget(up);
    order->addWidget(down);
    order->addStretch(1);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_description, 0, 0, 1, 4);
    grid->addWidget(m_available_label, 1, 0);
    grid->addWidget(m_selected_label, 1, 2);
    grid->addWidget(m_available, 2, 0);
    grid->addLayout(middle, 2, 1);
    grid->addWidget(m_selected, 2, 2);
    grid->addLayout(order, 2, 3);
    grid->addWidget(m_missing, 3, 0, 1, 4);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);

    // Tab as the page reads: the lists were made before the buttons between them.
    QWidget* tab_chain[] = {m_available, add, add_all, remove, remove_all, m_add_query_button, m_selected, up, down};
    for (std::size_t i = 0; i + 1 < std::size(tab_chain); ++i)
        setTabOrder(tab_chain[i], tab_chain[i + 1]);

    connect(add, &QPushButton::clicked, this, &sel_tables_page::on_add);
    connect(add_all, &QPushButton::clicked, this, &sel_tables_page::on_add_all);
    connect(remove, &QPushButton::clicked, this, &sel_tables_page::on_delete);
    connect(remove_all, &QPushButton::clicked, this, &sel_tables_page::on_del_all);
    connect(up, &QPushButton::clicked, this, &sel_tables_page::on_move_up);
    connect(down, &QPushButton::clicked, this, &sel_tables_page::on_move_down);
    connect(m_available, &QListWidget::itemDoubleClicked, this, &sel_tables_page::on_add);
}

bool sel_tables_page::name_less(const QString& a, const QString& b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
}

int sel_tables_page::insert_sorted(QListWidget* list, const QString& name)
{
    int lo = 0, hi = list->count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (name_less(list->item(mid)->text(), name))
            lo = mid + 1;
        else
            hi = mid;
    }
    list->insertItem(lo, name);
    return lo;
}

void sel_tables_page::set_texts(const char* description, const char* available_label, const char* selected_label)
{
    m_description->setText(description);
    m_available_label->setText(available_label);
    m_selected_label->setText(selected_label);
}

void sel_tables_page::show_missing(const std::vector<std::wstring>& names, const char* kind)
{
    if (names.empty()) {
        m_missing->clear();
        m_missing->hide();
        return;
    }
    // A line of a list may be megabytes long, and a list may name thousands: each name is
    // told by its head, and the names after the first ones by their count.
    constexpr std::size_t most_names = 20, most_chars = 64;
    QString list;
    for (std::size_t i = 0; i < names.size() && i < most_names; ++i) {
        const std::wstring& name = names[i];
        list += (i ? QStringLiteral(", '") : QStringLiteral("'")) + q(name.substr(0, most_chars)) +
                (name.size() > most_chars ? QStringLiteral("...'") : QStringLiteral("'"));
    }
    if (names.size() > most_names)
        list += QStringLiteral(" and %1 more").arg(names.size() - most_names);
    const QString source = q(pelmora_convertor::instance()->get_source());
    const QString text =
        names.size() == 1
            ? QStringLiteral("The profile names a %1 the source database '%2' does not have: %3. It is not "
                             "selected and will not be converted.")
                  .arg(QLatin1String(kind), source, list)
            : QStringLiteral("The profile names %1 %2s the source database '%3' does not have: %4. They are not "
                             "selected and will not be converted.")
                  .arg(names.size())
                  .arg(QLatin1String(kind), source, list);
    m_missing->setText(text);
    m_missing->show();
}

bool sel_tables_page::is_query(const std::wstring&) const { return false; }
QString sel_tables_page::shown_name(const QString& source) const { return source; }
void sel_tables_page::do_add_query(const std::wstring&) {}
void sel_tables_page::do_remove_query(const std::wstring&) {}

bool sel_tables_page::list_has(const QListWidget* list, const std::wstring& name)
{
    const QString n = q(name);
    for (int i = 0; i < list->count(); ++i)
        if (QString::compare(source_of(list->item(i)), n, Qt::CaseInsensitive) == 0 ||
            QString::compare(list->item(i)->text(), n, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool sel_tables_page::is_not_listed(const std::wstring& name) const
{
    return !list_has(m_available, name) && !list_has(m_selected, name);
}

int sel_tables_page::find_available(const std::wstring& name) const
{
    const QString n = q(name);
    for (int i = 0; i < m_available->count(); ++i)
        if (m_available->item(i)->text() == n)
            return i;
    return -1;
}

void sel_tables_page::move_to_selected(int index)
{
    QListWidgetItem* item = m_available->item(index);
    if (!item)
        return;
    const QString name = source_of(item);
    const QString shown = shown_name(name);
    // A list the user orders takes a new item at its end.
    int row = m_selected->count();
    if (m_reorder)
        m_selected->addItem(shown);
    else
        row = insert_sorted(m_selected, shown);
    if (shown != name)
        m_selected->item(row)->setData(source_name_role, name);
    delete m_available->takeItem(index);
    if (is_query(name.toStdWString()))
        do_add_query(name.toStdWString());
}

void sel_tables_page::move_to_available(int index)
{
    QListWidgetItem* item = m_selected->item(index);
    if (!item)
        return;
    const QString name = source_of(item);
    insert_sorted(m_available, name);
    delete m_selected->takeItem(index);
    if (is_query(name.toStdWString()))
        do_remove_query(name.toStdWString());
}

void sel_tables_page::move_selection(QListWidget* from, QListWidget* to, bool to_selected)
{
    std::vector<int> rows;
    for (const QModelIndex& index : from->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    tk_write_log(2, "n_sel=%d", static_cast<int>(rows.size()));
    if (rows.empty())
        return;
    // Every move takes one item out above the later ones.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const int row = rows[k] - static_cast<int>(k);
        tk_write_log(2, to_selected ? "Adding item #%d" : "Deleting item #%d", rows[k]);
        if (to_selected)
            move_to_selected(row);
        else
            move_to_available(row);
    }
    if (from->count() > 0) {
        const int next = std::min(rows.back() - static_cast<int>(rows.size()) + 1, from->count() - 1);
        from->clearSelection();
        from->setCurrentRow(next);
    } else {
        clear_sel(to);
        to->setFocus();
        to->setCurrentRow(0);
    }
}

void sel_tables_page::on_add()
{
    tk_write_log(2, "sel_tables_page::on_add");
    move_selection(m_available, m_selected, true);
}

void sel_tables_page::on_delete()
{
    tk_write_log(2, "sel_tables_page::on_delete");
    move_selection(m_selected, m_available, false);
}

void sel_tables_page::on_add_all()
{
    tk_write_log(2, "sel_tables_page::on_add_all");
    move_all_to_selected();
    m_selected->setFocus();
    m_selected->setCurrentRow(0);
}

void sel_tables_page::move_all_to_selected()
{
    while (m_available->count() > 0)
        move_to_selected(0);
}

void sel_tables_page::on_del_all()
{
    tk_write_log(2, "sel_tables_page::on_del_all");
    while (m_selected->count() > 0)
        move_to_available(0);
    m_available->setFocus();
    m_available->setCurrentRow(0);
}

void sel_tables_page::clear_sel(QListWidget* list)
{
    tk_write_log(2, "sel_tables_page::clear_sel");
    list->clearSelection();
}

void sel_tables_page::on_move_up()
{
    tk_write_log(2, "sel_tables_page::on_move_up");
    const int row = m_selected->currentRow();
    if (row <= 0)
        return;
    QListWidgetItem* item = m_selected->takeItem(row);
    m_selected->insertItem(row - 1, item);
    m_selected->clearSelection();
    m_selected->setCurrentRow(row - 1);
}

void sel_tables_page::on_move_down()
{
    tk_write_log(2, "sel_tables_page::on_move_down");
    const int row = m_selected->currentRow();
    if (row < 0 || row + 1 >= m_selected->count())
        return;
    QListWidgetItem* item = m_selected->takeItem(row);
    m_selected->insertItem(row + 1, item);
    m_selected->clearSelection();
    m_selected->setCurrentRow(row + 1);
}

void sel_tables_page::do_page_init()
{
    tk_write_log(2, "sel_tables_page::do_page_init");
    m_available->clear();
    m_selected->clear();
    for (const std::wstring& name : m_names)
        insert_sorted(m_available, q(name));
    if (m_available->count() > 0) {
        tk_write_log(2, "Highlight 1st row");
        m_available->setCurrentRow(0);
    }
    if (m_reorder) {
        tk_write_log(2, "Activating re-order buttons");
        show_ctrl(1117, true);
        show_ctrl(1118, true);
    }
}

bool sel_tables_page::collect_selection()
{
    if (!m_question.empty() && m_available->count() > 0 && m_selected->count() == 0 &&
        !wizard_shell::question(m_question, true))
        return false;
    collect_names();
    return true;
}

void sel_tables_page::collect_names()
{
    m_names.clear();
    for (int i = 0; i < m_selected->count(); ++i) {
        std::wstring name = text_of(m_selected->item(i));
        if (!is_query(name))
            m_names.push_back(std::move(name));
    }
}

// ---------------------------------------------------------------------------
// The tables page

pmr_sel_tables_page::pmr_sel_tables_page(QWidget* parent)
    : sel_tables_page(tables_page_info, L"There are no tables selected. Continue anyway?", false, parent)
{
    connect(m_add_query_button, &QPushButton::clicked, this, &pmr_sel_tables_page::on_add_query);
    connect(selected_list(), &QListWidget::itemDoubleClicked, this, &pmr_sel_tables_page::on_edit_query);
}

bool pmr_sel_tables_page::page_init()
{
    // One paragraph: the page wraps it to its width.
    set_texts("Select MySQL tables to convert into PostgreSQL format. Double click on an item in "
              "'Selected tables' list to edit it.",
              "&Available tables:", "&Selected tables:");
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // The lists are filled once the server has named the tables.
    run_in_background(
        [&cvt, listed = cvt.selected_tables, selection = cvt.query_list] {
            source_tables tables;
            const std::unique_ptr<udb_database> db = cvt.get_sql_engine().open_db(cvt.get_source(), 0xA1, std::wstring());
            tables.names = db->get_table_names();
            const std::unordered_set<std::wstring> names(tables.names.begin(), tables.names.end());
            // The earlier choice as the run reads it (a line of a profile that holds a '=' is the
            // table of the whole line's name where the source has one).
            for (const name_text_pair& pair : selection)
                tables.selection.push_back(profile_selection(pair, names));
            // A listed name is the table the run would convert under it: exactly that name, else
            // without blanks at its ends, else in another case where the server takes it so.
            const auto server_takes = [&db](const std::wstring& name) {
                return db->test_query(L"SELECT 1 FROM " + db->quote_table_name(name) + L" LIMIT 0");
            };
            auto look_up = [&](const std::wstring& name) {
                if (!tables.source_of.count(name))
                    tables.source_of.emplace(name, source_table_name(names, name, server_takes));
            };
            for (const std::wstring& name : listed)
                look_up(name);
            for (const name_text_pair& pair : tables.selection)
                if (pair.second.empty())
                    look_up(pair.first);
            return tables;
        },
        [this](background_result<source_tables>& tables) { show_tables(tables.get()); });
    return true;
}

void pmr_sel_tables_page::show_tables(source_tables tables)
{
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    m_names = std::move(tables.names);
    // A profile's changes are held under the table names it wrote: the source's tables and the
    // queries tell which one each change is, as the run's reading does (the list shows a table
    // under the name a change gives it).
    std::unordered_set<std::wstring> known(m_names.begin(), m_names.end());
    for (const name_text_pair& pair : tables.selection)
        if (!pair.second.empty())
            known.insert(pair.first);
    for (const name_text_pair& pair : cvt.available_queries)
        if (!pair.second.empty())
            known.insert(pair.first);
    cvt.bind_to_tables([&known](const std::wstring& name) { return known.count(name) != 0; });
    do_page_init();
    show_ctrl(1114, true);
    show_missing(restore_selection(tables.selection, cvt.selected_tables, tables), "table");

    m_query_pool.clear();
    for (const name_text_pair& pair : cvt.available_queries) {
        if (pair.second.empty() || find_pair(m_query_pool, pair.first))
            continue;
        m_query_pool.push_back(pair);
        if (is_not_listed(pair.first))
            insert_sorted(available_list(), q(pair.first));
    }
}

std::vector<std::wstring> pmr_sel_tables_page::restore_selection(const name_text_list& query_list,
                                                                 const std::vector<std::wstring>& tables,
                                                                 const source_tables& source)
{
    std::vector<std::wstring> missing;
    std::unordered_set<std::wstring> told;  // a profile may name thousands of tables
    auto source_name = [&](const std::wstring& listed) {
        const auto found = source.source_of.find(listed);
        return found == source.source_of.end() ? std::wstring() : found->second;
    };
    // A listed table moves into the selection under the source's name; one the source lacks
    // is told.
    auto select_table = [&](const std::wstring& listed) {
        const std::wstring name = source_name(listed);
        const int row = name.empty() ? -1 : find_available(name);
        if (row >= 0)
            move_to_selected(row);
        else if (name.empty() && told.insert(listed).second)
            missing.push_back(listed);
    };
    // The queries are the listed ones, with their listed texts: the page stored its own on
    // leaving, and a profile loaded since gives its texts (an earlier visit's text of a query of
    // the same name used to stay in its place, and the run converted that). A query no longer
    // listed is no longer selected.
    m_selected_queries.clear();
    for (const name_text_pair& pair : query_list) {
        if (!pair.second.empty()) {
            // A query keeps its text, also one named like a source table: the run converts the
            // query under that name (as the console does with the same profile), so the table is
            // not offered beside it. It used to be the table, and the query was lost unsaid.
            if (const int row = find_available(pair.first); row >= 0)
                delete available_list()->takeItem(row);
            if (find_pair(m_selected_queries, pair.first))
                continue;
            insert_sorted(selected_list(), q(pair.first));
            m_selected_queries.push_back(pair);
        } else {
            tk_write_wlog(2, L"Processing '%s'", pair.first.c_str());
            select_table(pair.first);
        }
    }
    // The tables chosen on an earlier visit.
    for (const std::wstring& name : tables)
        select_table(name);
    // A profile without a selection of tables converts every table, as a quick launch of it
    // and the console do: the page shows them all selected.
    if (pelmora_convertor::instance()->all_tables_when_empty && tables.empty() && query_list.empty())
        move_all_to_selected();
    return missing;
}

bool pmr_sel_tables_page::is_query(const std::wstring& name) const
{
    return find_pair(m_selected_queries, name) || find_pair(m_query_pool, name);
}

void pmr_sel_tables_page::do_add_query(const std::wstring& name)
{
    tk_write_wlog(2, L"sel_tables_page_ex::do_add_query(%s)", name.c_str());
    if (find_pair(m_selected_queries, name))
        return;
    auto it = std::find_if(m_query_pool.begin(), m_query_pool.end(),
                           [&](const name_text_pair& p) { return p.first == name; });
    if (it == m_query_pool.end())
        return;
    tk_write_wlog(2, L"Adding pair: '%s','%s'", it->first.c_str(), it->second.c_str());
    m_selected_queries.push_back(*it);
    m_query_pool.erase(it);
}

void pmr_sel_tables_page::do_remove_query(const std::wstring& name)
{
    auto it = std::find_if(m_selected_queries.begin(), m_selected_queries.end(),
                           [&](const name_text_pair& p) { return p.first == name; });
    if (it == m_selected_queries.end())
        return;
    m_query_pool.push_back(*it);
    m_selected_queries.erase(it);
}

bool pmr_sel_tables_page::is_name_taken(const std::wstring& name, const std::wstring& except) const
{
    auto taken_in = [&](const QListWidget* list) {
        for (int i = 0; i < list->count(); ++i) {
            const std::wstring item = text_of(list->item(i));
            const std::wstring shown = list->item(i)->text().toStdWString();
            if (item != except && (tk_equal_no_case(item, name) || tk_equal_no_case(shown, name)))
                return true;
        }
        return false;
    };
    return taken_in(available_list()) || taken_in(selected_list());
}

bool pmr_sel_tables_page::ask_query(std::wstring& name, std::wstring& text, const std::wstring& except)
{
    for (;;) {
        set_query_dlg dlg(name, text, window());
        if (dlg.exec() != QDialog::Accepted)
            return false;
        name = dlg.name();
        text = dlg.query();
        if (!is_name_taken(name, except))
            return true;
        wizard_shell::message(L"Duplicate table name. Try again.");
    }
}

void pmr_sel_tables_page::on_add_query()
{
    tk_write_log(2, "sel_tables_page::on_add_query");
    try {
        // A query named like a table would lose to the table when the selection is restored:
        // every listed name is taken.
        std::wstring name, text;
        if (!ask_query(name, text, std::wstring()))
            return;
        insert_sorted(selected_list(), q(name));
        m_selected_queries.emplace_back(name, text);
    } catch (...) {
        wizard_report_current_exception();
    }
}

void pmr_sel_tables_page::on_edit_query()
{
    tk_write_log(2, "sel_tables_page_ex::on_edit_query");
    try {
        QListWidgetItem* item = selected_list()->currentItem();
        if (!item) {
            tk_write_log(1, "Nothing is selected!");
            return;
        }
        const std::wstring old_name = text_of(item);
        auto it = std::find_if(m_selected_queries.begin(), m_selected_queries.end(),
                               [&](const name_text_pair& p) { return p.first == old_name; });
        if (it == m_selected_queries.end()) {
            tk_write_log(1, "It's not a query, show type mapping");
            show_types_map(old_name);
            return;
        }
        std::wstring name = it->first, text = it->second;
        if (!ask_query(name, text, old_name))
            return;
        // The dialog may have run other dialogs: find the pair again.
        it = std::find_if(m_selected_queries.begin(), m_selected_queries.end(),
                          [&](const name_text_pair& p) { return p.first == old_name; });
        if (it == m_selected_queries.end())
            return;
        *it = name_text_pair(name, text);
        delete selected_list()->takeItem(selected_list()->row(item));
        selected_list()->setCurrentRow(insert_sorted(selected_list(), q(name)));
    } catch (...) {
        wizard_report_current_exception();
    }
}

void pmr_sel_tables_page::show_types_map(const std::wstring& name)
{
    tk_write_log(2, "Ready for types mapping");
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // The dialog opens once the server has described the table.
    run_in_background(
        [&cvt, name] {
            udb_schema read;
            cvt.get_schema(read, name);
            return read;
        },
        [this, name](background_result<udb_schema>& schema) { edit_types_map(name, schema.get()); });
}

void pmr_sel_tables_page::edit_types_map(const std::wstring& name, udb_schema schema)
{
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    types_map_dlg dlg(cvt, name, std::move(schema), window());
    // As for a query: every name listed, but the table's own, is taken.
    dlg.set_name_taken([this, &name](const std::wstring& typed) { return is_name_taken(typed, name); });
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The list shows the name the table gets now.
    QListWidget* list = selected_list();
    for (int i = 0; i < list->count(); ++i) {
        if (text_of(list->item(i)) != name)
            continue;
        delete list->takeItem(i);
        const QString source = q(name);
        const QString shown = shown_name(source);
        const int row = insert_sorted(list, shown);
        if (shown != source)
            list->item(row)->setData(source_name_role, source);
        list->setCurrentRow(row);
        break;
    }
}

QString pmr_sel_tables_page::shown_name(const QString& source) const
{
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    const std::wstring name = source.toStdWString();
    if (is_query(name))
        return source;
    const pgs_table_mutator* tm = get_table_mutator3(cvt, name);
    if (!tm || tm->get_new_name().empty())
        return source;
    return q(tm->get_new_name());
}

void pmr_sel_tables_page::store_selection()
{
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    cvt.selected_tables = m_names;
    cvt.query_list = m_selected_queries;
    cvt.available_queries = m_query_pool;
    // The page's choice is the selection, also when it is none (a run of views alone).
    cvt.all_tables_when_empty = false;
}

int pmr_sel_tables_page::on_back()
{
    // The choice is kept for the way back to this page, as Next keeps it.
    collect_names();
    store_selection();
    return 0;
}

int pmr_sel_tables_page::on_next()
{
    if (!collect_selection())
        return -1;
    store_selection();
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // Whether the views page follows: the answer comes with the source's views.
    run_in_background(
        [&cvt] {
            udb_view_list views;
            cvt.get_all_views(views);
            return views.empty();
        },
        [this](background_result<bool>& no_views_result) {
            const bool no_views = no_views_result.get();
            // The views page is passed over: the steps after it are numbered without it.
            if (wizard_shell::instance())
                number_steps(shell().pages(), pelmora_convertor::instance()->b_direct, !no_views);
            answer_next(no_views ? progress_page_idd : 0);
        });
    return -1;
}

// ---------------------------------------------------------------------------
// The views page

pmr_sel_views_page::pmr_sel_views_page(QWidget* parent) : sel_tables_page(views_page_info, std::wstring(), true, parent)
{
}

bool pmr_sel_views_page::page_init()
{
    set_texts("Select MySQL views to convert into PostgreSQL format. Use the up and down buttons to control the "
              "order in which views are converted.",
              "&Available views:", "&Selected views:");
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    // The lists are filled once the server has named the views.
    run_in_background(
        [&cvt] {
            udb_view_list views;
            cvt.get_all_views(views);
            return views;
        },
        [this](background_result<udb_view_list>& views) { show_views(views.get()); });
    return true;
}

void pmr_sel_views_page::show_views(name_text_list views)
{
    const pelmora_convertor& cvt = *pelmora_convertor::instance();
    m_views = std::move(views);
    m_names.clear();
    for (const name_text_pair& view : m_views)
        m_names.push_back(view.first);
    do_page_init();
    // A listed view is the source's view the run would convert under it; one the source lacks
    // is told.
    std::vector<std::wstring> missing;
    for (const name_text_pair& view : cvt.selected_views) {
        const std::wstring name = listed_view_name(m_views, view.first);
        const int row = name.empty() ? -1 : find_available(name);
        if (row >= 0)
            move_to_selected(row);
        else if (name.empty())
            missing.push_back(view.first);
    }
    show_missing(missing, "view");
}

int pmr_sel_views_page::on_back()
{
    // The choice is kept for the way back to this page, as Next keeps it.
    collect_names();
    store_selection();
    return 0;
}

int pmr_sel_views_page::on_next()
{
    tk_write_log(2, "pmr_sel_views_page::on_next");
    if (!collect_selection())
        return -1;
    store_selection();
    return 0;
}

void pmr_sel_views_page::store_selection()
{
    name_text_list chosen;
    for (const std::wstring& name : m_names) {
        if (const name_text_pair* view = find_pair(m_views, name)) {
            tk_write_wlog(2, L"Found view: '%s'", name.c_str());
            chosen.push_back(*view);
        }
    }
    pelmora_convertor& cvt = *pelmora_convertor::instance();
    cvt.selected_views = std::move(chosen);
}
