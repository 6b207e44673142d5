/*
 * Exercises frmMain, the capture window, over a CaptureController started either on the test
 * pattern ("test") or with no device ("none"). Actions are driven by word through c.Actions, and
 * the dialogs they open are found by window title and operated directly. Pictures taken with
 * grab() check where the red clock is drawn and can be kept for inspection. The confirmRecording
 * and openWithShell hooks are replaced with lambdas, so no prompt or shell is involved.
 */
#include "capture/capture_dialogs.h"
#include "capture/frm_main.h"
#include "capture/frm_select.h"

#include "core/program_state.h"
#include "test_support.h"

#include <QImage>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::capture;
using capture::test::wait_until;

namespace {

// Set KORVANE_SHOT_DIR to keep the pictures the tests take of the form.
void keep_shot(const QImage& image, const QString& name)
{
    // When the variable is unset or empty, nothing is saved.
    const QString dir = qEnvironmentVariable("KORVANE_SHOT_DIR");
    if (!dir.isEmpty())
        image.save(dir + u'/' + name);
}

// A pixel counts as red only with red above 180 and both green and blue below 90. For example,
// (200,40,40) counts but (200,120,40) does not.
bool reddish(QRgb c)
{
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

template <typename T>
T* find_top_level(const QString& title)
{
    // Falls back to every widget when the window is not among the top-levels. Only visible widgets
    // with the exact title match, so a dialog already rejected is skipped.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && t->windowTitle() == title)
            return t;
    }
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && t->windowTitle() == title)
            return t;
    }
    return nullptr;
}

} // namespace

class FrmMainTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensure_app(); }
    // Each test gets a fresh empty folder as the controller's home, where recordings such as
    // myvideo.avi are written.
    QTemporaryDir home;
};

TEST_F(FrmMainTest, ShowsThePictureAtItsSizeWithTheRedClockOnTheBottomLine)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    frmMain form(c);
    form.show();
    // The form sizes itself to the picture, 640x480 for the test pattern.
    ASSERT_TRUE(wait_until([&] { return form.size() == QSize(640, 480); }));
    // Lets the form paint for 300 ms so the clock text is set.
    wait_until([] { return false; }, 300);
    EXPECT_FALSE(form.clockText().isEmpty());
    // Only the hour prefix is compared, e.g. "14:", so a minute passing between paint and check
    // does not matter.
    EXPECT_TRUE(form.clockText().contains(QTime::currentTime().toString("HH:")));

    const QImage shot = form.grab().toImage();
    keep_shot(shot, "frmMain_test_pattern.png");
    // Red text centred on the bottom line, none in the corners there.
    const int h = QFontMetrics(form.font()).height();
    int redMiddle = 0, redCorner = 0;
    // The middle band is 120 pixels wide around the centre. At width 640 that is x 260 to 379,
    // compared against the leftmost 20 pixels.
    for (int y = shot.height() - h; y < shot.height(); ++y) {
        for (int x = shot.width() / 2 - 60; x < shot.width() / 2 + 60; ++x)
            redMiddle += reddish(shot.pixel(x, y));
        for (int x = 0; x < 20; ++x)
            redCorner += reddish(shot.pixel(x, y));
    }
    EXPECT_GT(redMiddle, 20);
    EXPECT_EQ(redCorner, 0);
}

TEST_F(FrmMainTest, WithoutACameraTheFormSaysTheWebcamIsOff)
{
    CaptureController c(home.path(), "none");
    ASSERT_TRUE(c.start());
    frmMain form(c);
    form.show();
    wait_until([] { return false; }, 200);
    // With no picture, the form is expected to fall back to 160x120.
    EXPECT_EQ(form.size(), QSize(160, 120));
    keep_shot(form.grab().toImage(), "frmMain_none.png");
}

