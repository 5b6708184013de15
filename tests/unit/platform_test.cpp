// POSIX platform services with real files and processes.
#include "platform/disk_space.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/launch.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vyk::platform;

namespace {

// Gives a test its own new folder and removes it with everything inside when the test ends, also
// when an ASSERT returns early. Keep one object for one folder: the destructor of a copy would
// delete the folder while the other still uses it.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp replaces the six X characters in the buffer it is given, so the pattern must be
        // a writable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "vykinst-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    // Returns a string, which the platform functions and the helpers here take. The name may hold
    // subfolders, as in "work dir/out.txt".
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void writeFile(const std::string& path, const std::string& content)
{
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    // Scripts are started right after being written, and Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty also has to ask fs::exists.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls for up to 300 x 50 ms, about 15 seconds, because the programs under test run on after the
// launch has returned. A file counts only once it has content. Most scripts write to a .tmp name
// and rename it, so that a half-written result is not seen under the awaited name.
bool waitFor(const std::string& path)
{
    for (int i = 0; i < 300; ++i) {
        if (fs::exists(path) && !readFile(path).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> words;
};

class SplitArguments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitArguments, LikeAShellWithoutExpanding)
{
    EXPECT_EQ(splitArguments(GetParam().line), GetParam().words);
}

// The rows show which characters lose their meaning where. Single quotes keep a backslash as it
// is, while in double quotes a backslash before a quote or a dollar sign is dropped. A pair of
// quotes makes a word even with nothing between them, so "" x gives two words. $(rm -rf /) is
// plain text that splits at its blanks into three words.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitArguments,
    ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"Blanks", "  a   b\tc ", {"a", "b", "c"}},
                      SplitCase{"DoubleQuotes", "\"a b\" c", {"a b", "c"}},
                      SplitCase{"SingleQuotesKeepEverything", "'$HOME \\x'", {"$HOME \\x"}},
                      SplitCase{"EscapesInDoubleQuotes", "\"say \\\"hi\\\" \\$x\"", {"say \"hi\" $x"}},
                      SplitCase{"BackslashOutsideQuotes", "a\\ b", {"a b"}},
                      SplitCase{"EmptyQuotedWord", "\"\" x", {"", "x"}},
                      SplitCase{"NoExpansion", "$(rm -rf /) `id` *", {"$(rm", "-rf", "/)", "`id`", "*"}}),
    vyk::test::RowName());

TEST(Launch, StartsAProgramInItsFolderWithItsArgumentsAndDoesNotWait)
{
    TempDir dir;
    const std::string script = dir / "tool.sh";
    // The program waits for a file that the test writes only after the launch
    // returned: a launch that waited for the program would never see it.
    writeFile(script,
              "#!/bin/sh\nseen=no\nfor i in $(seq 1 200); do [ -f ../go ] && { seen=yes; break; }; sleep 0.05; done\n"
              "{ pwd; echo \"go $seen\"; for a in \"$@\"; do echo \"[$a]\"; done; } > out.tmp\nmv out.tmp out.txt\n");
    // The script is executed as a program of its own through its #! line, which needs the execute
    // permission.
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directory(dir.path / "work dir");

    const LaunchResult result = launchDetached(nullptr, script, "one \"two words\" '$HOME'", dir / "work dir");
    ASSERT_TRUE(result.ok) << result.error;
    // The script runs in "work dir" and looks for ../go, which is this file. It gives up after 200
    // x 0.05 s, about 10 seconds, and then still writes "go no". That is within the time waitFor
    // allows, so a launch that blocked shows up as a wrong text and not as a missing file.
    writeFile(dir / "go", "");

    const std::string out = dir / "work dir/out.txt";
    ASSERT_TRUE(waitFor(out));
    // The first line is the working folder as pwd prints it. The brackets show where each argument
    // begins and ends: "two words" arrived as one argument and $HOME was not expanded.
    EXPECT_EQ(readFile(out), (dir.path / "work dir").string() + "\ngo yes\n[one]\n[two words]\n[$HOME]\n");
}

