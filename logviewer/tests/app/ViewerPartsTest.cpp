// The viewer's toolkit-free pieces: the fill's entry scan, the search test, the find history,
// the sliced file load, the preferences form and the private folder of Send Log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FindHistory.h"
#include "GridRows.h"
#include "JobRunner.h"
#include "LogFileLoader.h"
#include "LogViewerView.h"
#include "Logging/LogFile.h"
#include "PreferenceWrites.h"
#include "PreferencesForm.h"
#include "PrivateTempFolder.h"
#include "SearchMatch.h"
#include "ViewerIds.h"
#include "testsupport/TempFolder.h"

using namespace scentra;

namespace {

std::vector<std::string> Entries(const LocalLog& log) {
    std::vector<std::string> out;
    for (int i = 0; i < log.Count(); ++i) {
        out.emplace_back(log.EntryAt(i));
    }
    return out;
}

TEST(EntryHead, AgreesWithTheFieldSplit) {
    const std::string longTimestamp(1100, 't');
    for (const std::string& text : std::vector<std::string>{
             "12:00:00.000 2 Scanner ready", "12:00:00.000 1", "12:00:00.000", "", "   ",
             "   12:00 3    spaced", "ab 1 short", "12:00\n", "12:00 -4 negative", "12:00 +5x7 y",
             "12:00 abc text", "12:00 99999999999 big", std::string("12:00 3\0 hidden", 15),
             longTimestamp + " 2 cut", "12:00 2\ttab", "1234567890123456789 2 x",
             std::string("123456789012345\0 2 x", 21), std::string("12:00:00.000 2\0", 15),
             "12:00:00.000 12 two digits", "12:00:00.000  7", "12:00 3x y", "12:00 -",
             // around the first 16 bytes, which tell most entries at once
             "1234567890123 4 sixteen and more", "12345678901234 5 the source past the first 16",
             "123456789012 6 x", std::string("12:00:00.000 7\0 after a NUL", 27),
             "12:00:00.000 45 two digits, long", "12:00:00.000 x not a number",
             " 2:00:00.000 3 a leading space", "12:00:00.000  3 two spaces before",
             std::string("12:00\0:00.000 3 NUL in the timestamp", 37),
             "12:00:00.0000 3x digit and more", "12:00:00.000 3\tand a tab",
             std::string("12:00:00.000\0"
                         "3 after the NUL",
                         28),
             " 5 x a space first, then one digit"}) {
        const LogEntryFields fields = SplitEntry(text);
        const EntryHead head = ScanEntryHead(text);
        EXPECT_EQ(head.timestampLength, fields.timestamp.size()) << text;
        EXPECT_EQ(head.source, fields.source) << text;
    }
}

struct MatchCase {
    const char* description;
    const char* text;
    bool wholeWord;
    bool matchCase;
    bool matches;
};

TEST(SearchMatch, WholeWordMatchCaseAndFirstOccurrence) {
    const MatchCase cases[] = {
        {"Error reading pocket", "error", true, false, true},
        {"Error reading pocket", "error", true, true, false},
        {"errors in feeder", "error", true, false, false},
        {"terror", "error", true, false, false},
        {"error: jam", "error", true, true, true},
        {"(error)", "error", true, true, true},
        {"error_7", "error", true, true, true},  // the underscore is no letter
        {"error7", "error", true, true, true},   // nor is a digit
        {"feeder stopped; Feed retried", "Feed", false, true, true},
        {"feeder stopped; Feed retried", "Feed", true, true, true},
        // only the first occurrence counts: "feed" in "feeder" fails the whole-word test
        {"feeder stopped; feed retried", "feed", true, true, false},
        {"Paper JAM", "jam", false, false, true},
        // every letter folds, the last of the alphabet too
        {"BUZZER on the pocket", "buzzer", false, false, true},
        {"buzzer on the pocket", "BUZZER", true, false, true},
        {"Quiz", "qUIZ", true, false, true},
        {"[z]", "Z", true, false, true},
        {"Paper JAM", "jam", false, true, false},
        {"12:00 timestamp only", "12:00", false, true, true},
        {"", "x", false, false, false},
        {"anything", "", false, false, false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(DescriptionMatches(c.description, c.text, c.wholeWord, c.matchCase), c.matches)
            << '"' << c.description << "\" / \"" << c.text << "\" whole=" << c.wholeWord
            << " case=" << c.matchCase;
    }
}

TEST(FindHistory, KeepsEachTextOnceMostRecentFirst) {
    FindHistory history;
    history.Open("");
    EXPECT_EQ(history.Entries(), std::vector<std::string>{""});
    history.Confirm("jam");  // the empty initial entry goes
    history.Open("ignored once the history has entries");
    history.Confirm("feeder");
    history.Confirm("Jam");  // case-sensitive: another entry
    history.Confirm("jam");
    EXPECT_EQ(history.Entries(), (std::vector<std::string>{"jam", "Jam", "feeder"}));
}

class SlicedLoad : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& bytes) {
        const auto path = folder_.Path() / "log.log";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    TempFolder folder_;
};

TEST_F(SlicedLoad, GivesTheSameRingAsTheOneCallLoad) {
    std::string many;
    for (int i = 0; i < 3000; ++i) {
        many += "12:00:00." + std::to_string(i) + " " + std::to_string(i % 4) + " entry " +
                std::string(static_cast<std::size_t>(i % 37), 'x') + (i % 2 ? "\r\n" : "\n");
    }
    const std::string files[] = {"", "one line without end", "a\nbb\nccc\n",
                                 std::string(1500, 'x') + "\nshort\n",
                                 std::string("nul\0inside\n\0\0\nend\n", 17),
                                 // the longest entries lose their last character, and with it
                                 // a well-formed timestamp or a source of 12
                                 "ab\ncd\nx\n", "12:00 3\n12:00 12", many};
    for (const std::string& bytes : files) {
        const auto path = Write(bytes);
        LocalLog whole;
        ASSERT_TRUE(LoadLogFile(whole, path));

        LocalLog sliced;
        LogFileLoader loader;
        ASSERT_TRUE(loader.Start(path));
        int slices = 0;
        LogFileLoader::Result result;
        do {
            SliceDeadline deadline(std::chrono::nanoseconds(0));  // every 64th row ends a slice
            result = loader.Run(sliced, deadline);
            ++slices;
        } while (result == LogFileLoader::Result::Running);
        EXPECT_EQ(result, LogFileLoader::Result::Done);
        EXPECT_EQ(sliced.Capacity(), whole.Capacity());
        EXPECT_EQ(sliced.SlotSize(), whole.SlotSize());
        EXPECT_EQ(Entries(sliced), Entries(whole));
        // The heads gathered on the way are those of the entries the ring holds.
        const std::vector<PackedHead> heads = loader.TakeHeads();
        ASSERT_EQ(heads.size(), static_cast<std::size_t>(sliced.Count()));
        for (int i = 0; i < sliced.Count(); ++i) {
            EXPECT_EQ(heads[static_cast<std::size_t>(i)],
                      PackEntryHead(ScanEntryHead(sliced.EntryAt(i))))
                << i;
        }
        if (bytes.size() == many.size()) {
            // The big file really went in many slices: one for every 64 chunks read.
            EXPECT_GE(slices, 3000 / 64);
        }
    }
}

TEST_F(SlicedLoad, FileThatGrewBetweenThePassesKeepsTheNewestChunks) {
    // 300 lines of 30 characters and a newline: N = 300, L = 31, so each keeps its 30 characters.
    const auto line = [](int i) {
        std::string text = "12:00:00.000 1 entry " + std::to_string(1000 + i);
        return text + std::string(30 - text.size(), '.');
    };
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes += line(i) + "\n";
    }
    const auto path = Write(bytes);
    LocalLog log;
    LogFileLoader loader;
    ASSERT_TRUE(loader.Start(path));
    LogFileLoader::Result result;
    do {
        SliceDeadline deadline(std::chrono::nanoseconds(0));
        result = loader.Run(log, deadline);
    } while (result == LogFileLoader::Result::Running && !loader.RingReplaced());
    ASSERT_EQ(result, LogFileLoader::Result::Running);
    ASSERT_EQ(log.Capacity(), 300);
    ASSERT_EQ(log.SlotSize(), 31);
    // The writer adds 40 short lines while the second pass is under way: they take the slots
    // of the oldest lines, each read back without anything left of the longer text before it.
    std::ofstream(path, std::ios::binary | std::ios::app) << [] {
        std::string more;
        for (int i = 0; i < 40; ++i) {
            more += "12:00:01.000 2 new " + std::to_string(i) + "\n";
        }
        return more;
    }();
    do {
        SliceDeadline deadline(std::chrono::nanoseconds(0));
        result = loader.Run(log, deadline);
    } while (result == LogFileLoader::Result::Running);
    ASSERT_EQ(result, LogFileLoader::Result::Done);

