#include "ui/base_widgets.h"

#include "platform/launch.h"
#include "ui/Askunit.h"
#include "ui/messages.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>

namespace vyk {

int ListWidgetLines::count() const
{
    return list_->count();
}

QString ListWidgetLines::line(int index) const
{
    return list_->item(index)->text();
}

void ListWidgetLines::append(const QString& text)
{
    list_->addItem(text);
}

// A row made current while the list lacks the keyboard focus must not be announced as focused; the
// base class still does the view's own update.
void ActivityList::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    if (hasFocus())
        QListWidget::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);  // all but the focus event
}

void ListWidgetLines::select(int index)
{
    // Silences the list's own signals until this method ends, so their handlers do not run; the
    // selection model is a separate object and still updates the view.
    const QSignalBlocker noClick(list_);
    list_->setCurrentRow(index);
    list_->scrollToItem(list_->item(index));
}

bool launchFile(QWidget* owner, const QString& file, const QString& parameters, const QString& directory)
{
    platform::LaunchFile held;
    std::string error;
    // A failed open is not reported here: the call below finds held closed and shows the message.
    held.open(QDir::toNativeSeparators(file).toStdString(), error);
    return launchFile(owner, held, file, parameters, directory);
}

bool launchFile(QWidget* owner, platform::LaunchFile& held, const QString& file, const QString& parameters,
                const QString& directory)
{
    QString shownParameters = parameters;
    bool hidden = false;
    if (shownParameters.startsWith(QChar(0x00A7))) {
        shownParameters.remove(0, 1);
        hidden = true;
    }
    const platform::LaunchResult result = held.isOpen()
                                              ? held.launch(owner ? reinterpret_cast<void*>(owner->winId()) : nullptr,
                                                            shownParameters.toStdString(), directory.toStdString())
                                              : platform::LaunchResult{};
    if (result.ok)
        return true;
    showPlainMessage(owner, failedExecText(file, shownParameters, hidden));
    return false;
}

QString failedExecText(const QString& file, const QString& parameters, bool hidden, const QString& reason)
{
    QString message = QStringLiteral("failed Exec: ") + file;
    if (!hidden)
        message += QStringLiteral(" [") + parameters + QLatin1Char(']');
    if (!reason.isEmpty())
        message += QStringLiteral("\n\n") + reason;
    return message;
}

bool checkActiveSessions(const QString& path)
{
    return checkActiveSessions(
        path, [](const QString& caption, const QString& message) { return askDialog(caption, message, QString(), 0); });
}

bool checkFreeSpace(const QString& path, std::int32_t requiredMB, std::int32_t oldMB, QLabel* infoLabel,
                    const DiskQuery& query)
{
    return showFreeSpace(evaluateFreeSpace(path, requiredMB, oldMB, query), infoLabel);
}

bool showFreeSpace(const FreeSpaceReport& report, QLabel* infoLabel)
{
    if (report.label) {
        // Whole and in place before a warning is read: the label takes its
        // text's size and keeps the edge that it is aligned to.
        const QRect before = infoLabel->geometry();
        infoLabel->setText(*report.label);
        infoLabel->adjustSize();
        if (infoLabel->alignment() & Qt::AlignRight)
            infoLabel->move(before.right() + 1 - infoLabel->width(), before.y());
    }
    if (report.warn)
        showInformation(infoLabel ? infoLabel->window() : nullptr, QStringLiteral("Not enough free space !"));
    return report.mayStart;
}

}  // namespace vyk
