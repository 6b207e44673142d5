// "Korvane list" against the real directory service (members added through
// its command line, webcams turned on by a registration with a picture size)
// and, for answers the service never gives, a scripted peer.
#include "directory/frm_list_webcams.h"

#include "core/program_state.h"
#include "core/settings.h"
#include "directory_service.h"
#include "mail/send_mail_dialog.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::directory;

namespace {

// Gives each test its own home folder and settings file, and a directory service that only some
// tests start. It also counts the mail forms opened and the webcam pages shown by the form's two
// callbacks.
class Webcams : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        settings = std::make_unique<core::Settings>(m_home.path() + "/Korvane.conf");
    }
    void TearDown() override
    {
        // The mail dialog has no parent, so the fixture deletes it; the QPointer is null if it is
        // already gone.
        if (m_mail)
            delete m_mail.data();
    }

    // Members alice and dave with their webcams on, bob and carol with theirs
    // off; the list is read once both are seen on.
    void startService()
    {
        for (const char* login : {"alice", "bob", "carol", "dave"})
            ASSERT_TRUE(service.addUser(login, QString::fromLatin1(login) + "@example.org"));
        ASSERT_TRUE(service.start()) << service.output().toStdString();
        for (const char* login : {"alice", "dave"})
            ASSERT_TRUE(get_text(service.base() + "/webcam/adr_ip.php3?username=" + login + "&W=320&H=240"));
        // The list may lag behind the registrations, so it is read again until both members show
        // with the marker, for up to 10 s.
        ASSERT_TRUE(wait_until([this] {
            const auto list = get_text(service.base() + "/webcam/liste-sites.php3");
            return list && list->contains("aliceqelta.php3") && list->contains("daveqelta.php3");
        }, 10000));
    }

    // Builds the form for host and hooks both callbacks to counters. It then blocks until loaded
    // fires, passing that status out through status when one is given.
    std::unique_ptr<FrmListWebcams> open(const QString& host, WebcamLists::Status* status = nullptr)
    {
        publish::Hosts hosts;
        hosts.directory = host;
        auto form = std::make_unique<FrmListWebcams>(*settings, hosts);
        // Each call counts, and the recipient is set on every call, since the send-mail test
        // expects the same dialog back while one is open.
        form->openMailForm = [this](const QString& address) {
            ++mailFormsOpened;
            m_mail = mail::open_send_mail_dialog(nullptr, m_home.path(), [](const QString&) { return false; });
            m_mail->setRecipient(address);
        };
        form->showWebcamPage = [this] { ++webcamPages; };
        bool done = false;
        // ctx owns the connection, so the lambda, which captures locals by reference, is
        // disconnected when open returns.
        QObject ctx;
        QObject::connect(form.get(), &FrmListWebcams::loaded, &ctx, [&](WebcamLists::Status s) {
            done = true;
            if (status)
                *status = s;
        });
        form->Form_Load();
        // 60 s leaves room for the form to ask again after empty answers, up to fifty times in one
        // test.
        EXPECT_TRUE(wait_until([&] { return done; }, 60000));
        return form;
    }

    // Clicks toolbar button `index` and waits for the end of its action.
    static void press(FrmListWebcams& form, int index)
    {
        bool done = false;
        QObject ctx;
        // actionDone may fire for other buttons too; only the pressed index ends the wait, and
        // done stays true once set.
        QObject::connect(&form, &FrmListWebcams::actionDone, &ctx, [&](int i) { done = done || i == index; });
        form.button(index)->trigger();
        EXPECT_TRUE(wait_until([&] { return done; }, 15000));
    }

    static void click(QTreeWidget* list, int row)
    {
        QTreeWidgetItem* item = list->topLevelItem(row);
        ASSERT_TRUE(item);
        list->setCurrentItem(item);
        // setCurrentItem emits no itemClicked, so the signal is emitted by hand as a real click
        // would.
        emit list->itemClicked(item, 0);
    }

    static QStringList texts(const QTreeWidget* list)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(0);
        return out;
    }

    QString mailRecipient() const
    {
        // Tobox is the dialog's recipient field; the result is empty when no dialog is alive.
        return m_mail ? m_mail->findChild<QLineEdit*>("Tobox")->text() : QString();
    }

    QTemporaryDir m_home;
    std::unique_ptr<core::Settings> settings;
    DirectoryService service;
    QPointer<mail::SendMailDialog> m_mail;
    int mailFormsOpened = 0;
    int webcamPages = 0;
};

} // namespace

