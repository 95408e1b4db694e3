/*
 * Simulates a check scanner control as a state machine. Each public call checks the state, changes
 * it, and posts the next step to the control site's event loop, where every step checks the state
 * again before it acts and raises the matching event. Delays come from the documents-per-minute
 * setting; a rate of zero runs every step without delay. Options come from two OptionCache files,
 * entries go to two ControlLog logs, and images come from a pool of rendered checks cached under a
 * key of the imaging options. Per-item getters answer only while an item is present, and
 * fault-injection settings make chosen items fail.
 */
#include "SimulatedScanner.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/ProfileFile.h"

namespace simscanner {

namespace {

// Only the four letters of true, in any case, count; "1", "yes" or padded text are false.
bool IsTrue(const std::string& text) {
    if (text.size() != 4) {
        return false;
    }
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "true";
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

const char* const kSideName[2] = {"Front", "Rear"};
// Only the names of kinds 0 and 1 are logged; the IQA loop never reaches the third.
const char* const kKindName[3] = {"bitonal", "grayscale", "third"};

// Both waits apply only at a non-zero rate; at rate zero the steps they delay run at once.
constexpr std::chrono::milliseconds kSettleTime{300};
constexpr std::chrono::milliseconds kJamClearTime{1500};

const char* const kPayees[] = {
    "Harriet Cole",   "Northside Hardware Co.",    "Miguel A. Santos",    "Lakeview Property Mgmt",
    "Ada Greenfield", "City of Springfield Water", "Bright Smile Dental", "Oliver Brandt"};
const char* const kDrawers[] = {"JONATHAN R. WELLS", "MARIA K. LOPEZ",     "ACME TOOL & DIE INC.",
                                "PATRICIA NGUYEN",   "GREENLEAF CAFE LLC", "DAVID & ANN MORROW"};
const char* const kBanks[] = {"CORVELLAN TRUST BANK", "FIRST RIVER SAVINGS",
                              "PRAIRIE STATE CREDIT UNION", "HARBOR NATIONAL BANK"};
const char* const kOnes[] = {"",        "One",     "Two",       "Three",    "Four",
                             "Five",    "Six",     "Seven",     "Eight",    "Nine",
                             "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                             "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
const char* const kTens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                             "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};

// Spells 0 to 999,999 for the amount line, and 0 gives an empty string. For 1234: Words(1) gives
// One Thousand, the rest 234 gives Two Hundred, and 34 gives Thirty-Four, all joined by single
// spaces.
std::string Words(int n) {
    std::string out;
    if (n >= 1000) {
        out += Words(n / 1000) + " Thousand";
        n %= 1000;
        if (n > 0) {
            out += " ";
        }
    }
    if (n >= 100) {
        out += std::string(kOnes[n / 100]) + " Hundred";
        n %= 100;
        if (n > 0) {
            out += " ";
        }
    }
    if (n >= 20) {
        out += kTens[n / 10];
        if (n % 10 != 0) {
            out += std::string("-") + kOnes[n % 10];
        }
    } else if (n > 0) {
        out += kOnes[n];
    }
    return out;
}

// Nine-digit routing number with a valid check digit.
std::string RoutingNumber(std::mt19937& random) {
    std::uniform_int_distribution<int> digit(0, 9);
    int d[9];
    // The first two digits are always 01 or 02.
    d[0] = 0;
    d[1] = 1 + digit(random) % 2;
    for (int i = 2; i < 8; ++i) {
        d[i] = digit(random);
    }
    // Digits are weighted 3, 7, 1 in turn. The ninth, of weight 1, makes the weighted sum a
    // multiple of ten: a sum of 47 gives 3.
    const int sum = 3 * (d[0] + d[3] + d[6]) + 7 * (d[1] + d[4] + d[7]) + (d[2] + d[5]);
    d[8] = (10 - sum % 10) % 10;
    std::string out;
    for (int v : d) {
        out += static_cast<char>('0' + v);
    }
    return out;
}

}  // namespace

SimulatedScanner::SimulatedScanner(zelvar::ControlSite& site, zelvar::ZelvarEvents& events,
                                   SimulatorConfig config)
    : site_(site),
      events_(events),
      config_(std::move(config)),
      alive_(std::make_shared<bool>(true)),
      generic_(config_.options.generic),
      driver_(config_.options.driver),
      zelvarLog_(config_.loggingFolder / "Zelvar.log", config_.zelvarChannel),
      iqaLog_(config_.loggingFolder / "IQA.log", config_.iqaChannel),
      corrupt_(CorruptTiff()) {
    // A fixed settings block replaces whatever LoadSettings would read; both logs are opened here
    // and stay open for the object's life.
    if (config_.fixedSettings) {
        settings_ = *config_.fixedSettings;
    }
    zelvarLog_.Open();
    iqaLog_.Open();
}

// Clearing the token first makes any step still queued on the site skip its call.
SimulatedScanner::~SimulatedScanner() {
    *alive_ = false;
    // Shutdown has already saved the sequence number; any other state saves it here, so the next
    // session goes on from it.
    if (state_ != kShutDown) {
        PersistSequence();
    }
}

SimulatorConfig SimulatedScanner::DefaultConfig() {
    SimulatorConfig config;
    config.options = LocateOptionFiles();
    config.loggingFolder = LoggingFolder();
    return config;
}

// Steps run later on the site's loop. The closure holds this raw, so the weak token is what lets a
// step queued before destruction find the object gone and skip the call.
void SimulatedScanner::Post(std::chrono::milliseconds delay, void (SimulatedScanner::*step)()) {
    std::weak_ptr<bool> alive = alive_;
    site_.Post(delay, [alive, this, step] {
        auto token = alive.lock();
        if (token && *token) {
            (this->*step)();
        }
    });
}

// Every change is logged as from the control and raised as OnStateChanged(new, previous).
void SimulatedScanner::SetState(int state) {
    const int previous = state_;
    state_ = state;
    char text[64];
    std::snprintf(text, sizeof text, "Transport state %d -> %d", previous, state);
    zelvarLog_.Write(kSourceControl, text);
    events_.OnStateChanged(state, previous);
}

// One document's period: 60000 ms divided by the rate, which is 500 ms at 120 per minute, and zero
// when the rate is zero or negative.
std::chrono::milliseconds SimulatedScanner::Period() const {
    if (settings_.docsPerMinute <= 0) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(60000 / settings_.docsPerMinute);
}

// A percentage of the period: Pause(30) at 120 per minute is 150 ms. A document's three phases,
// 30, 30 and 40, add up to one period.
std::chrono::milliseconds SimulatedScanner::Pause(int percentOfPeriod) const {
    return Period() * percentOfPeriod / 100;
}

// Read straight from the driver file's Simulator section through the profile functions, not
// through the cache, at each start-up and options apply. Unset keys keep the SimulatorSettings
// defaults; counts are floored at zero, percentages clamped to 0 to 100 and the pool size to 1 to
// 64.
void SimulatedScanner::LoadSettings() {
    if (config_.fixedSettings) {
        return;
    }
    const auto& file = config_.options.driver;
    auto num = [&](const char* key, int def) {
        return platform::GetProfileInt(file, "Simulator", key, def);
    };
    auto flag = [&](const char* key) {
        return IsTrue(platform::GetProfileString(file, "Simulator", key, ""));
    };
    SimulatorSettings s;
    s.hopperDocuments = std::max(0, num("HopperDocuments", s.hopperDocuments));
    s.docsPerMinute = std::max(0, num("DocsPerMinute", s.docsPerMinute));
    s.iqaDefectPercent = std::clamp(num("IqaDefectPercent", s.iqaDefectPercent), 0, 100);
    s.otherStatusPercent = std::clamp(num("OtherStatusPercent", s.otherStatusPercent), 0, 100);
    s.imagePoolSize = std::clamp(num("ImagePoolSize", s.imagePoolSize), 1, 64);
    // A seed of 0, or a negative one, means a fresh random seed at each start-up.
    s.seed = static_cast<unsigned>(std::max(0, num("Seed", 0)));
    s.failStartup = flag("FailStartup");
    s.refuseStartFeeding = flag("RefuseStartFeeding");
    s.refuseShutdown = flag("RefuseShutdown");
    // The last five settings are fault injections, and 0 turns each off.
    s.jamAfter = std::max(0, num("JamAfter", 0));
    s.transportDeadAfter = std::max(0, num("TransportDeadAfter", 0));
    s.zeroImageEvery = std::max(0, num("ZeroImageEvery", 0));
    s.zeroSizeEvery = std::max(0, num("ZeroSizeEvery", 0));
    s.corruptImageEvery = std::max(0, num("CorruptImageEvery", 0));
    settings_ = s;
}

// Goes through the driver cache, which drops its values, so the next read sees the saved number.
void SimulatedScanner::PersistSequence() {
    driver_.Set("Simulator", "NextSequenceNumber", std::to_string(nextSequence_));
}

// ---- start-up and shut-down -------------------------------------------------------------------

bool SimulatedScanner::Startup() {
    // A start-up that fails leaves the state at shut down, so Startup can be called again.
    if (state_ != kShutDown) {
        return false;
    }
    LoadSettings();
    random_.seed(settings_.seed != 0 ? settings_.seed : std::random_device{}());
    if (settings_.failStartup) {
        zelvarLog_.Write(kSourceDriver, "Scanner not responding: start-up failed");
        return false;
    }
    // Sequence numbers resume from the saved one, never below 1.
    nextSequence_ = std::max(
        1, platform::GetProfileInt(config_.options.driver, "Simulator", "NextSequenceNumber", 1));
    pocketCount_ = platform::GetProfileInt(config_.options.driver, "General", "PocketCount", 1);
    zelvarLog_.Write(kSourceControl, "Startup: " + GetScannerInfo("General", "Make") + " " +
                                         GetScannerInfo("General", "Model") + ", control " +
                                         GetVersion());
    SetState(kStartingUp);
    Post(settings_.docsPerMinute > 0 ? kSettleTime : std::chrono::milliseconds(0),
         &SimulatedScanner::FinishStartup);
    return true;
}

void SimulatedScanner::FinishStartup() {
    if (state_ != kStartingUp) {
        return;
    }
    // The images for the options as they stand are made while the transport starts up, so a
    // run started with them begins at once.
    ReadImagingOptions();
    // When the pool has to be built, the build calls FinishStartup again on completion and this
    // call ends here; that second call finds the pool.
    if (!PoolReady(&SimulatedScanner::FinishStartup)) {
        return;
    }
    zelvarLog_.Write(kSourceDriver, "Transport connected");
    SetState(kOptionsChangeable);
    events_.OnOptionsChangeable(kStartingUp);
}

bool SimulatedScanner::Shutdown() {
    if (settings_.refuseShutdown) {
        zelvarLog_.Write(kSourceControl, "Shutdown refused");
        return false;
    }
    // Shutdown is taken at rest, jammed and dead transports included, or while a stopping run
    // drains. In that last case SettleAfterStop later finds the state moved on and does nothing.
    const bool atRest = state_ == kOptionsChangeable || state_ == kReadyToFeed ||
                        state_ == kJammed || state_ == kTransportDead;
    const bool stoppingRun = state_ == kFeeding && stopping_;
    if (!atRest && !stoppingRun) {
        zelvarLog_.Write(kSourceControl, "Shutdown refused in state " + std::to_string(state_));
        return false;
    }
    PersistSequence();
    SetState(kShuttingDown);
    Post(std::chrono::milliseconds(0), &SimulatedScanner::FinishShutdown);
    return true;
}

void SimulatedScanner::FinishShutdown() {
    if (state_ != kShuttingDown) {
        return;
    }
    zelvarLog_.Write(kSourceDriver, "Transport disconnected");
    SetState(kShutDown);
    events_.OnShutDownComplete();
}

// ---- options ----------------------------------------------------------------------------------

bool SimulatedScanner::ApplyOptions() {
    // Only the two idle states accept options. Settings and imaging options are both reread, so a
    // changed pool size or rate takes effect here.
    if (state_ != kOptionsChangeable && state_ != kReadyToFeed) {
        return false;
    }
    LoadSettings();
    ReadImagingOptions();
    SetState(kApplyingOptions);
    Post(settings_.docsPerMinute > 0 ? kSettleTime : std::chrono::milliseconds(0),
         &SimulatedScanner::FinishApply);
    events_.OnOptionsApplying();
    return true;
}

void SimulatedScanner::ReadImagingOptions() {
    // NeedImaging gates all six flags: with it false, every image is unwanted. Keys run from
    // NeedFrontImage1 to NeedRearImage3, so NeedRearImage2 sets wanted_[1][1].
    const bool imaging = IsTrue(GetGenericOption("OptionalDevices", "NeedImaging"));
    for (int side = 0; side < 2; ++side) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::string key =
                std::string("Need") + kSideName[side] + "Image" + std::to_string(kind + 1);
            wanted_[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)] =
                imaging && IsTrue(GetGenericOption("OptionalDevices", key));
        }
    }
    grayFormat_ = Lower(GetDriverOption("Imaging.Grayscale", "ImageFormat"));
    // Any value but none, an empty one included, means JPEG compression.
    grayTiffJpeg_ = Lower(GetDriverOption("Imaging.Grayscale", "TIFFCompression")) != "none";
    const int quality =
        platform::GetProfileInt(config_.options.driver, "Imaging.GrayScale", "TIFFJPEGQuality", 0);
    // A quality outside 1 to 100, or none set, gives 75.
    jpegQuality_ = quality >= 1 && quality <= 100 ? quality : 75;
    pocketCount_ = platform::GetProfileInt(config_.options.driver, "General", "PocketCount", 1);
}

