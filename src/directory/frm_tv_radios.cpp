/*
 * Lists the directory service's radio and TV stations and plays the chosen one in the window's own
 * player. After construction, Form_Load disables the controls, shows the window and starts the
 * list download. When the list arrives, onListAnswer parses it, enables the controls and fills the
 * list through Option1_Click. Play hands the chosen entry to play, which fetches an .asx playlist
 * first when the address ends so; startPlayer then gives the stream to the QMediaPlayer, whose
 * signals keep the status bar and the player's label current. The settings remember the option,
 * the last station of each option and which panels are shown.
 */
#include "directory/frm_tv_radios.h"

#include "core/settings.h"
#include "directory/window_placement.h"

#include <QAction>
#include <QAudioOutput>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace korvane::directory {

namespace {
// Shown when the parsed answer is not loaded, which includes the empty text the download gives
// after its last attempt.
const QString kLoadImpossible = QStringLiteral("Internet radios-TV load impossible");
// Each list item keeps its whole entry under this role while the column shows only station_name of
// it; Play reads the entry back as the key.
constexpr int kKeyRole = Qt::UserRole;
constexpr int kPictureWidth = 220;

// Minutes are not folded into hours: 3725000 ms gives s = 3725, so "62:05".
QString clock_text(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The player's errors in words, for when the backend gives no text.
QString error_words(QMediaPlayer::Error error)
{
    switch (error) {
    case QMediaPlayer::ResourceError:
        return QStringLiteral("the stream could not be opened");
    case QMediaPlayer::FormatError:
        return QStringLiteral("the stream's format cannot be played");
    case QMediaPlayer::NetworkError:
        return QStringLiteral("the network failed");
    case QMediaPlayer::AccessDeniedError:
        return QStringLiteral("access to the stream was refused");
    default:
        return QStringLiteral("the stream cannot be played");
    }
}
} // namespace

// The audio output and the signal links are set up after buildUi because they need m_video and
// m_volume, which buildUi creates.
FrmTVRadios::FrmTVRadios(core::Settings& settings, publish::Hosts hosts, QWidget* parent)
    : QMainWindow(parent),
      m_settings(settings),
      m_hosts(std::move(hosts))
{
    setObjectName(QStringLiteral("FrmTVRadios"));
    setWindowTitle(QStringLiteral("qelta Radios-TV"));
    StayOnTop(this);
    buildUi();

    m_audio = new QAudioOutput(this);
    m_player.setAudioOutput(m_audio);
    m_player.setVideoOutput(m_video);
    // The slider's 0..100 becomes 0.0..1.0 volume, so its default of 80 starts playback at 0.8.
    m_audio->setVolume(float(m_volume->value()) / 100.0f);
    connect(m_volume, &QSlider::valueChanged, this, [this](int v) { m_audio->setVolume(float(v) / 100.0f); });
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &FrmTVRadios::onPlaybackState);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &FrmTVRadios::onMediaStatus);
    connect(&m_player, &QMediaPlayer::errorOccurred, this, &FrmTVRadios::onPlayerError);
    // Each position change refreshes the clock in the player's label.
    connect(&m_player, &QMediaPlayer::positionChanged, this, &FrmTVRadios::updatePlayerStatus);

    // unloadHelpPanel is tested at each attempt, not here, so it may be assigned after the window
    // is built.
    FollowDownload(
        m_download, this,
        [this] {
            if (unloadHelpPanel)
                unloadHelpPanel();
        },
        QStringLiteral("Loading the list of radios and TV..."), [this](const QString& text) { setStatus(text); });
    // finished brings the first non-empty answer or an empty text after the last attempt; a
    // cancelled download emits nothing.
    connect(&m_download, &ListDownload::finished, this, &FrmTVRadios::onListAnswer);
}

// The download is cancelled and the player stopped before the members are destroyed.
FrmTVRadios::~FrmTVRadios()
{
    m_download.cancel();
    m_player.stop();
}

