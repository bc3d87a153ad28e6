#include "pg_target/pgs_recordset.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_batch_sender.h"
#include "pg_target/pgs_counts_waiting.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_database.h"
#include "pg_target/pgs_encoding.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_key_statements.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_row_builder.h"
#include "pg_target/pgs_row_cursor.h"
#include "pg_target/pgs_table_builder.h"
#include "pg_target/pgs_table_catalog.h"
#include "pg_target/pgs_types.h"
#include "pg_target/pgs_value_text.h"

// The pieces live in units of their own: the catalog reading
// (pgs_table_catalog), the row text and its checks (pgs_row_builder), the
// batches on their way to the server (pgs_batch_sender, pgs_row_batch,
// pgs_writer_pool), the reading cursor (pgs_row_cursor) and the statements by
// key (pgs_key_statements). This file ties them to the recordset.

namespace {

// A COPY batch is handed on early when its rows take this much text: a few
// batches in flight keep memory small, and each is worth its transaction.
constexpr std::size_t max_batch_bytes = 2 * 1024 * 1024;

pgs_engine& engine() { return *tk_singleton<pgs_engine>::get_instance(); }

// The schema and the table of a recordset's name, as the log shows them.
std::pair<std::wstring, std::wstring> logged_table_name(const pgs_database& database, const std::wstring& name)
{
    auto names = database.split_name(name);
    tk_write_wlog(2, L"tname=(%s,%s)", names.first.c_str(), names.second.c_str());
    return names;
}

}  // namespace

// ---------------------------------------------------------------------------

struct pgs_recordset::impl {
    explicit impl(pgs_recordset& owner_) : rs(owner_), sender(owner_.owner())
    {
        // Storing on the main connection ends the reading there first.
        sender.before_store = [this] { cursor.close(); };
        sender.on_key_unusable = [this] {
            tk_write_wlog(3, L"Rows of '%s' cannot replace rows by key: no usable unique index", rs.name.c_str());
            rs.build_conflict_clause();
        };
    }

    pgs_recordset& rs;

    // The catalog's type name of each column (data_type), as init_schema read it.
    std::vector<std::string> orig_types;

    // Prepared once per table, before the first row.
    bool planned = false;
    pgs_row_builder rows;
    std::string table_sql;  // "schema"."table" as UTF-8
    pgs_record_layout copy_layout;
    pgs_record_layout insert_layout;
    // With rows alike (set_rows_alike), the layout made from the first row stays.
    bool copy_layout_fixed = false;
    bool insert_layout_fixed = false;
    std::vector<std::size_t> count_nulls;  // columns whose NULLs the row builder counts
    std::string insert_prefix;  // INSERT INTO t("a", "b") VALUES
    std::string insert_suffix;  // " on conflict ..." for the key-conflict form
    bool suffix_ready = false;  // insert_suffix fits the layout and the form
    // The fields of the key the conflict clause names, when it names one: a row
    // with NULL in any of them matches no row there (NULL equals nothing).
    std::vector<std::size_t> conflict_key_fields;
    std::unique_ptr<pgs_encoder> encoder;  // the chosen client encoding; null for UTF8

    pgs_row_cursor cursor;    // reading
    pgs_batch_sender sender;  // writing: the open batch and the refused rows
    // What the rows written count until they are stored: a NULL of a watched column (key
    // 2 * column), a text with U+0000 (key 2 * column + 1, the text as the report names it).
    pgs_counts_waiting counts;

    // The counts of the row just written wait for it to be stored.
    void hold_counts_of(std::uint64_t record_number)
    {
        for (std::size_t c : rows.row_nulls()) counts.add(record_number, 2 * c, {});
        for (const auto& [c, text] : rows.row_zero_chars()) counts.add(record_number, 2 * c + 1, text);
        // Its key may hold such a text (has_row_with_key_of).
        if (!rows.row_zero_chars().empty()) rs.m_changed_key_waits = true;
    }
    // Counts what the rows stored since bring: every refused row was taken from the sender.
    void count_settled()
    {
        counts.settle(sender.settled_below(), [this](std::size_t key, std::uint64_t n, const std::string* first) {
            if (key % 2 == 0)
                rows.count_nulls(key / 2, n);
            else
                rows.count_zero_chars(key / 2, n, first);
        });
    }

