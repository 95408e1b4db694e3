// The markup of the generated forms, compared with the text the templates make.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FormRun.h"
#include "options/CGenericOptionsDialog.h"
#include "options/_K300OptionsDialog.h"

namespace {

using testform::FormRun;

// FeedMode and TIFFCompression are stored in lower case. The expected markup still selects "Feed
// Continuously" and "JPEG", because stored choices match regardless of case.
void StoreDriverDefaults(testcontrol::RecordingControl& c) {
    c.SetDriver("ZelvarFlex", "FeedSource", "Main Hopper");
    c.SetDriver("ZelvarFlex", "FeedMode", "feed continuously");
    c.SetDriver("ZelvarFlex", "FeedCount", "25");
    c.SetDriver("Imaging.Bitonal", "ImageFormat", "TIFF");
    c.SetDriver("Imaging.Grayscale", "ImageFormat", "JPEG");
    c.SetDriver("Imaging.Grayscale", "TIFFCompression", "jpeg");
    c.SetDriver("Imaging.Grayscale", "TIFFJPEGQuality", "0");
}

// The whole page markup must match character for character. The row colours alternate across
// groups without restarting: Feeding has three rows, so Imaging's first row is the fourth,
// coloured #f5f5f5.
TEST(OptionsMarkup, DriverFormIsTheTemplatesFilledInOrder) {
    FormRun<_K300OptionsDialog> run;
    StoreDriverDefaults(run.Control());
    run.Open();

    const std::string expected =
        "<center><table width=\"95%\" border=\"0\" cellpadding=\"3\" cellspacing=\"0\">\n"
        "<tr><td colspan=\"2\" bgcolor=\"#666699\"><b><font color=\"#ffffff\">Feeding Options"
        "</font></b></td></tr>\n<tr>\n"
        "<tr valign=\"center\"><td bgcolor=\"#efefef\" align=\"right\">Document Feed Source</td>"
        "<td bgcolor=\"#efefef\"><select ID=\"FeedSourceZelvarFlex\" "
        "name=\"FeedSourceZelvarFlex\">\n"
        "<option value=\"Main Hopper\" SELECTED>Main Hopper</option>\n"
        "<option value=\"Manual Drop\">Manual Drop</option>\n"
        "<option value=\"Card Scanner\">Card Scanner</option>\n"
        "</select>\n</td></tr>\n"
        "<tr valign=\"center\"><td bgcolor=\"#f5f5f5\" align=\"right\">Feeding Mode</td>"
        "<td bgcolor=\"#f5f5f5\"><select ID=\"FeedModeZelvarFlex\" name=\"FeedModeZelvarFlex\">\n"
        "<option value=\"Feed Single Item\">Feed Single Item</option>\n"
        "<option value=\"Feed Continuously\" SELECTED>Feed Continuously</option>\n"
        "<option value=\"Feed Specified Count\">Feed Specified Count</option>\n"
        "</select>\n</td></tr>\n"
        "<tr valign=\"center\"><td bgcolor=\"#efefef\" align=\"right\">Number of Items to feed</td>"
        "<td bgcolor=\"#efefef\"><input id=\"FeedCountZelvarFlex\" name=\"FeedCountZelvarFlex\" "
        "value=\"25\" type=\"text\">\n</td></tr>\n"
        "</tr></table></center><p>\n"
        "<center><table width=\"95%\" border=\"0\" cellpadding=\"3\" cellspacing=\"0\">\n"
        "<tr><td colspan=\"2\" bgcolor=\"#666699\"><b><font color=\"#ffffff\">Imaging Options"
        "</font></b></td></tr>\n<tr>\n"
        "<tr valign=\"center\"><td bgcolor=\"#f5f5f5\" align=\"right\">Bitonal Image Format</td>"
        "<td bgcolor=\"#f5f5f5\"><select ID=\"ImageFormatImaging.Bitonal\" "
        "name=\"ImageFormatImaging.Bitonal\">\n"
        "<option value=\"TIFF\" SELECTED>TIFF</option>\n"
        "</select>\n</td></tr>\n"
        "<tr valign=\"center\"><td bgcolor=\"#efefef\" align=\"right\">Grayscale Image Format</td>"
        "<td bgcolor=\"#efefef\"><select ID=\"ImageFormatImaging.Grayscale\" "
        "name=\"ImageFormatImaging.Grayscale\">\n"
        "<option value=\"TIFF\">TIFF</option>\n"
        "<option value=\"JPEG\" SELECTED>JPEG</option>\n"
        "</select>\n</td></tr>\n"
        "<tr valign=\"center\"><td bgcolor=\"#f5f5f5\" align=\"right\">Grayscale TIFF Compression "
        "Type</td><td bgcolor=\"#f5f5f5\"><select ID=\"TIFFCompressionImaging.Grayscale\" "
        "name=\"TIFFCompressionImaging.Grayscale\">\n"
        "<option value=\"NONE\">NONE</option>\n"
        "<option value=\"JPEG\" SELECTED>JPEG</option>\n"
        "</select>\n</td></tr>\n"
        "<tr valign=\"center\"><td bgcolor=\"#efefef\" align=\"right\">JPEG Compression "
        "Quality(1-100 or 0 for scanner default)</td><td bgcolor=\"#efefef\">"
        "<input id=\"TIFFJPEGQualityImaging.GrayScale\" name=\"TIFFJPEGQualityImaging.GrayScale\" "
        "value=\"0\" type=\"text\">\n</td></tr>\n"
        "</tr></table></center><p>\n";
    EXPECT_EQ(run.Form().PageMarkup(), expected);
    EXPECT_EQ(run.Host().title, "K300 Driver Options");
    EXPECT_TRUE(run.Host().iconSet);
}

// Entries follow catalog order. Each has a section, a key, an element id made of key then section,
// and a kind. Sections keep their written case, so the quality entry's "Imaging.GrayScale" differs
// from the others' "Imaging.Grayscale".
TEST(OptionsMarkup, DriverCatalogEntriesKeepSectionsAsWritten) {
    FormRun<_K300OptionsDialog> run;
    run.Open();
    struct Expected {
        const char* section;
        const char* key;
        const char* elementId;
        int kind;
    };
    const std::vector<Expected> expected = {
        {"ZelvarFlex", "FeedSource", "FeedSourceZelvarFlex", OptionEntry::kSelect},
        {"ZelvarFlex", "FeedMode", "FeedModeZelvarFlex", OptionEntry::kSelect},
        {"ZelvarFlex", "FeedCount", "FeedCountZelvarFlex", OptionEntry::kText},
        {"Imaging.Bitonal", "ImageFormat", "ImageFormatImaging.Bitonal", OptionEntry::kSelect},
        {"Imaging.Grayscale", "ImageFormat", "ImageFormatImaging.Grayscale", OptionEntry::kSelect},
        {"Imaging.Grayscale", "TIFFCompression", "TIFFCompressionImaging.Grayscale",
         OptionEntry::kSelect},
        {"Imaging.GrayScale", "TIFFJPEGQuality", "TIFFJPEGQualityImaging.GrayScale",
         OptionEntry::kText},
    };
    const auto& entries = run.Form().Options();
    // The sizes are asserted first, so the loop below never indexes past either vector.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].elementId);
        EXPECT_EQ(entries[i]->section, expected[i].section);
        EXPECT_EQ(entries[i]->key, expected[i].key);
        EXPECT_EQ(entries[i]->elementId, expected[i].elementId);
        EXPECT_EQ(entries[i]->kind, expected[i].kind);
    }
}

