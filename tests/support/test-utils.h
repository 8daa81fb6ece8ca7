// Shared helpers for the test programs.
#ifndef VYK_TEST_UTILS_H_
#define VYK_TEST_UTILS_H_

#include <cstdint>
#include <string>
#include <vector>

// Path of a fixture under tests/data.
std::string data_path(const std::string &name);
// Whole file as bytes; empty when unreadable.
std::vector<uint8_t> file_bytes(const std::string &path);
std::string          file_text(const std::string &path);
void                 write_file(const std::string &path, const std::string &data);

// A fresh directory under the system temporary directory, removed with its content on exit.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string        file(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};

// Runs a shell command; returns its exit status and stores standard output in *out.
int run_command(const std::string &cmd, std::string *out = nullptr);
// Whether a program is on PATH.
bool have_program(const std::string &name);

#endif