TEST(Launch, FailuresCarryTheSystemsMessage)
{
    TempDir dir;
    EXPECT_EQ(launchDetached(nullptr, dir / "missing.exe", "", "").error, "No such file or directory");

    const std::string script = dir / "tool.sh";
    writeFile(script, "#!/bin/sh\n");
    fs::permissions(script, fs::perms::owner_all);
    // The program exists and may be executed, so the message can only come from the missing
    // working folder.
    const LaunchResult badDir = launchDetached(nullptr, script, "", dir / "no such dir");
    EXPECT_FALSE(badDir.ok);
    EXPECT_EQ(badDir.error, "No such file or directory");

    // The file itself is present and executable, and only its interpreter is missing. The failure
    // arises when the system executes the file, and it still has to reach the caller as a result
    // that is not ok.
    const std::string broken = dir / "broken.sh";
    writeFile(broken, "#!/nonexistent/interpreter\n");
    fs::permissions(broken, fs::perms::owner_all);
    EXPECT_FALSE(launchDetached(nullptr, broken, "", "").ok);
}

// Between the check of a program and its start, others change the file.
struct ChangeCase {
    const char* name;
    bool inPlace;  // bytes written into the file itself; else another file takes its name
};

class ChangedAfterRead : public ::testing::TestWithParam<ChangeCase> {};

// The order matters: open and read the program, change it on disk, then launch from the same
// LaunchFile. In the rename case the old file lives on behind an open handle. In the in-place case
// a handle would show the new bytes too, so holding the file open is not enough to pass both rows.
TEST_P(ChangedAfterRead, TheBytesThatWereReadAreStarted)
{
    TempDir dir;
    const std::string program = dir / "vyk.exe";
    const std::string original = "#!/bin/sh\necho original > started.tmp && mv started.tmp started.txt\n";
    const std::string other = "#!/bin/sh\necho swapped! > started.tmp && mv started.tmp started.txt\n";
    // "original" and "swapped!" both have 8 characters. With equal sizes the write in place covers
    // the whole script and leaves no tail of the old one behind.
    ASSERT_EQ(original.size(), other.size());
    writeFile(program, original);
    fs::permissions(program, fs::perms::owner_all);

    LaunchFile held;
    std::string error;
    ASSERT_TRUE(held.open(program, error)) << error;
    std::string read;
    // The callback appends, so the result is the same whether the content comes in one piece or in
    // several.
    ASSERT_TRUE(held.read([&](const char* data, std::size_t size) { read.append(data, size); }, error)) << error;
    EXPECT_EQ(read, original);

    if (GetParam().inPlace) {
        // Opening with in and out together does not truncate, and it keeps the same file under the
        // name. The stream closes at the end of this block, so the new bytes are on disk before
        // the check below.
        std::fstream file(program, std::ios::in | std::ios::out | std::ios::binary);
        file.write(other.data(), static_cast<std::streamsize>(other.size()));
    } else {
        writeFile(dir / "other", other);
        fs::permissions(dir / "other", fs::perms::owner_all);
        fs::rename(dir / "other", program);
    }
    // Proves that the change really took place. Without it the test would also pass if the file
    // had never been altered.
    ASSERT_EQ(readFile(program), other);

    const LaunchResult result = held.launch(nullptr, "", dir.path.string());
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(waitFor(dir / "started.txt"));
    EXPECT_EQ(readFile(dir / "started.txt"), "original\n");
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedAfterRead,
                         ::testing::Values(ChangeCase{"AnotherFileTakesItsName", false},
                                           ChangeCase{"ItsBytesAreWrittenInPlace", true}),
                         vyk::test::RowName());

TEST(LaunchFile, OnlyRegularFilesAreHeld)
{
    TempDir dir;
    LaunchFile held;
    std::string error;
    EXPECT_FALSE(held.open(dir.path.string(), error));
    EXPECT_EQ(error, "Is a directory");
    // Opening a FIFO for reading normally blocks until a writer comes. None comes here, so an open
    // that waited would hang the test and not merely fail it.
    const std::string fifo = dir / "vyk.exe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(held.open(fifo, error)) << "opening a FIFO does not wait for a writer";
    EXPECT_EQ(error, "not a regular file");
}

