/*
 * Checks how the free space of an install folder is turned into a label, a decision whether the
 * run may start, and a warning. The Windows rows feed evaluateFreeSpace a FakeDrive, which
 * supplies the free bytes and records the path it was asked for, so drive letters can be tested
 * without such drives. The Posix tests use the platform's real query on a temporary folder and
 * therefore check the label's form instead of exact figures. The last test covers the upper-casing
 * of Latin-1 letters.
 */
#include "core/base_ce.h"

#include <QDir>
#include <QTemporaryDir>

#include "row_name.h"

#include <gtest/gtest.h>

using vyk::PathRules;

namespace {

constexpr std::int64_t MiB = std::int64_t(1) << 20;
// The 64-bit type carries over into the products in the rows below: 12 * GiB would overflow a
// 32-bit int.
constexpr std::int64_t GiB = std::int64_t(1) << 30;

// A drive query that answers `free` and remembers what it was asked.
struct FakeDrive {
    std::int64_t free = 0;
    bool ok = true;
    std::string asked;
    // The returned function keeps a pointer to this object, so the FakeDrive must outlive each
    // call of the query.
    vyk::DiskQuery query()
    {
        return [this](const std::string& where) {
            asked = where;
            vyk::platform::DiskSpace space;
            space.ok = ok;
            space.freeBytes = ok ? free : -1;
            return space;
        };
    }
};

}  // namespace

// The sizes required and old are in MiB, while free is in bytes. A label of nullopt means that no
// label text is produced, and an empty asked means that the drive was not queried at all.
struct FreeCase {
    const char* name;
    QString path;
    std::int64_t free;
    bool queryOk;
    std::int32_t required, old;
    std::optional<QString> label;
    bool mayStart, warn;
    std::string asked;
};

class WindowsFreeSpace : public ::testing::TestWithParam<FreeCase> {};

TEST_P(WindowsFreeSpace, LabelResultAndWarning)
{
    const FreeCase& row = GetParam();
    // The initialisers follow the order of the members: free, ok, and an empty asked, so that a
    // path found there later came from the query.
    FakeDrive drive{row.free, row.queryOk, {}};
    const auto report = vyk::evaluateFreeSpace(row.path, row.required, row.old, drive.query(), PathRules::Windows);
    EXPECT_EQ(report.label, row.label);
    EXPECT_EQ(report.mayStart, row.mayStart);
    EXPECT_EQ(report.warn, row.warn);
    EXPECT_EQ(drive.asked, row.asked);
}

