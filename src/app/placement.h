#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace korvane::app {

// The program's windows sit in the bottom-right corner of the work area,
// above the panel or task bar. Lengths are pixels; the margins are those the
// program always kept (200 twips at the right, 10 at the bottom, at 15
// twips a pixel).
inline constexpr int kRightGap = 13;
inline constexpr int kBottomGap = 1;
// The main frame is placed as if it were at least 1680 twips wide.
inline constexpr int kFrameMinWidth = 112;
// The help panel grows and shrinks by 100 twips a tick.
inline constexpr int kPanelStep = 7;
inline constexpr int kPanelTickMs = 40;

struct CornerMargins {
    int right = 0;
    int bottom = 0;
};

// Space kept free at the right and the bottom of the screen: what the work
// area leaves there, plus the gaps above.
CornerMargins corner_margins(const QRect& screen, const QRect& work);

// Top-left corner of a window of `size` placed in the bottom-right corner.
QPoint corner_position(const QRect& screen, const QRect& work, const QSize& size);

// The main frame's placement for a capture image of `image` pixels, the
// frame's decorations, toolbars and panes taking `extra` besides it.
struct FramePlacement {
    QRect geometry; // where the layout puts it (width: image plus extra)
    QRect snapped;  // where a mouse move over it puts it (at least 112 wide)
};
FramePlacement place_frame(const QRect& screen, const QRect& work, const QSize& image, const QSize& extra);

// The help panel's slide: up over the corner, hold, down, gone.
class PanelSlide {
public:
    // `hidden` at a tick means the main frame already shows the webcam in
    // that corner: the panel then neither grows nor shrinks.
    PanelSlide(const QRect& screen, const QRect& work, int width, int fullHeight, bool hidden);

    // One tick: the new geometry, the same one again when nothing moves,
    // or nothing when the panel is to unload.
    std::optional<QRect> tick(bool hidden);
    // The mouse is over the panel: back to full height for 100 more ticks.
    std::optional<QRect> hover();

    int countdown() const { return m_countdown; }
    int height() const { return m_height; }
    int fullHeight() const { return m_full; }
    QRect geometry() const { return rectFor(m_height); }

private:
    QRect rectFor(int height) const;

    QRect m_screen;
    QRect m_work;
    int m_width;
    int m_full;
    int m_countdown;
    int m_height = 0;
};

} // namespace korvane::app
