#include "pg_target/pgs_encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <iterator>
#include <span>

#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_engine.h"
#include "pg_target/pgs_exception.h"

namespace {

// The server's encoding names (and the aliases it accepts for them) in the
// form the server compares them, with the converter's name for each. UTF8 has
// none: its texts pass unchanged. SJIS, BIG5-like and UHC are the server's
// Windows forms of those encodings, hence the CP names; the server's EUC_JP holds
// the same extensions, as the converter's EUC-JP-MS does (its EUC-JP writes '〜'
// as bytes the server reads as '～').
struct encoding_row {
    const char* key;
    const char* iconv;
};
constexpr encoding_row encoding_rows[] = {
    {"utf8", nullptr},           {"unicode", nullptr},        {"big5", "BIG5"},
    {"euccn", "EUC-CN"},         {"eucjp", "EUC-JP-MS"},        {"euckr", "EUC-KR"},
    {"euctw", "EUC-TW"},         {"gb18030", "GB18030"},      {"gbk", "GBK"},
    {"iso88591", "ISO-8859-1"},  {"latin1", "ISO-8859-1"},    {"iso88592", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},    {"iso88593", "ISO-8859-3"},  {"latin3", "ISO-8859-3"},
    {"iso88594", "ISO-8859-4"},  {"latin4", "ISO-8859-4"},    {"iso88595", "ISO-8859-5"},
    {"iso88596", "ISO-8859-6"},  {"iso88597", "ISO-8859-7"},  {"iso88598", "ISO-8859-8"},
    {"iso88599", "ISO-8859-9"},  {"latin5", "ISO-8859-9"},    {"koi8r", "KOI8-R"},
    {"koi8", "KOI8-R"},          {"koi8u", "KOI8-U"},         {"sjis", "CP932"},
    {"shiftjis", "CP932"},       {"uhc", "CP949"},            {"win1250", "CP1250"},
    {"win1251", "CP1251"},       {"win1252", "CP1252"},       {"win1253", "CP1253"},
    {"win1254", "CP1254"},       {"win1255", "CP1255"},       {"win1256", "CP1256"},
    {"win1257", "CP1257"},       {"win1258", "CP1258"},       {"mskanji", "CP932"},
    {"cp932", "CP932"},          {"cp936", "GBK"},            {"cp949", "CP949"},
    {"cp1250", "CP1250"},        {"cp1251", "CP1251"},        {"cp1252", "CP1252"},
    {"cp1253", "CP1253"},        {"cp1254", "CP1254"},        {"cp1255", "CP1255"},
    {"cp1256", "CP1256"},        {"cp1257", "CP1257"},        {"cp1258", "CP1258"},
};

// Where the server's own conversion reads the converter's bytes for a character as
// another character, or refuses them, found by converting every character from
// U+0080 to U+FFFF (and a sample above) both ways and asking the server to read
// the bytes (scripts/check_script_encodings.py). Characters the converter itself
// does not read back as themselves are not listed: the round trip refuses them.
// The other encodings agree with the server on every character.
struct code_point_range {
    char32_t first;
    char32_t last;
};
constexpr code_point_range sjis_refused[] = {{0xE000, 0xE757}};
constexpr code_point_range eucjp_refused[] = {{0x0080, 0x008D}, {0x0090, 0x009F}, {0xE000, 0xE757}};
constexpr code_point_range euckr_refused[] = {{0x0080, 0x009F}};
constexpr code_point_range gbk_refused[] = {{0x20AC, 0x20AC}};
constexpr code_point_range gb18030_refused[] = {
    {0x1E3F, 0x1E3F}, {0x9FB4, 0x9FBB}, {0xE7C7, 0xE7C7}, {0xFE10, 0xFE19}};
constexpr code_point_range big5_refused[] = {
    {0x0080, 0x0080}, {0x00AF, 0x00AF}, {0x02CD, 0x02CD}, {0x2027, 0x2027}, {0x20AC, 0x20AC},
    {0x2215, 0x2215}, {0x2295, 0x2295}, {0x2299, 0x2299}, {0x2551, 0x255D}, {0x255F, 0x2560},
    {0x2562, 0x2569}, {0x256B, 0x256C}, {0x2574, 0x2574}, {0x2593, 0x2593}, {0xF6B1, 0xF848},
    {0xFE51, 0xFE51}, {0xFE68, 0xFE68}, {0xFF0F, 0xFF0F}, {0xFF3C, 0xFF3C}, {0xFF5E, 0xFF5E},
    {0xFFE0, 0xFFE1}, {0xFFE3, 0xFFE3}, {0xFFE5, 0xFFE5}};
// Precomposed letters the converter writes as a letter and a combining mark, which
// the server reads as two characters.
constexpr code_point_range win1255_refused[] = {
    {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB1F}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C},
    {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFB4E}};
