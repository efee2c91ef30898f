// The health settings and the health file, for tarniveld. A setting that
// cannot be used turns the checks off with a reason, never ends the daemon.
#include "healthfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Turns the daemon's command line into a HealthConfig, then gives it the health file's
// modification time and the reason text kept beside that file. parseHealthSettings fills in the
// defaults and hands the arguments to parseAll, which stores each value and ends with checkPath's
// look at the file system. A refusal at any step writes its words into config->problem and returns
// false up the chain, and that result becomes settings.on. The two readers at the end hold no
// state and take the path from their caller.
static const char fileOption[] = "--health-file";
static const char maxAgeOption[] = "--health-max-age";
static const char graceOption[] = "--boot-grace";
static const char dryRunOption[] = "--health-dry-run";

// Matches by prefix, so "--boot-grace=5" counts as a health setting here, and parseAll then
// refuses it as an unknown option.
bool healthCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--health-", 9) == 0 || strncmp(argv[i], graceOption, sizeof graceOption - 1) == 0)
            return true;
    return false;
}

// The first problem found is the one said.
static bool refuse(HealthConfig *config, const char *format, ...)
{
    // Returning false lets a caller refuse and leave in one statement. Text too long for
    // config->problem is cut, still terminated.
    va_list args;
    va_start(args, format);
    vsnprintf(config->problem, sizeof config->problem, format, args);
    va_end(args);
    return false;
}

// Seconds: decimal digits only, in range.
static bool takeSeconds(HealthConfig *config, const char *option, const char *text, bool (*valid)(uint64_t),
                        uint32_t low, uint32_t high, uint32_t *seconds)
{
    uint64_t value = 0;
    bool digits = *text != 0;
    for (const char *c = text; *c && digits; c++) {
        // Testing value against high before the multiplication keeps it from overflowing: it can
        // pass high by one digit at most, and a further digit then stops the loop. With a high of
        // 100, "1000" ends as 1000 and is left to valid, while "10000" fails at its fifth
        // character.
        digits = *c >= '0' && *c <= '9' && value <= (uint64_t)high;
        value = value * 10 + (uint64_t)(*c - '0');
    }
    if (!digits || !valid(value))
        return refuse(config, "%s \"%.40s\" is not a number of seconds from %u to %u", option, text, low, high);
    *seconds = (uint32_t)value;
    return true;
}