// The buttons get the odd indices 1, 3, 5, 7 and 9, the same ones that button() and
// Toolbar1_ButtonClick use.
void FrmTVRadios::buildUi()
{
    m_toolbar = AddToolbar(this, QStringLiteral("Player"));
    auto add = [this](QStyle::StandardPixmap icon, const QString& text, int index) {
        return AddButton(m_toolbar, icon, text, [this, index] { Toolbar1_ButtonClick(index); });
    };
    m_play = add(QStyle::SP_MediaPlay, QStringLiteral("Play"), 1);
    m_toolbar->addSeparator();
    m_stop = add(QStyle::SP_MediaStop, QStringLiteral("Stop"), 3);
    m_toolbar->addSeparator();
    m_max = add(QStyle::SP_TitleBarMaxButton, QStringLiteral("Max"), 5);
    m_toolbar->addSeparator();
    m_status = add(QStyle::SP_MessageBoxInformation, QStringLiteral("Status"), 7);
    m_toolbar->addSeparator();
    m_volumeButton = add(QStyle::SP_MediaVolume, QStringLiteral("Volume"), 9);

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(4, 4, 4, 4);

    m_picture = new QWidget(central);
    m_picture->setObjectName(QStringLiteral("Picture1"));
    m_picture->setFixedWidth(kPictureWidth);
    auto* panel = new QVBoxLayout(m_picture);
    panel->setContentsMargins(0, 0, 0, 0);
    auto* options = new QHBoxLayout;
    m_optionRadio = new QRadioButton(QStringLiteral("Radios"), m_picture);
    m_optionRadio->setObjectName(QStringLiteral("Option1_0"));
    m_optionTv = new QRadioButton(QStringLiteral("TV"), m_picture);
    m_optionTv->setObjectName(QStringLiteral("Option1_1"));
    connect(m_optionRadio, &QRadioButton::clicked, this, [this] { Option1_Click(0); });
    connect(m_optionTv, &QRadioButton::clicked, this, [this] { Option1_Click(1); });
    options->addWidget(m_optionRadio);
    options->addWidget(m_optionTv);
    options->addStretch(1);
    panel->addLayout(options);
    m_list = new QTreeWidget(m_picture);
    m_list->setObjectName(QStringLiteral("ListView1"));
    m_list->setHeaderLabels({QStringLiteral("Channels")});
    m_list->setRootIsDecorated(false);
    m_list->header()->setStretchLastSection(true);
    // A single click only names the station in the status bar; nothing plays.
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { setStatus(item->text(0)); });
    // A double click plays the station, as users of any player expect.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { Toolbar1_ButtonClick(1); });
    panel->addWidget(m_list, 1);
    row->addWidget(m_picture);

    m_playerPanel = new QWidget(central);
    m_playerPanel->setObjectName(QStringLiteral("MediaPlayer1"));
    auto* playerColumn = new QVBoxLayout(m_playerPanel);
    playerColumn->setContentsMargins(0, 0, 0, 0);
    m_video = new QVideoWidget(m_playerPanel);
    m_video->setMinimumSize(320, 200);
    // The video area is filled black while nothing is drawn in it.
    QPalette dark = m_video->palette();
    dark.setColor(QPalette::Window, Qt::black);
    m_video->setPalette(dark);
    m_video->setAutoFillBackground(true);
    playerColumn->addWidget(m_video, 1);
    m_playerStatus = new QLabel(QStringLiteral("Stopped"), m_playerPanel);
    m_playerStatus->setObjectName(QStringLiteral("PlayerStatus"));
    m_playerStatus->setFrameShape(QFrame::StyledPanel);
    playerColumn->addWidget(m_playerStatus);
    m_volumeControls = new QWidget(m_playerPanel);
    m_volumeControls->setObjectName(QStringLiteral("VolumeControls"));
    auto* volumeRow = new QHBoxLayout(m_volumeControls);
    volumeRow->setContentsMargins(0, 0, 0, 0);
    volumeRow->addWidget(new QLabel(QStringLiteral("Volume"), m_volumeControls));
    m_volume = new QSlider(Qt::Horizontal, m_volumeControls);
    m_volume->setRange(0, 100);
    m_volume->setValue(80);
    volumeRow->addWidget(m_volume, 1);
    playerColumn->addWidget(m_volumeControls);
    row->addWidget(m_playerPanel, 1);

    setCentralWidget(central);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    // The starting size; Initialize later places the window by its frame size.
    resize(680, 380);
}

// Gives the action for the same indices as the toolbar; any other index gives nullptr.
QAction* FrmTVRadios::button(int index) const
{
    switch (index) {
    case 1:
        return m_play;
    case 3:
        return m_stop;
    case 5:
        return m_max;
    case 7:
        return m_status;
    case 9:
        return m_volumeButton;
    default:
        return nullptr;
    }
}

QString FrmTVRadios::statusText() const
{
    return statusBar()->currentMessage();
}

void FrmTVRadios::setStatus(const QString& text)
{
    statusBar()->showMessage(text);
}

// isHidden tells the panel's own state even while the window itself is not visible.
bool FrmTVRadios::listShown() const
{
    return !m_picture->isHidden();
}

// The controls stay disabled until a list has arrived, so Play cannot act on an empty list.
void FrmTVRadios::Form_Load()
{
    m_optionRadio->setEnabled(false);
    m_optionTv->setEnabled(false);
    m_toolbar->setEnabled(false);
    // The window shows at once, so that closing it can end a long download.
    Initialize(this);
    setStatus(QStringLiteral("Loading the list of radios and TV..."));
    m_download.start(publish::base_url(m_hosts.directory) + QLatin1String(kStationListPath));
}

