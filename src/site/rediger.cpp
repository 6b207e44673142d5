/*
 * A rich-text editor widget made of a toolbar of fourteen actions built from a table, two editable
 * font combo boxes and a QTextEdit. Every action goes through runCommand by its key, which
 * dispatches to the formatting, file, print and colour handlers and then calls boutons_presses to
 * re-derive the pressed buttons. Both the buttons and the combo boxes are derived from
 * selection(), which reads either the typing format or the formats of every fragment under the
 * selection. Loading and saving convert between the text box and RtfDocument and go through
 * EditorFileOps. m_updating silences the combo handlers and selectionChanged while the widget
 * itself rewrites the document or the combos.
 */
#include "site/rediger.h"

#include "site/rtf_text_document.h"
#include "site/rtf_to_html.h"
#include "site/tool_icons.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace korvane::site {

namespace {

// One toolbar entry. key serves as the action's text, object name, data and icon key. standard
// wins over combination unless it is UnknownKey, and a combination of 0 gives an empty sequence,
// so NEW, STRIKE and COLOR get no shortcut.
struct Button {
    const char* key;
    const char* tip;
    // The keyboard shortcut: a standard key, or a key combination when
    // there is none; made once the application runs.
    QKeySequence::StandardKey standard;
    int combination;
    bool checkable;
};

// Qt::CTRL as an int, so it can be or'd with a key code into Button::combination.
constexpr int kCtrl = int(Qt::CTRL);

// The buttons in their order, with their tips.
const Button kButtons[] = {
    {"OPEN", "OPEN A RTF FILE TO JOIN IN YOUR OBJECT TEXT", QKeySequence::Open, 0, false},
    {"ENREG", "SAVE YOUR TEXT FOR YOUR HTML PAGE", QKeySequence::Save, 0, false},
    {"NEW", "THIS BUTTON GENERATE THE HTML TEXT", QKeySequence::UnknownKey, 0, false},
    {"PRINT", "PRINT THIS TEXT", QKeySequence::Print, 0, false},
    {"BOLD", "SELECTED TEXT IN BOLD", QKeySequence::Bold, 0, true},
    {"ITALIC", "SELECTED TEXT IN ITALIC", QKeySequence::Italic, 0, true},
    {"UNDERLINE", "SELECTED TEXT IN UNDERLINE", QKeySequence::Underline, 0, true},
    {"LEFT", "SELECTED LINE ON THE LEFT", QKeySequence::UnknownKey, kCtrl | Qt::Key_L, true},
    {"CENTER", "SELECTED LINE ON THE CENTER", QKeySequence::UnknownKey, kCtrl | Qt::Key_E, true},
    {"RIGHT", "SELECTED LINE ON THE RIGHT", QKeySequence::UnknownKey, kCtrl | Qt::Key_R, true},
    {"STRIKE", "SELECTED TEXT IN STRIKE", QKeySequence::UnknownKey, 0, true},
    {"EXPOSANT", "SELECTED TEXT IN EXPOSANT", QKeySequence::UnknownKey, kCtrl | int(Qt::SHIFT) | Qt::Key_Plus, true},
    {"INDICE", "SELECTED TEXT IN INDICE", QKeySequence::UnknownKey, kCtrl | Qt::Key_Equal, true},
    {"COLOR", "SELECTED TEXT IN COLOR", QKeySequence::UnknownKey, 0, false},
};

// The editor raises and lowers text by three points.
constexpr int kOffsetTwips = 60;

// Floors to whole points for the size box, e.g. 11.5 becomes "11".
QString size_text(double size)
{
    return QString::number(int(std::floor(size)));
}

} // namespace

// Built once, on the first call, from kButtons in table order; later calls return the same list.
const QStringList& Rediger::keys()
{
    static const QStringList k = [] {
        QStringList list;
        for (const Button& b : kButtons)
            list << QLatin1String(b.key);
        return list;
    }();
    return k;
}

