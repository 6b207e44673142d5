// The desktop windows driven with real input events on Qt's offscreen
// platform: the tray icon's states and clicks, the help panel's items and
// slide, the main frame's placement and login change against the real
// korvane-directory, and the server still answering once the windows close.
#include "app/cadre.h"
#include "app/frame_logic.h"
#include "app/help_panel.h"
#include "app/server_face.h"
#include "app/tray_icon.h"
#include "capture/capture_controller.h"
#include "capture/frm_main.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "korvane_process.h"
#include "server/vyx_server.h"

#include <QApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::app;

namespace {

// Runs the event loop until `condition` holds or `ms` pass.
bool wait_until(const std::function<bool()>& condition, int ms = 5000)
{
    // The condition is tested before the deadline, so one that already holds returns true at once;
    // events are handled in slices of 20 ms with short waits between them so timers, sockets and
    // window events advance while waiting.
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// One request to the server running in this very process: the answer is
// read while the event loop runs, so the server can send it.
QByteArray fetch(int port, const QByteArray& request, int ms = 5000)
{
    // The handlers capture these locals by reference and all run inside wait_until, before the
    // function returns; the request goes out only once connected. The server closing the
    // connection ends the wait, and the last readAll takes what came with the close. On timeout,
    // whatever arrived so far (possibly nothing) is returned, and callers check the content.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    QByteArray reply;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    wait_until([&] { return closed; }, ms);
    reply += socket.readAll();
    return reply;
}

void reset_state()
{
    // Replacing the shared program state with a default one clears the address, image size and
    // busy flag a previous test may have left.
    core::state() = core::ProgramState{};
}

} // namespace

// --- The notification icon -------------------------------------------------

class TrayTest : public ::testing::Test {
protected:
    // The hooks count calls, and `connected` reads `online` when it is called, so a test can
    // change `online` after the icon exists.
    void SetUp() override
    {
        reset_state();
        settings = std::make_unique<core::Settings>(dir.path() + "/k.conf");
        Icon_in_taskbar::Hooks h;
        h.showHelp = [this] { ++helps; };
        h.showFrame = [this] { ++frames; };
        h.quit = [this] { ++quits; };
        h.connected = [this] { return online; };
        tray = std::make_unique<Icon_in_taskbar>(*settings, h);
    }
    QTemporaryDir dir;
    std::unique_ptr<core::Settings> settings;
    std::unique_ptr<Icon_in_taskbar> tray;
    bool online = true;
    int helps = 0, frames = 0, quits = 0;
};

// Started, the icon is red with "Please wait", the first timer runs every 10 s and the second is
// set to 60 s but stopped until a status check starts it.
TEST_F(TrayTest, StartsRedWithPleaseWaitAndTimersAsTheyShould)
{
    int noHost = 0;
    QObject::connect(tray.get(), &Icon_in_taskbar::noTrayHost, [&] { ++noHost; });
    tray->start();
    EXPECT_EQ(tray->picture(), TrayPicture::ImageR);
    EXPECT_EQ(tray->tip(), "Please wait");
    EXPECT_TRUE(tray->Timer1().isActive());
    EXPECT_EQ(tray->Timer1().interval(), 10000);
    EXPECT_FALSE(tray->Timer2().isActive());
    EXPECT_EQ(tray->Timer2().interval(), 60000);
    // The offscreen platform has no notification area: said once, however
    // many status checks follow.
    tray->statusCheck();
    tray->statusCheck();
    // Whether the missing-host signal fires depends on the platform actually offering a
    // notification area; without one, two checks still give a single signal.
    EXPECT_EQ(noHost, QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1);
}

TEST_F(TrayTest, EachStatusCheckSetsPictureAndTip)
{
    struct Row {
        const char* what;
        bool online;
        const char* ip;
        qint16 w, h;
        TrayPicture picture;
        const char* tip;
        bool timer2;
    } rows[] = {
        {"off line", false, "82.64.3.7", 320, 240, TrayPicture::ImageR, "You are disconnect", false},
        {"no address", true, "127.0.0.1", 320, 240, TrayPicture::ImageR, "A unknow problem was notified", false},
        {"webcam off", true, "82.64.3.7", 0, 0, TrayPicture::ImageJ,
         "Your webcam is turn off but your web server is active", true},
        {"all on", true, "82.64.3.7", 320, 240, TrayPicture::ImageV, "Ok, all is actived !", true},
    };
    // Each row calls SetUp again: the state is reset and a new settings object and icon replace
    // the old ones, which the unique pointers delete. `online` is set after, so the hook sees the
    // row's value.
    for (const Row& r : rows) {
        SetUp();
        online = r.online;
        core::state().CurrentIP = r.ip;
        core::state().ImageWidth = r.w;
        core::state().ImageHeight = r.h;
        tray->statusCheck();
        EXPECT_EQ(tray->picture(), r.picture) << r.what;
        EXPECT_EQ(tray->tip(), r.tip) << r.what;
        EXPECT_EQ(tray->trayIcon().toolTip(), r.tip) << r.what;
        EXPECT_EQ(tray->Timer2().isActive(), r.timer2) << r.what;
        // The icon shows the picture of the state.
        ASSERT_FALSE(Icon_in_taskbar::pictureIcon(r.picture).pixmap(16).isNull()) << r.what;
        // The icon actually shown must render the same 16-pixel image as the picture chosen for
        // the state.
        EXPECT_EQ(tray->trayIcon().icon().pixmap(16).toImage(),
                  Icon_in_taskbar::pictureIcon(r.picture).pixmap(16).toImage())
            << r.what;
    }
}

// Rendered at 22 pixels, the three pictures differ pairwise, so a state change is visible in the
// icon.
TEST_F(TrayTest, ThreeDistinctPictures)
{
    const QImage r = Icon_in_taskbar::pictureIcon(TrayPicture::ImageR).pixmap(22).toImage();
    const QImage j = Icon_in_taskbar::pictureIcon(TrayPicture::ImageJ).pixmap(22).toImage();
    const QImage v = Icon_in_taskbar::pictureIcon(TrayPicture::ImageV).pixmap(22).toImage();
    ASSERT_FALSE(r.isNull());
    EXPECT_NE(r, j);
    EXPECT_NE(j, v);
    EXPECT_NE(r, v);
}

TEST_F(TrayTest, ClicksOpenTheHelpPanelUnlessADirectoryIsBusy)
{
    // The activation signal is emitted directly, standing in for a click: Trigger and Context each
    // open the panel once, DoubleClick does not, and none does while DirectoryBusy is set.
    emit tray->trayIcon().activated(QSystemTrayIcon::Trigger);
    emit tray->trayIcon().activated(QSystemTrayIcon::Context);
    EXPECT_EQ(helps, 2);
    emit tray->trayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(helps, 2);
    core::state().DirectoryBusy = true;
    emit tray->trayIcon().activated(QSystemTrayIcon::Trigger);
    emit tray->trayIcon().activated(QSystemTrayIcon::Context);
    EXPECT_EQ(helps, 2);
}

TEST_F(TrayTest, MenuOffersLauchWebcamAndQuit)
{
    // Two menu entries in this order, with the entry text as the code spells it; the tray's
    // context menu is this very menu object.
    const QList<QAction*> actions = tray->MenuIcon().actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Lauch Webcam");
    EXPECT_EQ(actions[1]->text(), "Quit");
    EXPECT_EQ(tray->trayIcon().contextMenu(), &tray->MenuIcon());
    actions[0]->trigger();
    EXPECT_EQ(frames, 1);
    actions[1]->trigger();
    EXPECT_EQ(quits, 1);
}

// A check with everything active starts the second timer; at an interval of 1 ms the test waits
// for the stamped signature instead of counting ticks.
TEST_F(TrayTest, RefreshTimerStampsTheSignature)
{
    core::state().CurrentIP = "82.64.3.7";
    core::state().ImageWidth = 320;
    core::state().ImageHeight = 240;
    tray->statusCheck();
    ASSERT_TRUE(tray->Timer2().isActive());
    settings->setValue("ImageWH", "alice:320:240");
    tray->Timer2().setInterval(1);
    ASSERT_TRUE(wait_until([&] { return settings->value("ImageWH") == "0000:320:240"; }, 5000));
}

// --- The help panel --------------------------------------------------------

class HelpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_state();
        actions.showFrame = [this] { ++frames; };
        // Only "site" is reported as opened; for other names the panel is expected to show a note
        // instead.
        actions.openWindow = [this](const QString& name) {
            opened << name;
            return name == "site";
        };
        actions.showWebcamPage = [this](const QString& url) { pages << url; };
        actions.sendMail = [this] { ++mails; };
        actions.quit = [this] { ++quits; };
        actions.connected = [this] { return online; };
        actions.registerAddress = [this](const QString& login) { registered << login; };
        actions.frameShowsWebcam = [this] { return frameShowsWebcam; };
        // The list is handed back through the reference, and the returned string is empty in every
        // case.
        actions.addressList = [this](QString& list) {
            list = addresses;
            return QString();
        };
        actions.login = "alice";
        actions.siteFolder = "/srv/site";
    }
    Help* open()
    {
        // The panel deletes itself when it unloads or when item 2 closes it; the QPointer then
        // reads null, so TearDown's delete does nothing in that case.
        panel = new Help(actions);
        panel->Initialize();
        return panel;
    }
    void TearDown() override { delete panel.data(); }
    // Clicks the item's row as a user would.
    void click(int number)
    {
        QTreeWidget* tree = panel->SmartUI1();
        // The row's rectangle is in viewport coordinates, so the click goes to the viewport at its
        // centre; a row with no valid rectangle fails the test instead of clicking elsewhere.
        const QRect r = tree->visualItemRect(panel->item(number));
        ASSERT_TRUE(r.isValid()) << number;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    }
    bool fullyGrown()
    {
        return panel && panel->slide() && panel->height() == panel->slide()->fullHeight();
    }

    HelpActions actions;
    QPointer<Help> panel;
    // Semicolon-separated with a trailing semicolon; one private and one public address.
    QString addresses = "192.168.1.10;82.64.3.7;";
    bool online = true;
    bool frameShowsWebcam = false;
    int frames = 0, mails = 0, quits = 0;
    QStringList opened, pages, registered;
};

