/* A program built against an installed copy of the library, as a user would build one. */
#include <stdio.h>
#include <string.h>
#include <vyk/vyk.h>

int
main(void)
{
    const char *version = vyk_version_string();
    uint8_t     back[2] = {0};
    if (!version || !*version || vyk_hex_decode("ab01", back, sizeof(back)) != 2 || back[0] != 0xab) {
        fprintf(stderr, "installed library does not work\n");
        return 1;
    }
    printf("vyk %s\n", version);
    return 0;
}