    std::vector<std::string> expected;
    for (int i = 40; i < 300; ++i) {
        expected.push_back(line(i));
    }
    for (int i = 0; i < 40; ++i) {
        expected.push_back("12:00:01.000 2 new " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(Entries(log), expected);
    const std::vector<PackedHead> heads = loader.TakeHeads();
    ASSERT_EQ(heads.size(), expected.size());
    EXPECT_EQ(PackedSource(heads.front()), 1);
    EXPECT_EQ(PackedSource(heads.back()), 2);
}

// A last line completed while the file is read: its head is that of the whole line, which a
// fill takes as it is (a two-character timestamp would end the fill there).
TEST_F(SlicedLoad, LineCompletedDuringTheLoadGetsTheHeadOfTheWholeLine) {
    const auto path = Write("12:00:00.000 1 the first line, longer than the others\n12");
    LocalLog log;
    LogFileLoader loader;
    ASSERT_TRUE(loader.Start(path));
    LogFileLoader::Result result;
    do {
        SliceDeadline deadline(std::chrono::nanoseconds(0));
        result = loader.Run(log, deadline);
    } while (result == LogFileLoader::Result::Running && !loader.RingReplaced());
    ASSERT_EQ(result, LogFileLoader::Result::Running);
    std::ofstream(path, std::ios::binary | std::ios::app) << ":00:00.001 3 the rest\n";
    do {
        SliceDeadline deadline(std::chrono::nanoseconds(0));
        result = loader.Run(log, deadline);
    } while (result == LogFileLoader::Result::Running);
    ASSERT_EQ(result, LogFileLoader::Result::Done);
    ASSERT_EQ(Entries(log).back(), "12:00:00.001 3 the rest\n");
    const std::vector<PackedHead> heads = loader.TakeHeads();
    ASSERT_EQ(heads.size(), 2U);
    EXPECT_EQ(PackedTimestamp(heads.back()), TimestampClass::kWellFormed);
    EXPECT_EQ(PackedSource(heads.back()), 3);
}

TEST_F(SlicedLoad, LeavesTheRingAloneWhenTheFileCannotBeOpenedOrIsCancelled) {
    LocalLog log(2, 10);
    log.Append("kept");
    LogFileLoader loader;
    EXPECT_FALSE(loader.Start(folder_.Path() / "missing.log"));
    EXPECT_FALSE(loader.Active());

    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        lines += "12:00 1 line\n";
    }
    ASSERT_TRUE(loader.Start(Write(lines)));
    SliceDeadline deadline(std::chrono::nanoseconds(0));
    ASSERT_EQ(loader.Run(log, deadline), LogFileLoader::Result::Running);
    EXPECT_FALSE(loader.RingReplaced());
    loader.Cancel();  // cancelled during the first pass: the ring keeps its entries
    EXPECT_FALSE(loader.Active());
    EXPECT_EQ(Entries(log), std::vector<std::string>{"kept"});
}

TEST(LocalLogEntryAt, ReadsWhatFirstAndNextRead) {
    LocalLog log(3, 6);  // texts of up to five characters
    for (const char* text : {"one", "two", "three", "four!", "fivesix"}) {
        log.Append(text);  // wraps: the ring keeps "three", "four!" and "fives"
    }
    std::vector<std::string> walked;
    for (int i = 0; i < log.Count(); ++i) {
        walked.push_back(i == 0 ? log.First() : log.Next());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"three", "four!", "fives"}));
    EXPECT_EQ(Entries(log), walked);
    EXPECT_EQ(log.EntryAt(3), "");
    EXPECT_EQ(log.EntryAt(-1), "");
}

