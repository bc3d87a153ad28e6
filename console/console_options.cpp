#include "console/console_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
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

// No table list holds more: a table name takes at most 256 bytes.
constexpr std::size_t max_tab_file_bytes = 64 * 1024 * 1024;

const char* const mode_names[] = {"overwrite the entire database", "overwrite existing tables",
                                  "skip existing tables", "merge", "synchronize"};

// What a script does where it is loaded, by mode: it cannot know that database when it is
// written, and it never drops the database itself.
const char* const script_mode_texts[] = {
    "drops each table it makes, with what depends on it, and makes it again",
    "drops each table it makes, unless something it does not make again depends on it",
    "drops nothing and leaves the tables there as they are",
    "drops nothing and merges its rows into the tables there",
    "drops nothing and merges its rows into the tables there, updating rows of the same key"};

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

// What the first walk over the arguments learns, before any option is applied: the files the
// run reads and writes, and the first mistake of each kind.
struct first_walk {
    std::vector<const char*> profiles;
    std::vector<const char*> tab_files;
    std::vector<const char*> ssl_files;
    const char* logfile = nullptr;
    const char* dest = nullptr;
    bool dump = false;
    std::string profile_logfile;  // where a profile names the log file or the destination
    std::string profile_dest;
    std::string switch_given_value;       // the first switch given a value
    const char* empty_refusal = nullptr;  // why the first option given an empty value it needs is refused
};

// Where the second walk puts what the options say.
struct option_target {
    pelmora_convertor& conv;
    pgs_engine& engine;
    connection_options conn;
};

// One row of the option table: the option's prefix (a value option's ends in '='), the
// refusal of an empty value where an empty one would quietly mean something else, what the
// first walk notes of it, and where its value goes (after its own check) in the second walk.
struct option_row {
    console_option_id id;
    const char* prefix;
    const char* empty_refusal;
    void (*note)(first_walk&, const char* value);
    void (*apply)(option_target&, const char* value);
};

void apply_case_sens(option_target& t, const char*)
{
    tk_write_log(1, "parse_cmd_line - case_sens is ON");
    t.conv.b_case_sens = true;
    t.engine.is_case_sens = true;
}

void apply_dest(option_target& t, const char* value)
{
    t.conv.set_destination(tk_ansi_to_unicode(value));
    tk_write_wlog(2, L"\tgot dest %s", t.conv.get_destination().c_str());
}

void apply_dump(option_target& t, const char*)
{
    tk_write_log(2, "\tconvert into dump files");
    t.conv.b_direct = false;
}

void apply_fast_insert(option_target& t, const char*)
{
    tk_write_log(2, "\tfast_insert is ON");
    t.engine.fast_insert = true;
}

bool log_file_can_be_opened(const char* path);  // below

void apply_logfile(option_target& t, const char* value)
{
    tk_write_log(1, "parse_cmd_line - got logfile %s", value);
    if (*value == '\0')
        exit_with_message("No log file named after --logfile=: give the file's name. Nothing was converted.");
    if (!log_file_can_be_opened(value))
        exit_with_message("The log file '" + tk_visible_text(std::string_view(value)) +
                          "' is a pipe that no program reads. Nothing was converted.");
    t.conv.set_logfile(value);
}

void apply_mode(option_target& t, const char* value)
{
    int mode = 0;
    const bool valid = parse_mode_value(value, mode);
    tk_write_log(2, "\tgot mode %d", valid ? mode : std::atoi(value));
    if (!valid)
        exit_with_message("Invalid merge/overwrite mode");
    t.conv.set_mode(mode);
}

void apply_myport(option_target& t, const char* value)
{
    // Checked as strictly as --pgport: "3306abc" would connect to 3306.
    try {
        parse_pg_port(value);
    } catch (const tk_exception&) {
        throw tk_exception("Invalid port number '" + tk_visible_text(std::string_view(value)) +
                               "' given for MySQL (--myport)",
                           1);
    }
    t.conn.mysql_port = value;
}