// Every imaging choice that changes the bytes is in the key. For tiff, JPEG, 75, a pool of 8, and
// front bitonal and grayscale with rear bitonal, the key is tiff/j/75/8/110100. A new key builds a
// new pool, and older pools stay in pools_.
std::string SimulatedScanner::PoolKey() const {
    std::string key = grayFormat_ + "/" + (grayTiffJpeg_ ? "j" : "n") + "/" +
                      std::to_string(jpegQuality_) + "/" + std::to_string(settings_.imagePoolSize);
    for (const auto& side : wanted_) {
        for (bool w : side) {
            key += w ? '1' : '0';
        }
    }
    return key;
}

// The rear step reuses the face filled in by the front step, so the front must come first;
// RenderNextPoolEntry keeps that order.
void SimulatedScanner::RenderPoolEntry(PoolEntry& entry, std::size_t i, std::size_t side) const {
    if (side == 1) {
        RenderPoolSide(entry, 1);
        return;
    }
    // Seeded from the index alone, so entry i has the same face in every pool and every session,
    // whatever the run seed. The order of draws below, amount, then routing, then account, fixes
    // each face.
    std::mt19937 faces(static_cast<unsigned>(12345 + i));
    CheckFace& face = entry.face;
    face.bank = kBanks[i % std::size(kBanks)];
    face.drawer = kDrawers[i % std::size(kDrawers)];
    face.payee = kPayees[(i * 3) % std::size(kPayees)];
    // Dollars run from 12 to 4811 and cents from 0 to 99. Thus 1234 and 5 print as 1,234.05 and
    // One Thousand Two Hundred Thirty-Four and 05/100.
    const int dollars = 12 + static_cast<int>(faces() % 4800);
    const int cents = static_cast<int>(faces() % 100);
    char amount[32];
    if (dollars >= 1000) {
        std::snprintf(amount, sizeof amount, "%d,%03d.%02d", dollars / 1000, dollars % 1000, cents);
    } else {
        std::snprintf(amount, sizeof amount, "%d.%02d", dollars, cents);
    }
    face.amount = amount;
    char words[160];
    std::snprintf(words, sizeof words, "%s and %02d/100", Words(dollars).c_str(), cents);
    face.amountWords = words;
    face.date = "05/" + std::to_string(10 + i % 18) + "/2024";
    // Entry 2 gets check number 1035.
    face.checkNumber = std::to_string(1001 + i * 17);
    // The account part is always nine digits, from 100000000 to 999999998.
    face.micr = "U00" + face.checkNumber + "U T" + RoutingNumber(faces) + "T " +
                std::to_string(100000000 + faces() % 899999999) + "U";
    face.endorsement = "FOR DEPOSIT ONLY";
    RenderPoolSide(entry, 0);
}

