#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

#include "DravikFixture.h"
#include "platform/SharedSegment.h"
#include "testsupport/PeerProcess.h"

using namespace std::chrono_literals;
using usbsim::Operation;

namespace {

class DravikProcesses : public DravikTest {
protected:
    static PeerProcess Peer() { return PeerProcess({DRAVIK_PEER}); }
    static std::string Ask(PeerProcess& peer, const std::string& command) {
        peer.WriteLine(command);
        return peer.ReadLine(20000);
    }
};

TEST_F(DravikProcesses, SecondProcessFindsThePortTakenAndCannotCloseIt) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    PeerProcess other = Peer();
    ASSERT_EQ(Ask(other, "load"), "ok");
    EXPECT_EQ(Ask(other, "isopen"), "1");
    EXPECT_EQ(Ask(other, "open"), "1");
    EXPECT_EQ(Ask(other, "close"), "0");
    // Its reads and writes act on nothing of ours.
    EXPECT_EQ(Ask(other, "write hello"), "1");
    EXPECT_EQ(Ask(other, "read 5 0"), "1 ");
    EXPECT_EQ(Ask(other, "length"), "0");

    // The port is still ours and works.
    EXPECT_EQ(api.IsPortOpen(), 1);
    bus().QueueInput(Bytes("still here"));
    EXPECT_EQ(ReadBytes(10), Bytes("still here"));

    ASSERT_EQ(api.CloseDirectIO(), 0);
    EXPECT_EQ(Ask(other, "isopen"), "0");
    EXPECT_EQ(Ask(other, "open"), "0") << "now the other process may open it";
    EXPECT_EQ(api.IsPortOpen(), 1);
    EXPECT_EQ(api.OpenDirectIO(), 1);
    EXPECT_EQ(Ask(other, "unload"), "ok") << "unloading closes the port";
    EXPECT_EQ(api.IsPortOpen(), 0);
    EXPECT_EQ(api.OpenDirectIO(), 0);
}

TEST_F(DravikProcesses, KilledOwnerDoesNotLockThePortForGood) {
    PeerProcess owner = Peer();
    ASSERT_EQ(Ask(owner, "load"), "ok");
    ASSERT_EQ(Ask(owner, "open"), "0");
    ASSERT_EQ(api.IsPortOpen(), 1);
    ASSERT_EQ(api.OpenDirectIO(), 1);

    owner.Kill(SIGKILL);
    // Not yet reaped by us, the owner is a zombie: already no owner.
    EXPECT_TRUE(Eventually([&] { return api.IsPortOpen() == 0; }));
    EXPECT_EQ(owner.Wait(), SIGKILL);
    EXPECT_EQ(api.IsPortOpen(), 0);
    ASSERT_EQ(api.OpenDirectIO(), 0);
    EXPECT_EQ(api.IsPortOpen(), 1);
    bus().QueueInput(Bytes("mine"));
    EXPECT_EQ(ReadBytes(4), Bytes("mine"));
}

TEST_F(DravikProcesses, AttachCountFollowsLoadsAndUnloads) {
    // An observer of the shared words (attaching changes no count).
    platform::SharedSegment segment;
    ASSERT_TRUE(segment.Attach(dravik::kSharedSegmentName, sizeof(dravik::SharedWords)));
    auto& words = *static_cast<dravik::SharedWords*>(segment.Data());
    auto count = [&] { return dravik::AttachCount(words).load(); };
    EXPECT_EQ(count(), 1) << "this test process";

    PeerProcess first = Peer();
    PeerProcess second = Peer();
    ASSERT_EQ(Ask(first, "load"), "ok");
    EXPECT_EQ(count(), 2);
    ASSERT_EQ(Ask(second, "load"), "ok");
    EXPECT_EQ(count(), 3);
    ASSERT_EQ(Ask(first, "unload"), "ok");
    EXPECT_EQ(count(), 2);
    ASSERT_EQ(Ask(first, "load"), "ok");
    EXPECT_EQ(count(), 3);
    ASSERT_EQ(Ask(first, "exit"), "bye");
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(count(), 2) << "a process that ends unloads the library";
    ASSERT_EQ(Ask(second, "unload"), "ok");
    EXPECT_EQ(count(), 1);

    // The library's own named mutex exists while the library is loaded somewhere.
    const std::string mutexName =
        platform::PosixObjectName(dravik::kLibraryMutexName, platform::ObjectKind::Mutex);
    const int fd = ::shm_open(mutexName.c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        ::close(fd);
    }
    ASSERT_TRUE(api.Unload(DRAVIK_SIM_LIBRARY));
    EXPECT_EQ(count(), 0);
    EXPECT_LT(::shm_open(mutexName.c_str(), O_RDONLY, 0), 0) << "and goes with the last one";
}

