/*
 * Exercises the direct I/O calls reached through the fixture's api object against the simulated
 * USB bus from bus(), covering open and close, the connection time-out, polled reads, writes,
 * purges, device search, setup failures, unplugging, read completion codes, error reports and
 * concurrent use. Most calls return 0 on success and 1 on failure, while IsPortOpen returns 1
 * while the port is open. Rounds that loop call bus().Reset() first, so counters and armed
 * failures from one round do not carry into the next. FailNext arms a bus failure before the api
 * call that should meet it. Reports on stderr are observed through StderrCapture.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "DravikFixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using usbsim::Operation;

namespace {

// Elapsed steady-clock time since start, truncated to whole milliseconds, so the timing
// expectations can compare against literals such as 950ms.
std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The same checks run twice, before any open and after an open and close pair: a closed port
// rejects reads and writes, reports nothing held, and treats purge and close as successful no-ops.
// At the end no handle is open and nothing reached the bus.
TEST_F(DravikTest, ClosedPortAnswersWithoutTouchingAnything) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "never opened" : "opened and closed again");
        uint8_t buffer[16] = {};
        // Sentinel: if the failing read stored a count, the value would no longer be 77.
        uint32_t delivered = 77;
        EXPECT_EQ(api.DirectRead(sizeof buffer, buffer, &delivered, 0), 1);
        EXPECT_EQ(delivered, 77u) << "a failed read stores no count";
        EXPECT_EQ(api.DirectWrite(4, "ping"), 1);
        EXPECT_EQ(api.GetReadLength(), 0);
        EXPECT_EQ(api.PurgeRead(), 0);
        EXPECT_EQ(api.CloseDirectIO(), 0);
        EXPECT_EQ(api.IsPortOpen(), 0);
        // Only the first round opens and closes, so the second round meets a port that was closed
        // again.
        if (round == 0) {
            ASSERT_EQ(api.OpenDirectIO(), 0);
            ASSERT_EQ(api.CloseDirectIO(), 0);
        }
    }
    EXPECT_EQ(bus().Snapshot().handlesOpen, 0u);
    EXPECT_TRUE(bus().Written().empty());
}

TEST_F(DravikTest, MissingArgumentsFailOnAnOpenPort) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    uint8_t buffer[4];
    uint32_t delivered = 0;
    // Each missing pointer is tested alone with a nonzero length, so the failure can only come
    // from that argument.
    EXPECT_EQ(api.DirectRead(4, buffer, nullptr, 0), 1);
    EXPECT_EQ(api.DirectRead(4, nullptr, &delivered, 0), 1);
    EXPECT_EQ(api.DirectWrite(4, nullptr), 1);
    // Nothing to copy: no buffer needed.
    EXPECT_EQ(api.DirectRead(0, nullptr, &delivered, 0), 0);
    EXPECT_EQ(api.DirectWrite(0, nullptr), 0);
}

TEST_F(DravikTest, ConnectTimeOutAcceptsUpToSixty) {
    struct Case {
        uint32_t value;
        int32_t result;
    };
    // Boundary cases: 0 and 60 are accepted, 61 is the first value rejected, and the largest
    // uint32_t shows that no wrap-around lets a huge value through.
    for (const Case& c : {Case{0, 0}, Case{60, 0}, Case{61, 1}, Case{0xFFFFFFFF, 1}}) {
        EXPECT_EQ(api.SetConnectTimeOut(c.value), c.result) << c.value;
    }
}

// With no device on the bus and a time-out of zero, the open searches exactly once, pauses about a
// second and fails; 950 ms leaves slack for clock granularity.
TEST_F(DravikTest, WithoutScannerOneSearchAndOnePauseWhenTimeOutIsZero) {
    bus().RemoveAllDevices();
    // Setting 60 and then 0 checks that the later setting replaces the earlier one; with 60 still
    // in force, there would be more than one search.
    ASSERT_EQ(api.SetConnectTimeOut(60), 0);
    ASSERT_EQ(api.SetConnectTimeOut(0), 0);
    const auto start = Clock::now();
    EXPECT_EQ(api.OpenDirectIO(), 1);
    EXPECT_GE(Since(start), 950ms) << "every failed search is followed by a 1 s pause";
    EXPECT_EQ(bus().Snapshot().searches, 1u);
    EXPECT_EQ(bus().Snapshot().handlesOpen, 0u);
    EXPECT_EQ(api.IsPortOpen(), 0);
}

// An open port refuses a second open without disturbing the first: the handle count stays at the
// two pipes, and one close releases both.
TEST_F(DravikTest, SecondOpenFailsWhileOpenInThisProcess) {
    ASSERT_EQ(api.IsPortOpen(), 0);
    ASSERT_EQ(api.OpenDirectIO(), 0);
    EXPECT_EQ(api.IsPortOpen(), 1);
    EXPECT_EQ(api.OpenDirectIO(), 1);
    EXPECT_EQ(bus().Snapshot().handlesOpen, 2u) << "one write pipe and one read pipe";
    EXPECT_EQ(api.CloseDirectIO(), 0);
    EXPECT_EQ(api.IsPortOpen(), 0);
    EXPECT_EQ(bus().Snapshot().handlesOpen, 0u);
}

TEST_F(DravikTest, ReadOfNothingReturnsAtOnce) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    uint32_t delivered = 99;
    const auto start = Clock::now();
    // Zero bytes asked with ten polls allowed: success comes at once with a count of zero, well
    // under the 950 ms that ten polls of 95 ms would take.
    EXPECT_EQ(api.DirectRead(0, nullptr, &delivered, 10), 0);
    EXPECT_EQ(delivered, 0u);
    EXPECT_LT(Since(start), 500ms) << "no poll for zero bytes";
}

// With zero polls a read only hands out what is already held; the second read right after gets
// zero bytes because the first one drained everything.
TEST_F(DravikTest, WithoutPollsWhatIsHeldComesAtOnce) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    const auto sent = Bytes("ninety-nine bottles");
    bus().QueueInput(sent);
    // Eventually waits until the reader holds all queued bytes, so the read below does not race
    // the transfer from the bus.
    ASSERT_TRUE(Eventually([&] { return api.GetReadLength() == static_cast<int>(sent.size()); }));
    std::vector<uint8_t> buffer(500);
    uint32_t delivered = 0;
    EXPECT_EQ(api.DirectRead(500, buffer.data(), &delivered, 0), 0);
    ASSERT_EQ(delivered, sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
    EXPECT_EQ(api.DirectRead(500, buffer.data(), &delivered, 0), 0);
    EXPECT_EQ(delivered, 0u);
}

// With nothing arriving, a read allowed ten polls waits all of them out and still succeeds with
// zero bytes; 900 ms leaves slack below 10 × 95 = 950 ms.
TEST_F(DravikTest, NothingArrivingReturnsAfterThePolls) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    uint8_t buffer[10];
    uint32_t delivered = 99;
    const auto start = Clock::now();
    EXPECT_EQ(api.DirectRead(sizeof buffer, buffer, &delivered, 10), 0);
    EXPECT_EQ(delivered, 0u);
    EXPECT_GE(Since(start), 900ms) << "ten polls of 95 ms";
}

TEST_F(DravikTest, WaitingReadReturnsOnceEnoughHasArrived) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    // The device thread sends 40 bytes after about 150 ms and 24 more after about 300 ms, so 40 +
    // 24 = 64 fills the buffer exactly.
    std::thread device([] {
        std::this_thread::sleep_for(150ms);
        const std::vector<uint8_t> first(40, 'a');
        usbsim::SimulatedBus::Instance().QueueInput(first);
        std::this_thread::sleep_for(150ms);
        const std::vector<uint8_t> second(24, 'b');
        usbsim::SimulatedBus::Instance().QueueInput(second);
    });
    uint8_t buffer[64];
    uint32_t delivered = 0;
    const auto start = Clock::now();
    // Up to 100 polls, about 9.5 s, are allowed, but the read returns once all 64 bytes are held.
    EXPECT_EQ(api.DirectRead(sizeof buffer, buffer, &delivered, 100), 0);
    // Joined before the checks, because destroying a joinable std::thread calls std::terminate.
    device.join();
    EXPECT_EQ(delivered, 64u) << "the wait lasts until all 64 bytes are held";
    EXPECT_LT(Since(start), 5000ms) << "and not for all hundred polls";
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[63], 'b');
}

TEST_F(DravikTest, BytesCrossingTheRingEndKeepTheirOrder) {
    // An unlimited stream rate keeps bytes coming as fast as the reader takes them.
    bus().SetStreamRate(std::numeric_limits<double>::infinity());
    ASSERT_EQ(api.OpenDirectIO(), 0);
    // Odd-sized reads over several laps of the ring.
    uint64_t position = 0;
    // 7777 does not divide 131072, so successive reads begin at shifting offsets and many of them
    // straddle the ring's end over five times 131072 bytes.
    std::vector<uint8_t> buffer(7777);
    while (position < 5 * 131072ull) {
        uint32_t delivered = 0;
        ASSERT_EQ(api.DirectRead(7777, buffer.data(), &delivered, 20), 0);
        // A zero count here would mean the stream stalled; asserting on it fails the test instead
        // of looping forever.
        ASSERT_GT(delivered, 0u);
        // StreamBytes(position) gives the bytes the device sent from that position on, so any loss
        // or reordering at the wrap shows up as a mismatch.
        ASSERT_EQ(std::memcmp(buffer.data(), usbsim::StreamBytes(position), delivered), 0)
            << "at stream position " << position;
        position += delivered;
    }
}

TEST_F(DravikTest, FullRingPausesTheReaderAndLosesNothing) {
    bus().SetStreamRate(std::numeric_limits<double>::infinity());
    ASSERT_EQ(api.OpenDirectIO(), 0);
    // 126976 is 4096 below 131072; once the held count passes it, the ring is close to full and
    // nobody is reading.
    ASSERT_TRUE(Eventually([&] { return api.GetReadLength() > 126976; }));
    std::this_thread::sleep_for(300ms);
    // The reader stopped reading: every byte the device sent is still held, none overwritten.
    const int32_t held = api.GetReadLength();
    EXPECT_GT(held, 126976);
    EXPECT_LE(held, 131072);
    // After another 300 ms the bytes the bus handed out still equal the held count, so the reader
    // stopped taking bytes rather than overwriting held ones.
    EXPECT_EQ(bus().Snapshot().bytesRead, static_cast<uint64_t>(held));
    // Zero polls: only what is already held comes back, and it must be the stream from position 0.
    const std::vector<uint8_t> bytes = ReadBytes(static_cast<uint32_t>(held), 0);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(held));
    EXPECT_EQ(std::memcmp(bytes.data(), usbsim::StreamBytes(0), bytes.size()), 0);
    // Room again: reading resumes where it stopped.
    const std::vector<uint8_t> more = ReadBytes(10000);
    ASSERT_EQ(more.size(), 10000u);
    EXPECT_EQ(std::memcmp(more.data(), usbsim::StreamBytes(bytes.size()), more.size()), 0);
}

// A purge empties what is held, yet bytes queued afterwards arrive normally, so a purge does not
// stop the reader.
TEST_F(DravikTest, PurgeDropsWhatIsHeld) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    bus().QueueInput(Bytes("stale answer"));
    // 12 is the length of "stale answer".
    ASSERT_TRUE(Eventually([&] { return api.GetReadLength() == 12; }));
    EXPECT_EQ(api.PurgeRead(), 0);
    EXPECT_EQ(api.GetReadLength(), 0);
    bus().QueueInput(Bytes("fresh"));
    EXPECT_EQ(ReadBytes(5), Bytes("fresh"));
}

TEST_F(DravikTest, WritesReachTheScannerAndItsAnswersComeBack) {
    // With echo off, the only bytes that come back are the reply that AddReply ties to the exact
    // write "STATUS\r".
    bus().SetEcho(false);
    bus().AddReply(Bytes("STATUS\r"), Bytes("READY\r"));
    ASSERT_EQ(api.OpenDirectIO(), 0);
    EXPECT_EQ(api.DirectWrite(7, "STATUS\r"), 0);
    EXPECT_EQ(ReadBytes(6), Bytes("READY\r"));
    EXPECT_EQ(api.DirectWrite(0, ""), 0) << "a write of nothing succeeds";
    // The empty write added nothing to what the bus recorded.
    EXPECT_EQ(bus().Written(), Bytes("STATUS\r"));

    // Only three of the six bytes pass, and a transfer that moves fewer bytes than asked counts as
    // a failure. The armed bus error fails the next write too, and the final write shows that
    // neither failure left the pipe unusable.
    bus().ShortWriteNext(3);
    EXPECT_EQ(api.DirectWrite(6, "abcdef"), 1) << "a short write fails";
    bus().FailNext(Operation::Write, code::kDeviceNotFunctioning);
    EXPECT_EQ(api.DirectWrite(6, "abcdef"), 1);
    EXPECT_EQ(api.DirectWrite(2, "ok"), 0);
}

// Runs once with the device reporting configuration 0 and once with 1. Each round opens on a
// freshly reset bus holding just that one device, then closes again.
TEST_F(DravikTest, ConfigurationRequestOnlyWhenTheScannerIsUnconfigured) {
    for (const int initial : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(initial));
        bus().Reset();
        bus().RemoveAllDevices();
        usbsim::DeviceConfig config;
        config.configuration = static_cast<uint8_t>(initial);
        bus().AddDevice(config);
        ASSERT_EQ(api.OpenDirectIO(), 0);
        const usbsim::Counters counters = bus().Snapshot();
        EXPECT_EQ(counters.configQueries, 2u) << "one query per pipe";
        // Once the write pipe configured the scanner, the read pipe finds it configured.
        EXPECT_EQ(counters.configRequests, initial == 0 ? 1u : 0u);
        EXPECT_EQ(counters.binds, 2u);
        if (initial == 0) {
            // 260 zero bytes apart from the three set below; any other change in the block the
            // library sends fails the comparison.
            std::vector<uint8_t> expected(260, 0);
            expected[2] = 1;
            expected[4] = 1;
            expected[9] = 0x10;  // 4096, little-endian
            EXPECT_EQ(bus().LastConfigurationBlock(), expected);
        }
        ASSERT_EQ(api.CloseDirectIO(), 0);
    }
}

// A setup failure is armed once, after a device has been found. The open fails, the half-set-up
// handle is closed, and searches stays at one even with a five-second time-out, so the failed step
// is not followed by a new search.
TEST_F(DravikTest, FailedSetupStepClosesTheHandleAndIsNotRetried) {
    struct Case {
        Operation operation;
        uint8_t configuration;
    };
    // A configuration request only happens on an unconfigured device, so that case uses
    // configuration 0 and the others use 1.
    for (const Case& c : {Case{Operation::QueryConfiguration, 1},
                          Case{Operation::RequestConfiguration, 0}, Case{Operation::Bind, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.operation));
        bus().Reset();
        bus().RemoveAllDevices();
        usbsim::DeviceConfig config;
        config.configuration = c.configuration;
        bus().AddDevice(config);
        ASSERT_EQ(api.SetConnectTimeOut(5), 0);
        bus().FailNext(c.operation, code::kDeviceNotFunctioning);
        EXPECT_EQ(api.OpenDirectIO(), 1);
        EXPECT_EQ(bus().Snapshot().handlesOpen, 0u) << "the half-opened handle is closed";
        EXPECT_EQ(bus().Snapshot().searches, 1u) << "a found scanner is not searched again";
        EXPECT_EQ(api.IsPortOpen(), 0);
    }
}

// The write pipe is opened first; when only the read pipe's setup fails, the open closes the
// write pipe again before it fails.
TEST_F(DravikTest, FailedReadPipeSetupLeavesNoPipeOpen) {
    struct Case {
        Operation step;
        uint64_t opens;  // a failed open of the device path counts no handle
    };
    // The failure count of 1 with skip=1 lets the write pipe's step pass and fails the same step
    // for the read pipe. A failed Open therefore counts one open, and the other steps count two.
    for (const Case& c : {Case{Operation::Open, 1}, Case{Operation::QueryConfiguration, 2},
                          Case{Operation::Bind, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.step));
        bus().Reset();
        ASSERT_EQ(api.SetConnectTimeOut(0), 0);
        bus().FailNext(c.step, code::kDeviceNotFunctioning, 1, /*skip=*/1);
        EXPECT_EQ(api.OpenDirectIO(), 1);
        EXPECT_EQ(bus().Snapshot().opens, c.opens);
        EXPECT_EQ(bus().Snapshot().handlesOpen, 0u) << "and neither stayed open";
        EXPECT_EQ(api.IsPortOpen(), 0);
        // A later open succeeds, showing the failed one left no pipe or port state in its way.
        ASSERT_EQ(api.OpenDirectIO(), 0) << "a later open finds nothing in its way";
        ASSERT_EQ(api.CloseDirectIO(), 0);
    }
}

