/*
 * Holds the bodies of the information commands, plus WriteLines, which the help commands use for
 * their fixed lists.
 */
#include "../platform/Console.h"
#include "../platform/DateTime.h"
#include "Bodies.h"

namespace Bodies {

void WriteLines(const StringView* lines, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        Console::WriteLine(lines[i]);
}

ErrorOr<void> Ver(CommandContext&)
{
    Console::WriteLine("Tarrowin Version 1.6.1 Public Alpha Release");
    Console::WriteLine("Made Using COSMOS User Kit Latest Version");
    Console::WriteLine();
    Console::WriteLine("Started Development On 15.09.2023 (Probably)");
    Console::WriteLine("Not Affilated With Microsoft");
    Console::WriteLine();
    return {};
}

// The echoed text is read by its own ReadLine, so it keeps its case; only the command line is
// lower-cased.
ErrorOr<void> Echo(CommandContext&)
{
    Console::WriteLine("Text To Echo");
    String text = TRY(Console::ReadLine());
    Console::WriteLine(text);
    return {};
}

ErrorOr<void> Time(CommandContext&)
{
    DateTime now = TRY(DateTime::Now());
    // The format gives day, month and year joined by dots, with no clock time.
    Console::WriteLine("Current Time Is " + now.ToString("dd.MM.yyyy"));
    return {};
}

ErrorOr<void> Tarrix(CommandContext&)
{
    Console::WriteLine("Command Not Supported/Implemented");
    return {};
}

}
