#pragma once

#include "directory/directory_records.h"
#include "directory/list_download.h"
#include "publish/hosts.h"

#include <QMainWindow>
#include <QMediaPlayer>
#include <QNetworkAccessManager>

class QAction;
class QAudioOutput;
class QLabel;
class QRadioButton;
class QSlider;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QVideoWidget;

namespace korvane::core {
class Settings;
}

namespace korvane::directory {

// The window "Radios - TV": the stations the directory service lists, radios
// or TV as the option buttons choose, played in the window's own player.
// Child widgets carry the form's control names as object names.
class FrmTVRadios : public QMainWindow {
    Q_OBJECT
public:
    FrmTVRadios(core::Settings& settings, publish::Hosts hosts, QWidget* parent = nullptr);
    ~FrmTVRadios() override;

    // Shows the window and downloads the list (up to 50 attempts); closing
    // the window cancels the download.
    void Form_Load();

    // Runs before each download attempt (the help panel is put away then).
    std::function<void()> unloadHelpPanel;

    // Toolbar buttons by their index: 1 "Play", 3 "Stop", 5 "Max"/"Min",
    // 7 "Status", 9 "Volume".
    void Toolbar1_ButtonClick(int index);
    void Option1_Click(int index);

    QTreeWidget* ListView1() const { return m_list; }
    QRadioButton* Option1(int index) const { return index == 1 ? m_optionTv : m_optionRadio; }
    QAction* button(int index) const;
    QMediaPlayer& MediaPlayer1() { return m_player; }
    QString statusText() const;
    ListDownload& download() { return m_download; }
    const StationLists& lists() const { return m_lists; }
    bool listShown() const;
    // The address the player was last given (the stream an ASX names).
    QString playing() const { return m_source; }

signals:
    // The download ended and the list (if any) is in place.
    void loaded(bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void onListAnswer(const QString& answer);
    void setStatus(const QString& text);
    void play(const QString& key, const QString& name);
    void startPlayer(const QString& url, const QString& name);
    void onPlaybackState(QMediaPlayer::PlaybackState state);
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onPlayerError(QMediaPlayer::Error error, const QString& text);
    void updatePlayerStatus();
    void setListShown(bool shown);

    core::Settings& m_settings;
    publish::Hosts m_hosts;
    ListDownload m_download;
    QNetworkAccessManager m_network;
    StationLists m_lists;
    QMediaPlayer m_player;
    QAudioOutput* m_audio = nullptr;
    QString m_source;
    QString m_playingName;
    bool m_errorShown = false;
    // Playlist answers of an earlier "Play" are told apart by this.
    quint64 m_playRequest = 0;

    QWidget* m_picture = nullptr; // `Picture1`, the panel that holds the list
    QRadioButton* m_optionRadio = nullptr;
    QRadioButton* m_optionTv = nullptr;
    QTreeWidget* m_list = nullptr;
    QWidget* m_playerPanel = nullptr; // `MediaPlayer1` as the window shows it
    QVideoWidget* m_video = nullptr;
    QLabel* m_playerStatus = nullptr; // the player's status display
    QWidget* m_volumeControls = nullptr;
    QSlider* m_volume = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_play = nullptr;
    QAction* m_stop = nullptr;
    QAction* m_max = nullptr;
    QAction* m_status = nullptr;
    QAction* m_volumeButton = nullptr;
};

// Opens the window (one at a time: an open one is brought to the front).
FrmTVRadios* open_tv_radios(core::Settings& settings, const publish::Hosts& hosts);

} // namespace korvane::directory