    void plan()
    {
        if (planned) return;
        std::vector<pgs_column_plan> columns;
        columns.reserve(rs.schema.size());
        for (std::size_t i = 0; i < rs.schema.size(); ++i) {
            const t_ftd& column = rs.schema[i];
            columns.push_back(pgs_plan_catalog_column(
                column, i < orig_types.size() ? orig_types[i] : tk_unicode_to_utf8(pgs_get_native_type1(column, true))));
        }
        rows = pgs_row_builder(std::move(columns));
        rows.hold_row_counts();
        rows.set_encoder(encoder.get());
        if (!count_nulls.empty()) rows.count_nulls_of(count_nulls);
        table_sql = tk_unicode_to_utf8(rs.quoted_table());
        planned = true;
    }

    // Writer threads may store this table's batches when the order in which
    // batches land cannot matter: the table has no key a row could collide
    // with (a table the run creates gets its keys after its rows) and rows
    // only ever add.
    bool may_use_writers() const
    {
        return rs.indexes.empty() && rs.m_key_conflict == pgs_key_conflict::skip && rs.sql_text.empty();
    }

    // Rows of batches whose COMMIT broke without an outcome that could be asked after: they
    // may be stored or not (not in the record count).
    std::uint64_t rows_in_doubt = 0;

    // Takes the refused rows out of the record count.
    void count_out(const std::vector<pgs_rejected_row>& refused)
    {
        std::uint64_t gone = 0;
        for (const auto& r : refused) {
            gone += r.rows;
            if (r.in_doubt) rows_in_doubt += r.rows;
        }
        rs.record_count -= std::min<std::uint64_t>(rs.record_count, gone);
        counts.refused(refused);
    }

    // Reports the refused rows not reported yet; a connection lost under the
    // rows ends the table (the rows not stored counted out, once).
    void throw_rejected()
    {
        // A writer's connection broke and was opened again: the run's own one may have gone
        // too (every session of the run ended). Then the run ends at once: no further batch is
        // sent, and those on their way are waited for where the rows are settled.
        if (sender.take_writer_broke() && sender.lost().empty() && engine().is_connection_lost())
            sender.abandon_writers("the run's own connection to the server was lost");
        if (!sender.lost().empty()) {
            const std::vector<pgs_rejected_row> refused = sender.take_rejected();
            for (const auto& r : refused)
                tk_write_log(3, "Record #%llu rejected: %s", (unsigned long long)r.record_number, r.message.c_str());
            count_out(refused);
            const std::uint64_t gone = sender.take_rows_lost();
            rs.record_count -= std::min<std::uint64_t>(rs.record_count, gone);
            throw pgs_connection_lost_exception(sender.lost());
        }
        if (!sender.has_rejected()) {
            count_settled();
            return;
        }
        std::vector<pgs_rejected_row> refused = sender.take_rejected();
        count_out(refused);
        count_settled();
        throw pgs_rows_rejected_exception(std::move(refused));
    }
};

// ---------------------------------------------------------------------------
// Construction and catalog reading

pgs_recordset::pgs_recordset(pgs_database* database_, std::wstring name_, std::wstring sql_text_,
                             std::vector<udb_relationship>* foreign_keys)
    : udb_recordset(database_, std::move(name_), std::move(sql_text_), 1),
      m_foreign_keys(foreign_keys),
      m_impl(std::make_unique<impl>(*this))
{
    tk_write_wlog(2, L"pgs_recordset::pgs_recordset1(%s)", name.c_str());
    tk_write_wlog(2, L"sql=%s", sql_text.c_str());
    take_names_of_text();
    init_schema2();
    if (schema.empty()) tk_write_log(2, "Empty table");
    else tk_write_log(2, "Got %llu records", (unsigned long long)record_count);
}

pgs_recordset::pgs_recordset(pgs_database* database_, std::wstring name_,
                             std::vector<udb_relationship>* foreign_keys, std::int32_t mode)
    : udb_recordset(database_, std::move(name_), 1),
      m_foreign_keys(foreign_keys),
      m_impl(std::make_unique<impl>(*this))
{
    tk_write_wlog(2, L"pgs_recordset::pgs_recordset2(%s)", name.c_str());
    take_names_of_text();
    read_table(mode);
}

