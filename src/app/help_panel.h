#pragma once

#include "app/placement.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>

namespace korvane::app {

inline constexpr auto kHelpCaption = " ** QELTA ** SERVER **";

// What the help panel's items do; the desktop program fills these in.
struct HelpActions {
    std::function<void()> showFrame;                      // item 2
    // Items 3, 7 and 8 open windows by name ("webcams", "site",
    // "radios-tv"); false when the program has no window of that name.
    std::function<bool(const QString& name)> openWindow;
    std::function<void(const QString& url)> showWebcamPage; // items 4 and 5
    std::function<void()> sendMail;                       // item 6
    std::function<void()> quit;                           // item 9
    std::function<bool()> connected;                      // ConnectionState
    std::function<void(const QString& login)> registerAddress;
    // The main frame shows the webcam in the corner: the panel stays down.
    std::function<bool()> frameShowsWebcam;
    // The host's addresses ("a;b;"), an error text back; LocalIPList when unset.
    std::function<QString(QString& list)> addressList;
    QString login;  // setting "login"
    QString siteFolder; // the served folder (item 5)
};

// The help and status panel (`Help`): slides up over the notification area,
// shows the public address with the host's addresses under it and the
// program's main functions, holds a few seconds, then slides down and
// closes. The mouse over it keeps it up.
class Help : public QWidget {
    Q_OBJECT
public:
    explicit Help(HelpActions actions, QWidget* parent = nullptr);

    // Chooses the address, fills the items, starts the slide and shows the
    // panel (at the corner, still flat).
    void Initialize();
    // A click on item `number` (1 to 9).
    void SmartUI1_Click(int number);

    QTreeWidget* SmartUI1() const { return m_items; }
    QTreeWidgetItem* item(int number) const;
    QString chosenAddress() const { return m_chosen; }
    int countdown() const { return m_slide ? m_slide->countdown() : 0; }
    const PanelSlide* slide() const { return m_slide.get(); }
    QTimer& Timer1() { return m_timer; }
    // The note shown for an item whose window this program lacks.
    QString note() const { return m_note->text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void hover();
    void apply(const QRect& geometry);
    int fullHeight() const;

    HelpActions m_actions;
    QWidget* m_content;
    QLabel* m_caption;
    QTreeWidget* m_items;
    QLabel* m_note;
    QTimer m_timer;
    std::unique_ptr<PanelSlide> m_slide;
    QString m_chosen;
};

} // namespace korvane::app
