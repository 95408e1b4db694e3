#include "platform/SharedSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace platform
