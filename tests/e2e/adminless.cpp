// See adminless.h.
#include "adminless.h"
#include <psapi.h>
#include <winternl.h>
#include <string.h>
#include <vector>

namespace {

// A short read counts as a failure, so callers act only on a completely filled T.
template <typename T> bool readRemote(HANDLE process, UINT_PTR address, T *out)
{
    SIZE_T got = 0;
    return ReadProcessMemory(process, (LPCVOID)address, out, sizeof *out, &got) && got == sizeof *out;
}

// The address of the image's import slot for module!function, 0 if none.
UINT_PTR findImportSlot(HANDLE process, UINT_PTR base, const char *module, const char *function)
{
    IMAGE_DOS_HEADER dos;
    // The 32-bit header layout fixes what can be searched: a 32-bit image, with import slots and
    // name entries of 4 bytes each.
    IMAGE_NT_HEADERS32 nt;
    if (!readRemote(process, base, &dos) || !readRemote(process, base + dos.e_lfanew, &nt))
        return 0;
    DWORD importsRva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (UINT_PTR at = base + importsRva;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR entry;
        // A zero Name ends the descriptor table; an image without an import directory stops here
        // on the first pass.
        if (!importsRva || !readRemote(process, at, &entry) || entry.Name == 0)
            return 0;
        // One byte less than the array is read, so the name stays zero-terminated.
        char name[64] = {};
        SIZE_T got = 0;
        ReadProcessMemory(process, (LPCVOID)(base + entry.Name), name, sizeof name - 1, &got);
        if (lstrcmpiA(name, module) != 0)
            continue;
        // Once the loader has bound the imports, FirstThunk holds function addresses, so the names
        // come from the separate table when there is one.
        DWORD names = entry.OriginalFirstThunk ? entry.OriginalFirstThunk : entry.FirstThunk;
        for (DWORD i = 0;; i++) {
            DWORD thunk = 0;
            if (!readRemote(process, base + names + 4 * i, &thunk) || thunk == 0)
                break;
            // An import by ordinal has no name to compare, but it still takes up an index.
            if (thunk & IMAGE_ORDINAL_FLAG32)
                continue;
            char imported[64] = {};
            // The name follows a 2-byte hint, hence + 2.
            ReadProcessMemory(process, (LPCVOID)(base + thunk + 2), imported, sizeof imported - 1, &got);
            // Both tables run in parallel: the name at index 2 belongs to the slot 8 bytes into
            // FirstThunk.
            if (strcmp(imported, function) == 0)
                return base + entry.FirstThunk + 4 * i;
        }
    }
}

// stdcall OpenSCManagerW(machine, database, access): refuse an access with
// a bit outside the allowed ones, else jump on to the real function.
bool limitServiceManager(HANDLE process, UINT_PTR base, DWORD allowed, std::string *why)
{
    UINT_PTR slot = findImportSlot(process, base, "advapi32.dll", "OpenSCManagerW");
    if (slot == 0) {
        *why = "no import slot for advapi32!OpenSCManagerW";
        return false;
    }
    // The slot's present value is kept because the stub needs it to reach the real function.
    DWORD real = 0;
    if (!readRemote(process, slot, &real) || real == 0) {
        *why = "the import slot is not bound yet";
        return false;
    }
    // This memory is not freed after success, since the slot goes on pointing into it for the life
    // of the process.
    uint8_t *remote = (uint8_t *)VirtualAllocEx(process, NULL, 64, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (remote == NULL) {
        *why = "no memory in the process";
        return false;
    }
    // With userServiceManagerAccess (0x20015) this is 0xFFFDFFEA, so a request containing
    // SC_MANAGER_CREATE_SERVICE (2) meets a refused bit and gets NULL.
    DWORD refused = ~allowed;
    DWORD realAt = (DWORD)(UINT_PTR)(remote + 24);
    // On entry [esp] is the return address and the third argument lies at +12. The jump leaves the
    // stack untouched, so the real function returns straight to the caller; the deny path must
    // itself drop the 12 bytes of arguments, as stdcall demands.
    uint8_t code[28] = {
        0x8B, 0x44, 0x24, 0x0C,        // mov eax, [esp+12]      the access asked for
        0xA9, 0,    0,    0,    0,     // test eax, refused
        0x75, 0x06,                    // jnz deny
        0xFF, 0x25, 0,    0,    0, 0,  // jmp [realAt]
        0x31, 0xC0,                    // deny: xor eax, eax
        0xC2, 0x0C, 0x00,              // ret 12
        0x90, 0x90,                    // (padding)
        0,    0,    0,    0,           // realAt: the real function
    };
    // Offsets 5, 13 and 24 are the operands of test and jmp and the stored address; they must move
    // with any change to the bytes above.
    memcpy(code + 5, &refused, 4);
    memcpy(code + 13, &realAt, 4);
    memcpy(code + 24, &real, 4);
    SIZE_T written = 0;
    // The stub has to be complete before the slot is redirected to it.
    if (!WriteProcessMemory(process, remote, code, sizeof code, &written) || written != sizeof code) {
        *why = "the refusing code could not be written";
        return false;
    }
    FlushInstructionCache(process, remote, sizeof code);
    DWORD stub = (DWORD)(UINT_PTR)remote, oldProtect = 0;
    // The slot may lie in a read-only page, so it is opened just for this write and its old
    // protection put back.
    VirtualProtectEx(process, (LPVOID)slot, 4, PAGE_READWRITE, &oldProtect);
    bool ok = WriteProcessMemory(process, (LPVOID)slot, &stub, 4, &written) && written == 4;
    VirtualProtectEx(process, (LPVOID)slot, 4, oldProtect, &oldProtect);
    if (!ok)
        *why = "the import slot could not be written";
    return ok;
}

}  // namespace

bool startWithoutAdminRights(const std::wstring &exe, const std::wstring &commandLine, DWORD allowed,
                             PROCESS_INFORMATION *started, std::string *why, HANDLE errorOutput)
{
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (errorOutput != NULL) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = errorOutput;
    }
    *started = PROCESS_INFORMATION();
    if (!CreateProcessW(exe.c_str(), line.data(), NULL, NULL, errorOutput != NULL, DEBUG_ONLY_THIS_PROCESS, NULL, NULL,
                        &startup, started)) {
        *why = "CreateProcessW failed: " + std::to_string(GetLastError());
        return false;
    }
    UINT_PTR base = 0;
    bool changed = false;
    *why = "no loader breakpoint within 20 s";
    for (;;) {
        DEBUG_EVENT event;
        if (!WaitForDebugEvent(&event, 20000))
            break;
        DWORD answer = DBG_CONTINUE;
        bool done = false;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            base = (UINT_PTR)event.u.CreateProcessInfo.lpBaseOfImage;
            if (event.u.CreateProcessInfo.hFile != NULL)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != NULL)
                CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) {
                changed = limitServiceManager(started->hProcess, base, allowed, why);
                done = true;
            } else {
                answer = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            *why = "the process ended before its loader's breakpoint";
            done = true;
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
        if (done)
            break;
    }
    DebugSetProcessKillOnExit(FALSE);
    DebugActiveProcessStop(started->dwProcessId);
    if (!changed) {
        TerminateProcess(started->hProcess, 1);
        WaitForSingleObject(started->hProcess, 5000);
        CloseHandle(started->hProcess);
        CloseHandle(started->hThread);
        *started = PROCESS_INFORMATION();
    }
    return changed;
}

