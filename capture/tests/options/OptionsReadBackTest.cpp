// What "ButtonOK" writes, read back from the document the generated markup really makes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CanonicalOptions.h"
#include "FormRun.h"
#include "options/CGenericOptionsDialog.h"
#include "options/_K300OptionsDialog.h"

namespace {

using testcontrol::OptionWrite;
using testcontrol::RecordingControl;
using testcontrol::StoreCanonicalDriver;
using testcontrol::StoreCanonicalGeneric;
using testform::FormRun;

// One table-driven scenario. `name` becomes the test's name. `button` is the id of the element
// pressed. `result` is the code the host must end with. `writes` is the exact, ordered list of
// option writes the control must record; an empty list means nothing may be written.
struct ReadBackCase {
    const char* name;
    std::function<void(RecordingControl&)> store;           // after the canonical values
    std::function<void(testdom::ParsedDocument&)> operate;  // the operator's edits
    const char* button;
    int result;
    std::vector<OptionWrite> writes;
};

// GoogleTest calls this to print a failing parameter, so a report shows only the case name rather
// than a byte dump of the struct with its std::function members.
void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << c.name;
}

// A generic lambda that ignores its argument, so it converts to both the `store` and the `operate`
// function types; a case uses it when it has no extra stored values or no edits.
const auto kNothing = [](auto&) {};

// The order of steps matters. The canonical values are stored first and `store` then overrides
// some of them, so both must come before Open, which builds the document from what is stored. The
// operator's edits apply to that built document, and only the button press triggers the read-back
// whose writes are compared.
template <class Dialog>
void RunCase(const ReadBackCase& c, void (*canonical)(RecordingControl&)) {
    FormRun<Dialog> run;
    canonical(run.Control());
    c.store(run.Control());
    run.Open();
    c.operate(run.Document());
    // If the button is not found, the case stops here, so result and writes are never checked
    // against a form that was not submitted.
    ASSERT_TRUE(run.Press(c.button));
    EXPECT_EQ(run.Host().result, c.result);
    // The whole vector is compared, so an extra write, a missing one or a different order all
    // fail.
    EXPECT_EQ(run.Control().Writes(), c.writes);
}

class GenericReadBack : public testing::TestWithParam<ReadBackCase> {};
// Every generic case starts from the values StoreCanonicalGeneric puts in the control.
TEST_P(GenericReadBack, WritesExactlyTheChangedOptions) {
    RunCase<CGenericOptionsDialog>(GetParam(), StoreCanonicalGeneric);
}

// Backslashes, double and single quotes, angle brackets, an ampersand, a closing table-cell tag
// and a script element in one value. Any escaping that does not round-trip exactly shows up as an
// unexpected write or a changed value.
const std::string kAwkward = "C:\\Scans\\\"odd\" <dir> & 'x' </td><script>alert(1)</script>";

