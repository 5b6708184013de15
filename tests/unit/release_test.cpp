// The signed release: minisign's signatures as the real minisign program
// writes them, the release file as the distributor writes it, and the
// checks that decide whether a run takes it.
#include "core/error.h"
#include "net/release.h"

#include "minisign_keys.h"
#include "row_name.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using vyk::test::MinisignKeys;

// A file that cannot be opened reads as empty bytes, so a missing signature shows up as a failed
// check later and not here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this helper has to return void. A failure
// ends only the helper, and the calling test runs on with its failure recorded. The file is closed
// when the QFile goes out of scope, so other programs can read it after the call.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The names a release must cover, each with a digest and a size. A name outside this list makes
// the release malformed.
QStringList files()
{
    return {"vyk.exe", "tlscore.dll"};
}

// A complete valid release, from which the rows make their variants. The [size] section stands
// last, and some rows rely on that: a line appended to the text falls into [size]. Each digest is
// one hexadecimal digit repeated 64 times, so the two files are easy to tell apart.
QByteArray releaseText(const QByteArray& version = "2027.10", const QByteArray& expires = "2027-04-01T00:00:00Z")
{
    return "[release]\nversion=" + version + "\nexpires=" + expires + "\n[sha256]\nvyk.exe=" + QByteArray(64, 'a') +
           "\ntlscore.dll=" + QByteArray(64, 'b') + "\n[size]\nvyk.exe=10\ntlscore.dll=20\n";
}

// ---- minisign's signatures ------------------------------------------------

// The key and a file that it signed, and one change made to them.
struct SignatureRow {
    const char* name;
    bool legacy;  // signed with minisign -l (algorithm Ed)
    // Gets the signed bytes and the signature file split into lines. Index 1 is the signature of
    // the file, 2 the trusted comment and 3 the global signature. An empty function leaves both
    // unchanged.
    std::function<void(QByteArray& message, QList<QByteArray>& lines)> change;
    const char* error;  // empty: verified
};

class Signature : public ::testing::TestWithParam<SignatureRow> {};

// Signs a release with the minisign program, applies the row's change in memory, and checks the
// result with verifyMinisign. The files on disk stay as they were signed until an accepted pair is
// written back.
TEST_P(Signature, IsCheckedAsMinisignChecksIt)
{
    MinisignKeys keys;
    QTemporaryDir folder;
    const QString file = folder.filePath("vyk-release.ini");
    writeAll(file, releaseText());
    ASSERT_TRUE(keys.sign(file, "timestamp:1800000000\tfile:vyk-release.ini", GetParam().legacy))
        << keys.error().toStdString();
    QByteArray message = readAll(file);
    // Splitting at the line feed and joining with it again restores the bytes exactly, including a
    // line feed at the end, which gives an empty last piece. A row without a change therefore
    // checks the signature as minisign wrote it.
    QList<QByteArray> lines = readAll(file + ".minisig").split('\n');
    if (GetParam().change)
        GetParam().change(message, lines);
    const QByteArray signature = lines.join('\n');

    const std::optional<vyk::MinisignKey> key = vyk::parseMinisignKey(keys.publicKey());
    ASSERT_TRUE(key);
    // The keys are passed as a list, here with the one that signed the file.
    const vyk::MinisignVerdict verdict = vyk::verifyMinisign(message, signature, {*key});
    const QString expected = QString::fromUtf8(GetParam().error);
    EXPECT_EQ(verdict.verified, expected.isEmpty()) << verdict.error.toStdString();
    // A row names only a part of the message, so the words around it can change without touching
    // the rows.
    EXPECT_TRUE(verdict.error.contains(expected)) << verdict.error.toStdString();
    if (verdict.verified) {
        // The comment comes back without the "trusted comment: " that begins its line in the file.
        EXPECT_EQ(verdict.trustedComment, "timestamp:1800000000\tfile:vyk-release.ini");
        // minisign itself agrees with what was accepted.
        writeAll(file, message);
        // Both files are written again so that minisign judges the same bytes that were accepted
        // above. This matters for the row with Windows line ends, whose signature differs from the
        // one on disk.
        writeAll(file + ".minisig", signature);
        EXPECT_TRUE(keys.verifiedByMinisign(file)) << keys.error().toStdString();
    }
}

