// The desktop program's rules that need no window: the tray states, the
// registration refresh, the corner placement and the help panel's slide,
// the login request and the chat page.
#include "app/frame_logic.h"
#include "app/placement.h"
#include "app/tray_state.h"
#include "core/settings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::app;

namespace {

// One case of status_check: the inputs, then the picture, tooltip, out-of-date flag and
// second-timer flag it must produce; `what` names the row when an expectation fails.
struct TrayRow {
    const char* what;
    TrayInputs in;
    TrayPicture picture;
    const char* tip;
    bool outOfDate;
    bool timer2;
};

} // namespace

// Read across the rows: off line wins over everything else; a loopback current address gives the
// red picture with the unknown-problem tip even with the webcam on; a zero width alone is enough
// for the yellow one. Out of date needs a login and differs when the stored address or the stored
// "login:width:height" signature no longer matches, including a signature whose login part was
// replaced by "0000". The second timer starts in exactly the green and yellow rows.
TEST(TrayState, StatusCheckTable)
{
    const TrayRow rows[] = {
        {"off line", {false, "alice", "", "", "82.64.3.7", 320, 240}, TrayPicture::ImageR, kTipDisconnected, false,
         false},
        {"all active", {true, "", "", "", "82.64.3.7", 320, 240}, TrayPicture::ImageV, kTipAllActive, false, true},
        {"webcam off, address known", {true, "", "", "", "82.64.3.7", 0, 0}, TrayPicture::ImageJ, kTipWebcamOff,
         false, true},
        {"width only zero", {true, "", "", "", "82.64.3.7", 0, 240}, TrayPicture::ImageJ, kTipWebcamOff, false, true},
        {"no public address, webcam on", {true, "", "", "", "127.0.0.1", 320, 240}, TrayPicture::ImageR,
         kTipUnknownProblem, false, false},
        {"no public address, webcam off", {true, "", "", "", "127.0.0.1", 0, 0}, TrayPicture::ImageR,
         kTipUnknownProblem, false, false},
        {"registration up to date", {true, "alice", "82.64.3.7", "alice:320:240", "82.64.3.7", 320, 240},
         TrayPicture::ImageV, kTipAllActive, false, true},
        {"size changed since registration", {true, "alice", "82.64.3.7", "alice:640:480", "82.64.3.7", 320, 240},
         TrayPicture::ImageV, kTipAllActive, true, true},
        {"address changed since registration", {true, "alice", "1.2.3.4", "alice:320:240", "82.64.3.7", 320, 240},
         TrayPicture::ImageV, kTipAllActive, true, true},
        {"stamped by the refresh", {true, "alice", "82.64.3.7", "0000:320:240", "82.64.3.7", 320, 240},
         TrayPicture::ImageV, kTipAllActive, true, true},
        {"no login: never out of date", {true, "", "1.2.3.4", "x", "82.64.3.7", 320, 240}, TrayPicture::ImageV,
         kTipAllActive, false, true},
    };
    // Every row is checked on its own, so one wrong row reports all four of its fields, each
    // tagged with its `what`.
    for (const TrayRow& r : rows) {
        const TrayStatus s = status_check(r.in);
        EXPECT_EQ(s.picture, r.picture) << r.what;
        EXPECT_EQ(s.tip, QLatin1String(r.tip)) << r.what;
        EXPECT_EQ(s.outOfDate, r.outOfDate) << r.what;
        EXPECT_EQ(s.startTimer2, r.timer2) << r.what;
    }
}

// Tips are cut to 63 characters: one of 64 loses exactly one, one of 100 loses 37, and a short tip
// comes back unchanged.
TEST(TrayState, TipKeepsRoomForItsTerminatingZero)
{
    const QString long64(64, u'x');
    EXPECT_EQ(tray_tip(long64).size(), 63);
    EXPECT_EQ(tray_tip(QString(100, u'y')).size(), 63);
    EXPECT_EQ(tray_tip(QLatin1String(kTipWebcamOff)), QLatin1String(kTipWebcamOff));
}