TEST_F(HelpTest, ItemsAndTheAddressWithItsSubList)
{
    open();
    // Item 1 shows the public address, its children list every address in list order, and the
    // chosen one becomes the program's current address; with a non-loopback address nothing is
    // registered.
    EXPECT_EQ(panel->item(1)->text(0), "82.64.3.7");
    ASSERT_EQ(panel->item(1)->childCount(), 2);
    EXPECT_EQ(panel->item(1)->child(0)->text(0), "192.168.1.10");
    EXPECT_EQ(panel->item(1)->child(1)->text(0), "82.64.3.7");
    EXPECT_EQ(core::state().CurrentIP, "82.64.3.7");
    EXPECT_TRUE(registered.isEmpty());
    const char* texts[] = {"Webcam - Chatroom", "Korvane list", "Your website", "Yours files",
                           "Send mail with photo", "Make your website", "Radios - TV", "Exit"};
    for (int i = 2; i <= 9; ++i)
        EXPECT_EQ(panel->item(i)->text(0), texts[i - 2]) << i;
    EXPECT_EQ(panel->item(2)->toolTip(0), "You have to do that if you want your webcam visible");
    EXPECT_TRUE(panel->findChild<QLabel*>("caption")->text() == " ** QELTA ** SERVER **");
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
}

