#pragma once

#include <QAbstractItemModelTester>
#include <QDialog>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CLogViewerDlg.h"
#include "ModalHost.h"
#include "testsupport/FileBytes.h"
#include "testsupport/PeerProcess.h"
#include "testsupport/TempFolder.h"

namespace scentra::test {

// A private all-users data folder for one test (CHECKSUITE_APPDATA points at it while it lives)
// with the control's Corvellan/Logging folder in it, and a private namespace of shared objects.
class ViewerFolder {
public:
    ViewerFolder();
    ~ViewerFolder();
    ViewerFolder(const ViewerFolder&) = delete;
    ViewerFolder& operator=(const ViewerFolder&) = delete;

    const std::filesystem::path& Root() const { return folder_.Path(); }
    std::filesystem::path Logging() const;
    // Writes a log file (LF line ends) into Corvellan/Logging, or to `name` when it has a folder.
    std::filesystem::path WriteLog(const std::string& name,
                                   const std::vector<std::string>& lines) const;
    void WritePreferences(const std::string& ini) const;
    std::string Preference(const std::string& section, const std::string& key) const;

private:
    TempFolder folder_;
};

// "HH:MM:SS.mmm <source> <description>" with a timestamp made from the sequence number.
std::string Entry(int seq, int source, const std::string& description);
// `count` entries, sources cycling 1, 2, 3; descriptions "entry <seq>".
std::vector<std::string> Entries(int count);

// Answers everything modal at once and records it.
class ScriptedHost : public ModalHost {
public:
    using DialogHandler = std::function<int(QDialog&)>;
    struct Box {
        QString text;
        QString caption;
        MessageIcon icon;
        MessageButtons buttons;
    };

    int Exec(QDialog& dialog) override;
    MessageAnswer Message(QWidget* parent, const QString& text, const QString& caption,
                          MessageIcon icon, MessageButtons buttons) override;
    std::optional<QString> ChooseFile(QWidget* parent, bool open, const QString& filter,
                                      const QString& defaultSuffix,
                                      const QString& initialPath) override;

    // Dialogs are handed to these in turn; without one left, the splash is accepted and every
    // other dialog cancelled.
    std::deque<DialogHandler> dialogs;
    std::vector<QString> dialogTitles;
    std::vector<Box> boxes;
    std::deque<MessageAnswer> answers;  // Yes/No boxes; No when none is left
    std::function<void(const Box&)> onBox;
    // File dialogs: each answer in turn (nothing = cancel); what they were shown.
    std::deque<std::optional<QString>> files;
    std::vector<QString> fileFilters;
    std::vector<QString> fileInitialPaths;
    std::function<void()> onFileDialog;
};

// A main window started as the program starts it (splash answered), shown, with the model under
// QAbstractItemModelTester for its whole life, and left idle.
struct Viewer {
    std::unique_ptr<CLogViewerDlg> window;
    std::unique_ptr<QAbstractItemModelTester> tester;
    LogViewerLogic& Logic() { return window->Logic(); }
};
Viewer StartViewer(ScriptedHost& host, ViewerOptions options = {});

// Waits (running the event loop) until the window is no longer busy.
bool WaitNotBusy(CLogViewerDlg& window, int timeoutMs = 60000);

// Grid contents as shown, rows from 1.
QString CellText(CLogViewerDlg& window, int row, int column);
std::vector<QString> ShownDescriptions(CLogViewerDlg& window);  // rows not hidden, in order
bool RowHidden(CLogViewerDlg& window, int row);
int TopRow(CLogViewerDlg& window);  // first row in view, from 1
bool Enabled(CLogViewerDlg& window, int id);

// The live-channel writer process (the scanning control's side).
class LiveWriter {
public:
    LiveWriter(const std::string& channel, int capacity = 200, int slotSize = 100);
    bool Open() const { return open_; }
    bool Append(const std::string& text);
    int Count();
    ~LiveWriter();

private:
    std::unique_ptr<PeerProcess> process_;
    bool open_ = false;
};

// An SMTP server on loopback (smtp_servers.py): "aiosmtpd" storing messages in a folder, or the
// recording server with some replies changed ("rcpt=550 no such user").
class SmtpServer {
public:
    explicit SmtpServer(const std::vector<std::string>& arguments);
    ~SmtpServer();
    std::uint16_t Port() const { return port_; }

private:
    std::unique_ptr<PeerProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace scentra::test
