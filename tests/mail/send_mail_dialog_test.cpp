/*
 * Tests the send-mail form as a user would drive it. The SendMailForm fixture builds the dialog
 * with a fresh settings file in a temporary home and a camera hook that counts its calls and
 * either saves a JPEG or fails. Widgets are found by their object names. Sending goes to a local
 * SMTP test server, and run_until turns the event loop until a status or state appears, because
 * sending and password storage finish asynchronously. MemoryStore logs reads and keeps written
 * passwords in a map; the login tests also cover the form's own store and remember_for_session.
 */
#include "mail/send_mail_dialog.h"

#include "core/settings.h"
#include "mail/keychain_password_store.h"
#include "mail_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

using namespace korvane::mail;
using namespace korvane::mail::test;

namespace {

// A secret store that answers at once from memory, as a desktop keyring does.
class MemoryStore : public PasswordStore {
public:
    // Each read is logged so a test can check which key was asked for. The answer is queued with
    // Qt::QueuedConnection, so readFinished arrives on a later turn of the event loop and never
    // inside read itself.
    void read(const QString& key) override
    {
        reads.append(key);
        const bool has = passwords.contains(key);
        // Whether the key exists is decided when read is called, while the password is looked up
        // when the queued call runs.
        QMetaObject::invokeMethod(this, [this, key, has] { emit readFinished(key, has ? passwords.value(key) : QString(), true, {}); },
                                  Qt::QueuedConnection);
    }
    // The password is stored at once, but writeFinished is queued the same way, so the form only
    // learns of the write once the event loop runs.
    void write(const QString& key, const QString& password) override
    {
        passwords.insert(key, password);
        QMetaObject::invokeMethod(this, [this, key] { emit writeFinished(key, true, {}); }, Qt::QueuedConnection);
    }
    // Keyed by the form's key, which is user@host in these tests, e.g. ann@localhost.
    QMap<QString, QString> passwords;
    QStringList reads;
};

class SendMailForm : public ::testing::Test {
protected:
    // ASSERT here stops the test if the temporary home could not be made. Each test gets its own
    // Korvane.conf inside it, so no settings carry over between tests.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_settings = std::make_unique<korvane::core::Settings>(m_home.path() + QStringLiteral("/Korvane.conf"));
    }

    // A hook that writes a real JPEG, or fails like a webcam that is off.
    SnapshotHook camera(bool on)
    {
        // Every call is counted, failed ones included. An off camera returns false without
        // touching the path. An on camera saves a 320x240 image of one colour as JPEG to the path
        // the form chooses and returns whether saving worked.
        return [this, on](const QString& path) {
            ++m_snapshots;
            if (!on)
                return false;
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor(40, 110, 190));
            return image.save(path, "JPEG");
        };
    }

    // The form is shown so that visibility checks on its widgets mean something; with a null store
    // the form uses its own secret store.
    std::unique_ptr<SendMailDialog> open(bool cameraOn, PasswordStore* store = nullptr)
    {
        auto form = std::make_unique<SendMailDialog>(nullptr, m_home.path(), camera(cameraOn), m_settings.get(), store);
        form->show();
        return form;
    }

    template <typename T>
    static T* child(QWidget* form, const char* name)
    {
        // A missing widget is reported with its object name through EXPECT, since gtest's ASSERT
        // cannot be used in a function that returns a value. Null is then returned.
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    static QStringList items(QListWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out.append(list->item(i)->text());
        return out;
    }

    // Files are made in the temporary home and filled by pattern_bytes, so received parts can be
    // compared with pattern_bytes of the same size.
    QString file(const QString& name, qsizetype size)
    {
        const QString path = m_home.path() + u'/' + name;
        write_file(path, pattern_bytes(size));
        return path;
    }

    QTemporaryDir m_home;
    std::unique_ptr<korvane::core::Settings> m_settings;
    // Number of camera hook calls so far in the test.
    int m_snapshots = 0;
};

} // namespace

// Opening runs the camera hook, and the snapshot, saved as photo-mail.jpg in the home directory,
// becomes the only attachment. The preview then holds a picture and the progress reads 0%.
TEST_F(SendMailForm, OpensWithTheSnapshotAttached)
{
    auto form = open(true);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Send mail with webcam photo"));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    auto* check = child<QCheckBox>(form.get(), "Check1");
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(check->isEnabled());
    const QString snapshot = m_home.path() + QStringLiteral("/photo-mail.jpg");
    EXPECT_EQ(items(child<QListWidget>(form.get(), "AttachmentList")), QStringList{snapshot});
    EXPECT_TRUE(form->attachments().hasAttachments());
    EXPECT_FALSE(child<QLabel>(form.get(), "Image1")->pixmap().isNull());
    EXPECT_EQ(child<QLabel>(form.get(), "lblpcent")->text(), QStringLiteral("0%"));
}

