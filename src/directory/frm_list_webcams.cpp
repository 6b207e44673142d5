/*
 * Runs the webcam list window. Form_Load starts the list download, and onListAnswer refills the on
 * and off lists from the parsed answer. The toolbar's Refresh checks each on webcam's state page
 * one row after another, and Send mail looks up the chosen owner's address. m_busy lets only one
 * Refresh or Send mail run at a time, and m_run, bumped when the window closes, makes late network
 * answers return without touching it. open_list_webcams keeps a single window and lets a caller
 * set the hooks before Form_Load.
 */
#include "directory/frm_list_webcams.h"

#include "core/settings.h"
#include "directory/window_placement.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmap>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>

namespace korvane::directory {

namespace {
// Per-item data roles for the page address and the icon number, read back by key() and
// smallIcon().
constexpr int kKeyRole = Qt::UserRole;
constexpr int kIconRole = Qt::UserRole + 1;
// webcam_icon draws the lit icon only for 1; any other number is drawn grey.
constexpr int kIconOn = 1;
constexpr int kIconOff = 4;

// The two small icons: a lit lens for a webcam that is on, a grey one for a
// webcam that is off.
QIcon webcam_icon(int which)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = which == kIconOn;
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(on ? QColor(40, 90, 160) : QColor(150, 150, 150));
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 10), 2, 2);
    p.setBrush(on ? QColor(90, 220, 90) : QColor(210, 210, 210));
    p.drawEllipse(QPointF(8, 8.5), 3, 3);
    return QIcon(pixmap);
}
} // namespace

FrmListWebcams::FrmListWebcams(core::Settings& settings, publish::Hosts hosts, QWidget* parent)
    : QMainWindow(parent),
      m_settings(settings),
      m_hosts(std::move(hosts))
{
    setObjectName(QStringLiteral("FrmListWebcams"));
    setWindowTitle(QStringLiteral("Korvane list"));
    StayOnTop(this);
    buildUi();

    FollowDownload(
        m_download, this,
        [this] {
            // Each hook is optional and is checked before it is called, here and throughout the
            // file.
            if (unloadHelpPanel)
                unloadHelpPanel();
        },
        QStringLiteral("Loading the list of webcams..."), [this](const QString& text) { setStatus(text); });
    connect(&m_download, &ListDownload::finished, this, &FrmListWebcams::onListAnswer);
}

FrmListWebcams::~FrmListWebcams()
{
    // Cancelled here too, not only in closeEvent, in case the window is destroyed without a close.
    m_download.cancel();
}

void FrmListWebcams::buildUi()
{
    m_toolbar = AddToolbar(this, QStringLiteral("Webcams"));
    auto add = [this](QStyle::StandardPixmap icon, const QString& text, int index) {
        // Each button passes its fixed index into the one dispatcher Toolbar1_ButtonClick.
        return AddButton(m_toolbar, icon, text, [this, index] { Toolbar1_ButtonClick(index); });
    };
    m_refresh = add(QStyle::SP_BrowserReload, QStringLiteral("Refresh"), 1);
    m_toolbar->addSeparator();
    m_sendMail = add(QStyle::SP_DialogYesButton, QStringLiteral("Send mail"), 3);
    m_toolbar->addSeparator();
    m_website = add(QStyle::SP_DirHomeIcon, QStringLiteral("Website"), 5);

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(4, 4, 4, 4);
    auto makeList = [this, central](const char* name, const QString& column, const QString& state) {
        auto* list = new QTreeWidget(central);
        list->setObjectName(QLatin1String(name));
        list->setHeaderLabels({column});
        list->setRootIsDecorated(false);
        // The one column always fills the list's width.
        list->header()->setStretchLastSection(true);
        connect(list, &QTreeWidget::itemClicked, this, [this, list, state](QTreeWidgetItem* item) {
            // Records which list was clicked last, which lookUpEmail uses to choose between them;
            // the status reads e.g. key + " is turn on".
            m_lastClicked = list;
            setStatus(key(item) + state);
        });
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
            // A double-click hands the item's key, its page address, to openPage.
            if (openPage)
                openPage(key(item));
        });
        return list;
    };
    m_on = makeList("ListView1", QStringLiteral("Currents websites actives"), QStringLiteral(" is turn on"));
    m_off = makeList("ListView2", QStringLiteral("qelta list"), QStringLiteral(" is turn off"));
    row->addWidget(m_on, 1);
    row->addWidget(m_off, 1);
    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    resize(560, 360);
}