void SimulatedScanner::RenderPoolSide(PoolEntry& entry, std::size_t side) const {
    const QImage image = side == 0 ? RenderFront(entry.face) : RenderRear(entry.face);
    auto& out = entry.images[side];
    // Only wanted kinds are encoded. The others stay empty, as does any kind the encoder fails on,
    // and both read back as address 0.
    if (wanted_[side][0]) {
        out[0] = EncodeG4Tiff(image);
    }
    if (wanted_[side][1]) {
        // Any format but tiff gives a JPEG.
        out[1] = grayFormat_ == "tiff" ? EncodeGrayTiff(image, grayTiffJpeg_, jpegQuality_)
                                       : EncodeJpeg(image, jpegQuality_);
    }
    if (wanted_[side][2]) {
        // The third kind is a half-size JPEG, 850 by 400, at quality 50 whatever the quality
        // option.
        out[2] = EncodeJpeg(image.scaled(kImageWidth / 2, kImageHeight / 2, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation),
                            50);
    }
}

// Returns true with pool_ set when the pool for the current key exists. Otherwise it starts a
// build and returns false; the caller must then return and rely on then being called when the
// build completes.
bool SimulatedScanner::PoolReady(void (SimulatedScanner::*then)()) {
    const std::string key = PoolKey();
    const auto found = pools_.find(key);
    if (found != pools_.end()) {
        pool_ = &found->second;
        return true;
    }
    // Rendered one side of one document per step, so that neither the transport nor the
    // application's event loop ever waits long for it; kept once complete.
    building_.assign(static_cast<std::size_t>(std::max(1, settings_.imagePoolSize)), PoolEntry{});
    buildingKey_ = key;
    // The build belongs to this state: if the state changes before it ends, the remaining steps
    // stop, and the next PoolReady starts over.
    buildingState_ = state_;
    afterBuilding_ = then;
    built_ = 0;
    Post(std::chrono::milliseconds(0), &SimulatedScanner::RenderNextPoolEntry);
    return false;
}

