#pragma once

#include "site_test_util.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QToolBar>
#include <QWidget>

#include <functional>

#include <gtest/gtest.h>

namespace korvane::site::test {

// Runs the event loop until `done` or the time limit; true when done.
inline bool run_until(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// A click on the button a toolbar shows for `action`, as the user makes it.
inline void click(QToolBar* bar, QAction* action)
{
    QWidget* button = bar->widgetForAction(action);
    ASSERT_NE(button, nullptr) << action->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// A click on a check box's indicator, where it reacts.
inline void click_box(QWidget* box)
{
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// A window of widget type T opened by the code under test, once it shows.
template <typename T>
T* wait_for_dialog(int ms = 5000)
{
    T* found = nullptr;
    run_until(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
                    found = t;
            return found != nullptr;
        },
        ms);
    return found;
}

} // namespace korvane::site::test
