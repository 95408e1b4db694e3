/*
 * Drives a SANE scanner for a host that follows it through zelvar events. Every SANE call runs as
 * a job on one worker thread, and results come back to the user-interface thread through
 * site_.Post, guarded by the alive_ token so that nothing runs after destruction. Startup,
 * ApplyOptions, StartFeeding, StopFeeding and Shutdown move a transport state machine and queue
 * JobStartup, JobApply, JobRun and JobClose. During a run the worker reads pages, has each encoded
 * and tested on an async task, and hands Items to the UI in page order. ProcessNext walks each
 * item through OutputPhase and PocketPhase, while ahead_ under lock_ keeps the worker at most two
 * documents ahead of the host.
 */
#include "SaneScanner.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

#include "ImageCodecs.h"
#include "OptionSeed.h"
#include "PageReader.h"
#include "platform/AppData.h"
#include "platform/ProfileFile.h"

namespace sanectl {

using controls::kSourceApplication;
using controls::kSourceControl;
using controls::kSourceDriver;

// One document as the control holds it while the application handles it.
struct SaneScanner::Item {
    // sequence is given on the UI thread in ProcessNext. page is the page count the worker had
    // reached for this document.
    int sequence = 0;
    int page = 0;
    // [side][kind]: the image files' bytes; empty when not made.
    std::array<std::array<Bytes, 3>, 2> images;
    // IQA flags per side and kind, indexed by test number. MakeItem only ever sets kinds 0 and 1.
    std::array<std::array<IqaFlags, 3>, 2> iqa{};
    std::vector<std::string> iqaLog;  // the IQA log's lines for it, in order
    // defect is set by OutputPhase when any flag is raised. rear tells whether a rear image was
    // read.
    bool defect = false;
    bool rear = false;
};

// How a run ended.
struct SaneScanner::RunEnd {
    // kFault stops the run with a message, and kDead makes the transport dead. kNormal covers
    // every other end, with why giving the reason.
    enum Kind { kNormal, kFault, kDead } kind = kNormal;
    std::string why;
    std::vector<std::string> notes;  // said in the log before the end
};

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only "true", in any case, counts; "1" and "yes" do not.
bool IsTrue(const std::string& text) {
    return Lower(text) == "true";
}

// These names build option keys such as NeedFrontImage1 and the IQA log lines.
const char* const kSideName[2] = {"Front", "Rear"};
const char* const kKindName[3] = {"bitonal", "grayscale", "third"};

// A source counts as the feeder when its name contains adf, feeder, document or duplex in any
// case. "ADF Duplex" matches, "Flatbed" does not.
bool IsFeederSource(const std::string& source) {
    const std::string s = Lower(source);
    return s.find("adf") != std::string::npos || s.find("feeder") != std::string::npos ||
           s.find("document") != std::string::npos || s.find("duplex") != std::string::npos;
}

// The unit suffix for form labels, empty for SANE_UNIT_NONE and any other unit.
const char* UnitText(SANE_Unit unit) {
    switch (unit) {
        case SANE_UNIT_PIXEL:
            return "pixels";
        case SANE_UNIT_BIT:
            return "bits";
        case SANE_UNIT_MM:
            return "mm";
        case SANE_UNIT_DPI:
            return "dpi";
        case SANE_UNIT_PERCENT:
            return "%";
        case SANE_UNIT_MICROSECOND:
            return "us";
        default:
            return "";
    }
}

// %g drops trailing zeros, so 300 gives "300" and 25.4 gives "25.4".
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Texts that go into one field of a form line lose their tabs and line breaks.
std::string Field(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// What a status of the scanner means for the run, said in the log.
std::string FaultText(SANE_Status status) {
    // Any status not listed gets the library's own text after the prefix.
    switch (status) {
        case SANE_STATUS_JAMMED:
            return "Paper jam in the feeder: clear it and start feeding again";
        case SANE_STATUS_COVER_OPEN:
            return "The scanner's cover is open: close it and start feeding again";
        case SANE_STATUS_DEVICE_BUSY:
            return "The scanner is busy (another program may be using it)";
        case SANE_STATUS_IO_ERROR:
            return "I/O error while talking to the scanner";
        case SANE_STATUS_NO_MEM:
            return "Out of memory while scanning";
        case SANE_STATUS_ACCESS_DENIED:
            return "Access to the scanner was denied";
        default:
            return "The scanner failed: " + SaneDevice::StatusText(status);
    }
}

}  // namespace

// The worker starts last, after both logs are open, because it calls makeDevice from config_. A
// config without makeDevice gets a factory for a real SaneDevice, and any other factory replaces
// it.
SaneScanner::SaneScanner(zelvar::ControlSite& site, zelvar::ZelvarEvents& events, SaneConfig config)
    : site_(site),
      events_(events),
      config_(std::move(config)),
      alive_(std::make_shared<bool>(true)),
      generic_(config_.options.generic),
      driver_(config_.options.driver),
      zelvarLog_(config_.loggingFolder / "Zelvar.log", config_.zelvarChannel),
      iqaLog_(config_.loggingFolder / "IQA.log", config_.iqaChannel) {
    if (!config_.makeDevice) {
        config_.makeDevice = [] { return std::make_unique<SaneDevice>(); };
    }
    zelvarLog_.Open();
    iqaLog_.Open();
    worker_ = std::thread([this] { WorkerMain(); });
}

SaneScanner::~SaneScanner() {
    *alive_ = false;
    if (state_ != kShutDown) {
        PersistSequence();
    }
    stop_ = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        ahead_ = 0;
    }
    wake_.notify_all();
    worker_.join();
}

