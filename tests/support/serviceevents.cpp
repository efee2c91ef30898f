// Reads Wine's lines for ReportEventW back into the calls they stand for:
//   012c:fixme:advapi:ReportEventW (CAFE4242,0x0001,0x0000,0xc000000b,...): stub
//   012c:err:eventlog:ReportEventW L"HealthMaxAge = 5 (REG_DWORD 15..86400)"
// The strings' lines are err, warn or trace by the event's type, and come
// right after the call's own line from the same thread.
#include "serviceevents.h"
#include "winsupport.h"
#include <stdlib.h>

static std::wstring servicesLogPath()
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\temp\\tarnivel-services.log";
}

size_t servicesLogLength()
{
    return fileBytes(servicesLogPath()).size();
}

// Wine's debugstr_w text back into the string: \\, \", \n, \xNNNN.
static std::wstring unquote(const std::string &quoted)
{
    std::wstring out;
    for (size_t i = 0; i < quoted.size(); i++) {
        char c = quoted[i];
        if (c != '\\' || i + 1 == quoted.size()) {
            out += (wchar_t)(unsigned char)c;
            continue;
        }
        char next = quoted[++i];
        if (next == 'x' && i + 4 < quoted.size()) {
            out += (wchar_t)strtoul(quoted.substr(i + 1, 4).c_str(), NULL, 16);
            i += 4;
        } else {
            out += next == 'n' ? L'\n' : next == 'r' ? L'\r' : next == 't' ? L'\t' : (wchar_t)(unsigned char)next;
        }
    }
    return out;
}

std::vector<ReportedEvent> reportedEventsSince(size_t from)
{
    std::string log = fileBytes(servicesLogPath());
    std::vector<ReportedEvent> events;
    std::string thread;
    size_t at = from < log.size() ? from : log.size();
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            break;  // a line still being written
        std::string line = log.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string lineThread = line.substr(0, colon);
        size_t call = line.find(":ReportEventW (");
        if (call != std::string::npos) {
            // (handle,type,category,id,...
            std::string fields = line.substr(call + 15);
            size_t first = fields.find(','), second = fields.find(',', first + 1),
                   third = fields.find(',', second + 1), fourth = fields.find(',', third + 1);
            if (fourth == std::string::npos)
                continue;
            ReportedEvent e;
            e.type = (WORD)strtoul(fields.substr(first + 1, second - first - 1).c_str(), NULL, 16);
            e.id = strtoul(fields.substr(third + 1, fourth - third - 1).c_str(), NULL, 16);
            events.push_back(e);
            thread = lineThread;
            continue;
        }
        size_t text = line.find(":eventlog:ReportEventW L\"");
        if (text != std::string::npos && !events.empty() && lineThread == thread && line.back() == '"') {
            size_t begin = text + 25;
            events.back().strings.push_back(unquote(line.substr(begin, line.size() - 1 - begin)));
        }
    }
    return events;
}
