#include "UDB/udb_profile.h"

#include <cerrno>
#include <cstdio>

#include "TK/tk_exception.h"
#include "TK/tk_list_file.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "platform/pf_files.h"

namespace {

constexpr const wchar_t* available_queries = L"Available Queries";
constexpr const wchar_t* selected_tables = L"Selected Tables";
constexpr const wchar_t* selected_views = L"Selected Views";
constexpr const wchar_t* generic_settings = L"Generic settings";

void append_line(std::string& out, const std::wstring& line)
{
    out += tk_unicode_to_utf8(line);
    out += "\r\n";
}

bool same_name(std::wstring_view a, std::wstring_view b)
{
    return tk_equal_no_case(a, b);
}

// Whether the line, as load reads it, is a section header.
bool reads_as_header(const std::wstring& line)
{
    const std::wstring_view trimmed = tk_trim_view(line);
    return trimmed.size() >= 2 && trimmed.front() == L'[' && trimmed.back() == L']';
}

// A name from the file as a refusal quotes it: control characters shown, a long name cut.
std::string shown_name(std::wstring_view name)
{
    constexpr std::size_t shown = 60;
    const std::string visible = tk_visible_text(tk_unicode_to_utf8(std::wstring(name.substr(0, shown))));
    return name.size() > shown ? visible + "..." : visible;
}

// The text without the blanks that end it.
std::wstring without_end_blanks(const std::wstring& text)
{
    const std::wstring_view trimmed = tk_trim_view(text);
    return trimmed.empty() ? std::wstring() : text.substr(0, trimmed.data() + trimmed.size() - text.data());
}

// Whether a line of the selection of tables that holds a '=' is kept whole, as a table's name:
// a line that ends in its '=' (the wizard writes the table 'e=' as its name alone; the text
// before the '=' names the table where the source has no table of the whole line's name), and
// one whose name before the '=' has a blank at an end ('a =b' is a table of that name, or else
// the query 'a' running 'b'). The run decides, knowing the source's tables. The text before
// the '=' of "[archive]=" would read as a section header: it is the table '[archive]'.
bool table_line_kept_whole(std::wstring_view whole)
{
    const std::size_t eq = whole.find(L'=');
    const std::wstring_view name = whole.substr(0, eq);
    if (eq + 1 == whole.size()) return !reads_as_header(std::wstring(name));
    return tk_trim_view(name).size() != name.size();
}

// The profile's bytes; `error` says why a file there cannot be read as one (a missing file
// throws).
tk_small_file read_profile_file(const std::wstring& path, std::string& error)
{
    tk_small_file file = path.empty() ? tk_small_file{tk_small_file_status::missing, {}, 0}
                                      : tk_read_small_file(tk_unicode_to_utf8(path), udb_profile::max_profile_bytes);
    if (file.status == tk_small_file_status::missing)
        throw tk_exception("Profile does not exist. Please verify the correct path/name was given.", 1);
    if (file.status != tk_small_file_status::ok)
        error = file.reason();
    else if (tk_starts_as_utf16(file.bytes))
        error = "it is UTF-16 text; a profile is UTF-8 text";
    return file;
}

// Notes the line `name` is given on. When it was given before, the text that refuses the
// profile ("<what> is given twice<where> (lines a and b)"), as either value may be the one the
// writer meant; otherwise "".
template <class Lines>
std::string given_twice(Lines& lines, const std::wstring& name, std::size_t line, const std::string& what,
                        const std::string& where = std::string())
{
    const auto [at, added] = lines.try_emplace(name, line);
    if (added) return std::string();
    return what + " is given twice" + where + " (lines " + std::to_string(at->second) + " and " +
           std::to_string(line) + ")";
}

}  // namespace

bool udb_profile::name_less::operator()(const std::wstring& a, const std::wstring& b) const
{
    return tk_compare_no_case(a, b) < 0;
}

