/*
 * The site generator's main window. On the left are a folder tree of the site root, the page
 * option boxes and the site's e-mail and title; on the right are the three page editors and the
 * build log. Choosing a tree node loads that folder's RTF text, HTML and ads through select_page.
 * compile() starts a SiteBuildJob whose signals drive the progress bar, the log and buildDone. A
 * one-second timer mirrors the shared core::state().GenerationLog into ListView1. The flags
 * Generating, m_switching and LoadingOptions keep handlers from acting while the window itself
 * changes the widgets.
 */
#include "site/generator_window.h"

#include "site/page_editing.h"
#include "site/page_parts.h"
#include "site/rediger.h"
#include "site/site_build_job.h"
#include "site/site_files.h"
#include "site/site_page.h"

#include "core/home.h"
#include "core/program_state.h"
#include "core/settings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane::site {

namespace {

// Each tree item keeps its folder key under this role. Placeholder children carry no key, so an
// empty key marks a placeholder everywhere below.
constexpr int kKeyRole = Qt::UserRole;
const QString kRootText = QStringLiteral("Your web site");

enum Editor { HtmlCode = 0, RtfText = 1, HtmlAds = 2 };

// Keys are cleaned paths ending in "/". A child key is then just key + name + "/", and prefix
// tests cannot confuse "/s/a/" with "/s/ab/".
QString folder_key(const QString& path)
{
    QString key = QDir::cleanPath(path);
    if (!key.endsWith(u'/'))
        key += u'/';
    return key;
}

// hasEntries counts hidden entries too; it decides whether the folder's tree item gets a
// placeholder and so an expand arrow.
struct SubFolder {
    QString name;
    bool hasEntries = false;
};

// The sub-folders of a page folder in the order the generator walks them
// (names without regard to case first). A linked folder that leads out of the
// site is not part of it.
QList<SubFolder> sub_folders(const QString& key, const QString& rootCanonical)
{
    // Only linked folders are checked. Their canonical target must be the root or lie under it,
    // and appending "/" to both sides keeps "/site2" from passing as inside "/site". A broken link
    // has an empty canonical path and is skipped.
    QList<SubFolder> folders;
    QDirIterator it(key, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (target.isEmpty() || !(target + u'/').startsWith(rootCanonical + u'/'))
                continue;
        }
        const bool entries = !QDir(info.filePath()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        folders.append({info.fileName(), entries});
    }
    // The sort ignores case first and breaks ties case-sensitively, so "apple", "banana" and
    // "Banana" come out as apple, Banana, banana.
    std::sort(folders.begin(), folders.end(), [](const SubFolder& a, const SubFolder& b) {
        const int ci = a.name.compare(b.name, Qt::CaseInsensitive);
        return ci != 0 ? ci < 0 : a.name < b.name;
    });
    return folders;
}

// A status bar panel that answers a click.
class PanelLabel : public QLabel
{
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    // As with a button, the click counts only when the left button is released inside the label.
    // The base handler still runs in every case.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && onClick && rect().contains(e->position().toPoint()))
            onClick();
        QLabel::mouseReleaseEvent(e);
    }
};

} // namespace

// buildUi must come first, because syncLog fills ListView1 and Initialisation's compile uses
// m_compile and m_progress.
Generer_siteweb::Generer_siteweb(const QString& home, core::Settings& settings, QWidget* parent)
    : QMainWindow(parent)
    , m_home(home)
    , m_root(folder_key(core::site_root(home)))
    , m_settings(settings)
{
    setObjectName(QStringLiteral("Generer_siteweb"));
    setWindowTitle(QStringLiteral("Korvane - Make your website"));
    // An address containing "://" is opened as a URL; anything else is opened as a local file
    // path.
    openAddress = [](const QString& address) {
        const QUrl url = address.contains(QLatin1String("://")) ? QUrl(address) : QUrl::fromLocalFile(address);
        QDesktopServices::openUrl(url);
    };
    buildUi();

    // Window load: the log as it stands, then the start of the site.
    syncLog();
    connect(&m_logTimer, &QTimer::timeout, this, &Generer_siteweb::syncLog);
    m_logTimer.start(1000);

    Initialisation();

    // setChecked does not emit triggered, so loading the mode here does not write "TypeSite" back.
    const bool typeSite = m_settings.boolValue(QStringLiteral("TypeSite"), false);
    m_siteWeb->setChecked(typeSite);
    m_directories->setChecked(!typeSite);
    m_rtfText->setChecked(true);
    showEditor(RtfText);
    m_email->setText(m_settings.value(QStringLiteral("Email"), QLatin1String(kDefaultEmail)));
    m_title->setText(m_settings.value(QStringLiteral("Title"), QLatin1String(kDefaultTitle)));
}

