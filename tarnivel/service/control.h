// Installing, removing, starting and stopping the service.
#pragma once

// What queryServiceState answers.
enum {
    serviceUnknown = -1,  // no answer: the manager or the service can't be asked
    serviceNotInstalled = 0,
    serviceStopped = 1,
    serviceRunning = 4,  // anything from start pending to paused
};

// What changeServiceRunning answers.
enum {
    runChangeWrongState = -1,  // asked to start a service not stopped, or to stop one not running
    runChangeNoService = 0,    // the manager or the service can't be opened
    runChangeStarted = 1,
    runChangeStartFailed = 2,
    runChangeStopped = 3,
    runChangeStillRunning = 4,  // not stopped after the wait
};

int queryServiceState();
// The state code and, for a stopped service, whether its last stop failed:
// it could not turn the timer off (ERROR_SERVICE_SPECIFIC_ERROR), so the
// device may still be counting. Asks no more than queryServiceState does.
struct ServiceRecord {
    int state;
    int stopFailed;
};
ServiceRecord queryServiceRecord();
// 1 when a service was created; 0 otherwise, a removal included.
int setServiceInstalled(int install);
int changeServiceRunning(int start, int state);