namespace {

// xdg-open without a desktop hands a file to $BROWSER when nothing else takes it.
struct OpenCase {
    const char* name;
    std::string browser;  // the script's body; empty: BROWSER=/bin/false
    std::string parameters;
    bool ok;
    std::string error;
};

class OpenDocument : public ::testing::TestWithParam<OpenCase> {};

}  // namespace

TEST_P(OpenDocument, GoesToTheAssociatedProgramAndItsRefusalIsReported)
{
    if (::access("/usr/bin/xdg-open", X_OK) != 0)
        GTEST_SKIP() << "needs xdg-open (scripts/test installs xdg-utils)";
    TempDir dir;
    const std::string document = dir / "notes.vykdoc";
    // The zero byte at the start makes this plain data, neither a script nor an executable. It
    // also ends a C string, so the length is taken from sizeof, less one for the terminator.
    static const char bytes[] = "\0\1 not a program";
    writeFile(document, std::string(bytes, sizeof bytes - 1));
    // /bin/false ends with a failure at once, so xdg-open finds nobody to take the file.
    std::string browser = "/bin/false";
    if (!GetParam().browser.empty()) {
        browser = dir / "viewer";
        writeFile(browser, "#!/bin/sh\n" + GetParam().browser);
        fs::permissions(browser, fs::perms::owner_all);
    }
    // With these variables unset, xdg-open sees no desktop and turns to BROWSER, even when the
    // tests run inside a desktop session. getEnv gives an empty string for an unset variable, so
    // an empty entry means there is nothing to restore.
    const std::string saved[] = {getEnv("DISPLAY"), getEnv("WAYLAND_DISPLAY"), getEnv("XDG_CURRENT_DESKTOP")};
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("BROWSER", browser.c_str(), 1);
    // The new process inherits the environment at its start, so the variables are set before this
    // call. They are put back before the checks, so that a failing one cannot leave the changed
    // values to later tests.
    const LaunchResult result = launchDetached(nullptr, document, GetParam().parameters, dir.path.string());
    ::unsetenv("BROWSER");
    // Must stay in the same order as the saved values, since both are walked with one index.
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"};
    for (int i = 0; i < 3; ++i)
        if (!saved[i].empty())
            ::setenv(names[i], saved[i].c_str(), 1);

    EXPECT_EQ(result.ok, GetParam().ok);
    EXPECT_EQ(result.error, GetParam().error);
    if (result.ok) {
        // The viewer script writes to a relative name, so finding the file here also shows that it
        // ran in the folder given to the launch. Its content is the document's path as the script
        // got it in $1.
        ASSERT_TRUE(waitFor(dir / "opened.txt"));
        EXPECT_EQ(readFile(dir / "opened.txt"), document + "\n");
    }
}

// The script that sleeps 6 seconds stays within the wait of about 15 seconds in waitFor. In the
// last row a working viewer is present, so the refusal comes from the parameters alone.
INSTANTIATE_TEST_SUITE_P(
    Opener, OpenDocument,
    ::testing::Values(
        OpenCase{"HandedOver", "echo \"$1\" > opened.tmp && mv opened.tmp opened.txt\n", "", true, ""},
        // Without a desktop xdg-open runs the program itself and returns when it
        // ends: one still running has taken the file.
        OpenCase{"ProgramStillRunning", "sleep 6; echo \"$1\" > opened.tmp && mv opened.tmp opened.txt\n", "", true,
                 ""},
        OpenCase{"NoProgram", "", "", false, "no program is associated with this kind of file (xdg-open found none)"},
        OpenCase{"ParametersCannotBePassed", "echo \"$1\" > opened.txt\n", "/S", false,
                 "the file is not a program: it is opened with its associated program, which takes no parameters"}),
    vyk::test::RowName());

