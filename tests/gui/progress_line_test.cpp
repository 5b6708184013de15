// The run's progress line, driven as the worker's signals drive it.
#include "ui/announcer.h"
#include "core/language.h"
#include "ui/progress_line.h"

#include "row_name.h"

#include <QFontMetrics>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QProgressBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Feeds a vyk::ProgressLine the calls that a transfer run makes and checks the label's text, the
// bar's value and what a screen reader is given. Line holds bare widgets; AnnouncedLine adds a
// window and an announcer, whose notices the Listening event filter collects in the global list
// heard. Both fixtures set the global vyk::uiLanguage and call start() in their constructors, so a
// test begins with a running line, and both put the language back to 0 when they go. The widgets
// are mostly checked straight after a call; only the stall and the gap between announcements need
// real time to pass.
struct Line {
    QLabel label;
    QProgressBar bar;
    // Declared after the two widgets whose pointers it takes: members are built in this order and
    // destroyed in reverse, so the line goes before its label and bar do.
    vyk::ProgressLine progress{&label, &bar};
    Line()
    {
        label.resize(640, 20);  // as wide as the window makes it
        // Set before start(), since the texts follow this global: 2 gives English, 0 German.
        vyk::uiLanguage = 2;
        progress.start();
    }
    ~Line() { vyk::uiLanguage = 0; }
};

}  // namespace

TEST(ProgressLine, WithoutTheRunsSizesShowsEachFilesOwnBytes)
{
    Line line;
    EXPECT_FALSE(line.label.isHidden());
    EXPECT_FALSE(line.bar.isHidden());
    EXPECT_EQ(line.bar.maximum(), 0) << "busy until there is something to count";

    line.progress.fileStarted(3, 17, "tlscore.dll");
    EXPECT_EQ(line.label.text(), "3 / 17  tlscore.dll");
    line.progress.fileBytes(2048, 4096);
    EXPECT_EQ(line.label.text(), "3 / 17  tlscore.dll  2 / 4 KB");
    // The bar counts in thousandths of the total, not in bytes: 2048 of 4096 gives 500.
    EXPECT_EQ(line.bar.maximum(), 1000);
    EXPECT_EQ(line.bar.value(), 500);
    // A total of -1 means that the size is not known, so the text gives only what has come so far.
    line.progress.fileBytes(5120, -1);
    EXPECT_EQ(line.label.text(), "3 / 17  tlscore.dll  5 KB");

    line.progress.stop();
    EXPECT_TRUE(line.label.isHidden());
    EXPECT_TRUE(line.bar.isHidden());
}

TEST(ProgressLine, WithTheRunsSizesShowsTheWholeRunAndWhatIsWaitedFor)
{
    Line line;
    // Once a total for the run is known, the line keeps to the run's figures: the fileBytes() call
    // further down must leave the text as it is.
    line.progress.runBytes(0, 3000000, 0);
    EXPECT_EQ(line.bar.maximum(), 1000);
    EXPECT_EQ(line.label.text(), "") << "nothing to name before the first file";

    line.progress.fileStarted(1, 17, "vyk.exe");
    line.progress.runBytes(1500000, 3000000, 1500000);
    EXPECT_TRUE(line.label.text().startsWith(vyk::runProgressText(2, 1, 17, "vyk.exe", 1500000, 3000000, -1)))
        << line.label.text().toStdString();
    EXPECT_EQ(line.bar.value(), 500);
    const QString whole = line.label.text();
    line.progress.fileBytes(10, 20);
    EXPECT_EQ(line.label.text(), whole) << "a file's own bytes do not replace the whole run's";

    line.progress.fileStarted(2, 17, "tlscore.dll");
    // The wait is given by name but ended by number. The line has to link the two through
    // fileStarted(1, 17, "vyk.exe"), so fileEnded(2) leaves the message alone and fileEnded(1)
    // lifts it.
    line.progress.waiting("vyk.exe", "Access is denied.");
    EXPECT_EQ(line.label.text(), "Waiting for vyk.exe: Access is denied.");
    line.progress.runBytes(1600000, 3000000, 1600000);
    EXPECT_EQ(line.label.text(), "Waiting for vyk.exe: Access is denied.") << "the bytes of other files do not hide it";
    line.progress.fileEnded(2);
    line.progress.runBytes(1700000, 3000000, 1700000);
    EXPECT_EQ(line.label.text(), "Waiting for vyk.exe: Access is denied.") << "another file's end does not end it";
    vyk::uiLanguage = 0;
    line.progress.waiting("vyk.exe", "Zugriff verweigert");
    EXPECT_EQ(line.label.text(), "Warte auf vyk.exe: Zugriff verweigert");
    vyk::uiLanguage = 2;

    // File 2 has ended already, so now no file is under way, and the line keeps showing the one
    // that ended last, number 1.
    line.progress.fileEnded(1);
    line.progress.runBytes(1800000, 3000000, 1800000);
    EXPECT_TRUE(line.label.text().startsWith("1 / 17")) << "over when vyk.exe's transfer is";
    line.progress.fileUpToDate(2, 17, "tlscore.dll");
    EXPECT_EQ(line.label.text(), "2 / 17  tlscore.dll  up to date");
    // Only the text is held back; the bar still moves. It takes the first two figures, 2000000 *
    // 1000 / 3000000 = 666.67 with the fraction dropped, where the third figure would have given
    // 500.
    line.progress.runBytes(2000000, 3000000, 1500000);
    EXPECT_EQ(line.label.text(), "2 / 17  tlscore.dll  up to date") << "kept until the next file starts";
    EXPECT_EQ(line.bar.value(), 666);
}

