// The relay's two ends in two processes. Each test case runs in its own
// process (the receiver's state is process-wide); the second process is
// this exe again with a helper switch.
#include <windows.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <aclapi.h>
#include <stdlib.h>
#include <algorithm>
#include <string.h>
#include <string>
#include <vector>
#include "relay.h"
#include "relaymessage.h"
#include "tarnivel_relay_standin.h"
#include "winsupport.h"
#include "statuscheck.h"
#include "names.h"

namespace {

// The record with a guard on each side, to catch a write past it.
struct GuardedStatus {
    uint8_t before[32];
    DeviceStatus status;
    uint8_t after[32];
};

void fillGuarded(GuardedStatus *g, int32_t value)
{
    memset(g, 0xA5, sizeof *g);
    DeviceStatus s = {value, value, value, value, value, value, value};
    g->status = s;
}

bool guardsIntact(const GuardedStatus &g)
{
    for (uint8_t b : g.before)
        if (b != 0xA5)
            return false;
    for (uint8_t b : g.after)
        if (b != 0xA5)
            return false;
    return true;
}

// A status a device could send for first up to 249.
DeviceStatus statusOf(int32_t first)
{
    DeviceStatus s = {first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6};
    return s;
}

// Runs this exe with the given helper arguments; returns the process.
HANDLE startHelper(const std::wstring &arguments)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(exe) + L"\" " + arguments;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe, buffer.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return NULL;
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD finishHelper(HANDLE process, DWORD timeoutMs = 30000)
{
    DWORD code = 999;
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(process, 998);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

// Calls relayReceive until it returns 1 or `calls` calls have been made;
// every call must return quickly and leave the guards whole.
int receiveWithin(int calls, GuardedStatus *g, int *used)
{
    for (int i = 0; i < calls; i++) {
        DWORD start = GetTickCount();
        int got = relayReceive(&g->status);
        EXPECT_LT(GetTickCount() - start, 1000u) << "call " << i;
        EXPECT_TRUE(guardsIntact(*g)) << "call " << i;
        if (got) {
            *used = i + 1;
            return 1;
        }
    }
    *used = calls;
    return 0;
}

// Helper: relaySend for each value given (stand-in device returns statusOf(v)).
int helperSend(int argc, wchar_t **argv)
{
    for (int i = 2; i < argc; i++) {
        standInDeviceStatus = statusOf(_wtoi(argv[i]));
        DeviceStatus record = {};
        relaySend(&record);
    }
    return 0;
}

// Ends a helper's writing with one valid message, statusOf(value).
int writeStatusAndClose(HANDLE client, int value)
{
    uint8_t message[relayMessageSize];
    DeviceStatus last = statusOf(value);
    encodeRelayMessage(&last, message);
    DWORD written;
    WriteFile(client, message, relayMessageSize, &written, NULL);
    CloseHandle(client);
    return 0;
}

// Helper: write raw messages of the given sizes, then one valid message
// carrying statusOf(value of the last argument).
int helperWrite(int argc, wchar_t **argv)
{
    HANDLE client =
        CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (client == INVALID_HANDLE_VALUE)
        return 2;
    size_t largest = 0;
    for (int i = 2; i < argc - 1; i++)
        largest = std::max(largest, (size_t)_wtoi(argv[i]));
    std::vector<uint8_t> junk(largest + 1, 0x5A);
    for (int i = 2; i < argc - 1; i++) {
        DWORD written;
        if (!WriteFile(client, junk.data(), (DWORD)_wtoi(argv[i]), &written, NULL))
            return 3;
    }
    return writeStatusAndClose(client, _wtoi(argv[argc - 1]));
}

// Helper: flood with `count` messages of pseudo-random sizes 0..65536,
// then the valid message statusOf(242).
int helperFlood(int argc, wchar_t **argv)
{
    if (argc < 3)
        return 4;
    HANDLE client =
        CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (client == INVALID_HANDLE_VALUE)
        return 2;
    std::vector<uint8_t> junk(65536, 0xC3);
    unsigned seed = 12345;
    int count = _wtoi(argv[2]);
    for (int i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        DWORD size = (seed >> 8) % 65537;
        if (i % 7 == 0)
            size = 0;
        if (i % 11 == 0)
            size = relayMessageSize + 1;
        DWORD written;
        WriteFile(client, junk.data(), size, &written, NULL);
    }
    return writeStatusAndClose(client, 242);
}

// Helper: be the server of the name for `ms` milliseconds; the named event
// tells the test when the name is taken.
int helperHold(int argc, wchar_t **argv)
{
    if (argc < 4)
        return 4;
    HANDLE slot = CreateMailslotW(relaySlotName, 0, MAILSLOT_WAIT_FOREVER, NULL);
    if (slot == INVALID_HANDLE_VALUE)
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    if (ready != NULL)
        SetEvent(ready);
    Sleep((DWORD)_wtoi(argv[2]));
    CloseHandle(slot);
    return 0;
}

// Platform calls of relay.cpp replaced through their import slots. With
// slowCancel set, an overlapped write stays pending and CancelIo doesn't
// end it, as when a cancel takes its time to land; the system still owns
// such a write's OVERLAPPED, event and buffer until endSlowWrites() ends
// it, taking the bytes its buffer holds then. With headLooksEmpty set, the
// query answers count 0 and size 0, as Wine does for an empty message at
// the head or when it can't peek, and a 28-byte message arrives meanwhile.
bool slowCancel = false;
bool headLooksEmpty = false;
// While refillsLeft is above 0, every query first writes one more status,
// statusOf(refillValue++ % 200), as a process that floods the mailslot as
// fast as it is read. mailslotQueries counts the queries.
int refillsLeft = 0;
int refillValue = 0;
int mailslotQueries = 0;

struct SlowWrite {
    const uint8_t *buffer;
    DWORD length;
    OVERLAPPED *overlapped;
    HANDLE event;
};
std::vector<SlowWrite> slowWrites;
bool pendingRecordReused = false;

template <typename T> T realKernel32(const char *name)
{
    return (T)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
}

BOOL WINAPI standInWriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped)
{
    if (!slowCancel || overlapped == NULL)
        return realKernel32<decltype(&WriteFile)>("WriteFile")(file, buffer, length, written, overlapped);
    const uint8_t *bytes = (const uint8_t *)buffer;
    for (const SlowWrite &w : slowWrites)
        if (w.overlapped == overlapped || w.event == overlapped->hEvent ||
            (bytes < w.buffer + w.length && w.buffer < bytes + length))
            pendingRecordReused = true;
    slowWrites.push_back({bytes, length, overlapped, overlapped->hEvent});
    overlapped->Internal = STATUS_PENDING;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI standInCancelIo(HANDLE file)
{
    if (slowCancel)
        return TRUE;
    return realKernel32<decltype(&CancelIo)>("CancelIo")(file);
}

// The slow cancels land: each pending write ends, as the system would end
// it, with what its buffer holds now; returns their first fields.
std::vector<int32_t> endSlowWrites()
{
    std::vector<int32_t> carried;
    for (const SlowWrite &w : slowWrites) {
        DeviceStatus s = {};
        if (w.length == relayMessageSize)
            decodeRelayMessage(w.buffer, &s);
        carried.push_back(s.resetCountdown);
        w.overlapped->Internal = 0;
        w.overlapped->InternalHigh = w.length;
        SetEvent(w.event);
    }
    slowWrites.clear();
    return carried;
}

void writeStatusFromHere(int value);

BOOL WINAPI standInGetMailslotInfo(HANDLE slot, LPDWORD maxSize, LPDWORD nextSize, LPDWORD count, LPDWORD timeout)
{
    mailslotQueries++;
    if (refillsLeft > 0) {
        refillsLeft--;
        writeStatusFromHere(refillValue++ % 200);
    }
    BOOL ok = realKernel32<decltype(&GetMailslotInfo)>("GetMailslotInfo")(slot, maxSize, nextSize, count, timeout);
    if (ok && headLooksEmpty) {
        headLooksEmpty = false;
        *nextSize = 0;
        *count = 0;
        writeStatusFromHere(21);
    }
    return ok;
}

}  // namespace

extern "C" {
void *importCancelIo __asm__("__imp__CancelIo@4") = (void *)standInCancelIo;
void *importWriteFile __asm__("__imp__WriteFile@20") = (void *)standInWriteFile;
void *importGetMailslotInfo __asm__("__imp__GetMailslotInfo@20") = (void *)standInGetMailslotInfo;
}

namespace {

// One valid message, statusOf(value), written from this process.
void writeStatusFromHere(int value)
{
    HANDLE client = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, client);
    writeStatusAndClose(client, value);
}

// Fills the mailslot until a write no longer completes, as an unread
// backlog or a flooding process would.
void fillTheMailslot()
{
    HANDLE filler = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, filler);
    DWORD writeError = ERROR_IO_PENDING;
    bool full = fillMailslot(filler, &writeError);
    CloseHandle(filler);
    ASSERT_EQ((DWORD)ERROR_IO_PENDING, writeError);
    ASSERT_TRUE(full);
}

