// The installer window with real widgets.
#include "app/installer.h"
#include "core/language.h"
#include "platform/environment.h"
#include "ui/Askunit.h"
#include "ui/activity_indicator.h"
#include "ui/base_widgets.h"
#include "ui/messages.h"

#include "gui_helpers.h"
#include "row_name.h"

#include <QAccessible>
#include <QCheckBox>
#include <QProgressBar>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QFile>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using vyk::DialogSeam;
using vyk::TinstallForm;
using vyk::test::IsolatedSession;
using vyk::test::native;
using vyk::test::showInstaller;

namespace {

// Sets LANGUAGE for the lifetime of the object. The form picks its language while it is
// constructed, so an English must be declared before the form. The destructor removes the variable
// rather than restoring an earlier value.
struct English {
    English() { qputenv("LANGUAGE", "en"); }
    ~English() { qunsetenv("LANGUAGE"); }
};

// geometry() is relative to the parent widget, so for a control that sits on a panel the expected
// rectangles count from that panel's corner, not from the window's.
QRect inPanel(QWidget* w)
{
    return w->geometry();
}

// Sends a real click, so the list's own selection and signals run as they do for a user.
// visualItemRect() gives viewport coordinates and an item view takes its mouse events on the
// viewport, so both must refer to it. The row must exist.
void clickLine(QListWidget* list, int row)
{
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

}  // namespace

// Checks the state straight after construction. The form is never shown here, so whatever the
// first activation fills in is still missing: no lines in the list, and a disabled start button.
TEST(InstallerWindow, ControlsStandWhereTheyBelong)
{
    English english;
    IsolatedSession session;
    TinstallForm form;
    EXPECT_EQ(form.windowTitle(), "vyk Quillnest Installer");
    EXPECT_EQ(form.size(), QSize(616, 431));
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 616, 147));
    // The lower panel hangs on the bottom edge: 431 - 83 puts its top at y = 348.
    EXPECT_EQ(form.Panel2->geometry(), QRect(0, 431 - 83, 616, 83));
    EXPECT_EQ(form.Label1->pos(), QPoint(28, 6));
    EXPECT_EQ(form.Label0->pos(), QPoint(28, 100));
    EXPECT_EQ(inPanel(form.dirEd), QRect(26, 118, 464, 23));
    EXPECT_EQ(inPanel(form.suchpathBtn), QRect(494, 109, 43, 38));
    // QRect::right() is x + width - 1, so 1 is added to get the edge itself. 487 leaves 616 - 487
    // = 129 pixels to the right, the margin that the stretching test expects to stay.
    EXPECT_EQ(form.infof->geometry().right() + 1, 487);
    EXPECT_EQ(inPanel(form.desktopCb).topLeft(), QPoint(32, 9));
    EXPECT_EQ(inPanel(form.desktopCb).width(), 250);
    EXPECT_EQ(inPanel(form.createIconsBtn), QRect(288, 9, 35, 35));
    EXPECT_EQ(form.ActivityIndicator1->pos(), QPoint(330, 9));
    EXPECT_EQ(inPanel(form.startBtn), QRect(370, 9, 109, 35));
    EXPECT_EQ(inPanel(form.langbox).topLeft(), QPoint(46, 41));
    EXPECT_EQ(inPanel(form.langbox).width(), 92);
    // The list fills the gap between the panels with 3 pixels to spare on each side: it starts at
    // 150 (147 + 3), is 195 high and so ends at 345, where the lower panel begins at 348.
    EXPECT_EQ(form.lbox->geometry(), QRect(26, 150, 616 - 29, 431 - 147 - 83 - 6));

    EXPECT_EQ(form.startBtn->text(), "Installation");
    EXPECT_FALSE(form.startBtn->isEnabled());
    EXPECT_TRUE(form.desktopCb->isChecked());
    // isHidden() tells whether this button itself was hidden. isVisible() would be false for every
    // control here, since the window is not shown.
    EXPECT_TRUE(form.createIconsBtn->isHidden());
    EXPECT_EQ(form.createIconsBtn->toolTip(), "create Icons");
    EXPECT_FALSE(form.ActivityIndicator1->animating());
    EXPECT_EQ(form.lbox->count(), 0);
    // family() returns the family that was asked for, not the one the system found for it, so this
    // holds on a machine without Calibri too.
    EXPECT_EQ(form.font().family(), "Calibri");
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_EQ(form.dirEd->font().pixelSize(), 13);
    EXPECT_EQ(form.lbox->font().pixelSize(), 13);

    // The keyboard order.
    QList<QWidget*> order;
    // The focus chain also holds widgets that Tab skips, so these are filtered out. The chain is a
    // ring: with fewer than seven Tab stops the walk comes round and collects some twice, and the
    // comparison fails instead of the loop running off the end.
    for (QWidget* w = form.suchpathBtn; order.size() < 7; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
    EXPECT_EQ(order, (QList<QWidget*>{form.suchpathBtn, form.dirEd, form.lbox, form.desktopCb, form.createIconsBtn,
                                      form.startBtn, form.langbox}));
}