// Decodes, flips the lowest bit of one byte and encodes again. The line keeps its length and stays
// valid base64, so the refusal has to come from comparing keys or signatures and not from parsing.
// The position counts decoded bytes and must lie inside them.
QByteArray flipped(const QByteArray& base64, int at)
{
    QByteArray bytes = QByteArray::fromBase64(base64);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes.toBase64();
}

// The decoded signature line holds 2 bytes for the algorithm, 8 for the key id and 64 for the
// signature. Byte 2 is thus the first of the key id, and byte 40 lies within the signature.
// Cutting the line to 60 characters leaves valid base64 of only 45 bytes, too few for the 74
// needed. In the changed message, byte 20 is the third digit of the version.
INSTANTIATE_TEST_SUITE_P(
    Rows, Signature,
    ::testing::Values(
        SignatureRow{"HashedAsCurrentMinisignSigns", false, {}, ""},
        SignatureRow{"WithWindowsLineEnds", false,
                     [](QByteArray&, QList<QByteArray>& lines) {
                         // The empty piece after the last line feed gets no carriage return, since
                         // it is not a line. Joined again, each line ends as Windows editors write
                         // it.
                         for (QByteArray& line : lines)
                             if (!line.isEmpty())
                                 line += '\r';
                     },
                     ""},
        SignatureRow{"LegacyOverTheRawBytesIsRefusedWithAHint", true, {}, "sign it again with a current minisign"},
        SignatureRow{"AChangedByteOfTheFile", false, [](QByteArray& message, QList<QByteArray>&) { message[20] = 'X'; },
                     "does not match its content"},
        SignatureRow{"AnotherKeyId", false,
                     [](QByteArray&, QList<QByteArray>& lines) { lines[1] = flipped(lines[1], 2); },
                     "not by the distributor's"},
        SignatureRow{"AChangedSignature", false,
                     [](QByteArray&, QList<QByteArray>& lines) { lines[1] = flipped(lines[1], 40); },
                     "does not match its content"},
        SignatureRow{"ATrustedCommentChanged", false,
                     [](QByteArray&, QList<QByteArray>& lines) {
                         // Only the timestamp differs, and the signature of the file still
                         // matches. The global signature covers the trusted comment too, so that
                         // is the check that must fail.
                         lines[2] = "trusted comment: timestamp:1900000000\tfile:vyk-release.ini";
                     },
                     "trusted comment is not the one"},
        SignatureRow{"AGlobalSignatureChanged", false,
                     [](QByteArray&, QList<QByteArray>& lines) { lines[3] = flipped(lines[3], 5); },
                     "trusted comment is not the one"},
        SignatureRow{"BadBase64", false, [](QByteArray&, QList<QByteArray>& lines) { lines[1].insert(10, "*"); },
                     "no minisign signature"},
        SignatureRow{"TruncatedToThreeLines", false,
                     [](QByteArray&, QList<QByteArray>& lines) { lines = lines.mid(0, 3); }, "3 lines"},
        SignatureRow{"ASignatureLineCutShort", false,
                     [](QByteArray&, QList<QByteArray>& lines) { lines[1] = lines[1].left(60); },
                     "no minisign signature"},
        SignatureRow{"NoTrustedCommentLine", false,
                     [](QByteArray&, QList<QByteArray>& lines) { lines[2] = "comment: x"; }, "trusted comment"}),
    vyk::test::RowName{});

