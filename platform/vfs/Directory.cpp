/*
 * Keeps the process-wide current directory as a string created on first set, and forwards file and
 * directory listings to the current virtual file system, which fails with FileNotFound when there
 * is none.
 */
#include "../Directory.h"
#include "../CosmosVFS.h"

namespace {

// Allocated on first use so that no constructor or destructor of a global
// has to run.
String* s_currentDirectory = nullptr;

}

String Directory::GetCurrentDirectory()
{
    // Before any SetCurrentDirectory call the current directory reads as an empty string.
    return s_currentDirectory ? *s_currentDirectory : String();
}

void Directory::SetCurrentDirectory(StringView path)
{
    if (!s_currentDirectory)
        s_currentDirectory = new String();
    *s_currentDirectory = String(path);
}

ErrorOr<Vector<String>> Directory::GetFiles(StringView path)
{
    auto* fileSystem = VFSManager::Current();
    // With no current file system the listing fails as if the path were missing.
    if (!fileSystem)
        return Error::FileNotFound();
    return fileSystem->GetFileNames(path);
}

ErrorOr<Vector<String>> Directory::GetDirectories(StringView path)
{
    auto* fileSystem = VFSManager::Current();
    if (!fileSystem)
        return Error::FileNotFound();
    return fileSystem->GetDirectoryNames(path);
}