Rediger::Rediger(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Rediger1"));
    Toolbar1 = new QToolBar(this);
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setIconSize(QSize(20, 20));
    // Each action's triggered signal captures its key by value and goes to runCommand, so one
    // dispatcher serves the whole table.
    for (const Button& b : kButtons) {
        const QString key = QLatin1String(b.key);
        QAction* a = Toolbar1->addAction(tool_icon(key), key);
        a->setObjectName(key);
        a->setData(key);
        a->setToolTip(QLatin1String(b.tip));
        a->setCheckable(b.checkable);
        // For example, BOLD gets the platform's standard Bold sequence and LEFT gets Ctrl+L.
        const QKeySequence shortcut = b.standard != QKeySequence::UnknownKey ? QKeySequence(b.standard)
                                                                              : QKeySequence(b.combination);
        if (!shortcut.isEmpty()) {
            a->setShortcut(shortcut);
            // The shortcut fires only while focus is inside this editor or its children.
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        connect(a, &QAction::triggered, this, [this, key] { runCommand(key); });
        // Separators split the file actions, the emphasis actions, the alignment actions and the
        // rest.
        if (key == u"PRINT" || key == u"UNDERLINE" || key == u"RIGHT")
            Toolbar1->addSeparator();
    }

    cmbFontName = new QComboBox(this);
    cmbFontName->setObjectName(QStringLiteral("cmbFontName"));
    cmbFontName->setEditable(true);
    // A typed name or size is applied to the text but never added to the list.
    cmbFontName->setInsertPolicy(QComboBox::NoInsert);
    cmbFontName->setMinimumContentsLength(14);
    // Every font the screen offers, in the system's order.
    cmbFontName->addItems(QFontDatabase::families());
    cmbFontSize = new QComboBox(this);
    cmbFontSize->setObjectName(QStringLiteral("cmbFontSize"));
    cmbFontSize->setEditable(true);
    cmbFontSize->setInsertPolicy(QComboBox::NoInsert);
    cmbFontSize->setMinimumContentsLength(3);
    // The list holds 4, 8, ..., 28 (seven items); index 1 shows "8" until the first
    // selectionChanged replaces it.
    for (int s = 4; s <= 28; s += 4)
        cmbFontSize->addItem(QString::number(s));
    cmbFontSize->setCurrentIndex(1);
    // textActivated covers picking from the list; the returnPressed connections below cover a
    // typed value confirmed with Enter.
    connect(cmbFontName, &QComboBox::textActivated, this, &Rediger::applyFontName);
    connect(cmbFontSize, &QComboBox::textActivated, this, &Rediger::applyFontSize);
    connect(cmbFontName->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { applyFontName(cmbFontName->currentText()); });
    connect(cmbFontSize->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { applyFontSize(cmbFontSize->currentText()); });

    Texte_HTML = new QTextEdit(this);
    Texte_HTML->setObjectName(QStringLiteral("Texte_HTML"));
    Texte_HTML->setAcceptRichText(true);
    QFont base(QStringLiteral("Verdana"));
    // The document's default font is Verdana at the editor's default size, the same format
    // resetTypingFormat uses.
    base.setPointSizeF(editorDefaultFormat().size);
    Texte_HTML->document()->setDefaultFont(base);
    resetTypingFormat();
    // Both signals route to selectionChanged, so moving the caret and changing a selection both
    // refresh the combos and the buttons.
    connect(Texte_HTML, &QTextEdit::cursorPositionChanged, this, &Rediger::selectionChanged);
    connect(Texte_HTML, &QTextEdit::selectionChanged, this, &Rediger::selectionChanged);

    auto* lists = new QHBoxLayout;
    lists->setContentsMargins(0, 0, 0, 0);
    lists->addWidget(cmbFontName, 3);
    lists->addWidget(cmbFontSize, 1);
    lists->addStretch(2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(Toolbar1);
    layout->addLayout(lists);
    layout->addWidget(Texte_HTML, 1);
    // Run once here so the buttons match the empty text from the start.
    boutons_presses();
}

Rediger::~Rediger() = default;

// Created on first use and kept for the widget's lifetime, so the settings chosen in the print
// dialog carry over to the next print.
QPrinter& Rediger::printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

// Looks the action up by an object name equal to its key; an unknown key gives null, which
// boutons_presses never passes.
QAction* Rediger::button(const QString& key) const
{
    return Toolbar1->findChild<QAction*>(key);
}

void Rediger::resetTypingFormat()
{
    // A new or emptied text is typed in the editor's Verdana.
    Texte_HTML->setCurrentCharFormat(text_char_format(editorDefaultFormat()));
}

// Properties the text does not set are filled from editorDefaultFormat.
RtfDocument Rediger::document() const
{
    return rtf_document(*Texte_HTML->document(), editorDefaultFormat());
}

void Rediger::setDocument(const RtfDocument& document)
{
    // m_updating stays true while the document is rebuilt, so the cursor and selection signals it
    // fires do not run selectionChanged halfway through; one explicit call follows once the caret
    // is at the start.
    m_updating = true;
    fill_text_document(*Texte_HTML->document(), document);
    m_updating = false;
    QTextCursor start(Texte_HTML->document());
    Texte_HTML->setTextCursor(start);
    // An empty loaded text would otherwise keep whatever typing format the caret had before.
    if (Texte_HTML->document()->isEmpty())
        resetTypingFormat();
    selectionChanged();
}

bool Rediger::isModified() const
{
    return Texte_HTML->document()->isModified();
}

RtfFileStatus Rediger::LoadTextRtf(const QString& path)
{
    // On failure the text box is left untouched. A file that is not RTF is named by its file name
    // only; any other failure shows the full path.
    const RtfLoadResult loaded = site::LoadTextRtf(path);
    if (loaded.status != RtfFileStatus::Ok) {
        emit statusMessage(loaded.status == RtfFileStatus::NotRtf
                               ? QStringLiteral("%1 is not an RTF file").arg(QFileInfo(path).fileName())
                               : QStringLiteral("%1 could not be read").arg(path));
        return loaded.status;
    }
    setDocument(loaded.document);
    return RtfFileStatus::Ok;
}

RtfFileStatus Rediger::SaveTextRtf(const QString& text, const QString& path)
{
    // The text box shows what EditorFileOps built whatever the save status, so it is replaced even
    // when writing fails.
    EditorFileOps ops;
    const RtfFileStatus status = ops.SaveTextRtf(text, path);
    setDocument(ops.document());
    return status;
}

// An unreadable file gives an empty string; a readable one is read whole into memory before
// conversion.
QString Rediger::ConvertTextRtfToHTML(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return site::ConvertTextRtfToHTML(file.readAll());
}

RtfFileStatus Rediger::rafraichir()
{
    // selectedFolder may be unset; with no folder, nothing is written and CannotWrite is returned.
    const QString folder = selectedFolder ? selectedFolder() : QString();
    if (folder.isEmpty()) {
        emit statusMessage(QStringLiteral("Select a page before saving its text"));
        return RtfFileStatus::CannotWrite;
    }
    EditorFileOps ops;
    // The modified flag is cleared and saved(path) emitted only on Ok; on failure the text still
    // counts as unsaved.
    ops.setDocument(document());
    const RtfFileStatus status = ops.rafraichir(folder);
    const QString path = EditorFileOps::pageFile(folder);
    if (status == RtfFileStatus::Ok) {
        Texte_HTML->document()->setModified(false);
        emit statusMessage(QStringLiteral("Text saved"));
        emit saved(path);
    } else {
        emit statusMessage(QStringLiteral("Could not save %1").arg(path));
    }
    return status;
}

void Rediger::runCommand(const QString& key)
{
    // An unknown key does nothing, but the buttons are still refreshed below.
    if (key == u"OPEN")
        openFile();
    else if (key == u"ENREG")
        rafraichir();
    else if (key == u"NEW") {
        // Clearing alone would leave the last typing format in place; the reset brings back the
        // default Verdana.
        Texte_HTML->clear();
        resetTypingFormat();
    } else if (key == u"PRINT")
        print();
    else if (key == u"BOLD" || key == u"ITALIC" || key == u"UNDERLINE" || key == u"STRIKE")
        toggleEmphasis(key);
    else if (key == u"LEFT")
        setAlignment(RtfAlignment::Left);
    else if (key == u"CENTER")
        setAlignment(RtfAlignment::Center);
    else if (key == u"RIGHT")
        setAlignment(RtfAlignment::Right);
    else if (key == u"EXPOSANT")
        toggleOffset(kOffsetTwips);
    else if (key == u"INDICE")
        toggleOffset(-kOffsetTwips);
    else if (key == u"COLOR")
        chooseColour();
    // A checkable action toggles itself when clicked; this call puts every button back to what the
    // text really shows. OPEN, PRINT and COLOR change the text later from their dialogs, and those
    // paths refresh separately.
    boutons_presses();
}

Rediger::Selection Rediger::selection() const
{
    Selection s;
    const QTextCursor cursor = Texte_HTML->textCursor();
    const RtfCharFormat fallback = editorDefaultFormat();
    const auto alignmentOf = [](const QTextBlock& b) {
        return rtf_alignment(b.blockFormat().alignment());
    };
    // With no selection every value is known, so none of the optionals stays empty.
    if (!cursor.hasSelection()) {
        // The insertion point: the format the next typed character takes.
        const RtfCharFormat f = rtf_char_format(Texte_HTML->currentCharFormat(), fallback);
        s.bold = f.bold;
        s.italic = f.italic;
        s.underline = f.underline;
        s.strike = f.strike;
        s.offset = f.offset;
        s.size = f.size;
        s.font = f.font;
        s.alignment = alignmentOf(cursor.block());
        return s;
    }

    // The flags start true and are and-ed over every fragment touched, so each ends true only if
    // all of them have it. The optionals take the first fragment's value and are cleared at the
    // first difference.
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QTextDocument* doc = Texte_HTML->document();
    bool first = true;
    s.bold = s.italic = s.underline = s.strike = true;
    // Blocks are walked from the one holding start up to the last that begins at or before end.
    // Alignment comes from the first block and is cleared as soon as a later block differs.
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
        const RtfAlignment a = alignmentOf(b);
        if (b == doc->findBlock(start))
            s.alignment = a;
        else if (s.alignment && *s.alignment != a)
            s.alignment.reset();
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // A fragment wholly outside [start, end) is skipped; one only partly inside counts in
            // full.
            if (frag.position() >= end || frag.position() + frag.length() <= start)
                continue;
            const RtfCharFormat f = rtf_char_format(frag.charFormat(), fallback);
            s.bold = s.bold && f.bold;
            s.italic = s.italic && f.italic;
            s.underline = s.underline && f.underline;
            s.strike = s.strike && f.strike;
            if (first) {
                s.offset = f.offset;
                s.size = f.size;
                s.font = f.font;
                first = false;
                continue;
            }
            if (s.offset && *s.offset != f.offset)
                s.offset.reset();
            if (s.size && *s.size != f.size)
                s.size.reset();
            if (s.font && *s.font != f.font)
                s.font.reset();
        }
    }
    // first is still true only when no fragment overlapped. The offset is set to 0 so EXPOSANT and
    // INDICE then raise or lower, while size and font stay unknown.
    if (first) {
        // Only paragraph marks selected: nothing has an emphasis.
        s.bold = s.italic = s.underline = s.strike = false;
        s.offset = 0;
    }
    return s;
}

