/*
 * Implements the text toolkit declared in the header. The narrow and wide overloads share one set
 * of templates, so both behave alike. The conversions cut the text at its first NUL and then hand
 * it to the platform's UTF-8 and wide routines. The tk_string and tk_wstring members log, then
 * apply the same helpers to their own base string, so they change the object in place and return a
 * copy. Hexadecimal encoding and decoding, the escaping of control characters and the decimal
 * canonical form are self-contained and share only the digit table.
 */
#include "TK/tk_strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "platform/pf_text.h"

namespace {

// Gives the view up to its first NUL, or the whole view when it has none: "ab\0cd" gives "ab". The
// conversions, splitting and lower-casing all stop at this point.
template <class View>
View up_to_nul(View text)
{
    auto pos = text.find(typename View::value_type(0));
    return pos == View::npos ? text : text.substr(0, pos);
}

template <class String, class View>
String rtrim_impl(View text)
{
    // An empty text gives an empty result before the scan.
    if (text.empty()) return String();
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    // The whole text was blanks. It is logged, and the result is empty, as for an empty text.
    if (end == 0) {
        tk_write_log(1, "Special processing for all-spaces-string");
        return String();
    }
    return String(text.substr(0, end));
}

template <class String, class View>
String trim_impl(View text)
{
    // Trailing blanks go first, so the left scan runs on the shorter copy. When every character is
    // a blank, start reaches the end and erase empties the copy.
    String r = rtrim_impl<String>(text);
    std::size_t start = 0;
    while (start < r.size() && r[start] == ' ') ++start;
    r.erase(0, start);
    return r;
}

template <class String, class View>
std::vector<String> split_impl(View text, typename View::value_type separator)
{
    std::vector<String> items;
    // The cut at NUL comes before the empty test, so a text that starts with NUL gives no items.
    text = up_to_nul(text);
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        // Each separator closes one item. "a,,b" gives "a", "", "b", and "a," gives "a", "",
        // because the last find fails at the end and pushes the empty remainder.
        std::size_t pos = text.find(separator, start);
        if (pos == View::npos) {
            items.emplace_back(text.substr(start));
            break;
        }
        items.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return items;
}

template <class String, class View>
void replace_all_impl(String& text, View search, View replacement)
{
    // An empty search text would match everywhere without progress: nothing to do.
    if (search.empty()) return;
    std::size_t p = 0;
    // The loop runs only while the text after p can still hold the search text. This also stops at
    // once when the whole text is shorter than it.
    while (text.size() >= search.size() && text.size() - p >= search.size()) {
        std::size_t q = text.find(search, p);
        if (q == String::npos) break;
        text.replace(q, search.size(), replacement);
        // Scanning resumes after the inserted replacement, so a replacement that contains the
        // search text is never matched again. For "aa", searching "a" and putting "aa": the text
        // becomes "aaa" with p 2, then "aaaa" with p 4, and the loop stops.
        p = q + replacement.size();
    }
}

template <class String>
void to_lower_impl(String& text)
{
    // The text is cut at its first NUL before lower-casing, so the result never holds a NUL.
    auto nul = text.find(typename String::value_type(0));
    if (nul != String::npos) text.resize(nul);
    // Only A-Z move, by the fixed ASCII distance: 'Q' becomes 'q'. Accented and other non-ASCII
    // characters stay as they are.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<typename String::value_type>(c + ('a' - 'A'));
}

}  // namespace

// --- conversions ---

std::wstring tk_ansi_to_unicode(std::string_view text) { return pf_utf8_to_wide(up_to_nul(text)); }

std::wstring tk_utf8_to_unicode(std::string_view text) { return pf_utf8_to_wide(up_to_nul(text)); }

// The code page is ignored; the result is always UTF-8.
std::string tk_unicode_to_ansi(std::wstring_view text, int /*code_page*/)
{
    return pf_wide_to_utf8(up_to_nul(text));
}

std::string tk_unicode_to_utf8(std::wstring_view text) { return pf_wide_to_utf8(up_to_nul(text)); }

// A C string already ends at its NUL, so it needs no cut. Unlike tk_unicode_to_ansi3, an empty
// text still answers true.
bool tk_ansi_to_unicode2(const char* text, std::wstring& buffer)
{
    if (!text) return false;
    buffer = pf_utf8_to_wide(text);
    return true;
}

