#include "ui/folderbrowse.h"

#include "platform/folder_picker.h"
#include "ui/messages.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace vyk {

QString browseStartFolder;

void browseForFolder(const QString& title, const QString& startFolder, bool allowNewFolder, QString& folder)
{
    browseStartFolder = startFolder;
    folder.clear();
    if (DialogSeam::takeFolder(folder)) {
        DialogSeam::record(QStringLiteral("folder"), title, startFolder);
        return;
    }
#ifdef _WIN32
    QWidget* owner = QApplication::activeWindow();
    folder = QString::fromStdString(platform::browseForFolder(owner ? reinterpret_cast<void*>(owner->winId()) : nullptr,
                                                              title.toStdString(), startFolder.toStdString(),
                                                              allowNewFolder));
#else
    QFileDialog dialog(QApplication::activeWindow(), title);
    dialog.setFileMode(QFileDialog::Directory);
    QFileDialog::Options options = QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog;
    if (!allowNewFolder)
        options |= QFileDialog::ReadOnly;  // no button for a new folder
    dialog.setOptions(options);
    if (!browseStartFolder.isEmpty()) {
        const QFileInfo start(QDir::fromNativeSeparators(browseStartFolder));
        const QString cleaned = QDir::cleanPath(start.absoluteFilePath());
        const QFileInfo cleanStart(cleaned);
        if (cleanStart.isRoot()) {
            dialog.setDirectory(cleaned);
        } else {
            dialog.setDirectory(cleanStart.absolutePath());
            dialog.selectFile(cleanStart.fileName());
        }
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    folder = QDir::toNativeSeparators(QDir::cleanPath(dialog.selectedFiles().constFirst()));
#endif
}

}  // namespace vyk
