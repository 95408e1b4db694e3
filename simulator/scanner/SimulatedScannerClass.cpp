/*
 * Register hands CZelvar a factory under the simulated scanner's class id, building each scanner
 * with its default configuration, and returns that id.
 */
#include "SimulatedScanner.h"
#include "control/CZelvar.h"

namespace simscanner {

const char* SimulatedScanner::Register() {
    CZelvar::RegisterClass(
        kSimulatedScannerClassId, [](zelvar::ControlSite& site, zelvar::ZelvarEvents& events) {
            return std::make_unique<SimulatedScanner>(site, events, DefaultConfig());
        });
    return kSimulatedScannerClassId;
}

}  // namespace simscanner
