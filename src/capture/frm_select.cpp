/*
 * Dialog that lists the controller's capture devices in a combo box and, on Select, hands the
 * chosen one back to the controller. The device list is copied once in the constructor, and the
 * combo gets exactly one item per entry in the same order, so combo index i matches m_devices[i].
 * select() relies on that pairing.
 */
#include "capture/frm_select.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane::capture {

frmSelect::frmSelect(CaptureController& controller, QWidget* parent)
    : QDialog(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("frmSelect"));
    setWindowTitle(QStringLiteral("Video Source"));
    lblDriver = new QLabel(QStringLiteral("Installed Drivers:"), this);
    cmboSource = new QComboBox(this);
    cmboSource->setMinimumContentsLength(28);
    cmdSelect = new QPushButton(QStringLiteral("Select"), this);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdSelect->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSelect);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblDriver);
    layout->addWidget(cmboSource);
    layout->addLayout(buttons);

    m_devices = controller.devices();
    for (const CaptureDevice& d : m_devices)
        cmboSource->addItem(d.isTestPattern() ? d.name : QStringLiteral("%1 (%2)").arg(d.name, d.path));
    if (const auto current = controller.currentDevice()) {
        // indexOf needs CaptureDevice equality. A current device that is no longer listed leaves
        // the combo on its first entry.
        const qsizetype at = m_devices.indexOf(*current);
        if (at >= 0)
            cmboSource->setCurrentIndex(int(at));
    }
    connect(cmdSelect, &QPushButton::clicked, this, &frmSelect::select);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmSelect::select()
{
    const int index = cmboSource->currentIndex();
    // An empty list gives index -1. The dialog still closes as accepted, without changing the
    // device.
    if (index >= 0 && index < m_devices.size())
        m_controller.selectDevice(m_devices[index]);
    accept();
}

} // namespace korvane::capture
