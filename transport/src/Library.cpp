#include "Library.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "BuildSettings.h"
#include "SystemReport.h"
#include "platform/SystemError.h"

namespace dravik {

using namespace std::chrono_literals;
using LockResult = platform::NamedMutex::LockResult;

namespace {
constexpr auto kPollLength = 95ms;
constexpr auto kPause = 50ms;
constexpr auto kStopSlice = 500ms;

std::uint32_t OwnProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

// A page of its own whose first word says "attached here". The kernel hands every child an
// empty copy, whether fork, _Fork (which runs no fork handlers) or a bare clone made it, so the
// check that every call makes costs no system call. Null where the kernel lacks such pages.
std::atomic<std::uint32_t>* MakeAttachedMark() {
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto size = static_cast<std::size_t>(page > 0 ? page : 4096);
    void* mapping =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    if (::madvise(mapping, size, MADV_WIPEONFORK) != 0) {
        ::munmap(mapping, size);
        return nullptr;
    }
    auto* mark = new (mapping) std::atomic<std::uint32_t>(1);
    return mark;
}

void FreeAttachedMark(std::atomic<std::uint32_t>* mark) {
    if (mark != nullptr) {
        const long page = ::sysconf(_SC_PAGESIZE);
        ::munmap(mark, static_cast<std::size_t>(page > 0 ? page : 4096));
    }
}
}  // namespace

// A named object this process cannot have, or must not trust (another user's, or open to users
// outside the group), is reported once and never used: without it the port stays shut here.
void Library::ReportUnavailable(const std::string& why) {
    platform::ReportOnce("DRAVIK - shared state unavailable", why, /*toSyslog=*/true);
}

// Process attach.
Library::Library()
    : attachedProcess_(::getpid()),
      attachedMark_(MakeAttachedMark()),
      access_(platform::SharingFor(kSharedSegmentName, platform::WorkstationGroup(DRAVIK_GROUP))),
      startTime_(ProcessStartTime(::getpid())) {
    if (!libraryMutex_.Open(kLibraryMutexName, access_)) {
        ReportUnavailable(libraryMutex_.LastErrorText());
    }
    if (!openMutex_.Open(kOpenMutexName, access_)) {
        ReportUnavailable(openMutex_.LastErrorText());
    }
    if (segment_.Attach(kSharedSegmentName, sizeof(SharedWords), access_)) {
        shared_ = static_cast<SharedWords*>(segment_.Data());
        AttachCount(*shared_).fetch_add(1);
    } else {
        // Without the machine-wide words this process cannot know whether the port is open
        // elsewhere, so it never opens it.
        SetLastStatus(StatusFromErrno(segment_.LastError()));
        ReportUnavailable(segment_.LastErrorText());
    }
    backend_ = CreateBackend();
    pipes_ = std::make_unique<Pipes>(*backend_, connectTimeOut_, DRAVIK_VENDOR_ID_TEXT);
    pipes_->SetMutexes(&readMutex_, &writeMutex_);
}

bool Library::DetachProcess() {
    if (!detached_) {
        detached_ = true;
        CloseDirectIO();
        if (shared_ != nullptr) {
            AttachCount(*shared_).fetch_sub(1);
        }
        shared_ = nullptr;
        segment_.Detach();
    }
    std::lock_guard lock(writesLock_);
    return writesRunning_ == 0;
}

// Process detach.
Library::~Library() {
    DetachProcess();
    pipes_->Release();
    pipes_.reset();
    backend_.reset();
    FreeAttachedMark(attachedMark_);
}

bool Library::AttachedHere() const {
    if (attachedMark_ != nullptr) {
        return attachedMark_->load(std::memory_order_relaxed) != 0;
    }
    return ::getpid() == attachedProcess_;
}

bool Library::HoldsNoPortHere() const {
    // Read in a child, whose other threads did not survive the fork: nothing changes these now.
    return !openHere_.load() && !readerExists_.load() && !closing_.load() &&
           pipes_->ReadPipe() == nullptr && pipes_->WritePipe() == nullptr;
}

void Library::LeaveObjectsToParent() {
    segment_.LeaveToParent();
    // In a child a close only unmaps and closes: the names and users are the parent's.
    for (platform::NamedMutex* mutex : {&libraryMutex_, &openMutex_, &readMutex_, &writeMutex_}) {
        mutex->Close();
    }
}

bool Library::UsesPortHere() const {
    return shared_ != nullptr && openHere_.load(std::memory_order_acquire) &&
           PortOpen(*shared_).load() != 0 && AttachedHere();
}

void Library::CloseMutexes() {
    readMutex_.Close();
    // A write the close gave up on still waits for or holds the write mutex.
    std::lock_guard lock(writesLock_);
    if (writesRunning_ == 0) {
        writeMutex_.Close();
    }
}

bool Library::WaitForWrites(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(writesLock_);
    return writesOver_.wait_until(lock, deadline, [&] { return writesRunning_ == 0; });
}

std::int32_t Library::OpenDirectIO() {
    if (shared_ == nullptr || !AttachedHere()) {
        return 1;
    }
    // Another process (or thread) opening the port right now has it.
    const LockResult opening = openMutex_.Lock(0ms);
    if (opening != LockResult::Acquired && opening != LockResult::Abandoned) {
        return 1;
    }
    struct Release {
        platform::NamedMutex& mutex;
        ~Release() { mutex.Unlock(); }
    } release{openMutex_};

    if (PortOpen(*shared_).load() != 0) {
        if (OwnerAlive(OwnerProcessId(*shared_).load(), OwnerStartTime(*shared_).load())) {
            return 1;
        }
        // The owner ended without closing: its mark must not lock everyone out.
        PortOpen(*shared_).exchange(0);
    }
    OwnerStartTime(*shared_).store(startTime_);
    OwnerProcessId(*shared_).store(OwnProcessId());

    for (platform::NamedMutex* mutex : {&readMutex_, &writeMutex_}) {
        const std::string_view name = mutex == &readMutex_ ? kReadMutexName : kWriteMutexName;
        // The write mutex may still be open for a write that a close gave up on.
        if (!mutex->IsOpen() && !mutex->Open(name, access_)) {
            ReportUnavailable(mutex->LastErrorText());
            CloseMutexes();
            return 1;
        }
    }

    if (!pipes_->EnsureWritePipe()) {
        CloseMutexes();
        return 1;
    }
    if (!pipes_->EnsureReadPipe()) {
        pipes_->CloseWritePipe();
        CloseMutexes();
        return 1;
    }
    ResetRing();
    if (!readerExists_.load()) {
        stopRequest_.store(false);
        try {
            reader_ = std::thread([this] { ReadThread(); });
        } catch (const std::system_error&) {
            pipes_->CloseWritePipe();
            pipes_->CloseReadPipe();
            CloseMutexes();
            return 1;
        }
        readerExists_.store(true);
    }
    openHere_.store(true, std::memory_order_release);
    PortOpen(*shared_).exchange(1);
    return 0;
}

std::int32_t Library::CloseDirectIO() {
    if (shared_ == nullptr || !AttachedHere() || PortOpen(*shared_).load() == 0 ||
        OwnerProcessId(*shared_).load() != OwnProcessId() || !openHere_.load()) {
        return 0;
    }
    {
        std::lock_guard lock(writesLock_);
        if (closing_.exchange(true)) {
            return 0;
        }
    }
    const bool readerExists = readerExists_.load();
    if (readerExists) {
        // Asked before the ring is emptied: a reader parked on a full ring, woken by the room
        // that makes, must not start another read (and take the read mutex) under the close.
        std::lock_guard lock(ringLock_);
        stopRequest_.store(true);
    }
    ResetRing();
    if (readerExists) {
        dataArrived_.notify_all();
        roomFreed_.notify_all();
        // Joining also covers a reader that has not yet got as far as saying it runs.
        reader_.join();
        readerExists_.store(false);
        stopRequest_.store(false);
    }
    pipes_->CloseReadPipe();
    // Another thread of ours may be writing, or waiting for the write mutex that another
    // process holds. Together with the wait for the write mutex, that is waited for as long as
    // the write pipe's close waits for its mutex, whatever the write is doing. A write still
    // under way then keeps the write pipe (the close reports that it left it open) and the
    // write mutex, and writes nothing more.
    const auto deadline = std::chrono::steady_clock::now() + kPipeMutexWait;
    const bool writesOver = WaitForWrites(deadline);
    session_.fetch_add(1);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pipes_->CloseWritePipe(writesOver ? std::max(left, 0ms) : 0ms);
    CloseMutexes();
    openHere_.store(false, std::memory_order_release);
    PortOpen(*shared_).exchange(0);
    closing_.store(false);
    return 0;
}

std::int32_t Library::DirectRead(std::uint32_t countWanted, void* destination,
                                 std::uint32_t* countDelivered, std::uint32_t polls) {
    if (countDelivered == nullptr || (destination == nullptr && countWanted > 0)) {
        return 1;
    }
    if (!UsesPortHere() || !readerExists_.load()) {
        return 1;
    }
    std::unique_lock lock(ringLock_);
    if (bufferedCount_.load(std::memory_order_relaxed) < countWanted && polls > 0) {
        // Waits at most `polls` polls, and stops as soon as enough bytes are held.
        const auto deadline = std::chrono::steady_clock::now() + polls * kPollLength;
        ++callersWaiting_;
        dataArrived_.wait_until(lock, deadline, [&] {
            return bufferedCount_.load(std::memory_order_relaxed) >= countWanted ||
                   stopRequest_.load();
        });
        --callersWaiting_;
    }
    // Counted under the lock, so a purge by another thread in between cannot make us copy bytes
    // that are no longer there.
    const std::uint32_t count = std::min(countWanted, bufferedCount_.load());
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::uint32_t first = std::min(count, kRingSize - readIndex_);
    if (count > 0) {
        std::memcpy(out, ring_.data() + readIndex_, first);
        std::memcpy(out + first, ring_.data(), count - first);
    }
    readIndex_ = (readIndex_ + count) % kRingSize;
    bufferedCount_.fetch_sub(count);
    const bool wakeReader = readerWaitingForRoom_ && count > 0;
    lock.unlock();
    if (wakeReader) {
        roomFreed_.notify_one();
    }
    *countDelivered = count;
    return 0;
}

std::int32_t Library::DirectWrite(std::uint32_t count, const void* source) {
    if (source == nullptr && count > 0) {
        return 1;
    }
    // Asked before the lock: in a forked child the lock may be a copy that a thread of the
    // parent held at the fork, and nobody would ever let it go.
    if (!AttachedHere()) {
        return 1;
    }
    std::uint32_t session = 0;
    {
        std::lock_guard lock(writesLock_);
        if (closing_.load() || !UsesPortHere()) {
            return 1;
        }
        ++writesRunning_;
        session = session_.load();
    }
    struct Done {
        Library& library;
        ~Done() {
            std::lock_guard lock(library.writesLock_);
            if (--library.writesRunning_ == 0) {
                library.writesOver_.notify_all();
            }
        }
    } done{*this};
    pipes_->EnsureWritePipe();
    const LockResult waited = writeMutex_.Lock();
    if (waited == LockResult::Failed || waited == LockResult::TimedOut) {
        SetLastStatus(StatusFromErrno(writeMutex_.LastError()));
        ReportSystemError("DRAVIK - DirectWrite #1");
        return 1;
    }
    // An abandoned mutex counts as taken: the write pipe belongs to this process alone, so a
    // holder that died elsewhere left nothing of ours half done.
    // A write the close gave up on, which got the mutex only after the port was closed, sends
    // nothing.
    std::int32_t result = 1;
    DeviceHandle* pipe = session_.load() == session ? pipes_->WritePipe() : nullptr;
    if (pipe != nullptr) {
        std::uint32_t written = 0;
        const Status code =
            backend_->Write(pipe, static_cast<const std::uint8_t*>(source), count, written);
        if (code != status::kSuccess) {
            SetLastStatus(code);
        }
        result = code == status::kSuccess && written == count ? 0 : 1;
    }
    writeMutex_.Unlock();
    return result;
}

std::int32_t Library::GetReadLength() {
    if (!UsesPortHere() || !readerExists_.load()) {
        return 0;
    }
    std::lock_guard lock(ringLock_);
    return static_cast<std::int32_t>(bufferedCount_.load());
}

std::int32_t Library::IsPortOpen() {
    if (shared_ == nullptr || PortOpen(*shared_).load() == 0) {
        return 0;
    }
    return OwnerAlive(OwnerProcessId(*shared_).load(), OwnerStartTime(*shared_).load()) ? 1 : 0;
}

std::int32_t Library::PurgeRead() {
    if (UsesPortHere() && readerExists_.load()) {
        ResetRing();
    }
    return 0;
}

std::int32_t Library::SetConnectTimeOut(std::uint32_t value) {
    if (value <= kMaxConnectTimeOut) {
        connectTimeOut_.store(value);
        return 0;
    }
    connectTimeOut_.store(kDefaultConnectTimeOut);
    return 1;
}

void Library::ResetRing() {
    bool wakeReader = false;
    {
        std::lock_guard lock(ringLock_);
        bufferedCount_.store(0);
        readIndex_ = 0;
        writeIndex_ = 0;
        wakeReader = readerWaitingForRoom_;
    }
    if (wakeReader) {
        roomFreed_.notify_one();
    }
}

void Library::Deliver(const std::uint8_t* bytes, std::uint32_t count) {
    bool wakeCallers = false;
    {
        std::lock_guard lock(ringLock_);
        // The fill check keeps a read's worth of room; a purge in between only adds room.
        count = std::min(count, kRingSize - bufferedCount_.load());
        const std::uint32_t first = std::min(count, kRingSize - writeIndex_);
        std::memcpy(ring_.data() + writeIndex_, bytes, first);
        std::memcpy(ring_.data(), bytes + first, count - first);
        writeIndex_ = (writeIndex_ + count) % kRingSize;
        bufferedCount_.fetch_add(count);
        wakeCallers = callersWaiting_ > 0;
    }
    if (wakeCallers) {
        dataArrived_.notify_all();
    }
}

void Library::ReadFailed(Status code) {
    if (stopRequest_.load()) {
        readMutex_.Unlock();
        return;
    }
    if (IsQuietReadFailure(code)) {
        errorReported_.store(true);
    } else if (!errorReported_.exchange(true)) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "DRAVIK - ReadThread: unknown 0x%08lX ",
                      static_cast<unsigned long>(code));
        SetLastStatus(code);
        ReportSystemError(caption);
    }
    readMutex_.Unlock();
    // Both pipes go; the next pass searches for the device again, and the next write reopens
    // the write pipe.
    pipes_->CloseReadPipe();
    pipes_->CloseWritePipe();
}

