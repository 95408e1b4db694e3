/*
 * Builds the environment a simulated scanner expects in a test: a GUI application, a private IPC
 * namespace, and a temporary all-users folder named by CHECKSUITE_APPDATA that holds freshly
 * seeded option files. Config turns settings into a SimulatorConfig pointing at those files and
 * the logging folder. Generic and Driver edit the option files directly, and Lines reads any file
 * back. The ManualSite member is the site a test hands to the scanner so that its posted tasks run
 * only when stepped.
 */
#pragma once

#include <QGuiApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ManualSite.h"
#include "OptionFiles.h"
#include "RecordingEvents.h"
#include "SimulatedScanner.h"
#include "platform/ProfileFile.h"
#include "testsupport/FileBytes.h"
#include "testsupport/IpcPrefix.h"
#include "testsupport/TempFolder.h"

// The simulated scanner's text rendering needs a GUI application object (offscreen is enough).
inline void EnsureGuiApplication() {
    // Qt allows one application object per process. One is made only when none exists and is never
    // deleted.
    if (QGuiApplication::instance() == nullptr) {
        // Static, because QGuiApplication keeps referring to argc and argv for its whole lifetime.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The offscreen platform was set just before without overwriting an existing choice, so
        // this works without a display.
        new QGuiApplication(argc, argv);
    }
}

// Settings that make a run quick and repeatable.
inline simscanner::SimulatorSettings QuietSettings(int documents = 5) {
    simscanner::SimulatorSettings s;
    // With the default of 5, the hopper holds five documents.
    s.hopperDocuments = documents;
    s.docsPerMinute = 0;
    s.iqaDefectPercent = 0;
    s.otherStatusPercent = 0;
    s.imagePoolSize = 2;
    s.seed = 7;
    return s;
}

// A private all-users data folder and IPC namespace, the shipped option files copied into it,
// and the configuration of a simulated scanner that uses them.
class SimHarness {
public:
    SimHarness() {
        EnsureGuiApplication();
        // Done in the constructor, before any scanner can be built from Config.
        UsePrivateIpcNamespace();
        ::setenv("CHECKSUITE_APPDATA", temp.Path().c_str(), 1);
        optionsFolder = temp.Path() / "Tessaro";
        // Each harness seeds its own folder, so option edits made by one test do not reach
        // another.
        simscanner::SeedOptionFiles(optionsFolder);
        generic = optionsFolder / simscanner::kGenericOptionsFile;
        driver = optionsFolder / simscanner::kDriverOptionsFile;
        logging = temp.Path() / "Corvellan" / "Logging";
    }

    simscanner::SimulatorConfig Config(const simscanner::SimulatorSettings& settings) const {
        simscanner::SimulatorConfig config;
        config.options = {generic, driver};
        config.loggingFolder = logging;
        // The config owns its own copy, so changing settings afterwards does not alter a config
        // already built.
        config.fixedSettings = std::make_unique<simscanner::SimulatorSettings>(settings);
        return config;
    }

    void Generic(const std::string& section, const std::string& key, const std::string& value) {
        platform::WriteProfileString(generic, section, key, value);
    }
    void Driver(const std::string& section, const std::string& key, const std::string& value) {
        platform::WriteProfileString(driver, section, key, value);
    }

    // Binary mode keeps carriage returns inside the lines. A last line without a newline is still
    // returned.
    static std::vector<std::string> Lines(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }

    // Declared first, so it already exists when the constructor body reads its path.
    TempFolder temp;
    std::filesystem::path optionsFolder;
    std::filesystem::path generic;
    std::filesystem::path driver;
    std::filesystem::path logging;
    // Tasks posted here run only when the test calls RunOne, RunAll or RunUntil.
    ManualSite site;
};
