#pragma once

#include "site/editor_file_ops.h"
#include "site/rtf_document.h"

#include <QString>
#include <QTextCursor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QPrinter;
class QTextEdit;
class QToolBar;

namespace korvane::site {

// `Rediger` ("edit"): the rich-text editor of a page. It shows the page's
// "qeltaPage.rtf" in a text box, formats it with its toolbar and saves it
// back; what it shows is what the page converter turns into HTML.
class Rediger : public QWidget
{
    Q_OBJECT
public:
    explicit Rediger(QWidget* parent = nullptr);
    ~Rediger() override;

    // The folder "ENREG" saves into: the generator's selected page.
    std::function<QString()> selectedFolder;

    // `LoadTextRtf`: the text box shows the RTF file at path. On failure the
    // text stays as it was and the status says why.
    RtfFileStatus LoadTextRtf(const QString& path);
    // `SaveTextRtf`: the text box holds `text` in Verdana, saved at path.
    RtfFileStatus SaveTextRtf(const QString& text, const QString& path);
    // The HTML of the RTF file at path, as a generated page shows it.
    static QString ConvertTextRtfToHTML(const QString& path);

    // The text box's content as the page's model, and the other way round.
    RtfDocument document() const;
    void setDocument(const RtfDocument& document);
    // Unsaved changes since the last load or save.
    bool isModified() const;

    // Runs a toolbar command by its key ("OPEN", "ENREG", ..., "COLOR").
    void runCommand(const QString& key);
    // `rafraichir` ("refresh"), the "ENREG" command: the text replaces the
    // selected page's "qeltaPage.rtf".
    RtfFileStatus rafraichir();
    // `boutons_pressés` ("buttons pressed"): the toolbar shows the
    // selection's emphasis, alignment and offset.
    void boutons_presses();

    QAction* button(const QString& key) const;
    QTextEdit* textBox() const { return Texte_HTML; }
    QComboBox* fontNames() const { return cmbFontName; }
    QComboBox* fontSizes() const { return cmbFontSize; }
    QToolBar* toolbar() const { return Toolbar1; }
    // The printer "PRINT" prints on; the print dialog sets it up.
    QPrinter& printer();

    // The fourteen button keys, in button order.
    static const QStringList& keys();

signals:
    // A short message for the window's status bar.
    void statusMessage(const QString& text);
    // The text was saved at path.
    void saved(const QString& path);

private:
    // The selection's formatting, each value only when the whole selection
    // shares it.
    struct Selection {
        bool bold = false, italic = false, underline = false, strike = false;
        std::optional<int> offset;
        std::optional<double> size;
        std::optional<QString> font;
        std::optional<RtfAlignment> alignment;
    };
    Selection selection() const;
    void selectionChanged();
    void toggleEmphasis(const QString& key);
    void toggleOffset(int raised);
    void setAlignment(RtfAlignment alignment);
    void openFile();
    void print();
    void chooseColour();
    void applyFontName(const QString& name);
    void applyFontSize(const QString& size);
    void resetTypingFormat();

    QToolBar* Toolbar1 = nullptr;
    QComboBox* cmbFontName = nullptr;
    QComboBox* cmbFontSize = nullptr;
    QTextEdit* Texte_HTML = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    QTextCursor m_colourTarget;
    bool m_updating = false;
};

} // namespace korvane::site
