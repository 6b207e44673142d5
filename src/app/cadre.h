#pragma once

#include "app/placement.h"
#include "capture/frm_main.h"
#include "publish/hosts.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>

#include <functional>

class QNetworkAccessManager;
class QTabWidget;

namespace korvane::core {
class Settings;
}
namespace korvane::server {
class Vyx_Server;
}

namespace korvane::app {

class ServerFace;

struct CadreContext {
    QString home;
    core::Settings& settings;
    capture::CaptureController& capture;
    server::Vyx_Server& server;
    QNetworkAccessManager& network;
    publish::Hosts hosts;
    std::function<bool()> connected;                      // ConnectionState
    std::function<void(const QString& url)> showWebcamPage; // ShowWebcamPage
    std::function<void(const QString& url)> openExternal;   // remote pages
};

// The main frame: the capture form in the middle, sized to the picture and
// set in the bottom-right corner of the work area above other windows; the
// toolbar with the login and the capture commands; the chat pane and the
// server's face under the picture; the status bar with its clock.
class Cadre : public QMainWindow {
    Q_OBJECT
public:
    explicit Cadre(CadreContext context, QWidget* parent = nullptr);
    ~Cadre() override;

    void Initialize();
    // Writes a text file whole, followed by a line break (errors ignored,
    // but said in the status bar).
    bool EcrireFile(const QString& path, const QString& text);
    // Opens an address: a local file in the chat pane, a remote page in the
    // browser.
    void nav(const QString& address);
    void statustext(const QString& text);
    // A toolbar command (the item's caption in lower case).
    void SmartToolbar_Click(const QString& word);
    // Sizes and places the frame for the current picture.
    void layoutFrame();
    // The frame back at its corner with its full width (a mouse move over it).
    void snapBack();

    QString FrameLogin() const { return m_frameLogin; }
    QLineEdit* loginField() const { return m_login; }
    QAction* action(const QString& word) const;
    QToolBar* SmartToolbar() const { return m_toolbar; }
    QTextBrowser* WebBrowser1() const { return m_browser; }
    ServerFace* serverFace() const { return m_face; }
    QWidget* Picture1() const { return m_picture; }
    capture::frmMain* captureForm() const { return m_form; }
    QLabel* clockItem() const { return m_clock; }
    QLabel* statusItem() const { return m_status; }
    QInputDialog* passwordDialog() const { return m_passwordDialog; }
    QMessageBox* messageBox() const { return m_message; }
    QSize extra() const { return m_extra; }
    FramePlacement placement() const;

signals:
    // The login check sent its request (for whoever watches the exchange).
    void loginRequested(const QString& url);
    // The login change ended (accepted or not).
    void loginFinished(bool accepted);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* addCommand(QToolBar* bar, const QString& caption);
    void loginChange(QAction* clicked);
    void sendLogin(const QString& login, const QString& password, QAction* clicked);
    void endLogin(QAction* clicked);
    void showMessage(QMessageBox::Icon icon, const QString& text);
    void centreForm();
    void tickClock();
    QString chatPagePath() const;

    CadreContext m_ctx;
    QString m_frameLogin;
    QToolBar* m_toolbar;
    QToolBar* m_commands;
    QAction* m_maker = nullptr;
    QLineEdit* m_login;
    QTextBrowser* m_browser;
    QTabWidget* m_tabs;
    ServerFace* m_face;
    QWidget* m_picture;
    QPointer<capture::frmMain> m_form;
    QLabel* m_status;
    QLabel* m_clock;
    QTimer m_clockTimer;
    QPointer<QInputDialog> m_passwordDialog;
    QPointer<QMessageBox> m_message;
    QSize m_extra;
    bool m_laidOut = false;
    bool m_placing = false;
};

} // namespace korvane::app
