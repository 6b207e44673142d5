// The pure parts of publishing: upload bodies and replies, registration
// answers, hosts, routes, the webcam page and its shortcut.
#include "publish/connection.h"
#include "publish/hosts.h"
#include "publish/placeholders.h"
#include "publish/presence.h"
#include "publish/upload_timer.h"
#include "publish/webcam_page.h"

#include "core/settings.h"

#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane::publish;

TEST(UploadBody, EncodesEveryValueAsHexUnlessItIsAPictureAlready)
{
    // upload_field makes an entry that encode_upload_body splits at its first "@@" into name and
    // value. Values go as upper-case hex, two digits per byte, except text already starting with
    // FFD8FFE0 in either case, which goes as it is with blanks as %20.
    struct Row {
        const char* what;
        QList<QByteArray> fields;
        QByteArray body;
    } rows[] = {
        {"the example login cam",
         {upload_field("contenu", "FFD8FFE0AB"), upload_field("remotepath", "\\CDROM\\"),
          upload_field("remotefilename", "cam.jpg")},
         "contenu=FFD8FFE0AB&remotepath=5C4344524F4D5C&remotefilename=63616D2E6A7067"},
        {"lower-case picture text goes as it is", {upload_field("contenu", "ffd8ffe0 x")}, "contenu=ffd8ffe0%20x"},
        {"raw picture bytes are encoded", {upload_field("contenu", QByteArray("\xFF\xD8\xFF\x00\x0A", 5))},
         "contenu=FFD8FF000A"},
        {"small codes get a leading zero", {upload_field("a", QByteArray("\x01\x0F\x10", 3))}, "a=010F10"},
        {"an entry without @@ is not sent", {upload_field("a", "A"), QByteArray()}, "a=41"},
        {"blanks of the encoded text would be %20; hex has none", {upload_field("n", "a b")}, "n=612062"},
        {"only the first @@ splits", {upload_field("n", "x@@y")}, "n=78404079"},
    };
    // Examples: "\x01\x0F\x10" gives "010F10". The raw bytes FF D8 FF 00 0A are encoded because
    // they are not that text prefix. The empty entry is dropped with no stray "&".
    for (const Row& r : rows)
        EXPECT_EQ(encode_upload_body(r.fields), r.body) << r.what;
}

TEST(UploadBody, RepliesOfTheScript)
{
    // A reply is accepted when its first colon-separated field holds "fichier cree" in any case
    // and the next two fields are the same text; more fields may follow.
    struct Row {
        const char* reply;
        bool ok;
    } rows[] = {
        {"fichier cree:12:12", true},
        {"Fichier Cree : ok:3:3", false}, // the colon splits "Fichier Cree " from " ok"
        {"le fichier cree:4:4:tail", true},
        {"FICHIER CREE:0:0", true},
        {"fichier cree:12:13", false},
        {"fichier cree:12", false},
        {"fichier non cree:1:1", false},
        {"", false},
        {"<html>error</html>", false},
        {"fichier cree:12:12 ", false},
    };
    // "fichier cree:12:12 " fails because the last field is "12 ", and "Fichier Cree : ok:3:3"
    // fails because " ok" and "3" differ.
    for (const Row& r : rows)
        EXPECT_EQ(upload_reply_ok(QString::fromLatin1(r.reply)), r.ok) << r.reply;
}

// The width and height of a JPEG from its frame header.
static QSize jpeg_size(const QByteArray& jpeg, bool* progressive)
{
    // Walks the segments after the two-byte start marker; the bound i + 9 < size keeps the bytes
    // up to i + 8 readable.
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        // Anything but a marker byte here means the walk has lost its place, so no size is
        // returned.
        if (uchar(jpeg[i]) != 0xFF)
            return {};
        const uchar marker = uchar(jpeg[i + 1]);
        // The big-endian segment length counts its own two bytes but not the marker, hence the
        // step of 2 + length: an APP0 segment of length 16 at offset 2 moves the walk to 20.
        const int length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        // 0xC0 is a baseline start-of-frame and 0xC2 a progressive one. After the length comes one
        // precision byte, then the height at i + 5 and the width at i + 7.
        if (marker == 0xC0 || marker == 0xC2) {
            *progressive = marker == 0xC2;
            return QSize((uchar(jpeg[i + 7]) << 8) | uchar(jpeg[i + 8]), (uchar(jpeg[i + 5]) << 8) | uchar(jpeg[i + 6]));
        }
        i += 2 + length;
    }
    return {};
}

