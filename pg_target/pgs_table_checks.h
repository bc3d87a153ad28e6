#pragma once
// What a table is made with so that it takes the values the source's table takes and refuses
// the others: a CHECK for each column's limit (t_ftd::limit: an ENUM's labels, a SET's members,
// valid JSON, an UNSIGNED number's range, a YEAR's years), a CHECK for each of the source's own
// check constraints whose condition the run has in PostgreSQL's words (udb_check::destination),
// and a BEFORE UPDATE trigger for the columns that ON UPDATE CURRENT_TIMESTAMP sets.
//
// Each is named so that a user finds it (the column's name and what it checks: price_range,
// status_enum; the source's own checks keep their names; the trigger on_update_current_timestamp,
// its function <table>_on_update) and carries a comment that tells a later run it made it, so
// that overwriting the table (mode 1) takes it along as the run's own.
#include <string>
#include <vector>

#include "UDB/udb_schema.h"

// The comments that mark a check and a trigger as the run's own (texts without an apostrophe:
// the catalog queries hold them as literals).
#define PGS_OWN_CHECK_COMMENT "Check made by the conversion: the table of the source takes only these values"
#define PGS_OWN_TRIGGER_COMMENT "Trigger made by the conversion for ON UPDATE CURRENT_TIMESTAMP of the source"
extern const char* const pgs_own_check_comment;
extern const char* const pgs_own_trigger_comment;

// The condition that keeps a column within its limit, over the column's final (quoted) name;
// empty when it has none, or when its type (a user's) cannot be held to it (a limit of numbers
// on a type that is no number, of texts on one that is no text): `lost` then says so.
std::wstring pgs_limit_condition(const t_ftd& column, bool& lost);
// Why the column's limit has no check whatever its type, as a report says it ("its check that
// ... is not carried: ..."): an ENUM label or SET member holding the character U+0000, which no
// PostgreSQL text (nor so the check's statement) can hold. Empty when it has its check.
std::wstring pgs_limit_left_out(const t_ftd& column);
// The word a limit's check is named with: enum, set, json, range, year.
std::wstring pgs_limit_word(udb_value_limit::kind kind);

// The name (as the server keeps it) of the function behind the ON UPDATE trigger of the table
// `table` (its name as the server keeps it): <table>_on_update, the table's name cut with a
// number of its own where the whole would pass 63 bytes.
std::wstring pgs_on_update_function_name(const std::wstring& table);
extern const wchar_t* const pgs_on_update_trigger_name;
// The setting (a session's or a transaction's) under which that trigger leaves a row as the
// UPDATE gives it: the run's own sessions, and a script's synchronizing of rows, write the
// source's values, which an ON UPDATE column keeps.
extern const char* const pgs_rows_from_source_setting;

// The statements that make the ON UPDATE trigger of a table: a check that refuses a function of
// the user's of the same name, its function (in `schema`, empty:
// the search path's first; both names as the server keeps them), the trigger and its comment; none when no column of
// `columns` (final columns, names quoted) is set by ON UPDATE. `table_sql` is the table's
// quoted, qualified name.
std::vector<std::wstring> pgs_on_update_statements(const std::wstring& table_sql, const std::wstring& schema,
                                                   const std::wstring& table, const udb_schema& columns);
