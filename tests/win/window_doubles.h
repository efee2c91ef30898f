// Stand-ins for the device connection, the relay and the service manager,
// so that the window's own code can be driven and watched in-process.
#pragma once
#include <windows.h>
#include <deque>
#include <string>
#include <vector>
#include "protocol.h"

struct FakeWorld {
    int serviceState = 0;        // what queryServiceState answers
    int serviceQueries = 0;
    bool devicePresent = true;   // whether deviceAcquire finds one
    bool readSucceeds = true;
    DeviceStatus deviceStatus{};
    std::deque<DeviceStatus> relayMessages;
    int acquireSearches = 0;     // deviceAcquire calls that searched
    std::vector<std::string> calls;  // commands and service operations, in order
};

extern FakeWorld fake;
void resetFake();
