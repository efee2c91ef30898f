// The reset record's rules and its text form (resetrecord.h).
#include "resetrecord.h"

#include <string.h>

#include "events.h"
#include "textform.h"

// Stops at the array's size, so an id that fills it without a terminator isn't read past its end.
// Otherwise both must end at the same place: "abc" and "abcd" stop at index 3, where 0 differs
// from 'd'.
static bool idsEqual(const char *a, const char *b)
{
    size_t i = 0;
    while (i < sizeof(BootIdentity::id) && a[i] && a[i] == b[i])
        i++;
    return i == sizeof(BootIdentity::id) || a[i] == b[i];
}

// A 32-bit millisecond tick count wraps every 4294967.296 s, and the boot
// time read from it then moves forward by as much. Uptimes up to this many
// wraps (8.7 years) are told apart.
enum { bootWrapLimit = 64 };

// Ids decide as soon as either side has one, and an id on one side only means different boots,
// however close the times are. The times count only when both ids are empty.
bool sameBoot(const BootIdentity *a, const BootIdentity *b)
{
    if (a->id[0] || b->id[0])
        return a->id[0] && b->id[0] && idsEqual(a->id, b->id);
    // Subtracted as unsigned, larger minus smaller, because the distance between two far apart
    // signed times could overflow int64_t.
    uint64_t apart = a->time >= b->time ? (uint64_t)a->time - (uint64_t)b->time
                                        : (uint64_t)b->time - (uint64_t)a->time;
    const uint64_t wrapMs = 4294967296ULL;
    const uint64_t toleranceMs = (uint64_t)bootTimeToleranceS * 1000;
    // 65 times 4294968 s, or 279172920 s, is beyond the last wrap tried below. Leaving here also
    // keeps the multiplication by 1000 from overflowing on a wild time out of a stored record.
    if (apart > (bootWrapLimit + 1) * (wrapMs / 1000 + 1))
        return false;
    uint64_t apartMs = apart * 1000;
    for (uint64_t wraps = 0; wraps <= bootWrapLimit; wraps++) {
        // Times 4294970 s apart, for example, are 4294970000 ms: far off at 0 wraps, but only 2704
        // ms off at 1 wrap, which is then held against the tolerance.
        uint64_t expected = wraps * wrapMs;
        uint64_t off = apartMs >= expected ? apartMs - expected : expected - apartMs;
        if (off <= toleranceMs)
            return true;
    }
    return false;
}

// Stays at the maximum instead of wrapping to 0, which would read as no resets at all.
static void countUp(uint32_t *count)
{
    if (*count < UINT32_MAX)
        (*count)++;
}

// Works out the record for a session that begins now. Without a stored record the counts start at
// zero and the boot is taken as new, so a set flag is still counted. The result is built in a
// local copy and stored is not read after *next is written, so both may point to the same record.
void recordSessionStart(const ResetRecord *stored, const BootIdentity *boot, bool triggered, int64_t wallNow,
                        ResetRecord *next, uint32_t *events)
{
    ResetRecord record;
    memset(&record, 0, sizeof record);
    if (stored)
        record = *stored;
    uint32_t raised = 0;
    bool wasOpen = stored && stored->sessionOpen;
    bool newBoot = !stored || !sameBoot(&stored->boot, boot);
    if (newBoot) {
        // A new boot: the flag tells how the last one ended.
        if (triggered) {
            // The check's own row grows only if the stored session was marked checkStopped; a
            // reset without that mark sets it back to 0. With the mark, a stored 2 becomes 3, the
            // count at which healthStep sets the checks aside.
            countUp(&record.resets);
            countUp(&record.inARow);
            record.lastResetTime = wallNow;
            if (stored && stored->checkStopped)
                countUp(&record.checkResetsInARow);
            else
                record.checkResetsInARow = 0;
            // The event's id is the bit's number: eventReset is 1 and gives the value 2,
            // eventNoStop is 2 and gives 4.
            raised |= 1u << eventReset;
        } else {
            // A new boot without the flag breaks both rows, while the total in resets stays.
            record.inARow = 0;
            record.checkResetsInARow = 0;
            if (wasOpen) {
                countUp(&record.endedWithoutStop);
                raised |= 1u << eventNoStop;
            }
        }
    } else if (wasOpen) {
        // The same boot (a restart, an upgrade): its flag is counted
        // already; an open session here is a daemon that died.
        countUp(&record.endedWithoutStop);
        raised |= 1u << eventNoStop;
    }
    record.sessionOpen = 1;
    // Cleared for the new session only now that the old mark has been used above. checkReason is
    // carried over from the stored record.
    record.checkStopped = 0;
    // The same boot keeps its first reading: a boot time read again at
    // every restart would creep away, a second at a time, out of the tolerance.
    if (newBoot) {
        record.boot = *boot;
        record.boot.id[sizeof record.boot.id - 1] = 0;
    }
    *next = record;
    *events = raised;
}

