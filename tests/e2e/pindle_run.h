// Running the shipped pindle from the end-to-end tests: the one part of
// them that differs between pindle.exe under Wine and pindle on Linux.
#pragma once
#include <string>
#include <vector>
#include "emulator.h"

// The hint line (line end included) that follows "The specified device was
// not found" on this platform.
extern const char notFoundHint[];

// One whole run. Under Wine the console's CR LF line ends are turned back
// into LF; on Linux the output is taken as it comes, so a stray CR fails.
RunResult runPindle(const std::vector<std::string> &args);

struct WatchedRun {
    std::string seen;   // the output (standard output and error) up to the awaited text
    bool stillRunning;  // whether pindle was still running once the text had come
    std::string all;    // everything it wrote by its end, line ends as runPindle gives them
};

// Starts pindle, reads its output as it comes until text has appeared, then
// to its end.
WatchedRun watchPindle(const std::vector<std::string> &args, const std::string &text);
