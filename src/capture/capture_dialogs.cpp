/*
 * Builds the capture dialogs, each wired to a `CaptureController` or, for display options, to an
 * `apply` callback. Every builder returns a new dialog parented to `parent` without showing it.
 * Choices take effect when the dialog is accepted, except the source sliders, which apply at once.
 * The recording dialog polls the controller twice a second and asks the recorder to stop on the
 * Stop button, on Esc or on closing. The controller is held by reference and must outlive each
 * dialog.
 */
#include "capture/capture_dialogs.h"

#include "capture/frm_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace korvane::capture {

namespace {

// Ok accepts and Cancel rejects the given dialog; the box belongs to that dialog.
QDialogButtonBox* ok_cancel(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// For example, "BRIGHTNESS" or "brightness" becomes "Brightness".
QString capitalised(QString name)
{
    name = name.toLower();
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

// Esc ends the recording; closing the window does too.
class RecordingDialog : public QDialog {
public:
    RecordingDialog(CaptureController& controller, QWidget* parent)
        : QDialog(parent)
        , m_controller(controller)
    {
        setWindowTitle(QStringLiteral("Recording"));
        auto* label = new QLabel(this);
        auto* stop = new QPushButton(QStringLiteral("Stop"), this);
        // Stop is the default button, so Enter also stops.
        stop->setDefault(true);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(stop);
        m_elapsed.start();
        // Minutes and seconds are zero-padded to at least two digits: 75 s shows "01:15", and 100
        // minutes shows "100".
        auto update = [this, label] {
            const qint64 s = m_elapsed.elapsed() / 1000;
            label->setText(QStringLiteral("Recording to %1\n%2:%3  (%4 frames)")
                               .arg(m_controller.captureFile())
                               .arg(s / 60, 2, 10, QLatin1Char('0'))
                               .arg(s % 60, 2, 10, QLatin1Char('0'))
                               .arg(m_controller.recorder().framesWritten()));
        };
        update();
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, update);
        // Twice a second the time, the capture file and the frame count are refreshed.
        timer->start(500);
        connect(stop, &QPushButton::clicked, this, [this, stop] {
            // Disabled so that repeated clicks don't ask again; the button is not re-enabled here.
            stop->setEnabled(false);
            m_controller.stopRecording();
        });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Esc normally rejects a dialog; here it only stops the recording and leaves the window
        // open.
        if (event->key() == Qt::Key_Escape) {
            m_controller.stopRecording();
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // Closing by the window frame also stops the recording, then closes as usual.
        m_controller.stopRecording();
        QDialog::closeEvent(event);
    }

private:
    CaptureController& m_controller;
    QElapsedTimer m_elapsed;
};

} // namespace

QDialog* make_source_dialog(CaptureController& controller, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Video Source"));
    auto* form = new QFormLayout;
    const QList<FrameSource::Control> controls = controller.source().controls();
    // With no controls (webcam off), the dialog shows only a notice and the Close button.
    if (controls.isEmpty())
        form->addRow(new QLabel(QStringLiteral("The webcam is off: there is nothing to adjust."), dialog));
    for (const FrameSource::Control& c : controls) {
        auto* slider = new QSlider(Qt::Horizontal, dialog);
        slider->setRange(c.minimum, c.maximum);
        slider->setValue(c.value);
        slider->setMinimumWidth(220);
        const QString name = c.name;
        // Each move is applied at once, and closing does not undo it; the control's name is
        // captured by value.
        QObject::connect(slider, &QSlider::valueChanged, dialog,
                         [&controller, name](int v) { controller.source().setControl(name, v); });
        form->addRow(capitalised(c.name) + u':', slider);
    }
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(close, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(close);
    return dialog;
}

QDialog* make_format_dialog(CaptureController& controller, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Video Format"));
    auto* sizes = new QComboBox(dialog);
    auto* rates = new QComboBox(dialog);
    const CaptureFormat current = controller.source().format();
    const QSize now = controller.source().frameSize();
    // The current size appears in "Default" only when no explicit width is set and a frame exists.
    sizes->addItem(now.isEmpty() || current.width > 0
                       ? QStringLiteral("Default")
                       : QStringLiteral("Default (now %1 x %2)").arg(now.width()).arg(now.height()),
                   QSize());
    if (const auto device = controller.currentDevice()) {
        for (const QSize& s : device->sizes)
            sizes->addItem(QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()), s);
    }
    // A size not in the list, including the default 0 x 0, selects "Default".
    const int sizeAt = sizes->findData(QSize(current.width, current.height));
    sizes->setCurrentIndex(std::max(0, sizeAt));
    rates->addItem(QStringLiteral("Default"), 0);
    for (int fps : {5, 10, 15, 25, 30})
        rates->addItem(QStringLiteral("%1 frames a second").arg(fps), fps);
    // An unlisted rate selects "Default" (0) the same way.
    rates->setCurrentIndex(std::max(0, rates->findData(current.fps)));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Resolution:"), sizes);
    form->addRow(QStringLiteral("Frame rate:"), rates);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(ok_cancel(dialog));
    QObject::connect(dialog, &QDialog::accepted, dialog, [&controller, sizes, rates] {
        // "Default" carries an invalid QSize, which becomes width and height 0.
        const QSize size = sizes->currentData().toSize();
        CaptureFormat f;
        f.width = size.isValid() ? size.width() : 0;
        f.height = size.isValid() ? size.height() : 0;
        f.fps = rates->currentData().toInt();
        // `setFormat` runs only when something changed, since it reopens the source.
        if (!(f == controller.source().format()))
            controller.setFormat(f);
    });
    return dialog;
}

QDialog* make_display_dialog(const PreviewOptions& current, std::function<void(const PreviewOptions&)> apply,
                             QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Video Display"));
    auto* scale = new QCheckBox(QStringLiteral("Fit the picture to the window"), dialog);
    scale->setChecked(current.scale);
    auto* rate = new QSpinBox(dialog);
    // The preview period is limited to 10-5000 ms.
    rate->setRange(10, 5000);
    rate->setSuffix(QStringLiteral(" ms"));
    rate->setValue(current.rateMs);
    auto* clock = new QCheckBox(QStringLiteral("Show the date and time"), dialog);
    clock->setChecked(current.clock);
    auto* form = new QFormLayout;
    form->addRow(scale);
    form->addRow(QStringLiteral("Preview every:"), rate);
    form->addRow(clock);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(ok_cancel(dialog));
    // All three options are passed together to `apply`, on OK only.
    QObject::connect(dialog, &QDialog::accepted, dialog, [scale, rate, clock, apply] {
        PreviewOptions o;
        o.scale = scale->isChecked();
        o.rateMs = rate->value();
        o.clock = clock->isChecked();
        apply(o);
    });
    return dialog;
}

QDialog* make_compression_dialog(CaptureController& controller, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Video Compression"));
    auto* quality = new QSpinBox(dialog);
    quality->setRange(1, 100);
    quality->setValue(controller.recordingQuality());
    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("Videos are recorded as Motion JPEG in an AVI file."), dialog));
    form->addRow(QStringLiteral("Picture quality (1-100):"), quality);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addWidget(ok_cancel(dialog));
    // The spin box already limits the value to 1-100, the same range the setter clamps to.
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [&controller, quality] { controller.setRecordingQuality(quality->value()); });
    return dialog;
}

QDialog* make_recording_dialog(CaptureController& controller, QWidget* parent)
{
    return new RecordingDialog(controller, parent);
}

} // namespace korvane::capture