void apply_schema(option_target& t, const char* value)
{
    const std::wstring schema = tk_ansi_to_unicode(value);
    tk_write_wlog(2, L"parse_cmd_line - got schema: %s", schema.c_str());
    // An empty name (an unset shell variable) would put the tables into
    // 'public', where mode 1 overwrites tables of that name.
    if (schema.empty())
        exit_with_message("Invalid schema name '': give a schema name after --schema= (without the "
                          "option the tables go into 'public')");
    if (const std::wstring problem = pgs_engine::schema_name_problem(schema); !problem.empty())
        exit_with_message(tk_unicode_to_utf8(problem));
    t.conv.set_pgs_schema(schema);
}

void apply_silent(option_target& t, const char*)
{
    // Only the progress is hidden: what went wrong is still shown.
    tk_write_log(1, "parse_cmd_line - silent mode is ON");
    t.conv.set_silent(true);
}

void apply_skip_idx(option_target& t, const char*)
{
    tk_write_log(2, "\tskip converting indexes");
    t.conv.skip_idx = true;
}

void apply_src(option_target& t, const char* value)
{
    t.conv.set_source(tk_ansi_to_unicode(value));
    tk_write_wlog(2, L"\tparse_cmd_line - got src %s", t.conv.get_source().c_str());
}

void apply_root_cert(option_target& t, const char* value)
{
    t.engine.ssl_rcert = tk_ansi_to_unicode(value);
    tk_write_wlog(2, L"\tparse_cmd_line - got CA cert %s", t.engine.ssl_rcert.c_str());
    t.engine.ssl_use = true;
}

void apply_revoc_list(option_target& t, const char* value)
{
    t.engine.ssl_revoc = tk_ansi_to_unicode(value);
    tk_write_wlog(2, L"\tparse_cmd_line - got revoc list %s", t.engine.ssl_revoc.c_str());
    t.engine.ssl_use = true;
}

void apply_tab_def(option_target& t, const char*)
{
    tk_write_log(2, "\tconvert table definitions only");
    t.conv.tab_def = true;
}

void apply_tab_file(option_target&, const char* value)
{
    tk_write_log(2, "\tparse_cmd_line - got tab_file %s", value);
    process_tab_file(value);
}

void apply_unlogged(option_target& t, const char*)
{
    tk_write_log(2, "\tunlogged is ON");
    t.engine.unlogged = true;
}

void apply_views(option_target& t, const char*)
{
    tk_write_log(2, "\tcovnerting views is ON");
    t.conv.convert_views = true;
}

void apply_encoding(option_target& t, const char* value)
{
    tk_write_log(2, "\tgot client encoding %s", value);
    std::wstring encoding = find_client_encoding(value);
    if (encoding.empty())
        exit_with_message("Unknown PostgreSQL encoding '" + tk_visible_text(std::string_view(value)) + "'");
    // A script is written in this encoding; the live connection keeps
    // UTF-8 (exact) and refuses the rows this encoding cannot hold.
    t.conv.client_encoding = std::move(encoding);
}

void note_dest(first_walk& w, const char* value) { w.dest = value; }
void note_dump(first_walk& w, const char*) { w.dump = true; }
void note_logfile(first_walk& w, const char* value) { w.logfile = value; }
void note_profile(first_walk& w, const char* value) { w.profiles.push_back(value); }
void note_tab_file(first_walk& w, const char* value) { w.tab_files.push_back(value); }
void note_ssl_file(first_walk& w, const char* value) { w.ssl_files.push_back(value); }

// An empty value would fall back to the default port (perhaps another server than the one
// meant), or turn SSL on without the file (an unset shell variable).
constexpr const char* no_mysql_port =
    "No port given after --myport=: give the MySQL server's port, or leave the option out for 3306. Nothing was "
    "converted.";
constexpr const char* no_pg_port =
    "No port given after --pgport=: give the PostgreSQL server's port, or leave the option out for 5432. Nothing "
    "was converted.";
