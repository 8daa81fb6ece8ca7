// G10 key expressions to key packets and back: the algorithm names and curves gpg-agent uses,
// public and secret values, the extended "Name: value" file format, and the writer of
// unprotected and protected expressions (the protection itself is key-store-g10-protect.cpp's).
#include <stdio.h>
#include <string.h>
#include "keystore/key-store-g10.h"
#include "keystore/key-store-g10-private.h"
#include "base/logging.h"
#include "base/utils.h"
#include "crypto/ecdh.h"
#include "packet/fingerprint.h"

namespace {

// Algorithm names of key expressions.
const pgp_map_t g10_alg_aliases[] = {
  {PGP_PKA_RSA, "rsa"},
  {PGP_PKA_RSA, "openpgp-rsa"},
  {PGP_PKA_RSA, "oid.1.2.840.113549.1.1.1"},
  {PGP_PKA_ELGAMAL, "elg"},
  {PGP_PKA_ELGAMAL, "elgamal"},
  {PGP_PKA_ELGAMAL, "openpgp-elg"},
  {PGP_PKA_ELGAMAL, "openpgp-elg-sig"},
  {PGP_PKA_DSA, "dsa"},
  {PGP_PKA_DSA, "openpgp-dsa"},
  {PGP_PKA_ECDSA, "ecc"},
  {PGP_PKA_ECDSA, "ecdsa"},
  {PGP_PKA_ECDH, "ecdh"},
  {PGP_PKA_EDDSA, "eddsa"},
  {0, NULL},
};

struct curve_alias {
    pgp_curve_t curve;
    const char *name;
};

const curve_alias g10_curve_aliases[] = {
  {PGP_CURVE_NIST_P_256, "NIST P-256"},      {PGP_CURVE_NIST_P_256, "1.2.840.10045.3.1.7"},
  {PGP_CURVE_NIST_P_256, "prime256v1"},      {PGP_CURVE_NIST_P_256, "secp256r1"},
  {PGP_CURVE_NIST_P_256, "nistp256"},        {PGP_CURVE_NIST_P_384, "NIST P-384"},
  {PGP_CURVE_NIST_P_384, "secp384r1"},       {PGP_CURVE_NIST_P_384, "1.3.132.0.34"},
  {PGP_CURVE_NIST_P_384, "nistp384"},        {PGP_CURVE_NIST_P_521, "NIST P-521"},
  {PGP_CURVE_NIST_P_521, "secp521r1"},       {PGP_CURVE_NIST_P_521, "1.3.132.0.35"},
  {PGP_CURVE_NIST_P_521, "nistp521"},        {PGP_CURVE_25519, "Curve25519"},
  {PGP_CURVE_25519, "1.3.6.1.4.1.3029.1.5.1"}, {PGP_CURVE_ED25519, "Ed25519"},
  {PGP_CURVE_ED25519, "1.3.6.1.4.1.11591.15.1"}, {PGP_CURVE_BP256, "brainpoolP256r1"},
  {PGP_CURVE_BP256, "1.3.36.3.3.2.8.1.1.7"}, {PGP_CURVE_BP384, "brainpoolP384r1"},
  {PGP_CURVE_BP384, "1.3.36.3.3.2.8.1.1.11"}, {PGP_CURVE_BP512, "brainpoolP512r1"},
  {PGP_CURVE_BP512, "1.3.36.3.3.2.8.1.1.13"}, {PGP_CURVE_P256K1, "secp256k1"},
  {PGP_CURVE_P256K1, "1.3.132.0.10"},
};

/* Reading values */

// A number block: one 0x00 byte put before a top bit is dropped; any other block is taken as is.
bool
block_to_mpi(const s_exp_block_t &block, pgp_mpi_t *val)
{
    const uint8_t *bytes = block.bytes.data();
    size_t         len = block.bytes.size();
    if ((len >= 2) && !bytes[0] && (bytes[1] & 0x80)) {
        bytes++;
        len--;
    }
    if (len > PGP_MPINT_SIZE) {
        VYK_LOG("Too large number: %zu bytes", len);
        return false;
    }
    return mem2mpi(val, bytes, len);
}

bool
read_mpi(const s_exp_t *list, const char *name, pgp_mpi_t *val)
{
    const s_exp_block_t *block = lookup_variable_data(list, name);
    return block && block_to_mpi(*block, val);
}

bool
read_curve(const s_exp_t *list, pgp_curve_t *curve)
{
    const s_exp_block_t *block = lookup_variable_data(list, "curve");
    if (!block) {
        return false;
    }
    for (const curve_alias &alias : g10_curve_aliases) {
        if (g10_block_equals(*block, alias.name)) {
            *curve = alias.curve;
            return true;
        }
    }
    VYK_LOG("Unknown curve: %.*s", (int) block->bytes.size(), (const char *) block->bytes.data());
    return false;
}

// Public values of alg from the algorithm-level list. An "ecc" key's algorithm follows its curve
// when nothing else says it: Ed25519 is EdDSA, Curve25519 is ECDH.
bool
read_pubkey(pgp_key_material_t *material, pgp_pubkey_alg_t alg, const s_exp_t *list)
{
    material->alg = alg;
    switch (alg) {
    case PGP_PKA_RSA:
        return read_mpi(list, "n", &material->rsa.n) && read_mpi(list, "e", &material->rsa.e);
    case PGP_PKA_ELGAMAL:
        return read_mpi(list, "p", &material->eg.p) && read_mpi(list, "g", &material->eg.g) &&
               read_mpi(list, "y", &material->eg.y);
    case PGP_PKA_DSA:
        return read_mpi(list, "p", &material->dsa.p) && read_mpi(list, "q", &material->dsa.q) &&
               read_mpi(list, "g", &material->dsa.g) && read_mpi(list, "y", &material->dsa.y);
    case PGP_PKA_ECDSA:
    case PGP_PKA_ECDH:
    case PGP_PKA_EDDSA:
        if (!read_curve(list, &material->ec.curve) || !read_mpi(list, "q", &material->ec.p)) {
            return false;
        }
        if (material->ec.curve == PGP_CURVE_ED25519) {
            material->alg = PGP_PKA_EDDSA;
        } else if (material->ec.curve == PGP_CURVE_25519) {
            material->alg = PGP_PKA_ECDH;
        }
        if (material->alg == PGP_PKA_ECDH) {
            // the file has no KDF parameters: the curve's defaults, replaced by the public key's
            // own when one is at hand
            ecdh_set_params(&material->ec, material->ec.curve);
        }
        return true;
    default:
        VYK_LOG("Unsupported public key algorithm: %d", (int) alg);
        return false;
    }
}


bool
parse_key_expr(pgp_key_pkt_t *key, const s_exp_t *top, const char *password)
{
    if ((top->sub_elements.size() != 2) || !top->sub_elements[0].is_block || top->sub_elements[1].is_block) {
        VYK_LOG("Wrong format, expected: (<type> (...))");
        return false;
    }
    const s_exp_block_t &type = top->sub_elements[0].block;
    bool                 is_protected;
    if (g10_block_equals(type, "private-key")) {
        is_protected = false;
    } else if (g10_block_equals(type, "protected-private-key")) {
        is_protected = true;
    } else {
        VYK_LOG("Unsupported top-level block: '%.*s'", (int) type.bytes.size(), (const char *) type.bytes.data());
        return false;
    }
    const s_exp_t *alg_list = top->sub_elements[1].s_exp.get();
    if (alg_list->sub_elements.size() < 2) {
        VYK_LOG("Wrong count of algorithm-level elements: %zu, should great than 1", alg_list->sub_elements.size());
        return false;
    }
    if (!alg_list->sub_elements[0].is_block) {
        VYK_LOG("Expected block with algorithm name, but has s-exp");
        return false;
    }
    const s_exp_block_t &algname = alg_list->sub_elements[0].block;
    int                  alg = g10_map_block(g10_alg_aliases, algname, PGP_PKA_NOTHING);
    if (alg == PGP_PKA_NOTHING) {
        VYK_LOG("Unsupported algorithm: '%.*s'", (int) algname.bytes.size(), (const char *) algname.bytes.data());
        return false;
    }
    key->tag = PGP_PKT_SECRET_KEY;
    key->version = PGP_V4;
    if (!read_pubkey(&key->material, (pgp_pubkey_alg_t) alg, alg_list)) {
        VYK_LOG("failed to parse pubkey");
        return false;
    }
    key->alg = key->material.alg;
    if (!is_protected) {
        key->sec_protection = {};
        key->sec_protection.s2k.usage = PGP_S2KU_NONE;
        if (!g10_read_seckey(&key->material, alg_list)) {
            VYK_LOG("failed to parse seckey");
            return false;
        }
        return true;
    }
    return g10_parse_protected(key, alg_list, password);
}

/* Writing a key */

// A number as the agent writes it: no leading zeros, a 0x00 before a top bit, zero as one 0x00.
void
add_mpi(s_exp_t *list, const char *name, const pgp_mpi_t *val)
{
    size_t skip = 0;
    while ((skip < val->len()) && !val->data()[skip]) {
        skip++;
    }
    secure_vector bytes;
    if ((skip == val->len()) || (val->data()[skip] & 0x80)) {
        bytes.push_back(0);
    }
    bytes.insert(bytes.end(), val->data() + skip, val->data() + val->len());
    sexp_add_pair(list, name, bytes.data(), bytes.size());
}

// The name a curve is written with: its first alias.
const char *
curve_write_name(pgp_curve_t curve)
{
    for (const curve_alias &c : g10_curve_aliases) {
        if (c.curve == curve) {
            return c.name;
        }
    }
    return NULL;
}

bool
write_pubkey(s_exp_t *list, const pgp_key_material_t *m)
{
    switch (m->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        sexp_add_string(list, "rsa");
        add_mpi(list, "n", &m->rsa.n);
        add_mpi(list, "e", &m->rsa.e);
        return true;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        sexp_add_string(list, "elg");
        add_mpi(list, "p", &m->eg.p);
        add_mpi(list, "g", &m->eg.g);
        add_mpi(list, "y", &m->eg.y);
        return true;
    case PGP_PKA_DSA:
        sexp_add_string(list, "dsa");
        add_mpi(list, "p", &m->dsa.p);
        add_mpi(list, "q", &m->dsa.q);
        add_mpi(list, "g", &m->dsa.g);
        add_mpi(list, "y", &m->dsa.y);
        return true;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA: {
        const char *name = curve_write_name(m->ec.curve);
        if (!name) {
            VYK_LOG("Unsupported curve: %d", (int) m->ec.curve);
            return false;
        }
        sexp_add_string(list, "ecc");
        sexp_add_pair(list, "curve", (const uint8_t *) name, strlen(name));
        if (m->ec.curve == PGP_CURVE_ED25519) {
            sexp_add_pair(list, "flags", (const uint8_t *) "eddsa", 5);
        } else if (m->ec.curve == PGP_CURVE_25519) {
            sexp_add_pair(list, "flags", (const uint8_t *) "djb-tweak", 9);
        }
        // the point exactly as stored
        sexp_add_pair(list, "q", m->ec.p.data(), m->ec.p.len());
        return true;
    }
    default:
        VYK_LOG("Unsupported public key algorithm: %d", (int) m->alg);
        return false;
    }
}

} // namespace