TEST_F(DravikTest, OtherMakersDevicesArePassedOver) {
    struct Case {
        const char* name;
        bool unreadableScanner;
        int32_t openResult;
        uint64_t opens;
    };
    // With only the other device, the open fails without opening anything. When a device with an
    // unreadable instance id is added, the open succeeds with two opens, one per pipe.
    for (const Case& c : {Case{"only another maker's device", false, 1, 0},
                          Case{"then a scanner whose id cannot be read", true, 0, 2}}) {
        SCOPED_TRACE(c.name);
        bus().Reset();
        bus().RemoveAllDevices();
        usbsim::DeviceConfig other;
        other.instanceId = "USB\\VID_0BAD&PID_0001\\X1";
        bus().AddDevice(other);
        if (c.unreadableScanner) {
            usbsim::DeviceConfig unreadable;
            unreadable.instanceId = "USB\\VID_0BAD&PID_0002\\X2";
            unreadable.instanceIdReadable = false;
            bus().AddDevice(unreadable);
        }
        ASSERT_EQ(api.SetConnectTimeOut(0), 0);
        EXPECT_EQ(api.OpenDirectIO(), c.openResult);
        EXPECT_EQ(bus().Snapshot().opens, c.opens);
        // Called whatever the outcome so the next round starts with the port closed; its result is
        // not checked because the first round has nothing open.
        api.CloseDirectIO();
    }
}

