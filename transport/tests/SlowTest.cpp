#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "DravikFixture.h"
#include "testsupport/PeerProcess.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using usbsim::Operation;

namespace {

// The full gigabyte, also under AddressSanitizer; the thread sanitizer's run, many times slower,
// moves less.
#if defined(SUITE_SANITIZER_THREAD)
constexpr uint64_t kStressBytes = 128ull << 20;
#else
constexpr uint64_t kStressBytes = 1ull << 30;
#endif

TEST_F(DravikTest, OutOfRangeTimeOutMeansElevenSearchesWithoutScanner) {
    bus().RemoveAllDevices();
    // Away from the default first, so that only the reset to 10 can make eleven searches.
    ASSERT_EQ(api.SetConnectTimeOut(0), 0);
    EXPECT_EQ(api.SetConnectTimeOut(61), 1);
    const auto start = Clock::now();
    EXPECT_EQ(api.OpenDirectIO(), 1);
    EXPECT_GE(Clock::now() - start, 10500ms) << "eleven searches, each followed by 1 s";
    EXPECT_EQ(bus().Snapshot().searches, 11u);
}

TEST_F(DravikTest, CloseGivesUpOnAWriteMutexHeldForLong) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    PeerProcess holder({DRAVIK_PEER});
    holder.WriteLine("hold Global\\WriteMutex");
    ASSERT_EQ(holder.ReadLine(), "held");
    StderrCapture reports;
    const auto start = Clock::now();
    EXPECT_EQ(api.CloseDirectIO(), 0);
    EXPECT_GE(Clock::now() - start, 9500ms) << "the close waits 10 s for the mutex";
    EXPECT_EQ(reports.Count("Dravik - Close Write Pipe #2"), 1);
    EXPECT_EQ(bus().Snapshot().handlesOpen, 1u) << "the write pipe is left open";
    EXPECT_EQ(api.IsPortOpen(), 0);
    holder.WriteLine("release");
    EXPECT_EQ(holder.ReadLine(), "released");
}

// A write that outlasts the close's 10 s (held in the device here) is given up on, as a write
// mutex held that long would be: the close reports that it left the write pipe open and
// returns. The write keeps its pipe and the write mutex and ends normally; the next open takes
// the pipe up again.
TEST_F(DravikTest, CloseGivesUpOnAWriteHeldInTheDevice) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    bus().HoldNext(Operation::Write);
    std::atomic<int32_t> written{-1};
    std::thread writer([&] { written = api.DirectWrite(4, "slow"); });
    ASSERT_TRUE(bus().WaitUntilHeld(5s)) << "the write is in the device";
    StderrCapture reports;
    std::atomic<bool> closed{false};
    const auto start = Clock::now();
    std::thread closer([&] {
        api.CloseDirectIO();
        closed = true;
    });
    const bool gaveUp = Eventually([&] { return closed.load(); }, 15s);
    const auto took = Clock::now() - start;
    bus().ReleaseHeld();
    writer.join();
    closer.join();
    ASSERT_TRUE(gaveUp) << "the close waited for the write for good";
    EXPECT_GE(took, 9500ms);
    EXPECT_EQ(reports.Count("Dravik - Close Write Pipe #2"), 1);
    EXPECT_EQ(reports.Lines().size(), 1u);
    EXPECT_EQ(api.IsPortOpen(), 0);
    EXPECT_EQ(written.load(), 0) << "the write that was in the device went out";
    EXPECT_EQ(bus().Written(), Bytes("slow"));
    EXPECT_EQ(bus().Snapshot().handlesOpen, 1u) << "the write pipe was left open";
    PeerProcess other({DRAVIK_PEER});
    other.WriteLine("try Global\\WriteMutex 2000");
    EXPECT_EQ(other.ReadLine(), "acquired") << "the write let the write mutex go";

    ASSERT_EQ(api.OpenDirectIO(), 0);
    EXPECT_EQ(api.DirectWrite(4, "next"), 0);
    EXPECT_EQ(bus().Written(), Bytes("slownext"));
    ASSERT_EQ(api.CloseDirectIO(), 0);
    EXPECT_EQ(bus().Snapshot().handlesOpen, 0u);
}

