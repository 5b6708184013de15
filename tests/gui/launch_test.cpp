// launchFile: its messages, and a real start.
#include "ui/base_widgets.h"
#include "ui/messages.h"

#include "gui_helpers.h"
#include "row_name.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using vyk::DialogSeam;

// Parameters for a start that fails, and what the message says about them.
struct FailCase {
    const char* name;
    QString parameters;
    QString message;  // after "failed Exec: <file>"
};

class LaunchFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(LaunchFailure, ShowsThePlainMessageAndReturnsFalse)
{
    vyk::test::IsolatedSession session;
    // Never created, so the start has to fail.
    const QString file = session.path("missing.exe");
    EXPECT_FALSE(vyk::launchFile(nullptr, file, GetParam().parameters, QString()));
    // Must hold before the first entry is read in the lines below.
    ASSERT_EQ(DialogSeam::shown().size(), 1);
    EXPECT_EQ(DialogSeam::shown()[0].kind, "plain");
    EXPECT_EQ(DialogSeam::shown()[0].caption, "vykInstall");
    EXPECT_EQ(DialogSeam::shown()[0].text, "failed Exec: " + file + GetParam().message);
}

// Parameters appear in brackets after the file name, even when they are empty, which gives " []".
// A § as the first character hides them altogether, brackets included. Anywhere else it is
// ordinary text: "/S §x" is shown as it stands.
INSTANTIATE_TEST_SUITE_P(Parameters, LaunchFailure,
                         ::testing::Values(FailCase{"EmptyKeepsBrackets", "", " []"},
                                           FailCase{"HiddenByTheMark", QString::fromUtf8("§/S"), ""},
                                           FailCase{"MarkAlone", QString::fromUtf8("§"), ""},
                                           FailCase{"MarkElsewhereIsShown", QString::fromUtf8("/S §x"),
                                                    QString::fromUtf8(" [/S §x]")}),
                         vyk::test::RowName());

TEST(Launch, StartsWithoutTheMarkAndShowsNothing)
{
    vyk::test::IsolatedSession session;
    const QString script = session.path("tool");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Writes to a temporary name and then renames it, so that args.txt, once it can be seen, is
    // complete.
    file.write("#!/bin/sh\necho \"$@\" > args.tmp && mv args.tmp args.txt\n");
    file.close();
    // The script is started as a program and needs the right to be executed.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(vyk::launchFile(nullptr, script, QString::fromUtf8("§/S"), session.home()));
    EXPECT_TRUE(DialogSeam::shown().isEmpty());
    // launchFile can return before the script has done its work, so the test looks for the file up
    // to 100 times, 50 milliseconds apart, about five seconds in all.
    for (int i = 0; i < 100 && !QFile::exists(session.path("args.txt")); ++i)
        QTest::qWait(50);
    QFile args(session.path("args.txt"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The mark has been taken off before the start; the line break comes from echo.
    EXPECT_EQ(args.readAll(), "/S\n");
}