TEST(GridRows, MapsRowsToEntriesInEitherOrder) {
    LocalLog log(4, 20);
    for (const char* text : {"no-timestamp-skip", "t1 1 a", "t2 7 b", "t3 3 c"}) {
        log.Append(text);
    }
    GridRows rows(log);
    rows.Clear(1);  // the oldest entry was skipped by the fill
    rows.Append(1);
    rows.Append(7);  // a source of no kind is kept as 0
    rows.Append(3);
    EXPECT_EQ(rows.RowCount(), 0);  // nothing shows before the commit
    rows.Commit();
    ASSERT_EQ(rows.RowCount(), 3);
    EXPECT_EQ(rows.TextOf(1), "t3 3 c");  // newest first
    EXPECT_EQ(rows.SourceOf(1), 3);
    EXPECT_EQ(rows.SourceOf(2), 0);
    rows.SetAscending(true);
    EXPECT_EQ(rows.TextOf(1), "t1 1 a");
    EXPECT_EQ(rows.SequenceOf(3), 3);
    EXPECT_EQ(rows.CountOf(1), 1);
    EXPECT_EQ(rows.CountOf(3), 1);
}

// A window that only keeps which timers run.
class TimerView : public LogViewerView {
public:
    std::map<int, int> running;  // timer id -> milliseconds
    void EnableItem(int, bool) override {}
    void SetItemText(int, std::string_view) override {}
    void SetChecked(int, bool) override {}
    void FocusItem(int) override {}
    void SetTitle(std::string_view) override {}
    void SetStatusText(std::string_view) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void StepProgress() override {}
    void ShowWaitCursor(bool) override {}
    void StartTimer(int id, int milliseconds) override { running[id] = milliseconds; }
    void StopTimer(int id) override { running.erase(id); }
    void GridRowsReset() override {}
    void BeginGridRowsAdded(int) override {}
    void EndGridRowsAdded() override {}
    void SetGridRowHidden(int, bool) override {}
    void SetGridRedraw(bool) override {}
    int SelectGridRow(int row) override { return row; }
    int GridSelectedRow() override { return 0; }
    void SetGridTopRow(int) override {}
    void SetupColumns() override {}
    void LayoutWindow() override {}
    void CloseWindow() override {}
    MessageAnswer ShowMessage(std::string_view, std::string_view, MessageIcon,
                              MessageButtons) override {
        return MessageAnswer::kOk;
    }
    std::optional<std::string> ChooseLogFile(bool, std::string_view, std::string_view,
                                             std::string_view) override {
        return std::nullopt;
    }
    FindResult RunFind(const FindRequest&) override { return {}; }
    bool RunPreferences(CPreferencesFile&) override { return false; }
    void RunSendLog(CPreferencesFile&, const std::string&) override {}
    void ShowEntryDetails(std::string_view, std::string_view, std::string_view) override {}
    void ShowAbout() override {}
};