// A write waiting for the write mutex, which another process holds, is given up on after 10 s
// together with the close's own wait for that mutex. When it gets the mutex later, it writes
// nothing: its port was closed.
TEST_F(DravikTest, CloseGivesUpOnAWriteWaitingForTheWriteMutex) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    PeerProcess holder({DRAVIK_PEER});
    holder.WriteLine("hold Global\\WriteMutex");
    ASSERT_EQ(holder.ReadLine(), "held");
    std::atomic<int32_t> written{-1};
    std::thread writer([&] { written = api.DirectWrite(4, "late"); });
    std::this_thread::sleep_for(300ms);  // the write waits for the mutex
    StderrCapture reports;
    std::atomic<bool> closed{false};
    const auto start = Clock::now();
    std::thread closer([&] {
        api.CloseDirectIO();
        closed = true;
    });
    const bool gaveUp = Eventually([&] { return closed.load(); }, 15s);
    const auto took = Clock::now() - start;
    holder.WriteLine("release");
    EXPECT_EQ(holder.ReadLine(), "released");
    writer.join();
    closer.join();
    ASSERT_TRUE(gaveUp) << "the close waited for the write for good";
    EXPECT_GE(took, 9500ms);
    EXPECT_EQ(reports.Count("Dravik - Close Write Pipe #2"), 1);
    EXPECT_EQ(api.IsPortOpen(), 0);
    EXPECT_EQ(written.load(), 1);
    EXPECT_TRUE(bus().Written().empty()) << "a write after the close";
    PeerProcess other({DRAVIK_PEER});
    other.WriteLine("try Global\\WriteMutex 2000");
    EXPECT_EQ(other.ReadLine(), "acquired") << "the write let the write mutex go";
}

// The library's unload when a process ends closes the port the same way: a process whose write
// waits for a write mutex another process holds ends after the close's 10 s, with its report.
TEST_F(DravikTest, ProcessEndsWhileAWriteWaitsForTheWriteMutex) {
    PeerProcess holder({DRAVIK_PEER});
    holder.WriteLine("hold Global\\WriteMutex");
    ASSERT_EQ(holder.ReadLine(), "held");
    PeerProcess owner({DRAVIK_PEER}, /*withStderr=*/true);
    owner.WriteLine("load");
    ASSERT_EQ(owner.ReadLine(), "ok");
    owner.WriteLine("open");
    ASSERT_EQ(owner.ReadLine(), "0");
    owner.WriteLine("writebg ping");
    ASSERT_EQ(owner.ReadLine(), "started");
    std::this_thread::sleep_for(300ms);  // the write waits for the mutex
    owner.WriteLine("exit");
    ASSERT_EQ(owner.ReadLine(), "bye");
    const auto start = Clock::now();
    const int status = owner.Wait(15000);
    const auto took = Clock::now() - start;
    const std::string report = owner.ReadLine(1000);
    holder.WriteLine("release");
    EXPECT_EQ(holder.ReadLine(), "released");
    EXPECT_EQ(status, 0) << "the process did not end";
    EXPECT_GE(took, 9000ms);
    EXPECT_EQ(report.rfind("Dravik - Close Write Pipe #2: ", 0), 0u) << report;
}

// Checks the bytes a caller gets against the device's stream: in order, none doubled, none
// invented, and none missing except where the device itself lost them.
class StreamChecker {
public:
    // False (with `error`) at the first byte that breaks the rule.
    bool Take(const uint8_t* bytes, uint32_t count, std::string& error) {
        // Every gap inside these bytes was recorded before the bytes after it were sent.
        const std::vector<usbsim::Gap> gaps = usbsim::SimulatedBus::Instance().StreamGaps();
        uint32_t i = 0;
        while (i < count) {
            while (gap_ < gaps.size() && gaps[gap_].position <= position_) {
                if (gaps[gap_].position == position_) {
                    position_ += gaps[gap_].length;
                }
                ++gap_;
            }
            uint64_t run = std::min<uint64_t>(count - i, 65536);
            if (gap_ < gaps.size()) {
                run = std::min(run, gaps[gap_].position - position_);
            }
            const uint8_t* expected = usbsim::StreamBytes(position_);
            if (std::memcmp(bytes + i, expected, run) != 0) {
                const auto at = std::mismatch(bytes + i, bytes + i + run, expected).first;
                error = "byte " + std::to_string(delivered_ + static_cast<uint64_t>(at - bytes)) +
                        " is not the device's byte at stream position " +
                        std::to_string(position_ + static_cast<uint64_t>(at - (bytes + i)));
                return false;
            }
            position_ += run;
            i += static_cast<uint32_t>(run);
        }
        delivered_ += count;
        return true;
    }
    uint64_t Delivered() const { return delivered_; }

private:
    uint64_t position_ = 0;
    uint64_t delivered_ = 0;
    std::size_t gap_ = 0;
};