// Free space plus the old installation must exceed the requirement: 10 MiB against 10 is refused
// with a warning, one byte more passes, and 6 + 5 = 11 MiB passes too. The label shows the free
// space without the old part, in units of 2^30 bytes: 80,300,000,000 bytes read 74.79 GB. A drive
// that does not answer blocks the start but gives no warning. Text that does not begin with an
// ASCII letter is not queried.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsFreeSpace,
    ::testing::Values(
        FreeCase{"Example", "C:\\temp\\", 12 * GiB + 512 * MiB, true, 10, 0,
                 QString("C: 12.50 GB free space  -10 MB required"), true, false, "C:\\"},
        FreeCase{"LowerCaseLetterAsTyped", "c:\\temp", 5 * GiB + 5 * MiB, true, 10, 0,
                 QString("c: 5.00 GB free space  -10 MB required"), true, false, "c:\\"},
        FreeCase{"WordNamesTheDriveOfItsFirstLetter", "data", 700 * MiB, true, 10, 0,
                 QString("d: 0.68 GB free space  -10 MB required"), true, false, "d:\\"},
        FreeCase{"EqualSpaceIsNotEnough", "C:\\", 10 * MiB, true, 10, 0,
                 QString("C: 0.01 GB free space  -10 MB required"), false, true, "C:\\"},
        FreeCase{"OneByteMoreIsEnough", "C:\\", 10 * MiB + 1, true, 10, 0,
                 QString("C: 0.01 GB free space  -10 MB required"), true, false, "C:\\"},
        FreeCase{"OldInstallationCountsAsFree", "C:\\", 6 * MiB, true, 10, 5,
                 QString("C: 0.01 GB free space  -10 MB required  +5 MB old"), true, false, "C:\\"},
        FreeCase{"NegativeOldHasNoEnding", "C:\\", GiB, true, 10, -3, QString("C: 1.00 GB free space  -10 MB required"),
                 true, false, "C:\\"},
        FreeCase{"NineMebibytes", "C:\\", 9 * MiB, true, 5, 0, QString("C: 0.01 GB free space  -5 MB required"), true,
                 false, "C:\\"},
        FreeCase{"FiftyMebibytes", "C:\\", 50 * MiB, true, 10, 0, QString("C: 0.05 GB free space  -10 MB required"),
                 true, false, "C:\\"},
        FreeCase{"ALittleOverOneGibibyte", "C:\\", 1050 * MiB, true, 10, 0,
                 QString("C: 1.03 GB free space  -10 MB required"), true, false, "C:\\"},
        FreeCase{"EightyDecimalGigabytes", "C:\\", qint64(80300) * 1000 * 1000, true, 10, 0,
                 QString("C: 74.79 GB free space  -10 MB required"), true, false, "C:\\"},
        FreeCase{"MissingDrive", "Q:\\", 0, false, 10, 0, QString("drive not avail."), false, false, "Q:\\"},
        FreeCase{"NetworkPathLeavesLabel", "\\\\server\\share", GiB, true, 10, 0, std::nullopt, false, false, ""},
        FreeCase{"LeadingBlankLeavesLabel", " C:\\", GiB, true, 10, 0, std::nullopt, false, false, ""},
        FreeCase{"AccentedLetterIsNoDrive", QString::fromUtf8("é:\\"), GiB, true, 10, 0, std::nullopt, false, false,
                 ""},
        FreeCase{"EmptyText", "", GiB, true, 10, 0, std::nullopt, false, false, ""}),
    vyk::test::RowName());

TEST(PosixFreeSpace, NamesTheMountPointAndAsksTheNearestExistingFolder)
{
    QTemporaryDir dir;
    // None of these three folders exists, so the query has to climb to the temporary folder to get
    // an answer.
    const QString missing = dir.filePath("not/yet/there");
    const auto report = vyk::evaluateFreeSpace(missing, 10, 0, vyk::platform::queryFreeSpace, PathRules::Posix);
    ASSERT_TRUE(report.label.has_value());
    EXPECT_TRUE(report.label->contains(" GB free space  -10 MB required")) << report.label->toStdString();
    // The label begins with the mount point, so the part before the first ": " must be a leading
    // piece of the folder's own path.
    const QString mount = report.label->section(": ", 0, 0);
    EXPECT_TRUE(mount.startsWith('/'));
    EXPECT_TRUE(dir.path().startsWith(mount)) << mount.toStdString();
}

TEST(PosixFreeSpace, RelativeTextIsNoPath)
{
    const auto report = vyk::evaluateFreeSpace("tmp/x", 10, 0, vyk::platform::queryFreeSpace, PathRules::Posix);
    EXPECT_FALSE(report.label.has_value());
    EXPECT_FALSE(report.mayStart);
}

TEST(UpcaseLatin1, TableAndAscii)
{
    const std::vector<std::pair<char16_t, char16_t>> cases = {
        {u'é', u'É'}, {u'à', u'À'}, {u'ç', u'Ç'}, {u'ü', u'Ü'}, {u'ô', u'Ô'}, {u'z', u'Z'}, {u'a', u'A'},
        {u'Z', u'Z'}, {u'1', u'1'}, {u'ñ', u'ñ'}, {u'á', u'á'}, {u'ÿ', u'ÿ'}, {u'ø', u'ø'}, {u'ò', u'ò'}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(vyk::upcaseLatin1(in), out) << int(in);
    // The pairs above are only samples. The count fixes how many of the 29 codes from 0xE0 to 0xFC
    // change, so a letter added to or lost from the mapping shows up even if no pair names it.
    int mapped = 0;
    for (char16_t c = 0xE0; c <= 0xFC; ++c)
        mapped += vyk::upcaseLatin1(c) != c;
    EXPECT_EQ(mapped, 18);
}