constexpr const char* no_root_cert =
    "No file named after --ssl_root_cert=: give the file's name. Nothing was converted.";
constexpr const char* no_revoc_list =
    "No file named after --ssl_revoc_list=: give the file's name. Nothing was converted.";

// The option table, one row per id in id order. --help and --profile act in the first walk;
// the connection texts are stored once every option is known.
constexpr option_row option_rows[] = {
    {opt_case_sens, "--case_sens", nullptr, nullptr, apply_case_sens},
    {opt_dest, "--dest=", nullptr, note_dest, apply_dest},
    {opt_dump, "--dump", nullptr, note_dump, apply_dump},
    {opt_fast_insert, "--fast_insert", nullptr, nullptr, apply_fast_insert},
    {opt_help, "--help", nullptr, nullptr, nullptr},
    {opt_logfile, "--logfile=", nullptr, note_logfile, apply_logfile},
    {opt_mode, "--mode=", nullptr, nullptr, apply_mode},
    {opt_myport, "--myport=", no_mysql_port, nullptr, apply_myport},
    {opt_mysqlh, "--mysqlh=", nullptr, nullptr, [](option_target& t, const char* v) { t.conn.mysql_host = v; }},
    {opt_mysqlu, "--mysqlu=", nullptr, nullptr, [](option_target& t, const char* v) { t.conn.mysql_user = v; }},
    {opt_mysqlp, "--mysqlp=", nullptr, nullptr, [](option_target& t, const char* v) { t.conn.mysql_password = v; }},
    {opt_pgport, "--pgport=", no_pg_port, nullptr, [](option_target& t, const char* v) { t.conn.pg_port = v; }},
    {opt_posgsh, "--posgsh=", nullptr, nullptr, [](option_target& t, const char* v) { t.conn.pg_host = v; }},
    {opt_posgsu, "--posgsu=", nullptr, nullptr, [](option_target& t, const char* v) { t.conn.pg_user = v; }},
    {opt_posgsp, "--posgsp=", nullptr, nullptr, [](option_target& t, const char* v) { t.conn.pg_password = v; }},
    {opt_profile, "--profile=", nullptr, note_profile, nullptr},
    {opt_schema, "--schema=", nullptr, nullptr, apply_schema},
    {opt_silent, "--silent", nullptr, nullptr, apply_silent},
    {opt_skip_idx, "--skip_idx", nullptr, nullptr, apply_skip_idx},
    {opt_src, "--src=", nullptr, nullptr, apply_src},
    {opt_ssl_root_cert, "--ssl_root_cert=", no_root_cert, note_ssl_file, apply_root_cert},
    {opt_ssl_revoc_list, "--ssl_revoc_list=", no_revoc_list, note_ssl_file, apply_revoc_list},
    {opt_tab_def, "--tab_def", nullptr, nullptr, apply_tab_def},
    {opt_tab_file, "--tab_file=", nullptr, note_tab_file, apply_tab_file},
    {opt_unlogged, "--unlogged", nullptr, nullptr, apply_unlogged},
    {opt_views, "--views", nullptr, nullptr, apply_views},
    // Listed by the usage text, so users rely on it.
    {opt_encoding, "--encoding=", nullptr, nullptr, apply_encoding},
};
static_assert(std::size(option_rows) == console_option_count);

constexpr bool rows_in_id_order()
{
    for (std::size_t i = 0; i < std::size(option_rows); ++i)
        if (option_rows[i].id != static_cast<int>(i))
            return false;
    return true;
}
static_assert(rows_in_id_order(), "the option table is indexed by id");

template <std::size_t... I>
constexpr std::array<cmd_line_option, console_option_count + 1> cursor_table(std::index_sequence<I...>)
{
    return {{{option_rows[I].id, option_rows[I].prefix}..., {0, ""}}};
}

}  // namespace

const std::array<cmd_line_option, console_option_count + 1> console_options =
    cursor_table(std::make_index_sequence<console_option_count>());