// When the parse reports the list as not loaded, the controls stay disabled and loaded(false) is
// emitted.
void FrmTVRadios::onListAnswer(const QString& answer)
{
    m_lists = parse_station_lists(answer);
    if (!m_lists.loaded) {
        setStatus(kLoadImpossible);
        emit loaded(false);
        return;
    }
    m_optionRadio->setEnabled(true);
    m_optionTv->setEnabled(true);
    m_toolbar->setEnabled(true);
    // A stored option1 of 1 selects TV; any other value, or none at all, selects radios.
    Option1_Click(m_settings.intValue(QStringLiteral("option1"), 0) == 1 ? 1 : 0);
    // The list is hidden only while it shows, because button 5 toggles the list rather than
    // setting it.
    if (counts_as_false(m_settings.value(QStringLiteral("Show radios-TV"))) && listShown())
        Toolbar1_ButtonClick(5);
    emit loaded(true);
}

// Any index but 1 counts as 0. Refills the list from the matching station list, selects the
// remembered station (or the first), and saves the option.
void FrmTVRadios::Option1_Click(int index)
{
    index = index == 1 ? 1 : 0;
    Option1(index)->setChecked(true);
    m_list->clear();
    const QStringList& entries = index == 1 ? m_lists.tv : m_lists.radios;
    const QString remembered = m_settings.value(index == 1 ? QStringLiteral("TV") : QStringLiteral("radio"));
    int position = 0;
    for (int i = 0; i < entries.size(); ++i) {
        auto* item = new QTreeWidgetItem(m_list, {station_name(entries.at(i))});
        item->setData(0, kKeyRole, entries.at(i));
        item->setToolTip(0, entries.at(i));
        // When no entry matches, position stays 0; when several do, the last one wins. An empty
        // list leaves nothing selected.
        if (!remembered.isEmpty() && entries.at(i) == remembered)
            position = i;
    }
    if (QTreeWidgetItem* item = m_list->topLevelItem(position)) {
        m_list->setCurrentItem(item);
        m_list->scrollToItem(item);
        setStatus(QLatin1Char(' ') + item->text(0));
    }
    // Saved as "0" or "1", which onListAnswer reads back through intValue.
    m_settings.setValue(QStringLiteral("option1"), QString::number(index));
}

void FrmTVRadios::Toolbar1_ButtonClick(int index)
{
    switch (index) {
    case 1: {
        // Stopping and bumping m_playRequest first means an .asx answer from an earlier Play is
        // dropped.
        m_player.stop();
        ++m_playRequest;
        QTreeWidgetItem* item = m_list->currentItem();
        // With no selection the first station plays; with an empty list nothing does, and the
        // player stays stopped.
        if (!item)
            item = m_list->topLevelItem(0);
        if (!item)
            return;
        const QString key = item->data(0, kKeyRole).toString();
        // The key is saved under "radio" or "TV" so that Option1_Click can select it again.
        if (m_optionRadio->isChecked())
            m_settings.setValue(QStringLiteral("radio"), key);
        else if (m_optionTv->isChecked())
            m_settings.setValue(QStringLiteral("TV"), key);
        play(key, item->text(0));
        break;
    }
    case 3:
        // Bumping the counter also discards a playlist that is still loading.
        ++m_playRequest;
        m_player.stop();
        setStatus(QStringLiteral("Stopped"));
        break;
    case 5:
        setListShown(!listShown());
        break;
    case 7: {
        // shown is the new state: a hidden label becomes visible; the result is saved as
        // "display".
        const bool shown = m_playerStatus->isHidden();
        m_playerStatus->setVisible(shown);
        m_settings.setBool(QStringLiteral("display"), shown);
        break;
    }
    case 9: {
        const bool shown = m_volumeControls->isHidden();
        m_volumeControls->setVisible(shown);
        m_settings.setBool(QStringLiteral("volume"), shown);
        break;
    }
    default:
        break;
    }
}

// Also swaps the Max button's text and icon, and saves the state under "Show radios-TV".
void FrmTVRadios::setListShown(bool shown)
{
    // The player takes the whole width while the list is hidden.
    m_picture->setVisible(shown);
    m_max->setText(shown ? QStringLiteral("Max") : QStringLiteral("Min"));
    m_max->setIcon(style()->standardIcon(shown ? QStyle::SP_TitleBarMaxButton : QStyle::SP_TitleBarNormalButton));
    m_settings.setBool(QStringLiteral("Show radios-TV"), shown);
}

