#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/ObjectNames.h"
#include "platform/SystemError.h"

namespace platform {

SharedMemory::~SharedMemory() {
    Close();
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept {
    *this = std::move(other);
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        view_ = std::exchange(other.view_, nullptr);
        mappedLength_ = std::exchange(other.mappedLength_, 0);
        access_ = other.access_;
        created_ = std::exchange(other.created_, false);
        unlinkOnClose_ = std::exchange(other.unlinkOnClose_, false);
        posixName_ = std::move(other.posixName_);
        lastError_ = other.lastError_;
        lastProblem_ = std::move(other.lastProblem_);
    }
    return *this;
}

bool SharedMemory::OpenExisting(std::string_view name, Access access) {
    Close();
    posixName_ = PosixObjectName(name, ObjectKind::SharedMemory);
    const ObjectFile file = OpenObjectFile(ObjectFileName(name, ObjectKind::SharedMemory),
                                           access == Access::ReadWrite, SharingFor(name));
    if (file.fd < 0) {
        Fail(file.error, file.problem);
        return false;
    }
    fd_ = file.fd;
    access_ = access;
    created_ = false;
    return true;
}

bool SharedMemory::CreateOrOpen(std::string_view name, std::size_t size,
                                const Initialiser& initialise) {
    Close();
    posixName_ = PosixObjectName(name, ObjectKind::SharedMemory);
    access_ = Access::ReadWrite;
    ObjectInitialiser fill;
    if (initialise) {
        fill = [&initialise, size](int fd) {
            if (size == 0) {
                return initialise(nullptr, 0);
            }
            void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view == MAP_FAILED) {
                return false;
            }
            const bool filled = initialise(view, size);
            const int error = errno;
            ::munmap(view, size);
            errno = error;
            return filled;
        };
    }
    const ObjectFile file = CreateObjectFile(ObjectFileName(name, ObjectKind::SharedMemory), size,
                                             SharingFor(name), fill);
    if (file.fd < 0) {
        Fail(file.error, file.problem);
        return false;
    }
    fd_ = file.fd;
    created_ = file.created;
    return true;
}

void SharedMemory::Fail(int error, std::string problem) {
    lastError_ = error;
    lastProblem_ = std::move(problem);
}

std::string SharedMemory::LastErrorText() const {
    return lastProblem_.empty() ? SystemErrorText(lastError_) : lastProblem_;
}

std::optional<std::size_t> SharedMemory::ActualSize() const {
    if (fd_ < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(info.st_size);
}

void* SharedMemory::Map(std::size_t length) {
    if (fd_ < 0 || view_ != nullptr) {
        Fail(EINVAL);
        return nullptr;
    }
    const auto size = ActualSize();
    if (!size) {
        Fail(errno);
        return nullptr;
    }
    if (length == 0) {
        length = *size;
    }
    if (length == 0 || length > *size) {
        Fail(EINVAL);
        return nullptr;
    }
    const int protection = access_ == Access::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* view = ::mmap(nullptr, length, protection, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        Fail(errno);
        return nullptr;
    }
    view_ = view;
    mappedLength_ = length;
    return view_;
}

void SharedMemory::Unmap() {
    if (view_ != nullptr) {
        ::munmap(view_, mappedLength_);
        view_ = nullptr;
        mappedLength_ = 0;
    }
}

void SharedMemory::Close() {
    Unmap();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        if (created_ && unlinkOnClose_) {
            ::shm_unlink(posixName_.c_str());
        }
    }
    created_ = false;
    unlinkOnClose_ = false;
}

bool SharedMemory::Unlink(std::string_view name) {
    return ::shm_unlink(PosixObjectName(name, ObjectKind::SharedMemory).c_str()) == 0;
}

}  // namespace platform
