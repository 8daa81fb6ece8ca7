// Options of a packet dump and the limits every form of it keeps.
#ifndef VYK_MESSAGE_DUMP_OPTIONS_H_
#define VYK_MESSAGE_DUMP_OPTIONS_H_

class json_secrets;

// Deepest nesting of compressed packets and embedded signatures the dump follows; deeper data
// (compression quines, crafted signatures) ends the dump with VYK_ERROR_BAD_FORMAT.
#define PGP_DUMP_MAX_DEPTH 32

// Largest part of a packet body shown with dump_packets: in text, and in JSON.
#define PGP_DUMP_RAW_TEXT_MAX 1024
#define PGP_DUMP_RAW_JSON_MAX 2048

typedef struct vyk_dump_ctx_t {
    bool dump_mpi;     // MPI values in hex, not only their bit counts
    bool dump_packets; // raw bytes of every packet and subpacket
    bool dump_grips;   // fingerprint and key grip of every key packet
    // With dump_packets: show the secret part of secret key packets too. Without it those
    // bytes are left out of raw dumps, as they may be an unprotected secret key.
    bool dump_secrets;
    // JSON form: where secret bytes shown with dump_secrets are kept instead of json-c (see
    // json-secret.h); without it they are left out of JSON dumps whatever dump_secrets says.
    json_secrets *secrets;
} vyk_dump_ctx_t;

#endif
