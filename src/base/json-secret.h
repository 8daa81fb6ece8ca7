// Secret values in JSON documents. json-c frees its strings and its rendering buffer without
// wiping them, so a secret value never goes into json-c: the document holds a placeholder
// text, and the secret hex is put in only while the document is copied into the caller's text.
#ifndef VYK_BASE_JSON_SECRET_H_
#define VYK_BASE_JSON_SECRET_H_

#include <stdint.h>
#include <stddef.h>
#include <string>
#include <vector>

struct json_object;

class json_secrets {
  public:
    json_secrets();
    ~json_secrets();
    json_secrets(const json_secrets &) = delete;
    json_secrets &operator=(const json_secrets &) = delete;

    // Adds name to obj with a placeholder standing for the lower-case hex of val[0..len).
    bool add_hex(json_object *obj, const char *name, const uint8_t *val, size_t len);
    // json-c's pretty text of jso with every placeholder replaced by its value, in a new
    // malloc'd text (freed by the caller with vyk_buffer_destroy, which wipes it). Null when
    // memory runs out.
    char *render(json_object *jso) const;
    bool  empty() const { return values_.empty(); }

  private:
    std::string              token_; // random, so that no input text can pose as a placeholder
    std::vector<char *>      values_; // malloc'd hex texts, wiped when released
    std::vector<size_t>      lengths_;
};

#endif