// The text between `open` and the next `close`, for every `open` in `markup`.
std::vector<std::string> Between(const std::string& markup, const std::string& open,
                                 const std::string& close) {
    std::vector<std::string> found;
    // Each search resumes at the closing text just found, and stops when an opening has no close.
    // For example, "<a>x</a><a>y</a>" with "<a>" and "</a>" gives {"x", "y"}. open must be
    // non-empty.
    for (auto at = markup.find(open); at != std::string::npos; at = markup.find(open, at)) {
        at += open.size();
        const auto end = markup.find(close, at);
        if (end == std::string::npos) {
            break;
        }
        found.push_back(markup.substr(at, end - at));
        at = end;
    }
    return found;
}

// Every option row of a form as (colour, label), in order.
std::vector<std::pair<std::string, std::string>> Rows(const std::string& markup) {
    // Collects three lists: the colour of each row's first cell, the labels of the right-aligned
    // cells, and the colour of each second cell. It checks that there is one label per row and
    // that both cells of every row share a colour, then pairs labels with rows by index.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& row :
         Between(markup, "<tr valign=\"center\"><td bgcolor=\"", "\" align=")) {
        rows.emplace_back(row, "");
    }
    const auto labels = Between(markup, "align=\"right\">", "</td>");
    const auto second = Between(markup, "</td><td bgcolor=\"", "\">");
    EXPECT_EQ(labels.size(), rows.size());
    EXPECT_EQ(second, [&] {
        std::vector<std::string> colours;
        for (const auto& row : rows) {
            colours.push_back(row.first);
        }
        return colours;
    }()) << "both cells of a row share the colour";
    // Bounded by both sizes, so a count mismatch is reported above rather than overrunning labels.
    for (std::size_t i = 0; i < rows.size() && i < labels.size(); ++i) {
        rows[i].second = labels[i];
    }
    return rows;
}