// In each row with addresses, the last one is shown and every one is listed under it; an empty
// list falls back to loopback with no children and registers the login again. The panel is deleted
// and opened anew per row so Initialize runs on each list.
TEST_F(HelpTest, AddressChoiceAndReRegistration)
{
    struct Row {
        const char* list;
        const char* shown;
        int children;
        bool registers;
    } rows[] = {
        {"192.168.0.5;10.1.1.2;", "10.1.1.2", 2, false},
        {"10.0.0.2;192.168.1.5;", "192.168.1.5", 2, false},
        {"", "127.0.0.1", 0, true},
    };
    for (const Row& r : rows) {
        addresses = r.list;
        registered.clear();
        delete panel.data();
        open();
        EXPECT_EQ(panel->item(1)->text(0), r.shown) << r.list;
        EXPECT_EQ(panel->item(1)->childCount(), r.children) << r.list;
        EXPECT_EQ(panel->chosenAddress(), r.shown);
        EXPECT_EQ(registered, r.registers ? QStringList{"alice"} : QStringList{}) << r.list;
    }
}

TEST_F(HelpTest, OffLineItems)
{
    online = false;
    open();
    // Off line, items 3 and 4 change text and item 4 is disabled; a click on item 8 opens nothing
    // and leaves no note.
    EXPECT_EQ(panel->item(3)->text(0), "Personal webpage");
    EXPECT_EQ(panel->item(4)->text(0), "Your are not connected");
    EXPECT_TRUE(panel->item(4)->isDisabled());
    click(8); // off line: nothing, not even a note
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(panel->note().isEmpty());
}

