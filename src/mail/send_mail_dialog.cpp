/*
 * The mail form builds its widgets and loads the sender, recipient, server, security, user and CA
 * file from the settings. On Send it hands a MailFields and an SmtpLogin to the SmtpClient, whose
 * status, reply, progress and finished signals then drive the status line, reply log, progress bar
 * and Send button. Attachments live in an AttachmentList, seeded with the webcam snapshot path;
 * syncList copies its paths into the list widget after every change. A password is looked up per
 * login key, first in the session cache and then asynchronously in the PasswordStore, and is
 * written back only after a mail was sent with it.
 */
#include "mail/send_mail_dialog.h"

#include "core/home.h"
#include "core/settings.h"
#include "core/text.h"
#include "mail/keychain_password_store.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane::mail {

namespace {
// Used when the settings hold no name or recipient, and as the first item of the editable From and
// Server combo boxes.
const QString kDefaultSenderName = QStringLiteral("Your name");
const QString kDefaultRecipient = QStringLiteral("friend@example.com");
const QString kDefaultFrom = QStringLiteral("webcam@localhost");
const QString kDefaultServer = QStringLiteral("localhost");
// Appended to the reply log only when the Photo button asked for a snapshot and none was written.
const QString kNoPhoto = QStringLiteral("Sorry, image JPEG not loaded. Please launch your webcam.");
// Shown under the password field when the PasswordStore reports that it was not answered; the
// store's reason goes into the note's tooltip.
const QString kStoreAbsent = QStringLiteral("No secret store answered: the password is kept only until Korvane ends.");
constexpr int kPreviewWidth = 160;
constexpr int kPreviewHeight = 120;
// The bar counts in thousandths rather than percent; onProgress scales each file's position into
// this range.
constexpr int kProgressSteps = 1000;

// Status texts may join their lines with "\r\n", as the client's failure messages do; the label
// gets plain newlines instead, so "Cannot Connect to host\r\n..." shows as two lines.
QString display_text(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}
} // namespace

// The constructor seeds the AttachmentList with this path, which is how the list tells the photo
// apart from added files.
QString SendMailDialog::snapshotPath(const QString& home)
{
    return core::home_file(home, QStringLiteral("photo-mail.jpg"));
}