bool tk_unicode_to_ansi2(const wchar_t* text, std::string& buffer)
{
    tk_write_log(1, "tk_unicode_to_ansi2");
    if (!text) return false;
    buffer = pf_wide_to_utf8(text);
    return true;
}

bool tk_unicode_to_ansi3(const wchar_t* text, std::string& result)
{
    // Null and empty text are refused alike. The result is cleared first, so a caller never keeps
    // a stale value.
    if (!text || !*text) {
        result.clear();
        tk_write_log(1, "tk_unicode_to_ansi3 - return false");
        return false;
    }
    result = pf_wide_to_utf8(text);
    tk_write_log(1, "tk_unicode_to_ansi3 - return true");
    return true;
}

bool tk_unicode_to_ansi1(const wchar_t* text, char* buffer, std::size_t buffer_size)
{
    tk_write_log(1, "tk_unicode_to_ansi1");
    if (!text || !buffer) return false;
    std::size_t length = std::wcslen(text);
    // The logged figures come from the wide length alone. The fit test below uses the real UTF-8
    // size instead.
    tk_write_log(1, "n_ansi=%d, n_unicode=%d", static_cast<int>(length * 2 + 2), static_cast<int>(length + 1));
    std::string converted = pf_wide_to_utf8(std::wstring_view(text, length));
    // Never write past the caller's buffer: a text whose UTF-8 form needs more
    // room than given fails instead.
    if (converted.size() + 1 > buffer_size) return false;
    // The copy includes the terminator. With buffer_size 4, "abc" fits (3 + 1), while "abcd" was
    // refused above.
    std::memcpy(buffer, converted.c_str(), converted.size() + 1);
    return true;
}

// --- trimming and splitting ---

std::string tk_rtrim(std::string_view text) { return rtrim_impl<std::string>(text); }
std::wstring tk_rtrim(std::wstring_view text) { return rtrim_impl<std::wstring>(text); }
std::string tk_trim(std::string_view text) { return trim_impl<std::string>(text); }
std::wstring tk_trim(std::wstring_view text) { return trim_impl<std::wstring>(text); }

std::wstring_view tk_trim_view(std::wstring_view text)
{
    // The result points into the caller's text and is valid only as long as that text lives. L"
    // ab " gives first 2, last 3, and the view "ab". A text that is all blanks, or empty, gives an
    // empty view.
    const std::size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring_view::npos) return {};
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

std::vector<std::string> tk_split(std::string_view text, char separator)
{
    return split_impl<std::string>(text, separator);
}

std::vector<std::wstring> tk_split(std::wstring_view text, wchar_t separator)
{
    return split_impl<std::wstring>(text, separator);
}

// --- case ---

int tk_compare_no_case(std::wstring_view a, std::wstring_view b) { return pf_compare_folded(a, b); }

int tk_compare_no_case(std::string_view a, std::string_view b)
{
    return pf_compare_folded_utf8(a, b);
}

bool tk_equal_no_case(std::wstring_view a, std::wstring_view b)
{
    // Texts of unequal length answer false without the folding comparison. The narrow overload
    // below has no such shortcut and always compares.
    return a.size() == b.size() && pf_compare_folded(a, b) == 0;
}

bool tk_equal_no_case(std::string_view a, std::string_view b) { return tk_compare_no_case(a, b) == 0; }

wchar_t tk_fold_case(wchar_t c) noexcept
{
    // Each wide unit is folded on its own, through char32_t and back.
    return static_cast<wchar_t>(pf_fold_case(static_cast<char32_t>(c)));
}

std::wstring tk_fold_case(std::wstring_view text)
{
    std::wstring r(text);
    for (auto& c : r) c = tk_fold_case(c);
    return r;
}

std::string tk_to_lower(std::string_view text)
{
    std::string r(text);
    to_lower_impl(r);
    return r;
}

std::wstring tk_to_lower(std::wstring_view text)
{
    std::wstring r(text);
    to_lower_impl(r);
    return r;
}

// --- hexadecimal ---

namespace {
// Indexed by one nibble, 0 to 15.
const char upper_digits[] = "0123456789ABCDEF";
}

