/*
 * Builds the file names and POSIX names for named shared-memory, semaphore, mutex and segment
 * objects. Each name is escaped so that it forms a single file name. A leading global prefix is
 * stripped first: own-object names mark it with "g.", while group-object names drop it without a
 * mark. The prefix comes from a test setting, or "cs" if none is set.
 */
#include "platform/ObjectNames.h"

#include <unistd.h>

#include <cstdlib>

#include "TestSettings.h"
#include "platform/ObjectAccess.h"

namespace platform {

namespace {

// "obj" is returned only for a value outside the four listed kinds.
std::string_view KindText(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::SharedMemory:
            return "shm";
        case ObjectKind::Semaphore:
            return "sem";
        case ObjectKind::Mutex:
            return "mtx";
        case ObjectKind::Segment:
            return "seg";
    }
    return "obj";
}

// A name as one file name: no '/', and '%' kept apart from what stands for '/'.
void AppendEscaped(std::string& out, std::string_view name) {
    // For example, "a/b%c" becomes "a%2Fb%25c".
    for (char c : name) {
        if (c == '/') {
            out += "%2F";
        } else if (c == '%') {
            out += "%25";
        } else {
            out += c;
        }
    }
}

std::string_view WithoutGlobal(std::string_view name) {
    if (IsGlobalName(name)) {
        name.remove_prefix(kGlobalPrefix.size());
    }
    return name;
}

}  // namespace

bool IsGlobalName(std::string_view name) {
    return name.starts_with(kGlobalPrefix);
}

std::string ObjectNamePrefix() {
    // The test setting, when set, replaces the default prefix.
    if (const char* prefix = detail::TestSetting(kIpcPrefixEnvVar)) {
        return prefix;
    }
    return "cs";
}

std::string GroupFolderName(std::string_view group) {
    std::string result = ObjectNamePrefix() + ".";
    AppendEscaped(result, group);
    return result;
}

std::string GroupObjectFileName(std::string_view name, ObjectKind kind) {
    std::string result(KindText(kind));
    result += '.';
    AppendEscaped(result, WithoutGlobal(name));
    return result;
}

std::string OwnObjectFileName(std::string_view name, ObjectKind kind) {
    // For example, uid 1000 and a global semaphore name "x" give "sem.cs.u1000.g.sem.x".
    std::string result = kind == ObjectKind::Semaphore ? "sem." : "";
    result += ObjectNamePrefix() + ".u" + std::to_string(::getuid()) + ".";
    if (IsGlobalName(name)) {
        result += "g.";
    }
    result += KindText(kind);
    result += '.';
    AppendEscaped(result, WithoutGlobal(name));
    return result;
}

std::string ObjectFileName(std::string_view name, ObjectKind kind) {
    return ObjectPlace(name, kind, SharingFor(name)).RelativePath();
}

std::string PosixObjectName(std::string_view name, ObjectKind kind) {
    // The leading '/' is added to the relative path that ObjectFileName returns.
    return "/" + ObjectFileName(name, kind);
}

}  // namespace platform
