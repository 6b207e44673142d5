// Real playback: a station of the directory service names an ASX playlist
// on a small radio server on 127.0.0.1, whose first REF is an Ogg Vorbis
// stream made by GStreamer's audiotestsrc; the player must reach the playing
// state and its position must advance.
#include "directory/frm_tv_radios.h"

#include "core/settings.h"
#include "directory_service.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::directory;

namespace {

// Each test generates the tone file, starts the stream server, waits for the port it prints, lists
// three stations pointing at it, and starts the directory service. TearDown stops the server.
class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString gst = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
        ASSERT_FALSE(gst.isEmpty()) << "gst-launch-1.0 (gstreamer1.0-tools) is needed";
        // About 18 seconds of a 440 Hz tone.
        QProcess make;
        make.start(gst, {"-q", "audiotestsrc", "num-buffers=400", "!", "audio/x-raw,rate=22050,channels=1", "!",
                         "vorbisenc", "!", "oggmux", "!", "filesink", "location=" + m_dir.path() + "/tone.ogg"});
        ASSERT_TRUE(make.waitForFinished(30000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
        // A file under 1000 bytes means encoding produced no usable stream.
        ASSERT_GT(QFile(m_dir.path() + "/tone.ogg").size(), 1000);

        // The server's stderr goes to the test's stderr, while its stdout is kept for reading the
        // port.
        m_radio.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_radio.start(QStringLiteral(KORVANE_SYSTEM_PYTHON),
                      {QStringLiteral(KORVANE_DIRECTORY_TEST_DATA) + "/stream_server.py", m_dir.path() + "/tone.ogg"});
        ASSERT_TRUE(m_radio.waitForStarted(10000));
        QByteArray out;
        static const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
        QDeadlineTimer deadline(10000);
        // Output is collected until a "port N" line appears, the 10 s deadline passes, or the
        // server exits. The text is accumulated because the line may arrive in pieces.
        while (m_radioPort == 0 && !deadline.hasExpired() && m_radio.state() == QProcess::Running) {
            m_radio.waitForReadyRead(100);
            out += m_radio.readAllStandardOutput();
            if (const auto m = portLine.match(QString::fromLatin1(out)); m.hasMatch())
                m_radioPort = m.captured(1).toInt();
        }
        ASSERT_GT(m_radioPort, 0);

        const QString radio = QStringLiteral("http://127.0.0.1:%1/radio/").arg(m_radioPort);
        // "Broken" and "Empty" are also served by the stream server, for the failure test.
        for (const char* name : {"Broken.asx", "Empty.asx", "Test%20Tone.asx"})
            ASSERT_TRUE(service.addStation("radio", radio + name));
        ASSERT_TRUE(service.start()) << service.output().toStdString();
        settings = std::make_unique<core::Settings>(m_dir.path() + "/Korvane.conf");
    }

    void TearDown() override
    {
        m_radio.kill();
        m_radio.waitForFinished(5000);
    }

    // Same as opening the window elsewhere, but the result of the load is ignored.
    std::unique_ptr<FrmTVRadios> open()
    {
        publish::Hosts hosts;
        hosts.directory = service.host();
        auto form = std::make_unique<FrmTVRadios>(*settings, hosts);
        bool done = false;
        QObject ctx;
        QObject::connect(form.get(), &FrmTVRadios::loaded, &ctx, [&done](bool) { done = true; });
        form->Form_Load();
        EXPECT_TRUE(wait_until([&] { return done; }, 30000));
        return form;
    }

    // The station is chosen by its exact shown name, and the name must match exactly one item.
    static void choose(FrmTVRadios& form, const QString& name)
    {
        const auto found = form.ListView1()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        form.ListView1()->setCurrentItem(found.first());
    }

    QTemporaryDir m_dir;
    QProcess m_radio;
    int m_radioPort = 0;
    DirectoryService service;
    std::unique_ptr<core::Settings> settings;
};

} // namespace

TEST_F(Playback, AnAsxStationPlays)
{
    auto form = open();
    choose(*form, "Test Tone");
    form->button(1)->trigger();
    // The stream address is the ASX file's first REF. playing() holds that stream, not the
    // station's ASX address.
    const QString stream = QStringLiteral("http://127.0.0.1:%1/stream.ogg").arg(m_radioPort);
    QMediaPlayer& player = form->MediaPlayer1();
    // PlayingState alone is not enough; the position must also have moved past 0.
    ASSERT_TRUE(wait_until([&] { return player.playbackState() == QMediaPlayer::PlayingState && player.position() > 0; },
                           20000))
        << form->statusText().toStdString();
    EXPECT_EQ(form->playing(), stream);
    EXPECT_EQ(player.source(), QUrl(stream));
    const qint64 first = player.position();
    // The position must advance by at least 500 ms, so the stream is really being decoded.
    ASSERT_TRUE(wait_until([&] { return player.position() >= first + 500; }, 15000))
        << "position stayed at " << player.position() << " ms; " << form->statusText().toStdString();
    EXPECT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
    EXPECT_EQ(form->statusText(), "Playing Test Tone");
    // The remembered station is the ASX address with %20 kept, not the stream it names.
    EXPECT_EQ(settings->value("radio"), QStringLiteral("http://127.0.0.1:%1/radio/Test%20Tone.asx").arg(m_radioPort));

    // Button 3 stops playback.
    form->button(3)->trigger();
    EXPECT_TRUE(wait_until([&] { return player.playbackState() == QMediaPlayer::StoppedState; }, 5000));
    EXPECT_EQ(form->statusText(), "Stopped");
}

TEST_F(Playback, FailuresAreSaidInWords)
{
    auto form = open();
    choose(*form, "Empty");
    form->button(1)->trigger();
    ASSERT_TRUE(wait_until([&] { return form->statusText() == "Empty: the station file names no stream"; }, 15000))
        << form->statusText().toStdString();
    EXPECT_TRUE(form->playing().isEmpty());

    choose(*form, "Broken");
    form->button(1)->trigger();
    ASSERT_TRUE(wait_until([&] { return form->statusText().startsWith("Broken cannot be played: "); }, 20000))
        << form->statusText().toStdString();
    EXPECT_NE(form->MediaPlayer1().error(), QMediaPlayer::NoError);
    // The first of the backend's errors is the one that says why.
    wait_until([] { return false; }, 500);
    EXPECT_TRUE(form->statusText().contains("not found", Qt::CaseInsensitive)) << form->statusText().toStdString();
}