Generer_siteweb::~Generer_siteweb() = default;

void Generer_siteweb::buildUi()
{
    resize(980, 680);

    // Toolbar1: what the server shows, the whole-site build, the folders.
    Toolbar1 = addToolBar(QStringLiteral("Site"));
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* mode = new QActionGroup(this);
    m_siteWeb = Toolbar1->addAction(QStringLiteral("Site Web"));
    m_siteWeb->setObjectName(QStringLiteral("Site Web"));
    m_siteWeb->setToolTip(QStringLiteral("The web server shows your generated web site"));
    m_directories = Toolbar1->addAction(QStringLiteral("Directories"));
    m_directories->setObjectName(QStringLiteral("Directories"));
    m_directories->setToolTip(QStringLiteral("The web server shows your folders as lists of files"));
    for (QAction* a : {m_siteWeb, m_directories}) {
        a->setCheckable(true);
        mode->addAction(a);
    }
    m_compile = Toolbar1->addAction(QStringLiteral("Compile"));
    m_compile->setObjectName(QStringLiteral("Compile"));
    m_compile->setToolTip(QStringLiteral("Builds the whole site: picture catalogs and missing page files"));
    Toolbar1->addSeparator();
    m_buildMenu = Toolbar1->addAction(QStringLiteral("Build Menu"));
    m_buildMenu->setObjectName(QStringLiteral("Build Menu"));
    m_buildMenu->setToolTip(QStringLiteral("Opens the site folder: each folder you add is a menu entry"));
    // Site Web allows Compile again, but the button stays disabled while a build runs. buildDone
    // later re-enables it from m_compileAllowed.
    connect(m_siteWeb, &QAction::triggered, this, [this] {
        if (!m_settings.setBool(QStringLiteral("TypeSite"), true))
            message(QStringLiteral("The setting could not be saved"));
        m_compileAllowed = true;
        m_compile->setEnabled(!Generating);
    });
    connect(m_directories, &QAction::triggered, this, [this] {
        if (!m_settings.setBool(QStringLiteral("TypeSite"), false))
            message(QStringLiteral("The setting could not be saved"));
        m_compileAllowed = false;
        m_compile->setEnabled(false);
    });
    connect(m_compile, &QAction::triggered, this, [this] { compile(); });
    connect(m_buildMenu, &QAction::triggered, this, [this] {
        if (openAddress)
            openAddress(QDir::cleanPath(m_root));
    });

    // Toolbar2: which editor is shown, and SAVE for the two text boxes.
    addToolBarBreak();
    Toolbar2 = addToolBar(QStringLiteral("Editors"));
    Toolbar2->setObjectName(QStringLiteral("Toolbar2"));
    Toolbar2->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* editors = new QActionGroup(this);
    m_htmlCode = Toolbar2->addAction(QStringLiteral("HTML Code"));
    m_rtfText = Toolbar2->addAction(QStringLiteral("RTF Text"));
    m_htmlAds = Toolbar2->addAction(QStringLiteral("HTML Ads"));
    // The Editor value for each action, in the same order as the loop's list. Each lambda captures
    // its own copy of w.
    const int which[] = {HtmlCode, RtfText, HtmlAds};
    int i = 0;
    for (QAction* a : {m_htmlCode, m_rtfText, m_htmlAds}) {
        a->setObjectName(a->text());
        a->setCheckable(true);
        editors->addAction(a);
        const int w = which[i++];
        connect(a, &QAction::triggered, this, [this, w] { showEditor(w); });
    }
    Toolbar2->addSeparator();
    m_save = Toolbar2->addAction(QStringLiteral("SAVE"));
    m_save->setObjectName(QStringLiteral("SAVE"));
    m_save->setToolTip(QStringLiteral("Saves the HTML code or the advertisement of the page"));
    connect(m_save, &QAction::triggered, this, &Generer_siteweb::savePageText);

    // Left: the tree, the page options and the settings panel.
    tvwDirectory = new QTreeWidget;
    tvwDirectory->setObjectName(QStringLiteral("tvwDirectory"));
    tvwDirectory->setHeaderHidden(true);
    tvwDirectory->setColumnCount(1);
    connect(tvwDirectory, &QTreeWidget::itemExpanded, this, &Generer_siteweb::fillNode);
    connect(tvwDirectory, &QTreeWidget::currentItemChanged, this, &Generer_siteweb::currentNodeChanged);

    auto* options = new QGroupBox(QStringLiteral("Page options"));
    auto* optionsLayout = new QVBoxLayout(options);
    const char* captions[] = {"HTML CODE", "RTF TEXT", "IMAGES"};
    const char* tips[] = {
        "In mode \"Site Web\", if checked, the HTML code of the current directory page will be shown.",
        "In mode \"Site Web\", if checked, the Word text of the current directory page will be shown.",
        "In mode \"Site Web\", if checked, the images of the current directory page will be shown.",
    };
    // The handler is connected to clicked, which only user clicks emit, so fillOptions' setChecked
    // calls do not start a write.
    for (int k = 0; k < 3; ++k) {
        Check1[k] = new QCheckBox(QLatin1String(captions[k]));
        Check1[k]->setObjectName(QStringLiteral("Check1_%1").arg(k));
        Check1[k]->setToolTip(QLatin1String(tips[k]));
        connect(Check1[k], &QCheckBox::clicked, this, &Generer_siteweb::optionClicked);
        optionsLayout->addWidget(Check1[k]);
    }

    // SmartUI1: field 1 the webmaster's address, field 2 the site title.
    auto* panel = new QGroupBox(QStringLiteral("Your website"));
    panel->setObjectName(QStringLiteral("SmartUI1"));
    auto* panelLayout = new QVBoxLayout(panel);
    m_email = new QLineEdit;
    m_email->setObjectName(QStringLiteral("Email"));
    m_email->setPlaceholderText(QStringLiteral("Webmaster e-mail"));
    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("Title"));
    m_title->setPlaceholderText(QStringLiteral("Site title"));
    panelLayout->addWidget(new QLabel(QStringLiteral("E-mail")));
    panelLayout->addWidget(m_email);
    panelLayout->addWidget(new QLabel(QStringLiteral("Title")));
    panelLayout->addWidget(m_title);
    // textEdited fires only on typing, so the constructor's setText calls do not save the
    // settings. Each keystroke saves both fields.
    connect(m_email, &QLineEdit::textEdited, this, &Generer_siteweb::settingsChanged);
    connect(m_title, &QLineEdit::textEdited, this, &Generer_siteweb::settingsChanged);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(tvwDirectory, 1);
    leftLayout->addWidget(options);
    leftLayout->addWidget(panel);

    // Right: the editors, one shown at a time, and the generation log.
    Rediger1 = new Rediger;
    // The callback reads SelectedFolder at the moment the editor asks, so it always follows the
    // page shown now.
    Rediger1->selectedFolder = [this] { return SelectedFolder; };
    connect(Rediger1, &Rediger::statusMessage, this, &Generer_siteweb::message);
    Text_HTML = new QPlainTextEdit;
    Text_HTML->setObjectName(QStringLiteral("Text_HTML"));
    Text_Ads = new QPlainTextEdit;
    Text_Ads->setObjectName(QStringLiteral("Text_Ads"));
    ListView1 = new QTreeWidget;
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels({QStringLiteral("Date Time"), QStringLiteral("Page")});
    ListView1->header()->resizeSection(0, 170);
    ListView1->setUniformRowHeights(true);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(Rediger1, 3);
    rightLayout->addWidget(Text_HTML, 3);
    rightLayout->addWidget(Text_Ads, 3);
    rightLayout->addWidget(ListView1, 2);

    auto* split = new QSplitter;
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setSizes({260, 720});
    setCentralWidget(split);

    // The status bar: messages, the build's progress, the page shown.
    m_panel1 = new QLabel;
    m_panel1->setObjectName(QStringLiteral("panel1"));
    auto* panel2 = new PanelLabel;
    panel2->setObjectName(QStringLiteral("panel2"));
    panel2->setCursor(Qt::PointingHandCursor);
    panel2->setToolTip(PageContext{}.makerSite);
    panel2->onClick = [this] {
        if (openAddress)
            openAddress(PageContext{}.makerSite);
    };
    m_panel2 = panel2;
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setMaximumWidth(220);
    m_progress->setTextVisible(true);
    // The progress bar stays hidden until compile() shows it.
    m_progress->hide();
    statusBar()->addWidget(m_panel1, 1);
    statusBar()->addPermanentWidget(m_progress);
    statusBar()->addPermanentWidget(m_panel2);
}

