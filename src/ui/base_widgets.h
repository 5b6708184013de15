#pragma once
// The widget side of base and base_ce: the activity list over a QListWidget,
// launching with its failure message, and the checks with their boxes.
#include "core/base.h"
#include "core/base_ce.h"
#include "platform/launch.h"

#include <QListWidget>
#include <QString>

class QLabel;
class QListWidget;
class QWidget;

namespace vyk {

// A QListWidget as a LineList. Selecting from code raises no click.
// A list whose lines the program also selects (the activity list): a line
// selected from code is not announced as focused while the focus is
// elsewhere, which would have two objects say they have the focus.
class ActivityList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};

class ListWidgetLines : public LineList {
public:
    explicit ListWidgetLines(QListWidget* list) : list_(list) {}
    int count() const override;
    QString line(int index) const override;
    void append(const QString& text) override;
    void select(int index) override;

private:
    QListWidget* list_;
};

// "failed Exec: <file> [<parameters>]", then the system's `reason` where
// there is one; `hidden` parameters are left out.
QString failedExecText(const QString& file, const QString& parameters, bool hidden = false, const QString& reason = {});

// Starts `file` without waiting; parameters beginning with "§" are passed
// without the mark and left out of the failure message. False after showing
// "failed Exec: ..." in a plain box.
bool launchFile(QWidget* owner, const QString& file, const QString& parameters, const QString& directory);
// The same for a file already held open (one that did not open fails as `file`).
bool launchFile(QWidget* owner, platform::LaunchFile& held, const QString& file, const QString& parameters,
                const QString& directory);

// The sessions check with the question dialog.
bool checkActiveSessions(const QString& path);

// Writes the free-space line into `infoLabel`, warns when the space is too
// small, and returns whether the installation may start.
bool checkFreeSpace(const QString& path, std::int32_t requiredMB, std::int32_t oldMB, QLabel* infoLabel,
                    const DiskQuery& query = platform::queryFreeSpace);
// The same for a report already made.
bool showFreeSpace(const FreeSpaceReport& report, QLabel* infoLabel);

}  // namespace vyk