TEST_F(HelpTest, ItemClicks)
{
    open();
    // Rows are clicked only once the panel stands at full height, since its geometry changes on
    // every tick before that.
    ASSERT_TRUE(wait_until([&] { return fullyGrown(); }));
    click(3);
    EXPECT_EQ(opened, QStringList{"webcams"});
    EXPECT_EQ(panel->note(), "The webcam directory is not part of this version yet.");
    click(4);
    click(5);
    // Item 4 shows a page with an empty address and item 5 the site folder. Item 7 opens "site",
    // which is reported as opened, so the note left afterwards is the one from item 8. Item 2
    // comes last because it closes the panel.
    EXPECT_EQ(pages, (QStringList{"", "/srv/site"}));
    click(6);
    EXPECT_EQ(mails, 1);
    click(7);
    click(8);
    EXPECT_EQ(opened, (QStringList{"webcams", "site", "radios-tv"}));
    EXPECT_EQ(panel->note(), "The radio and TV directory is not part of this version yet.");
    click(1); // the address: no action
    click(9);
    EXPECT_EQ(quits, 1);
    click(2);
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(wait_until([&] { return panel.isNull(); })) << "item 2 closes the panel";
}

TEST_F(HelpTest, SlidesUpOverTheCornerHoldsOnMouseOverAndGoes)
{
    open();
    EXPECT_EQ(panel->countdown(), 300);
    EXPECT_EQ(panel->Timer1().interval(), 40);
    ASSERT_TRUE(wait_until([&] { return fullyGrown(); }, 5000));
    const QScreen* s = QGuiApplication::primaryScreen();
    const QRect g = panel->geometry();
    // Fully grown, the panel sits where corner_position puts its size on the primary screen.
    EXPECT_EQ(g.topLeft(), corner_position(s->geometry(), s->availableGeometry(), g.size()));
    // Faster ticks from here on; the rule stays the same.
    panel->Timer1().setInterval(2);
    // A negative countdown means the hold is over and shrinking has begun; the timer is stopped
    // next so no tick runs between the hover and its checks.
    ASSERT_TRUE(wait_until([&] { return panel && panel->countdown() < 0; }, 10000));
    ASSERT_TRUE(panel);
    ASSERT_LT(panel->height(), panel->slide()->fullHeight());
    panel->Timer1().stop();
    // The mouse over the shrinking panel brings it back for 100 ticks.
    QTest::mouseMove(panel->SmartUI1()->viewport(), QPoint(20, 10));
    // Besides the simulated move, a move event is sent straight to the viewport so the hover
    // handler runs whatever the platform does with the cursor.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 10), QPointF(20, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel->SmartUI1()->viewport(), &move);
    EXPECT_EQ(panel->countdown(), 100);
    EXPECT_EQ(panel->height(), panel->slide()->fullHeight());
    panel->Timer1().start();
    EXPECT_TRUE(wait_until([&] { return panel.isNull(); }, 10000)) << "shrinks and unloads";
}

