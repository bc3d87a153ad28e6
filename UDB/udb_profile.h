#pragma once
// The profile file: the settings of a conversion kept for later runs. In
// memory a profile is a set of named sections, each an ordered list of
// key/value pairs, and a set of named plain lists; on disk it is UTF-8 text of
// "[name]" headers followed by "key=value" lines or plain lines, CR LF line
// ends. Section, list and key names are matched ignoring case, as settings
// files are read on the platform profiles come from: a profile written by hand
// as [generic settings] or MODE=3 means what the program's own spelling does.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

class udb_profile {
public:
    using pair_list = std::vector<std::pair<std::wstring, std::wstring>>;
    using text_list = std::vector<std::wstring>;
    // Orders names ignoring case; a name keeps the spelling it was first added with.
    struct name_less {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };
    using section_map = std::map<std::wstring, pair_list, name_less>;
    using list_map = std::map<std::wstring, text_list, name_less>;

    // The section whose lines are kept as a plain list whatever they hold
    // (the type mappings: table names or defaults may contain '=').
    static constexpr const wchar_t* type_mappings_name = L"Type Mappings";

    // Empty, then the sections "Available Queries", "Selected Tables",
    // "Selected Views" and "Generic settings".
    udb_profile();

    // Appends (key, value) to the section, creating it when missing; a pair
    // with the same key stays, so the key may then occur twice.
    void set_value(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    void add_section(const std::wstring& section);
    void add_list_item(const std::wstring& list, const std::wstring& text);
    // The value of the first pair with that key; empty when section or key is missing.
    std::wstring get_value(const std::wstring& section, const std::wstring& key) const;
    // Whether the section holds a pair with that key (its value may be empty).
    bool has_value(const std::wstring& section, const std::wstring& key) const;
    bool has_section(const std::wstring& section) const;
    // Removes every pair with that key from the section.
    void remove_value(const std::wstring& section, const std::wstring& key);
    // The list by reference (created empty when missing).
    text_list& get_list(const std::wstring& list);

    // The pairs of these sections; a missing section is an error (level 1).
    pair_list& get_available_queries();
    pair_list& get_selected_tables();
    pair_list& get_selected_views();

    // Adds what the file holds. A missing file (or a folder) throws
    // tk_exception "Profile does not exist. ..."; a file that is not a regular
    // file or is larger than any profile, cannot be read, is UTF-16, holds a
    // line that is not text, has a key/value or plain line before the first
    // header, holds no section header at all (empty, or comments alone),
    // gives a section header twice, or gives a key twice in one section of
    // settings (any section but the lists below; in any spelling of case)
    // answers false, adds nothing and says why in load_error(): which of two
    // values was meant cannot be told. Lines
    // may be of any length; a leading UTF-8 byte-order mark is skipped. A line
    // that begins with ';' or '#' is a comment, except in the list sections
    // (the selections, the queries, the type mappings), whose lines are names
    // and definitions.
    bool load(const std::wstring& path);
    // Why the last load answered false, naming the line where there is one ("" after a
    // load that succeeded).
    const std::string& load_error() const noexcept { return m_load_error; }
    // Far more than any profile holds (queries and type mappings included).
    static constexpr std::size_t max_profile_bytes = 64 * 1024 * 1024;
    // Writes the whole profile: sections in name order (each followed by an
    // empty line), then the lists in name order. The text goes to a temporary
    // file beside the target, which then replaces it, so a failed store leaves
    // the old file intact; a new file is readable by its owner only (it holds
    // passwords). Answers false when anything could not be written.
    bool store(const std::wstring& path) const;
    // The file's text exactly as store writes it (UTF-8, CR LF).
    std::string to_text() const;

    // A line the last load read in a section of settings (any section but the lists above),
    // or a section header: where it stood, so the caller that knows which sections and keys
    // exist can name a line it does not know.
    struct loaded_line {
        enum class kind { header, setting, plain };  // plain: a line without '='
        kind what;
        std::size_t number;    // 1-based
        std::wstring section;  // the header's own section, or the one the line is in
        std::wstring key;      // a setting's key (trimmed); empty otherwise
    };
    const std::vector<loaded_line>& loaded_lines() const noexcept { return m_loaded_lines; }

    const section_map& get_sections() const noexcept { return m_sections; }
    const list_map& get_lists() const noexcept { return m_lists; }

    // A line "name=definition" of [Selected Views] as load reads it: the name before the first
    // '=' (a blank it begins with kept, those that end it dropped) and the text after it
    // (without the blanks that end the line). The line must hold a '='.
    static std::pair<std::wstring, std::wstring> read_view_line(const std::wstring& line);

private:
    pair_list& required_section(const wchar_t* name);
    static bool is_list_section(const std::wstring& section);

    section_map m_sections;
    list_map m_lists;
    std::string m_load_error;
    std::vector<loaded_line> m_loaded_lines;
};