// The file as the daemon finds it at its start: in a folder it can search,
// and, when there already, a regular file. Not there yet is fine: the
// runner or the user's program makes it.
static bool checkPath(HealthConfig *config)
{
    const char *path = config->path;
    if (path[0] != '/')
        return refuse(config, "%s \"%.80s\" is not an absolute path", fileOption, path);
    // The leading '/' was checked above, so strrchr finds one.
    const char *slash = strrchr(path, '/');
    if (slash[1] == 0)
        return refuse(config, "%s \"%.80s\" names a folder, not a file", fileOption, path);
    char folder[healthPathCapacity];
    // For "/run/x/health" the folder is the first 6 bytes, "/run/x"; for "/health" the slash
    // itself is kept, giving "/". The copy fits because parseAll refuses a path that would not fit
    // config->path, which has the same capacity.
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    memcpy(folder, path, length);
    folder[length] = 0;
    struct stat info;
    if (stat(folder, &info) != 0)
        return refuse(config, "%s \"%.80s\": its folder cannot be read: %s", fileOption, path, strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return refuse(config, "%s \"%.80s\": %s is not a folder", fileOption, path, folder);
    int error = stat(path, &info) == 0 ? 0 : errno;
    if (error && error != ENOENT)
        return refuse(config, "%s \"%.80s\" cannot be read: %s", fileOption, path, strerror(error));
    if (!error && !S_ISREG(info.st_mode))
        return refuse(config, "%s \"%.80s\" is not a regular file", fileOption, path);
    return true;
}

// Options and values are separate arguments, and the first problem ends the parsing. Values stored
// before a refusal stay in config, so only settings.on tells whether they may be used.
static bool parseAll(int argc, char **argv, HealthConfig *config)
{
    HealthSettings *settings = &config->settings;
    const char *extra = NULL;  // a setting that needs the file, given without it
    bool maxAgeGiven = false, graceGiven = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool file = strcmp(arg, fileOption) == 0, maxAge = strcmp(arg, maxAgeOption) == 0,
             grace = strcmp(arg, graceOption) == 0;
        if (strcmp(arg, dryRunOption) == 0) {
            if (settings->dryRun)
                return refuse(config, "%s given twice", arg);
            settings->dryRun = true;
            extra = extra ? extra : dryRunOption;
            continue;
        }
        if (!file && !maxAge && !grace)
            return refuse(config, "unknown option \"%.40s\"", arg);
        if (i + 1 == argc)
            return refuse(config, "%s needs a value", arg);
        // The next argument is the value whatever it looks like: in "--health-file --boot-grace"
        // the second word becomes the path, and checkPath refuses it as not absolute.
        const char *value = argv[++i];
        // A non-empty path doubles as the file's "given" mark, which holds because an empty value
        // is refused below. The two numbers need flags of their own, since their fields start out
        // holding defaults.
        if ((file && config->path[0]) || (maxAge && maxAgeGiven) || (grace && graceGiven))
            return refuse(config, "%s given twice", arg);
        if (file) {
            size_t length = strlen(value);
            if (length == 0)
                return refuse(config, "%s needs a value", arg);
            if (length >= sizeof config->path)
                return refuse(config, "%s is longer than %u bytes", arg, (unsigned)sizeof config->path - 1);
            memcpy(config->path, value, length + 1);
        } else if (maxAge) {
            if (!takeSeconds(config, arg, value, healthMaxAgeValid, healthMaxAgeMinS, healthMaxAgeMaxS,
                             &settings->maxAgeS))
                return false;
            maxAgeGiven = true;
            extra = extra ? extra : maxAgeOption;
        } else {
            if (!takeSeconds(config, arg, value, healthBootGraceValid, 0, healthBootGraceMaxS, &settings->bootGraceS))
                return false;
            graceGiven = true;
            extra = extra ? extra : graceOption;
        }
    }
    // Checked after the loop, so the options may come in any order. The message names the first
    // setting that needed the file, or "health settings" when there were no arguments.
    if (!config->path[0])
        return refuse(config, "%s without %s", extra ? extra : "health settings", fileOption);
    return checkPath(config);
}

// The order matters: clearing empties path and problem, which parseAll relies on, and the defaults
// go in before the options that may replace them.
void parseHealthSettings(int argc, char **argv, HealthConfig *config)
{
    memset(config, 0, sizeof *config);
    config->settings.maxAgeS = healthMaxAgeDefaultS;
    config->settings.bootGraceS = healthBootGraceDefaultS;
    config->settings.on = parseAll(argc, argv, config);
}

// On failure *mtime is left as it was.
bool healthFileTime(const char *path, int64_t *mtime)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    *mtime = (int64_t)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

void readHealthReason(const char *path, char *out, size_t capacity)
{
    out[0] = 0;
    if (capacity == 0)
        return;
    // The 8 extra bytes hold ".reason" and its terminator after the longest path HealthConfig can
    // carry.
    char name[healthPathCapacity + 8];
    snprintf(name, sizeof name, "%s.reason", path);
    // O_NONBLOCK keeps a FIFO under this name from holding up the open until a writer comes, and
    // O_NOFOLLOW refuses a symbolic link.
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    ssize_t got;
    while ((got = read(fd, out, capacity - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    // A failed read counts as an empty file. One byte of capacity was held back for the
    // terminator.
    size_t length = got > 0 ? (size_t)got : 0;
    out[length] = 0;
    // Cuts at the first newline and masks control bytes before it: "disk\tfull\nmore" becomes
    // "disk?full". Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
    for (size_t i = 0; i < length; i++) {
        if (out[i] == '\n') {
            out[i] = 0;
            break;
        }
        if ((unsigned char)out[i] < 0x20 || (unsigned char)out[i] == 0x7f)
            out[i] = '?';
    }
}