// Reads until nothing has come for a while (the last write may end only
// once there is room); the first fields of the statuses taken, in order.
std::vector<int32_t> drainStatuses(GuardedStatus *g)
{
    std::vector<int32_t> got;
    int idle = 0;
    for (int i = 0; i < 500 && idle < 30; i++) {
        if (relayReceive(&g->status)) {
            got.push_back(g->status.resetCountdown);
            idle = 0;
        } else {
            idle++;
            Sleep(10);
        }
    }
    EXPECT_TRUE(guardsIntact(*g));
    return got;
}

// How long one relaySend of statusOf(value) takes, in milliseconds.
DWORD timedSend(int value)
{
    standInDeviceStatus = statusOf(value);
    DeviceStatus record = {};
    DWORD start = GetTickCount();
    relaySend(&record);
    return GetTickCount() - start;
}

TEST(Relay, NothingIsReadOrSentWhenNoOneListens)
{
    standInDeviceStatus = statusOf(10);
    DeviceStatus record = statusOf(500);
    DWORD start = GetTickCount();
    relaySend(&record);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_EQ(0, standInDeviceReads);
    EXPECT_EQ(statusOf(500), record);
}

// A backlog is no longer the device's state: one call takes it all and
// gives the newest.
TEST(Relay, BacklogOfFiveGivesTheFifthAtOnce)
{
    GuardedStatus g;
    fillGuarded(&g, -7);
    // The first call creates the mailslot; nothing waits yet.
    EXPECT_EQ(0, relayReceive(&g.status));
    EXPECT_EQ((DeviceStatus{-7, -7, -7, -7, -7, -7, -7}), g.status);
    HANDLE helper = startHelper(L"--send 100 110 120 130 140");
    ASSERT_NE(nullptr, helper);
    ASSERT_EQ(0u, finishHelper(helper));
    EXPECT_EQ(1, relayReceive(&g.status));
    EXPECT_EQ(statusOf(140), g.status);
    // Queue empty: 0 and the record as it was.
    EXPECT_EQ(0, relayReceive(&g.status));
    EXPECT_EQ(statusOf(140), g.status);
    EXPECT_TRUE(guardsIntact(g));
}