pgs_recordset::pgs_recordset(pgs_database* database_, const pgs_qualified_name& table, std::wstring name_,
                             std::vector<udb_relationship>* foreign_keys, std::int32_t mode)
    : udb_recordset(database_, std::move(name_), 1),
      m_foreign_keys(foreign_keys),
      m_impl(std::make_unique<impl>(*this))
{
    tk_write_wlog(2, L"pgs_recordset::pgs_recordset2(%s)", name.c_str());
    tk_write_wlog(2, L"tname=(%s,%s)", table.schema.c_str(), table.name.c_str());
    m_schema_name = table.schema;
    m_table_name = table.name;
    m_written = pgs_written_name{table};
    read_table(mode);
}

void pgs_recordset::take_names_of_text()
{
    std::tie(m_schema_name, m_table_name) = logged_table_name(owner(), name);
    m_written = pgs_base_db::given_table_name(name);
}

void pgs_recordset::read_table(std::int32_t mode)
{
    init_schema();
    if ((mode & 0x60) != 0x60) init_indexes(owner());
    if (!(mode & pgs_without_row_count)) record_count = get_rec_count();
    tk_write_log(2, "Got %llu records", (unsigned long long)record_count);
}

pgs_database& pgs_recordset::owner() const
{
    auto* db = dynamic_cast<pgs_database*>(database);
    if (!db) throw tk_mail_assertion("pgs_recs", 1497);
    return *db;
}

pgs_connection& pgs_recordset::conn() const { return owner().connection(); }

void pgs_recordset::init_schema()
{
    tk_write_log(2, "pgs_recordset::init_schema");
    pgs_catalog_columns found = pgs_read_table_columns(conn(), m_schema_name, m_table_name, schema);
    m_impl->orig_types = std::move(found.data_types);
    m_auto_increment = std::move(found.auto_increment);
    m_auto_increment_default = std::move(found.auto_increment_default);
    m_fills_itself = std::move(found.fills_itself);
}

void pgs_recordset::init_schema2()
{
    tk_write_log(2, "pgs_recordset::init_schema2");
    if (sql_text.empty()) throw tk_mail_assertion("pgs_recs", 729);
    record_count = pgs_read_query_columns(conn(), sql_text, schema);
}

std::uint64_t pgs_recordset::get_rec_count()
{
    tk_write_log(1, "pgs_recordset::get_rec_count");
    return pgs_count_rows(conn(), tk_unicode_to_utf8(quoted_table()), name);
}

void pgs_recordset::init_indexes(pgs_database& db)
{
    tk_write_log(2, "pgs_recordset::init_indexes");
    m_pk_columns.clear();
    pgs_catalog_keys found = pgs_read_table_keys(conn(), m_schema_name, m_table_name, !(db.get_mode() & 0x20));
    for (auto& f : found.indexes) {
        if (f.primary) {
            tk_write_wlog(2, L"got PK name: %s", f.name.c_str());
            // The key's columns in the table's column order.
            m_pk_columns = f.columns;
            std::stable_sort(m_pk_columns.begin(), m_pk_columns.end(),
                             [&](const std::wstring& a, const std::wstring& b) {
                                 return schema.get_field_idx(a) < schema.get_field_idx(b);
                             });
            tk_write_log(2, "Adding primary key");
            add_index(udb_index(f.name, true, true, m_pk_columns));
        } else {
            tk_write_wlog(2, L"Adding index '%s', unique=%d", f.name.c_str(), int(f.unique));
            // A key on a prefix keeps its prefixes: rows are matched by them.
            udb_index index(f.name, f.unique, false, {});
            for (std::size_t i = 0; i < f.columns.size(); ++i)
                index.add_field(f.columns[i], i < f.prefixes.size() ? f.prefixes[i] : 0);
            add_index(index);
        }
    }
    const std::wstring table = m_schema_name + L"." + m_table_name;
    for (auto& k : found.foreign_keys) {
        tk_write_wlog(2, L"Processing foreign key: '%s'", k.name.c_str());
        // The catalog's own name of the referenced table: listed exactly as it is.
        const std::vector<std::wstring>& listed = std::as_const(db).get_table_names();
        if (std::find(listed.begin(), listed.end(), k.ref_table) == listed.end()) {
            tk_write_wlog(2, L"PK table '%s' does not exist", k.ref_table.c_str());
            continue;
        }
        if (m_foreign_keys)
            m_foreign_keys->emplace_back(k.name, std::wstring(), table, k.ref_table, std::move(k.columns),
                                         std::move(k.ref_columns), k.rule);
    }
}

