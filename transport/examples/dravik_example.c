/*
 * A small Dravik client: opens the scanner's port, sends one request, collects the answer and
 * closes the port. A scanner integrator's transport driver starts from here.
 *
 *   cc dravik_example.c -ldravik -o dravik_example
 */
#include <dravik/Dravik.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const char request[] = "STATUS\r";
    unsigned char answer[256];
    uint32_t received = 0;
    uint32_t delivered = 0;

    /* Search for the scanner for about three seconds before giving up. */
    DRAVIKSetConnectTimeOut(2);

    if (DRAVIKIsPortOpen()) {
        fprintf(stderr, "The scanner is in use by another program.\n");
        return 1;
    }
    if (DRAVIKOpenDirectIO() != 0) {
        fprintf(stderr, "The scanner could not be opened (is it plugged in and switched on?).\n");
        return 1;
    }
    /* Anything the scanner sent before our request is stale. */
    DRAVIKPurgeRead();

    if (DRAVIKDirectWrite((uint32_t)strlen(request), request) != 0) {
        fprintf(stderr, "The request could not be sent.\n");
        DRAVIKCloseDirectIO();
        return 1;
    }

    /* Collect the answer: wait up to ten polls (about a second) for each piece, and stop at the
     * carriage return that ends it, when the buffer is full, or when nothing more comes. */
    while (received < sizeof answer) {
        if (DRAVIKDirectRead((uint32_t)(sizeof answer - received), answer + received, &delivered,
                             10) != 0) {
            fprintf(stderr, "The port closed while reading.\n");
            break;
        }
        if (delivered == 0) {
            break;
        }
        received += delivered;
        if (memchr(answer, '\r', received) != NULL) {
            break;
        }
    }

    printf("sent %u bytes, received %u bytes: ", (unsigned)strlen(request), (unsigned)received);
    for (uint32_t i = 0; i < received; ++i) {
        putchar(answer[i] >= 32 && answer[i] < 127 ? answer[i] : '.');
    }
    printf("\n%d more bytes waiting\n", (int)DRAVIKGetReadLength());

    DRAVIKCloseDirectIO();
    return received > 0 ? 0 : 1;
}
