// "Radios - TV" against the real directory service (stations added through
// its command line) and, for answers the service never gives, a scripted peer.
#include "directory/frm_tv_radios.h"

#include "core/program_state.h"
#include "core/settings.h"
#include "directory_service.h"

#include <QAction>
#include <QRadioButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::directory;

namespace {

// In these tests, station addresses are only strings that the service lists. Nothing here fetches
// them, so port 9 on loopback never has to answer.
const QString kStations = QStringLiteral("http://127.0.0.1:9/asx/");

// Each test gets a fresh temporary home and its own settings file, so remembered stations and
// options never carry over from one test to the next.
class TvRadios : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        settings = std::make_unique<core::Settings>(m_home.path() + "/Korvane.conf");
    }

    // Stations appear in the order they are added, which the expected lists rely on. "My%20Radio"
    // checks that the shown name is percent-decoded while the key is not.
    void startService()
    {
        ASSERT_TRUE(service.addStation("radio", kStations + "A.asx"));
        ASSERT_TRUE(service.addStation("radio", kStations + "B.asx"));
        ASSERT_TRUE(service.addStation("radio", kStations + "My%20Radio.asx"));
        ASSERT_TRUE(service.addStation("tv", kStations + "C.asx"));
        // On failure, the service's own output is printed to say why it did not start.
        ASSERT_TRUE(service.start()) << service.output().toStdString();
    }

    // Opens the window on `host` and waits for the end of its load.
    std::unique_ptr<FrmTVRadios> open(const QString& host, bool* ok = nullptr)
    {
        publish::Hosts hosts;
        hosts.directory = host;
        auto form = std::make_unique<FrmTVRadios>(*settings, hosts);
        bool done = false;
        // The connection is tied to ctx, which dies when open returns. The lambda holds references
        // to the locals done and ok, so it can never run after they are gone.
        QObject ctx;
        QObject::connect(form.get(), &FrmTVRadios::loaded, &ctx, [&done, ok](bool loaded) {
            done = true;
            if (ok)
                *ok = loaded;
        });
        // Form_Load starts the list download. wait_until keeps the event loop running until loaded
        // is emitted, for up to 30 s.
        form->Form_Load();
        EXPECT_TRUE(wait_until([&] { return done; }, 30000));
        return form;
    }

    // Collects column 0 of every top-level item, in list order: the shown names.
    static QStringList names(const FrmTVRadios& form)
    {
        QStringList out;
        for (int i = 0; i < form.ListView1()->topLevelItemCount(); ++i)
            out << form.ListView1()->topLevelItem(i)->text(0);
        return out;
    }
    // The full station URL is stored under Qt::UserRole while column 0 shows the name. The result
    // is an empty string when no item is current.
    static QString currentKey(const FrmTVRadios& form)
    {
        const QTreeWidgetItem* item = form.ListView1()->currentItem();
        return item ? item->data(0, Qt::UserRole).toString() : QString();
    }

    // Members are destroyed in reverse order, so settings goes before m_home deletes the folder
    // its file lives in.
    QTemporaryDir m_home;
    std::unique_ptr<core::Settings> settings;
    DirectoryService service;
};

} // namespace

