#include "Error.h"

namespace Lib {

void PanicOnValueOfError(const Error& error)
{
    // Written into a fixed buffer: the stop must not depend on the heap.
    static char text[200];
    constexpr char prefix[] = "A value was taken from an error: ";
    size_t length = 0;
    for (const char* c = prefix; *c; ++c)
        text[length++] = *c;
    const String& message = error.Message();
    for (size_t i = 0; i < message.Length() && length < sizeof(text) - 1; ++i)
        text[length++] = message.Characters()[i];
    text[length] = 0;
    Panic(text);
}

void PanicOnErrorOfValue()
{
    Panic("An error was taken from a value.");
}

}