TEST(InstallerWindow, TheProgramShowsItselfAsVykInstall)
{
    // The task bar entry and the window class take the application's name.
    EXPECT_EQ(QCoreApplication::applicationName(), "vykInstall");
}

TEST(InstallerWindow, StretchesWithItsWidth)
{
    English english;
    IsolatedSession session;
    TinstallForm form;
    // Qt holds back the resize event of a hidden widget until it is shown, so the form is shown
    // first and the controls follow the new size at once.
    form.show();
    form.resize(816, 531);
    // The window grows by 200 x 100. The field takes the whole extra width, 464 + 200 = 664, while
    // the button and the label keep their distance from the right edge: 616 - (494 + 43) = 79 and
    // 616 - 487 = 129.
    EXPECT_EQ(form.dirEd->width(), 664);
    EXPECT_EQ(form.Panel1->width() - form.suchpathBtn->geometry().right() - 1, 79);
    EXPECT_EQ(form.Panel1->width() - form.infof->geometry().right() - 1, 129);
    EXPECT_EQ(form.lbox->height(), 531 - 147 - 83 - 6);
    EXPECT_EQ(form.Panel2->y(), 531 - 83);
}

TEST(InstallerWindow, FirstActivationListsCandidatesAndTheCurrentFolder)
{
    English english;
    IsolatedSession session;
    // The folder has to exist before the window appears, because the candidates are looked up on
    // the first activation.
    QDir(session.home()).mkpath("Dropbox");
    const QString current = native(QDir::currentPath());
    auto form = showInstaller();
    QStringList lines;
    for (int i = 0; i < form->lbox->count(); ++i)
        lines << form->lbox->item(i)->text();
    // The fixed candidate (/tmp, C:\temp) where this machine has it.
    QStringList expected{native(session.path("Dropbox"))};
    if (QDir(vyk::platform::fixedCandidateFolder()).exists())
        expected << vyk::platform::fixedCandidateFolder();
    // The current folder comes last, after the candidates. Other tests rely on this order when
    // they take row 0 for the Dropbox folder.
    expected << current;
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(form->dirEd->text(), current);
    EXPECT_TRUE(form->startBtn->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), form->suchpathBtn);
    EXPECT_TRUE(form->lbox->selectedItems().isEmpty());
    // Volume name and free space differ from machine to machine, so only the fixed tail of the
    // label is compared.
    EXPECT_TRUE(form->infof->text().endsWith(" GB free space  -10 MB required")) << form->infof->text().toStdString();

    // Coming back to the window is no new start.
    QWidget other;
    // A second window takes the activation away, so that the installer is really activated a
    // second time. If that filled the list again, the count below would grow.
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->lbox->count(), expected.size());
}

TEST(InstallerWindow, FolderTextFromCodeRunsTheCheckOnlyOnARealChange)
{
    English english;
    IsolatedSession session;
    auto form = showInstaller();
#ifdef _WIN32
    const QString noFigure = "\\\\server\\share\\vyk";  // a network path: no drive letter
    const QString withFigure = native(session.home());
    const QString drive = withFigure.left(1) + ":";
#else
    const QString noFigure = "relative";  // no absolute path
    const QString withFigure = "/tmp";
    const QString drive = "/";
#endif
    // The marker is a probe: a check that finds a figure overwrites the label, so a marker still
    // standing means that no check ran or that it had no figure to show.
    form->infof->setText("marker");
    // Setting the text that is already there must not count as a change, so the marker survives.
    form->dirEd->setText(form->dirEd->text());
    EXPECT_EQ(form->infof->text(), "marker");
    form->dirEd->setText(noFigure);  // no figure, label kept, start disabled
    EXPECT_EQ(form->infof->text(), "marker");
    EXPECT_FALSE(form->startBtn->isEnabled());
    form->dirEd->setText(withFigure);
    // On Linux the label begins with a mount point. Whether /tmp is a filesystem of its own or
    // part of the root, that name starts with a slash, so the prefix fits both.
    EXPECT_TRUE(form->infof->text().startsWith(drive)) << form->infof->text().toStdString();
    EXPECT_TRUE(form->startBtn->isEnabled());
}

