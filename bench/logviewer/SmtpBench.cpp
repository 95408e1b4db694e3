// Sends one message with the given file attached to a server, the way the send-log dialog does.
// Prints the time from connecting to the server's answer to the message.
#include <chrono>
#include <cstdio>
#include <string>

#include "SmtpClient.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HOST PORT FILE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    scentra::CSmtpClient client;
    if (!client.ConnectToServer(argv[1], static_cast<std::uint16_t>(std::stoi(argv[2])))) {
        std::fprintf(stderr, "connect failed: %s\n", client.GetLastReply().c_str());
        return 1;
    }
    client.SetTo("support@maker.com");
    client.SetFrom("me@bank.com");
    client.SetSubject("Acme: scanner log");
    client.SetBody("The log is attached.");
    client.SetAttachment(argv[3]);
    const bool sent = client.SendMail();
    client.Close();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!sent) {
        std::fprintf(stderr, "send failed: %s\n", client.GetLastReply().c_str());
        return 1;
    }
    std::printf("ms=%.1f\n", ms);
    return 0;
}
