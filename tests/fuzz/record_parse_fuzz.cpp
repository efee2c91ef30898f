// The reset record's text from arbitrary bytes: read whole or refused
// whole, and what was read is read the same again from its written form.
#include <stdlib.h>
#include <string.h>
#include "resetrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so reading past the end is ASan's to catch.
    char *text = (char *)malloc(size ? size : 1);
    memcpy(text, data, size);
    ResetRecord record;
    int result = parseResetRecord(text, size, &record);
    if (result < recordParseOk || result > recordParseFuture)
        abort();
    if (result != recordParseOk) {
        ResetRecord zero;
        memset(&zero, 0, sizeof zero);
        if (memcmp(&zero, &record, sizeof record) != 0)
            abort();
    } else {
        char again[1024];
        size_t length = formatResetRecord(&record, again, sizeof again);
        ResetRecord back;
        if (length == 0 || parseResetRecord(again, length, &back) != recordParseOk ||
            memcmp(&back, &record, sizeof record) != 0)
            abort();
    }
    free(text);
    return 0;
}