TEST_F(DravikTest, SearchFailuresAreReportedAndRetried) {
    struct Case {
        Operation operation;
        uint32_t status;
        const char* caption;
    };
    // Each failure is armed once with a one-second time-out. A failed search or detail step is
    // reported under its caption, and the retry finds the scanner.
    for (const Case& c :
         {Case{Operation::Search, code::kAccessDenied, "DRAVIK - OpenUsbDevice #1"},
          Case{Operation::Enumeration, code::kDeviceNotFunctioning, "DRAVIK - OpenUsbDevice #2"},
          Case{Operation::Detail, code::kNotEnoughMemory,
               "DRAVIK - OpenOneDevice mem allocation failed"}}) {
        SCOPED_TRACE(c.caption);
        bus().Reset();
        if (c.operation == Operation::Enumeration) {
            bus().RemoveAllDevices();  // the enumeration ends before any scanner
        }
        ASSERT_EQ(api.SetConnectTimeOut(1), 0);
        bus().FailNext(c.operation, c.status);
        StderrCapture reports;
        const int32_t result = api.OpenDirectIO();
        // Exactly one report under the caption, however many searches follow.
        EXPECT_EQ(reports.Count(c.caption), 1);
        if (c.operation == Operation::Enumeration) {
            EXPECT_EQ(result, 1);
            // Enumeration case: the bus has no devices, so after the failed search one more search
            // finds nothing and the open fails.
            EXPECT_EQ(bus().Snapshot().searches, 2u);
        } else {
            EXPECT_EQ(result, 0) << "the second search finds the scanner";
            EXPECT_EQ(bus().Snapshot().searches, 3u) << "two for the write pipe, one for the read";
        }
        api.CloseDirectIO();
    }
}

