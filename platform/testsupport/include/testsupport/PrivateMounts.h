#pragma once

#include <filesystem>
#include <string>

// Mounts of a process's own, for tests that need a real file system in a given state (full,
// read-only) under a folder of theirs without touching the machine's: the process moves into a
// private mount namespace (as root a plain one, else one inside a user namespace, where the
// kernel allows it) and mounts small tmpfs file systems there. Nothing it mounts is seen by
// anyone else, and all of it goes away with the process.
namespace testsupport {

// Moves the calling process into a mount namespace of its own. Call it while the process has one
// thread (at start-up, or in a child right after fork): other threads would stay outside. False,
// with the reason in *why, where the kernel or the user's rights do not allow it.
bool EnterPrivateMountNamespace(std::string* why);

// Mounts a tmpfs with `options` (such as "size=64k,mode=0755") over `folder`.
bool MountTmpfs(const std::filesystem::path& folder, const std::string& options, std::string* why);

// Makes the mount at `folder` read-only (a bind mount of it onto itself first when it is none).
bool MakeReadOnly(const std::filesystem::path& folder, std::string* why);

// Takes away what is mounted on `folder` (lazily, so nothing open there stops it).
bool Unmount(const std::filesystem::path& folder, std::string* why);

// Fills the file system that holds `filler` by writing that file until no byte more fits; true
// when the file system is then full (ENOSPC).
bool FillUp(const std::filesystem::path& filler);

}  // namespace testsupport
