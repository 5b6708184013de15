// The question dialog: built, shown for real and answered with keys and clicks.
#include "core/language.h"
#include "ui/Askunit.h"
#include "core/base.h"
#include "core/base_ce.h"
#include "ui/base_widgets.h"
#include "ui/messages.h"

#include "row_name.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QAccessible>

#include <gtest/gtest.h>

#include <functional>
#ifdef _WIN32
#include <windows.h>
#endif
#include <memory>

using vyk::TaskForm;

namespace {

// Switches the global vyk::uiLanguage for one scope and puts the old value back at the end, so no
// test leaves its language to the next. Guards may be stacked in one scope: they are destroyed in
// reverse order, each undoing its own change.
struct Language {
    // The default initialiser runs before the constructor body, so this still reads the language
    // from before the switch.
    std::uint8_t saved = vyk::uiLanguage;
    explicit Language(std::uint8_t language) { vyk::uiLanguage = language; }
    ~Language() { vyk::uiLanguage = saved; }
};

// Builds the form without running it, so properties can be checked with no event loop. The caller
// owns the form. With the default empty extra text the AbortBtn stays hidden.
std::unique_ptr<TaskForm> build(const QString& caption, const QString& message = "m", const QString& extra = "",
                                std::uint8_t layout = 0)
{
    return std::unique_ptr<TaskForm>(vyk::createAskForm(caption, message, extra, layout));
}

// Returns copies of the rows in order, empty ones included, so the result outlives the form.
QStringList lines(const TaskForm& form)
{
    QStringList result;
    for (int i = 0; i < form.lbox->count(); ++i)
        result << form.lbox->item(i)->text();
    return result;
}

// Shows the real dialog and lets `act` answer it once it is open.
int answerWith(const std::function<void(TaskForm*)>& act, const QString& caption = "c", std::uint8_t layout = 0)
{
    // Must be queued before askDialog, which does not return until the dialog is answered. The
    // zero timer fires once the dialog's own event loop runs, and by then the form is the active
    // modal widget.
    QTimer::singleShot(0, [act] {
        auto* form = qobject_cast<TaskForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        // Without an active window there may be no focus widget, and the key tests send their keys
        // to that widget.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        act(form);
    });
    // Returns only when the dialog has ended, so every `act` has to close it one way or another.
    return vyk::askDialog(caption, "line", "", layout);
}

}  // namespace

struct CaptionCase {
    const char* name;
    QString list;
    std::uint8_t language;
    QString caption;
};

class DialogCaption : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(DialogCaption, PicksThePieceOfTheLanguage)
{
    // Has to stand before build, as the caption piece is picked while the form is created.
    Language language(GetParam().language);
    EXPECT_EQ(build(GetParam().list)->windowTitle(), GetParam().caption);
}

// Pieces are parted by '|' and the language is the index: 0 first, 1 second, 2 third. A missing or
// empty piece falls back to the first, so "de||en" gives "de" in French. The third piece runs to
// the end of the string, separators included: "de|fr|en|more" gives "en|more" in English.
INSTANTIATE_TEST_SUITE_P(
    Lists, DialogCaption,
    ::testing::Values(CaptionCase{"OnePieceGerman", "Frage", 0, "Frage"},
                      CaptionCase{"OnePieceFrench", "Frage", 1, "Frage"},
                      CaptionCase{"OnePieceEnglish", "Frage", 2, "Frage"}, CaptionCase{"Empty", "", 2, ""},
                      CaptionCase{"TwoPiecesGerman", "webedit html editor Installieren ?|webedit ?", 0,
                                  "webedit html editor Installieren ?"},
                      CaptionCase{"TwoPiecesFrench", "webedit html editor Installieren ?|webedit ?", 1, "webedit ?"},
                      CaptionCase{"TwoPiecesEnglish", "webedit html editor Installieren ?|webedit ?", 2,
                                  "webedit html editor Installieren ?"},
                      CaptionCase{"EmptySecondFrench", "de||en", 1, "de"},
                      CaptionCase{"EmptySecondEnglish", "de||en", 2, "en"},
                      CaptionCase{"FourPiecesEnglishKeepsTheRest", "de|fr|en|more", 2, "en|more"}),
    vyk::test::RowName());

