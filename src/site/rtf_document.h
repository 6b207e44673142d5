#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace korvane::site {

// The neutral rich-text model that sits between the RTF reader, the RTF
// writer, the HTML converter and (later) the editor window. It holds exactly
// what the page text needs: paragraphs with an alignment, cut into runs of
// characters that share one character format.

// Values as the editor's alignment buttons know them; Justify is any other
// alignment a file may carry (justified, distributed), which the page keeps
// unwrapped.
enum class RtfAlignment { Left = 0, Right = 1, Center = 2, Justify = 3 };

struct RtfCharFormat {
    QString font;          // face name as the file spells it
    double size = 12.0;    // points (RTF counts half-points, so x.5 occurs)
    quint32 color = 0;     // RGB with red in the low byte; "automatic" is 0
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int offset = 0;        // vertical offset in twips: < 0 lowered, > 0 raised

    friend bool operator==(const RtfCharFormat&, const RtfCharFormat&) = default;
};

struct RtfRun {
    QString text;
    RtfCharFormat format;

    friend bool operator==(const RtfRun&, const RtfRun&) = default;
};

struct RtfParagraph {
    RtfAlignment alignment = RtfAlignment::Left;
    // Maximal runs: two neighbours never share a format and none is empty.
    QList<RtfRun> runs;

    QString text() const
    {
        QString t;
        for (const RtfRun& r : runs)
            t += r.text;
        return t;
    }

    // Appends text in a format, merging with the last run when it matches.
    void append(const QString& text, const RtfCharFormat& format)
    {
        if (text.isEmpty())
            return;
        if (!runs.isEmpty() && runs.last().format == format)
            runs.last().text += text;
        else
            runs.append(RtfRun{text, format});
    }

    friend bool operator==(const RtfParagraph&, const RtfParagraph&) = default;
};

struct RtfDocument {
    // Never empty once read: an empty document is one empty paragraph.
    QList<RtfParagraph> paragraphs;

    // The plain text with paragraphs separated by CR LF, as a rich-text box
    // reports it.
    QString plainText() const
    {
        QString t;
        for (qsizetype i = 0; i < paragraphs.size(); ++i) {
            if (i > 0)
                t += QLatin1String("\r\n");
            t += paragraphs[i].text();
        }
        return t;
    }

    friend bool operator==(const RtfDocument&, const RtfDocument&) = default;
};

} // namespace korvane::site