udb_profile::udb_profile()
{
    add_section(available_queries);
    add_section(selected_tables);
    add_section(selected_views);
    add_section(generic_settings);
}

void udb_profile::set_value(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    m_sections[section].emplace_back(key, value);
}

void udb_profile::add_section(const std::wstring& section)
{
    m_sections.try_emplace(section);
}

void udb_profile::add_list_item(const std::wstring& list, const std::wstring& text)
{
    m_lists[list].push_back(text);
}

std::wstring udb_profile::get_value(const std::wstring& section, const std::wstring& key) const
{
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return {};
    for (const auto& [k, v] : s->second)
        if (same_name(k, key)) return v;
    return {};
}

udb_profile::text_list& udb_profile::get_list(const std::wstring& list)
{
    return m_lists[list];
}

udb_profile::pair_list& udb_profile::required_section(const wchar_t* name)
{
    auto s = m_sections.find(name);
    if (s == m_sections.end()) throw tk_exception_ex("", 1, ENOENT);
    return s->second;
}

udb_profile::pair_list& udb_profile::get_available_queries()
{
    return required_section(available_queries);
}

udb_profile::pair_list& udb_profile::get_selected_tables()
{
    return required_section(selected_tables);
}

udb_profile::pair_list& udb_profile::get_selected_views()
{
    return required_section(selected_views);
}

std::string udb_profile::to_text() const
{
    std::string out;
    for (const auto& [name, pairs] : m_sections) {
        append_line(out, L"[" + name + L"]");
        const bool bare_keys = same_name(name, selected_tables);
        for (const auto& [key, value] : pairs) {
            // A chosen table is its name alone, unless the name alone would read back as a
            // section header ("[archive]"): then "name=", which reads back as the same table.
            if (bare_keys && value.empty() && !reads_as_header(key))
                append_line(out, key);
            else
                append_line(out, key + L"=" + value);
        }
        out += "\r\n";
    }
    for (const auto& [name, items] : m_lists) {
        append_line(out, L"[" + name + L"]");
        for (const auto& item : items) append_line(out, item);
    }
    return out;
}

bool udb_profile::store(const std::wstring& path) const
{
    tk_write_wlog(2, L"udb_profile::store)");
    if (path.empty()) return false;
    const std::string target = tk_unicode_to_utf8(path);
    const std::string text = to_text();

    // A failed write never leaves a truncated profile behind; a new profile is
    // readable by its owner only (it can hold passwords), an existing one keeps its mode.
    if (!pf_replace_file(target, text, true)) {
        tk_write_wlog(3, L"Cannot write profile file '%s'", path.c_str());
        return false;
    }
    return true;
}

