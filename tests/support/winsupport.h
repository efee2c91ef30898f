// Test-side helpers for the Windows test and benchmark programs: the
// screen dpi, clearing the service away, filling the status mailslot,
// folders with a DACL of their own, pictures of a window.
#pragma once
#include <windows.h>
#include <string>

// Sets HKCU\Control Panel\Desktop LogPixels for the life of the object.
class ScreenDpi {
public:
    explicit ScreenDpi(DWORD dpi);
    ~ScreenDpi();
    ScreenDpi(const ScreenDpi &) = delete;
    ScreenDpi &operator=(const ScreenDpi &) = delete;

private:
    HKEY key_ = NULL;
    DWORD old_ = 0;
    bool had_ = false;
};

// Stops the service of that name if there is one (waiting up to 10 s for
// it to stop) and deletes it; false if there was none. The name may stay
// taken while other handles to the service are open.
bool stopAndDeleteService(SC_HANDLE manager, const wchar_t *name);

// Leaves no service behind: stop, delete, then wait up to 5 s until the
// name is free.
void removeServiceHard(const wchar_t *name);

// Writes 64 KiB messages through `filler` (a mailslot client opened with
// FILE_FLAG_OVERLAPPED) until one no longer completes within 200 ms, as an
// unread backlog or a flooding process would, and cancels that one. True
// once the slot is full. A write refused outright also ends the filling;
// its error goes to *writeError, which is otherwise left as it was.
bool fillMailslot(HANDLE filler, DWORD *writeError = NULL);

// Chooses the emulator's setupapi.dll and hid.dll for every Tarnivel.exe
// in the prefix (the per-program key), as a service process gets neither
// the test's environment nor its overrides. False when the key can't be
// written.
bool chooseEmulatorDllsForTarnivel();

// A file's whole content; empty when it can't be read.
std::string fileBytes(const std::wstring &path);
// Writes the file anew with these bytes; false when it could not.
bool writeFileBytes(const std::wstring &path, const std::string &bytes);

// The service's registered program and arguments, lower-cased; empty when
// there is no such service.
std::wstring registeredCommandLine(const wchar_t *name);

// This process's account as a string SID, as SDDL takes it; empty when it
// can't be told. Under Wine a service runs as that account too.
std::wstring ownAccountSid();
// Makes the folder where it is missing and gives it this DACL (SDDL),
// protected from what its parent hands down. False when it was not set.
bool makeFolderWithDacl(const std::wstring &folder, const std::wstring &dacl);

// A 32-bit process on 64-bit Windows.
bool onWow64();
// "win64" or "win32": the prefix this process runs in. Both prefixes run
// side by side, so a file they write outside the prefix carries the name.
const char *prefixKind();

// Saves the window's client area as a PNG at `unixPath` with the X display's
// `import`, which runs outside Wine. `wait` passes the time meanwhile (a
// caller that owns the window pumps its messages there). True once the file
// is whole: it ends with the PNG's closing chunk.
bool screenshot(HWND window, const std::string &unixPath, void (*wait)(int ms) = nullptr);
