#include "console/console_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TK/tk_exception.h"
#include "TK/tk_file_names.h"
#include "TK/tk_list_file.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "console/console_frontend.h"
#include "driver/error_handler.h"
#include "UDB/udb_profile.h"
#include "driver/pelmora_convertor.h"
#include "driver/profile_sections.h"
#include "pg_target/pgs_encoding.h"
#include "pg_target/pgs_engine.h"

const cmd_line_option console_options[console_option_count + 1] = {
    {opt_case_sens, "--case_sens"},
    {opt_dest, "--dest="},
    {opt_dump, "--dump"},
    {opt_fast_insert, "--fast_insert"},
    {opt_help, "--help"},
    {opt_logfile, "--logfile="},
    {opt_mode, "--mode="},
    {opt_myport, "--myport="},
    {opt_mysqlh, "--mysqlh="},
    {opt_mysqlu, "--mysqlu="},
    {opt_mysqlp, "--mysqlp="},
    {opt_pgport, "--pgport="},
    {opt_posgsh, "--posgsh="},
    {opt_posgsu, "--posgsu="},
    {opt_posgsp, "--posgsp="},
    {opt_profile, "--profile="},
    {opt_schema, "--schema="},
    {opt_silent, "--silent"},
    {opt_skip_idx, "--skip_idx"},
    {opt_src, "--src="},
    {opt_ssl_root_cert, "--ssl_root_cert="},
    {opt_ssl_revoc_list, "--ssl_revoc_list="},
    {opt_tab_def, "--tab_def"},
    {opt_tab_file, "--tab_file="},
    {opt_unlogged, "--unlogged"},
    {opt_views, "--views"},
    // Listed by the usage text, so users rely on it.
    {opt_encoding, "--encoding="},
    {0, ""},
};

const char* const console_usage_text = R"usage(QUINDREL v6.3
Usage: QUINDREL.EXE OPTIONS

   --case_sens    make names case sensitive (default is off)
   --dest=...     PostgreSQL database name or script file
   --dump         convert MySQL data into PostgreSQL script file
   --encoding=... PostgreSQL encoding (see 'Command Line' article of
                  the product documentation for list of possible values)
   --fast_insert  use COPY-statements to write data in PostgreSQL database
                  (faster than INSERT, it is supported starting from v9.5)
   --help         display this help message and exit
   --logfile=...  path to the file where execution trace will be written
   --mode=...     how to process an existing PostgreSQL database
                  (0 - overwrite the entire database, 1 - overwrite
                  existing tables only, 2 - skip existing tables,
                  3 - merge, 4 - synchronize); tables load parents
                  first; with --dump the script keeps the mode where
                  it is loaded (psql 10 or later): in modes 2, 3 and 4
                  it drops no table; mode 1 leaves a table
                  that other objects depend on as it is and reports it
   --myport=...   MySQL port
   --mysqlh=...   MySQL server IP address or network name
   --mysqlu=...   MySQL user name
   --mysqlp=...   MySQL user password
   --pgport=...   PostgreSQL port
   --posgsh=...   PostgreSQL server IP address or network name
   --posgsu=...   PostgreSQL user name
   --posgsp=...   PostgreSQL user password
   --profile=...  path to the file to load conversion settings from
                  (options given on the command line win over it)
   --schema=...   PostgreSQL schema ('public' by default)
   --silent       disable progress output (errors, the summary of what
                  was left out and fatal messages are still shown)
   --skip_idx     skip converting indexes
   --src=...      MySQL database name
   --ssl_root_cert=... path to SSL certificate authority (CA) certificate
   --ssl_revoc_list=... path to SSL certificate revocation list (CRL)
   --tab_def      convert table definitions only
   --tab_file=... file containing the list of tables to convert
                  (one table name per line; blanks at the ends of a
                  line are dropped unless the source has the name
                  with them)
   --unlogged     create PostgreSQL tables unlogged
   --views        convert MySQL views into PostgreSQL