constexpr code_point_range win1258_refused[] = {
    {0x00C3, 0x00C3}, {0x00CC, 0x00CC}, {0x00D2, 0x00D2}, {0x00D5, 0x00D5}, {0x00DD, 0x00DD},
    {0x00E3, 0x00E3}, {0x00EC, 0x00EC}, {0x00F2, 0x00F2}, {0x00F5, 0x00F5}, {0x00FD, 0x00FD},
    {0x0106, 0x0107}, {0x0128, 0x0129}, {0x0139, 0x013A}, {0x0143, 0x0144}, {0x0154, 0x0155},
    {0x015A, 0x015B}, {0x0168, 0x0169}, {0x0179, 0x017A}, {0x01D7, 0x01D8}, {0x01DB, 0x01DC},
    {0x01F4, 0x01F5}, {0x01F8, 0x01FF}, {0x0385, 0x0385}, {0x1E04, 0x1E05}, {0x1E08, 0x1E09},
    {0x1E0C, 0x1E0D}, {0x1E24, 0x1E25}, {0x1E2E, 0x1E33}, {0x1E36, 0x1E37}, {0x1E3E, 0x1E3F},
    {0x1E42, 0x1E43}, {0x1E46, 0x1E47}, {0x1E4C, 0x1E4F}, {0x1E54, 0x1E55}, {0x1E5A, 0x1E5B},
    {0x1E62, 0x1E63}, {0x1E6C, 0x1E6D}, {0x1E78, 0x1E79}, {0x1E7C, 0x1E83}, {0x1E88, 0x1E89},
    {0x1E92, 0x1E93}, {0x1EA0, 0x1EF9}, {0x1FED, 0x1FED}};

// Of plane 1, which the server holds (planes 3 and later are refused by their bytes, below).
constexpr code_point_range euctw_refused[] = {{0x4EA0, 0x4EA0}, {0x51AB, 0x51AB}, {0x52F9, 0x52F9}};

struct server_reading {
    const char* iconv;
    std::span<const code_point_range> refused;  // sorted
    // EUC_TW: the server holds planes 1 and 2 of CNS 11643 only, and refuses the
    // converter's four-byte form of a character of another plane (0x8E, 0xA3..).
    bool planes_1_2_only = false;
};
constexpr server_reading server_readings[] = {
    {"CP932", sjis_refused},       {"EUC-JP-MS", eucjp_refused},     {"EUC-KR", euckr_refused},
    {"GBK", gbk_refused},          {"GB18030", gb18030_refused},     {"BIG5", big5_refused},
    {"CP1255", win1255_refused},   {"CP1258", win1258_refused},      {"EUC-TW", euctw_refused, true},
};

// The code point of the UTF-8 character at p, and its length (the text is known to be UTF-8:
// the converter took it).
char32_t next_code_point(const char* p, std::size_t& len)
{
    const auto b0 = static_cast<unsigned char>(*p);
    len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : 4;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    return cp;
}

bool server_refuses(const server_reading& r, char32_t cp)
{
    const auto it = std::upper_bound(r.refused.begin(), r.refused.end(), cp,
                                     [](char32_t c, const code_point_range& range) { return c < range.first; });
    return it != r.refused.begin() && cp <= std::prev(it)->last;
}

bool server_refuses_bytes(const server_reading& r, std::string_view converted)
{
    if (!r.planes_1_2_only) return false;
    for (std::size_t i = 0; i + 1 < converted.size(); ++i)
        if (static_cast<unsigned char>(converted[i]) == 0x8E && static_cast<unsigned char>(converted[i + 1]) > 0xA2)
            return true;
    return false;
}

