/*
 * Scans one MySQL quoted run from its opening quote, appending the characters it stands for to
 * value (which is not cleared first), and returns where scanning stopped.
 */
#include "UDB/udb_mysql_text.h"

std::size_t udb_read_mysql_quoted(std::wstring_view text, std::size_t open, bool backslash_escapes,
                                  std::wstring& value, bool& closed)
{
    const wchar_t quote = text[open];
    const std::size_t n = text.size();
    std::size_t i = open + 1;
    closed = false;
    while (i < n) {
        const wchar_t c = text[i];
        if (backslash_escapes && c == L'\\') {
            // A backslash as the last character leaves the run unclosed: the end of the text is
            // returned and closed stays false.
            if (i + 1 >= n) return n;
            switch (const wchar_t e = text[i + 1]) {
            case L'0': value += L'\0'; break;
            case L'b': value += L'\b'; break;
            case L'n': value += L'\n'; break;
            case L'r': value += L'\r'; break;
            case L't': value += L'\t'; break;
            case L'Z': value += wchar_t(0x1A); break;
            case L'%':
            case L'_':
                value += L'\\';
                value += e;
                break;
            default: value += e; break;
            }
            i += 2;
            continue;
        }
        if (c == quote) {
            // For 'it''s', the doubled quote appends one quote and skips both, so value becomes
            // it's and the last quote closes the run.
            if (i + 1 < n && text[i + 1] == quote) {
                value += quote;
                i += 2;
                continue;
            }
            closed = true;
            return i + 1;
        }
        value += c;
        ++i;
    }
    return n;
}