TEST_F(HelpTest, StaysDownWhileTheFrameShowsTheWebcam)
{
    frameShowsWebcam = true;
    open();
    // While the frame shows the webcam the countdown starts at 201 and the panel never rises above
    // 1 pixel before it unloads.
    EXPECT_EQ(panel->countdown(), 201);
    panel->Timer1().setInterval(2);
    int tallest = 0;
    EXPECT_TRUE(wait_until([&] {
        if (panel)
            tallest = std::max(tallest, panel->height());
        return panel.isNull();
    }, 10000));
    EXPECT_LE(tallest, 1);
}

// --- The main frame and the server's face ----------------------------------

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_state();
        home = dir.path() + "/home";
        QDir().mkpath(home);
        settings = std::make_unique<core::Settings>(dir.path() + "/k.conf");
        // A real capture on the test camera feeds the server's live image; the server listens on
        // one free port, and SetUp waits until a first picture has set the image size the frame is
        // sized from.
        capture = std::make_unique<capture::CaptureController>(home, "test");
        ASSERT_TRUE(capture->start());
        server::ServerHooks hooks;
        hooks.liveImage = [this](const QString& path) { return capture->liveImage(path); };
        server::Vyx_Server::Options o;
        o.home = home;
        o.firstPort = quint16(KorvaneProcess::free_port());
        o.portCount = 1;
        server = std::make_unique<server::Vyx_Server>(*settings, hooks, o);
        ASSERT_TRUE(server->btn_server_Click());
        ASSERT_TRUE(wait_until([] { return core::state().ImageWidth > 0; }, 10000));
    }
    Cadre* open()
    {
        // The callbacks report `online` as it is when called and collect the pages shown inside
        // the frame and the addresses sent outside.
        CadreContext c{home,   *settings, *capture,       *server, network, hosts,
                       [this] { return online; },
                       [this](const QString& url) { pages << url; },
                       [this](const QString& url) { external << url; }};
        frame = new Cadre(c);
        // Closing the frame destroys it, which the QPointer sees as null.
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->show();
        return frame;
    }
    void TearDown() override { delete frame.data(); }
    QToolButton* button(const QString& word)
    {
        // The button is found through the named action on any tool bar; null when the action or
        // its button does not exist.
        QAction* a = frame->action(word);
        if (!a)
            return nullptr;
        for (QToolBar* bar : frame->findChildren<QToolBar*>())
            if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a)))
                return b;
        return nullptr;
    }

    QTemporaryDir dir;
    QString home;
    std::unique_ptr<core::Settings> settings;
    std::unique_ptr<capture::CaptureController> capture;
    std::unique_ptr<server::Vyx_Server> server;
    QNetworkAccessManager network;
    publish::Hosts hosts;
    QPointer<Cadre> frame;
    bool online = false;
    QStringList pages, external;
};