// Writes each record as one 28-byte message from this process.
void writeRecordsFromHere(const std::vector<DeviceStatus> &records)
{
    HANDLE client = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, client);
    for (const DeviceStatus &record : records) {
        uint8_t message[relayMessageSize];
        encodeRelayMessage(&record, message);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(client, message, relayMessageSize, &written, NULL));
    }
    CloseHandle(client);
}

// Values no device can report: each field one past its report bytes, or
// negative.
const DeviceStatus implausible[] = {
    {-1, 0, 60, 5, 0, 0, 0},    {256, 0, 60, 5, 0, 0, 0},       {5, -3, 60, 5, 0, 0, 0},  {5, 65536, 60, 5, 0, 0, 0},
    {5, 0, 70000, 5, 0, 0, 0},  {5, 0, 60, 256, 0, 0, 0},       {5, 0, 60, 5, 256, 0, 0}, {5, 0, 60, 5, 0, -1, 0},
    {5, 0, 60, 5, 0, 0, 0x100}, {5, 0, 60, 5, 0, 0, INT32_MIN},
};

// A forged status between two good ones is never taken: neither when all
// three wait together, nor when it waits alone, nor as the newest of a
// backlog (the newest good one before it is taken then).
TEST(Relay, ImplausibleStatusIsNeverTaken)
{
    GuardedStatus g;
    fillGuarded(&g, -1);
    EXPECT_EQ(0, relayReceive(&g.status));
    for (const DeviceStatus &forged : implausible) {
        SCOPED_TRACE(testing::PrintToString(forged));
        writeRecordsFromHere({statusOf(10), forged, statusOf(20)});
        EXPECT_EQ(1, relayReceive(&g.status));
        EXPECT_EQ(statusOf(20), g.status);
        EXPECT_EQ(0, relayReceive(&g.status));

        writeRecordsFromHere({statusOf(30)});
        EXPECT_EQ(1, relayReceive(&g.status));
        EXPECT_EQ(statusOf(30), g.status);
        writeRecordsFromHere({forged});
        EXPECT_EQ(0, relayReceive(&g.status));
        EXPECT_EQ(statusOf(30), g.status);
        writeRecordsFromHere({statusOf(40)});
        EXPECT_EQ(1, relayReceive(&g.status));
        EXPECT_EQ(statusOf(40), g.status);

        writeRecordsFromHere({statusOf(50), forged});
        EXPECT_EQ(1, relayReceive(&g.status));
        EXPECT_EQ(statusOf(50), g.status);
        EXPECT_EQ(0, relayReceive(&g.status));
        EXPECT_TRUE(guardsIntact(g));
    }
}