// With the hook failing, the photo check box is cleared and disabled, and the preview shows text
// instead of a picture.
TEST_F(SendMailForm, WithoutAWebcamThePhotoIsOffAndThePhotoButtonSaysWhy)
{
    auto form = open(false);
    auto* check = child<QCheckBox>(form.get(), "Check1");
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(child<QListWidget>(form.get(), "AttachmentList")->count(), 0);
    EXPECT_EQ(child<QLabel>(form.get(), "Image1")->text(), QStringLiteral("no webcam image"));
    // The test expects two hook calls after this click, one of them made on opening, so Command1
    // asks the camera again and logs the webcam message in DataArrival.
    QTest::mouseClick(child<QPushButton>(form.get(), "Command1"), Qt::LeftButton);
    EXPECT_EQ(m_snapshots, 2);
    EXPECT_EQ(child<QPlainTextEdit>(form.get(), "DataArrival")->toPlainText(),
              QStringLiteral("Sorry, image JPEG not loaded. Please launch your webcam.\n"));
}

// Clearing the photo check box empties the whole list, but checking it again brings back only the
// snapshot, so a file added by hand has to be added again.
TEST_F(SendMailForm, PhotoCheckBoxGovernsTheWholeList)
{
    auto form = open(true);
    auto* list = child<QListWidget>(form.get(), "AttachmentList");
    auto* check = child<QCheckBox>(form.get(), "Check1");
    const QString snapshot = list->item(0)->text();
    const QString extra = file(QStringLiteral("extra.bin"), 10);
    form->addFiles({extra});
    EXPECT_EQ(items(list), (QStringList{snapshot, extra}));

    QTest::mouseClick(check, Qt::LeftButton);   // cleared: files added by hand go too
    EXPECT_FALSE(check->isChecked());
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(form->attachments().hasAttachments());

    QTest::mouseClick(check, Qt::LeftButton);   // checked: the snapshot alone
    EXPECT_EQ(items(list), QStringList{snapshot});
    EXPECT_TRUE(form->attachments().hasAttachments());
}

// Files arrive through a drag and drop sent straight to the list's viewport; they are listed in
// the order of the dropped URLs, including a name with a space.
TEST_F(SendMailForm, DroppedFilesDeleteAndToolTip)
{
    auto form = open(false);
    auto* list = child<QListWidget>(form.get(), "AttachmentList");
    const QString a = file(QStringLiteral("a.bin"), 1536);
    const QString b = file(QStringLiteral("b b.txt"), 3);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    // The enter event must be accepted, otherwise a real drag would not be allowed to drop here.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    EXPECT_EQ(items(list), (QStringList{a, b}));
    EXPECT_TRUE(form->attachments().hasAttachments());

    // A click on an entry puts its path and size on the list's tool-tip.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    // 1536 bytes is shown as 1536 / 1024 = 1.50 KB, with two decimals.
    EXPECT_EQ(list->toolTip(), a + QStringLiteral(" (1.50 KB)"));

    // The earlier click selected row 0, so the first file is the one removed.
    auto* del = child<QPushButton>(form.get(), "delattach");
    QTest::mouseClick(del, Qt::LeftButton);   // the selected entry goes
    EXPECT_EQ(items(list), QStringList{b});
    list->clearSelection();
    QTest::mouseClick(del, Qt::LeftButton);   // nothing selected: nothing happens
    EXPECT_EQ(items(list), QStringList{b});
    // Selecting the remaining row again lets the next click delete it.
    list->setCurrentRow(0);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(form->attachments().hasAttachments());
    QTest::mouseClick(del, Qt::LeftButton);   // empty list: nothing happens
    EXPECT_EQ(list->count(), 0);
}