// A job of a given number of slices, ending as it is told.
class CountedJob : public LongJob {
public:
    CountedJob(int timer, int slices, Slice end, bool holdsRefresh = false)
        : timer_(timer), slices_(slices), end_(end), holds_(holdsRefresh) {}
    int TimerId() const override { return timer_; }
    bool HoldsRefresh() const override { return holds_; }
    Slice Start(SliceDeadline&) override {
        done_ = 0;
        ++starts;
        return slices_ == 0 ? end_ : Slice::kMore;
    }
    Slice Step(SliceDeadline&) override { return ++done_ == slices_ ? end_ : Slice::kMore; }
    void Stop() override { ++stops; }
    int starts = 0;
    int stops = 0;

private:
    int timer_;
    int slices_;
    Slice end_;
    bool holds_;
    int done_ = 0;
};

struct Ending {
    const LongJob* job;
    JobEnd end;
    const LongJob* next;
    const LongJob* runningThen;
    bool operator==(const Ending&) const = default;
};

class RecordingOwner : public JobRunner::Owner {
public:
    void JobEnded(LongJob& job, JobEnd end, const LongJob* next) override {
        endings.push_back({&job, end, next, runner->Running()});
        if (then) {
            auto act = std::move(then);
            then = nullptr;
            act();
        }
    }
    JobRunner* runner = nullptr;
    std::vector<Ending> endings;
    std::function<void()> then;  // done once, at the next ending
};

