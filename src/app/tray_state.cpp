/*
 * Turns the inputs of one tray status check into the icon's picture, its tip and two flags. Also
 * holds the rule for which clicks open help, the tip length limit, and the tick counter that
 * stamps "ImageWH" so the next check sees the registration as changed.
 */
#include "app/tray_state.h"

#include "core/settings.h"

namespace korvane::app {

QString image_signature(const QString& login, int width, int height)
{
    return login + u':' + QString::number(width) + u':' + QString::number(height);
}

TrayStatus status_check(const TrayInputs& in)
{
    TrayStatus s;
    if (!in.connected) {
        s.tip = QLatin1String(kTipDisconnected);
        return s;
    }
    const QString signature = image_signature(in.login, in.imageWidth, in.imageHeight);
    // A registration is out of date only when a login is set. For example, a stored "cam:640:480"
    // against a 320 x 240 image gives "cam:320:240", which is a mismatch.
    s.outOfDate = (in.storedWH != signature || in.storedIP != in.currentIP) && !in.login.isEmpty();
    // The loopback address counts as no public address.
    const bool noAddress = in.currentIP == QLatin1String("127.0.0.1");
    if (!noAddress && in.imageWidth != 0 && in.imageHeight != 0) {
        s.picture = TrayPicture::ImageV;
        s.tip = QLatin1String(kTipAllActive);
        s.startTimer2 = true;
    } else if (noAddress) {
        s.tip = QLatin1String(kTipUnknownProblem);
    } else {
        s.picture = TrayPicture::ImageJ;
        s.tip = QLatin1String(kTipWebcamOff);
        s.startTimer2 = true;
    }
    return s;
}

QString tray_tip(const QString& text)
{
    return text.left(63);
}

bool opens_help(TrayMouse message, bool directoryBusy)
{
    if (directoryBusy)
        return false;
    return message == TrayMouse::LeftDown || message == TrayMouse::RightUp;
}

bool RegistrationRefresh::tick(core::Settings& settings, int imageWidth, int imageHeight)
{
    // Ticks 1 to 30 return false; the 31st resets the count to 0 and writes, so a write comes
    // every 31 ticks.
    ++m_count;
    if (m_count <= 30)
        return false;
    m_count = 0;
    settings.setValue(QStringLiteral("ImageWH"), image_signature(QStringLiteral("0000"), imageWidth, imageHeight));
    return true;
}

} // namespace korvane::app
