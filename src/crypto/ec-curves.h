// The table of elliptic curves known to the library: object identifiers, names, sizes and
// domain parameters, indexed by pgp_curve_t.
#ifndef VYK_CRYPTO_EC_CURVES_H_
#define VYK_CRYPTO_EC_CURVES_H_

#include <stddef.h>
#include <stdint.h>
#include "base/types.h"

// Longest DER content of a curve object identifier (tag and length excluded).
#define MAX_CURVE_OID_HEX_LEN 10U

typedef struct ec_curve_desc_t {
    pgp_curve_t vyk_curve_id;
    size_t      bitlen;
    uint8_t     OIDhex[MAX_CURVE_OID_HEX_LEN];
    size_t      OIDhex_len;
    const char *botan_name;
    const char *pgp_name; // caller-facing name
    // Domain parameters as "0x"-prefixed big-endian hex at the full field size; h may be null.
    const char *p;
    const char *a;
    const char *b;
    const char *n;
    const char *gx;
    const char *gy;
    const char *h;
} ec_curve_desc_t;

// One row per pgp_curve_t value below PGP_CURVE_MAX; row 0 is empty.
extern const ec_curve_desc_t ec_curves[PGP_CURVE_MAX];

// Curve whose OID bytes equal oid exactly; PGP_CURVE_MAX when none does (an empty OID matches
// the empty row 0 and gives PGP_CURVE_UNKNOWN).
pgp_curve_t find_curve_by_OID(const uint8_t *oid, size_t oid_len);
// Curve whose caller-facing name equals name ignoring case; PGP_CURVE_MAX when none does.
pgp_curve_t find_curve_by_name(const char *name);
// Row of a known curve; null for PGP_CURVE_UNKNOWN, PGP_CURVE_MAX and anything out of range.
const ec_curve_desc_t *get_curve_desc(pgp_curve_t curve_id);

// Curve by caller name; on failure *value is set to PGP_CURVE_MAX.
bool curve_str_to_type(const char *str, pgp_curve_t *value);
// Caller name of curves 1 to 10; false (and *name untouched) otherwise.
bool curve_type_to_str(pgp_curve_t type, const char **name);

#endif
