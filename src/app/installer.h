#pragma once
// The installer window and its installation run.
#include "net/transfer_worker.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;

namespace vyk {

class ActivityIndicator;
class RunLog;
class RunLock;

// A label that keeps its caption exactly as set (lines separated by a lone
// carriage return) and reports double clicks.
class CaptionLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setCaption(const QString& caption);
    const QString& caption() const { return caption_; }

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString caption_;
};

// Where a window whose frame is `frame` goes on a screen of `available`
// space: centred, but never with its title bar or a side off the screen (a
// window larger than the screen keeps its top left corner on it).
QPoint placeOnScreen(const QRect& available, const QSize& frame);

class TinstallForm : public QWidget {
    Q_OBJECT
public:
    explicit TinstallForm(QWidget* parent = nullptr);
    ~TinstallForm() override;

    // Top panel.
    QWidget* Panel1;
    CaptionLabel* Label1;
    CaptionLabel* Label0;
    QLabel* infof;
    QLineEdit* dirEd;
    QPushButton* suchpathBtn;
    // Bottom panel.
    QWidget* Panel2;
    QCheckBox* desktopCb;
    QPushButton* createIconsBtn;
    ActivityIndicator* ActivityIndicator1;
    QPushButton* startBtn;
    QComboBox* langbox;
    QLabel* progressLbl;
    QProgressBar* progressBar;
    // Between the panels.
    QListWidget* lbox;

    // Handlers.
    void FormCreate();
    void FormActivate();
    void dirEdChange();
    void lboxClick();
    void Label0DblClick();
    void langboxClick(int index);
    void suchpathBtnClick();
    void enableStart();
    void startBtnClick();
    void createIconsBtnClick();

    // True while files are being fetched.
    bool transferring() const { return worker_ != nullptr; }

signals:
    // A run has ended: finished, interrupted or stopped by an error.
    void runEnded();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Enter presses the button that has the focus, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutControls();
    void placeInfoLabel();
    QString targetFolder() const;
    void startTransfers();
    void transfersFinished(const TransferOutcome& outcome);
    void stopTransfers();
    void afterInstall(const QHash<QString, QByteArray>& verified);
    // Starts a fetched program only when its digest matched, checking it again
    // on the bytes that are started.
    void startVerified(const QString& name, const QHash<QString, QByteArray>& verified, const QString& directory);
    // A line in this run's log (none before the first run).
    void logEvent(const QString& event);
    // Creates the desktop shortcut and logs how that went.
    void createShortcutLogged();
    // After a run that did not succeed: the progress line names its log.
    void showLogPath();

    bool activated_ = false;
    QThread* thread_ = nullptr;
    QPointer<TransferWorker> worker_;
    // Counts the runs begun and stopped: a signal of a run that is no
    // longer the one in force is ignored.
    quint64 run_ = 0;
    // Drives progressLbl and progressBar during a run.
    class ProgressLine* progress_ = nullptr;
    // The log of the run under way or the last one.
    std::unique_ptr<RunLog> log_;
    // Held from the start of a run to its end: one run into a folder at a time.
    std::unique_ptr<RunLock> runLock_;
    // While the question before closing is open, a run that ends waits for its answer.
    bool askingToClose_ = false;
    std::optional<TransferOutcome> endedMeanwhile_;
    // The files that the run's settings pin a digest for.
    QStringList pinned_;
};

// Stores the language and sets the window's language texts and abortText.
void applyLanguage(TinstallForm* window, std::uint8_t language);

} // namespace vyk