TEST(MinisignKey, IsTheSecondLineOfThePubFileAndNothingElse)
{
    MinisignKeys keys;
    const std::optional<vyk::MinisignKey> key = vyk::parseMinisignKey(keys.publicKey());
    ASSERT_TRUE(key);
    // An Ed25519 public key has 32 bytes, and the key id of 8 bytes tells which key made a
    // signature.
    EXPECT_EQ(key->publicKey.size(), 32);
    EXPECT_EQ(key->keyId.size(), 8);
    QString why;
    // The first 40 characters are still valid base64 but decode to 30 bytes, fewer than the id and
    // the key need together.
    EXPECT_FALSE(vyk::parseMinisignKey(keys.publicKey().left(40), &why));
    EXPECT_TRUE(why.contains("minisign public key")) << why.toStdString();
    // This is the kind of text on the first line of a .pub file, which is easily copied in place
    // of the key.
    EXPECT_FALSE(vyk::parseMinisignKey("untrusted comment: minisign public key", &why));
    EXPECT_FALSE(vyk::parseMinisignKey(QString(), &why));
}

// ---- the release file -----------------------------------------------------

struct ReleaseFileRow {
    const char* name;
    QByteArray text;
    const char* error;
};

class ReleaseFile : public ::testing::TestWithParam<ReleaseFileRow> {};

// parseRelease reports a fault by throwing, so both outcomes are checked. A row with an error that
// is read all the same fails at the first check in the try block, and a row without one that
// throws fails at the first check in the handler.
TEST_P(ReleaseFile, IsReadStrictly)
{
    try {
        const vyk::Release release = vyk::parseRelease(GetParam().text, "vyk-release.ini", files());
        EXPECT_STREQ(GetParam().error, "") << "read, though it should not be";
        EXPECT_EQ(release.version, "2027.10");
        // The Z at the end of the time means UTC, so the result must not depend on the time zone
        // of the computer.
        EXPECT_EQ(release.expires, QDateTime(QDate(2027, 4, 1), QTime(0, 0), Qt::UTC));
        EXPECT_EQ(release.sha256.value("tlscore.dll"), QByteArray(64, 'b'));
        EXPECT_EQ(release.sizes.value("tlscore.dll"), 20);
    } catch (const vyk::VykError& error) {
        EXPECT_STRNE(GetParam().error, "") << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QString::fromUtf8(GetParam().error))) << error.message().toStdString();
    }
}

// A line put before [sha256] becomes the last one of [release], and one put before [size] the last
// one of [sha256]. Text added at the end belongs to [size] until it opens another section.
// Repeated entries are refused, so neither the first nor the last of two digests silently wins.
// Unknown sections, settings and file names are errors as well.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReleaseFile,
    ::testing::Values(
        ReleaseFileRow{"AsTheDistributorWritesIt", releaseText(), ""},
        ReleaseFileRow{"ServedByContent", QByteArray(releaseText()).replace("[sha256]", "layout=by-hash\n[sha256]"),
                       ""},
        ReleaseFileRow{"ALayoutItDoesNotKnow", QByteArray(releaseText()).replace("[sha256]", "layout=by-md5\n[sha256]"),
                       "has layout=by-md5 in section [release]"},
        ReleaseFileRow{"AKeyThatStandsTwice", releaseText() + "[release]\nversion=2099.1\n",
                       "opens section [release] again"},
        ReleaseFileRow{"ADigestThatStandsTwice",
                       QByteArray(releaseText()).replace("[size]", "tlscore.dll=" + QByteArray(64, 'c') + "\n[size]"),
                       "sets tlscore.dll in section [sha256] again"},
        ReleaseFileRow{"AFileMissingItsDigest",
                       QByteArray(releaseText()).replace("vyk.exe=" + QByteArray(64, 'a') + "\n", ""),
                       "no digest for vyk.exe"},
        ReleaseFileRow{"AFileMissingItsSize", QByteArray(releaseText()).replace("tlscore.dll=20\n", ""),
                       "no size for tlscore.dll"},
        ReleaseFileRow{"ANameNotInTheList", releaseText() + "other.dll=5\n", "names \"other.dll\" in section [size]"},
        ReleaseFileRow{"AnotherSetting", QByteArray(releaseText()).replace("[sha256]", "channel=beta\n[sha256]"),
                       "sets channel in section [release]"},
        ReleaseFileRow{"AnotherSection", releaseText() + "[server]\nhost=x\n", "has a section [server]"},
        ReleaseFileRow{"AVersionThatIsNoNumbers", releaseText("2027.10-beta"), "no version of numbers"},
        ReleaseFileRow{"AnExpiryWithoutItsZone", releaseText("2027.10", "2027-04-01T00:00:00"),
                       "no expires of the form"},
        ReleaseFileRow{"ASizeThatIsNoNumber", QByteArray(releaseText()).replace("vyk.exe=10", "vyk.exe=-10"),
                       "a size in section [size]"},
        ReleaseFileRow{"ADigestThatIsNoDigest", QByteArray(releaseText()).replace(QByteArray(64, 'a'), "abc"),
                       "not 64 hexadecimal digits"}),
    vyk::test::RowName{});