// The option files beside the installation are used only when both exist. Otherwise both are taken
// from the shared all-users folder, seeded from the first data folder that holds the driver
// options file. An empty candidate is skipped, and when none matches, defaults stays an empty
// path.
SaneConfig SaneScanner::DefaultConfig() {
    SaneConfig config;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path install = controls::InstallFolder();
    if (fs::exists(install / kSaneGenericOptionsFile, ec) &&
        fs::exists(install / kSaneDriverOptionsFile, ec)) {
        config.options = {install / kSaneGenericOptionsFile, install / kSaneDriverOptionsFile};
    } else {
        const fs::path shared = platform::AllUsersAppDataFolder() / "Tessaro";
        fs::path defaults;
        for (const char* candidate : {SANECTL_SOURCE_DATA_DIR, SANECTL_INSTALLED_DATA_DIR}) {
            if (*candidate != '\0' &&
                fs::exists(fs::path(candidate) / kSaneDriverOptionsFile, ec)) {
                defaults = candidate;
                break;
            }
        }
        controls::SeedOptionFile(shared, kSaneGenericOptionsFile, defaults);
        controls::SeedOptionFile(shared, kSaneDriverOptionsFile, defaults);
        config.options = {shared / kSaneGenericOptionsFile, shared / kSaneDriverOptionsFile};
    }
    config.loggingFolder = controls::LoggingFolder();
    return config;
}

// ---- the worker --------------------------------------------------------------------------------

void SaneScanner::WorkerMain() {
    // A backend may feed its data through a pipe from a thread of its own, started from this
    // one, and a page cut short (a cancel, a read that ends early) closes the reading end under
    // the writer: SIGPIPE is blocked here, and so for the threads the backend starts, so the
    // writer gets EPIPE instead of ending the program that hosts the control.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // The device is made on the worker, so every device call happens on this thread. Jobs run one
    // at a time in the order posted, and quit_ ends the loop even with jobs still queued. On exit
    // any scan in progress is cancelled and the device destroyed, which closes its handle.
    device_ = config_.makeDevice();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return quit_ || !jobs_.empty(); });
            if (quit_) {
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
    device_->Cancel();
    device_.reset();
}

