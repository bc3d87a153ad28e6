"""The throwaway test servers as the fuzzers reach them: the mysql and psql clients and the
console program's connection options, from the env file scripts/test_servers.sh writes."""
import os
import subprocess
import sys


def env(name):
    v = os.environ.get(name)
    if v is None:
        sys.exit(f"{name} is not set: source the servers' env file first")
    return v


def mysql(db, sql, force=False):
    """Runs the statements; (status, output, errors). With force, goes on after an error."""
    args = ["mysql", "-h" + env("TEST_MYSQL_HOST"), "-P" + env("TEST_MYSQL_PORT"), "-u" + env("TEST_MYSQL_USER"),
            "--default-character-set=utf8mb4", "--batch", "--raw", "-N"] + (["--force"] if force else [])
    if db:
        args.append(db)
    p = subprocess.run(args, input=sql, capture_output=True, text=True,
                       env=dict(os.environ, MYSQL_PWD=env("TEST_MYSQL_PASSWORD")))
    return p.returncode, p.stdout, p.stderr


def psql(db, sql, stop=True, options=None):
    """Runs the statements (tab-separated, NULL as NULL); (status, output, errors). Without
    stop, goes on after an error; options are the session's settings (PGOPTIONS)."""
    args = [os.path.join(os.environ.get("TEST_PG_BIN", "/usr/bin"), "psql"), "-h", env("TEST_PG_HOST"), "-p",
            env("TEST_PG_PORT"), "-U", env("TEST_PG_USER"), "-d", db, "-X", "-A", "-t", "-F", "\t", "-P",
            "null=NULL", "-v", "ON_ERROR_STOP=" + ("1" if stop else "0"), "-f", "-"]
    child_env = dict(os.environ, PGPASSWORD=env("TEST_PG_PASSWORD"), PGCLIENTENCODING="UTF8")
    if options:
        child_env["PGOPTIONS"] = options
    p = subprocess.run(args, input=sql, capture_output=True, text=True, env=child_env)
    return p.returncode, p.stdout, p.stderr


def connection_args():
    """The console program's options that reach both servers."""
    return ["--mysqlh=" + env("TEST_MYSQL_HOST"), "--myport=" + env("TEST_MYSQL_PORT"),
            "--mysqlu=" + env("TEST_MYSQL_USER"), "--mysqlp=" + env("TEST_MYSQL_PASSWORD"),
            "--posgsh=" + env("TEST_PG_HOST"), "--pgport=" + env("TEST_PG_PORT"),
            "--posgsu=" + env("TEST_PG_USER"), "--posgsp=" + env("TEST_PG_PASSWORD")]
