#include "mail/send_mail_dialog.h"

#include "core/home.h"
#include "core/settings.h"
#include "core/text.h"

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
#include <QVBoxLayout>

#include <algorithm>

namespace korvane::mail {

namespace {
const QString kDefaultSenderName = QStringLiteral("Your name");
const QString kDefaultRecipient = QStringLiteral("friend@example.com");
const QString kDefaultFrom = QStringLiteral("webcam@localhost");
const QString kDefaultServer = QStringLiteral("localhost");
const QString kNoPhoto = QStringLiteral("Sorry, image JPEG not loaded. Please launch your webcam.");
constexpr int kPreviewWidth = 160;
constexpr int kPreviewHeight = 120;
constexpr int kProgressSteps = 1000;

QString display_text(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}
} // namespace

QString SendMailDialog::snapshotPath(const QString& home)
{
    return core::home_file(home, QStringLiteral("photo-mail.jpg"));
}

SendMailDialog::SendMailDialog(QWidget* parent, QString home, SnapshotHook takeSnapshot, core::Settings* settings)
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
    setObjectName(QStringLiteral("SendMail"));
    setWindowTitle(QStringLiteral("Send mail with webcam photo"));
    // The form stays above every other window, as it always did.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setModal(false);
    buildUi();

    connect(&m_client, &SmtpClient::statusChanged, this, [this](const QString& s) { m_process->setText(display_text(s)); });
    connect(&m_client, &SmtpClient::replyReceived, this, &SendMailDialog::onReply);
    connect(&m_client, &SmtpClient::progressChanged, this, &SendMailDialog::onProgress);
    connect(&m_client, &SmtpClient::finished, this, [this](bool) { m_send->setEnabled(true); });

    // Load: a fresh snapshot becomes the first attachment when there is one.
    takePhoto(false);
    m_name->setText(m_settings->value(QStringLiteral("TextFrom"), kDefaultSenderName));
    m_to->setText(m_settings->value(QStringLiteral("ToBox"), kDefaultRecipient));
}

SendMailDialog::~SendMailDialog()
{
    saveSettings();
}

void SendMailDialog::buildUi()
{
    auto* grid = new QGridLayout;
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
    m_server->setToolTip(QStringLiteral("SMTP server: a name or an address, with :PORT when it is not 25"));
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
    grid->addWidget(m_server, 2, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("Subject:")), 3, 0);
    grid->addWidget(m_subject, 3, 1, 1, 2);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 2);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("Mailtxt"));
    m_text->setMinimumHeight(90);

    // Attachments: the list, its buttons, the photo and its preview.
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("AttachmentList"));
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
    m_percent->setMinimumWidth(m_percent->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 4);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("DataArrival"));
    m_log->setReadOnly(true);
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
    main->addWidget(new QLabel(QStringLiteral("Message"), this));
    main->addWidget(m_text, 2);
    main->addWidget(attachBox);
    main->addLayout(stateRow);
    main->addLayout(progressRow);
    main->addWidget(m_log, 1);
    resize(560, 620);

    connect(m_add, &QPushButton::clicked, this, &SendMailDialog::onAddAttachment);
    connect(m_del, &QPushButton::clicked, this, &SendMailDialog::onDelAttachment);
    connect(m_photoCheck, &QCheckBox::clicked, this, &SendMailDialog::onPhotoChecked);
    connect(m_photoButton, &QPushButton::clicked, this, [this] { takePhoto(true); });
    connect(m_send, &QPushButton::clicked, this, &SendMailDialog::onSend);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString path = item->text();
        m_list->setToolTip(attachment_tooltip(path, QFileInfo(path).size()));
    });
}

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
        QImageReader reader(m_attachments.snapshotPath());
        reader.setAutoTransform(true);
        image = reader.read();
    }
    if (image.isNull()) {
        m_image->setPixmap(QPixmap());
        m_image->setText(QStringLiteral("no webcam image"));
        return;
    }
    m_image->setPixmap(QPixmap::fromImage(
        image.scaled(m_image->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void SendMailDialog::syncList()
{
    m_list->clear();
    m_list->addItems(m_attachments.paths());
}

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
            if (drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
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
    if (m_client.busy())
        return;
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
    m_log->clear();
    m_progress->setValue(0);
    m_percent->setText(QStringLiteral("0%"));
    if (m_client.send(fields, m_server->currentText()))
        m_send->setEnabled(false);
}

void SendMailDialog::onReply(const QByteArray& text)
{
    QString t = core::from_ansi(text);
    t.remove(u'\r');
    if (!t.endsWith(u'\n'))
        t.append(u'\n');
    m_log->moveCursor(QTextCursor::End);
    m_log->insertPlainText(t);
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

void SendMailDialog::onProgress(const MimeComposer::Progress& p)
{
    if (p.fileIndex < 0) {
        m_progress->setValue(p.percent >= 100 ? kProgressSteps : 0);
        m_percent->setText(QString::number(p.percent) + u'%');
        return;
    }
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
    if (m_saved)
        return;
    m_saved = true;
    m_settings->setValue(QStringLiteral("TextFrom"), m_name->text());
    m_settings->setValue(QStringLiteral("Tobox"), m_to->text());
}

void SendMailDialog::reject()
{
    close();
}

void SendMailDialog::closeEvent(QCloseEvent* event)
{
    m_client.cancel();
    m_send->setEnabled(true);
    saveSettings();
    m_saved = false;   // a form shown again is unloaded again
    QDialog::closeEvent(event);
}

SendMailDialog* open_send_mail_dialog(QWidget* parent, const QString& home, SnapshotHook takeSnapshot)
{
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