// Converts the whole of in (appended to out); false, with errno's reason in err and in at the
// character refused, when the converter cannot.
bool convert(iconv_t cd, std::string& out, const char*& in_at, std::size_t& in_left, int& err)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(in_at);
    const std::size_t start = out.size();
    std::size_t room = in_left * 2 + 16;
    out.resize(start + room);
    std::size_t used = 0;
    bool flushing = false;  // the input is done; any shift state is ended
    for (;;) {
        char* o = out.data() + start + used;
        std::size_t o_left = room - used;
        const std::size_t rc =
            flushing ? iconv(cd, nullptr, nullptr, &o, &o_left) : iconv(cd, &in, &in_left, &o, &o_left);
        err = errno;
        used = room - o_left;
        if (rc != static_cast<std::size_t>(-1)) {
            if (flushing) break;
            flushing = true;
            continue;
        }
        if (err == E2BIG) {
            room *= 2;
            out.resize(start + room);
            continue;
        }
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        out.resize(start);
        in_at = in;
        return false;
    }
    out.resize(start + used);
    return true;
}

// Letters and digits only, lower case: "ISO8859-1", "iso_8859_1" and "ISO88591" are one.
std::string comparable(std::wstring_view name)
{
    std::string key;
    for (wchar_t c : name) {
        if (c >= L'A' && c <= L'Z') key += static_cast<char>(c - L'A' + 'a');
        else if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9')) key += static_cast<char>(c);
    }
    return key;
}

const encoding_row* find_row(std::wstring_view name)
{
    const std::string key = comparable(name);
    for (const encoding_row& r : encoding_rows)
        if (key == r.key) return &r;
    return nullptr;
}

bool is_ascii(std::string_view text)
{
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The character starting at p (UTF-8), as its own bytes and its code point.
std::string describe_character(const char* p, std::size_t left)
{
    const auto b0 = static_cast<unsigned char>(*p);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || len > left) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", b0);
        return std::string("byte 0x") + hex + " (not UTF-8)";
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    return "character '" + std::string(p, len) + "' (" + code + ")";
}

}  // namespace

const char* pgs_iconv_name(std::wstring_view pg_name)
{
    const encoding_row* r = find_row(pg_name);
    return r ? (r->iconv ? r->iconv : "UTF-8") : nullptr;
}

std::wstring pgs_find_offered_encoding(std::wstring_view name)
{
    const encoding_row* wanted = find_row(name);
    if (!wanted) return {};
    auto same = [](const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); };
    for (const std::wstring& offered : pgs_engine::get_encodings()) {
        const encoding_row* r = find_row(offered);
        if (r && same(r->iconv, wanted->iconv)) return offered;
    }
    return {};
}

bool pgs_is_utf8_encoding(std::wstring_view pg_name)
{
    const encoding_row* r = find_row(pg_name);
    return r && !r->iconv;
}

std::optional<std::wstring> pgs_client_encoding_of(std::wstring_view s)
{
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t' || s[i] == L'\r' || s[i] == L'\n')) ++i;
    };
    auto word = [&](std::wstring_view w) {
        if (s.size() - i < w.size()) return false;
        for (std::size_t k = 0; k < w.size(); ++k) {
            wchar_t c = s[i + k];
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
            if (c != w[k]) return false;
        }
        i += w.size();
        return true;
    };
    blanks();
    if (!word(L"set")) return std::nullopt;
    blanks();
    if (!word(L"client_encoding")) return std::nullopt;
    blanks();
    if (i < s.size() && s[i] == L'=') ++i;
    else if (!word(L"to")) return std::nullopt;
    blanks();
    std::wstring name;
    if (i < s.size() && s[i] == L'\'') {
        for (++i; i < s.size() && s[i] != L'\''; ++i) name += s[i];
        if (i == s.size()) return std::nullopt;
        ++i;
    } else {
        while (i < s.size() && s[i] != L' ' && s[i] != L';' && s[i] != L'\t') name += s[i++];
    }
    blanks();
    if (i < s.size() && s[i] == L';') ++i;
    blanks();
    if (i != s.size() || name.empty()) return std::nullopt;
    return name;
}

pgs_encoder::pgs_encoder(std::wstring_view pg_name, pgs_encoding_check wanted) : m_name(pg_name)
{
    const encoding_row* r = find_row(pg_name);
    if (!r) throw tk_exception("Unknown PostgreSQL encoding '" + tk_unicode_to_utf8(m_name) + "'", 1);
    if (!r->iconv) return;
    auto no_converter = [&] {
        return tk_exception("PostgreSQL encoding '" + tk_unicode_to_utf8(m_name) +
                                "' cannot be used: this system has no converter for it",
                            1);
    };
    iconv_t cd = iconv_open(r->iconv, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw no_converter();
    m_handle = cd;
    if (wanted == pgs_encoding_check::exact) {
        iconv_t back = iconv_open("UTF-8", r->iconv);
        if (back == reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd);
            throw no_converter();
        }
        m_back = back;
        static const server_reading agrees{};
        m_server = &agrees;
        for (const server_reading& s : server_readings)
            if (std::strcmp(s.iconv, r->iconv) == 0) m_server = &s;
    }
    tk_write_wlog(2, L"Texts are converted to %s", m_name.c_str());
}