std::wstring processImagePath(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == NULL)
        return L"";
    wchar_t path[1024];
    DWORD length = GetModuleFileNameExW(process, NULL, path, 1024);
    CloseHandle(process);
    // A length that fills the buffer may mean a cut path, so it counts as unreadable.
    return length > 0 && length < 1024 ? std::wstring(path, length) : L"";
}

std::wstring processCommandLine(DWORD processId)
{
    typedef LONG(WINAPI * QueryProcess)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    QueryProcess query =
        (QueryProcess)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == NULL || query == NULL)
        return L"";
    std::wstring result;
    PROCESS_BASIC_INFORMATION basic = {};
    PEB peb;
    RTL_USER_PROCESS_PARAMETERS parameters;
    // Each step yields the address for the next: basic information, then the PEB, then the
    // parameters holding the command line's pointer and length.
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, NULL) == 0 &&
        readRemote(process, (UINT_PTR)basic.PebBaseAddress, &peb) &&
        readRemote(process, (UINT_PTR)peb.ProcessParameters, &parameters)) {
        // Length counts bytes, so 26 means 13 characters; the extra element keeps the vector
        // non-empty for a zero length.
        std::vector<wchar_t> text(parameters.CommandLine.Length / 2 + 1, 0);
        SIZE_T got = 0;
        if (ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length, &got))
            result.assign(text.data(), got / 2);
    }
    CloseHandle(process);
    return result;
}
