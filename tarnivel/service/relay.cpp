// The status mailslot: the service's bounded write, the window's reads.
#include <windows.h>
#include "relay.h"
#include "relaymessage.h"
#include "connection.h"
#include "names.h"

enum { relayCreateAttempts = 10, relayCreateRetryMs = 500 };

// How long the service lets one status write wait for room in the mailslot.
// A reader that stops reading (or a flood from another local process) fills
// the mailslot and would otherwise hold the service thread in WriteFile and
// with it every later heartbeat. A cancel normally lands at once; one that
// takes longer is not waited for.
enum { relayWriteBoundMs = 100, relayCancelWaitMs = 20 };

// Messages up to this size are taken out through a buffer on the stack;
// larger ones through a heap buffer of the reported size.
enum { relayScratchSize = 64 };

enum RelayState { relayNotCreated, relayOpen, relayFailed };

static RelayState relayState = relayNotCreated;
static HANDLE relaySlot = INVALID_HANDLE_VALUE;

// One write record for the life of the service process. Until a cancelled
// write has ended, the system may still fill in its OVERLAPPED, signal its
// event and read its buffer, so the record stays untouched until then.
static OVERLAPPED relayWrite;
static uint8_t relayOutgoing[relayMessageSize];
static int relayWriteInFlight;

// Whether the record may take a new write: free, or its write of an
// earlier cycle has ended since (the event is reset only before a write).
static int writeRecordFree()
{
    if (relayWriteInFlight && WaitForSingleObject(relayWrite.hEvent, 0) == WAIT_OBJECT_0)
        relayWriteInFlight = 0;
    return !relayWriteInFlight;
}

static void writeBounded(HANDLE client)
{
    if (relayWrite.hEvent == NULL)
        relayWrite.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (relayWrite.hEvent == NULL)
        return;
    HANDLE event = relayWrite.hEvent;
    ResetEvent(event);
    ZeroMemory(&relayWrite, sizeof relayWrite);
    relayWrite.hEvent = event;
    if (WriteFile(client, relayOutgoing, relayMessageSize, NULL, &relayWrite))
        return;
    if (GetLastError() != ERROR_IO_PENDING)
        return;
    if (WaitForSingleObject(relayWrite.hEvent, relayWriteBoundMs) == WAIT_OBJECT_0)
        return;
    // No room: drop this cycle's message rather than stall the loop.
    CancelIo(client);
    if (WaitForSingleObject(relayWrite.hEvent, relayCancelWaitMs) != WAIT_OBJECT_0)
        relayWriteInFlight = 1;
}

void relaySend(DeviceStatus *status)
{
    // A write of an earlier cycle still owns the record: the mailslot had
    // no room then, and this cycle's message is dropped like that one.
    if (!writeRecordFree())
        return;
    HANDLE client = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, NULL);
    if (client == INVALID_HANDLE_VALUE)
        return;
    if (deviceReadStatus(status)) {
        encodeRelayMessage(status, relayOutgoing);
        writeBounded(client);
    }
    CloseHandle(client);
}

// Who may use the mailslot. The default descriptor, from the window
// user's token, would let every process of that user (and, for an elevated
// window, every administrator's) write into it, and what it writes is
// shown as the device's state. So the descriptor lets LocalSystem, the
// service's account, write and the window's own user read, and grants
// nobody else anything. The window's user still owns the mailslot, and an
// owner may rewrite the descriptor (WRITE_DAC) unless an OWNER RIGHTS
// entry says what the owner gets: here READ_CONTROL only. Windows XP does
// not know that entry, so there the owner keeps WRITE_DAC. Neither keeps
// out a process of the window's user that reaches into the window process
// itself.
struct SlotSecurity {
    SECURITY_DESCRIPTOR descriptor;
    DWORD acl[64];  // room for three ACEs; DWORD-aligned, as an ACL must be
    union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } owner;
};

static SID localSystem = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}};
static SID ownerRights = {SID_REVISION, 1, SECURITY_CREATOR_SID_AUTHORITY, {SECURITY_CREATOR_OWNER_RIGHTS_RID}};

// The window's user, or null when the token can't tell it: the handle that
// creates the mailslot reads from it in any case.
static PSID windowUser(SlotSecurity *security)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return NULL;
    DWORD length = 0;
    BOOL known = GetTokenInformation(token, TokenUser, &security->owner, sizeof security->owner, &length);
    CloseHandle(token);
    return known ? security->owner.user.User.Sid : NULL;
}

