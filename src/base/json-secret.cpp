/*
 * Keeps secret hex in this object and joins it with the document only on output. add_hex stores
 * the hex and puts token_ plus an index into the document; render prints the document and swaps
 * each such text for the value at that index. The index serves both vectors, so a document must be
 * rendered by the object that filled it.
 */
#include "base/json-secret.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <json.h>
#include "base/utils.h"

json_secrets::json_secrets()
{
    uint8_t rnd[12] = {};
    ssize_t got = getrandom(rnd, sizeof(rnd), 0);
    if (got != (ssize_t) sizeof(rnd)) {
        // the token only has to be unguessable for input texts; the address still differs
        snprintf((char *) rnd, sizeof(rnd), "%p", (void *) this);
    }
    // 12 random bytes make 24 digits, plus the terminator: 25 bytes.
    char hex[2 * sizeof(rnd) + 1];
    vyk_hex_encode(rnd, sizeof(rnd), hex, sizeof(hex), VYK_HEX_LOWERCASE);
    token_ = std::string("vyk-secret-") + hex + "-";
}

json_secrets::~json_secrets()
{
    for (size_t i = 0; i < values_.size(); i++) {
        pgp_forget(values_[i], lengths_[i]);
        free(values_[i]);
    }
}

bool
json_secrets::add_hex(json_object *obj, const char *name, const uint8_t *val, size_t len)
{
    if (len > JSON_HEX_MAX) {
        return false;
    }
    // The stored length counts the terminator, so wiping covers the whole allocation; 2 bytes give
    // 5, of which render copies 4.
    size_t hexlen = 2 * len + 1;
    char * hex = (char *) malloc(hexlen);
    if (!hex) {
        return false;
    }
    if (!vyk_hex_encode(val, len, hex, hexlen, VYK_HEX_LOWERCASE)) {
        free(hex);
        return false;
    }
    try {
        values_.push_back(hex);
    } catch (...) {
        pgp_forget(hex, hexlen);
        free(hex);
        return false;
    }
    // One index serves both vectors, so when this push fails the first is undone to keep them
    // equally long.
    try {
        lengths_.push_back(hexlen);
    } catch (...) {
        values_.pop_back();
        pgp_forget(hex, hexlen);
        free(hex);
        return false;
    }
    std::string placeholder = token_ + std::to_string(values_.size() - 1);
    return obj_add_field_json(obj, name, json_object_new_string(placeholder.c_str()));
}

char *
json_secrets::render(json_object *jso) const
{
    // json-c owns this text and keeps it with jso, so it is not freed here.
    const char *text = json_object_to_json_string_ext(jso, JSON_C_TO_STRING_PRETTY);
    if (!text) {
        return NULL;
    }
    size_t textlen = strlen(text);
    // Placeholders are quoted texts: '"' token index '"'. Measure, then copy.
    size_t total = 0;
    // Pass 0 only counts and pass 1 copies. Both must take the same steps, or the buffer sized by
    // the first would not fit the second.
    for (int pass = 0; pass < 2; pass++) {
        char *out = NULL;
        if (pass) {
            out = (char *) malloc(total + 1);
            if (!out) {
                return NULL;
            }
        }
        size_t      olen = 0;
        const char *p = text;
        const char *end = text + textlen;
        while (p < end) {
            const char *hit = values_.empty() ? NULL : strstr(p, token_.c_str());
            size_t      idx = 0;
            const char *after = NULL;
            if (hit && (hit > text) && (hit[-1] == '"')) {
                char *numend = NULL;
                idx = strtoul(hit + token_.size(), &numend, 10);
                if ((numend != hit + token_.size()) && (*numend == '"') && (idx < values_.size())) {
                    after = numend;
                }
            }
            // The closing quote stays in the text, since p resumes on it. A token that fails the
            // check above is copied as ordinary text and the search goes on behind it.
            const char *copyend = hit ? (after ? hit : hit + token_.size()) : end;
            size_t      n = (size_t)(copyend - p);
            if (pass) {
                memcpy(out + olen, p, n);
            }
            olen += n;
            if (after) {
                size_t vlen = lengths_[idx] - 1;
                if (pass) {
                    memcpy(out + olen, values_[idx], vlen);
                }
                olen += vlen;
                p = after;
            } else {
                p = copyend;
            }
        }
        if (pass) {
            out[olen] = '\0';
            return out;
        }
        total = olen;
    }
    return NULL;
}
