/*
 * Keeps one settings file per key path as a map of named, typed values plus the lines it could not
 * parse. load() fills both from the file. set() and erase() change the map and drop any unparsed
 * line of the same name. save() writes the values in name order and then the unparsed lines in
 * file order. escape_into() and unescape() encode names and text data in both directions, and
 * make_dirs() creates the folders save() needs.
 */
#include "platform/pf_settings.h"
#include "platform/pf_files.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Backslash, tab, CR and LF get letter escapes, other bytes below 0x20 and 0x7F become two
// upper-case hex digits (0x1B gives "\x1B"), and bytes from 0x80 up pass through, so UTF-8 stays
// intact; iterating as unsigned char keeps c >> 4 within the sixteen digits.
void escape_into(std::string& out, const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 0x0F]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Inverse of escape_into(): nullopt for a trailing backslash, an escape letter other than \\, t,
// r, n or x, or an \x without two hex digits after it; lower-case hex is accepted too.
std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
        case '\\': out.push_back('\\'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'n': out.push_back('\n'); break;
        case 'x': {
            // i is at the 'x', so both digits must lie inside the text: for "\x4" (size 3) i + 2
            // equals the size and the escape fails.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

// Creates the parents first by recursing on the part before the last slash; a lone leading slash
// is never passed down, so "/a/b" recurses to "/a" and stops there.
bool make_dirs(const std::string& dir)
{
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? true : (errno = ENOTDIR, false);
    std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
    // EEXIST counts as success, for a folder made by another process after the stat.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}


}  // namespace

std::string pf_settings_file::config_home()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return xdg;  // the base directory spec ignores relative values
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config";
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.config";
    return "/tmp";
}

// Splits at backslashes and slashes and drops empty, "." and ".." parts:
// "Software\Maker\..\Product" gives config_home() + "/Software/Maker/Product.conf", and a key path
// with no usable part gives "settings.conf".
std::string pf_settings_file::path_for_key(const std::string& key_path)
{
    std::string relative;
    std::string part;
    auto flush = [&] {
        // "." and ".." would leave the settings folder; empty parts mean nothing.
        if (!part.empty() && part != "." && part != "..") {
            if (!relative.empty()) relative += '/';
            relative += part;
        }
        part.clear();
    };
    for (char c : key_path) {
        if (c == '\\' || c == '/')
            flush();
        else
            part.push_back(c);
    }
    flush();
    if (relative.empty()) relative = "settings";
    return config_home() + "/" + relative + ".conf";
}

pf_settings_file::pf_settings_file(std::string file_path) : m_path(std::move(file_path)) {}

bool pf_settings_file::load()
{
    m_values.clear();
    m_unread.clear();
    struct stat st {};
    // Any stat failure other than ENOENT returns false; a missing file leaves the store empty and
    // returns true.
    if (::stat(m_path.c_str(), &st) != 0) return errno == ENOENT;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return false;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Comment lines are not kept, so save() writes back only its own header comment.
        if (line.empty() || line[0] == '#') continue;
        // A line that cannot be read is kept as it stands (save() writes it back): the rest
        // still loads, and the value it holds is not lost to a preset written over it.
        pf_unread_line unread{number, std::nullopt, line};
        std::size_t t1 = line.find('\t');
        // The data runs from the second tab to the line end, so a literal tab inside it stays part
        // of the data.
        std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) {
            m_unread.push_back(std::move(unread));
            continue;
        }
        std::string_view kind(line.data(), t1);
        auto name = unescape(std::string_view(line).substr(t1 + 1, t2 - t1 - 1));
        auto data = unescape(std::string_view(line).substr(t2 + 1));
        // The name is kept even when only the data fails to read, so set() and erase() of that
        // name can still drop the line.
        unread.name = name;
        pf_setting value;
        bool read = name && data;
        if (read && kind == "n") {
            value.kind = pf_setting_kind::number;
            // The whole data must be a decimal that fits 32 bits: "42" reads, while "42x", "-1"
            // and "4294967296" become unread lines.
            auto r = std::from_chars(data->data(), data->data() + data->size(), value.number);
            read = r.ec == std::errc() && r.ptr == data->data() + data->size();
        } else if (read && kind == "s") {
            value.kind = pf_setting_kind::narrow_text;
            value.text = std::move(*data);
        } else if (read && kind == "w") {
            value.kind = pf_setting_kind::wide_text;
            value.text = std::move(*data);
        } else {
            read = false;
        }
        if (read)
            m_values[*name] = std::move(value);
        else
            m_unread.push_back(std::move(unread));
    }
    // Stopping at the end of the file sets eof and fail but not bad, so only a read error makes
    // load() false.
    return !in.bad();
}

bool pf_settings_file::save() const
{
    std::size_t slash = m_path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : m_path.substr(0, slash);
    if (slash != std::string::npos && !make_dirs(dir)) return false;

    std::string content = "# per-user settings; written by the program\n";
    for (const auto& [name, value] : m_values) {
        switch (value.kind) {
        case pf_setting_kind::number: content += "n\t"; break;
        case pf_setting_kind::narrow_text: content += "s\t"; break;
        case pf_setting_kind::wide_text: content += "w\t"; break;
        }
        escape_into(content, name);
        content += '\t';
        if (value.kind == pf_setting_kind::number)
            content += std::to_string(value.number);
        else
            escape_into(content, value.text);
        content += '\n';
    }
    for (const pf_unread_line& line : m_unread) {
        content += line.text;
        content += '\n';
    }

    return pf_replace_file(m_path, content, false);
}

const pf_setting* pf_settings_file::find(const std::string& name) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

bool pf_settings_file::is_unread(const std::string& name) const
{
    for (const pf_unread_line& line : m_unread)
        if (line.name == name) return true;
    return false;
}

std::size_t pf_settings_file::drop_unread(const std::string& name)
{
    const std::size_t before = m_unread.size();
    std::erase_if(m_unread, [&](const pf_unread_line& line) { return line.name == name; });
    return before - m_unread.size();
}

// Dropping first keeps save() from writing both the new value and the old unreadable line of that
// name.
void pf_settings_file::set(const std::string& name, pf_setting value)
{
    drop_unread(name);
    m_values[name] = std::move(value);
}

bool pf_settings_file::erase(const std::string& name)
{
    const bool unread = drop_unread(name) > 0;
    // Both removals always run; the result is true when either of them held the name.
    return m_values.erase(name) > 0 || unread;
}