TEST(InstallerWindow, UserSelectionOfAFolderLineFillsTheFolderField)
{
    English english;
    IsolatedSession session;
    QDir(session.home()).mkpath("Dropbox");
    auto form = showInstaller();
    vyk::ListWidgetLines lines(form->lbox);
    // The new line becomes the selected one, yet the folder field must keep its text: only a
    // selection made by the user may fill it.
    vyk::addLogLine(lines, "> to /somewhere/", 0);  // selected from code: no click
    EXPECT_EQ(form->dirEd->text(), native(QDir::currentPath()));
    // The log line was added last, which leaves the current folder just above it. Its row is 1 or
    // 2, depending on whether this machine has the fixed candidate, so it is counted back from the
    // end.
    const int log = form->lbox->count() - 1;
    const int current = log - 1;

    clickLine(form->lbox, 0);  // the Dropbox folder
    EXPECT_EQ(form->dirEd->text(), native(session.path("Dropbox")));
    // A log line is no folder, so even a real click on it leaves the field as the previous click
    // set it.
    clickLine(form->lbox, log);
    EXPECT_EQ(form->dirEd->text(), native(session.path("Dropbox")));

    form->lbox->setFocus();
    // Puts the current row back to the top, so that exactly "current" presses of the Down key end
    // on the current folder and not on the log line.
    clickLine(form->lbox, 0);
    for (int row = 0; row < current; ++row)
        QTest::keyClick(form->lbox, Qt::Key_Down);  // to the current folder, by the keys
    EXPECT_EQ(form->dirEd->text(), native(QDir::currentPath()));
}

TEST(InstallerWindow, DoubleClickOnEitherLabelTogglesTheShortcutButton)
{
    English english;
    IsolatedSession session;
    auto form = showInstaller();
    // One toggle serves both labels: the first double click shows the button and the second, on
    // the other label, hides it again. isVisible() is meaningful here because the window is shown.
    QTest::mouseDClick(form->Label0, Qt::LeftButton);
    EXPECT_TRUE(form->createIconsBtn->isVisible());
    QTest::mouseDClick(form->Label1, Qt::LeftButton);
    EXPECT_FALSE(form->createIconsBtn->isVisible());
}

TEST(InstallerWindow, BrowsedFolderIsSelectedOrAppended)
{
    English english;
    IsolatedSession session;
    QDir(session.home()).mkpath("Dropbox");
    auto form = showInstaller();
    const int before = form->lbox->count();

    // The picker answers with the system's own paths.
    // The profile folder is the beginning of the Dropbox line: that line is selected.
    DialogSeam::queueFolder(native(session.home()));
    // Disabled by hand, so that an enabled button afterwards can only come from the browsed folder
    // having been taken over and checked.
    form->startBtn->setEnabled(false);
    QTest::mouseClick(form->suchpathBtn, Qt::LeftButton);
    EXPECT_EQ(form->dirEd->text(), native(session.home()));
    EXPECT_EQ(form->lbox->count(), before);
    // The field holds the chosen folder itself while the selection stands on the longer Dropbox
    // line. Selecting a line from code therefore must not write that line into the field.
    EXPECT_EQ(form->lbox->currentRow(), 0);
    EXPECT_TRUE(form->startBtn->isEnabled());
    // For a folder dialog the recorded text is the folder it was opened at, which is what the
    // field held before the answer came back.
    EXPECT_EQ(DialogSeam::shown().last().text, native(QDir::currentPath())) << "the picker starts at the folder field";

    // A new folder is appended and selected.
    DialogSeam::queueFolder(native(session.path("Desktop")));
    QTest::mouseClick(form->suchpathBtn, Qt::LeftButton);
    EXPECT_EQ(form->lbox->count(), before + 1);
    EXPECT_EQ(form->lbox->currentRow(), before);
    EXPECT_EQ(form->dirEd->text(), native(session.path("Desktop")));

    // Cancelling changes nothing.
    DialogSeam::queueFolder(QString());
    // Disabled again for the opposite proof: if cancelling ran the check for the folder still in
    // the field, the button would come back on.
    form->startBtn->setEnabled(false);
    QTest::mouseClick(form->suchpathBtn, Qt::LeftButton);
    EXPECT_EQ(form->dirEd->text(), native(session.path("Desktop")));
    EXPECT_FALSE(form->startBtn->isEnabled());
}

