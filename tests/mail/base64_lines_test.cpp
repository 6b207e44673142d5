#include "mail/base64_lines.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace korvane::mail;

TEST(Base64Lines, GroupsEncodeAsRfc2045AtEveryLengthAndAlignment)
{
    // The fast path takes eight groups at a time and the rest one by one:
    // every count from none to a few lines, from unaligned places, with the
    // bytes around input and output left alone.
    QRandomGenerator random(20261213);
    QByteArray source(3 * 200 + 64, Qt::Uninitialized);
    for (char& c : source)
        c = char(random.bounded(256));
    for (qsizetype offset : {0, 1, 5, 31}) {
        for (qsizetype groups = 0; groups <= 200; ++groups) {
            const auto* in = reinterpret_cast<const uchar*>(source.constData()) + offset;
            const QByteArray expected = QByteArray(reinterpret_cast<const char*>(in), groups * 3).toBase64();
            QByteArray out(groups * 4 + 32, '#');
            base64_lines::encode_groups(in, groups, out.data() + 16);
            ASSERT_EQ(out.mid(16, groups * 4), expected) << groups << " groups at offset " << offset;
            ASSERT_EQ(out.left(16), QByteArray(16, '#')) << groups << " groups at offset " << offset;
            ASSERT_EQ(out.right(16), QByteArray(16, '#')) << groups << " groups at offset " << offset;
        }
    }
}