TEST_F(Webcams, TurnedOnAndOffFromTheService)
{
    startService();
    WebcamLists::Status status = WebcamLists::NoAnswer;
    auto form = open(service.host(), &status);
    ASSERT_EQ(status, WebcamLists::Loaded);
    EXPECT_EQ(form->windowTitle(), "Korvane list");
    EXPECT_EQ(form->ListView1()->headerItem()->text(0), "Currents websites actives");
    EXPECT_EQ(form->ListView2()->headerItem()->text(0), "qelta list");

    const QString sites = service.base() + "/webcam/sites/";
    // Both turned-on webcams are listed with their marker in the text, while each key is the sites
    // base plus the bare login.
    EXPECT_EQ(texts(form->ListView1()), QStringList({"aliceqelta", "daveqelta"}));
    EXPECT_EQ(FrmListWebcams::key(form->ListView1()->topLevelItem(0)), sites + "alice.php3");
    EXPECT_EQ(FrmListWebcams::smallIcon(form->ListView1()->topLevelItem(0)), 1);
    // "bob" is shown as "Bob".
    EXPECT_EQ(texts(form->ListView2()), QStringList({"Bob", "Carol"}));
    EXPECT_EQ(FrmListWebcams::key(form->ListView2()->topLevelItem(0)), sites + "bob.php3");
    EXPECT_EQ(FrmListWebcams::smallIcon(form->ListView2()->topLevelItem(0)), 4);

    // A click puts the item's key and its on or off state into the status bar.
    click(form->ListView1(), 0);
    EXPECT_EQ(form->statusText(), sites + "alice.php3 is turn on");
    click(form->ListView2(), 1);
    EXPECT_EQ(form->statusText(), sites + "carol.php3 is turn off");
    EXPECT_FALSE(core::state().DirectoryBusy);

    // Button 5 hands over to showWebcamPage.
    form->button(5)->trigger();
    EXPECT_EQ(webcamPages, 1);
}

TEST_F(Webcams, RefreshReadsEachPagesRedirection)
{
    startService();
    auto form = open(service.host());
    ASSERT_EQ(form->ListView1()->topLevelItemCount(), 2);
    // dave leaves the community after the list was read: his page is gone.
    ASSERT_TRUE(service.admin({"remove-user", "dave"}));

    // Refresh (button 1) reads each listed state page again. Alice's page still redirects, so her
    // item keeps icon 1 and takes the target as its tooltip. Dave's page is gone, so his item
    // turns to icon 4 with no tooltip.
    press(*form, 1);
    QTreeWidgetItem* alice = form->ListView1()->topLevelItem(0);
    QTreeWidgetItem* dave = form->ListView1()->topLevelItem(1);
    EXPECT_EQ(FrmListWebcams::smallIcon(alice), 1);
    EXPECT_EQ(alice->toolTip(0), service.base() + "/webcam/sites/alice.php3");
    EXPECT_EQ(FrmListWebcams::smallIcon(dave), 4);
    EXPECT_TRUE(dave->toolTip(0).isEmpty());
    // Refresh never moves an item from one list to the other.
    EXPECT_EQ(texts(form->ListView1()), QStringList({"aliceqelta", "daveqelta"}));
    EXPECT_EQ(texts(form->ListView2()), QStringList({"Bob", "Carol"}));
    EXPECT_TRUE(form->button(1)->isEnabled());
    EXPECT_TRUE(form->button(3)->isEnabled());
}

TEST_F(Webcams, SendMailLooksUpTheOwnersAddress)
{
    startService();
    auto form = open(service.host());

    click(form->ListView2(), 0); // Bob
    // Button 3 looks up the selected owner's address, keeps it as Tobox in the settings and opens
    // the mail form with it.
    press(*form, 3);
    EXPECT_EQ(form->statusText(), "Email found");
    EXPECT_EQ(settings->value("Tobox"), "bob@example.org");
    ASSERT_EQ(mailFormsOpened, 1);
    EXPECT_EQ(mailRecipient(), "bob@example.org");
    const mail::SendMailDialog* first = m_mail;

    // The mail form is open already: it takes the new recipient.
    click(form->ListView2(), 1); // Carol
    press(*form, 3);
    EXPECT_EQ(mailFormsOpened, 2);
    EXPECT_EQ(m_mail.data(), first);
    EXPECT_EQ(mailRecipient(), "carol@example.org");
    EXPECT_EQ(settings->value("Tobox"), "carol@example.org");

    // A turned-on webcam's owner: the marker is no part of the login.
    click(form->ListView1(), 0);
    press(*form, 3);
    EXPECT_EQ(mailRecipient(), "alice@example.org");

    // Carol leaves: her address is not found and no form opens.
    ASSERT_TRUE(service.admin({"remove-user", "carol"}));
    click(form->ListView2(), 1);
    // The count is still 3 from alice's press; this failed lookup opens nothing and leaves Tobox
    // at alice's address.
    press(*form, 3);
    EXPECT_EQ(form->statusText(), "Email not found ... retry");
    EXPECT_EQ(mailFormsOpened, 3);
    EXPECT_EQ(settings->value("Tobox"), "alice@example.org");
}