QAction* FrmListWebcams::button(int index) const
{
    switch (index) {
    case 1:
        return m_refresh;
    case 3:
        return m_sendMail;
    case 5:
        return m_website;
    default:
        return nullptr;
    }
}

QString FrmListWebcams::statusText() const
{
    return statusBar()->currentMessage();
}

void FrmListWebcams::setStatus(const QString& text)
{
    statusBar()->showMessage(text);
}

int FrmListWebcams::smallIcon(const QTreeWidgetItem* item)
{
    // 0 for a null item or for one without an icon number.
    return item ? item->data(0, kIconRole).toInt() : 0;
}

QString FrmListWebcams::key(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kKeyRole).toString() : QString();
}

void FrmListWebcams::Form_Load()
{
    // The toolbar stays disabled until onListAnswer sees NoAnswer or Loaded; after NoFields it
    // remains disabled.
    m_toolbar->setEnabled(false);
    // The window shows at once, so that closing it can end a long download.
    Initialize(this);
    setStatus(QStringLiteral("Loading the list of webcams..."));
    m_download.start(publish::base_url(m_hosts.directory) + QLatin1String(kWebcamListPath));
}

void FrmListWebcams::onListAnswer(const QString& answer)
{
    m_lists = parse_webcam_lists(answer);
    // Both lists are emptied on every answer because addItem only appends; m_lastClicked is reset
    // so Send mail needs a fresh click.
    m_on->clear();
    m_off->clear();
    m_lastClicked = nullptr;
    switch (m_lists.status) {
    case WebcamLists::NoAnswer:
        statusBar()->clearMessage();
        m_toolbar->setEnabled(true);
        // Non-modal and deleted when closed, at which point the QPointer m_messageBox turns null.
        m_messageBox = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                       QStringLiteral("Webcams list load impossible"), QMessageBox::Ok, this);
        m_messageBox->setAttribute(Qt::WA_DeleteOnClose);
        m_messageBox->open();
        break;
    case WebcamLists::NoFields:
        setStatus(QStringLiteral("Internet not found"));
        break;
    case WebcamLists::Loaded:
        statusBar()->clearMessage();
        m_toolbar->setEnabled(true);
        for (const WebcamItem& webcam : m_lists.on)
            addItem(m_on, webcam, kIconOn);
        for (const WebcamItem& webcam : m_lists.off)
            addItem(m_off, webcam, kIconOff);
        break;
    }
    // Emitted for every status, including failures.
    emit loaded(m_lists.status);
}

void FrmListWebcams::addItem(QTreeWidget* list, const WebcamItem& webcam, int icon)
{
    auto* item = new QTreeWidgetItem(list, {webcam.text});
    item->setData(0, kKeyRole, webcam.key);
    setIcon(item, icon);
}

void FrmListWebcams::setIcon(QTreeWidgetItem* item, int icon)
{
    item->setData(0, kIconRole, icon);
    item->setIcon(0, webcam_icon(icon));
}

void FrmListWebcams::Toolbar1_ButtonClick(int index)
{
    switch (index) {
    case 1:
        // Refresh and Send mail do nothing while an action runs; Website is not blocked.
        if (m_busy)
            return;
        beginAction();
        // Starts at row 0 with the current run number, which each answer is checked against.
        refreshNext(0, m_run);
        break;
    case 3:
        if (m_busy)
            return;
        beginAction();
        lookUpEmail();
        break;
    case 5:
        if (showWebcamPage)
            showWebcamPage();
        break;
    default:
        break;
    }
}

void FrmListWebcams::beginAction()
{
    m_busy = true;
    m_refresh->setEnabled(false);
    m_sendMail->setEnabled(false);
    setCursor(Qt::BusyCursor);
}

void FrmListWebcams::endAction(int index)
{
    m_busy = false;
    m_refresh->setEnabled(true);
    m_sendMail->setEnabled(true);
    unsetCursor();
    emit actionDone(index);
}

