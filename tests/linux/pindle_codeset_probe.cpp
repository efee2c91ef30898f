// Loaded in front of hidapi for one run of pindle: writes the character set
// in force when the search lists the devices, the one hidapi turns the
// kernel's UTF-8 device strings into wide characters by, then hands over.
#include <dlfcn.h>
#include <langinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <hidapi/hidapi.h>

extern "C" struct hid_device_info *hid_enumerate(unsigned short vendorId, unsigned short productId)
{
    const char *record = getenv("PINDLE_CODESET_RECORD");
    if (record) {
        FILE *file = fopen(record, "a");
        if (file) {
            fprintf(file, "%s\n", nl_langinfo(CODESET));
            fclose(file);
        }
    }
    typedef struct hid_device_info *(*Enumerate)(unsigned short, unsigned short);
    Enumerate next = (Enumerate)dlsym(RTLD_NEXT, "hid_enumerate");
    return next ? next(vendorId, productId) : NULL;
}
