#include <gtest/gtest.h>

#include "lib/Error.h"

namespace {

// A result read on the side it does not hold stops the program instead of
// handing out whatever its storage holds.
TEST(ErrorOrDeathTest, ValueOfAnErrorStops)
{
    ErrorOr<String> failed = Error::WithMessage("Disk read failed");
    EXPECT_DEATH((void)failed.Value(), "Tarrowin panic: A value was taken from an error: Disk read failed");
    EXPECT_DEATH((void)failed.ReleaseValue(), "A value was taken from an error: Disk read failed");
    const ErrorOr<int> missing = Error::FileNotFound();
    EXPECT_DEATH((void)missing.Value(), "A value was taken from an error: FileNotFoundException");
    ErrorOr<void> notDone = Error::WithMessage("No room");
    EXPECT_DEATH(notDone.ReleaseValue(), "A value was taken from an error: No room");
}

TEST(ErrorOrDeathTest, ErrorOfAValueStops)
{
    ErrorOr<String> held = String("text");
    EXPECT_DEATH((void)held.GetError(), "Tarrowin panic: An error was taken from a value\\.");
    EXPECT_DEATH((void)held.ReleaseError(), "An error was taken from a value");
    ErrorOr<void> done;
    EXPECT_DEATH((void)done.GetError(), "An error was taken from a value");
}

}
