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
// share it, how an existing one is checked and how long it lives). As a Windows file mapping, it
// goes away when the last process that has it open closes it.
class SharedMemory : public NamedObject {
public:
    enum class Access { ReadOnly, ReadWrite };

    SharedMemory() = default;
    ~SharedMemory();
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

    // Reads up to `length` bytes at `offset` through the descriptor, never through a mapping: a
    // block that another process shrinks meanwhile gives a short read instead of a fault (a page
    // past the end of a mapped block kills the reader with SIGBUS). Returns the bytes read (0 at
    // or past the end), or -1 on failure.
    long ReadAt(std::size_t offset, void* buffer, std::size_t length) const;
    // Writes `length` bytes at `offset` through the descriptor. A write past the block's end
    // makes the block larger. Returns the bytes written, or -1 on failure.
    long WriteAt(std::size_t offset, const void* buffer, std::size_t length);

    // Maps the first `length` bytes (0 = the whole block). Fails when the block is shorter than
    // `length` (touching pages past its end would fault) or when already mapped. A block opened
    // for writing has those bytes reserved first, so that writing them cannot fault on a full
    // file system (ENOSPC instead).
    void* Map(std::size_t length = 0);
    void* Data() const { return view_; }
    std::size_t MappedLength() const { return mappedLength_; }
    void Unmap();

    // Unmaps and closes; the last process to close the block removes it.
    void Close();

    bool IsOpen() const { return FileOpen(); }
    bool Created() const { return Made(); }
    Access GetAccess() const { return access_; }

    // Removes a block's name, whoever uses it (tests and clean-up); true when a name was removed.
    static bool Unlink(std::string_view name);

private:
    void* view_ = nullptr;
    std::size_t mappedLength_ = 0;
    Access access_ = Access::ReadOnly;
};

// Removes the name of the object `name` of `kind`, whoever uses it (tests and clean-up).
bool UnlinkObject(std::string_view name, ObjectKind kind);

}  // namespace platform