void SimulatedScanner::RenderNextPoolEntry() {
    if (state_ != buildingState_ || building_.empty()) {
        return;
    }
    // Step k renders entry k / 2, the front on even k and the rear on odd k, so a pool of 8 takes
    // 16 steps.
    RenderPoolEntry(building_[built_ / 2], built_ / 2, built_ % 2);
    ++built_;
    if (built_ < 2 * building_.size()) {
        Post(std::chrono::milliseconds(0), &SimulatedScanner::RenderNextPoolEntry);
        return;
    }
    pools_[buildingKey_] = std::move(building_);
    // Cleared after the move so building_ is known empty; afterBuilding_ then calls PoolReady
    // again, which finds the pool.
    building_.clear();
    (this->*afterBuilding_)();
}

void SimulatedScanner::FinishApply() {
    if (state_ != kApplyingOptions) {
        return;
    }
    if (!PoolReady(&SimulatedScanner::FinishApply)) {
        return;
    }
    zelvarLog_.Write(kSourceControl, "Options applied");
    SetState(kReadyToFeed);
    events_.OnReadyToFeed(kApplyingOptions);
}

// From ReadyToFeed or Jammed the state changes at once and the event follows in a posted step.
// During a stopping run the request is remembered and carried out by SettleAfterStop. A run that
// is still feeding refuses it.
bool SimulatedScanner::ReturnToOptions() {
    switch (state_) {
        case kOptionsChangeable:
            return true;
        case kReadyToFeed:
        case kJammed:
            SetState(kOptionsChangeable);
            Post(std::chrono::milliseconds(0), &SimulatedScanner::FinishReturnToOptions);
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

void SimulatedScanner::FinishReturnToOptions() {
    if (state_ != kOptionsChangeable) {
        return;
    }
    // The event names ReadyToFeed as the previous state, even after a jam.
    events_.OnOptionsChangeable(kReadyToFeed);
}

std::string SimulatedScanner::GetScannerInfo(const std::string& section, const std::string& key) {
    return driver_.Get(section, key);
}

// Set drops the file's cached values, so the next Get reads the file again.
bool SimulatedScanner::SetGenericOption(const std::string& section, const std::string& key,
                                        const std::string& value) {
    return generic_.Set(section, key, value);
}

std::string SimulatedScanner::GetGenericOption(const std::string& section, const std::string& key) {
    return generic_.Get(section, key);
}

bool SimulatedScanner::SetDriverOption(const std::string& section, const std::string& key,
                                       const std::string& value) {
    return driver_.Set(section, key, value);
}

std::string SimulatedScanner::GetDriverOption(const std::string& section, const std::string& key) {
    return driver_.Get(section, key);
}

// ---- feeding ----------------------------------------------------------------------------------

bool SimulatedScanner::StartFeeding(int feedSource, int count) {
    // Refusals are logged with the state; with RefuseStartFeeding set, every start is refused.
    if (state_ != kReadyToFeed || settings_.refuseStartFeeding) {
        zelvarLog_.Write(kSourceControl, "StartFeeding refused in state " + std::to_string(state_));
        return false;
    }
    runFed_ = 0;
    runPocketed_ = 0;
    stopping_ = false;
    returnPending_ = false;
    // A count above zero is capped at the hopper size: 10 of 25 feeds 10, while 0 feeds all 25. An
    // empty hopper stops at the first FeedNext.
    runLimit_ = count > 0 ? std::min(count, settings_.hopperDocuments) : settings_.hopperDocuments;
    receipt_.clear();
    static const char* const kSources[] = {"main hopper", "main hopper", "manual drop",
                                           "card scanner"};
    // Sources 0 and 1 both mean the main hopper; others are logged as unknown.
    const char* source = feedSource >= 0 && feedSource <= 3 ? kSources[feedSource] : "unknown";
    zelvarLog_.Write(kSourceControl, std::string("StartFeeding from ") + source + ", count " +
                                         std::to_string(count) + ", " +
                                         std::to_string(settings_.hopperDocuments) +
                                         " documents in the hopper");
    SetState(kFeeding);
    Post(std::chrono::milliseconds(0), &SimulatedScanner::BeginFeeding);
    return true;
}

void SimulatedScanner::BeginFeeding() {
    if (state_ != kFeeding) {
        return;
    }
    zelvarLog_.Write(kSourceDriver, "Feeder motor on");
    // The first document comes half a period after the motor starts.
    Post(Pause(50), &SimulatedScanner::FeedNext);
    events_.OnFeedingStarted();
}

bool SimulatedScanner::StopFeeding() {
    if (state_ != kFeeding || stopping_) {
        return false;
    }
    // Only a flag: the item on the track finishes its output and pocket phases, and the next
    // FeedNext announces the stop.
    stopping_ = true;
    zelvarLog_.Write(kSourceControl, "StopFeeding: the track is emptied");
    return true;
}

void SimulatedScanner::MakeItem() {
    // Pool entries are handed out in turn by a counter that runs on across runs, so items repeat
    // every pool-size documents.
    const PoolEntry& entry = (*pool_)[static_cast<std::size_t>(itemCounter_++) % pool_->size()];
    // Each item takes the next sequence number. itemNumber_ starts equal to it, and the
    // application may change it through SetItemNumber.
    sequence_ = nextSequence_++;
    itemNumber_ = sequence_;
    item_ = Item{};
    item_.present = true;
    item_.images = &entry;
    // The line the check carries, as its image shows it.
    item_.micr = entry.face.micr;
    item_.ocr = "$" + entry.face.amount;
    std::uniform_int_distribution<int> percent(0, 99);
    // Two percent draws are made for every item, in this order, whatever their outcome.
    if (percent(random_) < settings_.otherStatusPercent) {
        // A MICR read error: the line comes back with reject characters.
        item_.status = 5;
        item_.micr.replace(item_.micr.size() / 2, 2, "??");
    }
    if (percent(random_) < settings_.iqaDefectPercent) {
        std::uniform_int_distribution<int> test(1, 14);
        std::uniform_int_distribution<int> bit(0, 1);
        // One or two defects, each on a random side, on kind 0 or 1, with a test from 1 to 14. Two
        // draws may hit the same flag, so fewer defects may be logged.
        const int defects = 1 + bit(random_);
        for (int d = 0; d < defects; ++d) {
            item_.iqa[static_cast<std::size_t>(bit(random_))][static_cast<std::size_t>(
                bit(random_))][static_cast<std::size_t>(test(random_))] = true;
        }
        item_.defect = true;
    }
    // Injections key on the sequence number, which carries over between runs. With ZeroImageEvery
    // 10, items 10, 20 and so on give front bitonal address 0. Zero size hits only that image's
    // size, and corruption swaps in corrupt_ for the front grayscale image.
    if (settings_.zeroImageEvery > 0 && sequence_ % settings_.zeroImageEvery == 0) {
        item_.zero[0][0] = true;
    }
    if (settings_.zeroSizeEvery > 0 && sequence_ % settings_.zeroSizeEvery == 0) {
        item_.zeroSize[0][0] = true;
    }
    if (settings_.corruptImageEvery > 0 && sequence_ % settings_.corruptImageEvery == 0) {
        item_.corrupt[0][1] = true;
    }
}

void SimulatedScanner::FeedNext() {
    if (state_ != kFeeding) {
        return;
    }
    // Stopping and the run's limit are checked first, so a stop asked for during an item ends the
    // run here.
    if (stopping_ || runFed_ >= runLimit_) {
        AnnounceStop();
        return;
    }
    // TransportDeadAfter N kills the transport once N documents of this run have been fed. It is
    // checked before the jam, so equal values give a dead transport.
    if (settings_.transportDeadAfter > 0 && runFed_ == settings_.transportDeadAfter) {
        zelvarLog_.Write(kSourceDriver, "USB connection to the scanner lost");
        // The last item is dropped, so its getters answer empty from here on.
        item_.present = false;
        SetState(kTransportDead);
        Post(std::chrono::milliseconds(0), &SimulatedScanner::AnnounceTransportDead);
        return;
    }
    // A jam leaves the last item present until ClearJam clears it, 1.5 s later at a non-zero rate.
    // The run ends with reason 1.
    if (settings_.jamAfter > 0 && runFed_ == settings_.jamAfter) {
        zelvarLog_.Write(kSourceDriver, "Document jam at the pocket entry sensor");
        SetState(kJammed);
        Post(settings_.docsPerMinute > 0 ? kJamClearTime : std::chrono::milliseconds(0),
             &SimulatedScanner::ClearJam);
        events_.OnFeedingStopped(1, runFed_, runPocketed_);
        return;
    }
    MakeItem();
    ++runFed_;
    Post(Pause(30), &SimulatedScanner::OutputPhase);
    events_.OnNewItem();
}

void SimulatedScanner::OutputPhase() {
    if (state_ != kFeeding || !item_.present) {
        return;
    }
    // Counts flags over kinds 0 and 1 of both sides, which are the four images of the summary
    // line.
    int defects = 0;
    for (int side = 0; side < 2; ++side) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int test = 1; test <= 14; ++test) {
                if (item_.iqa[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)]
                             [static_cast<std::size_t>(test)]) {
                    ++defects;
                    char text[160];
                    std::snprintf(text, sizeof text, "Item %d %s %s: %s", sequence_,
                                  kSideName[side], kKindName[kind], IqaTestName(test));
                    iqaLog_.Write(kSourceDriver, text);
                }
            }
        }
    }
    char summary[96];
    std::snprintf(summary, sizeof summary, "Item %d: 14 tests on 4 images, %d defect(s)", sequence_,
                  defects);
    iqaLog_.Write(kSourceControl, summary);
    Post(Pause(30), &SimulatedScanner::PocketPhase);
    // Carries itemNumber_, so the application sees any number it set during OnNewItem.
    events_.OnSetItemOutput(itemNumber_);
}

