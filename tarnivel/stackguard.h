// The stack protector of a program without the C run-time (crt.cpp).
#pragma once
#include <stdint.h>

// The exit code of a process whose guarded frame was overrun: the
// system's own status for it, as its debuggers and crash reports know it.
enum : unsigned long { stackSmashedExitCode = 0xC0000409ul };  // STATUS_STACK_BUFFER_OVERRUN

// Called once, first in the entry point, before any guarded function runs.
void seedStackGuard();
