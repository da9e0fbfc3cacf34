#pragma once
// A handler made of several handlers, tried from the last pushed to the
// first. The chain owns neither its links nor their lifetime; its links are
// changed only while the engine starts.
//
// How each operation dispatches:
// - owner answers (IsDir, IsHidden, IsSymLink, LastModified, Size): the first
//   link that has the entry (Exists) answers; false, 0 or the zero time when
//   none has it;
// - any link (Exists, CanHandle, IsAbsoluteFilePath, IsLocked): true as soon
//   as one link says so;
// - first success (Open, Parent, Delete, CreateAsFile, CreateAsDir, SetFlags,
//   Target, Lock, Copy, AtomicMove, MakeLocal, HasFastHash): the first link
//   that succeeds ends the walk;
// - first non-null (Filename), first non-zero (GetAssetGUID), first change
//   (ToAbsolute: the first answer that differs from the path);
// - all links (Enumerate): every link lists into the same array; true when
//   any link did.
// An entry opened through the chain is served by the link that opened it
// (its Open makes itself the entry's handlers), so the chain's own open-file
// operations refuse.
#include <vector>
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

class HandlerChain : public FileSystemHandler
{
public:
    void PushHandler(FileSystemHandler* handler) { m_Links.push_back(handler); }
    HandlerChain& Then(FileSystemHandler* handler);
    HandlerChain& First(FileSystemHandler* handler);
    // Removes every occurrence, keeping the order of the rest.
    void PopHandler(FileSystemHandler* handler);
    void ClearHandlers() { m_Links.clear(); }
    const std::vector<FileSystemHandler*>& Links() const { return m_Links; }

    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override;
    bool Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read) override;
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read) override;
    bool Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Close(FileEntryData& entry) override;
    bool Seek(FileEntryData& entry, int64_t offset, FileOrigin origin) override;
    uint64_t Position(FileEntryData& entry) override;
    bool SetLength(FileEntryData& entry, uint64_t length) override;
    uint64_t Size(FileEntryData& entry) override;

    bool CanHandle(const char* path) override;
    core::string ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    bool Parent(FileEntryData& entry, core::string& out) override;
    const char* Filename(FileEntryData& entry) override;
    bool IsDir(FileEntryData& entry) override;
    bool IsHidden(FileEntryData& entry) override;
    bool IsSymLink(FileEntryData& entry) override;
    DateTime LastModified(FileEntryData& entry) override;
    bool IsLocked(FileEntryData& entry) override;
    bool HasFastHash(FileEntryData& entry, Hash128& out) override;
    bool SetFlags(FileEntryData& entry, uint32_t mask, uint32_t values) override;
    bool CreateAsFile(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool MoveToTrash(FileEntryData& entry) override;
    bool Target(FileEntryData& entry, FileSystemEntry& out) override;
    bool Lock(FileEntryData& entry, FileLockMode mode) override;
    bool Copy(FileEntryData& from, FileEntryData& to) override;
    bool AtomicMove(FileEntryData& from, FileEntryData& to) override;
    KorviGUID GetAssetGUID(FileEntryData& entry) override;
    bool MakeLocal(FileEntryData& entry, bool flag) override;
    bool Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags) override;
    bool Touch(FileEntryData& entry) override;
    bool Exists(FileEntryData& entry) override;

private:
    // The link that has the entry, newest first; null when none has it.
    FileSystemHandler* Owner(FileEntryData& entry);

    std::vector<FileSystemHandler*> m_Links;
};
