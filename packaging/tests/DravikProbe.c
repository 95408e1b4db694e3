/* The package check's look at the installed transport library as a user of the workstation
 * would have it: loading the library attaches its shared state (a refusal is reported on
 * standard error), and the program prints whether the port is open anywhere. Built for that
 * check only; never installed. */
#include <stdio.h>

#include "dravik/Dravik.h"

int main(void) {
    printf("port open %d\n", (int)DRAVIKIsPortOpen());
    return 0;
}
