#include "mail/send_mail_dialog.h"

#include "core/settings.h"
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
#include <QUrl>

#include <gtest/gtest.h>

using namespace korvane::mail;
using namespace korvane::mail::test;

namespace {

class SendMailForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_settings = std::make_unique<korvane::core::Settings>(m_home.path() + QStringLiteral("/Korvane.conf"));
    }

    // A hook that writes a real JPEG, or fails like a webcam that is off.
    SnapshotHook camera(bool on)
    {
        return [this, on](const QString& path) {
            ++m_snapshots;
            if (!on)
                return false;
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor(40, 110, 190));
            return image.save(path, "JPEG");
        };
    }

    std::unique_ptr<SendMailDialog> open(bool cameraOn)
    {
        auto form = std::make_unique<SendMailDialog>(nullptr, m_home.path(), camera(cameraOn), m_settings.get());
        form->show();
        return form;
    }

    template <typename T>
    static T* child(QWidget* form, const char* name)
    {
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

    QString file(const QString& name, qsizetype size)
    {
        const QString path = m_home.path() + u'/' + name;
        write_file(path, pattern_bytes(size));
        return path;
    }

    QTemporaryDir m_home;
    std::unique_ptr<korvane::core::Settings> m_settings;
    int m_snapshots = 0;
};

} // namespace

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

TEST_F(SendMailForm, WithoutAWebcamThePhotoIsOffAndThePhotoButtonSaysWhy)
{
    auto form = open(false);
    auto* check = child<QCheckBox>(form.get(), "Check1");
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(child<QListWidget>(form.get(), "AttachmentList")->count(), 0);
    EXPECT_EQ(child<QLabel>(form.get(), "Image1")->text(), QStringLiteral("no webcam image"));
    QTest::mouseClick(child<QPushButton>(form.get(), "Command1"), Qt::LeftButton);
    EXPECT_EQ(m_snapshots, 2);
    EXPECT_EQ(child<QPlainTextEdit>(form.get(), "DataArrival")->toPlainText(),
              QStringLiteral("Sorry, image JPEG not loaded. Please launch your webcam.\n"));
}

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

TEST_F(SendMailForm, DroppedFilesDeleteAndToolTip)
{
    auto form = open(false);
    auto* list = child<QListWidget>(form.get(), "AttachmentList");
    const QString a = file(QStringLiteral("a.bin"), 1536);
    const QString b = file(QStringLiteral("b b.txt"), 3);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    EXPECT_EQ(items(list), (QStringList{a, b}));
    EXPECT_TRUE(form->attachments().hasAttachments());

    // A click on an entry puts its path and size on the list's tool-tip.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(list->toolTip(), a + QStringLiteral(" (1.50 KB)"));

    auto* del = child<QPushButton>(form.get(), "delattach");
    QTest::mouseClick(del, Qt::LeftButton);   // the selected entry goes
    EXPECT_EQ(items(list), QStringList{b});
    list->clearSelection();
    QTest::mouseClick(del, Qt::LeftButton);   // nothing selected: nothing happens
    EXPECT_EQ(items(list), QStringList{b});
    list->setCurrentRow(0);
    QTest::mouseClick(del, Qt::LeftButton);
    EXPECT_EQ(list->count(), 0);
    EXPECT_FALSE(form->attachments().hasAttachments());
    QTest::mouseClick(del, Qt::LeftButton);   // empty list: nothing happens
    EXPECT_EQ(list->count(), 0);
}

TEST_F(SendMailForm, RecipientWithoutAtIsRefusedBeforeAnyConnection)
{
    ScriptedPeer peer("220 hi\r\n");
    auto form = open(false);
    child<QLineEdit>(form.get(), "Tobox")->setText(QStringLiteral("bob.example.net"));
    child<QComboBox>(form.get(), "MailServer")->setCurrentText(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    QTest::mouseClick(child<QPushButton>(form.get(), "SendMimeConnect"), Qt::LeftButton);
    auto* box = form->findChild<QMessageBox*>(QStringLiteral("ToNotCorrect"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("To: Is not correct!"));
    box->accept();
    run_until([] { return false; }, 100);
    EXPECT_EQ(peer.connections(), 0);
}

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
    korvane::core::Settings reread(m_settings->path());
    EXPECT_EQ(reread.value(QStringLiteral("textfrom")), QStringLiteral("Ann B."));
    EXPECT_EQ(reread.value(QStringLiteral("tobox")), QStringLiteral("carl@example.com"));
}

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
    child<QPlainTextEdit>(form.get(), "Mailtxt")->setPlainText(QStringLiteral("Hi\n.dot line"));
    auto* status = child<QLabel>(form.get(), "Process");
    auto* send = child<QPushButton>(form.get(), "SendMimeConnect");
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_FALSE(send->isEnabled());
    ASSERT_TRUE(run_until([&] { return status->text() == QStringLiteral("E-Mail was sent!"); }, 20000))
        << status->text().toStdString();
    EXPECT_EQ(child<QLabel>(form.get(), "lblpcent")->text(), QStringLiteral("100%"));
    EXPECT_TRUE(child<QPlainTextEdit>(form.get(), "DataArrival")->toPlainText().startsWith(QStringLiteral("220 ")));
    EXPECT_TRUE(run_until([&] { return send->isEnabled(); }, 10000));

    const QStringList mails = server.waitForMails(1);
    ASSERT_EQ(mails.size(), 1);
    const ParsedMail mail = parse_mail(mails[0]);
    ASSERT_TRUE(mail.ok) << mail.error.toStdString();
    ASSERT_EQ(mail.parts.size(), 3);
    EXPECT_TRUE(mail.parts[0].endsWith("Here the message:\n\nHi\n.dot line"));
    EXPECT_TRUE(mail.parts[1] == read_file(m_home.path() + QStringLiteral("/photo-mail.jpg")));
    EXPECT_TRUE(mail.parts[2] == pattern_bytes(600000));
    // The list stays as it was for another mail.
    EXPECT_EQ(child<QListWidget>(form.get(), "AttachmentList")->count(), 2);
}

TEST_F(SendMailForm, LooksRight)
{
    m_settings->setValue(QStringLiteral("TextFrom"), QStringLiteral("Ann"));
    auto form = open(true);
    form->addFiles({file(QStringLiteral("holiday-notes.txt"), 2048)});
    child<QPlainTextEdit>(form.get(), "Mailtxt")->setPlainText(QStringLiteral("Here is this morning's picture."));
    QApplication::processEvents();
    const QImage shot = form->grab().toImage();
    EXPECT_GE(shot.width(), 400);
    EXPECT_GE(shot.height(), 400);
    // Kept beside the test binary for a person to look at.
    shot.save(QStringLiteral(KORVANE_MAIL_TEST_OUT "/send_mail_form.png"));

    // And after a failed attempt: the two-line status must stay readable.
    quint16 closedPort;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    child<QComboBox>(form.get(), "MailServer")->setCurrentText(QStringLiteral("127.0.0.1:%1").arg(closedPort));
    QTest::mouseClick(child<QPushButton>(form.get(), "SendMimeConnect"), Qt::LeftButton);
    auto* status = child<QLabel>(form.get(), "Process");
    ASSERT_TRUE(run_until([&] { return status->text().endsWith(QStringLiteral("Connection refused.")); }, 10000));
    EXPECT_EQ(status->text(), QStringLiteral("Cannot Connect to 127.0.0.1:%1\nConnection refused.").arg(closedPort));
    QApplication::processEvents();
    form->grab().save(QStringLiteral(KORVANE_MAIL_TEST_OUT "/send_mail_form_failed.png"));
}
