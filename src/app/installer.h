#pragma once
// The installer window and its installation run.
#include "run/installation_run.h"

#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;

namespace vyk {

class ActivityIndicator;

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

class TinstallForm : public QWidget, private InstallationFrontEnd {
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

    // The program was asked to end: a run under way is cancelled without
    // the question, and the program quits.
    void endAsAsked();

    // True while files are being fetched.
    bool transferring() const { return run_ && run_->transferring(); }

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
    // After a run that did not succeed: the progress line names its log, as
    // a link that opens it, cut in the middle where the whole path does not fit.
    void showLogPath();
    void placeLogPath();

    // What the installation run leaves to the window.
    bool goOnDespiteSessions(const QString& path, const SessionsFile& sessions) override;
    void transfersBegin() override;
    // What the transfers tell: the progress line and the activity list.
    void loggedIn(const QString& folder) override;
    void fileStarted(int number, int count, const QString& name) override;
    void fileWaiting(const QString& name, const QString& reason) override;
    void bytesReceived(qint64 done, qint64 total) override;
    void runBytes(qint64 done, qint64 total, qint64 fetched) override;
    void fileEnded(int number) override;
    void fileOutcome(int number, int count, const QString& name, const FileOutcome& outcome) override;
    void serverBusy(const QString& reply, int seconds, bool waitBegins) override;
    void transfersEnded() override;
    bool shortcutMade(const DesktopShortcut& shortcut) override;
    bool wantsStart(const QString& name, const QString& path, bool verified) override;
    void startEnded(const QString& name, const QString& path, const StartOutcome& outcome) override;
    void* ownerWindow() override;
    void installationEnded(const InstallationResult& result) override;

    bool activated_ = false;
    // The log that the progress line names after a run, if any.
    QString shownLog_;
    // Drives progressLbl and progressBar during a run.
    class ProgressLine* progress_ = nullptr;
    // The run under way or the last one, with its log.
    std::unique_ptr<InstallationRun> run_;
};

// Stores the language and sets the window's language texts and abortText.
void applyLanguage(TinstallForm* window, std::uint8_t language);

}  // namespace vyk
