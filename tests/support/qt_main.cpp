// GoogleTest main with a Qt application object: QApplication for the window
// tests (offscreen platform), QCoreApplication otherwise.
#include <gtest/gtest.h>

#ifdef VYK_TEST_GUI
#include "app/application.h"
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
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
    return RUN_ALL_TESTS();
}
