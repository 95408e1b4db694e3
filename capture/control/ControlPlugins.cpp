/*
 * Finds, checks and loads the plug-in libraries of one folder and registers the control classes
 * they offer with CZelvar. LoadControlPlugins opens the folder and each "*.so" file by descriptor
 * and checks ownership and permissions on the opened descriptor. It loads each library through
 * that same descriptor and calls its entry point with a shared Collector, which gathers the
 * classes one file registers. Classes from all files are gathered first and registered only
 * afterwards, so a class id offered by two files can be dropped for both. A process-wide set of
 * device and inode pairs, guarded by a mutex, keeps a file from being loaded twice across calls.
 */
#include "control/ControlPlugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "control/CZelvar.h"
#include "control/ControlPlugin.h"
#include "platform/SystemError.h"

namespace zelvar {

namespace {

// The host's side of a plug-in's registration: collects what one file registers.
class Collector final : public ControlRegistrar {
public:
    // Only gathers the pair; nothing reaches CZelvar until LoadControlPlugins has compared all
    // files.
    void RegisterClass(std::string_view classId, ControlFactory factory) override {
        classes.emplace_back(std::string(classId), std::move(factory));
    }
    void Report(std::string_view caption, std::string_view text) override {
        platform::Report(caption, text);
    }
    std::vector<std::pair<std::string, ControlFactory>> classes;
};

// Plug-ins keep pointing at the registrar they were given (their reports), so it lives as long
// as the process.
Collector& ReportingRegistrar() {
    // Allocated and never deleted, so it also outlives the static destructors that run at exit
    // while plug-ins may still report through it.
    static Collector* registrar = new Collector;
    return *registrar;
}

struct Loaded {
    std::mutex lock;
    // Files are known by device and inode rather than by name, so a library reached under a second
    // name, or renamed between calls, is still skipped.
    std::set<std::pair<dev_t, ino_t>> files;
};

Loaded& LoadedFiles() {
    static Loaded loaded;
    return loaded;
}

// Owned by root or by this user, and writable by nobody else.
std::string TrustProblem(const struct stat& info) {
    // Example: a file owned by root with mode 0755 passes, while the same file with mode 0775
    // fails on the group write bit. An empty string means no problem.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return "owned by user " + std::to_string(info.st_uid) + ", neither root nor this user";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by others than its owner";
    }
    return {};
}

}  // namespace

