#pragma once
// MySQL's quoted texts as the server writes them back (catalogue defaults, ENUM members, view
// and expression text): the one reader of their quoting and backslash escapes.
#include <cstddef>
#include <string>
#include <string_view>

// Reads the quoted run that opens at `open` (the quote character there: ', " or `) and returns
// the position just after it, or the end of the text when it does not close. `value` gets the
// characters MySQL reads: the quote doubled stands for one; with backslash_escapes, \0 \b \n \r
// \t \Z stand for NUL, backspace, line feed, carriage return, tab and 0x1A, \% and \_ keep their
// backslash (a LIKE pattern reads them as the plain characters), and a backslash before any other
// character stands for that character (\\, \', \"). `closed` says whether the run ended.
std::size_t udb_read_mysql_quoted(std::wstring_view text, std::size_t open, bool backslash_escapes,
                                  std::wstring& value, bool& closed);