// ---- language ----------------------------------------------------------------

struct LanguageCase {
    const char* name;
    const char* locale;
    // The index shared by uiLanguage, the rows of the language box and languageTexts(): 0 German,
    // 1 French, 2 English.
    int language;
    const char* prompt;
    const char* box;
    const char* abort;
};

class WindowLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(WindowLanguage, IsDetectedAtStartAndShowsItsTexts)
{
    const LanguageCase& row = GetParam();
    // Must be set before the form exists, and is removed right after its constructor, so the test
    // also shows that the language is settled by then.
    qputenv("LANGUAGE", row.locale);
    IsolatedSession session;
    TinstallForm form;
    qunsetenv("LANGUAGE");
    EXPECT_EQ(vyk::uiLanguage, row.language);
    EXPECT_EQ(form.langbox->currentIndex(), row.language);
    // The table holds UTF-8 bytes, and the French texts have letters outside ASCII, so they are
    // decoded explicitly.
    EXPECT_EQ(form.Label0->caption(), QString::fromUtf8(row.prompt));
    EXPECT_EQ(form.desktopCb->text(), QString::fromUtf8(row.box));
    EXPECT_EQ(vyk::abortText, QString::fromUtf8(row.abort));
    EXPECT_EQ(form.Label1->caption(), vyk::languageTexts(row.language).information);
}

// The rows cover a locale with a region (de_CH), a bare language code (fr) and a language the
// installer does not have: da falls back to index 2.
INSTANTIATE_TEST_SUITE_P(
    Languages, WindowLanguage,
    ::testing::Values(
        LanguageCase{"German", "de_CH", 0, "wohin", "Desktop Link erstellen", "Installation ABGEBROCHEN !"},
        LanguageCase{"French", "fr", 1, "Installer où", "Creer raccourci sur desktop", "Installation ARRETÉE !"},
        LanguageCase{"English", "en_GB", 2, "where to", "create Desktop Icon", "Installation interrupted !"},
        LanguageCase{"OtherIsEnglish", "da", 2, "where to", "create Desktop Icon", "Installation interrupted !"}),
    vyk::test::RowName());

TEST(WindowLanguageBox, TypedCompletionSwitchesAtOnce)
{
    English english;
    IsolatedSession session;
    auto form = showInstaller();
    // The folder and the check box get values other than the ones they start with, so a language
    // switch that reset them would be noticed below.
    form->dirEd->setText("/tmp");
    form->desktopCb->setChecked(false);
    const int lines = form->lbox->count();
    form->langbox->setFocus();
    // The box is editable. Without selecting everything, the letter would be inserted into the old
    // text and "F" alone would not be there to complete.
    form->langbox->lineEdit()->selectAll();
    QTest::keyClick(form->langbox, Qt::Key_F, Qt::ShiftModifier);
    EXPECT_EQ(vyk::uiLanguage, 1);
    EXPECT_EQ(form->Label0->caption(), "Installer où");
    EXPECT_EQ(form->langbox->currentIndex(), 1) << "the completed item is the current one";
    EXPECT_EQ(form->langbox->lineEdit()->text(), QString::fromUtf8("Français")) << "in the item's own spelling";
    // Only the F was typed. The completed rest stays selected, so the next letter replaces it and
    // a longer name can be typed straight through.
    EXPECT_EQ(form->langbox->lineEdit()->selectedText(), QString::fromUtf8("rançais")) << "typing goes on";
    // Nothing else changes with the language.
    EXPECT_EQ(form->dirEd->text(), "/tmp");
    EXPECT_FALSE(form->desktopCb->isChecked());
    EXPECT_EQ(form->windowTitle(), "vyk Quillnest Installer");
    EXPECT_EQ(form->lbox->count(), lines);

    form->langbox->lineEdit()->selectAll();
    QTest::keyClick(form->langbox, Qt::Key_X);
    EXPECT_EQ(vyk::uiLanguage, 1) << "a letter that completes no item changes nothing";

    form->langbox->lineEdit()->selectAll();
    // A small letter completes as well: "d" finds "Deutsch", so completion does not depend on the
    // case typed.
    QTest::keyClick(form->langbox, Qt::Key_D);
    EXPECT_EQ(vyk::uiLanguage, 0);
    EXPECT_EQ(form->Label0->caption(), "wohin");
    EXPECT_EQ(form->langbox->currentIndex(), 0);

    // The arrow keys go on from the completed item.
    QTest::keyClick(form->langbox, Qt::Key_Down);
    // The completion moved the current index to 0, so Down leads to 1. Had only the text changed,
    // the key would start from the old row.
    EXPECT_EQ(form->langbox->currentIndex(), 1);
    EXPECT_EQ(vyk::uiLanguage, 1);
}

