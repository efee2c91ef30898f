// Installing and removing the service from a script: no window, no
// message box, one line on standard error when something failed.
#pragma once

// What the process ends with.
enum {
    scriptedDone = 0,
    scriptedFailed = 1,
    scriptedNotElevated = 2,
};

// Installs (non-zero) or removes the service as the window's buttons do,
// and ends the process with one of the codes above.
void runScriptedChange(int install);
