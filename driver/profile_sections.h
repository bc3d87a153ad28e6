#pragma once
// Value forms shared by the profile sections of the convertor and its halves.

#include <string>

// Profile section names.
inline constexpr const wchar_t* profile_generic = L"Generic settings";
inline constexpr const wchar_t* profile_mysql = L"MySQL settings";
inline constexpr const wchar_t* profile_pgs = L"PostgreSQL Settings";

// "1" or "0".
std::wstring profile_flag(bool on);
// A flag value: on exactly when the value is "1".
bool profile_is_on(const std::wstring& value);
// A query text on one line: CR LF, then LF, then CR become blanks.
std::wstring profile_one_line(std::wstring text);
// A custom query on one line, as MySQL reads it on several: a comment to the end of a line ("-- "
// or "#") is left out, as it would run on to the query's end, and a line break becomes a blank.
// A line break inside a quoted text, which a blank would change, throws tk_exception (level 1)
// naming the query.
std::wstring profile_query_line(const std::wstring& name, const std::wstring& sql);

class udb_profile;
// The first line of the last load of the profile that neither program knows, as a refusal
// naming it by its number ("line 4: the section [Generic settings] has no setting 'mdoe'"): a
// section that is none of the profile's, a key its section of settings does not have, or a
// line without '=' in a section of settings. "" when every line is known. A line is never
// quoted whole: it may hold a password.
std::string profile_unknown_entry(const udb_profile& profile);
