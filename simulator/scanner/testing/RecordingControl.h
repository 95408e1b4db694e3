/*
 * Wraps an owned ZelvarControl for tests. Each override first calls Enter, which runs the test's
 * onCall hook, and then forwards to the inner control. Most state-changing and status calls go
 * through Rec after the inner call returns, so their line is added only once the call has
 * finished. Option and scanner-information reads are logged only when quietOptionReads is cleared,
 * while sequence, MICR, OCR, image-size and version reads are never logged. SetItemNumber and
 * GetImageAddress also copy state aside into numbered and delivered for later comparison.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "control/ZelvarControl.h"

// Passes every operation on to a real control and keeps a line per call with its arguments, e.g.
// "SetPocket(1)", "GetIqaTestResult(0,1,3,1)" or "GetGenericOption(ZelvarFlex,SaveImages)", so
// tests can check the order of calls. Image bytes handed out are copied aside per sequence number
// and slot so a test can compare saved files with them.
class RecordingControl final : public zelvar::ZelvarControl {
public:
    // Takes ownership of the real control. Every operation dereferences inner_, so it must not be
    // null.
    explicit RecordingControl(std::unique_ptr<zelvar::ZelvarControl> inner)
        : inner_(std::move(inner)) {}
    // Calls made through this reference skip onCall and are not recorded.
    zelvar::ZelvarControl& Inner() { return *inner_; }

    // Lines appear in completion order. A call made by an event handler during another call is
    // therefore listed before the outer call.
    std::vector<std::string> calls;
    // Each item as the control held it when the application numbered it: the truth a test
    // compares files and lines with.
    struct NumberedItem {
        // The sequence number the inner control reported right after numbering succeeded.
        int sequence = 0;
        std::string micr;
    };
    // Keyed by the number passed to SetItemNumber. A repeated number overwrites the earlier entry,
    // and a failed SetItemNumber adds nothing.
    std::map<int, NumberedItem> numbered;
    // Bytes delivered per (sequence number, side, kind).
    std::map<std::tuple<int, int, int>, std::vector<std::uint8_t>> delivered;
    // Calls whose text starts with `prefix`.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            // rfind from position 0 can only match at the start, so this is a prefix test. An
            // empty prefix returns every call.
            if (c.rfind(prefix, 0) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }
    // Option and scanner information reads are many; they are kept out of `calls` unless a test
    // wants their order.
    bool quietOptionReads = true;
    // Runs at the start of every operation, before the real control has it: a test can fire the
    // control's events from inside a call, as a control may.
    std::function<void(const std::string& operation)> onCall;

    bool Startup() override {
        Enter("Startup");
        return Rec("Startup()", inner_->Startup());
    }
    bool Shutdown() override {
        Enter("Shutdown");
        return Rec("Shutdown()", inner_->Shutdown());
    }
    int GetState() override {
        Enter("GetState");
        return Rec("GetState()", inner_->GetState());
    }
    bool ApplyOptions() override {
        Enter("ApplyOptions");
        return Rec("ApplyOptions()", inner_->ApplyOptions());
    }
    bool StartFeeding(int s, int c) override {
        Enter("StartFeeding");
        return Rec("StartFeeding(" + N(s) + "," + N(c) + ")", inner_->StartFeeding(s, c));
    }
    bool StopFeeding() override {
        Enter("StopFeeding");
        return Rec("StopFeeding()", inner_->StopFeeding());
    }
    bool SetItemNumber(int n) override {
        Enter("SetItemNumber");
        // The snapshot is taken only after the inner call succeeded. It reads through inner_, so
        // these reads neither reach onCall nor get logged.
        const bool done = inner_->SetItemNumber(n);
        if (done) {
            numbered[n] = {inner_->GetSequenceNumber(), inner_->GetMicrLine(1)};
        }
        return Rec("SetItemNumber(" + N(n) + ")", done);
    }
    int GetSequenceNumber() override {
        Enter("GetSequenceNumber");
        // Never recorded, whatever quietOptionReads is.
        return inner_->GetSequenceNumber();
    }
    std::string GetMicrLine(int w) override {
        Enter("GetMicrLine");
        return inner_->GetMicrLine(w);
    }
    std::string GetOcrLine(int r) override {
        Enter("GetOcrLine");
        return inner_->GetOcrLine(r);
    }
    bool SetPocket(int p) override {
        Enter("SetPocket");
        return Rec("SetPocket(" + N(p) + ")", inner_->SetPocket(p));
    }
    bool SetItemEndorseLine(int s, int l, const std::string& t) override {
        Enter("SetItemEndorseLine");
        return Rec("SetItemEndorseLine(" + N(s) + "," + N(l) + "," + t + ")",
                   inner_->SetItemEndorseLine(s, l, t));
    }
    std::string RunCommand(const std::string& c) override {
        Enter("RunCommand");
        // Pushed before forwarding, unlike the Rec-based operations. Its line therefore precedes
        // any calls made while the command runs.
        calls.push_back("RunCommand(" + c + ")");
        return inner_->RunCommand(c);
    }
    bool WriteLog(const std::string& t) override {
        Enter("WriteLog");
        return Rec("WriteLog(" + t + ")", inner_->WriteLog(t));
    }
    bool WriteErrorLog(const std::string& t) override {
        Enter("WriteErrorLog");
        return Rec("WriteErrorLog(" + t + ")", inner_->WriteErrorLog(t));
    }
    std::string GetScannerInfo(const std::string& s, const std::string& k) override {
        Enter("GetScannerInfo");
        // Logged only when a test has cleared quietOptionReads. The read is forwarded either way.
        if (!quietOptionReads)
            calls.push_back("GetScannerInfo(" + s + "," + k + ")");
        return inner_->GetScannerInfo(s, k);
    }
    bool SetGenericOption(const std::string& s, const std::string& k,
                          const std::string& v) override {
        Enter("SetGenericOption");
        return Rec("SetGenericOption(" + s + "," + k + "," + v + ")",
                   inner_->SetGenericOption(s, k, v));
    }
    std::string GetGenericOption(const std::string& s, const std::string& k) override {
        Enter("GetGenericOption");
        if (!quietOptionReads)
            calls.push_back("GetGenericOption(" + s + "," + k + ")");
        return inner_->GetGenericOption(s, k);
    }
    bool SetDriverOption(const std::string& s, const std::string& k,
                         const std::string& v) override {
        Enter("SetDriverOption");
        return Rec("SetDriverOption(" + s + "," + k + "," + v + ")",
                   inner_->SetDriverOption(s, k, v));
    }
    std::string GetDriverOption(const std::string& s, const std::string& k) override {
        Enter("GetDriverOption");
        if (!quietOptionReads)
            calls.push_back("GetDriverOption(" + s + "," + k + ")");
        return inner_->GetDriverOption(s, k);
    }
    bool ReturnToOptions() override {
        Enter("ReturnToOptions");
        return Rec("ReturnToOptions()", inner_->ReturnToOptions());
    }
    int GetItemStatus() override {
        Enter("GetItemStatus");
        return Rec("GetItemStatus()", inner_->GetItemStatus());
    }
    zelvar::ImageAddress GetImageAddress(int s, int k) override {
        Enter("GetImageAddress");
        // The address is fetched before the line is pushed. The size and sequence reads that
        // follow go to inner_ directly, so they are neither logged nor seen by onCall.
        const auto address = inner_->GetImageAddress(s, k);
        calls.push_back("GetImageAddress(" + N(s) + "," + N(k) + ")");
        const int size = inner_->GetImageSize(s, k);
        // Bytes are copied only for a non-zero address and a positive size. A later delivery with
        // the same sequence, side and kind replaces the earlier copy.
        if (address != 0 && size > 0) {
            // The address is treated as a pointer, valid in this process, to size readable bytes.
            const auto* p = reinterpret_cast<const std::uint8_t*>(address);
            delivered[{inner_->GetSequenceNumber(), s, k}].assign(
                p, p + static_cast<std::size_t>(size));
        }
        return address;
    }
    int GetImageSize(int s, int k) override {
        Enter("GetImageSize");
        return inner_->GetImageSize(s, k);
    }
    bool SetFixedEndorseLine(int s, int l, const std::string& t) override {
        Enter("SetFixedEndorseLine");
        return Rec("SetFixedEndorseLine(" + N(s) + "," + N(l) + "," + t + ")",
                   inner_->SetFixedEndorseLine(s, l, t));
    }
    bool GetIqaDefect() override {
        Enter("GetIqaDefect");
        return Rec("GetIqaDefect()", inner_->GetIqaDefect());
    }
    int GetIqaTestResult(int s, int k, int t, int w) override {
        Enter("GetIqaTestResult");
        // Incremented before the inner control answers. GetIqaTestName does not count here.
        ++iqaQueries;
        return Rec("GetIqaTestResult(" + Args(s, k, t, w) + ")",
                   inner_->GetIqaTestResult(s, k, t, w));
    }
    std::string GetIqaTestName(int s, int k, int t, int w) override {
        Enter("GetIqaTestName");
        return Rec("GetIqaTestName(" + Args(s, k, t, w) + ")", inner_->GetIqaTestName(s, k, t, w));
    }
    std::string GetVersion() override {
        Enter("GetVersion");
        return inner_->GetVersion();
    }

    // Public, so a test can read or reset it between steps.
    int iqaQueries = 0;

private:
    // onCall receives only the bare operation name, not the argument text that goes into calls.
    void Enter(const char* operation) {
        if (onCall) {
            onCall(operation);
        }
    }
    static std::string N(int v) { return std::to_string(v); }
    static std::string Args(int a, int b, int c, int d) {
        return N(a) + "," + N(b) + "," + N(c) + "," + N(d);
    }
    // Both arguments are evaluated before the body runs, so the line is appended after the inner
    // call has returned. The result is passed through unchanged.
    template <typename T>
    T Rec(std::string call, T result) {
        calls.push_back(std::move(call));
        return result;
    }
    // Owned here and destroyed with the recorder.
    std::unique_ptr<zelvar::ZelvarControl> inner_;
};
