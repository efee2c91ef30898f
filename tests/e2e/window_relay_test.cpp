// The shipped window showing relayed statuses: started with the service
// manager out of reach (state code -1 from the first refresh on), it stays
// with the relay, and this test writes the statuses into its mailslot. The
// window's thread is held while they are written, so they all wait for one
// tick, which the test then sends itself and waits for.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "adminless.h"
#include "emulator.h"
#include "names.h"
#include "relaymessage.h"
#include "window_drive.h"

namespace {

const wchar_t macron = 0x00AF;
enum { idResetCountdown = 2, idStoredReset = 10, idStrip = 25, refreshTimer = 1000 };

class RelayedWindow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ((HWND)NULL, FindWindowW(windowClassName, NULL));
        std::string exe = emulatorBinDir() + "\\Tarnivel.exe";
        std::wstring wideExe(exe.begin(), exe.end());
        std::string why;
        ASSERT_TRUE(startWithoutAdminRights(wideExe, L"\"" + wideExe + L"\"", 0, &run.process, &why)) << why;
        DWORD start = GetTickCount();
        while (run.window == NULL && GetTickCount() - start < 15000) {
            HWND found = FindWindowW(windowClassName, NULL);
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            if (found != NULL && owner == run.process.dwProcessId && IsWindowVisible(found))
                run.window = found;
            else
                Sleep(50);
        }
        ASSERT_NE((HWND)NULL, run.window);
        // The first refresh made the mailslot while the window was created.
        slot = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, slot);
        ASSERT_EQ(L"?", textOf(run.window, idResetCountdown)) << "the window does not take the relay";
    }
    void TearDown() override
    {
        if (slot != INVALID_HANDLE_VALUE)
            CloseHandle(slot);
        stopTarnivel(run);
    }
    // Writes the statuses while the window's thread is held, then lets it
    // go and waits for one refresh that comes after all of them.
    void writeThenTick(const std::vector<DeviceStatus> &statuses)
    {
        ASSERT_NE((DWORD)-1, SuspendThread(run.process.hThread));
        for (const DeviceStatus &status : statuses) {
            uint8_t message[relayMessageSize];
            encodeRelayMessage(&status, message);
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(slot, message, relayMessageSize, &written, NULL));
        }
        ResumeThread(run.process.hThread);
        DWORD_PTR result = 0;
        ASSERT_TRUE(SendMessageTimeoutW(run.window, WM_TIMER, refreshTimer, 0, SMTO_NORMAL, 10000, &result));
    }
    std::wstring text(int id) { return textOf(run.window, id); }
    TarnivelRun run;
    HANDLE slot = INVALID_HANDLE_VALUE;
};

DeviceStatus counting(int32_t reset)
{
    return DeviceStatus{reset, 0, 60, 5, 0, 0, 0};
}

TEST_F(RelayedWindow, OfFiveWaitingStatusesTheFifthIsShownAtTheNextTick)
{
    writeThenTick({counting(41), counting(42), counting(43), counting(44), counting(45)});
    EXPECT_EQ(L"45", text(idResetCountdown));
    EXPECT_EQ(L"60", text(idStoredReset));
    // One status shown, one strip character.
    EXPECT_EQ(std::wstring(1, macron), text(idStrip));
    writeThenTick({});
    EXPECT_EQ(L"45", text(idResetCountdown));
    EXPECT_EQ(std::wstring(1, macron), text(idStrip));
}

// Values no device reports: a negative countdown, a stored delay of 70000,
// button bits past the byte. Between two good statuses, never shown.
TEST_F(RelayedWindow, ForgedStatusBetweenTwoGoodOnesIsNeverShown)
{
    const DeviceStatus forged[] = {
        {-5, 0, 60, 5, 0, 0, 0},
        {200, 0, 70000, 5, 0, 0, 0},
        {30, 0, 60, 5, 1, 0, 0x100},
    };
    size_t shown = 0;
    for (const DeviceStatus &bad : forged) {
        SCOPED_TRACE(bad.resetCountdown);
        writeThenTick({counting(41)});
        EXPECT_EQ(L"41", text(idResetCountdown));
        writeThenTick({bad});
        EXPECT_EQ(L"41", text(idResetCountdown));
        EXPECT_EQ(L"60", text(idStoredReset));
        writeThenTick({counting(42)});
        EXPECT_EQ(L"42", text(idResetCountdown));
        shown += 2;
        EXPECT_EQ(std::wstring(shown, macron), text(idStrip));
    }
    // Waiting together, the newest good one is shown and the forged one not.
    writeThenTick({counting(43), forged[1]});
    EXPECT_EQ(L"43", text(idResetCountdown));
    EXPECT_EQ(L"60", text(idStoredReset));
    EXPECT_EQ(std::wstring(shown + 1, macron), text(idStrip));
}

}  // namespace