TEST(WindowLanguageBox, ChoosingFromTheListSwitches)
{
    English english;
    IsolatedSession session;
    auto form = showInstaller();
    // A click on "Deutsch" in the opened list.
    const auto choose = [&](int row) {
        form->langbox->showPopup();
        QAbstractItemView* list = form->langbox->view();
        // The rows can be clicked only once the popup is on the screen. A failed ASSERT returns
        // from this lambda alone, not from the test, so the expectations after choose() still run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
        const QRect item = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    };
    choose(0);
    EXPECT_EQ(form->langbox->currentIndex(), 0);
    EXPECT_EQ(vyk::uiLanguage, 0);
    EXPECT_EQ(vyk::abortText, "Installation ABGEBROCHEN !");
    const QString before = form->Label1->caption();
    // Choosing the language already in force must leave the texts as they are.
    choose(0);
    EXPECT_EQ(form->Label1->caption(), before);
}

// ---- errors and drawing ------------------------------------------------------

struct StopCase {
    const char* name;
    QString message;
    QString shown;
};

class ErrorBoxText : public ::testing::TestWithParam<StopCase> {};

TEST_P(ErrorBoxText, AddsAFullStopAfterCharactersAbove46)
{
    EXPECT_EQ(vyk::errorBoxText(GetParam().message), GetParam().shown);
}

// The character code decides: "d" (100) and "/" (47) lie above 46, the code of the full stop, and
// get one added. "." (46), "-" (45) and a blank (32) do not, and an empty message has no last
// character and stays empty.
INSTANTIATE_TEST_SUITE_P(Texts, ErrorBoxText,
                         ::testing::Values(StopCase{"Letter", "failed", "failed."},
                                           StopCase{"FullStop", "failed.", "failed."},
                                           StopCase{"Slash", "path /", "path /."}, StopCase{"Minus", "a -", "a -"},
                                           StopCase{"Blank", "a ", "a "}, StopCase{"Empty", "", ""}),
                         vyk::test::RowName());

namespace {
// Lets an exception leave a Qt event handler on a mouse press. The message has no full stop, so
// the box text "Disk full." also shows that it went through errorBoxText().
class Throwing : public QWidget {
protected:
    void mousePressEvent(QMouseEvent*) override { throw vyk::VykError("Disk full"); }
};
}  // namespace

// Enter presses the button that has the focus, as Space does (on Windows
// the system's own buttons do so too).
TEST(InstallerWindow, EnterPressesTheFocusedButton)
{
    IsolatedSession session;
    // Points into the session's folder at a file that nothing here creates, so the run stops at
    // its first step and shows an error box.
    qputenv("VYKINST_CONFIG", session.path("none.ini").toUtf8());  // no settings: the run says so at once
    auto form = showInstaller();
    form->dirEd->setText(session.path("work"));
    ASSERT_TRUE(form->startBtn->isEnabled());
    form->startBtn->setFocus();
    QTest::keyClick(form->startBtn, Qt::Key_Return);
    // Removed before the first ASSERT after the key press, because a failing ASSERT returns at
    // once and would leave the variable set for later tests.
    qunsetenv("VYKINST_CONFIG");
    ASSERT_EQ(DialogSeam::shown().size(), 1) << "the run began and met the missing settings";
    EXPECT_EQ(DialogSeam::shown()[0].kind, "error");
    // The button was enabled before the key press, and it stays off after the failed run.
    EXPECT_FALSE(form->startBtn->isEnabled());
}

// The button that has the first focus shows its focus frame at once, as it
// would after a Tab: a keyboard user sees where Enter and Space go.
TEST(InstallerWindow, TheFirstFocusShowsItsFrame)
{
    IsolatedSession session;
    auto form = showInstaller();
    // The window system hands over the focus asynchronously, so the test waits before taking a
    // picture. The same holds for the way back below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->suchpathBtn->hasFocus(); }));
    // The button is drawn twice with only the focus changed in between, so any difference between
    // the images is the frame. No particular look is assumed, which lets the test work with any
    // style.
    const QImage focused = form->suchpathBtn->grab().toImage();
    form->dirEd->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->suchpathBtn->hasFocus(); }));
    EXPECT_NE(focused, form->suchpathBtn->grab().toImage()) << "no focus frame to be seen";
}