TEST(ProgressLine, AbsurdSizesFromAServerNeitherOverflowNorWrap)
{
    Line line;
    const qint64 huge = std::numeric_limits<qint64>::max();
    line.progress.fileStarted(1, 17, "vyk.exe");
    // Multiplying these bytes by 1000 before dividing would overflow qint64. The exact share is
    // also a hair under 500, so an exact division that drops the fraction would give 499 and fail
    // here.
    line.progress.fileBytes(huge / 2, huge);
    EXPECT_EQ(line.bar.value(), 500);
    line.progress.runBytes(qint64(1) << 62, huge, qint64(1) << 62);
    EXPECT_EQ(line.bar.value(), 500);
    // An MB is a million bytes here: 9223372036854775807 / 1000000, with the fraction dropped.
    EXPECT_TRUE(line.label.text().contains(" of 9223372036854 MB")) << line.label.text().toStdString();
    line.progress.runBytes(huge, huge, 1);
    EXPECT_EQ(line.bar.value(), 1000);
}

TEST(ProgressLine, NamesEveryFileUnderWayFromTheFirstOne)
{
    Line line;
    // Started out of order on purpose: the names are sorted by file number, and the number in
    // front is the lowest one still under way, so it becomes 2 once file 1 ends.
    line.progress.fileStarted(3, 17, "vykreg.exe");
    line.progress.fileStarted(1, 17, "vyk.exe");
    line.progress.fileStarted(2, 17, "tlscore.dll");
    EXPECT_EQ(line.label.text(), "1 / 17  vyk.exe, tlscore.dll, vykreg.exe") << "in the list's order";
    line.progress.fileEnded(1);
    line.progress.fileBytes(1024, 4096);
    EXPECT_EQ(line.label.text(), "2 / 17  tlscore.dll, vykreg.exe  1 / 4 KB");

    line.progress.runBytes(1000000, 3000000, 1000000);
    EXPECT_TRUE(
        line.label.text().startsWith(vyk::runProgressText(2, 2, 17, "tlscore.dll, vykreg.exe", 1000000, 3000000, -1)))
        << line.label.text().toStdString();
    line.progress.fileEnded(2);
    line.progress.fileEnded(3);
    line.progress.runBytes(3000000, 3000000, 3000000);
    EXPECT_TRUE(line.label.text().startsWith("3 / 17  vykreg.exe  3 of 3 MB")) << "the last one's name stays";
}

