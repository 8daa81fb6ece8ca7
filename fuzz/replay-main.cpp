// Stand-in for libFuzzer's driver where the compiler has none: runs the target once on each
// file named, or on each file of each folder named. A run longer than the time limit
// (-timeout=N seconds, default 5) aborts, as libFuzzer's does.
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

static const char *current = "";

static void
on_alarm(int)
{
    const char msg[] = "replay: unit timed out: ";
    if (write(2, msg, sizeof(msg) - 1) < 0 || write(2, current, strlen(current)) < 0 || write(2, "\n", 1) < 0) {
    }
    abort();
}

static void
collect(const std::string &path, std::vector<std::string> &files)
{
    struct stat st;
    if (stat(path.c_str(), &st)) {
        fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        exit(1);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        fprintf(stderr, "replay: cannot open %s\n", path.c_str());
        exit(1);
    }
    std::vector<std::string> names;
    while (struct dirent *ent = readdir(dir)) {
        if (ent->d_name[0] != '.') {
            names.push_back(path + "/" + ent->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (auto &name : names) {
        collect(name, files);
    }
}

int
main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    unsigned                 timeout = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "-timeout=", 9)) {
            timeout = (unsigned) atoi(argv[i] + 9);
        } else if (argv[i][0] == '-') {
            // other libFuzzer flags mean nothing to a replay
        } else {
            collect(argv[i], files);
        }
    }
    signal(SIGALRM, on_alarm);
    for (auto &file : files) {
        std::ifstream        in(file, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        current = file.c_str();
        alarm(timeout);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        alarm(0);
    }
    printf("replay: %zu inputs run\n", files.size());
    return 0;
}