TEST_F(DravikTest, UnplugDuringReadIsQuietAndTheScannerIsReopened) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    // WaitForPendingRead makes sure the reader has a read outstanding, so the unplug meets it in
    // the middle of a read.
    ASSERT_TRUE(bus().WaitForPendingRead(5s));
    StderrCapture reports;
    bus().Unplug();
    ASSERT_TRUE(Eventually([] { return bus().Snapshot().handlesOpen == 0; }))
        << "both pipes are closed";
    EXPECT_EQ(api.IsPortOpen(), 1) << "the port stays open while the scanner is away";
    // The scanner stays away a while, so the reader meets its absence before Replug.
    std::this_thread::sleep_for(300ms);
    bus().Replug();
    // Only the read pipe comes back by itself; the count of 1 shows the write pipe is not reopened
    // until a write needs it.
    ASSERT_TRUE(Eventually([] { return bus().Snapshot().handlesOpen == 1; }))
        << "the reader reopens the read pipe";
    bus().QueueInput(Bytes("back"));
    EXPECT_EQ(ReadBytes(4), Bytes("back"));
    EXPECT_EQ(api.DirectWrite(4, "echo"), 0) << "the next write reopens the write pipe";
    EXPECT_EQ(ReadBytes(4), Bytes("echo"));
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(reports.Lines().empty()) << reports.Lines().front();
}