// Only a left-button press and a right-button release open the panel, and neither does while
// `busy` is set.
TEST(TrayState, ClicksThatOpenTheHelpPanel)
{
    struct Row {
        TrayMouse m;
        bool busy;
        bool opens;
    } rows[] = {
        {TrayMouse::LeftDown, false, true},  {TrayMouse::RightUp, false, true},
        {TrayMouse::LeftUp, false, false},   {TrayMouse::RightDown, false, false},
        {TrayMouse::Other, false, false},    {TrayMouse::LeftDown, true, false},
        {TrayMouse::RightUp, true, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(opens_help(r.m, r.busy), r.opens) << int(r.m) << " busy " << r.busy;
}

// The first 30 ticks report nothing and leave the stored signature alone; the 31st replaces its
// login part with "0000", keeping the size, reports the change and sets the tick count back to 0.
TEST(TrayState, RefreshStampsTheSignatureAtThe31stTick)
{
    QTemporaryDir dir;
    core::Settings settings(dir.path() + "/k.conf");
    settings.setValue("ImageWH", "alice:320:240");
    RegistrationRefresh refresh;
    for (int i = 1; i <= 30; ++i)
        EXPECT_FALSE(refresh.tick(settings, 320, 240)) << i;
    EXPECT_EQ(settings.value("ImageWH"), "alice:320:240");
    EXPECT_TRUE(refresh.tick(settings, 320, 240));
    EXPECT_EQ(settings.value("ImageWH"), "0000:320:240");
    EXPECT_EQ(refresh.TrayTickCount(), 0);
}

// The rows fit one rule: x is the screen's right edge minus the width, minus 13, minus any gap
// between screen and work area on the right; y is the screen's bottom minus the height, minus 1,
// minus the bottom gap. With no panel, 1280-300-13 = 967 and 1024-200-1 = 823; a window wider than
// the screen gives 800-900-13 = -113, taken as 113.
TEST(Placement, CornerOfTheWorkArea)
{
    struct Row {
        const char* what;
        QRect screen, work;
        QSize size;
        QPoint at;
    } rows[] = {
        // A panel of 40 pixels at the bottom: the window sits above it.
        {"panel at the bottom", {0, 0, 1280, 1024}, {0, 0, 1280, 984}, {300, 200}, {1280 - 300 - 13, 1024 - 200 - 41}},
        {"no panel", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, {300, 200}, {967, 823}},
        {"panel at the right", {0, 0, 1280, 1024}, {0, 0, 1200, 1024}, {300, 200}, {1280 - 300 - 93, 823}},
        {"second screen", {1280, 0, 1024, 768}, {1280, 0, 1024, 738}, {100, 100}, {1280 + 1024 - 100 - 13, 768 - 100 - 31}},
        {"wider than the screen: mirrored, never negative", {0, 0, 800, 600}, {0, 0, 800, 600}, {900, 100}, {113, 499}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(corner_position(r.screen, r.work, r.size), r.at) << r.what;
}

// The frame is the picture plus `extra`: 320+10 by 240+120 gives 330 by 360 at 937, 623. With no
// picture the frame keeps only the extra's 10 by 120 but its x is worked out for a width of 112
// (1280-112-13 = 1155), and the snapped rectangle has that width.
TEST(Placement, FrameFollowsTheImageAndThe1680TwipRule)
{
    const QRect screen(0, 0, 1280, 1024), work(0, 0, 1280, 984);
    const QSize extra(10, 120);
    // 320 x 240: the frame is the picture plus its extra.
    FramePlacement p = place_frame(screen, work, {320, 240}, extra);
    EXPECT_EQ(p.geometry, QRect(1280 - 330 - 13, 1024 - 360 - 41, 330, 360));
    EXPECT_EQ(p.snapped, p.geometry);
    // Webcam off: only the extra wide, placed as if 112 pixels wide; a
    // mouse move widens it to 112.
    p = place_frame(screen, work, {0, 0}, extra);
    EXPECT_EQ(p.geometry, QRect(1280 - 112 - 13, 1024 - 120 - 41, 10, 120));
    EXPECT_EQ(p.snapped, QRect(1280 - 112 - 13, 1024 - 120 - 41, 112, 120));
}

// A panel 230 by 200 starts with a countdown of 300, grows by kPanelStep a tick from the bottom
// up, holds at full height while the countdown runs, then shrinks; a hover resets the countdown to
// 100 and restores full height, and tick() returns nothing once the panel is gone.
TEST(Placement, PanelGrowsHoldsShrinksAndUnloads)
{
    const QRect screen(0, 0, 1280, 1024), work(0, 0, 1280, 984);
    PanelSlide slide(screen, work, 230, 200, false);
    EXPECT_EQ(slide.countdown(), 300);
    int ticks = 0;
    std::optional<QRect> g;
    while (slide.height() < 200) {
        g = slide.tick(false);
        ASSERT_TRUE(g);
        ++ticks;
        // The bottom edge stays put while it grows.
        EXPECT_EQ(g->y() + g->height(), 1024 - 41);
    }
    // Growth rounds up: with a step of 7 that is (200+6)/7 = 29 ticks, the last one clipped so the
    // panel ends at exactly 200.
    EXPECT_EQ(ticks, (200 + kPanelStep - 1) / kPanelStep);
    EXPECT_EQ(*g, QRect(1280 - 230 - 13, 1024 - 200 - 41, 230, 200));
    // Holds at full height until the countdown runs out.
    while (slide.countdown() > 1)
        ASSERT_EQ(slide.tick(false)->height(), 200);
    // The mouse over it only counts once the countdown is below 100.
    PanelSlide early(screen, work, 230, 200, false);
    // A fresh panel's countdown is still 300, above the threshold, so hover() returns nothing and
    // changes nothing.
    EXPECT_FALSE(early.hover());
    EXPECT_EQ(early.countdown(), 300);
    // Shrinks 7 pixels a tick, then unloads.
    g = slide.tick(false);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->height(), 200 - kPanelStep);
    g = slide.tick(false);
    EXPECT_EQ(g->height(), 200 - 2 * kPanelStep);
    // Hover brings it back up for 100 ticks.
    g = slide.hover();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->height(), 200);
    EXPECT_EQ(slide.countdown(), 100);
    int left = 0;
    while (slide.tick(false))
        ++left;
    // After the hover, 99 more ticks hold at full height and 200/kPanelStep ticks shrink (28 with
    // a step of 7, 127 in all) before tick() returns nothing.
    EXPECT_EQ(left, 99 + 200 / kPanelStep);
}

TEST(Placement, PanelStaysDownWhileTheFrameShowsTheWebcam)
{
    // With the frame showing the webcam, the countdown starts at 201 instead of 300 and each tick
    // keeps the height at 0.
    PanelSlide slide({0, 0, 800, 600}, {0, 0, 800, 600}, 230, 200, true);
    EXPECT_EQ(slide.countdown(), 201);
    int ticks = 0;
    while (auto g = slide.tick(true)) {
        EXPECT_EQ(g->height(), 0);
        ++ticks;
    }
    // About eight seconds at 40 ms a tick, never grown.
    EXPECT_EQ(ticks, 200);
}

TEST(FrameLogic, LoginRequest)
{
    publish::Hosts hosts;
    hosts.directory = "127.0.0.1:8080";
    EXPECT_EQ(login_request_url(hosts, "  alice ", "secret"),
              "http://127.0.0.1:8080/admin-mysql/lire-tables-bases.php3?voirquoi=LOGIN&password=secret"
              "&table=utilisateurs&LOGIN=alice");
    // A blank or a letter outside ASCII still makes one well-formed query.
    EXPECT_EQ(login_request_url(hosts, "bob", "my pass\u00e9+").section('?', 1),
              "voirquoi=LOGIN&password=my%20pass%C3%A9%2B&table=utilisateurs&LOGIN=bob");
    EXPECT_TRUE(login_accepted("Fiche utilisateurs\r\nLOGIN~Texte~alice~\r\n"));
    EXPECT_FALSE(login_accepted("Nothing found\r\n"));
    EXPECT_FALSE(login_accepted("Fiche utilisateurs\r\n"));
    EXPECT_FALSE(login_accepted(""));
}

// Off line gives only the sentence; on line without a login the applet's channel is "webmaster",
// with a login the login is the channel. chat_host strips the scheme and trailing slash from the
// directory host, keeping its port, unless a chat host is given, which is trimmed and used
// instead.
TEST(FrameLogic, ChatPage)
{
    EXPECT_EQ(chat_page(false, "chat.example", "alice"), "You are not connected.");
    EXPECT_EQ(chat_page(true, "chat.example", ""),
              "<HTML><BODY style=\"overflow:hidden;margin:0\"><APPLET CODE=\"fict.AnnoyingChat\" codeBase = "
              "\"http://chat.example/AnnoyingChat\" WIDTH=\"100%\" HEIGHT=\"100%\"><param name=channel "
              "value=\"webmaster\"></APPLET></BODY></HTML>");
    EXPECT_TRUE(chat_page(true, "c", "alice").contains("value=\"alice\""));
    publish::Hosts hosts;
    hosts.directory = "http://dir.example:81/";
    EXPECT_EQ(chat_host(hosts, ""), "dir.example:81");
    EXPECT_EQ(chat_host(hosts, " chat.example "), "chat.example");
}
