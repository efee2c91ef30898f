// The platform-free part of the test client: the host's start, control
// commands and the report log, over controlpipe's exchange (a pipe on
// Windows, a socket on Linux).
#include "emulator.h"

#include <stdio.h>

#include <atomic>
#include <chrono>

#include "controlpipe.h"
#include "rig.h"

#ifndef TARNIVEL_SCENARIO_DIR
#define TARNIVEL_SCENARIO_DIR ""
#endif

// Returns at most 1 MiB: once the text has reached that size, the next chunk read is dropped and
// the loop ends. An unreadable file and an empty one both give an empty string.
std::string emulatorScenario(const std::string &fileName)
{
    std::string text;
    FILE *file = fopen((std::string(TARNIVEL_SCENARIO_DIR) + "/" + fileName).c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20))
        text.append(buffer, got);
    fclose(file);
    return text;
}

Emulator::Emulator() {}

Emulator::~Emulator()
{
    stop();
}

bool Emulator::start(const std::string &scenarioText, const std::string &statePath, const std::string &instanceName,
                     const std::string &logPath)
{
    stop();
    if (!instanceName.empty() && !rigValidInstanceName(instanceName))
        return false;
    // Unique among the hosts of every test process running at once.
    static std::atomic<int> counter{0};
    const std::string parent = std::to_string(processId());
    // In process 812 the second unnamed start gives "t812-2": the process id separates test
    // programs, the atomic counter separates Emulator objects and threads within one.
    name_ = instanceName.empty() ? "t" + parent + "-" + std::to_string(++counter) : instanceName;
    // Must come before the arguments are built, because it sets the scenarioPath_ they carry.
    if (!writeScenario(scenarioText))
        return false;
    std::vector<std::string> args = {"--name", name_, "--scenario", scenarioPath_, "--parent", parent};
    if (!statePath.empty())
        args.insert(args.end(), {"--state", statePath});
    if (!logPath.empty())
        args.insert(args.end(), {"--log", logPath});
    if (!launchHost(args))
        return false;
    // Started means answering: a host that is slow to come up under load
    // gets 10 s, one that ends (a bad scenario) fails the start at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string reply;
    while (!emulatorExchange(name_, "ping", reply, 200)) {
        // hostEnded(20) doubles as the pause between two pings: it waits up to 20 ms for the host
        // to end.
        if (std::chrono::steady_clock::now() > deadline || hostEnded(20)) {
            stop();
            return false;
        }
    }
    // Only after a ping was answered, so a failed start does not point this process and its
    // children at a host that is not there.
    useHost();
    return true;
}

std::string Emulator::command(const std::string &line)
{
    std::string reply;
    if (name_.empty() || !emulatorExchange(name_, line, reply))
        return "error no host";
    // Only the end is stripped, so "ok\n" compares equal to "ok" while a log reply keeps its inner
    // line ends.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    return reply;
}

// Lines that do not start with a time, a device and an event are skipped, so the "error no host"
// reply gives an empty list.
std::vector<EmulatorReport> emulatorParseLog(const std::string &text)
{
    std::vector<EmulatorReport> reports;
    for (const std::string &line : rigLines(text)) {
        if (line == "end")
            break;
        char event[32];
        double ms;
        int device, used = 0;
        // %n does not count in sscanf's result, hence 3 for success; used is then the offset where
        // the length and bytes begin.
        if (sscanf(line.c_str(), "%lf %d %31s%n", &ms, &device, event, &used) != 3)
            continue;
        EmulatorReport report{ms, device, event, 0, {}};
        const char *rest = line.c_str() + used;
        int length, more = 0;
        // The prefix also takes in set-fail, get-fail and get-short. "12.500 0 set 2 00 fe" gives
        // length 2 and bytes 00 and fe; length can exceed the number of bytes, as in a get-short
        // line.
        if (report.event.compare(0, 3, "set") == 0 || report.event.compare(0, 3, "get") == 0) {
            if (sscanf(rest, "%d%n", &length, &more) == 1) {
                report.length = length;
                rest += more;
                unsigned value;
                while (sscanf(rest, "%2x%n", &value, &more) == 1) {
                    report.bytes.push_back((uint8_t)value);
                    rest += more;
                }
            }
        }
        reports.push_back(report);
    }
    return reports;
}

std::vector<EmulatorReport> Emulator::reports()
{
    return emulatorParseLog(command("log"));
}

std::vector<EmulatorReport> Emulator::transfers()
{
    std::vector<EmulatorReport> all = reports(), picked;
    for (const EmulatorReport &report : all)
        if (report.event == "set" || report.event == "get" || report.event == "set-fail" ||
            report.event == "get-fail" || report.event == "get-short")
            picked.push_back(report);
    return picked;
}
