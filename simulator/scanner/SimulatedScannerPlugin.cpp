// The simulated scanner as a control plug-in of ZelvarFlex.
#include <string>

#include "SimulatedScanner.h"
#include "control/ControlPlugin.h"
#include "platform/SystemError.h"

// The host passes its ABI number and a registrar. Both return paths give back this plug-in's own
// ABI number, so the host can detect a mismatch.
ZELVAR_CONTROL_PLUGIN_EXPORT int ZelvarControlPluginEntry(int hostAbi,
                                                          zelvar::ControlRegistrar* registrar) {
    // On a different ABI or a null registrar, nothing is registered and no report sink is set.
    if (hostAbi != zelvar::kControlPluginAbi || registrar == nullptr) {
        return zelvar::kControlPluginAbi;
    }
    // From here on, platform reports go to the host's registrar. The lambda holds the raw
    // registrar pointer.
    platform::SetReportSink([registrar](std::string_view caption, std::string_view text) {
        registrar->Report(caption, text);
    });
    // This is the same factory as SimulatedScanner::Register, but it is registered with the host's
    // registrar instead of CZelvar.
    registrar->RegisterClass(simscanner::kSimulatedScannerClassId,
                             [](zelvar::ControlSite& site, zelvar::ZelvarEvents& events) {
                                 return std::make_unique<simscanner::SimulatedScanner>(
                                     site, events, simscanner::SimulatedScanner::DefaultConfig());
                             });
    return zelvar::kControlPluginAbi;
}
