// The installed build of the library (libusb on usbfs) against scanners that umockdev makes up:
// sysfs and udev entries for the device list, and a usbfs device node whose requests this file
// answers, the way libusb's own tests do. Runs under umockdev's preload library.
#include <gtest/gtest.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DravikApi.h"
#include "SharedState.h"
#include "platform/NamedMutex.h"
#include "testsupport/IpcPrefix.h"

using namespace std::chrono_literals;

namespace {

// Device descriptor (vendor, product) and one configuration with one vendor-specific interface
// holding bulk endpoints 0x82 (in) and 0x02 (out).
std::string Descriptors(const char* vendorLittleEndian) {
    return std::string("1201000200000040") + vendorLittleEndian + "0100" + "0001" + "000000" +
           "01" + "090220000101008032" + "0904000002ff000000" + "07058202000200" + "07050202000200";
}

// One made-up scanner's device node: answers usbfs requests and keeps what it saw.
class MockNode {
public:
    // OnIoctl and the test's helpers both take this lock, so the counters and queues can be read
    // while the library is still sending requests.
    std::mutex mutex;
    // Becomes false after Unplug: claims and submissions then fail with ENODEV, and an empty reap
    // queue reports ENODEV instead of EAGAIN.
    bool plugged = true;
    // Counts every ioctl that reaches this node, of any kind, so zero means the library never
    // touched the device.
    int requests = 0;
    int disconnectClaims = 0;
    int claims = 0;
    int releases = 0;
    int reattaches = 0;
    int setConfigurations = 0;
    int clearHalts = 0;
    int discards = 0;
    // Bytes of every OUT transfer, appended in submission order.
    std::vector<uint8_t> written;
    // Oldest first: Send and Partial work on the front, while DISCARDURB removes whichever entry
    // matches the client's address.
    std::vector<UMockdevIoctlData*> flying;  // IN transfers waiting for data
    // Completed transfers handed out oldest first by the reap requests; each entry holds a
    // reference that reaping drops.
    std::deque<UMockdevIoctlData*> reapable;
};

// Holds the umockdev testbed and one ioctl handler shared by every device node; OnIoctl picks the
// MockNode by the device node path the client opened.
class MockBus {
public:
    // `this` goes in as the signal's user data, which OnIoctl receives as its MockBus argument.
    MockBus() : testbed_(umockdev_testbed_new()), handler_(umockdev_ioctl_base_new()) {
        g_signal_connect_after(handler_, "handle-ioctl", reinterpret_cast<GCallback>(&OnIoctl),
                               this);
    }
    // Queued transfers still hold the references taken in SUBMITURB, so they are dropped before
    // the handler and testbed.
    ~MockBus() {
        for (auto& [name, node] : nodes_) {
            for (UMockdevIoctlData* urb : node.flying) {
                umockdev_ioctl_data_unref(urb);
            }
            for (UMockdevIoctlData* urb : node.reapable) {
                umockdev_ioctl_data_unref(urb);
            }
        }
        g_object_unref(handler_);
        g_object_unref(testbed_);
    }

