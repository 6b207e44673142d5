/*
 * Works out where windows go in the bottom-right corner of the work area and drives the help
 * panel's slide one tick at a time. place_frame and PanelSlide both place through corner_position,
 * which subtracts corner_margins. PanelSlide counts ticks down from 300 and grows while the count
 * is 200 or more. It then holds, and after zero it shrinks until it would go below zero.
 */
#include "app/placement.h"

#include <algorithm>
#include <cstdlib>

namespace korvane::app {

CornerMargins corner_margins(const QRect& screen, const QRect& work)
{
    // Edges as the platform gives them: one past the last pixel.
    const int screenRight = screen.x() + screen.width();
    const int screenBottom = screen.y() + screen.height();
    const int workRight = work.x() + work.width();
    const int workBottom = work.y() + work.height();
    // A 1920x1080 screen with a 40-pixel task bar at the bottom gives margins 13 and 41. A 300x200
    // window then lands at (1607, 839).
    return {std::abs(screenRight - workRight) + kRightGap, std::abs(screenBottom - workBottom) + kBottomGap};
}

QPoint corner_position(const QRect& screen, const QRect& work, const QSize& size)
{
    const CornerMargins m = corner_margins(screen, work);
    return {screen.x() + std::abs(screen.width() - size.width() - m.right),
            screen.y() + std::abs(screen.height() - size.height() - m.bottom)};
}

FramePlacement place_frame(const QRect& screen, const QRect& work, const QSize& image, const QSize& extra)
{
    const int width = image.width() + extra.width();
    const int frameWidth = std::max(width, kFrameMinWidth);
    const int frameHeight = image.height() + extra.height();
    const QPoint at = corner_position(screen, work, QSize(frameWidth, frameHeight));
    // Both rectangles share the corner point worked out from the padded width. A frame narrower
    // than 112 keeps its own width but sits where a 112-wide one would.
    return {QRect(at, QSize(width, frameHeight)), QRect(at, QSize(frameWidth, frameHeight))};
}

PanelSlide::PanelSlide(const QRect& screen, const QRect& work, int width, int fullHeight, bool hidden)
    : m_screen(screen)
    , m_work(work)
    , m_width(width)
    , m_full(fullHeight)
    , m_countdown(hidden ? 201 : 300)
{
}

QRect PanelSlide::rectFor(int height) const
{
    return QRect(corner_position(m_screen, m_work, QSize(m_width, height)), QSize(m_width, height));
}

std::optional<QRect> PanelSlide::tick(bool hidden)
{
    --m_countdown;
    if (m_countdown >= 200 && !hidden)
        m_height = std::min(m_height + kPanelStep, m_full);
    if (m_countdown <= 0) {
        const int next = m_height - kPanelStep;
        if (next < 0 || hidden)
            return std::nullopt;
        m_height = next;
    }
    return rectFor(m_height);
}

std::optional<QRect> PanelSlide::hover()
{
    if (m_countdown >= 100)
        return std::nullopt;
    m_height = m_full;
    m_countdown = 100;
    return rectFor(m_height);
}

} // namespace korvane::app
