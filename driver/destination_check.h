#pragma once
// Checks a script-file destination path before a run.

#include <string>
#include <utility>
#include <vector>

// Throws tk_exception (level 1) when the path cannot take a script file: a
// folder, a read-only file, a missing folder, a folder without write access.
void common_check_dest(const std::wstring& path);

// The view of `views` a listed table name names (exactly, else ignoring case, blanks at its
// ends dropped); "" when it names none.
std::wstring listed_view_name(const std::vector<std::pair<std::wstring, std::wstring>>& views,
                              const std::wstring& listed);

// What is true of a listed table the source has no table of: "Table 'x' does not exist in
// the source database 's'", or "'v' is a view of the source database 's', not a table ...".
std::wstring missing_table_text(const std::vector<std::pair<std::wstring, std::wstring>>& views,
                                const std::wstring& listed, const std::wstring& source);

class connection_lost_exception;
// The error that ends a run whose `server` ("MySQL", "PostgreSQL") went away before its first
// table, said as a server lost during a table is; `and_then` is added to the first sentence.
connection_lost_exception lost_before_tables(const char* server, const char* and_then = "");