    // A device on bus 1; `vendor` as the descriptor holds it (little-endian hex).
    void Add(int number, const char* vendor, bool configured) {
        char devnode[64];
        std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", number);
        // Creates the node's entry before the handler is attached, so OnIoctl finds it from the
        // first request on.
        nodes_[devnode];
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_, devnode, handler_, nullptr));
        char text[1024];
        // A umockdev record with the sysfs path, the device node, udev properties and attributes.
        // A device added unconfigured gets an empty bConfigurationValue, which the first test
        // expects the library to set exactly once.
        std::snprintf(text, sizeof text,
                      "P: /devices/usb%d\nN: bus/usb/001/%03d\nE: SUBSYSTEM=usb\nE: DRIVER=usb\n"
                      "E: BUSNUM=001\nE: DEVNUM=%03d\nE: DEVNAME=%s\nE: DEVTYPE=usb_device\n"
                      "A: bConfigurationValue=%s\nA: busnum=1\\n\nA: devnum=%d\\n\n"
                      "A: speed=480\\n\nH: descriptors=%s\n",
                      number, number, number, devnode, configured ? "1\\n" : "", number,
                      Descriptors(vendor).c_str());
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, text, nullptr));
        // Kept so that a SETCONFIGURATION request can write the new value into this device's sysfs
        // attribute.
        sysPaths_[devnode] = std::string("/sys/devices/usb") + std::to_string(number);
    }

    // Uses the same path format as Add; map operator[] inserts an empty, never-attached node for a
    // number that was not added.
    MockNode& Node(int number) {
        char devnode[64];
        std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", number);
        return nodes_[devnode];
    }

    // Completes the oldest waiting IN transfer with `bytes` and `urbStatus` (an -errno).
    bool Send(MockNode& node, const std::string& bytes, int urbStatus = 0) {
        std::lock_guard lock(node.mutex);
        // No IN transfer is waiting yet, so the caller has to retry; tests wait with WaitForRead
        // or poll with Eventually first.
        if (node.flying.empty()) {
            return false;
        }
        UMockdevIoctlData* data = node.flying.front();
        node.flying.erase(node.flying.begin());
        auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
        // At most buffer_length bytes are copied, so longer input is cut. For example, Send(node,
        // "abc", -EPROTO) leaves actual_length 3 and status -EPROTO, so the bytes come with the
        // failure.
        const auto count =
            std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(urb->buffer_length));
        std::memcpy(urb->buffer, bytes.data(), count);
        urb->actual_length = static_cast<int>(count);
        urb->status = urbStatus;
        // Moving the transfer here is what lets the library's next reap return it.
        node.reapable.push_back(data);
        return true;
    }

    // Puts `bytes` into the oldest waiting IN transfer without completing it: what arrived
    // before the transfer ends otherwise (at its time limit, say).
    bool Partial(MockNode& node, const std::string& bytes) {
        std::lock_guard lock(node.mutex);
        if (node.flying.empty()) {
            return false;
        }
        // The transfer stays in flying with its status untouched, so only a discard or a later
        // Send ends it. A later Send overwrites these bytes and their length.
        auto* urb = reinterpret_cast<usbdevfs_urb*>(node.flying.front()->data);
        const auto count =
            std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(urb->buffer_length));
        std::memcpy(urb->buffer, bytes.data(), count);
        urb->actual_length = static_cast<int>(count);
        return true;
    }

    void Unplug(MockNode& node) {
        std::lock_guard lock(node.mutex);
        node.plugged = false;
        // Each waiting IN transfer ends with -ENODEV and no bytes; it is queued for reaping so the
        // library can still collect it after the disconnect.
        for (UMockdevIoctlData* data : node.flying) {
            auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
            urb->actual_length = 0;
            urb->status = -ENODEV;
            node.reapable.push_back(data);
        }
        node.flying.clear();
    }

    void Replug(MockNode& node) {
        std::lock_guard lock(node.mutex);
        // Only clears the flag, so the library has to claim and submit again by itself.
        node.plugged = true;
    }

