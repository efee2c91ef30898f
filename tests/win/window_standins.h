// Stand-ins for the device connection, the relay and the service manager,
// so that the window's own code can be driven and watched in-process.
#pragma once
#include <windows.h>
#include <deque>
#include <string>
#include <vector>
#include "protocol.h"

struct StandInWorld {
    int serviceState = 0;  // what queryServiceState answers
    int stopFailed = 0;    // and queryServiceRecord beside it
    int serviceQueries = 0;
    int messageBoxAnswer = IDNO;         // what a message box of the window is answered
    std::vector<std::wstring> messages;  // the texts of the message boxes shown
    bool devicePresent = true;           // whether deviceAcquire finds one
    bool heldHandleAnswers = true;       // whether the held handle still reaches it; a search renews it
    bool readSucceeds = true;
    bool commandsSucceed = true;
    int deviceReads = 0;     // deviceReadStatus calls
    int presenceChecks = 0;  // deviceStillPresent calls
    DWORD clockAheadMs = 0;  // added to GetTickCount in this process
    DeviceStatus deviceStatus{};
    std::deque<DeviceStatus> relayMessages;
    int acquireSearches = 0;  // deviceAcquire calls that searched
    int handlesOpened = 0;
    std::vector<std::string> calls;  // commands and service operations, in order
};

extern StandInWorld standIn;
void resetStandIns();
