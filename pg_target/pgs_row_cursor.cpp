/*
 * Reads a live table or query back into records: pgs_select_list builds a select list that returns
 * dates as text with microseconds, flagged booleans as 1/0 and money as numeric.
 * pgs_row_cursor::open starts its own transaction and a cursor stream that fetches 100 rows per
 * block. next walks the rows and fetches the next block when the current one runs out. fill copies
 * the current row into a caller-made record, one field per column in schema order. Call open
 * first, and call fill only while at_end is false.
 */
#include "pg_target/pgs_row_cursor.h"

#include "TK/tk_strings.h"
#include "UDB/udb_record.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_connection.h"
#include "pg_target/pgs_exception.h"
#include "pg_target/pgs_quote.h"

std::string pgs_select_list(const udb_schema& columns, const std::vector<std::string>& data_types)
{
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const t_ftd& col = columns[i];
        if (i) out += ", ";
        std::string quoted;
        pgs_append_identifier(quoted, std::wstring_view(col.name));
        if (col.vartype == VT_DATE) {
            out += "to_char(" + quoted;
            // Bit 0x10 of dw_reserved turns the timestamp to UTC before it is formatted, so the
            // text carries no zone offset.
            if (col.dw_reserved & 0x10) out += " at time zone 'UTC'";
            out += ", 'YYYY-MM-DD HH24:MI:SS.US') as " + quoted;
        } else if (col.vartype == VT_BOOL && col.dw_reserved != 1) {
            // Any other value, such as NULL, becomes NULL; a boolean column whose dw_reserved is
            // exactly 1 is read as it stands instead.
            out += "CASE " + quoted + " WHEN 't' THEN 1 WHEN 'f' THEN 0 ELSE NULL END as " + quoted;
        } else if (col.vartype == VT_R8) {
            out += quoted;
            // data_types may be shorter than columns, so a column past its end gets no cast.
            if (i < data_types.size() && data_types[i] == "money") out += "::numeric";
        } else {
            out += quoted;
        }
    }
    return out;
}

// The transaction is declared before the cursor, so the cursor is destroyed first and never
// outlives the transaction it reads in.
struct pgs_row_cursor::state {
    std::unique_ptr<pqxx::work> tx;
    std::unique_ptr<pqxx::icursorstream> cursor;
    pqxx::result block;
    pqxx::result::size_type row = 0;
};

pgs_row_cursor::pgs_row_cursor() : m(std::make_unique<state>()) {}

pgs_row_cursor::~pgs_row_cursor() { close(); }

void pgs_row_cursor::close() noexcept
{
    m->cursor.reset();
    m->tx.reset();
    m->block = pqxx::result();
    m->row = 0;
}

bool pgs_row_cursor::is_open() const noexcept { return m->cursor != nullptr; }

// Once a fetch brings back an empty block, row 0 is not below size 0, so the cursor reports its
// end.
bool pgs_row_cursor::at_end() const noexcept { return !m->cursor || m->row >= m->block.size(); }

void pgs_row_cursor::open(pgs_connection& connection, const std::string& sql)
{
    close();
    try {
        m->tx = std::make_unique<pgs_work>(connection);
        m->cursor = std::make_unique<pqxx::icursorstream>(*m->tx, sql, "mycursor", 100);
        m->cursor->get(m->block);
        m->row = 0;
    } catch (const pqxx::pqxx_exception& e) {
        throw pgs_exception::from_current();
    }
}

void pgs_row_cursor::next()
{
    if (at_end()) return;
    // With a 100-row block, moving on from row 99 makes row 100; that row is not in the block, so
    // the next block is fetched and reading starts again at row 0.
    if (++m->row < m->block.size()) return;
    m->block = pqxx::result();
    m->cursor->get(m->block);
    m->row = 0;
}

void pgs_row_cursor::fill(udb_record& record, const udb_schema& columns) const
{
    // Requires !at_end(): row indexes the current block directly.
    const auto row = m->block[m->row];
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const t_ftd& col = columns[i];
        udb_field& field = record[i];
        const pqxx::field f = row[pqxx::row::size_type(i)];
        if (f.is_null()) {
            field.set_value(ole_variant());
        } else if (col.vartype == VT_BSTR) {
            // The server sends text as UTF-8, and it is widened before it is stored.
            field.set_value(ole_variant::from_wstring(tk_utf8_to_unicode(f.c_str()), VT_BSTR));
        } else if (col.vartype == VT_BYTE_ARRAY || col.vartype == VT_BLOB) {
            // binarystring decodes the bytea text into raw bytes.
            const pqxx::binarystring bytes(f);
            field.set_value(ole_variant(bytes.data(), bytes.size()));
        } else {
            field.set_value(ole_variant::from_string(f.c_str(), col.vartype));
        }
    }
}