private:
    // Answers one usbfs request for a known node and returns TRUE once it has completed the
    // client's call. An unknown node or request returns FALSE and is left unanswered by this
    // handler.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, MockBus* bus) {
        const std::string devnode = umockdev_ioctl_client_get_devnode(client);
        auto found = bus->nodes_.find(devnode);
        if (found == bus->nodes_.end()) {
            return FALSE;
        }
        MockNode& node = found->second;
        // Held for the whole request, so Send, Unplug and the tests' counter checks never see a
        // half-updated queue.
        std::lock_guard lock(node.mutex);
        ++node.requests;
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // Completes the call with result -1 and the given errno, as a failing kernel call would.
        auto fail = [&](int error) { umockdev_ioctl_client_complete(client, -1, error); };
        auto ok = [&] { umockdev_ioctl_client_complete(client, 0, 0); };
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                // The capability mask is written into the caller's memory through the resolved
                // argument.
                UMockdevIoctlData* d =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
                *reinterpret_cast<guint32*>(d->data) =
                    USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
                umockdev_ioctl_data_unref(d);
                ok();
                return TRUE;
            }
            case USBDEVFS_DISCONNECT_CLAIM:
                ++node.disconnectClaims;
                // Claims succeed only while plugged, so a claim after Unplug fails with ENODEV.
                node.plugged ? ok() : fail(ENODEV);
                return TRUE;
            case USBDEVFS_CLAIMINTERFACE:
                ++node.claims;
                node.plugged ? ok() : fail(ENODEV);
                return TRUE;
            case USBDEVFS_RELEASEINTERFACE:
                ++node.releases;
                ok();
                return TRUE;
            // Of the requests wrapped in USBDEVFS_IOCTL, only USBDEVFS_CONNECT is counted; every
            // one succeeds.
            case USBDEVFS_IOCTL: {
                UMockdevIoctlData* d =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
                if (reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code ==
                    static_cast<int>(USBDEVFS_CONNECT)) {
                    ++node.reattaches;
                }
                umockdev_ioctl_data_unref(d);
                ok();
                return TRUE;
            }
            case USBDEVFS_GETDRIVER:
                // With ENODATA, no kernel driver is bound to the interface.
                fail(ENODATA);
                return TRUE;
            case USBDEVFS_SETCONFIGURATION: {
                UMockdevIoctlData* d =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
                const unsigned value = *reinterpret_cast<unsigned*>(d->data);
                umockdev_ioctl_data_unref(d);
                ++node.setConfigurations;
                // After this write, a device added unconfigured reads as configured.
                umockdev_testbed_set_attribute(bus->testbed_, bus->sysPaths_[devnode].c_str(),
                                               "bConfigurationValue",
                                               (std::to_string(value) + "\n").c_str());
                ok();
                return TRUE;
            }
            case USBDEVFS_CLEAR_HALT:
                ++node.clearHalts;
                ok();
                return TRUE;
            case USBDEVFS_SUBMITURB: {
                // While unplugged, each new submission fails, so the library meets the disconnect
                // on its next read as well.
                if (!node.plugged) {
                    fail(ENODEV);
                    return TRUE;
                }
                UMockdevIoctlData* data =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
                auto* urb = reinterpret_cast<usbdevfs_urb*>(data->data);
                UMockdevIoctlData* buffer =
                    umockdev_ioctl_data_resolve(data, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                                static_cast<gsize>(urb->buffer_length), nullptr);
                // Bit 0x80 marks an IN endpoint; such transfers wait until Send, Unplug or a
                // discard ends them. OUT transfers complete at once with every byte.
                if ((urb->endpoint & 0x80) != 0) {
                    node.flying.push_back(data);
                } else {
                    node.written.insert(node.written.end(), buffer->data,
                                        buffer->data + urb->buffer_length);
                    urb->actual_length = urb->buffer_length;
                    urb->status = 0;
                    node.reapable.push_back(data);
                }
                // Only the buffer's reference is dropped here; the URB's reference stays with
                // whichever queue took it.
                umockdev_ioctl_data_unref(buffer);
                ok();
                return TRUE;
            }
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY: {
                // Neither reap kind ever blocks here: both answer EAGAIN while plugged and ENODEV
                // once unplugged.
                if (node.reapable.empty()) {
                    fail(node.plugged ? EAGAIN : ENODEV);
                    return TRUE;
                }
                UMockdevIoctlData* data = node.reapable.front();
                node.reapable.pop_front();
                UMockdevIoctlData* out =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
                // Hands the completed URB back through the caller's pointer argument, then drops
                // the reference the queue held.
                umockdev_ioctl_data_set_ptr(out, 0, data);
                umockdev_ioctl_data_unref(out);
                umockdev_ioctl_data_unref(data);
                ok();
                return TRUE;
            }
            case USBDEVFS_DISCARDURB: {
                // The argument is the client's URB address, matched against client_addr, so only
                // an IN transfer still in flying can be discarded.
                const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
                auto it =
                    std::find_if(node.flying.begin(), node.flying.end(),
                                 [&](UMockdevIoctlData* d) { return d->client_addr == address; });
                if (it == node.flying.end()) {
                    fail(EINVAL);
                    return TRUE;
                }
                // A discarded transfer keeps the bytes that had arrived.
                auto* urb = reinterpret_cast<usbdevfs_urb*>((*it)->data);
                // Status -ENOENT with actual_length kept, so bytes from an earlier Partial are
                // reaped along with it.
                urb->status = -ENOENT;
                ++node.discards;
                node.reapable.push_back(*it);
                node.flying.erase(it);
                ok();
                return TRUE;
            }
            default:
                return FALSE;
        }
    }

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_;
    // Keyed by the device node path umockdev reports for a client. std::map keeps the references
    // that Node returns valid as more nodes are added.
    std::map<std::string, MockNode> nodes_;
    std::map<std::string, std::string> sysPaths_;
};

