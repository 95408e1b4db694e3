#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "control/ZelvarControl.h"

// What a scanning control built as a plug-in of ZelvarFlex offers and gets. A plug-in is a shared
// library in the installation's control folder (ControlPlugins.h) that exports one function under
// the name kControlPluginEntry; the host calls it once, after loading, with a registrar through
// which the plug-in makes its controls known by class id.
namespace zelvar {

// Raised whenever the registrar or the control interface changes in a way a plug-in built
// against the older one would misread.
inline constexpr int kControlPluginAbi = 1;

using ControlFactory =
    std::function<std::unique_ptr<ZelvarControl>(ControlSite& site, ZelvarEvents& events)>;

class ControlRegistrar {
public:
    // Makes a control of class `classId` available. The factory is called on the user-interface
    // thread each time the application creates the control.
    virtual void RegisterClass(std::string_view classId, ControlFactory factory) = 0;
    // A plug-in carries its own copy of the platform layer: it sends its reports here so they
    // reach the host's window like the host's own (platform::SetReportSink).
    virtual void Report(std::string_view caption, std::string_view text) = 0;

protected:
    ~ControlRegistrar() = default;
};

}  // namespace zelvar

extern "C" {
// The plug-in's entry point. It registers its classes only when `hostAbi` is its own
// kControlPluginAbi, and returns its own in any case, so the host can say why nothing came.
using ZelvarControlPluginEntryFn = int (*)(int hostAbi, zelvar::ControlRegistrar* registrar);
}

inline constexpr const char* kControlPluginEntry = "ZelvarControlPluginEntry";

#define ZELVAR_CONTROL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
