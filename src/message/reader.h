// The message reader: recognises binary, armored and cleartext input, stacks one source layer
// per packet layer (decryption, signed data, decompression, literal data, partial-length
// bodies), pumps the plaintext to the handler's destination and finishes every layer.
#ifndef VYK_MESSAGE_READER_H_
#define VYK_MESSAGE_READER_H_

#include <stdint.h>
#include <stddef.h>
#include "vyk/vyk.h"
#include "base/types.h"
#include "packet/stream.h"
#include "message/op-context.h"
// The run's state and the layers the reader stacks, for handlers that look at them.
#include "message/processing-ctx.h"
#include "message/packet-source.h"
#include "message/literal-src.h"
#include "message/compressed-src.h"

vyk_result_t process_pgp_source(pgp_parse_handler_t *handler, pgp_source_t *src);
// Skips padding and marker packets; true when src then holds nothing more.
bool src_at_message_end(pgp_source_t *src);
// Whether the next byte is the header of a packet a message may start with.
bool is_pgp_source(pgp_source_t *src);

#endif