// notify_all also wakes a worker in WaitForRoom, which shares wake_ and simply rechecks its own
// condition.
void SaneScanner::PostJob(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

// Runs the task on the UI thread at the site's next turn. The weak token makes it a no-op once the
// scanner is being destroyed.
void SaneScanner::ToUi(std::function<void()> task) {
    std::weak_ptr<bool> alive = alive_;
    site_.Post(std::chrono::milliseconds(0), [alive, task = std::move(task)] {
        auto token = alive.lock();
        if (token && *token) {
            task();
        }
    });
}

// Builds the device-options form as one tab-separated line per named, settable, single-valued
// option other than a button: group, kind (bool, choice or text), "Device", name, label, then any
// choices. values maps each lowercased name to its current text. A group option only sets the
// group for the lines after it. A resolution ranging over 75 to 600 dpi gets the label "Resolution
// (75 to 600 dpi)", with the unit not repeated after it.
void SaneScanner::Snapshot(std::vector<std::string>& lines,
                           std::map<std::string, std::string>& values) {
    lines.clear();
    values.clear();
    std::string group = "Device Options";
    for (const OptionInfo& o : device_->Options()) {
        if (o.type == SANE_TYPE_GROUP) {
            group = o.title.empty() ? "Device Options" : o.title;
            continue;
        }
        if (o.name.empty() || !o.Settable() || o.type == SANE_TYPE_BUTTON || o.Count() != 1) {
            continue;
        }
        const std::string value = device_->Value(o);
        values[Lower(o.name)] = value;
        std::string label = o.title;
        const char* unit = UnitText(o.unit);
        std::string kind = "text";
        std::vector<std::string> choices;
        if (o.type == SANE_TYPE_BOOL) {
            kind = "bool";
        } else if (o.constraint == SANE_CONSTRAINT_STRING_LIST) {
            kind = "choice";
            choices = o.strings;
        } else if (o.constraint == SANE_CONSTRAINT_WORD_LIST) {
            kind = "choice";
            for (double w : o.words) {
                choices.push_back(Number(w));
            }
        } else if (o.constraint == SANE_CONSTRAINT_RANGE) {
            label += " (" + Number(o.min) + " to " + Number(o.max);
            if (*unit != '\0') {
                label += std::string(" ") + unit;
            }
            label += ")";
            unit = "";
        }
        if (*unit != '\0') {
            label += std::string(" (") + unit + ")";
        }
        std::string line =
            Field(group) + "\t" + kind + "\tDevice\t" + Field(o.name) + "\t" + Field(label);
        for (const std::string& c : choices) {
            line += "\t" + Field(c);
        }
        lines.push_back(std::move(line));
    }
}

// With a configured name, only that device is tried. Otherwise each listed device is opened in
// turn, the first whose scan-source list holds a feeder source is kept, and the others are closed
// again. Any failure ends in Dead with the reason. On success the form is read on the worker, and
// the UI task applies it only if the state is still kStartingUp.
void SaneScanner::JobStartup(std::string configured) {
    std::vector<DeviceName> devices;
    const SANE_Status listed = device_->ListDevices(devices);
    std::string chosen;
    std::string why;
    DeviceName info;
    if (!configured.empty()) {
        const SANE_Status status = device_->Open(configured);
        if (status == SANE_STATUS_GOOD) {
            chosen = configured;
            for (const DeviceName& d : devices) {
                // info stays empty when the configured name is not among the listed devices, and
                // the device is used anyway.
                if (d.name == configured) {
                    info = d;
                }
            }
        } else {
            why = "Cannot open the scanner " + configured + ": " + SaneDevice::StatusText(status);
        }
    } else {
        for (const DeviceName& d : devices) {
            if (device_->Open(d.name) != SANE_STATUS_GOOD) {
                continue;
            }
            bool feeder = false;
            for (const OptionInfo& o : device_->Options()) {
                if (o.name == SANE_NAME_SCAN_SOURCE) {
                    feeder = std::any_of(o.strings.begin(), o.strings.end(), IsFeederSource);
                }
            }
            if (feeder) {
                chosen = d.name;
                info = d;
                break;
            }
            device_->Close();
        }
        if (chosen.empty()) {
            why = listed != SANE_STATUS_GOOD
                      ? "SANE lists no scanners: " + SaneDevice::StatusText(listed)
                      : "No scanner with a document feeder was found (" +
                            std::to_string(devices.size()) + " scanner(s) listed)";
        }
    }
    if (chosen.empty()) {
        ToUi([this, why] { Dead(why); });
        return;
    }
    auto lines = std::make_shared<std::vector<std::string>>();
    auto values = std::make_shared<std::map<std::string, std::string>>();
    Snapshot(*lines, *values);
    ToUi([this, chosen, info, lines, values] {
        if (state_ != kStartingUp) {
            return;
        }
        deviceName_ = chosen;
        make_ = info.vendor;
        model_ = info.model;
        formLines_ = *lines;
        deviceValues_ = *values;
        zelvarLog_.Write(kSourceDriver,
                         "Scanner " + chosen + " (" + make_ + " " + model_ + ") opened");
        SetState(kOptionsChangeable);
        events_.OnOptionsChangeable(kStartingUp);
    });
}

// Sets a run's options on the device and reads back the resolution the pages will use. announce is
// false when StillThere applies the setup again after a reopen. The form is then refreshed without
// a state change.
void SaneScanner::JobApply(RunSetup setup, bool announce) {
    std::vector<std::string> notes;
    if (!device_->IsOpen()) {
        ToUi([this] { Dead("The scanner is not open"); });
        return;
    }
    // find reads the descriptors afresh on every lookup, because setting one option can change the
    // others, and it matches names in any case.
    auto find = [this](const std::string& name, OptionInfo& out) {
        for (const OptionInfo& o : device_->Options()) {
            if (Lower(o.name) == Lower(name)) {
                out = o;
                return true;
            }
        }
        return false;
    };
    // The control's own choices first, then the device options the operator set, in the
    // device's order (later ones may depend on earlier ones, a mode before its depth).
    std::vector<std::pair<std::string, std::string>> wanted;
    OptionInfo source;
    if (find(SANE_NAME_SCAN_SOURCE, source)) {
        // With no source configured, the first feeder source is used. The choice is written back
        // into setup, so applied_ and the log name it.
        std::string value = setup.source;
        if (value.empty()) {
            for (const std::string& s : source.strings) {
                if (IsFeederSource(s)) {
                    value = s;
                    break;
                }
            }
        }
        if (!value.empty()) {
            wanted.emplace_back(SANE_NAME_SCAN_SOURCE, value);
            setup.source = value;
        }
    }
    OptionInfo mode;
    if (find(SANE_NAME_SCAN_MODE, mode)) {
        // With no mode configured, the last entry named gray or grayscale is taken, because the
        // loop does not stop at a match.
        std::string value = setup.mode;
        if (value.empty()) {
            for (const std::string& m : mode.strings) {
                if (Lower(m) == "gray" || Lower(m) == "grayscale") {
                    value = m;
                }
            }
        }
        if (!value.empty()) {
            wanted.emplace_back(SANE_NAME_SCAN_MODE, value);
        }
    }
    if (!setup.resolution.empty()) {
        wanted.emplace_back(SANE_NAME_SCAN_RESOLUTION, setup.resolution);
    }
    // The operator's device options are sorted by option index. stable_sort keeps two entries for
    // the same option in their file order, so the later one is set last and wins. Names the device
    // lacks are noted and skipped.
    std::vector<std::pair<int, std::pair<std::string, std::string>>> ordered;
    for (const auto& [name, value] : setup.deviceOptions) {
        OptionInfo o;
        if (!find(name, o)) {
            notes.push_back("The scanner has no option " + name);
            continue;
        }
        ordered.push_back({o.index, {o.name, value}});
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, pair] : ordered) {
        wanted.push_back(pair);
    }
    // Each entry is looked up again before it is set. A failed set is noted and the rest still go
    // on.
    for (const auto& [name, value] : wanted) {
        OptionInfo o;
        std::string why;
        if (!find(name, o)) {
            continue;
        }
        if (!device_->SetValue(o, value, why)) {
            notes.push_back("Cannot set the scanner option " + name + " to \"" + value +
                            "\": " + why);
        }
    }
    // The resolution the pages come at.
    dpi_ = 200;
    OptionInfo resolution;
    // dpi_ stays at 200 unless the device reports a resolution from 1 to 100000, rounded to the
    // nearest whole number, so 299.6 gives 300.
    if (find(SANE_NAME_SCAN_RESOLUTION, resolution)) {
        const double v = std::atof(device_->Value(resolution).c_str());
        if (v >= 1 && v <= 100000) {
            dpi_ = static_cast<int>(v + 0.5);
        }
    }
    // applied_ keeps the setup with the source chosen here, for StillThere to apply again.
    applied_ = setup;
    auto lines = std::make_shared<std::vector<std::string>>();
    auto values = std::make_shared<std::map<std::string, std::string>>();
    Snapshot(*lines, *values);
    // dpi_ is copied so the UI task does not read the worker's field.
    const int dpi = dpi_;
    if (!announce) {
        ToUi([this, notes, lines, values] {
            for (const std::string& n : notes) {
                zelvarLog_.Write(kSourceDriver, n);
            }
            formLines_ = *lines;
            deviceValues_ = *values;
        });
        return;
    }
    ToUi([this, notes, lines, values, dpi, source = setup.source] {
        for (const std::string& n : notes) {
            zelvarLog_.Write(kSourceDriver, n);
        }
        formLines_ = *lines;
        deviceValues_ = *values;
        // The notes and the form refresh always take effect. The move to kReadyToFeed happens only
        // if the state is still kApplyingOptions.
        if (state_ != kApplyingOptions) {
            return;
        }
        zelvarLog_.Write(kSourceControl, "Options applied: source \"" + source + "\", " +
                                             std::to_string(dpi) + " dpi");
        SetState(kReadyToFeed);
        events_.OnReadyToFeed(kApplyingOptions);
    });
}