// Group headings are the only white text.
std::vector<std::string> Headings(const std::string& markup) {
    return Between(markup, "<font color=\"#ffffff\">", "</font>");
}

// readerCount is the text stored as General/OcrReaderCount; ocrGroup says whether the OCR group
// and its single row must appear.
struct OcrCase {
    const char* readerCount;
    bool ocrGroup;
};

class GenericOcrGroup : public testing::TestWithParam<OcrCase> {};

// Builds the expected labels and headings: imaging first, then the OCR group when expected, then
// the remaining groups. Rows must match in order with colours alternating from #efefef. There must
// be one option entry per row.
TEST_P(GenericOcrGroup, RowsAndColoursFollowTheReaderCount) {
    FormRun<CGenericOptionsDialog> run;
    run.Control().SetInfo("General", "OcrReaderCount", GetParam().readerCount);
    run.Open();

    std::vector<std::string> labels = {"Enable imaging", "Capture Front Bitonal",
                                       "Capture Front Grayscale", "Capture Rear Bitonal",
                                       "Capture Rear Grayscale"};
    std::vector<std::string> headings = {"Imaging Options"};
    if (GetParam().ocrGroup) {
        labels.emplace_back("Enable OCR reader 1");
        headings.emplace_back("OCR Options");
    }
    for (const char* label :
         {"Save Images to Folder", "Image Capture Folder (must exist)",
          "Root Filename for Image Batch", "File Extension (default to TIF)", "Enable Front Stamp",
          "Front stamp offset (from leading edge, in millimeters)", "Root Image Capture Directory",
          "Front Bitonal File Extension", "Front Grayscale File Extension",
          "Rear Bitonal File Extension", "Rear Grayscale File Extension",
          "Enable Exception Handling", "Enable IQA", "Enable IQA in SetItemOutput",
          "Enable IQA in ItemInPocket"}) {
        labels.emplace_back(label);
    }
    for (const char* heading :
         {"Save Images to File (for Testing Only)", "Stamp Options",
          "Unisys-Style Sequential Image Fileset Options", "Exception Handling Options",
          "IQA Options (see Scentra log for failures)"}) {
        headings.emplace_back(heading);
    }

    const auto rows = Rows(run.Form().PageMarkup());
    ASSERT_EQ(rows.size(), labels.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].second, labels[i]);
        // Row n (from 1) is odd-coloured when n is odd, across every group.
        EXPECT_EQ(rows[i].first, i % 2 == 0 ? "#efefef" : "#f5f5f5") << labels[i];
    }
    EXPECT_EQ(Headings(run.Form().PageMarkup()), headings);
    EXPECT_EQ(run.Form().Options().size(), labels.size());
    EXPECT_EQ(run.Host().title, "Zelvar Generic Options");
}

// "", "0", "-2", "none" and "+0x3" give no OCR group. "1", "2", "  3 readers" and the overflowing
// "99999999999" give one. Even then there is only the single row "Enable OCR reader 1".
INSTANTIATE_TEST_SUITE_P(ReaderCounts, GenericOcrGroup,
                         testing::Values(OcrCase{"", false}, OcrCase{"0", false},
                                         OcrCase{"-2", false}, OcrCase{"none", false},
                                         OcrCase{"+0x3", false}, OcrCase{"1", true},
                                         OcrCase{"2", true}, OcrCase{"  3 readers", true},
                                         OcrCase{"99999999999", true}));

// Builds the exact markup of a boolean row with its radio pair. With false checked, two spaces
// come before "false"; with true checked, one does. The markup has exactly this spacing.
std::string BoolRow(const std::string& colour, const std::string& label, const std::string& id,
                    bool checkedTrue) {
    const std::string open = "<tr valign=\"center\"><td bgcolor=\"" + colour +
                             "\" align=\"right\">" + label + "</td><td bgcolor=\"" + colour + "\">";
    const std::string pair =
        checkedTrue ? "<INPUT TYPE=\"radio\" ID=\"" + id + "True\" NAME=\"" + id +
                          "\" VALUE=\"true\" CHECKED> true&nbsp;&nbsp;&nbsp;&nbsp;\n"
                          "<INPUT TYPE=\"radio\" ID=\"" +
                          id + "False\" NAME=\"" + id + "\" VALUE=\"false\"> false\n"
                    : "<INPUT TYPE=\"radio\" ID=\"" + id + "True\" NAME=\"" + id +
                          "\" VALUE=\"true\"> true&nbsp;&nbsp;&nbsp;&nbsp;\n"
                          "<INPUT TYPE=\"radio\" ID=\"" +
                          id + "False\" NAME=\"" + id + "\" VALUE=\"false\" CHECKED>  false\n";
    return open + pair + "</td></tr>\n";
}

