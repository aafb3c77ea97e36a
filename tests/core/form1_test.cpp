#include "about/frm_about.h"
#include "app/identity.h"
#include "fake_platform.h"
#include "main_window/form1.h"
#include "save/interrupted_save.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zq {
namespace {

using testing::FakePlatform;
using testing::FakeWindow;
using Outcome = SaveDialogResult::Outcome;

const Text kPath = u"/home/me/maps/c1a0.zq";

class Form1Test : public ::testing::Test {
protected:
    Form1Test() : form(platform, [this] { ++aboutShown; }) { form.Show(); }

    FakeWindow& window() { return *platform.window("Form1"); }
    void answerDialog(Outcome outcome, Text path = kPath) { platform.dialogAnswers.push_back({outcome, path, {}}); }
    void clickSave() { window().click(Form1::Control::Command5); }

    FakePlatform platform;
    int aboutShown = 0;
    Form1 form;
};

TEST_F(Form1Test, SavingTheUntouchedWindowWritesTheInstructionTextWithItsLineBreaks)
{
    answerDialog(Outcome::Chosen);
    clickSave();

    ASSERT_EQ(platform.dialogsShown.size(), 1u);
    EXPECT_EQ(platform.dialogsShown[0].title, u"FILE NAME MUST BE THE SAME AS THE MAP NAME");
    EXPECT_EQ(platform.dialogsShown[0].defaultExtension, u"zq");
    EXPECT_EQ(platform.dialogsShown[0].filter, u"*.zq");
    EXPECT_EQ(platform.files[kPath], "FILE NAME MUST BE THE SAME AS \r\nTHE MAP NAME\r\nie c1a0.bsp - c1a0.zq\r\n");
    EXPECT_TRUE(platform.messages.empty());
}

TEST_F(Form1Test, SavingReplacesAnExistingFileWholly)
{
    platform.files[kPath] = std::string(5000, 'x');
    window().type(Form1::Control::Text1, u"short");
    answerDialog(Outcome::Chosen);
    clickSave();
    EXPECT_EQ(platform.files[kPath], "short");
}

TEST_F(Form1Test, EmptyTextGivesAnEmptyFile)
{
    window().type(Form1::Control::Text1, u"");
    answerDialog(Outcome::Chosen);
    clickSave();
    ASSERT_EQ(platform.files.count(kPath), 1u);
    EXPECT_EQ(platform.files[kPath], "");
}

TEST_F(Form1Test, NoChosenNameSaysNoFileSelectedAndWritesNothing)
{
    const struct {
        const char* name;
        Outcome outcome;
        Text path;
    } cases[] = {
        {"cancelled", Outcome::Cancelled, u""},
        {"dialog failed", Outcome::Failed, u""},
        {"chosen but empty", Outcome::Chosen, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.messages.clear();
        answerDialog(c.outcome, c.path);
        clickSave();
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].text, u"No File Selected");
        EXPECT_EQ(platform.messages[0].title, u"An Error has Occurred");
        EXPECT_TRUE(platform.files.empty());
    }
}

TEST_F(Form1Test, CancellingAfterAnEarlierSaveLeavesThatFileAsItWas)
{
    answerDialog(Outcome::Chosen);
    clickSave();
    const std::string saved = platform.files[kPath];
    window().type(Form1::Control::Text1, u"changed");
    answerDialog(Outcome::Cancelled);
    clickSave();
    EXPECT_EQ(platform.files[kPath], saved);
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].text, u"No File Selected");
}