// At 200 % on a 1024 x 768 screen the window is larger than the screen: its
// title bar and close box stay on it.
struct PlacementCase {
    const char* name;
    // The usable area in desktop coordinates. Its origin need not be (0, 0): a taskbar at the top
    // moves it down, and a screen to the left has negative x.
    QRect available;
    QSize frame;
    QPoint at;
};

class WindowPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacement, KeepsTheFrameOnTheScreen)
{
    EXPECT_EQ(vyk::placeOnScreen(GetParam().available, GetParam().frame), GetParam().at);
}

// A frame that fits is centred: (1280 - 620) / 2 = 330 and (1024 - 460) / 2 = 282. On the left
// screen the same offset counts from its own edge, -1280 + 330 = -950. A frame that is too large
// would get a negative offset and is held at the area's top left corner instead.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacement,
    ::testing::Values(PlacementCase{"CentredWhereItFits", QRect(0, 0, 1280, 1024), QSize(620, 460), QPoint(330, 282)},
                      PlacementCase{"LargerThanTheScreen", QRect(0, 0, 512, 364), QSize(620, 460), QPoint(0, 0)},
                      PlacementCase{"BelowATaskbarAtTheTop", QRect(0, 40, 512, 344), QSize(620, 460), QPoint(0, 40)},
                      PlacementCase{"SecondScreenToTheLeft", QRect(-1280, 0, 1280, 1024), QSize(620, 460),
                                    QPoint(-950, 282)}),
    vyk::test::RowName());

// Qt's own texts (the folder dialog's) follow the window's language where
// Qt's translations are installed.
TEST(WindowLanguageBox, QtsOwnTextsFollowTheLanguage)
{
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
        GTEST_SKIP() << "Qt's translations are not installed here";
    IsolatedSession session;
    auto form = showInstaller();
    vyk::applyLanguage(form.get(), 0);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
    vyk::applyLanguage(form.get(), 1);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Annuler");
    vyk::applyLanguage(form.get(), 2);
    // Back in English the source text must come through again, so the French translation may not
    // linger after the switch.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

TEST(ErrorBox, ErrorLeavingAnEventHandlerIsShownAndTheProgramGoesOn)
{
    IsolatedSession session;
    Throwing widget;
    widget.show();
    // QTest delivers the click synchronously, so the handler has thrown and the box has been
    // recorded when this call returns.
    QTest::mouseClick(&widget, Qt::LeftButton);
    ASSERT_EQ(DialogSeam::shown().size(), 1);
    EXPECT_EQ(DialogSeam::shown()[0].kind, "error");
    EXPECT_EQ(DialogSeam::shown()[0].caption, "vykInstall");
    EXPECT_EQ(DialogSeam::shown()[0].text, "Disk full.");
}

// A server's reply reaches the error box: markup in it is text, and a reply
// of any length leaves the box within the screen.
TEST(ErrorBox, OutsideTextIsPlainTextAndCutToFitTheScreen)
{
    const QString html =
        "530 <h2 style=\"color:red\">Your licence expired</h2><a href=\"http://x.test/\">Click here</a>";
    const auto box = vyk::makeMessageBox(nullptr, QMessageBox::Critical, "vykInstall", html);
    // The name Qt gives to the text label inside a message box. It is an internal name, so the
    // test stops here if the lookup finds nothing.
    const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The box may put zero-width spaces (U+200B) into the text as places to break a line. They are
    // taken out before comparing, so every visible character, tags included, must still be there.
    EXPECT_EQ(label->text().remove(QChar(0x200B)), html);

    // 105,005 characters with runs that offer no blank to break at: the first tests the cut and,
    // below, the width of the box.
    const QString flood = "550 " + QString(100000, 'x') + " " + QString(5000, 'y');
    const QString shown = vyk::boxText(flood);
    // The limit of 2000 includes the ellipsis (U+2026) that marks the cut. The start is kept,
    // since that is where the server's reply code stands.
    EXPECT_LE(shown.size(), 2000);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith("550 xxx"));
    const auto big = vyk::makeMessageBox(nullptr, QMessageBox::Critical, "vykInstall", shown);
    big->show();
    EXPECT_LE(big->width(), 1000) << "one long run breaks instead of widening the box";
    EXPECT_EQ(vyk::boxText("a short line\nand another"), "a short line\nand another");

    IsolatedSession session;
    vyk::showErrorBox(nullptr, flood);
    ASSERT_EQ(DialogSeam::shown().size(), 1);
    // The order matters: the full stop is added to the whole message first and the cut comes after
    // it, so the shown text keeps within the limit.
    EXPECT_EQ(DialogSeam::shown()[0].text, vyk::boxText(vyk::errorBoxText(flood)));
}