PluginScan LoadControlPlugins(const std::filesystem::path& folder) {
    PluginScan scan;
    auto problem = [&scan](const std::string& file, const std::string& reason) {
        scan.problems.push_back({file, reason});
        platform::Report("Scanning control plug-in " + file, reason);
    };

    // O_NOFOLLOW makes the open fail when the last component of the folder path is a symbolic
    // link.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        problem(folder.string(),
                "cannot open the control folder: " + platform::SystemErrorText(errno));
        return scan;
    }
    struct stat dirInfo {};
    if (::fstat(dir, &dirInfo) != 0 || !TrustProblem(dirInfo).empty()) {
        problem(folder.string(), "the control folder is not used: " + TrustProblem(dirInfo));
        ::close(dir);
        return scan;
    }
    std::vector<std::string> names;
    // Listed through a duplicate descriptor because closedir closes the descriptor it was given,
    // while dir must stay open for the openat calls below.
    if (DIR* listing = ::fdopendir(::dup(dir))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            // The size test leaves out a file named just ".so".
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
                names.push_back(name);
            }
        }
        ::closedir(listing);
    }
    // Sorting fixes the load order, independent of the directory's own order. That order decides
    // which file's factory is kept and the order of scan.classes.
    std::sort(names.begin(), names.end());

    // class id -> the files that register it, and the factory of the first
    std::map<std::string, std::pair<std::vector<std::string>, ControlFactory>> found;
    // Class ids in the order they were first registered; the map alone would iterate them sorted
    // by id.
    std::vector<std::string> order;
    for (const std::string& name : names) {
        const std::string file = (folder / name).string();
        // Opened relative to the checked folder descriptor, so the folder cannot be exchanged
        // after its check. O_NONBLOCK keeps a FIFO from stalling the open.
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            problem(file, errno == ELOOP ? "is a symbolic link, which is not followed"
                                         : "cannot be opened: " + platform::SystemErrorText(errno));
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            problem(file, "is not a regular file");
            ::close(fd);
            continue;
        }
        if (const std::string why = TrustProblem(info); !why.empty()) {
            problem(file, "is not used: " + why);
            ::close(fd);
            continue;
        }
        {
            Loaded& loaded = LoadedFiles();
            std::lock_guard<std::mutex> guard(loaded.lock);
            // The file is recorded before it is loaded, so a later call skips it even when the
            // load below fails. A skipped file is neither reported nor listed in the scan.
            if (!loaded.files.insert({info.st_dev, info.st_ino}).second) {
                ::close(fd);
                continue;
            }
        }
        // Loaded through the descriptor that was checked, so the file cannot be swapped in
        // between. The loader knows a library by the name it was opened under: the descriptor
        // of a library that stays loaded stays open, so its number (and name) is never reused
        // for another file.
        const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
        // RTLD_NOW resolves every symbol now, so a missing one fails here rather than during a
        // later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
        // afterwards.
        void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto unload = [&handle, fd] {
            if (handle != nullptr) {
                ::dlclose(handle);
            }
            ::close(fd);
        };
        if (handle == nullptr) {
            ::close(fd);
            const char* why = ::dlerror();
            problem(file, std::string("cannot be loaded: ") + (why != nullptr ? why : "unknown"));
            continue;
        }
        auto entry =
            reinterpret_cast<ZelvarControlPluginEntryFn>(::dlsym(handle, kControlPluginEntry));
        if (entry == nullptr) {
            problem(file, std::string("has no entry point ") + kControlPluginEntry);
            unload();
            continue;
        }
        Collector& shared = ReportingRegistrar();
        // Cleared so that classes left from an earlier file cannot be credited to this one.
        shared.classes.clear();
        const int abi = entry(kControlPluginAbi, &shared);
        if (abi != kControlPluginAbi) {
            problem(file, "is built for control interface " + std::to_string(abi) + ", not " +
                              std::to_string(kControlPluginAbi));
            shared.classes.clear();
            unload();
            continue;
        }
        if (shared.classes.empty()) {
            problem(file, "registers no control");
            // Kept loaded: its report sink may point at the registrar already.
            continue;
        }
        scan.loaded.push_back(file);
        for (auto& [classId, factory] : shared.classes) {
            // operator[] creates an empty slot on first sight. Only that first file's factory is
            // kept; later files are just added to the slot's list.
            auto& slot = found[classId];
            if (slot.first.empty()) {
                order.push_back(classId);
                slot.second = std::move(factory);
            }
            slot.first.push_back(file);
        }
        shared.classes.clear();
    }
    ::close(dir);

    for (const std::string& classId : order) {
        auto& [files, factory] = found[classId];
        // Example: if a.so and b.so both register class X, X goes to neither of them, and each
        // file keeps its other classes.
        if (files.size() > 1) {
            std::string list;
            for (const std::string& f : files) {
                list += (list.empty() ? "" : ", ") + f;
            }
            problem(folder.string(), "the control class " + classId +
                                         " is registered by more than one plug-in (" + list +
                                         "); none of them is used");
            continue;
        }
        // A class that is already known, from an earlier call or registered elsewhere, takes
        // precedence over a plug-in's. The plug-in stays loaded and still counts in scan.loaded.
        if (CZelvar::IsClassRegistered(classId)) {
            problem(files.front(), "registers the control class " + classId +
                                       ", which is known already; it is not used");
            continue;
        }
        CZelvar::RegisterClass(classId, std::move(factory));
        scan.classes.push_back(classId);
    }
    return scan;
}

}  // namespace zelvar
