// Installing, removing, starting and stopping the service.
#pragma once

int queryServiceState();             // -1, 0, 1 or 4
int setServiceInstalled(int install);
int changeServiceRunning(int start, int state);