TEST_F(DravikTest, QuietReadFailuresCloseBothPipesWithoutReport) {
    // For every listed status, a failure at the next read start closes both pipes with no report,
    // the read pipe alone is reopened, and the byte from the completed read and the one after it
    // arrive in order.
    for (const uint32_t status :
         {code::kInvalidFunction, code::kAccessDenied, code::kCrcError, code::kDeviceNotFunctioning,
          code::kDeviceNotConnected, code::kDriverDataOverrun, code::kDriverEndpointStalled}) {
        SCOPED_TRACE(status);
        bus().Reset();
        ASSERT_EQ(api.OpenDirectIO(), 0);
        ASSERT_TRUE(bus().WaitForPendingRead(5s));
        StderrCapture reports;
        // The read under way completes with "x"; the one after it fails.
        bus().FailNext(Operation::ReadStart, status);
        bus().QueueInput(Bytes("x"));
        // Both pipes must close first, then handlesOpen returns to 1 when the read pipe alone is
        // reopened.
        ASSERT_TRUE(Eventually([] { return bus().Snapshot().closes >= 2; }));
        ASSERT_TRUE(Eventually([] { return bus().Snapshot().handlesOpen == 1; }))
            << "the read pipe is reopened";
        bus().QueueInput(Bytes("y"));
        EXPECT_EQ(ReadBytes(2), Bytes("xy"));
        EXPECT_TRUE(reports.Lines().empty());
        ASSERT_EQ(api.CloseDirectIO(), 0);
    }
}

