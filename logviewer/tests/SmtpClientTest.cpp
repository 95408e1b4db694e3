/*
 * Tests CSmtpClient against loopback SMTP servers that smtp_servers.py runs in a separate process.
 * Server starts that script and takes the port from the first line it prints. Recorder runs the
 * script's "record" mode, which answers with scripted replies and saves every byte the client
 * sent. Each test connects, fills the message through the Smtp fixture, sends, closes, and then
 * compares the exact bytes received, the last reply and the connection state. The cases cover a
 * refusal at each step, a name lookup that hangs, split replies, line breaks in header fields, a
 * missing attachment, a server that stops reading, and a real aiosmtpd server whose stored files
 * are checked.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "SmtpClient.h"
#include "testsupport/FileBytes.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"

using namespace scentra;
using namespace std::chrono_literals;

namespace {

// One of the loopback servers of smtp_servers.py, in a process of its own.
class Server {
public:
    // The arguments come in by value, and the interpreter and the script named by
    // SCENTRA_SMTP_SERVERS are put in front of them.
    explicit Server(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", SCENTRA_SMTP_SERVERS});
        process_ = std::make_unique<PeerProcess>(args);
        // If the first line does not start with "port ", port_ stays 0, and
        // AiosmtpdAcceptsTheMessage checks for exactly that.
        const std::string line = process_->ReadLine(20000);
        if (line.rfind("port ", 0) == 0) {
            // substr(5) skips "port ", so "port 40123" gives 40123; std::stoi throws if no digits
            // follow.
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        }
    }
    std::uint16_t Port() const { return port_; }
    PeerProcess& Process() { return *process_; }

private:
    std::unique_ptr<PeerProcess> process_;
    std::uint16_t port_ = 0;
};

// The recording server: every byte the client sent, once the connection is over.
class Recorder {
public:
    Recorder(const TempFolder& folder, const std::vector<std::string>& replies)
        : out_(folder.Path() / "received.bin"), server_([&] {
              // The arguments are "record", the output path, and then one rule per reply, such as
              // "mail=550 no such sender".
              std::vector<std::string> args{"record", out_.string()};
              args.insert(args.end(), replies.begin(), replies.end());
              return args;
          }()) {}
    std::uint16_t Port() const { return server_.Port(); }
    void Tell(const std::string& line) { server_.Process().WriteLine(line); }
    // This blocks until the recorder prints "done", which it does only once the connection is
    // over, so call it after Close or after a failed send has closed the client.
    std::string Received() {
        EXPECT_EQ(server_.Process().ReadLine(20000), "done");
        return FileBytes(out_);
    }

private:
    // out_ is declared before server_, so it is already set when server_'s initializer lambda
    // reads out_.string().
    std::filesystem::path out_;
    Server server_;
};

// Every recorded session starts with these commands; the HELO argument is the client's local
// address in brackets.
constexpr const char* kHead =
    "HELO [127.0.0.1]\r\n"
    "MAIL FROM: <me@bank.com>\r\n"
    "RCPT TO: <support@maker.com>\r\n";

class Smtp : public ::testing::Test {
protected:
    void Fill(CSmtpClient& client) {
        client.SetTo("support@maker.com");
        client.SetFrom("me@bank.com");
        client.SetSubject("Acme: scanner log");
        client.SetBody("Please look.");
    }
    std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
        const auto path = folder_.Path() / name;
        // A binary stream writes the bytes as given, so "\r\n" and bare "\n" in the test data
        // reach the file unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TempFolder folder_;
};

TEST_F(Smtp, PlainMessageGoesOutExactly) {
    // QUIT goes unanswered, so the reply to the message cannot share a read with it.
    Recorder server(folder_, {"quit=silent"});
    CSmtpClient client;
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1", server.Port()));
    EXPECT_EQ(client.GetLastReply(), "220 recorder ready\r\n");
    Fill(client);
    ASSERT_TRUE(client.SendMail());
    // The one reply read after QUIT answers the message itself.
    EXPECT_EQ(client.GetLastReply(), "250 message accepted\r\n");
    // This is the same address that appears in brackets in the recorded HELO line.
    EXPECT_EQ(client.LocalAddress(), "127.0.0.1");
    // Closing first lets the recorder see the end of the connection and report "done".
    client.Close();
    EXPECT_EQ(server.Received(),
              std::string(kHead) +
                  "DATA\r\n"
                  "To:  <support@maker.com>\r\n"
                  "From:  <me@bank.com>\r\n"
                  "Subject: Acme: scanner log\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"MyBoundaryString\"\r\n"
                  "\r\n"
                  "--MyBoundaryString\r\n"
                  "Content-type: text/plain; charset=us-ascii\r\n"
                  "\r\n"
                  "Please look.\r\n"
                  "--MyBoundaryString--\r\n"
                  ".\r\n"
                  "QUIT\r\n");
}

// Bare "\n" becomes "\r\n", and a line starting with '.' gets a second dot. A body or file ending
// in a newline gives one empty line before the boundary. The 2000-character line is cut into 1022
// + 978 characters, so each piece with its CRLF fits in 1024 bytes.
TEST_F(Smtp, CcBodyLinesAndAttachmentFollowTheLineRules) {
    const std::string longLine(2000, 'L');
    const auto log = WriteFile(
        "Zelvar.log", "12:00 1 first\r\n.hidden\n" + longLine + "\n\nlast without newline");
    Recorder server(folder_, {});
    CSmtpClient client;
    // This uses "localhost" instead of a literal address, so name resolution is part of the
    // connect.
    ASSERT_TRUE(client.ConnectToServer("localhost", server.Port()));
    Fill(client);
    client.SetCc("boss@bank.com");
    client.SetBody("line one\r\n.\nline three\n");
    client.SetAttachment(log.string());
    // Only the file name of the full path is used, here and in the Content-description and
    // filename headers.
    EXPECT_EQ(client.AttachmentName(), "Zelvar.log");
    ASSERT_TRUE(client.SendMail());
    client.Close();
    EXPECT_EQ(server.Received(),
              std::string(kHead) +
                  "RCPT TO: <boss@bank.com>\r\n"
                  "DATA\r\n"
                  "To:  <support@maker.com>\r\n"
                  "From:  <me@bank.com>\r\n"
                  "Cc:  <boss@bank.com>\r\n"
                  "Subject: Acme: scanner log\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"MyBoundaryString\"\r\n"
                  "\r\n"
                  "--MyBoundaryString\r\n"
                  "Content-type: text/plain; charset=us-ascii\r\n"
                  "\r\n"
                  "line one\r\n"
                  "..\r\n"
                  "line three\r\n"
                  "\r\n"
                  "--MyBoundaryString\r\n"
                  "Content-type: application/octet-stream;\r\n"
                  "Content-Transfer-Encoding: 7bit\r\n"
                  "Content-description: TextFile Zelvar.log\r\n"
                  "Content-Disposition: attachment; filename=\"Zelvar.log\"\r\n"
                  "\r\n"
                  "12:00 1 first\r\n"
                  "..hidden\r\n" +
                  std::string(1022, 'L') + "\r\n" + std::string(978, 'L') +
                  "\r\n"
                  "\r\n"
                  "last without newline\r\n"
                  "--MyBoundaryString--\r\n"
                  ".\r\n"
                  "QUIT\r\n");
}

// lastReply is what GetLastReply must return after the failure, and lastLineSent must match the
// end of the recorded bytes.
struct RefusalCase {
    const char* what;
    std::vector<std::string> replies;
    bool withCc;
    std::string lastReply;
    std::string lastLineSent;  // what the client sent last before it gave up
};

// gtest prints the case's short name instead of dumping the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.what;
}

class SmtpRefusal : public Smtp, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SmtpRefusal, EndsTheAttemptWithThatReply) {
    const RefusalCase& c = GetParam();
    Recorder server(folder_, c.replies);
    CSmtpClient client;
    // The short timeout keeps the "silent" cases from waiting long.
    client.SetTimeout(300ms);
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1", server.Port()));
    Fill(client);
    if (c.withCc) {
        client.SetCc("boss@bank.com");
    }
    EXPECT_FALSE(client.SendMail());
    EXPECT_FALSE(client.IsConnected());  // closed on every failure
    EXPECT_EQ(client.GetLastReply(), c.lastReply);
    const std::string received = server.Received();
    // The ASSERT keeps substr inside the string when the recorder got fewer bytes than expected.
    ASSERT_GE(received.size(), c.lastLineSent.size());
    EXPECT_EQ(received.substr(received.size() - c.lastLineSent.size()), c.lastLineSent);
}

// Each rule reads "step=reply"; rcpt2 is the second RCPT (the Cc), and eod is the reply to the
// end-of-data line. In the eod case, QUIT is still sent but goes unanswered, so 552 stays the last
// reply.
INSTANTIATE_TEST_SUITE_P(
    Steps, SmtpRefusal,
    ::testing::Values(
        RefusalCase{"HELO refused",
                    {"helo=501 bad name"},
                    false,
                    "501 bad name\r\n",
                    "HELO [127.0.0.1]\r\n"},
        RefusalCase{"MAIL refused",
                    {"mail=550 no such sender"},
                    false,
                    "550 no such sender\r\n",
                    "MAIL FROM: <me@bank.com>\r\n"},
        RefusalCase{"RCPT refused",
                    {"rcpt=450 mailbox busy"},
                    true,
                    "450 mailbox busy\r\n",
                    "RCPT TO: <support@maker.com>\r\n"},
        RefusalCase{"Cc refused",
                    {"rcpt2=550 unknown"},
                    true,
                    "550 unknown\r\n",
                    "RCPT TO: <boss@bank.com>\r\n"},
        RefusalCase{"DATA refused", {"data=554 no thanks"}, false, "554 no thanks\r\n", "DATA\r\n"},
        RefusalCase{"message refused after its end",
                    {"eod=552 too big", "quit=silent"},
                    false,
                    "552 too big\r\n",
                    ".\r\nQUIT\r\n"},
        // a receive that gets no bytes empties the reply buffer
        RefusalCase{"connection closed instead of a reply",
                    {"mail=close"},
                    false,
                    "",
                    "MAIL FROM: <me@bank.com>\r\n"},
        // a receive that fails (here: times out) keeps the reply before it
        RefusalCase{"server stops answering",
                    {"rcpt=silent"},
                    false,
                    "250 sender ok\r\n",
                    "RCPT TO: <support@maker.com>\r\n"}));

// A refused greeting fails ConnectToServer, and nothing is sent, because HELO is only written by
// SendMail.
TEST_F(Smtp, RefusedGreetingFailsTheConnection) {
    Recorder server(folder_, {"greeting=554 not today"});
    CSmtpClient client;
    EXPECT_FALSE(client.ConnectToServer("127.0.0.1", server.Port()));
    EXPECT_EQ(client.GetLastReply(), "554 not today\r\n");
    client.Close();
    EXPECT_EQ(server.Received(), "");
}

TEST_F(Smtp, UnreachableServerFailsTheConnection) {
    CSmtpClient client;
    // The .invalid top-level domain is reserved and never resolves.
    EXPECT_FALSE(client.ConnectToServer("no-such-host.invalid", 25));
    // A port nobody listens on: bind one, and close it again.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding with port 0 from the zeroed struct lets the kernel pick a free port, and getsockname
    // reads which one it picked.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    // Once the probe socket is closed, nothing listens on that port, so the connect is refused.
    EXPECT_FALSE(client.ConnectToServer("127.0.0.1", ntohs(address.sin_port)));
    EXPECT_FALSE(client.IsConnected());
}

// The server's name lookup waits no longer than any other step. This lookup answers only when
// the test lets it (or after 20 s by itself, so a client that waited would connect, and fail the
// test, rather than hang it).
TEST_F(Smtp, NameLookupThatDoesNotAnswerFailsTheConnection) {
    // The lambda holds the gate through shared_ptr copies, so the gate lives as long as any copy
    // of the lookup does.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // The address is in network byte order, the same form sin_addr.s_addr uses.
    const std::vector<std::uint32_t> loopback{htonl(INADDR_LOOPBACK)};
    Recorder server(folder_, {});
    CSmtpClient client;
    client.SetTimeout(300ms);
    // The count is captured by reference so the test can check how many lookups ran; it is read
    // and written only under gate->mutex.
    int asked = 0;
    client.SetHostLookup([gate, loopback, &asked](const std::string& host) {
        std::unique_lock<std::mutex> hold(gate->mutex);
        ++asked;
        // The lookup returns when the test opens the gate, or after 20 s by itself.
        gate->opened.wait_for(hold, 20s, [&] { return gate->open; });
        // Only the expected name resolves, to loopback; any other name gets an empty list.
        return host == "mail.example.test" ? loopback : std::vector<std::uint32_t>{};
    });
    // With a 300 ms timeout, the connect must give up while the lookup is still blocked.
    EXPECT_FALSE(client.ConnectToServer("mail.example.test", server.Port()));
    EXPECT_FALSE(client.IsConnected());
    {
        const std::lock_guard<std::mutex> hold(gate->mutex);
        gate->open = true;
        // Exactly one lookup ran during the failed connect.
        EXPECT_EQ(asked, 1);
    }
    // The notify comes after the lock is released, so the woken lookup can take the mutex at once.
    gate->opened.notify_all();
    // A lookup that answers in time is used: the same name now reaches the server.
    ASSERT_TRUE(client.ConnectToServer("mail.example.test", server.Port()));
    // rfind(..., 0) == 0 means the reply starts with "220".
    EXPECT_EQ(client.GetLastReply().rfind("220", 0), 0u) << client.GetLastReply();
    client.Close();
    server.Received();
}

TEST_F(Smtp, ReplySplitOverTwoReadsLeavesTheRestForTheNextReply) {
    // The "split:" rule sends the greeting as the two lines separated by '|', in separate writes.
    Recorder server(folder_, {"greeting=split:220-first part|220 second part"});
    CSmtpClient client;
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1", server.Port()));
    // Only the first part was read; the second part is left for the next reply.
    EXPECT_EQ(client.GetLastReply(), "220-first part\r\n");
    Fill(client);
    // Every reply after it is read one step late, and the last read is the DATA go-ahead.
    EXPECT_TRUE(client.SendMail());
    // Because every reply lags one step, the last reply the client reads starts with the DATA
    // go-ahead instead of the answer to the message.
    EXPECT_EQ(client.GetLastReply().rfind("354 go ahead\r\n", 0), 0u) << client.GetLastReply();
    client.Close();
    server.Received();
}

TEST_F(Smtp, LineBreakInAHeaderFieldIsRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        void (*spoil)(CSmtpClient&);
    };
    // Lambdas without captures convert to the plain function pointer in Case. Each case puts CR,
    // LF or both into one field, which could start a new command or header.
    const Case cases[] = {
        {"to", [](CSmtpClient& c) { c.SetTo("a@b.com>\r\nRCPT TO: <evil@x.com"); }},
        {"from", [](CSmtpClient& c) { c.SetFrom("a@b.com\nBcc: evil@x.com"); }},
        {"cc", [](CSmtpClient& c) { c.SetCc("a@b.com\r"); }},
        {"subject", [](CSmtpClient& c) { c.SetSubject("hi\r\nBcc: evil@x.com"); }},
        {"attachment name", [](CSmtpClient& c) { c.SetAttachment("/tmp/a\nb.log"); }},
    };
    for (const Case& c : cases) {
        // Each case gets its own recorder and client, so one refusal cannot affect the next.
        Recorder server(folder_, {});
        CSmtpClient client;
        ASSERT_TRUE(client.ConnectToServer("127.0.0.1", server.Port()));
        Fill(client);
        c.spoil(client);
        EXPECT_FALSE(client.SendMail()) << c.what;
        EXPECT_FALSE(client.IsConnected());
        // The last reply holds the client's own error text, not a server reply.
        EXPECT_NE(client.GetLastReply().find("line break"), std::string::npos) << c.what;
        // Nothing at all reaches the server, not even HELO.
        EXPECT_EQ(server.Received(), "") << c.what;
    }
}

TEST_F(Smtp, MissingAttachmentAbortsWithoutEndOfData) {
    Recorder server(folder_, {});
    CSmtpClient client;
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1", server.Port()));
    Fill(client);
    client.SetAttachment((folder_.Path() / "gone.log").string());
    EXPECT_FALSE(client.SendMail());
    // The client stopped after the server's go-ahead, so 354 is the last reply it read.
    EXPECT_EQ(client.GetLastReply(), "354 go ahead\r\n");
    const std::string received = server.Received();
    const std::string tail = "Content-Disposition: attachment; filename=\"gone.log\"\r\n\r\n";
    ASSERT_GE(received.size(), tail.size());
    // The recording ends right after the attachment headers: no content, no closing boundary, and
    // no end-of-data line.
    EXPECT_EQ(received.substr(received.size() - tail.size()), tail);
}

// A server that stops reading in the middle of a large message must not freeze the client.
TEST_F(Smtp, ServerThatStopsReadingTimesOut) {
    std::string big;
    // That is 400000 lines of 63 bytes each, 25,200,000 bytes in all, far more than the socket
    // buffers can hold.
    for (int i = 0; i < 400000; ++i) {
        big += "12:00:00.000 2 a line of the log that fills the socket buffers\n";
    }
    const auto log = WriteFile("big.log", big);
    // With "data=noread", the server stops reading after its DATA reply, so the client's writes
    // stall until its timeout.
    Recorder server(folder_, {"data=noread"});
    CSmtpClient client;
    client.SetTimeout(300ms);
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1", server.Port()));
    Fill(client);
    client.SetAttachment(log.string());
    EXPECT_FALSE(client.SendMail());
    EXPECT_EQ(client.GetLastReply(), "354 go ahead\r\n");
    EXPECT_FALSE(client.IsConnected());
    // "go" tells the recorder to carry on, so it can finish and print "done" for Received.
    server.Tell("go");
    server.Received();
}

TEST_F(Smtp, AiosmtpdAcceptsTheMessage) {
    const auto store = folder_.Path() / "store";
    std::filesystem::create_directory(store);
    // This runs the script's aiosmtpd mode, which stores each message as numbered files in store.
    Server server({"aiosmtpd", store.string()});
    // A port of 0 means the script never printed its port line.
    ASSERT_NE(server.Port(), 0);
    const auto log = WriteFile("IQA.log", "12:00 2 .dot first\r\n12:00 3 plain\r\n");
    CSmtpClient client;
    ASSERT_TRUE(client.ConnectToServer("127.0.0.1", server.Port()));
    EXPECT_EQ(client.GetLastReply().substr(0, 4), "220 ");
    Fill(client);
    client.SetCc("boss@bank.com");
    client.SetAttachment(log.string());
    ASSERT_TRUE(client.SendMail()) << client.GetLastReply();
    EXPECT_EQ(client.GetLastReply().substr(0, 4), "250 ");
    client.Close();
    server.Process().WriteLine("stop");
    // The test requires Wait not to return -1 before it reads the stored files.
    ASSERT_NE(server.Process().Wait(20000), -1);

    EXPECT_EQ(FileBytes(store / "1.from"), "me@bank.com");
    // The recipients are stored one per line, in RCPT order: To first, then Cc.
    EXPECT_EQ(FileBytes(store / "1.to"), "support@maker.com\nboss@bank.com");
    // The server took the extra dot off again: the message is what the client composed.
    EXPECT_EQ(FileBytes(store / "1.data"),
              "To:  <support@maker.com>\r\n"
              "From:  <me@bank.com>\r\n"
              "Cc:  <boss@bank.com>\r\n"
              "Subject: Acme: scanner log\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"MyBoundaryString\"\r\n"
              "\r\n"
              "--MyBoundaryString\r\n"
              "Content-type: text/plain; charset=us-ascii\r\n"
              "\r\n"
              "Please look.\r\n"
              "--MyBoundaryString\r\n"
              "Content-type: application/octet-stream;\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "Content-description: TextFile IQA.log\r\n"
              "Content-Disposition: attachment; filename=\"IQA.log\"\r\n"
              "\r\n"
              "12:00 2 .dot first\r\n"
              "12:00 3 plain\r\n"
              "--MyBoundaryString--\r\n");
}

TEST(IsValidAddress, OnlyTheAtAndTheDotNearTheEndCount) {
    struct Case {
        const char* address;
        bool valid;
    };
    for (const Case& c :
         {Case{"me@bank.com", true}, Case{"me@bank.de", true}, Case{"me@bank.info", false},
          Case{"me@bankcom", false}, Case{"me.bank.com", false}, Case{"", false},
          Case{"@a.b", true}, Case{"@.ab", true}, Case{"a.b", false}, Case{"x.y@com", false},
          Case{"@ab.", true}}) {
        EXPECT_EQ(IsValidAddress(c.address), c.valid) << c.address;
    }
}

}  // namespace
