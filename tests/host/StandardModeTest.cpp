// The standard mode on a partitioned FAT image: the first screen, the
// directory, file and file-text commands, and the disk afterwards as the
// disk tools see it.
#include "DiskImage.h"
#include "ShellFixture.h"
#include <algorithm>

using Rows = std::vector<std::string>;

namespace {

// Reads the free-space figure the disk tools report for the image, as an independent check on the
// number the shell prints. It takes the text between the last newline before " bytes free" and
// that phrase, keeping only digits so that separators drop out; for example, "  1 234 567 bytes
// free" gives 1234567. It returns -1 when no digit is found.
int64_t MtoolsFreeBytes(const PartitionedImage& image)
{
    std::string listing = image.Mtools("mdir", "::");
    auto end = listing.rfind(" bytes free");
    // The newline search starts from the phrase, so the digits come from the line that holds the
    // figure and not from an earlier line of the listing.
    auto start = listing.rfind('\n', end);
    std::string digits;
    for (auto i = start + 1; i < end; ++i) {
        if (isdigit(static_cast<unsigned char>(listing[i])))
            digits += listing[i];
    }
    return digits.empty() ? -1 : std::stoll(digits);
}

}

// Parameterised by FAT type. The image is built in the initialiser, where GetParam is already
// usable; the type is its second argument, and the first argument is 8 for FAT12 and 64 for the
// other types.
class StandardModeTest : public ShellTest, public ::testing::WithParamInterface<int> {
protected:
    StandardModeTest()
        : image(GetParam() == 12 ? 8 : 64, GetParam())
    {
    }

    // The base setup resets the file system state and registers the blank disk. Only after that
    // can the image replace it.
    void SetUp() override
    {
        ShellTest::SetUp();
        // If the image or its device could not be made, the test stops here, before any kernel
        // boots.
        ASSERT_TRUE(image.Made);
        ASSERT_TRUE(image.Device);
        // The base setup has already pushed the blank disk. Clearing the list leaves the image as
        // the only disk the kernel sees.
        machine.DiskList.clear();
        machine.DiskList.push_back(image.Device.get());
    }

    // Runs "S" and the lines; returns the screen below the free-space line.
    Rows RunLines(const Rows& lines)
    {
        // Each run begins with S, the menu answer that enters standard mode.
        Rows all = { "S" };
        all.insert(all.end(), lines.begin(), lines.end());
        Boot(all);
        auto rows = Screen();
        EXPECT_FALSE(rows.empty());
        // The first row is the free-space line printed at startup, whose figure depends on the
        // image, so it is dropped; the rows returned begin at the first prompt.
        return ScreenFrom(1);
    }

    // Runs the file system checker on the image after the kernel has written to it. Any nonzero
    // status fails the test and prints the checker's output.
    void ExpectClean()
    {
        auto fsck = image.Fsck();
        EXPECT_EQ(fsck.Status, 0) << fsck.Output;
    }

    PartitionedImage image;
};

// With S as the only input, the screen holds exactly the free-space line and the root prompt. The
// figure must equal the disk tools' count, which ties the shell's free-space sum to the disk's
// real state.
TEST_P(StandardModeTest, FirstScreenShowsTheFreeSpaceAndTheRootPrompt)
{
    Boot({ "S" });
    auto rows = Screen();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Current Disk Space Available (In Bytes): " + std::to_string(MtoolsFreeBytes(image)));
    EXPECT_EQ(rows[1], "R:\\ >");
}