// Each test adds its made-up devices before loading the library; TearDown closes the port, unloads
// and removes the named mutexes.
class DravikLibusb : public ::testing::Test {
protected:
    void SetUp() override {
        // The test stops here unless the library will see umockdev's device nodes and sysfs.
        ASSERT_TRUE(umockdev_in_mock_environment())
            << "run under umockdev's preload library (umockdev-wrapper)";
        UsePrivateIpcNamespace();
    }
    void TearDown() override {
        if (api.library != nullptr) {
            // The port is closed while the library is still loaded; Unload then reports whether
            // the library really left the process.
            api.CloseDirectIO();
        }
        // Uses the path Load was given, so the timed-reads build is checked under its own name.
        EXPECT_TRUE(api.Unload(libraryPath_));
        for (std::string_view name : {dravik::kReadMutexName, dravik::kWriteMutexName,
                                      dravik::kOpenMutexName, dravik::kLibraryMutexName}) {
            platform::NamedMutex::Unlink(name);
        }
    }
    // The library is loaded once the made-up devices exist.
    void Load(const char* path = DRAVIK_LIBRARY) {
        libraryPath_ = path;
        ASSERT_TRUE(api.Load(path));
        ASSERT_EQ(api.SetConnectTimeOut(2), 0);
    }
    // Gathers `count` bytes over several DirectRead calls of 20 polls each. It stops early on an
    // error or an empty delivery, so a shorter string means bytes were missing.
    std::string Read(uint32_t count) {
        std::string text(count, '\0');
        uint32_t got = 0;
        while (got < count) {
            uint32_t delivered = 0;
            if (api.DirectRead(count - got, text.data() + got, &delivered, 20) != 0 ||
                delivered == 0) {
                break;
            }
            got += delivered;
        }
        text.resize(got);
        return text;
    }
    // True once the library has an IN transfer waiting, which Send and Partial need; gives up
    // after Eventually's default limit.
    bool WaitForRead(MockNode& node) {
        return Eventually([&] {
            std::lock_guard lock(node.mutex);
            return !node.flying.empty();
        });
    }

    // Read under the node's lock, because the library can release the interface while the test
    // waits.
    int Releases(MockNode& node) {
        std::lock_guard lock(node.mutex);
        return node.releases;
    }

    MockBus bus;
    DravikApi api;
    const char* libraryPath_ = DRAVIK_LIBRARY;
};

