#include "../platform/Console.h"
#include "../platform/CosmosVFS.h"
#include "../platform/Directory.h"
#include "Bodies.h"

namespace Bodies {

ErrorOr<void> AddDirectory(CommandContext& context)
{
    Console::Write("Directory Name: ");
    String name = TRY(Console::ReadLine());
    // Always below the volume root, wherever the current directory is.
    auto created = context.FileSystem->CreateDirectory("0:\\" + name + "\\");
    if (created.IsError()) {
        Console::WriteLine("Directory Has Failed To Be Created, Error: " + created.GetError().Text());
        return {};
    }
    Console::WriteLine("Directory " + name + " Was Created Successfully.");
    return {};
}

ErrorOr<void> RemoveDirectory(CommandContext& context)
{
    Console::Write("Directory Name: ");
    String name = TRY(Console::ReadLine());
    String path = Directory::GetCurrentDirectory() + "\\" + name;
    // Nothing is said when the directory is removed or there is nothing to
    // remove (a missing or non-empty directory stays); a lookup or a
    // removal that fails is answered with one line.
    auto remove = [&]() -> ErrorOr<void> {
        auto entry = TRY(context.FileSystem->GetDirectory(path));
        (void)TRY(context.FileSystem->DeleteDirectory(entry));
        return {};
    };
    auto removed = remove();
    if (removed.IsError())
        Console::WriteLine("An Error Occurred While Deleting/Getting The Directory: " + removed.GetError().Text());
    return {};
}

ErrorOr<void> ChangeDirectory(CommandContext&)
{
    Console::Write("Go To Directory (Directory Name): ");
    String current = Directory::GetCurrentDirectory();
    String name = TRY(Console::ReadLine());
    // The name is stored as typed and not looked up.
    if (current.EndsWith("\\"))
        Directory::SetCurrentDirectory(current + name);
    else
        Directory::SetCurrentDirectory(current + "\\" + name);
    return {};
}

ErrorOr<void> GoHome(CommandContext&)
{
    Directory::SetCurrentDirectory("0:\\");
    return {};
}

ErrorOr<void> ShowAll(CommandContext&)
{
    // Both lists are fetched before anything is written.
    auto files = TRY(Directory::GetFiles(Directory::GetCurrentDirectory() + "\\"));
    auto directories = TRY(Directory::GetDirectories(Directory::GetCurrentDirectory() + "\\"));
    Console::WriteLine("Files:");
    for (auto& name : files)
        Console::WriteLine(name);
    Console::WriteLine("Folders:");
    for (auto& name : directories)
        Console::WriteLine(name);
    return {};
}

}