// ---------------------------------------------------------------------------
// Reading rows

void pgs_recordset::reset()
{
    tk_write_log(2, "pgs_recordset::reset");
    std::string sql;
    if (!sql_text.empty()) {
        sql = tk_unicode_to_utf8(sql_text);
    } else {
        const std::string select = pgs_select_list(schema, m_impl->orig_types);
        tk_write_log(1, "res=%s", select.c_str());
        sql = "SELECT " + select + " FROM " + tk_unicode_to_utf8(quoted_table());
        if (!m_pk_columns.empty()) {
            tk_write_log(2, "PK is not empty, generate 'ORDER BY' clause");
            sql += " ORDER BY ";
            for (std::size_t i = 0; i < m_pk_columns.size(); ++i) {
                if (i) sql += ',';
                pgs_append_identifier(sql, std::wstring_view(m_pk_columns[i]));
            }
        }
    }
    tk_write_log(2, "SQL=%s", sql.c_str());
    m_impl->sender.commit_keep_errors();
    m_impl->cursor.open(conn(), sql);
    m_eof = m_impl->cursor.at_end();
    tk_write_log(2, "pgs_recordset::reset - END");
}

void pgs_recordset::next()
{
    tk_write_log(1, "pgs_recordset::next");
    if (m_eof || !m_impl->cursor.is_open()) return;
    m_impl->cursor.next();
    m_eof = m_impl->cursor.at_end();
}

bool pgs_recordset::is_eof()
{
    tk_write_log(1, "pgs_recordset::is_eof(%d)", int(m_eof));
    return m_eof;
}

udb_record* pgs_recordset::get_item()
{
    tk_write_log(1, "pgs_recordset::get_item");
    if (m_eof || !m_impl->cursor.is_open()) return nullptr;
    // One record per recordset, its fields given new values for each row.
    if (!m_current || m_current->size() != schema.size()) {
        m_current = std::make_unique<udb_record>();
        m_current->reserve(schema.size());
        for (std::size_t i = 0; i < schema.size(); ++i) {
            const t_ftd& col = schema[i];
            m_current->emplace_back(col.name, col.size, ole_variant(), col.b_not_null, col.auto_increment);
        }
    }
    m_impl->cursor.fill(*m_current, schema);
    return m_current.get();
}

// ---------------------------------------------------------------------------
// Writing rows

void pgs_recordset::append_record(udb_record& record)
{
    tk_write_log(1, "pgs_recordset::append_record");
    const std::uint64_t record_number = ++m_append_calls;
    impl& s = *m_impl;
    // However large, a row stays in the COPY stream: its batch goes to the
    // server in pieces, so it is not held again by the client library.
    try {
        if (!engine().fast_insert || m_rows_by_insert)
            slow_append(record, record_number);
        else
            fast_append(record, record_number);
    } catch (...) {
        // A batch that stays here does not keep a lease on bytes the reader lent: the reader
        // would wait for it before its next row.
        s.sender.keep_lent_pieces();
        throw;
    }
    ++record_count;
    // A batch that held a large row does not keep its room for the small rows after it.
    s.sender.release_room_over(2 * max_insert_batch_bytes);
    s.sender.collect();
    s.throw_rejected();
}

void pgs_recordset::set_retry_key_refusals(bool on) noexcept { m_impl->sender.hold_key_refusals(on); }

void pgs_recordset::share_held_rows(std::vector<pgs_held_rows>* circle, bool closes, std::wstring table) noexcept
{
    m_circle_held = circle;
    m_closes_circle = closes;
    m_held_table = std::move(table);
}

std::vector<std::pair<std::wstring, std::vector<pgs_rejected_row>>> pgs_recordset::take_circle_refused()
{
    return m_impl->sender.take_circle_refused();
}

void pgs_recordset::flush_rows()
{
    m_impl->sender.commit();
    m_impl->sender.retry_held(m_held_table.empty() ? name : m_held_table, m_circle_held, m_closes_circle);
    m_impl->throw_rejected();
}

std::uint64_t pgs_recordset::rows_in_doubt() const noexcept { return m_impl->rows_in_doubt; }

std::uint64_t pgs_recordset::settled_below() const noexcept { return m_impl->sender.settled_below(); }