TEST_F(TvRadios, ListsFromTheServiceWithDisplayNames)
{
    startService();
    bool ok = false;
    auto form = open(service.host(), &ok);
    ASSERT_TRUE(ok) << form->statusText().toStdString();
    EXPECT_EQ(form->windowTitle(), "qelta Radios-TV");
    EXPECT_EQ(form->lists().radios,
              QStringList({kStations + "A.asx", kStations + "B.asx", kStations + "My%20Radio.asx"}));
    EXPECT_EQ(form->lists().tv, QStringList({kStations + "C.asx"}));

    // No remembered station: radios shown, the first one selected.
    EXPECT_TRUE(form->Option1(0)->isChecked());
    EXPECT_EQ(names(*form), QStringList({"A", "B", "My Radio"}));
    EXPECT_EQ(currentKey(*form), kStations + "A.asx");
    // At load the status shows the selected name with a leading space. After a click on an item
    // (106) it shows the name with no space.
    EXPECT_EQ(form->statusText(), " A");
    EXPECT_EQ(form->ListView1()->headerItem()->text(0), "Channels");
    // The key keeps the %20 that the shown name "My Radio" lost.
    EXPECT_EQ(form->ListView1()->topLevelItem(2)->data(0, Qt::UserRole).toString(), kStations + "My%20Radio.asx");
    EXPECT_EQ(settings->value("option1"), "0");
    EXPECT_TRUE(form->Option1(0)->isEnabled());
    EXPECT_TRUE(form->button(1)->isEnabled());

    // Choosing TV rebuilds the list from the tv field, selects its first station and stores "1"
    // under option1.
    form->Option1(1)->click();
    EXPECT_EQ(names(*form), QStringList({"C"}));
    EXPECT_EQ(form->statusText(), " C");
    EXPECT_EQ(settings->value("option1"), "1");

    // The signal is emitted directly instead of simulating a mouse click.
    emit form->ListView1()->itemClicked(form->ListView1()->topLevelItem(0), 0);
    EXPECT_EQ(form->statusText(), "C");
    // DirectoryBusy must be released once the load has ended.
    EXPECT_FALSE(core::state().DirectoryBusy);
}

TEST_F(TvRadios, TheRememberedStationAndOptionAreChosen)
{
    startService();
    settings->setValue("option1", "0");
    settings->setValue("radio", kStations + "My%20Radio.asx");
    // The remembered radio and TV stations are read under separate keys, "radio" and "TV".
    settings->setValue("TV", kStations + "C.asx");
    auto form = open(service.host());
    EXPECT_EQ(currentKey(*form), kStations + "My%20Radio.asx");
    EXPECT_EQ(form->statusText(), " My Radio");

    settings->setValue("option1", "1");
    auto again = open(service.host());
    EXPECT_TRUE(again->Option1(1)->isChecked());
    EXPECT_EQ(currentKey(*again), kStations + "C.asx");

    // A station the service no longer lists: the first is chosen.
    settings->setValue("option1", "0");
    // A remembered station that is missing from the answer falls back to the first item, not to an
    // empty selection.
    settings->setValue("radio", kStations + "Gone.asx");
    auto third = open(service.host());
    EXPECT_EQ(currentKey(*third), kStations + "A.asx");
}

TEST_F(TvRadios, ShowRadiosTvInEveryLanguage)
{
    startService();
    struct Row {
        const char* stored; // nullptr: never written
        bool shown;
    } rows[] = {{nullptr, true}, {"True", true}, {"False", false}, {"Faux", false}, {"Vrai", true}};
    for (const Row& r : rows) {
        // Removing the key covers the case of a setting that was never written.
        if (r.stored)
            settings->setValue("Show radios-TV", r.stored);
        else
            settings->remove("Show radios-TV");
        auto form = open(service.host());
        const char* what = r.stored ? r.stored : "(none)";
        EXPECT_EQ(form->listShown(), r.shown) << what;
        EXPECT_EQ(form->button(5)->text(), r.shown ? "Max" : "Min") << what;
    }
}

// Toolbar buttons 5, 7 and 9 each toggle a part of the window and store its new state as "True" or
// "False".
TEST_F(TvRadios, ToolbarButtonsWriteTheirSettings)
{
    startService();
    auto form = open(service.host());
    ASSERT_TRUE(form->listShown());

    form->button(5)->trigger();
    EXPECT_FALSE(form->listShown());
    EXPECT_EQ(form->button(5)->text(), "Min");
    EXPECT_EQ(settings->value("Show radios-TV"), "False");
    form->button(5)->trigger();
    EXPECT_TRUE(form->listShown());
    EXPECT_EQ(form->button(5)->text(), "Max");
    EXPECT_EQ(settings->value("Show radios-TV"), "True");

    QWidget* status = form->findChild<QWidget*>("PlayerStatus");
    QWidget* volume = form->findChild<QWidget*>("VolumeControls");
    ASSERT_TRUE(status && volume);
    // The starting visibility depends on defaults this test does not set, so each check compares
    // against the state before the click.
    const bool statusBefore = !status->isHidden();
    form->button(7)->trigger();
    EXPECT_EQ(!status->isHidden(), !statusBefore);
    EXPECT_EQ(settings->value("display"), statusBefore ? "False" : "True");
    const bool volumeBefore = !volume->isHidden();
    form->button(9)->trigger();
    EXPECT_EQ(!volume->isHidden(), !volumeBefore);
    EXPECT_EQ(settings->value("volume"), volumeBefore ? "False" : "True");
}

