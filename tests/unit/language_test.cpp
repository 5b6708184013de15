#include "app/language.h"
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
        EXPECT_EQ(lines.size(), language == 0 ? 5 : 4);
        EXPECT_EQ(lines[2], "") << "the third line is empty";
    }
    EXPECT_EQ(vyk::languageTexts(1).abortMessage, QString::fromUtf8("Installation ARRETÉE !"));
    EXPECT_EQ(vyk::languageTexts(9).folderPrompt, "where to");
}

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

INSTANTIATE_TEST_SUITE_P(
    Environments, DetectLanguage,
    ::testing::Values(LocaleCase{"German", nullptr, nullptr, "de_DE.UTF-8", 0},
                      LocaleCase{"SwissFrench", nullptr, nullptr, "fr_CH.UTF-8", 1},
                      LocaleCase{"Danish", nullptr, nullptr, "da_DK.UTF-8", 2},
                      LocaleCase{"LanguageListFirstWins", "fr:de", nullptr, "de_DE.UTF-8", 1},
                      LocaleCase{"LcAllBeforeLang", nullptr, "de_AT.UTF-8", "fr_FR.UTF-8", 0},
                      LocaleCase{"NothingSet", nullptr, nullptr, nullptr, 2},
                      LocaleCase{"PosixLocale", nullptr, nullptr, "C", 2}),
    vyk::test::RowName());
