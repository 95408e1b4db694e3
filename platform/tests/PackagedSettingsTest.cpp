// The platform layer as the packages build it: the test settings in the environment (another
// group, another prefix of the named objects, another all-users data folder) change nothing, so
// nobody can point an installed program at other objects or folders through its environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/AppData.h"
#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"

namespace {

TEST(PackagedSettings, TheEnvironmentDoesNotMoveTheSharedPlaces) {
    ::setenv(platform::kGroupEnvVar, "someone-elses", 1);
    ::setenv(platform::kIpcPrefixEnvVar, "elsewhere", 1);
    ::setenv(platform::kAppDataEnvVar, "/tmp/elsewhere", 1);
    EXPECT_EQ(platform::WorkstationGroup(), SUITE_GROUP_NAME);
    EXPECT_EQ(platform::WorkstationGroup("transport-group"), "transport-group");
    EXPECT_EQ(platform::ObjectNamePrefix(), "cs");
    EXPECT_EQ(platform::GroupFolderName("scanner"), "cs.scanner");
    EXPECT_EQ(platform::OwnObjectFileName("ZelvarLog", platform::ObjectKind::SharedMemory),
              "cs.u" + std::to_string(::getuid()) + ".shm.ZelvarLog");
    EXPECT_EQ(platform::AllUsersAppDataFolder(), "/var/lib");
}

}  // namespace