TEST_F(TvRadios, PlayOnAnEmptyListOnlyStops)
{
    // Only a TV station is added, so the radio list shown at load is empty.
    ASSERT_TRUE(service.addStation("tv", kStations + "C.asx"));
    ASSERT_TRUE(service.start());
    auto form = open(service.host());
    ASSERT_EQ(form->ListView1()->topLevelItemCount(), 0); // no radios
    form->button(1)->trigger();
    EXPECT_TRUE(form->playing().isEmpty());
    EXPECT_EQ(form->MediaPlayer1().playbackState(), QMediaPlayer::StoppedState);
    // With nothing to play, no radio station is remembered.
    EXPECT_FALSE(settings->contains("radio"));
}

TEST_F(TvRadios, AnEmptyAnswerIsAskedAgain)
{
    // A scripted answer of an empty QByteArray is an empty reply, while std::nullopt means no
    // reply at all.
    ScriptedHttp peer;
    int asked = 0;
    peer.answer = [&asked](const ScriptedHttp::Request&) -> std::optional<QByteArray> {
        // The first two answers are empty, so the form asks three times. Fields are marked by @@
        // names, and station addresses are separated by spaces.
        return ++asked <= 2 ? QByteArray() : QByteArray("x@@radios@@ A.asx B.asx @@tv@@ C.asx ");
    };
    bool ok = false;
    auto form = open(peer.host(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(peer.requests().size(), 3);
    EXPECT_EQ(names(*form), QStringList({"A", "B"}));
    form->Option1(1)->click();
    EXPECT_EQ(names(*form), QStringList({"C"}));
}

TEST_F(TvRadios, AnAnswerWithoutFieldsDisablesTheWindow)
{
    ScriptedHttp peer;
    // An answer with no @@ fields counts as a failed load.
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray("<html>Service unavailable</html>"); };
    bool ok = true;
    auto form = open(peer.host(), &ok);
    EXPECT_FALSE(ok);
    // The window stays open and shows why it failed, but its options and toolbar are disabled.
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->statusText(), "Internet radios-TV load impossible");
    EXPECT_FALSE(form->Option1(0)->isEnabled());
    EXPECT_FALSE(form->Option1(1)->isEnabled());
    EXPECT_FALSE(form->findChild<QWidget*>("Toolbar1")->isEnabled());
    EXPECT_FALSE(core::state().DirectoryBusy);
}

TEST_F(TvRadios, ClosingTheWindowCancelsTheDownload)
{
    ScriptedHttp peer;
    // Because the peer never answers, the download is still running when the window closes.
    peer.answer = [](const ScriptedHttp::Request&) { return std::nullopt; }; // never answers
    publish::Hosts hosts;
    hosts.directory = peer.host();
    FrmTVRadios form(*settings, hosts);
    form.Form_Load();
    ASSERT_TRUE(wait_until([&] { return peer.requests().size() == 1; }));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(core::state().DirectoryBusy);
    EXPECT_TRUE(form.download().running());
    // Closing cancels at once: both checks below run without waiting for events.
    form.close();
    EXPECT_FALSE(form.download().running());
    EXPECT_FALSE(core::state().DirectoryBusy);
}

TEST_F(TvRadios, AStationOnThisMachineIsNotOpened)
{
    ScriptedHttp peer;
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray("x@@radios@@ file:///tmp/x.ogg @@tv@@ @@"); };
    auto form = open(peer.host());
    ASSERT_EQ(names(*form), QStringList({"x.ogg"}));
    form->button(1)->trigger();
    EXPECT_EQ(form->statusText(), "x.ogg: not a network address");
    EXPECT_TRUE(form->playing().isEmpty());
    // The player is never given the address.
    EXPECT_TRUE(form->MediaPlayer1().source().isEmpty());
}
