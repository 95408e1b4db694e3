/*
 * Creates, once per process and only as root, a group and three users for permission tests: two
 * users in the group and one outside it. Their names carry the process id, so parallel test
 * processes do not collide. TestUsers::Get runs groupadd and useradd, reads the new ids back and,
 * on success, registers RemoveUsers with atexit to delete them all at exit. AsUser builds a
 * command line that runs a program as one of these users.
 */
#include "testsupport/TestUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

extern char** environ;

namespace {

// Runs a command to its end, its output thrown away; true when it exited with 0.
bool Run(std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error go to /dev/null, while standard input stays inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp, so args[0] must be a full path; PATH is not searched.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool LookUp(TestUser& user) {
    const passwd* entry = ::getpwnam(user.name.c_str());
    if (entry == nullptr) {
        return false;
    }
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    return true;
}

// Set by Get; RemoveUsers reaches the users only through it, including at exit.
TestUsers* g_users = nullptr;

void RemoveUsers() {
    if (g_users == nullptr) {
        return;
    }
    // Deletes all three by name even after a partial create; failures for users never made are not
    // looked at.
    for (const TestUser* user : {&g_users->member, &g_users->otherMember, &g_users->outsider}) {
        Run({"/usr/sbin/userdel", user->name});
    }
    Run({"/usr/sbin/groupdel", g_users->group});
}

}  // namespace

const TestUsers* TestUsers::Get(std::string* why) {
    static std::mutex mutex;
    static std::string failure;
    std::lock_guard lock(mutex);
    if (g_users != nullptr) {
        return g_users;
    }
    // A failed setup is remembered, so later calls report the same message without running the
    // tools again.
    if (!failure.empty()) {
        *why = failure;
        return nullptr;
    }
    if (::geteuid() != 0) {
        failure = "making test users needs root";
        *why = failure;
        return nullptr;
    }
    auto users = std::make_unique<TestUsers>();
    // Process 4321 gives group e1g4321 and users e1a4321, e1b4321 and e1o4321.
    const std::string tail = std::to_string(::getpid());
    users->group = "e1g" + tail;
    users->member.name = "e1a" + tail;
    users->otherMember.name = "e1b" + tail;
    users->outsider.name = "e1o" + tail;
    // The passwd files are locked while one of these runs; side by side they wait for each other.
    bool made = Run({"/usr/sbin/groupadd", users->group});
    for (const TestUser* user : {&users->member, &users->otherMember}) {
        // -M makes no home folder, -N no group of the user's own, and -G adds the two members to
        // the test group; the outsider gets no -G.
        made = made && Run({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-G",
                            users->group, user->name});
    }
    made = made &&
           Run({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", users->outsider.name});
    const struct group* entry = made ? ::getgrnam(users->group.c_str()) : nullptr;
    // Published before the lookups because RemoveUsers works only through g_users; on failure it
    // is deleted and reset below.
    g_users = users.release();
    if (entry == nullptr || !LookUp(g_users->member) || !LookUp(g_users->otherMember) ||
        !LookUp(g_users->outsider)) {
        RemoveUsers();
        delete g_users;
        g_users = nullptr;
        failure = "groupadd or useradd failed";
        *why = failure;
        return nullptr;
    }
    g_users->gid = entry->gr_gid;
    ::atexit(RemoveUsers);
    return g_users;
}

std::vector<std::string> AsUser(const TestUser& user, std::vector<std::string> argv) {
    // setpriv sets the real and effective uid and gid to the user's, and --init-groups takes
    // supplementary groups from the group database, so member and otherMember get the test group.
    // "--" ends setpriv's own options.
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                        "--regid=" + std::to_string(user.gid), "--init-groups",
                                        "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}