TEST(ProgressLine, CutsTheNamesShortSoThatTheFiguresStayInSight)
{
    Line line;
    // Narrowed after start() has run, so a width remembered from then would be wrong for the texts
    // that follow.
    line.label.resize(260, 20);
    for (int number = 14; number <= 17; ++number)
        line.progress.fileStarted(number, 17, number == 17 ? "webedit-1.0-win32-installer-de.exe" : "start.ini");
    line.progress.fileBytes(2048, 4096);
    EXPECT_TRUE(line.label.text().endsWith("  2 / 4 KB")) << line.label.text().toStdString();
    EXPECT_TRUE(line.label.text().startsWith("14 / 17  start.ini")) << line.label.text().toStdString();
    EXPECT_TRUE(line.label.text().contains(QChar(0x2026))) << "an ellipsis where names were left out";
    EXPECT_LE(QFontMetrics(line.label.font()).horizontalAdvance(line.label.text()), 260);
    // A screen reader gets the whole line, as the bar's description.
    EXPECT_EQ(line.bar.accessibleDescription(),
              "14 / 17  start.ini, start.ini, start.ini, webedit-1.0-win32-installer-de.exe  2 / 4 KB");
    // Asks through the interface that assistive technology uses, since the widget's property alone
    // would not show that the description gets that far.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&line.bar)->text(QAccessible::Description),
              line.bar.accessibleDescription());
}

// A stall does not look like the end: when nothing has come for a while the
// line says that it waits for the server, and for how long; bytes end that.
TEST(ProgressLine, SaysWhenItWaitsForTheServer)
{
    Line line;
    line.progress.setStallAfter(std::chrono::milliseconds(300));
    line.progress.runBytes(0, 8000000, 0);
    line.progress.fileStarted(2, 17, "tlscore.dll");
    line.progress.runBytes(4000000, 8000000, 4000000);
    // Taken before the event loop runs again, so no stall can have been noticed yet.
    const QString moving = line.label.text();
    EXPECT_FALSE(moving.contains("waiting")) << moving.toStdString();
    // Waits up to 40 * 50 ms = 2 s for a stall that is due after 300 ms, and leaves as soon as the
    // text appears. qWait() keeps the event loop running, which timers need in order to fire.
    for (int i = 0; i < 40 && !line.label.text().contains("waiting for the server"); ++i)
        QTest::qWait(50);
    // The check stops before the duration, which depends on how long the loop took.
    EXPECT_TRUE(line.label.text().startsWith("2 / 17  tlscore.dll  waiting for the server, no data for "))
        << line.label.text().toStdString();
    EXPECT_EQ(line.bar.accessibleDescription(), line.label.text());
    line.progress.runBytes(5000000, 8000000, 5000000);
    EXPECT_FALSE(line.label.text().contains("waiting")) << line.label.text().toStdString();
    line.progress.stop();
}

TEST(ProgressLine, NamesTheNextFileAtOnceWhileItsFirstBytesAreLongInComing)
{
    // One connection: tlscore.dll has ended, and tlsproto.dll's transfer
    // waits for the server (a stalled RETR) before any byte comes.
    Line line;
    line.progress.runBytes(0, 3000000, 0);
    line.progress.fileStarted(2, 17, "tlscore.dll");
    line.progress.runBytes(1000000, 3000000, 1000000);
    line.progress.fileEnded(2);
    line.progress.runBytes(1000000, 3000000, 1000000);
    // No runBytes() follows this call, so the new name has to appear at once, beside the figures
    // remembered from the last one.
    line.progress.fileStarted(3, 17, "tlsproto.dll");
    EXPECT_TRUE(line.label.text().startsWith(vyk::runProgressText(2, 3, 17, "tlsproto.dll", 1000000, 3000000, -1)))
        << line.label.text().toStdString();
}

namespace {

// What a screen reader is told: each notification that the announcer shows,
// with its role and text (Qt tells the platform's accessibility of each show;
// offscreen has none).
QStringList heard;

struct Listening : QObject {
    QObject* announcer = nullptr;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Installed on the application, the filter sees the events of all its widgets, so it picks
        // out those whose parent is the announcer. The words are read during the Show event and
        // must therefore be set before a notice is shown.
        if (event->type() == QEvent::Show && object->parent() == announcer) {
            QAccessibleInterface* notice = QAccessible::queryAccessibleInterface(object);
            heard << (notice && notice->role() == QAccessible::Notification ? notice->text(QAccessible::Name)
                                                                            : QStringLiteral("(not a notification)"));
        }
        // False lets the event go on to its object; true would swallow it.
        return false;
    }
};

