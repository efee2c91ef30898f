// The status line and the write echo from arbitrary report bytes and
// buffer sizes: never past the buffer, always terminated, and in a buffer
// that fits the longest line, one whole line.
#include <stdlib.h>
#include <string.h>
#include "clitext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 11)
        return 0;
    uint8_t report[9];
    memcpy(report, data, 9);
    size_t room = data[9] % 130;
    int count = data[10] % 9;

    char *line = (char *)malloc(room ? room : 1);
    int length = formatStatusLine(report, line, room);
    if (room && (length < 0 || (size_t)length >= room || strlen(line) != (size_t)length))
        abort();
    length = formatWriteEcho(report, count, line, room);
    if (room && (length < 0 || (size_t)length >= room || strlen(line) != (size_t)length))
        abort();
    free(line);

    char whole[96];
    length = formatStatusLine(report, whole, sizeof whole);
    if (length < 61 || whole[length - 1] != '\n' || strchr(whole, '\n') != whole + length - 1)
        abort();
    if ((report[4] != 0) != (strstr(whole, ", triggered.\n") != NULL))
        abort();
    return 0;
}
