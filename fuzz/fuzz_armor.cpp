// Guesses the input's kind, dearmors it, and armors it: what was armored must dearmor back to
// the input's bytes.
#include "fuzz-common.h"

// Makes three passes, each over a fresh input because reading uses an input up. Empty data gives a
// NULL input and skips them all. Failures of the first two passes are ignored, but once armoring
// has succeeded, any failure on the way back aborts.
extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vyk_input_t input = fuzz::mem_input(data, size);
    char *      kind = NULL;
    if (input && !vyk_guess_contents(input, &kind)) {
        vyk_buffer_destroy(kind);
    }
    vyk_input_destroy(input);

    input = fuzz::mem_input(data, size);
    vyk_output_t out = NULL;
    if (input && !vyk_output_to_memory(&out, 0)) {
        vyk_dearmor(input, out);
    }
    vyk_output_destroy(out);
    vyk_input_destroy(input);

    input = fuzz::mem_input(data, size);
    out = NULL;
    // With a NULL type the armor kind is guessed from the first packet, so data of no recognizable
    // kind fails here and skips the round trip.
    if (input && !vyk_output_to_memory(&out, 0) && !vyk_enarmor(input, out, NULL)) {
        uint8_t *armored = NULL;
        size_t   len = 0;
        fuzz::check(vyk_output_memory_get_buf(out, &armored, &len, false), "armored buffer");
        vyk_input_t  back_in = NULL;
        vyk_output_t back = NULL;
        // Neither call copies: back_in reads straight from the buffer owned by out, so out must be
        // destroyed after back_in, as it is below.
        fuzz::check(vyk_input_from_memory(&back_in, armored, len, false), "armored input");
        fuzz::check(vyk_output_to_memory(&back, 0), "output");
        fuzz::check(vyk_dearmor(back_in, back), "dearmor of what was armored");
        uint8_t *bytes = NULL;
        size_t   bytes_len = 0;
        fuzz::check(vyk_output_memory_get_buf(back, &bytes, &bytes_len, false), "dearmored buffer");
        if ((bytes_len != size) || memcmp(bytes, data, size)) {
            fprintf(stderr, "armor round trip changed the data (%zu bytes in, %zu out)\n", size, bytes_len);
            abort();
        }
        vyk_output_destroy(back);
        vyk_input_destroy(back_in);
    }
    vyk_output_destroy(out);
    vyk_input_destroy(input);
    return 0;
}
