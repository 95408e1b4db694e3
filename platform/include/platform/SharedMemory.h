#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ObjectAccess.h"

namespace platform {

// A named shared-memory block (see ObjectNames.h for the namespaces, ObjectAccess.h for who may
// share it and how an existing one is checked).
//
// Unlike a Windows file mapping, a POSIX block outlives its last handle. An opener that created
// the block can ask for it to be unlinked when it closes (SetUnlinkOnClose), which gives the
// "destroyed with its last handle" behaviour for the common case of a block nobody else holds.
class SharedMemory {
public:
    enum class Access { ReadOnly, ReadWrite };

    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;

    // Fills a new block (`size` zero bytes at `view`) before anyone else can see it; false gives
    // the block up.
    using Initialiser = std::function<bool(void* view, std::size_t size)>;

    // Opens an existing block. False (LastError() set) when none exists, access is denied, or
    // the block is refused (LastError() EPERM, LastErrorText() says why).
    bool OpenExisting(std::string_view name, Access access);

    // Opens the block for reading and writing, creating it with `size` bytes (zero-filled, then
    // given to `initialise`) when it does not exist; a new block gets its name only once it is
    // complete. Created() tells which happened; an existing block keeps its size.
    bool CreateOrOpen(std::string_view name, std::size_t size, const Initialiser& initialise = {});

    // The block's real size as the system reports it now; nullopt when closed or on failure.
    std::optional<std::size_t> ActualSize() const;

    // Maps the first `length` bytes (0 = the whole block). Fails when the block is shorter than
    // `length` (touching pages past its end would fault) or when already mapped.
    void* Map(std::size_t length = 0);
    void* Data() const { return view_; }
    std::size_t MappedLength() const { return mappedLength_; }
    void Unmap();

    // Unmaps, closes the handle, and unlinks the name when this opener created the block and
    // asked for it.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    bool Created() const { return created_; }
    Access GetAccess() const { return access_; }
    void SetUnlinkOnClose(bool unlink) { unlinkOnClose_ = unlink; }
    const std::string& PosixName() const { return posixName_; }
    int LastError() const { return lastError_; }
    // The last failure as a text: why a block was refused, or the system's text.
    std::string LastErrorText() const;

    // Removes a block's name (tests and clean-up); true when a name was removed.
    static bool Unlink(std::string_view name);

private:
    void Fail(int error, std::string problem = {});

    int fd_ = -1;
    void* view_ = nullptr;
    std::size_t mappedLength_ = 0;
    Access access_ = Access::ReadOnly;
    bool created_ = false;
    bool unlinkOnClose_ = false;
    std::string posixName_;
    int lastError_ = 0;
    std::string lastProblem_;
};

}  // namespace platform