TEST_F(DravikTest, CompletionCodesThatEndAReadAndThoseThatDoNot) {
    struct Case {
        uint32_t status;
        bool endsRead;
    };
    // The failure is armed on the first read's completion: the first two codes end the read and
    // close both pipes, the other three do not, and in every case the byte z is delivered.
    for (const Case& c :
         {Case{code::kDeviceNotConnected, true}, Case{code::kCrcError, true},
          Case{code::kDriverEndpointStalled, false}, Case{code::kInvalidParameter, false},
          Case{code::kDriverDataOverrun, false}}) {
        SCOPED_TRACE(c.status);
        bus().Reset();
        bus().FailNext(Operation::ReadCompletion, c.status);
        StderrCapture reports;
        ASSERT_EQ(api.OpenDirectIO(), 0);
        bus().QueueInput(Bytes("z"));
        EXPECT_EQ(ReadBytes(1), Bytes("z"));
        EXPECT_EQ(bus().Snapshot().closes, c.endsRead ? 2u : 0u);
        EXPECT_TRUE(reports.Lines().empty()) << "neither kind shows a report";
        ASSERT_EQ(api.CloseDirectIO(), 0);
    }
}

// Only five completion codes end a read. A babble or a time-out is a completed read whether or
// not it brought bytes; bytes that came with one of the five still reach the caller before the
// pipes close.
TEST_F(DravikTest, CompletionCodesWithAndWithoutBytes) {
    struct Case {
        uint32_t status;
        bool bytes;
        bool endsRead;
    };
    for (const Case& c :
         {Case{code::kDriverDataOverrun, false, false}, Case{code::kDriverDataOverrun, true, false},
          Case{code::kTimeout, false, false}, Case{code::kTimeout, true, false},
          Case{code::kCrcError, true, true}, Case{code::kDeviceNotConnected, true, true}}) {
        SCOPED_TRACE(std::to_string(c.status) + (c.bytes ? " with bytes" : " without bytes"));
        bus().Reset();
        // ReadCompletionWithBytes arms the code on a completion that carries the queued bytes,
        // ReadCompletion on one that carries none.
        bus().FailNext(c.bytes ? Operation::ReadCompletionWithBytes : Operation::ReadCompletion,
                       c.status);
        StderrCapture reports;
        ASSERT_EQ(api.OpenDirectIO(), 0);
        ASSERT_TRUE(bus().WaitForPendingRead(5s));
        if (c.bytes) {
            bus().QueueInput(Bytes("abc"));
        }
        // The read with the code is over once the next one has started.
        ASSERT_TRUE(Eventually([] { return bus().Snapshot().readsStarted >= 2; }));
        // Waits until a pipe is open again, so the next bytes queued are read whether or not the
        // code closed both pipes.
        ASSERT_TRUE(Eventually([] { return bus().Snapshot().handlesOpen >= 1; }));
        bus().QueueInput(Bytes("def"));
        // With bytes, abc from the coded completion precedes def, six bytes in all; without them
        // only def arrives, three bytes.
        EXPECT_EQ(ReadBytes(c.bytes ? 6 : 3), Bytes(c.bytes ? "abcdef" : "def"));
        EXPECT_EQ(bus().Snapshot().closes, c.endsRead ? 2u : 0u);
        EXPECT_TRUE(reports.Lines().empty()) << reports.Lines().front();
        ASSERT_EQ(api.CloseDirectIO(), 0);
    }
}

TEST_F(DravikTest, UnlistedReadErrorIsReportedOnceUntilBytesFlowAgain) {
    // The same text begins the report line checked at the end, where ": Invalid argument" follows
    // it.
    const std::string caption = "DRAVIK - ReadThread: unknown 0x00000057 ";
    // The same failure is tried once at the start of a read and once while waiting for it.
    for (const Operation where : {Operation::ReadStart, Operation::ReadWait}) {
        SCOPED_TRACE(static_cast<int>(where));
        bus().Reset();
        ASSERT_EQ(api.OpenDirectIO(), 0);
        // Bytes delivered first: whatever an earlier round reported is forgotten.
        bus().QueueInput(Bytes("prime"));
        ASSERT_EQ(ReadBytes(5), Bytes("prime"));
        StderrCapture reports;
        const uint64_t started = bus().Snapshot().readsStarted;
        // Three failures in a row: the reader starts at least four reads, three that fail and one
        // that succeeds, yet the report appears only once.
        bus().FailNext(where, code::kInvalidParameter, 3);
        bus().QueueInput(Bytes("x"));
        ASSERT_TRUE(Eventually([&] { return bus().Snapshot().readsStarted >= started + 4; }))
            << "three failed reads, each followed by a new search";
        bus().QueueInput(Bytes("flow"));
        EXPECT_EQ(ReadBytes(5), Bytes("xflow"));
        EXPECT_EQ(reports.Count(caption), 1);

        // A single failure armed after bytes were delivered is reported again, so a delivery
        // resets the once-only rule.
        bus().FailNext(where, code::kInvalidParameter);
        bus().QueueInput(Bytes("more"));
        EXPECT_EQ(ReadBytes(4), Bytes("more"));
        // Eventually, because the reader's report is not ordered against this thread's receipt of
        // "more".
        EXPECT_TRUE(Eventually([&] { return reports.Count(caption) == 2; }))
            << "after delivered bytes the next failure is reported again";
        const auto lines = reports.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), caption + ": Invalid argument");
        ASSERT_EQ(api.CloseDirectIO(), 0);
    }
}

