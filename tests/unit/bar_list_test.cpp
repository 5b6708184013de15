#include "core/bar_list.h"

#include <QStringList>

#include <gtest/gtest.h>

TEST(CutAtBar, TakesPiecesOffTheFront)
{
    QString source = "a||b|";
    QString piece;
    QStringList pieces;
    do {
        vyk::cutAtBar(source, 255, piece);
        pieces << piece;
    } while (!source.isEmpty());
    EXPECT_EQ(pieces, (QStringList{"a", "", "b"}));

    QString single = "whole";
    vyk::cutAtBar(single, 255, piece);
    EXPECT_EQ(piece, "whole");
    EXPECT_TRUE(single.isEmpty());
}

TEST(ShortText, PassesThroughTheEightBitCodePage)
{
    // Windows-1252 holds the Latin-1 letters, the euro sign and typographic quotes.
    EXPECT_EQ(vyk::toShortText(QString::fromUtf8("Geräte prêt É € “x” œ"), 255),
              QString::fromUtf8("Geräte prêt É € “x” œ"));
    // Outside it: one "?" per character, a surrogate pair included.
    EXPECT_EQ(vyk::toShortText(QString::fromUtf8("Ωmega 😀 ć"), 255), QString::fromUtf8("?mega ? ?"));
    // The five bytes 1252 leaves undefined are no characters of it.
    EXPECT_EQ(vyk::toShortText(QString(QChar(0x81)), 255), "?");
    // Control codes of marked lines survive.
    EXPECT_EQ(vyk::toShortText(QString(QChar(16)) + QChar(3) + QChar(8), 255),
              QString(QChar(16)) + QChar(3) + QChar(8));
}

TEST(ShortText, IsCutToItsCapacity)
{
    EXPECT_EQ(vyk::toShortText(QString(300, 'x'), 255).size(), 255);
    EXPECT_EQ(vyk::toShortText(QString(60, 'e'), 50), QString(50, 'e'));
    EXPECT_EQ(vyk::toShortText("", 50), "");
}
