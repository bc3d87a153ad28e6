#pragma once
// Loading a script file into a test database with the server's own psql, as a user would:
// psql -v ON_ERROR_STOP=1 -f script.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace test_env {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs psql -X -q with the given options and -f script on the database; returns its exit status
// and gives what it printed (both streams) in output. A user (with its password) given loads it
// as that user instead of the test servers'.
inline int run_psql_with(const std::string& db, const std::string& script, std::string& output,
                         const std::vector<std::string>& options, const std::string& user = std::string(),
                         const std::string& password = std::string())
{
    const char* bin = std::getenv("TEST_PG_BIN");
    const std::string psql = std::string(bin && *bin ? bin : "/usr/lib/postgresql/15/bin") + "/psql";
    const auto pg = test_env::pg();
    const std::string out_file = script + ".psql.out";
    const std::string port = std::to_string(pg.port);
    std::vector<std::string> args{"psql", "-X", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& a : {std::string("-h"), pg.host, std::string("-p"), port, std::string("-U"),
                                 user.empty() ? pg.user : user, std::string("-d"), db, std::string("-f"), script})
        args.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("PGPASSWORD", user.empty() ? pg.password.c_str() : password.c_str(), 1);
        const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(psql.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    output = read_file(out_file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs psql -v ON_ERROR_STOP=1 -f script on the database (without the variable when
// on_error_stop is false), as run_psql_with does.
inline int run_psql(const std::string& db, const std::string& script, std::string& output,
                    bool on_error_stop = true, const std::string& user = std::string(),
                    const std::string& password = std::string())
{
    return run_psql_with(db, script, output, {"-v", on_error_stop ? "ON_ERROR_STOP=1" : "ECHO=none"}, user,
                         password);
}

}  // namespace test_env