struct MessageCase {
    const char* name;
    QString message;
    QStringList lines;
};

class DialogMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DialogMessage, OneLinePerPiece)
{
    EXPECT_EQ(lines(*build("c", GetParam().message)), GetParam().lines);
}

// One trailing separator ends the last line and opens no new one, while leading and doubled
// separators give empty rows. An empty message still gives one empty row. The limit of 255 applies
// to the whole message before it is split: of 300 x and "|y" only 255 x remain, so the second line
// is lost.
INSTANTIATE_TEST_SUITE_P(Lists, DialogMessage,
                         ::testing::Values(MessageCase{"Empty", "", {""}},
                                           MessageCase{"TrailingSeparatorAddsNoLine", "a|b|", {"a", "b"}},
                                           MessageCase{"LeadingSeparator", "|a", {"", "a"}},
                                           MessageCase{"DoubleSeparator", "a||b", {"a", "", "b"}},
                                           MessageCase{"CutTo255", QString(300, 'x') + "|y", {QString(255, 'x')}}),
                         vyk::test::RowName());

// A screen reader says the question as the dialog opens: its lines, without
// their drawing codes, are the dialog's description.
TEST(Dialog, ItsMessageIsTheDialogsAccessibleDescription)
{
    Language german(0);
    const auto form = build("2x active", vyk::sessionsQuestion(0));
    QStringList spoken;
    for (const QString& line : lines(*form))
        spoken << vyk::markedLineText(line);
    EXPECT_EQ(form->accessibleDescription(), spoken.join('\n'));
    EXPECT_TRUE(form->accessibleDescription().contains("beenden")) << form->accessibleDescription().toStdString();
    EXPECT_FALSE(form->accessibleDescription().contains(QChar(16))) << "no drawing codes";
    // Asks through the accessibility interface too, the way a screen reader would, and not just
    // through the widget's property.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.get())->text(QAccessible::Description),
              form->accessibleDescription());
}

TEST(Dialog, ThreeLinesScrollVerticallyWithTwoWholeLinesInView)
{
    const auto form = build("c", "first line|second line|third line");
    // The scroll bars count as visible only once the form itself is shown, so it has to be on
    // screen before the checks.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_TRUE(form->lbox->verticalScrollBar()->isVisible());
    EXPECT_FALSE(form->lbox->horizontalScrollBar()->isVisible()) << "no horizontal bar";
    EXPECT_GE(form->lbox->viewport()->height(), 2 * 21) << "two whole lines of 21 pixels";
    // The bottom of a QRect is inclusive: two rows of 21 pixels from the top cover 0 to 41.
    EXPECT_EQ(form->lbox->visualItemRect(form->lbox->item(1)).bottom(), 2 * 21 - 1);
}

struct LayoutCase {
    const char* name;
    std::uint8_t layout;
    int okLeft, abortLeft;
    bool noShown, noIsCancel;
    const char* focus;
};

class DialogLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DialogLayout, MovesButtonsAndFocus)
{
    const LayoutCase& row = GetParam();
    // The extra text is not empty, so AbortBtn is shown in each layout and its place can be
    // checked.
    auto form = build("c", "m", "extra", row.layout);
    EXPECT_EQ(form->OkBtn->x(), row.okLeft);
    EXPECT_EQ(form->AbortBtn->x(), row.abortLeft);
    EXPECT_EQ(form->NoBtn->x(), 293);
    // The form is never shown here, so isVisible would be false for every button. isHidden tells
    // whether the button itself was hidden.
    EXPECT_EQ(!form->NoBtn->isHidden(), row.noShown);
    // True for layouts 0 and 4, the same two in which Escape answers 7 in DialogKeys.
    EXPECT_EQ(form->noIsCancel, row.noIsCancel);
    EXPECT_EQ(form->initialFocus->objectName(), row.focus);
    EXPECT_FALSE(form->AbortBtn->isHidden());
}

