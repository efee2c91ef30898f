// The system's fixed names, for the programs, their tests and benchmarks.
#pragma once

static const wchar_t serviceName[] = L"TarnivelUSB";
static const wchar_t serviceDisplayName[] = L"Tarnivel USB";
static const wchar_t serviceDescription[] = L"Tarnivel on USB port";
static const wchar_t relaySlotName[] = L"\\\\.\\mailslot\\kavrel_tarnivel_mailslot";
static const wchar_t windowClassName[] = L"TarnivelWindow";

// The title of the program's window and message boxes.
#define programTitle L"Сторожевой таймер"