// A null settings or password store is replaced by one the dialog creates and owns through a
// unique_ptr; m_settings and m_passwords point to whichever one is used.
SendMailDialog::SendMailDialog(QWidget* parent, QString home, SnapshotHook takeSnapshot, core::Settings* settings,
                               PasswordStore* passwords)
    : QDialog(parent),
      m_home(std::move(home)),
      m_takeSnapshot(std::move(takeSnapshot)),
      m_attachments(snapshotPath(m_home))
{
    if (!settings) {
        m_ownSettings = std::make_unique<core::Settings>();
        settings = m_ownSettings.get();
    }
    m_settings = settings;
    if (!passwords) {
        m_ownPasswords = std::make_unique<KeychainPasswordStore>();
        passwords = m_ownPasswords.get();
    }
    m_passwords = passwords;
    setObjectName(QStringLiteral("SendMail"));
    setWindowTitle(QStringLiteral("Send mail with webcam photo"));
    // The form stays above every other window, as it always did.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setModal(false);
    // Must run before the connections and the loading below, which use the widget pointers it
    // sets.
    buildUi();

    connect(&m_client, &SmtpClient::statusChanged, this, [this](const QString& s) { m_process->setText(display_text(s)); });
    connect(&m_client, &SmtpClient::replyReceived, this, &SendMailDialog::onReply);
    connect(&m_client, &SmtpClient::progressChanged, this, &SendMailDialog::onProgress);
    connect(&m_client, &SmtpClient::finished, this, &SendMailDialog::onFinished);
    connect(m_passwords, &PasswordStore::readFinished, this, &SendMailDialog::onPasswordRead);
    connect(m_passwords, &PasswordStore::writeFinished, this, &SendMailDialog::onPasswordWritten);

    // Load: a fresh snapshot becomes the first attachment when there is one.
    takePhoto(false);
    m_name->setText(m_settings->value(QStringLiteral("TextFrom"), kDefaultSenderName));
    m_to->setText(m_settings->value(QStringLiteral("ToBox"), kDefaultRecipient));
    // The login of the user's provider, kept between sessions (its password
    // only in the secret store).
    if (const QString from = m_settings->value(QStringLiteral("MailFrom")); !from.isEmpty())
        m_from->setCurrentText(from);
    if (const QString server = m_settings->value(QStringLiteral("MailServer")); !server.isEmpty())
        m_server->setCurrentText(server);
    // An empty or unknown stored name gives nullopt and falls back to None; findData picks the
    // combo row whose data is that enum value.
    const auto security = parse_security(m_settings->value(QStringLiteral("MailSecurity")));
    m_security->setCurrentIndex(m_security->findData(int(security.value_or(Security::None))));
    m_user->setText(m_settings->value(QStringLiteral("MailUser")));
    m_caFile->setText(m_settings->value(QStringLiteral("MailCaFile")));
    // The advanced box starts open only when a CA file is kept, so a stored one is not hidden from
    // view.
    m_advanced->setChecked(!m_caFile->text().isEmpty());
    // Called by hand because setCurrentIndex emits nothing when the row stays at 0 (none); this
    // way the enabled state and the server tooltip are right in every case.
    onSecurityChanged();
    // Starts the lookup for the loaded user and server; the key it records makes later
    // editingFinished signals with unchanged values do nothing.
    lookUpPassword();
}

SendMailDialog::~SendMailDialog()
{
    // Saves the fields when the dialog is destroyed, which also covers a dialog that was never
    // closed.
    saveSettings();
}