// Only "true" in any case checks the true button. "yes", "1", a leading space and "" check false.
// Rows one and two are both checked, with their alternating colours.
TEST(OptionsMarkup, TruePairOnlyForTrueInAnyCase) {
    const struct {
        const char* stored;
        bool checkedTrue;
    } cases[] = {{"true", true}, {"True", true}, {"TRUE", true}, {"false", false},
                 {"", false},    {"yes", false}, {"1", false},   {" true", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
        FormRun<CGenericOptionsDialog> run;
        run.Control().SetGeneric("OptionalDevices", "NeedImaging", c.stored);
        run.Control().SetGeneric("OptionalDevices", "NeedFrontImage1", c.stored);
        run.Open();
        const std::string& markup = run.Form().PageMarkup();
        EXPECT_NE(markup.find(BoolRow("#efefef", "Enable imaging", "NeedImagingOptionalDevices",
                                      c.checkedTrue)),
                  std::string::npos);
        EXPECT_NE(markup.find(BoolRow("#f5f5f5", "Capture Front Bitonal",
                                      "NeedFrontImage1OptionalDevices", c.checkedTrue)),
                  std::string::npos);
    }
}

// A stored choice marks the listed choice it equals regardless of case, so "none" marks "None". A
// trailing space or an unknown value marks nothing, and every choice is still listed.
TEST(OptionsMarkup, ChoiceMarkedSelectedIgnoringCaseOrNotAtAll) {
    const struct {
        const char* stored;
        const char* selected;  // nullptr: no choice marked
    } cases[] = {{"FIM", "FIM"}, {"fim", "FIM"},    {"fI2", "FI2"},   {"none", "None"},
                 {"", nullptr},  {"FIM ", nullptr}, {"JPEG", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored \"") + c.stored + "\"");
        FormRun<CGenericOptionsDialog> run;
        run.Control().SetGeneric("FrontImage1", "StorageFile", c.stored);
        run.Open();
        const std::string& markup = run.Form().PageMarkup();
        const auto start = markup.find("<select ID=\"StorageFileFrontImage1\"");
        ASSERT_NE(start, std::string::npos);
        // The list runs from the select's opening tag to its closing tag, so only this select's
        // options are searched.
        const std::string list = markup.substr(start, markup.find("</select>", start) - start);
        for (const char* choice : {"None", "FIM", "FI2"}) {
            const bool marked = c.selected != nullptr && std::string(c.selected) == choice;
            const std::string option = std::string("<option value=\"") + choice + "\"" +
                                       (marked ? " SELECTED" : "") + ">" + choice + "</option>\n";
            EXPECT_NE(list.find(option), std::string::npos) << option;
        }
    }
}

// A catalog of the test's own, for what the two real ones cannot show.
class SampleOptionsDialog : public COptionsDialog {
public:
    // Reads through the generic options of the attached control, as the form's entries are stored
    // there.
    std::string GetOptionValue(const std::string& section, const std::string& key) override {
        return Control()->GetGenericOption(section, key);
    }
    bool SetOptionValue(const std::string& section, const std::string& key,
                        const std::string& value) override {
        return Control()->SetGenericOption(section, key, value);
    }
    // One group, one text option and one select with two choices; every label and choice contains
    // characters that markup must escape.
    void BuildOptions() override {
        AddGroup("Paths & <Names>");
        AddTextOption("S", "Folder", "Folder \"quoted\" <b>label</b>");
        AddSelectOption("S", "Mode", "Mode");
        AddChoice("A&B");
        AddChoice("<C>");
        EndSelect();
        EndGroup();
    }
};

