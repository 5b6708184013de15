// The folder picker on Linux: Qt's directory dialog, driven for real.
#include "ui/folderbrowse.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct Seen {
    bool readOnly = false;
    QStringList selected;
    QString directory;
};

// Opens the picker and answers it once it is up.
QString pick(const QString& start, bool allowNewFolder, bool accept, Seen& seen)
{
    // The timer is set first because browseForFolder returns once the dialog is answered. It fires
    // in the dialog's event loop, while pick is still on the stack and its references hold.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen.readOnly = dialog->testOption(QFileDialog::ReadOnly);
        seen.selected = dialog->selectedFiles();
        seen.directory = dialog->directory().absolutePath();
        if (accept)
            QMetaObject::invokeMethod(dialog, "accept");
        else
            dialog->reject();
    });
    // A cancelled picker has to empty this marker: the second test expects an empty string, so a
    // folder left untouched would fail it.
    QString folder = "unchanged";
    vyk::browseForFolder(QString(), start, allowNewFolder, folder);
    return folder;
}

}  // namespace

TEST(FolderPicker, PreselectsTheStartFolderAndGivesTheChoice)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Cloud");
    const QString start = dir.filePath("Cloud");
    Seen seen;
    EXPECT_EQ(pick(start, true, true, seen), start);
    EXPECT_EQ(seen.selected, QStringList{start});
    // The dialog stands in the parent with Cloud selected inside it; opening Cloud itself would
    // show an empty folder and leave the choice unclear.
    EXPECT_EQ(seen.directory, dir.path());
    EXPECT_FALSE(seen.readOnly) << "a new folder may be made";
    // An accepted folder is also kept in browseStartFolder, outside the picker's own result.
    EXPECT_EQ(vyk::browseStartFolder, start);
}

TEST(FolderPicker, NoNewFolderButtonUnlessAllowedAndCancelGivesNothing)
{
    QTemporaryDir dir;
    Seen seen;
    EXPECT_EQ(pick(dir.path(), false, false, seen), "");
    EXPECT_TRUE(seen.readOnly);
}
