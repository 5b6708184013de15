// The 8-bit round trip of short texts, for a single-byte code page and for
// UTF-8 (what Windows uses as its ANSI code page with the UTF-8 setting).
#include "platform/ansi.h"

#include "row_name.h"

#include <gtest/gtest.h>

namespace {

struct AnsiCase {
    const char* name;
    std::u16string text;
    std::size_t capacity;
    unsigned codePage;
    std::u16string result;
};

class AnsiRoundTrip : public ::testing::TestWithParam<AnsiCase> {};

}  // namespace

TEST_P(AnsiRoundTrip, KeepsWhatTheCodePageHoldsAndCutsOnACharacter)
{
    EXPECT_TRUE(vyk::platform::ansiRoundTrip(GetParam().text, GetParam().capacity, GetParam().codePage) ==
                GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, AnsiRoundTrip,
    ::testing::Values(AnsiCase{"WesternKeepsUmlautAndEuro", u"Ger\u00e4te \u20ac", 255, 1252, u"Ger\u00e4te \u20ac"},
                      AnsiCase{"WesternLacksOmega", u"\u03a9x", 255, 1252, u"?x"},
                      AnsiCase{"WesternCutsAtCapacity", u"abcdefgh", 6, 1252, u"abcdef"},
                      AnsiCase{"Utf8KeepsEverything", u"\u03a9x \u20ac \U0001F600", 255, 65001,
                               u"\u03a9x \u20ac \U0001F600"},
                      AnsiCase{"Utf8CutsBeforeASplitCharacter", u"a\u00e9\u20ac", 4, 65001, u"a\u00e9"},
                      AnsiCase{"Utf8CutsBeforeASplitPair", u"x\U0001F600", 4, 65001, u"x"},
                      AnsiCase{"Utf8WholeAtTheLimit", u"a\u00e9\u20ac", 6, 65001, u"a\u00e9\u20ac"}),
    vyk::test::RowName());