TEST_F(DravikLibusb, FindsTheScannerByVendorIdConfiguresClaimsReadsAndWrites) {
    bus.Add(1, "ad0b", true);   // another maker's device of the same class
    bus.Add(2, "0912", false);  // the scanner (vendor 0x1209), not yet configured
    Load();
    ASSERT_EQ(api.OpenDirectIO(), 0);
    MockNode& other = bus.Node(1);
    MockNode& scanner = bus.Node(2);
    EXPECT_EQ(other.requests, 0) << "the other device was never opened";
    {
        std::lock_guard lock(scanner.mutex);
        EXPECT_EQ(scanner.setConfigurations, 1) << "configured once, by the first pipe";
        // The sum counts both kinds of claim, so a plain CLAIMINTERFACE on top of the disconnect
        // claim also fails this.
        EXPECT_EQ(scanner.disconnectClaims + scanner.claims, 1) << "one claim shared by both pipes";
        EXPECT_EQ(scanner.disconnectClaims, 1) << "libusb detaches a kernel driver on claiming";
    }
    // The mock completes OUT transfers on submission, so the bytes are already in `written` once
    // DirectWrite has returned.
    EXPECT_EQ(api.DirectWrite(5, "PING\r"), 0);
    {
        std::lock_guard lock(scanner.mutex);
        EXPECT_EQ(std::string(scanner.written.begin(), scanner.written.end()), "PING\r");
    }
    // Send only fills a transfer the library has already submitted, hence the wait.
    ASSERT_TRUE(WaitForRead(scanner));
    ASSERT_TRUE(bus.Send(scanner, "PONG\r"));
    EXPECT_EQ(Read(5), "PONG\r");

    ASSERT_EQ(api.CloseDirectIO(), 0);
    std::lock_guard lock(scanner.mutex);
    EXPECT_EQ(scanner.releases, 1);
    EXPECT_EQ(scanner.reattaches, 1) << "the kernel driver is given the interface back";
    EXPECT_TRUE(scanner.flying.empty()) << "the outstanding read was cancelled";
}

TEST_F(DravikLibusb, UnplugIsQuietAndTheScannerIsTakenUpAgain) {
    bus.Add(1, "0912", true);
    Load();
    ASSERT_EQ(api.OpenDirectIO(), 0);
    MockNode& scanner = bus.Node(1);
    ASSERT_TRUE(WaitForRead(scanner));
    // Capture starts after the port is open, so only reports from the unplug onward are checked.
    StderrCapture reports;
    bus.Unplug(scanner);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(scanner.mutex);
        return scanner.releases == 1;
    })) << "both pipes closed";
    // To the caller, the port still counts as open after the unplug.
    EXPECT_EQ(api.IsPortOpen(), 1);
    bus.Replug(scanner);
    // The test makes no OpenDirectIO call here: the new IN transfer comes from the library after
    // Replug.
    ASSERT_TRUE(WaitForRead(scanner)) << "the reader took the scanner up again";
    ASSERT_TRUE(bus.Send(scanner, "BACK"));
    EXPECT_EQ(Read(4), "BACK");
    // front() is evaluated only when the expectation fails, that is, when at least one line
    // exists.
    EXPECT_TRUE(reports.Lines().empty()) << reports.Lines().front();
}

TEST_F(DravikLibusb, StallIsClearedAndBytesOfAFailedTransferAreKept) {
    bus.Add(1, "0912", true);
    Load();
    ASSERT_EQ(api.OpenDirectIO(), 0);
    MockNode& scanner = bus.Node(1);
    ASSERT_TRUE(WaitForRead(scanner));
    StderrCapture reports;
    // A stall with no bytes: the library has to clear the halt and submit again without closing.
    ASSERT_TRUE(bus.Send(scanner, "", -EPIPE));
    ASSERT_TRUE(WaitForRead(scanner)) << "a stall ends the read, not the pipe";
    {
        std::lock_guard lock(scanner.mutex);
        EXPECT_EQ(scanner.clearHalts, 1);
        EXPECT_EQ(scanner.releases, 0);
    }
    // Three bytes arrive, then the bus fails the transfer: the bytes still reach the caller.
    ASSERT_TRUE(bus.Send(scanner, "abc", -EPROTO));
    EXPECT_EQ(Read(3), "abc");
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(scanner.mutex);
        return scanner.releases == 1;
    })) << "the failure (a data error) then closes the pipes quietly";
    // After the quiet close, the reader opens the scanner again by itself and submits a new read.
    ASSERT_TRUE(WaitForRead(scanner));
    ASSERT_TRUE(bus.Send(scanner, "def"));
    EXPECT_EQ(Read(3), "def");
    EXPECT_TRUE(reports.Lines().empty());
}

