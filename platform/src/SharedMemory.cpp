/*
 * Gives a named shared memory block on top of the named-object file code it derives from:
 * OpenExisting opens one with the chosen access, and CreateOrOpen creates or opens it read-write,
 * passing an initialiser the open code may call with the descriptor. The block is then used
 * through positioned reads and writes on the descriptor, or through one mapping made by Map. Each
 * open first calls Close, so any earlier mapping and file are dropped. Close, the destructor and
 * move assignment all unmap the view before the file is closed.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/ObjectNames.h"

namespace platform {

SharedMemory::~SharedMemory() {
    Close();
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept {
    *this = std::move(other);
}

// Closes this object's own block first. The moved-from object is left with no view and a length of
// 0, so its later Close unmaps nothing.
SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        Close();
        NamedObject::operator=(std::move(other));
        view_ = std::exchange(other.view_, nullptr);
        mappedLength_ = std::exchange(other.mappedLength_, 0);
        access_ = other.access_;
    }
    return *this;
}

bool SharedMemory::OpenExisting(std::string_view name, Access access) {
    Close();
    // access_ is set before the open because WriteAt and Map read it; only ReadWrite asks for a
    // writable open.
    access_ = access;
    ObjectRequest request;
    request.writable = access == Access::ReadWrite;
    return OpenFile(name, ObjectKind::SharedMemory, SharingFor(name), request);
}

bool SharedMemory::CreateOrOpen(std::string_view name, std::size_t size,
                                const Initialiser& initialise) {
    Close();
    access_ = Access::ReadWrite;
    ObjectRequest request;
    request.create = true;
    request.size = size;
    if (initialise) {
        // The lambda holds initialise by reference, so it may only be called while this
        // CreateOrOpen call runs, as inside OpenFile. With a size of 0 nothing is mapped, and the
        // initialiser gets nullptr and 0.
        request.initialise = [&initialise, size](int fd) {
            if (size == 0) {
                return initialise(nullptr, 0);
            }
            void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view == MAP_FAILED) {
                return false;
            }
            const bool filled = initialise(view, size);
            // errno from the initialiser is kept across munmap, so the caller still sees why
            // filling failed.
            const int error = errno;
            ::munmap(view, size);
            errno = error;
            return filled;
        };
    }
    return OpenFile(name, ObjectKind::SharedMemory, SharingFor(name), request);
}

std::optional<std::size_t> SharedMemory::ActualSize() const {
    if (!FileOpen()) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(Fd(), &info) != 0 || info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(info.st_size);
}

// Loops over pread until length bytes are read or the block ends. An error after some bytes
// returns the count so far: 100 of 200 bytes read, then an error, gives 100. It returns -1 only
// when nothing was read.
long SharedMemory::ReadAt(std::size_t offset, void* buffer, std::size_t length) const {
    if (!FileOpen()) {
        return -1;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(Fd(), static_cast<char*>(buffer) + done, length - done,
                                    static_cast<off_t>(offset + done));
        if (got == 0) {
            break;  // the end of the block
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<long>(done) : -1;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

long SharedMemory::WriteAt(std::size_t offset, const void* buffer, std::size_t length) {
    if (!FileOpen() || access_ != Access::ReadWrite) {
        return -1;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = ::pwrite(Fd(), static_cast<const char*>(buffer) + done, length - done,
                                     static_cast<off_t>(offset + done));
        // A pwrite of 0 bytes ends the loop like an error, so the loop cannot spin without
        // progress.
        if (put <= 0) {
            if (put < 0 && errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<long>(done) : -1;
        }
        done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
}

void* SharedMemory::Map(std::size_t length) {
    // Only one view at a time: a second Map without an Unmap between them fails with EINVAL.
    if (!FileOpen() || view_ != nullptr) {
        Fail(EINVAL);
        return nullptr;
    }
    const auto size = ActualSize();
    if (!size) {
        Fail(errno);
        return nullptr;
    }
    // A length of 0 means the whole block as it is now. For a 4096-byte block, Map(0) maps 4096
    // bytes, while Map(8192) fails with EINVAL because the view may not reach past the block's
    // end; an empty block cannot be mapped.
    if (length == 0) {
        length = *size;
    }
    if (length == 0 || length > *size) {
        Fail(EINVAL);
        return nullptr;
    }
    // A block another program made may be sparse: its pages are taken now or never.
    if (access_ == Access::ReadWrite && !Reserve(length)) {
        return nullptr;
    }
    const int protection = access_ == Access::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* view = ::mmap(nullptr, length, protection, MAP_SHARED, Fd(), 0);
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
    CloseFile();
}

bool SharedMemory::Unlink(std::string_view name) {
    return UnlinkObject(name, ObjectKind::SharedMemory);
}

bool UnlinkObject(std::string_view name, ObjectKind kind) {
    // The path is the object folder joined with the file name for this kind. The result is true
    // only when unlink succeeds; otherwise errno is left as unlink set it.
    const std::string path = std::string(kObjectFolder) + "/" + ObjectFileName(name, kind);
    return ::unlink(path.c_str()) == 0;
}

}  // namespace platform
