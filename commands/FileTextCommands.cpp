/*
 * Writes, appends and displays a text file in the current directory. Write and append share
 * StoreText, which asks for the name and then the text, and hands the built path and the text to a
 * File function.
 */
#include "../platform/Console.h"
#include "../platform/Directory.h"
#include "../platform/File.h"
#include "Bodies.h"

namespace Bodies {

namespace {

constexpr StringView FileNamePrompt = "Please Specify Filename (It Will Automatically Check For The File In The Current Directory): ";

// The directory is read before either prompt. A failed read of either line returns before anything
// is stored, and the store function's own result goes straight back to the input loop.
ErrorOr<void> StoreText(StringView textPrompt, ErrorOr<void> (*store)(StringView, StringView))
{
    String directory = Directory::GetCurrentDirectory() + "\\";
    Console::Write(FileNamePrompt);
    String name = TRY(Console::ReadLine());
    String path = directory + name;
    Console::Write(textPrompt);
    String text = TRY(Console::ReadLine());
    return store(path, text);
}

}

ErrorOr<void> WriteFile(CommandContext&)
{
    return StoreText("Specify The Text To Write (Multiple Lines Not Supported Yet): ", &File::WriteAllText);
}

ErrorOr<void> AppendFile(CommandContext&)
{
    return StoreText("Specify The Text To Append (Multiple Lines Not Supported Yet): ", &File::AppendAllText);
}

ErrorOr<void> DisplayText(CommandContext&)
{
    Console::Write("Filename: ");
    String directory = Directory::GetCurrentDirectory();
    String name = TRY(Console::ReadLine());
    // The whole file is read before anything is written.
    auto lines = TRY(File::ReadAllLines(directory + "\\" + name));
    // Lines are written only after ReadAllLines has returned, so a failed read writes nothing
    // here.
    for (auto& line : lines)
        Console::WriteLine(line);
    return {};
}

}