void SimulatedScanner::PocketPhase() {
    if (state_ != kFeeding || !item_.present) {
        return;
    }
    std::string rear;
    for (std::size_t line = 1; line <= 3; ++line) {
        const std::string& text =
            !item_.endorse[1][line].empty() ? item_.endorse[1][line] : fixedRear_[line];
        if (!text.empty()) {
            rear += (rear.empty() ? "" : " | ") + text;
        }
    }
    if (!rear.empty()) {
        printed_.push_back("Endorse rear: " + rear);
    }
    char text[256];
    // A pocket that was never chosen logs as pocket 1; the choice is reset for the next item.
    std::snprintf(text, sizeof text, "Item %d seq %d status %d pocket %d", itemNumber_, sequence_,
                  item_.status, pocket_ > 0 ? pocket_ : 1);
    zelvarLog_.Write(kSourceControl, text);
    pocket_ = 0;
    ++runPocketed_;
    Post(Pause(40), &SimulatedScanner::FeedNext);
    events_.OnItemInPocket(itemNumber_);
}

void SimulatedScanner::AnnounceStop() {
    // From here the run is stopping, however it ended: an application with no item in progress
    // asks to return to options at FeedingStopped, and that is done on reaching state 4 (an
    // empty hopper brings no ItemsCleared to ask at).
    stopping_ = true;
    zelvarLog_.Write(kSourceDriver, "Feeder motor off");
    Post(std::chrono::milliseconds(0), &SimulatedScanner::SettleAfterStop);
    // Reason 0 marks a normal stop, against 1 for a jam.
    events_.OnFeedingStopped(0, runFed_, runPocketed_);
}