// A writer that keeps up with the reader must not hold the window's
// thread: each call stops after the drain limit and gives the newest it
// took; the next call goes on.
TEST(Relay, FloodAsFastAsItIsReadIsTakenInBoundedBites)
{
    GuardedStatus g;
    fillGuarded(&g, -1);
    EXPECT_EQ(0, relayReceive(&g.status));
    refillsLeft = 10000;
    for (int call = 0; call < 3; call++) {
        SCOPED_TRACE(call);
        mailslotQueries = 0;
        EXPECT_EQ(1, relayReceive(&g.status));
        EXPECT_GT(mailslotQueries, 1);
        EXPECT_LE(mailslotQueries, relayDrainLimit + 1);
        EXPECT_EQ(statusOf((refillValue - 1) % 200), g.status);
    }
    EXPECT_GT(refillsLeft, 0);
    refillsLeft = 0;
    EXPECT_TRUE(guardsIntact(g));
}

TEST(Relay, FailedStatusReadSendsNothing)
{
    GuardedStatus g;
    fillGuarded(&g, 3);
    EXPECT_EQ(0, relayReceive(&g.status));
    // This process is the server; a send from here reaches it too.
    standInDeviceReadResult = 0;
    DeviceStatus record = statusOf(1);
    relaySend(&record);
    EXPECT_EQ(1, standInDeviceReads);
    EXPECT_EQ(statusOf(1), record);
    standInDeviceReadResult = 1;
    standInDeviceStatus = statusOf(50);
    relaySend(&record);
    EXPECT_EQ(1, relayReceive(&g.status));
    EXPECT_EQ(statusOf(50), g.status);
    EXPECT_EQ(0, relayReceive(&g.status));
}

TEST(Relay, OddSizeMessagesAreDrainedAndTheNextMessageStillArrives)
{
    const char *sizeLists[] = {"0", "1", "27", "29", "65536", "0 0 0", "0 1 27 29 65536 0 100000"};
    int32_t value = 100;
    for (const char *sizes : sizeLists) {
        SCOPED_TRACE(sizes);
        GuardedStatus g;
        fillGuarded(&g, -1);
        relayReceive(&g.status);
        std::string s(sizes);
        std::wstring arguments = L"--write " + std::wstring(s.begin(), s.end()) + L" " + std::to_wstring(value);
        HANDLE helper = startHelper(arguments);
        ASSERT_NE(nullptr, helper);
        ASSERT_EQ(0u, finishHelper(helper));
        int messages = 1 + (int)std::count(s.begin(), s.end(), ' ') + 1;
        int used = 0;
        fillGuarded(&g, -1);
        // One call drains them all.
        ASSERT_EQ(1, receiveWithin(messages + 2, &g, &used));
        EXPECT_EQ(1, used);
        EXPECT_EQ(statusOf(value), g.status);
        EXPECT_EQ(0, relayReceive(&g.status));
        value += 10;
    }
}

