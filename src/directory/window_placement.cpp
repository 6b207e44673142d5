/*
 * Shared helpers for the directory windows. They place a window in the screen's bottom-right
 * corner, keep it above other windows, build its fixed toolbar and buttons, and link a
 * ListDownload's attempts to the window's status line. FollowDownload ties each slot to the
 * window, so the link ends when the window is destroyed.
 */
#include "directory/window_placement.h"

#include "directory/list_download.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>
#include <QWidget>

#include <cstdlib>

namespace korvane::directory {

namespace {
// A twip is 1/15 of a pixel at the usual 96 dots per inch.
constexpr int kTwipsPerPixel = 15;
// Integer division turns 200 twips into 13 pixels.
constexpr int kRightMarginTwips = 200;
// Rounded up: (10 + 14) / 15 gives 1 pixel.
constexpr int kBottomMarginTwips = 10;
} // namespace

// The form is shown before its frame geometry is read. With no screen known, it stays where the
// system put it.
void Initialize(QWidget* form)
{
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!form->isVisible())
        form->show();
    if (!screen)
        return;
    const QRect whole = screen->geometry();
    const QRect work = screen->availableGeometry();
    // The gap between the whole screen and its work area is added. On a 1920x1080 screen with a
    // 40-pixel bottom panel, marginBottom is 40 + 1 = 41, and a 680x380 frame sits at left 1920 -
    // 680 - 13 = 1227, top 1080 - 380 - 41 = 659.
    const int marginRight = std::abs(whole.right() - work.right()) + kRightMarginTwips / kTwipsPerPixel;
    const int marginBottom = std::abs(whole.bottom() - work.bottom()) + (kBottomMarginTwips + kTwipsPerPixel - 1) / kTwipsPerPixel;
    const QSize frame = form->frameGeometry().size();
    const int left = std::abs(whole.width() - frame.width() - marginRight);
    const int top = std::abs(whole.height() - frame.height() - marginBottom);
    form->move(whole.left() + left, whole.top() + top);
}

void StayOnTop(QWidget* form)
{
    // A form that already stays on top is left alone, so it is never hidden and shown again.
    if (form->windowFlags() & Qt::WindowStaysOnTopHint)
        return;
    const bool shown = form->isVisible();
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Changing a window's flags hides it; show it again where it was.
    if (shown)
        form->show();
}

QToolBar* AddToolbar(QMainWindow* form, const QString& title)
{
    auto* bar = new QToolBar(title, form);
    bar->setObjectName(QStringLiteral("Toolbar1"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    form->addToolBar(Qt::TopToolBarArea, bar);
    return bar;
}

QAction* AddButton(QToolBar* bar, QStyle::StandardPixmap icon, const QString& text, std::function<void()> onClick)
{
    QAction* a = bar->addAction(bar->style()->standardIcon(icon), text);
    // The bar is the connection's context, so the click handler goes when the bar does.
    QObject::connect(a, &QAction::triggered, bar, std::move(onClick));
    return a;
}

void FollowDownload(ListDownload& download, QObject* window, std::function<void()> beforeAttempt,
                    const QString& loading, std::function<void(const QString&)> setStatus)
{
    download.beforeAttempt = std::move(beforeAttempt);
    QObject::connect(&download, &ListDownload::attemptStarted, window,
                     [loading, setStatus = std::move(setStatus)](int attempt) {
                         // The first attempt keeps the window's own loading text; from attempt 2
                         // it reads, e.g., "Loading... (attempt 2 of 50)".
                         if (attempt > 1)
                             setStatus(QStringLiteral("%1 (attempt %2 of %3)")
                                           .arg(loading)
                                           .arg(attempt)
                                           .arg(ListDownload::kAttempts));
                     });
}

} // namespace korvane::directory