TEST(Files, MoveIntoPlaceNeverOverwritesWithoutReplace)
{
    TempDir dir;
    writeFile(dir / "new", "new");
    writeFile(dir / "dest", "old");
    std::string error;
    // The third argument is whether an existing file may be replaced. A refusal must leave both
    // sides as they were: the old destination and the source, which the next step moves elsewhere.
    EXPECT_FALSE(moveIntoPlace(dir / "new", dir / "dest", false, error));
    EXPECT_EQ(error, "File exists");
    EXPECT_EQ(readFile(dir / "dest"), "old");
    EXPECT_TRUE(fs::exists(dir / "new"));

    EXPECT_TRUE(moveIntoPlace(dir / "new", dir / "fresh", false, error));
    EXPECT_EQ(readFile(dir / "fresh"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));

    writeFile(dir / "new", "newer");
    EXPECT_TRUE(moveIntoPlace(dir / "new", dir / "dest", true, error));
    EXPECT_EQ(readFile(dir / "dest"), "newer");
}

// The order of a directory_iterator is unspecified. The callers expect one name at most, so the
// list is not sorted; a test with more names would have to sort it first.
std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Follows a staging file through create, write and commit. Until the commit the bytes are in a
// file of another name in the same folder, so a reader of vyk.exe sees the whole old content.
TEST(Staging, GrowsUnderANameSyncClientsSkipAndReplacesOnlyOnCommit)
{
    TempDir dir;
    writeFile(dir / "vyk.exe", "old");
    StagingFile part;
    std::string error;
    ASSERT_TRUE(part.create(dir.path.string(), "vyk.exe", error)) << error;
    const std::string stagingName = fs::path(part.path()).filename().string();
    EXPECT_TRUE(isStagingName(stagingName, "vyk.exe")) << stagingName;
    ASSERT_TRUE(part.write("new ", 4, error));
    // Writes follow one another: 4 bytes and then 5 give "new bytes". The size is passed
    // explicitly and does not count the terminator.
    ASSERT_TRUE(part.write("bytes", 5, error));
    EXPECT_EQ(readFile(dir / "vyk.exe"), "old") << "nothing replaced before the commit";

    ASSERT_TRUE(part.commit(dir / "vyk.exe", true, false, error)) << error;
    EXPECT_EQ(readFile(dir / "vyk.exe"), "new bytes");
    // The commit leaves no second name, so the staging file became the target and was not copied
    // to it.
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"vyk.exe"});
}

// Covers both ways to end without a result: the object is destroyed before a commit, or the commit
// is refused because the target exists and may not be replaced.
TEST(Staging, AnUncommittedOrRefusedFileLeavesNothingBehind)
{
    TempDir dir;
    {
        StagingFile part;
        std::string error;
        ASSERT_TRUE(part.create(dir.path.string(), "calls.txt", error));
        part.write("half", 4, error);
    }
    EXPECT_TRUE(namesIn(dir.path).empty());

    writeFile(dir / "rates.txt", "mine");
    StagingFile part;
    std::string error;
    ASSERT_TRUE(part.create(dir.path.string(), "rates.txt", error));
    part.write("theirs", 6, error);
    EXPECT_FALSE(part.commit(dir / "rates.txt", false, false, error));
    EXPECT_EQ(error, "File exists");
    EXPECT_EQ(readFile(dir / "rates.txt"), "mine");
    // The object is still alive here, so the refused commit itself removed the staging file and
    // did not leave that to the destructor.
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"rates.txt"});

    EXPECT_FALSE(part.create((dir.path / "missing").string(), "x", error));
    EXPECT_EQ(error, "No such file or directory");
}

// A plain file starts from 0666 and a program from 0777, and the bits of the umask are taken away.
// For a program under 027 that is 0777 less 027, which gives 0750.
TEST(Staging, NewFilesHonourTheUmask)
{
    struct Row {
        mode_t umask;
        bool program;
        mode_t expected;
    };
    const Row rows[] = {{022, false, 0644}, {022, true, 0755}, {027, false, 0640},
                        {027, true, 0750},  {077, true, 0700}, {002, false, 0664}};
    for (const Row& row : rows) {
        TempDir dir;
        // The umask belongs to the whole process. It covers both the creation and the commit, and
        // it is restored before the first ASSERT, which could otherwise leave the function with
        // the row's value still set.
        const mode_t old = ::umask(row.umask);
        StagingFile part;
        std::string error;
        const bool done =
            part.create(dir.path.string(), "f", error) && part.commit(dir / "f", true, row.program, error);
        ::umask(old);
        ASSERT_TRUE(done) << error;
        struct stat st {};
        ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
        // st_mode also holds the type of the file, so only the permission bits are compared.
        EXPECT_EQ(st.st_mode & 0777, row.expected) << "umask " << std::oct << row.umask << " program " << row.program;
    }
}