// Sets one device option while idle, then refreshes the form and logs the outcome. A closed device
// drops the request without a log line. why starts as "no such option" for a name the device
// lacks.
void SaneScanner::JobSetOne(std::string name, std::string value) {
    if (!device_->IsOpen()) {
        return;
    }
    std::string why = "no such option";
    bool ok = false;
    for (const OptionInfo& o : device_->Options()) {
        if (Lower(o.name) == Lower(name)) {
            ok = device_->SetValue(o, value, why);
            break;
        }
    }
    auto lines = std::make_shared<std::vector<std::string>>();
    auto values = std::make_shared<std::map<std::string, std::string>>();
    Snapshot(*lines, *values);
    ToUi([this, ok, name, value, why, lines, values] {
        zelvarLog_.Write(kSourceDriver, ok ? "Scanner option " + name + " set to \"" + value + "\""
                                           : "Cannot set the scanner option " + name + " to \"" +
                                                 value + "\": " + why);
        formLines_ = *lines;
        deviceValues_ = *values;
    });
}

// Blocks the worker until fewer than two documents are ahead of the host, then takes a slot, or
// returns false on stop or quit. A slot is given back by giveBack in JobRun for a page that is not
// delivered, or by PocketPhase once the host has pocketed the item.
bool SaneScanner::WaitForRoom() {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [this] { return quit_ || stop_ || ahead_ < 2; });
    if (quit_ || stop_) {
        return false;
    }
    ++ahead_;
    return true;
}

bool SaneScanner::StillThere() {
    // A scanner that answers an open again is still there; one unplugged or switched off is not.
    const std::string name = device_->Name();
    device_->Close();
    if (device_->Open(name) != SANE_STATUS_GOOD) {
        return false;
    }
    // The new handle gets the last applied setup again, with no state change.
    JobApply(applied_, false);
    return true;
}

// Runs on an async task, apart from both threads. It encodes the wanted images, G4 TIFF at the
// threshold for kind 0 and grayscale JPEG for kind 1, and sets the IQA flags from the page's
// measures.
std::shared_ptr<SaneScanner::Item> SaneScanner::MakeItem(const GrayImage& front,
                                                         const GrayImage* rear,
                                                         const RunSetup& setup) {
    auto item = std::make_shared<Item>();
    item->rear = rear != nullptr;
    std::array<SideMeasure, 2> measures{};
    const std::array<const GrayImage*, 2> sides{&front, rear};
    int tested = 0;
    for (std::size_t side = 0; side < 2; ++side) {
        const GrayImage* image = sides[side];
        if (image == nullptr) {
            continue;
        }
        const auto& want = setup.wanted[side];
        if (want[0]) {
            item->images[side][0] = EncodeG4Tiff(*image, setup.threshold);
        }
        if (want[1]) {
            item->images[side][1] = EncodeGrayJpeg(*image, setup.jpegQuality);
        }
        // The tests of the page's content belong to its grayscale image when one is made,
        // else to its bitonal one; the compressed sizes to each image made.
        const IqaFlags content = CheckContent(*image, setup.iqa, measures[side]);
        // A side wanting both kinds puts the content flags on kind 1 only, and a side wanting only
        // bitonal puts them on kind 0. A side wanting neither gets no flags.
        const std::size_t owner = want[1] ? 1 : 0;
        for (std::size_t kind = 0; kind < 2; ++kind) {
            if (!want[kind]) {
                continue;
            }
            ++tested;
            IqaFlags& flags = item->iqa[side][kind];
            if (kind == owner) {
                flags = content;
            }
            const IqaFlags size = CheckCompressedSize(item->images[side][kind].size(),
                                                      static_cast<int>(kind), setup.iqa);
            // The size tests are run for each image actually made.
            flags[kBelowMinSize] = size[kBelowMinSize];
            flags[kAboveMaxSize] = size[kAboveMaxSize];
        }
    }
    // A dimension mismatch between the two sides is flagged on each side's owner image, but only
    // where that side wanted the image.
    if (rear != nullptr && DimensionsMismatch(measures[0], measures[1], setup.iqa)) {
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t owner = setup.wanted[side][1] ? 1 : 0;
            if (setup.wanted[side][owner]) {
                item->iqa[side][owner][kDimensionMismatch] = true;
            }
        }
    }
    (void)tested;
    return item;
}