void SendMailDialog::buildUi()
{
    auto* grid = new QGridLayout;
    // Makes the right-aligned labels of the grid's first column.
    auto label = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };

    m_from = new QComboBox(this);
    m_from->setObjectName(QStringLiteral("Frombox"));
    m_from->setEditable(true);
    m_from->addItem(kDefaultFrom);
    m_to = new QLineEdit(this);
    m_to->setObjectName(QStringLiteral("Tobox"));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("TextFrom"));
    m_name->setPlaceholderText(QStringLiteral("Your name"));
    m_name->setToolTip(QStringLiteral("Your name, quoted in the mail"));
    m_server = new QComboBox(this);
    m_server->setObjectName(QStringLiteral("MailServer"));
    m_server->setEditable(true);
    m_server->addItem(kDefaultServer);
    // The port in this tooltip is rewritten by onSecurityChanged to match the chosen security.
    m_server->setToolTip(QStringLiteral("SMTP server: a name or an address, with :PORT when it is not 25"));
    m_security = new QComboBox(this);
    m_security->setObjectName(QStringLiteral("Security"));
    // Each item carries the Security enum as its int data; login(), saveSettings and
    // onSecurityChanged read it back with currentData().toInt().
    m_security->addItem(QStringLiteral("none"), int(Security::None));
    m_security->addItem(QStringLiteral("STARTTLS"), int(Security::StartTls));
    m_security->addItem(QStringLiteral("TLS"), int(Security::Tls));
    m_security->setToolTip(QStringLiteral("none: plain SMTP, port 25\nSTARTTLS: submission, port 587\n"
                                          "TLS: submission over TLS, port 465"));
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("MailUser"));
    m_user->setPlaceholderText(QStringLiteral("no login"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("MailPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordNote = new QLabel(this);
    m_passwordNote->setObjectName(QStringLiteral("PasswordNote"));
    m_passwordNote->setWordWrap(true);
    m_passwordNote->hide();
    m_subject = new QLineEdit(this);
    m_subject->setObjectName(QStringLiteral("Subjekt"));

    grid->addWidget(label(QStringLiteral("From:")), 0, 0);
    grid->addWidget(m_from, 0, 1);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Name:"), this));
    nameRow->addWidget(m_name, 1);
    grid->addLayout(nameRow, 0, 2);
    grid->addWidget(label(QStringLiteral("To:")), 1, 0);
    grid->addWidget(m_to, 1, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("Server:")), 2, 0);
    grid->addWidget(m_server, 2, 1);
    auto* securityRow = new QHBoxLayout;
    securityRow->addWidget(new QLabel(QStringLiteral("Security:"), this));
    securityRow->addWidget(m_security, 1);
    grid->addLayout(securityRow, 2, 2);
    grid->addWidget(label(QStringLiteral("User:")), 3, 0);
    grid->addWidget(m_user, 3, 1);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(new QLabel(QStringLiteral("Password:"), this));
    passwordRow->addWidget(m_password, 1);
    grid->addLayout(passwordRow, 3, 2);
    grid->addWidget(m_passwordNote, 4, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("Subject:")), 5, 0);
    grid->addWidget(m_subject, 5, 1, 1, 2);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 2);

    // Advanced settings: the certificate authority of a self-hosted server.
    m_advanced = new QToolButton(this);
    m_advanced->setObjectName(QStringLiteral("AdvancedSettings"));
    m_advanced->setText(QStringLiteral("Advanced settings"));
    m_advanced->setCheckable(true);
    m_advanced->setAutoRaise(true);
    m_advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_advanced->setArrowType(Qt::RightArrow);
    m_advancedBox = new QWidget(this);
    m_caFile = new QLineEdit(m_advancedBox);
    m_caFile->setObjectName(QStringLiteral("CaFile"));
    m_caFile->setPlaceholderText(QStringLiteral("the system's certificate authorities only"));
    m_caFile->setToolTip(QStringLiteral("A PEM file of a certificate authority trusted beside the system's, "
                                        "for a server with its own certificates"));
    auto* caBrowse = new QPushButton(QStringLiteral("Browse..."), m_advancedBox);
    caBrowse->setObjectName(QStringLiteral("CaFileBrowse"));
    auto* caRow = new QHBoxLayout(m_advancedBox);
    caRow->setContentsMargins(0, 0, 0, 0);
    caRow->addWidget(new QLabel(QStringLiteral("CA file:"), m_advancedBox));
    caRow->addWidget(m_caFile, 1);
    caRow->addWidget(caBrowse);
    m_advancedBox->hide();
    connect(m_advanced, &QToolButton::toggled, this, [this](bool on) {
        m_advanced->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        m_advancedBox->setVisible(on);
    });
    connect(caBrowse, &QPushButton::clicked, this, [this] {
        // The file dialog starts at the current CA path, or at home when the field is empty; a
        // cancelled dialog returns an empty path and the field is left unchanged.
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Certificate authority file"),
                                                          m_caFile->text().isEmpty() ? m_home : m_caFile->text(),
                                                          QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
        if (!path.isEmpty())
            m_caFile->setText(path);
    });

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("Mailtxt"));
    m_text->setMinimumHeight(90);

    // Attachments: the list, its buttons, the photo and its preview.
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("AttachmentList"));
    // Drops arrive at the viewport, not the list itself, so the viewport accepts them and
    // eventFilter handles them there.
    m_list->setAcceptDrops(true);
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);
    m_list->setMinimumHeight(70);
    m_list->setMinimumWidth(200);
    // Full paths are long: show both ends of each; a click shows all of it.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_add = new QPushButton(QStringLiteral("Add Attachment"), this);
    m_add->setObjectName(QStringLiteral("Attachment"));
    m_del = new QPushButton(QStringLiteral("Del Attachment"), this);
    m_del->setObjectName(QStringLiteral("delattach"));
    m_photoCheck = new QCheckBox(QStringLiteral("Photo"), this);
    m_photoCheck->setObjectName(QStringLiteral("Check1"));
    m_photoButton = new QPushButton(QStringLiteral("Photo"), this);
    m_photoButton->setObjectName(QStringLiteral("Command1"));
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setFixedSize(kPreviewWidth, kPreviewHeight);
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setFrameShape(QFrame::StyledPanel);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_del);
    buttons->addStretch(1);
    auto* photoRow = new QHBoxLayout;
    photoRow->addWidget(m_photoCheck);
    photoRow->addWidget(m_photoButton);
    buttons->addLayout(photoRow);
    auto* attachRow = new QHBoxLayout;
    attachRow->addWidget(m_list, 1);
    attachRow->addLayout(buttons);
    attachRow->addWidget(m_image, 0, Qt::AlignTop);
    auto* attachBox = new QGroupBox(QStringLiteral("Attachments"), this);
    attachBox->setLayout(attachRow);

    // Sending: the button, the status line, the progress and the reply log.
    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_send->setObjectName(QStringLiteral("SendMimeConnect"));
    // As the default button, Send is pressed by Enter in any line edit.
    m_send->setDefault(true);
    m_process = new QLabel(this);
    m_process->setObjectName(QStringLiteral("Process"));
    m_process->setWordWrap(true);
    m_process->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("frm1"));
    m_progress->setRange(0, kProgressSteps);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(12);
    m_percent = new QLabel(QStringLiteral("0%"), this);
    m_percent->setObjectName(QStringLiteral("lblpcent"));
    // The width of "100%" plus 4 pixels is reserved, so the row does not shift as the number
    // grows.
    m_percent->setMinimumWidth(m_percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 4);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("DataArrival"));
    m_log->setReadOnly(true);
    // Older lines are dropped once the log holds 2000 blocks.
    m_log->setMaximumBlockCount(2000);
    m_log->setMinimumHeight(70);

    auto* stateRow = new QHBoxLayout;
    stateRow->addWidget(new QLabel(QStringLiteral("State"), this));
    stateRow->addWidget(m_process, 1);
    stateRow->addWidget(m_send);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(m_progress, 1);
    progressRow->addWidget(m_percent);

    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addWidget(m_advanced, 0, Qt::AlignLeft);
    main->addWidget(m_advancedBox);
    main->addWidget(new QLabel(QStringLiteral("Message"), this));
    main->addWidget(m_text, 2);
    main->addWidget(attachBox);
    main->addLayout(stateRow);
    main->addLayout(progressRow);
    main->addWidget(m_log, 1);
    resize(600, 700);

    connect(m_add, &QPushButton::clicked, this, &SendMailDialog::onAddAttachment);
    connect(m_del, &QPushButton::clicked, this, &SendMailDialog::onDelAttachment);
    connect(m_photoCheck, &QCheckBox::clicked, this, &SendMailDialog::onPhotoChecked);
    connect(m_photoButton, &QPushButton::clicked, this, [this] { takePhoto(true); });
    connect(m_send, &QPushButton::clicked, this, &SendMailDialog::onSend);
    connect(m_security, &QComboBox::currentIndexChanged, this, &SendMailDialog::onSecurityChanged);
    // Only a finished edit of the user or the server starts a lookup; the key depends on exactly
    // these two.
    connect(m_user, &QLineEdit::editingFinished, this, &SendMailDialog::lookUpPassword);
    connect(m_server->lineEdit(), &QLineEdit::editingFinished, this, &SendMailDialog::lookUpPassword);
    // A password typed by hand no longer counts as filled in from storage, so a later change of
    // login keeps it instead of clearing it.
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_filledKey.clear(); });
    // Items are elided in the middle, so a click puts the full path and its size into the list's
    // tooltip.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString path = item->text();
        m_list->setToolTip(attachment_tooltip(path, QFileInfo(path).size()));
    });
}

