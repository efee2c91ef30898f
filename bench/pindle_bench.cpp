// pindle's benchmark: the wall time of each command against the emulated
// device next to the waits the command must make and next to a trivial
// console program started the same way; and the device search's time
// against the number of decoy interfaces listed before the device.
// Prints markdown. Nothing here is a test: it only measures. The same
// program measures pindle.exe under Wine and pindle on Linux.
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include "emulator.h"
#include "platform.h"

namespace {

#ifdef _WIN32
const char platformShown[] = "under Wine";
const char hidLibrariesShown[] = "importing hid and setupapi";
#else
const char platformShown[] = "natively on Linux, through the stand-in libhidapi-hidraw.so.0";
const char hidLibrariesShown[] = "linked with libhidapi-hidraw";
#endif

// A program beside this one.
std::string programPath(const char *name)
{
    // The benchmark and the programs it starts share one folder, so only the name and the
    // platform's suffix differ.
    std::string dir = emulatorBinDir();
#ifdef _WIN32
    return dir + "\\" + name + ".exe";
#else
    return dir + "/" + name;
#endif
}

// Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
// value: 7 values give index 3, and 4 values give the mean of indexes 1 and 2.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A steady clock never jumps when the system time is set. Its zero point is arbitrary, so only
// differences between two readings mean anything.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing {
    double median, least;
    bool allOk;
};

// Runs must be at least 1, because the median and the minimum both need a value. A run with the
// wrong exit code still adds its time; it only clears allOk, which marks the printed row.
Timing timeRuns(const std::string &exe, const std::vector<std::string> &args, int runs, int wantExit)
{
    std::vector<double> times;
    bool allOk = true;
    for (int i = 0; i < runs; i++) {
        RunResult run = runProgram(exe, args);
        allOk = allOk && run.exitCode == wantExit;
        times.push_back(run.ms);
    }
    return {median(times), *std::min_element(times.begin(), times.end()), allOk};
}

struct CommandRow {
    const char *shown;
    std::vector<std::string> args;
    // Zero selects the millisecond form of the two overhead columns, since there is no wait to
    // take a percentage of.
    int waitsMs;
    int runs;
};

void benchCommands(int runs)
{
    // Restart spends the longest in waits, so it gets half the runs but no fewer than 3: 7 runs
    // become 3, and 20 become 10.
    const CommandRow rows[] = {
        {"(none)", {}, 0, runs},
        {"clean", {"clean"}, 0, runs},
        {"off", {"off"}, 0, runs},
        {"on 200", {"on", "200"}, 0, runs},
        {"write 0x10,60,5", {"write", "0x10,60,5"}, 0, runs},
        {"reset", {"reset"}, 500, runs},
        {"restart", {"restart"}, 1800, std::max(3, runs / 2)},
    };
    std::string pindle = programPath("pindle");
    // Both baselines are taken before the rows, because each row subtracts and divides by the
    // trivial median.
    Timing trivial = timeRuns(programPath("trivial"), {}, runs, 0);
    Timing trivialHid = timeRuns(programPath("trivial_hid"), {}, runs, 0);

    printf("### pindle commands against the emulated device\n\n");
    printf("Median wall time of a whole run (process start to exit, as seen by the caller), %s.\n\n", platformShown);
    printf("| command | waits it must make (ms) | median (ms) | fastest (ms) | median over the waits | "
           "less the program start, over the waits | median / trivial program |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const CommandRow &row : rows) {
        // The emulator lives for one row only, so each command starts against a newly started
        // device.
        Emulator emulator;
        if (!emulator.start("interface\n")) {
            printf("| %s | %d | emulator did not start | | | |\n", row.shown, row.waitsMs);
            continue;
        }
        runProgram(pindle, {});  // warm the file cache and the host
        Timing t = timeRuns(pindle, row.args, row.runs, 0);
        // The second figure takes off what starting any program costs here.
        char over[32] = "", overStart[32] = "";
        if (row.waitsMs) {
            // With waits of 500 ms, a median of 540 and a trivial start of 30, the first figure is
            // +8.0% and the second is (540 - 30 - 500) / 500 = +2.0%.
            snprintf(over, sizeof over, "%+.1f%%", (t.median - row.waitsMs) * 100.0 / row.waitsMs);
            snprintf(overStart, sizeof overStart, "%+.1f%%",
                     (t.median - trivial.median - row.waitsMs) * 100.0 / row.waitsMs);
        } else {
            // A median time has no negative case, so its plus sign is fixed text. The difference
            // below can fall under zero and takes its sign from the format.
            snprintf(over, sizeof over, "+%.1f ms", t.median);
            snprintf(overStart, sizeof overStart, "%+.1f ms", t.median - trivial.median);
        }
        printf("| `pindle %s`%s | %d | %.1f | %.1f | %s | %s | %.2f |\n", row.shown, t.allOk ? "" : " (failed runs!)",
               row.waitsMs, t.median, t.least, over, overStart, t.median / trivial.median);
    }
    printf("| trivial console program | 0 | %.1f | %.1f | | | 1.00 |\n", trivial.median, trivial.least);
    printf("| the same, %s | 0 | %.1f | %.1f | | %+.1f ms | %.2f |\n\n", hidLibrariesShown, trivialHid.median,
           trivialHid.least, trivialHid.median - trivial.median, trivialHid.median / trivial.median);
}

