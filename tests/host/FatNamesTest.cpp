// Short names made from long ones, and which names a FAT volume can hold.
#include "platform/fs/fat/FatNames.h"
#include <chrono>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string>

namespace {

// Returns all 11 stored bytes, blanks included, so results compare with the padded 8 + 3 form such
// as "README  TXT".
std::string Raw(const FatNames::ShortName& name)
{
    return std::string(reinterpret_cast<const char*>(name.Bytes), 11);
}

// Reads exactly 11 bytes, so every literal passed must be at least that long.
FatNames::ShortName Short(const char* raw)
{
    FatNames::ShortName name;
    for (int i = 0; i < 11; ++i)
        name.Bytes[i] = uint8_t(raw[i]);
    return name;
}

struct BasisCase {
    const char* LongName;
    const char* Expected;
};

TEST(FatNamesTest, ShortNamesFromLongNames)
{
    // Base and extension are upper-cased and cut to 8 and 3 characters, with the extension taken
    // after the last dot. Leading dots and blanks are dropped, and other unfit characters become
    // '_'. Any loss adds a ~1 tail: "longname.txt" fits as it is, but "longname1.txt" keeps 6
    // characters and "a+b=c.txt" becomes A_B_C~1.
    const BasisCase cases[] = {
        { "readme.txt", "README  TXT" },
        { "MiXeD.Txt", "MIXED   TXT" },
        { "longname.txt", "LONGNAMETXT" },
        { "longname1.txt", "LONGNA~1TXT" },
        { "A Long File Name.text", "ALONGF~1TEX" },
        { "my file.txt", "MYFILE~1TXT" },
        { ".bashrc", "BASHRC~1   " },
        { "archive.tar.gz", "ARCHIV~1GZ " },
        { "a+b=c.txt", "A_B_C~1 TXT" },
        { "caf\xC3\xA9.txt", "CAF_~1  TXT" },
        { "x", "X          " },
    };
    // The set is empty, so no row meets a collision and each gets its first candidate.
    FatNames::ShortNameSet none;
    for (auto& c : cases) {
        auto made = FatNames::MakeShortName(c.LongName, none);
        ASSERT_FALSE(made.IsError()) << c.LongName;
        EXPECT_EQ(Raw(made.Value()), c.Expected) << c.LongName;
    }
}

TEST(FatNamesTest, TakenNamesGetTheNextTailThenAHash)
{
    FatNames::ShortNameSet taken;
    taken.Add(Short("LONGNAMETXT"));
    EXPECT_EQ(Raw(FatNames::MakeShortName("LongName.txt", taken).Value()), "LONGNA~1TXT");
    // With tails ~1 to ~4 all taken, the next candidate keeps two characters of the base, then
    // four hex digits, then ~1.
    for (const char* raw : { "LONGNA~1TXT", "LONGNA~2TXT", "LONGNA~3TXT", "LONGNA~4TXT" })
        taken.Add(Short(raw));
    auto hashed = Raw(FatNames::MakeShortName("LongName.txt", taken).Value());
    EXPECT_EQ(hashed.substr(0, 2), "LO");
    EXPECT_EQ(hashed.substr(6), "~1TXT");
    EXPECT_EQ(hashed.substr(2, 4).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(FatNamesTest, ThousandNamesWithOnePrefixStayQuick)
{
    FatNames::ShortNameSet taken;
    // All 1000 names share one basis and so collide on the tailed forms. The 500 ms bound catches
    // a search that slows down badly as names pile up.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        std::string name = "a very long common prefix " + std::to_string(i) + ".txt";
        auto made = FatNames::MakeShortName(StringView(name.data(), name.size()), taken);
        ASSERT_FALSE(made.IsError()) << name;
        // Each name made must be new to the set, so every collision is really resolved.
        ASSERT_FALSE(taken.Contains(made.Value())) << name;
        taken.Add(made.Value());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(FatNamesTest, NamesAVolumeCannotHold)
{
    // These are refused: the empty name, dot names, reserved punctuation, a control character, a
    // trailing dot or blank, either slash, and bytes that are not valid UTF-8.
    for (const char* bad : { "", ".", "..", "a*b", "what?", "a:b", "tab\there", "ends.", "ends ", "a\\b", "a/b", "\xFF\xFE" })
        EXPECT_TRUE(FatNames::CheckName(bad).IsError()) << bad;
    // 256 bytes is one past the longest length accepted, 255, which is checked below.
    std::string tooLong(256, 'a');
    EXPECT_EQ(FatNames::CheckName(StringView(tooLong.data(), tooLong.size())).GetError().Message(),
        String("The name '") + tooLong.c_str() + "' is too long for a FAT volume.");
    EXPECT_EQ(FatNames::CheckName("a*b").GetError().Message(), "The name 'a*b' is not valid on a FAT volume.");
    // Leading blanks and dots are accepted; only trailing ones are refused.
    for (const char* good : { "a", " leading blank", "...dots first", "with.many.dots", "[brackets] + more;", "caf\xC3\xA9" })
        EXPECT_FALSE(FatNames::CheckName(good).IsError()) << good;
    std::string longest(255, 'b');
    EXPECT_FALSE(FatNames::CheckName(StringView(longest.data(), longest.size())).IsError());
}

TEST(FatNamesTest, PlainShortNamesNeedNoLongName)
{
    FatNames::ShortName name;
    // A plain name is already upper case and fits 8.3 with one dot at most and no blanks. Lower
    // case, an over-long part, a second dot, a blank, or an empty base or extension each needs a
    // long name.
    EXPECT_TRUE(FatNames::IsPlainShortName("README.TXT", name));
    EXPECT_EQ(Raw(name), "README  TXT");
    EXPECT_TRUE(FatNames::IsPlainShortName("NOEXT", name));
    for (const char* needsLong : { "readme.txt", "TOOLONGNAME.TXT", "A.TEXT", "TWO.DOTS.X", "SP ACE", ".X", "X." })
        EXPECT_FALSE(FatNames::IsPlainShortName(needsLong, name)) << needsLong;
}

TEST(FatNamesTest, ShortNameTextAppliesTheLowerCaseFlags)
{
    auto name = Short("README  TXT");
    EXPECT_EQ(FatNames::ShortNameText(name, 0), "README.TXT");
    // LowerCaseBase and LowerCaseExtension act on the two parts separately.
    EXPECT_EQ(FatNames::ShortNameText(name, FatNames::LowerCaseBase), "readme.TXT");
    EXPECT_EQ(FatNames::ShortNameText(name, FatNames::LowerCaseBase | FatNames::LowerCaseExtension), "readme.txt");
    EXPECT_EQ(FatNames::ShortNameText(Short("NOEXT      "), 0), "NOEXT");
}

struct CodePageCase {
    const char* Stored;
    uint8_t CaseFlags;
    const char* Shown;
};

// Bytes from 0x80 are characters of code page 437, shown in UTF-8; a first
// byte 0x05 stands for 0xE5, which is sigma there.
TEST(FatNamesTest, ShortNameBytesAreCodePage437)
{
    // The flags lower only ASCII letters, so in the flagged row the first byte still shows as a
    // capital. The last row's 11 bytes each take three UTF-8 bytes, 33 bytes plus the dot.
    const CodePageCase cases[] = {
        { "\x80       TXT", 0, "\xC3\x87.TXT" },                          // Ç
        { "\x81" "BER    DAT", 0, "\xC3\xBC" "BER.DAT" },                 // ü
        { "\x8E       TXT", 0, "\xC3\x84.TXT" },                          // Ä
        { "\x99L         ", 0, "\xC3\x96L" },                             // Ö
        { "STRA\xE1" "E     ", 0, "STRA\xC3\x9F" "E" },                   // ß
        { "\x05IGMA   TXT", 0, "\xCF\x83IGMA.TXT" },                      // σ
        { "\xE5IGMA   TXT", 0, "\xCF\x83IGMA.TXT" },
        { "A\x05      TXT", 0, "A\x05.TXT" },                            // 0x05 only counts first
        { "DATEI   \x84  ", 0, "DATEI.\xC3\xA4" },                        // ä in the extension
        { "\x8EPFEL   TXT", FatNames::LowerCaseBase | FatNames::LowerCaseExtension, "\xC3\x84pfel.txt" },
        { "\xB0\xB1\xB2\xDB\xB0\xB1\xB2\xDB\xFE\xFE\xFE", 0,
            "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88."
            "\xE2\x96\xA0\xE2\x96\xA0\xE2\x96\xA0" },                      // the longest text: three bytes each
    };
    for (auto& c : cases) {
        auto name = Short(c.Stored);
        String shown = FatNames::ShortNameText(name, c.CaseFlags);
        EXPECT_EQ(std::string(shown.Characters(), shown.Length()), c.Shown) << c.Stored;
        // Each shown text must also match the stored name through the comparison that never builds
        // the text.
        EXPECT_TRUE(FatNames::ShortNameTextEqualsIgnoringAsciiCase(name, c.Shown)) << c.Stored;
    }
}

// The whole upper half against the C library's table of code page 437.
TEST(FatNamesTest, EveryByteFrom0x80AsTheCLibraryDecodesIt)
{
    // Needs the host C library's CP437 converter; the test stops here if it is missing.
    iconv_t converter = iconv_open("UTF-8", "CP437");
    ASSERT_NE(converter, iconv_t(-1));
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char in[1] = { char(byte) };
        char out[8];
        char* inAt = in;
        char* outAt = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        ASSERT_NE(iconv(converter, &inAt, &inLeft, &outAt, &outLeft), size_t(-1)) << byte;
        std::string expected(out, outAt);
        // The byte goes first, followed by ten blanks, so the shown text is that one character
        // alone.
        char raw[12] = "X          ";
        raw[0] = char(byte);
        String shown = FatNames::ShortNameText(Short(raw), 0);
        EXPECT_EQ(std::string(shown.Characters(), shown.Length()), expected) << "byte " << byte;
    }
    iconv_close(converter);
}

TEST(FatNamesTest, Utf16RoundTrip)
{
    // The text holds one-, two-, three- and four-byte sequences. The last becomes a surrogate
    // pair, so four characters give five units.
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    Vector<uint16_t> units;
    ASSERT_TRUE(FatNames::ToUtf16(text, units));
    EXPECT_EQ(units.Size(), 5u);
    EXPECT_EQ(FatNames::FromUtf16(units.Data(), units.Size()), text);
    Vector<uint16_t> bad;
    // A lead byte with nothing after it, and an overlong two-byte form, must both fail.
    EXPECT_FALSE(FatNames::ToUtf16("\xC3", bad));
    EXPECT_FALSE(FatNames::ToUtf16("\xC0\x80", bad));
}

}
