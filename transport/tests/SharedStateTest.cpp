/*
 * Checks how the library's named objects are shared and when a recorded owner counts as alive.
 * SharingFor turns an object name and a group name into a mode and a group id, and StatOf finds
 * the file that ObjectPlace gives for the same name, kind and sharing, so a test can compare what
 * was decided with what is on disk. OwnerAlive is checked against this process, a reaped child and
 * ids no process can have. The last test opens the port through the fixture and checks the segment
 * and both pipe mutexes against the sharing for the configured group.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "DravikFixture.h"
#include "platform/ObjectAccess.h"
#include "platform/SharedSegment.h"

namespace {

struct stat StatOf(std::string_view name, platform::ObjectKind kind,
                   const platform::ObjectSharing& sharing) {
    struct stat info {};
    ::stat(platform::ObjectPlace(name, kind, sharing).Path().c_str(), &info);
    return info;
}

TEST(DravikSharedState, ObjectsAreSharedWithTheScannerGroupOrNobody) {
    UsePrivateIpcNamespace();
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    struct Case {
        std::string name;
        std::string group;
        mode_t mode;
        gid_t gid;
    };
    // Only a name with the Global prefix and a group that exists is shared 0660 with that group;
    // an empty or unknown group, or a name without the prefix, stays 0600 with no group.
    for (const Case& c : {Case{"Global\\X", "", 0600, platform::kNoGroup},
                          Case{"Global\\X", "no-such-group-here", 0600, platform::kNoGroup},
                          Case{"Global\\X", own->gr_name, 0660, ::getegid()},
                          Case{"X", own->gr_name, 0600, platform::kNoGroup}}) {
        SCOPED_TRACE(c.name + " " + c.group);
        const platform::ObjectSharing access = platform::SharingFor(c.name, c.group);
        EXPECT_EQ(access.mode, c.mode);
        EXPECT_EQ(access.group, c.gid);
    }

    platform::SharedSegment segment;
    const platform::ObjectSharing shared = platform::SharingFor("Global\\X", own->gr_name);
    // Attach makes the object, so its file's mode and gid show what the sharing applied.
    ASSERT_TRUE(segment.Attach("Global\\AccessProbe", 64, shared));
    const struct stat info = StatOf("Global\\AccessProbe", platform::ObjectKind::Segment, shared);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, ::getegid());
}

TEST(DravikSharedState, OwnerIsAliveOnlyWhileItsProcessRuns) {
    const auto self = static_cast<uint32_t>(::getpid());
    const uint64_t started = dravik::ProcessStartTime(::getpid());
    ASSERT_GT(started, 0u);

    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Reaping the child first makes its id one whose process has ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    struct Case {
        const char* what;
        uint32_t pid;
        uint64_t startTime;
        bool alive;
    };
    // Start time 0 means unknown and matches on the id alone; started + 1 stands for an earlier
    // process that had the same id, so it is not alive.
    for (const Case& c :
         {Case{"this process", self, started, true},
          Case{"this process, start time unknown", self, 0, true},
          Case{"an earlier process with this id", self, started + 1, false},
          Case{"a process that ended", static_cast<uint32_t>(child), 0, false},
          Case{"id 0 (a process group)", 0, 0, false},
          Case{"an id past the largest", static_cast<uint32_t>(INT_MAX) + 1u, 0, false}}) {
        EXPECT_EQ(dravik::OwnerAlive(c.pid, c.startTime), c.alive) << c.what;
    }
}

TEST_F(DravikTest, LoadedLibrarySharesItsObjectsAsConfigured) {
    const platform::ObjectSharing expected = platform::SharingFor(
        dravik::kSharedSegmentName, platform::WorkstationGroup(DRAVIK_GROUP_NAME));
    ASSERT_EQ(api.OpenDirectIO(), 0);
    for (const auto& [name, kind] :
         {std::pair{dravik::kSharedSegmentName, platform::ObjectKind::Segment},
          std::pair{dravik::kReadMutexName, platform::ObjectKind::Mutex},
          std::pair{dravik::kWriteMutexName, platform::ObjectKind::Mutex}}) {
        SCOPED_TRACE(std::string(name));
        const struct stat info = StatOf(name, kind, expected);
        EXPECT_EQ(info.st_mode & 07777, expected.mode);
        // Without a configured group only the mode can be checked.
        if (expected.group != platform::kNoGroup) {
            EXPECT_EQ(info.st_gid, expected.group);
        }
    }
}

}  // namespace