void pgs_recordset::fast_append(udb_record& record, std::uint64_t record_number)
{
    impl& s = *m_impl;
    s.plan();
    if (!s.copy_layout_fixed) {
        if (!s.copy_layout.matches(record)) s.copy_layout = pgs_match_fields(record, schema);
        s.copy_layout_fixed = m_rows_alike;
    }
    const auto& field_of_column = s.copy_layout.field_of_column;
    for (std::size_t c = 0; c < field_of_column.size(); ++c) {
        if (field_of_column[c] < 0) {
            tk_write_wlog(2, L"Field '%s' is not found in the record", schema[c].name.c_str());
            throw udb_structure_exception();
        }
    }

    pgs_row_batch& b = s.sender.batch_for_copy(s.table_sql, max_batch_bytes + max_batch_bytes / 8);
    // Straight into the batch's buffer; a value that does not fit takes its
    // line back out.
    b.start_row();
    s.rows.append_copy_line(b, record, s.copy_layout);
    b.end_row(record_number);
    s.hold_counts_of(record_number);
    ++m_copy_count;
    s.sender.row_added(std::size_t(copy_batch_rows), max_batch_bytes, s.may_use_writers());
}

void pgs_recordset::slow_append(udb_record& record, std::uint64_t record_number)
{
    tk_write_log(1, "pgs_recordset::slow_append");
    impl& s = *m_impl;
    s.plan();
    // Fewer fields than columns is the data's fault, not the program's: the item fails as it
    // does for COPY, instead of ending the process. Rows merged into a table there name their
    // columns: a column of its own that none of them names takes its default.
    if (!m_rows_by_insert && record.size() < schema.size()) throw udb_structure_exception();
    if (!s.insert_layout_fixed && !s.insert_layout.matches(record)) {
        s.insert_layout = pgs_match_fields(record, schema);
        s.insert_prefix = "INSERT INTO " + s.table_sql + "(";
        bool first = true;
        for (std::size_t i = 0; i < record.size(); ++i) {
            const int c = s.insert_layout.column_of_field[i];
            if (c < 0) continue;
            if (!first) s.insert_prefix += ", ";
            first = false;
            pgs_append_identifier(s.insert_prefix, std::wstring_view(schema[std::size_t(c)].name));
        }
        s.insert_prefix += ") VALUES ";
        s.suffix_ready = false;
    }
    s.insert_layout_fixed = m_rows_alike;
    if (!s.suffix_ready) build_conflict_clause();
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (s.insert_layout.column_of_field[i] < 0) {
            tk_write_wlog(2, L"Field %s not found in the schema", s.insert_layout.field_names[i].c_str());
            throw udb_structure_exception();
        }
    }
    pgs_row_batch& b = s.sender.batch_for_insert(s.insert_prefix, s.insert_suffix);
    // Straight into the batch's buffer; a value that does not fit takes its
    // value list back out.
    b.start_row();
    s.rows.append_sql_values(b, record, s.insert_layout);
    for (std::size_t f : s.conflict_key_fields)
        if (record[f].is_empty()) {
            ++m_rows_with_null_key;
            s.sender.note_null_key_row(record_number);
            break;
        }
    b.end_row(record_number);
    s.hold_counts_of(record_number);
    s.sender.row_added(std::size_t(insert_batch_rows), max_insert_batch_bytes, s.may_use_writers());
}

void pgs_recordset::count_nulls_of(std::vector<std::size_t> columns)
{
    m_impl->count_nulls = std::move(columns);
    if (m_impl->planned) m_impl->rows.count_nulls_of(m_impl->count_nulls);
}

std::vector<std::uint64_t> pgs_recordset::nulls_written() const { return m_impl->rows.nulls_written(); }

std::vector<pgs_zero_char_texts> pgs_recordset::zero_chars() const { return m_impl->rows.zero_chars(); }

void pgs_recordset::drop_not_null(std::size_t column)
{
    impl& s = *m_impl;
    s.plan();
    std::string sql = "ALTER TABLE " + s.table_sql + " ALTER COLUMN ";
    pgs_append_identifier(sql, std::wstring_view(schema[column].name));
    sql += " DROP NOT NULL";
    tk_write_log(2, "query=%s", sql.c_str());
    try {
        pgs_work tx(conn(), "drop_not_null");
        tx.exec(sql);
        tx.commit();
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot let column '" + tk_unicode_to_utf8(schema[column].name) +
                                          "' take NULL: ");
    }
    schema[column].b_not_null = false;
    std::vector<std::size_t> counted = s.count_nulls;
    counted.push_back(column);
    count_nulls_of(std::move(counted));
}