// Feeds up to count documents, or with count 0 or less until the feeder empties, a stop or a
// fault, using one sane_start per side. Each turn takes a slot in WaitForRoom, and every path that
// delivers nothing gives it back. The end is posted after the last item, so ReceiveEnd arrives
// behind all of the run's items.
void SaneScanner::JobRun(int count, std::shared_ptr<const RunSetup> setup) {
    auto end = std::make_shared<RunEnd>();
    // Rear sides are read with a second start when rear is "alternate", or for a duplex source
    // unless rear is "none". With "auto" and a simplex source, each start is one document.
    const bool alternate =
        setup->rear == "alternate" ||
        (setup->rear != "none" && Lower(setup->source).find("duplex") != std::string::npos);
    int fed = 0;
    int page = 0;
    int emptyPages = 0;
    SANE_Status fault = SANE_STATUS_GOOD;
    bool dead = false;
    std::future<std::shared_ptr<Item>> pending;
    // deliver waits for the previous page's item and posts it. At most one page is being encoded
    // while the next is read, and items reach the UI in page order.
    auto deliver = [this, &pending] {
        if (pending.valid()) {
            auto item = pending.get();
            ToUi([this, item] { Receive(item); });
        }
    };
    for (;;) {
        if (stop_) {
            end->why = "stopped";
            break;
        }
        if (count > 0 && fed >= count) {
            end->why = "the count of " + std::to_string(count) + " was fed";
            break;
        }
        if (!WaitForRoom()) {
            end->why = "stopped";
            break;
        }
        auto giveBack = [this] {
            std::lock_guard<std::mutex> guard(lock_);
            --ahead_;
        };
        SANE_Status status = device_->Start();
        // An empty feeder ends the run normally. The message tells a run that never got a page
        // apart from one that emptied.
        if (status == SANE_STATUS_NO_DOCS) {
            giveBack();
            end->why = fed == 0 && page == 0 ? "the feeder is empty" : "the feeder ran empty";
            break;
        }
        if (status == SANE_STATUS_CANCELLED) {
            giveBack();
            end->why = "the scanner cancelled the run";
            break;
        }
        if (status != SANE_STATUS_GOOD) {
            giveBack();
            fault = status;
            break;
        }
        // page counts every start that succeeds, front and rear. When every rear side is read,
        // items carry the pages 2, 4, 6, the numbers of their rear sides.
        ++page;
        PageResult front = ReadPage(*device_, dpi_);
        // A page with no data is left out and its slot given back. Ten such pages in a row end the
        // run as an I/O fault, which leads to the StillThere check.
        if (front.status == SANE_STATUS_GOOD && front.noData) {
            giveBack();
            end->notes.push_back("Page " + std::to_string(page) +
                                 " came without image data and is left out");
            if (++emptyPages >= 10) {
                end->notes.push_back("Ten pages in a row came without image data");
                fault = SANE_STATUS_IO_ERROR;
                break;
            }
            continue;
        }
        // A page cut short is never delivered. An empty feeder or a cancel ends the run normally
        // with a note, and any other status becomes a fault.
        if (front.status != SANE_STATUS_GOOD) {
            giveBack();
            if (front.status == SANE_STATUS_NO_DOCS) {
                end->notes.push_back("The feeder ran empty in the middle of page " +
                                     std::to_string(page) + ": the page is not delivered");
                end->why = "the feeder ran empty";
                break;
            }
            if (front.status == SANE_STATUS_CANCELLED) {
                end->notes.push_back("Page " + std::to_string(page) +
                                     " was cancelled by the scanner and is not delivered");
                end->why = "the scanner cancelled the run";
                break;
            }
            end->notes.push_back("Page " + std::to_string(page) + " was not read whole (" +
                                 front.problem + "): it is not delivered; feed it again");
            fault = front.status;
            break;
        }
        emptyPages = 0;
        PageResult rear;
        if (alternate) {
            status = device_->Start();
            if (status == SANE_STATUS_GOOD) {
                ++page;
                rear = ReadPage(*device_, dpi_);
            } else {
                rear.status = status;
                rear.problem = SaneDevice::StatusText(status);
            }
            if (rear.status != SANE_STATUS_GOOD || rear.noData) {
                end->notes.push_back("No rear side came for page " + std::to_string(page) + " (" +
                                     (rear.noData ? std::string("no data") : rear.problem) + ")");
            }
        }
        // A missing or empty rear side leaves the document front-only.
        const bool haveRear = alternate && rear.status == SANE_STATUS_GOOD && !rear.noData;
        // The images are made and tested while the scanner reads the next page; items still go
        // to the window in page order.
        deliver();
        auto frontImage = std::make_shared<GrayImage>(std::move(front.image));
        auto rearImage = haveRear ? std::make_shared<GrayImage>(std::move(rear.image)) : nullptr;
        pending = std::async(std::launch::async, [this, frontImage, rearImage, setup, page] {
            auto item = MakeItem(*frontImage, rearImage.get(), *setup);
            item->page = page;
            return item;
        });
        ++fed;
        // A rear side that failed with anything but an empty feeder ends the run as a fault after
        // its front has been queued. A rear missing because the feeder emptied lets the loop go
        // on.
        if (alternate && rear.status != SANE_STATUS_GOOD && rear.status != SANE_STATUS_NO_DOCS) {
            fault = rear.status;
            break;
        }
    }
    // The last pending item is posted before the end, keeping the order.
    deliver();
    // Ends the batch: the backend goes back to idle whatever state the last page left it in.
    device_->Cancel();
    if (fault != SANE_STATUS_GOOD) {
        end->kind = RunEnd::kFault;
        end->why = FaultText(fault);
        // Only I/O, invalid and access-denied faults test whether the scanner is still there by
        // reopening it. A failed reopen turns the fault into kDead.
        if (fault == SANE_STATUS_IO_ERROR || fault == SANE_STATUS_INVAL ||
            fault == SANE_STATUS_ACCESS_DENIED) {
            dead = !StillThere();
        }
        if (dead) {
            end->kind = RunEnd::kDead;
            end->why = "The scanner " + device_->Name() + " is gone (unplugged or switched off)";
        }
    }
    ToUi([this, end] { ReceiveEnd(end); });
}

// The device object is kept, only closed. The UI finishes the shutdown only if the state is still
// kShuttingDown.
void SaneScanner::JobClose() {
    device_->Cancel();
    device_->Close();
    ToUi([this] {
        if (state_ != kShuttingDown) {
            return;
        }
        zelvarLog_.Write(kSourceDriver, "Scanner closed");
        SetState(kShutDown);
        events_.OnShutDownComplete();
    });
}

// ---- the user-interface thread ----------------------------------------------------------------

void SaneScanner::Post(void (SaneScanner::*step)()) {
    // Runs a member step at the site's next turn, guarded by the alive token as ToUi is. Steps
    // posted this way run after the current call has returned, and every one except ClearItems
    // first rechecks the state.
    std::weak_ptr<bool> alive = alive_;
    site_.Post(std::chrono::milliseconds(0), [alive, this, step] {
        auto token = alive.lock();
        if (token && *token) {
            (this->*step)();
        }
    });
}

// Every change is logged with both numbers and reported with the new state first.
void SaneScanner::SetState(int state) {
    const int previous = state_;
    state_ = state;
    char text[64];
    std::snprintf(text, sizeof text, "Transport state %d -> %d", previous, state);
    zelvarLog_.Write(kSourceControl, text);
    events_.OnStateChanged(state, previous);
}

// Ignored once shutting down, shut down or already dead, so each death is reported once.
void SaneScanner::Dead(const std::string& why) {
    if (state_ == kShutDown || state_ == kShuttingDown || state_ == kTransportDead) {
        return;
    }
    zelvarLog_.Write(kSourceDriver, why);
    SetState(kTransportDead);
    Post(&SaneScanner::AnnounceTransportDead);
}

void SaneScanner::AnnounceTransportDead() {
    if (state_ == kTransportDead) {
        events_.OnTransportDead();
    }
}

