// The metrics file. The service runs as LocalSystem: a folder that others
// may write would let them aim its writes (a link planted there) or forge
// the metrics, so such a folder gets nothing.
#include <windows.h>
#include <aclapi.h>
#include "metricsfile.h"

static const wchar_t exporterSubfolder[] = L"\\windows_exporter\\textfile_inputs";
static const wchar_t metricsName[] = L"\\tarnivel.prom";
static const wchar_t metricsTemporaryName[] = L"\\tarnivel.prom.tmp";

static bool appendPath(wchar_t *path, DWORD &length, DWORD size, const wchar_t *text)
{
    DWORD n = (DWORD)lstrlenW(text);
    if (length + n >= size)
        return false;
    for (DWORD i = 0; i <= n; ++i)
        path[length + i] = text[i];
    length += n;
    return true;
}

bool metricsFolder(wchar_t *folder, DWORD size)
{
    // The shell's own value; the 64-bit view names the 64-bit folder for
    // a 32-bit program (32-bit Windows has the one view).
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, bytes = (size - 1) * sizeof(wchar_t);
    LONG read = RegQueryValueExW(key, L"ProgramFilesDir", NULL, &type, (BYTE *)folder, &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || bytes < sizeof(wchar_t))
        return false;
    folder[bytes / sizeof(wchar_t)] = 0;
    DWORD length = (DWORD)lstrlenW(folder);
    while (length > 0 && folder[length - 1] == L'\\')
        folder[--length] = 0;
    return length > 0 && appendPath(folder, length, size, exporterSubfolder);
}

// SIDs trusted to write there: SYSTEM, the Administrators group, and the
// system's installer service (Program Files hands it full control on
// every subfolder); and the account this program runs as, which may
// write there anyway (SYSTEM for the service).
struct TrustedSid {
    BYTE revision, subAuthorityCount;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD subAuthority[6];
};
static const TrustedSid trustedSids[] = {
    {1, 1, {{0, 0, 0, 0, 0, 5}}, {18}},
    {1, 2, {{0, 0, 0, 0, 0, 5}}, {32, 544}},
    {1, 6, {{0, 0, 0, 0, 0, 5}}, {80, 956008885, 3418522649u, 1831038044, 1856292412, 2263040427u}},
};
// CREATOR OWNER: an inherit-only entry for it stands for whoever creates
// a child, which in a folder only the trusted may write is one of them.
static const TrustedSid creatorOwner = {1, 1, {{0, 0, 0, 0, 0, 3}}, {0}};

// The token's user, in a buffer of the caller's; NULL when it can't be read.
struct OwnUser {
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    };
};
static PSID ownUserSid(OwnUser *own)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    DWORD needed = 0;
    BOOL read = GetTokenInformation(token, TokenUser, own->bytes, sizeof own->bytes, &needed);
    CloseHandle(token);
    return read ? own->user.User.Sid : NULL;
}

static bool trusted(PSID sid, PSID ownUser)
{
    for (const TrustedSid &entry : trustedSids)
        if (EqualSid(sid, (PSID)&entry))
            return true;
    return ownUser != NULL && EqualSid(sid, ownUser);
}

// Any right that changes the folder, what it holds, or who may.
static const ACCESS_MASK writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                       FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                       GENERIC_ALL;

static bool daclGrantsOnlyTrusted(PACL dacl, PSID ownUser)
{
    // No DACL at all: everyone has every right.
    if (dacl == NULL)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER *header;
        if (!GetAce(dacl, i, (void **)&header))
            return false;
        // Denials only take rights away.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)header;
        PSID sid = (PSID)&ace->SidStart;
        if ((ace->Mask & writeRights) == 0 || trusted(sid, ownUser))
            continue;
        if ((header->AceFlags & INHERIT_ONLY_ACE) && EqualSid(sid, (PSID)&creatorOwner))
            continue;
        return false;
    }
    return true;
}

bool folderWritableOnlyByAdministrators(const wchar_t *folder)
{
    PSID owner = NULL;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetNamedSecurityInfoW(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              NULL, &dacl, NULL, &descriptor) != ERROR_SUCCESS)
        return false;
    // Whoever owns it may change its DACL.
    OwnUser own;
    PSID ownUser = ownUserSid(&own);
    bool safe = owner != NULL && trusted(owner, ownUser) && daclGrantsOnlyTrusted(dacl, ownUser);
    LocalFree(descriptor);
    return safe;
}

static bool writeWhole(HANDLE file, const char *text, DWORD length)
{
    DWORD written = 0;
    return WriteFile(file, text, length, &written, NULL) && written == length && FlushFileBuffers(file);
}

int writeMetricsFile(const wchar_t *folder, const char *text, DWORD length)
{
    // The folder itself must be a plain folder, not a junction or a link.
    DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return metricsNoFolder;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !folderWritableOnlyByAdministrators(folder))
        return metricsUnsafeFolder;
    wchar_t target[metricsFolderSize], temporary[metricsFolderSize];
    DWORD targetLength = 0, temporaryLength = 0;
    target[0] = temporary[0] = 0;
    if (!appendPath(target, targetLength, metricsFolderSize, folder) ||
        !appendPath(target, targetLength, metricsFolderSize, metricsName) ||
        !appendPath(temporary, temporaryLength, metricsFolderSize, folder) ||
        !appendPath(temporary, temporaryLength, metricsFolderSize, metricsTemporaryName))
        return metricsWriteFailed;
    // One left by a write cut short goes first (a link there is deleted
    // itself, not what it names); CREATE_NEW then makes a file of our own.
    DeleteFileW(temporary);
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return metricsWriteFailed;
    bool whole = writeWhole(file, text, length);
    CloseHandle(file);
    // The move replaces the name itself, never a file a link there names.
    if (!whole || !MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary);
        return metricsWriteFailed;
    }
    return metricsWritten;
}