// The whole selection decides: fully bold becomes normal, and anything else, even half bold,
// becomes bold throughout. mergeCurrentCharFormat acts on the selection, or on the typing format
// when there is none.
void Rediger::toggleEmphasis(const QString& key)
{
    const Selection s = selection();
    QTextCharFormat f;
    if (key == u"BOLD")
        f.setFontWeight(s.bold ? QFont::Normal : QFont::Bold);
    else if (key == u"ITALIC")
        f.setFontItalic(!s.italic);
    else if (key == u"UNDERLINE")
        f.setFontUnderline(!s.underline);
    else
        f.setFontStrikeOut(!s.strike);
    Texte_HTML->mergeCurrentCharFormat(f);
}

void Rediger::toggleOffset(int raised)
{
    // Raised (or lowered) when the whole selection sits on the line,
    // otherwise back on the line: a second press undoes the first, and
    // pressing one on text moved the other way puts it back too.
    const Selection s = selection();
    // With raised = 60: text on the line gives 60; text already at 60 or at -60 gives 0; a mixed
    // selection, whose offset is unknown, also gives 0.
    const int offset = s.offset && *s.offset == 0 ? raised : 0;
    QTextCharFormat f;
    // The twips value goes into kOffsetProperty, and the vertical alignment follows its sign so
    // the text box shows the raised or lowered text.
    f.setProperty(kOffsetProperty, offset);
    f.setVerticalAlignment(offset > 0   ? QTextCharFormat::AlignSuperScript
                           : offset < 0 ? QTextCharFormat::AlignSubScript
                                        : QTextCharFormat::AlignNormal);
    Texte_HTML->mergeCurrentCharFormat(f);
}