TEST_F(DravikTest, PipeThatWillNotCloseIsReportedAndKept) {
    struct Case {
        unsigned failures;  // the read pipe is closed first
        uint64_t left;
        int readReports;
        int writeReports;
    };
    // One failure leaves the read pipe open with its report; two failures leave both pipes open
    // with one report each. The close still returns 0, and the port counts as closed.
    for (const Case& c : {Case{1, 1, 1, 0}, Case{2, 2, 1, 1}}) {
        SCOPED_TRACE(c.failures);
        bus().Reset();
        ASSERT_EQ(api.OpenDirectIO(), 0);
        bus().FailNext(Operation::Close, code::kDeviceNotFunctioning, c.failures);
        StderrCapture reports;
        EXPECT_EQ(api.CloseDirectIO(), 0);
        EXPECT_EQ(reports.Count("DRAVIK CloseReadPipe #3"), c.readReports);
        EXPECT_EQ(reports.Count("DRAVIK Close Write Pipe #3"), c.writeReports);
        EXPECT_EQ(bus().Snapshot().handlesOpen, c.left) << "a pipe that did not close is kept";
        EXPECT_EQ(api.IsPortOpen(), 0);
        // Unloading closes what is left, as the end of the process would.
        ASSERT_TRUE(api.Unload(DRAVIK_SIM_LIBRARY));
        EXPECT_EQ(bus().Snapshot().handlesOpen, 0u);
        // Loaded again so the next round has the library.
        ASSERT_TRUE(api.Load(DRAVIK_SIM_LIBRARY));
    }
}

// A pipe mutex that another process has overwritten can no longer be waited for: the reader,
// a write and the close each report it and go on without the pipe, and nothing crashes.
TEST_F(DravikTest, BrokenPipeMutexIsReportedWhereItIsWaitedFor) {
#if defined(SUITE_SANITIZER_THREAD)
    GTEST_SKIP() << "the thread sanitizer rightly stops at the use of an overwritten mutex";
#endif
    struct Case {
        std::string_view mutex;
        const char* useCaption;  // the reader's or a write's report
        const char* closeCaption;
    };
    // Each case overwrites one pipe's mutex and names the report of the reader or of a write, and
    // the report of the close.
    for (const Case& c :
         {Case{dravik::kReadMutexName, "DRAVIK : ReadThread #3", "Dravik - Close Read Pipe #1"},
          Case{dravik::kWriteMutexName, "DRAVIK - DirectWrite #1",
               "Dravik - Close Write Pipe #1"}}) {
        SCOPED_TRACE(std::string(c.mutex));
        bus().Reset();
        ASSERT_EQ(api.OpenDirectIO(), 0);
        ASSERT_TRUE(bus().WaitForPendingRead(5s));
        StderrCapture reports;
        // Fills the shared mutex object with 0xFF bytes, so later waits on it fail.
        ASSERT_TRUE(OverwriteSharedObject(c.mutex, platform::ObjectKind::Mutex, 0xFF));
        const bool readMutex = c.mutex == dravik::kReadMutexName;
        if (readMutex) {
            // The read under way ends with "x"; every later wait of the reader fails.
            bus().QueueInput(Bytes("x"));
            EXPECT_EQ(ReadBytes(1), Bytes("x"));
            ASSERT_TRUE(Eventually([&] { return reports.Count(c.useCaption) == 1; }));
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(reports.Count(c.useCaption), 1) << "once, not for every pass";
            // readsStarted stays at 1: after its one report the reader starts no new read, and
            // over 300 ms the report is not repeated.
            EXPECT_EQ(bus().Snapshot().readsStarted, 1u);
            EXPECT_EQ(api.DirectWrite(2, "ok"), 0) << "the other pipe still works";
        } else {
            // Each write fails, is reported and sends nothing to the bus.
            EXPECT_EQ(api.DirectWrite(2, "no"), 1);
            EXPECT_EQ(api.DirectWrite(2, "no"), 1);
            EXPECT_EQ(reports.Count(c.useCaption), 2) << "each write that cannot wait";
            EXPECT_TRUE(bus().Written().empty());
            bus().QueueInput(Bytes("read on"));
            EXPECT_EQ(ReadBytes(7), Bytes("read on")) << "the other pipe still works";
        }
        EXPECT_EQ(api.CloseDirectIO(), 0);
        EXPECT_EQ(reports.Count(c.closeCaption), 1);
        EXPECT_EQ(bus().Snapshot().handlesOpen, 1u) << "the pipe it guards is left open";
        EXPECT_EQ(api.IsPortOpen(), 0);
        // A fresh library and fresh mutexes for the next round.
        ASSERT_TRUE(api.Unload(DRAVIK_SIM_LIBRARY));
        // Unlinked between unloading and reloading, so the reloaded library cannot find the
        // overwritten object under that name.
        platform::NamedMutex::Unlink(c.mutex);
        ASSERT_TRUE(api.Load(DRAVIK_SIM_LIBRARY));
    }
}