struct StagingNameRow {
    const char* name;
    const char* fileName;
    const char* forName;
    bool ours;
};

class StagingNames : public ::testing::TestWithParam<StagingNameRow> {};

TEST_P(StagingNames, OnlyExactlyOurPatternIsOurs)
{
    EXPECT_EQ(isStagingName(GetParam().fileName, GetParam().forName), GetParam().ours);
}

// The accepted form is ~$, the name of the target, a dot, a tag of eight characters and .tmp, with
// nothing after it. The other rows each break one part, such as a tag of seven characters or one
// in upper case. The ~$ prefix alone is not enough, since other programs use it as well.
INSTANTIATE_TEST_SUITE_P(Rows, StagingNames,
                         ::testing::Values(StagingNameRow{"Ours", "~$vyk.exe.0a1b2c3d.tmp", "vyk.exe", true},
                                           StagingNameRow{"OtherFilesName", "~$vyk.exe.0a1b2c3d.tmp", "vyk.ico", false},
                                           StagingNameRow{"UpperCaseTag", "~$vyk.exe.0A1B2C3D.tmp", "vyk.exe", false},
                                           StagingNameRow{"ShortTag", "~$vyk.exe.0a1b2c3.tmp", "vyk.exe", false},
                                           StagingNameRow{"OfficeOwnerFile", "~$vyk.exe", "vyk.exe", false},
                                           StagingNameRow{"MoreAfter", "~$vyk.exe.0a1b2c3d.tmp.bak", "vyk.exe", false},
                                           StagingNameRow{"NoPrefix", "vyk.exe.0a1b2c3d.tmp", "vyk.exe", false},
                                           StagingNameRow{"TheFileItself", "vyk.exe", "vyk.exe", false}),
                         vyk::test::RowName());

TEST(Files, ReadAndDelete)
{
    TempDir dir;
    // A missing file gives no value at all, which keeps it apart from an empty file.
    EXPECT_FALSE(readFileSharedRead(dir / "none").has_value());
    EXPECT_FALSE(deleteFile(dir / "none"));
    // The length of 3 is given because the text has a zero byte in the middle. Reading must return
    // all three bytes.
    writeFile(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(readFileSharedRead(dir / "f"), std::string("a\0b", 3));
    EXPECT_TRUE(deleteFile(dir / "f"));
    EXPECT_FALSE(fs::exists(dir / "f"));
}

TEST(Environment, LookupAndFolders)
{
    setenv("VYK_TEST_VALUE", "Grüße", 1);
    EXPECT_EQ(getEnv("VYK_TEST_VALUE"), "Grüße");
    unsetenv("VYK_TEST_VALUE");
    // An unset variable reads as an empty string and not as an error.
    EXPECT_EQ(getEnv("VYK_TEST_VALUE"), "");
    EXPECT_TRUE(folderExists("/tmp"));
    // The path exists but is a regular file, so existence alone does not make it a folder.
    EXPECT_FALSE(folderExists("/etc/passwd"));
    EXPECT_EQ(currentDirectory(), fs::current_path().string());
}

TEST(DiskSpace, AsksTheNearestExistingFolder)
{
    TempDir dir;
    // None of a, b and c exists, so the query has to climb to the temporary folder. A target
    // folder can thus be checked before it is created. A relative path is refused.
    const DiskSpace space = queryFreeSpace(dir / "a/b/c");
    ASSERT_TRUE(space.ok) << space.error;
    EXPECT_GT(space.freeBytes, 0);
    EXPECT_EQ(space.volume.front(), '/');
    EXPECT_FALSE(queryFreeSpace("relative").ok);
}