bool
g10_block_equals(const s_exp_block_t &block, const char *str)
{
    size_t len = strlen(str);
    return (block.bytes.size() == len) && !memcmp(block.bytes.data(), str, len);
}

int
g10_map_block(const pgp_map_t *map, const s_exp_block_t &block, int def)
{
    for (; map->string; map++) {
        if (g10_block_equals(block, map->string)) {
            return map->type;
        }
    }
    return def;
}

bool
g10_is_ec_alg(pgp_pubkey_alg_t alg)
{
    return (alg == PGP_PKA_ECDH) || (alg == PGP_PKA_ECDSA) || (alg == PGP_PKA_EDDSA);
}

bool
g10_read_seckey(pgp_key_material_t *material, const s_exp_t *list)
{
    bool ok;
    switch (material->alg) {
    case PGP_PKA_RSA:
        ok = read_mpi(list, "d", &material->rsa.d) && read_mpi(list, "p", &material->rsa.p) &&
             read_mpi(list, "q", &material->rsa.q) && read_mpi(list, "u", &material->rsa.u);
        break;
    case PGP_PKA_ELGAMAL:
        ok = read_mpi(list, "x", &material->eg.x);
        break;
    case PGP_PKA_DSA:
        ok = read_mpi(list, "x", &material->dsa.x);
        break;
    case PGP_PKA_ECDSA:
    case PGP_PKA_ECDH:
    case PGP_PKA_EDDSA:
        ok = read_mpi(list, "d", &material->ec.x);
        break;
    default:
        VYK_LOG("Unsupported public key algorithm: %d", (int) material->alg);
        return false;
    }
    if (!ok) {
        forget_secret_key_fields(material);
        return false;
    }
    material->secret = true;
    return true;
}