std::uint64_t pgs_recordset::get_rows_with_null_key() const noexcept
{
    const std::uint64_t not_stored = m_impl->sender.null_key_rows_not_stored();
    return m_rows_with_null_key > not_stored ? m_rows_with_null_key - not_stored : 0;
}

void pgs_recordset::set_key_conflict(pgs_key_conflict form)
{
    m_key_conflict = form;
    m_impl->suffix_ready = false;
}

void pgs_recordset::set_client_encoding(const std::wstring& pg_name)
{
    auto encoder = std::make_unique<pgs_encoder>(pg_name);
    if (encoder->is_utf8())
        m_impl->encoder.reset();
    else
        m_impl->encoder = std::move(encoder);
    m_impl->rows.set_encoder(m_impl->encoder.get());
}

void pgs_recordset::build_conflict_clause()
{
    impl& s = *m_impl;
    s.suffix_ready = true;
    s.insert_suffix.clear();
    s.conflict_key_fields.clear();
    // Without a key the server can match, a row collides with nothing it could keep or
    // replace: a plain INSERT, whose unique violations are refusals like any other.
    if (s.sender.key_unusable()) return;
    if (key_pos < 0 || std::size_t(key_pos) >= indexes.size()) {
        if (m_key_conflict == pgs_key_conflict::replace)
            tk_write_wlog(3, L"ERROR: Cannot update '%s', there's no primary/unique key", name.c_str());
        return;
    }
    const udb_index& index = indexes[std::size_t(key_pos)];
    const std::vector<std::wstring>& key = index.fields;
    // The key is named: a row that collides with another unique index of the table is
    // refused and reported, never passed over as if its key existed. A key on a prefix is
    // named by its expression, and its column is one the row's values replace.
    std::vector<std::string> targets, columns;
    for (std::size_t i = 0; i < key.size(); ++i) targets.push_back(key_element(index, i, std::string()));
    if (m_key_conflict == pgs_key_conflict::replace)
        for (const int c : s.insert_layout.column_of_field) {
            if (c < 0) continue;
            columns.emplace_back();
            pgs_append_identifier(columns.back(), std::wstring_view(schema[std::size_t(c)].name));
        }
    s.insert_suffix = pgs_conflict_clause(m_key_conflict == pgs_key_conflict::replace, targets, columns);
    for (std::size_t f = 0; f < s.insert_layout.column_of_field.size(); ++f) {
        const int c = s.insert_layout.column_of_field[f];
        if (c < 0) continue;
        const std::wstring& column = schema[std::size_t(c)].name;
        if (std::any_of(key.begin(), key.end(), [&](const std::wstring& k) { return k == column; }))
            s.conflict_key_fields.push_back(f);
    }
}

std::string pgs_recordset::key_element(const udb_index& index, std::size_t i, const std::string& value) const
{
    const int at = schema.get_field_idx(index.fields[i]);
    const std::string type = at >= 0 && std::size_t(at) < m_impl->orig_types.size() ? m_impl->orig_types[std::size_t(at)]
                                                                                   : std::string();
    std::string operand;
    if (value.empty()) {
        pgs_append_identifier(operand, std::wstring_view(index.fields[i]));
    } else {
        // A value typed as the column is, so its prefix is taken as the column's is.
        operand = type.empty() || type == "USER-DEFINED" || type == "ARRAY" ? value : "CAST(" + value + " AS " + type + ")";
    }
    return pgs_key_element(operand, index.prefix_of(i), type == "bytea");
}

