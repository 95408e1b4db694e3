// The real ZelvarFlex program ended by the session: it must leave through its normal exit, so the
// scanning control is released and the live log channels it published go with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/SharedMemory.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"

namespace {

// A channel counts as present when a shared-memory block of that name can be opened read-only;
// nothing is created here.
bool ChannelExists(const char* name) {
    platform::SharedMemory block;
    return block.OpenExisting(name, platform::SharedMemory::Access::ReadOnly);
}

// The parameter is the signal number sent to the running program.
class ProgramSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignal, EndsNormallyAndTakesItsChannelsWithIt) {
    UsePrivateIpcNamespace();
    // Program data goes to a temporary folder and the install directory to a path that does not
    // exist; Qt's offscreen platform lets the window start without a display.
    TempFolder data;
    ::setenv("CHECKSUITE_APPDATA", data.Path().c_str(), 1);
    ::setenv("ZELVARSIM_INSTALL_DIR", (data.Path() / "not-installed").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    PeerProcess program({ZELVARFLEX_PATH});
    // Polls every 20 ms for up to 30 seconds until both channels appear; only ZelvarLog is
    // asserted afterwards.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ChannelExists("ZelvarLog") && ChannelExists("IQALog")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ChannelExists("ZelvarLog")) << "the program never published its log";

    program.Kill(GetParam());
    // Wait returns -1 when the program has not ended within the 30000 limit.
    const int status = program.Wait(30000);
    ASSERT_NE(status, -1) << "the program did not end";
    // WIFEXITED is true only when the program left through its exit path rather than being ended
    // by the signal.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(ChannelExists("ZelvarLog"));
    EXPECT_FALSE(ChannelExists("IQALog"));
}

// Each instance is named by the signal's abbreviation without "SIG", so SIGTERM gives "TERM".
INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& c) { return std::string(sigabbrev_np(c.param)); });

}  // namespace
