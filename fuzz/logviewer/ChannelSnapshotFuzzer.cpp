// A live channel block is written by another process: any bytes at all may sit in it.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Logging/LocalLog.h"
#include "Logging/LogBuffer.h"
#include "Logging/SharedMemLog.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"

namespace {

void WalkSnapshot(scentra::LogBuffer& ring) {
    std::string text;
    const int count = ring.Count();
    if (count < 0 || count > ring.Capacity()) {
        __builtin_trap();
    }
    for (int i = 0; i < count + 2; ++i) {
        if (i == 0) {
            ring.First(text);
        } else {
            ring.Next(text);
        }
        if (text.size() > static_cast<std::size_t>(ring.SlotSize())) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string prefix = "csfuzz" + std::to_string(::getpid());
    ::setenv("CHECKSUITE_IPC_PREFIX", prefix.c_str(), 1);
    // The channel's semaphore, as a writer makes it: entries are then read under it, and no
    // snapshot waits to see unlocked reads settle.
    static platform::NamedSemaphore semaphore;
    semaphore.CreateOrOpen("ZelvarLogSemaphore", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // On the heap, exactly as large as the input, so the address sanitizer sees any overrun.
    {
        auto block = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
        std::memcpy(block.get(), data, size);
        scentra::LogBuffer ring;
        if (ring.Attach(block.get(), size) != nullptr) {
            WalkSnapshot(ring);
            ring.Append("12:00:00.000 2 appended by the fuzzer");
            WalkSnapshot(ring);
        }
    }
    // The same bytes as a real named block, read the way the viewer reads a channel.
    if (size == 0) {
        return 0;
    }
    platform::SharedMemory block;
    if (!block.CreateOrOpen("ZelvarLog", size) || !block.Created()) {
        platform::SharedMemory::Unlink("ZelvarLog");  // left by an earlier run
        return 0;
    }
    if (auto* view = static_cast<std::uint8_t*>(block.Map())) {
        std::memcpy(view, data, size);
    }
    static scentra::LocalLog log;
    if (scentra::ReadLiveChannel(log, "ZelvarLog")) {
        WalkSnapshot(log);
    }
    return 0;
}