TEST(UploadBody, PlaceholdersAreProgressivePicturesOfTheirSize)
{
    struct Row {
        int imageWidth;
        QSize size;
    } rows[] = {{0, {320, 240}}, {320, {320, 240}}, {640, {320, 240}}, {319, {160, 120}}, {160, {160, 120}}};
    for (const Row& r : rows) {
        const QByteArray hex = placeholder_hex(r.imageWidth);
        EXPECT_TRUE(hex.startsWith("FFD8FFE0")) << r.imageWidth;
        EXPECT_EQ(hex, hex.toUpper());
        const QByteArray jpeg = QByteArray::fromHex(hex);
        bool progressive = false;
        EXPECT_EQ(jpeg_size(jpeg, &progressive), r.size) << r.imageWidth;
        EXPECT_TRUE(progressive);
        // FF D9 is the JPEG end-of-image marker.
        EXPECT_TRUE(jpeg.endsWith("\xFF\xD9"));
        // Taken as it is: the body carries the same text.
        EXPECT_EQ(encode_upload_body({upload_field("contenu", hex)}), "contenu=" + hex);
    }
}

TEST(Registration, AnswersAndAttempts)
{
    using K = RegistrationStep;
    // From the rows: a reply of 10 to 15 characters whose text before ";" is an address is
    // accepted, and no reply or any other reply counts as a failure. With three failures before it
    // the step gives up. An empty first field keeps a non-empty current address, and with no
    // current address it gives up at three failures.
    struct Row {
        const char* what;
        std::optional<QString> reply;
        int failures;
        const char* current;
        K::Kind kind;
        const char* address;
    } rows[] = {
        {"11 characters", QStringLiteral("192.0.2.10;"), 0, "127.0.0.1", K::Accept, "192.0.2.10"},
        {"8 characters is refused", QStringLiteral("1.2.3.4;"), 0, "127.0.0.1", K::Retry, ""},
        {"fourth refusal gives up", QStringLiteral("1.2.3.4;"), 3, "82.64.3.7", K::GiveUp, ""},
        {"no answer counts", std::nullopt, 1, "127.0.0.1", K::Retry, ""},
        {"15 characters with more after ;", QStringLiteral("10.0.0.1;abcdef"), 0, "", K::Accept, "10.0.0.1"},
        {"16 characters is too long", QStringLiteral("255.255.255.255;"), 0, "", K::Retry, ""},
        {"exactly 10 characters", QStringLiteral("127.0.0.1;"), 0, "", K::Accept, "127.0.0.1"},
        {"empty first field keeps the address", QStringLiteral(";abcdefghij"), 0, "82.64.3.7", K::Keep, "82.64.3.7"},
        {"empty first field and no address", QStringLiteral(";abcdefghij"), 3, "", K::GiveUp, ""},
        {"a short error page is not an address", QStringLiteral("Not Found!!"), 0, "127.0.0.1", K::Retry, ""},
        {"no ; but an address", QStringLiteral("82.64.33.77"), 0, "", K::Accept, "82.64.33.77"},
    };
    for (const Row& r : rows) {
        const RegistrationStep s = registration_step(r.reply, r.failures, QString::fromLatin1(r.current));
        EXPECT_EQ(s.kind, r.kind) << r.what;
        // Only Accept and Keep carry an address; the other kinds leave it unchecked.
        if (r.kind == K::Accept || r.kind == K::Keep) {
            EXPECT_EQ(s.address, QString::fromLatin1(r.address)) << r.what;
        }
    }
}

TEST(Registration, Urls)
{
    Hosts h;
    h.directory = "127.0.0.1:8080";
    // Without a login the plain script is asked; with one, the login and picture size go in the
    // query, even a size of zero.
    EXPECT_EQ(registration_url(h, "", 320, 240), "http://127.0.0.1:8080/webcam/mon_adr_ip.php3");
    EXPECT_EQ(registration_url(h, "cam", 320, 240), "http://127.0.0.1:8080/webcam/adr_ip.php3?username=cam&W=320&H=240");
    EXPECT_EQ(registration_url(h, "cam", 0, 0), "http://127.0.0.1:8080/webcam/adr_ip.php3?username=cam&W=0&H=0");
}

TEST(Hosts, SettingsOverrideTheDefaults)
{
    QTemporaryDir dir;
    korvane::core::Settings settings(dir.path() + "/k.conf");
    // With nothing set, the service hosts fall back to kDefaultServiceHost.
    Hosts h = hosts_from(settings);
    EXPECT_EQ(h.directory, QLatin1String(kDefaultServiceHost));
    EXPECT_EQ(h.upload, QLatin1String(kDefaultServiceHost));
    settings.setValue("directoryhost", "127.0.0.1:81");
    // Values are trimmed and a blank one counts as unset, so UploadHost keeps the default.
    settings.setValue("WebcamSiteHost", " https://cams.example/ ");
    settings.setValue("UploadHost", "   ");
    h = hosts_from(settings);
    EXPECT_EQ(base_url(h.directory), "http://127.0.0.1:81");
    EXPECT_EQ(base_url(h.webcamSite), "https://cams.example");
    EXPECT_EQ(bare_host(h.webcamSite), "cams.example");
    EXPECT_EQ(h.upload, QLatin1String(kDefaultServiceHost));
}

