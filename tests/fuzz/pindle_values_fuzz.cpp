// The value check on arbitrary text: stays within the text, leaves it as it
// was, and takes a token exactly when the C library's strtol with base 0
// reads all of it, without white space in front, as a number from 0 to 255.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "clitext.h"

static bool strtolTakes(const std::string &token, uint8_t *value)
{
    if (token.empty() || isspace((unsigned char)token[0]))
        return false;
    errno = 0;
    char *end;
    long number = strtol(token.c_str(), &end, 0);
    if (errno != 0 || end != token.c_str() + token.size() || number < 0 || number > 255)
        return false;
    *value = (uint8_t)number;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Its own heap block, exactly as long as the input and its terminator,
    // so a read past the end shows. A NUL in the input ends the text there.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    std::string before(text.data());

    const char *refused = NULL;
    size_t refusedLength = 0;
    int count = checkValues(text.data(), &refused, &refusedLength);
    if (before != text.data())
        abort();

    // The same tokens, cut with strtok on a copy.
    std::vector<char> copy(text);
    int expected = 0;
    const char *firstRefused = NULL;
    for (char *token = strtok(copy.data(), ", "); token; token = strtok(NULL, ", ")) {
        uint8_t mine = 0, theirs = 0;
        bool taken = readByteValue(token, strlen(token), &mine);
        if (taken != strtolTakes(token, &theirs) || (taken && mine != theirs))
            abort();
        if (!taken && !firstRefused)
            firstRefused = text.data() + (token - copy.data());
        expected++;
    }
    if (firstRefused) {
        if (count != -1 || refused != firstRefused || refusedLength != strcspn(firstRefused, ", "))
            abort();
    } else if (count != expected) {
        abort();
    }
    return 0;
}
