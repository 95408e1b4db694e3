#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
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
    // Process detach, then the object itself; see DetachProcess.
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
    std::uint32_t ConnectTimeOut() const { return connectTimeOut_.load(); }

    // False in a child that a process which loaded the library forked (however: fork, _Fork or
    // a bare clone): the child never attached. Everything here (the port, the reader, the device
    // handles, the count in the shared words, the locks on them) is the parent's, and the child
    // must leave it alone.
    bool AttachedHere() const;

    // In a forked child: true when what it inherited holds no port of the parent's (no open
    // pipe, no reader, no open or close under way), so that the child may load a library state
    // of its own and leave this one untouched.
    bool HoldsNoPortHere() const;

    // In a forked child: lets go of the child's copies of the shared words' and the named
    // mutexes' files, whose locks are the parent's presence among each object's users, without
    // touching the locks, the words or the names. The words stay readable; the mutexes are
    // closed (a child never uses the parent's: one that opens the port has objects of its own).
    void LeaveObjectsToParent();

    // Process detach: closes the port if this process has it, takes this process out of the
    // count and lets the shared words go. False when a write of another thread is still under
    // way after the close gave up on it: then the write pipe, the write mutex and the device
    // layer that write uses stay, and the object must not be destroyed.
    bool DetachProcess();

private:
    // Whether this process has the port open (the ring and the reader exist only there).
    bool UsesPortHere() const;
    void ResetRing();
    void Deliver(const std::uint8_t* bytes, std::uint32_t count);
    // Hands over the bytes a read brought, unless the reader is being stopped.
    void DeliverRead(const std::uint8_t* buffer, std::uint32_t transferred);
    void ReadThread();
    // One pass of the reader with the read pipe open and room in the ring.
    void ReadOnce(std::uint8_t* buffer);
    void ReadFailed(Status code);
    // Closes the read mutex, and the write mutex when no write uses it.
    void CloseMutexes();
    // Waits until no write of this process is under way, or `deadline`; true when none is.
    bool WaitForWrites(std::chrono::steady_clock::time_point deadline);
    static void ReportUnavailable(const std::string& why);

    const pid_t attachedProcess_;
    // A word on a page the kernel empties in every child (MADV_WIPEONFORK), so that a child is
    // told without a system call, however it was forked; null where the kernel has no such
    // pages, and the process id is compared instead.
    std::atomic<std::uint32_t>* attachedMark_ = nullptr;
    bool detached_ = false;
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

    // Writes under way in this process. The close waits for them (at most as long as it waits
    // for the write mutex) before it closes the write pipe and the mutexes, and a write that
    // finds the close begun does not start. A write the close gave up on keeps the write pipe,
    // the write mutex and the device layer; `session_` tells it that its port was closed.
    std::mutex writesLock_;
    std::condition_variable writesOver_;
    std::uint32_t writesRunning_ = 0;
    // Counts the closes of the port: a write admitted in one session writes nothing after it.
    std::atomic<std::uint32_t> session_{0};

    std::thread reader_;
    std::atomic<bool> readerExists_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> readerRunning_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> errorReported_{false};
    std::atomic<bool> openHere_{false};
    // Used by the reader thread only: its failed mutex wait has been reported.
    bool mutexWaitReported_ = false;
};

}  // namespace dravik
