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

// Whether the tests run under CI (CI=true), where a missing peer is a failure, not a skip.
bool under_ci();
// Whether an interoperability peer is usable: a program on PATH ("gpg", "sq", "openssl",
// "kbxutil", ...), or "openpgp.js": node and OpenPGP.js under the peers directory
// (VYK_PEERS_DIR, by default build/peers of the source tree).
bool peer_available(const std::string &name);
// Directory holding node_modules/openpgp.
std::string test_peers_dir();

#endif