void FrmListWebcams::refreshNext(int row, quint64 run)
{
    // Past the last row the refresh ends; an empty on list ends it at once.
    if (row >= m_on->topLevelItemCount()) {
        endAction(1);
        return;
    }
    // A webcam that is on has a page that sends its visitors on; the list
    // itself never moves an item from one side to the other.
    const QString url = m_lists.pagesBase + m_on->topLevelItem(row)->text(0) + QLatin1String(".php3");
    // The callback may run after the window is deleted; the QPointer is then null.
    QPointer<FrmListWebcams> self(this);
    publish::HttpGetText(m_network, url, [self, row, run](std::optional<QString> page) {
        // Once closeEvent has bumped m_run, answers of the ended refresh are dropped here.
        if (!self || self->m_run != run)
            return;
        // Rows are fetched one after another, each only after the previous answer; a row that no
        // longer exists is skipped.
        if (QTreeWidgetItem* item = self->m_on->topLevelItem(row)) {
            const std::optional<QString> target = page ? redirection_target(*page) : std::nullopt;
            // No page or no redirection gives the off icon; the item still stays in ListView1. The
            // tooltip shows the target, or is cleared.
            self->setIcon(item, target ? kIconOn : kIconOff);
            item->setToolTip(0, target.value_or(QString()));
        }
        self->refreshNext(row + 1, run);
    });
}

void FrmListWebcams::lookUpEmail()
{
    // The owner of the webcam chosen last; a turned-on webcam's name carries
    // the marker, which is no part of the login.
    QString login;
    // The on list is used only when it was clicked last; otherwise the off list's current item is
    // used.
    if (m_lastClicked == m_on && m_on->currentItem()) {
        login = m_on->currentItem()->text(0);
        login.remove(QLatin1String(kMarker));
    } else if (m_off->currentItem()) {
        login = m_off->currentItem()->text(0);
    }
    login = login.trimmed();
    // Without a chosen name the action ends at once, with the same text as a failed lookup.
    if (login.isEmpty()) {
        setStatus(QStringLiteral("Email not found ... retry"));
        endAction(3);
        return;
    }
    const quint64 run = m_run;
    QPointer<FrmListWebcams> self(this);
    publish::HttpGetText(m_network, publish::base_url(m_hosts.directory) + email_lookup_path(login),
                         [self, run](std::optional<QString> answer) {
                             if (!self || self->m_run != run)
                                 return;
                             // A failed request reads as an empty answer, which gives NotFound.
                             const EmailLookup lookup = parse_email_answer(answer.value_or(QString()));
                             switch (lookup.status) {
                             case EmailLookup::Found:
                                 self->setStatus(QStringLiteral("Email found"));
                                 // The address is stored under "Tobox" before the mail form opens;
                                 // whether the write succeeded is not checked.
                                 self->m_settings.setValue(QStringLiteral("Tobox"), lookup.address);
                                 if (self->openMailForm)
                                     self->openMailForm(lookup.address);
                                 break;
                             case EmailLookup::Unusable:
                                 self->setStatus(QStringLiteral("Email not found ... Error"));
                                 break;
                             case EmailLookup::NotFound:
                                 self->setStatus(QStringLiteral("Email not found ... retry"));
                                 break;
                             }
                             // Every status ends the action, so the buttons come back in each
                             // case.
                             self->endAction(3);
                         });
}

void FrmListWebcams::closeEvent(QCloseEvent* event)
{
    m_download.cancel();
    // m_run moves on before the aborts, so from now on every callback of the old run returns
    // early.
    ++m_run;
    // The manager is the parent of its replies, so this finds every request still open.
    for (QNetworkReply* reply : m_network.findChildren<QNetworkReply*>())
        reply->abort();
    // Restores the buttons and emits actionDone(0) for an action the close cut short.
    if (m_busy)
        endAction(0);
    QMainWindow::closeEvent(event);
}

FrmListWebcams* open_list_webcams(core::Settings& settings, const publish::Hosts& hosts,
                                  const std::function<void(FrmListWebcams*)>& setUp)
{
    // The QPointer turns null when the window deletes itself on close, so the next call builds a
    // new one.
    static QPointer<FrmListWebcams> open;
    if (open) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    open = new FrmListWebcams(settings, hosts);
    open->setAttribute(Qt::WA_DeleteOnClose);
    if (setUp)
        setUp(open);
    // The hooks are set by then, so the first download attempt already sees unloadHelpPanel.
    open->Form_Load();
    return open;
}

} // namespace korvane::directory