NOTES:
   1) You can omit 'posgsh' or 'mysqlh' to connect local database server.
   2) It is necessary to specify 'myport' parameter only if it differs from
      the default MySQL port 3306.
   3) It is necessary to specify 'pgport' parameter only if it differs from
      the default PostgreSQL port 5432.
   4) If you omit 'tab_file' parameter, all database tables will be converted.
   5) If you omit 'mode' parameter, default mode 'overwrite the entire
      database' will be used.
   6) Command line parameters that contain spaces must be enclosed in quotes
      (for example --dest="my database")
   7) The first line of a run names the destination and the mode it uses.

EXIT STATUS:
   0    everything was converted (also for --help)
   1    the conversion ran to its end but left something out (rows,
        tables, indexes, foreign keys or views); a summary line on
        standard error says how many of each
   255  the conversion could not start or was ended (a usage error, a
        profile, table list or log file that cannot be used, a name
        longer than PostgreSQL keeps, a failed connection, a lost
        server connection))usage";

namespace {

constexpr const char* missing_tab_file_text =
    "Table names file does not exist.\nPlease verify the correct path/name was given.";

// The connection texts the command line gave, stored at the end of the walk:
// each one given wins over a profile's; one not given keeps the profile's, or
// takes its default when no profile was loaded.
struct connection_options {
    std::optional<std::string> mysql_port;
    std::optional<std::string> mysql_host;
    std::optional<std::string> mysql_user;
    std::optional<std::string> mysql_password;
    std::optional<std::string> pg_port;
    std::optional<std::string> pg_host;
    std::optional<std::string> pg_user;
    std::optional<std::string> pg_password;
};

// No table list holds more: a table name takes at most 256 bytes.
constexpr std::size_t max_tab_file_bytes = 64 * 1024 * 1024;

const char* const mode_names[] = {"overwrite the entire database", "overwrite existing tables",
                                  "skip existing tables", "merge", "synchronize"};

// Loads one profile into the conversion object. The options the command line
// gives are applied after every profile; a profile's log file is not even
// opened when the command line names its own.
void load_profile_option(const char* value, bool command_line_logfile)
{
    const std::wstring path = tk_ansi_to_unicode(value);
    tk_write_wlog(1, L"parse_cmd_line - got profile %s", path.c_str());
    udb_profile profile;
    // A missing profile raises its own error.
    if (!profile.load(path))
        exit_with_message("The profile '" + tk_visible_text(std::string_view(value)) +
                          "' cannot be loaded: " + profile.load_error() + ". Nothing was converted.");
    if (command_line_logfile)
        profile.remove_value(profile_generic, L"logfile");
    if (!pelmora_convertor::get_instance()->load_profile(profile))
        exit_with_message("The profile '" + tk_visible_text(std::string_view(value)) +
                          "' cannot be loaded. Nothing was converted.");
}

const char* option_prefix(int id)
{
    for (const cmd_line_option* entry = console_options; entry->prefix[0] != '\0'; ++entry)
        if (entry->id == id)
            return entry->prefix;
    return "";
}

// An option that takes no value: its prefix does not end in '='.
bool is_switch(int id)
{
    const std::string_view prefix = option_prefix(id);
    return !prefix.empty() && prefix.back() != '=';
}

// Passwords stay out of the trace log.
bool is_password_argument(const char* argument)
{
    return std::strncmp(argument, "--mysqlp=", 9) == 0 || std::strncmp(argument, "--posgsp=", 9) == 0;
}

// An argument as the trace log may show it: a password option's value, and the password
// of a connection URI or string given to another option (--dest=), hidden.
std::string loggable_argument(const char* argument)
{
    if (is_password_argument(argument))
        return std::string(argument, 9) + "***";
    return without_password(argument);
}

bool starts_with_no_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && tk_equal_no_case(text.substr(0, prefix.size()), prefix);
}

bool is_connection_uri(std::string_view text)
{
    return starts_with_no_case(text, "postgresql://") || starts_with_no_case(text, "postgres://");
}

