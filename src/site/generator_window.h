#pragma once

#include "site/site_generator.h"

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvane::core {
class Settings;
}

namespace korvane::site {

class Rediger;
class SiteBuildJob;

// `Generer_siteweb` ("generate the web site"): the site generator window.
// Its tree shows the menu folders of the site, filled as they are opened;
// selecting one shows the page's options, HTML code, advertisement and rich
// text for editing; its toolbars switch the server between the site and
// folder listings, build the whole site and choose the editor shown.
class Generer_siteweb : public QMainWindow
{
    Q_OBJECT
public:
    Generer_siteweb(const QString& home, core::Settings& settings, QWidget* parent = nullptr);
    ~Generer_siteweb() override;

    // Opens an address or a folder with the desktop (the "Build Menu"
    // command and the status bar's credit); tests replace it.
    std::function<void(const QString&)> openAddress;

    // `SelectedFolder`: the page shown for editing, "" before the first
    // selection. Folder paths end with '/'.
    const QString& selectedFolder() const { return SelectedFolder; }
    QString rootFolder() const { return m_root; }
    // `Generating`: a whole-site build is running.
    bool generating() const { return Generating; }

    // `statustext`: the second panel of the status bar shows text and " ->".
    void statustext(const QString& text);
    // Starts the whole-site build ("Compile"); false while one runs.
    bool compile();

    Rediger* editor() const { return Rediger1; }
    QTreeWidget* tree() const { return tvwDirectory; }
    QTreeWidget* log() const { return ListView1; }

signals:
    void pageSelected(const QString& folder);
    void buildFinished(const korvane::site::BuildReport& report);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void Initialisation();
    void reloadTree();
    QTreeWidgetItem* addFolderItem(QTreeWidgetItem* parent, const QString& key, const QString& text);
    void fillNode(QTreeWidgetItem* item);
    QTreeWidgetItem* revealFolder(const QString& key);
    void currentNodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void selectPage(const QString& folder, const QString& text);
    bool confirmLeavePage();
    void fillOptions(const QString& folder);
    void optionClicked();
    void showEditor(int which);
    void savePageText();
    void settingsChanged();
    void syncLog();
    void addLogRow(const QString& entry);
    void buildProgress(const QString& key, const QString& text, int done);
    void buildDone(const BuildReport& report);
    void message(const QString& text);

    QString m_home;
    QString m_root;
    core::Settings& m_settings;

    QString SelectedFolder;
    QString CurrentPageFolder;
    bool Generating = false;
    bool LoadingOptions = false;
    bool m_switching = false;
    // "Compile" is offered until "Directories" is chosen, and again after
    // "Site Web".
    bool m_compileAllowed = true;

    QTreeWidget* tvwDirectory = nullptr;
    std::array<QCheckBox*, 3> Check1{};
    QToolBar* Toolbar1 = nullptr;
    QToolBar* Toolbar2 = nullptr;
    QAction* m_siteWeb = nullptr;
    QAction* m_directories = nullptr;
    QAction* m_compile = nullptr;
    QAction* m_buildMenu = nullptr;
    QAction* m_htmlCode = nullptr;
    QAction* m_rtfText = nullptr;
    QAction* m_htmlAds = nullptr;
    QAction* m_save = nullptr;
    QPlainTextEdit* Text_HTML = nullptr;
    QPlainTextEdit* Text_Ads = nullptr;
    Rediger* Rediger1 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_title = nullptr;
    QLabel* m_panel1 = nullptr;
    QLabel* m_panel2 = nullptr;
    QProgressBar* m_progress = nullptr;
    SiteBuildJob* m_job = nullptr;
    QTimer m_logTimer;
    QString m_logSeen;
};

} // namespace korvane::site
