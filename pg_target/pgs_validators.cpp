/*
 * Measures names in UTF-8 bytes and cuts them to PostgreSQL's identifier budget, reads quoted or
 * dotted names into a schema and a name, and finds a usable, unused name for columns, tables,
 * views and indexes. The validators share the name lists they inherit (existing names from
 * add_existing_name, and restricted_names). get_safe_name tries the cleaned form of a name first,
 * then that form's stem with a five-digit counter. The column, table and index validators fill
 * those lists in their constructors or add_* calls before names are asked of them.
 */
#include "pg_target/pgs_validators.h"

#include <cwchar>
#include <optional>

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_index.h"
#include "UDB/udb_record.h"
#include "UDB/udb_schema.h"
#include "pg_target/pgs_quote.h"
#include "pg_target/pgs_types.h"

namespace {

std::size_t utf8_bytes(wchar_t c) noexcept
{
    // Counts bytes per UTF-16 unit or code point: U+0041 takes 1, U+00E9 takes 2, U+4E2D takes 3.
    auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (u < 0x10000 || u > 0x10FFFF) return 3;  // a value past U+10FFFF is written as U+FFFD
    return 4;
}

// Steps over one quoted identifier starting at i (which must hold '"'); answers the position
// after its closing quote, or npos when the text does not close it.
std::size_t skip_quoted(std::wstring_view text, std::size_t i)
{
    // Steps past the opening quote. A doubled quote is an escaped quote inside the identifier, so
    // for "a""b" starting at 0 the answer is 6.
    ++i;
    while (i < text.size()) {
        if (text[i] == L'"') {
            if (i + 1 < text.size() && text[i + 1] == L'"') {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return std::wstring_view::npos;
}

std::wstring replace_invalid(std::wstring_view name)
{
    std::wstring r(name);
    // Each character that is_name_char refuses becomes '_', so "a/b" becomes "a_b".
    for (auto& c : r)
        if (!pgs_validator::is_name_char(c)) c = L'_';
    return r;
}

// A name cut to 62 bytes when longer than 63, its odd characters '_', lowered.
std::wstring safe_form(std::wstring_view name)
{
    // The cut comes first. Replacing a character with '_' or lowering A-Z never adds bytes, so the
    // result stays within the cut.
    const std::size_t bytes =
        pgs_utf8_length(name) > pgs_max_name_bytes ? pgs_max_name_bytes - 1 : pgs_max_name_bytes;
    return pgs_fold_name(replace_invalid(pgs_cut_to_bytes(name, bytes)), false);
}

// Room for the five-digit counter within the byte budget.
std::wstring stem_of(const std::wstring& safe)
{
    // Keeps stem plus the five counter digits at least one byte under the budget: with a budget of
    // 63, a 60-byte form is cut to 57, and 57 + 5 = 62.
    return pgs_utf8_length(safe) > pgs_max_name_bytes - 5 ? pgs_cut_to_bytes(safe, pgs_max_name_bytes - 6) : safe;
}

}  // namespace

// ---- lengths in bytes ----------------------------------------------------------------------

std::wstring pgs_cut_to_bytes(std::wstring_view name, std::size_t max_bytes)
{
    std::size_t bytes = 0, n = 0;
    // Stops at the first character that would overflow, so a character is never split: "aé" with
    // max 2 gives "a". An empty name or a max of 0 gives an empty result.
    for (; n < name.size(); ++n) {
        std::size_t b = utf8_bytes(name[n]);
        if (bytes + b > max_bytes) break;
        bytes += b;
    }
    return std::wstring(name.substr(0, n));
}

std::wstring pgs_truncate_identifier(std::wstring_view name)
{
    return pgs_cut_to_bytes(name, pgs_max_name_bytes);
}

std::wstring pgs_serial_sequence_name(std::wstring_view table, std::wstring_view column)
{
    // Room is left for the "_" between the parts and the "_seq" after them.
    const std::size_t room = pgs_max_name_bytes - std::string_view("__seq").size();
    std::size_t table_bytes = pgs_utf8_length(table), column_bytes = pgs_utf8_length(column);
    // Takes a byte from the longer part each round, and from the column on a tie. With room 58, a
    // 40-byte table and a 30-byte column end as 29 and 29.
    while (table_bytes + column_bytes > room) {
        if (table_bytes > column_bytes)
            --table_bytes;
        else
            --column_bytes;
    }
    return pgs_cut_to_bytes(table, table_bytes) + L"_" + pgs_cut_to_bytes(column, column_bytes) + L"_seq";
}

// ---- name forms ------------------------------------------------------------------------------

std::wstring pgs_fold_name(std::wstring_view name, bool case_sens)
{
    // Only ASCII A-Z is lowered; other letters keep their case.
    if (case_sens) return std::wstring(name);
    std::wstring r(name);
    for (auto& c : r)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return r;
}

namespace {

// The inside of one quoted identifier spanning [from, to): quotes dropped, doubled ones made single.
std::wstring inside_quotes(std::wstring_view text, std::size_t from, std::size_t to)
{
    std::wstring r;
    r.reserve(to - from - 2);
    // Skips the outer quotes and keeps one quote of each doubled pair: "a""b" gives a"b.
    for (std::size_t i = from + 1; i + 1 < to; ++i) {
        r += text[i];
        if (text[i] == L'"') ++i;  // the second of a doubled pair
    }
    return r;
}

// A text written in quotes: one identifier, or a pair parted by a dot. Nothing for other text.
std::optional<pgs_written_name> read_quoted(std::wstring_view text)
{
    // Needs an opening quote and at least two characters.
    if (text.size() < 2 || text.front() != L'"') return std::nullopt;
    const std::size_t end = skip_quoted(text, 0);
    // The whole text is one quoted identifier: the schema is empty, quoted is true and pair is
    // false.
    if (end == text.size()) return pgs_written_name{{std::wstring(), inside_quotes(text, 0, end)}, true, false};
    // Otherwise only "x"."y" is read, as exactly two quoted parts around one dot. An unclosed
    // quote or any other text after the first part gives nothing.
    if (end == std::wstring_view::npos || text[end] != L'.' || end + 1 >= text.size() || text[end + 1] != L'"' ||
        skip_quoted(text, end + 1) != text.size())
        return std::nullopt;
    return pgs_written_name{{inside_quotes(text, 0, end), inside_quotes(text, end + 1, text.size())}, true, true};
}

}  // namespace

pgs_written_name pgs_read_table_name(std::wstring_view text, bool case_sens)
{
    // Folding comes before quote reading, so without case_sens a quoted "MyTable" is read as
    // mytable too.
    std::wstring folded = pgs_fold_name(text, case_sens);
    if (auto quoted = read_quoted(folded)) return *std::move(quoted);
    pgs_written_name r;
    const std::size_t dot = folded.find(L'.');
    tk_write_log(1, "'.' found at pos=%d", dot == std::wstring::npos ? -1 : static_cast<int>(dot));
    // Splits at the first dot, and only when text follows it: "s.t.u" gives schema s and name t.u,
    // while "a." stays the name "a.".
    if (dot != std::wstring::npos && dot + 1 < folded.size()) {
        r.name.schema = folded.substr(0, dot);
        folded.erase(0, dot + 1);
    }
    r.name.name = std::move(folded);
    return r;
}

pgs_written_name pgs_read_one_name(std::wstring_view text, bool case_sens)
{
    // Unlike pgs_read_table_name, a quoted text keeps its case; only an unquoted one is folded.
    if (auto quoted = read_quoted(text)) return *std::move(quoted);
    pgs_written_name r;
    r.name.name = pgs_fold_name(text, case_sens);
    return r;
}

bool pgs_is_quoted_name(std::wstring_view name)
{
    return read_quoted(name).has_value();
}

std::wstring pgs_unquote_name(std::wstring_view name)
{
    const auto quoted = read_quoted(name);
    // A quoted pair or an unquoted text comes back unchanged.
    return quoted && !quoted->pair ? quoted->name.name : std::wstring(name);
}

std::wstring pgs_make_name3(std::wstring_view name, bool split, bool case_sens)
{
    if (!split) return pgs_fold_name(name, case_sens);
    return pgs_quote(pgs_read_table_name(name, case_sens));
}

std::string pgs_make_name1(std::string_view name, bool split, bool case_sens)
{
    // Converts UTF-8 to wide text and back around pgs_make_name3.
    return tk_unicode_to_utf8(pgs_make_name3(tk_utf8_to_unicode(name), split, case_sens));
}

std::wstring pgs_make_name2(std::wstring_view name)
{
    return pgs_quote(pgs_read_one_name(name, true));
}

std::wstring pgs_kept_idx_name(std::wstring_view name, bool case_sens)
{
    // Quotes become '_', so the kept name holds no quote at all.
    std::wstring r(name);
    for (auto& c : r)
        if (c == L'"') c = L'_';
    return pgs_fold_name(r, case_sens);
}

std::wstring pgs_one_name_of(std::wstring_view name, bool case_sens)
{
    pgs_written_name written = pgs_read_one_name(name, case_sens);
    // A quoted schema.name pair is not one name, so the whole text is kept as written (folded).
    return written.pair ? pgs_fold_name(name, case_sens) : std::move(written.name.name);
}

std::wstring pgs_kept_key_name(std::wstring_view name, bool case_sens)
{
    return pgs_truncate_identifier(pgs_one_name_of(name, case_sens));
}

std::wstring pgs_make_idx_name(std::wstring_view name, bool case_sens)
{
    return pgs_quote_identifier(std::wstring_view(pgs_kept_idx_name(name, case_sens)));
}

bool pgs_is_extension_relation(std::wstring_view schema, std::wstring_view name)
{
    static constexpr std::wstring_view postgis[] = {L"spatial_ref_sys", L"geometry_columns", L"geography_columns",
                                                    L"raster_columns", L"raster_overviews"};
    // Only these PostGIS tables in the public schema count.
    if (schema != L"public") return false;
    for (std::wstring_view n : postgis)
        if (name == n) return true;
    return false;
}

// ---- validators -----------------------------------------------------------------------------

bool pgs_validator::is_name_char(wchar_t c) noexcept
{
    auto u = static_cast<std::uint32_t>(c);
    // In ASCII, letters, digits, space and # $ - . _ are allowed.
    if (u < 0x80)
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
               c == L' ' || c == L'#' || c == L'$' || c == L'-' || c == L'.' || c == L'_';
    // Outside ASCII: letters and digits of every script count; controls, Latin-1 signs,
    // general punctuation, CJK symbols, surrogates, private use and specials do not.
    if (u <= 0xBF) return u == 0xAA || u == 0xB5 || u == 0xBA;
    if (u == 0xD7 || u == 0xF7) return false;
    if (u >= 0x2000 && u <= 0x206F) return false;
    if (u >= 0x3000 && u <= 0x303F) return false;
    if (u >= 0xD800 && u <= 0xF8FF) return false;
    if (u >= 0xFE10 && u <= 0xFE6F) return false;
    if (u >= 0xFEFF && u <= 0xFF0F) return false;
    if (u >= 0xFFF0 && u <= 0xFFFF) return false;
    // Anything from U+F0000 up fails.
    return u < 0xF0000;  // planes 15 and 16 are private use
}

pgs_validator::pgs_validator() : udb_validator(static_cast<std::uint32_t>(pgs_max_name_bytes))
{
    tk_write_log(2, "pgs_validator::ctor");
}

pgs_validator::~pgs_validator() = default;

bool pgs_validator::fits_quoted(std::wstring_view name)
{
    const std::size_t bytes = pgs_utf8_length(name);
    // A quoted empty name has 0 bytes and fails.
    if (bytes != 0 && bytes <= pgs_max_name_bytes) return true;
    tk_write_log(1, "Names enclosed in \"...\" exceeds max_length");
    return false;
}

bool pgs_validator::is_acceptable(const std::wstring& name)
{
    tk_write_wlog(1, L"pgs_validator::is_acceptable(%s)", name.c_str());
    // A quoted name skips the character and restriction checks. "a""b" reads as a"b, which is 3
    // bytes and accepted. "a"b" is not read as quoted, so an empty view is tested and fails.
    if (name.size() >= 2 && name.front() == L'"' && name.back() == L'"') {
        // One quoted identifier of 1 to 63 bytes; a text whose inner quotes are not doubled
        // (or a quoted schema.name pair) is no column, table or index name.
        const pgs_written_name written = pgs_read_one_name(name, true);
        return fits_quoted(written.quoted && !written.pair ? std::wstring_view(written.name.name) : std::wstring_view());
    }
    if (name.empty() || pgs_utf8_length(name) > pgs_max_name_bytes) {
        tk_write_log(1, "Names exceeds max_length");
        return false;
    }
    for (wchar_t c : name) {
        if (!is_name_char(c)) {
            tk_write_wlog(2, L"Name contains invalid symbol: '%c'", c);
            return false;
        }
    }
    if (is_restricted(name)) {
        tk_write_wlog(1, L"Name does not pass restrictions check: %s", name.c_str());
        return false;
    }
    return true;
}

std::wstring pgs_validator::get_safe_name(const std::wstring& name)
{
    tk_write_wlog(1, L"pgs_validator::get_safe_name(%s)", name.c_str());
    // xmin and xmax are system columns of every table: a user column cannot have these names.
    if (tk_equal_no_case(name, L"XMAX")) return L"x_max";
    if (tk_equal_no_case(name, L"XMIN")) return L"x_min";

    const std::wstring safe = safe_form(name);
    if (is_acceptable(safe) && !is_duplicated(safe)) return safe;

    const std::wstring stem = stem_of(safe);
    wchar_t counter[8];
    // The counter is zero-padded: 7 gives "00007". Five digits and the terminator fit in eight
    // places. Once 99999 is passed, an internal error is thrown.
    for (std::uint32_t i = first_counter(stem); i <= 99999; ++i) {
        std::swprintf(counter, 8, L"%05u", i);
        std::wstring candidate = stem + counter;
        if (is_acceptable(candidate) && !is_duplicated(candidate)) {
            note_counter(stem, i);
            return candidate;
        }
    }
    throw tk_mail_assertion("udb_vali", 55);
}

std::wstring pgs_validator::next_safe_name(const std::wstring& name,
                                           const std::function<bool(const std::wstring&)>& taken)
{
    // Each round registers the previous answer before get_safe_name is called again with the same
    // input. The rounds go on until taken accepts an answer, and that answer is registered too.
    std::wstring tried = name;
    std::wstring given;
    do {
        add_existing_name(tried);
        given = get_safe_name(name);
        tried = given;
    } while (taken(given));
    add_existing_name(given);
    return given;
}

pgs_name_choice pgs_validator::index_name_choice(const std::wstring& name, bool case_sens)
{
    pgs_name_choice choice;
    choice.safe = safe_form(name);
    choice.stem = stem_of(choice.safe);
    // A name of an odd form is never taken as it stands: get_safe_name's form comes first.
    pgs_validator form;
    choice.first = form.is_acceptable(name) ? pgs_kept_idx_name(name, case_sens) : choice.safe;
    return choice;
}

namespace {

// Every PostgreSQL table has these system columns: a user column of such a name makes
// CREATE TABLE fail ("column name ... conflicts with a system column name").
void restrict_system_column_names(std::vector<std::wstring>& restricted)
{
    // Six names, each added to the restricted list of every column validator.
    for (const wchar_t* n : {L"tableoid", L"xmin", L"cmin", L"xmax", L"cmax", L"ctid"})
        restricted.emplace_back(n);
}

}  // namespace

pgs_fn_validator::pgs_fn_validator(const std::vector<std::wstring>& names)
{
    tk_write_log(2, "pgs_fn_validator::ctor1");
    // All three constructors restrict the system column names first, then register the given
    // names; null fields and columns are skipped.
    restrict_system_column_names(restricted_names);
    for (const auto& n : names) add_existing_name(n);
}

pgs_fn_validator::pgs_fn_validator(const udb_record& record)
{
    tk_write_log(2, "pgs_fn_validator::ctor1");
    restrict_system_column_names(restricted_names);
    for (const auto& f : record)
        if (f) add_existing_name(f->get_name());
}

pgs_fn_validator::pgs_fn_validator(const udb_schema& schema)
{
    tk_write_log(2, "pgs_fn_validator::ctor1");
    restrict_system_column_names(restricted_names);
    for (const auto& c : schema.columns())
        if (c) add_existing_name(c->name);
}

std::wstring pgs_fn_validator::next_column_name(const std::wstring& name)
{
    std::wstring n = name;
    // An acceptable name is kept. Any other is replaced by its safe name, which is registered at
    // once.
    if (!is_acceptable(n)) {
        n = get_safe_name(n);
        tk_write_wlog(1, L"GOT SAFE NAME: %s->%s", name.c_str(), n.c_str());
        add_existing_name(n);
    }
    // The name is then cut to fit 63 bytes and restricted, so no later column can take it.
    n = pgs_get_safe_substr(n, 64);
    restricted_names.push_back(n);
    return n;
}

pgs_tn_validator::pgs_tn_validator(const std::vector<std::wstring>& names1,
                                   const std::vector<std::wstring>& names2)
{
    tk_write_log(2, "pgs_tn_validator::ctor");
    for (const auto& n : names1) add_existing_name(n);
    for (const auto& n : names2) add_existing_name(n);
}

std::wstring pgs_tn_validator::next_view_name(const std::wstring& view,
                                              const std::function<bool(const std::wstring&)>& taken)
{
    // The view keeps its own name when it is acceptable and free.
    if (is_acceptable(view) && !taken(view)) return view;
    return next_safe_name(view, taken);
}

pgs_in_validator::pgs_in_validator() = default;
pgs_in_validator::~pgs_in_validator() = default;

void pgs_in_validator::add_index_names(const udb_indexes& indexes)
{
    tk_write_log(2, "pgs_in_validator::ctor");
    for (const auto& idx : indexes) add_existing_name(idx.name);
}

void pgs_in_validator::reserve_relation_name(const std::wstring& name)
{
    restricted_names.push_back(name);
    // Both the name and its truncated form are reserved, since the server shortens an over-long
    // identifier to that form.
    if (std::wstring kept = pgs_truncate_identifier(name); kept != name) restricted_names.push_back(std::move(kept));
}

void pgs_in_validator::reserve_table_relations(const std::wstring& table, const std::wstring& serial_column)
{
    reserve_relation_name(table);
    // The sequence name is built from the truncated table name, as the server would see it.
    if (!serial_column.empty())
        restricted_names.push_back(pgs_serial_sequence_name(pgs_truncate_identifier(table), serial_column));
}

void pgs_in_validator::add_destination_names(const std::vector<std::wstring>& names)
{
    // read counts this call's uses of a name, and m_destination the uses already recorded. Only
    // the excess is recorded. With the names {a, a} and one recorded use of a, the first a is
    // skipped and the second raises the count to 2, so repeating a call adds nothing.
    std::unordered_map<std::wstring, std::size_t> read;
    for (const auto& n : names) {
        if (++read[n] <= m_destination[n]) continue;  // an earlier read has this use
        ++m_destination[n];
        add_existing_name(n);
        restricted_names.push_back(n);
    }
}

void pgs_in_validator::release_dropped_names(const std::vector<std::wstring>& names)
{
    // Only a use the catalog gave: the run's own uses of the name and the names it reserves
    // stay as they are.
    for (const auto& n : names) {
        auto it = m_destination.find(n);
        // Names with no recorded catalog use are ignored. Otherwise one use is dropped and one
        // registration released.
        if (it == m_destination.end() || it->second == 0) continue;
        --it->second;
        release_name(n);
    }
}