TEST(ActivityList, DrawsTheTailRightAlignedAtTheRightEdge)
{
    English english;
    IsolatedSession session;
    TinstallForm form;
    // Character 0xFF divides a list line: what precedes it is drawn from the left, what follows it
    // ends at the right edge.
    form.lbox->addItem(QString("abc") + QChar(0xFF) + "xyz");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(20);  // the list lays its items out after showing
    const QImage image = form.lbox->viewport()->grab().toImage();
    // Sampled in the first line between the two short texts, where nothing is drawn. Every pixel
    // of another colour then counts as text.
    const QRgb background = image.pixel(300, 10);
    int leftmost = -1, rightmost = -1;
    // Only the top 20 pixel rows are searched, which is where the one line lies. Going column by
    // column from the left makes the first hit the leftmost one, and each later hit moves the
    // right end. If nothing was drawn, both stay -1 and the first expectation fails.
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < 20; ++y)
            if (image.pixel(x, y) != background) {
                if (leftmost < 0)
                    leftmost = x;
                rightmost = x;
            }
    EXPECT_GE(leftmost, 2);
    EXPECT_LT(leftmost, 6);
    EXPECT_LE(rightmost, 550);
    EXPECT_GT(rightmost, 540);
}

#ifndef _WIN32
TEST(FreeSpaceCheck, TheLabelIsWholeAndInPlaceWhileTheWarningIsOpen)
{
    IsolatedSession session;
    auto form = vyk::test::showInstaller();
    const int rightEdge = form->Panel1->width() - 129;
    // A filesystem without free space: the warning comes up while typing.
    QString textAtWarning;
    QRect placeAtWarning;
    int wholeWidth = 0;
    // The observer is called while the box is open. The values are copied at that moment, because
    // the label may change again once the typing goes on.
    DialogSeam::observe([&](const DialogSeam::Shown& box) {
        if (box.kind != "information")
            return;
        textAtWarning = form->infof->text();
        placeAtWarning = form->infof->geometry();
        wholeWidth = form->infof->sizeHint().width();
    });
    form->dirEd->setFocus();
    form->dirEd->selectAll();
    // procfs reports no free space, so any requirement fails there. The keys go in one by one, as
    // a user types, and the field is checked along the way.
    QTest::keyClicks(form->dirEd, "/proc");
    // The observer holds references to local variables, so it has to be removed before they go out
    // of scope.
    DialogSeam::observe({});
    ASSERT_FALSE(textAtWarning.isEmpty()) << "no warning for " << form->dirEd->text().toStdString();
    EXPECT_TRUE(textAtWarning.startsWith("proc: ") || textAtWarning.startsWith("/proc: "))
        << textAtWarning.toStdString();
    // The right edge is fixed, so a longer text can only get its room by growing to the left, and
    // it may not pass the panel's left edge while doing so.
    EXPECT_GE(placeAtWarning.width(), wholeWidth) << "the whole text, not a cut-off piece";
    EXPECT_EQ(placeAtWarning.right() + 1, rightEdge);
    EXPECT_GE(placeAtWarning.left(), 0);
}
#endif

