// The platform layer as the packages build it: the test settings in the environment (another
// group, another prefix of the named objects, another all-users data folder) change nothing, so
// nobody can point an installed program at other objects or folders through its environment.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The installation makes the groups' folders of named objects where the programs look for them.
TEST(PackagedSettings, TheInstallationMakesTheObjectFoldersTheProgramsUse) {
    std::ifstream conf(SUITE_TMPFILES_CONF);
    ASSERT_TRUE(conf) << SUITE_TMPFILES_CONF;
    std::vector<std::string> groups;
    for (std::string line; std::getline(conf, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string type, path, mode, user, group, age;
        words >> type >> path >> mode >> user >> group >> age;
        EXPECT_EQ(type, "d") << line;
        EXPECT_EQ(path,
                  std::string(platform::kObjectFolder) + "/" + platform::GroupFolderName(group))
            << line;
        EXPECT_EQ(mode, "2770") << line;
        EXPECT_EQ(user, "root") << line;
        groups.push_back(group);
    }
    EXPECT_NE(std::find(groups.begin(), groups.end(), SUITE_GROUP_NAME), groups.end());
}

}  // namespace