// The last argument names each generated test after its case's `name`, so every name must be
// unique and a valid test identifier.
INSTANTIATE_TEST_SUITE_P(
    Options, GenericReadBack,
    testing::Values(
        ReadBackCase{
            "OkWithoutChangesWritesNothing", kNothing, kNothing, "ButtonOK", options::IDOK, {}},
        ReadBackCase{"StoredTrueInCapitalsComesBackLowerCase",
                     [](auto& c) { c.SetGeneric("OptionalDevices", "NeedImaging", "True"); },
                     kNothing,
                     "ButtonOK",
                     options::IDOK,
                     {{"generic", "OptionalDevices", "NeedImaging", "true"}}},
        ReadBackCase{"NeitherTrueNorFalseBecomesFalse",
                     [](auto& c) {
                         // Both a word that is neither true nor false and an empty string are read
                         // back as false. The expected writes list ExceptionHandling before
                         // OptionalDevices, the reverse of the order they are stored here, so
                         // write order does not follow the order of these calls.
                         c.SetGeneric("OptionalDevices", "NeedIQA", "yes");
                         c.SetGeneric("ExceptionHandling", "Enabled", "");
                     },
                     kNothing,
                     "ButtonOK",
                     options::IDOK,
                     {{"generic", "ExceptionHandling", "Enabled", "false"},
                      {"generic", "OptionalDevices", "NeedIQA", "false"}}},
        ReadBackCase{"ValueMatchingNoChoiceBecomesTheFirstChoice",
                     [](auto& c) { c.SetGeneric("RearImage1", "StorageFile", "XYZ"); },
                     kNothing,
                     "ButtonOK",
                     options::IDOK,
                     {{"generic", "RearImage1", "StorageFile", "None"}}},
        ReadBackCase{"EditsOfEachKindInCatalogOrder",
                     kNothing,
                     [](testdom::ParsedDocument& d) {
                         // The edits are made in the reverse of the expected write order, so the
                         // writes follow the form's catalog and not the order in which the
                         // operator edited.
                         ASSERT_TRUE(d.Choose("StorageFileRearImage2", "RI2"));
                         ASSERT_TRUE(d.Type("CaptureFolderZelvarFlex", "/srv/other"));
                         ASSERT_TRUE(d.Click("NeedOcrOptionalDevicesFalse"));
                         ASSERT_TRUE(d.Click("SaveImagesZelvarFlexTrue"));
                     },
                     "ButtonOK",
                     options::IDOK,
                     {{"generic", "OptionalDevices", "NeedOcr", "false"},
                      {"generic", "ZelvarFlex", "SaveImages", "true"},
                      {"generic", "ZelvarFlex", "CaptureFolder", "/srv/other"},
                      {"generic", "RearImage2", "StorageFile", "RI2"}}},
        ReadBackCase{"EditedBackToTheStoredValueWritesNothing",
                     kNothing,
                     [](testdom::ParsedDocument& d) {
                         // Each field is changed and then set back to its stored value. No write
                         // is expected, so the read-back compares against the stored value at OK
                         // time instead of tracking whether a field was touched.
                         ASSERT_TRUE(d.Type("RootFilenameZelvarFlex", "other"));
                         ASSERT_TRUE(d.Type("RootFilenameZelvarFlex", "batch"));
                         ASSERT_TRUE(d.Click("NeedImagingOptionalDevicesFalse"));
                         ASSERT_TRUE(d.Click("NeedImagingOptionalDevicesTrue"));
                     },
                     "ButtonOK",
                     options::IDOK,
                     {}},
        ReadBackCase{
            "ComparisonIsCaseSensitive",
            kNothing,
            [](testdom::ParsedDocument& d) { ASSERT_TRUE(d.Type("ExtensionZelvarFlex", "tif")); },
            "ButtonOK",
            options::IDOK,
            {{"generic", "ZelvarFlex", "Extension", "tif"}}},
        ReadBackCase{"CancelWritesNothingWhateverWasEdited",
                     [](auto& c) { c.SetGeneric("OptionalDevices", "NeedImaging", "True"); },
                     [](testdom::ParsedDocument& d) {
                         // Text, radio and select edits are all made, and the stored "True" that
                         // OK would rewrite as "true" is present too, yet Cancel must write
                         // nothing.
                         ASSERT_TRUE(d.Type("CaptureFolderZelvarFlex", "/srv/other"));
                         ASSERT_TRUE(d.Click("NeedOcrOptionalDevicesFalse"));
                         ASSERT_TRUE(d.Choose("StorageFileFrontImage1", "FI2"));
                     },
                     "ButtonCancel",
                     options::IDCANCEL,
                     {}},
        ReadBackCase{"AwkwardTextRoundTripsUntouched",
                     [](auto& c) { c.SetGeneric("ZelvarFlex", "CaptureFolder", kAwkward); },
                     kNothing,
                     "ButtonOK",
                     options::IDOK,
                     {}},
        ReadBackCase{"AwkwardTextTypedIsWrittenExactly",
                     kNothing,
                     [](testdom::ParsedDocument& d) {
                         ASSERT_TRUE(d.Type("RootFilenameZelvarFlex", kAwkward));
                     },
                     "ButtonOK",
                     options::IDOK,
                     {{"generic", "ZelvarFlex", "RootFilename", kAwkward}}},
        ReadBackCase{"TextThatIsNotUtf8IsNotOverwrittenUntouched",
                     [](auto& c) {
                         // Both stored strings contain byte sequences that are not valid UTF-8.
                         // Left unedited, they must produce no write even though they cannot pass
                         // through the document unchanged.
                         c.SetGeneric("ZelvarFlex", "CaptureFolder", "C:\\Sc\xE9ns\\\xFF\xC3");
                         c.SetGeneric("ZelvarFlex", "RootFilename", "b\xE2\x82x\xF0\x9F\x93");
                     },
                     kNothing,
                     "ButtonOK",
                     options::IDOK,
                     {}},
        ReadBackCase{"MissingElementsAreSkipped",
                     [](auto& c) { c.SetGeneric("OptionalDevices", "NeedImaging", "True"); },
                     [](testdom::ParsedDocument& d) {
                         // Replacing the container's contents removes every option element. The
                         // stored "True" would otherwise be rewritten as "true", so the empty
                         // write list shows that absent elements are skipped and not read as empty
                         // or false.
                         ASSERT_TRUE(d.SetInnerHtml("OptionsSpace", "<p>gone</p>"));
                     },
                     "ButtonOK",
                     options::IDOK,
                     {}},
        ReadBackCase{"ARefusedWriteDoesNotStopTheOthers",
                     [](auto& c) { c.RefuseWritesTo("ZelvarFlex", "SaveImages"); },
                     [](testdom::ParsedDocument& d) {
                         // The control refuses SaveImages, yet that write still appears in the
                         // record and the Extension write that follows it is still made.
                         ASSERT_TRUE(d.Click("SaveImagesZelvarFlexTrue"));
                         ASSERT_TRUE(d.Type("ExtensionZelvarFlex", "JPG"));
                     },
                     "ButtonOK",
                     options::IDOK,
                     {{"generic", "ZelvarFlex", "SaveImages", "true"},
                      {"generic", "ZelvarFlex", "Extension", "JPG"}}}),
    [](const testing::TestParamInfo<ReadBackCase>& p) { return p.param.name; });