// With reportFailure (the Photo button) the old file is removed first, so a stale snapshot cannot
// pass the exists check; the constructor's silent call keeps any file already there. Success needs
// a hook, a true result from it and a file on disk.
void SendMailDialog::takePhoto(bool reportFailure)
{
    const QString path = m_attachments.snapshotPath();
    if (reportFailure && QFile::exists(path))
        QFile::remove(path);
    const bool ok = m_takeSnapshot && m_takeSnapshot(path) && QFile::exists(path);
    if (!ok) {
        m_photoCheck->setChecked(false);
        m_photoCheck->setEnabled(false);
        showSnapshot(false);
        if (reportFailure) {
            m_log->moveCursor(QTextCursor::End);
            m_log->insertPlainText(kNoPhoto + u'\n');
        }
        return;
    }
    // On success the check box is enabled and checked, the preview is shown and the photo joins
    // the attachments.
    m_photoCheck->setEnabled(true);
    m_photoCheck->setChecked(true);
    showSnapshot(true);
    m_attachments.setPhoto(true);
    syncList();
}

void SendMailDialog::showSnapshot(bool present)
{
    QImage image;
    if (present) {
        // Auto-transform applies the orientation stored in the image, so the preview is upright.
        QImageReader reader(m_attachments.snapshotPath());
        reader.setAutoTransform(true);
        image = reader.read();
    }
    // The image is null when there is no photo or it cannot be read; the label then shows a text
    // instead of a pixmap.
    if (image.isNull()) {
        m_image->setPixmap(QPixmap());
        m_image->setText(QStringLiteral("no webcam image"));
        return;
    }
    // The image is scaled 4 pixels smaller than the label, leaving room for the frame: a 160x120
    // label gives at most 156x116, keeping the aspect ratio.
    m_image->setPixmap(QPixmap::fromImage(
        image.scaled(m_image->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Rebuilding the whole list keeps row numbers equal to AttachmentList indexes, which
// onDelAttachment relies on.
void SendMailDialog::syncList()
{
    m_list->clear();
    m_list->addItems(m_attachments.paths());
}

// Connected to clicked, so only the user's clicks arrive here, not the setChecked calls in
// takePhoto.
void SendMailDialog::onPhotoChecked(bool checked)
{
    m_attachments.setPhoto(checked);
    syncList();
}

void SendMailDialog::addFiles(const QStringList& paths)
{
    for (const QString& p : paths)
        m_attachments.add(p);
    syncList();
}

void SendMailDialog::onAddAttachment()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Attach File"), m_home,
                                                      QStringLiteral("All files (*)"));
    if (!path.isEmpty())
        addFiles({path});
}

void SendMailDialog::onDelAttachment()
{
    const int row = m_list->currentRow();
    // A current row can remain without a selection; requiring a selected current item means
    // nothing is removed on a stale row.
    if (row < 0 || !m_list->currentItem() || !m_list->currentItem()->isSelected())
        return;
    if (m_attachments.removeAt(row))
        syncList();
}

bool SendMailDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Only drags that carry URLs are accepted; returning true keeps the list's own drag
            // handling out.
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
            // Non-local URLs are skipped. The drop is consumed even when no file remains, so the
            // list never handles it itself.
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile())
                    files.append(url.toLocalFile());
            }
            if (!files.isEmpty()) {
                addFiles(files);
                drop->acceptProposedAction();
            }
            return true;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SendMailDialog::onSend()
{
    // Clicks during a send are ignored; the button is disabled for that time as well.
    if (m_client.busy())
        return;
    // open() shows the box without blocking, and WA_DeleteOnClose frees it once it is dismissed.
    if (!recipient_is_valid(m_to->text())) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, windowTitle(), QStringLiteral("To: Is not correct!"),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("ToNotCorrect"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    MailFields fields;
    fields.from = m_from->currentText();
    fields.to = m_to->text();
    fields.senderName = m_name->text();
    fields.subject = m_subject->text();
    fields.text = m_text->toPlainText();
    fields.attachments = m_attachments.paths();
    fields.hasAttachments = m_attachments.hasAttachments();
    const SmtpLogin login = this->login();
    // Checked before the client is touched, so a login without a password sends nothing and moves
    // focus to the field.
    if (login.wantsLogin() && login.password.isEmpty()) {
        m_process->setText(QStringLiteral("A password is needed to log in as ") + login.user);
        m_password->setFocus();
        return;
    }
    m_client.setLogin(login);
    // The key and password are noted now because the fields can change while the mail is going
    // out; onFinished stores them only after success.
    m_sentPasswordKey = login.wantsLogin() ? password_key(login.user, m_server->currentText()) : QString();
    m_sentPassword = login.wantsLogin() ? login.password : QString();
    m_log->clear();
    m_progress->setValue(0);
    m_percent->setText(QStringLiteral("0%"));
    // send returns false when it fails at once (bad recipient, unreadable attachment, bad server
    // text, TLS or CA file problem), with its status set and no finished signal, so the button
    // stays enabled.
    if (m_client.send(fields, m_server->currentText()))
        m_send->setEnabled(false);
}

// With Security::None the user, password and CA file stay empty, so no login is asked for over
// plain SMTP.
SmtpLogin SendMailDialog::login() const
{
    SmtpLogin l;
    l.security = Security(m_security->currentData().toInt());
    if (l.security != Security::None) {
        l.user = m_user->text().trimmed();
        l.password = m_password->text();
        l.caFile = m_caFile->text().trimmed();
    }
    return l;
}

void SendMailDialog::onSecurityChanged()
{
    // Disabled fields keep their text; only the tooltip's port follows the choice, e.g. 587 for
    // STARTTLS.
    const auto security = Security(m_security->currentData().toInt());
    // A login only ever crosses a protected connection.
    const bool secure = security != Security::None;
    m_user->setEnabled(secure);
    m_password->setEnabled(secure);
    m_caFile->setEnabled(secure);
    m_server->setToolTip(QStringLiteral("SMTP server: a name or an address, with :PORT when it is not %1")
                             .arg(default_port(security)));
}

// The key comes from the trimmed user and the server text; an empty user gives an empty key.
// Switching from user a to user b clears a password that was filled in for a, then tries the
// session cache and, failing that, the store.
void SendMailDialog::lookUpPassword()
{
    const QString user = m_user->text().trimmed();
    const QString key = user.isEmpty() ? QString() : password_key(user, m_server->currentText());
    if (key == m_passwordKey)
        return;
    m_passwordKey = key;
    // A password filled in for another login does not belong to this one.
    if (!m_filledKey.isEmpty() && m_filledKey != key) {
        m_password->clear();
        m_filledKey.clear();
    }
    if (key.isEmpty())
        return;
    if (const auto kept = session_password(key)) {
        m_password->setText(*kept);
        m_filledKey = key;
        return;
    }
    // The answer comes back asynchronously in onPasswordRead.
    m_passwords->read(key);
}

void SendMailDialog::onPasswordRead(const QString& key, const QString& password, bool answered, const QString& reason)
{
    if (!answered) {
        showStoreAbsent(reason);
        return;
    }
    m_passwordNote->hide();
    // A password is filled in only when it answers the current key (the user may have moved on),
    // is non-empty, and the field is still empty, so typed text is never overwritten.
    if (key == m_passwordKey && !password.isEmpty() && m_password->text().isEmpty()) {
        m_password->setText(password);
        m_filledKey = key;
    }
}

void SendMailDialog::onPasswordWritten(const QString&, bool answered, const QString& reason)
{
    if (!answered)
        showStoreAbsent(reason);
}

void SendMailDialog::showStoreAbsent(const QString& reason)
{
    m_passwordNote->setText(kStoreAbsent);
    m_passwordNote->setToolTip(reason);
    m_passwordNote->show();
}

// Called only through the client's finished signal; a cancelled send never reaches it.
void SendMailDialog::onFinished(bool sent)
{
    m_send->setEnabled(true);
    // A password is kept once the server took it along with the mail.
    if (sent && !m_sentPasswordKey.isEmpty()) {
        remember_for_session(m_sentPasswordKey, m_sentPassword);
        m_passwords->write(m_sentPasswordKey, m_sentPassword);
    }
    // Cleared in either case, so the password does not stay in the dialog after the send.
    m_sentPassword.clear();
    m_sentPasswordKey.clear();
}

void SendMailDialog::onReply(const QByteArray& text)
{
    // CRs are removed and a newline is ensured, so every received piece ends its own line in the
    // log.
    QString t = core::from_ansi(text);
    t.remove(u'\r');
    if (!t.endsWith(u'\n'))
        t.append(u'\n');
    m_log->moveCursor(QTextCursor::End);
    m_log->insertPlainText(t);
    // The log follows the newest text.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

void SendMailDialog::onProgress(const MimeComposer::Progress& p)
{
    // A progress with no file index sets the bar either full (percent 100 or more) or empty; only
    // the percent label shows the exact value.
    if (p.fileIndex < 0) {
        m_progress->setValue(p.percent >= 100 ? kProgressSteps : 0);
        m_percent->setText(QString::number(p.percent) + u'%');
        return;
    }
    // E.g. position 300 of a wholePart of 1200 gives 300*1000/1200 = 250 steps; a wholePart of 0
    // gives 0 instead of dividing, and the clamp keeps the value within 0..1000.
    const qint64 steps = p.wholePart > 0 ? p.position * kProgressSteps / p.wholePart : 0;
    m_progress->setValue(int(std::clamp<qint64>(steps, 0, kProgressSteps)));
    m_percent->setText(QString::number(p.percent) + u'%');
}

void SendMailDialog::setRecipient(const QString& address)
{
    m_to->setText(address);
}

void SendMailDialog::saveSettings()
{
    // m_saved limits saving to once until closeEvent resets it.
    if (m_saved)
        return;
    m_saved = true;
    m_settings->setValue(QStringLiteral("TextFrom"), m_name->text());
    m_settings->setValue(QStringLiteral("Tobox"), m_to->text());
    m_settings->setValue(QStringLiteral("MailFrom"), m_from->currentText());
    m_settings->setValue(QStringLiteral("MailServer"), m_server->currentText());
    m_settings->setValue(QStringLiteral("MailSecurity"), security_name(Security(m_security->currentData().toInt())));
    m_settings->setValue(QStringLiteral("MailUser"), m_user->text().trimmed());
    m_settings->setValue(QStringLiteral("MailCaFile"), m_caFile->text().trimmed());
}

// Escape goes through close() and so through closeEvent, which cancels the send and saves, instead
// of only hiding the form.
void SendMailDialog::reject()
{
    close();
}

void SendMailDialog::closeEvent(QCloseEvent* event)
{
    // cancel drops the connection without emitting finished, so the Send button is re-enabled here
    // by hand.
    m_client.cancel();
    m_send->setEnabled(true);
    saveSettings();
    m_saved = false;   // a form shown again is unloaded again
    QDialog::closeEvent(event);
}

SendMailDialog* open_send_mail_dialog(QWidget* parent, const QString& home, SnapshotHook takeSnapshot)
{
    // The QPointer becomes null once the dialog is deleted on close, so the next call builds a new
    // one. While a form is open, later calls only bring it to the front and their parent, home and
    // hook go unused.
    static QPointer<SendMailDialog> open;
    if (!open) {
        open = new SendMailDialog(parent, home, std::move(takeSnapshot));
        open->setAttribute(Qt::WA_DeleteOnClose);
    }
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}

} // namespace korvane::mail