// The peer on the given port would greet any client, so a connection count of zero shows that the
// recipient check happens before connecting.
TEST_F(SendMailForm, RecipientWithoutAtIsRefusedBeforeAnyConnection)
{
    ScriptedPeer peer("220 hi\r\n");
    auto form = open(false);
    child<QLineEdit>(form.get(), "Tobox")->setText(QStringLiteral("bob.example.net"));
    child<QComboBox>(form.get(), "MailServer")->setCurrentText(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    QTest::mouseClick(child<QPushButton>(form.get(), "SendMimeConnect"), Qt::LeftButton);
    // The box is found after the click has returned, so it is open without holding up the test;
    // accepting it closes it.
    auto* box = form->findChild<QMessageBox*>(QStringLiteral("ToNotCorrect"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("To: Is not correct!"));
    box->accept();
    // The event loop runs for 100 ms with a condition that never holds, giving any connection
    // attempt time to reach the peer.
    run_until([] { return false; }, 100);
    EXPECT_EQ(peer.connections(), 0);
}

// Values saved beforehand fill the fields when the form opens, and closing the form writes the
// edited values back to the same file.
TEST_F(SendMailForm, SettingsAreReadAtLoadAndWrittenAtUnload)
{
    m_settings->setValue(QStringLiteral("TextFrom"), QStringLiteral("Ann"));
    m_settings->setValue(QStringLiteral("ToBox"), QStringLiteral("bob@example.net"));
    auto form = open(false);
    EXPECT_EQ(child<QLineEdit>(form.get(), "TextFrom")->text(), QStringLiteral("Ann"));
    EXPECT_EQ(child<QLineEdit>(form.get(), "Tobox")->text(), QStringLiteral("bob@example.net"));
    child<QLineEdit>(form.get(), "TextFrom")->setText(QStringLiteral("Ann B."));
    child<QLineEdit>(form.get(), "Tobox")->setText(QStringLiteral("carl@example.com"));
    form->close();
    // A separate Settings object on the same path checks what the form saved; its keys are given
    // in lower case, unlike the mixed case used to seed them.
    korvane::core::Settings reread(m_settings->path());
    EXPECT_EQ(reread.value(QStringLiteral("textfrom")), QStringLiteral("Ann B."));
    EXPECT_EQ(reread.value(QStringLiteral("tobox")), QStringLiteral("carl@example.com"));
}

// The snapshot plus a 600000-byte file makes a large mail. The send button is off while sending
// and comes back once sending is over.
TEST_F(SendMailForm, SendsTheMailAndShowsItsProgress)
{
    SmtpServer server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    auto form = open(true);
    form->addFiles({file(QStringLiteral("big.bin"), 600000)});
    child<QComboBox>(form.get(), "Frombox")->setCurrentText(QStringLiteral("ann@example.org"));
    child<QLineEdit>(form.get(), "Tobox")->setText(QStringLiteral("bob@example.net"));
    child<QComboBox>(form.get(), "MailServer")->setCurrentText(QStringLiteral("127.0.0.1:%1").arg(server.port()));
    child<QLineEdit>(form.get(), "Subjekt")->setText(QStringLiteral("From the form"));
    // The line opening with a dot must arrive unchanged through SMTP's dot handling of the data
    // stream.
    child<QPlainTextEdit>(form.get(), "Mailtxt")->setPlainText(QStringLiteral("Hi\n.dot line"));
    auto* status = child<QLabel>(form.get(), "Process");
    auto* send = child<QPushButton>(form.get(), "SendMimeConnect");
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_FALSE(send->isEnabled());
    ASSERT_TRUE(run_until([&] { return status->text() == QStringLiteral("E-Mail was sent!"); }, 20000))
        << status->text().toStdString();
    EXPECT_EQ(child<QLabel>(form.get(), "lblpcent")->text(), QStringLiteral("100%"));
    // DataArrival logs the server's replies, beginning with its 220 greeting.
    EXPECT_TRUE(child<QPlainTextEdit>(form.get(), "DataArrival")->toPlainText().startsWith(QStringLiteral("220 ")));
    EXPECT_TRUE(run_until([&] { return send->isEnabled(); }, 10000));

    const QStringList mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const ParsedMail mail = parse_mail(mails[0]);
    ASSERT_TRUE(mail.ok) << mail.error.toStdString();
    ASSERT_EQ(mail.parts.size(), 3);
    // The body part ends with the typed text, after the form's own lead-in line.
    EXPECT_TRUE(mail.parts[0].endsWith("Here the message:\n\nHi\n.dot line"));
    EXPECT_TRUE(mail.parts[1] == read_file(m_home.path() + QStringLiteral("/photo-mail.jpg")));
    EXPECT_TRUE(mail.parts[2] == pattern_bytes(600000));
    // The list stays as it was for another mail.
    EXPECT_EQ(child<QListWidget>(form.get(), "AttachmentList")->count(), 2);
}

// Saves pictures of the form; only a minimum size is checked automatically.
TEST_F(SendMailForm, LooksRight)
{
    m_settings->setValue(QStringLiteral("TextFrom"), QStringLiteral("Ann"));
    auto form = open(true);
    form->addFiles({file(QStringLiteral("holiday-notes.txt"), 2048)});
    child<QPlainTextEdit>(form.get(), "Mailtxt")->setPlainText(QStringLiteral("Here is this morning's picture."));
    // Pending layout and paint events are handled before grabbing, so the picture shows the
    // filled-in form.
    QApplication::processEvents();
    const QImage shot = form->grab().toImage();
    EXPECT_GE(shot.width(), 400);
    EXPECT_GE(shot.height(), 400);
    // Kept beside the test binary for a person to look at.
    shot.save(QStringLiteral(KORVANE_MAIL_TEST_OUT "/send_mail_form.png"));

    // And after a failed attempt: the two-line status must stay readable.
    quint16 closedPort;
    {
        // The listening server is destroyed at the end of the block, so connecting to its port is
        // refused.
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    child<QComboBox>(form.get(), "MailServer")->setCurrentText(QStringLiteral("127.0.0.1:%1").arg(closedPort));
    QTest::mouseClick(child<QPushButton>(form.get(), "SendMimeConnect"), Qt::LeftButton);
    auto* status = child<QLabel>(form.get(), "Process");
    ASSERT_TRUE(run_until([&] { return status->text().endsWith(QStringLiteral("Connection refused.")); }, 10000));
    // The failed status is two lines, the target and then the reason, and the second picture has
    // to show both.
    EXPECT_EQ(status->text(), QStringLiteral("Cannot Connect to 127.0.0.1:%1\nConnection refused.").arg(closedPort));
    QApplication::processEvents();
    form->grab().save(QStringLiteral(KORVANE_MAIL_TEST_OUT "/send_mail_form_failed.png"));
}

namespace {
// Fills in what a send with a login needs: addresses, server, the security choice found by its
// shown text, user and password. AdvancedSettings is checked so the CaFile field is shown before
// it gets the test authority file.
void fill_login(QWidget* form, const QString& server, const char* security, const QString& password)
{
    form->findChild<QComboBox*>(QStringLiteral("Frombox"))->setCurrentText(QStringLiteral("ann@example.org"));
    form->findChild<QLineEdit*>(QStringLiteral("Tobox"))->setText(QStringLiteral("bob@example.net"));
    form->findChild<QComboBox*>(QStringLiteral("MailServer"))->setCurrentText(server);
    auto* security_ = form->findChild<QComboBox*>(QStringLiteral("Security"));
    security_->setCurrentIndex(security_->findText(QLatin1String(security)));
    form->findChild<QLineEdit*>(QStringLiteral("MailUser"))->setText(QStringLiteral("ann"));
    form->findChild<QLineEdit*>(QStringLiteral("MailPassword"))->setText(password);
    form->findChild<QToolButton*>(QStringLiteral("AdvancedSettings"))->setChecked(true);
    form->findChild<QLineEdit*>(QStringLiteral("CaFile"))->setText(test_ca().ca());
}

// Server options: the given TLS mode, the server certificate and key from test_ca, and the one
// accepted login, user ann with the password pw 1, space included.
QStringList login_server_options(const char* tls)
{
    return {QStringLiteral("--tls"), QLatin1String(tls), QStringLiteral("--cert"), test_ca().cert("server"),
            QStringLiteral("--key"), test_ca().key("server"), QStringLiteral("--login"), QStringLiteral("ann:pw 1")};
}
} // namespace

// The form opens with security none, the user and password fields disabled and the password
// masked. STARTTLS and TLS enable the login fields, and the server tool-tip ends with the port for
// each choice: 587, 465 or 25.
TEST_F(SendMailForm, LoginFieldsFollowTheSecurity)
{
    MemoryStore store;
    auto form = open(false, &store);
    auto* security = child<QComboBox>(form.get(), "Security");
    EXPECT_EQ(security->currentText(), QStringLiteral("none"));
    EXPECT_EQ(security->count(), 3);
    EXPECT_FALSE(child<QLineEdit>(form.get(), "MailUser")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(form.get(), "MailPassword")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(form.get(), "MailPassword")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(child<QLineEdit>(form.get(), "CaFile")->isVisible());
    const struct {
        const char* security;
        bool enabled;
        const char* port;
    } cases[] = {{"STARTTLS", true, "587"}, {"TLS", true, "465"}, {"none", false, "25"}};
    for (const auto& c : cases) {
        security->setCurrentIndex(security->findText(QLatin1String(c.security)));
        EXPECT_EQ(child<QLineEdit>(form.get(), "MailUser")->isEnabled(), c.enabled) << c.security;
        EXPECT_TRUE(child<QComboBox>(form.get(), "MailServer")->toolTip().endsWith(QLatin1String(c.port))) << c.security;
    }
    QTest::mouseClick(child<QToolButton>(form.get(), "AdvancedSettings"), Qt::LeftButton);
    // CaFile stays hidden until the AdvancedSettings button is clicked.
    EXPECT_TRUE(child<QLineEdit>(form.get(), "CaFile")->isVisible());
}

// A send with STARTTLS and a login stores the password under user@host, here ann@localhost, and a
// second form reads it back from the store.
TEST_F(SendMailForm, SendsWithALoginAndKeepsThePasswordInTheSecretStore)
{
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    SmtpServer server(login_server_options("starttls"));
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const QString serverText = QStringLiteral("localhost:%1").arg(server.port());
    MemoryStore store;
    {
        auto form = open(true, &store);
        fill_login(form.get(), serverText, "STARTTLS", QStringLiteral("pw 1"));
        auto* status = child<QLabel>(form.get(), "Process");
        QTest::mouseClick(child<QPushButton>(form.get(), "SendMimeConnect"), Qt::LeftButton);
        ASSERT_TRUE(run_until([&] { return status->text() == QStringLiteral("E-Mail was sent!"); }, 20000))
            << status->text().toStdString();
        // The store write is queued, so the test waits until the password reaches the map.
        ASSERT_TRUE(run_until([&] { return !store.passwords.isEmpty(); }, 5000));
        // The note stays hidden because the store accepted the password.
        EXPECT_FALSE(child<QLabel>(form.get(), "PasswordNote")->isVisible());
        // Closing inside the block saves the settings and destroys the form before anything is
        // checked.
        form->close();
    }
    EXPECT_EQ(store.passwords, (QMap<QString, QString>{{QStringLiteral("ann@localhost"), QStringLiteral("pw 1")}}));
    EXPECT_EQ(server.authLog(), "PLAIN ann ok\n");
    const QStringList mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const ParsedMail mail = parse_mail(mails[0]);
    ASSERT_TRUE(mail.ok) << mail.error.toStdString();
    EXPECT_FALSE(mail.date.isEmpty());
    EXPECT_TRUE(mail.parts.value(1) == read_file(m_home.path() + QStringLiteral("/photo-mail.jpg")));

    // The settings keep the login, never its password.
    const QByteArray conf = read_file(m_settings->path());
    // The raw file bytes are searched, so the password is absent under every key.
    EXPECT_FALSE(conf.contains("pw 1")) << conf.toStdString();
    korvane::core::Settings reread(m_settings->path());
    EXPECT_EQ(reread.value(QStringLiteral("MailSecurity")), QStringLiteral("starttls"));
    EXPECT_EQ(reread.value(QStringLiteral("MailUser")), QStringLiteral("ann"));
    EXPECT_EQ(reread.value(QStringLiteral("MailServer")), serverText);
    EXPECT_EQ(reread.value(QStringLiteral("MailCaFile")), test_ca().ca());

    // Opened again (a fresh process would do the same), the form asks the
    // store and fills the password in.
    MemoryStore fresh;
    fresh.passwords.insert(QStringLiteral("ann@localhost"), QStringLiteral("from the keyring"));
    remember_for_session(QStringLiteral("ann@localhost"), QString());   // as in a new process
    auto again = open(false, &fresh);
    // The saved security, user and authority file come back, and CaFile is shown without clicking
    // AdvancedSettings.
    EXPECT_EQ(child<QComboBox>(again.get(), "Security")->currentText(), QStringLiteral("STARTTLS"));
    EXPECT_EQ(child<QLineEdit>(again.get(), "MailUser")->text(), QStringLiteral("ann"));
    EXPECT_TRUE(child<QLineEdit>(again.get(), "CaFile")->isVisible());
    auto* password = child<QLineEdit>(again.get(), "MailPassword");
    // The password comes from a queued store answer, so the test waits for the field to fill;
    // exactly one read is made, for ann@localhost.
    EXPECT_TRUE(run_until([&] { return !password->text().isEmpty(); }, 5000));
    EXPECT_EQ(password->text(), QStringLiteral("from the keyring"));
    EXPECT_EQ(fresh.reads, QStringList{QStringLiteral("ann@localhost")});
}

// With no store reachable, the password is kept in memory for the rest of the process and the form
// says so, while the settings file still never holds it.
TEST_F(SendMailForm, WithoutASecretStoreThePasswordLastsTheSession)
{
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    // No session bus: no keyring can answer.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus");
    SmtpServer server(login_server_options("tls"));
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const QString serverText = QStringLiteral("127.0.0.1:%1").arg(server.port());
    {
        auto form = open(false);   // the real secret store
        fill_login(form.get(), serverText, "TLS", QStringLiteral("pw 1"));
        auto* status = child<QLabel>(form.get(), "Process");
        QTest::mouseClick(child<QPushButton>(form.get(), "SendMimeConnect"), Qt::LeftButton);
        ASSERT_TRUE(run_until([&] { return status->text() == QStringLiteral("E-Mail was sent!"); }, 20000))
            << status->text().toStdString();
        auto* note = child<QLabel>(form.get(), "PasswordNote");
        // The note is waited for separately, after the mail has gone, since it appears once the
        // store has failed to answer.
        ASSERT_TRUE(run_until([&] { return note->isVisible(); }, 15000));
        EXPECT_EQ(note->text(), QStringLiteral("No secret store answered: the password is kept only until Korvane ends."));
        form->close();
    }
    EXPECT_FALSE(read_file(m_settings->path()).contains("pw 1"));
    // The same process opens the form again: the password is still there,
    // and the form says where it is kept.
    auto again = open(false);
    // The second form gets the password from session memory without any store, and its send must
    // produce a second successful login in the server's log.
    EXPECT_EQ(child<QLineEdit>(again.get(), "MailPassword")->text(), QStringLiteral("pw 1"));
    auto* status = child<QLabel>(again.get(), "Process");
    QTest::mouseClick(child<QPushButton>(again.get(), "SendMimeConnect"), Qt::LeftButton);
    ASSERT_TRUE(run_until([&] { return status->text() == QStringLiteral("E-Mail was sent!"); }, 20000))
        << status->text().toStdString();
    EXPECT_EQ(server.authLog(), "PLAIN ann ok\nPLAIN ann ok\n");
}

// An empty password stops the send at once, with a status naming the user, and leaves the button
// enabled. A wrong password reaches the server, and its 535 reply is shown after Login refused.
TEST_F(SendMailForm, LoginFailuresShowTheServersReply)
{
    ASSERT_TRUE(test_ca().error.isEmpty()) << test_ca().error.toStdString();
    SmtpServer server(login_server_options("starttls"));
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    MemoryStore store;
    auto form = open(false, &store);
    fill_login(form.get(), QStringLiteral("localhost:%1").arg(server.port()), "STARTTLS", QString());
    auto* status = child<QLabel>(form.get(), "Process");
    auto* send = child<QPushButton>(form.get(), "SendMimeConnect");
    // No password: nothing is sent.
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(status->text(), QStringLiteral("A password is needed to log in as ann"));
    EXPECT_TRUE(send->isEnabled());

    child<QLineEdit>(form.get(), "MailPassword")->setText(QStringLiteral("wrong"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(run_until([&] { return status->text().startsWith(QStringLiteral("Login refused: ")); }, 20000))
        << status->text().toStdString();
    EXPECT_EQ(status->text(), QStringLiteral("Login refused: 535 5.7.8 Authentication credentials invalid"));
    EXPECT_TRUE(run_until([&] { return send->isEnabled(); }, 5000));
    // A refused password is not kept.
    run_until([] { return false; }, 100);
    // The 100 ms run gives any queued store write time to land before the map is checked.
    EXPECT_TRUE(store.passwords.isEmpty());
    // The server logged one refused PLAIN attempt and nothing for the earlier empty-password
    // click.
    EXPECT_EQ(server.authLog(), "PLAIN ann refused\n");
    QApplication::processEvents();
    form->grab().save(QStringLiteral(KORVANE_MAIL_TEST_OUT "/send_mail_form_login_refused.png"));
}
