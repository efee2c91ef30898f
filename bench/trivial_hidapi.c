/* The trivial program again, linked with libhidapi-hidraw as pindle is:
   what loading it costs before any search. */
#include <hidapi/hidapi.h>
#include <stdio.h>

int main(void)
{
    hid_init();
    printf("ok\n");
    return 0;
}
