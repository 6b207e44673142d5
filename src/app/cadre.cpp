/*
 * Builds the main frame window and keeps it sized and placed around the capture picture. The
 * constructor lays out two toolbars, the picture area holding the capture form, a fixed-height tab
 * pane with the chat browser and the server face, and a status bar with a clock, then loads the
 * chat page and the saved login. Toolbar actions go through addCommand either to the login change,
 * which asks for a password and checks it over HTTP, or to SmartToolbar_Click, which forwards
 * commands to the capture controller. Layout reads the picture size from the shared program state
 * and writes the window state there, and layoutFrame, snapBack and centreForm use m_placing so
 * their own moves and resizes do not set off another layout.
 */
#include "app/cadre.h"

#include "app/frame_logic.h"
#include "app/server_face.h"
#include "capture/capture_controller.h"
#include "capture/frm_main.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "imaging/file_replace.h"
#include "publish/http_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace korvane::app {

namespace {
// Height of the Chat/Server pane, fixed so that what the frame takes besides the picture stays
// constant as the picture changes.
constexpr int kPaneHeight = 170;
}

Cadre::Cadre(CadreContext context, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , m_ctx(std::move(context))
{
    setObjectName(QStringLiteral("Cadre"));
    setWindowTitle(QStringLiteral("Korvane"));

    m_toolbar = addToolBar(QStringLiteral("SmartToolbar"));
    m_toolbar->setObjectName(QStringLiteral("SmartToolbar"));
    m_toolbar->setMovable(false);
    m_login = new QLineEdit(this);
    m_login->setObjectName(QStringLiteral("login"));
    m_login->setPlaceholderText(QStringLiteral("login"));
    m_login->setMaximumWidth(110);
    m_toolbar->addWidget(m_login);
    // "Ok" is the caption that addCommand sends to loginChange; every other caption goes to
    // SmartToolbar_Click.
    addCommand(m_toolbar, QStringLiteral("Ok"));
    addCommand(m_toolbar, QStringLiteral("Refresh chatroom"));
    addCommand(m_toolbar, QStringLiteral("Ma page"));
    // The last command of the first toolbar shows the MakerSite setting, or the webcam site's base
    // address with a trailing slash when it is blank; m_maker is kept so SmartToolbar_Click can
    // recognise it by its caption.
    const QString maker = m_ctx.settings.value(QStringLiteral("MakerSite")).trimmed();
    m_maker = addCommand(m_toolbar, maker.isEmpty() ? publish::base_url(m_ctx.hosts.webcamSite) + u'/' : maker);
    addToolBarBreak();
    m_commands = addToolBar(QStringLiteral("Capture"));
    m_commands->setObjectName(QStringLiteral("CaptureCommands"));
    m_commands->setMovable(false);
    // These captions, lower-cased, are the words SmartToolbar_Click matches.
    for (const char* caption :
         {"Display", "Format", "Source", "Save JPEG", "Save BMP", "Save audio wav", "Make video AVI"})
        addCommand(m_commands, QLatin1String(caption));

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_picture = new QWidget(central);
    m_picture->setObjectName(QStringLiteral("Picture1"));
    m_picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // No minimum size, so the frame can shrink to fit a small picture.
    m_picture->setMinimumSize(0, 0);
    m_picture->setStyleSheet(QStringLiteral("#Picture1 { background: #202020; }"));
    column->addWidget(m_picture, 1);
    m_tabs = new QTabWidget(central);
    m_tabs->setFixedHeight(kPaneHeight);
    // Ignored horizontally so the tabs never make the frame wider than the picture needs; the
    // height is fixed.
    m_tabs->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_browser = new QTextBrowser(m_tabs);
    m_browser->setObjectName(QStringLiteral("WebBrowser1"));
    // The browser follows no link itself; the handler below decides.
    m_browser->setOpenLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // A link to the chat page goes to the outside browser; any other link goes through nav,
        // which shows local files in the pane and sends remote ones out.
        if (url.isLocalFile() && url.toLocalFile() == chatPagePath()) {
            if (m_ctx.openExternal)
                m_ctx.openExternal(url.toString());
            return;
        }
        nav(url.toString());
    });
    m_tabs->addTab(m_browser, QStringLiteral("Chat"));
    m_face = new ServerFace(m_ctx.server, m_tabs);
    m_tabs->addTab(m_face, QStringLiteral("Server"));
    column->addWidget(m_tabs);
    setCentralWidget(central);

    // The status label exists before Initialize, whose EcrireFile may write a failure into it.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusItem"));
    statusBar()->addWidget(m_status, 1);
    m_clock = new QLabel(this);
    m_clock->setObjectName(QStringLiteral("clock"));
    statusBar()->addPermanentWidget(m_clock);
    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &Cadre::tickClock);
    // Set once now so the clock shows a time before the first one-second tick.
    tickClock();
    m_clockTimer.start();

    // Load: the layout, the chat page, the capture form, the login.
    Initialize();
    // Shown, the form switches the webcam on again if its "Exit" had
    // switched it off.
    m_form = new capture::frmMain(m_ctx.capture, m_picture);
    // The frame watches the form so it can recentre it when the form resizes or hides.
    m_form->installEventFilter(this);
    m_form->SizeToVideo();
    m_form->show();
    // A new frame size is laid out through a zero-delay timer, so layoutFrame runs from the event
    // loop after the size change has been handled.
    connect(&m_ctx.capture, &capture::CaptureController::frameSizeChanged, this, [this](QSize) {
        QTimer::singleShot(0, this, &Cadre::layoutFrame);
    });
    connect(&m_ctx.capture, &capture::CaptureController::statusChanged, this, &Cadre::statustext);
    // The field shows the saved login even offline; Initialize takes the frame's login from the
    // settings only when connected.
    m_login->setText(m_ctx.settings.value(QStringLiteral("login")));
    setMouseTracking(true);
}

