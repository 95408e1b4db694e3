/*
 * Checks that both builds of the library, the installed one and the simulated one, define exactly
 * the eight expected functions and nothing else. It runs nm on each file and compares the sorted
 * list of defined names with the sorted expected list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The names a library defines in its dynamic symbol table, as `nm -D --defined-only` lists them.
std::vector<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::vector<std::string> names;
    // An empty list, as when the pipe cannot be opened, fails the comparison in the test.
    FILE* pipe = ::popen(("nm -D --defined-only " + library).c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address;
        std::string type;
        std::string name;
        // Lines with fewer than three fields are skipped; only the name field is kept.
        if (fields >> address >> type >> name) {
            names.push_back(name);
        }
    }
    ::pclose(pipe);
    // The order no longer depends on nm, so it matches the alphabetical `expected` list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DravikExports, ExactlyTheEightFunctionsUnderTheirPlainNames) {
    const std::vector<std::string> expected = {"DRAVIKCloseDirectIO", "DRAVIKDirectRead",
                                               "DRAVIKDirectWrite",   "DRAVIKGetReadLength",
                                               "DRAVIKIsPortOpen",    "DRAVIKOpenDirectIO",
                                               "DRAVIKPurgeRead",     "DRAVIKSetConnectTimeOut"};
    for (const char* library : {DRAVIK_LIBRARY, DRAVIK_SIM_LIBRARY}) {
        EXPECT_EQ(DefinedDynamicSymbols(library), expected) << library;
    }
}

}  // namespace