void SaneScanner::PersistSequence() {
    driver_.Set("Scanner", "NextSequenceNumber", std::to_string(nextSequence_));
}

// Only allowed from kShutDown. The sequence counter is read back as at least 1, and the configured
// device name goes to the worker.
bool SaneScanner::Startup() {
    if (state_ != kShutDown) {
        return false;
    }
    nextSequence_ = std::max(
        1, platform::GetProfileInt(config_.options.driver, "Scanner", "NextSequenceNumber", 1));
    zelvarLog_.Write(kSourceControl, "Startup: SANE control " + GetVersion());
    SetState(kStartingUp);
    std::string configured = driver_.Get("Scanner", "Device");
    PostJob([this, configured] { JobStartup(configured); });
    return true;
}

bool SaneScanner::Shutdown() {
    // Allowed at rest, or during a run that is already stopping. stop_ makes the run loop and
    // WaitForRoom give up, and JobClose, queued behind any run job, closes the device after it.
    const bool atRest = state_ == kOptionsChangeable || state_ == kReadyToFeed ||
                        state_ == kStopped || state_ == kTransportDead;
    const bool stoppingRun = state_ == kFeeding && stopping_;
    if (!atRest && !stoppingRun) {
        zelvarLog_.Write(kSourceControl, "Shutdown refused in state " + std::to_string(state_));
        return false;
    }
    PersistSequence();
    stop_ = true;
    wake_.notify_all();
    SetState(kShuttingDown);
    PostJob([this] { JobClose(); });
    return true;
}

// Reads the run settings from the driver options file. Defaults: rear "auto", threshold 128
// clamped to 1..255, JPEG quality 75 unless 1 to 100 is given.
RunSetup SaneScanner::ReadSetup() {
    RunSetup s;
    s.deviceName = driver_.Get("Scanner", "Device");
    s.source = driver_.Get("Scanner", "Source");
    s.mode = driver_.Get("Scanner", "Mode");
    s.resolution = driver_.Get("Scanner", "Resolution");
    s.rear = Lower(driver_.Get("Scanner", "Rear"));
    if (s.rear.empty()) {
        s.rear = "auto";
    }
    // Read as every option file is (a file refused in its place reads as none, and the option
    // cache above has said so).
    for (const auto& [key, value] : platform::GetProfileSection(config_.options.driver, "Device")) {
        if (!value.empty()) {
            s.deviceOptions.emplace_back(key, value);
        }
    }
    // An image is wanted only when imaging is on and its own key is "true". Kind 2 is never
    // wanted. NeedImaging=true with NeedRearImage2=true asks for the rear grayscale image.
    const bool imaging = IsTrue(GetGenericOption("OptionalDevices", "NeedImaging"));
    for (int side = 0; side < 2; ++side) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::string key =
                std::string("Need") + kSideName[side] + "Image" + std::to_string(kind + 1);
            s.wanted[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)] =
                kind < 2 && imaging && IsTrue(GetGenericOption("OptionalDevices", key));
        }
    }
    const int threshold =
        platform::GetProfileInt(config_.options.driver, "Imaging.Bitonal", "Threshold", 128);
    s.threshold = std::clamp(threshold, 1, 255);
    const int quality =
        platform::GetProfileInt(config_.options.driver, "Imaging.GrayScale", "TIFFJPEGQuality", 0);
    s.jpegQuality = quality >= 1 && quality <= 100 ? quality : 75;
    s.iqa.Read([this](const std::string& key) { return driver_.Get("IQA", key); });
    return s;
}

// The setup is read on the UI thread and kept in setup_ for StartFeeding. The worker gets its own
// copy.
bool SaneScanner::ApplyOptions() {
    if (state_ != kOptionsChangeable && state_ != kReadyToFeed) {
        return false;
    }
    RunSetup setup = ReadSetup();
    setup_ = std::make_shared<const RunSetup>(setup);
    SetState(kApplyingOptions);
    PostJob([this, setup] { JobApply(setup, true); });
    events_.OnOptionsApplying();
    return true;
}

// While a run is stopping, the return is remembered and SettleAfterStop carries it out. A run that
// is not yet stopping refuses.
bool SaneScanner::ReturnToOptions() {
    switch (state_) {
        case kOptionsChangeable:
            return true;
        case kReadyToFeed:
        case kStopped:
            SetState(kOptionsChangeable);
            Post(&SaneScanner::FinishReturnToOptions);
            return true;
        case kFeeding:
            if (stopping_) {
                returnPending_ = true;
                return true;
            }
            return false;
        default:
            return false;
    }
}

void SaneScanner::FinishReturnToOptions() {
    if (state_ == kOptionsChangeable) {
        events_.OnOptionsChangeable(kReadyToFeed);
    }
}

// Resets the per-run counters and flags before the job is queued. stop_ and ahead_ are cleared
// here because an earlier run or stop can leave them set. feedSource is only logged.
bool SaneScanner::StartFeeding(int feedSource, int count) {
    if (state_ != kReadyToFeed || !setup_) {
        zelvarLog_.Write(kSourceControl, "StartFeeding refused in state " + std::to_string(state_));
        return false;
    }
    runFed_ = 0;
    runPocketed_ = 0;
    stopping_ = false;
    returnPending_ = false;
    noMicrSaid_ = false;
    commandsSaid_.clear();
    ended_.reset();
    arrived_.clear();
    busy_ = false;
    stop_ = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ahead_ = 0;
    }
    zelvarLog_.Write(kSourceControl, "StartFeeding from source code " + std::to_string(feedSource) +
                                         " (the scanner's feeder), count " + std::to_string(count));
    SetState(kFeeding);
    auto setup = setup_;
    PostJob([this, count, setup] { JobRun(count, setup); });
    Post(&SaneScanner::AnnounceFeedingStarted);
    return true;
}