// Marks an orderly end, so that the next recordSessionStart doesn't count this session as ended
// without a stop. checkStopped is left alone, as that call still needs it.
void recordSessionStop(ResetRecord *record)
{
    record->sessionOpen = 0;
}

static const char recordMagic[] = "tarnivel-reset-record ";

// Text as one line: a control character (a newline above all) would end
// the line, or the record, early.
static bool appendLineText(char *out, size_t capacity, size_t *used, const char *text, size_t size)
{
    // Holds at most 127 characters; longer text is cut. The size bound comes before the read of
    // text[length], so a field without a terminator is not overrun.
    char line[128];
    size_t length = 0;
    while (length < size && length < sizeof line - 1 && text[length]) {
        unsigned char c = (unsigned char)text[length];
        line[length] = c < 0x20 || c == 0x7F ? '?' : (char)c;
        length++;
    }
    line[length] = 0;
    return appendText(out, capacity, used, line);
}

// The keys and their order must match parseFields, which reads the lines strictly in this
// sequence.
size_t formatResetRecord(const ResetRecord *record, char *out, size_t capacity)
{
    size_t used = 0;
    char id[sizeof record->boot.id];
    memcpy(id, record->boot.id, sizeof id);
    id[sizeof id - 1] = 0;
    // A space is replaced here too, because readText takes only bytes 0x21 to 0x7E for boot-id: an
    // id kept with a space would make the whole record read as damaged.
    for (size_t i = 0; id[i]; i++)
        if ((unsigned char)id[i] <= 0x20 || (unsigned char)id[i] >= 0x7F)
            id[i] = '?';
    bool fits = appendText(out, capacity, &used, recordMagic) &&
                appendUnsigned(out, capacity, &used, resetRecordVersion) &&
                appendText(out, capacity, &used, "\nresets ") &&
                appendUnsigned(out, capacity, &used, record->resets) &&
                appendText(out, capacity, &used, "\nin-a-row ") &&
                appendUnsigned(out, capacity, &used, record->inARow) &&
                appendText(out, capacity, &used, "\nlast-reset ") &&
                appendSigned(out, capacity, &used, record->lastResetTime) &&
                appendText(out, capacity, &used, "\nended-without-stop ") &&
                appendUnsigned(out, capacity, &used, record->endedWithoutStop) &&
                appendText(out, capacity, &used, "\nboot-id ") && appendText(out, capacity, &used, id) &&
                appendText(out, capacity, &used, "\nboot-time ") &&
                appendSigned(out, capacity, &used, record->boot.time) &&
                appendText(out, capacity, &used, "\nsession-open ") &&
                appendUnsigned(out, capacity, &used, record->sessionOpen ? 1 : 0) &&
                appendText(out, capacity, &used, "\ncheck-stopped ") &&
                appendUnsigned(out, capacity, &used, record->checkStopped ? 1 : 0) &&
                appendText(out, capacity, &used, "\ncheck-resets-in-a-row ") &&
                appendUnsigned(out, capacity, &used, record->checkResetsInARow) &&
                appendText(out, capacity, &used, "\ncheck-reason ") &&
                appendLineText(out, capacity, &used, record->checkReason, sizeof record->checkReason) &&
                appendText(out, capacity, &used, "\n");
    if (!fits) {
        if (capacity > 0)
            out[0] = 0;
        return 0;
    }
    return used;
}

// Walks the text line by line; every line must end in '\n', so a file cut
// short anywhere is damaged, not read in part.
struct LineReader {
    const char *text;
    size_t length;
    // Offset of the first byte not yet read; it moves only past complete lines.
    size_t at;
};

static bool nextLine(LineReader *reader, const char **line, size_t *size)
{
    size_t start = reader->at;
    for (size_t i = start; i < reader->length; i++) {
        if (reader->text[i] == '\n') {
            *line = reader->text + start;
            *size = i - start;
            reader->at = i + 1;
            return true;
        }
    }
    return false;
}

static bool startsWith(const char *line, size_t size, const char *prefix, size_t prefixSize)
{
    if (size < prefixSize)
        return false;
    for (size_t i = 0; i < prefixSize; i++)
        if (line[i] != prefix[i])
            return false;
    return true;
}

