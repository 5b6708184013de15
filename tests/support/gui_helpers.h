#pragma once
// Helpers for window tests: an isolated home and working folder, the dialog
// seam, and a freshly shown installer window.
#include "app/installer.h"
#include "ui/messages.h"
#include "qt_print.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace vyk::test {

// The variable that names the user's profile folder, and the one that
// places the logs.
#ifdef _WIN32
inline constexpr const char* kProfileVariable = "USERPROFILE";
inline constexpr const char* kStateVariable = "LOCALAPPDATA";
#else
inline constexpr const char* kProfileVariable = "HOME";
inline constexpr const char* kStateVariable = "XDG_STATE_HOME";
#endif

// The profile folder (and the working directory) in a temporary folder for one test.
// (Its paths are Qt's, with "/"; native() gives them as the window shows them.)
class IsolatedSession {
public:
    IsolatedSession()
    {
        oldHome_ = qgetenv(kProfileVariable);
        oldCwd_ = QDir::currentPath();
        qputenv(kProfileVariable, QDir::toNativeSeparators(home_.path()).toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        // The runs' logs stay in the session: ~/.local/state/vykInst, or
        // AppData\Local\vykInst on Windows.
        oldState_ = qgetenv(kStateVariable);
#ifdef _WIN32
        qputenv(kStateVariable, QDir::toNativeSeparators(home_.filePath(QStringLiteral("AppData/Local"))).toUtf8());
#else
        qunsetenv(kStateVariable);
#endif
        QDir(home_.path()).mkpath(QStringLiteral("Desktop"));
        QDir(home_.path()).mkpath(QStringLiteral("work"));
        QDir::setCurrent(home_.filePath(QStringLiteral("work")));
        DialogSeam::install();
    }
    ~IsolatedSession()
    {
        DialogSeam::uninstall();
        QDir::setCurrent(oldCwd_);
        qputenv(kProfileVariable, oldHome_);
        if (oldState_.isNull())
            qunsetenv(kStateVariable);
        else
            qputenv(kStateVariable, oldState_);
    }
    QString home() const
    {
        return home_.path();
    }
    // Where the runs of this session log.
    QString logFolder() const
    {
#ifdef _WIN32
        return home_.filePath(QStringLiteral("AppData/Local/vykInst"));
#else
        return home_.filePath(QStringLiteral(".local/state/vykInst"));
#endif
    }
    QString path(const QString& relative) const
    {
        return home_.filePath(relative);
    }

private:
    QTemporaryDir home_;
    QByteArray oldHome_;
    QByteArray oldState_;
    QString oldCwd_;
};

// How a run of the real vykInst program ended: its status and what it printed.
struct Ran {
    int status = -1;
    QString out;
    QString err;
};

// Runs vykInst with `arguments` in `environment` (from `folder`, where given)
// and waits for its end: it must never wait for a person.
inline Ran runVykInst(const QStringList& arguments, const QProcessEnvironment& environment, const QString& folder = {},
                      int waitMs = 120000)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        program.setWorkingDirectory(folder);
    program.start(QStringLiteral(VYKINST_PROGRAM), arguments);
    Ran ran;
    if (!program.waitForFinished(waitMs)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "vykInst did not end: it must never wait for a person";
        return ran;
    }
    ran.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    ran.out = QString::fromUtf8(program.readAllStandardOutput());
    ran.err = QString::fromUtf8(program.readAllStandardError());
    return ran;
}

// A path as the window shows it: backslashes on Windows.
inline QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Shows the installer window and waits for its first activation.
inline std::unique_ptr<TinstallForm> showInstaller()
{
    auto form = std::make_unique<TinstallForm>();
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get())) << "the window was never activated";
    return form;
}

}  // namespace vyk::test
