/*
 * Checks the texts shown to the user in each language and the choice of that language from the
 * environment. A language is a number throughout: 0 is German, 1 French and 2 English.
 * detectLanguage derives the number from the locale variables, and the text functions take it as
 * their first argument. The remaining tests compare whole lines for progress, finished files, a
 * stall and a busy server, so wording, spacing and rounding are all fixed here.
 */
#include "core/language.h"
#include "platform/language.h"

#include <QStringList>

#include "row_name.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(LanguageTexts, InformationTextUsesLoneCarriageReturns)
{
    for (int language : {0, 1, 2}) {
        const QString info = vyk::languageTexts(language).information;
        EXPECT_FALSE(info.contains('\n'));
        EXPECT_FALSE(info.endsWith('\r'));
        const QStringList lines = info.split('\r');
        // The German text has one line more than the others. split would also count an empty piece
        // after a final carriage return, which the check above rules out.
        EXPECT_EQ(lines.size(), language == 0 ? 5 : 4);
        EXPECT_EQ(lines[2], "") << "the third line is empty";
    }
    EXPECT_EQ(vyk::languageTexts(1).abortMessage, QString::fromUtf8("Installation ARRETÉE !"));
    // 9 is no known language; it must still yield a text, and that text is the English one.
    EXPECT_EQ(vyk::languageTexts(9).folderPrompt, "where to");
}

// A null pointer stands for a variable that is not set.
struct LocaleCase {
    const char* name;
    const char* language;
    const char* lcAll;
    const char* lang;
    int expected;
};

class DetectLanguage : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(DetectLanguage, FollowsTheFirstLanguageSet)
{
    const LocaleCase& row = GetParam();
    // setenv changes the whole process and the change outlasts the row, so each row writes or
    // removes all four variables; otherwise a value from an earlier row could decide the result.
    // Null has to go to unsetenv because setenv needs a string.
    const auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    set("LANGUAGE", row.language);
    set("LC_ALL", row.lcAll);
    set("LC_MESSAGES", nullptr);
    set("LANG", row.lang);
    EXPECT_EQ(vyk::platform::detectLanguage(), row.expected);
}

// LANGUAGE may be a list, and its first entry beats LANG: "fr:de" gives 1 although LANG is German.
// LC_ALL also goes before LANG. A language without texts of its own, such as Danish, falls to
// English, as do the "C" locale and an empty environment.
INSTANTIATE_TEST_SUITE_P(Environments, DetectLanguage,
                         ::testing::Values(LocaleCase{"German", nullptr, nullptr, "de_DE.UTF-8", 0},
                                           LocaleCase{"SwissFrench", nullptr, nullptr, "fr_CH.UTF-8", 1},
                                           LocaleCase{"Danish", nullptr, nullptr, "da_DK.UTF-8", 2},
                                           LocaleCase{"LanguageListFirstWins", "fr:de", nullptr, "de_DE.UTF-8", 1},
                                           LocaleCase{"LcAllBeforeLang", nullptr, "de_AT.UTF-8", "fr_FR.UTF-8", 0},
                                           LocaleCase{"NothingSet", nullptr, nullptr, nullptr, 2},
                                           LocaleCase{"PosixLocale", nullptr, nullptr, "C", 2}),
                         vyk::test::RowName());

// done and total are bytes; secondsLeft is -1 while no estimate exists.
struct ProgressCase {
    const char* name;
    int language;
    qint64 done;
    qint64 total;
    qint64 secondsLeft;
    const char* line;
};

class RunProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(RunProgressLine, ShowsTheFileTheBytesAndTheTimeLeft)
{
    const ProgressCase& c = GetParam();
    EXPECT_EQ(vyk::runProgressText(c.language, 3, 17, "tlscore.dll", c.done, c.total, c.secondsLeft),
              QString::fromUtf8(c.line));
}

// Units are decimal and follow the total: 500,000 bytes are shown in KB, 300,000,000 in MB.
// Amounts are cut, not rounded, so 299,999,999 bytes read 299 and an unfinished run does not look
// complete. Times go the other way: 61 s become 2 min, and 0 s still read "about 1 s". With -1 the
// time is left out altogether.
INSTANTIATE_TEST_SUITE_P(Lines, RunProgressLine,
                         ::testing::Values(ProgressCase{"English", 2, 118'400'000, 300'000'000, 4,
                                                        "3 / 17  tlscore.dll  118 of 300 MB  about 4 s left"},
                                           ProgressCase{"German", 0, 118'400'000, 300'000'000, 4,
                                                        "3 / 17  tlscore.dll  118 von 300 MB  noch etwa 4 s"},
                                           ProgressCase{"French", 1, 118'400'000, 300'000'000, 4,
                                                        "3 / 17  tlscore.dll  118 sur 300 Mo  encore environ 4 s"},
                                           ProgressCase{"SmallRunInKilobytes", 2, 250'000, 500'000, 1,
                                                        "3 / 17  tlscore.dll  250 of 500 KB  about 1 s left"},
                                           ProgressCase{"MinutesRoundedUp", 2, 0, 3'000'000'000, 61,
                                                        "3 / 17  tlscore.dll  0 of 3000 MB  about 2 min left"},
                                           ProgressCase{"NoRateYet", 2, 1'000'000, 300'000'000, -1,
                                                        "3 / 17  tlscore.dll  1 of 300 MB"},
                                           ProgressCase{"AlmostDone", 2, 299'999'999, 300'000'000, 0,
                                                        "3 / 17  tlscore.dll  299 of 300 MB  about 1 s left"}),
                         vyk::test::RowName());

// A file that needs no transfer keeps the counter and the name but has neither bytes nor a time.
TEST(RunProgressLine, AFileAlreadyInPlaceIsUpToDateInEachLanguage)
{
    EXPECT_EQ(vyk::upToDateText(0, 1, 17, "vyk.exe"), "1 / 17  vyk.exe  aktuell");
    EXPECT_EQ(vyk::upToDateText(1, 1, 17, "vyk.exe"), QString::fromUtf8("1 / 17  vyk.exe  à jour"));
    EXPECT_EQ(vyk::upToDateText(2, 1, 17, "vyk.exe"), "1 / 17  vyk.exe  up to date");
}

TEST(RunProgressLine, AStallIsSaidInEachLanguage)
{
    EXPECT_EQ(vyk::stalledText(0, 12), "warte auf den Server, seit 12 s keine Daten");
    EXPECT_EQ(vyk::stalledText(1, 12), QString::fromUtf8("en attente du serveur, aucune donnée depuis 12 s"));
    EXPECT_EQ(vyk::stalledText(2, 12), "waiting for the server, no data for 12 s");
}

TEST(RunProgressLine, ABusyServerIsSaidInEachLanguage)
{
    EXPECT_EQ(vyk::serverBusyText(0, 12), "Der Server ist ausgelastet: neuer Versuch in 12 s");
    EXPECT_EQ(vyk::serverBusyText(1, 12), QString::fromUtf8("Le serveur est occupé : nouvel essai dans 12 s"));
    EXPECT_EQ(vyk::serverBusyText(2, 12), "The server is busy: trying again in 12 s");
}