// Closing while a read is outstanding cancels it exactly once, closes both pipes and returns well
// under five seconds.
TEST_F(DravikTest, CloseReachesAnOutstandingRead) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    ASSERT_TRUE(bus().WaitForPendingRead(5s));
    const auto start = Clock::now();
    EXPECT_EQ(api.CloseDirectIO(), 0);
    EXPECT_LT(Since(start), 5000ms);
    const usbsim::Counters counters = bus().Snapshot();
    EXPECT_EQ(counters.cancels, 1u) << "the outstanding read was cancelled";
    EXPECT_EQ(counters.handlesOpen, 0u);
    EXPECT_EQ(api.IsPortOpen(), 0);
}

TEST_F(DravikTest, CloseRightAfterOpenStopsTheReader) {
    bus().SetStreamRate(std::numeric_limits<double>::infinity());
    // Twenty open and close cycles with the ring filling as fast as possible; after each close no
    // handle may be left open, so a close that comes while the reader is starting up still stops
    // it.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(api.OpenDirectIO(), 0);
        ASSERT_EQ(api.CloseDirectIO(), 0);
        ASSERT_EQ(bus().Snapshot().handlesOpen, 0u);
        ASSERT_EQ(api.GetReadLength(), 0);
    }
}

TEST_F(DravikTest, ReadsAndPurgesFromSeveralThreads) {
    // Slow enough that the run stays within one period of the stream, so a piece of it is found
    // at one position only.
    bus().SetStreamRate(1.5e6);
    ASSERT_EQ(api.OpenDirectIO(), 0);
    std::atomic<bool> stop{false};
    // Purges and length queries run about every millisecond while the main thread reads with zero
    // polls for 500 ms.
    std::thread purger([&] {
        while (!stop.load()) {
            api.PurgeRead();
            api.GetReadLength();
            std::this_thread::sleep_for(1ms);
        }
    });
    // A purge may drop bytes between reads, never hand out bytes that are not there or out of
    // the device's order: the bytes of one read are one unbroken piece of the stream, which
    // starts at or after the end of the previous read's piece and ends before the position the
    // device has reached.
    uint64_t position = 0;
    uint64_t total = 0;
    std::vector<uint8_t> buffer(3000);
    for (const auto end = Clock::now() + 500ms; Clock::now() < end;) {
        uint32_t delivered = 0;
        ASSERT_EQ(api.DirectRead(3000, buffer.data(), &delivered, 0), 0);
        const uint64_t sent = bus().StreamPosition();
        // The position reached stays below kStreamPeriod minus 65536, so no piece repeats within
        // the run and the search below can match only one position.
        ASSERT_LT(sent, usbsim::kStreamPeriod - 65536) << "the stream came round again";
        if (delivered == 0) {
            continue;
        }
        uint64_t start = position;
        // Slides start forward from the end of the previous piece until the delivered bytes match
        // the stream there, giving up once the piece would end past what the device has sent. For
        // example, with position 1000, 200 bytes delivered and 5000 sent, start can go no further
        // than 4800.
        while (start + delivered <= sent &&
               std::memcmp(buffer.data(), usbsim::StreamBytes(start), delivered) != 0) {
            ++start;
        }
        ASSERT_LE(start + delivered, sent)
            << delivered << " bytes that are no piece of the stream after position " << position;
        // The next piece must begin at or after this one's end.
        position = start + delivered;
        total += delivered;
    }
    stop.store(true);
    purger.join();
    // Some bytes must get through despite the purges.
    EXPECT_GT(total, 0u);
}

}  // namespace