struct VersionRow {
    const char* name;
    const char* a;
    const char* b;
    // The sign of the comparison: 1 when a is newer, 0 when both are equal, -1 when a is older.
    int order;
};

class Versions : public ::testing::TestWithParam<VersionRow> {};

TEST_P(Versions, CompareNumberByNumber)
{
    const int order = vyk::compareVersions(GetParam().a, GetParam().b);
    // Reduces the result to its sign, so compareVersions is free to return any positive or
    // negative number. A result of 3 gives 1 - 0 = 1, and one of -7 gives 0 - 1 = -1.
    EXPECT_EQ((order > 0) - (order < 0), GetParam().order);
}

// Compared as text, 2027.10 would come before 2027.9, because 1 sorts before 9. A part that is
// absent counts as zero, so 2027 equals 2027.0, while 2027.1.1 is newer than 2027.1.
INSTANTIATE_TEST_SUITE_P(Rows, Versions,
                         ::testing::Values(VersionRow{"TenAfterNine", "2027.10", "2027.9", 1},
                                           VersionRow{"Same", "2027.10", "2027.10", 0},
                                           VersionRow{"AMissingPartIsZero", "2027", "2027.0", 0},
                                           VersionRow{"AMorePreciseOneIsNewer", "2027.1.1", "2027.1", 1},
                                           VersionRow{"Older", "2026.12", "2027.1", -1}),
                         vyk::test::RowName{});

// ---- what a run takes ------------------------------------------------------

class ReleaseCheck : public ::testing::Test {
protected:
    // A release signed with the key, with its signature.
    std::pair<QByteArray, QByteArray> signedRelease(const QByteArray& text)
    {
        // Each call writes to the same path and replaces the release before it. The bytes are
        // returned, so an earlier pair stays usable after a second call.
        const QString file = folder.filePath("vyk-release.ini");
        writeAll(file, text);
        EXPECT_TRUE(keys.sign(file)) << keys.error().toStdString();
        return {text, readAll(file + ".minisig")};
    }
    // The list of accepted keys, made from the same key pair that signedRelease signs with.
    QList<vyk::MinisignKey> key() const { return {*vyk::parseMinisignKey(keys.publicKey())}; }

    MinisignKeys keys;
    QTemporaryDir folder;
    // A fixed time handed to checkRelease, so the results do not depend on the day of the run. It
    // lies about three months before the default expiry and 36 hours after the one in the test of
    // an expired release.
    const QDateTime now{QDate(2027, 1, 2), QTime(12, 0), Qt::UTC};
};

TEST_F(ReleaseCheck, TakesASignedReleaseThatHasNotExpiredAndIsNotOlder)
{
    const auto [text, signature] = signedRelease(releaseText());
    // Only the version is filled in, as the rollback check needs no more. An equal version is
    // accepted, otherwise running again on an up-to-date folder would be refused.
    vyk::Release installed;
    installed.version = "2027.10";  // the same release again: a second run
    const vyk::ReleaseVerdict verdict = vyk::checkRelease(text, signature, key(), now, installed, files());
    ASSERT_TRUE(verdict.accepted) << verdict.refusal.describe().toStdString();
    // The id of the key stands between the two parts and is left out of the comparison.
    EXPECT_TRUE(verdict.accepted->describe().startsWith("Release 2027.10, signed by key "));
    EXPECT_TRUE(verdict.accepted->describe().endsWith(", expires 2027-04-01T00:00:00Z"));
}