// One search in this process, pindle's form of the routines.
double timeSearches(int searches, bool *found)
{
    // One failed search turns found false for good, though its time still counts. The caller then
    // prints no figure at all.
    std::vector<double> times;
    *found = true;
    for (int i = 0; i < searches; i++) {
        PindleDevice device = NULL;
        double start = nowMs();
        // Only the open lies between the two clock readings. The close comes after the time is
        // stored, so it adds nothing to the figure.
        int result = usbhidOpenDevice(&device, deviceVendorId, vendorText, deviceProductId, productText);
        times.push_back(nowMs() - start);
        *found = *found && result == usbOk;
        if (result == usbOk)
            usbhidCloseDevice(device);
    }
    return median(times);
}

void benchSearch(int searches)
{
    const int decoyCounts[] = {0, 1, 8, 32, 128};
    // Decoys of the first kind share the device's ids, so the search must open them and compare
    // strings before passing on. The second kind is dropped on its ids alone, which shows the
    // cheaper path.
    struct Kind {
        const char *shown, *line;
    } kinds[] = {
        {"same ids, other product string", "interface product=Decoy\n"},
        {"other ids", "interface vid=0x1234 pid=0x0001\n"},
    };
    printf("### Device search against decoy interfaces listed before the device\n\n");
    printf("Median of %d searches (`usbhidOpenDevice`, in-process); cost per decoy = (time - time with none) / "
           "decoys.\n\n",
           searches);
    printf("| decoys before the device | %s (ms) | per decoy (ms) | %s (ms) | per decoy (ms) |\n", kinds[0].shown,
           kinds[1].shown);
    printf("|---:|---:|---:|---:|---:|\n");
    // Holds each kind's time without decoys. The first pass fills it, so 0 must stay first in
    // decoyCounts or the later subtractions have no base.
    double base[2] = {0, 0};
    for (int decoys : decoyCounts) {
        printf("| %d |", decoys);
        for (int k = 0; k < 2; k++) {
            std::string scenario;
            for (int i = 0; i < decoys; i++)
                scenario += kinds[k].line;
            // The device goes last, because the search stops at the first interface it accepts and
            // would never reach decoys listed after it.
            scenario += "interface\n";
            Emulator emulator;
            bool found = false;
            // The -1 is not printed: when the emulator fails to start, found stays false and the
            // cell says so.
            double t = emulator.start(scenario) ? timeSearches(searches, &found) : -1;
            if (decoys == 0)
                base[k] = t;
            // The cost per decoy spreads the extra time evenly: 5.20 ms with 32 decoys against a
            // base of 2.00 ms gives 3.20 / 32 = 0.100 ms.
            if (!found)
                printf(" not found | |");
            else if (decoys == 0)
                printf(" %.2f | |", t);
            else
                printf(" %.2f | %.3f |", t, (t - base[k]) / decoys);
        }
        printf("\n");
    }
    printf("\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // Text that is not a number reads as 0 and is then raised to 1, which keeps the medians from
    // working on an empty list.
    int runs = argc > 1 ? atoi(argv[1]) : 7;
    if (runs < 1)
        runs = 1;
    // Without buffering each row shows as soon as it is measured, and rows already printed survive
    // if a later one hangs.
    setvbuf(stdout, NULL, _IONBF, 0);
    benchCommands(runs);
    // In-process searches get more repeats than whole runs: 7 runs give 21 searches, and 1 run
    // gives the floor of 5.
    benchSearch(std::max(5, runs * 3));
    return 0;
}
