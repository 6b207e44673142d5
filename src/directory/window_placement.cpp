#include "directory/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace korvane::directory {

namespace {
// A twip is 1/15 of a pixel at the usual 96 dots per inch.
constexpr int kTwipsPerPixel = 15;
constexpr int kRightMarginTwips = 200;
constexpr int kBottomMarginTwips = 10;
} // namespace

void Initialize(QWidget* form)
{
    QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!form->isVisible())
        form->show();
    if (!screen)
        return;
    const QRect whole = screen->geometry();
    const QRect work = screen->availableGeometry();
    const int marginRight = std::abs(whole.right() - work.right()) + kRightMarginTwips / kTwipsPerPixel;
    const int marginBottom = std::abs(whole.bottom() - work.bottom()) + (kBottomMarginTwips + kTwipsPerPixel - 1) / kTwipsPerPixel;
    const QSize frame = form->frameGeometry().size();
    const int left = std::abs(whole.width() - frame.width() - marginRight);
    const int top = std::abs(whole.height() - frame.height() - marginBottom);
    form->move(whole.left() + left, whole.top() + top);
}

void StayOnTop(QWidget* form)
{
    if (form->windowFlags() & Qt::WindowStaysOnTopHint)
        return;
    const bool shown = form->isVisible();
    form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Changing a window's flags hides it; show it again where it was.
    if (shown)
        form->show();
}

} // namespace korvane::directory
