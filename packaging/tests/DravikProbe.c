/* The package check's look at the installed transport library as a user of the workstation
 * would have it: loading the library attaches its shared state (a refusal is reported on
 * standard error), and the program prints whether the port is open anywhere. With the argument
 * "hold" it then keeps the library loaded until its standard input ends, so that the check can
 * look at the objects a running user of the library has. Built for that check only; never
 * installed. */
#include <stdio.h>
#include <string.h>

#include "dravik/Dravik.h"

int main(int argc, char** argv) {
    printf("port open %d\n", (int)DRAVIKIsPortOpen());
    fflush(stdout);
    if (argc > 1 && strcmp(argv[1], "hold") == 0) {
        while (getchar() != EOF) {
        }
    }
    return 0;
}
