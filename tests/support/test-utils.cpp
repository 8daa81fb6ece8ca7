/*
 * Gives tests file access, throwaway directories, shell commands and checks for peer programs.
 * Environment variables, read again on each call, take precedence over the compiled-in data and
 * peers directories. Program checks go from peer_available() through have_program() to
 * run_command(), whose exit status decides the answer.
 */
#include "test-utils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string
data_path(const std::string &name)
{
    const char *dir = getenv("VYK_TEST_DATA_DIR");
    return std::string(dir ? dir : VYK_TEST_DATA_DIR) + "/" + name;
}

std::vector<uint8_t>
file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string
file_text(const std::string &path)
{
    std::vector<uint8_t> b = file_bytes(path);
    return std::string(b.begin(), b.end());
}

void
write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize) data.size());
    // A failed open also sets the stream's error state, so this check covers it too.
    if (!f) {
        throw std::runtime_error("cannot write " + path);
    }
}

TempDir::TempDir()
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vyk-test-XXXXXX";
    // mkdtemp replaces the X characters in place and so needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // The quotes keep a path with spaces as one argument to rm.
    std::string cmd = "rm -rf '" + path_ + "'";
    (void) !system(cmd.c_str());
}

std::vector<std::string>
TempDir::entries() const
{
    std::vector<std::string> res;
    DIR *                    d = opendir(path_.c_str());
    if (!d) {
        return res;
    }
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            res.push_back(n);
        }
    }
    closedir(d);
    // readdir promises no order; sorting lets tests compare the list directly.
    std::sort(res.begin(), res.end());
    return res;
}

int
run_command(const std::string &cmd, std::string *out)
{
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return -1;
    }
    std::string res;
    char        buf[4096];
    size_t      n;
    // Output is drained even when out is null, since closing the pipe early could end the command
    // with SIGPIPE and change its status.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        res.append(buf, n);
    }
    int st = pclose(p);
    if (out) {
        *out = res;
    }
    // A shell that exits with 3 gives 3; one ended by a signal gives -1, as does a failed popen.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool
have_program(const std::string &name)
{
    return run_command("command -v " + name + " >/dev/null 2>&1") == 0;
}

bool
under_ci()
{
    const char *ci = getenv("CI");
    // The match is exact: CI=1 or CI=TRUE does not count.
    return ci && !strcmp(ci, "true");
}

std::string
test_peers_dir()
{
    const char *dir = getenv("VYK_PEERS_DIR");
    return dir ? dir : VYK_PEERS_DIR_DEFAULT;
}

bool
peer_available(const std::string &name)
{
    if (name == "openpgp.js") {
        struct stat st = {};
        std::string module = test_peers_dir() + "/node_modules/openpgp/package.json";
        // This peer is a module rather than a program on PATH, so its package.json is looked for,
        // along with node to run it.
        return have_program("node") && !stat(module.c_str(), &st);
    }
    return have_program(name);
}
