#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RecordingControl.h"
#include "SimulatedScanner.h"
#include "core/ItemImages.h"
#include "testsupport/FileBytes.h"

// What a run with image faults must leave behind, item by item: the boxes, the MICR capture
// file, the image files and the IQA log entries, each derived from what the control held for an
// item when the application numbered it. Used by the handler tests and the window tests alike,
// so both say "this run" the same way.
namespace runcheck {

struct Faults {
    int zeroImageEvery = 0;     // front bitonal image at address 0 (slot 0 of the usual four)
    int corruptImageEvery = 0;  // front grayscale image unreadable (slot 1)
};

struct Files {
    std::filesystem::path imageFolder;
    std::string imageRoot;  // root file name inside the folder
    std::string extension;
    std::filesystem::path micrFile;
    std::filesystem::path iqaLog;
    std::uintmax_t iqaLogFrom = 0;  // the run's entries start here
};

inline const char* kUpstreamBox = "Error getting upstream image address or size.";
inline const char* kInvalidBox = "Invalid Image from Scanner";

// The usual four slots: front bitonal, front grayscale, rear bitonal, rear grayscale.
inline std::pair<int, int> SlotImage(int slot) {
    return {slot / 2, slot % 2};
}

// Boxes of items 1 to `items`, in item order, and within an item in slot order.
inline std::vector<std::string> ExpectedBoxes(const RecordingControl& rec, const Faults& faults,
                                              int items) {
    std::vector<std::string> boxes;
    for (int n = 1; n <= items; ++n) {
        const auto found = rec.numbered.find(n);
        if (found == rec.numbered.end()) {
            continue;
        }
        const int s = found->second.sequence;
        if (faults.zeroImageEvery > 0 && s % faults.zeroImageEvery == 0) {
            boxes.emplace_back(kUpstreamBox);
        }
        if (faults.corruptImageEvery > 0 && s % faults.corruptImageEvery == 0) {
            boxes.emplace_back(kInvalidBox);
        }
    }
    return boxes;
}

// IQA defects the control logged for each sequence number: (test, side, kind).
inline std::map<int, std::set<std::tuple<int, int, int>>> LoggedDefects(const Files& files) {
    std::ifstream in(files.iqaLog, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(files.iqaLogFrom));
    std::map<int, std::set<std::tuple<int, int, int>>> defects;
    std::string line;
    while (std::getline(in, line)) {
        // "<time> 3 Item <seq> <Front|Rear> <bitonal|grayscale>: <test name>"
        std::istringstream fields(line);
        std::string time, source, word, side, kind;
        int sequence = 0;
        if (!(fields >> time >> source >> word >> sequence >> side >> kind) || source != "3" ||
            word != "Item") {
            continue;
        }
        std::string name;
        std::getline(fields >> std::ws, name);
        if (!name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        for (int test = 1; test <= 14; ++test) {
            if (name == simscanner::SimulatedScanner::IqaTestName(test)) {
                defects[sequence].insert(
                    {test, side == "Rear" ? 1 : 0, kind == "grayscale:" ? 1 : 0});
            }
        }
    }
    return defects;
}

// Everything that differs from what items 1 to `items` should have left; empty when the run is
// right. `boxes` are the texts of the boxes shown, in order; `defectLines` the application's
// "... defect present." log calls, in order.
inline std::vector<std::string> Mismatches(const RecordingControl& rec, const Faults& faults,
                                           const Files& files, int items,
                                           const std::vector<std::string>& boxes) {
    std::vector<std::string> wrong;
    for (int n = 1; n <= items; ++n) {
        if (rec.numbered.count(n) == 0) {
            wrong.push_back("item " + std::to_string(n) + " was never numbered");
        }
    }
    if (!wrong.empty()) {
        return wrong;
    }

    const auto expectedBoxes = ExpectedBoxes(rec, faults, items);
    if (boxes != expectedBoxes) {
        wrong.push_back("boxes: " + std::to_string(boxes.size()) + " shown, " +
                        std::to_string(expectedBoxes.size()) + " expected, or in another order");
    }

    // One MICR line per item, in item order, each with that item's own text.
    std::string expectedMicr;
    for (int n = 1; n <= items; ++n) {
        expectedMicr += "[" + std::to_string(n) + "] " + rec.numbered.at(n).micr + "\r\n";
    }
    const std::string micr = FileBytes(files.micrFile);
    if (micr != expectedMicr) {
        wrong.push_back("MICR capture file:\n" + micr + "expected:\n" + expectedMicr);
    }

    // Every image of every slot the control delivered, under its item's sequence number.
    std::set<std::string> expectedFiles;
    for (int n = 1; n <= items; ++n) {
        const int s = rec.numbered.at(n).sequence;
        for (int slot = 0; slot < 4; ++slot) {
            if (slot == 0 && faults.zeroImageEvery > 0 && s % faults.zeroImageEvery == 0) {
                continue;
            }
            const std::string name = capture::ItemImages::FileName(
                (files.imageFolder / files.imageRoot).string(), s, slot, files.extension);
            expectedFiles.insert(name);
            const auto [side, kind] = SlotImage(slot);
            const auto delivered = rec.delivered.find({s, side, kind});
            if (delivered == rec.delivered.end()) {
                wrong.push_back(name + ": its image was never asked for");
            } else if (FileBytes(name) !=
                       std::string(delivered->second.begin(), delivered->second.end())) {
                wrong.push_back(name + ": missing or not the item's bytes");
            }
        }
    }
    std::set<std::string> present;
    for (const auto& entry : std::filesystem::directory_iterator(files.imageFolder)) {
        present.insert(entry.path().string());
    }
    if (present != expectedFiles) {
        wrong.push_back(std::to_string(present.size()) + " image files, " +
                        std::to_string(expectedFiles.size()) + " expected");
    }

    // The application's IQA entries: each item's defects, in the order the checks are made.
    const auto defects = LoggedDefects(files);
    std::vector<std::string> expectedDefects;
    for (int n = 1; n <= items; ++n) {
        const auto found = defects.find(rec.numbered.at(n).sequence);
        if (found == defects.end()) {
            continue;
        }
        for (int test = 1; test <= 14; ++test) {
            for (int side = 0; side < 2; ++side) {
                for (int kind = 0; kind < 2; ++kind) {
                    if (found->second.count({test, side, kind}) != 0) {
                        expectedDefects.push_back(
                            std::string("WriteLog(") + (side == 0 ? "Front " : "Rear ") +
                            simscanner::SimulatedScanner::IqaTestName(test) + " defect present.)");
                    }
                }
            }
        }
    }
    std::vector<std::string> defectLines;
    for (const auto& call : rec.Calls("WriteLog(")) {
        if (call.find(" defect present.)") != std::string::npos) {
            defectLines.push_back(call);
        }
    }
    if (defectLines != expectedDefects) {
        wrong.push_back("IQA entries: " + std::to_string(defectLines.size()) + " written, " +
                        std::to_string(expectedDefects.size()) + " expected, or in another order");
    }
    return wrong;
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line + "\n";
    }
    return out;
}

}  // namespace runcheck