void tk_bin_to_hex(std::size_t count, const unsigned char* bytes, char* output)
{
    if (!output) throw tk_mail_assertion("tk_utils", 903);
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble comes first: byte 0x3A gives '3' then 'A'.
        output[2 * i] = upper_digits[bytes[i] >> 4];
        output[2 * i + 1] = upper_digits[bytes[i] & 0x0F];
    }
    // The terminator sits at 2 * count, so a count of 0 writes only the terminator.
    output[2 * count] = '\0';
}

void tk_bin_to_hex(std::size_t count, const unsigned char* bytes, wchar_t* output)
{
    if (!output) throw tk_mail_assertion("tk_utils", 917);
    for (std::size_t i = 0; i < count; ++i) {
        output[2 * i] = static_cast<wchar_t>(upper_digits[bytes[i] >> 4]);
        output[2 * i + 1] = static_cast<wchar_t>(upper_digits[bytes[i] & 0x0F]);
    }
    output[2 * count] = L'\0';
}

std::string tk_bin_to_hex(const void* bytes, std::size_t count)
{
    // No terminator is written into the content; the std::string keeps its own.
    std::string r(2 * count, '\0');
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        r[2 * i] = upper_digits[p[i] >> 4];
        r[2 * i + 1] = upper_digits[p[i] & 0x0F];
    }
    return r;
}

bool tk_hex_to_bin(std::string_view hex, std::string& bytes)
{
    // Answers the digit's value, or -1 for any character that is not a hex digit.
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // Cleared first, so every false answer leaves the bytes empty.
    bytes.clear();
    // An odd length can't pair into bytes: "abc" fails before any digit is read.
    if (hex.size() % 2 != 0) return false;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "1f" gives 1 << 4 | 15, that is 0x1F.
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

// --- tk_string ---

std::string tk_string::replace_all(std::string& text, std::string_view search, std::string_view replacement)
{
    tk_write_log(1, "tk_string::replace_all('%s','%s')", std::string(search).c_str(), std::string(replacement).c_str());
    replace_all_impl(text, search, replacement);
    return text;
}

std::string tk_string::replace_all(std::string_view search, std::string_view replacement)
{
    // Passes the object as its std::string base, so the static overload edits this object.
    return replace_all(static_cast<std::string&>(*this), search, replacement);
}

std::string tk_string::to_lower(std::string& text)
{
    tk_write_log(1, "tk_string::to_lower(%s)", text.c_str());
    to_lower_impl(text);
    return text;
}

std::string tk_string::to_lower() { return to_lower(static_cast<std::string&>(*this)); }

bool tk_string::compare_no_case(std::string_view a, std::string_view b)
{
    tk_write_log(1, "tk_string::compare_no_case");
    return tk_equal_no_case(a, b);
}

// --- tk_wstring ---

tk_wstring& tk_wstring::trim()
{
    // The trim runs on a copy, which then replaces the contents.
    std::wstring trimmed = tk_trim(std::wstring_view(*this));
    assign(trimmed);
    return *this;
}

bool tk_wstring::split(wchar_t separator, std::vector<std::wstring>& items) const
{
    tk_write_wlog(1, L"tk_wstring::split(%c)", separator);
    // The items are replaced, not appended to. The answer is always true, even for an empty text
    // that gives no items.
    items = tk_split(std::wstring_view(*this), separator);
    return true;
}

std::wstring tk_wstring::replace_all(std::wstring& text, std::wstring_view search, std::wstring_view replacement)
{
    tk_write_wlog(1, L"tk_wstring::replace_all(%s,%s)", std::wstring(search).c_str(), std::wstring(replacement).c_str());
    replace_all_impl(text, search, replacement);
    return text;
}

std::wstring tk_wstring::replace_all(std::wstring_view search, std::wstring_view replacement)
{
    return replace_all(static_cast<std::wstring&>(*this), search, replacement);
}

std::wstring tk_wstring::to_lower(std::wstring& text)
{
    tk_write_wlog(1, L"tk_wstring::to_lower(%s)", text.c_str());
    to_lower_impl(text);
    return text;
}

std::wstring tk_wstring::to_lower() { return to_lower(static_cast<std::wstring&>(*this)); }

bool tk_wstring::starts_with(std::wstring_view text, std::wstring_view prefix, bool case_sensitive)
{
    // An empty prefix answers true even for an empty text.
    if (prefix.empty()) return true;
    if (text.size() < prefix.size()) return false;
    std::wstring_view head = text.substr(0, prefix.size());
    // Only the head of prefix length is compared, so the case-insensitive path never reads past
    // the text.
    return case_sensitive ? head == prefix : tk_equal_no_case(head, prefix);
}

bool tk_wstring::ends_with(std::wstring_view text, std::wstring_view suffix, bool case_sensitive)
{
    if (suffix.empty()) return true;
    if (text.size() < suffix.size()) return false;
    std::wstring_view tail = text.substr(text.size() - suffix.size());
    return case_sensitive ? tail == suffix : tk_equal_no_case(tail, suffix);
}

bool tk_wstring::starts_with(std::wstring_view prefix, bool case_sensitive) const
{
    return starts_with(std::wstring_view(*this), prefix, case_sensitive);
}

bool tk_wstring::ends_with(std::wstring_view suffix, bool case_sensitive) const
{
    return ends_with(std::wstring_view(*this), suffix, case_sensitive);
}

namespace {

template <class Char>
void append_ascii(std::basic_string<Char>& out, const char* text)
{
    for (; *text; ++text) out += static_cast<Char>(*text);
}

// Appends the visible form of one control character (code below 0x20, 0x7F or
// 0x80-0x9F); false when c is not one.
template <class Char>
bool append_visible_control(std::basic_string<Char>& out, unsigned c)
{
    char buf[8];
    switch (c) {
    case '\n': append_ascii(out, "\\n"); return true;
    case '\r': append_ascii(out, "\\r"); return true;
    case '\t': append_ascii(out, "\\t"); return true;
    default: break;
    }
    if (c < 0x20 || c == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
    } else if (c >= 0x80 && c <= 0x9F) {
        std::snprintf(buf, sizeof buf, "\\u%04X", c);
    } else {
        return false;
    }
    append_ascii(out, buf);
    return true;
}

}  // namespace

std::wstring tk_visible_text(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text)
        if (!append_visible_control(out, static_cast<unsigned>(c)))
            out += c;
    return out;
}