TEST(Relay, FloodOfAnySizeNeitherStallsNorOverwrites)
{
    GuardedStatus g;
    fillGuarded(&g, -1);
    relayReceive(&g.status);
    // The writer blocks whenever the mailslot is full; the reader drains it.
    HANDLE helper = startHelper(L"--flood 300");
    ASSERT_NE(nullptr, helper);
    int used = 0;
    DWORD start = GetTickCount();
    int got = 0;
    while (!got && GetTickCount() - start < 60000) {
        got = receiveWithin(400, &g, &used);
        if (!got)
            Sleep(10);
    }
    ASSERT_EQ(1, got);
    EXPECT_EQ(statusOf(242), g.status);
    EXPECT_EQ(0u, finishHelper(helper));
}

// With no room the message is dropped within the bound; once the backlog
// is read, the next cycle's message gets through, and only that one.
TEST(Relay, SendIsBoundedWhenTheMailslotIsFull)
{
    GuardedStatus g;
    fillGuarded(&g, -1);
    relayReceive(&g.status);
    fillTheMailslot();
    EXPECT_LT(timedSend(77), 400u);
    EXPECT_EQ(1, standInDeviceReads);
    EXPECT_EQ(std::vector<int32_t>{}, drainStatuses(&g));
    EXPECT_LT(timedSend(88), 400u);
    EXPECT_EQ(std::vector<int32_t>{88}, drainStatuses(&g));
}

// A cancel that has not landed leaves its write pending: the next cycles
// must neither wait for it nor touch its record, event or buffer, so the
// write ends carrying its own message, and the record is taken again only
// after that.
TEST(Relay, SlowCancelNeverReusesThePendingWrite)
{
    GuardedStatus g;
    fillGuarded(&g, -1);
    relayReceive(&g.status);
    slowCancel = true;
    EXPECT_LT(timedSend(77), 300u);
    ASSERT_EQ(1u, slowWrites.size());
    EXPECT_LT(timedSend(88), 300u);
    EXPECT_LT(timedSend(99), 300u);
    EXPECT_FALSE(pendingRecordReused);
    EXPECT_EQ(std::vector<int32_t>{77}, endSlowWrites());
    slowCancel = false;
    EXPECT_LT(timedSend(111), 300u);
    EXPECT_EQ(std::vector<int32_t>{111}, drainStatuses(&g));
}

// Count 0 and size 0 is Wine's answer for an empty message at the head,
// but also its answer whenever it could not peek at the head at all (no
// peek buffer, no file descriptor). The read that drains the supposed
// empty message then takes a real one, which is delivered, not thrown away.
TEST(Relay, DrainOfAnEmptyHeadKeepsAMessageThatArrivedMeanwhile)
{
    GuardedStatus g;
    fillGuarded(&g, -1);
    EXPECT_EQ(0, relayReceive(&g.status));
    headLooksEmpty = true;
    EXPECT_EQ(1, relayReceive(&g.status));
    EXPECT_EQ(statusOf(21), g.status);
    EXPECT_EQ(0, relayReceive(&g.status));
    EXPECT_TRUE(guardsIntact(g));
}

