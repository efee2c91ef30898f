// hexread on arbitrary text: stays within the text and the destination,
// stores at most the maximum, and reads every token as the C library's
// strtol with base 0 does once the result is held to 32 bits (long is 64
// bits here, so strtol itself never clamps at 32).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "clitext.h"

static int32_t clampedStrtol(const char *token)
{
    errno = 0;
    long value = strtol(token, NULL, 0);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (int32_t)value;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int maximum = data[0] % 12;
    // The text is exactly as long as the input, its own heap block, so a
    // read past the terminator shows.
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    std::vector<char> reference(text);

    uint8_t *out = (uint8_t *)malloc(maximum ? maximum : 1);
    int count = hexread(out, text.data(), maximum);
    if (count < 0 || count > maximum)
        abort();

    // The same tokens, cut with strtok on the untouched copy.
    int expected = 0;
    for (char *token = strtok(reference.data(), ", "); token && expected < maximum; token = strtok(NULL, ", ")) {
        if (out[expected] != (uint8_t)(uint32_t)clampedStrtol(token))
            abort();
        if (readTokenNumber(token) != clampedStrtol(token))
            abort();
        expected++;
    }
    if (count != expected)
        abort();
    free(out);
    return 0;
}
