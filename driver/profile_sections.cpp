// The sections a conversion reads from and writes into a profile: "Generic
// settings" and the three lists (udb_converter), "MySQL settings" (the MySQL
// half), "PostgreSQL Settings" (the PostgreSQL half with its switches, UNLOGGED
// tables and the client encoding among them, and the direct flag) and "Type
// Mappings" (the database mutator). A loaded profile sets the engine's naming
// flag with the shown case_sens flag, so every way of running it converts alike.
#include "driver/profile_sections.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>

#include "SQL/sql_engine.h"
#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "UDB/udb_mysql_text.h"
#include "UDB/udb_profile.h"
#include "driver/mysql_converter_impl.h"
#include "driver/pelmora_convertor.h"
#include "driver/pgs_converter_impl.h"
#include "driver/udb_converter.h"
#include "pg_target/pgs_encoding.h"

std::wstring profile_flag(bool on)
{
    return on ? L"1" : L"0";
}

bool profile_is_on(const std::wstring& value)
{
    return value == L"1";
}

std::wstring profile_one_line(std::wstring text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            out += L' ';
            ++i;
        } else if (text[i] == L'\r' || text[i] == L'\n') {
            out += L' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::wstring profile_query_line(const std::wstring& name, const std::wstring& sql)
{
    const std::wstring_view text = sql;
    auto line_end = [&](std::size_t from) { return std::min(text.find_first_of(L"\r\n", from), text.size()); };
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const wchar_t c = text[i];
        if (c == L'\'' || c == L'"' || c == L'`') {
            std::wstring value;
            bool closed = false;
            const std::size_t end = udb_read_mysql_quoted(text, i, true, value, closed);
            const std::wstring_view quoted = text.substr(i, end - i);
            // On one line the break would be a blank: another value, or another name.
            if (closed && quoted.find_first_of(L"\r\n") != std::wstring_view::npos)
                throw tk_exception(L"The query '" + name +
                                       L"' holds a line break inside a quoted text, which a profile cannot keep "
                                       L"(it keeps a query on one line): write the break as \\n and save again.",
                                   1);
            out += quoted;
            i = end;
        } else if (text.substr(i, 2) == L"/*") {
            // A comment of its own end: quotes and "--" inside it are its text.
            const std::size_t close = text.find(L"*/", i + 2);
            const std::size_t end = close == std::wstring_view::npos ? text.size() : close + 2;
            out += profile_one_line(std::wstring(text.substr(i, end - i)));
            i = end;
        } else if (c == L'#' || (text.substr(i, 2) == L"--" && (i + 2 == text.size() || text[i + 2] <= L' '))) {
            // A comment to the line's end would run on to the end of the query.
            i = line_end(i);
        } else if (c == L'\r' || c == L'\n') {
            out += L' ';
            i += c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n' ? 2 : 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

namespace {

// Every section a profile may hold and the keys of each section of settings, as the
// conversion reads and writes them; the lists (tables, queries, views, type mappings) hold
// names and definitions, not keys.
struct profile_section_keys {
    const wchar_t* section;
    std::initializer_list<const wchar_t*> keys;
    bool is_list;
};
const profile_section_keys profile_sections[] = {
    {profile_generic,
     {L"src", L"dest", L"logfile", L"skip indexes", L"only definitions", L"mode", L"case_sens"},
     false},
    {profile_mysql,
     {L"host", L"user", L"password", L"port", L"dump line break", L"dump new version", L"dump add lock to insert",
      L"dump insert comments", L"dump create database", L"dump create table"},
     false},
    {profile_pgs,
     {L"host", L"user", L"password", L"schema", L"port", L"fast insert", L"unlogged tables", L"client encoding",
      L"use SSL", L"root certificate", L"revocation list", L"client certificate", L"client key",
      L"use authentication", L"direct mode"},
     false},
    {L"Selected Tables", {}, true},
    {L"Selected Views", {}, true},
    {L"Available Queries", {}, true},
    {udb_profile::type_mappings_name, {}, true},
};

// A name from the file as a refusal shows it: control characters made visible, a long one cut.
std::string shown(const std::wstring& name)
{
    constexpr std::size_t most = 60;
    const std::string visible = tk_visible_text(tk_unicode_to_utf8(name.substr(0, most)));
    return name.size() > most ? visible + "..." : visible;
}

const profile_section_keys* known_section(const std::wstring& name)
{
    for (const profile_section_keys& known : profile_sections)
        if (tk_equal_no_case(name, known.section))
            return &known;
    return nullptr;
}

// Narrow connection texts are UTF-8 in memory and wide in the profile.
std::wstring widen(const std::string& text)
{
    return tk_utf8_to_unicode(text);
}
std::string narrow(const std::wstring& text)
{
    return tk_unicode_to_utf8(text);
}

// Where the profile gave the key, as a refusal names it (" (line 4)"), or "" for a profile
// made in memory.
std::wstring line_of(const udb_profile& profile, const wchar_t* section, const wchar_t* key)
{
    for (const udb_profile::loaded_line& line : profile.loaded_lines())
        if (line.what == udb_profile::loaded_line::kind::setting && tk_equal_no_case(line.section, section) &&
            tk_equal_no_case(line.key, key))
            return L" (line " + std::to_wstring(line.number) + L")";
    return std::wstring();
}

// A switch a profile sets: "1" or "0", the only values a profile is written with. Any
// other ("yes", "false", "00", "2", or nothing after the '=') is refused: read as on or off, or
// as not given, it could turn a run into the opposite of what its writer meant (no rows, a
// script, no SSL). A switch the profile lacks keeps its setting.
void read_flag(const udb_profile& profile, const wchar_t* section, const wchar_t* key, bool& flag)
{
    if (!profile.has_value(section, key))
        return;
    const std::wstring value = profile.get_value(section, key);
    if (value != L"0" && value != L"1")
        throw tk_exception(L"The profile's '" + std::wstring(key) + L"' value '" + value + L"'" +
                               line_of(profile, section, key) + L" is not valid: use 1 (on) or 0 (off).",
                           1);
    flag = profile_is_on(value);
}

// A mode: only a digit of a known mode; any other value would leave the run without a rule
// for existing tables. An empty one too: read as not given, it was mode 0, which drops the
// destination database.
int read_mode(const udb_profile& profile)
{
    const std::wstring value = profile.get_value(profile_generic, L"mode");
    if (value.size() != 1 || value[0] < L'0' || value[0] > L'4')
        throw tk_exception(L"The profile's mode '" + value + L"'" + line_of(profile, profile_generic, L"mode") +
                               L" is not valid: use a number from 0 to 4.",
                           1);
    return value[0] - L'0';
}

// The port a port text gives: decimal digits alone, blanks around them aside (stored profiles
// have "port= 3307"); 0 for anything else. A sign is no part of a port: "+12" is a slip, not
// port 12.
int port_number(const std::wstring& text)
{
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    if (begin == end)
        return 0;
    int port = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return 0;
        port = port * 10 + (text[i] - L'0');
        if (port > 65535)
            return 0;
    }
    return port;
}

// A port the profile gives: a number from 1 to 65535 (blanks around it aside). `server` names
// the section's server in the refusal.
int read_port(const udb_profile& profile, const wchar_t* section, const wchar_t* server)
{
    const std::wstring value = profile.get_value(section, L"port");
    const int port = port_number(value);
    if (port <= 0 || port > 65535)
        throw tk_exception(L"Invalid port number: the profile's " + std::wstring(server) + L" port '" + value +
                               L"'" + line_of(profile, section, L"port") + L" is not a number from 1 to 65535.",
                           1);
    return port;
}

// The schema the tables go into, or "" when the profile gives none (the setting stays as it
// was). The program writes no schema line for public: an empty one is a cut or a slip, and
// read as none it put the tables into public, where mode 1 overwrites that schema's tables.
std::wstring read_schema(const udb_profile& profile)
{
    const std::wstring value = profile.get_value(profile_pgs, L"schema");
    if (value.empty() && profile.has_value(profile_pgs, L"schema"))
        throw tk_exception(L"The profile's schema ''" + line_of(profile, profile_pgs, L"schema") +
                               L" is not valid: give the schema's name, or leave the line out to convert into "
                               L"public.",
                           1);
    return value;
}

// Checked before any switch is applied: the run would refuse the name only after the
// destination was prepared.
std::wstring read_encoding(const udb_profile& profile)
{
    const std::wstring value = profile.get_value(profile_pgs, L"client encoding");
    std::wstring encoding = pgs_find_offered_encoding(value);
    if (encoding.empty())
        throw tk_exception(L"The profile's client encoding '" + value + L"'" +
                               line_of(profile, profile_pgs, L"client encoding") +
                               L" is not a PostgreSQL encoding the program offers.",
                           1);
    return encoding;
}

// Every value of the profile that can be refused, checked before anything of it is taken:
// the wizard keeps all of its settings when a profile fails to load (a bad port used to leave
// the profile's source, destination, mode and MySQL login in place, the rest the user's).
// Throws tk_exception as loading would; false when the type mappings are not understood.
bool check_profile_values(udb_profile& profile)
{
    static constexpr std::pair<const wchar_t*, const wchar_t*> flags[] = {
        {profile_generic, L"only definitions"},   {profile_generic, L"skip indexes"},
        {profile_generic, L"case_sens"},          {profile_mysql, L"dump line break"},
        {profile_mysql, L"dump new version"},
        {profile_mysql, L"dump add lock to insert"}, {profile_mysql, L"dump insert comments"},
        {profile_mysql, L"dump create database"}, {profile_mysql, L"dump create table"},
        {profile_pgs, L"unlogged tables"},        {profile_pgs, L"use SSL"},
        {profile_pgs, L"fast insert"},            {profile_pgs, L"use authentication"},
        {profile_pgs, L"direct mode"}};
    bool flag = false;
    for (const auto& [section, key] : flags)
        read_flag(profile, section, key, flag);
    if (profile.has_value(profile_generic, L"mode"))
        read_mode(profile);
    read_schema(profile);
    if (!profile.get_value(profile_mysql, L"port").empty())
        read_port(profile, profile_mysql, L"MySQL");
    if (!profile.get_value(profile_pgs, L"port").empty())
        read_port(profile, profile_pgs, L"PostgreSQL");
    if (!profile.get_value(profile_pgs, L"client encoding").empty())
        read_encoding(profile);
    pgs_db_mutator mappings;
    return mappings.load(profile);
}

}  // namespace

std::string profile_unknown_entry(const udb_profile& profile)
{
    for (const udb_profile::loaded_line& line : profile.loaded_lines()) {
        const std::string where = "line " + std::to_string(line.number);
        const profile_section_keys* section = known_section(line.section);
        if (!section) {
            std::string names;
            for (const profile_section_keys& known : profile_sections)
                names += (names.empty() ? "[" : ", [") + tk_unicode_to_utf8(known.section) + "]";
            return where + ": [" + shown(line.section) + "] is not a section of a profile (its sections are " +
                   names + ")";
        }
        if (section->is_list || line.what == udb_profile::loaded_line::kind::header)
            continue;
        if (line.what == udb_profile::loaded_line::kind::plain)
            return where + " of the section [" + shown(line.section) + "] is not a key=value setting";
        const bool known_key = std::any_of(section->keys.begin(), section->keys.end(),
                                           [&](const wchar_t* key) { return tk_equal_no_case(line.key, key); });
        if (!known_key)
            return where + ": the section [" + shown(line.section) + "] has no setting '" + shown(line.key) + "'";
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Generic settings and the lists

bool udb_converter::load_profile(udb_profile& profile)
{
    tk_write_wlog(2, L"udb_converter::load_profile");
    for (const auto& [name, sql] : profile.get_selected_tables()) {
        if (!sql.empty())
            tk_write_wlog(2, L"Loading query '%s'", name.c_str());
        else
            tk_write_wlog(2, L"Loading table '%s'", name.c_str());
        query_list.emplace_back(name, sql);
    }
    for (const auto& entry : profile.get_available_queries())
        available_queries.push_back(entry);
    for (const auto& entry : profile.get_selected_views())
        selected_views.push_back(entry);

    std::wstring value = profile.get_value(profile_generic, L"src");
    if (!value.empty()) {
        tk_write_wlog(2, L"source='%s'", value.c_str());
        set_source(value);
    }
    value = profile.get_value(profile_generic, L"dest");
    if (!value.empty()) {
        tk_write_wlog(2, L"dest='%s'", value.c_str());
        set_destination(value);
    }
    // The log file is taken by pelmora_convertor::load_profile, before any other setting.
    read_flag(profile, profile_generic, L"only definitions", tab_def);
    if (profile.has_value(profile_generic, L"mode"))
        set_mode(read_mode(profile));
    read_flag(profile, profile_generic, L"skip indexes", skip_idx);
    return true;
}

bool udb_converter::store_profile(udb_profile& profile)
{
    tk_write_wlog(2, L"udb_converter::store_profile");
    for (const auto& [name, sql] : available_queries) {
        tk_write_wlog(2, L"Available Query: (%s,%s)", name.c_str(), sql.c_str());
        profile.set_value(L"Available Queries", name, profile_query_line(name, sql));
    }
    // Queries first (their texts on one line), then the tables.
    for (const auto& [name, sql] : query_list)
        if (!sql.empty())
            profile.set_value(L"Selected Tables", name, profile_query_line(name, sql));
    for (const auto& [name, sql] : query_list) {
        if (!sql.empty())
            continue;
        tk_write_wlog(2, L"Selected Query: (%s,%s)", name.c_str(), sql.c_str());
        profile.set_value(L"Selected Tables", name, sql);
    }
    // The tables chosen on the wizard's page that no run has recorded behind the queries (the
    // run ended before it read the source): a profile without them would convert every table.
    std::unordered_set<std::wstring> recorded;
    for (const auto& [name, sql] : query_list)
        if (sql.empty())
            recorded.insert(name);
    for (const std::wstring& table : selected_tables)
        if (recorded.insert(table).second)
            profile.set_value(L"Selected Tables", table, std::wstring());
    for (const auto& [name, definition] : selected_views) {
        tk_write_wlog(2, L"Selected View: (%s,%s)", name.c_str(), definition.c_str());
        profile.set_value(L"Selected Views", name, profile_one_line(definition));
    }
    profile.set_value(profile_generic, L"src", get_source());
    profile.set_value(profile_generic, L"dest", get_destination());
    profile.set_value(profile_generic, L"logfile", tk_ansi_to_unicode(get_logfile()));
    profile.set_value(profile_generic, L"skip indexes", profile_flag(skip_idx));
    profile.set_value(profile_generic, L"only definitions", profile_flag(tab_def));
    profile.set_value(profile_generic, L"mode", std::wstring(1, static_cast<wchar_t>(L'0' + n_mode)));
    return true;
}

// ---------------------------------------------------------------------------
// MySQL settings

bool mysql_converter_impl::load_profile(udb_profile& profile)
{
    tk_write_log(2, "mysql_converter_impl::load_profile");
    // A key the profile has sets its setting, also to empty (no host: the local server; a
    // password may be empty); a key or a whole section it lacks leaves the setting as it was.
    // "user=" with nothing after it is the client's own login name, as the wizard saves an empty
    // user box, and "port=" the default port, as an empty port box is.
    if (profile.has_value(profile_mysql, L"host"))
        mysql_host = narrow(profile.get_value(profile_mysql, L"host"));
    if (profile.has_value(profile_mysql, L"user"))
        mysql_user = narrow(profile.get_value(profile_mysql, L"user"));
    if (profile.has_value(profile_mysql, L"password"))
        mysql_password = narrow(profile.get_value(profile_mysql, L"password"));
    if (profile.has_value(profile_mysql, L"port"))
        mysql_port = profile.get_value(profile_mysql, L"port").empty()
                         ? std::string("3306")
                         : std::to_string(read_port(profile, profile_mysql, L"MySQL"));

    dump_options& d = m_dump_options;
    // A switch as the others: a value that is neither would come back as 0 when saved again.
    bool line_break = d.line_break == 1;
    read_flag(profile, profile_mysql, L"dump line break", line_break);
    d.line_break = line_break ? 1 : 0;
    read_flag(profile, profile_mysql, L"dump new version", d.new_version);
    read_flag(profile, profile_mysql, L"dump add lock to insert", d.add_lock_to_insert);
    read_flag(profile, profile_mysql, L"dump insert comments", d.insert_comments);
    read_flag(profile, profile_mysql, L"dump create database", d.create_database);
    read_flag(profile, profile_mysql, L"dump create table", d.create_table);
    return true;
}

bool mysql_converter_impl::store_profile(udb_profile& profile)
{
    tk_write_log(2, "mysql_converter_impl::store_profile");
    profile.set_value(profile_mysql, L"host", widen(mysql_host));
    profile.set_value(profile_mysql, L"user", widen(mysql_user));
    profile.set_value(profile_mysql, L"password", widen(mysql_password));
    profile.set_value(profile_mysql, L"port", widen(mysql_port));
    const dump_options& d = m_dump_options;
    profile.set_value(profile_mysql, L"dump line break", profile_flag(d.line_break == 1));
    profile.set_value(profile_mysql, L"dump new version", profile_flag(d.new_version));
    profile.set_value(profile_mysql, L"dump add lock to insert", profile_flag(d.add_lock_to_insert));
    profile.set_value(profile_mysql, L"dump insert comments", profile_flag(d.insert_comments));
    profile.set_value(profile_mysql, L"dump create database", profile_flag(d.create_database));
    profile.set_value(profile_mysql, L"dump create table", profile_flag(d.create_table));
    return true;
}

// ---------------------------------------------------------------------------
// PostgreSQL settings

bool pgs_converter_impl::load_profile(udb_profile& profile)
{
    tk_write_log(2, "pgs_converter_impl::load_profile");
    // A connection setting the profile has sets it, also to empty (the local server, the
    // client's own user name, no password, the default certificate files); a key it lacks leaves
    // the setting as it was.
    auto text = [&](const wchar_t* key, std::string& field) {
        if (profile.has_value(profile_pgs, key))
            field = narrow(profile.get_value(profile_pgs, key));
    };
    auto wide = [&](const wchar_t* key, std::wstring& field) {
        if (profile.has_value(profile_pgs, key))
            field = profile.get_value(profile_pgs, key);
    };
    text(L"host", pgs_host);
    text(L"user", pgs_user);
    text(L"password", pgs_password);
    std::wstring value = read_schema(profile);
    if (!value.empty()) {
        tk_write_wlog(1, L"pgs_schema=%s", value.c_str());
        pgs_schema = value;
    }
    value = profile.get_value(profile_pgs, L"port");
    // "port=" with nothing after it is the server's default port (the wizard's empty port box).
    if (value.empty() && profile.has_value(profile_pgs, L"port"))
        pgs_port = 0;
    if (!value.empty())
        pgs_port = read_port(profile, profile_pgs, L"PostgreSQL");
    // Checked before any switch is applied: the run would refuse the name
    // only after the destination was prepared.
    value = profile.get_value(profile_pgs, L"client encoding");
    if (!value.empty())
        client_encoding = read_encoding(profile);
    pgs_engine& e = *m_engine;
    read_flag(profile, profile_pgs, L"unlogged tables", e.unlogged);
    read_flag(profile, profile_pgs, L"use SSL", e.ssl_use);
    wide(L"root certificate", e.ssl_rcert);
    wide(L"revocation list", e.ssl_revoc);
    wide(L"client certificate", e.ssl_ccert);
    wide(L"client key", e.ssl_clkey);
    read_flag(profile, profile_pgs, L"fast insert", e.fast_insert);
    read_flag(profile, profile_pgs, L"use authentication", e.ssl_auth);
    return true;
}

bool pgs_converter_impl::store_profile(udb_profile& profile)
{
    tk_write_log(2, "pgs_converter_impl::store_profile");
    auto text = [&](const wchar_t* key, const std::wstring& value) { profile.set_value(profile_pgs, key, value); };
    text(L"host", widen(pgs_host));
    text(L"user", widen(pgs_user));
    text(L"password", widen(pgs_password));
    // Without a schema the tables go into public: not written, as no setting.
    if (!pgs_schema.empty())
        text(L"schema", pgs_schema);
    profile.set_value(profile_pgs, L"port", pgs_port != 0 ? std::to_wstring(pgs_port) : std::wstring());
    const pgs_engine& e = *m_engine;
    profile.set_value(profile_pgs, L"fast insert", profile_flag(e.fast_insert));
    profile.set_value(profile_pgs, L"unlogged tables", profile_flag(e.unlogged));
    profile.set_value(profile_pgs, L"client encoding", client_encoding);
    profile.set_value(profile_pgs, L"use SSL", profile_flag(e.ssl_use));
    text(L"root certificate", e.ssl_rcert);
    text(L"revocation list", e.ssl_revoc);
    text(L"client certificate", e.ssl_ccert);
    text(L"client key", e.ssl_clkey);
    profile.set_value(profile_pgs, L"use authentication", profile_flag(e.ssl_auth));
    return true;
}

// ---------------------------------------------------------------------------
// The whole conversion

namespace {

// The wizard's settings as a fresh start of it has them: the built-in presets, then the
// remembered settings. A profile loaded into the wizard starts from these, so a setting it
// lacks is not the one an earlier profile or a page gave in this session (a schema typed
// before, which the profile's run would have converted into), and the pages give what a quick
// launch of the same profile gives. The log file is the caller's (it has been checked).
void take_fresh_start_settings(pelmora_convertor& c)
{
    c.query_list.clear();
    c.available_queries.clear();
    c.selected_tables.clear();
    c.selected_views.clear();
    c.set_source(std::wstring());
    c.set_destination(std::wstring());
    c.n_mode = udb_mode_overwrite_db;
    c.tab_def = false;
    c.skip_idx = false;
    c.mysql_host.clear();
    c.mysql_user.clear();
    c.mysql_password.clear();
    c.mysql_port = "3306";
    c.get_dump_options() = dump_options();
    c.pgs_host.clear();
    c.pgs_user.clear();
    c.pgs_password.clear();
    c.pgs_port = 0;
    c.pgs_schema = L"public";
    c.client_encoding = L"UTF8";
    pgs_engine& e = c.get_pgs_engine();
    e.unlogged = false;
    e.fast_insert = false;
    e.ssl_use = false;
    e.ssl_auth = false;
    e.ssl_rcert.clear();
    e.ssl_revoc.clear();
    e.ssl_ccert.clear();
    e.ssl_clkey.clear();
    c.b_direct = true;
    c.b_case_sens = false;
    c.pgs_db_mutator::clear();
    c.pgs_db_mutator::get_properties().clear();
    c.serialize(false);
}

}  // namespace

bool pelmora_convertor::load_profile(udb_profile& profile)
{
    // Nothing of a profile is taken that holds a line no program knows: a mistyped key
    // ("mdoe=3") would leave its setting as it was (mode 0 drops the destination database).
    if (const std::string unknown = profile_unknown_entry(profile); !unknown.empty())
        throw tk_exception("The profile cannot be used: " + unknown + ". Nothing of it was taken.", 1);
    if (!check_profile_values(profile))
        return false;
    // The log file first: one the profile cannot have (its folder is missing) refuses the
    // profile before any other setting is taken, as a refused value does.
    const bool has_logfile = profile.has_value(profile_generic, L"logfile");
    const std::string logfile = tk_unicode_to_ansi(profile.get_value(profile_generic, L"logfile"));
    if (!logfile.empty()) {
        tk_write_log(1, "Logfile=%s", logfile.c_str());
        const std::string kept = m_logfile;
        try {
            set_logfile(logfile);
        } catch (...) {
            m_logfile = kept;
            throw;
        }
    }
    if (m_form == convertor_form::wizard) {
        m_logfile.clear();
        take_fresh_start_settings(*this);
    }
    // "logfile=" with nothing after it: no log file, as the wizard saves an empty box.
    if (has_logfile)
        m_logfile = logfile;
    // A profile decides every switch that changes the result, whichever way it
    // is run. One written before it kept UNLOGGED and the client encoding was
    // made with logged tables and UTF8: the wizard must not take them from its
    // remembered settings instead. The console's options before --profile
    // keep theirs (their own defaults are the same).
    if (m_form == convertor_form::wizard) {
        get_pgs_engine().unlogged = false;
        client_encoding = L"UTF8";
    }
    if (!udb_converter::load_profile(profile))
        return false;
    // The wizard writes the section of its selection also when none was made (a run of views
    // alone) and converts no table then: nor does any other way of running the profile. A
    // profile without the section converts every table, in the wizard as in the console (a
    // quick launch of one converted none and said the database was migrated).
    const auto& lines = profile.loaded_lines();
    const bool has_selection = std::any_of(lines.begin(), lines.end(), [](const udb_profile::loaded_line& line) {
        return line.what == udb_profile::loaded_line::kind::header && tk_equal_no_case(line.section, L"Selected Tables");
    });
    if (has_selection && profile.get_selected_tables().empty())
        all_tables_when_empty = false;
    else if (m_form == convertor_form::wizard)
        all_tables_when_empty = !has_selection;
    if (!mysql_converter_impl::load_profile(profile))
        return false;
    if (!pgs_converter_impl::load_profile(profile))
        return false;
    if (!pgs_db_mutator::load(profile))
        return false;
    read_flag(profile, profile_pgs, L"direct mode", b_direct);
    read_flag(profile, profile_generic, L"case_sens", b_case_sens);
    // The naming reads the engine's flag: a profile run without the
    // conversion settings page (quick launch, console) must fold names as the
    // same profile run through the pages does.
    get_pgs_engine().is_case_sens = b_case_sens;
    return true;
}

bool pelmora_convertor::store_profile(udb_profile& profile)
{
    if (!udb_converter::store_profile(profile))
        return false;
    if (!mysql_converter_impl::store_profile(profile))
        return false;
    if (!pgs_converter_impl::store_profile(profile))
        return false;
    profile.set_value(profile_generic, L"case_sens", profile_flag(get_pgs_engine().is_case_sens));
    profile.set_value(profile_pgs, L"direct mode", profile_flag(b_direct));
    return true;
}

bool pelmora_convertor::load_profile_file(const std::wstring& path, std::string* why)
{
    udb_profile profile;
    if (!profile.load(path)) {
        if (why)
            *why = profile.load_error();
        return false;
    }
    if (load_profile(profile))
        return true;
    if (why)
        *why = "its [" + tk_unicode_to_utf8(udb_profile::type_mappings_name) +
               "] section holds a line the program does not understand";
    return false;
}

namespace {

bool has_line_break(const std::wstring& text)
{
    return text.find_first_of(L"\r\n") != std::wstring::npos;
}

// What of the profile holds a line break, which its line cannot keep (the rest of the text
// would be read as a line of its own: another name, or a line no program understands), or ""
// when nothing does. A setting is named by its key only: its value may be a password.
std::wstring line_break_in(const udb_profile& profile)
{
    for (const auto& [section, pairs] : profile.get_sections()) {
        const bool list = known_section(section) && known_section(section)->is_list;
        for (const auto& [key, value] : pairs)
            if (has_line_break(key) || has_line_break(value))
                return list ? L"the name '" + tk_utf8_to_unicode(shown(key)) + L"' in [" + section + L"]"
                            : L"the setting '" + key + L"' in [" + section + L"]";
    }
    for (const auto& [list, lines] : profile.get_lists())
        for (const std::wstring& line : lines)
            if (has_line_break(line))
                return L"the line '" + tk_utf8_to_unicode(shown(line)) + L"' in [" + list + L"]";
    return std::wstring();
}

// The setting whose value ends in a blank, or "" when none does: a profile reads a value
// without the blanks that end its line, so a password "pw " would come back as "pw" and a
// destination "shop " as the database "shop". Named by its key only: its value may be a password.
std::wstring blank_end_in(const udb_profile& profile)
{
    for (const auto& [section, pairs] : profile.get_sections()) {
        if (known_section(section) && known_section(section)->is_list)
            continue;  // names and definitions: no MySQL name ends in a blank
        for (const auto& [key, value] : pairs)
            if (!value.empty() && value.back() == L' ')
                return L"the setting '" + key + L"' in [" + section + L"]";
    }
    return std::wstring();
}

// The first query whose name its line cannot keep, said as the refusal says it, or "": a query
// stands as name=query, and is read back as the name up to the first '=' without the blanks at
// its ends (a query "a=b" would come back as the query "a" running "b=SELECT ...", a query
// " q" as "q").
std::wstring query_name_problem_in(const udb_profile& profile)
{
    for (const wchar_t* list : {L"Available Queries", L"Selected Tables"}) {
        const auto section = profile.get_sections().find(list);
        if (section == profile.get_sections().end())
            continue;
        for (const auto& [name, sql] : section->second) {
            if (sql.empty())
                continue;  // a table: its name alone
            const std::wstring shown_name = L"the query name '" + tk_utf8_to_unicode(shown(name)) + L"'";
            if (name.find(L'=') != std::wstring::npos)
                return shown_name + L" holds a '=', which a profile cannot keep in a query's name (it reads the "
                                    L"name up to the first '='): rename the query";
            if (name.front() == L' ' || name.back() == L' ')
                return shown_name + L" begins or ends with a blank, which a profile cannot keep (it reads the "
                                    L"name without them): rename the query";
        }
    }
    return std::wstring();
}

}  // namespace

bool pelmora_convertor::store_profile_file(const std::wstring& path)
{
    udb_profile profile;
    if (!store_profile(profile))
        return false;
    if (!pgs_db_mutator::store(profile))
        return false;
    if (const std::wstring broken = line_break_in(profile); !broken.empty())
        throw tk_exception(L"The settings cannot be saved as a profile: " + broken +
                               L" holds a line break, which a profile cannot keep. Nothing was saved.",
                           1);
    if (const std::wstring blank = blank_end_in(profile); !blank.empty())
        throw tk_exception(L"The settings cannot be saved as a profile: " + blank +
                               L" ends in a blank, which a profile cannot keep (it reads a value without the "
                               L"blanks that end its line). Nothing was saved.",
                           1);
    if (const std::wstring problem = query_name_problem_in(profile); !problem.empty())
        throw tk_exception(L"The settings cannot be saved as a profile: " + problem + L". Nothing was saved.", 1);
    return profile.store(path);
}
