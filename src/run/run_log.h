#pragma once
// The record of every installation run, for the distributor's support: one
// UTF-8 file per run in the user's log folder, a line per event with its
// time, written as the run goes (a crash leaves what happened so far). The
// newest runs are kept, the oldest dropped, and a file stops growing at a
// cap. The password never appears: nothing writes it, and what the server or
// curl said reaches the log with the password blanked out by the FTP session,
// the one place that does so (the program's own words, a folder whose name
// holds the password's letters, stay as they are).
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace vyk {

// Where a user's logs belong: %LOCALAPPDATA%\vykInst on Windows,
// $XDG_STATE_HOME/vykInst (by default ~/.local/state/vykInst) elsewhere.
// Empty when the environment names no such place.
QString runLogFolder(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

class RunLog {
public:
    static constexpr int kKeptRuns = 10;              // this run and the nine before it
    static constexpr qint64 kMaxBytes = 1024 * 1024;  // per run

    RunLog() = default;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Makes the folder (for this user only), drops the oldest logs so that
    // `kept` remain with the new one, of runs that changed the folder and of
    // those that did not, each, and starts this run's file. False, with the
    // system's words in `error`, when it cannot: the run goes on without.
    bool open(const QString& folder, QString* error = nullptr, int kept = kKeptRuns);
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }

    // One event; line breaks and other control characters in it become blanks.
    void write(const QString& event);
    // The run changed nothing (a refusal, a mistake): a line before its
    // last says so, and such logs make no room among those of runs that
    // changed the folder, the ones a user sends to support.
    void markUnchanged();

    // The last line of a full log says so; what comes after it is dropped.
    void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }

private:
    QFile file_;
    qint64 written_ = 0;
    qint64 maxBytes_ = kMaxBytes;
    bool full_ = false;
};

}  // namespace vyk
