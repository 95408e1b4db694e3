#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "DeviceBackend.h"
#include "platform/NamedMutex.h"

// Finding the scanner and opening, configuring, binding and closing its two pipes.
namespace dravik {

inline constexpr std::uint8_t kReadEndpoint = 0x82;
inline constexpr std::uint8_t kWriteEndpoint = 0x02;
inline constexpr std::uint32_t kReadSize = 4096;
// How long closing a pipe waits for the pipe's mutex.
inline constexpr std::chrono::milliseconds kPipeMutexWait{10000};

// The block the configuration request carries: 260 bytes, all zero but for the 16-bit values 1
// at offsets 2 and 4 and the 32-bit read size at offset 8 (little-endian).
inline constexpr std::size_t kConfigurationBlockSize = 260;
std::array<std::uint8_t, kConfigurationBlockSize> ConfigurationBlock();

class Pipes {
public:
    Pipes(DeviceBackend& backend, const std::atomic<std::uint32_t>& connectTimeOut,
          std::string vendorIdText);

    // The named mutexes the close routines wait for; set before any pipe is opened.
    void SetMutexes(platform::NamedMutex* readMutex, platform::NamedMutex* writeMutex);

    // True when the pipe is open afterwards. May search for up to ConnectTimeOut + 1 seconds.
    bool EnsureReadPipe();
    bool EnsureWritePipe();

    // True when the pipe is closed afterwards (or was not open). Waits up to 10 s for the pipe's
    // mutex (the write pipe: up to `limit`, for a close that spent part of its time already).
    bool CloseReadPipe();
    bool CloseWritePipe(std::chrono::milliseconds limit = kPipeMutexWait);

    // Closes whatever is still open, without waiting for a mutex or telling anyone: for the
    // library's unload, when the system would close the process's handles anyway.
    void Release();

    DeviceHandle* ReadPipe() const { return readPipe_.load(std::memory_order_acquire); }
    DeviceHandle* WritePipe() const { return writePipe_.load(std::memory_order_acquire); }

private:
    DeviceHandle* OpenUsbDevice(bool overlapped);
    DeviceHandle* OpenOneDevice(DeviceSet& set, std::uint32_t index, bool overlapped);
    DeviceHandle* OpenPipe(bool overlapped, std::uint8_t endpoint);
    bool EnsurePipe(std::atomic<DeviceHandle*>& slot, std::mutex& opening, bool overlapped,
                    std::uint8_t endpoint);
    bool ClosePipe(std::atomic<DeviceHandle*>& slot, platform::NamedMutex* mutex,
                   std::chrono::milliseconds limit, const char* waitFailedTag,
                   const char* abandonedTag, const char* closeTag);

    DeviceBackend& backend_;
    const std::atomic<std::uint32_t>& connectTimeOut_;
    const std::string vendorIdText_;
    platform::NamedMutex* readMutex_ = nullptr;
    platform::NamedMutex* writeMutex_ = nullptr;
    std::atomic<DeviceHandle*> readPipe_{nullptr};
    std::atomic<DeviceHandle*> writePipe_{nullptr};
    // Two threads of this process finding the same slot empty would both open the pipe and one
    // handle would be lost; each pipe is opened by one thread at a time.
    std::mutex openingRead_;
    std::mutex openingWrite_;
};

}  // namespace dravik