void Library::ReadOnce(std::uint8_t* buffer) {
    // No time limit, but a stop request is looked at every slice: another process holding the
    // read mutex must not hold up the close that waits for this thread.
    LockResult waited = readMutex_.Lock(kStopSlice);
    while (waited == LockResult::TimedOut) {
        if (stopRequest_.load()) {
            return;
        }
        waited = readMutex_.Lock(kStopSlice);
    }
    if (waited == LockResult::Failed) {
        // A report does not hold the reader up as a box would: report once until a wait
        // succeeds again, and pause before the next try instead of spinning.
        if (!mutexWaitReported_) {
            mutexWaitReported_ = true;
            SetLastStatus(StatusFromErrno(readMutex_.LastError()));
            ReportSystemError("DRAVIK : ReadThread #3");
        }
        std::this_thread::sleep_for(kPause);
        return;
    }
    mutexWaitReported_ = false;
    DeviceHandle* pipe = pipes_->ReadPipe();
    std::uint32_t transferred = 0;
    Status code = backend_->StartRead(pipe, buffer, kReadSize, transferred);
    if (code == status::kIoPending) {
        for (;;) {
            Status waitStatus = status::kSuccess;
            const auto result = backend_->WaitRead(pipe, kStopSlice, waitStatus);
            if (result == DeviceBackend::WaitResult::TimedOut && !stopRequest_.load()) {
                continue;
            }
            if (stopRequest_.load()) {
                backend_->CancelRead(pipe);
                ReadFailed(status::kOperationAborted);
                return;
            }
            if (result == DeviceBackend::WaitResult::Failed) {
                // The read may still be under way; it must not write into the buffer later.
                backend_->CancelRead(pipe);
                ReadFailed(waitStatus);
                return;
            }
            // Only five completion codes end a read; any other (a babble, a time-out, a stall)
            // is a completed read, whether or not it brought bytes.
            code = backend_->ReadResult(pipe, transferred);
            if (EndsReadAtCompletion(code)) {
                // Bytes that came before the failure are still the device's, in its order.
                DeliverRead(buffer, transferred);
                ReadFailed(code);
                return;
            }
            break;
        }
    } else if (code != status::kSuccess) {
        ReadFailed(code);
        return;
    }
    // Every completed read is delivered alike, whether it completed at once or through the
    // wait: dropping bytes the device has sent would lose data.
    DeliverRead(buffer, transferred);
    readMutex_.Unlock();
}

void Library::DeliverRead(const std::uint8_t* buffer, std::uint32_t transferred) {
    transferred = std::min(transferred, kReadSize);
    if (transferred > 0 && !stopRequest_.load()) {
        errorReported_.store(false);
        Deliver(buffer, transferred);
    }
}

void Library::ReadThread() {
    readerRunning_.store(true);
    mutexWaitReported_ = false;
    std::array<std::uint8_t, kReadSize> buffer{};
    do {
        if (pipes_->ReadPipe() == nullptr) {
            std::this_thread::sleep_for(kPause);
            pipes_->EnsureReadPipe();
        } else if (bufferedCount_.load(std::memory_order_relaxed) > kRingPauseLevel) {
            // Pause until the caller has made room, for 50 ms at most.
            std::unique_lock lock(ringLock_);
            readerWaitingForRoom_ = true;
            roomFreed_.wait_for(lock, kPause, [&] {
                return bufferedCount_.load(std::memory_order_relaxed) <= kRingPauseLevel ||
                       stopRequest_.load();
            });
            readerWaitingForRoom_ = false;
        } else {
            ReadOnce(buffer.data());
        }
    } while (!stopRequest_.load());
    ResetRing();
    readerRunning_.store(false);
}

}  // namespace dravik