void SimulatedScanner::SettleAfterStop() {
    if (state_ != kFeeding) {
        return;
    }
    // The sequence is saved at the end of every run, not per item.
    PersistSequence();
    stopping_ = false;
    SetState(kReadyToFeed);
    // A return asked for while stopping happens right after reaching ReadyToFeed, so both state
    // changes are raised. OnReadyToFeed still follows, with the state already OptionsChangeable.
    if (returnPending_) {
        returnPending_ = false;
        SetState(kOptionsChangeable);
        Post(std::chrono::milliseconds(0), &SimulatedScanner::FinishReturnToOptions);
    }
    // OnItemsCleared comes only after a run that fed at least one document.
    if (runFed_ > 0) {
        Post(std::chrono::milliseconds(0), &SimulatedScanner::ClearItems);
    }
    events_.OnReadyToFeed(kFeeding);
}

// No state check: the item is dropped whenever this runs.
void SimulatedScanner::ClearItems() {
    item_.present = false;
    events_.OnItemsCleared();
}

// A jam clears by itself, with no call from the application.
void SimulatedScanner::ClearJam() {
    if (state_ != kJammed) {
        return;
    }
    PersistSequence();
    zelvarLog_.Write(kSourceDriver, "Jam cleared");
    SetState(kReadyToFeed);
    Post(std::chrono::milliseconds(0), &SimulatedScanner::ClearItems);
    events_.OnReadyToFeed(kJammed);
}