void
g10_copy_secret_fields(pgp_key_pkt_t *dst, const pgp_key_pkt_t *src)
{
    switch (dst->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        dst->material.rsa.d = src->material.rsa.d;
        dst->material.rsa.p = src->material.rsa.p;
        dst->material.rsa.q = src->material.rsa.q;
        dst->material.rsa.u = src->material.rsa.u;
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        dst->material.eg.x = src->material.eg.x;
        break;
    case PGP_PKA_DSA:
        dst->material.dsa.x = src->material.dsa.x;
        break;
    case PGP_PKA_ECDH:
    case PGP_PKA_ECDSA:
    case PGP_PKA_EDDSA:
    case PGP_PKA_SM2:
        dst->material.ec.x = src->material.ec.x;
        break;
    default:
        break;
    }
    dst->material.secret = src->material.secret;
    dst->sec_protection = src->sec_protection;
}

bool
g10_same_public_key(const pgp_key_pkt_t *pub, const pgp_key_pkt_t *file)
{
    pgp_key_material_t a = pub->material;
    pgp_key_material_t b = file->material;
    pgp_pubkey_alg_t   pa = a.alg;
    pgp_pubkey_alg_t   pb = b.alg;
    if (is_rsa_key_alg(pa) && is_rsa_key_alg(pb)) {
        a.alg = b.alg = PGP_PKA_RSA;
    } else if (((pa == PGP_PKA_ELGAMAL) || (pa == PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN)) && (pb == PGP_PKA_ELGAMAL)) {
        a.alg = PGP_PKA_ELGAMAL;
    } else if (g10_is_ec_alg(pa) && g10_is_ec_alg(pb)) {
        b.alg = pa;
    }
    bool eq = key_material_equal(&a, &b);
    return eq;
}