TEST_F(Form1Test, AFailedSaveNamesTheFileAndTheReasonAndKeepsTheOldFile)
{
    const struct {
        const char* name;
        void (*arrange)(FakePlatform&);
        Text reason;
    } cases[] = {
        {"cannot open", [](FakePlatform& p) { p.openFailure = u"Permission denied"; }, u"Permission denied"},
        {"disk full", [](FakePlatform& p) { p.diskSpace = 3; }, u"No space left on device"},
        {"commit fails", [](FakePlatform& p) { p.commitFailure = u"Input/output error"; }, u"Input/output error"},
        {"conversion fails", [](FakePlatform& p) { p.conversionFailure = u"Invalid argument"; }, u"Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        Form1 form(platform, [] {});
        form.Show();
        platform.files[kPath] = "old content";
        c.arrange(platform);
        platform.window("Form1")->type(Form1::Control::Text1, u"new content");
        platform.dialogAnswers.push_back({Outcome::Chosen, kPath, {}});
        platform.window("Form1")->click(Form1::Control::Command5);

        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].text, u"Could not save \"" + kPath + u"\": " + c.reason);
        EXPECT_EQ(platform.messages[0].title, u"An Error has Occurred");
        EXPECT_EQ(platform.files[kPath], "old content");
        EXPECT_EQ(platform.uncommittedFiles, 0);

        // The text is still there and the next save can succeed.
        platform.openFailure.reset();
        platform.diskSpace.reset();
        platform.commitFailure.reset();
        platform.conversionFailure.reset();
        platform.dialogAnswers.push_back({Outcome::Chosen, kPath, {}});
        platform.window("Form1")->click(Form1::Control::Command5);
        EXPECT_EQ(platform.files[kPath], "new content");
    }
}

TEST_F(Form1Test, CharactersTheCodePageLacksAreSavedAsQuestionMarksAndCounted)
{
    const struct {
        const char* name;
        std::u16string_view text;
        const char16_t* notice; // nullptr: no message at all
    } cases[] = {
        {"none lacking, typed ? not counted", u"caf\u00e9?", nullptr},
        {"one", u"5\u20ac",
         u"Saved \"/home/me/maps/c1a0.zq\", but 1 character could not be written in the "
         u"system's code page and became \"?\"."},
        {"a pair and a lone surrogate", u"\U0001F600 \xd800 \u20ac",
         u"Saved \"/home/me/maps/c1a0.zq\", but 3 characters could not be written in the system's code page and "
         u"became \"?\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.messages.clear();
        window().type(Form1::Control::Text1, Text(c.text));
        answerDialog(Outcome::Chosen);
        clickSave();
        if (!c.notice) {
            EXPECT_TRUE(platform.messages.empty());
            continue;
        }
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].text, c.notice);
        EXPECT_EQ(platform.messages[0].title, FakePlatform::kAppTitle);
    }
    EXPECT_EQ(platform.files[kPath], "? ? ?");
}

// A save whose text is in place but not known to be on the disk says so,
// after which the count of "?" still follows.
TEST_F(Form1Test, ASavedFileTheSystemCouldNotConfirmIsReportedAsSavedWithTheWarning)
{
    platform.commitWarning = u"the system could not confirm that it is on the disk: Input/output error.";
    window().type(Form1::Control::Text1, u"5\u20ac");
    answerDialog(Outcome::Chosen);
    clickSave();
    EXPECT_EQ(platform.files[kPath], "5?");
    ASSERT_EQ(platform.messages.size(), 2u);
    EXPECT_EQ(platform.messages[0].text, u"Saved \"/home/me/maps/c1a0.zq\", but the system could not confirm that it "
                                         u"is on the disk: Input/output error.");
    EXPECT_EQ(platform.messages[0].title, FakePlatform::kAppTitle);
    EXPECT_EQ(platform.messages[1].text, u"Saved \"/home/me/maps/c1a0.zq\", but 1 character could not be written in "
                                         u"the system's code page and became \"?\".");
}

// The calls joined by spaces, a run of one call as one.
std::string sequence(const std::vector<std::string>& calls)
{
    std::string joined;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (i == 0 || calls[i] != calls[i - 1])
            joined += (joined.empty() ? "" : " ") + calls[i];
    return joined;
}

