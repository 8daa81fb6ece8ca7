// The encryption layer of the message writer: the session key, one session-key packet per
// recipient and password, then the integrity-protected (CFB with MDC) or AEAD encrypted data
// packet.
#ifndef VYK_MESSAGE_ENCRYPT_H_
#define VYK_MESSAGE_ENCRYPT_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "packet/stream.h"
#include "message/op-context.h"

// Makes dst the encryption layer over writedst (borrowed), from handler->ctx. With behind, what
// lies below writedst runs nothing of the caller's (no callback), so a long message may be
// written there from a second thread. A constructor that fails leaves nothing to close.
vyk_result_t init_encrypted_dst(pgp_write_handler_t *handler,
                                pgp_dest_t *         dst,
                                pgp_dest_t *         writedst,
                                bool                 behind = false);

// Writes out what an encryption layer still holds on its writing thread and ends the thread,
// so that a failure there is the layer's write error now, as if it had been written directly.
// Nothing for other layers.
vyk_result_t encrypted_dst_settle(pgp_dest_t *dst);

#endif