namespace {

// An option that takes no value: its prefix does not end in '='.
bool is_switch(const option_row& row)
{
    return std::string_view(row.prefix).back() != '=';
}

// A value option's name: its prefix without the '='.
std::string_view value_option_name(const option_row& row)
{
    const std::string_view prefix = row.prefix;
    return prefix.substr(0, prefix.size() - 1);
}

// The option name an argument begins with ("--src" of "--src:x"): it never reaches into a
// value, so a mistyped password option does not show the password.
std::string_view leading_option_name(std::string_view argument)
{
    std::size_t end = 0;
    while (end < argument.size() &&
           (std::isalnum(static_cast<unsigned char>(argument[end])) || argument[end] == '-' || argument[end] == '_'))
        ++end;
    return argument.substr(0, end);
}

// The value option an argument names without its '=' ("--src sakila" as two arguments), or
// null.
const option_row* value_option_without_equals(std::string_view argument)
{
    const std::string_view name = leading_option_name(argument);
    for (const option_row& row : option_rows)
        if (!is_switch(row) && name == value_option_name(row))
            return &row;
    return nullptr;
}

// Whether the argument names a password option, with its value or (given as two arguments)
// without it.
// (--mysqlpass= too: a mistyped password option holds the password all the same).
bool is_password_option(std::string_view argument)
{
    const std::string_view name = leading_option_name(argument);
    return name.starts_with("--mysqlp") || name.starts_with("--posgsp");
}

// An argument as the trace log may show it: a password option's value, the argument after a
// password option given without '=' (the password itself), and the password of a connection
// URI or string given to another option (--dest=), hidden.
std::string loggable_argument(char* const* argv, int i)
{
    const std::string_view argument = argv[i];
    const std::string_view name = leading_option_name(argument);
    if (is_password_option(argument))
        return std::string(name) + (argument.size() > name.size() ? "=***" : "");
    const std::string_view before = i > 1 ? argv[i - 1] : "";
    if (is_password_option(before) && leading_option_name(before).size() == before.size())
        return "***";
    if (argument.size() > 2 && argument[0] == '-' && argument[1] != '-')
        return std::string(argument.substr(0, 2)) + "***";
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


// Loads one profile into the conversion object. The options the command line
// gives are applied after every profile; a profile's log file is not even
// opened when the command line names its own.
void load_profile_option(const char* value, bool command_line_logfile)
{
    const std::wstring path = tk_ansi_to_unicode(value);
    tk_write_wlog(1, L"parse_cmd_line - got profile %s", path.c_str());
    const std::string refused = "The profile '" + tk_visible_text(std::string_view(value)) + "' cannot be loaded";
    udb_profile profile;
    // A missing profile raises its own error.
    if (!profile.load(path))
        exit_with_message(refused + ": " + profile.load_error() + ". Nothing was converted.");
    // A key or section no program knows (a typo of "mode") would otherwise be passed over,
    // and the run would do what the profile meant to prevent.
    if (const std::string unknown = profile_unknown_entry(profile); !unknown.empty())
        exit_with_message(refused + ": " + unknown + ". Nothing was converted.");
    if (command_line_logfile)
        profile.remove_value(profile_generic, L"logfile");
    if (!pelmora_convertor::get_instance()->load_profile(profile))
        exit_with_message(refused + ": its [" + tk_unicode_to_utf8(udb_profile::type_mappings_name) +
                          "] section holds a line the program does not understand. Nothing was converted.");
}

// What the error says of an argument no option matched: the option's name
// without its value, so a mistyped password option does not show the password;
// a bare word (perhaps a value that lost its option) is not repeated at all.
std::string unknown_argument_text(std::string_view argument)
{
    if (!argument.starts_with("-"))
        return "unexpected argument (not an option)";
    if (const option_row* row = value_option_without_equals(argument))
        return "option " + std::string(value_option_name(*row)) + " needs =value";
    // A short option is named by its letter: "-psecret" (as another client takes a password)
    // holds the password right after it.
    if (!argument.starts_with("--"))
        return "unknown option " + tk_visible_text(argument.substr(0, 2));
    const std::string_view name = leading_option_name(argument);
    return "unknown option " + tk_visible_text(name.size() > 2 ? name : argument.substr(0, argument.find('=')));
}

// The option given more than once, or "" when none was: which value was meant cannot be
// told (--mode=3 --mode=0 would drop the database), so none is taken.
std::string option_given_twice(int argc, char* const* argv)
{
    std::vector<int> seen;
    ansi_cmd_line cursor(argc, argv, console_options.data());
    for (; cursor.has_more(); cursor.next()) {
        const int id = cursor.get_current_id();
        if (id < 0 || is_switch(option_rows[id]))
            continue;  // a switch given twice asks for the same thing twice
        if (std::find(seen.begin(), seen.end(), id) != seen.end())
            return std::string(value_option_name(option_rows[id]));
        seen.push_back(id);
    }
    return std::string();
}

// The first walk: --help (the usage, and the program ends with 0), what the options name, and
// every mistake that needs no file read: a switch given a value, an argument no option
// matches, an option given twice, an empty value that would mean something else.
first_walk walk_first(int argc, char* const* argv)
{
    first_walk walk;
    // The arguments no option is, in their order.
    std::vector<const char*> unknown;
    ansi_cmd_line cursor(argc, argv, console_options.data());
    for (; cursor.has_more(); cursor.next()) {
        const int id = cursor.get_current_id();
        const char* value = cursor.get_current_value();
        if (id < 0) {
            unknown.push_back(value);
            continue;
        }
        const option_row& row = option_rows[id];
        // A switch given a value ("--dump=no", "--case_sens=0") would still turn
        // it on: the run would do the opposite of what was asked.
        if (is_switch(row) && value[0] == '=' && walk.switch_given_value.empty())
            walk.switch_given_value = row.prefix;
        // Nor is a longer word a switch: "--skip_idx_no" would skip the indexes, "--dumpfile=x.sql"
        // would write a script named by --dest=.
        if (is_switch(row) && value[0] != '=' && value[0] != '\0') {
            unknown.push_back(value - std::strlen(row.prefix));
            continue;
        }
        if (id == opt_help && walk.switch_given_value.empty()) {
            // Asked for: the usage goes to standard output and is a success.
            console_write_out(std::string(console_usage_text) + "\n");
            throw console_exit{0};
        }
        if (row.empty_refusal && *value == '\0' && !walk.empty_refusal)
            walk.empty_refusal = row.empty_refusal;
        if (row.note)
            row.note(walk, value);
    }
    if (!walk.switch_given_value.empty())
        exit_with_message("option " + tk_visible_text(std::string_view(walk.switch_given_value)) +
                          " takes no value: give it alone to turn it on\n" + console_usage_text);
    if (!unknown.empty()) {
        for (const char* argument : unknown)
            tk_write_log(2, "Unrecognised parameter: %s", unknown_argument_text(argument).c_str());
        exit_with_message(unknown_argument_text(unknown.front()) + "\n" + console_usage_text);
    }
    if (const std::string twice = option_given_twice(argc, argv); !twice.empty())
        exit_with_message("option " + twice + " is given more than once: give it once. Nothing was converted.");
    if (walk.empty_refusal)
        exit_with_message(walk.empty_refusal);
    return walk;
}

// A profile fills what the command line does not give: its log file, its destination and its
// direct flag are checked as if given on the command line. A profile that cannot be read is
// refused when it is loaded.
void take_profile_outputs(first_walk& walk)
{
    std::string& logfile = walk.profile_logfile;
    std::string& dest = walk.profile_dest;
    std::optional<bool> dump;
    for (const char* path : walk.profiles) {
        udb_profile profile;
        if (!profile.load(tk_ansi_to_unicode(path)))
            continue;
        if (std::wstring v = profile.get_value(profile_generic, L"logfile"); !v.empty())
            logfile = tk_unicode_to_ansi(v);
        if (std::wstring v = profile.get_value(profile_generic, L"dest"); !v.empty())
            dest = tk_unicode_to_ansi(v);
        if (std::wstring v = profile.get_value(profile_pgs, L"direct mode"); !v.empty())
            dump = !profile_is_on(v);
    }
    if (!walk.logfile && !logfile.empty())
        walk.logfile = logfile.c_str();
    if (!walk.dest && !dest.empty())
        walk.dest = dest.c_str();
    if (!walk.dump && dump)
        walk.dump = *dump;
}

// The log or the script taking the place of a file the run reads or writes: the profile or the
// table list would be lost, or the log would overwrite the script. Checked before the log file
// is opened (which empties it).
void refuse_outputs_over_inputs(const first_walk& walk)
{
    const char* logfile = walk.logfile;
    const char* dest = walk.dump ? walk.dest : nullptr;
    if (logfile && dest && *logfile && *dest && names_same_file(logfile, dest))
        exit_with_message("The log file '" + tk_visible_text(std::string_view(logfile)) +
                          "' is the script file: give the log another name. Nothing was converted.");
    const auto refuse = [](const char* output, const char* what, const char* input, const char* read_as) {
        if (output && input && *output && *input && names_same_file(output, input))
            exit_with_message(std::string("The ") + what + " '" + tk_visible_text(std::string_view(output)) +
                              "' is the " + read_as + ": give the " + (what[0] == 'l' ? "log" : "script") +
                              " another name. Nothing was converted.");
    };
    const std::pair<const std::vector<const char*>*, const char*> inputs[] = {
        {&walk.profiles, "profile"}, {&walk.tab_files, "table list"}, {&walk.ssl_files, "SSL file"}};
    for (const auto& [files, read_as] : inputs)
        for (const char* input : *files) {
            refuse(logfile, "log file", input, read_as);
            refuse(dest, "script file", input, read_as);
        }
}

// The source and the destination must be named (a profile may have named them) and keep their
// names in the server; then the connection settings are stored: each one given on the command
// line wins, one not given keeps the profile's, or takes its default without a profile.
void finish_settings(option_target& t, bool profile_loaded)
{
    pelmora_convertor& conv = t.conv;
    if (conv.get_source().empty())
        exit_with_message("You should enter source MySQL database name");
    if (conv.get_destination().empty())
        exit_with_message("You should enter destination PostgreSQL database name");
    // The server would cut a longer name: the run would then drop, fill or
    // merge into a database or schema of another name.
    if (conv.b_direct)
        pgs_engine::check_name_fits("database", conv.get_destination());
    pgs_engine::check_name_fits("schema", conv.pgs_schema);

    const connection_options& conn = t.conn;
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
}

}  // namespace

namespace {

bool is_blank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Where a key=value connection string's value that starts at `begin` ends, read as the
// client library reads it: in apostrophes up to the closing one (a backslash escapes the next
// character; a doubled apostrophe is taken as one too, so nothing of a password is left
// behind); otherwise up to the first blank no backslash escapes ("a\ b" is one value).
std::size_t conninfo_value_end(std::string_view text, std::size_t begin)
{
    std::size_t end = begin;
    if (end < text.size() && text[end] == '\'') {
        for (++end; end < text.size(); ++end) {
            if (text[end] == '\\')
                ++end;
            else if (text[end] == '\'' && (end + 1 >= text.size() || text[end + 1] != '\''))
                break;
            else if (text[end] == '\'')
                ++end;
        }
        return std::min(end + 1, text.size());
    }
    for (; end < text.size() && !is_blank(text[end]); ++end)
        if (text[end] == '\\' && end + 1 < text.size())
            ++end;
    return end;
}

// Where the next password value begins (after a key ending in "password", any case, then
// '=' with blanks around it), or npos.
std::size_t next_password_value(std::string_view text, std::size_t from)
{
    for (std::size_t i = from; i + 8 < text.size(); ++i) {
        if (!tk_equal_no_case(text.substr(i, 8), "password"))
            continue;
        std::size_t eq = i + 8;
        while (eq < text.size() && is_blank(text[eq]))
            ++eq;
        if (eq < text.size() && text[eq] == '=')
            return eq + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::string without_password(std::string_view text)
{
    std::string out(text);
    // scheme://user:password@host...: the text between the user's ':' and the '@' (the
    // last one: a password typed with a '/' or an '@' in it is hidden whole).
    const std::size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const std::size_t colon = out.find(':', scheme + 3);
        const std::size_t at = out.rfind('@');
        if (colon != std::string::npos && at != std::string::npos && colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
    }
    // password=... (sslpassword= too) of a connection string or of a URI's parameters.
    for (std::size_t from = 0;;) {
        const std::size_t key = next_password_value(out, from);
        if (key == std::string::npos)
            break;
        const std::size_t query = scheme != std::string::npos ? out.find('?', scheme) : std::string::npos;
        std::size_t begin = key;
        std::size_t end;
        if (query != std::string::npos && key > query) {
            // A URI parameter's value ends at the next parameter.
            end = std::min(out.find_first_of("&#", begin), out.size());
        } else {
            while (begin < out.size() && is_blank(out[begin]))
                ++begin;
            end = conninfo_value_end(out, begin);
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
        tk_write_log(1, "parameter #%d: %s", i, loggable_argument(argv, i).c_str());

    // The profiles are loaded before any other option is applied, so an option given on the
    // command line wins over a profile's setting whatever their order; a profile fills what
    // the command line does not give.
    first_walk walk = walk_first(argc, argv);
    const bool command_line_logfile = walk.logfile != nullptr;
    take_profile_outputs(walk);
    // A destination that cannot be what it is taken for is refused before the
    // profiles are loaded or anything is opened (a connection URI would otherwise
    // be shown, password and all, on the first line and in the log).
    if (walk.dest)
        if (const std::string problem = destination_problem(walk.dest, walk.dump); !problem.empty())
            exit_with_message(problem + " Nothing was converted.");
    refuse_outputs_over_inputs(walk);
    for (const char* profile : walk.profiles)
        load_profile_option(profile, command_line_logfile);

    pelmora_convertor& conv = *pelmora_convertor::get_instance();
    option_target target{conv, conv.get_pgs_engine(), {}};
    for (ansi_cmd_line cursor(argc, argv, console_options.data()); cursor.has_more(); cursor.next())
        if (const int id = cursor.get_current_id(); id >= 0 && option_rows[id].apply)
            option_rows[id].apply(target, cursor.get_current_value());
    finish_settings(target, !walk.profiles.empty());
    // A profile whose selection names nothing (its [Selected Tables] section is there, empty)
    // converts no table: with no view either, the run would only prepare the destination (mode
    // 0 dropping the database).
    if (!conv.all_tables_when_empty && conv.selected_tables.empty() && conv.query_list.empty() &&
        conv.selected_views.empty() && !conv.convert_views)
        exit_with_message("The profile selects no table, query or view: its [Selected Tables] section is empty. "
                          "Give the tables with --tab_file=, or leave the section out of the profile to convert "
                          "every table. Nothing was converted.");
    return true;
}

std::string console_run_line()
{
    const pelmora_convertor& conv = *pelmora_convertor::get_instance();
    const int mode = conv.n_mode >= 0 && conv.n_mode <= 4 ? conv.n_mode : 0;
    const std::string destination = tk_unicode_to_utf8(conv.get_destination());
    if (conv.b_direct)
        return "Destination: PostgreSQL database '" + destination + "' (mode " + std::to_string(mode) + ": " +
               mode_names[mode] + ")";
    // A script drops nothing here: what it drops, it drops where it is loaded.
    return "Destination: script file '" + destination + "', replaced when the run ends (mode " +
           std::to_string(mode) + ": where it is loaded, the script " + script_mode_texts[mode] + ")";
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
