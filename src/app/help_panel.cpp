/*
 * Builds the sliding help panel and drives it from a timer. Initialize fills the first item with
 * the chosen address and the host's addresses beneath it, and sets the items for the connection
 * state. It then sizes the tree so every row shows, creates a PanelSlide from the screen geometry
 * and starts the timer. Each tick asks the slide for the next window rectangle, and mouse movement
 * over the panel asks it through hover. When the slide returns nothing, the panel closes and
 * deletes itself. Clicks on top-level items reach SmartUI1_Click by 1-based number, which calls
 * the HelpActions callbacks.
 */
#include "app/help_panel.h"

#include "app/mod_winsock.h"
#include "core/program_state.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane::app {

namespace {

// The content, the window and the slide all use this one width.
constexpr int kPanelWidth = 230;

struct ItemText {
    const char* text;
    const char* tip;
};
// Order matters: an entry's position plus one is the number that item() and SmartUI1_Click use, so
// "Exit" is 9.
constexpr ItemText kItems[] = {
    {"127.0.0.1", nullptr},
    {"Webcam - Chatroom", "You have to do that if you want your webcam visible"},
    {"Korvane list", nullptr},
    {"Your website", nullptr},
    {"Yours files", nullptr},
    {"Send mail with photo", nullptr},
    {"Make your website", nullptr},
    {"Radios - TV", nullptr},
    {"Exit", nullptr},
};

} // namespace

// A frameless tool window that stays on top and, through WA_ShowWithoutActivating, takes no focus
// when shown.
Help::Help(HelpActions actions, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("Help"));
    setWindowTitle(QStringLiteral("Korvane"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);
    // The panel shows the top of its content, at full size, through a
    // window whose height grows and shrinks: it slides out of the corner.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    setStyleSheet(QStringLiteral("#Help { background: #263248; }"
                                 "#caption { background: #263248; color: white; font-weight: bold; padding: 5px; }"
                                 "#note { background: #e8ecf2; color: #303030; padding: 3px; }"));
    m_caption = new QLabel(QLatin1String(kHelpCaption), m_content);
    m_caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(m_caption);
    m_items = new QTreeWidget(m_content);
    m_items->setObjectName(QStringLiteral("SmartUI1"));
    m_items->setHeaderHidden(true);
    m_items->setColumnCount(1);
    m_items->setRootIsDecorated(true);
    m_items->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_items->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_items->setMouseTracking(true);
    // The filter sits on both the tree's viewport and the panel itself, so mouse movement over
    // either reaches hover.
    m_items->viewport()->installEventFilter(this);
    installEventFilter(this);
    for (const ItemText& t : kItems) {
        auto* it = new QTreeWidgetItem(m_items, QStringList(QLatin1String(t.text)));
        if (t.tip)
            it->setToolTip(0, QLatin1String(t.tip));
    }
    layout->addWidget(m_items);
    // A status line for what an item could not do; its room is kept so
    // that a note never pushes items out of the panel.
    m_note = new QLabel(m_content);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setWordWrap(true);
    // Two lines plus padding; a longer note wraps within that fixed height.
    m_note->setFixedHeight(2 * m_note->fontMetrics().lineSpacing() + 8);
    layout->addWidget(m_note);
    connect(m_items, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* it, int) {
        // Only top-level items act; clicks on the address rows under item 1 are ignored.
        if (!it->parent())
            SmartUI1_Click(m_items->indexOfTopLevelItem(it) + 1);
    });
    m_timer.setInterval(kPanelTickMs);
    connect(&m_timer, &QTimer::timeout, this, &Help::tick);
}

QTreeWidgetItem* Help::item(int number) const
{
    // number is 1-based; 0 or a number past the count gives a null item.
    return m_items->topLevelItem(number - 1);
}

int Help::fullHeight() const
{
    // The content's preferred height, which the slide takes as the fully open height.
    return m_content->sizeHint().height();
}

