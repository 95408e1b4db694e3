#include "platform/ObjectNames.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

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

std::string Prefix() {
    const char* prefix = std::getenv(kIpcPrefixEnvVar);
    if (prefix != nullptr && *prefix != '\0') {
        return prefix;
    }
    return "cs";
}

}  // namespace

bool IsGlobalName(std::string_view name) {
    return name.starts_with(kGlobalPrefix);
}

std::string PosixObjectName(std::string_view name, ObjectKind kind) {
    std::string result = "/";
    result += Prefix();
    if (IsGlobalName(name)) {
        result += ".g.";
        name.remove_prefix(kGlobalPrefix.size());
    } else {
        result += ".u" + std::to_string(::getuid()) + ".";
    }
    result += KindText(kind);
    result += '.';
    for (char c : name) {
        if (c == '/') {
            result += "%2F";
        } else if (c == '%') {
            result += "%25";
        } else {
            result += c;
        }
    }
    return result;
}

std::string ObjectFileName(std::string_view name, ObjectKind kind) {
    const std::string posixName = PosixObjectName(name, kind);
    return (kind == ObjectKind::Semaphore ? "sem." : "") + posixName.substr(1);
}

}  // namespace platform