TEST_F(FrameTest, PlacedBottomRightAndSizedToThePicture)
{
    open();
    const QSize image(core::state().ImageWidth, core::state().ImageHeight);
    // The picture area resizes after showing, so the test waits for it to match the image before
    // comparing geometry.
    ASSERT_TRUE(wait_until([&] { return frame->Picture1()->size() == image; }, 5000))
        << frame->Picture1()->width() << "x" << frame->Picture1()->height() << " for " << image.width() << "x"
        << image.height();
    const QScreen* s = frame->screen();
    const FramePlacement p = place_frame(s->geometry(), s->availableGeometry(), image, frame->extra());
    EXPECT_EQ(frame->frameGeometry(), p.geometry);
    EXPECT_EQ(frame->frameGeometry().size(), image + frame->extra());
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
    // The capture form inside, centred, with the program's name in its title.
    ASSERT_TRUE(frame->captureForm());
    EXPECT_EQ(frame->captureForm()->parentWidget(), frame->Picture1());
    EXPECT_EQ(frame->captureForm()->geometry(), QRect(QPoint(0, 0), image));
    EXPECT_TRUE(frame->captureForm()->windowTitle().startsWith("Korvane - "));
    // Dragged elsewhere, the mouse over it brings it back to its corner.
    frame->move(10, 10);
    QTest::mouseMove(frame, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &move);
    EXPECT_TRUE(wait_until([&] { return frame->frameGeometry() == p.snapped; }));
    // The status bar's clock runs.
    EXPECT_TRUE(QRegularExpression(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$)").match(frame->clockItem()->text()).hasMatch());
}

TEST_F(FrameTest, ChatPaneOffLineAndOnLine)
{
    open();
    QFile page(home + "/applet.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // The page file ends with CRLF after the text; the pane shows the same text.
    EXPECT_EQ(page.readAll(), "You are not connected.\r\n");
    EXPECT_EQ(frame->WebBrowser1()->toPlainText().trimmed(), "You are not connected.");
    delete frame.data();
    online = true;
    // Reopened on line with no stored login, the page uses the "webmaster" channel.
    open();
    page.close();
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("value=\"webmaster\""));
}

TEST_F(FrameTest, ToolbarCommandsReachTheCaptureForm)
{
    open();
    const QString jpegFolder = home + "/YourWebSite/JPEG";
    const auto count = [&] { return QDir(jpegFolder).entryList(QDir::Files).size(); };
    const qsizetype before = count();
    QToolButton* b = button("save jpeg");
    ASSERT_TRUE(b);
    QTest::mouseClick(b, Qt::LeftButton);
    // Saving one picture adds exactly one file to the JPEG folder; the wait tolerates the file
    // appearing later.
    EXPECT_TRUE(wait_until([&] { return count() == before + 1; }));
    // "ma page" without a login does nothing.
    QTest::mouseClick(button("ma page"), Qt::LeftButton);
    EXPECT_TRUE(external.isEmpty());
}

TEST_F(FrameTest, ServerFaceShowsTheAddressAndRunsAndStops)
{
    open();
    ServerFace* face = frame->serverFace();
    const QString port = QString::number(server->PortServeur());
    // The button shows "Stop" while the server runs and "Run" once it is stopped; the link carries
    // the listening port.
    EXPECT_EQ(face->btn_server()->text(), "Stop");
    EXPECT_TRUE(face->link()->text().contains(":" + port + "/\""));
    EXPECT_TRUE(face->link()->openExternalLinks());
    QTest::mouseClick(face->btn_server(), Qt::LeftButton);
    EXPECT_EQ(face->btn_server()->text(), "Run");
    EXPECT_FALSE(server->isListening());
    QTest::mouseClick(face->btn_server(), Qt::LeftButton);
    EXPECT_EQ(face->btn_server()->text(), "Stop");
    ASSERT_TRUE(server->isListening());
    // A request shows up in the connection log.
    fetch(server->PortServeur(), "GET /qelta.jpg HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(wait_until([&] { return face->txtOutput()->toPlainText().contains("closed : "); }));
}

TEST_F(FrameTest, ClosingTheCaptureFormAndTheFrameLeavesTheServerAnswering)
{
    open();
    ASSERT_TRUE(frame->captureForm());
    const auto live = [this] {
        return fetch(server->PortServeur(), "GET /qelta.jpg HTTP/1.0\r\n\r\n");
    };
    // "Exit" in the capture form's menu unloads the form (webcam off).
    capture->Actions("Exit");
    ASSERT_TRUE(wait_until([&] { return !frame->captureForm() || !frame->captureForm()->isVisible(); }));
    QByteArray reply = live();
    EXPECT_TRUE(reply.startsWith("HTTP/1.0 ")) << reply.left(200).toStdString();
    EXPECT_TRUE(reply.contains("Content-Type: image/")) << reply.left(300).toStdString();
    frame->close();
    EXPECT_TRUE(wait_until([&] { return frame.isNull(); }));
    reply = live();
    EXPECT_TRUE(reply.contains("Content-Type: image/")) << reply.left(300).toStdString();
}

// --- The login change against the real directory service ------------------

namespace {

class Directory {
public:
    // The user is created first, its password read from standard input; the service then listens
    // on a port of the system's choice, which is read from the line it prints. Output is gathered
    // across reads because that line may arrive in pieces; after 15 s or an early exit the port
    // stays 0 and ready() is false.
    Directory()
    {
        const QString db = "sqlite:" + m_dir.path() + "/d.db";
        QProcess add;
        add.start(KORVANE_DIRECTORY_BIN, {"--db", db, "add-user", "alice", "alice@example.org"});
        add.waitForStarted();
        add.write("secret\n");
        add.closeWriteChannel();
        add.waitForFinished(30000);
        m_added = add.exitCode() == 0;
        m_process.start(KORVANE_DIRECTORY_BIN,
                        {"--listen", "127.0.0.1:0", "--db", db, "--data", m_dir.path() + "/data"});
        QByteArray out;
        static const QRegularExpression line(R"(listening on http://127\.0\.0\.1:(\d+)/)");
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
            if (const auto m = line.match(QString::fromUtf8(out)); m.hasMatch()) {
                m_port = m.captured(1).toInt();
                break;
            }
        }
    }
    ~Directory()
    {
        // The service is asked to end and given 5 s, so it does not outlive the test.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return m_added && m_port > 0; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    bool m_added = false;
};

} // namespace

class LoginTest : public FrameTest {
protected:
    void SetUp() override
    {
        // The directory member is constructed before SetUp runs; its host is set before the frame
        // opens so the frame sends its request there.
        FrameTest::SetUp();
        ASSERT_TRUE(directory.ready());
        hosts.directory = directory.host();
        online = true;
        open();
        QObject::connect(frame, &Cadre::loginRequested, [this](const QString& url) { requests << url; });
        QObject::connect(frame, &Cadre::loginFinished, [this](bool ok) { results << ok; });
    }
    // Types the login, clicks "Ok", answers the password prompt.
    void change(const QString& login, const QString& password, bool accept = true)
    {
        // While the password prompt is open, the login field and the "ok" button stay disabled;
        // Return accepts the prompt and Escape cancels it.
        frame->loginField()->clear();
        QTest::keyClicks(frame->loginField(), login);
        QTest::mouseClick(button("ok"), Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return frame->passwordDialog() && frame->passwordDialog()->isVisible(); }));
        QInputDialog* d = frame->passwordDialog();
        EXPECT_EQ(d->labelText(), "Password ?");
        EXPECT_EQ(d->windowTitle(), "Login change");
        EXPECT_EQ(d->textEchoMode(), QLineEdit::Password);
        EXPECT_FALSE(frame->loginField()->isEnabled());
        EXPECT_FALSE(button("ok")->isEnabled());
        auto* field = d->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        QTest::keyClicks(field, password);
        QTest::keyClick(field, accept ? Qt::Key_Return : Qt::Key_Escape);
    }
    Directory directory;
    QStringList requests;
    QList<bool> results;
};