pgs_encoder::~pgs_encoder()
{
    if (m_handle) iconv_close(static_cast<iconv_t>(m_handle));
    if (m_back) iconv_close(static_cast<iconv_t>(m_back));
}

bool pgs_encoder::read_back_exactly(std::string_view text, std::string& out, std::size_t start, std::string& refused)
{
    const auto& server = *static_cast<const server_reading*>(m_server);
    auto read_back = [&](std::string_view bytes) {
        m_read_back.clear();
        const char* at = bytes.data();
        std::size_t left = bytes.size();
        int err = 0;
        return convert(static_cast<iconv_t>(m_back), m_read_back, at, left, err);
    };
    // The whole text at once: the usual case, one conversion back and a look at each character.
    const std::string_view converted = std::string_view(out).substr(start);
    if (read_back(converted) && m_read_back == text && !server_refuses_bytes(server, converted)) {
        bool listed = false;
        for (std::size_t i = 0, len = 1; i < text.size() && !listed; i += len) {
            len = 1;
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                listed = server_refuses(server, next_code_point(&text[i], len));
        }
        if (!listed) return true;
    }
    // A character at a time, to name the one that does not come back. The converter may also
    // read a letter and the combining mark after it as one letter (WIN1258) where the server
    // reads them apart, as given: the text is then written as its characters' own forms.
    out.resize(start);
    for (std::size_t i = 0, len = 1; i < text.size(); i += len) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            len = 1;
            out += text[i];
            continue;
        }
        const char32_t cp = next_code_point(&text[i], len);
        const std::size_t at_character = out.size();
        const char* at = &text[i];
        std::size_t left = len;
        int err = 0;
        bool exact = convert(static_cast<iconv_t>(m_handle), out, at, left, err);
        if (exact) {
            const std::string_view bytes = std::string_view(out).substr(at_character);
            exact = read_back(bytes) && m_read_back == text.substr(i, len) && !server_refuses(server, cp) &&
                    !server_refuses_bytes(server, bytes);
        }
        if (!exact) {
            out.resize(start);
            refused = describe_character(&text[i], text.size() - i);
            return false;
        }
    }
    return true;
}

void pgs_encoder::append(std::string& out, std::string_view utf8, std::string_view what)
{
    // Every offered encoding keeps ASCII as it is: most texts need no converter.
    if (!m_handle || is_ascii(utf8)) {
        out.append(utf8);
        return;
    }
    const std::size_t start = out.size();
    const char* in = utf8.data();
    std::size_t in_left = utf8.size();
    int err = 0;
    std::string refused;
    if (!convert(static_cast<iconv_t>(m_handle), out, in, in_left, err)) {
        refused = err == EINVAL ? std::string("a character cut short at the end of the text")
                                : describe_character(in, in_left);
    } else if (!m_back || read_back_exactly(utf8, out, start, refused)) {
        // A large text's reading back is not kept around between texts.
        if (m_read_back.capacity() > 256 * 1024) std::string().swap(m_read_back);
        return;
    }
    std::string message;
    if (!what.empty()) message.append(what).append(": ");
    message += refused + " cannot be represented in encoding " + tk_unicode_to_utf8(m_name);
    if (what.empty()) message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
    throw pgs_exception(message);
}

void pgs_encoder::check(std::string_view utf8, std::string_view what)
{
    if (!m_handle || is_ascii(utf8)) return;
    // Converted a part at a time, each ending before a character: a large text is not held
    // again (twice over) in its conversion.
    constexpr std::size_t part = 64 * 1024;
    for (std::size_t at = 0, n = 0; at < utf8.size(); at += n) {
        n = std::min(part, utf8.size() - at);
        while (at + n < utf8.size() && n > 1 && (static_cast<unsigned char>(utf8[at + n]) & 0xC0) == 0x80) --n;
        m_scratch.clear();
        append(m_scratch, utf8.substr(at, n), what);
    }
    if (m_scratch.capacity() > 4 * part) std::string().swap(m_scratch);
}
