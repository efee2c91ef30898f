// What one relayReceive costs the window's thread when the mailslot holds a
// backlog: the mailslot is filled with up to relayDrainLimit messages of one
// size (fewer when the mailslot is full first), then one call is timed.
// Prints markdown table rows; nothing is asserted.
#include <windows.h>
#include <stdio.h>
#include <algorithm>
#include <vector>
#include "names.h"
#include "relay.h"

// The relay's status read; never reached here, as nothing is sent.
HANDLE deviceHandle = NULL;
int deviceReadStatus(DeviceStatus *)
{
    return 0;
}

// Writes count messages of size bytes; how many the mailslot took before a
// write waited for room.
static int fill(DWORD size, int count)
{
    HANDLE client = CreateFileW(relaySlotName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, NULL);
    if (client == INVALID_HANDLE_VALUE)
        return 0;
    std::vector<BYTE> bytes(size, 0x5A);
    int written = 0;
    for (; written < count; written++) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        DWORD done = 0;
        BOOL ok = WriteFile(client, bytes.data(), size, &done, &overlapped);
        bool full =
            !ok && (GetLastError() != ERROR_IO_PENDING || WaitForSingleObject(overlapped.hEvent, 200) != WAIT_OBJECT_0);
        if (full) {
            CancelIo(client);
            WaitForSingleObject(overlapped.hEvent, 1000);
        }
        CloseHandle(overlapped.hEvent);
        if (full)
            break;
    }
    CloseHandle(client);
    return written;
}

int main(int argc, char **argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 7;
    if (runs < 1)
        runs = 1;
    DeviceStatus status = {};
    relayReceive(&status);  // makes the mailslot
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const DWORD sizes[] = {28, 4096, 65536};
    for (DWORD size : sizes) {
        std::vector<double> times;
        int taken = 0;
        for (int run = 0; run < runs; run++) {
            taken = fill(size, relayDrainLimit);
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            relayReceive(&status);
            QueryPerformanceCounter(&end);
            times.push_back((double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart);
            while (relayReceive(&status)) {
            }
        }
        std::sort(times.begin(), times.end());
        printf("| one relayReceive with %d waiting messages of %lu bytes (median / worst of %d) | %.2f / %.2f ms |\n",
               taken, size, runs, times[times.size() / 2], times.back());
    }
    return 0;
}
