// The service manager's notify protocol (sd_notify(3)): one datagram of
// newline-separated KEY=VALUE lines to the Unix socket NOTIFY_SOCKET names.
#pragma once

enum {
    notifySent = 1,
    notifyNoSocket = 0,     // not started by a service manager: nothing to do
    notifyBadSocket = -1,   // NOTIFY_SOCKET is no socket name we can use
    notifySendFailed = -2,  // the socket is gone or full; the message is lost
};

// Sends message as one datagram; never waits and never ends the process.
int notifyManager(const char *message);
