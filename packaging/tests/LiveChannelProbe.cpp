// Reads or clears a live log channel with the log viewer's own code, for the test of the
// installed packages (scripts/package-check.sh), where it runs as users of the workstation:
//   live_channel_probe read NAME    prints "entries N", then every entry oldest first, one a line
//   live_channel_probe clear NAME   empties the channel as the viewer's "Clear" does
// Exit status: 0 done, 3 no usable channel (none there, or not allowed), 2 wrong arguments.
#include <cstdio>
#include <string_view>

#include "Logging/LocalLog.h"
#include "Logging/SharedMemLog.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s read|clear CHANNEL\n", argv[0]);
        return 2;
    }
    const std::string_view command = argv[1];
    const std::string_view channel = argv[2];
    if (command == "clear") {
        return scentra::ClearLiveChannel(channel) ? 0 : 3;
    }
    if (command != "read") {
        std::fprintf(stderr, "usage: %s read|clear CHANNEL\n", argv[0]);
        return 2;
    }
    scentra::LocalLog log;
    if (!scentra::ReadLiveChannel(log, channel)) {
        std::printf("no channel %.*s\n", static_cast<int>(channel.size()), channel.data());
        return 3;
    }
    std::printf("entries %d\n", log.Count());
    for (int i = 0; i < log.Count(); ++i) {
        const std::string_view entry = log.EntryAt(i);
        std::printf("%.*s\n", static_cast<int>(entry.size()), entry.data());
    }
    return 0;
}