void Generer_siteweb::message(const QString& text)
{
    m_panel1->setText(text);
}

// The page name goes in panel2 in blue, followed by " ->".
void Generer_siteweb::statustext(const QString& text)
{
    m_panel2->setText(text + QStringLiteral(" ->"));
    m_panel2->setStyleSheet(QStringLiteral("color: #0000FF;"));
}

// SelectedFolder is set to the root before reloadTree, so the root item is selected. That
// selection happens under m_switching and loads nothing, which is why selectPage is called
// explicitly afterwards.
void Generer_siteweb::Initialisation()
{
    Generating = false;
    SelectedFolder = m_root;
    // The whole site is built at the start, off the event thread; the root
    // page is ready at once meanwhile.
    compile();
    reloadTree();
    selectPage(m_root, kRootText);
}

// Returns false when a build is already running or the job refuses to start. The job is made once
// and reused, so its signals are connected only once however often Compile is pressed.
bool Generer_siteweb::compile()
{
    if (Generating)
        return false;
    if (!m_job) {
        m_job = new SiteBuildJob(m_root, this);
        connect(m_job, &SiteBuildJob::counted, this, [this](int folders) {
            m_progress->setRange(0, std::max(folders, 1));
            m_progress->setValue(0);
        });
        connect(m_job, &SiteBuildJob::folderBuilt, this, &Generer_siteweb::buildProgress);
        connect(m_job, &SiteBuildJob::finished, this, &Generer_siteweb::buildDone);
    }
    if (!m_job->start())
        return false;
    Generating = true;
    CurrentPageFolder = m_root;
    m_compile->setEnabled(false);
    // A range of 0 to 0 shows a busy bar until the counted signal sets the real range.
    // std::max(folders, 1) there keeps a site with no folders from showing the busy bar for good.
    m_progress->setRange(0, 0);
    m_progress->show();
    // The log shows the pages as they are built, whichever editor is shown.
    ListView1->show();
    message(QStringLiteral("Building the site..."));
    return true;
}

