// The metrics in Prometheus' text exposition format (metrics.h): HELP and
// TYPE before each family, base units, counters ending in _total.
#include "metrics.h"

#include "textform.h"

// The output buffer while it is being filled. used is the length so far; fits turns false at the
// first append that finds no room and stays false, so the helpers below skip everything after it
// and formatMetrics needs to look only once, at the end.
struct MetricsText {
    char *out;
    size_t capacity;
    size_t used;
    bool fits;
};

static void put(MetricsText *text, const char *part)
{
    text->fits = text->fits && appendText(text->out, text->capacity, &text->used, part);
}

// help is written as it stands, without escaping: a text with a newline in it would end the HELP
// line early and leave the rest as a line of its own.
static void family(MetricsText *text, const char *name, const char *type, const char *help)
{
    put(text, "# HELP ");
    put(text, name);
    put(text, " ");
    put(text, help);
    put(text, "\n# TYPE ");
    put(text, name);
    put(text, " ");
    put(text, type);
    put(text, "\n");
}

// Takes the flags as well as the counts: a bool converts to 0 or 1, the value the gauge shows.
static void sampleUnsigned(MetricsText *text, const char *name, const char *type, const char *help, uint64_t value)
{
    family(text, name, type, help);
    put(text, name);
    put(text, " ");
    text->fits = text->fits && appendUnsigned(text->out, text->capacity, &text->used, value);
    put(text, "\n");
}

static void sampleSigned(MetricsText *text, const char *name, const char *help, int64_t value)
{
    family(text, name, "gauge", help);
    put(text, name);
    put(text, " ");
    text->fits = text->fits && appendSigned(text->out, text->capacity, &text->used, value);
    put(text, "\n");
}

// A label value with the format's three escapes; bounded like the version it carries.
static void labelValue(MetricsText *text, const char *value)
{
    // Up to 64 characters are taken and each may become two, plus the terminator: 129 bytes hold
    // the worst case.
    char escaped[2 * 64 + 1];
    size_t length = 0;
    for (size_t i = 0; value[i] && i < 64; i++) {
        char c = value[i];
        if (c == '\\' || c == '"' || c == '\n') {
            // A newline becomes a backslash and the letter n, the other two keep their character
            // after the backslash: a"b goes from three characters to four.
            escaped[length++] = '\\';
            escaped[length++] = c == '\n' ? 'n' : c;
        } else {
            escaped[length++] = c;
        }
    }
    escaped[length] = 0;
    put(text, escaped);
}

size_t formatMetrics(const MetricsValues *values, char *out, size_t capacity)
{
    // A capacity of 0 starts as not fitting, so nothing is ever written to out, not even the
    // terminator.
    MetricsText text = {out, capacity, 0, capacity > 0};
    if (text.fits)
        out[0] = 0;
    sampleUnsigned(&text, "tarnivel_device_present", "gauge",
                   "Whether the reset timer was found at the last heartbeat (1) or not (0).", values->devicePresent);
    sampleUnsigned(&text, "tarnivel_resets_total", "counter",
                   "Resets of this machine by the timer, counted across boots.", values->resets);
    sampleUnsigned(&text, "tarnivel_resets_in_a_row", "gauge",
                   "Sessions in a row that began after a reset by the timer.", values->inARow);
    sampleSigned(&text, "tarnivel_last_reset_timestamp_seconds",
                 "When the last reset by the timer was found, in Unix time; 0 when none.", values->lastResetTime);
    sampleSigned(&text, "tarnivel_last_heartbeat_timestamp_seconds",
                 "When a heartbeat last reached the timer, in Unix time; 0 when none yet.", values->lastHeartbeatTime);
    sampleUnsigned(&text, "tarnivel_heartbeat_failures_total", "counter",
                   "Heartbeats that did not reach the timer since the program started.", values->heartbeatFailures);
    // The version travels in a label and the sample itself is a constant 1, so this line is put
    // together here instead of by sampleUnsigned.
    family(&text, "tarnivel_info", "gauge", "The version of the program that feeds the timer.");
    put(&text, "tarnivel_info{version=\"");
    labelValue(&text, values->version ? values->version : "");
    put(&text, "\"} 1\n");
    if (values->healthOn) {
        sampleUnsigned(&text, "tarnivel_healthy", "gauge",
                       "Whether the health check passes (1) or holds the heartbeats (0).", values->healthy);
        sampleUnsigned(&text, "tarnivel_health_set_aside", "gauge",
                       "Whether the health check is set aside after resets in a row (1) or not (0).",
                       values->healthSetAside);
    }
    // Text cut off in the middle is dropped whole, so a caller gets every family or an empty
    // string.
    if (!text.fits) {
        if (capacity > 0)
            out[0] = 0;
        return 0;
    }
    return text.used;
}