// Neither the dialog nor a message box is shown with the busy pointer: it
// spans reading and writing the text alone, however the save ends.
TEST_F(Form1Test, TheBusyPointerSpansTheWritingAloneAndEndsBeforeAnyMessage)
{
    const struct {
        const char* name;
        void (*arrange)(FakePlatform&);
        const char16_t* text;
        const char* calls;
    } cases[] = {
        {"saved", [](FakePlatform&) {}, u"a module", "dialog busy read open write commit idle"},
        {"saved with a notice", [](FakePlatform&) {}, u"5\u20ac", "dialog busy read open write commit idle message"},
        {"cancelled", [](FakePlatform& p) { p.dialogAnswers.front().outcome = Outcome::Cancelled; }, u"a module",
         "dialog message"},
        {"cannot open", [](FakePlatform& p) { p.openFailure = u"Permission denied"; }, u"a module",
         "dialog busy read open idle message"},
        {"disk full", [](FakePlatform& p) { p.diskSpace = 3; }, u"a module", "dialog busy read open write idle message"},
        {"commit fails", [](FakePlatform& p) { p.commitFailure = u"Input/output error"; }, u"a module",
         "dialog busy read open write commit idle message"},
        {"conversion fails", [](FakePlatform& p) { p.conversionFailure = u"Invalid argument"; }, u"a\u20ac",
         "dialog busy read open idle message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        Form1 form(platform, [] {});
        form.Show();
        platform.window("Form1")->type(Form1::Control::Text1, c.text);
        platform.dialogAnswers.push_back({Outcome::Chosen, kPath, {}});
        c.arrange(platform);
        platform.window("Form1")->click(Form1::Control::Command5);
        EXPECT_EQ(sequence(platform.calls), c.calls);
        EXPECT_EQ(platform.busyDepth, 0);
    }
}

// A real window does nothing with a name it lacks; the fake says so, so that
// a test cannot pass over a click that went nowhere.
TEST_F(Form1Test, TheWindowRefusesTheNameOfAnotherFormsControl)
{
    EXPECT_THROW(window().click(frmAbout::Control::cmdOK), std::invalid_argument);
    EXPECT_THROW(window().type(frmAbout::Control::lblTitle, u"x"), std::invalid_argument);
    EXPECT_THROW(window().setControlText(frmAbout::Control::lblVersion, u"x"), std::invalid_argument);
    EXPECT_THROW(window().readText(frmAbout::Control::lblTitle), std::invalid_argument);
    EXPECT_NO_THROW(window().readText(Form1::Control::Text1));
}

TEST_F(Form1Test, QuestionMarkShowsTheAboutBoxAndOpenExistingFileDoesNothing)
{
    window().click(Form1::Control::Command9);
    EXPECT_EQ(aboutShown, 0);
    EXPECT_TRUE(platform.dialogsShown.empty());
    window().click(Form1::Control::Command1);
    EXPECT_EQ(aboutShown, 1);
}

// What a save killed while it wrote over c1a0.zq left behind.
void leaveAnInterruptedSave(testing::MemoryFileSystem& disk)
{
    disk.put(u"/d/c1a0.zq", "the new text, cut sho");
    disk.put(u"/d/c1a0.zq.old-text", "the old text\r\n");
    disk.put(u"/state/interrupted-save-a1b2c3d4",
             save::recordBytes({u"/d/c1a0.zq", u"/d/c1a0.zq.old-text", u"2027-01-02 04:00", {}}));
}

TEST(Form1Start, AfterAnInterruptedSaveTheFirstFrameIsFollowedByOneWordOfWhereTheOldTextIs)
{
    FakePlatform platform;
    leaveAnInterruptedSave(platform.disk);
    {
        Form1 form(platform, [] {});
        form.Show();
        // Nothing is read before the window is drawn.
        EXPECT_EQ(platform.disk.calls, 0);
        EXPECT_TRUE(platform.messages.empty());
        platform.drawFrames();
        ASSERT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.messages[0].text,
                  u"The save of \"/d/c1a0.zq\" on 2027-01-02 at 04:00 was interrupted, so the file may hold part of "
                  u"the new text. Its old text is kept in \"/d/c1a0.zq.old-text\".");
        EXPECT_EQ(platform.messages[0].title, FakePlatform::kAppTitle);
    }
    // The next start says nothing of it again; the copy stays.
    Form1 again(platform, [] {});
    again.Show();
    platform.drawFrames();
    EXPECT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.disk.contentOf(u"/d/c1a0.zq.old-text"), "the old text\r\n");
}