// The window owns the label, the bar and the announcer as their parent. It is declared first and
// so destroyed last, after progress and listening, which hold pointers to them.
struct AnnouncedLine {
    QWidget window;
    QLabel* label = new QLabel(&window);
    QProgressBar* bar = new QProgressBar(&window);
    vyk::Announcer* announcer = new vyk::Announcer(&window);
    vyk::ProgressLine progress{label, bar, nullptr, announcer};
    Listening listening;
    explicit AnnouncedLine(int language)
    {
        vyk::uiLanguage = static_cast<std::uint8_t>(language);
        window.show();
        // The list is shared by all tests in the process, so what an earlier one heard has to go
        // first.
        heard.clear();
        // Set before the filter is installed: while announcer is null, a shown object without a
        // parent would pass the comparison in eventFilter().
        listening.announcer = announcer;
        qApp->installEventFilter(&listening);
        progress.start();
    }
    ~AnnouncedLine() { vyk::uiLanguage = 0; }
};

}  // namespace

// A screen reader hears of a file that begins now and then, not of every
// one; of every failure and of the transfers' end at once; and the focus
// stays where it is.
TEST(ProgressLine, AScreenReaderHearsAFileNowAndThenEveryFailureAndTheEnd)
{
    AnnouncedLine line(2);
    EXPECT_EQ(line.announcer->focusPolicy(), Qt::NoFocus);
    line.announcer->setProgressGap(std::chrono::milliseconds(400));

    line.progress.fileStarted(1, 17, "vyk.exe");
    line.progress.fileStarted(2, 17, "tlscore.dll");
    line.progress.fileFailed("tlscore.dll");
    line.progress.fileStarted(3, 17, "tlsproto.dll");
    // Longer than the 400 ms gap, so file 4 is announced again. Files 2 and 3 began within the gap
    // and are dropped, not made up for later; the failure in between did not have to wait.
    QTest::qWait(500);
    line.progress.fileStarted(4, 17, "vykreg.exe");
    // All 17 are ended, though 5 to 17 never began, because stop() announces an end only when no
    // file is left open; the CancelledMidway row below shows the silent case.
    for (int number = 1; number <= 17; ++number)
        line.progress.fileEnded(number);
    line.progress.stop();
    EXPECT_EQ(heard, QStringList({"File 1 of 17: vyk.exe", "tlscore.dll failed", "File 4 of 17: vykreg.exe",
                                  "Transfers ended: 1 of 17 files failed"}));
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "the announcer takes no focus";
    // Each announcement keeps its own words for a reader that comes to it later.
    QStringList kept;
    // Comparing the whole lists also shows that each announcement has a widget of its own: a
    // reused one would hold only its latest words.
    for (const QWidget* notice : line.announcer->findChildren<QWidget*>())
        kept << notice->accessibleName();
    EXPECT_EQ(kept, heard);
}

struct EndRow {
    const char* name;
    int language;
    int settled;  // of 17, the rest cancelled
    QStringList heard;
};

class TransfersEnd : public testing::TestWithParam<EndRow> {};

TEST_P(TransfersEnd, IsSaidInTheWindowsLanguageAndNotAfterACancel)
{
    AnnouncedLine line(GetParam().language);
    // The same name each time, so files cannot be counted by distinct names. Being up to date
    // settles a file without a start or any bytes.
    for (int number = 1; number <= GetParam().settled; ++number)
        line.progress.fileUpToDate(number, 17, "vyk.exe");
    // Drops what was said about single files, so that only the words of stop() are compared.
    heard.clear();
    line.progress.stop();
    EXPECT_EQ(heard, GetParam().heard);
}

// The first three rows settle all 17 files, once per language. The last settles 9 and leaves 8
// open, so its empty list means that stop() must say nothing.
INSTANTIATE_TEST_SUITE_P(ProgressLine, TransfersEnd,
                         testing::Values(EndRow{"German", 0, 17, {"Alle 17 Dateien sind an ihrem Platz"}},
                                         EndRow{"French", 1, 17, {"Les 17 fichiers sont en place"}},
                                         EndRow{"English", 2, 17, {"All 17 files are in place"}},
                                         EndRow{"CancelledMidway", 2, 9, {}}),
                         vyk::test::RowName{});
