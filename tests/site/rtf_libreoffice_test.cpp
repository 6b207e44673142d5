// What our writer produces must read the same in an office suite. When
// LibreOffice is installed, each document is written by RtfWriter, opened
// and saved again as RTF by LibreOffice, and read back: text, formatting and
// alignment must be what we wrote. Without LibreOffice the test is skipped.
#include "site/rtf_reader.h"
#include "site/rtf_writer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace korvane::site;

namespace {

// Returns empty bytes when the file cannot be opened; the loop below reports an empty result as
// "LibreOffice wrote nothing".
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(RtfLibreOffice, WriterOutputReadsBackTheSame)
{
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";

    const QByteArray formats
        = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Verdana;}{\\f1 Courier New;}}"
          "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue0;\\red18\\green52\\blue86;}"
          "\\pard\\qc\\f0\\fs20 Centre \\b gras\\b0  \\i italique\\i0  \\ul soulign\\'e9\\ulnone  "
          "\\strike barr\\'e9\\strike0 .\\par"
          "\\pard\\qr\\f1\\fs21\\cf1 rouge \\cf2 vert\\cf3  autre\\cf0  x\\up6 2\\up0  H\\dn6 2\\dn0 O\\par"
          "\\pard\\qj\\f0\\fs28 justifi\\'e9 \\'80 \\u1071? a\\tab b {\\} \\\\\\par"
          "\\pard\\par\\pard\\fs16 fin\\par}";
    QList<QPair<QString, RtfDocument>> documents;
    // Both documents come from the reader, so the comparison below is against what RtfReader makes
    // of the source RTF.
    documents.append({"formats", RtfReader::read(formats).document});
    documents.append({"libreoffice_page",
                      RtfReader::read(readFile(QStringLiteral(KORVANE_SITE_TEST_DATA
                                                              "/libreoffice_page.rtf")))
                          .document});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The UserInstallation option points the office suite at a fresh profile inside the temporary
    // directory. --convert-to rtf writes each input under the same base name into back/, which is
    // where the reading loop looks.
    QStringList args{QStringLiteral("-env:UserInstallation=")
                         + QUrl::fromLocalFile(dir.filePath("profile")).toString(),
                     "--headless", "--convert-to", "rtf", "--outdir", dir.filePath("back")};
    // Every document is appended to one argument list, so a single soffice process converts them
    // all.
    for (const auto& [name, doc] : documents) {
        QFile out(dir.filePath(name + ".rtf"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(RtfWriter::write(doc));
        out.close();
        args << out.fileName();
    }

    QProcess soffice;
    soffice.start(office, args);
    ASSERT_TRUE(soffice.waitForStarted(10000));
    // On timeout the process is killed and briefly waited for, so it is not left running after the
    // test fails.
    if (!soffice.waitForFinished(180000)) {
        soffice.kill();
        soffice.waitForFinished(5000);
        FAIL() << "LibreOffice did not finish within 180 s";
    }

    for (const auto& [name, doc] : documents) {
        const QByteArray back = readFile(dir.filePath("back/" + name + ".rtf"));
        ASSERT_FALSE(back.isEmpty()) << name.toStdString() << ": LibreOffice wrote nothing";
        const RtfReadResult read = RtfReader::read(back);
        ASSERT_EQ(read.status, RtfReadStatus::Ok);
        EXPECT_EQ(read.document.plainText(), doc.plainText()) << name.toStdString();
        // Compares the whole document model, not only the text checked above.
        EXPECT_EQ(read.document, doc) << name.toStdString();
    }
}