// The mailslot's descriptor as the system keeps it (Wine stores it but
// does not enforce it, so the descriptor itself is what is checked): only
// LocalSystem, the service's account, may write; the window's own user
// may read and not write; its owner (that user) may read the descriptor
// and not rewrite it; no other account has any entry.
TEST(Relay, OnlyTheServiceAccountMayWriteToTheMailslot)
{
    GuardedStatus g;
    fillGuarded(&g, 9);
    EXPECT_EQ(0, relayReceive(&g.status));
    // The window's own mailslot handle: the one handle of this process that
    // GetMailslotInfo answers for (a client handle, opened by name, shows
    // no descriptor under Wine).
    HANDLE slot = NULL;
    for (UINT_PTR value = 4; value < 0x4000 && slot == NULL; value += 4)
        if (GetMailslotInfo((HANDLE)value, NULL, NULL, NULL, NULL))
            slot = (HANDLE)value;
    ASSERT_NE((HANDLE)NULL, slot);
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD read =
        GetSecurityInfo(slot, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL, &descriptor);
    ASSERT_EQ((DWORD)ERROR_SUCCESS, read);
    // A null DACL would grant everyone everything.
    ASSERT_NE(nullptr, dacl);

    BYTE userBuffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    HANDLE token;
    DWORD length = 0;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &length));
    CloseHandle(token);
    PSID user = ((TOKEN_USER *)userBuffer)->User.Sid;
    BYTE systemBuffer[SECURITY_MAX_SID_SIZE], ownerRightsBuffer[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemBuffer, ownerRightsSize = sizeof ownerRightsBuffer;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, NULL, systemBuffer, &systemSize));
    ASSERT_TRUE(CreateWellKnownSid(WinCreatorOwnerRightsSid, NULL, ownerRightsBuffer, &ownerRightsSize));

    GENERIC_MAPPING files = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    const DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE;
    bool systemWrites = false, userReads = false, ownerLimited = false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace = NULL;
        ASSERT_TRUE(GetAce(dacl, i, (void **)&ace));
        if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE)
            continue;
        ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType) << "entry " << i;
        PSID sid = &ace->SidStart;
        DWORD mask = ace->Mask;
        MapGenericMask(&mask, &files);
        if (EqualSid(sid, systemBuffer)) {
            systemWrites = (mask & FILE_WRITE_DATA) != 0;
        } else if (EqualSid(sid, user)) {
            userReads = (mask & FILE_READ_DATA) != 0;
            EXPECT_EQ(0u, mask & writing) << "the window's user may write: " << std::hex << mask;
        } else if (EqualSid(sid, ownerRightsBuffer)) {
            ownerLimited = true;
            EXPECT_EQ(0u, mask & writing) << "the owner may rewrite the mailslot's descriptor: " << std::hex << mask;
        } else {
            ADD_FAILURE() << "entry " << i << " grants another account " << std::hex << mask;
        }
    }
    EXPECT_TRUE(systemWrites);
    EXPECT_TRUE(userReads);
    EXPECT_TRUE(ownerLimited) << "no OWNER RIGHTS entry: the owner keeps WRITE_DAC";
    LocalFree(descriptor);

    // The window still takes what the service writes.
    DeviceStatus sent = statusOf(12);
    HANDLE helper = startHelper(L"--send " + std::to_wstring(12));
    ASSERT_NE(nullptr, helper);
    EXPECT_EQ(0u, finishHelper(helper));
    EXPECT_EQ(1, relayReceive(&g.status));
    EXPECT_EQ(sent, g.status);
}

TEST(Relay, CreationBlocksFiveSecondsWhileAnotherProcessHoldsTheName)
{
    wchar_t eventName[64];
    wsprintfW(eventName, L"tarnivel-relay-test-%lu", GetCurrentProcessId());
    HANDLE ready = CreateEventW(NULL, TRUE, FALSE, eventName);
    std::wstring arguments = std::wstring(L"--hold 9000 ") + eventName;
    HANDLE helper = startHelper(arguments);
    ASSERT_NE(nullptr, helper);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000));
    GuardedStatus g;
    fillGuarded(&g, 9);
    DWORD start = GetTickCount();
    EXPECT_EQ(0, relayReceive(&g.status));
    DWORD blocked = GetTickCount() - start;
    EXPECT_GE(blocked, 4500u);
    EXPECT_LT(blocked, 8000u);
    // Failed for the rest of the process: at once, even once the name is free.
    start = GetTickCount();
    EXPECT_EQ(0, relayReceive(&g.status));
    EXPECT_LT(GetTickCount() - start, 200u);
    EXPECT_EQ(0u, finishHelper(helper));
    start = GetTickCount();
    EXPECT_EQ(0, relayReceive(&g.status));
    EXPECT_LT(GetTickCount() - start, 200u);
    EXPECT_EQ((DeviceStatus{9, 9, 9, 9, 9, 9, 9}), g.status);
    EXPECT_TRUE(guardsIntact(g));
    CloseHandle(ready);
}

}  // namespace

int main(int argc, char **argv)
{
    int wideCount = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide != NULL && wideCount >= 2) {
        if (lstrcmpW(wide[1], L"--send") == 0)
            return helperSend(wideCount, wide);
        if (lstrcmpW(wide[1], L"--write") == 0)
            return helperWrite(wideCount, wide);
        if (lstrcmpW(wide[1], L"--flood") == 0)
            return helperFlood(wideCount, wide);
        if (lstrcmpW(wide[1], L"--hold") == 0)
            return helperHold(wideCount, wide);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