// The runner of long work: one job at a time, driven by its own timer; every ending reported,
// once the job has left the runner; the job that runs stopped before another starts.
TEST(JobRunner, RunsOneJobAtATimeAndReportsEveryEnding) {
    TimerView view;
    RecordingOwner owner;
    JobRunner runner(view, owner);
    owner.runner = &runner;
    CountedJob fill(kFillTimer, 2, LongJob::Slice::kDone);
    CountedJob read(kLoadTimer, 3, LongJob::Slice::kFailed, true);
    CountedJob search(kSearchTimer, 0, LongJob::Slice::kDone);

    runner.Start(fill);
    EXPECT_TRUE(runner.IsRunning(fill));
    EXPECT_EQ(view.running.count(kFillTimer), 1U);
    EXPECT_FALSE(runner.OnTimer(kSearchTimer));  // not the running job's timer
    EXPECT_TRUE(runner.OnTimer(kFillTimer));
    EXPECT_TRUE(runner.OnTimer(kFillTimer));  // its last slice
    EXPECT_EQ(runner.Running(), nullptr);
    EXPECT_TRUE(view.running.empty());
    ASSERT_EQ(owner.endings.size(), 1U);
    EXPECT_EQ(owner.endings[0], (Ending{&fill, JobEnd::kDone, nullptr, nullptr}));

    // Another job stops the one that runs, which is told what follows.
    view.running[kRefreshTimer] = 30000;
    runner.Start(fill);
    runner.Start(read);
    EXPECT_EQ(fill.stops, 1);
    EXPECT_EQ(owner.endings.back(), (Ending{&fill, JobEnd::kStopped, &read, nullptr}));
    EXPECT_TRUE(runner.IsRunning(read));
    EXPECT_EQ(view.running.count(kFillTimer), 0U);
    EXPECT_EQ(view.running.count(kRefreshTimer), 0U);  // the read holds the auto refresh
    EXPECT_TRUE(runner.HoldsRefresh());

    // "Stop".
    runner.Stop();
    EXPECT_EQ(read.stops, 1);
    EXPECT_EQ(owner.endings.back(), (Ending{&read, JobEnd::kStopped, nullptr, nullptr}));
    EXPECT_TRUE(view.running.empty());
    runner.Stop();  // nothing runs: nothing happens
    EXPECT_EQ(owner.endings.size(), 3U);

    // A job that ends in its start; the owner starts the next from within the ending.
    owner.then = [&] { runner.Start(fill); };
    runner.Start(search);
    EXPECT_EQ(owner.endings.back(), (Ending{&search, JobEnd::kDone, nullptr, nullptr}));
    EXPECT_TRUE(runner.IsRunning(fill));

    // A job started afresh in its own place.
    runner.Start(fill);
    EXPECT_EQ(owner.endings.back(), (Ending{&fill, JobEnd::kStopped, &fill, nullptr}));
    EXPECT_TRUE(runner.IsRunning(fill));
    EXPECT_EQ(fill.starts, 4);
}

class PreferencesFormTest : public ::testing::Test {
protected:
    void Store(const std::string& text) { std::ofstream(path_) << text; }
    TempFolder folder_;
    std::filesystem::path path_ = folder_.Path() / "ScentraPreferences.ini";
    CPreferencesFile preferences_{path_};
};

TEST_F(PreferencesFormTest, ShowsTheDefaultsWithoutAFile) {
    const PreferencesValues values = ReadPreferencesForm(preferences_);
    EXPECT_EQ(values.companyName, "");
    EXPECT_EQ(values.toEmail, "support@example.com");
    EXPECT_EQ(values.replyToEmail, "");
    EXPECT_EQ(values.ccEmail, "");
    EXPECT_EQ(values.smtpServer, "smtp.example.com");
    EXPECT_EQ(values.intervalText, "30");
    EXPECT_EQ(values.accessType, "Dynamic");
    EXPECT_FALSE(values.staticSelected);
}

// OK without a click on a radio button stores the access type as it was, whatever its text.
TEST_F(PreferencesFormTest, OkKeepsTheStoredAccessTypeAsItIs) {
    for (const char* stored : {"static", "Static", "Dynamic", "live", "STATIC"}) {
        Store(std::string("[LogFile]\nAccessType=") + stored + "\n");
        const PreferencesValues values = ReadPreferencesForm(preferences_);
        EXPECT_EQ(values.staticSelected, std::string(stored) == "Static") << stored;
        WritePreferencesForm(preferences_, values);
        EXPECT_EQ(preferences_.ReadString("LogFile", "AccessType", ""), stored);
    }
}