TEST(Connection, DefaultRoutesFromTheRouteTable)
{
    // The header line in the layout of Linux's route table, whose rows carry hex destination,
    // gateway, flags and mask.
    const QByteArray head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // An interface is listed when its row has destination 00000000 and flags with the up bit (1)
    // set. 0003 counts and 0002 does not, and several default routes give several names in table
    // order.
    struct Row {
        const char* what;
        QByteArray lines;
        QStringList names;
    } rows[] = {
        {"default route", "v0\t00000000\t0100090A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                          "v0\t0000090A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         {"v0"}},
        {"only a network route", "v0\t0000090A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", {}},
        {"a default route that is down", "eth0\t00000000\t0100090A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", {}},
        {"two defaults", "a\t00000000\t01\t0003\t0\t0\t0\t00000000\t0\t0\t0\nb\t00000000\t01\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         {"a", "b"}},
        {"no table", "", {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(default_route_interfaces(head + r.lines), r.names) << r.what;
    // Even without the header line the result is empty rather than an error.
    EXPECT_TRUE(default_route_interfaces("").isEmpty());
}

TEST(WebcamPage, TemplateAndShortcut)
{
    const QString t = CodeHTML();
    EXPECT_TRUE(t.contains("<META http-equiv=\"Pragma\" content=\"no-cache\">"));
    EXPECT_TRUE(t.contains("content=\"Tue, 01 Jan 1980 1:00:00 GMT\""));
    EXPECT_TRUE(t.contains("bgcolor=\"#C1C1C1\""));
    EXPECT_TRUE(t.contains("Webcam site provided by qelta"));
    EXPECT_TRUE(t.contains("<TABLE border=\"5\" cellpadding=\"2\" cellspacing=\"0\">"));
    // The template uses CRLF line ends only: no "\n" follows anything but "\r".
    EXPECT_FALSE(t.contains(QRegularExpression("[^\r]\n")));

    // With the webcam on, the page names the given address and port for both the stream and the
    // still picture, and never 127.0.0.1.
    const QString on = webcam_page_html(t, "82.64.3.7", 801, true);
    EXPECT_FALSE(on.contains("127.0.0.1"));
    EXPECT_TRUE(on.contains("src=\"http://82.64.3.7:801/stream.mjpg\""));
    EXPECT_TRUE(on.contains("'http://82.64.3.7:801/qelta.jpg'")) << "the still picture where no stream shows";
    EXPECT_FALSE(on.contains(kNoWebcam));

    const QString moved = webcam_page_html(t, "127.0.0.1", 8001, true);
    EXPECT_TRUE(moved.contains("src=\"http://127.0.0.1:8001/stream.mjpg\""));

    // Off, the picture cell becomes the no-webcam text, and the still picture and the script go
    // away.
    const QString off = webcam_page_html(t, "82.64.3.7", 801, false);
    EXPECT_TRUE(off.contains("<TD valign=\"middle\">No webcam turn on</TD>"));
    EXPECT_FALSE(off.contains("qelta.jpg"));
    EXPECT_FALSE(off.contains("<SCRIPT>"));

    // An older template with its applet and image link.
    const QString old = "<P><APPLET code=\"javacam.class\" codebase=\"http://127.0.0.1:801/\"><PARAM name=\"url\" "
                        "value=\"http://127.0.0.1:801/titi.jpg\"></APPLET> <a href=\"http://127.0.0.1:801/qelta.jpg\" "
                        "target=cible>Image</a><APPLET x></APPLET>";
    // In an older template the applet naming javacam.class is replaced by the no-webcam text and
    // the link to the still picture is removed, while an unrelated applet stays.
    EXPECT_EQ(webcam_page_html(old, "10.1.2.3", 801, false), "<P>No webcam turn on <APPLET x></APPLET>");

    // The shortcut is INI-style text with CRLF line ends, giving the address both as BASEURL under
    // [Default] and as URL under [InternetShortcut].
    EXPECT_EQ(internet_shortcut("http://h/p"),
              "[Default]\r\nBASEURL=http://h/p\r\n[InternetShortcut]\r\nURL=http://h/p\r\nModified=206B7F0BEC22C001E4\r\n");
    // target_url turns a local folder path into a file URL and leaves an http address as it is.
    EXPECT_EQ(target_url("/home/x/yourwebsite"), QUrl::fromLocalFile("/home/x/yourwebsite"));
    EXPECT_EQ(target_url("http://a:1/b.html"), QUrl("http://a:1/b.html"));
}