TEST_F(LoginTest, AcceptedLoginIsStored)
{
    change("alice", "secret");
    // Accepted: one request in the expected form, an information box, the login stored in the
    // settings and the frame, and the controls enabled again. Pressing "ok" with the same login
    // opens no prompt.
    ASSERT_TRUE(wait_until([&] { return !results.isEmpty(); }, 30000));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0], "http://" + directory.host()
                               + "/admin-mysql/lire-tables-bases.php3?voirquoi=LOGIN&password=secret"
                                 "&table=utilisateurs&LOGIN=alice");
    EXPECT_TRUE(results[0]);
    ASSERT_TRUE(frame->messageBox());
    EXPECT_EQ(frame->messageBox()->text(), "Good, your login is accepted");
    EXPECT_EQ(frame->messageBox()->windowTitle(), "Message");
    EXPECT_EQ(frame->messageBox()->icon(), QMessageBox::Information);
    EXPECT_EQ(settings->value("login"), "alice");
    EXPECT_EQ(frame->FrameLogin(), "alice");
    EXPECT_TRUE(frame->loginField()->isEnabled());
    EXPECT_TRUE(button("ok")->isEnabled());
    frame->messageBox()->close();
    // The same login again: nothing happens.
    QTest::mouseClick(button("ok"), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_FALSE(frame->passwordDialog());
}

