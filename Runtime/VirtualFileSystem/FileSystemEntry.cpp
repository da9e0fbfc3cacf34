#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

#include <cstring>

static void ConvertBackslashes(char* text)
{
    for (; *text != '\0'; text++)
        if (*text == '\\')
            *text = '/';
}

FileSystemEntry::FileSystemEntry(const char* text, FileSystemHandler* pathHandler)
{
    if (!SetPathText(text))
        return;
    ConvertBackslashes(path);
    if (pathHandler != nullptr)
        pathHandler->InitializeFileEntry(*this);
}

FileSystemEntry& FileSystemEntry::operator=(const FileEntryData& data)
{
    FileEntryData::operator=(data);
    return *this;
}

FileSystemEntry& FileSystemEntry::operator=(const FileSystemEntry& other)
{
    FileEntryData::operator=(other);
    return *this;
}

bool FileSystemEntry::Set(const char* text)
{
    // What the old handler holds (a lock's file) is released, not leaked.
    Release();
    if (!SetPathText(text))
        return false;
    ConvertBackslashes(path);
    FileSystemHandler* routed = GetFileSystem().GetHandlerForPath(text);
    if (routed != nullptr)
        routed->InitializeFileEntry(*this);
    return true;
}

const char* FileSystemEntry::Filename() const
{
    return FilenameOfPath(path);
}

bool FileSystemEntry::Exists() const { return handler != nullptr && handler->Exists(Self()); }
bool FileSystemEntry::IsDir() const { return handler != nullptr && handler->IsDir(Self()); }
bool FileSystemEntry::FolderExists() const { return handler != nullptr && handler->IsDir(Self()) && handler->Exists(Self()); }
bool FileSystemEntry::isHidden() const { return handler != nullptr && handler->IsHidden(Self()); }
bool FileSystemEntry::IsSymLink() const { return handler != nullptr && handler->IsSymLink(Self()); }
bool FileSystemEntry::IsLocked() const { return handler != nullptr && handler->IsLocked(Self()); }
DateTime FileSystemEntry::LastModified() const { return handler != nullptr ? handler->LastModified(Self()) : DateTime(); }
uint64_t FileSystemEntry::Size() const { return accessorHandler != nullptr ? accessorHandler->Size(Self()) : 0; }
bool FileSystemEntry::Touch() { return handler != nullptr && handler->Touch(*this); }
bool FileSystemEntry::SetFlags(uint32_t mask, uint32_t values) { return handler != nullptr && handler->SetFlags(*this, mask, values); }
bool FileSystemEntry::CreateAsFile() { return handler != nullptr && handler->CreateAsFile(*this); }
bool FileSystemEntry::CreateAsDir() { return handler != nullptr && handler->CreateAsDir(*this); }
bool FileSystemEntry::Delete(bool recursive) { return handler != nullptr && handler->Delete(*this, recursive); }
bool FileSystemEntry::MoveToTrash() { return handler != nullptr && handler->MoveToTrash(*this); }
bool FileSystemEntry::Target(FileSystemEntry& out) const { return handler != nullptr && handler->Target(Self(), out); }
KorviGUID FileSystemEntry::GetAssetGUID() const { return handler != nullptr ? handler->GetAssetGUID(Self()) : KorviGUID(); }
bool FileSystemEntry::MakeLocal(bool flag) { return handler != nullptr && handler->MakeLocal(*this, flag); }

bool FileSystemEntry::Parent(FileSystemEntry& out) const
{
    core::string parent;
    if (handler == nullptr || !handler->Parent(Self(), parent))
        return false;
    out.Set(parent.c_str());
    return true;
}

bool FileSystemEntry::HasFastHash(Hash128& out) const
{
    out.Reset();
    if (IsLocal())
        return false;
    return handler != nullptr && handler->HasFastHash(Self(), out);
}

bool FileSystemEntry::IsLocal() const
{
    FileSystemEntry local(path, GetFileSystem().LocalFileSystem());
    return local.Exists();
}

bool FileSystemEntry::AtomicMove(FileSystemEntry& target)
{
    if (handler != nullptr && handler == target.handler && accessorHandler == target.accessorHandler)
        return handler->AtomicMove(*this, target);
    lastError = kFileSystemErrorCrossDevice;
    return false;
}

bool FileSystemEntry::Lock(int mode, FileAccessor* accessor)
{
    if (handler == nullptr || !handler->Lock(*this, static_cast<FileLockMode>(mode)))
        return false;
    if (accessor != nullptr && file != nullptr)
        accessor->AdoptLockedFile(*this);
    return true;
}
