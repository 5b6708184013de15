// GoogleTest main with a Qt application object: QApplication for the window
// tests (offscreen platform), QCoreApplication otherwise.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#ifdef VYK_TEST_GUI
#include "app/application.h"
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Whatever a test runs logs here, not among the user's own logs.
    QTemporaryDir logs;
#ifdef _WIN32
    qputenv("LOCALAPPDATA", logs.path().toUtf8());
#else
    qputenv("XDG_STATE_HOME", logs.path().toUtf8());
    // Qt makes /tmp/runtime-<user> where no runtime folder is named: one of ours instead.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
#endif
#ifdef VYK_TEST_GUI
#ifndef _WIN32
    // Headless on Linux; under Wine the windows platform draws on a virtual display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    vyk::VykApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    const int result = RUN_ALL_TESTS();
#ifdef _WIN32
    // Under Wine the test program can hang in its teardown after the last
    // test (not understood yet; vykInst.exe itself ends normally, as the
    // end-to-end run shows): end with the result as soon as it is known.
    logs.remove();
    std::fflush(nullptr);
    std::_Exit(result);
#endif
    return result;
}
