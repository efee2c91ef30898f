/* The smallest console program, run the way pindle is: what starting any
   program under this system costs. */
#include <stdio.h>

int main(void)
{
    printf("ok\n");
    return 0;
}
