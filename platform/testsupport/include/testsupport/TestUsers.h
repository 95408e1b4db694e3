#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Real users of the machine for tests that need other users than the one running them: two
// members of a group of their own and one user outside it, made with groupadd and useradd (no
// home, no login) when the tests run as root, and removed again when the process ends. Their
// names start with "e1" and end with the test process's id, so test processes running side by
// side each have their own.
struct TestUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // primary group
};

struct TestUsers {
    std::string group;  // the members' group
    gid_t gid = 0;
    TestUser member;
    TestUser otherMember;
    TestUser outsider;

    // The users, made on first use; nullptr when they cannot be made (not root, no useradd), with
    // the reason in *why.
    static const TestUsers* Get(std::string* why);
};

// The command line that runs `argv` as `user`, with the user's groups.
std::vector<std::string> AsUser(const TestUser& user, std::vector<std::string> argv);
