/*
 * Keeps a process-wide, mutex-guarded map from class id to factory, plus one owned control that
 * every operation forwards to. Create looks the factory up under the lock, copies it and calls it
 * only after the lock is released, so a factory may register classes itself without deadlock. Each
 * forwarding method answers false, 0 or empty text when no control exists.
 */
#include "control/CZelvar.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// std::less<> lets find take a string_view without building a std::string.
struct ClassRegistry {
    std::mutex lock;
    std::map<std::string, CZelvar::Factory, std::less<>> factories;
};

ClassRegistry& Registry() {
    // A function-local static is built on first use, and that initialization is thread-safe.
    // Registrations from other static initializers therefore find the map ready, whatever the file
    // order.
    static ClassRegistry registry;
    return registry;
}

}  // namespace

CZelvar::~CZelvar() {
    Destroy();
}

void CZelvar::RegisterClass(std::string_view classId, Factory factory) {
    ClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // The key is copied into a std::string because the view need not outlive the call.
    registry.factories[std::string(classId)] = std::move(factory);
}

bool CZelvar::IsClassRegistered(std::string_view classId) {
    ClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.factories.find(classId) != registry.factories.end();
}

bool CZelvar::Create(std::string_view classId, zelvar::ControlSite& site,
                     zelvar::ZelvarEvents& events) {
    Factory factory;
    {
        ClassRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.factories.find(classId);
        if (it == registry.factories.end()) {
            return false;
        }
        // The factory is copied so that it can run after the lock is released.
        factory = it->second;
    }
    // The old control is destroyed before the factory runs, so two controls never exist at once. A
    // Create that fails still leaves the wrapper empty.
    Destroy();
    control_ = factory(site, events);
    return control_ != nullptr;
}

void CZelvar::Attach(std::unique_ptr<zelvar::ZelvarControl> control) {
    // Same order as Create: the previous control goes first.
    Destroy();
    control_ = std::move(control);
}

void CZelvar::Destroy() {
    control_.reset();
}

// Every forwarder from here on needs no IsCreated check by callers. A control's own false or 0
// cannot be told apart from an absent control.
bool CZelvar::Startup() {
    return control_ ? control_->Startup() : false;
}
bool CZelvar::Shutdown() {
    return control_ ? control_->Shutdown() : false;
}
int CZelvar::GetState() {
    return control_ ? control_->GetState() : 0;
}
bool CZelvar::ApplyOptions() {
    return control_ ? control_->ApplyOptions() : false;
}
bool CZelvar::StartFeeding(int feedSource, int count) {
    return control_ ? control_->StartFeeding(feedSource, count) : false;
}
bool CZelvar::StopFeeding() {
    return control_ ? control_->StopFeeding() : false;
}
bool CZelvar::SetItemNumber(int itemNumber) {
    return control_ ? control_->SetItemNumber(itemNumber) : false;
}
int CZelvar::GetSequenceNumber() {
    return control_ ? control_->GetSequenceNumber() : 0;
}
std::string CZelvar::GetMicrLine(int which) {
    return control_ ? control_->GetMicrLine(which) : std::string();
}
std::string CZelvar::GetOcrLine(int reader) {
    return control_ ? control_->GetOcrLine(reader) : std::string();
}
bool CZelvar::SetPocket(int pocket) {
    return control_ ? control_->SetPocket(pocket) : false;
}
bool CZelvar::SetItemEndorseLine(int side, int line, const std::string& text) {
    return control_ ? control_->SetItemEndorseLine(side, line, text) : false;
}
std::string CZelvar::RunCommand(const std::string& command) {
    return control_ ? control_->RunCommand(command) : std::string();
}
bool CZelvar::WriteLog(const std::string& text) {
    return control_ ? control_->WriteLog(text) : false;
}
bool CZelvar::WriteErrorLog(const std::string& text) {
    return control_ ? control_->WriteErrorLog(text) : false;
}
std::string CZelvar::GetScannerInfo(const std::string& section, const std::string& key) {
    return control_ ? control_->GetScannerInfo(section, key) : std::string();
}
bool CZelvar::SetGenericOption(const std::string& section, const std::string& key,
                               const std::string& value) {
    return control_ ? control_->SetGenericOption(section, key, value) : false;
}
std::string CZelvar::GetGenericOption(const std::string& section, const std::string& key) {
    return control_ ? control_->GetGenericOption(section, key) : std::string();
}
bool CZelvar::SetDriverOption(const std::string& section, const std::string& key,
                              const std::string& value) {
    return control_ ? control_->SetDriverOption(section, key, value) : false;
}
std::string CZelvar::GetDriverOption(const std::string& section, const std::string& key) {
    return control_ ? control_->GetDriverOption(section, key) : std::string();
}
bool CZelvar::ReturnToOptions() {
    return control_ ? control_->ReturnToOptions() : false;
}
int CZelvar::GetItemStatus() {
    return control_ ? control_->GetItemStatus() : 0;
}
zelvar::ImageAddress CZelvar::GetImageAddress(int side, int kind) {
    // With no control, the answer is an ImageAddress made from 0.
    return control_ ? control_->GetImageAddress(side, kind) : 0;
}
int CZelvar::GetImageSize(int side, int kind) {
    return control_ ? control_->GetImageSize(side, kind) : 0;
}
bool CZelvar::SetFixedEndorseLine(int side, int line, const std::string& text) {
    return control_ ? control_->SetFixedEndorseLine(side, line, text) : false;
}
bool CZelvar::GetIqaDefect() {
    return control_ ? control_->GetIqaDefect() : false;
}
int CZelvar::GetIqaTestResult(int side, int kind, int test, int which) {
    return control_ ? control_->GetIqaTestResult(side, kind, test, which) : 0;
}
std::string CZelvar::GetIqaTestName(int side, int kind, int test, int which) {
    return control_ ? control_->GetIqaTestName(side, kind, test, which) : std::string();
}
std::string CZelvar::GetVersion() {
    return control_ ? control_->GetVersion() : std::string();
}