// Before the count arrives the maximum is 0 and the value is left alone; after that, done is
// clamped to the maximum.
void Generer_siteweb::buildProgress(const QString& key, const QString& text, int done)
{
    if (m_progress->maximum() > 0)
        m_progress->setValue(std::min(done, m_progress->maximum()));
    CurrentPageFolder = key;
    const QString when = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString& log = core::state().GenerationLog;
    // An entry is "time  page@@". addLogRow splits it at the two spaces, and "@@" tells syncLog
    // where the entry ends. Calling syncLog at once shows the row without waiting for the timer.
    log += when + QStringLiteral("  ") + text + QStringLiteral("@@");
    syncLog();
}

void Generer_siteweb::buildDone(const BuildReport& report)
{
    Generating = false;
    m_compile->setEnabled(m_compileAllowed);
    m_progress->hide();
    // showEditor runs again because the log's visibility depends on Generating. When the RTF
    // editor is shown, the log hides now that the build is over.
    showEditor(m_rtfText->isChecked() ? RtfText : m_htmlCode->isChecked() ? HtmlCode : HtmlAds);
    if (report.failures.isEmpty())
        message(QStringLiteral("Site built: %1 pages, %2 picture catalogs").arg(report.folders).arg(report.catalogsWritten));
    else
        message(QStringLiteral("Site built, but %1 could not be written").arg(report.failures.join(QStringLiteral(", "))));
    // The folders are read again after the build, keeping what was open and selected.
    reloadTree();
    emit buildFinished(report);
}

