// Installing, removing, starting and stopping the service.
#pragma once
#include <stdint.h>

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

// What an install or a removal came to, for the window and the command
// line: whether the service was created or deleted, whether all that was
// asked happened, and one line (English, for a script's log) when
// something failed, with the system's error code when there is one. An
// install whose event source could not be registered is complete all the
// same; one whose service did not start is not.
struct ServiceChange {
    int done;
    int complete;
    const wchar_t *problem;  // NULL when nothing failed
    uint32_t error;          // 0 when no system call's error explains it
};
static const wchar_t installSourceProblem[] = L"the event source TarnivelUSB could not be registered: "
                                              L"the service's events will not show in the Application log";
static const wchar_t removeCountingProblem[] =
    L"the service's last stop left the timer possibly counting: start it again (sc start TarnivelUSB), "
    L"stop it, then remove it";

int queryServiceState();
// The state code and, for a stopped service, whether its last stop failed:
// it could not turn the timer off (ERROR_SERVICE_SPECIFIC_ERROR), so the
// device may still be counting. Asks no more than queryServiceState does.
struct ServiceRecord {
    int state;
    int stopFailed;
};
ServiceRecord queryServiceRecord();
// Installs (non-zero) or removes the service. A removal stops a running
// service first; with refuseCounting, one whose stop failed, or left the
// timer possibly counting, is not deleted.
ServiceChange changeServiceInstalled(int install, bool refuseCounting);
// 1 when a service was created; 0 otherwise, a removal included.
int setServiceInstalled(int install);
int changeServiceRunning(int start, int state);
