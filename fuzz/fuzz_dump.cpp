// Dumps the input's packets as text and as JSON, with every flag.
#include "fuzz-common.h"

// Shared by both dumps. VYK_DUMP_SECRETS is added only for the JSON one, so secret key packets are
// dumped both with and without their secret part.
static const uint32_t FLAGS = VYK_DUMP_MPI | VYK_DUMP_PACKETS | VYK_DUMP_GRIPS;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vyk_input_t  input = fuzz::mem_input(data, size);
    vyk_output_t out = NULL;
    // Caps the text at 4 << 20 = 4194304 bytes; a longer dump fails its write instead of using up
    // memory.
    if (input && !vyk_output_to_memory(&out, 4 << 20)) {
        vyk_dump_packets_to_output(input, out, FLAGS);
    }
    vyk_output_destroy(out);
    vyk_input_destroy(input);

    input = fuzz::mem_input(data, size);
    char *json = NULL;
    if (input && !vyk_dump_packets_to_json(input, FLAGS | VYK_DUMP_SECRETS, &json)) {
        vyk_buffer_destroy(json);
    }
    vyk_input_destroy(input);
    return 0;
}