// Only asks the worker to stop: its loop ends before the next start, the page in progress is still
// delivered, and the end comes through ProcessNext.
bool SaneScanner::StopFeeding() {
    if (state_ != kFeeding || stopping_) {
        return false;
    }
    stopping_ = true;
    stop_ = true;
    wake_.notify_all();
    zelvarLog_.Write(kSourceControl, "StopFeeding: the run ends after the page in progress");
    return true;
}

void SaneScanner::Receive(std::shared_ptr<Item> item) {
    arrived_.push_back(std::move(item));
    ProcessNext();
}

void SaneScanner::ReceiveEnd(std::shared_ptr<RunEnd> end) {
    ended_ = std::move(end);
    ProcessNext();
}

// Handles one item at a time: busy_ keeps the others in arrived_ until PocketPhase clears it. The
// end is taken only when no item is waiting, so every item is shown before the run ends. Nothing
// is done outside kFeeding.
void SaneScanner::ProcessNext() {
    if (busy_ || state_ != kFeeding) {
        return;
    }
    if (!arrived_.empty()) {
        busy_ = true;
        item_ = std::move(arrived_.front());
        arrived_.pop_front();
        if (!noMicrSaid_) {
            noMicrSaid_ = true;
            zelvarLog_.Write(kSourceControl,
                             "This scanner reads no MICR line and no OCR text: both are empty for "
                             "every item of the run");
        }
        // Sequence numbers are given here, in the order items reach the UI. itemNumber_ starts
        // equal to the sequence until SetItemNumber changes it.
        sequence_ = nextSequence_++;
        item_->sequence = sequence_;
        itemNumber_ = sequence_;
        ++runFed_;
        Post(&SaneScanner::OutputPhase);
        events_.OnNewItem();
        return;
    }
    if (!ended_) {
        return;
    }
    auto end = std::move(ended_);
    ended_.reset();
    for (const std::string& note : end->notes) {
        zelvarLog_.Write(kSourceDriver, note);
    }
    item_.reset();
    PersistSequence();
    // kDead goes to Dead. A fault passes through kStopped to SettleAfterFault, and a normal end
    // stays in kFeeding until SettleAfterStop. The first argument of OnFeedingStopped is 1 for a
    // fault and 0 otherwise.
    if (end->kind == RunEnd::kDead) {
        Dead(end->why);
        return;
    }
    if (end->kind == RunEnd::kFault) {
        zelvarLog_.Write(kSourceDriver, end->why);
        stopping_ = true;
        SetState(kStopped);
        Post(&SaneScanner::SettleAfterFault);
        events_.OnFeedingStopped(1, runFed_, runPocketed_);
        return;
    }
    stopping_ = true;
    zelvarLog_.Write(kSourceDriver, "Feeding ended: " + end->why);
    Post(&SaneScanner::SettleAfterStop);
    events_.OnFeedingStopped(0, runFed_, runPocketed_);
}

// Counts the images made and writes each raised IQA flag, tests 1 to kIqaTests, to the IQA log,
// followed by a summary. defect then feeds GetIqaDefect.
void SaneScanner::OutputPhase() {
    if (state_ != kFeeding || !item_) {
        return;
    }
    int defects = 0;
    int images = 0;
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t kind = 0; kind < 2; ++kind) {
            if (item_->images[side][kind].empty()) {
                continue;
            }
            ++images;
            for (int test = 1; test <= kIqaTests; ++test) {
                if (item_->iqa[side][kind][static_cast<std::size_t>(test)]) {
                    ++defects;
                    char text[160];
                    std::snprintf(text, sizeof text, "Item %d %s %s: %s", sequence_,
                                  kSideName[side], kKindName[kind], IqaTestName(test));
                    iqaLog_.Write(kSourceDriver, text);
                }
            }
        }
    }
    item_->defect = defects > 0;
    char summary[96];
    std::snprintf(summary, sizeof summary, "Item %d: 14 tests on %d images, %d defect(s)",
                  sequence_, images, defects);
    iqaLog_.Write(kSourceControl, summary);
    Post(&SaneScanner::PocketPhase);
    events_.OnSetItemOutput(itemNumber_);
}

// Every item goes to pocket 1 with status 2. Giving back the item's slot lets the worker read two
// documents ahead, and max keeps ahead_ from going below 0 after StartFeeding reset it.
void SaneScanner::PocketPhase() {
    if (state_ != kFeeding || !item_) {
        return;
    }
    char text[128];
    std::snprintf(text, sizeof text, "Item %d seq %d page %d status 2 pocket 1", itemNumber_,
                  sequence_, item_->page);
    zelvarLog_.Write(kSourceControl, text);
    ++runPocketed_;
    events_.OnItemInPocket(itemNumber_);
    // The next document may be read while this one's images are still shown.
    {
        std::lock_guard<std::mutex> guard(lock_);
        ahead_ = std::max(0, ahead_ - 1);
    }
    wake_.notify_all();
    busy_ = false;
    if (state_ == kFeeding) {
        ProcessNext();
    }
}

// A normal stop ends at kReadyToFeed, and goes on to kOptionsChangeable when a ReturnToOptions
// came in during the stop. Items are cleared only if the run delivered any.
void SaneScanner::SettleAfterStop() {
    if (state_ != kFeeding) {
        return;
    }
    stopping_ = false;
    SetState(kReadyToFeed);
    if (returnPending_) {
        returnPending_ = false;
        SetState(kOptionsChangeable);
        Post(&SaneScanner::FinishReturnToOptions);
    }
    if (runFed_ > 0) {
        Post(&SaneScanner::ClearItems);
    }
    events_.OnReadyToFeed(kFeeding);
}

// After a fault the run always settles to kReadyToFeed and clears the items. A pending return to
// options is dropped.
void SaneScanner::SettleAfterFault() {
    if (state_ != kStopped) {
        return;
    }
    stopping_ = false;
    returnPending_ = false;
    SetState(kReadyToFeed);
    Post(&SaneScanner::ClearItems);
    events_.OnReadyToFeed(kStopped);
}

void SaneScanner::AnnounceFeedingStarted() {
    if (state_ == kFeeding) {
        events_.OnFeedingStarted();
    }
}

