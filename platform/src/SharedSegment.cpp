#include "platform/SharedSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ObjectNames.h"
#include "platform/SystemError.h"

// Presence is tracked with open-file-description locks on the segment's own object, which the
// kernel drops when a process ends however it ends:
//   byte 0  the gate: held (write) by one process at a time while it attaches or detaches;
//   byte 1  presence: every attached process holds a read lock on it. A process that can turn
//           its lock into a write lock is alone, so it starts the segment afresh on attach and
//           removes it on detach.
namespace platform {

namespace {

enum : off_t { kGateByte = 0, kPresenceByte = 1 };

bool LockByte(int fd, off_t byte, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

SharedSegment::~SharedSegment() {
    Detach();
}

bool SharedSegment::Attach(std::string_view name, std::size_t size) {
    return Attach(name, size, SharingFor(name));
}

bool SharedSegment::Attach(std::string_view name, std::size_t size, const ObjectSharing& sharing) {
    Detach();
    lastProblem_.clear();
    if (size == 0) {
        lastError_ = EINVAL;
        return false;
    }
    posixName_ = PosixObjectName(name, ObjectKind::Segment);
    const ObjectFile file =
        CreateObjectFile(ObjectFileName(name, ObjectKind::Segment), size, sharing);
    if (file.fd < 0) {
        lastError_ = file.error;
        lastProblem_ = file.problem;
        return false;
    }
    const int fd = file.fd;
    if (!LockByte(fd, kGateByte, F_WRLCK, true)) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }

    bool ok = true;
    startedFresh_ = LockByte(fd, kPresenceByte, F_WRLCK, false);
    if (startedFresh_) {
        // Nobody else is attached: whatever a crashed process left behind is discarded.
        ok = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    } else {
        struct stat info {};
        ok = ::fstat(fd, &info) == 0;
        if (ok && static_cast<std::size_t>(info.st_size) < size) {
            ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        }
    }
    ok = ok && LockByte(fd, kPresenceByte, F_RDLCK, true);
    void* data = MAP_FAILED;
    if (ok) {
        data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = data != MAP_FAILED;
    }
    if (!ok) {
        lastError_ = errno;
        ::close(fd);  // drops both locks
        return false;
    }
    LockByte(fd, kGateByte, F_UNLCK, false);
    fd_ = fd;
    data_ = data;
    size_ = size;
    return true;
}

std::string SharedSegment::LastErrorText() const {
    return lastProblem_.empty() ? SystemErrorText(lastError_) : lastProblem_;
}

void SharedSegment::Detach() {
    if (fd_ < 0) {
        return;
    }
    LockByte(fd_, kGateByte, F_WRLCK, true);
    ::munmap(data_, size_);
    if (LockByte(fd_, kPresenceByte, F_WRLCK, false)) {
        ::shm_unlink(posixName_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
    startedFresh_ = false;
}

void SharedSegment::LeaveToParent() {
    if (fd_ < 0) {
        return;
    }
    // Not only the descriptor holds the open file, and with it the parent's presence lock: the
    // mapping does too. So the same object is mapped again in its place through an open file of
    // the child's own, which holds no lock (or, without /proc, a private copy of the words as
    // they are now takes its place). Only system calls: this runs in a fork handler.
    char path[32] = "/proc/self/fd/";
    std::size_t length = 14;
    char digits[12];
    std::size_t count = 0;
    for (unsigned value = static_cast<unsigned>(fd_); count == 0 || value != 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) {
        path[length++] = digits[--count];
    }
    path[length] = '\0';
    void* view = MAP_FAILED;
    const int own = ::open(path, O_RDWR | O_CLOEXEC);
    if (own >= 0) {
        view = ::mmap(data_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, own, 0);
        ::close(own);
    }
    if (view == MAP_FAILED) {
        void* copy =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (copy != MAP_FAILED) {
            std::memcpy(copy, data_, size_);
            ::mremap(copy, size_, size_, MREMAP_MAYMOVE | MREMAP_FIXED, data_);
        }
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform
