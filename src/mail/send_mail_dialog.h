#pragma once

#include "mail/attachment_list.h"
#include "mail/password_store.h"
#include "mail/send_mail_cli.h"
#include "mail/smtp_client.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace korvane::core {
class Settings;
}

namespace korvane::mail {

// The mail form "Send mail with webcam photo". It stays above other windows
// and keeps its attachment list between sends; the sending itself is the
// SmtpClient's. Child widgets carry the form's control names as object names.
class SendMailDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` may be null: the user's settings file is used. `passwords`
    // may be null: the desktop's secret store is used.
    SendMailDialog(QWidget* parent, QString home, SnapshotHook takeSnapshot, core::Settings* settings = nullptr,
                   PasswordStore* passwords = nullptr);
    ~SendMailDialog() override;

    SmtpClient& client() { return m_client; }
    const AttachmentList& attachments() const { return m_attachments; }
    void addFiles(const QStringList& paths);
    // Puts `address` in the recipient field ("Tobox"), for a form that is
    // already open as well as a new one.
    void setRecipient(const QString& address);

    static QString snapshotPath(const QString& home);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    void takePhoto(bool reportFailure);
    void showSnapshot(bool present);
    void syncList();
    void onPhotoChecked(bool checked);
    void onAddAttachment();
    void onDelAttachment();
    void onSend();
    void onReply(const QByteArray& text);
    void onProgress(const MimeComposer::Progress& progress);
    void saveSettings();
    void onSecurityChanged();
    // Looks the password of the user and server up: this session's first,
    // then the secret store's.
    void lookUpPassword();
    void onPasswordRead(const QString& key, const QString& password, bool answered, const QString& reason);
    void onPasswordWritten(const QString& key, bool answered, const QString& reason);
    void showStoreAbsent(const QString& reason);
    void onFinished(bool sent);
    SmtpLogin login() const;

    QString m_home;
    SnapshotHook m_takeSnapshot;
    std::unique_ptr<core::Settings> m_ownSettings;
    core::Settings* m_settings = nullptr;
    AttachmentList m_attachments;
    SmtpClient m_client;
    bool m_saved = false;
    std::unique_ptr<PasswordStore> m_ownPasswords;
    PasswordStore* m_passwords = nullptr;
    QString m_passwordKey;       // the login the password field belongs to
    QString m_filledKey;         // the login whose kept password fills the field
    QString m_sentPasswordKey;   // the login of the mail being sent
    QString m_sentPassword;

    QComboBox* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_server = nullptr;
    QComboBox* m_security = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_passwordNote = nullptr;
    QToolButton* m_advanced = nullptr;
    QWidget* m_advancedBox = nullptr;
    QLineEdit* m_caFile = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_del = nullptr;
    QCheckBox* m_photoCheck = nullptr;
    QPushButton* m_photoButton = nullptr;
    QLabel* m_image = nullptr;
    QPushButton* m_send = nullptr;
    QLabel* m_process = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_percent = nullptr;
};

// Opens the mail form (one at a time: an open form is brought to the front).
// The capture form's "SendMail" command and the webcam directory call it.
SendMailDialog* open_send_mail_dialog(QWidget* parent, const QString& home, SnapshotHook takeSnapshot);

} // namespace korvane::mail
