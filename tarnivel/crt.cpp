// The few routines gcc may call on its own in a program without the C
// run-time (struct copies, zeroed locals).
//
// This file is compiled with -fno-builtin and
// -fno-tree-loop-distribute-patterns (tarnivel/CMakeLists.txt): at -O2 and
// above gcc otherwise recognises each byte loop below as the very routine
// it implements and turns it into a call of that routine, so memset would
// call itself until the stack overflows, in the service's first heartbeat.
#include <stddef.h>

extern "C" void *memset(void *destination, int value, size_t count)
{
    unsigned char *out = (unsigned char *)destination;
    while (count--)
        *out++ = (unsigned char)value;
    return destination;
}

extern "C" void *memcpy(void *destination, const void *source, size_t count)
{
    unsigned char *out = (unsigned char *)destination;
    const unsigned char *in = (const unsigned char *)source;
    while (count--)
        *out++ = *in++;
    return destination;
}
