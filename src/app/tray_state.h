#pragma once

#include <QString>

namespace korvane::core {
class Settings;
}

namespace korvane::app {

// The three pictures of the notification icon.
enum class TrayPicture {
    ImageR, // red: starting, off line, no public address, registration out of date
    ImageJ, // yellow: the server runs, the webcam is off
    ImageV, // green: on line, public address known, webcam delivering images
};

inline constexpr auto kTipWait = "Please wait";
inline constexpr auto kTipDisconnected = "You are disconnect";
inline constexpr auto kTipConfiguration = "Configuration. Please wait update";
inline constexpr auto kTipAllActive = "Ok, all is actived !";
inline constexpr auto kTipUnknownProblem = "A unknow problem was notified";
inline constexpr auto kTipWebcamOff = "Your webcam is turn off but your web server is active";

// What one tick of the status check (`Timer1`) shows.
struct TrayStatus {
    TrayPicture picture = TrayPicture::ImageR;
    QString tip;
    // The registration signature or the address differs from what was last
    // registered (shown for a moment before the final state of the tick).
    bool outOfDate = false;
    // The registration refresh (`Timer2`) is to run from now on.
    bool startTimer2 = false;
};

// The inputs of the status check.
struct TrayInputs {
    bool connected = false;
    QString login;     // setting "login"
    QString storedIP;  // setting "IP"
    QString storedWH;  // setting "ImageWH"
    QString currentIP; // `CurrentIP`
    int imageWidth = 0;
    int imageHeight = 0;
};

TrayStatus status_check(const TrayInputs& in);

// The registration signature: login ":" width ":" height.
QString image_signature(const QString& login, int width, int height);

// The tip as the notification area holds it: at most 63 characters, the
// field of 64 keeping its terminating zero.
QString tray_tip(const QString& text);

// The mouse messages of the icon that matter.
enum class TrayMouse { LeftDown, LeftUp, RightDown, RightUp, Other };

// A left press or a right release opens the help panel, unless a directory
// window is downloading its list.
bool opens_help(TrayMouse message, bool directoryBusy);

// The registration refresh: counts its ticks; at the 31st it stamps the
// setting "ImageWH" with the login "0000", so that the next status check
// finds the registration out of date and it is sent again.
class RegistrationRefresh {
public:
    // One tick of `Timer2`; returns true when it wrote the setting.
    bool tick(core::Settings& settings, int imageWidth, int imageHeight);
    int TrayTickCount() const { return m_count; }

private:
    int m_count = 0;
};

} // namespace korvane::app