class DriverReadBack : public testing::TestWithParam<ReadBackCase> {};
TEST_P(DriverReadBack, WritesExactlyTheChangedOptions) {
    // Every driver case starts from the values StoreCanonicalDriver puts in the control.
    RunCase<_K300OptionsDialog>(GetParam(), StoreCanonicalDriver);
}

INSTANTIATE_TEST_SUITE_P(
    Options, DriverReadBack,
    testing::Values(
        ReadBackCase{
            "OkWithoutChangesWritesNothing", kNothing, kNothing, "ButtonOK", options::IDOK, {}},
        ReadBackCase{"ChoiceDifferingInCaseIsWrittenAsTheChoice",
                     [](auto& c) { c.SetDriver("ZelvarFlex", "FeedMode", "feed continuously"); },
                     kNothing,
                     "ButtonOK",
                     options::IDOK,
                     {{"driver", "ZelvarFlex", "FeedMode", "Feed Continuously"}}},
        ReadBackCase{"UnknownFeedSourceBecomesMainHopper",
                     [](auto& c) { c.SetDriver("ZelvarFlex", "FeedSource", "Conveyor"); },
                     kNothing,
                     "ButtonOK",
                     options::IDOK,
                     {{"driver", "ZelvarFlex", "FeedSource", "Main Hopper"}}},
        ReadBackCase{"SectionsArePassedAsWritten",
                     kNothing,
                     [](testdom::ParsedDocument& d) {
                         // The two ids differ only in the case of one letter of the section. Each
                         // write carries its section exactly as spelled, so section names are
                         // neither merged nor normalised.
                         ASSERT_TRUE(d.Type("TIFFJPEGQualityImaging.GrayScale", "80"));
                         ASSERT_TRUE(d.Choose("TIFFCompressionImaging.Grayscale", "NONE"));
                     },
                     "ButtonOK",
                     options::IDOK,
                     {{"driver", "Imaging.Grayscale", "TIFFCompression", "NONE"},
                      {"driver", "Imaging.GrayScale", "TIFFJPEGQuality", "80"}}},
        ReadBackCase{"CancelWritesNothing",
                     [](auto& c) { c.SetDriver("ZelvarFlex", "FeedMode", "feed continuously"); },
                     [](testdom::ParsedDocument& d) {
                         // A changed choice plus the lower-case FeedMode that OK would rewrite;
                         // Cancel must still write nothing.
                         ASSERT_TRUE(d.Choose("FeedSourceZelvarFlex", "Card Scanner"));
                     },
                     "ButtonCancel",
                     options::IDCANCEL,
                     {}}),
    [](const testing::TestParamInfo<ReadBackCase>& p) { return p.param.name; });

// Values are loaded straight into the control, and nothing is edited or pressed. Only the built
// document is inspected, checking that text stored in values never becomes elements.
TEST(OptionsReadBack, ScriptInAValueNeverBecomesMarkup) {
    FormRun<CGenericOptionsDialog> run;
    StoreCanonicalGeneric(run.Control());
    run.Control().SetGeneric("ZelvarFlex", "CaptureFolder", kAwkward);
    run.Control().SetGeneric("ZelvarFlex", "RootFilename", "\"><img src=x onerror=alert(1)>");
    run.Open();
    // Elements are searched only inside the options container, so markup outside it cannot affect
    // the counts.
    const testdom::Node* space = run.Document().ElementById("OptionsSpace");
    ASSERT_NE(space, nullptr);
    EXPECT_TRUE(run.Document().ElementsByTag("script", space).empty());
    EXPECT_TRUE(run.Document().ElementsByTag("img", space).empty());
    // Each value must come back character for character, showing the markup was kept as text and
    // not dropped or partly parsed.
    EXPECT_EQ(run.Document().FindElement("CaptureFolderZelvarFlex")->value, kAwkward);
    EXPECT_EQ(run.Document().FindElement("RootFilenameZelvarFlex")->value,
              "\"><img src=x onerror=alert(1)>");
    // Every row the catalog declared is in the document, none more.
    EXPECT_EQ(run.Document().ElementsByTag("input", space).size(), 2u * 12u + 5u);
    EXPECT_EQ(run.Document().ElementsByTag("select", space).size(), 4u);
}

}  // namespace