// Whether the text is (or holds) a key=value connection string: a word of it begins with
// one of the client library's connection keywords and '='.
bool is_connection_string(std::string_view text)
{
    static constexpr std::string_view keywords[] = {"host",    "hostaddr", "port",    "dbname",         "user",
                                                    "password", "passfile", "sslmode", "connect_timeout", "service"};
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        const std::string_view word = text.substr(at, end - at);
        const std::size_t eq = word.find('=');
        if (eq != std::string_view::npos) {
            std::string_view key = word.substr(0, eq);
            for (std::string_view keyword : keywords)
                if (tk_equal_no_case(key, keyword))
                    return true;
        }
        at = end;
    }
    return false;
}

// The option given more than once, or "" when none was: which value was meant cannot be
// told (--mode=3 --mode=0 would drop the database), so none is taken.
std::string option_given_twice(int argc, char* const* argv)
{
    std::vector<int> seen;
    ansi_cmd_line cursor(argc, argv, console_options);
    for (; cursor.has_more(); cursor.next()) {
        const int id = cursor.get_current_id();
        const std::string_view prefix = id >= 0 ? option_prefix(id) : "";
        if (!prefix.ends_with('='))
            continue;  // a switch given twice asks for the same thing twice
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            return std::string(prefix.substr(0, prefix.size() - 1));
        seen.push_back(id);
    }
    return std::string();
}

// What the error says of an argument no option matched: the option's name
// without its value, so a mistyped password option does not show the password;
// a bare word (perhaps a value that lost its option) is not repeated at all.
std::string unknown_argument_text(std::string_view argument)
{
    if (!argument.starts_with("-"))
        return "unexpected argument (not an option)";
    return "unknown option " + tk_visible_text(argument.substr(0, argument.find('=')));
}

// The path a name leads to once its symbolic links are followed, also where the
// last one points at a file that does not exist yet (a log file linked to the script
// the run is about to write). Empty when it cannot be told.
std::filesystem::path followed_path(const std::string& name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(name, ec);
    if (ec) return {};
    for (int hops = 0; hops < 40; ++hops) {
        const fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
        if (ec) return {};
        p = parent / p.filename();
        if (!fs::is_symlink(p, ec)) break;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) return {};
        p = target.is_absolute() ? target : parent / target;
    }
    return fs::weakly_canonical(p, ec);
}

// Whether two paths name one file: the same file when both exist, else the
// same full path, symbolic links followed.
bool names_same_file(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (tk_file_name(a).get_full_path() == tk_file_name(b).get_full_path()) return true;
    const std::filesystem::path fa = followed_path(a), fb = followed_path(b);
    return !fa.empty() && fa == fb;
}

// Opening a named pipe for writing waits until some program reads it, and a
// stop signal does not end that wait: a pipe without a reader is refused.
bool log_file_can_be_opened(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISFIFO(st.st_mode))
        return true;
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENXIO;
    ::close(fd);
    return true;
}

}  // namespace