void Help::Initialize()
{
    core::state().UserLogin = m_actions.login;

    // The public address: the last of the host's addresses that is neither
    // in a ".1." nor in a ".0." network, else the last one.
    QString list;
    // A set addressList callback takes the place of LocalIPList.
    const QString error = m_actions.addressList ? m_actions.addressList(list) : LocalIPList(list);
    QTreeWidgetItem* first = item(1);
    // Old address rows are deleted, so a second Initialize does not stack them.
    qDeleteAll(first->takeChildren());
    const QStringList parts = list.split(u';');
    // The list ends with ';', so a single address "a;" already splits into two parts; an empty
    // list or an error gives the loopback address.
    if (parts.size() > 1 && error.isEmpty()) {
        for (const QString& a : parts)
            if (!a.isEmpty())
                new QTreeWidgetItem(first, QStringList(a));
        m_chosen = choose_public_address(list);
    } else {
        m_chosen = QStringLiteral("127.0.0.1");
    }
    first->setText(0, m_chosen);
    first->setExpanded(true);
    core::state().CurrentIP = m_chosen;
    // registerAddress is called only when the loopback address was chosen.
    if (m_chosen == QLatin1String("127.0.0.1") && m_actions.registerAddress)
        m_actions.registerAddress(m_actions.login);

    const bool online = m_actions.connected && m_actions.connected();
    if (online) {
        item(3)->setText(0, QStringLiteral("Korvane list"));
        item(3)->setDisabled(false);
        item(4)->setText(0, QStringLiteral("Your website"));
        item(4)->setDisabled(false);
    } else {
        item(3)->setText(0, QStringLiteral("Personal webpage"));
        item(4)->setText(0, QStringLiteral("Your are not connected"));
        item(4)->setDisabled(true);
    }
    m_note->clear();
    // Every row shows, the addresses under the first one included.
    int rows = 0;
    // With three addresses under the expanded item 1 and nine top-level items, this counts 12
    // rows.
    for (int i = 0; i < m_items->topLevelItemCount(); ++i)
        rows += 1 + (m_items->topLevelItem(i)->isExpanded() ? m_items->topLevelItem(i)->childCount() : 0);
    m_items->ensurePolished();
    m_items->doItemsLayout();
    // sizeHintForRow can be 0 or less before the view is shown; the font height plus 4 is used
    // then.
    int rowHeight = m_items->sizeHintForRow(0);
    if (rowHeight <= 0)
        rowHeight = m_items->fontMetrics().height() + 4;
    // The height is fixed and scroll bars are off, so this total must fit every row.
    m_items->setFixedHeight(rows * rowHeight + 2 * m_items->frameWidth() + 2);
    m_content->setFixedWidth(kPanelWidth);
    m_content->adjustSize();
    m_content->setGeometry(0, 0, kPanelWidth, fullHeight());

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024x768 screen is assumed.
    const QRect whole = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QRect work = screen ? screen->availableGeometry() : whole;
    const bool hidden = m_actions.frameShowsWebcam && m_actions.frameShowsWebcam();
    m_slide = std::make_unique<PanelSlide>(whole, work, kPanelWidth, fullHeight(), hidden);
    // Out of sight at the screen's corner until the first tick.
    setGeometry(QRect(whole.bottomRight(), QSize(kPanelWidth, 1)));
    show();
    raise();
    m_timer.start();
}

void Help::apply(const QRect& geometry)
{
    // A height of zero or less shrinks the window to one pixel at the given top-left instead of
    // hiding it.
    if (geometry.height() <= 0) {
        setGeometry(QRect(geometry.topLeft(), QSize(geometry.width(), 1)));
        return;
    }
    // Setting geometry only on change avoids a move and repaint on every tick while the panel
    // holds.
    if (geometry != this->geometry())
        setGeometry(geometry);
}

void Help::tick()
{
    if (!m_slide)
        return;
    // Read again on every tick, so the slide follows the frame starting or stopping its webcam
    // view.
    const bool hidden = m_actions.frameShowsWebcam && m_actions.frameShowsWebcam();
    const std::optional<QRect> g = m_slide->tick(hidden);
    // No rectangle means the slide has ended; the timer stops first, so no tick runs while the
    // panel waits for deletion.
    if (!g) {
        m_timer.stop();
        close();
        deleteLater();
        return;
    }
    apply(*g);
}

void Help::hover()
{
    if (!m_slide)
        return;
    // When hover gives no rectangle, the geometry stays as it is.
    if (const std::optional<QRect> g = m_slide->hover())
        apply(*g);
}

bool Help::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
    case QEvent::HoverMove: hover(); break;
    default: break;
    }
    // Events are never consumed; they go on to their own widgets.
    return QWidget::eventFilter(watched, event);
}

void Help::SmartUI1_Click(int number)
{
    // A note also passes through hover, as mouse movement does, while a slide exists.
    const auto say = [this](const QString& text) {
        m_note->setText(text);
        if (m_slide)
            hover();
    };
    switch (number) {
    // Item 2 shows the frame and closes the panel at once, without sliding down.
    case 2:
        if (m_actions.showFrame)
            m_actions.showFrame();
        m_timer.stop();
        close();
        deleteLater();
        break;
    case 3:
        if (!m_actions.openWindow || !m_actions.openWindow(QStringLiteral("webcams")))
            say(QStringLiteral("The webcam directory is not part of this version yet."));
        break;
    case 4:
        // Item 4 passes an empty address, item 5 the served folder.
        if (m_actions.showWebcamPage)
            m_actions.showWebcamPage(QString());
        break;
    case 5:
        if (m_actions.showWebcamPage)
            m_actions.showWebcamPage(m_actions.siteFolder);
        break;
    case 6:
        if (m_actions.sendMail)
            m_actions.sendMail();
        break;
    case 7:
        if (m_actions.openWindow)
            m_actions.openWindow(QStringLiteral("site"));
        break;
    case 8:
        // Off line, item 8 does nothing and shows no note.
        if (m_actions.connected && m_actions.connected()
            && (!m_actions.openWindow || !m_actions.openWindow(QStringLiteral("radios-tv"))))
            say(QStringLiteral("The radio and TV directory is not part of this version yet."));
        break;
    case 9:
        if (m_actions.quit)
            m_actions.quit();
        break;
    // Item 1 and any number outside 2 to 9 do nothing.
    default: break;
    }
}

} // namespace korvane::app