TEST_P(StandardModeTest, DiskSpaceAsksFirstAndShowsTheSameFigure)
{
    // Only the answer "Y" prints the figure; "no" and " yes" with a leading blank both return
    // straight to the prompt. The cd to a directory that was never made still changes the prompt.
    auto rows = RunLines({ "cd", "docs", "d", "no", "DISKSPACE", "Y", "d", " yes" });
    std::string figure = std::to_string(MtoolsFreeBytes(image));
    // Wrapped reproduces the 80-column wrapping, so long lines compare the way the screen stores
    // them.
    EXPECT_EQ(rows, Wrapped({
                        "R:\\ > cd",
                        "Go To Directory (Directory Name): docs",
                        "R:\\docs > d",
                        "Kernel Might Break, Continue At Your Own Risk.",
                        "Confirm: no",
                        "R:\\docs > DISKSPACE",
                        "Kernel Might Break, Continue At Your Own Risk.",
                        "Confirm: Y",
                        "Available Disk Space (In Bytes): " + figure,
                        "R:\\docs > d",
                        "Kernel Might Break, Continue At Your Own Risk.",
                        "Confirm:  yes",
                        "R:\\docs >",
                    }));
}

TEST_P(StandardModeTest, DirectoryCommands)
{
    // The expected rows record where each name lands. The plain name typed at the docs prompt
    // shows up in the root listing, while docs\inner shows up in the docs listing. DOCS after docs
    // reports success, yet the root lists a single docs.
    auto rows = RunLines({
        "md", "docs",
        "MD", "DOCS",
        "cd", "docs",
        "md", "sub",
        "md", "docs\\inner",
        "md", "",
        "md", "a|b",
        "dir",
        "cd h",
        "dir",
    });
    EXPECT_EQ(rows, Wrapped({
                        "R:\\ > md",
                        "Directory Name: docs",
                        "Directory docs Was Created Successfully.",
                        "R:\\ > MD",
                        "Directory Name: DOCS",
                        "Directory DOCS Was Created Successfully.",
                        "R:\\ > cd",
                        "Go To Directory (Directory Name): docs",
                        "R:\\docs > md",
                        "Directory Name: sub",
                        "Directory sub Was Created Successfully.",
                        "R:\\docs > md",
                        "Directory Name: docs\\inner",
                        "Directory docs\\inner Was Created Successfully.",
                        "R:\\docs > md",
                        "Directory Name:",
                        "Directory  Was Created Successfully.",
                        "R:\\docs > md",
                        "Directory Name: a|b",
                        "Directory Has Failed To Be Created, Error: Exception: The path contains invalid characters. Parameter name: 0:\\a|b",
                        "R:\\docs > dir",
                        "Files:",
                        "Folders:",
                        "inner",
                        "R:\\docs > cd h",
                        "R:\\ > dir",
                        "Files:",
                        "Folders:",
                        "docs",
                        "sub",
                        "R:\\ >",
                    }));
    ExpectClean();
    auto listing = image.Mtools("mdir", "-b ::/");
    // The disk tools must see both directories in the root, and no entry holding the rejected
    // character.
    EXPECT_NE(listing.find("docs"), std::string::npos) << listing;
    EXPECT_NE(listing.find("sub"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("a|b"), std::string::npos) << listing;
}

TEST_P(StandardModeTest, RemoveDirectoryTakesOnlyEmptyOnes)
{
    auto rows = RunLines({
        "md", "full\\inner",
        "md", "empty",
        "rd", "full",
        "rem-dir", "EMPTY",
        "rd", "missing",
        "nf", "notes.txt",
        "rd", "notes.txt",
        "del-dir",
        "dir",
    });
    // Only the tail is compared, from the file creation on, so the wording of the earlier
    // directory failures is not fixed by this test.
    Rows expected = Wrapped({
                        "R:\\ > nf",
                        "Specify Your Filename To Create (With File Extension): notes.txt",
                        "File With Filename notes.txt Was Created Successfully",
                        "R:\\ > rd",
                        "Directory Name: notes.txt",
                        "An Error Occurred While Deleting/Getting The Directory: Exception: 0:\\\\notes.txt was found, but is not a directory.",
                        "R:\\ > del-dir",
                        NotFound,
                        "R:\\ > dir",
                        "Files:",
                        "notes.txt",
                        "Folders:",
                        "full",
                        "R:\\ >",
                    });
    // This check guards the subtraction below: with fewer rows than expected, rows.end() minus the
    // expected size would point before the start.
    ASSERT_GE(rows.size(), expected.size());
    EXPECT_EQ(Rows(rows.end() - long(expected.size()), rows.end()), expected);
    auto listing = image.Mtools("mdir", "-b ::/");
    EXPECT_NE(listing.find("full"), std::string::npos) << listing;
    // rem-dir with EMPTY removed empty, so the name match ignores case; full keeps its entry
    // because it holds inner.
    EXPECT_EQ(listing.find("empty"), std::string::npos) << listing;
    ExpectClean();
}

TEST_P(StandardModeTest, FileCommands)
{
    // NF NOTES.TXT reports success on top of notes.txt, rf of a missing name prints nothing, and
    // rf NOTES.txt removes notes.txt, which leaves docs as the only entry.
    auto rows = RunLines({
        "nf", "notes.txt",
        "fw", "notes.txt", "Hello World",
        "NF", "NOTES.TXT",
        "nf", "",
        "nf", "a<b",
        "md", "docs",
        "rf", "docs",
        "rf", "",
        "rf", "missing.txt",
        "fc", "R:\\notes.txt", "R:\\docs\\copy.txt",
        "rf", "NOTES.txt",
        "dir",
    });
    EXPECT_EQ(rows, Wrapped({
                        "R:\\ > nf",
                        "Specify Your Filename To Create (With File Extension): notes.txt",
                        "File With Filename notes.txt Was Created Successfully",
                        "R:\\ > fw",
                        "Please Specify Filename (It Will Automatically Check For The File In The Current Directory): notes.txt",
                        "Specify The Text To Write (Multiple Lines Not Supported Yet): Hello World",
                        "R:\\ > NF",
                        "Specify Your Filename To Create (With File Extension): NOTES.TXT",
                        "File With Filename NOTES.TXT Was Created Successfully",
                        "R:\\ > nf",
                        "Specify Your Filename To Create (With File Extension):",
                        "An Error Occured While Trying To Create The File : Exception: Value cannot be null. Parameter name: aPath",
                        "R:\\ > nf",
                        "Specify Your Filename To Create (With File Extension): a<b",
                        "An Error Occured While Trying To Create The File a<b: Exception: The path contains invalid characters. Parameter name: 0:\\\\a<b",
                        "R:\\ > md",
                        "Directory Name: docs",
                        "Directory docs Was Created Successfully.",
                        "R:\\ > rf",
                        "Specify Your Filename To Delete (With File Extension): docs",
                        "An Error Occured While Trying To Delete The File docs: Exception: 0:\\\\docs was found, but is not a file.",
                        "R:\\ > rf",
                        "Specify Your Filename To Delete (With File Extension):",
                        "An Error Occured While Trying To Delete The File : Exception: 0:\\\\ was found, but is not a file.",
                        "R:\\ > rf",
                        "Specify Your Filename To Delete (With File Extension): missing.txt",
                        "R:\\ > fc",
                        "Input Directory (With Filename): R:\\notes.txt",
                        "Target Directory (With Filename): R:\\docs\\copy.txt",
                        "R:\\ > rf",
                        "Specify Your Filename To Delete (With File Extension): NOTES.txt",
                        "R:\\ > dir",
                        "Files:",
                        "Folders:",
                        "docs",
                        "R:\\ >",
                    }));
    // The copy must carry the text written by fw before the copy, and the source must have been
    // deleted afterwards without touching it.
    EXPECT_EQ(image.Mtools("mtype", "::/docs/copy.txt"), "Hello World");
    ExpectClean();
}

TEST_P(StandardModeTest, FailuresThatEscapeACommandDoNotStopTheShell)
{
    // Each failure that escapes a command's own handler prints a single Exception row and returns
    // to the prompt, and the closing v shows that commands still run normally. Upper-case and
    // lower-case drive letters end in different failures.
    auto rows = RunLines({
        "fc", "R:\\missing.txt", "R:\\target.txt",
        "fc", "r:\\missing.txt", "R:\\target.txt",
        "dt", "missing.txt",
        "fw", "sub\\notes.txt", "text",
        "cd", "nothere",
        "dir",
        "fa", "x.txt", "text",
        "cd h",
        "v",
    });
    Rows expected = Wrapped({
                        "R:\\ > fc",
                        "Input Directory (With Filename): R:\\missing.txt",
                        "Target Directory (With Filename): R:\\target.txt",
                        "Exception: File not existing but Open Requested",
                        "R:\\ > fc",
                        "Input Directory (With Filename): r:\\missing.txt",
                        "Target Directory (With Filename): R:\\target.txt",
                        "FileNotFoundException",
                        "R:\\ > dt",
                        "Filename: missing.txt",
                        "Exception: File not existing but Open Requested",
                        "R:\\ > fw",
                        "Please Specify Filename (It Will Automatically Check For The File In The Current Directory): sub\\notes.txt",
                        "Specify The Text To Write (Multiple Lines Not Supported Yet): text",
                        "Exception: Path part 'sub' not found!",
                        "R:\\ > cd",
                        "Go To Directory (Directory Name): nothere",
                        "R:\\nothere > dir",
                        "Exception: Path part 'nothere' not found!",
                        "R:\\nothere > fa",
                        "Please Specify Filename (It Will Automatically Check For The File In The Current Directory): x.txt",
                        "Specify The Text To Append (Multiple Lines Not Supported Yet): text",
                        "Exception: Path part 'nothere' not found!",
                        "R:\\nothere > cd h",
                        "R:\\ > v",
                    });
    // The version rows are appended as they stand, with no wrapping, since none of them reaches 80
    // columns.
    expected.insert(expected.end(), VersionRows.begin(), VersionRows.end());
    expected.push_back("R:\\ >");
    EXPECT_EQ(rows, expected);
    auto listing = image.Mtools("mdir", "-b ::/");
    // The failed copy and the failed write must leave no target file and no sub directory behind.
    EXPECT_EQ(listing.find("target"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("sub"), std::string::npos) << listing;
    ExpectClean();
}

TEST_P(StandardModeTest, FileTextCommands)
{
    // A file whose lines end in CR LF, LF and CR, written by mtools.
    std::string source = image.Path + ".lines";
    // The file is written on the host and copied in with the disk tools. dt must split it at each
    // of the three endings into four rows, and the bytes before "one" must not reach the screen.
    FILE* file = std::fopen(source.c_str(), "wb");
    std::fputs("\xEF\xBB\xBFone\r\ntwo\nthree\rlast", file);
    std::fclose(file);
    image.Mtools("mcopy", source + " ::/lines.txt");
    ::unlink(source.c_str());

    // fa creates ab.txt and then appends to the same file through AB.TXT, which gives abcd. fw to
    // LONG.TXT overwrites long.txt and must shorten it to "short".
    auto rows = RunLines({
        "fa", "ab.txt", "ab",
        "fa", "AB.TXT", "cd",
        "dt", "ab.txt",
        "fw", "long.txt", "a much longer first text",
        "fw", "LONG.TXT", "short",
        "dt", "lines.txt",
    });
    EXPECT_NE(std::find(rows.begin(), rows.end(), "abcd"), rows.end());
    EXPECT_EQ(Rows(rows.end() - 5, rows.end()), (Rows { "one", "two", "three", "last", "R:\\ >" }));
    EXPECT_EQ(image.Mtools("mtype", "::/ab.txt"), "abcd");
    EXPECT_EQ(image.Mtools("mtype", "::/long.txt"), "short");
    auto listing = image.Mtools("mdir", "-b ::/");
    // The entry keeps the lower-case name it was created with, even though the second append used
    // upper case.
    EXPECT_NE(listing.find("ab.txt"), std::string::npos) << listing;
    ExpectClean();
}

TEST_P(StandardModeTest, NamesOutsideAsciiShowAQuestionMarkForEachCharacter)
{
    // A long name, and a short name holding byte 0x8E, which is Ä in code
    // page 437.
    std::string source = image.Path + ".content";
    FILE* file = std::fopen(source.c_str(), "wb");
    std::fputs("x", file);
    std::fclose(file);
    // The long name goes through mmd and the short name through mcopy under a UTF-8 locale. dir
    // must print one question mark for each character outside ASCII in either kind of name.
    image.Mtools("LC_ALL=C.UTF-8 mmd", "'::/\xC3\x9Cn\xC3\xAF" "code'");
    image.Mtools("LC_ALL=C.UTF-8 mcopy", source + " '::/\xC3\x84.TXT'");
    ::unlink(source.c_str());

    auto rows = RunLines({ "dir" });
    EXPECT_EQ(rows, (Rows { "R:\\ > dir", "Files:", "?.TXT", "Folders:", "?n?code", "R:\\ >" }));
}

// This instantiation covers every TEST_P of the suite, including those defined below it, and names
// the runs Fat12, Fat16 and Fat32.
INSTANTIATE_TEST_SUITE_P(FatTypes, StandardModeTest, ::testing::Values(12, 16, 32),
    [](const auto& info) { return "Fat" + std::to_string(info.param); });

TEST_P(StandardModeTest, CopyFileLeavesExactlyTheSourceBytesAndRefusesWhatDoesNotFit)
{
    std::string big = image.Path + ".big";
    // The 300000 random bytes are copied into the image with the disk tools and then removed from
    // the host.
    RunCommand("head -c 300000 /dev/urandom > " + big);
    image.Mtools("mcopy", big + " ::/big.bin");
    ::unlink(big.c_str());

    // A machine with too little memory left for the big file.
    struct LimitGuard {
        // The limit holds for the whole kernel run and is lifted again by the destructor, even
        // when an assertion leaves the test early.
        LimitGuard() { Lib::SetHostAllocationLimit(200000); }
        ~LimitGuard() { Lib::SetHostAllocationLimit(size_t(-1)); }
    } guard;
    // Copying short.txt onto LONG.TXT must leave exactly abc. The big file exceeds the allocation
    // limit, so its copy fails, and trx afterwards shows that the shell carries on.
    auto rows = RunLines({
        "fw", "long.txt", "a much longer text than the source",
        "fw", "short.txt", "abc",
        "fc", "R:\\short.txt", "R:\\LONG.TXT",
        "fc", "R:\\big.bin", "R:\\copy.bin",
        "trx",
    });
    Rows expected = Wrapped({
        "R:\\ > fc",
        "Input Directory (With Filename): R:\\big.bin",
        "Target Directory (With Filename): R:\\copy.bin",
        "Exception: Not enough memory for 300000 bytes.",
        "R:\\ > trx",
        "Command Not Supported/Implemented",
        "R:\\ >",
    });
    ASSERT_GE(rows.size(), expected.size());
    EXPECT_EQ(Rows(rows.end() - long(expected.size()), rows.end()), expected);
    EXPECT_EQ(image.Mtools("mtype", "::/long.txt"), "abc");
    auto listing = image.Mtools("mdir", "-b ::/");
    // The refused copy must not leave even an empty copy.bin entry on the disk.
    EXPECT_EQ(listing.find("copy.bin"), std::string::npos) << listing;
    ExpectClean();
}

TEST_P(StandardModeTest, TextCommandsRefuseTheNameOfADirectory)
{
    // fw and fa are both given the directory's name, in two cases. Each must fail with "not a
    // file" and must not create a file beside the directory.
    auto rows = RunLines({
        "md", "docs",
        "nf", "docs\\inside.txt",
        "fw", "docs", "text",
        "fa", "DOCS", "text",
        "dir",
    });
    Rows expected = Wrapped({
        "R:\\ > fw",
        "Please Specify Filename (It Will Automatically Check For The File In The Current Directory): docs",
        "Specify The Text To Write (Multiple Lines Not Supported Yet): text",
        "Exception: 0:\\\\docs was found, but is not a file.",
        "R:\\ > fa",
        "Please Specify Filename (It Will Automatically Check For The File In The Current Directory): DOCS",
        "Specify The Text To Append (Multiple Lines Not Supported Yet): text",
        "Exception: 0:\\\\DOCS was found, but is not a file.",
        "R:\\ > dir",
        "Files:",
        "Folders:",
        "docs",
        "R:\\ >",
    });
    ASSERT_GE(rows.size(), expected.size());
    EXPECT_EQ(Rows(rows.end() - long(expected.size()), rows.end()), expected);
    // The directory and what it holds are untouched, and no second entry
    // of the name appeared.
    EXPECT_EQ(image.Mtools("mtype", "::/docs/inside.txt"), "");
    // The bare root listing must be docs alone: no second entry with the same name, whether as a
    // file or in another case.
    EXPECT_EQ(image.Mtools("mdir", "-b ::/"), "::/docs/\n");
    ExpectClean();
}

namespace {

// The full help text, row by row, as both help and H print it.
const Rows FullHelp = {
    "help / h -- List Of Commands",
    "ver / v -- Version Of The OS",
    "echo / p -- echoes the command",
    "Tarrix / TRX -- Not Implemented",
    "time / t -- Shows The Current Time",
    "theme / th -- Change Theme",
    "beep / b -- Play The 'Beep' Sound",
    "shutdown / s -- Shut Down The Computer/VM",
    "reboot / r -- Restart The Computer/VM",
    "diskspace / d -- Returns Disk Space On Current Disk",
    "clearscreen / cls -- Clears All Existing Text",
    "add-dir / md -- Creates Directories",
    "del-dir / rd -- Removes Directories",
    "change-dir / cd -- Goes to directory",
    "cd home / cd h -- Goes To R:\\ Disk",
    "addfile / nf -- Creates A File",
    "removefile / rf -- Removes A File",
    "copyfile / fc -- Copies A File To The Target Directory",
    "writefile / fw -- Writes/Overwrites A File (Single Line Only) In Current Directory",
    "appendfile / fa -- Appends To A File (Single Line Only) In The Current Directory",
    "showall / dir -- Shows All Files And Directories In The Current Directory, Sorted",
    "displaytext / dt -- Shows Every Line Of Target File In The Current Directory",
};

struct FullChainCase {
    std::string Line;
    Rows Output;
};

}

// The parameter is the typed line, so each case builds its own small image inside the test body
// rather than in a constructor.
class FullChainTest : public ShellTest, public ::testing::WithParamInterface<FullChainCase> { };

TEST_P(FullChainTest, LineRunsItsBodyOrGetsTheNotFoundReply)
{
    PartitionedImage image(16, 16);
    ASSERT_TRUE(image.Made && image.Device);
    machine.DiskList.clear();
    machine.DiskList.push_back(image.Device.get());

    auto& param = GetParam();
    Boot({ "S", param.Line });
    // The expected rows are the echoed prompt line, the command's output, and the next prompt,
    // wrapped at 80 columns; only the tail of the screen is compared.
    Rows expected = { "R:\\ > " + param.Line };
    expected.insert(expected.end(), param.Output.begin(), param.Output.end());
    expected.push_back("R:\\ >");
    expected = Wrapped(expected);
    auto rows = ScreenFrom(1);
    ASSERT_GE(rows.size(), expected.size());
    EXPECT_EQ(Rows(rows.end() - long(expected.size()), rows.end()), expected);
}

// Matching ignores case, as H, TARRIX and CD H show, but not spacing. A trailing or leading blank,
// an extra word, a doubled space or an empty line gets the not-found reply, and the cd home forms
// print nothing.
INSTANTIATE_TEST_SUITE_P(Lines, FullChainTest,
    ::testing::Values(
        FullChainCase { "help", FullHelp },
        FullChainCase { "H", FullHelp },
        FullChainCase { "tarrix", { "Command Not Supported/Implemented" } },
        FullChainCase { "TARRIX", { "Command Not Supported/Implemented" } },
        FullChainCase { "time", { "Current Time Is 05.03.2023" } },
        FullChainCase { "", { NotFound } },
        FullChainCase { "help ", { NotFound } },
        FullChainCase { " help", { NotFound } },
        FullChainCase { "help me", { NotFound } },
        FullChainCase { "cd  home", { NotFound } },
        FullChainCase { "del-dir", { NotFound } },
        FullChainCase { "cd home", {} },
        FullChainCase { "CD H", {} }));