// The characters &, <, >, " and ' become &amp;, &lt;, &gt;, &quot; and &#39; in headings, labels,
// values and choices. The stored "a&b" still selects "A&B", so choices are compared before
// escaping.
TEST(OptionsMarkup, ValuesAndLabelsAreEscaped) {
    FormRun<SampleOptionsDialog> run;
    run.Control().SetGeneric("S", "Folder", "\"><script>alert('x')</script><b x=\"");
    run.Control().SetGeneric("S", "Mode", "a&b");
    run.Open();
    const std::string& markup = run.Form().PageMarkup();
    EXPECT_NE(markup.find("<font color=\"#ffffff\">Paths &amp; &lt;Names&gt;</font>"),
              std::string::npos);
    EXPECT_NE(markup.find("align=\"right\">Folder &quot;quoted&quot; &lt;b&gt;label&lt;/b&gt;"
                          "</td>"),
              std::string::npos);
    EXPECT_NE(markup.find("value=\"&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
                          "&lt;b x=&quot;\" type=\"text\">"),
              std::string::npos);
    EXPECT_NE(markup.find("<option value=\"A&amp;B\" SELECTED>A&amp;B</option>"),
              std::string::npos);
    EXPECT_NE(markup.find("<option value=\"&lt;C&gt;\">&lt;C&gt;</option>"), std::string::npos);
}

// The base form builds no options and reads nothing from the control. Reading gives "(unknown)",
// writing fails and the title is "Options". The page keeps its two buttons and an empty
// OptionsSpace.
TEST(OptionsMarkup, BareFormShowsOnlyTheButtons) {
    FormRun<COptionsDialog> run;
    run.Open();
    EXPECT_EQ(run.Form().PageMarkup(), "");
    EXPECT_TRUE(run.Form().Options().empty());
    EXPECT_EQ(run.Form().GetOptionValue("OptionalDevices", "NeedImaging"), "(unknown)");
    EXPECT_FALSE(run.Form().SetOptionValue("OptionalDevices", "NeedImaging", "true"));
    EXPECT_EQ(run.Form().WindowTitle(), "Options");
    EXPECT_TRUE(run.Control().Calls().empty());
    ASSERT_NE(run.Document().ElementById("ButtonOK"), nullptr);
    ASSERT_NE(run.Document().ElementById("ButtonCancel"), nullptr);
    EXPECT_TRUE(run.Document().ElementById("OptionsSpace")->children.empty());
}

// A page without the OptionsSpace element gets no options, and no option is read. Pressing OK
// writes nothing and still closes with IDOK.
TEST(OptionsMarkup, NothingIsBuiltWithoutTheOptionsSpace) {
    FormRun<CGenericOptionsDialog> run(
        "<html><body><div id=\"Elsewhere\"></div><button id=\"ButtonOK\">OK</button></body>"
        "</html>");
    run.Control().SetInfo("General", "OcrReaderCount", "1");
    run.Open();
    EXPECT_EQ(run.Form().PageMarkup(), "");
    EXPECT_TRUE(run.Form().Options().empty());
    EXPECT_TRUE(run.Control().Calls().empty()) << "no option was read";
    EXPECT_TRUE(run.Press("ButtonOK"));
    EXPECT_TRUE(run.Control().Writes().empty());
    EXPECT_EQ(run.Host().result, options::IDOK);
}

// The bare page sets the font for body and tables and gives the body a white background. Each
// button is of type button, 100px wide, and inside a right-aligned parent.
TEST(OptionsMarkup, PageHasTheStyleBodyAndButtons) {
    const std::string page = testform::OptionsPage();
    EXPECT_NE(page.find("body { font: 10pt Tahoma }"), std::string::npos);
    EXPECT_NE(page.find("table { font: 10pt Tahoma }"), std::string::npos);
    testdom::ParsedDocument document(page);
    const testdom::Node* body = document.ElementById("COptionsDialog");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->tag, "body");
    ASSERT_NE(body->Attribute("bgcolor"), nullptr);
    EXPECT_EQ(*body->Attribute("bgcolor"), "#ffffff");
    for (const auto& [id, caption] :
         {std::pair{"ButtonOK", "OK"}, std::pair{"ButtonCancel", "Cancel"}}) {
        const testdom::Node* button = document.ElementById(id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->TextContent(), caption);
        ASSERT_NE(button->Attribute("type"), nullptr);
        EXPECT_EQ(*button->Attribute("type"), "button");
        ASSERT_NE(button->Attribute("style"), nullptr);
        EXPECT_EQ(*button->Attribute("style"), "WIDTH:100px");
        ASSERT_NE(button->parent, nullptr);
        ASSERT_NE(button->parent->Attribute("align"), nullptr);
        EXPECT_EQ(*button->parent->Attribute("align"), "right");
    }
}

}  // namespace