QTreeWidgetItem* Generer_siteweb::addFolderItem(QTreeWidgetItem* parent, const QString& key, const QString& text)
{
    // A null parent makes a top-level item.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvwDirectory);
    item->setText(0, text);
    item->setData(0, kKeyRole, key);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    return item;
}

void Generer_siteweb::reloadTree()
{
    // Keeps what was opened and selected, reading the folders again.
    QSet<QString> open;
    // Only the keys of expanded items are kept; an expanded placeholder would add just the empty
    // key.
    for (QTreeWidgetItemIterator it(tvwDirectory); *it; ++it)
        if ((*it)->isExpanded())
            open.insert((*it)->data(0, kKeyRole).toString());
    // m_switching stops clear() and the re-selection from reaching currentNodeChanged, so no page
    // is reloaded.
    m_switching = true;
    tvwDirectory->clear();
    QTreeWidgetItem* root = addFolderItem(nullptr, m_root, kRootText);
    new QTreeWidgetItem(root); // placeholder, filled when opened
    root->setExpanded(true);
    // Opening a node fills it; its new children are looked at next.
    QList<QTreeWidgetItem*> pending{root};
    // Breadth first: expanding an item fills it through fillNode, and then its new children are
    // checked against the saved keys. Folders that are gone are simply not found, and the keys are
    // compared with case.
    while (!pending.isEmpty()) {
        QTreeWidgetItem* item = pending.takeFirst();
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (open.contains(child->data(0, kKeyRole).toString())) {
                child->setExpanded(true);
                pending << child;
            }
        }
    }
    // After an expand, the placeholder has already been replaced, so the keyed children exist by
    // the time the loop looks at them.
    if (QTreeWidgetItem* selected = revealFolder(SelectedFolder))
        tvwDirectory->setCurrentItem(selected);
    m_switching = false;
}