// Records in the shared program state that the frame is closing and resets its window state to 0,
// the normal state.
Cadre::~Cadre()
{
    core::state().FrameClosing = true;
    core::state().MainWindowState = 0;
}

// The handler reads the caption at click time, lower-cased, so the words matched are the captions
// as they stand then.
QAction* Cadre::addCommand(QToolBar* bar, const QString& caption)
{
    QAction* a = bar->addAction(caption);
    a->setObjectName(caption.toLower());
    connect(a, &QAction::triggered, this, [this, a] {
        if (a->text().toLower() == QLatin1String("ok"))
            loginChange(a);
        else
            SmartToolbar_Click(a->text().toLower());
    });
    return a;
}

// Searches both toolbars for a caption equal to word; word must be lower case to match, and
// nullptr means there is no such command.
QAction* Cadre::action(const QString& word) const
{
    for (QToolBar* bar : {m_toolbar, m_commands})
        for (QAction* a : bar->actions())
            if (a->text().toLower() == word)
                return a;
    return nullptr;
}

QString Cadre::chatPagePath() const
{
    return m_ctx.home + QStringLiteral("/applet.html");
}

void Cadre::Initialize()
{
    // Clears the closing flag so layoutFrame works again after an earlier close.
    core::state().FrameClosing = false;
    // An unset connected hook counts as offline. The frame's login is taken from the settings only
    // when online; offline it keeps its last value, empty at first.
    const bool online = m_ctx.connected && m_ctx.connected();
    if (online)
        m_frameLogin = m_ctx.settings.value(QStringLiteral("login"));
    const QString page
        = chat_page(online, chat_host(m_ctx.hosts, m_ctx.settings.value(QStringLiteral("ChatHost"))), m_frameLogin);
    // The page is written before nav shows it, so the pane reads the fresh file.
    EcrireFile(chatPagePath(), page);
    nav(chatPagePath());
    // The pane cannot run the chat applet; it says where the page is and
    // opens it in the browser.
    if (online)
        m_browser->setHtml(QStringLiteral("<p>Chat room <b>%1</b> on %2.</p><p><a href=\"%3\">Open the chat "
                                          "page</a> in your browser.</p>")
                               .arg((m_frameLogin.isEmpty() ? QStringLiteral("webmaster") : m_frameLogin).toHtmlEscaped(),
                                    chat_host(m_ctx.hosts, m_ctx.settings.value(QStringLiteral("ChatHost"))).toHtmlEscaped(),
                                    QUrl::fromLocalFile(chatPagePath()).toString()));
}

bool Cadre::EcrireFile(const QString& path, const QString& text)
{
    // The text gets a CRLF appended, is encoded as UTF-8 and replaces the file whole; a failure is
    // shown in the status bar and returned as false.
    if (imaging::replace_file(path, (text + QStringLiteral("\r\n")).toUtf8()))
        return true;
    statustext(QStringLiteral("Could not write %1").arg(path));
    return false;
}

void Cadre::nav(const QString& address)
{
    // fromUserInput turns a plain file path into a file URL, so the chat page path counts as
    // local.
    const QUrl url = QUrl::fromUserInput(address);
    if (url.isLocalFile()) {
        // The source is cleared, then set, so the file is read again even when the pane already
        // shows that address.
        m_browser->setSource(QUrl());
        m_browser->setSource(url);
        return;
    }
    // Without an openExternal hook a remote address is dropped.
    if (m_ctx.openExternal)
        m_ctx.openExternal(url.toString());
}

void Cadre::statustext(const QString& text)
{
    m_status->setText(text);
}