TEST_F(DravikProcesses, AbandonedWriteMutexStopsTheCloseButNotAWrite) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    for (const bool writeFirst : {true, false}) {
        SCOPED_TRACE(writeFirst ? "write after the holder died" : "close after the holder died");
        PeerProcess holder = Peer();
        ASSERT_EQ(Ask(holder, "hold Global\\WriteMutex"), "held");
        holder.Kill(SIGKILL);
        holder.Wait();
        StderrCapture reports;
        if (writeFirst) {
            EXPECT_EQ(api.DirectWrite(2, "ok"), 0) << "an abandoned mutex counts as taken";
            EXPECT_TRUE(reports.Lines().empty());
        } else {
            EXPECT_EQ(api.CloseDirectIO(), 0);
            EXPECT_EQ(reports.Count("Dravik - Close Write Pipe #2"), 1);
            EXPECT_EQ(bus().Snapshot().handlesOpen, 1u) << "the write pipe was left open";
            EXPECT_EQ(api.IsPortOpen(), 0);
        }
    }
}

// A close that finds a pipe's mutex abandoned leaves the pipe open but lets the mutex go, so
// that another process can take it afterwards.
TEST_F(DravikProcesses, AbandonedPipeMutexStopsItsCloseAndIsLetGo) {
    struct Case {
        const char* mutex;
        const char* caption;
    };
    for (const Case& c : {Case{"Global\\ReadMutex", "Dravik - Close Read Pipe #2"},
                          Case{"Global\\WriteMutex", "Dravik - Close Write Pipe #2"}}) {
        SCOPED_TRACE(c.mutex);
        bus().Reset();
        // A full ring parks the reader outside its mutex, so the other process can take it.
        bus().SetStreamRate(std::numeric_limits<double>::infinity());
        ASSERT_EQ(api.OpenDirectIO(), 0);
        ASSERT_TRUE(Eventually([&] { return api.GetReadLength() > 126976; }));
        PeerProcess holder = Peer();
        ASSERT_EQ(Ask(holder, std::string("hold ") + c.mutex), "held");
        holder.Kill(SIGKILL);
        holder.Wait();
        StderrCapture reports;
        EXPECT_EQ(api.CloseDirectIO(), 0);
        EXPECT_EQ(reports.Count(c.caption), 1);
        EXPECT_EQ(reports.Lines().size(), 1u);
        EXPECT_EQ(bus().Snapshot().handlesOpen, 1u) << "that pipe was left open";
        EXPECT_EQ(api.IsPortOpen(), 0);
        PeerProcess other = Peer();
        EXPECT_EQ(Ask(other, std::string("try ") + c.mutex + " 2000"), "acquired")
            << "the close let the mutex go";
        // The next open starts from closed pipes again.
        api.Unload(DRAVIK_SIM_LIBRARY);
        ASSERT_TRUE(api.Load(DRAVIK_SIM_LIBRARY));
    }
}

// A write that another thread has under way when the close comes (here: reopening its pipe
// after a read failure closed both) is waited for: it goes out, and afterwards no pipe is left
// open and the write mutex is free.
TEST_F(DravikProcesses, CloseWaitsForAWriteUnderWay) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    ASSERT_TRUE(bus().WaitForPendingRead(5s));
    bus().FailNext(Operation::ReadStart, code::kDeviceNotFunctioning);
    bus().QueueInput(Bytes("x"));
    ASSERT_TRUE(Eventually([] {
        const usbsim::Counters counters = bus().Snapshot();
        return counters.closes == 2 && counters.handlesOpen == 1 && counters.readsPending == 2;
    })) << "both pipes closed, and the read pipe open again";
    ASSERT_EQ(ReadBytes(1), Bytes("x"));

    StderrCapture reports;
    bus().HoldNext(Operation::Search);
    std::atomic<int32_t> written{-1};
    std::thread writer([&] { written = api.DirectWrite(4, "ping"); });
    ASSERT_TRUE(bus().WaitUntilHeld(5s)) << "the write is searching for its pipe";
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        api.CloseDirectIO();
        closed = true;
    });
    ASSERT_TRUE(Eventually([] { return bus().Snapshot().handlesOpen == 0; }))
        << "the close got as far as the read pipe";
    EXPECT_FALSE(Eventually([&] { return closed.load(); }, 500ms))
        << "the close does not end while the write is under way";
    bus().ReleaseHeld();
    writer.join();
    closer.join();

    EXPECT_EQ(written.load(), 0) << "the write went out";
    EXPECT_EQ(bus().Written(), Bytes("ping"));
    EXPECT_EQ(bus().Snapshot().handlesOpen, 0u) << "no pipe is left open";
    EXPECT_EQ(api.IsPortOpen(), 0);
    EXPECT_TRUE(reports.Lines().empty()) << reports.Lines().front();
    PeerProcess other = Peer();
    EXPECT_EQ(Ask(other, "try Global\\WriteMutex 2000"), "acquired");
    EXPECT_EQ(api.DirectWrite(4, "late"), 1) << "a write after the close fails";
}

