// The library's exported functions and its load and unload hooks. Nothing else is exported (the
// version script hides every other symbol).
#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "Library.h"
#include "dravik/Dravik.h"

namespace {

// Created when a process loads the library and destroyed when it unloads it. A plain pointer:
// static objects with destructors would run in an order of the runtime's choosing.
std::atomic<dravik::Library*> gLibrary{nullptr};

// Library objects that must outlive their use: a forked child's inherited one (the parent's
// threads may have been in the middle of it) and one whose close gave up on a write still
// under way. Kept reachable here, never used again.
constexpr std::size_t kKeptMost = 16;
std::atomic<dravik::Library*> gKept[kKeptMost];

void Keep(dravik::Library* library) {
    for (auto& slot : gKept) {
        dravik::Library* empty = nullptr;
        if (slot.compare_exchange_strong(empty, library)) {
            return;
        }
    }
    // Only a long line of forks that each became their own process gets here: the oldest
    // inherited object is then merely unreachable, never freed.
}

// In every child of a fork: the child's copies of the shared objects' files carry the parent's
// presence, which must not outlive the parent because a child (even one that never opens the
// port) goes on running. Only unmaps, maps and closes: safe in a child.
void ForkedChild() {
    if (dravik::Library* library = gLibrary.load(std::memory_order_relaxed)) {
        library->LeaveObjectsToParent();
    }
}

__attribute__((constructor)) void ProcessAttach() {
    gLibrary.store(new dravik::Library());
    // Registered for this library only: the handler goes when the library is unloaded.
    ::pthread_atfork(nullptr, nullptr, &ForkedChild);
}

__attribute__((destructor)) void ProcessDetach() {
    dravik::Library* library = gLibrary.load();
    if (library == nullptr) {
        return;
    }
    if (!library->AttachedHere()) {
        // A forked child that ends or unloads the library: what the library holds is the
        // parent's, and even its locks and condition variables may be mid-use by the parent's
        // threads, so none of it is touched or freed here.
        return;
    }
    gLibrary.store(nullptr);
    if (library->DetachProcess()) {
        delete library;
    } else {
        Keep(library);
    }
}

// The library for an open. A forked child whose inherited state holds no port of the parent's
// (a service that loaded the library and then daemonized, say) becomes a process of its own
// here: the inherited state is left untouched, and a new one takes this process's own place in
// the count and opens the port with this process's id.
dravik::Library* LibraryForOpen() {
    dravik::Library* library = gLibrary.load();
    if (library == nullptr || library->AttachedHere() || !library->HoldsNoPortHere()) {
        return library;
    }
    library->LeaveObjectsToParent();  // _Fork runs no fork handler
    auto* own = new dravik::Library();
    own->SetConnectTimeOut(library->ConnectTimeOut());  // set before the open, in this process
    if (gLibrary.compare_exchange_strong(library, own)) {
        Keep(library);
        return own;
    }
    // Another thread of this process came first; `library` is now its library.
    delete own;
    return library;
}

dravik::Library* Current() {
    return gLibrary.load(std::memory_order_acquire);
}

}  // namespace

extern "C" {

DRAVIK_API int32_t DRAVIKOpenDirectIO(void) {
    dravik::Library* library = LibraryForOpen();
    return library != nullptr ? library->OpenDirectIO() : 1;
}

DRAVIK_API int32_t DRAVIKCloseDirectIO(void) {
    dravik::Library* library = Current();
    return library != nullptr ? library->CloseDirectIO() : 0;
}

DRAVIK_API int32_t DRAVIKDirectRead(uint32_t countWanted, void* destination,
                                    uint32_t* countDelivered, uint32_t polls) {
    dravik::Library* library = Current();
    return library != nullptr ? library->DirectRead(countWanted, destination, countDelivered, polls)
                              : 1;
}

DRAVIK_API int32_t DRAVIKDirectWrite(uint32_t count, const void* source) {
    dravik::Library* library = Current();
    return library != nullptr ? library->DirectWrite(count, source) : 1;
}

DRAVIK_API int32_t DRAVIKGetReadLength(void) {
    dravik::Library* library = Current();
    return library != nullptr ? library->GetReadLength() : 0;
}

DRAVIK_API int32_t DRAVIKIsPortOpen(void) {
    dravik::Library* library = Current();
    return library != nullptr ? library->IsPortOpen() : 0;
}

DRAVIK_API int32_t DRAVIKPurgeRead(void) {
    dravik::Library* library = Current();
    return library != nullptr ? library->PurgeRead() : 0;
}

DRAVIK_API int32_t DRAVIKSetConnectTimeOut(uint32_t value) {
    dravik::Library* library = Current();
    return library != nullptr ? library->SetConnectTimeOut(value) : 1;
}

}  // extern "C"