void SaneScanner::ClearItems() {
    item_.reset();
    events_.OnItemsCleared();
}

// ---- options and information ------------------------------------------------------------------

std::string SaneScanner::GetScannerInfo(const std::string& section, const std::string& key) {
    const std::string s = Lower(section);
    const std::string k = Lower(key);
    if (s == "general" && k == "make" && !make_.empty()) {
        return make_;
    }
    if (s == "general" && k == "model" && !model_.empty()) {
        return model_;
    }
    if (s == "general" && k == "device") {
        return deviceName_;
    }
    if (s == "driveroptionsform") {
        if (k == "count") {
            return std::to_string(formLines_.size());
        }
        char* end = nullptr;
        const long n = std::strtol(key.c_str(), &end, 10);
        if (end != key.c_str() && *end == '\0' && n >= 1 &&
            n <= static_cast<long>(formLines_.size())) {
            return formLines_[static_cast<std::size_t>(n - 1)];
        }
        return {};
    }
    return driver_.Get(section, key);
}

bool SaneScanner::SetGenericOption(const std::string& section, const std::string& key,
                                   const std::string& value) {
    return generic_.Set(section, key, value);
}

std::string SaneScanner::GetGenericOption(const std::string& section, const std::string& key) {
    return generic_.Get(section, key);
}

bool SaneScanner::SetDriverOption(const std::string& section, const std::string& key,
                                  const std::string& value) {
    if (!driver_.Set(section, key, value)) {
        return false;
    }
    // A device option goes to the scanner at once while it is idle, and with every ApplyOptions.
    if (Lower(section) == "device" && (state_ == kOptionsChangeable || state_ == kReadyToFeed)) {
        PostJob([this, key, value] { JobSetOne(key, value); });
    }
    return true;
}

// A device option not set in the file reads as the device's value from the last snapshot.
std::string SaneScanner::GetDriverOption(const std::string& section, const std::string& key) {
    std::string value = driver_.Get(section, key);
    if (value.empty() && Lower(section) == "device") {
        const auto it = deviceValues_.find(Lower(key));
        if (it != deviceValues_.end()) {
            value = it->second;
        }
    }
    return value;
}

// ---- the current item -------------------------------------------------------------------------

bool SaneScanner::SetItemNumber(int itemNumber) {
    // Only works while an item is current. The new number is used by the events and log lines that
    // follow.
    if (!item_) {
        return false;
    }
    itemNumber_ = itemNumber;
    return true;
}

// No MICR or OCR line is read, so the text is always empty.
std::string SaneScanner::GetMicrLine(int) {
    return {};
}

std::string SaneScanner::GetOcrLine(int) {
    return {};
}

// Pocket 1 is the only pocket.
bool SaneScanner::SetPocket(int pocket) {
    return item_ != nullptr && pocket == 1;
}

bool SaneScanner::SetItemEndorseLine(int, int, const std::string&) {
    return false;
}

bool SaneScanner::SetFixedEndorseLine(int, int, const std::string&) {
    return false;
}

// 2 while an item is current, 0 otherwise.
int SaneScanner::GetItemStatus() {
    return item_ ? 2 : 0;
}

// The address points into the bytes of item_, which ProcessNext replaces and ClearItems drops. It
// is 0 when there is no image.
zelvar::ImageAddress SaneScanner::GetImageAddress(int side, int kind) {
    if (!item_ || side < 0 || side > 1 || kind < 0 || kind > 2) {
        return 0;
    }
    const Bytes& bytes =
        item_->images[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)];
    return bytes.empty() ? 0 : reinterpret_cast<zelvar::ImageAddress>(bytes.data());
}

int SaneScanner::GetImageSize(int side, int kind) {
    if (!item_ || side < 0 || side > 1 || kind < 0 || kind > 2) {
        return 0;
    }
    const Bytes& bytes =
        item_->images[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)];
    // Sizes are capped at 0x7fffffff.
    return static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7fffffff));
}

bool SaneScanner::GetIqaDefect() {
    return item_ != nullptr && item_->defect;
}

// Only which = 1 has results, and tests run from 1 to kIqaTests.
int SaneScanner::GetIqaTestResult(int side, int kind, int test, int which) {
    if (!item_ || which != 1 || side < 0 || side > 1 || kind < 0 || kind > 2 || test < 1 ||
        test > kIqaTests) {
        return 0;
    }
    return item_->iqa[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)]
                     [static_cast<std::size_t>(test)]
               ? 1
               : 0;
}

std::string SaneScanner::GetIqaTestName(int side, int kind, int test, int which) {
    if (which != 1 || side < 0 || side > 1 || kind < 0 || kind > 2) {
        return {};
    }
    return IqaTestName(test);
}

// ---- commands and log -------------------------------------------------------------------------

std::string SaneScanner::RunCommand(const std::string& command) {
    // The command name is the text before the first "(", or the whole command. Every command
    // returns "ERROR", and commandsSaid_ is cleared at each StartFeeding.
    const std::string name = command.substr(0, command.find('('));
    // No printer or endorser: said once per command and run.
    if (!commandsSaid_[name]) {
        commandsSaid_[name] = true;
        zelvarLog_.Write(kSourceControl, "Command not available on this scanner: " + command);
    }
    return "ERROR";
}

bool SaneScanner::WriteLog(const std::string& text) {
    return zelvarLog_.Write(kSourceApplication, text);
}

bool SaneScanner::WriteErrorLog(const std::string& text) {
    return zelvarLog_.Write(kSourceApplication, "ERROR: " + text);
}

// Before the library is initialised, only the control's own version is given. After that, the SANE
// version code is split into major, minor and build.
std::string SaneScanner::GetVersion() {
    const int v = SaneDevice::VersionCode();
    if (v == 0) {
        return "1.0.0 (SANE)";
    }
    return "1.0.0 (SANE " + std::to_string(SANE_VERSION_MAJOR(v)) + "." +
           std::to_string(SANE_VERSION_MINOR(v)) + "." + std::to_string(SANE_VERSION_BUILD(v)) +
           ")";
}

}  // namespace sanectl