// Layout 2 puts AbortBtn first: it starts at 100 and is 110 wide, so OkBtn follows at 211 after a
// gap of one pixel. Layout 9 stands for a value without a case of its own and behaves like 3.
INSTANTIATE_TEST_SUITE_P(Layouts, DialogLayout,
                         ::testing::Values(LayoutCase{"Zero", 0, 100, 182, true, true, "OkBtn"},
                                           LayoutCase{"One", 1, 100, 182, true, false, "lbox"},
                                           LayoutCase{"Two", 2, 211, 100, true, false, "lbox"},
                                           LayoutCase{"Three", 3, 211, 182, false, false, "lbox"},
                                           LayoutCase{"Four", 4, 100, 182, true, true, "NoBtn"},
                                           LayoutCase{"Nine", 9, 211, 182, false, false, "lbox"}),
                         vyk::test::RowName());

TEST(Dialog, WindowButtonsAndTexts)
{
    Language german(0);
    auto form = build("c", "m", QString(60, 'e'));
    EXPECT_EQ(form->size(), QSize(478, 139));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form->lbox->geometry(), QRect(12, 37, 453, 50));
    // The buttons stand one pixel apart: 100 + 81 + 1 = 182 for AbortBtn, and 182 + 110 + 1 = 293
    // for NoBtn.
    EXPECT_EQ(form->OkBtn->geometry(), QRect(100, 89, 81, 41));
    EXPECT_EQ(form->NoBtn->geometry(), QRect(293, 89, 81, 41));
    EXPECT_EQ(form->AbortBtn->geometry(), QRect(182, 89, 110, 41));
    EXPECT_EQ(form->OkBtn->text(), "OK");
    EXPECT_EQ(form->NoBtn->text(), "&Nein");
    // The extra text of 60 characters is cut to 50.
    EXPECT_EQ(form->AbortBtn->text(), QString(50, 'e'));
    EXPECT_EQ(form->lbox->font().family(), "Verdana");
    EXPECT_EQ(form->OkBtn->font().family(), "Arial");
    // With no default button, Enter acts on the focused widget. That is why it does not end layout
    // 2, where the list has the focus.
    EXPECT_FALSE(form->OkBtn->isDefault());
    // Tab goes from OkBtn straight to NoBtn, although AbortBtn stands between them on screen.
    EXPECT_EQ(form->OkBtn->nextInFocusChain(), form->NoBtn);
    EXPECT_TRUE(build("c", "m", "")->AbortBtn->isHidden());
    Language french(1);
    EXPECT_EQ(build("c")->NoBtn->text(), "Non");
    Language english(2);
    EXPECT_EQ(build("c")->NoBtn->text(), "No");
}

TEST(Dialog, BackgroundIsTheActiveCaptionGradientColour)
{
#ifdef _WIN32
    // The system's colour, as set at the moment: here one of our own choosing.
    const int element = COLOR_GRADIENTACTIVECAPTION;
    // SetSysColors changes the colour for the whole desktop, so the old one is kept to be put
    // back.
    const COLORREF saved = GetSysColor(element);
    const COLORREF chosen = RGB(12, 34, 56);
    ASSERT_TRUE(SetSysColors(1, &element, &chosen));
    const QColor expected(12, 34, 56);
#else
    const QColor expected(185, 209, 234);  // Windows' default
#endif
    // Built between setting and restoring the colour, since the form takes it at creation.
    const auto form = build("c");
#ifdef _WIN32
    // Restored before the checks, so a failing one cannot leave the desktop recoloured. The form
    // keeps the colour it was built with.
    SetSysColors(1, &element, &saved);
#endif
    EXPECT_EQ(form->palette().color(QPalette::Window), expected);
    EXPECT_EQ(form->lbox->palette().color(QPalette::Base), expected);
}