void Rediger::setAlignment(RtfAlignment alignment)
{
    // Any alignment other than Center or Right is shown as left.
    Texte_HTML->setAlignment(alignment == RtfAlignment::Center  ? Qt::AlignHCenter
                             : alignment == RtfAlignment::Right ? Qt::AlignRight
                                                                : Qt::AlignLeft);
}

void Rediger::openFile()
{
    // A non-modal dialog that deletes itself on close; LoadTextRtf reports its own failures.
    auto* dialog = new QFileDialog(this, QStringLiteral("Open a RTF file"), QString(),
                                   QStringLiteral("Fichiers au format RTF (*.rtf)"));
    dialog->setObjectName(QStringLiteral("openDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (!path.isEmpty())
            LoadTextRtf(path);
    });
    dialog->open();
}

void Rediger::print()
{
    // The dialog edits the shared printer, and the text is printed only when the dialog is
    // accepted.
    auto* dialog = new QPrintDialog(&printer(), this);
    dialog->setObjectName(QStringLiteral("printDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this] {
        Texte_HTML->print(&printer());
        emit statusMessage(QStringLiteral("Text printed"));
    });
    dialog->open();
}

void Rediger::chooseColour()
{
    // Colour applies only to a selection; without one the command does nothing.
    const QTextCursor cursor = Texte_HTML->textCursor();
    if (!cursor.hasSelection())
        return;
    // A copy of the cursor is kept because the dialog is non-modal and the editor's selection can
    // change while it is open; the colour goes to the text selected when COLOR was pressed.
    m_colourTarget = cursor;
    QColor current = Texte_HTML->currentCharFormat().foreground().color();
    auto* dialog = new QColorDialog(current, this);
    dialog->setObjectName(QStringLiteral("colorDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& colour) {
        if (!colour.isValid() || m_colourTarget.isNull())
            return;
        QTextCharFormat f;
        f.setForeground(colour);
        m_colourTarget.mergeCharFormat(f);
        boutons_presses();
    });
    dialog->open();
}