TEST(Form1Start, ManyInterruptedSavesAreToldInOneMessageAndForgottenOnlyOnceItIsRead)
{
    FakePlatform platform;
    for (char16_t n = u'1'; n <= u'7'; ++n) {
        const Text file = u"/d/map" + Text(1, n) + u".zq";
        platform.disk.put(file, "the new text, cut sho");
        platform.disk.put(file + u".old-text", "the old text\r\n");
        platform.disk.put(u"/state/interrupted-save-0000000" + Text(1, n),
                          save::recordBytes({file, file + u".old-text", u"2027-01-02 04:00", {}}));
    }
    const auto records = [&] {
        std::size_t count = 0;
        for (const Text& name : platform.disk.names())
            count += name.rfind(u"/state/interrupted-save-", 0) == 0;
        return count;
    };
    std::size_t whileShown = 0;
    platform.whileMessageShown = [&] { whileShown = records(); };
    Form1 form(platform, [] {});
    form.Show();
    platform.drawFrames();
    ASSERT_EQ(platform.messages.size(), 1u);
    const Text& told = platform.messages[0].text;
    EXPECT_EQ(told.substr(0, told.find(u'\n')),
              u"7 saves were interrupted, so their files may hold part of the new text. Their old texts are kept so:");
    for (char16_t n = u'1'; n <= u'5'; ++n)
        EXPECT_NE(told.find(u"\"/d/map" + Text(1, n) + u".zq\" (2027-01-02 at 04:00): in \"/d/map" + Text(1, n)
                            + u".zq.old-text\""),
                  Text::npos);
    EXPECT_EQ(told.find(u"map6"), Text::npos);
    EXPECT_EQ(told.substr(told.rfind(u'\n') + 1),
              u"and 2 more, each kept beside its file or in the state folder, under the file's name followed by "
              u"\".old-text\".");
    EXPECT_EQ(whileShown, 7u) << "a record went before its save was told";
    EXPECT_EQ(records(), 0u);
}

TEST(Form1Start, AStartWithNothingInterruptedReadsOneFolderAndSaysNothing)
{
    FakePlatform platform;
    Form1 form(platform, [] {});
    form.Show();
    platform.drawFrames();
    EXPECT_TRUE(platform.messages.empty());
    EXPECT_EQ(platform.disk.callNames, (std::vector<std::string>{"findStateFolder", "listFolder", "close"}));
}

TEST(Form1Start, AMainWindowThatCannotBeMadeIsToldAndShowSaysSo)
{
    FakePlatform platform;
    platform.windowFailure = u"Not enough memory resources are available to process this command";
    Form1 form(platform, [] {});
    EXPECT_FALSE(form.Show());
    EXPECT_FALSE(form.isOpen());
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].text,
              u"The main window could not be made: Not enough memory resources are available to process this command");
    EXPECT_EQ(platform.messages[0].title, u"An Error has Occurred");
}

TEST(Form1Start, AnAboutBoxThatCannotBeMadeIsToldAndTheMainWindowStays)
{
    FakePlatform platform;
    frmAbout about(platform, kApp);
    Form1 form(platform, [&about] { about.Show(); });
    ASSERT_TRUE(form.Show());
    platform.windowFailure = u"Not enough memory";
    platform.window("Form1")->click(Form1::Control::Command1);
    EXPECT_FALSE(about.isOpen());
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].text, u"The About box could not be opened: Not enough memory");
    EXPECT_TRUE(form.isOpen());
}

} // namespace
} // namespace zq