std::string without_password(std::string_view text)
{
    std::string out(text);
    // scheme://user:password@host...: the text between the user's ':' and the '@' (the
    // last one: a password typed with a '/' or an '@' in it is hidden whole).
    if (const std::size_t scheme = out.find("://"); scheme != std::string::npos) {
        const std::size_t colon = out.find(':', scheme + 3);
        const std::size_t at = out.rfind('@');
        if (colon != std::string::npos && at != std::string::npos && colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
    }
    // password=... of a connection string or of a URI's parameters, quoted or not.
    for (std::size_t from = 0;;) {
        std::size_t key = std::string::npos;
        for (std::size_t i = from; i + 9 <= out.size(); ++i)
            if ((out[i] | 0x20) == 'p' && tk_equal_no_case(std::string_view(out).substr(i, 8), "password") &&
                (i == 0 || !std::isalnum(static_cast<unsigned char>(out[i - 1])))) {
                std::size_t eq = i + 8;
                while (eq < out.size() && out[eq] == ' ')
                    ++eq;
                if (eq < out.size() && out[eq] == '=') {
                    key = eq + 1;
                    break;
                }
            }
        if (key == std::string::npos)
            break;
        std::size_t begin = key;
        while (begin < out.size() && out[begin] == ' ')
            ++begin;
        std::size_t end = begin;
        if (end < out.size() && out[end] == '\'') {
            // Up to the closing quote: a backslash escapes the next character, and a doubled
            // quote is taken as one too, so no part of the password is left behind.
            for (++end; end < out.size(); ++end) {
                if (out[end] == '\\')
                    ++end;
                else if (out[end] == '\'' && (end + 1 >= out.size() || out[end + 1] != '\''))
                    break;
                else if (out[end] == '\'')
                    ++end;
            }
            end = std::min(end + 1, out.size());
        } else {
            while (end < out.size() && out[end] != ' ' && out[end] != '&')
                ++end;
        }
        out.replace(begin, end - begin, "***");
        from = begin + 3;
    }
    return out;
}

std::string destination_problem(const std::string& dest, bool script)
{
    const std::string shown = "'" + tk_visible_text(std::string_view(without_password(dest))) + "'";
    constexpr const char* use_options =
        "give the database name alone with --dest=, and the server, its port, the user and the password with "
        "--posgsh=, --pgport=, --posgsu= and --posgsp=.";
    if (is_connection_uri(dest))
        return "The destination " + shown + " is a connection URI, not a database name: " + use_options;
    if (is_connection_string(dest))
        return "The destination " + shown + " is a connection string, not a database name: " + use_options;
    if (script)
        return std::string();
    const std::string_view name(dest);
    if (name.size() >= 4 && tk_equal_no_case(name.substr(name.size() - 4), ".sql"))
        return "The destination " + shown +
               " is the name of a script file, not of a database: add --dump to write a script file, or give "
               "the database name.";
    if (const std::size_t at = name.find_first_of("/:@"); at != std::string_view::npos)
        return "The destination " + shown + " holds a '" + name[at] +
               "', which a database name hardly ever does: give the database name alone with --dest= (the "
               "server with --posgsh=), or add --dump to write a script file of that name.";
    return std::string();
}

bool parse_mode_value(const char* text, int& mode)
{
    if (!text || text[0] < '0' || text[0] > '4' || text[1] != '\0')
        return false;
    mode = text[0] - '0';
    return true;
}

int parse_pg_port(const std::string& text)
{
    if (text.empty())
        return 0;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw tk_exception("Invalid port number", 1);
        value = value * 10 + (c - '0');
        if (value > 65535)
            throw tk_exception("Invalid port number", 1);
    }
    if (value == 0)
        throw tk_exception("Invalid port number", 1);
    return static_cast<int>(value);
}

std::wstring find_client_encoding(const std::string& name)
{
    return pgs_find_offered_encoding(tk_ansi_to_unicode(name));
}

std::vector<std::wstring> read_tab_file(const std::string& path)
{
    tk_write_log(1, "process_tab_file(%s)", path.c_str());
    // Read whole only when it is a regular file of a size a table list can
    // have: a device or a huge file is refused before it is read.
    const tk_small_file file = tk_read_small_file(path, max_tab_file_bytes);
    if (file.status == tk_small_file_status::missing)
        exit_with_message(missing_tab_file_text);
    if (file.status != tk_small_file_status::ok)
        exit_with_message("Table names file cannot be read: " + path + ": " + file.reason());

    std::vector<std::wstring> names;
    bool first = true;
    std::string_view text = file.bytes;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view name = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A line may end in CR LF.
        if (!name.empty() && name.back() == '\r')
            name.remove_suffix(1);
        if (name.empty())
            continue;
        if (first) {
            first = false;
            // The byte-order mark only says the file is UTF-8, which is what
            // every line is read as anyway.
            if (name.starts_with("\xEF\xBB\xBF"))
                name.remove_prefix(3);
            if (name.empty())
                continue;
        }
        // No MySQL name ends in a space, so a line of spaces names no table:
        // it is a blank line, not a table to report missing.
        if (name.find_first_not_of(' ') == std::string_view::npos)
            continue;
        if (!tk_is_text_line(name))
            exit_with_message("Table names file is not a text file (it holds a zero byte, a control character or "
                              "bytes that are not UTF-8): " + path);
        names.push_back(tk_ansi_to_unicode(name));
    }
    // An empty list would mean every table of the source.
    if (names.empty())
        exit_with_message("Table names file lists no table: " + path);
    return names;
}

