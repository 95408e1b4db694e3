// The other process of the cross-process tests: loads the simulated build of the library on
// request and runs one command per input line, answering with one line.
//   load | unload | open | close | isopen | length | timeout N
//   write TEXT | writebg TEXT | read N POLLS | hold NAME | release | try NAME MS | hold-at PATH
//   | daemon | exit
// "writebg" writes on a thread of its own and answers "started" at once.
// "daemon" starts a service as daemon(3) does: the process forks and ends at once (without
// unloading anything); the child, in a session of its own, answers "daemon PID" and goes on.
// "try" waits up to MS ms for a named mutex and lets it go again at once: acquired, abandoned,
// timeout or failed.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "DravikApi.h"
#include "platform/NamedMutex.h"
#include "platform/ObjectAccess.h"

int main() {
    DravikApi api;
    platform::NamedMutex held;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer = "?";
        if (command == "load") {
            answer = api.Load(DRAVIK_SIM_LIBRARY) ? "ok" : "failed";
        } else if (command == "unload") {
            answer = api.Unload(DRAVIK_SIM_LIBRARY) ? "ok" : "still loaded";
        } else if (command == "open") {
            answer = std::to_string(api.OpenDirectIO());
        } else if (command == "close") {
            answer = std::to_string(api.CloseDirectIO());
        } else if (command == "isopen") {
            answer = std::to_string(api.IsPortOpen());
        } else if (command == "length") {
            answer = std::to_string(api.GetReadLength());
        } else if (command == "timeout") {
            unsigned value = 0;
            words >> value;
            answer = std::to_string(api.SetConnectTimeOut(value));
        } else if (command == "write") {
            std::string text;
            words >> text;
            answer =
                std::to_string(api.DirectWrite(static_cast<uint32_t>(text.size()), text.data()));
        } else if (command == "writebg") {
            std::string text;
            words >> text;
            std::thread([write = api.DirectWrite, text] {
                write(static_cast<uint32_t>(text.size()), text.data());
            }).detach();
            answer = "started";
        } else if (command == "read") {
            uint32_t wanted = 0;
            uint32_t polls = 0;
            words >> wanted >> polls;
            std::string buffer(wanted, '\0');
            uint32_t delivered = 0;
            const int32_t rc = api.DirectRead(wanted, buffer.data(), &delivered, polls);
            answer = std::to_string(rc) + " " + buffer.substr(0, rc == 0 ? delivered : 0);
        } else if (command == "hold") {
            std::string name;
            words >> name;
            const bool ok =
                held.Open(name) && held.Lock() == platform::NamedMutex::LockResult::Acquired;
            answer = ok ? "held" : "failed";
        } else if (command == "try") {
            std::string name;
            long ms = 0;
            words >> name >> ms;
            platform::NamedMutex mutex;
            answer = "failed";
            if (mutex.Open(name)) {
                switch (mutex.Lock(std::chrono::milliseconds(ms))) {
                    case platform::NamedMutex::LockResult::Acquired:
                        answer = "acquired";
                        mutex.Unlock();
                        break;
                    case platform::NamedMutex::LockResult::Abandoned:
                        answer = "abandoned";
                        mutex.Unlock();
                        break;
                    case platform::NamedMutex::LockResult::TimedOut:
                        answer = "timeout";
                        break;
                    case platform::NamedMutex::LockResult::Failed:
                        break;
                }
            }
        } else if (command == "daemon") {
            std::cout.flush();
            const pid_t child = ::fork();
            if (child > 0) {
                ::_exit(0);
            }
            answer = "failed";
            if (child == 0) {
                ::setsid();
                answer = "daemon " + std::to_string(::getpid());
            }
        } else if (command == "hold-at") {
            // Has the object file at PATH open as one of its users would, unchecked: a running
            // process that still uses an object (an earlier build's, another program's).
            std::string path;
            words >> path;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = platform::kPresenceByte;
            lock.l_len = 1;
            answer = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? "holding" : "failed";
        } else if (command == "release") {
            answer = held.Unlock() ? "released" : "failed";
        } else if (command == "exit") {
            std::cout << "bye" << std::endl;
            return 0;
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
