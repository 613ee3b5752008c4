#include "../platform/Console.h"
#include "../platform/CosmosVFS.h"
#include "../platform/Directory.h"
#include "../platform/File.h"
#include "Bodies.h"

namespace Bodies {

ErrorOr<void> AddFile(CommandContext& context)
{
    Console::Write("Specify Your Filename To Create (With File Extension): ");
    String name = TRY(Console::ReadLine());
    auto created = context.FileSystem->CreateFile(Directory::GetCurrentDirectory() + "\\" + name);
    if (created.IsError()) {
        Console::WriteLine("An Error Occured While Trying To Create The File " + name + ": " + created.GetError().Text());
        return {};
    }
    Console::WriteLine("File With Filename " + name + " Was Created Successfully");
    return {};
}

ErrorOr<void> RemoveFile(CommandContext& context)
{
    Console::Write("Specify Your Filename To Delete (With File Extension): ");
    String name = TRY(Console::ReadLine());
    // A name that names nothing and a removal with nothing to do pass in
    // silence; a lookup or a removal that fails is answered with one line.
    auto remove = [&]() -> ErrorOr<void> {
        auto entry = TRY(context.FileSystem->GetFile(Directory::GetCurrentDirectory() + "\\" + name));
        if (entry)
            (void)TRY(context.FileSystem->DeleteFile(entry.Value()));
        return {};
    };
    auto removed = remove();
    if (removed.IsError())
        Console::WriteLine("An Error Occured While Trying To Delete The File " + name + ": " + removed.GetError().Text());
    return {};
}

ErrorOr<void> CopyFile(CommandContext&)
{
    Console::Write("Input Directory (With Filename): ");
    String source = TRY(Console::ReadLine());
    Console::Write("Target Directory (With Filename): ");
    String target = TRY(Console::ReadLine());
    // Paths may be typed as the prompt shows the volume.
    target = target.Replace("R:\\", "0:\\");
    source = source.Replace("R:\\", "0:\\");
    // The source is read whole before the target is opened, so the target
    // receives all of it or nothing.
    ByteBuffer bytes = TRY(File::ReadAllBytes(source));
    TRY(File::WriteAllBytes(target, bytes));
    return {};
}

}