TEST(FreeSpaceCheck, WritesTheLabelAndWarnsWhenTooSmall)
{
    IsolatedSession session;
    QLabel label("before");
    // Stands in for the query of the real disk and gives the same answer for every path, so the
    // figures below are exact on any machine.
    const auto tenMiB = [](const std::string&) {
        vyk::platform::DiskSpace space;
        space.ok = true;
        space.freeBytes = 10 * 1024 * 1024;
        space.volume = "/data";
        return space;
    };
#ifdef _WIN32
    // The drive letter as typed names the drive.
    const QString path = "d:\\cloud";
    const QString drive = "d";
#else
    // The filesystem's mount point names it.
    const QString path = "/data/cloud";
    const QString drive = "/data";
#endif
    // Exactly 10 MiB are free and 10 are required: being equal is not enough. With 9 required, the
    // call further down succeeds.
    EXPECT_FALSE(vyk::checkFreeSpace(path, 10, 0, &label, tenMiB));
    // 10 MiB are 10 / 1024 = 0.0098 GB, shown with two decimals as 0.01. The label is written even
    // though the check fails.
    EXPECT_EQ(label.text(), drive + ": 0.01 GB free space  -10 MB required");
    ASSERT_EQ(DialogSeam::shown().size(), 1);
    EXPECT_EQ(DialogSeam::shown()[0].kind, "information");
    EXPECT_EQ(DialogSeam::shown()[0].caption, "Informationen");
    EXPECT_EQ(DialogSeam::shown()[0].text, "Not enough free space !");

    EXPECT_TRUE(vyk::checkFreeSpace(path, 9, 0, &label, tenMiB));
    EXPECT_EQ(DialogSeam::shown().size(), 1) << "no warning when there is room";
}

// ---- accessibility -------------------------------------------------------------

TEST(Accessibility, EveryControlHasANameInTheLanguageInForce)
{
    IsolatedSession session;
    auto form = showInstaller();
    const auto name = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        // A widget without an accessible interface yields "(none)", which differs from each
        // expected name and so shows up in the failure message.
        return accessible ? accessible->text(QAccessible::Name) : QString("(none)");
    };
    // One row for each language index, in the order of the controls compared below.
    const QStringList expected[] = {
        {"Zielordner", "Ordner auswählen", "Protokoll", "Sprache", "Fortschritt"},
        {"Dossier cible", "Choisir le dossier", "Journal", "Langue", "Progression"},
        {"Target folder", "Choose folder", "Activity", "Language", "Progress"},
    };
    for (int language : {0, 1, 2}) {
        // The same window is switched each time, so the names have to be set anew with the
        // language and not just once at construction.
        vyk::applyLanguage(form.get(), static_cast<std::uint8_t>(language));
        // Qt reads an editable box's text as its name on Linux (where a label
        // relation names it); the name it is given is what Windows reads.
        EXPECT_EQ((QStringList{name(form->dirEd), name(form->suchpathBtn), name(form->lbox),
                               form->langbox->accessibleName(), name(form->progressBar)}),
                  expected[language]);
        for (QWidget* control : QList<QWidget*>{form->desktopCb, form->createIconsBtn, form->startBtn})
            EXPECT_FALSE(name(control).isEmpty()) << control->objectName().toStdString();
    }
}

// The window is a frame to a screen reader, and the button that is hidden
// until asked for has its name all the same.
TEST(Accessibility, TheWindowIsAFrameAndEveryButtonHasAName)
{
    IsolatedSession session;
    auto form = showInstaller();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), form->windowTitle().trimmed());
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(form->createIconsBtn)->text(QAccessible::Name).isEmpty());
}

TEST(Accessibility, ListLinesAreReadWithoutTheirDrawingCodes)
{
    IsolatedSession session;
    auto form = showInstaller();
    // The literals are split because a hex escape swallows every hex digit that follows:
    // "\x11failed" would take in the "f" and the "a" as well. The same goes for "\x10" before "1x"
    // below.
    form->lbox->addItem(QString("\x10"
                                "vyk.exe") +
                        QChar(255) +
                        "\x11"
                        "failed");
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->lbox);
    ASSERT_NE(list, nullptr);
    QStringList read;
    for (int i = 0; i < list->childCount(); ++i)
        read << list->child(i)->text(QAccessible::Name);
    // The codes 0x10 and 0x11 vanish, and the 0xFF that divides the line is read as a blank, so
    // the two halves do not run together.
    EXPECT_EQ(read.constLast(), "vyk.exe failed");

    // The question dialog's lines too.
    const std::unique_ptr<vyk::TaskForm> dialog(vyk::createAskForm("c",
                                                                   QString("\x10"
                                                                           "1x active|second"),
                                                                   "", 0));
    QAccessibleInterface* lines = QAccessible::queryAccessibleInterface(dialog->lbox);
    ASSERT_NE(lines, nullptr);
    // The bar in the text given to the dialog divides it into lines, so "1x active" and "second"
    // are two children.
    ASSERT_GE(lines->childCount(), 2);
    EXPECT_EQ(lines->child(0)->text(QAccessible::Name), "1x active");
    EXPECT_FALSE(lines->text(QAccessible::Name).isEmpty());
}