// From kTransportDead only Shutdown leads on; ApplyOptions, StartFeeding and ReturnToOptions all
// refuse it.
void SimulatedScanner::AnnounceTransportDead() {
    if (state_ != kTransportDead) {
        return;
    }
    events_.OnTransportDead();
}

// ---- the current item -------------------------------------------------------------------------

bool SimulatedScanner::SetItemNumber(int itemNumber) {
    // Takes any number while an item is present; later events and the pocket log line report it.
    if (!item_.present) {
        return false;
    }
    itemNumber_ = itemNumber;
    return true;
}

// Only reader 1 has a line. Any other reader gets an empty string, as does a call with no item.
std::string SimulatedScanner::GetMicrLine(int which) {
    return item_.present && which == 1 ? item_.micr : std::string();
}

std::string SimulatedScanner::GetOcrLine(int reader) {
    return item_.present && reader == 1 ? item_.ocr : std::string();
}

bool SimulatedScanner::SetPocket(int pocket) {
    // Pockets run from 1 to the PocketCount option, read at start-up and at each options apply;
    // with the default of 1, only pocket 1 is accepted.
    if (!item_.present || pocket < 1 || pocket > pocketCount_) {
        return false;
    }
    pocket_ = pocket;
    return true;
}

bool SimulatedScanner::SetItemEndorseLine(int side, int line, const std::string& text) {
    // Lines are numbered 1 to 3, and the text applies to this item only.
    if (!item_.present || side < 0 || side > 1 || line < 1 || line > 3) {
        return false;
    }
    item_.endorse[static_cast<std::size_t>(side)][static_cast<std::size_t>(line)] = text;
    return true;
}

bool SimulatedScanner::SetFixedEndorseLine(int side, int line, const std::string& text) {
    // Only rear lines can be fixed. A fixed line outlives the item and applies to each later one
    // until set again.
    if (side != 1 || line < 1 || line > 3) {
        return false;
    }
    fixedRear_[static_cast<std::size_t>(line)] = text;
    return true;
}

int SimulatedScanner::GetItemStatus() {
    return item_.present ? item_.status : 0;
}

