/*
 * Checks the platform layer's system error texts, its one-line error reports and the sink that can
 * take them over, and where machine-wide application data lives. The app-data test alters the
 * process environment and puts the variable back as it found it, so later tests see the same
 * environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

#include "platform/AppData.h"
#include "platform/SystemError.h"

using namespace platform;

TEST(SystemError, TextsComeFromTheSystem) {
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
    EXPECT_NE(SystemErrorText(EEXIST).find("exists"), std::string::npos);
    // An error number the system has no text for still gives a text that contains the number.
    EXPECT_NE(SystemErrorText(123456).find("123456"), std::string::npos);
}

TEST(SystemError, ReportIsOneLineOnStandardError) {
    ::testing::internal::CaptureStderr();
    // A line break inside the text comes out as a space, so each report stays one line.
    Report("DRAVIK - DirectWrite #1", "Device or\nresource busy");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "DRAVIK - DirectWrite #1: Device or resource busy\n");
}

TEST(SystemError, ReportSinkTakesReports) {
    std::string seen;
    SetReportSink([&](std::string_view caption, std::string_view text) {
        seen = std::string(caption) + "|" + std::string(text);
    });
    Report("Caption", "text", true);
    // The sink captures `seen` by reference, so it is cleared before `seen` goes out of scope.
    SetReportSink({});
    EXPECT_EQ(seen, "Caption|text");
}

TEST(AppData, DefaultsToVarLibAndIsRelocatable) {
    const char* saved = std::getenv(kAppDataEnvVar);
    // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string keep = saved != nullptr ? saved : "";
    ::unsetenv(kAppDataEnvVar);
    EXPECT_EQ(AllUsersAppDataFolder(), "/var/lib");
    ::setenv(kAppDataEnvVar, "", 1);
    // An empty value counts as unset.
    EXPECT_EQ(AllUsersAppDataFolder(), "/var/lib");
    ::setenv(kAppDataEnvVar, "/tmp/elsewhere", 1);
    EXPECT_EQ(AllUsersAppDataFolder(), "/tmp/elsewhere");
    if (saved != nullptr) {
        ::setenv(kAppDataEnvVar, keep.c_str(), 1);
    } else {
        ::unsetenv(kAppDataEnvVar);
    }
}