TEST_F(Webcams, AnswersTheServiceNeverGives)
{
    ScriptedHttp peer;
    // The markers surround nothing, which the form reports as "Error" rather than "retry".
    QByteArray email = "Fiche utilisateurs\r\nEMAIL~Texte~~\r\n";
    peer.answer = [&](const ScriptedHttp::Request& r) -> std::optional<QByteArray> {
        if (r.target.startsWith("/admin-mysql/"))
            return email;
        // The pages base points back at this peer, so Refresh's state-page requests reach it too,
        // while the sites base stays at h.
        return QByteArray("webcams@@http://h/webcam/sites/@@http://" + peer.host().toLatin1()
                          + "/webcam/etat/@@\nab.php3\nx.php3\nevaqelta.php3\nfredqe.php3\ngina.php3\n@@");
    };
    auto form = open(peer.host());
    // Names of one or two characters are never listed; a name with only the
    // marker's head is in neither list.
    EXPECT_EQ(texts(form->ListView1()), QStringList({"evaqelta"}));
    EXPECT_EQ(texts(form->ListView2()), QStringList({"Gina"}));
    EXPECT_EQ(FrmListWebcams::key(form->ListView1()->topLevelItem(0)), "http://h/webcam/sites/eva.php3");

    // A state page with an empty redirection.
    QByteArray page = "<script>location.href=\"\";</script>";
    peer.answer = [&](const ScriptedHttp::Request&) { return page; };
    press(*form, 1);
    EXPECT_EQ(FrmListWebcams::smallIcon(form->ListView1()->topLevelItem(0)), 4);
    // The state page is named by the item's whole text, marker included, under the pages base.
    EXPECT_EQ(peer.requests().last().target, "/webcam/etat/evaqelta.php3");

    // The markers are there, the address between them is not.
    peer.answer = [&](const ScriptedHttp::Request&) { return email; };
    click(form->ListView2(), 0);
    press(*form, 3);
    EXPECT_EQ(form->statusText(), "Email not found ... Error");
    // The login sent is the item's shown text, capitalised as Gina.
    EXPECT_EQ(peer.requests().last().target,
              "/admin-mysql/lire-tables-bases.php3?voirquoi=EMAIL&table=utilisateurs&LOGIN=Gina");
    EXPECT_EQ(mailFormsOpened, 0);

    // No answer at all.
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray(); };
    press(*form, 3);
    EXPECT_EQ(form->statusText(), "Email not found ... retry");
    EXPECT_EQ(mailFormsOpened, 0);
}

TEST_F(Webcams, AnEmptyAnswerIsAskedAgain)
{
    ScriptedHttp peer;
    int asked = 0;
    peer.answer = [&asked](const ScriptedHttp::Request&) -> std::optional<QByteArray> {
        // The first two answers are empty and the third holds one entry, so the form asks three
        // times in all.
        return ++asked <= 2 ? QByteArray() : QByteArray("w@@http://h/sites/@@http://h/etat/@@ bob.php3 @@");
    };
    auto form = open(peer.host());
    EXPECT_EQ(peer.requests().size(), 3);
    EXPECT_EQ(texts(form->ListView2()), QStringList({"Bob"}));
}

TEST_F(Webcams, NoListAfterFiftyEmptyAnswers)
{
    ScriptedHttp peer;
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray(); };
    WebcamLists::Status status = WebcamLists::Loaded;
    auto form = open(peer.host(), &status);
    EXPECT_EQ(status, WebcamLists::NoAnswer);
    // The form gives up after exactly 50 empty answers and shows a message box with only Ok,
    // leaving the window open and both lists empty.
    EXPECT_EQ(peer.requests().size(), 50);
    ASSERT_TRUE(form->messageBox());
    EXPECT_EQ(form->messageBox()->text(), "Webcams list load impossible");
    EXPECT_EQ(form->messageBox()->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ListView1()->topLevelItemCount() + form->ListView2()->topLevelItemCount(), 0);
    EXPECT_FALSE(core::state().DirectoryBusy);
}

TEST_F(Webcams, AnAnswerWithoutFieldsDisablesTheToolbar)
{
    ScriptedHttp peer;
    // A body without @@ is NoFields: the form disables the whole toolbar and shows no message box.
    peer.answer = [](const ScriptedHttp::Request&) { return QByteArray("<html>no service here</html>"); };
    WebcamLists::Status status = WebcamLists::Loaded;
    auto form = open(peer.host(), &status);
    EXPECT_EQ(status, WebcamLists::NoFields);
    EXPECT_EQ(form->statusText(), "Internet not found");
    EXPECT_FALSE(form->Toolbar1()->isEnabled());
    EXPECT_FALSE(form->messageBox());
}

TEST_F(Webcams, ClosingTheWindowCancelsTheDownload)
{
    ScriptedHttp peer;
    // With nullopt from the peer, the form is still busy after its first request, as the next
    // check expects.
    peer.answer = [](const ScriptedHttp::Request&) { return std::nullopt; };
    publish::Hosts hosts;
    hosts.directory = peer.host();
    FrmListWebcams form(*settings, hosts);
    form.Form_Load();
    ASSERT_TRUE(wait_until([&] { return peer.requests().size() == 1; }));
    EXPECT_TRUE(core::state().DirectoryBusy);
    // Closing must clear DirectoryBusy and stop the download at once, with no event loop run in
    // between.
    form.close();
    EXPECT_FALSE(core::state().DirectoryBusy);
    EXPECT_FALSE(form.download().running());
}
