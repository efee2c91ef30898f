// Sends one control command to a running device host and prints the reply:
//   emuctl.exe <instance> <command...>
#include <stdio.h>

#include <string>

#include "controlpipe.h"
#include "rig.h"

// Joins the arguments after the instance name with single spaces into one control line, sends it
// through emulatorExchange and prints the reply unchanged. The exit code is 2 when the input is
// refused before sending, 1 when no host answers or the reply begins with "error", and 0
// otherwise.
int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: emuctl.exe <instance> <command...>\n");
        return 2;
    }
    std::string instance = argv[1];
    if (!rigValidInstanceName(instance)) {
        fprintf(stderr, "emuctl: bad instance name\n");
        return 2;
    }
    std::string line;
    for (int i = 2; i < argc; i++) {
        if (i > 2)
            line += ' ';
        line += argv[i];
    }
    if (line.size() > rigMaxLine) {
        fprintf(stderr, "emuctl: command too long\n");
        return 2;
    }
    std::string reply;
    if (!emulatorExchange(instance, line, reply)) {
        fprintf(stderr, "emuctl: no device host \"%s\" answers\n", instance.c_str());
        return 1;
    }
    fwrite(reply.data(), 1, reply.size(), stdout);
    return reply.compare(0, 5, "error") == 0 ? 1 : 0;
}