void
g10_write_seckey_values(s_exp_t *list, const pgp_key_material_t *m)
{
    switch (m->alg) {
    case PGP_PKA_RSA:
    case PGP_PKA_RSA_ENCRYPT_ONLY:
    case PGP_PKA_RSA_SIGN_ONLY:
        add_mpi(list, "d", &m->rsa.d);
        add_mpi(list, "p", &m->rsa.p);
        add_mpi(list, "q", &m->rsa.q);
        add_mpi(list, "u", &m->rsa.u);
        break;
    case PGP_PKA_ELGAMAL:
    case PGP_PKA_ELGAMAL_ENCRYPT_OR_SIGN:
        add_mpi(list, "x", &m->eg.x);
        break;
    case PGP_PKA_DSA:
        add_mpi(list, "x", &m->dsa.x);
        break;
    default:
        add_mpi(list, "d", &m->ec.x);
        break;
    }
}

bool
g10_key_expression(const uint8_t *data, size_t len, secure_vector &out)
{
    out.clear();
    size_t pos = 0;
    while ((pos < len) && ((data[pos] == ' ') || (data[pos] == '\t') || (data[pos] == '\r') || (data[pos] == '\n'))) {
        pos++;
    }
    if ((pos < len) && (data[pos] == '(')) {
        out.assign(data + pos, data + len);
        return true;
    }
    // extended format: "Name: value" entries, continued on lines that start with white space
    bool in_key = false;
    bool have_key = false;
    while (pos < len) {
        const uint8_t *nl = (const uint8_t *) memchr(data + pos, '\n', len - pos);
        size_t         end = nl ? (size_t)(nl - data) : len;
        size_t         line_end = end;
        if ((line_end > pos) && (data[line_end - 1] == '\r')) {
            line_end--;
        }
        const uint8_t *line = data + pos;
        size_t         line_len = line_end - pos;
        pos = nl ? end + 1 : len;

        if (line_len && ((line[0] == ' ') || (line[0] == '\t'))) {
            if (in_key) {
                // the line feed and exactly one leading space are dropped
                out.insert(out.end(), line + 1, line + line_len);
            }
            continue;
        }
        in_key = false;
        if (!line_len || (line[0] == '#')) {
            continue;
        }
        const uint8_t *colon = (const uint8_t *) memchr(line, ':', line_len);
        if (!colon || (colon == line)) {
            VYK_LOG("Malformed line in extended key format");
            return false;
        }
        size_t name_len = colon - line;
        if ((name_len == 3) && !strncasecmp((const char *) line, "Key", 3)) {
            if (have_key) {
                VYK_LOG("More than one Key entry in extended key format");
                return false;
            }
            have_key = in_key = true;
            size_t v = name_len + 1;
            while ((v < line_len) && ((line[v] == ' ') || (line[v] == '\t'))) {
                v++;
            }
            out.insert(out.end(), line + v, line + line_len);
        }
    }
    if (!have_key) {
        VYK_LOG("No Key entry in extended key format");
        return false;
    }
    return true;
}

