#pragma once
// The run's progress under the start button, in a label and a bar that the
// window owns and places: the files under way, the bytes of the whole run and
// the time left, in the language in force; where some file's size is not
// known, the file's own bytes instead; a file up to date, and a file that the
// run waits for because another program holds it. With an announcer, a screen
// reader hears of a file that begins (now and then), one that failed, and the
// transfers' end.
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QLabel;
class QProgressBar;

namespace vyk {

class Announcer;

class ProgressLine : public QObject {
    Q_OBJECT
public:
    ProgressLine(QLabel* label, QProgressBar* bar, QObject* parent = nullptr, Announcer* announcer = nullptr);

    // A run begins: both show, empty and busy, and the clock starts.
    void start();
    // The transfers are over: both hide, and the announcer says how they ended
    // (every file in place, or how many failed; nothing after a cancel).
    void stop();
    // How long no byte may come while files are under way before the line
    // says that it waits for the server (default 5 s).
    void setStallAfter(std::chrono::milliseconds quiet) { stallAfter_ = quiet; }

public slots:
    void fileStarted(int number, int count, const QString& name);
    void fileEnded(int number);
    void fileFailed(const QString& name);
    void fileUpToDate(int number, int count, const QString& name);
    // The bytes of the files under way; shown only while the whole run's are not known.
    void fileBytes(qint64 done, qint64 total);
    void runBytes(qint64 done, qint64 total, qint64 fetched);
    void waiting(const QString& name, const QString& reason);
    // The server is full: it is asked again in `seconds` (the bar keeps moving).
    void serverBusy(int seconds);
    // A connection is in: the wait for a full server is over.
    void loggedIn();

private:
    // "n / 17  names": the first file under way's number and the names of
    // all of them.
    QString file(const QString& names) const;
    // Shows `shown` and gives it (or `whole`, what it was cut from) to the
    // bar as its accessible description.
    void setLine(const QString& shown, const QString& whole = QString());
    // Sets the text that `text` makes with the names, cut short to fit.
    void showFitted(const std::function<QString(const QString& names)>& text);
    void filesChanged();
    // The whole run's line with the figures last reported.
    void showRun();
    // Bytes came (or a file began): the quiet time starts anew.
    void dataCame();
    // Every little while: says so when nothing has come for a while.
    void checkStall();

    QLabel* label_;
    QProgressBar* bar_;
    Announcer* announcer_;
    QSet<int> settled_;  // the files ended or up to date
    int failed_ = 0;
    QMap<int, QString> underWay_;
    QString waitingFor_;  // the file another program holds, while it is waited for
    QString waiting_;     // what is said of it
    int number_ = 0;
    int count_ = 0;
    QString name_;
    bool wholeRun_ = false;
    qint64 runDone_ = 0;
    qint64 runTotal_ = 0;
    qint64 secondsLeft_ = -1;
    bool upToDate_ = false;
    bool busy_ = false;  // waiting for a full server
    QTimer stallCheck_;
    QElapsedTimer sinceData_;
    std::chrono::milliseconds stallAfter_{5000};
    qint64 lastFetched_ = -1;
    QElapsedTimer clock_;
};

}  // namespace vyk