TEST_F(PreferencesFormTest, IntervalAndAccessTypeAsStored) {
    const struct {
        const char* stored;
        const char* shown;
    } intervals[] = {{"0", "0"}, {"-5", "30"}, {"abc", "0"}, {"  45s", "45"}, {"", "30"}};
    for (const auto& c : intervals) {
        Store(std::string("[RefreshInterval]\nInterval=") + c.stored + "\n[LogFile]\n" +
              "AccessType=static\n");
        const PreferencesValues values = ReadPreferencesForm(preferences_);
        EXPECT_EQ(values.intervalText, c.shown) << c.stored;
        EXPECT_FALSE(values.staticSelected) << "only \"Static\" exactly selects Static";
        EXPECT_EQ(values.accessType, "static") << "kept as stored until a button is clicked";
    }
}

TEST_F(PreferencesFormTest, OkStoresTheGateAndEveryField) {
    PreferencesValues values{"Bank", "to@example.com", "me@example.com", "smtp.example.org",
                             "",     "12abc",          "Static"};
    WritePreferencesForm(preferences_, values);
    EXPECT_EQ(preferences_.ReadString("RequiredUserPreferences", "HaveBeenSet", ""), "true");
    EXPECT_EQ(preferences_.ReadString("DefaultCompanyName", "CompanyName", ""), "Bank");
    EXPECT_EQ(preferences_.ReadString("RefreshInterval", "Interval", ""), "12");
    EXPECT_EQ(preferences_.ReadString("LogFile", "AccessType", ""), "Static");

    values.companyName.clear();  // any of the four required fields empty closes the gate
    values.intervalText.clear();
    WritePreferencesForm(preferences_, values);
    EXPECT_EQ(preferences_.ReadString("RequiredUserPreferences", "HaveBeenSet", ""), "false");
    EXPECT_EQ(preferences_.ReadString("RefreshInterval", "Interval", ""), "0");
    // a cleared To shows the default again next time
    values.toEmail.clear();
    WritePreferencesForm(preferences_, values);
    EXPECT_EQ(ReadPreferencesForm(preferences_).toEmail, "support@example.com");
}

// Another process holds the preferences folder's lock longer than a write waits for it: OK's
// eight writes wait for it once, not once each, and store nothing. The next command tries again,
// and with the lock free stores every field.
TEST_F(PreferencesFormTest, OkWaitsForTheFoldersLockOnlyOnce) {
    const int folder = ::open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const PreferencesValues values{
        "Bank", "to@example.com", "me@example.com", "smtp.example.org", "", "45", "Static"};
    const auto start = std::chrono::steady_clock::now();
    WritePreferencesForm(preferences_, values);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3)) << "a wait of a second per write";
    EXPECT_EQ(preferences_.ReadString("DefaultCompanyName", "CompanyName", "<none>"), "<none>");

    PreferenceWrites writes(preferences_);
    EXPECT_FALSE(writes.WriteString(prefs::kCompanyName, "Other"));
    EXPECT_TRUE(writes.TimedOut());
    EXPECT_FALSE(writes.WriteString(prefs::kToEmail, "x@example.com"));  // at once

    ::close(folder);  // the lock goes with it
    WritePreferencesForm(preferences_, values);
    EXPECT_EQ(preferences_.ReadString("DefaultCompanyName", "CompanyName", ""), "Bank");
    EXPECT_EQ(preferences_.ReadString("RefreshInterval", "Interval", ""), "45");
    EXPECT_EQ(preferences_.ReadString("LogFile", "AccessType", ""), "Static");
}

TEST(PrivateTempFolder, IsOwnerOnlyAndGoesWithItsFiles) {
    std::filesystem::path where;
    {
        PrivateTempFolder folder;
        ASSERT_TRUE(folder.Ok());
        where = folder.Path();
        struct stat info {};
        ASSERT_EQ(::stat(where.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700U);
        std::ofstream(where / "Zelvar.log") << "entry\n";
    }
    EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace
