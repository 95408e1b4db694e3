#include "platform/SharedSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace platform
