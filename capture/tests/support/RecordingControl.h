/*
 * Stands in for a scanning control in the dialogs' tests, keeping generic options, driver options
 * and scanner information in case-folded maps. Tests seed these maps through the Set and Refuse
 * methods, which record nothing. The control interface's methods each log their name in calls_,
 * and the two option setters also log an OptionWrite in writes_ before storing, or refusing, the
 * value. RecordingZelvar hands the control to a CZelvar while keeping a raw pointer to it, so a
 * test can seed it and inspect it after the dialog has used it.
 */
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "control/CZelvar.h"
#include "control/ZelvarControl.h"

// A scanning control for the dialogs' tests: option sets and scanner information held in
// memory (names matched without regard to case, as the control does), every option write
// recorded in order, and chosen writes refused.
namespace testcontrol {

// One option write exactly as the control received it, with the section and key in the caller's
// own spelling.
struct OptionWrite {
    std::string set;  // "generic" or "driver"
    std::string section;
    std::string key;
    std::string value;
    // Compares every field, so a test can match expected writes field by field, case included.
    bool operator==(const OptionWrite&) const = default;
};

// Prints a write on one line, for example: generic [General] OcrReaderCount="1".
inline void PrintTo(const OptionWrite& w, std::ostream* os) {
    *os << w.set << " [" << w.section << "] " << w.key << "=\"" << w.value << "\"";
}

// Lower-cases ASCII letters only; any other bytes are left as they are.
inline std::string Folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

class RecordingControl final : public zelvar::ZelvarControl {
public:
    using Options = std::map<std::pair<std::string, std::string>, std::string>;

    // Seeding writes straight into the map, so nothing appears in Writes() or Calls().
    void SetGeneric(const std::string& section, const std::string& key, std::string value) {
        generic_[Name(section, key)] = std::move(value);
    }
    void SetDriver(const std::string& section, const std::string& key, std::string value) {
        driver_[Name(section, key)] = std::move(value);
    }
    void SetInfo(const std::string& section, const std::string& key, std::string value) {
        info_[Name(section, key)] = std::move(value);
    }
    // Later writes to this pair, in any letter case, are still recorded but return false and leave
    // the stored value unchanged.
    void RefuseWritesTo(const std::string& section, const std::string& key) {
        refused_.insert(Name(section, key));
    }
    void SetVersion(std::string version) { version_ = std::move(version); }

    const std::vector<OptionWrite>& Writes() const { return writes_; }
    // Every operation name called, in order (reads included).
    const std::vector<std::string>& Calls() const { return calls_; }

    // The comma operator records the call first, then returns the fixed result.
    bool Startup() override { return Call("Startup"), true; }
    bool Shutdown() override { return Call("Shutdown"), true; }
    int GetState() override { return Call("GetState"), 0; }
    bool ApplyOptions() override { return Call("ApplyOptions"), true; }
    // Feeding always reports failure here.
    bool StartFeeding(int, int) override { return Call("StartFeeding"), false; }
    bool StopFeeding() override { return Call("StopFeeding"), false; }
    bool SetItemNumber(int) override { return Call("SetItemNumber"), true; }
    int GetSequenceNumber() override { return Call("GetSequenceNumber"), 0; }
    std::string GetMicrLine(int) override { return Call("GetMicrLine"), ""; }
    std::string GetOcrLine(int) override { return Call("GetOcrLine"), ""; }
    bool SetPocket(int) override { return Call("SetPocket"), true; }
    bool SetItemEndorseLine(int, int, const std::string&) override {
        return Call("SetItemEndorseLine"), true;
    }
    std::string RunCommand(const std::string&) override { return Call("RunCommand"), ""; }
    bool WriteLog(const std::string&) override { return Call("WriteLog"), true; }
    bool WriteErrorLog(const std::string&) override { return Call("WriteErrorLog"), true; }
    // An unknown section or key reads back as an empty string, the same as a stored empty value.
    std::string GetScannerInfo(const std::string& section, const std::string& key) override {
        Call("GetScannerInfo");
        return Lookup(info_, section, key);
    }
    bool SetGenericOption(const std::string& section, const std::string& key,
                          const std::string& value) override {
        Call("SetGenericOption");
        return Write("generic", generic_, section, key, value);
    }
    std::string GetGenericOption(const std::string& section, const std::string& key) override {
        Call("GetGenericOption");
        return Lookup(generic_, section, key);
    }
    bool SetDriverOption(const std::string& section, const std::string& key,
                         const std::string& value) override {
        Call("SetDriverOption");
        return Write("driver", driver_, section, key, value);
    }
    std::string GetDriverOption(const std::string& section, const std::string& key) override {
        Call("GetDriverOption");
        return Lookup(driver_, section, key);
    }
    bool ReturnToOptions() override { return Call("ReturnToOptions"), true; }
    int GetItemStatus() override { return Call("GetItemStatus"), 0; }
    zelvar::ImageAddress GetImageAddress(int, int) override { return Call("GetImageAddress"), 0; }
    int GetImageSize(int, int) override { return Call("GetImageSize"), 0; }
    bool SetFixedEndorseLine(int, int, const std::string&) override {
        return Call("SetFixedEndorseLine"), true;
    }
    bool GetIqaDefect() override { return Call("GetIqaDefect"), false; }
    int GetIqaTestResult(int, int, int, int) override { return Call("GetIqaTestResult"), 0; }
    std::string GetIqaTestName(int, int, int, int) override { return Call("GetIqaTestName"), ""; }
    std::string GetVersion() override {
        Call("GetVersion");
        return version_;
    }

private:
    // The map key every lookup, write and refusal shares, so "General" and "general" name the same
    // entry.
    static std::pair<std::string, std::string> Name(const std::string& section,
                                                    const std::string& key) {
        return {Folded(section), Folded(key)};
    }
    void Call(const char* name) { calls_.emplace_back(name); }
    static std::string Lookup(const Options& options, const std::string& section,
                              const std::string& key) {
        const auto it = options.find(Name(section, key));
        return it == options.end() ? std::string() : it->second;
    }
    bool Write(const char* set, Options& options, const std::string& section,
               const std::string& key, const std::string& value) {
        // The attempt is recorded before the refusal check, so refused writes still show in
        // Writes().
        writes_.push_back({set, section, key, value});
        if (refused_.count(Name(section, key)) != 0) {
            return false;
        }
        options[Name(section, key)] = value;
        return true;
    }

    Options generic_;
    Options driver_;
    Options info_;
    // Holds case-folded section and key pairs whose writes are refused.
    std::set<std::pair<std::string, std::string>> refused_;
    std::string version_;
    std::vector<OptionWrite> writes_;
    std::vector<std::string> calls_;
};

// A CZelvar hosting a RecordingControl; the control stays reachable for the test.
struct RecordingZelvar {
    CZelvar zelvar;
    RecordingControl* control;

    // The raw pointer is taken before ownership moves into the CZelvar, so it stays valid for as
    // long as that CZelvar holds the control.
    RecordingZelvar() {
        auto owned = std::make_unique<RecordingControl>();
        control = owned.get();
        zelvar.Attach(std::move(owned));
    }
};

}  // namespace testcontrol