std::string tk_visible_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // A C1 control character is U+0080-U+009F, two bytes in UTF-8: C2 80-9F.
        if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                append_visible_control(out, next);
                ++i;
                continue;
            }
        }
        // Other bytes of 0x80 and above are copied unchanged; this is what keeps invalid UTF-8
        // byte for byte. Only ASCII controls are escaped here.
        if (b >= 0x80 || !append_visible_control(out, b))
            out += static_cast<char>(b);
    }
    return out;
}

std::string tk_canonical_decimal(std::string_view text)
{
    bool negative = false;
    // At most one leading sign is taken off. Only '-' is remembered.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The text is split at the first point only. A second point stays in the fraction, fails the
    // digit test, and gives an empty result.
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // "", "-" and "." give empty results, while "5." gives "5" and ".5" gives "0.5".
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return {};
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    std::string out = whole.empty() ? "0" : std::string(whole);
    if (!fraction.empty()) out += "." + std::string(fraction);
    // Zero never keeps a sign: "-0.00" gives "0". "-012.500" gives whole "12", fraction "5", and
    // then "-12.5".
    if (negative && out != "0") out.insert(0, 1, '-');
    return out;
}

bool tk_decimal_fits_double(std::string_view text)
{
    const std::string written = tk_canonical_decimal(text);
    // Text that is not a plain decimal is not judged here.
    if (written.empty()) return true;
    double kept = 0;
    // The canonical form is read, not the raw text, so signs and padding zeros cannot change the
    // result.
    const auto [ptr, ec] = std::from_chars(written.data(), written.data() + written.size(), kept);
    if (ec == std::errc::result_out_of_range) return false;
    // Any other read failure, or a value that is not finite, is also left to the text's reader.
    if (ec != std::errc() || !std::isfinite(kept)) return true;
    // The shortest digits that read back as the double, written out without an exponent.
    char shown[400];
    // Fixed format with no precision writes the shortest digits that read back as the same double.
    // Four hundred characters hold the fixed form of any finite double.
    const auto [end, shown_ec] = std::to_chars(shown, shown + sizeof shown, kept, std::chars_format::fixed);
    // For "9007199254740993", the nearest double writes as "9007199254740992", so the forms differ
    // and the answer is false. For "0.1", the forms match.
    return shown_ec == std::errc() && tk_canonical_decimal(std::string_view(shown, std::size_t(end - shown))) == written;
}
