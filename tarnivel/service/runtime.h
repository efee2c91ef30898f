// The service mode: the 5-second heartbeat loop under the service manager.
#pragma once
#include <windows.h>

void WINAPI serviceMain(DWORD argumentCount, LPWSTR *arguments);
void WINAPI serviceControlHandler(DWORD control);