void Cadre::tickClock()
{
    // Day, month, four-digit year and 24-hour time, refreshed each second.
    m_clock->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
}

// Captions map to capture commands whose names differ in places: "save audio wav" sends Audio and
// "make video avi" sends StartAVI. A word matching nothing does nothing.
void Cadre::SmartToolbar_Click(const QString& word)
{
    auto& capture = m_ctx.capture;
    if (word == QLatin1String("refresh chatroom")) {
        m_browser->reload();
    } else if (word == QLatin1String("ma page")) {
        // The personal page needs an accepted login; for login "x" it is the webcam site's base
        // address followed by /webcam/sites/x.php3.
        if (!m_frameLogin.isEmpty())
            nav(publish::base_url(m_ctx.hosts.webcamSite) + QStringLiteral("/webcam/sites/") + m_frameLogin
                + QStringLiteral(".php3"));
    } else if (word == QLatin1String("display")) {
        capture.Actions(QStringLiteral("Display"));
    } else if (word == QLatin1String("format")) {
        capture.Actions(QStringLiteral("Format"));
        // After a format change the frame is laid out again at once.
        layoutFrame();
    } else if (word == QLatin1String("source")) {
        capture.Actions(QStringLiteral("Source"));
    } else if (word == QLatin1String("save jpeg")) {
        capture.Actions(QStringLiteral("SaveJPEG"));
    } else if (word == QLatin1String("save bmp")) {
        capture.Actions(QStringLiteral("SaveBMP"));
    } else if (word == QLatin1String("save audio wav")) {
        capture.Actions(QStringLiteral("Audio"));
    } else if (word == QLatin1String("make video avi")) {
        capture.Actions(QStringLiteral("StartAVI"));
    } else if (m_maker && word == m_maker->text().toLower()) {
        // The maker's site address.
        if (m_ctx.showWebcamPage)
            m_ctx.showWebcamPage(m_maker->text());
    }
}

void Cadre::loginChange(QAction* clicked)
{
    const QString text = m_login->text();
    // Nothing happens when the field holds the login already in use, or when offline.
    if (text == m_frameLogin || !(m_ctx.connected && m_ctx.connected()))
        return;
    // The button and the field stay disabled until endLogin, so only one change runs at a time.
    clicked->setEnabled(false);
    m_login->setEnabled(false);
    m_passwordDialog = new QInputDialog(this);
    m_passwordDialog->setObjectName(QStringLiteral("passwordDialog"));
    // The dialog deletes itself when closed, and m_passwordDialog, a QPointer, then reads as null.
    m_passwordDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_passwordDialog->setWindowTitle(QLatin1String(kLoginChangeTitle));
    m_passwordDialog->setLabelText(QLatin1String(kPasswordPrompt));
    m_passwordDialog->setTextEchoMode(QLineEdit::Password);
    // The login text is captured when Ok is clicked. A cancelled dialog or an empty password ends
    // the change without a request.
    connect(m_passwordDialog, &QInputDialog::finished, this, [this, clicked, text](int result) {
        const QString password = m_passwordDialog ? m_passwordDialog->textValue() : QString();
        if (result != QDialog::Accepted || password.isEmpty()) {
            endLogin(clicked);
            return;
        }
        sendLogin(text, password, clicked);
    });
    // open() shows the dialog window-modal and returns at once; the rest runs in the finished
    // handler.
    m_passwordDialog->open();
}

void Cadre::sendLogin(const QString& login, const QString& password, QAction* clicked)
{
    const QString url = login_request_url(m_ctx.hosts, login, password);
    // The wait cursor is restored first thing in the reply handler, before the frame is checked,
    // so it comes back even if the frame is gone.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    emit loginRequested(url);
    // The reply may arrive after the frame is destroyed; the QPointer lets the handler see that
    // and stop.
    QPointer<Cadre> self(this);
    publish::HttpGetText(m_ctx.network, url, [self, login, clicked](std::optional<QString> reply) {
        QGuiApplication::restoreOverrideCursor();
        if (!self)
            return;
        // A missing reply, as from a failed request, counts as refused.
        const bool ok = reply && login_accepted(*reply);
        if (ok) {
            // The accepted login is trimmed, kept as the frame's login and saved, so Initialize
            // and "ma page" use it.
            self->m_frameLogin = login.trimmed();
            self->m_ctx.settings.setValue(QStringLiteral("login"), self->m_frameLogin);
            self->showMessage(QMessageBox::Information, QLatin1String(kLoginAccepted));
        } else {
            self->showMessage(QMessageBox::Critical, QLatin1String(kLoginRefused));
        }
        // The controls are re-enabled before loginFinished is emitted, whatever the outcome.
        self->endLogin(clicked);
        emit self->loginFinished(ok);
    });
}

