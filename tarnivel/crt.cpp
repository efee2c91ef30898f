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

// The stack protector's guard and its failure routine, which the C run-time
// would otherwise bring. The guard is seeded once, first thing in the entry
// point, from what differs from one process to the next; the entry point
// and this routine carry no check of their own, as the guard changes under
// them.
#include <windows.h>
#include "stackguard.h"

extern "C" {
// The value before the seed, which no guarded function ever sees.
uintptr_t __stack_chk_guard = 0x000aff0d;

__attribute__((noreturn)) void __stack_chk_fail()
{
    // A smashed stack: nothing of this process is to be trusted any more,
    // not even its exit routines.
    TerminateProcess(GetCurrentProcess(), stackSmashedExitCode);
    __builtin_trap();
}
}

__attribute__((no_stack_protector)) void seedStackGuard()
{
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uintptr_t seed = (uintptr_t)&counter;
    seed ^= GetCurrentProcessId() * 0x9e3779b1u;
    seed ^= GetTickCount();
    seed ^= counter.LowPart ^ (uintptr_t)counter.HighPart << 8;
    seed ^= now.dwLowDateTime ^ now.dwHighDateTime;
    // Its first byte in memory zero: a string copy that overruns its
    // buffer stops there, or leaves the guard changed.
    seed &= ~(uintptr_t)0xff;
    if (seed == 0)
        seed = 0x5a3c9600;
    __stack_chk_guard = seed;
}
