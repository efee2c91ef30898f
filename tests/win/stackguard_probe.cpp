// A program built as Tarnivel.exe is (no C run-time, its crt.cpp, its
// options): its entry point seeds the guard, then does what the one word
// of its command line asks. "overrun" writes past a guarded buffer and
// must never come back (exit 1 if it does); "intact" runs a guarded
// function that stays inside its buffer (exit 2); "guard" ends with the
// guard's value as the exit code.
#include <windows.h>
#include "stackguard.h"

extern "C" uintptr_t __stack_chk_guard;

// The count comes from outside, so the compiler can't see the overrun,
// and every store is one it must make.
static volatile int bufferBytes = 16;

static __attribute__((noinline)) void fillBuffer(int count)
{
    volatile char buffer[16];
    for (int i = 0; i < count; ++i)
        buffer[i] = 'x';
    (void)buffer[0];
}

static bool commandLineEndsWith(const wchar_t *word)
{
    const wchar_t *line = GetCommandLineW();
    int lineLength = lstrlenW(line), wordLength = lstrlenW(word);
    return lineLength >= wordLength && lstrcmpW(line + lineLength - wordLength, word) == 0;
}

static __attribute__((noinline)) void runProbe()
{
    if (commandLineEndsWith(L" guard"))
        ExitProcess((UINT)__stack_chk_guard);
    if (commandLineEndsWith(L" intact")) {
        fillBuffer(bufferBytes);
        ExitProcess(2);
    }
    if (commandLineEndsWith(L" overrun")) {
        fillBuffer(bufferBytes * 4);
        ExitProcess(1);
    }
    ExitProcess(3);
}

extern "C" __attribute__((no_stack_protector)) void WINAPI probeEntry()
{
    seedStackGuard();
    runProbe();
}
