// The mail server's replies are outside input. A server thread on loopback answers each line the
// client sends with the next piece of the fuzzer's input; the pieces are separated by 0xFF, an
// empty piece closes the connection. The first byte chooses a Cc and an attachment.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "SmtpClient.h"

namespace {

// Creates the listening socket on the first call only and keeps it for every later input: the
// zeroed address asks the system for a free loopback port, read back once with getsockname. Any
// failure traps.
int Listener(std::uint16_t& port) {
    static int fd = -1;
    static std::uint16_t bound = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            __builtin_trap();
        }
        bound = ntohs(address.sin_port);
    }
    port = bound;
    return fd;
}

// Serves one connection: the first piece is sent as the greeting before anything is read, then
// each received line or message body gets the next piece. An empty piece, no pieces left, a failed
// send or the client closing ends it.
void Serve(int listener, std::vector<std::string> replies) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
        return;
    }
    std::string pending;
    bool inData = false;
    // MSG_NOSIGNAL turns a send to a closed client into a failure instead of SIGPIPE.
    auto send = [&](const std::string& reply) {
        return reply.empty() || ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(reply.size());
    };
    std::size_t next = 0;
    if (next < replies.size() && !replies[next].empty() && send(replies[next++])) {
        char buffer[4096];
        for (;;) {
            // Inside a message body the unit answered is everything up to the line holding a lone
            // dot, so the whole body gets one reply.
            const std::string marker = inData ? "\r\n.\r\n" : "\r\n";
            const std::size_t end = pending.find(marker);
            if (end == std::string::npos) {
                const ssize_t got = ::recv(conn, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                pending.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + marker.size());
            if (next >= replies.size() || replies[next].empty()) {
                break;
            }
            const std::string& reply = replies[next++];
            if (!send(reply)) {
                break;
            }
            // A body follows only a DATA line answered with 1, 2 or 3 as first digit, and the line
            // after a body is always a command again: DATA answered "354 go" waits for the body,
            // while DATA answered "554 no" goes on reading commands.
            inData = !inData && line == "DATA" && reply[0] >= '1' && reply[0] <= '3';
        }
    }
    ::close(conn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // data[0] holds the options, so an empty input does nothing.
    if (size == 0) {
        return 0;
    }
    // The attachment, removed again when the fuzzer ends.
    struct TempFile {
        TempFile() {
            char pattern[] = "/tmp/smtpfuzzXXXXXX";
            const int fd = ::mkstemp(pattern);
            const std::string text = "12:00 1 one\n.two\n";
            if (fd < 0 ||
                ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                __builtin_trap();
            }
            ::close(fd);
            path = pattern;
        }
        ~TempFile() { ::unlink(path.c_str()); }
        std::string path;
    };
    static const TempFile file;
    const std::string& attachment = file.path;
    const std::uint8_t options = data[0];
    // Pieces start at data[1] and each 0xFF opens a new one. For "220 x", 0xFF, 0xFF the pieces
    // are "220 x", "" and "": the greeting goes out and the client's first line closes the
    // connection.
    std::vector<std::string> replies(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) {
            replies.emplace_back();
        } else {
            replies.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::uint16_t port = 0;
    const int listener = Listener(port);
    // The thread gets its own copy of the pieces and runs while the client talks to it.
    std::thread server(Serve, listener, replies);

    scentra::CSmtpClient client;
    client.SetTimeout(std::chrono::milliseconds(20));
    if (client.ConnectToServer("127.0.0.1", port)) {
        client.SetTo("to@example.com");
        client.SetFrom("from@example.com");
        client.SetSubject("fuzz");
        client.SetBody("body\n.\n");
        if (options & 1) {
            client.SetCc("cc@example.com");
        }
        client.SetAttachment(options & 2 ? attachment : "");
        const bool sent = client.SendMail();
        const std::string reply = client.GetLastReply();
        // The reply the client keeps may never exceed its reply buffer, whatever the server sent.
        if (reply.size() > scentra::CSmtpClient::kReplyBufferSize) {
            __builtin_trap();
        }
        if (sent && (reply.empty() || reply[0] < '1' || reply[0] > '3')) {
            __builtin_trap();  // success rests on an accepted reply
        }
    }
    // Closing first ends the server's recv, so join does not wait on the connection.
    client.Close();
    server.join();
    return 0;
}