struct KeyCase {
    const char* name;
    std::uint8_t layout;
    Qt::Key key;
    int result;  // 0: the key does not end the dialog
};

class DialogKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DialogKeys, EndTheDialogPerLayout)
{
    const KeyCase& row = GetParam();
    bool stillOpen = false;
    const int result = answerWith(
        [&](TaskForm* form) {
            // Goes to the widget the layout focused, so Enter presses OkBtn in layout 0 (result 1)
            // and NoBtn in layout 4 (result 7).
            QTest::keyClick(QApplication::focusWidget(), row.key);
            stillOpen = form->isVisible();
            // If the key left the dialog open, OkBtn ends it, as askDialog would otherwise not
            // return.
            if (stillOpen)
                form->OkBtn->click();
        },
        "c", row.layout);
    // A row with result 0 therefore expects 1, from the click on OkBtn. stillOpen tells this apart
    // from a key that answered 1 by itself.
    EXPECT_EQ(result, row.result == 0 ? 1 : row.result);
    EXPECT_EQ(stillOpen, row.result == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeys,
    ::testing::Values(KeyCase{"EscapeLayout0", 0, Qt::Key_Escape, 7}, KeyCase{"EnterLayout0", 0, Qt::Key_Return, 1},
                      KeyCase{"EscapeLayout4", 4, Qt::Key_Escape, 7}, KeyCase{"EnterLayout4", 4, Qt::Key_Return, 7},
                      KeyCase{"EscapeLayout1", 1, Qt::Key_Escape, 0}, KeyCase{"EnterLayout2", 2, Qt::Key_Enter, 0},
                      KeyCase{"EscapeLayout3", 3, Qt::Key_Escape, 0}),
    vyk::test::RowName());

TEST(Dialog, CloseBoxAndButtonsGiveTheirResults)
{
    EXPECT_EQ(answerWith([](TaskForm* form) { form->close(); }), 2);
    EXPECT_EQ(answerWith([](TaskForm* form) { QTest::mouseClick(form->NoBtn, Qt::LeftButton); }), 7);
    EXPECT_EQ(answerWith([](TaskForm* form) {
                  // answerWith passes an empty extra text, which hides AbortBtn, so it is shown
                  // first for the click to reach it.
                  form->AbortBtn->show();
                  QTest::mouseClick(form->AbortBtn, Qt::LeftButton);
              }),
              3);
}

TEST(Dialog, SessionsQuestionThroughTheRealDialog)
{
    Language french(1);
    QTemporaryDir dir;
    const QString path = dir.filePath("vyk1ul.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pc1\npc2\n");
    // Closing writes the buffered lines out before checkActiveSessions reads the file. Its two
    // lines give the "2x" in the caption.
    file.close();
    // Filled while the dialog is open and checked after checkActiveSessions has returned, when the
    // form can no longer be relied on.
    QString caption, noCaption;
    QStringList shownLines;
    QTimer::singleShot(0, [&] {
        auto* form = qobject_cast<TaskForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        caption = form->windowTitle();
        noCaption = form->NoBtn->text();
        shownLines = lines(*form);
        // A picture of it to look at, where one is asked for (nothing is
        // left in the temporary folder).
        if (const QByteArray folder = qgetenv("VYKINST_SCREENSHOTS"); !folder.isEmpty())
            form->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath("vykinst-sessions-question.png"));
        // Ends the dialog, and checkActiveSessions returns true for this answer.
        QTest::keyClick(form, Qt::Key_Escape);
    });
    EXPECT_TRUE(vyk::checkActiveSessions(path));
    EXPECT_EQ(caption, "2x active");
    EXPECT_EQ(noCaption, "Non");
    EXPECT_EQ(shownLines, vyk::sessionsQuestion(1).split('|'));
    // The temporary folder still exists at this point, so the file is gone because
    // checkActiveSessions removed it.
    EXPECT_FALSE(QFile::exists(path));
}
