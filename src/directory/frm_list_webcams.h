#pragma once

#include "directory/directory_records.h"
#include "directory/list_download.h"
#include "publish/hosts.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>

#include <functional>

class QAction;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvane::core {
class Settings;
}

namespace korvane::directory {

// The window "Korvane list": the other members' webcams, turned on and
// turned off, as the directory service lists them. Child widgets carry the
// form's control names as object names.
class FrmListWebcams : public QMainWindow {
    Q_OBJECT
public:
    FrmListWebcams(core::Settings& settings, publish::Hosts hosts, QWidget* parent = nullptr);
    ~FrmListWebcams() override;

    // Shows the window and downloads the list (up to 50 attempts); closing
    // the window cancels the download.
    void Form_Load();

    // What the window asks of the rest of the program.
    // Runs before each download attempt (the help panel is put away then).
    std::function<void()> unloadHelpPanel;
    // Shows the mail form with `address` as its recipient, whether the form
    // is open already or not.
    std::function<void(const QString& address)> openMailForm;
    // Opens the user's own webcam page.
    std::function<void()> showWebcamPage;
    // Opens a member's page in the browser.
    std::function<void(const QString& address)> openPage;

    // Toolbar buttons by their index: 1 "Refresh", 3 "Send mail", 5 "Website".
    void Toolbar1_ButtonClick(int index);

    QTreeWidget* ListView1() const { return m_on; }
    QTreeWidget* ListView2() const { return m_off; }
    QAction* button(int index) const;
    QToolBar* Toolbar1() const { return m_toolbar; }
    QString statusText() const;
    ListDownload& download() { return m_download; }
    const WebcamLists& lists() const { return m_lists; }
    // The message box of a list that could not be had (null when none).
    QMessageBox* messageBox() const { return m_messageBox; }
    // The small icon an item shows: 1 (on) or 4 (off).
    static int smallIcon(const QTreeWidgetItem* item);
    static QString key(const QTreeWidgetItem* item);
    bool busy() const { return m_busy; }

signals:
    void loaded(WebcamLists::Status status);
    // "Refresh" and "Send mail" end here.
    void actionDone(int index);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void onListAnswer(const QString& answer);
    void setStatus(const QString& text);
    void addItem(QTreeWidget* list, const WebcamItem& webcam, int icon);
    void setIcon(QTreeWidgetItem* item, int icon);
    void refreshNext(int row, quint64 run);
    void lookUpEmail();
    void beginAction();
    void endAction(int index);

    core::Settings& m_settings;
    publish::Hosts m_hosts;
    ListDownload m_download;
    QNetworkAccessManager m_network;
    WebcamLists m_lists;
    // Answers of an action the closing of the window ended are told apart by this.
    quint64 m_run = 0;
    bool m_busy = false;
    QPointer<QMessageBox> m_messageBox;
    QTreeWidget* m_lastClicked = nullptr;

    QToolBar* m_toolbar = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_sendMail = nullptr;
    QAction* m_website = nullptr;
    QTreeWidget* m_on = nullptr;  // `ListView1`
    QTreeWidget* m_off = nullptr; // `ListView2`
};

// Opens the window (one at a time: an open one is brought to the front).
// `setUp` wires the new window's hooks before its list is downloaded.
FrmListWebcams* open_list_webcams(core::Settings& settings, const publish::Hosts& hosts,
                                  const std::function<void(FrmListWebcams*)>& setUp = {});

} // namespace korvane::directory