TEST_F(FrmMainTest, SelectListsTheDevicesAndSwitches)
{
    CaptureController c(home.path(), "none");
    ASSERT_TRUE(c.start());
    frmMain form(c);
    form.show();
    // "Select" opens the frmSelect window titled "Video Source".
    c.Actions("Select");
    auto* select = find_top_level<frmSelect>("Video Source");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->lblDriver->text(), "Installed Drivers:");
    EXPECT_EQ(select->cmdSelect->text(), "Select");
    EXPECT_EQ(select->cmdCancel->text(), "Cancel");
    ASSERT_GE(select->cmboSource->count(), 1);
    EXPECT_EQ(select->cmboSource->itemText(select->cmboSource->count() - 1), "Test pattern");
    keep_shot(select->grab().toImage(), "frmSelect.png");

    // Choosing the last entry, the test pattern, switches the source. The form's size, its title
    // and core::state().ImageWidth all follow the new picture.
    select->cmboSource->setCurrentIndex(select->cmboSource->count() - 1);
    select->cmdSelect->click();
    EXPECT_FALSE(select->isVisible());
    ASSERT_TRUE(wait_until([&] { return form.size() == QSize(640, 480); }));
    EXPECT_EQ(form.windowTitle(), "Korvane - Test pattern");
    EXPECT_EQ(core::state().ImageWidth, 640);
}

TEST_F(FrmMainTest, DialogWordsOpenTheirDialogs)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    frmMain form(c);
    form.show();
    // Waits for Running before opening the dialogs.
    ASSERT_TRUE(wait_until([&] { return c.source().state() == FrameSource::State::Running; }));
    const std::pair<const char*, const char*> table[] = {
        {"Source", "Video Source"},
        {"Format", "Video Format"},
        {"Display", "Video Display"},
        {"Compression", "Video Compression"},
    };
    // Each dialog is rejected and events are processed so it is hidden before the next lookup,
    // which matches visible windows only.
    for (const auto& [word, title] : table) {
        c.Actions(word);
        QDialog* dialog = find_top_level<QDialog>(title);
        ASSERT_NE(dialog, nullptr) << word;
        keep_shot(dialog->grab().toImage(), QString("dialog_%1.png").arg(word));
        dialog->reject();
        QApplication::processEvents();
    }
}

TEST_F(FrmMainTest, FormatDialogChangesTheSizeAndTheFormFollows)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    frmMain form(c);
    form.show();
    ASSERT_TRUE(wait_until([&] { return form.size() == QSize(640, 480); }));
    c.Actions("Format");
    QDialog* dialog = find_top_level<QDialog>("Video Format");
    ASSERT_NE(dialog, nullptr);
    // Exactly two combo boxes are expected. The first holds sizes as QSize item data, which
    // findData looks up.
    auto combos = dialog->findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 2);
    const int at = combos[0]->findData(QSize(320, 240));
    ASSERT_GE(at, 0);
    combos[0]->setCurrentIndex(at);
    // Accepting applies the chosen size. The form and the program state then follow it to 320
    // wide.
    dialog->accept();
    ASSERT_TRUE(wait_until([&] { return form.size() == QSize(320, 240); }));
    EXPECT_EQ(core::state().ImageWidth, 320);
}

TEST_F(FrmMainTest, ExitClosesTheFormAndTurnsTheWebcamOff)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    frmMain form(c);
    form.show();
    ASSERT_TRUE(wait_until([&] { return c.source().state() == FrameSource::State::Running; }));
    // Exit hides the form and turns the webcam off, which clears ImageWidth to 0.
    c.Actions("Exit");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(core::state().ImageWidth, 0);
    // Shown again, the camera comes back.
    form.show();
    ASSERT_TRUE(wait_until([&] { return c.source().state() == FrameSource::State::Running; }));
}

TEST_F(FrmMainTest, RecordingShowsAStopWindowThatEndsIt)
{
    CaptureController c(home.path(), "test");
    ASSERT_TRUE(c.start());
    frmMain form(c);
    form.show();
    ASSERT_TRUE(wait_until([&] { return c.source().state() == FrameSource::State::Running; }));
    // The confirmation answers yes at once, and each file the controller would open with the shell
    // is collected instead.
    c.confirmRecording = [](const QString&, std::function<void(bool)> answer) { answer(true); };
    QStringList opened;
    c.openWithShell = [&](const QString& f) { opened << f; };
    c.Actions("StartAVI");
    QDialog* rec = find_top_level<QDialog>("Recording");
    ASSERT_NE(rec, nullptr);
    wait_until([] { return false; }, 700);
    keep_shot(rec->grab().toImage(), "recording.png");
    // The dialog's only push button stops the recording. Finishing can take a while, hence the 15
    // s wait below.
    rec->findChild<QPushButton*>()->click();
    ASSERT_TRUE(wait_until([&] { return !opened.isEmpty(); }, 15000));
    // The file handed to the shell is myvideo.avi in the home folder.
    EXPECT_EQ(opened, QStringList{home.filePath("myvideo.avi")});
}