// A key that is not a stream address only sets the status. An address ending in .asx (any case) is
// fetched as a playlist; any other address goes straight to the player.
void FrmTVRadios::play(const QString& key, const QString& name)
{
    m_playingName = name;
    if (!is_stream_address(key)) {
        setStatus(QStringLiteral("%1: not a network address").arg(name));
        return;
    }
    if (!key.endsWith(QLatin1String(".asx"), Qt::CaseInsensitive)) {
        startPlayer(key, name);
        return;
    }
    // A station file is a playlist: the stream is its first REF.
    setStatus(QStringLiteral("Opening %1...").arg(name));
    // The counter value and a QPointer are captured because the window may be deleted, or Play,
    // Stop or close may be used, before the playlist answers.
    const quint64 request = m_playRequest;
    QPointer<FrmTVRadios> self(this);
    publish::HttpGetText(m_network, key, [self, request, key, name](std::optional<QString> text) {
        // Any later Play, Stop or close has bumped m_playRequest, so an answer from then is
        // ignored.
        if (!self || self->m_playRequest != request)
            return;
        if (!text) {
            self->setStatus(QStringLiteral("%1: the station file could not be loaded").arg(name));
            return;
        }
        const std::optional<QString> stream = asx_first_ref(*text, key);
        if (!stream) {
            self->setStatus(QStringLiteral("%1: the station file names no stream").arg(name));
            return;
        }
        self->startPlayer(*stream, name);
    });
}

// m_errorShown is cleared so that each new source can report its own first error; playing()
// returns m_source.
void FrmTVRadios::startPlayer(const QString& url, const QString& name)
{
    m_source = url;
    m_playingName = name;
    m_errorShown = false;
    setStatus(QStringLiteral("Opening %1...").arg(name));
    m_player.setSource(QUrl(url, QUrl::TolerantMode));
    m_player.play();
}

void FrmTVRadios::onPlaybackState(QMediaPlayer::PlaybackState state)
{
    // With an error pending, the error message is kept rather than overwritten by "Playing".
    if (state == QMediaPlayer::PlayingState && m_player.error() == QMediaPlayer::NoError)
        setStatus(QStringLiteral("Playing %1").arg(m_playingName));
    updatePlayerStatus();
}

void FrmTVRadios::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    // Once the player has an error, its message stays in the status bar.
    if (m_player.error() != QMediaPlayer::NoError)
        return;
    switch (status) {
    case QMediaPlayer::StalledMedia:
        setStatus(QStringLiteral("Waiting for %1...").arg(m_playingName));
        break;
    case QMediaPlayer::BufferedMedia:
        if (m_player.playbackState() == QMediaPlayer::PlayingState)
            setStatus(QStringLiteral("Playing %1").arg(m_playingName));
        break;
    case QMediaPlayer::EndOfMedia:
        setStatus(QStringLiteral("%1 has ended").arg(m_playingName));
        break;
    default:
        break;
    }
    updatePlayerStatus();
}

void FrmTVRadios::onPlayerError(QMediaPlayer::Error error, const QString& text)
{
    // The backend follows its first error with consequences of it ("Internal
    // data stream error"); the first one says what went wrong.
    if (error == QMediaPlayer::NoError || m_errorShown)
        return;
    m_errorShown = true;
    // A blank backend text falls back to error_words: a NetworkError with "" gives "Name cannot be
    // played: the network failed".
    const QString words = text.trimmed().isEmpty() ? error_words(error) : text.trimmed();
    setStatus(QStringLiteral("%1 cannot be played: %2").arg(m_playingName, words));
    updatePlayerStatus();
}

// Writes e.g. "Playing  Name  1:05" to the player's label; stopped shows only "Stopped".
void FrmTVRadios::updatePlayerStatus()
{
    QString state;
    switch (m_player.playbackState()) {
    case QMediaPlayer::PlayingState:
        state = QStringLiteral("Playing");
        break;
    case QMediaPlayer::PausedState:
        state = QStringLiteral("Paused");
        break;
    default:
        state = QStringLiteral("Stopped");
        break;
    }
    QString text = state;
    if (m_player.playbackState() != QMediaPlayer::StoppedState)
        text += QStringLiteral("  %1  %2").arg(m_playingName, clock_text(m_player.position()));
    m_playerStatus->setText(text);
}

// Stops the download, invalidates any pending playlist and stops the player before the base class
// closes the window.
void FrmTVRadios::closeEvent(QCloseEvent* event)
{
    m_download.cancel();
    ++m_playRequest;
    m_player.stop();
    QMainWindow::closeEvent(event);
}

// The static QPointer becomes null once the window is deleted on close, so the next call builds a
// new one. When a window is already open, the settings and hosts given here are ignored.
FrmTVRadios* open_tv_radios(core::Settings& settings, const publish::Hosts& hosts)
{
    static QPointer<FrmTVRadios> open;
    if (open) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    open = new FrmTVRadios(settings, hosts);
    open->setAttribute(Qt::WA_DeleteOnClose);
    // Form_Load runs after WA_DeleteOnClose is set, so closing the window during the download also
    // deletes it.
    open->Form_Load();
    return open;
}

} // namespace korvane::directory