// Gives 0 for no item, an index out of range, an unwanted kind, an injected zero address or empty
// bytes. The address points into the pool entry or into corrupt_, so every item that cycles onto
// the same entry gets the same address.
zelvar::ImageAddress SimulatedScanner::GetImageAddress(int side, int kind) {
    if (!item_.present || side < 0 || side > 1 || kind < 0 || kind > 2) {
        return 0;
    }
    const auto s = static_cast<std::size_t>(side);
    const auto k = static_cast<std::size_t>(kind);
    if (!wanted_[s][k] || item_.zero[s][k]) {
        return 0;
    }
    const Bytes& bytes = item_.corrupt[s][k] ? corrupt_ : item_.images->images[s][k];
    return bytes.empty() ? 0 : reinterpret_cast<zelvar::ImageAddress>(bytes.data());
}

// The zero-address and zero-size injections are separate, so an image hit by one still answers the
// other normally.
int SimulatedScanner::GetImageSize(int side, int kind) {
    if (!item_.present || side < 0 || side > 1 || kind < 0 || kind > 2) {
        return 0;
    }
    const auto s = static_cast<std::size_t>(side);
    const auto k = static_cast<std::size_t>(kind);
    if (!wanted_[s][k] || item_.zeroSize[s][k]) {
        return 0;
    }
    const Bytes& bytes = item_.corrupt[s][k] ? corrupt_ : item_.images->images[s][k];
    return static_cast<int>(bytes.size());
}

bool SimulatedScanner::GetIqaDefect() {
    return item_.present && item_.defect;
}

// Kind 2 is accepted but never carries a defect.
int SimulatedScanner::GetIqaTestResult(int side, int kind, int test, int which) {
    if (!item_.present || which != 1 || side < 0 || side > 1 || kind < 0 || kind > 2 || test < 1 ||
        test > 14) {
        return 0;
    }
    return item_.iqa[static_cast<std::size_t>(side)][static_cast<std::size_t>(kind)]
                    [static_cast<std::size_t>(test)]
               ? 1
               : 0;
}

// Needs no item, since the names are fixed.
std::string SimulatedScanner::GetIqaTestName(int side, int kind, int test, int which) {
    if (which != 1 || side < 0 || side > 1 || kind < 0 || kind > 2) {
        return std::string();
    }
    return IqaTestName(test);
}

const char* SimulatedScanner::IqaTestName(int test) {
    static const char* const kNames[15] = {"",
                                           "Undersize Image",
                                           "Folded or Torn Document Corners",
                                           "Folded or Torn Document Edges",
                                           "Document Framing Error",
                                           "Excessive Document Skew",
                                           "Oversize Image",
                                           "Piggyback Document",
                                           "Image Too Light",
                                           "Image Too Dark",
                                           "Horizontal Streaks Present",
                                           "Below Minimum Compressed Image Size",
                                           "Above Maximum Compressed Image Size",
                                           "Excessive Spot Noise",
                                           "Front-Rear Image Dimension Mismatch"};
    // Index 0 is padding so test numbers index the table directly; anything outside 1 to 14 gives
    // an empty name.
    return test >= 1 && test <= 14 ? kNames[test] : "";
}

// ---- commands and log -------------------------------------------------------------------------

std::string SimulatedScanner::RunCommand(const std::string& command) {
    // The name runs to the first parenthesis, or is the whole text when there is none, and must
    // match exactly. The argument is whatever lies between the first and last double quotes:
    // QueuePrintText("Thank you") queues Thank you, and a single quote gives an empty argument.
    const auto open = command.find('(');
    const std::string name = command.substr(0, open);
    std::string argument;
    const auto first = command.find('"');
    const auto last = command.rfind('"');
    if (first != std::string::npos && last > first) {
        argument = command.substr(first + 1, last - first - 1);
    }
    if (name == "ClearPrintItems") {
        receipt_.clear();
    } else if (name == "QueuePrintText") {
        receipt_.push_back(argument);
    } else if (name == "PrintToReceipt") {
        for (const auto& line : receipt_) {
            printed_.push_back("Receipt: " + line);
        }
        zelvarLog_.Write(kSourceDriver,
                         "Receipt printed, " + std::to_string(receipt_.size()) + " lines");
        receipt_.clear();
    } else if (name == "SetVirtualEndorse") {
        printed_.push_back("Virtual endorsement: " + argument);
    } else {
        zelvarLog_.Write(kSourceControl, "Unknown command: " + command);
        // Unknown commands are logged and get ERROR; known ones are logged after they run and get
        // OK.
        return "ERROR";
    }
    zelvarLog_.Write(kSourceControl, "Command " + command);
    return "OK";
}

bool SimulatedScanner::WriteLog(const std::string& text) {
    // Application text goes to the control's log under the application source.
    return zelvarLog_.Write(kSourceApplication, text);
}

bool SimulatedScanner::WriteErrorLog(const std::string& text) {
    return zelvarLog_.Write(kSourceApplication, "ERROR: " + text);
}

std::string SimulatedScanner::GetVersion() {
    return "4.2.0 (simulated)";
}

}  // namespace simscanner
