#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DeviceBackend.h"
#include "Pipes.h"
#include "SharedState.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectAccess.h"
#include "platform/SharedSegment.h"

namespace dravik {

inline constexpr std::uint32_t kRingSize = 131072;
// Reading goes on only while at most this many bytes are held, so a full read always fits.
inline constexpr std::uint32_t kRingPauseLevel = kRingSize - kReadSize;
inline constexpr std::uint32_t kDefaultConnectTimeOut = 10;
inline constexpr std::uint32_t kMaxConnectTimeOut = 60;

// Everything the library keeps for one process: created when the process loads the library and
// destroyed when it unloads it. The public functions map one to one onto the members below.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    std::int32_t OpenDirectIO();
    std::int32_t CloseDirectIO();
    std::int32_t DirectRead(std::uint32_t countWanted, void* destination,
                            std::uint32_t* countDelivered, std::uint32_t polls);
    std::int32_t DirectWrite(std::uint32_t count, const void* source);
    std::int32_t GetReadLength();
    std::int32_t IsPortOpen();
    std::int32_t PurgeRead();
    std::int32_t SetConnectTimeOut(std::uint32_t value);

private:
    // Whether this process has the port open (the ring and the reader exist only there).
    bool UsesPortHere() const;
    void ResetRing();
    void Deliver(const std::uint8_t* bytes, std::uint32_t count);
    void ReadThread();
    // One pass of the reader with the read pipe open and room in the ring.
    void ReadOnce(std::uint8_t* buffer);
    void ReadFailed(Status code);
    void CloseMutexes();
    static void ReportUnavailable(const std::string& why);

    std::atomic<std::uint32_t> connectTimeOut_{kDefaultConnectTimeOut};
    // Who shares the library's named objects (the scanner group's members, or this user alone).
    const platform::ObjectSharing access_;
    const std::uint64_t startTime_;
    platform::SharedSegment segment_;
    SharedWords* shared_ = nullptr;
    platform::NamedMutex libraryMutex_;
    platform::NamedMutex openMutex_;
    platform::NamedMutex readMutex_;
    platform::NamedMutex writeMutex_;
    std::unique_ptr<DeviceBackend> backend_;
    std::unique_ptr<Pipes> pipes_;

    // The receive ring. The indices are guarded by ringLock_; bufferedCount_ changes only under
    // it but is also read without it by waiting readers and the reader's fill check.
    std::array<std::uint8_t, kRingSize> ring_{};
    std::uint32_t writeIndex_ = 0;
    std::uint32_t readIndex_ = 0;
    std::atomic<std::uint32_t> bufferedCount_{0};
    std::mutex ringLock_;
    std::condition_variable dataArrived_;
    std::condition_variable roomFreed_;
    std::uint32_t callersWaiting_ = 0;
    bool readerWaitingForRoom_ = false;

    std::thread reader_;
    std::atomic<bool> readerExists_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> readerRunning_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> errorReported_{false};
    std::atomic<bool> openHere_{false};
};

}  // namespace dravik
