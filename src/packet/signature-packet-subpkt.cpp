// One signature subpacket's fields: a table of per-type parsers, each with the length rule of
// its type, looked up by the type byte.
#include <stdlib.h>
#include <string.h>
#include "packet/signature-packet.h"
#include "base/logging.h"
#include "base/utils.h"

namespace {

// What a type's parser made of a record whose length passed the type's rule.
enum subpkt_fill_t {
    SUBPKT_FILLED,  // fields are valid
    SUBPKT_BAD_LEN, // the data does not add up for the type after all: logged as a wrong length
    SUBPKT_REFUSED, // refused for another reason, already logged
};

typedef subpkt_fill_t (*subpkt_parser_t)(pgp_sig_subpkt_t *subpkt, unsigned depth);

// One parser per known type. Each runs only on data of an allowed length, and points fields
// into the record's data rather than copying.

subpkt_fill_t
parse_creation_time(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.create = read_uint32(subpkt->data);
    return SUBPKT_FILLED;
}

// Signature and key expiration alike: seconds after creation.
subpkt_fill_t
parse_expiry(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.expiry = read_uint32(subpkt->data);
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_exportable(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.exportable = subpkt->data[0] != 0;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_trust(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.trust.level = subpkt->data[0];
    subpkt->fields.trust.amount = subpkt->data[1];
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_regexp(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.regexp.str = (const char *) subpkt->data;
    subpkt->fields.regexp.len = subpkt->len;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_revocable(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.revocable = subpkt->data[0] != 0;
    return SUBPKT_FILLED;
}

// Symmetric, hash, compression and AEAD preferences: one algorithm a byte.
subpkt_fill_t
parse_preferred(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.preferred.arr = subpkt->data;
    subpkt->fields.preferred.len = subpkt->len;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_revocation_key(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.revocation_key.klass = subpkt->data[0];
    subpkt->fields.revocation_key.pkalg = (pgp_pubkey_alg_t) subpkt->data[1];
    subpkt->fields.revocation_key.fp = &subpkt->data[2];
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_issuer_key_id(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.issuer = subpkt->data;
    return SUBPKT_FILLED;
}

// Four flag bytes, the name and value lengths, then name and value, filling the data exactly.
subpkt_fill_t
parse_notation(pgp_sig_subpkt_t *subpkt, unsigned)
{
    const uint8_t *data = subpkt->data;
    size_t         nlen = read_uint16(&data[4]);
    size_t         vlen = read_uint16(&data[6]);
    if (subpkt->len != 8 + nlen + vlen) {
        return SUBPKT_BAD_LEN;
    }
    subpkt->fields.notation.nlen = nlen;
    subpkt->fields.notation.vlen = vlen;
    subpkt->fields.notation.name = &data[8];
    subpkt->fields.notation.value = &data[8 + nlen];
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_key_server_prefs(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.ks_prefs.no_modify = (subpkt->data[0] & PGP_KEY_SERVER_NO_MODIFY) != 0;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_preferred_key_server(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.preferred_ks.uri = (const char *) subpkt->data;
    subpkt->fields.preferred_ks.len = subpkt->len;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_primary_uid(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.primary_uid = subpkt->data[0] != 0;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_policy_uri(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.policy.uri = (const char *) subpkt->data;
    subpkt->fields.policy.len = subpkt->len;
    return SUBPKT_FILLED;
}

// The first byte holds every flag this library knows; later bytes are kept, not read.
subpkt_fill_t
parse_key_flags(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.key_flags = subpkt->data[0];
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_signer_uid(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.signer.uid = (const char *) subpkt->data;
    subpkt->fields.signer.len = subpkt->len;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_revocation_reason(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.revocation_reason.code = subpkt->data[0];
    subpkt->fields.revocation_reason.str = (const char *) &subpkt->data[1];
    subpkt->fields.revocation_reason.len = subpkt->len - 1;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_features(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.features.mdc = (subpkt->data[0] & 0x01) != 0;
    subpkt->fields.features.aead = (subpkt->data[0] & 0x02) != 0;
    subpkt->fields.features.key_v5 = (subpkt->data[0] & 0x04) != 0;
    return SUBPKT_FILLED;
}

subpkt_fill_t
parse_signature_target(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.sig_target.pkalg = (pgp_pubkey_alg_t) subpkt->data[0];
    subpkt->fields.sig_target.halg = (pgp_hash_alg_t) subpkt->data[1];
    subpkt->fields.sig_target.hash = &subpkt->data[2];
    subpkt->fields.sig_target.hlen = subpkt->len - 2;
    return SUBPKT_FILLED;
}

// A whole signature body, read into a signature of its own that the record then owns. Bodies
// nested deeper than PGP_MAX_EMBEDDED_SIG_DEPTH are refused before anything is allocated.
subpkt_fill_t
parse_embedded_signature(pgp_sig_subpkt_t *subpkt, unsigned depth)
{
    if (depth >= PGP_MAX_EMBEDDED_SIG_DEPTH) {
        VYK_LOG("embedded signatures nested too deeply");
        return SUBPKT_BAD_LEN;
    }
    pgp_signature_t *esig = (pgp_signature_t *) calloc(1, sizeof(*esig));
    if (!esig) {
        VYK_LOG("allocation failed");
        return SUBPKT_REFUSED;
    }
    pgp_packet_body_t pkt;
    packet_body_part_from_mem(&pkt, subpkt->data, subpkt->len);
    if (signature_parse_body_at(&pkt, esig, depth + 1)) {
        free(esig);
        return SUBPKT_BAD_LEN;
    }
    subpkt->fields.sig = esig;
    return SUBPKT_FILLED;
}

// The key version byte, then the fingerprint: whatever length follows is kept.
subpkt_fill_t
parse_issuer_fpr(pgp_sig_subpkt_t *subpkt, unsigned)
{
    subpkt->fields.issuer_fp.version = subpkt->data[0];
    subpkt->fields.issuer_fp.fp = &subpkt->data[1];
    subpkt->fields.issuer_fp.len = subpkt->len - 1;
    return SUBPKT_FILLED;
}

// A known type: its length rule (an exact size, or a least one when at_least is set), the line
// logged when a record of it outside the hashed area is refused (null: it may lie in either),
// and its parser.
struct subpkt_rule_t {
    pgp_sig_subpacket_type_t type;
    uint32_t                 len;
    bool                     at_least;
    const char *             needs_hashed;
    subpkt_parser_t          parse;
};

constexpr subpkt_rule_t SUBPKT_RULES[] = {
  {PGP_SIG_SUBPKT_CREATION_TIME, 4, false, "creation time subpacket must be hashed",
   parse_creation_time},
  {PGP_SIG_SUBPKT_EXPIRATION_TIME, 4, false, NULL, parse_expiry},
  {PGP_SIG_SUBPKT_EXPORT_CERT, 1, false, NULL, parse_exportable},
  {PGP_SIG_SUBPKT_TRUST, 2, false, NULL, parse_trust},
  {PGP_SIG_SUBPKT_REGEXP, 0, true, NULL, parse_regexp},
  {PGP_SIG_SUBPKT_REVOCABLE, 1, false, NULL, parse_revocable},
  {PGP_SIG_SUBPKT_KEY_EXPIRY, 4, false, NULL, parse_expiry},
  {PGP_SIG_SUBPKT_PREFERRED_SKA, 0, true, NULL, parse_preferred},
  {PGP_SIG_SUBPKT_REVOCATION_KEY, 22, false, NULL, parse_revocation_key},
  {PGP_SIG_SUBPKT_ISSUER_KEY_ID, PGP_KEY_ID_SIZE, false, NULL, parse_issuer_key_id},
  {PGP_SIG_SUBPKT_NOTATION_DATA, 8, true, NULL, parse_notation},
  {PGP_SIG_SUBPKT_PREFERRED_HASH, 0, true, NULL, parse_preferred},
  {PGP_SIG_SUBPKT_PREF_COMPRESS, 0, true, NULL, parse_preferred},
  {PGP_SIG_SUBPKT_KEYSERV_PREFS, 1, true, NULL, parse_key_server_prefs},
  {PGP_SIG_SUBPKT_PREF_KEYSERV, 0, true, NULL, parse_preferred_key_server},
  {PGP_SIG_SUBPKT_PRIMARY_USER_ID, 1, false, NULL, parse_primary_uid},
  {PGP_SIG_SUBPKT_POLICY_URI, 0, true, NULL, parse_policy_uri},
  {PGP_SIG_SUBPKT_KEY_FLAGS, 1, true, NULL, parse_key_flags},
  {PGP_SIG_SUBPKT_SIGNERS_USER_ID, 0, true, NULL, parse_signer_uid},
  {PGP_SIG_SUBPKT_REVOCATION_REASON, 1, true, NULL, parse_revocation_reason},
  {PGP_SIG_SUBPKT_FEATURES, 1, true, NULL, parse_features},
  {PGP_SIG_SUBPKT_SIGNATURE_TARGET, 18, true, NULL, parse_signature_target},
  {PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE, 0, true, NULL, parse_embedded_signature},
  {PGP_SIG_SUBPKT_ISSUER_FPR, 21, true, NULL, parse_issuer_fpr},
  {PGP_SIG_SUBPKT_PREFERRED_AEAD, 0, true, NULL, parse_preferred},
};
constexpr size_t SUBPKT_RULE_COUNT = sizeof(SUBPKT_RULES) / sizeof(SUBPKT_RULES[0]);

// Each type byte's place in SUBPKT_RULES plus one, or 0 for a type without a rule; built while
// compiling, so a lookup is one load.
struct subpkt_rule_index_t {
    uint8_t at[256];
};

constexpr subpkt_rule_index_t
make_subpkt_rule_index()
{
    subpkt_rule_index_t index{};
    for (size_t i = 0; i < SUBPKT_RULE_COUNT; i++) {
        index.at[(uint8_t) SUBPKT_RULES[i].type] = (uint8_t)(i + 1);
    }
    return index;
}

constexpr subpkt_rule_index_t SUBPKT_RULE_INDEX = make_subpkt_rule_index();

// A type listed twice would leave one of its rules unreachable.
constexpr bool
subpkt_rules_unique()
{
    for (size_t i = 0; i < SUBPKT_RULE_COUNT; i++) {
        if (SUBPKT_RULE_INDEX.at[(uint8_t) SUBPKT_RULES[i].type] != i + 1) {
            return false;
        }
    }
    return true;
}
static_assert(subpkt_rules_unique(), "one rule per subpacket type");

const subpkt_rule_t *
subpkt_rule(pgp_sig_subpacket_type_t type)
{
    uint8_t at = SUBPKT_RULE_INDEX.at[(uint8_t) type];
    return at ? &SUBPKT_RULES[at - 1] : NULL;
}

} // namespace

bool
signature_parse_subpacket_at(pgp_sig_subpkt_t *subpkt, unsigned depth)
{
    if (!subpkt) {
        return false;
    }
    // A re-parse must not leak an embedded signature parsed before.
    if (subpkt->parsed && (subpkt->type == PGP_SIG_SUBPKT_EMBEDDED_SIGNATURE)) {
        free_signature(subpkt->fields.sig);
        free(subpkt->fields.sig);
    }
    subpkt->parsed = 0;
    memset(&subpkt->fields, 0, sizeof(subpkt->fields));

    const subpkt_rule_t *rule = subpkt_rule(subpkt->type);
    if (!rule) {
        // Unknown (or reserved) types keep their bytes and are written back unchanged. A critical
        // one in the hashed area makes the signature invalid when it is checked (key/policy.h),
        // but the signature still reads, so that a key keeps it and a message reports it.
        if (subpkt->critical) {
            VYK_LOG("unknown subpacket : %d", (int) subpkt->type);
        } else {
            VYK_DLOG("unknown subpacket : %d", (int) subpkt->type);
        }
        return true;
    }
    // Refused outside the hashed area, yet still read, so that a wrong length is reported too.
    bool refused = false;
    if (rule->needs_hashed && !subpkt->hashed) {
        VYK_LOG("%s", rule->needs_hashed);
        refused = true;
    }
    bool          fits = rule->at_least ? (subpkt->len >= rule->len) : (subpkt->len == rule->len);
    subpkt_fill_t res = fits ? rule->parse(subpkt, depth) : SUBPKT_BAD_LEN;
    if (res == SUBPKT_BAD_LEN) {
        VYK_LOG("wrong len %d of subpacket type %d", (int) subpkt->len, (int) subpkt->type);
        return false;
    }
    if ((res != SUBPKT_FILLED) || refused) {
        return false;
    }
    subpkt->parsed = 1;
    return true;
}

bool
signature_parse_subpacket(pgp_sig_subpkt_t *subpkt)
{
    return signature_parse_subpacket_at(subpkt, 0);
}
