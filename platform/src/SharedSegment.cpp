#include "platform/SharedSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

SharedSegment::~SharedSegment() {
    Detach();
}

bool SharedSegment::Attach(std::string_view name, std::size_t size) {
    return Attach(name, size, SharingFor(name));
}

bool SharedSegment::Attach(std::string_view name, std::size_t size, const ObjectSharing& sharing) {
    Detach();
    if (size == 0) {
        Fail(EINVAL);
        return false;
    }
    ObjectRequest request;
    request.create = true;
    request.size = size;
    request.join = [size](int fd, bool alone) {
        if (alone) {
            // Nobody else is attached: whatever a crashed process left behind is discarded.
            return ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        }
        // Attached by a library that knew fewer words: the segment grows.
        struct stat info {};
        return ::fstat(fd, &info) == 0 && (static_cast<std::size_t>(info.st_size) >= size ||
                                           ::ftruncate(fd, static_cast<off_t>(size)) == 0);
    };
    if (!OpenFile(name, ObjectKind::Segment, sharing, request) || !Reserve(size)) {
        CloseFile();
        return false;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd(), 0);
    if (data == MAP_FAILED) {
        Fail(errno);
        CloseFile();
        return false;
    }
    data_ = data;
    size_ = size;
    return true;
}

void SharedSegment::Detach() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    CloseFile();
}

void SharedSegment::LeaveToParent() {
    if (!FileOpen() || data_ == nullptr) {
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
    for (unsigned value = static_cast<unsigned>(Fd()); count == 0 || value != 0; value /= 10) {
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
    // In a child the file is only closed: its name and users are the parent's.
    CloseFile();
}

}  // namespace platform