// A babble (the device sent more than asked) ends the transfer, but not the read's pipes: with
// or without the bytes that came first, it counts as a completed read.
TEST_F(DravikLibusb, BabbleIsACompletedReadWithOrWithoutBytes) {
    bus.Add(1, "0912", true);
    Load();
    ASSERT_EQ(api.OpenDirectIO(), 0);
    MockNode& scanner = bus.Node(1);
    ASSERT_TRUE(WaitForRead(scanner));
    StderrCapture reports;
    // Each pass ends one transfer with -EOVERFLOW. The second pass leaves "abc" in the library,
    // and "def" follows it, so Read(6) gets "abcdef".
    for (const std::string bytes : {"", "abc"}) {
        SCOPED_TRACE(bytes.empty() ? "without bytes" : "with bytes");
        ASSERT_TRUE(bus.Send(scanner, bytes, -EOVERFLOW));
        ASSERT_TRUE(WaitForRead(scanner)) << "the next read is under way";
    }
    ASSERT_TRUE(bus.Send(scanner, "def"));
    EXPECT_EQ(Read(6), "abcdef");
    EXPECT_EQ(Releases(scanner), 0) << "the pipes stayed open";
    EXPECT_TRUE(reports.Lines().empty()) << reports.Lines().front();
}

// A read that reaches its time limit (a build with one) is a completed read too, and the
// time-out is no unknown failure: nothing closes and nothing is reported.
TEST_F(DravikLibusb, TimeOutIsACompletedReadWithOrWithoutBytes) {
    bus.Add(1, "0912", true);
    // In this build each read has a time limit, after which the transfer is discarded; the mock
    // counts each discard.
    Load(DRAVIK_TIMED_READS_LIBRARY);
    ASSERT_EQ(api.OpenDirectIO(), 0);
    MockNode& scanner = bus.Node(1);
    ASSERT_TRUE(WaitForRead(scanner));
    StderrCapture reports;
    // Without bytes: two reads end at their limit with nothing.
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(scanner.mutex);
        return scanner.discards >= 2;
    }));
    // With bytes: three arrive, and the read that holds them ends at its limit.
    ASSERT_TRUE(Eventually([&] { return bus.Partial(scanner, "abc"); }));
    EXPECT_EQ(Read(3), "abc");
    // A read ends at its limit now and then: give the bytes to whichever one is waiting.
    ASSERT_TRUE(Eventually([&] { return bus.Send(scanner, "def"); }));
    EXPECT_EQ(Read(3), "def");
    EXPECT_EQ(Releases(scanner), 0) << "the pipes stayed open";
    EXPECT_TRUE(reports.Lines().empty()) << reports.Lines().front();
}

// A child forked while the port is open sends the device nothing: the parent's transfer is
// not cancelled, its interface not released, and its reader goes on.
TEST_F(DravikLibusb, ForkedChildLeavesTheParentsTransferAndInterfaceAlone) {
    bus.Add(1, "0912", true);
    Load();
    ASSERT_EQ(api.OpenDirectIO(), 0);
    MockNode& scanner = bus.Node(1);
    ASSERT_TRUE(WaitForRead(scanner));
    // Each failed check adds one to the child's exit status: the port must read as open, a second
    // open must answer 1 and close must answer 0.
    const int status = RunInForkedChild(api.library, [&] {
        int failures = 0;
        failures += api.IsPortOpen() != 1;
        failures += api.OpenDirectIO() != 1;
        failures += api.CloseDirectIO() != 0;
        return failures;
    });
    // A child killed at the time limit gives -1, which also fails WIFEXITED.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by itself, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    {
        std::lock_guard lock(scanner.mutex);
        EXPECT_EQ(scanner.discards, 0) << "no transfer was cancelled";
        EXPECT_EQ(scanner.releases, 0) << "the interface was not released";
        EXPECT_EQ(scanner.reattaches, 0);
    }
    // The transfer the parent submitted before the fork is still waiting and receives these bytes.
    ASSERT_TRUE(bus.Send(scanner, "still mine"));
    EXPECT_EQ(Read(10), "still mine");
}

}  // namespace
