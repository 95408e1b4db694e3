// The library's exported functions and its load and unload hooks. Nothing else is exported (the
// version script hides every other symbol).
#include "Library.h"
#include "dravik/Dravik.h"

namespace {

// Created when a process loads the library and destroyed when it unloads it. A plain pointer:
// static objects with destructors would run in an order of the runtime's choosing.
dravik::Library* gLibrary = nullptr;

__attribute__((constructor)) void ProcessAttach() {
    gLibrary = new dravik::Library();
}

__attribute__((destructor)) void ProcessDetach() {
    dravik::Library* library = gLibrary;
    if (library != nullptr && !library->AttachedHere()) {
        // A forked child that ends or unloads the library: what the library holds is the
        // parent's, and even its locks and condition variables may be mid-use by the parent's
        // threads, so none of it is touched or freed here.
        return;
    }
    gLibrary = nullptr;
    delete library;
}

}  // namespace

extern "C" {

DRAVIK_API int32_t DRAVIKOpenDirectIO(void) {
    return gLibrary != nullptr ? gLibrary->OpenDirectIO() : 1;
}

DRAVIK_API int32_t DRAVIKCloseDirectIO(void) {
    return gLibrary != nullptr ? gLibrary->CloseDirectIO() : 0;
}

DRAVIK_API int32_t DRAVIKDirectRead(uint32_t countWanted, void* destination,
                                    uint32_t* countDelivered, uint32_t polls) {
    return gLibrary != nullptr
               ? gLibrary->DirectRead(countWanted, destination, countDelivered, polls)
               : 1;
}

DRAVIK_API int32_t DRAVIKDirectWrite(uint32_t count, const void* source) {
    return gLibrary != nullptr ? gLibrary->DirectWrite(count, source) : 1;
}

DRAVIK_API int32_t DRAVIKGetReadLength(void) {
    return gLibrary != nullptr ? gLibrary->GetReadLength() : 0;
}

DRAVIK_API int32_t DRAVIKIsPortOpen(void) {
    return gLibrary != nullptr ? gLibrary->IsPortOpen() : 0;
}

DRAVIK_API int32_t DRAVIKPurgeRead(void) {
    return gLibrary != nullptr ? gLibrary->PurgeRead() : 0;
}

DRAVIK_API int32_t DRAVIKSetConnectTimeOut(uint32_t value) {
    return gLibrary != nullptr ? gLibrary->SetConnectTimeOut(value) : 1;
}

}  // extern "C"