void process_tab_file(const std::string& path)
{
    std::vector<std::wstring> names = read_tab_file(path);
    pelmora_convertor& conv = *pelmora_convertor::get_instance();
    conv.selected_tables = std::move(names);
    // The list is the run's whole selection: a profile's tables and queries
    // are not converted beside it.
    conv.query_list.clear();
}

bool parse_cmd_line(int argc, char* const* argv)
{
    tk_write_log(2, "parse_cmd_line");
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        tk_write_log(1, "parameter #%d: %s", i, loggable_argument(argv[i]).c_str());

    pelmora_convertor& conv = *pelmora_convertor::get_instance();
    pgs_engine& engine = conv.get_pgs_engine();

    // First walk: --help, arguments no option matches, and the profiles. The
    // profiles are loaded before any other option is applied, so an option
    // given on the command line wins over a profile's setting whatever their
    // order; a profile fills what the command line does not give.
    std::vector<const char*> profiles;
    bool command_line_logfile = false;
    {
        const char* logfile = nullptr;
        const char* dest = nullptr;
        std::vector<const char*> tab_files;
        std::vector<const char*> ssl_files;
        bool dump = false;
        // A switch given a value ("--dump=no", "--case_sens=0") would still turn
        // it on: the run would do the opposite of what was asked.
        std::string given_switch_value;
        std::string empty_value;  // the first option of those that need a value given none
        ansi_cmd_line cursor(argc, argv, console_options);
        while (cursor.has_more()) {
            if (given_switch_value.empty() && is_switch(cursor.get_current_id()) &&
                cursor.get_current_value()[0] == '=')
                given_switch_value = option_prefix(cursor.get_current_id());
            switch (cursor.get_current_id()) {
            case opt_help:
                if (!given_switch_value.empty())
                    break;
                // Asked for: the usage goes to standard output and is a success.
                console_write_out(std::string(console_usage_text) + "\n");
                throw console_exit{0};
            case opt_profile:
                profiles.push_back(cursor.get_current_value());
                break;
            case opt_tab_file:
                tab_files.push_back(cursor.get_current_value());
                break;
            case opt_ssl_root_cert:
            case opt_ssl_revoc_list:
                // An empty name (an unset shell variable) would turn SSL on with no file.
                if (*cursor.get_current_value() == '\0' && empty_value.empty())
                    empty_value = option_prefix(cursor.get_current_id());
                ssl_files.push_back(cursor.get_current_value());
                break;
            case opt_myport:
                // Empty would fall back to 3306: perhaps another server than the one meant.
                if (*cursor.get_current_value() == '\0' && empty_value.empty())
                    empty_value = option_prefix(cursor.get_current_id());
                break;
            case opt_logfile:
                command_line_logfile = true;
                logfile = cursor.get_current_value();
                break;
            case opt_dest:
                dest = cursor.get_current_value();
                break;
            case opt_dump:
                dump = true;
                break;
            default:
                break;
            }
            cursor.next();
        }
        if (!given_switch_value.empty())
            exit_with_message("option " + tk_visible_text(std::string_view(given_switch_value)) +
                              " takes no value: give it alone to turn it on\n" +
                              console_usage_text);
        if (cursor.get_unrecognised_count() != 0) {
            for (const char* argument : cursor.get_unrecognised())
                tk_write_log(2, "Unrecognised parameter: %s", is_password_argument(argument) ? "***" : argument);
            exit_with_message(unknown_argument_text(cursor.get_unrecognised().front()) + "\n" + console_usage_text);
        }
        if (const std::string twice = option_given_twice(argc, argv); !twice.empty())
            exit_with_message("option " + twice + " is given more than once: give it once. Nothing was converted.");
        if (empty_value == option_prefix(opt_myport))
            exit_with_message("No port given after --myport=: give the MySQL server's port, or leave the option out "
                              "for 3306. Nothing was converted.");
        if (!empty_value.empty())
            exit_with_message("No file named after " + empty_value + ": give the file's name. Nothing was converted.");
        // A profile fills what the command line does not give: its log file, its
        // destination and its direct flag are checked as if given here. A profile that
        // cannot be read is refused when it is loaded below.
        std::string profile_logfile, profile_dest;
        std::optional<bool> profile_dump;
        for (const char* path : profiles) {
            udb_profile profile;
            if (!profile.load(tk_ansi_to_unicode(path)))
                continue;
            if (std::wstring v = profile.get_value(profile_generic, L"logfile"); !v.empty())
                profile_logfile = tk_unicode_to_ansi(v);
            if (std::wstring v = profile.get_value(profile_generic, L"dest"); !v.empty())
                profile_dest = tk_unicode_to_ansi(v);
            if (std::wstring v = profile.get_value(profile_pgs, L"direct mode"); !v.empty())
                profile_dump = !profile_is_on(v);
        }
        if (!logfile && !profile_logfile.empty())
            logfile = profile_logfile.c_str();
        if (!dest && !profile_dest.empty())
            dest = profile_dest.c_str();
        if (!dump && profile_dump)
            dump = *profile_dump;
        // A destination that cannot be what it is taken for is refused before the
        // profiles are loaded or anything is opened (a connection URI would otherwise
        // be shown, password and all, on the first line and in the log).
        if (dest)
            if (const std::string problem = destination_problem(dest, dump); !problem.empty())
                exit_with_message(problem + " Nothing was converted.");
        // Checked before the log file is opened (which empties it): the log
        // would overwrite the script, or an earlier script would be lost.
        if (dump && logfile && dest && *logfile && *dest && names_same_file(logfile, dest))
            exit_with_message("The log file '" + tk_visible_text(std::string_view(logfile)) +
                              "' is the script file: give the log another name. Nothing was converted.");
        // Nor may the log or the script take the place of a file the run reads: the
        // profile or the table list would be lost.
        const auto refuse_over_input = [](const char* output, const char* what, const char* input,
                                          const char* read_as) {
            if (output && input && *output && *input && names_same_file(output, input))
                exit_with_message(std::string("The ") + what + " '" + tk_visible_text(std::string_view(output)) +
                                  "' is the " + read_as + ": give the " + (what[0] == 'l' ? "log" : "script") +
                                  " another name. Nothing was converted.");
        };
        for (const char* input : profiles) {
            refuse_over_input(logfile, "log file", input, "profile");
            if (dump) refuse_over_input(dest, "script file", input, "profile");
        }
        for (const char* input : tab_files) {
            refuse_over_input(logfile, "log file", input, "table list");
            if (dump) refuse_over_input(dest, "script file", input, "table list");
        }
        for (const char* input : ssl_files) {
            refuse_over_input(logfile, "log file", input, "SSL file");
            if (dump) refuse_over_input(dest, "script file", input, "SSL file");
        }
    }
    for (const char* profile : profiles)
        load_profile_option(profile, command_line_logfile);
    const bool profile_loaded = !profiles.empty();

    connection_options conn;
    ansi_cmd_line cursor(argc, argv, console_options);
    while (cursor.has_more()) {
        const char* value = cursor.get_current_value();
        switch (cursor.get_current_id()) {
        case opt_case_sens:
            tk_write_log(1, "parse_cmd_line - case_sens is ON");
            conv.b_case_sens = true;
            engine.is_case_sens = true;
            break;
        case opt_dest:
            conv.set_destination(tk_ansi_to_unicode(value));
            tk_write_wlog(2, L"\tgot dest %s", conv.get_destination().c_str());
            break;
        case opt_dump:
            tk_write_log(2, "\tconvert into dump files");
            conv.b_direct = false;
            break;
        case opt_fast_insert:
            tk_write_log(2, "\tfast_insert is ON");
            engine.fast_insert = true;
            break;
        case opt_logfile:
            tk_write_log(1, "parse_cmd_line - got logfile %s", value);
            if (*value == '\0')
                exit_with_message("No log file named after --logfile=: give the file's name. Nothing was converted.");
            if (!log_file_can_be_opened(value))
                exit_with_message("The log file '" + tk_visible_text(std::string_view(value)) +
                                  "' is a pipe that no program reads. Nothing was converted.");
            conv.set_logfile(value);
            break;
        case opt_mode: {
            int mode = 0;
            const bool valid = parse_mode_value(value, mode);
            tk_write_log(2, "\tgot mode %d", valid ? mode : std::atoi(value));
            if (!valid)
                exit_with_message("Invalid merge/overwrite mode");
            conv.set_mode(mode);
            break;
        }
        case opt_myport:
            // Checked as strictly as --pgport: "3306abc" would connect to 3306.
            if (*value != '\0') {
                try {
                    parse_pg_port(value);
                } catch (const tk_exception&) {
                    throw tk_exception("Invalid port number '" + tk_visible_text(std::string_view(value)) +
                                           "' given for MySQL (--myport)",
                                       1);
                }
            }
            conn.mysql_port = value;
            break;
        case opt_mysqlh:
            conn.mysql_host = value;
            break;
        case opt_mysqlu:
            conn.mysql_user = value;
            break;
        case opt_mysqlp:
            conn.mysql_password = value;
            break;
        case opt_pgport:
            conn.pg_port = value;
            break;
        case opt_posgsh:
            conn.pg_host = value;
            break;
        case opt_posgsu:
            conn.pg_user = value;
            break;
        case opt_posgsp:
            conn.pg_password = value;
            break;
        case opt_schema: {
            const std::wstring schema = tk_ansi_to_unicode(value);
            tk_write_wlog(2, L"parse_cmd_line - got schema: %s", schema.c_str());
            // Table names are carried as schema.table and split at the first
            // '.': a schema name holding one would put the tables elsewhere.
            // An empty name (an unset shell variable) would put the tables into
            // 'public', where mode 1 overwrites tables of that name.
            if (schema.empty())
                exit_with_message("Invalid schema name '': give a schema name after --schema= (without the "
                                  "option the tables go into 'public')");
            if (schema.find(L'.') != std::wstring::npos)
                exit_with_message("Invalid schema name '" + tk_visible_text(std::string_view(value)) +
                                  "': a schema name is one name and cannot hold a '.'");
            conv.set_pgs_schema(schema);
            break;
        }
        case opt_silent:
            // Only the progress is hidden: what went wrong is still shown.
            tk_write_log(1, "parse_cmd_line - silent mode is ON");
            conv.set_silent(true);
            break;
        case opt_skip_idx:
            tk_write_log(2, "\tskip converting indexes");
            conv.skip_idx = true;
            break;
        case opt_src:
            conv.set_source(tk_ansi_to_unicode(value));
            tk_write_wlog(2, L"\tparse_cmd_line - got src %s", conv.get_source().c_str());
            break;
        case opt_ssl_root_cert:
            engine.ssl_rcert = tk_ansi_to_unicode(value);
            tk_write_wlog(2, L"\tparse_cmd_line - got CA cert %s", engine.ssl_rcert.c_str());
            engine.ssl_use = true;
            break;
        case opt_ssl_revoc_list:
            engine.ssl_revoc = tk_ansi_to_unicode(value);
            tk_write_wlog(2, L"\tparse_cmd_line - got revoc list %s", engine.ssl_revoc.c_str());
            engine.ssl_use = true;
            break;
        case opt_tab_def:
            tk_write_log(2, "\tconvert table definitions only");
            conv.tab_def = true;
            break;
        case opt_tab_file:
            tk_write_log(2, "\tparse_cmd_line - got tab_file %s", value);
            process_tab_file(value);
            break;
        case opt_unlogged:
            tk_write_log(2, "\tunlogged is ON");
            engine.unlogged = true;
            break;
        case opt_views:
            tk_write_log(2, "\tcovnerting views is ON");
            conv.convert_views = true;
            break;
        case opt_encoding: {
            tk_write_log(2, "\tgot client encoding %s", value);
            std::wstring encoding = find_client_encoding(value);
            if (encoding.empty())
                exit_with_message("Unknown PostgreSQL encoding '" + tk_visible_text(std::string_view(value)) + "'");
            // A script is written in this encoding; the live connection keeps
            // UTF-8 (exact) and refuses the rows this encoding cannot hold.
            conv.client_encoding = std::move(encoding);
            break;
        }
        default:
            break;  // --help, --profile and the unrecognised: the first walk's
        }
        cursor.next();
    }

    if (conv.get_source().empty())
        exit_with_message("You should enter source MySQL database name");
    if (conv.get_destination().empty())
        exit_with_message("You should enter destination PostgreSQL database name");
    // The server would cut a longer name: the run would then drop, fill or
    // merge into a database or schema of another name.
    if (conv.b_direct)
        pgs_engine::check_name_fits("database", conv.get_destination());
    pgs_engine::check_name_fits("schema", conv.pgs_schema);

    // Each connection setting given on the command line wins; one not given
    // keeps the profile's, or takes its default without a profile.
    auto pick = [&](const std::optional<std::string>& given, const std::string& loaded, const char* preset) {
        return given ? *given : profile_loaded ? loaded : std::string(preset);
    };
    if (conn.pg_port || !profile_loaded) {
        try {
            conv.pgs_port = parse_pg_port(conn.pg_port.value_or("5432"));
        } catch (const tk_exception&) {
            // Named, as the error comes before any connection says which one.
            throw tk_exception("Invalid port number '" + tk_visible_text(std::string_view(*conn.pg_port)) +
                                   "' given for PostgreSQL (--pgport)",
                               1);
        }
    }
    conv.pgs_host = pick(conn.pg_host, conv.pgs_host, "");
    conv.pgs_user = pick(conn.pg_user, conv.pgs_user, "");
    conv.pgs_password = pick(conn.pg_password, conv.pgs_password, "");
    conv.store_mysql_settings(pick(conn.mysql_host, conv.mysql_host, ""), pick(conn.mysql_user, conv.mysql_user, ""),
                              pick(conn.mysql_password, conv.mysql_password, ""),
                              pick(conn.mysql_port, conv.mysql_port, "3306"));
    return true;
}

std::string console_run_line()
{
    const pelmora_convertor& conv = *pelmora_convertor::get_instance();
    const int mode = conv.n_mode >= 0 && conv.n_mode <= 4 ? conv.n_mode : 0;
    const std::string destination = tk_unicode_to_utf8(conv.get_destination());
    return std::string("Destination: ") + (conv.b_direct ? "PostgreSQL database '" : "script file '") +
           destination + "' (mode " + std::to_string(mode) + ": " + mode_names[mode] + ")";
}

void announce_run()
{
    const std::string line = console_run_line();
    // The trace log's first line: a log file that cannot be written is found
    // here, before anything is connected or touched.
    tk_write_log(3, "%s", line.c_str());
    if (const std::string failure = console_log_failure(); !failure.empty())
        exit_with_message(failure + ". Nothing was converted.");
    if (!console_is_silent())
        console_write_out(console_fitted_text(tk_visible_text(line)) + "\n");
}

std::string console_log_failure()
{
    const tk_logger* logger = tk_logger::try_instance();
    if (!logger)
        return std::string();
    const std::string failure = logger->get_write_error();
    return failure.empty() ? failure : "The log file cannot be written: " + failure;
}
