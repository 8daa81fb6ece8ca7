// The state of one run of the message reader, which its layers share: the handler, the stack of
// layers built so far and what the decryption layers remember between attempts.
#ifndef VYK_MESSAGE_PROCESSING_CTX_H_
#define VYK_MESSAGE_PROCESSING_CTX_H_

#include <stdint.h>
#include <stddef.h>
#include "base/types.h"
#include "base/list.h"
#include "packet/stream.h"
#include "message/op-context.h"

// Deepest stack of packet layers a message may build (as gpg allows).
#define PGP_MAX_NESTING_DEPTH 32
// Block in which plaintext moves through the stack.
#define PGP_READER_BLOCK_SIZE 32768

typedef enum {
    PGP_MESSAGE_UNKNOWN = 0,
    PGP_MESSAGE_NORMAL = 1,   // ends in literal data
    PGP_MESSAGE_DETACHED = 2, // signatures only; the data comes from elsewhere
    PGP_MESSAGE_CLEARTEXT = 3
} pgp_message_t;

// State of one run of the reader. The handler comes first: the reader hands its callbacks a
// pointer to it, from which they may reach the rest.
typedef struct pgp_processing_ctx_t {
    pgp_parse_handler_t handler;
    pgp_source_t *      signed_src;  // not owned
    pgp_source_t *      literal_src; // not owned
    pgp_message_t       msg_type;
    list                sources;  // pgp_source_t, outermost first; owned
    unsigned            depth;    // packet layers built so far
    bool                integrity_failed; // a decryption layer found tampered data
    struct pgp_decrypt_memo_t *decrypt_memo; // owned: derived and unlocked keys of this run
} pgp_processing_ctx_t;

void init_processing_ctx(pgp_processing_ctx_t *ctx);
// Closes every layer, outermost first, and wipes what the run remembered.
void free_processing_ctx(pgp_processing_ctx_t *ctx);

#endif