// False when the descriptor can't be made; the mailslot is not created
// then, rather than created open to every local process.
static bool makeSlotSecurity(SlotSecurity *security)
{
    ACL *acl = (ACL *)security->acl;
    if (!InitializeAcl(acl, sizeof security->acl, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_WRITE, &localSystem) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, READ_CONTROL, &ownerRights))
        return false;
    PSID user = windowUser(security);
    if (user != NULL && !AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ, user))
        return false;
    return InitializeSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&security->descriptor, TRUE, acl, FALSE);
}

static int createSlot()
{
    SlotSecurity security;
    if (!makeSlotSecurity(&security))
        return 0;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &security.descriptor, FALSE};
    for (int attempt = 0; attempt < relayCreateAttempts; attempt++) {
        relaySlot = CreateMailslotW(relaySlotName, 0, MAILSLOT_WAIT_FOREVER, &attributes);
        if (relaySlot != INVALID_HANDLE_VALUE)
            return 1;
        Sleep(relayCreateRetryMs);
    }
    return 0;
}

// What taking the head message gave.
enum RelayTake { relayNothingTaken, relayTakenOther, relayTakenStatus };

// Takes the next message out whole; a message of exactly the record's size
// lands in scratch.
static RelayTake takeMessage(DWORD size, uint8_t *scratch)
{
    DWORD got = 0;
    if (size <= relayScratchSize) {
        if (!ReadFile(relaySlot, scratch, relayScratchSize, &got, NULL))
            return relayNothingTaken;
        return got == relayMessageSize ? relayTakenStatus : relayTakenOther;
    }
    // On Windows a read into a smaller buffer fails and leaves the message
    // at the head, so the buffer must hold it whole.
    void *buffer = HeapAlloc(GetProcessHeap(), 0, size);
    if (buffer == NULL) {
        ReadFile(relaySlot, scratch, relayScratchSize, &got, NULL);
        return relayNothingTaken;
    }
    BOOL read = ReadFile(relaySlot, buffer, size, &got, NULL);
    HeapFree(GetProcessHeap(), 0, buffer);
    return read ? relayTakenOther : relayNothingTaken;
}

static RelayTake takeNext(uint8_t *scratch)
{
    DWORD nextSize = 0, count = 0;
    if (!GetMailslotInfo(relaySlot, NULL, &nextSize, &count, NULL))
        return relayNothingTaken;
    if (count != 0)
        return nextSize == MAILSLOT_NO_MESSAGE ? relayNothingTaken : takeMessage(nextSize, scratch);
    // Wine reports an empty message at the head as size 0 with count 0 (an
    // empty mailslot is MAILSLOT_NO_MESSAGE). Left there it would hold up
    // every later message, so take it out, with a read that cannot wait in
    // case the mailslot is empty after all. Wine gives the same answer when
    // it cannot peek at all, so what the read takes may be a real message:
    // it counts like any other.
    if (nextSize != 0 || !SetMailslotInfo(relaySlot, 0))
        return relayNothingTaken;
    RelayTake taken = takeMessage(0, scratch);
    // Wine fails the read of an empty message whose writer has gone with
    // ERROR_BROKEN_PIPE, yet takes it out: only the time-out of a mailslot
    // that was empty after all means nothing was taken.
    if (taken == relayNothingTaken && GetLastError() != ERROR_SEM_TIMEOUT)
        taken = relayTakenOther;
    SetMailslotInfo(relaySlot, MAILSLOT_WAIT_FOREVER);
    return taken;
}

static int relayReady()
{
    if (relayState == relayNotCreated)
        relayState = createSlot() ? relayOpen : relayFailed;
    return relayState == relayOpen;
}

// A backlog (a window held up by a long command or stopped for a while)
// holds statuses that are no longer true: only the newest is shown. Only a
// message of exactly the record's size that a device could have sent
// becomes the record.
int relayReceive(DeviceStatus *status)
{
    if (!relayReady())
        return 0;
    int found = 0;
    for (int taken = 0; taken < relayDrainLimit; taken++) {
        uint8_t scratch[relayScratchSize];
        RelayTake take = takeNext(scratch);
        if (take == relayNothingTaken)
            break;
        if (take != relayTakenStatus)
            continue;
        DeviceStatus candidate;
        decodeRelayMessage(scratch, &candidate);
        if (!relayStatusPlausible(&candidate))
            continue;
        *status = candidate;
        found = 1;
    }
    return found;
}
