// The active-sessions check with real files in a temporary folder.
#include "core/language.h"
#include "core/base_ce.h"

#include <QFile>
#include <QTemporaryDir>

#include "row_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

struct CountCase {
    const char* name;
    QByteArray content;
    int lines;
};

class SessionLines : public ::testing::TestWithParam<CountCase> {};

TEST_P(SessionLines, AreCounted)
{
    EXPECT_EQ(vyk::countSessionLines(GetParam().content), GetParam().lines);
}

TEST_P(SessionLines, AreCountedTheSameInPiecesOfAnySize)
{
    const QByteArray& content = GetParam().content;
    for (qsizetype piece = 1; piece <= 4; ++piece) {
        vyk::SessionLineCounter counter;
        for (qsizetype at = 0; at < content.size(); at += piece)
            counter.feed(content.constData() + at, std::min(piece, content.size() - at));
        EXPECT_EQ(counter.lines(), GetParam().lines) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SessionLines,
    ::testing::Values(CountCase{"Empty", "", 0}, CountCase{"OneWithoutBreak", "pc1", 1},
                      CountCase{"TwoEmptyLines", "\r\n\r\n", 2}, CountCase{"FinalBreakStartsNoLine", "a\nb\n", 2},
                      CountCase{"MixedBreaks", "a\rb\nc\r\nd", 4}, CountCase{"LoneCarriageReturns", "\r\r\r", 3},
                      CountCase{"Utf8Bom",
                                "\xEF\xBB\xBF"
                                "a\r\nb",
                                2},
                      CountCase{"Utf16LeBom",
                                QByteArray("\xFF\xFE"
                                           "a\0\r\0\n\0b\0",
                                           10),
                                2},
                      CountCase{"Utf16BeBom", QByteArray("\xFE\xFF\0a\0\n\0b\0\n", 10), 2},
                      CountCase{"Utf16LeUnitWithNewlineByteIsNoBreak", QByteArray("\xFF\xFE\x0a\x01", 4), 1},
                      CountCase{"BomOnly", "\xEF\xBB\xBF", 0}),
    vyk::test::RowName());

namespace {

struct SessionsFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("vyk1ul.txt");
    QStringList captions;
    std::vector<std::function<int()>> answers;  // one per question, in order

    void write(const QByteArray& content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    bool check()
    {
        return vyk::checkActiveSessions(path, [this](const QString& caption, const QString&) {
            captions << caption;
            if (captions.size() > static_cast<int>(answers.size()))
                return 7;  // a test that asks too often ends instead of looping
            return answers[static_cast<size_t>(captions.size() - 1)]();
        });
    }
};

}  // namespace

TEST_F(SessionsFixture, NoFileNoQuestion)
{
    EXPECT_TRUE(check());
    EXPECT_TRUE(captions.isEmpty());
}

TEST_F(SessionsFixture, EmptyFileIsDeletedWithoutQuestion)
{
    write("");
    EXPECT_TRUE(check());
    EXPECT_TRUE(captions.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SessionsFixture, OkReadsAgainUntilTheFileListsNoSession)
{
    write("a\nb\nc\n");
    answers = {[] { return 1; },
               [this] {
                   write("");
                   return 1;
               }};
    EXPECT_TRUE(check());
    EXPECT_EQ(captions, (QStringList{"3x active", "3x active"}));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SessionsFixture, FileDeletedMeanwhileKeepsTheOldCount)
{
    write("a\r\nb\r\n");
    answers = {[this] {
                   QFile::remove(path);
                   return 1;
               },
               [] { return 1; }, [] { return 2; }};
    EXPECT_TRUE(check());
    EXPECT_EQ(captions, (QStringList{"2x active", "2x active", "2x active"}));
}

TEST_F(SessionsFixture, NoEndsAtOnceAndDeletesTheFile)
{
    write("1\n2\n3\n4\n5");
    answers = {[this] {
        write("1\n2\n3\n4\n5\n6");  // not read again after No
        return 7;
    }};
    EXPECT_TRUE(check());
    EXPECT_EQ(captions, QStringList{"5x active"});
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SessionsFixture, NewCountIsShownWhenTheFileChanged)
{
    write("1\n2\n3\n4");
    answers = {[this] {
                   write("1");
                   return 1;
               },
               [] { return 2; }};
    check();
    EXPECT_EQ(captions, (QStringList{"4x active", "1x active"}));
}

TEST_F(SessionsFixture, AFifoOrADeviceReadsAsUnreadableWithoutWaiting)
{
    // Opening a FIFO for reading would wait for a writer for good; /dev/zero never ends.
    ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    EXPECT_TRUE(check());
    EXPECT_TRUE(captions.isEmpty());
    EXPECT_FALSE(QFile::exists(path)) << "deleted like any sessions file";

    ASSERT_TRUE(QFile::link("/dev/zero", path));
    EXPECT_TRUE(check());
    EXPECT_TRUE(captions.isEmpty());
}

// What the run's log and the run without the window are told: absent is
// no session, a file that is there but cannot be read is said as such.
TEST_F(SessionsFixture, AFileThatIsThereButCannotBeReadIsToldFromAnAbsentOne)
{
    vyk::SessionsFile read = vyk::readSessionsFile(path);
    EXPECT_TRUE(read.readable);
    EXPECT_EQ(read.sessions, 0);
    EXPECT_EQ(read.describe(path), "Sessions file " + path + ": 0 open session(s)");

    write("pc-office\npc-home\n");
    read = vyk::readSessionsFile(path);
    EXPECT_TRUE(read.readable);
    EXPECT_EQ(read.sessions, 2);

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    read = vyk::readSessionsFile(path);
    EXPECT_FALSE(read.readable);
    EXPECT_FALSE(read.error.isEmpty());
    EXPECT_TRUE(read.describe(path).startsWith("Sessions file " + path + " could not be read: "))
        << read.describe(path).toStdString();
}

TEST_F(SessionsFixture, ALargeFileIsCountedToTheLastLine)
{
    QByteArray many;
    for (int i = 0; i < 200000; ++i)
        many += "device " + QByteArray::number(i) + "\r\n";
    write(many);
    answers = {[] { return 7; }};
    check();
    EXPECT_EQ(captions, QStringList{"200000x active"});
}

TEST(SessionsQuestion, HasItsBoldPartAndSmallSecondLine)
{
    const QChar bold(16), plain(17), size(3), eight(8);
    EXPECT_EQ(vyk::sessionsQuestion(2), QString(bold) + "Close the application" + plain + " on all devices - ready ?|" +
                                            size + eight + "No: Message is incorrect");
    EXPECT_EQ(vyk::sessionsQuestion(1), QString(bold) + "Quitter l'application" + plain + " partout - prêt ?|" + size +
                                            eight + "Non: Message est faux");
    EXPECT_EQ(vyk::sessionsQuestion(0), "Anwendung auf allen Geräten " + QString(bold) + "beenden" + plain +
                                            " - bereit ?|" + size + eight + "Nein: Meldung ist falsch");
    EXPECT_EQ(vyk::sessionsQuestion(7), vyk::sessionsQuestion(2));
}