TEST_F(ReleaseCheck, RefusesAnExpiredOneAndSuspectsTheClockOnlyWhenFarOff)
{
    // The release expired 36 hours before the fixed time. That is an ordinary lapse, so the clock
    // is not blamed. No installed release is given, which leaves the expiry as the only ground for
    // refusal.
    const auto [text, signature] = signedRelease(releaseText("2027.10", "2027-01-01T00:00:00Z"));
    const vyk::ReleaseVerdict lately = vyk::checkRelease(text, signature, key(), now, std::nullopt, files());
    ASSERT_FALSE(lately.accepted);
    EXPECT_EQ(lately.refusal.kind, vyk::ReleaseRefusal::expired);
    EXPECT_FALSE(lately.refusal.clockSuspect);
    EXPECT_EQ(
        lately.refusal.describe(),
        "The server's release 2027.10 expired on 2027-01-01T00:00:00Z; the distributor signs it again before then");
    // Three years later the same release is so long expired that a wrong clock becomes a likely
    // cause. The message then also states the computer's time, so that the user can compare it.
    const vyk::ReleaseVerdict farOff =
        vyk::checkRelease(text, signature, key(), now.addYears(3), std::nullopt, files());
    ASSERT_FALSE(farOff.accepted);
    EXPECT_TRUE(farOff.refusal.clockSuspect);
    EXPECT_TRUE(farOff.refusal.describe().contains("this computer's clock is wrong: it says 2030-01-02T12:00:00Z"));
}

TEST_F(ReleaseCheck, RefusesARollbackAndASignedFileThatIsNoRelease)
{
    // The release is properly signed and has not expired, so its version is the only ground for
    // refusal. A signature alone does not stop an old release from being offered again.
    const auto [text, signature] = signedRelease(releaseText("2027.9"));
    vyk::Release installed;
    installed.version = "2027.10";
    const vyk::ReleaseVerdict older = vyk::checkRelease(text, signature, key(), now, installed, files());
    ASSERT_FALSE(older.accepted);
    EXPECT_EQ(older.refusal.kind, vyk::ReleaseRefusal::older);
    EXPECT_EQ(older.refusal.describe(),
              "The server's release 2027.9 is older than release 2027.10 installed in the folder");

    // The signature is valid, but the text has no expiry, digests or sizes. The content is
    // therefore checked even when the right key has signed it.
    const auto [junk, junkSignature] = signedRelease("[release]\nversion=1\n");
    const vyk::ReleaseVerdict malformed = vyk::checkRelease(junk, junkSignature, key(), now, std::nullopt, files());
    ASSERT_FALSE(malformed.accepted);
    EXPECT_EQ(malformed.refusal.kind, vyk::ReleaseRefusal::malformed);
}

TEST_F(ReleaseCheck, CountsTheFoldersReleaseOnlyWhenItsSignatureVerifies)
{
    // The trailing slash is needed, because the file names are simply appended to this string
    // below.
    const QString target = folder.filePath("target/");
    QDir().mkpath(target);
    EXPECT_FALSE(vyk::installedRelease(target, key(), files())) << "none there";
    const auto [text, signature] = signedRelease(releaseText("2027.10"));
    writeAll(target + "vyk-release.ini", text);
    writeAll(target + "vyk-release.ini.minisig", signature);
    // Both files are now in the folder and match, so the version is known from the signed text.
    const std::optional<vyk::Release> installed = vyk::installedRelease(target, key(), files());
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->version, "2027.10");

    // A copy changed in the folder says nothing.
    writeAll(target + "vyk-release.ini", QByteArray(text).replace("2027.10", "2099.1"));
    // The signature in the folder still belongs to the text with 2027.10. If the changed 2099.1
    // counted, real releases would look older than the installed one and be refused. The release
    // is ignored instead, and the note says why.
    QString note;
    EXPECT_FALSE(vyk::installedRelease(target, key(), files(), &note));
    EXPECT_TRUE(note.startsWith("The folder's release is not counted: ")) << note.toStdString();
}

}  // namespace