void Cadre::endLogin(QAction* clicked)
{
    m_login->setEnabled(true);
    clicked->setEnabled(true);
}

void Cadre::showMessage(QMessageBox::Icon icon, const QString& text)
{
    // Opened without blocking and deleted on close; m_message points only at the latest box.
    m_message = new QMessageBox(icon, QStringLiteral("Message"), text, QMessageBox::Ok, this);
    m_message->setObjectName(QStringLiteral("loginMessage"));
    m_message->setAttribute(Qt::WA_DeleteOnClose);
    m_message->open();
}

FramePlacement Cadre::placement() const
{
    // Falls back to the primary screen, then to a 1024 by 768 rectangle when there is no screen at
    // all.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect whole = s ? s->geometry() : QRect(0, 0, 1024, 768);
    const QRect work = s ? s->availableGeometry() : whole;
    // The picture size comes from the shared program state, and m_extra from the last layout.
    return place_frame(whole, work, QSize(core::state().ImageWidth, core::state().ImageHeight), m_extra);
}

void Cadre::layoutFrame()
{
    // m_placing stops re-entry from the moves and resizes below; a closing, minimised, maximised
    // or hidden frame is left alone.
    if (m_placing || core::state().FrameClosing || isMinimized() || isMaximized() || !isVisible())
        return;
    m_placing = true;
    // What the frame takes besides the picture: its border, title, toolbars,
    // panes and status bar.
    m_extra = frameGeometry().size() - m_picture->size();
    const FramePlacement p = placement();
    // move positions the outer frame but resize sets the inner size, so the border and title are
    // taken off the planned size.
    const QSize decoration = frameGeometry().size() - size();
    move(p.geometry.topLeft());
    resize(p.geometry.size() - decoration);
    // A frame its toolbars keep wider than the rule asks is placed by its
    // real width, so that it never hangs off the screen.
    if (frameGeometry().width() > p.snapped.width()) {
        const QScreen* s = screen();
        if (s)
            move(corner_position(s->geometry(), s->availableGeometry(), frameGeometry().size()));
    }
    // From now on snapBack may act.
    m_laidOut = true;
    m_placing = false;
    centreForm();
}

void Cadre::snapBack()
{
    // Does nothing before the first layout, during one, or while minimised or maximised; a frame
    // already on its snapped rectangle is left as it is.
    if (!m_laidOut || m_placing || isMinimized() || isMaximized())
        return;
    const FramePlacement p = placement();
    const QSize decoration = frameGeometry().size() - size();
    if (frameGeometry() == p.snapped)
        return;
    m_placing = true;
    move(p.snapped.topLeft());
    resize(p.snapped.size() - decoration);
    m_placing = false;
    centreForm();
}

void Cadre::centreForm()
{
    if (!m_form)
        return;
    const QSize area = m_picture->size();
    const QSize form = m_form->size();
    // Puts the form in the middle of the picture area: a 320 by 240 form in a 640 by 480 area goes
    // to 160, 120.
    m_form->move(std::abs(area.width() - form.width()) / 2, std::abs(area.height() - form.height()) / 2);
}

void Cadre::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // 1 for minimised, 2 for maximised, 0 otherwise; the shell's frameShowsWebcam requires 0.
    core::state().MainWindowState = isMinimized() ? 1 : (isMaximized() ? 2 : 0);
    // Resizes made by layoutFrame or snapBack do not queue another layout.
    if (!m_placing)
        QTimer::singleShot(0, this, &Cadre::layoutFrame);
    // The form is centred at once, without waiting for the queued layout.
    centreForm();
}

void Cadre::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange)
        core::state().MainWindowState = isMinimized() ? 1 : (isMaximized() ? 2 : 0);
    QMainWindow::changeEvent(event);
}

void Cadre::closeEvent(QCloseEvent* event)
{
    // Set before the window goes, so a layoutFrame already queued does nothing.
    core::state().FrameClosing = true;
    event->accept();
}

bool Cadre::event(QEvent* event)
{
    switch (event->type()) {
    // Showing lays the frame out once the event loop runs again.
    case QEvent::Show: QTimer::singleShot(0, this, &Cadre::layoutFrame); break;
    case QEvent::Enter:
    // Mouse tracking, set in the constructor, delivers MouseMove without a button held, so the
    // pointer passing over the frame snaps it back.
    case QEvent::MouseMove: snapBack(); break;
    default: break;
    }
    return QMainWindow::event(event);
}

bool Cadre::eventFilter(QObject* watched, QEvent* event)
{
    // Only the form's resize and hide events trigger centring; every event still reaches the base
    // filter.
    if (watched == m_form && (event->type() == QEvent::Resize || event->type() == QEvent::Hide))
        centreForm();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace korvane::app