bool udb_profile::load(const std::wstring& path)
{
    tk_write_wlog(2, L"udb_profile::load(%s)", path.c_str());
    m_load_error.clear();
    m_loaded_lines.clear();
    const tk_small_file file = read_profile_file(path, m_load_error);
    if (!m_load_error.empty()) return false;
    std::string_view text = file.bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    // Read into copies first: a profile refused part way changes nothing.
    section_map sections = m_sections;
    list_map lists = m_lists;
    const std::wstring* current = nullptr;  // key in `sections` (stable)
    bool current_is_list = false;
    std::size_t line_number = 0;
    // Where each header and each key of the current section of settings was given.
    std::map<std::wstring, std::size_t, name_less> header_lines;
    std::map<std::wstring, std::size_t, name_less> key_lines;
    std::vector<loaded_line> loaded;
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (!tk_is_text_line(raw)) {
            m_load_error = "line " + std::to_string(line_number) +
                           " is not text (a zero byte, a control character or bytes that are not UTF-8)";
            return false;
        }
        const std::wstring line = tk_utf8_to_unicode(raw);
        const std::wstring trimmed = tk_trim(line);

        if (trimmed.size() >= 2 && trimmed.front() == L'[' && trimmed.back() == L']') {
            const std::wstring name = trimmed.substr(1, trimmed.size() - 2);
            m_load_error = given_twice(header_lines, name, line_number, "the section [" + shown_name(name) + "]");
            if (!m_load_error.empty()) return false;
            auto it = sections.try_emplace(name).first;
            current = &it->first;
            current_is_list = is_list_section(*current);
            key_lines.clear();
            loaded.push_back({loaded_line::kind::header, line_number, name, std::wstring()});
            continue;
        }
        if (trimmed.empty()) continue;
        // A comment of a hand-written profile. Lines of the list sections are names and
        // definitions, which may begin with these characters: they are always data.
        if (!current_is_list && (trimmed.front() == L';' || trimmed.front() == L'#')) continue;
        if (!current) {
            // Named by its number only: the line may be a password=... of its own.
            m_load_error = "line " + std::to_string(line_number) + " comes before the first [section] header";
            return false;
        }

        const std::size_t eq = trimmed.find(L'=');
        // Type mappings are a plain list whatever their lines hold: a table
        // named a=b or a default 'x=y' must come back as it was stored.
        if (eq != std::wstring::npos && !same_name(*current, type_mappings_name)) {
            if (same_name(*current, selected_tables) && table_line_kept_whole(without_end_blanks(line))) {
                sections[*current].emplace_back(without_end_blanks(line), std::wstring());
                continue;
            }
            std::wstring key = same_name(*current, selected_views) ? read_view_line(line).first
                                                                   : tk_trim(std::wstring_view(trimmed).substr(0, eq));
            if (!current_is_list) {
                m_load_error = given_twice(key_lines, key, line_number, "the key '" + shown_name(key) + "'",
                                           " in the section [" + shown_name(*current) + "]");
                if (!m_load_error.empty()) return false;
                loaded.push_back({loaded_line::kind::setting, line_number, *current, key});
            }
            sections[*current].emplace_back(std::move(key), trimmed.substr(eq + 1));
            continue;
        }
        if (!current_is_list)
            loaded.push_back({loaded_line::kind::plain, line_number, *current, std::wstring()});
        lists[*current].push_back(line);
        // A line of a list is a name, and a MySQL name may begin with a blank (' t' is not
        // 't'); none ends with one.
        sections[*current].emplace_back(current_is_list ? without_end_blanks(line) : trimmed, std::wstring());
    }
    // The program writes every profile with its sections: one without any is cut off or not a
    // profile, and read as no settings its run took mode 0 (the destination database dropped).
    if (header_lines.empty()) {
        m_load_error = "it holds no [section] (it is empty, or holds only comments or blank lines)";
        return false;
    }
    m_sections = std::move(sections);
    m_lists = std::move(lists);
    m_loaded_lines = std::move(loaded);
    return true;
}

std::pair<std::wstring, std::wstring> udb_profile::read_view_line(const std::wstring& line)
{
    // A view's name may begin with a blank (' v' is not 'v'), as a table's may.
    const std::wstring trimmed = tk_trim(line);
    return {without_end_blanks(line.substr(0, line.find(L'='))), trimmed.substr(trimmed.find(L'=') + 1)};
}

bool udb_profile::is_list_section(const std::wstring& section)
{
    return same_name(section, available_queries) || same_name(section, selected_tables) ||
           same_name(section, selected_views) || same_name(section, type_mappings_name);
}

bool udb_profile::has_value(const std::wstring& section, const std::wstring& key) const
{
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return false;
    for (const auto& [k, v] : s->second)
        if (same_name(k, key)) return true;
    return false;
}

bool udb_profile::has_section(const std::wstring& section) const
{
    return m_sections.count(section) != 0;
}

void udb_profile::remove_value(const std::wstring& section, const std::wstring& key)
{
    auto s = m_sections.find(section);
    if (s == m_sections.end()) return;
    std::erase_if(s->second, [&](const auto& pair) { return same_name(pair.first, key); });
}
