/*
 * Dravik: the scanner's USB connection as a byte stream.
 *
 * One process of the machine at a time opens the port. While it is open, a reader thread in that
 * process drains the scanner's output into a 128 KiB receive ring, from which the caller takes
 * bytes at its own pace with DRAVIKDirectRead. Bytes to the scanner go out with
 * DRAVIKDirectWrite, one synchronous write per call.
 *
 * Results are 0 for success and 1 for failure unless a function says otherwise. Every function
 * may be called from any thread of the process that opened the port; the reads, writes, length
 * queries and purges act only in that process (elsewhere they fail or return 0).
 *
 * The functions use the platform's C calling convention (there is no separate "standard" one on
 * x86-64 Linux) and are exported under their plain names only.
 */
#ifndef DRAVIK_DRAVIK_H
#define DRAVIK_DRAVIK_H

#include <stdint.h>

#if defined(__GNUC__)
#define DRAVIK_API __attribute__((visibility("default")))
#else
#define DRAVIK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the receive ring, in bytes. */
#define DRAVIK_RING_SIZE 131072u
/* Length of one poll of DRAVIKDirectRead, in milliseconds. */
#define DRAVIK_POLL_MS 95u
/* Largest value DRAVIKSetConnectTimeOut accepts; the value a process starts with. */
#define DRAVIK_CONNECT_TIMEOUT_MAX 60u
#define DRAVIK_CONNECT_TIMEOUT_DEFAULT 10u

/* Opens the port: finds the scanner, opens the write and the read pipe and starts the reader.
 * Returns 0 when opened; 1 when the port is already open in some process (this one included),
 * or the scanner could not be opened within the connect time-out. Without a scanner the call
 * takes about (connect time-out + 1) seconds. */
DRAVIK_API int32_t DRAVIKOpenDirectIO(void);

/* Closes the port when this process opened it: stops the reader, closes both pipes and drops
 * the bytes still in the ring. Does nothing in another process. Always returns 0. */
DRAVIK_API int32_t DRAVIKCloseDirectIO(void);

/* Takes up to `countWanted` bytes from the receive ring into `destination`. When fewer are held,
 * waits up to `polls` polls of 95 ms for them (0: no wait); returns as soon as enough have
 * arrived. Stores the number delivered, possibly 0, in *countDelivered and returns 0; returns 1
 * (storing nothing) when the port is not open in this process or an argument is missing. */
DRAVIK_API int32_t DRAVIKDirectRead(uint32_t countWanted, void* destination,
                                    uint32_t* countDelivered, uint32_t polls);

/* Writes `count` bytes to the scanner in one synchronous write. 0 when every byte was written,
 * 1 otherwise (port not open in this process, no scanner, write failed or was short). */
DRAVIK_API int32_t DRAVIKDirectWrite(uint32_t count, const void* source);

/* Number of bytes waiting in the receive ring; 0 when the port is not open in this process. */
DRAVIK_API int32_t DRAVIKGetReadLength(void);

/* 1 while some process of the machine has the port open, else 0. A port whose owner ended
 * without closing it counts as closed. */
DRAVIK_API int32_t DRAVIKIsPortOpen(void);

/* Drops the bytes waiting in the receive ring (not those still on their way). Returns 0. */
DRAVIK_API int32_t DRAVIKPurgeRead(void);

/* Number of further searches for the scanner, one second apart, that opening a pipe makes after
 * the first one (0 to 60; 10 when the library is loaded). Applies to this process. Returns 0;
 * for a value above 60 returns 1 and sets 10. */
DRAVIK_API int32_t DRAVIKSetConnectTimeOut(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* DRAVIK_DRAVIK_H */