bool pgs_recordset::has_row_with_key_of(const udb_record& record, std::vector<std::size_t>* same_there,
                                        const std::vector<std::size_t>* replaced)
{
    impl& s = *m_impl;
    s.plan();
    std::vector<std::size_t> asked;
    if (same_there) asked.swap(*same_there);
    // The key the rows' conflict clause names; a plain INSERT passes no row over.
    if (s.sender.key_unusable() || key_pos < 0 || std::size_t(key_pos) >= indexes.size()) return false;
    const udb_index& index = indexes[std::size_t(key_pos)];
    const pgs_record_layout layout = pgs_match_fields(record, schema);
    std::string where;
    // Whether the record's key holds a value changed on its way (replaced as it was read, U+0000
    // written as '?'): it may meet another's.
    bool changed = !replaced;
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        const int c = schema.get_field_idx(index.fields[i]);
        const int f = c >= 0 && std::size_t(c) < layout.field_of_column.size() ? layout.field_of_column[std::size_t(c)] : -1;
        // NULL matches no row there.
        if (f < 0 || record[std::size_t(f)].is_empty()) return false;
        const udb_field& value = record[std::size_t(f)];
        if (!changed && (std::find(replaced->begin(), replaced->end(), std::size_t(f)) != replaced->end() ||
                         (value.get_vt() == VT_BSTR && (value.utf8_text() ? value.utf8_has_zero()
                                                                          : value.get_wstring().find(L'\0') != std::wstring::npos))))
            changed = true;
        where += (i ? " AND " : "") + key_element(index, i, std::string()) + " = " +
                 key_element(index, i, tk_unicode_to_utf8(to_pgs_str(&record[std::size_t(f)])));
    }
    // Per field asked about, whether the row there holds in its column what the record has.
    std::string same;
    std::vector<std::size_t> looked;
    for (const std::size_t f : asked) {
        const int c = f < layout.column_of_field.size() ? layout.column_of_field[f] : -1;
        if (c < 0) continue;
        same += ", ";
        pgs_append_identifier(same, std::wstring_view(schema[std::size_t(c)].name));
        same += record[f].is_empty() ? std::string(" IS NULL")
                                     : " IS NOT DISTINCT FROM " + tk_unicode_to_utf8(to_pgs_str(&record[f]));
        looked.push_back(f);
    }
    const std::string sql = "SELECT true" + same + " FROM " + s.table_sql + " WHERE " + where + " LIMIT 1";
    tk_write_log(2, "query=%s", sql.c_str());
    // Rows written before it and not stored yet are not looked at where the source keeps rows
    // apart on the key and no key met so far was changed on its way: no two can meet.
    const bool apart = m_key_keeps_rows_apart && !changed && !m_changed_key_waits;
    try {
        // One statement, one round trip: no transaction of its own.
        std::optional<pgs_nontransaction> storing_first;
        std::optional<pqxx::nontransaction> beside;
        pqxx::transaction_base& tx =
            apart ? static_cast<pqxx::transaction_base&>(beside.emplace(conn().get(), "key_exists"))
                  : storing_first.emplace(conn(), "key_exists");
        // Stored now, but for this one, which may follow.
        if (!apart) m_changed_key_waits = changed;
        const pqxx::result found = tx.exec(sql);
        if (found.empty()) return false;
        for (std::size_t k = 0; same_there && k < looked.size(); ++k)
            if (found[0][static_cast<pqxx::row::size_type>(k + 1)].as<bool>()) same_there->push_back(looked[k]);
        return true;
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot look for the key of a row in table " + s.table_sql + ": ");
    }
}

void pgs_recordset::reset_sequence()
{
    tk_write_log(2, "Setting proper last auto-increment value");
    // The sequence is the one the column really draws from: the server knows
    // it for serial and identity columns; a default that names another
    // sequence names it in its nextval('...') text.
    std::string sequence_of_default;
    const std::string def = tk_unicode_to_utf8(m_auto_increment_default);
    auto b = def.find("nextval('");
    if (b != std::string::npos) {
        b += 9;
        auto e = def.find("'::regclass", b);
        if (e == std::string::npos) e = def.find('\'', b);
        if (e != std::string::npos) sequence_of_default = def.substr(b, e - b);
        tk_string::replace_all(sequence_of_default, "''", "'");
    }
    std::string table;
    pgs_append_qualified_name(table, tk_unicode_to_utf8(m_schema_name), tk_unicode_to_utf8(m_table_name));
    std::string column;
    pgs_append_identifier(column, std::wstring_view(m_auto_increment));
    std::string sequence = "COALESCE(pg_get_serial_sequence(";
    pgs_append_literal(sequence, table);
    sequence += ", ";
    pgs_append_literal(sequence, std::wstring_view(m_auto_increment));
    sequence += "), NULLIF(";
    pgs_append_literal(sequence, sequence_of_default);
    sequence += ", ''))";
    const bool floating = std::any_of(schema.columns().begin(), schema.columns().end(), [this](const auto& c) {
        return c && c->name == m_auto_increment && (c->vartype == VT_R4 || c->vartype == VT_R8);
    });
    const std::string sql = pgs_sequence_after_rows(sequence, table, column, m_source_last, floating);
    tk_write_log(2, "query=%s", sql.c_str());
    pgs_connection& c = conn();
    pgs_work tx(c, "run_query");
    tx.exec(sql);
    tx.commit();
}