// A child forked by a process that has the library loaded never attached: while it runs on what
// it inherited, the library acts in it as in a process without the port, and when it ends (or
// unloads the library) it leaves the parent's port, reader, pipes, count and shared words alone,
// whether fork or _Fork (which runs no fork handlers) made it.
TEST_F(DravikProcesses, ForkedChildLeavesTheParentsStateAlone) {
    struct ForkKind {
        const char* name;
        pid_t (*function)();
    };
    for (const ForkKind& kind : {ForkKind{"fork", &::fork}, ForkKind{"_Fork", &::_Fork}}) {
        for (const bool portOpen : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) +
                         (portOpen ? ", port open in the parent" : ", port closed in the parent"));
            bus().Reset();
            if (portOpen) {
                ASSERT_EQ(api.OpenDirectIO(), 0);
                ASSERT_TRUE(bus().WaitForPendingRead(5s));
            }
            const int status = RunInForkedChild(
                api.library,
                [&] {
                    int failures = 0;
                    failures += api.IsPortOpen() != (portOpen ? 1 : 0);
                    if (portOpen) {
                        // The parent's port: nothing of it can be used or closed here.
                        failures += api.OpenDirectIO() != 1;
                    }
                    failures += api.DirectWrite(2, "no") != 1;
                    char buffer[4];
                    uint32_t delivered = 0;
                    failures += api.DirectRead(4, buffer, &delivered, 0) != 1;
                    failures += api.GetReadLength() != 0;
                    failures += api.PurgeRead() != 0;
                    failures += api.CloseDirectIO() != 0;
                    return failures;
                },
                kind.function);
            ASSERT_TRUE(WIFEXITED(status)) << "the child ended by itself, status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed in the child";

            // The same shared words as before, with this process counted once.
            platform::SharedSegment segment;
            ASSERT_TRUE(segment.Attach(dravik::kSharedSegmentName, sizeof(dravik::SharedWords)));
            EXPECT_FALSE(segment.StartedFresh()) << "the child removed the shared words";
            auto& words = *static_cast<dravik::SharedWords*>(segment.Data());
            EXPECT_EQ(dravik::AttachCount(words).load(), 1);
            segment.Detach();

            PeerProcess other = Peer();
            ASSERT_EQ(Ask(other, "load"), "ok");
            EXPECT_EQ(Ask(other, "isopen"), portOpen ? "1" : "0");
            if (portOpen) {
                EXPECT_EQ(bus().Snapshot().cancels, 0u);
                bus().QueueInput(Bytes("still mine"));
                EXPECT_EQ(ReadBytes(10), Bytes("still mine")) << "the reader runs on";
                EXPECT_EQ(api.DirectWrite(2, "ok"), 0);
                EXPECT_EQ(Ask(other, "open"), "1");
                ASSERT_EQ(api.CloseDirectIO(), 0);
            }
            EXPECT_EQ(Ask(other, "unload"), "ok");
        }
    }
}