TEST_F(LoginTest, RefusedLoginKeepsTheStoredOne)
{
    // Refused: a critical box, and the login stored earlier stays as it was.
    settings->setValue("login", "former");
    change("alice", "wrong");
    ASSERT_TRUE(wait_until([&] { return !results.isEmpty(); }, 30000));
    EXPECT_FALSE(results[0]);
    ASSERT_TRUE(frame->messageBox());
    EXPECT_EQ(frame->messageBox()->text(),
              "Sorry, this login or password was not found in our \"qelta\" database, please retry");
    EXPECT_EQ(frame->messageBox()->icon(), QMessageBox::Critical);
    EXPECT_EQ(settings->value("login"), "former");
    EXPECT_TRUE(button("ok")->isEnabled());
}

TEST_F(LoginTest, EmptyOrCancelledPasswordSendsNothing)
{
    // An empty password accepted and a password cancelled both send no request and report no
    // result, and the controls come back.
    for (bool accept : {true, false}) {
        change("alice", accept ? "" : "secret", accept);
        ASSERT_TRUE(wait_until([&] { return button("ok")->isEnabled() && frame->loginField()->isEnabled(); }));
        EXPECT_TRUE(requests.isEmpty());
        EXPECT_TRUE(results.isEmpty());
    }
}

TEST_F(LoginTest, NothingOffLine)
{
    // Off line, "ok" opens no prompt and stays enabled.
    online = false;
    frame->loginField()->setText("alice");
    QTest::mouseClick(button("ok"), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_FALSE(frame->passwordDialog());
    EXPECT_TRUE(button("ok")->isEnabled());
}


// --- The desktop program itself ---------------------------------------------

TEST(DesktopProgram, WithoutANotificationAreaSaysSoOnceAndKeepsServing)
{
    QTemporaryDir dir;
    // The program runs in its own environment on the offscreen platform, which has no notification
    // area; the test waits up to 20 s for the line that reports its port.
    QProcessEnvironment env = isolated_environment(dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const int port = KorvaneProcess::free_port();
    const QStringList args{"--home", dir.path() + "/h", "--camera", "test", "--port", QString::number(port)};
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(KORVANE_BIN, args);
    ASSERT_TRUE(p.waitForStarted(5000));
    QByteArray out, err;
    QDeadlineTimer deadline(20000);
    while (!out.contains("(port ") && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(out.contains("(port ")) << out.toStdString() << err.toStdString();
    // A second start (the application menu entry) ends at once and quietly.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(KORVANE_BIN, args);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    // Past the first status checks, the message was said once.
    QTest::qWait(100);
    // The first instance still serves the live image, and its error output holds the
    // missing-notification-area message exactly once; terminated, it exits with 0.
    const QByteArray live = fetch(port, "GET /qelta.jpg HTTP/1.0\r\n\r\n", 10000);
    EXPECT_TRUE(live.contains("Content-Type: image/jpeg")) << live.left(200).toStdString();
    err += p.readAllStandardError();
    EXPECT_EQ(err.count("no notification area"), 1) << err.toStdString();
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
}

int main(int argc, char** argv)
{
    // The platform must be chosen before QApplication is constructed; a value already set in the
    // environment is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