TEST_F(DravikTest, StressWithUnplugsAndErrorsKeepsTheDevicesOrder) {
    bus().SetStreamRate(std::numeric_limits<double>::infinity());
    StderrCapture reports;
    ASSERT_EQ(api.OpenDirectIO(), 0);

    // A fault after every 4 to 28 MiB the caller got: each costs the reader a search, so their
    // number, not the time, decides how long the run takes.
    std::atomic<bool> done{false};
    std::atomic<uint64_t> delivered{0};
    std::atomic<int> unlisted{0};
    std::atomic<int> unplugs{0};
    std::atomic<int> injected{0};
    std::thread faults([&] {
        std::minstd_rand random(20240611);
        const uint32_t quiet[] = {
            code::kInvalidFunction,      code::kAccessDenied,       code::kCrcError,
            code::kDeviceNotFunctioning, code::kDeviceNotConnected, code::kDriverDataOverrun,
            code::kDriverEndpointStalled};
        const uint32_t others[] = {code::kInvalidParameter, code::kNotEnoughMemory, code::kTimeout};
        const Operation where[] = {Operation::ReadStart, Operation::ReadWait,
                                   Operation::ReadCompletion};
        uint64_t next = (4 + random() % 24) << 20;
        while (!done.load()) {
            if (delivered.load() < next) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            next += (4 + random() % 24) << 20;
            ++injected;
            const auto pick = random() % 10;
            if (pick < 4) {
                bus().Unplug(0, random() % 8192);
                ++unplugs;
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
                bus().Replug(0);
            } else if (pick < 9) {
                const Operation at = where[random() % 3];
                if (random() % 4 == 0) {
                    bus().FailNext(at, others[random() % 3]);
                    unlisted += at == Operation::ReadCompletion ? 0 : 1;
                } else {
                    bus().FailNext(at, quiet[random() % 7]);
                }
            } else {
                bus().Stall();
            }
        }
    });

    StreamChecker checker;
    std::vector<uint8_t> buffer(65536);
    std::string error;
    const auto start = Clock::now();
    while (checker.Delivered() < kStressBytes) {
        uint32_t count = 0;
        ASSERT_EQ(api.DirectRead(65536, buffer.data(), &count, 2), 0);
        if (!checker.Take(buffer.data(), count, error)) {
            break;
        }
        delivered.store(checker.Delivered());
        if (Clock::now() - start > 300s) {
            error = "too slow: only " + std::to_string(checker.Delivered()) + " bytes";
            break;
        }
    }
    done.store(true);
    faults.join();
    EXPECT_EQ(error, "");
    EXPECT_GE(checker.Delivered(), kStressBytes);
    EXPECT_GT(unplugs.load(), 0);
    RecordProperty("faults", injected.load());
    EXPECT_EQ(api.IsPortOpen(), 1);
    ASSERT_EQ(api.CloseDirectIO(), 0);
    EXPECT_EQ(bus().Snapshot().handlesOpen, 0u);

    // Only reports of unlisted read failures, at most one per failure.
    int unknown = 0;
    for (const std::string& line : reports.Lines()) {
        EXPECT_EQ(line.rfind("DRAVIK - ReadThread: unknown 0x", 0), 0u) << line;
        ++unknown;
    }
    EXPECT_LE(unknown, unlisted.load());
}

}  // namespace