void Rediger::applyFontName(const QString& name)
{
    // Ignored while the widget is updating itself or when the name is blank; surrounding spaces
    // are dropped.
    if (m_updating || name.trimmed().isEmpty())
        return;
    QTextCharFormat f;
    f.setFontFamilies(QStringList{name.trimmed()});
    Texte_HTML->mergeCurrentCharFormat(f);
    Texte_HTML->setFocus();
}

void Rediger::applyFontSize(const QString& size)
{
    if (m_updating)
        return;
    bool ok = false;
    const double points = size.trimmed().toDouble(&ok);
    // The size must parse as a number from 1 to 1638 points, so "0" or "abc" does nothing. Focus
    // then returns to the text box.
    if (!ok || points < 1 || points > 1638)
        return;
    QTextCharFormat f;
    f.setFontPointSize(points);
    Texte_HTML->mergeCurrentCharFormat(f);
    Texte_HTML->setFocus();
}

void Rediger::selectionChanged()
{
    if (m_updating)
        return;
    // The size box is changed only when the whole selection shares one size; otherwise it keeps
    // its previous text.
    const Selection s = selection();
    m_updating = true;
    if (s.size)
        cmbFontSize->setEditText(size_text(*s.size));
    if (s.font) {
        // findText ignores case, but the list entry is selected only on an exact match. The edit
        // text is set in every case, so a font missing from the list still shows by name.
        const int at = cmbFontName->findText(*s.font, Qt::MatchFixedString);
        if (at >= 0 && cmbFontName->itemText(at) == *s.font)
            cmbFontName->setCurrentIndex(at);
        cmbFontName->setEditText(*s.font);
    }
    m_updating = false;
    boutons_presses();
}

// Offset buttons are pressed only when the offset is known and not zero: above zero presses
// EXPOSANT, below zero presses INDICE.
void Rediger::boutons_presses()
{
    const Selection s = selection();
    button(QStringLiteral("BOLD"))->setChecked(s.bold);
    button(QStringLiteral("ITALIC"))->setChecked(s.italic);
    button(QStringLiteral("UNDERLINE"))->setChecked(s.underline);
    button(QStringLiteral("STRIKE"))->setChecked(s.strike);
    // A selection over paragraphs of different alignments presses none.
    button(QStringLiteral("LEFT"))->setChecked(s.alignment == RtfAlignment::Left);
    button(QStringLiteral("CENTER"))->setChecked(s.alignment == RtfAlignment::Center);
    button(QStringLiteral("RIGHT"))->setChecked(s.alignment == RtfAlignment::Right);
    button(QStringLiteral("EXPOSANT"))->setChecked(s.offset && *s.offset > 0);
    button(QStringLiteral("INDICE"))->setChecked(s.offset && *s.offset < 0);
}

} // namespace korvane::site