// A node with real children, or with none at all, is left as it is, so expanding it again does not
// read the disk again.
void Generer_siteweb::fillNode(QTreeWidgetItem* item)
{
    // A node is filled once: its single placeholder child (no key) is
    // replaced by its sub-folders, each with a placeholder of its own when
    // it holds anything.
    if (item->childCount() != 1 || !item->child(0)->data(0, kKeyRole).toString().isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    delete item->takeChild(0);
    const QString key = item->data(0, kKeyRole).toString();
    // The root's canonical path is taken per fill, so sub_folders can test each linked folder
    // against it.
    const QString rootCanonical = QFileInfo(m_root).canonicalFilePath();
    for (const SubFolder& sub : sub_folders(key, rootCanonical)) {
        QTreeWidgetItem* child = addFolderItem(item, key + sub.name + u'/', sub.name);
        // An empty folder gets no placeholder and so shows no expand arrow.
        if (sub.hasEntries)
            new QTreeWidgetItem(child);
    }
    QApplication::restoreOverrideCursor();
}

// Walks down from the root, comparing keys without regard to case, and expands each ancestor on
// the way, which fills it. For key "/s/a/b/" under root "/s/": the root is a prefix, so it is
// expanded; "/s/a/" is a prefix, so it is expanded; "/s/a/b/" equals the key and is returned. The
// walk returns null for an empty key, for a key outside the root, or when no child leads further.
QTreeWidgetItem* Generer_siteweb::revealFolder(const QString& key)
{
    if (tvwDirectory->topLevelItemCount() == 0 || key.isEmpty())
        return nullptr;
    QTreeWidgetItem* item = tvwDirectory->topLevelItem(0);
    while (item) {
        const QString itemKey = item->data(0, kKeyRole).toString();
        if (itemKey.compare(key, Qt::CaseInsensitive) == 0)
            return item;
        if (!key.startsWith(itemKey, Qt::CaseInsensitive))
            return nullptr;
        item->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i) {
            const QString childKey = item->child(i)->data(0, kKeyRole).toString();
            if (!childKey.isEmpty() && key.startsWith(childKey, Qt::CaseInsensitive))
                next = item->child(i);
        }
        item = next;
    }
    return nullptr;
}

// Changes made by the window itself, and placeholders (empty key), are ignored. Choosing the page
// already shown does nothing.
void Generer_siteweb::currentNodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (m_switching || !current)
        return;
    const QString key = current->data(0, kKeyRole).toString();
    if (key.isEmpty() || key == SelectedFolder)
        return;
    // On Cancel, or when saving fails, the previous item is selected again under m_switching, so
    // that step does not ask a second time.
    if (!confirmLeavePage()) {
        m_switching = true;
        tvwDirectory->setCurrentItem(previous);
        m_switching = false;
        return;
    }
    selectPage(key, current->text(0));
}