bool
g10_parse_seckey(pgp_key_pkt_t *seckey, const uint8_t *data, size_t data_len, const char *password)
{
    if (!seckey) {
        return false;
    }
    pgp_reset(seckey);
    if (!data) {
        return false;
    }
    bool ok = false;
    try {
        secure_vector expr;
        s_exp_t       top;
        if (g10_key_expression(data, data_len, expr)) {
            const char *pos = (const char *) expr.data();
            size_t      len = expr.size();
            if (!len) {
                VYK_LOG("empty s-exp");
            } else if (!parse_sexp(&top, &pos, &len)) {
                VYK_LOG("failed to parse s-exp");
            } else {
                ok = parse_key_expr(seckey, &top, password);
            }
        }
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        ok = false;
    }
    if (!ok) {
        free_key_pkt(seckey);
        return false;
    }
    if (vyk_get_debug(__FILE__)) {
        uint8_t grip[PGP_KEY_GRIP_SIZE];
        if (pgp_key_material_grip(&seckey->material, grip)) {
            char hex[2 * PGP_KEY_GRIP_SIZE + 1];
            for (size_t i = 0; i < PGP_KEY_GRIP_SIZE; i++) {
                snprintf(hex + 2 * i, 3, "%02X", grip[i]);
            }
            VYK_DLOG("loaded G10 key with GRIP: %s", hex);
        }
    }
    return true;
}

bool
g10_write_seckey(pgp_dest_t *dst, pgp_key_pkt_t *seckey, const char *password)
{
    if (!dst || !seckey) {
        return false;
    }
    bool is_protected;
    switch (seckey->sec_protection.s2k.usage) {
    case PGP_S2KU_NONE:
        is_protected = false;
        break;
    case PGP_S2KU_ENCRYPTED_AND_HASHED:
        is_protected = true;
        if (!password) {
            VYK_LOG("a password is required");
            return false;
        }
        break;
    default:
        VYK_LOG("unsupported s2k usage");
        return false;
    }
    if (!seckey->material.secret) {
        VYK_LOG("secret key is not decrypted");
        return false;
    }
    try {
        s_exp_t top;
        sexp_add_string(&top, is_protected ? "protected-private-key" : "private-key");
        s_exp_t *alg_list = sexp_add_list(&top);
        if (!write_pubkey(alg_list, &seckey->material)) {
            return false;
        }
        if (!is_protected) {
            g10_write_seckey_values(alg_list, &seckey->material);
        } else if (!g10_write_protection(alg_list, seckey, password)) {
            return false;
        }
        return write_sexp(&top, dst);
    } catch (const std::bad_alloc &) {
        VYK_LOG("can't allocate memory");
        return false;
    }
}

