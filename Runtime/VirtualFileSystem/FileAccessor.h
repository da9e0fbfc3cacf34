#pragma once
// An open file. Every operation goes to the entry's accessor handler; without
// one, operations answer false or 0. The accessor is the one owner of its
// open file: Close (or destruction) releases it, and opening again closes
// what was open first.
//
// Reads and writes: true when the handler reports success; the count out
// parameter receives the bytes moved. What a read of 0 bytes answers is the
// handler's (the local handler: a sequential read of nothing is false, a
// positioned read at the end is true). Positioned reads and writes leave the
// current position where it was.
#include <cstdint>
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

class FileAccessor
{
public:
    FileAccessor() : m_IsOpen(false) {}
    virtual ~FileAccessor();
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;

    // permission is a FilePermission; behavior is passed to the handler.
    bool Open(const FileSystemEntry& entry, int permission, int behavior = kFileAutoBehaviorNormal);
    bool Open(const char* path, int permission, int behavior = kFileAutoBehaviorNormal);
    // True when never opened.
    bool Close();
    // Whether a file is held open.
    bool IsOpen() const { return m_IsOpen && m_Entry.file != nullptr; }

    bool Read(uint64_t size, void* buffer, uint64_t* read);
    bool Read(uint64_t offset, uint64_t size, void* buffer, uint64_t* read);
    bool Write(uint64_t size, const void* buffer, uint64_t* written);
    bool Write(uint64_t offset, uint64_t size, const void* buffer, uint64_t* written);
    bool Seek(int64_t offset, FileOrigin origin);
    uint64_t Position();
    uint64_t Size();
    bool SetLength(uint64_t length);
    // The file holds exactly these bytes afterwards (written from its start,
    // the old tail cut); the position stays where it was.
    bool ReplaceContents(uint64_t size, const void* buffer, uint64_t* written);
    // The open file's size, asked of the open file where the handler can.
    uint64_t OpenFileSize();

    const FileSystemEntry& Entry() const { return m_Entry; }
    FileSystemError LastError() const { return m_Entry.lastError; }

private:
    friend class FileSystemEntry;
    // Takes over the file that holds a lock of the given entry (see
    // FileSystemEntry::Lock); the entry keeps no file afterwards.
    void AdoptLockedFile(FileSystemEntry& locked);

    FileSystemEntry m_Entry;
    bool m_IsOpen;
};