// With no changes, or with no page selected, leaving needs no question. Discard leaves without
// saving.
bool Generer_siteweb::confirmLeavePage()
{
    // Typed text is not lost by looking at another page.
    if (!Rediger1->isModified() || SelectedFolder.isEmpty())
        return true;
    const auto answer = QMessageBox::question(
        this, windowTitle(), QStringLiteral("The text of this page has changed. Save it before leaving the page?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel)
        return false;
    // Leaving is allowed only when the save succeeds, so a failed write keeps the user on the page
    // and the window open.
    if (answer == QMessageBox::Save)
        return Rediger1->rafraichir() == RtfFileStatus::Ok;
    return true;
}

void Generer_siteweb::selectPage(const QString& folder, const QString& text)
{
    statustext(text);
    // SelectedFolder changes before the page is loaded, so the editor's selectedFolder callback
    // already returns the new folder.
    SelectedFolder = folder;
    const PageSelection page = select_page(folder);
    // Any status other than Ok shows a single empty paragraph, so the previous page's text is not
    // left on display.
    if (Rediger1->LoadTextRtf(page_file_on_disk(folder, QLatin1String(kPageRtfFile))) != RtfFileStatus::Ok)
        Rediger1->setDocument(RtfDocument{{RtfParagraph{}}});
    Text_Ads->setPlainText(page.ads);
    Text_HTML->setPlainText(page.html);
    fillOptions(folder);
    if (!page.filesOk)
        message(QStringLiteral("Some files of this page could not be written"));
    emit pageSelected(folder);
}

void Generer_siteweb::fillOptions(const QString& folder)
{
    // LoadingOptions is true while the boxes are set and is passed to write_page_options along
    // with Generating.
    LoadingOptions = true;
    const PageOptions o = read_page_options(folder);
    Check1[0]->setChecked(o.htmlPage);
    Check1[1]->setChecked(o.rtfText);
    Check1[2]->setChecked(o.images);
    LoadingOptions = false;
}

void Generer_siteweb::optionClicked()
{
    PageOptions o;
    o.htmlPage = Check1[0]->isChecked();
    o.rtfText = Check1[1]->isChecked();
    o.images = Check1[2]->isChecked();
    // All three boxes are written together, whichever one was clicked.
    if (write_page_options(SelectedFolder, o, Generating, LoadingOptions) == OptionsWrite::Failed)
        message(QStringLiteral("The page options could not be saved"));
}

void Generer_siteweb::showEditor(int which)
{
    Text_HTML->setVisible(which == HtmlCode);
    Rediger1->setVisible(which == RtfText);
    Text_Ads->setVisible(which == HtmlAds);
    // SAVE is only for the two plain text boxes. The log is shown under those, or under the RTF
    // editor only while a build runs.
    m_save->setEnabled(which != RtfText);
    ListView1->setVisible(which != RtfText || Generating);
}

void Generer_siteweb::savePageText()
{
    if (SelectedFolder.isEmpty())
        return;
    // The boxes show lines ended by LF; the page files end them by CR LF.
    const auto crlf = [](QString text) { return text.replace(u'\n', QLatin1String("\r\n")); };
    bool ok = true;
    // The visible box decides what is saved. In the RTF view SAVE is disabled, so one of the boxes
    // is visible here.
    if (Text_HTML->isVisible())
        ok = save_page_text(SelectedFolder, PageText::HtmlCode, crlf(Text_HTML->toPlainText()));
    else if (Text_Ads->isVisible())
        ok = save_page_text(SelectedFolder, PageText::Ads, crlf(Text_Ads->toPlainText()));
    message(ok ? QStringLiteral("Saved") : QStringLiteral("Could not save the page's text"));
}

void Generer_siteweb::settingsChanged()
{
    // && stops at the first failure, so "Title" is not written when "Email" could not be saved.
    const bool ok = m_settings.setValue(QStringLiteral("Email"), m_email->text())
        && m_settings.setValue(QStringLiteral("Title"), m_title->text());
    if (!ok)
        message(QStringLiteral("The settings could not be saved"));
}

void Generer_siteweb::syncLog()
{
    // The list follows the shared log: pages served meanwhile and pages
    // built by the window appear as they come.
    const QString& log = core::state().GenerationLog;
    // The size check comes before the full comparison, so an unchanged log costs little on every
    // tick.
    if (log.size() == m_logSeen.size() && log == m_logSeen)
        return;
    // The log only grew when it still starts with what was seen and what was seen ends on an entry
    // boundary; then only the new part is parsed and appended. Otherwise the log was replaced or
    // cut, so the list is rebuilt from the whole log. It is also cleared on the first fill.
    const bool grown = log.startsWith(m_logSeen) && m_logSeen.endsWith(QLatin1String("@@"));
    const QString fresh = grown ? log.mid(m_logSeen.size()) : log;
    if (!grown || m_logSeen.isEmpty())
        ListView1->clear();
    const QStringList rows = generation_log_rows(fresh);
    for (const QString& row : rows)
        addLogRow(row);
    // An entry not yet ended by "@@" is read again with its end.
    const qsizetype end = log.lastIndexOf(QLatin1String("@@"));
    // Only the log up to and including the last "@@" is remembered. Seen "A@@" and log "A@@B@@C"
    // leave m_logSeen as "A@@B@@", so C is parsed again once it is complete.
    m_logSeen = end < 0 ? QString() : log.left(end + 2);
    if (!rows.isEmpty())
        ListView1->scrollToBottom();
}

void Generer_siteweb::addLogRow(const QString& entry)
{
    // "date time  page": the page goes in its own column.
    const qsizetype gap = entry.indexOf(QLatin1String("  "));
    auto* row = new QTreeWidgetItem(ListView1);
    row->setText(0, gap < 0 ? entry : entry.left(gap));
    if (gap >= 0)
        row->setText(1, entry.mid(gap + 2).trimmed());
}

void Generer_siteweb::closeEvent(QCloseEvent* event)
{
    // Cancel, or a failed save, ignores the close and keeps the window open.
    if (!confirmLeavePage()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace korvane::site
