#include "SQL/sql_limited_query.h"

#include "SQL/sql_database.h"
#include "SQL/sql_engine.h"
#include "SQL/sql_exception.h"
#include "SQL/sql_quote.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"

sql_limited_query::sql_limited_query(sql_database& database, const std::wstring& source, bool is_query,
                                     unsigned long long row_limit, const std::string& select_list)
    : connection(database.get_connection())
{
    tk_write_wlog(1, L"sql_limited_query::sql_limited_query(%s)", source.c_str());
    std::string utf8 = is_query ? subquery_text(source) : tk_unicode_to_utf8(source);
    statement_text = "SELECT ";
    statement_text += select_list.empty() ? std::string("*") : select_list;
    statement_text += " FROM ";
    if (is_query) {
        tk_write_log(1, "...as query");
        // Line breaks around the text: a trailing "-- comment" must not swallow the parenthesis.
        statement_text += "(\n" + utf8 + "\n) as temp___table";
    } else {
        tk_write_log(1, "...as table");
        if (sql_engine::instance()->is_old_version()) statement_text += utf8;
        else sql_append_quoted_name(statement_text, utf8);
    }
    if (row_limit) statement_text += " LIMIT " + std::to_string(row_limit);
    tk_write_log(1, "sql_database::do_query2(%s)", statement_text.c_str());
    if (mysql_real_query(connection, statement_text.data(), static_cast<unsigned long>(statement_text.size())) != 0)
        throw sql_exception(connection, statement_text);
    result.reset(mysql_use_result(connection));
    if (!result) {
        if (mysql_errno(connection) != 0) throw sql_exception(connection, statement_text);
        throw sql_exception(0u, "The statement returned no result set", statement_text);
    }
    n_fields = mysql_num_fields(result.get());
    field_list = mysql_fetch_fields(result.get());
    tk_write_log(1, "sql_limited_query - at the end");
}

std::string sql_limited_query::subquery_text(const std::wstring& text)
{
    std::string s = tk_unicode_to_utf8(text);
    while (!s.empty() && (s.back() == ';' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

sql_limited_query::~sql_limited_query()
{
    tk_write_log(2, "sql_limited_query::~sql_limited_query");
    // Ending the result reads what is left of it into the client library's buffer.
    lending.clear();  // the window's records may be gone: not touched here
    take_back_lent_bytes();
}

void sql_limited_query::take_back_lent_bytes() noexcept
{
    for (udb_lent_field* f : lending) f->end_lending();
    lending.clear();
    if (!lent_token) return;
    lent_token.reset();
    // A lease is held by a batch on its way to the server (stored by a writer thread, or
    // already stored here): it is let go once the batch is stored or refused.
    lent_back->wait(false, std::memory_order_acquire);
    lent_back.reset();
}

bool sql_limited_query::lend_large_values(sql_record& record, const unsigned long* lengths, MYSQL_ROW row)
{
    if (record.failure()) return false;
    for (unsigned i = 0; i < n_fields; ++i) {
        if (!row[i] || lengths[i] < udb_lent_field::min_size) continue;
        if (!lent_token) {
            // The token's last holder (a batch once stored, or this query) says so.
            lent_back = std::make_shared<std::atomic<bool>>(false);
            lent_token = std::shared_ptr<const void>(lent_back.get(), [back = lent_back](const void*) noexcept {
                back->store(true, std::memory_order_release);
                back->notify_all();
            });
        }
        udb_lent_field& f = record.lending_field(i);
        f.lend(std::string_view(row[i], lengths[i]), lent_token);
        lending.push_back(&f);
    }
    return lent_token != nullptr;
}

std::size_t sql_limited_query::store_to(window& records, const udb_schema* schema)
{
    tk_write_log(1, "sql_limited_query::store_to(n_max_records=%d)", static_cast<int>(n_max_records));
    if (!result) throw tk_mail_assertion("sql_limq", 66);
    take_back_lent_bytes();
    if (end_reached) return 0;
    if (!plans_made) {
        plans = sql_make_plans(n_fields, field_list, schema, sql_engine::instance()->is_blob_to_text());
        for (const auto& [column, path] : path_overrides)
            if (column < plans.size()) plans[column].path = path;
        plans_made = true;
    }
    std::size_t n = 0;
    std::size_t bytes = 0;
    // A window ends at n_max_records rows or once its records take max_window_bytes, whichever
    // comes first: large values and wide rows are not held a window at a time.
    while (n < n_max_records && bytes < max_window_bytes) {
        MYSQL_ROW row = mysql_fetch_row(result.get());
        if (!row) {
            // A dropped connection also ends the fetch; it must fail the table, never pass
            // for its last row.
            if (mysql_errno(connection) != 0) throw sql_exception(connection, statement_text);
            end_reached = true;
            break;
        }
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        // A record costs its values and, per field, the field itself and its name: a table of a
        // thousand columns is held by bytes as well.
        bytes += n_fields * (sizeof(sql_field) + 32);
        std::size_t values = 0;
        for (unsigned i = 0; i < n_fields; ++i) values += lengths[i];
        bytes += values;
        if (!records[n]) records[n] = std::make_unique<sql_record>();
        // A value error fails its own row when the row is handed out (the first window is
        // read while the table is opened, before any row is asked for).
        records[n]->fill_keeping_failure(plans, lengths, row);
        ++n;
        if (values >= udb_lent_field::min_size && lend_large_values(*records[n - 1], lengths, row)) break;
    }
    return n;
}
