#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "DravikApi.h"
#include "SharedState.h"
#include "platform/NamedMutex.h"
#include "testsupport/IpcPrefix.h"
#include "usbsim/SimulatedBus.h"

#include "Status.h"

// Status codes as the simulated device hands them to the library.
namespace code = dravik::status;

// Each test loads the simulated build of the library into its own namespace of shared objects
// and starts from a bus with one configured scanner on it.
class DravikTest : public ::testing::Test {
protected:
    void SetUp() override {
        UsePrivateIpcNamespace();
        bus().Reset();
        ASSERT_TRUE(api.Load(DRAVIK_SIM_LIBRARY));
    }

    void TearDown() override {
        if (api.library != nullptr) {
            api.CloseDirectIO();
        }
        EXPECT_TRUE(api.Unload(DRAVIK_SIM_LIBRARY)) << "the library did not unload";
        for (std::string_view name : {dravik::kReadMutexName, dravik::kWriteMutexName,
                                      dravik::kOpenMutexName, dravik::kLibraryMutexName}) {
            platform::NamedMutex::Unlink(name);
        }
    }

    static usbsim::SimulatedBus& bus() { return usbsim::SimulatedBus::Instance(); }

    // Reads until `count` bytes came or a read brought nothing within `polls` polls.
    std::vector<uint8_t> ReadBytes(uint32_t count, uint32_t polls = 20) {
        std::vector<uint8_t> bytes(count);
        uint32_t got = 0;
        while (got < count) {
            uint32_t delivered = 0;
            if (api.DirectRead(count - got, bytes.data() + got, &delivered, polls) != 0 ||
                delivered == 0) {
                break;
            }
            got += delivered;
        }
        bytes.resize(got);
        return bytes;
    }

    // Fills a named shared object with `value`, as another process of the group could.
    static bool OverwriteSharedObject(std::string_view name, platform::ObjectKind kind,
                                      uint8_t value) {
        const std::string posixName = platform::PosixObjectName(name, kind);
        const int fd = ::shm_open(posixName.c_str(), O_RDWR, 0);
        if (fd < 0) {
            return false;
        }
        struct stat info {};
        bool done = false;
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            const auto size = static_cast<std::size_t>(info.st_size);
            void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) {
                std::memset(view, value, size);
                ::munmap(view, size);
                done = true;
            }
        }
        ::close(fd);
        return done;
    }

    static std::vector<uint8_t> Bytes(const std::string& text) {
        return {text.begin(), text.end()};
    }

    DravikApi api;
};
