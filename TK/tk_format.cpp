/*
 * Implements a printf-style formatter that returns std::string or std::wstring, walking the format
 * one directive at a time. vformat_impl copies plain characters, parses each directive into a spec
 * (flags, width, precision, length) and hands it to write_conversion. That function reads the
 * argument of the right type from the shared arguments list and appends the text. Numbers are
 * built as ASCII and widened when needed; text arguments are converted between UTF-8 and wide when
 * the argument's kind differs from the output's. Every reader takes its values from the one
 * va_list in order, so the directive parsers must run in the order flags, width, precision,
 * length.
 */
#include "TK/tk_format.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string_view>
#include <type_traits>

#include "platform/pf_text.h"

namespace {

// The parsed form of one directive; width and precision are -1 when the format gives none.
struct spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
    enum { none, hh, h, l, ll, j, z, t, big_l } length = none;
    bool narrow_text = false;  // %hs, %hc
    bool wide_text = false;    // %ls, %ws, %lc, %wc
};

// Appends ASCII (numbers) to either output kind.
void append_ascii(std::string& out, std::string_view s) { out.append(s); }
// Widens each byte on its own, which is only right for ASCII text such as the digits and signs
// built here.
void append_ascii(std::wstring& out, std::string_view s)
{
    for (char c : s) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

void append_wide(std::string& out, std::wstring_view s) { out += pf_wide_to_utf8(s); }
void append_wide(std::wstring& out, std::wstring_view s) { out.append(s); }
void append_narrow(std::string& out, std::string_view s) { out.append(s); }
void append_narrow(std::wstring& out, std::string_view s) { out += pf_utf8_to_wide(s); }

// Pads the text appended since start out to the field width with spaces: after it when
// left-justified, else before it. For example, width 6 and "abc" give "   abc". Text already at
// least as wide is left as it is.
template <class Out>
void pad_to(Out& out, std::size_t start, const spec& sp)
{
    std::size_t written = out.size() - start;
    if (sp.width < 0 || written >= static_cast<std::size_t>(sp.width)) return;
    std::size_t fill = static_cast<std::size_t>(sp.width) - written;
    if (sp.left)
        out.append(fill, typename Out::value_type(' '));
    else
        out.insert(start, fill, typename Out::value_type(' '));
}

// Integers through snprintf of the C locale's digits (locale-free: integer
// conversions never use the grouping or decimal point).
std::string format_integer(const spec& sp, char conv, long long sval, unsigned long long uval)
{
    // Rebuilds the directive as a C format with an "ll" length, so every integer is passed as long
    // long or unsigned long long. For example, left, width 5 and conversion 'x' give "%-5llx". The
    // C library then does the sign, base, precision and zero padding.
    char fmt[32];
    std::size_t n = 0;
    fmt[n++] = '%';
    if (sp.left) fmt[n++] = '-';
    if (sp.plus) fmt[n++] = '+';
    if (sp.space) fmt[n++] = ' ';
    if (sp.alt) fmt[n++] = '#';
    if (sp.zero) fmt[n++] = '0';
    fmt[n] = 0;
    std::string f(fmt);
    if (sp.width >= 0) f += std::to_string(sp.width);
    if (sp.precision >= 0) f += "." + std::to_string(sp.precision);
    f += "ll";
    f += conv;
    char buffer[128];
    int len;
    if (conv == 'd' || conv == 'i')
        len = std::snprintf(buffer, sizeof buffer, f.c_str(), sval);
    else
        len = std::snprintf(buffer, sizeof buffer, f.c_str(), uval);
    // A negative length means snprintf failed; the conversion then prints nothing.
    if (len < 0) return {};
    if (static_cast<std::size_t>(len) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(len));
    // The text did not fit in 128 bytes (for example, a huge width), so it is formatted again into
    // a buffer of the exact size. The extra byte holds snprintf's terminating NUL, which resize
    // then drops.
    std::string big(static_cast<std::size_t>(len) + 1, '\0');
    if (conv == 'd' || conv == 'i')
        std::snprintf(big.data(), big.size(), f.c_str(), sval);
    else
        std::snprintf(big.data(), big.size(), f.c_str(), uval);
    big.resize(static_cast<std::size_t>(len));
    return big;
}

// Floating point through std::to_chars: '.' is the decimal point whatever the
// locale.
std::string format_floating(const spec& sp, char conv, double value)
{
    // Setting bit 0x20 lowercases an ASCII letter, so 'E' becomes 'e', and upper records that the
    // conversion was upper-case.
    char lower = static_cast<char>(conv | 0x20);
    bool upper = conv != lower;
    int precision = sp.precision < 0 ? 6 : sp.precision;
    std::chars_format fmt = lower == 'f'   ? std::chars_format::fixed
                            : lower == 'e' ? std::chars_format::scientific
                            : lower == 'g' ? std::chars_format::general
                                           : std::chars_format::hex;
    // As in printf, %g with precision 0 is treated as precision 1.
    if (lower == 'g' && precision == 0) precision = 1;
    std::string body(512, '\0');
    std::to_chars_result r;
    for (;;) {
        // %a without a precision uses to_chars' shortest exact hex form; any other case passes the
        // precision.
        if (lower == 'a' && sp.precision < 0)
            r = std::to_chars(body.data(), body.data() + body.size(), value, fmt);
        else
            r = std::to_chars(body.data(), body.data() + body.size(), value, fmt, precision);
        if (r.ec == std::errc()) break;
        // to_chars fails only when the buffer is too small (for example, %f of a large value with
        // a long precision), so the buffer grows fourfold and the conversion is retried.
        body.resize(body.size() * 4);
    }
    body.resize(static_cast<std::size_t>(r.ptr - body.data()));
    // The sign is removed here and added back later, so that zero padding can go between the sign
    // and the digits.
    bool negative = !body.empty() && body[0] == '-';
    if (negative) body.erase(0, 1);
    // inf and nan start with a letter, so "finite" is tested by a leading digit. Those words get
    // no "0x", no '.' and no zero padding.
    bool finite = !body.empty() && body[0] >= '0' && body[0] <= '9';
    // to_chars writes hex digits without a prefix, so "0x" is added here; for %A it is uppercased
    // to "0X" below.
    if (lower == 'a' && finite) body.insert(0, "0x");
    // With '#', a decimal point is forced even when no digits follow it, and it goes before any
    // exponent. For example, %#.0e of 5 gives "5e+00", which becomes "5.e+00".
    if (sp.alt && finite && lower != 'a' && body.find('.') == std::string::npos) {
        std::size_t e = body.find_first_of("eE");
        body.insert(e == std::string::npos ? body.size() : e, ".");
    }
    if (upper)
        for (auto& c : body) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
    std::string sign = negative ? "-" : sp.plus ? "+" : sp.space ? " " : "";
    std::string out;
    std::size_t len = sign.size() + body.size();
    std::size_t width = sp.width < 0 ? 0 : static_cast<std::size_t>(sp.width);
    if (len >= width) return sign + body;
    std::size_t fill = width - len;
    if (sp.left) return sign + body + std::string(fill, ' ');
    // Zeros go after the sign and after any "0x". For example, %08.1f of -1.5 gives the body "1.5"
    // with fill 4, so the result is "-00001.5".
    if (sp.zero && finite) {
        std::size_t prefix = (lower == 'a') ? 2 : 0;
        return sign + body.substr(0, prefix) + std::string(fill, '0') + body.substr(prefix);
    }
    return std::string(fill, ' ') + sign + body;
}

// The arguments still to be read. Every step reads from the one list: a va_list handed to a
// function by value may not be read again by its caller.
struct arguments {
    va_list list;
};

template <class Char>
bool is_digit(Char c)
{
    // Compares against the code points of '0' to '9', so it works on both char and wchar_t
    // formats.
    return c >= Char('0') && c <= Char('9');
}

// Flags: - + blank # 0.
template <class Char>
void read_flags(const Char*& p, spec& sp)
{
    // Flags may repeat and come in any order; the loop stops at the first character that is not a
    // flag, leaving p on it.
    for (;; ++p) {
        if (*p == Char('-')) sp.left = true;
        else if (*p == Char('+')) sp.plus = true;
        else if (*p == Char(' ')) sp.space = true;
        else if (*p == Char('#')) sp.alt = true;
        else if (*p == Char('0')) sp.zero = true;
        else return;
    }
}

// The width, from the format or an argument (*; a negative one means '-' and its size).
template <class Char>
void read_width(const Char*& p, spec& sp, arguments& args)
{
    if (*p == Char('*')) {
        // A '*' width takes the next int argument, before the conversion's own argument, as printf
        // does.
        sp.width = va_arg(args.list, int);
        if (sp.width < 0) {
            sp.left = true;
            sp.width = -sp.width;
        }
        ++p;
        return;
    }
    // A leading '0' has already been taken as a flag, so "%05d" gives the zero flag and width 5.
    // The first digit replaces the -1 sentinel with 0 before accumulating.
    for (; is_digit(*p); ++p) sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + static_cast<int>(*p - Char('0'));
}

// The precision after '.', from the format or an argument (*; a negative one means none).
template <class Char>
void read_precision(const Char*& p, spec& sp, arguments& args)
{
    if (*p != Char('.')) return;
    ++p;
    // A '.' with no digits after it means precision 0, so "%.f" prints no decimals.
    sp.precision = 0;
    if (*p == Char('*')) {
        sp.precision = va_arg(args.list, int);
        // A negative '*' precision is treated as if no precision were given.
        if (sp.precision < 0) sp.precision = -1;
        ++p;
        return;
    }
    for (; is_digit(*p); ++p) sp.precision = sp.precision * 10 + static_cast<int>(*p - Char('0'));
}

// Length modifiers, including the legacy I64 / I32 / I forms; h and l (w) also choose the
// kind of text of %s and %c.
template <class Char>
void read_length(const Char*& p, spec& sp)
{
    const Char c = *p;
    if (c == Char('h') || c == Char('l')) {
        ++p;
        (c == Char('h') ? sp.narrow_text : sp.wide_text) = true;
        const bool twice = *p == c;
        if (twice) ++p;
        sp.length = c == Char('h') ? (twice ? spec::hh : spec::h) : (twice ? spec::ll : spec::l);
    } else if (c == Char('w')) {
        ++p;
        sp.wide_text = true;
        sp.length = spec::l;
    } else if (c == Char('q') || c == Char('L')) {
        sp.length = c == Char('L') ? spec::big_l : spec::ll;
        ++p;
    } else if (c == Char('j') || c == Char('z') || c == Char('t')) {
        sp.length = c == Char('j') ? spec::j : c == Char('z') ? spec::z : spec::t;
        ++p;
    } else if (c == Char('I')) {
        // Only "I64" and "I32" take three characters. A lone 'I' means size_t or ptrdiff_t, and
        // the character after it is left to be read as the conversion. Short-circuiting stops the
        // read at p[1] when it is the terminator.
        if (p[1] == Char('6') && p[2] == Char('4')) {
            sp.length = spec::ll;
            p += 3;
        } else if (p[1] == Char('3') && p[2] == Char('2')) {
            // I32 selects plain int, the same as no modifier.
            sp.length = spec::none;
            p += 3;
        } else {
            sp.length = spec::z;
            ++p;
        }
    }
}

// Reads a signed argument by its length modifier. char and short arguments arrive promoted to int,
// so they are read as int and narrowed; for example, %hhd of 300 gives 44.
long long read_signed(const spec& sp, arguments& args)
{
    switch (sp.length) {
    case spec::hh: return static_cast<signed char>(va_arg(args.list, int));
    case spec::h: return static_cast<short>(va_arg(args.list, int));
    case spec::l: return va_arg(args.list, long);
    case spec::ll: case spec::big_l: return va_arg(args.list, long long);
    case spec::j: return static_cast<long long>(va_arg(args.list, std::intmax_t));
    // Signed size_t (z) and ptrdiff_t (t) are both read as ptrdiff_t.
    case spec::z: case spec::t: return static_cast<long long>(va_arg(args.list, std::ptrdiff_t));
    default: return va_arg(args.list, int);
    }
}

unsigned long long read_unsigned(const spec& sp, arguments& args)
{
    switch (sp.length) {
    case spec::hh: return static_cast<unsigned char>(va_arg(args.list, unsigned));
    case spec::h: return static_cast<unsigned short>(va_arg(args.list, unsigned));
    case spec::l: return va_arg(args.list, unsigned long);
    case spec::ll: case spec::big_l: return va_arg(args.list, unsigned long long);
    case spec::j: return static_cast<unsigned long long>(va_arg(args.list, std::uintmax_t));
    case spec::z: case spec::t: return va_arg(args.list, std::size_t);
    default: return va_arg(args.list, unsigned);
    }
}

// Whether a %c or %s argument is wide: the format's own kind for the lower-case conversion,
// the other one for the upper-case one; h and l override.
bool wide_argument(const spec& sp, bool lower_case, bool wide_format)
{
    // In a narrow format, %s is narrow and %S is wide; in a wide format, %s is wide and %S is
    // narrow. An h or l modifier fixes the kind whatever the case.
    return sp.wide_text ? true : sp.narrow_text ? false : lower_case == wide_format;
}

template <class Out>
void write_char(Out& out, const spec& sp, bool wide_arg, arguments& args)
{
    if (wide_arg) {
        // A wide character travels through varargs as wint_t, so it is read that way and then
        // narrowed to wchar_t.
        const wchar_t c = static_cast<wchar_t>(va_arg(args.list, wint_t));
        append_wide(out, std::wstring_view(&c, 1));
    } else {
        const char c = static_cast<char>(va_arg(args.list, int));
        append_narrow(out, std::string_view(&c, 1));
    }
}

// A text argument, at most `precision` characters of it; a null one prints as "(null)".
template <class Out>
void write_text(Out& out, const spec& sp, bool wide_arg, arguments& args)
{
    // The precision counts code units of the argument's own kind, and the cut is made before any
    // UTF-8 or wide conversion.
    auto cut = [&](auto v) {
        if (sp.precision >= 0 && v.size() > static_cast<std::size_t>(sp.precision))
            v = v.substr(0, static_cast<std::size_t>(sp.precision));
        return v;
    };
    if (wide_arg) {
        const wchar_t* s = va_arg(args.list, const wchar_t*);
        append_wide(out, cut(s ? std::wstring_view(s) : std::wstring_view(L"(null)")));
    } else {
        const char* s = va_arg(args.list, const char*);
        append_narrow(out, cut(s ? std::string_view(s) : std::string_view("(null)")));
    }
}

// One conversion, its argument read; false for a character that is no conversion (the caller
// prints the directive as it stands).
template <class Char, class Out>
bool write_conversion(Out& out, Char conv, const spec& sp, arguments& args, bool wide_format)
{
    // mark is where this conversion's text begins; pad_to measures from it.
    const std::size_t mark = out.size();
    switch (conv) {
    case Char('d'):
    // Integers and floating values are padded by their own formatters and return before pad_to.
    // Only %p, %c and %s reach the padding at the end.
    case Char('i'): append_ascii(out, format_integer(sp, 'd', read_signed(sp, args), 0)); return true;
    case Char('u'):
    case Char('o'):
    case Char('x'):
    case Char('X'):
        append_ascii(out, format_integer(sp, static_cast<char>(conv), 0, read_unsigned(sp, args)));
        return true;
    case Char('f'): case Char('F'): case Char('e'): case Char('E'):
    case Char('g'): case Char('G'): case Char('a'): case Char('A'): {
        // A long double argument (L) is read at its own size and then narrowed to double for
        // formatting.
        const double v = sp.length == spec::big_l ? static_cast<double>(va_arg(args.list, long double))
                                                  : va_arg(args.list, double);
        append_ascii(out, format_floating(sp, static_cast<char>(conv), v));
        return true;
    }
    case Char('p'): {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%p", va_arg(args.list, void*));
        append_ascii(out, buffer);
        break;
    }
    case Char('c'):
    case Char('C'): write_char(out, sp, wide_argument(sp, conv == Char('c'), wide_format), args); break;
    case Char('s'):
    case Char('S'): write_text(out, sp, wide_argument(sp, conv == Char('s'), wide_format), args); break;
    case Char('n'):
        // Writing through a pointer from a format is never wanted: skip it.
        (void)va_arg(args.list, void*);
        return true;
    // Any argument already taken by a '*' width or precision stays consumed.
    default: return false;
    }
    pad_to(out, mark, sp);
    return true;
}

template <class Char, class Out>
void copy_directive(Out& out, const Char* from, const Char* to)
{
    for (const Char* q = from; q < to; ++q) out.push_back(static_cast<typename Out::value_type>(*q));
}

template <class Char, class Out>
void vformat_impl(Out& out, const Char* format, arguments& args, bool wide_format)
{
    // A null format produces empty output.
    if (!format) return;
    const Char* p = format;
    while (*p) {
        if (*p != Char('%')) {
            out.push_back(static_cast<typename Out::value_type>(*p++));
            continue;
        }
        const Char* start = p++;
        if (*p == Char('%')) {
            out.push_back(typename Out::value_type('%'));
            ++p;
            continue;
        }
        spec sp;
        read_flags(p, sp);
        read_width(p, sp, args);
        read_precision(p, sp, args);
        read_length(p, sp);
        const Char conv = *p;
        // The directive reached the terminator, so its text from '%' onward is copied and
        // formatting ends.
        if (!conv) {
            // A format ending inside a conversion: print it as it stands.
            copy_directive(out, start, p);
            return;
        }
        ++p;
        // An unknown conversion character is copied together with its directive, for example "%y"
        // prints as "%y".
        if (!write_conversion(out, conv, sp, args, wide_format)) copy_directive(out, start, p);
    }
}

}  // namespace

namespace {

// The text of a format with its arguments, read from a copy of the list the caller passed.
template <class Out, class Char>
Out format_list(const Char* format, va_list args)
{
    // Working on a va_copy leaves the caller's list unread, so it can be ended or passed on. The
    // output kind follows from Char.
    Out out;
    arguments copy;
    va_copy(copy.list, args);
    vformat_impl<Char>(out, format, copy, std::is_same_v<Char, wchar_t>);
    va_end(copy.list);
    return out;
}

}  // namespace

std::string tk_vformat(const char* format, va_list args) { return format_list<std::string>(format, args); }

std::wstring tk_vwformat(const wchar_t* format, va_list args) { return format_list<std::wstring>(format, args); }

// Starts a list over the variadic arguments and formats through tk_vformat.
std::string tk_format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string r = tk_vformat(format, args);
    va_end(args);
    return r;
}

// The wide counterpart of tk_format, formatting through tk_vwformat.
std::wstring tk_wformat(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring r = tk_vwformat(format, args);
    va_end(args);
    return r;
}