// Every write takes the library's lock of writes under way for a moment. A child forked while
// a thread of the parent writes may inherit that lock taken, by a thread it does not have:
// its write must fail at once without touching it, and the child end.
TEST_F(DravikProcesses, ChildrenForkedWhileAParentThreadWritesAllEnd) {
    ASSERT_EQ(api.OpenDirectIO(), 0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> writes{0};
    std::thread writer([&] {
        while (!stop.load()) {
            if (api.DirectWrite(1, "w") == 0) {
                writes.fetch_add(1);
            }
        }
    });
    ASSERT_TRUE(Eventually([&] { return writes.load() > 100; }));
    int hung = 0;
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(api.DirectWrite(2, "no") == 1 && api.IsPortOpen() == 1 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        const int status = WaitForChild(child, 3s);
        if (status == -1) {
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(hung, 0) << "children that never ended";
    EXPECT_EQ(failed, 0) << "children whose write did not fail or that saw no port";
}

// A child forked while the parent has no port open (the way a service starts) is a process of
// its own from its first open on: it opens the port under its own id with the connect time-out
// it set, counts itself once, and when it ends the port is free and the count as before.
TEST_F(DravikProcesses, ChildWithoutTheParentsPortOpensItAsAProcessOfItsOwn) {
    platform::SharedSegment segment;
    ASSERT_TRUE(segment.Attach(dravik::kSharedSegmentName, sizeof(dravik::SharedWords)));
    auto& words = *static_cast<dravik::SharedWords*>(segment.Data());
    ASSERT_EQ(dravik::AttachCount(words).load(), 1);

    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        int failures = 0;
        // No scanner and no further search: one search and one pause, not eleven.
        bus().RemoveAllDevices();
        failures += api.SetConnectTimeOut(0) != 0;
        const auto start = std::chrono::steady_clock::now();
        failures += api.OpenDirectIO() != 1;
        failures += std::chrono::steady_clock::now() - start > 5s ? 1 : 0;
        bus().Reset();
        failures += api.OpenDirectIO() != 0;
        char byte = static_cast<char>(failures);
        failures += ::write(toParent[1], &byte, 1) != 1;
        failures += ::read(toChild[0], &byte, 1) != 1;
        failures += api.DirectWrite(4, "mine") != 0;
        failures += bus().Written() != Bytes("mine");
        failures += api.CloseDirectIO() != 0;
        ::dlclose(api.library);
        ::_exit(failures);
    }
    ASSERT_GT(child, 0);
    char byte = 1;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    EXPECT_EQ(byte, 0) << "checks that failed in the child";
    EXPECT_EQ(api.IsPortOpen(), 1);
    EXPECT_EQ(api.OpenDirectIO(), 1) << "the child has the port";
    EXPECT_EQ(dravik::OwnerProcessId(words).load(), static_cast<uint32_t>(child));
    EXPECT_EQ(dravik::AttachCount(words).load(), 2) << "this process and the child";
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    const int status = WaitForChild(child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed in the child";
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
        ::close(fd);
    }
    EXPECT_EQ(dravik::AttachCount(words).load(), 1);
    EXPECT_EQ(api.IsPortOpen(), 0);
    ASSERT_EQ(api.OpenDirectIO(), 0);
    EXPECT_EQ(dravik::OwnerProcessId(words).load(), static_cast<uint32_t>(::getpid()));
}

// A service that loads the library and then daemonizes: the process that started it ends at
// once, without unloading anything, and the child goes on in a session of its own. The child
// opens the port, counts as the one process that has the library, and when it ends nothing of
// the library is left.
TEST_F(DravikProcesses, ADaemonizedServiceOpensThePortAndLeavesNothingBehind) {
    ASSERT_TRUE(api.Unload(DRAVIK_SIM_LIBRARY));
    // The daemon becomes this process's child when its parent ends, so it can be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Reset {
        ~Reset() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reset;
    const auto exists = [](std::string_view name, platform::ObjectKind kind) {
        return std::filesystem::exists("/dev/shm" + platform::PosixObjectName(name, kind));
    };

    PeerProcess service = Peer();
    ASSERT_EQ(Ask(service, "load"), "ok");
    ASSERT_TRUE(exists(dravik::kSharedSegmentName, platform::ObjectKind::Segment));
    const std::string started = Ask(service, "daemon");
    ASSERT_EQ(started.rfind("daemon ", 0), 0u) << started;
    const pid_t daemon = std::stoi(started.substr(7));
    EXPECT_EQ(service.Wait(), 0) << "the starting process ended";

    EXPECT_EQ(Ask(service, "open"), "0") << "the service opens the port";
    {
        platform::SharedSegment segment;
        ASSERT_TRUE(segment.Attach(dravik::kSharedSegmentName, sizeof(dravik::SharedWords)));
        auto& words = *static_cast<dravik::SharedWords*>(segment.Data());
        EXPECT_EQ(dravik::OwnerProcessId(words).load(), static_cast<uint32_t>(daemon));
        EXPECT_EQ(dravik::AttachCount(words).load(), 1) << "the service alone";
    }
    EXPECT_EQ(Ask(service, "write hello"), "0");
    EXPECT_EQ(Ask(service, "close"), "0");
    EXPECT_EQ(Ask(service, "exit"), "bye");
    int status = -1;
    ASSERT_TRUE(Eventually([&] { return ::waitpid(daemon, &status, WNOHANG) == daemon; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(exists(dravik::kSharedSegmentName, platform::ObjectKind::Segment))
        << "the shared words outlived the last process";
    EXPECT_FALSE(exists(dravik::kLibraryMutexName, platform::ObjectKind::Mutex))
        << "the library's mutex outlived the last process";
    ASSERT_TRUE(api.Load(DRAVIK_SIM_LIBRARY));
}

}  // namespace