// The value of the line "key value", the key being the expected one.
static bool keyedValue(LineReader *reader, const char *key, const char **value, size_t *size)
{
    const char *line;
    size_t lineSize;
    if (!nextLine(reader, &line, &lineSize))
        return false;
    size_t keySize = 0;
    while (key[keySize])
        keySize++;
    // The length is checked before line[keySize] is read, and the space keeps a longer key with
    // the same beginning from matching. For "in-a-row 3" the key takes 8 of 10 bytes, which leaves
    // a value of 1. An empty value passes here and is left to the caller to judge.
    if (!startsWith(line, lineSize, key, keySize) || lineSize < keySize + 1 || line[keySize] != ' ')
        return false;
    *value = line + keySize + 1;
    *size = lineSize - keySize - 1;
    return true;
}

static bool readCount(LineReader *reader, const char *key, uint32_t *out)
{
    const char *value;
    size_t size;
    uint64_t number;
    // A number over 32 bits is refused, not cut down: 4294967296 would otherwise be stored as 0.
    if (!keyedValue(reader, key, &value, &size) || !parseUnsignedText(value, size, &number) || number > UINT32_MAX)
        return false;
    *out = (uint32_t)number;
    return true;
}

static bool readTime(LineReader *reader, const char *key, int64_t *out)
{
    const char *value;
    size_t size;
    return keyedValue(reader, key, &value, &size) && parseSignedText(value, size, out);
}

static bool readFlag(LineReader *reader, const char *key, uint8_t *out)
{
    uint32_t value;
    if (!readCount(reader, key, &value) || value > 1)
        return false;
    *out = (uint8_t)value;
    return true;
}

// Text of bytes from minimum to maximum (never DEL), shorter than capacity.
static bool readText(LineReader *reader, const char *key, unsigned char minimum, unsigned char maximum, char *out,
                     size_t capacity)
{
    const char *value;
    size_t size;
    // A size equal to the capacity is refused as well, since the terminator needs the last byte.
    if (!keyedValue(reader, key, &value, &size) || size >= capacity)
        return false;
    for (size_t i = 0; i < size; i++) {
        unsigned char c = (unsigned char)value[i];
        if (c < minimum || c > maximum || c == 0x7F)
            return false;
    }
    memcpy(out, value, size);
    out[size] = 0;
    return true;
}

// Judged from the outside in: first whether this is a reset record, then its version, then the
// fields. A newer version is reported before its fields are tried, so a changed layout isn't
// called damaged.
static int parseFields(const char *text, size_t length, ResetRecord *record)
{
    LineReader reader = {text, length, 0};
    const char *line;
    size_t size;
    const size_t magicSize = sizeof recordMagic - 1;
    // Without one complete line, the full magic at the start means a record cut short; anything
    // else, empty text included, is foreign.
    if (!nextLine(&reader, &line, &size))
        return startsWith(text, length, recordMagic, magicSize) ? recordParseDamaged : recordParseForeign;
    if (!startsWith(line, size, recordMagic, magicSize))
        return recordParseForeign;
    uint64_t version;
    if (!parseUnsignedText(line + magicSize, size - magicSize, &version) || version == 0)
        return recordParseDamaged;
    if (version > resetRecordVersion)
        return recordParseFuture;
    bool complete = readCount(&reader, "resets", &record->resets) &&
                    readCount(&reader, "in-a-row", &record->inARow) &&
                    readTime(&reader, "last-reset", &record->lastResetTime) &&
                    readCount(&reader, "ended-without-stop", &record->endedWithoutStop) &&
                    readText(&reader, "boot-id", 0x21, 0x7E, record->boot.id, sizeof record->boot.id) &&
                    readTime(&reader, "boot-time", &record->boot.time) &&
                    readFlag(&reader, "session-open", &record->sessionOpen) &&
                    readFlag(&reader, "check-stopped", &record->checkStopped) &&
                    readCount(&reader, "check-resets-in-a-row", &record->checkResetsInARow) &&
                    readText(&reader, "check-reason", 0x20, 0xFF, record->checkReason, sizeof record->checkReason);
    // Bytes left over after the last expected line make the record damaged too.
    if (!complete || reader.at != length)
        return recordParseDamaged;
    return recordParseOk;
}

int parseResetRecord(const char *text, size_t length, ResetRecord *out)
{
    memset(out, 0, sizeof *out);
    int result = parseFields(text, length, out);
    // parseFields writes into out as it goes, so a failure halfway leaves some fields filled; they
    // are wiped, and the caller sees a zeroed record with any result but recordParseOk.
    if (result != recordParseOk)
        memset(out, 0, sizeof *out);
    return result;
}

const char *recordParseText(int result)
{
    switch (result) {
    case recordParseOk:
        return "read";
    case recordParseDamaged:
        return "damaged";
    case recordParseForeign:
        return "not a reset record";
    case recordParseFuture:
        return "written by a newer version";
    default:
        return "unreadable";
    }
}