pgs_recordset::~pgs_recordset()
{
    tk_write_log(2, "pgs_recordset::~pgs_recordset");
    m_impl->cursor.close();
    m_impl->sender.abandon();
    tk_write_log(1, "pgs_recordset::~pgs_recordset - END");
}

void pgs_recordset::set_sequence_after_rows()
{
    if (!database || (database->get_mode() & 0x01) || m_auto_increment.empty() || !sql_text.empty()) return;
    m_impl->sender.commit();
    try {
        reset_sequence();
    } catch (const pqxx::pqxx_exception&) {
        throw pgs_exception::from_current("Cannot set the sequence of column '" +
                                          tk_unicode_to_utf8(m_auto_increment) + "': ");
    }
}

// ---------------------------------------------------------------------------
// Updates and deletes by key

void pgs_recordset::update1(udb_record& record)
{
    tk_write_log(1, "pgs_recordset::update1(n_u_index=%d)", int(key_pos));
    if (key_pos < 0 || std::size_t(key_pos) >= indexes.size()) {
        tk_write_wlog(3, L"ERROR: Cannot update '%s', there's no primary/unique key", name.c_str());
        return;
    }
    const pgs_update_parts parts =
        pgs_update_by_record(record, schema, indexes[std::size_t(key_pos)].fields, false);
    const std::wstring sql =
        L"UPDATE " + quoted_table() + L" SET " + parts.sets + L" WHERE " + parts.where;
    tk_write_wlog(2, L"UPDATE QUERY: %s", sql.c_str());
    if (parts.where.empty()) {
        tk_write_log(2, "Missing primary/unique key");
        return;
    }
    try {
        owner().query(sql);
    } catch (const std::exception& e) {
        tk_write_log(3, "ERROR on UPDATE1: %s", e.what());
    } catch (...) {
    }
}

void pgs_recordset::update2(udb_record& record, const std::wstring& key_text)
{
    tk_write_wlog(2, L"pgs_recordset::update2(key=%s)", key_text.c_str());
    if (key_text.empty()) {
        tk_write_log(2, "Missing key for update");
        return;
    }
    const std::wstring where = get_filter_subquery(key_text);
    if (key_pos < 0 || std::size_t(key_pos) >= indexes.size()) {
        tk_write_wlog(3, L"ERROR: table '%s' has no primary/unique key, update is not possible", name.c_str());
        return;
    }
    pgs_engine& eng = engine();
    const std::wstring sets =
        pgs_update_sets(record, schema, indexes[std::size_t(key_pos)].fields, !eng.is_case_sens);
    const std::wstring sql = L"UPDATE " + quoted_table() + L" SET " + sets + L" WHERE " + where;
    tk_write_wlog(2, L"UPDATE QUERY: %s", sql.c_str());
    try {
        owner().query(sql);
    } catch (const std::exception& e) {
        tk_write_log(3, "ERROR on UPDATE2: %s", e.what());
    } catch (...) {
    }
}

namespace {

void run_delete(pgs_database& db, const std::wstring& sql)
{
    try {
        db.query(sql);
    } catch (const std::exception& e) {
        tk_write_log(2, "ERROR on DELETE: %s", e.what());
        throw pgs_exception("Cannot delete key. Drop synchronization failed");
    } catch (...) {
        tk_write_log(3, "Unknown exception");
    }
}

}  // namespace

void pgs_recordset::delete_key(const std::wstring& key_text)
{
    tk_write_wlog(2, L"pgs_recordset::delete_key(%s)", key_text.c_str());
    const std::wstring sql = L"delete from " + quoted_table() + L" where " +
                             get_filter_subquery(key_text);
    run_delete(owner(), sql);
}

void pgs_recordset::delete_key(udb_record& record)
{
    tk_write_log(2, "pgs_recordset::delete_key");
    pgs_engine& eng = engine();
    const std::wstring where = pgs_delete_condition(record, schema, !eng.is_case_sens);
    run_delete(owner(), L"DELETE FROM " + quoted_table() + L" WHERE " + where);
}
