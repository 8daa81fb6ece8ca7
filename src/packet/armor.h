// ASCII armor (RFC 4880 section 6): an armored source layer that yields the decoded bytes, an
// armored destination layer that armors what is written to it, and detection of armored and
// cleartext-signed input.
#ifndef VYK_PACKET_ARMOR_H_
#define VYK_PACKET_ARMOR_H_

#include "packet/stream.h"

typedef enum {
    PGP_ARMORED_UNKNOWN = 0,
    PGP_ARMORED_MESSAGE = 1,
    PGP_ARMORED_PUBLIC_KEY = 2,
    PGP_ARMORED_SECRET_KEY = 3,
    PGP_ARMORED_SIGNATURE = 4,
    PGP_ARMORED_CLEARTEXT = 5
} pgp_armored_msg_t;

// Reads the header line and header block of readsrc and makes src yield the decoded data.
// readsrc is not owned and must outlive src. On error src is closed.
vyk_result_t init_armored_src(pgp_source_t *src, pgp_source_t *readsrc);

// Makes dst armor what is written to it into writedst (not owned); writes the header lines to
// writedst at once. Finishing writes the checksum and trailer; closing with discard writes none.
vyk_result_t init_armored_dst(pgp_dest_t *dst, pgp_dest_t *writedst, pgp_armored_msg_t msgtype);
// The destination an armoring destination writes to, or null for any other destination.
pgp_dest_t *armored_dst_writedst(pgp_dest_t *dst);

// Armor may follow text (a mail, a note): its header line is the first line that starts with
// "-----BEGIN PGP" (blanks before it allowed), found when it starts within the first
// ARMOR_MAX_LEADING bytes. Text is scanned that far; binary data only in its first 128 bytes.
#define ARMOR_MAX_LEADING 16384

// Offset in buf of the first armor header line (see above); false when there is none.
bool armor_find_header_line(const char *buf, size_t len, size_t *at);
// Offset of the armor header line ahead of src, or -1. Consumes nothing.
ssize_t armor_header_offset(pgp_source_t *src);

// Whether the armor header line ahead is "-----BEGIN PGP " and more. Consumes nothing.
bool is_armored_source(pgp_source_t *src);
// Whether the armor header line ahead is "-----BEGIN PGP SIGNED MESSAGE-----". Consumes nothing.
bool is_cleartext_source(pgp_source_t *src);

// Kind named by the armor header line ahead. Consumes nothing.
pgp_armored_msg_t pgp_armored_get_type(pgp_source_t *src);
// Kind guessed from the tag of the first packet header. Consumes nothing.
pgp_armored_msg_t pgp_armor_guess_type(pgp_source_t *src);

// Copies src to dst through an armored destination of the given kind; the trailer is written
// only on success.
vyk_result_t pgp_armor_source(pgp_source_t *src, pgp_dest_t *dst, pgp_armored_msg_t msgtype);
// Copies the decoded data of armored src to dst.
vyk_result_t pgp_dearmor_source(pgp_source_t *src, pgp_dest_t *dst);

// Caller-facing name of a kind ("message", "public key", ..., "unknown" for anything else).
const char *pgp_armored_msg_name(pgp_armored_msg_t type);
// Kind for a caller-facing name compared ignoring case; PGP_ARMORED_UNKNOWN for an unknown name
// (including "unknown" itself).
pgp_armored_msg_t pgp_armored_msg_from_name(const char *name);

#endif
