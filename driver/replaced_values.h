#pragma once
// The report of one column's values that were replaced as they were read (udb_replacement.h):
// what stood in the source, what arrived in its place, in how many rows, and the first such
// value. One line per column, counted as the run counts a column it could not carry as it is.
#include <cstdint>
#include <string>

#include "UDB/udb_replacement.h"

// The line for column `column` (without the table), empty when there is nothing to say: the
// all-zero date, MySQL's "no date", arrives as NULL without a word in a column that allows NULL.
// `nulls_kept`: the column was made without its source's NOT NULL, which did not come back
// because that many rows arrived with NULL in it (0: it has its NOT NULL, or it allows NULL).
// `replaced` may be null (no replacements known for the column). `zero_char_rows` texts of the
// column were written with '?' in place of the character U+0000, the first `zero_char_first`
// (its bytes, 0x...). `may_pass_over`: the rows are a script's that merges where it is loaded,
// passing over a row whose key is there: the line says what the script holds.
std::wstring replaced_values_report(const std::wstring& column, const udb_column_replacements* replaced,
                                    std::uint64_t nulls_kept, std::uint64_t zero_char_rows = 0,
                                    const std::string& zero_char_first = std::string(), bool may_pass_over = false);

// Why a row is refused whose value `held` of column `column` has no PostgreSQL form and would be
// replaced by NULL (`why`), in a column that takes no NULL.
std::wstring replaced_value_refused(const std::wstring& column, udb_replacement why, const std::string& held);
// Why a row is refused whose primary key column `column` holds a text the reader replaced
// (`held`, its bytes as the report shows them): two such keys could become one.
std::wstring replaced_key_text_refused(const std::wstring& column, udb_replacement why, const std::string& held);
