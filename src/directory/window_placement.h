#pragma once

#include <QString>
#include <QStyle>

#include <functional>

class QAction;
class QMainWindow;
class QToolBar;
class QWidget;

namespace korvane::directory {

// Shows `form` in the bottom-right corner of the screen's work area, clear of
// the panels: 200 twips (13 pixels) from its right edge and 10 twips (one
// pixel) above its bottom edge.
void Initialize(QWidget* form);

// Keeps `form` above other windows, as the directory windows always were.
void StayOnTop(QWidget* form);

class ListDownload;

// The fixed toolbar of the directory windows, at the top of `form`: buttons
// with their text beside the icon.
QToolBar* AddToolbar(QMainWindow* form, const QString& title);
// Adds a button to `bar` that runs `onClick`.
QAction* AddButton(QToolBar* bar, QStyle::StandardPixmap icon, const QString& text, std::function<void()> onClick);

// Ties a list download to its window: `beforeAttempt` runs before each
// attempt, and from the second attempt on the status line tells
// "`loading` (attempt N of 50)".
void FollowDownload(ListDownload& download, QObject* window, std::function<void()> beforeAttempt,
                    const QString& loading, std::function<void(const QString&)> setStatus);

} // namespace korvane::directory
