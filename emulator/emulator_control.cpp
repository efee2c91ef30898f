// The platform-free part of the test client: control commands and the
// report log, over controlpipe's exchange (a pipe on Windows, a socket on
// Linux).
#include "emulator.h"

#include <stdio.h>

#include "controlpipe.h"

std::string Emulator::command(const std::string &line)
{
    std::string reply;
    if (name_.empty() || !emulatorExchange(name_, line, reply))
        return "error no host";
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    return reply;
}

std::vector<EmulatorReport> emulatorParseLog(const std::string &text)
{
    std::vector<EmulatorReport> reports;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "end")
            break;
        char event[32];
        double ms;
        int device, used = 0;
        if (sscanf(line.c_str(), "%lf %d %31s%n", &ms, &device, event, &used) != 3)
            continue;
        EmulatorReport report{ms, device, event, 0, {}};
        const char *rest = line.c_str() + used;
        int length, more = 0;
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
        if (report.event == "set" || report.event == "get" || report.event == "set-fail" || report.event == "get-fail")
            picked.push_back(report);
    return picked;
}
