// Test-only libhidapi-hidraw.so.0: the functions of hidapi 0.13, routed to
// the Linux device host. hid_enumerate lists the host's interfaces (the
// control socket's "enumerate"), a path is the interface's socket, and each
// transfer is one request and one reply on it (see wire.h). Where hidapi's
// documentation leaves a behaviour open, this follows what its hidraw back
// end does: its error texts, hid_error's "Success", strings copied with
// wcsncpy and cut at maxlen - 1, device info read once and kept, a node the
// user may not open failing with EACCES, transfers returning byte counts.
#include <hidapi/hidapi.h>

#include <errno.h>
#include <locale.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "controlpipe.h"
#include "rig.h"
#include "wire.h"

// C linkage keeps the plain names that programs built against hidapi look up, and default
// visibility exports them even when the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

// The public header leaves this type opaque, so its layout is private to this library. The device
// owns its socket, message and info, and hid_close releases all three.
struct hid_device_ {
    int fd;
    // Consulted by hid_read alone, to choose between waiting without limit and not waiting.
    int blocking;
    // Null stands for "Success" in hid_error. Otherwise it is a heap string that setError frees
    // and replaces.
    wchar_t *lastError;
    std::string path;
    struct hid_device_info *info;  // read on first use, as hidapi does
};

namespace {

// Has to agree with the text hid_version_str returns.
const struct hid_api_version apiVersion = {0, 13, 1};

// What hidapi keeps per thread for hid_error(NULL).
__thread wchar_t *globalError = nullptr;

// The host answers at once; a host that hangs fails the call instead.
const int replyWaitMs = 5000;

// hidapi's utf8_to_wchar_t: the C library's multibyte rules, so in a
// locale that can't read the text the string is empty.
wchar_t *wideFromUtf8(const char *text)
{
    if (!text)
        return nullptr;
    // The first pass only measures; (size_t)-1 means the text holds a sequence the current locale
    // can't convert.
    size_t length = mbstowcs(nullptr, text, 0);
    if (length == (size_t)-1)
        return wcsdup(L"");
    wchar_t *wide = (wchar_t *)calloc(length + 1, sizeof(wchar_t));
    if (!wide)
        return nullptr;
    mbstowcs(wide, text, length + 1);
    wide[length] = 0;
    return wide;
}

// hidapi formats its messages into 100 bytes.
void setError(wchar_t **slot, const char *format, ...)
{
    // The old message goes first, so a null format simply clears the slot. That is how calls reset
    // the error before they start.
    free(*slot);
    *slot = nullptr;
    if (!format)
        return;
    char message[100];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    *slot = wideFromUtf8(message);
}

// UTF-16 units as the kernel shows a USB string in sysfs: UTF-8, a
// surrogate pair one character, an unpaired surrogate dropped.
std::string utf8FromUnits(const std::vector<uint16_t> &units)
{
    std::string text;
    for (size_t i = 0; i < units.size(); i++) {
        uint32_t c = units[i];
        // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written
        // below as F0 9F 98 80. The bounds check on i + 1 comes before the unit is read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // Steps over the low surrogate, which would otherwise be looked at again as an
            // unpaired one.
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        // The ranges choose one to four bytes. For example, 0xE9 falls in the second and becomes
        // C3 A9.
        if (c < 0x80) {
            text += (char)c;
        } else if (c < 0x800) {
            text += (char)(0xC0 | c >> 6);
            text += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += (char)(0xE0 | c >> 12);
            text += (char)(0x80 | (c >> 6 & 0x3F));
            text += (char)(0x80 | (c & 0x3F));
        } else {
            text += (char)(0xF0 | c >> 18);
            text += (char)(0x80 | (c >> 12 & 0x3F));
            text += (char)(0x80 | (c >> 6 & 0x3F));
            text += (char)(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::vector<uint16_t> unitsFromBytes(const uint8_t *bytes, int length)
{
    std::vector<uint16_t> units;
    // The low byte comes first, so 41 00 is the unit 0x0041. An odd last byte is ignored.
    for (int i = 0; i + 1 < length; i += 2)
        units.push_back((uint16_t)(bytes[i] | bytes[i + 1] << 8));
    return units;
}

// "-" or the units as 4-digit hex; false when the text is neither.
bool unitsFromHex(const std::string &text, bool &readable, std::vector<uint16_t> &units)
{
    units.clear();
    // "-" marks a string that can't be read, while an empty text is a readable string of zero
    // units. newInfo turns the first into a null pointer and the second into an empty string.
    readable = text != "-";
    if (!readable)
        return true;
    if (text.size() % 4)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        char *end = nullptr;
        std::string unit = text.substr(i, 4);
        unsigned long value = strtoul(unit.c_str(), &end, 16);
        // strtoul stops at the first character that is not hex, so anything left over means a
        // malformed unit.
        if (*end)
            return false;
        units.push_back((uint16_t)value);
    }
    return units.size() <= wireMaxUnits;
}

// One "enumerate" token: "<i>:<vid>:<pid>:<version>:<manufacturer>:<product>".
bool parseEnumerated(const std::string &item, unsigned &index, unsigned &vid, unsigned &pid, unsigned &version,
                     bool &manufacturerReadable, std::vector<uint16_t> &manufacturer, bool &productReadable,
                     std::vector<uint16_t> &product)
{
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits at each colon and keeps empty fields, so a token with empty strings at its end still
    // has six.
    for (;;) {
        size_t colon = item.find(':', start);
        fields.push_back(item.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (fields.size() != 6)
        return false;
    unsigned *numbers[4] = {&index, &vid, &pid, &version};
    for (int i = 0; i < 4; i++) {
        char *end = nullptr;
        unsigned long value = strtoul(fields[i].c_str(), &end, i == 0 ? 10 : 16);
        // The test for an empty field is needed because strtoul reads "" as 0 without leaving a
        // rest. The index is decimal; the three ids are hex and must fit 16 bits.
        if (fields[i].empty() || *end || value > (i == 0 ? (unsigned long)rigMaxInterfaces : 0xFFFFul))
            return false;
        *numbers[i] = (unsigned)value;
    }
    return unitsFromHex(fields[4], manufacturerReadable, manufacturer) &&
           unitsFromHex(fields[5], productReadable, product);
}

// Read anew at each enumeration, so a program sees the host that Emulator::useHost put into its
// environment. An unset and an empty variable both mean "default".
std::string instance()
{
    const char *name = getenv("TARNIVEL_EMULATOR");
    return name && *name ? name : "default";
}

// The entry and its strings are separate heap blocks, which hid_free_enumeration releases. It is
// used both for list entries and for the info kept on an open device.
struct hid_device_info *newInfo(const std::string &path, unsigned vendorId, unsigned productId, unsigned version,
                                bool manufacturerReadable, const std::vector<uint16_t> &manufacturer,
                                bool productReadable, const std::vector<uint16_t> &product)
{
    // The zeroed memory leaves next null, so a new entry is already a complete list of one.
    struct hid_device_info *info = (struct hid_device_info *)calloc(1, sizeof *info);
    if (!info)
        return nullptr;
    info->path = strdup(path.c_str());
    info->vendor_id = (unsigned short)vendorId;
    info->product_id = (unsigned short)productId;
    // Empty, not null: hid_open compares it with the serial number it is asked for, so a non-empty
    // one finds no device.
    info->serial_number = wcsdup(L"");
    info->release_number = (unsigned short)version;
    // The conversion goes through a C string, so a zero unit ends the text there.
    info->manufacturer_string = manufacturerReadable ? wideFromUtf8(utf8FromUnits(manufacturer).c_str()) : nullptr;
    info->product_string = productReadable ? wideFromUtf8(utf8FromUnits(product).c_str()) : nullptr;
    // The device's one top-level collection: a vendor-defined page.
    info->usage_page = 0xFF00;
    info->usage = 0x01;
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

// One exchange on the device's socket: the reply's payload into reply
// (wireMaxPayload bytes), its length, or -1 with errno set: EPIPE when the
// device refused the transfer (a stalled control request), ENODEV when the
// device has left.
int exchange(hid_device *device, int operation, const void *payload, int length, uint8_t *reply)
{
    if (device->fd < 0) {
        errno = ENODEV;
        return -1;
    }
    uint8_t request[wireMaxMessage];
    wirePutHeader(request, operation, length);
    if (length)
        memcpy(request + wireHeaderSize, payload, (size_t)length);
    // Without MSG_NOSIGNAL, writing to a socket whose host has gone would raise SIGPIPE and end
    // the program instead of failing the call.
    if (send(device->fd, request, (size_t)(wireHeaderSize + length), MSG_NOSIGNAL) != wireHeaderSize + length) {
        errno = ENODEV;
        return -1;
    }
    struct pollfd watch = {device->fd, POLLIN, 0};
    int ready;
    // A signal restarts the wait with the full time; a timeout leaves ready at 0 and is treated
    // below as a lost device.
    while ((ready = poll(&watch, 1, replyWaitMs)) < 0 && errno == EINTR) {
    }
    uint8_t message[wireMaxMessage];
    // hid_open_path connects a SOCK_SEQPACKET socket, which keeps message boundaries, so one recv
    // takes one whole reply.
    ssize_t got = ready > 0 ? recv(device->fd, message, sizeof message, 0) : -1;
    // The length in the header must match the bytes received exactly. The first test also catches
    // -1 and the 0 of a closed connection, before the header is read.
    if (got < wireHeaderSize || wireLength(message) != got - wireHeaderSize) {
        errno = ENODEV;
        return -1;
    }
    // A refusal is still a well-formed reply that has been read completely, so the socket stays in
    // step for the next transfer.
    if (message[0] != wireReplyOk) {
        errno = EPIPE;
        return -1;
    }
    memcpy(reply, message + wireHeaderSize, (size_t)(got - wireHeaderSize));
    return (int)(got - wireHeaderSize);
}

// maxlen must be at least 1, which getString checks. A missing string is reported as an empty one
// and still counts as success.
int copyString(const wchar_t *from, wchar_t *string, size_t maxlen)
{
    if (from) {
        wcsncpy(string, from, maxlen);
        // wcsncpy writes no zero when the source fills the buffer: with maxlen 4, "Mouse" is
        // copied as "Mous" and this line makes it "Mou".
        string[maxlen - 1] = 0;
    } else {
        string[0] = 0;
    }
    return 0;
}

enum StringKind { stringManufacturer, stringProduct, stringSerial };

int getString(hid_device *device, StringKind kind, wchar_t *string, size_t maxlen)
{
    if (!string || !maxlen) {
        errno = EINVAL;
        setError(&device->lastError, "Zero buffer/length");
        return -1;
    }
    // The strings come from the info kept on the device, so the first string call may do the
    // transfers and later ones are answered from memory. On failure the error text is already set.
    struct hid_device_info *info = hid_get_device_info(device);
    if (!info)
        return -1;
    const wchar_t *from = kind == stringManufacturer ? info->manufacturer_string
                          : kind == stringProduct    ? info->product_string
                                                     : info->serial_number;
    return copyString(from, string, maxlen);
}

}  // namespace

EXPORT int hid_init(void)
{
    // The call with a null pointer only queries, so a locale the program has already chosen stays
    // in force for the text conversions.
    if (!setlocale(LC_CTYPE, nullptr))
        setlocale(LC_CTYPE, "");
    return 0;
}

// Frees the message of the calling thread alone, since globalError is separate for each thread.
EXPORT int hid_exit(void)
{
    setError(&globalError, nullptr);
    return 0;
}

EXPORT const struct hid_api_version *hid_version(void)
{
    return &apiVersion;
}

EXPORT const char *hid_version_str(void)
{
    return "0.13.1";
}

// The caller owns the returned list and frees it with hid_free_enumeration. A null result covers
// both no host and no matching device.
EXPORT struct hid_device_info *hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    hid_init();
    setError(&globalError, nullptr);
    std::string name = instance(), reply;
    // next points at the link to fill, first the head and then the last entry's next field, so
    // entries keep the host's order without a special case for the first.
    struct hid_device_info *first = nullptr, **next = &first;
    // Without a host, or with a name of any other form, nothing is present.
    if (rigValidInstanceName(name) && emulatorExchange(name, "enumerate", reply) && reply.compare(0, 2, "ok") == 0) {
        // at rests on the separator before a token. In "ok A B" it starts at 2, finds the next
        // blank at 4 and takes "A"; from 4 it finds no more and takes "B" up to the end.
        size_t at = 2;
        while (at < reply.size()) {
            size_t end = reply.find_first_of(" \n", at + 1);
            if (end == std::string::npos)
                end = reply.size();
            std::string item = reply.substr(at + 1, end - at - 1);
            at = end;
            // Doubled separators or a final newline give empty tokens.
            if (item.empty())
                continue;
            unsigned index, vid, pid, version;
            std::vector<uint16_t> manufacturer, product;
            bool manufacturerReadable, productReadable;
            // A malformed token is passed over, and the tokens after it are still listed.
            if (!parseEnumerated(item, index, vid, pid, version, manufacturerReadable, manufacturer, productReadable,
                                 product))
                continue;
            // A zero id in the request matches any device.
            if ((vendor_id && vendor_id != vid) || (product_id && product_id != pid))
                continue;
            struct hid_device_info *info = newInfo(emulatorDevicePath(name, (int)index), vid, pid, version,
                                                   manufacturerReadable, manufacturer, productReadable, product);
            // When memory runs out, the entries built so far are still returned.
            if (!info)
                break;
            *next = info;
            next = &info->next;
        }
    }
    if (!first)
        setError(&globalError, vendor_id == 0 && product_id == 0
                                   ? "No HID devices found in the system."
                                   : "No HID devices with requested VID/PID found in the system.");
    return first;
}

EXPORT void hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        // The link has to be read before its entry is freed.
        struct hid_device_info *next = devs->next;
        free(devs->path);
        free(devs->serial_number);
        free(devs->manufacturer_string);
        free(devs->product_string);
        free(devs);
        devs = next;
    }
}

EXPORT hid_device *hid_open_path(const char *path)
{
    hid_init();
    setError(&globalError, nullptr);
    if (!path) {
        errno = EINVAL;
        setError(&globalError, "Failed to open a device with path '%s': %s", "(null)", strerror(errno));
        return nullptr;
    }
    int fd = emulatorConnect(path, SOCK_SEQPACKET);
    // Starts out as a refusal, so it can't pass for a welcome unless the host has sent one.
    uint8_t greeting[wireHeaderSize] = {wireReplyFailed, 0, 0, 0};
    if (fd >= 0) {
        struct pollfd watch = {fd, POLLIN, 0};
        // The host speaks first, with one bare header after the connection is made. Taking it here
        // also keeps it from being read as the reply to the first transfer.
        bool answered = poll(&watch, 1, replyWaitMs) > 0 && recv(fd, greeting, sizeof greeting, 0) == wireHeaderSize;
        if (!answered || greeting[0] != wireReplyOk) {
            close(fd);
            fd = -1;
            // A refusal is the node's permissions; no answer, a device gone.
            errno = answered ? EACCES : ENODEV;
        }
    }
    if (fd < 0) {
        // Building the message may change errno, so the cause is saved before and put back for the
        // caller.
        int error = errno;
        setError(&globalError, "Failed to open a device with path '%s': %s", path, strerror(error));
        errno = error;
        return nullptr;
    }
    hid_device *device = new hid_device_;
    device->fd = fd;
    device->blocking = 1;
    device->lastError = nullptr;
    // The path is copied, so the caller may free the string, as hid_open does right after opening.
    device->path = path;
    device->info = nullptr;
    return device;
}

EXPORT hid_device *hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number)
{
    struct hid_device_info *list = hid_enumerate(vendor_id, product_id);
    const char *path = nullptr;
    // The ids are compared again because hid_enumerate treats 0 as a wildcard; here a zero id
    // matches only a device whose id is really 0.
    for (struct hid_device_info *item = list; item && !path; item = item->next)
        if (item->vendor_id == vendor_id && item->product_id == product_id &&
            (!serial_number || (item->serial_number && wcscmp(serial_number, item->serial_number) == 0)))
            path = item->path;
    hid_device *device = nullptr;
    if (path)
        device = hid_open_path(path);
    else
        setError(&globalError, "Device with requested VID/PID/(SerialNumber) not found");
    // path points into the list, so the list can be freed only after hid_open_path has used it.
    hid_free_enumeration(list);
    return device;
}

EXPORT void hid_close(hid_device *device)
{
    if (!device)
        return;
    if (device->fd >= 0)
        close(device->fd);
    free(device->lastError);
    // The info is a list of one with a null next, so the list function frees it, and it accepts
    // null when the info was never read.
    hid_free_enumeration(device->info);
    delete device;
}

EXPORT int hid_send_feature_report(hid_device *device, const unsigned char *data, size_t length)
{
    setError(&device->lastError, nullptr);
    uint8_t reply[wireMaxPayload];
    // Bad arguments set errno and fall through to the same error text as a failed transfer.
    // Success returns the caller's length, not that of the reply.
    if (!data || length < 1 || length > wireMaxReport) {
        errno = EINVAL;
    } else if (exchange(device, wireOpSetFeature, data, (int)length, reply) >= 0) {
        return (int)length;
    }
    setError(&device->lastError, "ioctl (SFEATURE): %s", strerror(errno));
    return -1;
}

EXPORT int hid_get_feature_report(hid_device *device, unsigned char *data, size_t length)
{
    setError(&device->lastError, nullptr);
    uint8_t reply[wireMaxPayload];
    if (!data || length < 1 || length > wireMaxReport) {
        errno = EINVAL;
    } else {
        // The caller's buffer is also the request payload. The reply goes into a separate buffer,
        // so a failed transfer leaves data untouched.
        int got = exchange(device, wireOpGetFeature, data, (int)length, reply);
        // A shorter reply is accepted, and the bytes of data beyond it keep their old values. A
        // longer one is not cut but fails with EIO.
        if (got >= 0 && got <= (int)length) {
            memcpy(data, reply, (size_t)got);
            return got;
        }
        if (got >= 0)
            errno = EIO;
    }
    setError(&device->lastError, "ioctl (GFEATURE): %s", strerror(errno));
    return -1;
}

// The device has no input or output reports: a write stalls, an input
// report read fails the same way, and a read never gets anything.
EXPORT int hid_write(hid_device *device, const unsigned char *data, size_t length)
{
    // Arguments are judged before the connection, so a null buffer gives EINVAL even when the
    // device has gone.
    errno = !data || !length ? EINVAL : device->fd < 0 ? ENODEV : EPIPE;
    setError(&device->lastError, "%s", strerror(errno));
    return -1;
}

EXPORT int hid_get_input_report(hid_device *device, unsigned char *data, size_t length)
{
    errno = !data || !length ? EINVAL : EPIPE;
    setError(&device->lastError, "ioctl (GINPUT): %s", strerror(errno));
    return -1;
}

EXPORT int hid_read_timeout(hid_device *device, unsigned char *data, size_t length, int milliseconds)
{
    setError(&device->lastError, nullptr);
    if (!data || !length) {
        errno = EINVAL;
        setError(&device->lastError, "Zero buffer/length");
        return -1;
    }
    // Nothing ever arrives; the connection closing is the device leaving.
    struct pollfd watch = {device->fd, POLLIN, 0};
    // A negative time waits without limit and 0 only looks. Running out of time returns 0, meaning
    // no data, which is not an error.
    int ready = poll(&watch, 1, milliseconds);
    if (ready == 0)
        return 0;
    if (ready < 0) {
        setError(&device->lastError, "%s", strerror(errno));
        return -1;
    }
    errno = EIO;
    setError(&device->lastError, "hid_read_timeout: unexpected poll error (device disconnected)");
    return -1;
}

EXPORT int hid_read(hid_device *device, unsigned char *data, size_t length)
{
    // In blocking mode, which a newly opened device has, this returns only when the wait ends with
    // an event or an error.
    return hid_read_timeout(device, data, length, device->blocking ? -1 : 0);
}

EXPORT int hid_set_nonblocking(hid_device *device, int nonblock)
{
    device->blocking = !nonblock;
    return 0;
}

EXPORT struct hid_device_info *hid_get_device_info(hid_device *device)
{
    // The result belongs to the device and stays valid until hid_close, so callers must not free
    // it.
    if (device->info) {
        setError(&device->lastError, nullptr);
        return device->info;
    }
    uint8_t ids[wireMaxPayload], manufacturer[wireMaxPayload], product[wireMaxPayload];
    int manufacturerLength = -1, productLength = -1;
    // The requests run in order and stop at the first failure. Nothing is kept then, so the next
    // call asks again.
    bool read = exchange(device, wireOpAttributes, nullptr, 0, ids) == 6 &&
                (manufacturerLength = exchange(device, wireOpManufacturer, nullptr, 0, manufacturer)) >= 0 &&
                (productLength = exchange(device, wireOpProduct, nullptr, 0, product)) >= 0;
    if (!read) {
        setError(&device->lastError, "Couldn't create hid_device_info");
        return nullptr;
    }
    // The six bytes are vendor, product and version, low byte first: 34 12 is 0x1234. Both strings
    // count as readable because their requests have just succeeded.
    device->info = newInfo(device->path, (unsigned)(ids[0] | ids[1] << 8), (unsigned)(ids[2] | ids[3] << 8),
                           (unsigned)(ids[4] | ids[5] << 8), true, unitsFromBytes(manufacturer, manufacturerLength),
                           true, unitsFromBytes(product, productLength));
    if (!device->info)
        setError(&device->lastError, "Couldn't create hid_device_info");
    return device->info;
}

EXPORT int hid_get_manufacturer_string(hid_device *device, wchar_t *string, size_t maxlen)
{
    return getString(device, stringManufacturer, string, maxlen);
}

EXPORT int hid_get_product_string(hid_device *device, wchar_t *string, size_t maxlen)
{
    return getString(device, stringProduct, string, maxlen);
}

EXPORT int hid_get_serial_number_string(hid_device *device, wchar_t *string, size_t maxlen)
{
    return getString(device, stringSerial, string, maxlen);
}

EXPORT int hid_get_indexed_string(hid_device *device, int, wchar_t *, size_t)
{
    errno = ENOSYS;
    setError(&device->lastError, "hid_get_indexed_string: not supported by hidraw");
    return -1;
}

// The text stays owned by the library and is valid until the next call that sets or clears the
// same message, so a caller that needs it longer must copy it.
EXPORT const wchar_t *hid_error(hid_device *device)
{
    if (device)
        return device->lastError ? device->lastError : L"Success";
    return globalError ? globalError : L"Success";
}
