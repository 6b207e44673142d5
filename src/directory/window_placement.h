#pragma once

class QWidget;

namespace korvane::directory {

// Shows `form` in the bottom-right corner of the screen's work area, clear of
// the panels: 200 twips (13 pixels) from its right edge and 10 twips (one
// pixel) above its bottom edge.
void Initialize(QWidget* form);

// Keeps `form` above other windows, as the directory windows always were.
void StayOnTop(QWidget* form);

} // namespace korvane::directory
