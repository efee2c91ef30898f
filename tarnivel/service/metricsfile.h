// The metrics file that windows_exporter's textfile collector reads:
// written only into its folder, and only when that folder is safe.
#pragma once
#include <windows.h>

enum { metricsFolderSize = 1024 };

// <Program Files>\windows_exporter\textfile_inputs, the 64-bit Program
// Files where there is one (the exporter is a 64-bit program). False when
// it can't be told or does not fit.
bool metricsFolder(wchar_t *folder, DWORD size);

// What writeMetricsFile came to.
enum {
    metricsWritten = 0,
    metricsNoFolder = 1,      // no such folder: no exporter installed
    metricsUnsafeFolder = 2,  // a link, or others than administrators and SYSTEM may write there
    metricsWriteFailed = 3,
};

// Whether only administrators, SYSTEM and the system's installer may
// change what the folder holds: its owner is one of them and its DACL
// grants no one else a right to write or to change it.
bool folderWritableOnlyByAdministrators(const wchar_t *folder);

// Replaces <folder>\tarnivel.prom with the text at once (a temporary file
// beside it, flushed, then moved over it), never following a link.
int writeMetricsFile(const wchar_t *folder, const char *text, DWORD length);
