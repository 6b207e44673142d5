#pragma once

#include "capture/capture_controller.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace korvane::capture {

// "Video Source": picks one of the capture devices (the cameras found, then
// the test pattern).
class frmSelect : public QDialog {
    Q_OBJECT
public:
    explicit frmSelect(CaptureController& controller, QWidget* parent = nullptr);

    QComboBox* cmboSource = nullptr;
    QLabel* lblDriver = nullptr;
    QPushButton* cmdSelect = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void select();

    CaptureController& m_controller;
    QList<CaptureDevice> m_devices;
};

} // namespace korvane::capture
