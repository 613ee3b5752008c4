// Finding a name in a directory compares it with each entry's names without
// building them as texts; those comparisons must agree with the texts that
// listing shows, for entries a hostile or foreign volume may hold too.
#include "platform/fs/fat/FatNames.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

FatNames::ShortName Short(const char* raw)
{
    FatNames::ShortName name;
    for (int i = 0; i < 11; ++i)
        name.Bytes[i] = uint8_t(raw[i]);
    return name;
}

TEST(FatNameMatchTest, ShortNamesMatchAsTheirShownText)
{
    const char* stored[] = {
        "README  TXT", "NOEXT      ", "A          ", "A       B  ", "A B     TXT", "\x05" "BC     TXT",
        "\xE5" "BC     TXT", "CAF\x82    TXT", "A.B        ", "readme  txt", "        TXT", "           ",
        "FILE0123TXT", "FILE0124TXT", "ABCDEFGHIJK", "AB      C D",
    };
    const char* names[] = {
        "README.TXT", "readme.txt", "ReadMe.Txt", "README", "README.TX", "NOEXT", "noext", "NOEXT.", "A", "a",
        "A.B", "a.b", "A B.TXT", "A B.txt", "_BC.TXT", "\xE5" "BC.TXT", "CAF_.TXT", "caf_.txt", "CAF\x82.TXT",
        "\xCF\x83" "BC.TXT", "\xCF\x83" "bc.txt", "\xCE\xA3" "BC.TXT", "CAF\xC3\xA9.TXT", "caf\xC3\xA9.TXT", "CAF\xC3\x89.TXT",
        "CAF\xC3.TXT", "CAF\xC3\xA9\xC3\xA9.TXT",
        ".TXT", ".txt", "", "FILE0123.TXT", "file0124.txt", "FILE0123.TX", "ABCDEFGH.IJK", "AB.C D", "AB.C",
    };
    for (const char* raw : stored) {
        auto name = Short(raw);
        for (uint8_t flags : { uint8_t(0), uint8_t(FatNames::LowerCaseBase | FatNames::LowerCaseExtension) }) {
            String shown = FatNames::ShortNameText(name, flags);
            for (const char* text : names) {
                EXPECT_EQ(FatNames::ShortNameTextEqualsIgnoringAsciiCase(name, text), shown.View().EqualsIgnoringAsciiCase(text))
                    << "stored '" << raw << "' shown '" << shown.Characters() << "' against '" << text << "'";
            }
        }
    }
}

TEST(FatNameMatchTest, LongNamesMatchAsTheirUtf8Text)
{
    const std::vector<std::vector<uint16_t>> stored = {
        { 'R', 'e', 'a', 'd', ' ', 'm', 'e' },
        { 'c', 'a', 'f', 0xE9 },
        { 0x20AC, '1' },
        { 0xD83D, 0xDE00, 'x' }, // a pair: one four-byte character
        { 'a', 0xD83D },         // a lone surrogate shows as '?'
        { 0xDE00, 'b' },
        { 'Q', 'u', 'a', 'r', 't', 'e', 'r', 'l', 'y', ' ', '0', '0', '0', '1' },
    };
    const char* names[] = {
        "Read me", "READ ME", "read me", "Read m", "Read mee", "caf\xC3\xA9", "CAF\xC3\xA9", "caf\xC3\x89", "cafe",
        "\xE2\x82\xAC" "1", "\xE2\x82\xAC", "\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80X", "??x", "a?", "A?", "?b",
        "quarterly 0001", "Quarterly 0002", "",
    };
    for (auto& units : stored) {
        String shown = FatNames::FromUtf16(units.data(), units.size());
        for (const char* text : names) {
            EXPECT_EQ(FatNames::Utf16EqualsIgnoringAsciiCase(units.data(), units.size(), text), shown.View().EqualsIgnoringAsciiCase(text))
                << "shown '" << shown.Characters() << "' against '" << text << "'";
        }
    }
}

// Creating a long name looks only at the short names that may be tried for
// it; the choice must be the one made with every name in the directory.
// Long names made again and again run through the numbered tails into the
// hashed ones, up to two-digit numbers that keep less of the hashed form.
TEST(FatNameMatchTest, TheNamesThatMayBeTriedDecideLikeAllNames)
{
    std::vector<std::string> longNames;
    for (int i = 0; i < 14; ++i) {
        for (const char* name : { "Quarterly report.text", "readme.txt", "a~1.txt", "Quarterly.text", "x", "QUARTE~1.TEX", ".profile" })
            longNames.push_back(name);
    }
    FatNames::ShortNameSet all;
    std::vector<FatNames::ShortName> made;
    for (auto& longName : longNames) {
        StringView view(longName.data(), longName.size());
        FatNames::ShortNameBasis basis;
        ASSERT_TRUE(FatNames::MakeBasis(view, basis));
        FatNames::ShortNameSet mayBeTried;
        for (auto& name : made) {
            if (basis.MayTry(name))
                mayBeTried.Add(name);
        }
        auto expected = FatNames::MakeShortName(view, all);
        auto chosen = FatNames::MakeShortName(view, basis, mayBeTried);
        ASSERT_FALSE(expected.IsError());
        ASSERT_FALSE(chosen.IsError());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(chosen.Value().Bytes), 11), std::string(reinterpret_cast<const char*>(expected.Value().Bytes), 11))
            << longName << " after " << made.size() << " names";
        all.Add(expected.Value());
        made.push_back(expected.Value());
    }
}

}
