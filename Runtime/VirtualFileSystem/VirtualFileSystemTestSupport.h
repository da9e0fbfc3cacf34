/*
 * Implements FileSystemHandler twice without touching a disk, so that tests can drive code built
 * on handlers with answers they choose. Both classes put themselves into an entry as its handler
 * and accessorHandler when it is initialised, after which operations on that entry arrive here. In
 * the scripted class nearly all operations pass through Record, which writes to a log owned by the
 * test and returns the success flag. Handlers that are given the same log leave one common
 * sequence of calls.
 */
#pragma once
// Test handlers of the virtual file system.
// - MinimalHandler overrides only what a handler must: every other operation
//   is the interface's default.
// - ScriptedHandler answers every operation with its script (exists,
//   succeeds) and records "name:Operation" for each call, so a test sees
//   which link of a chain answered and in which order they were asked.
#include <string>
#include <vector>
#include <cstring>
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

class MinimalHandler : public FileSystemHandler
{
public:
    // The one answer a test can change; everything else overridden here is fixed.
    bool deleteSucceeds = false;

    bool Open(FileEntryData&, FilePermission, FileAutoBehavior) override { return false; }
    bool Read(FileEntryData&, uint64_t, uint64_t, void*, uint64_t*) override { return false; }
    bool Read(FileEntryData&, uint64_t, void*, uint64_t*) override { return false; }
    bool Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(FileEntryData&, uint64_t, const void*, uint64_t*) override { return false; }
    // Closing succeeds although opening does not, so cleaning up after a failed open reports no
    // second failure.
    bool Close(FileEntryData&) override { return true; }
    bool Seek(FileEntryData&, int64_t, FileOrigin) override { return false; }
    uint64_t Position(FileEntryData&) override { return 0; }
    bool SetLength(FileEntryData&, uint64_t) override { return false; }
    uint64_t Size(FileEntryData&) override { return 0; }
    // Refuses every path, so this handler cannot be chosen by asking it; a test has to hand it
    // over directly.
    bool CanHandle(const char*) override { return false; }
    core::string ToAbsolute(const char* path) override { return path; }
    bool IsAbsoluteFilePath(const char*) override { return false; }
    void InitializeFileEntry(FileEntryData& entry) override { entry.handler = this; entry.accessorHandler = this; }
    void DestroyFileEntry(FileEntryData&) override {}
    bool IsDir(FileEntryData&) override { return false; }
    bool CreateAsDir(FileEntryData&) override { return false; }
    bool Delete(FileEntryData&, bool) override { return deleteSucceeds; }
    bool Enumerate(const char*, dynamic_array<FileEntryInfo>*, bool, void**, int) override { return false; }
    bool Exists(FileEntryData&) override { return false; }
};

class ScriptedHandler : public FileSystemHandler
{
public:
    // The name is copied, but the log and the prefix are kept as bare pointers and must outlive
    // the handler. A null log turns recording off.
    ScriptedHandler(const char* name, std::vector<std::string>* log, const char* prefix = "") : m_Name(name), m_Log(log), m_Prefix(prefix) {}

    // Answers Exists, IsLocked and IsAbsoluteFilePath, and CanHandle when there is no prefix. The
    // other yes-or-no operations follow succeeds, so the two can be set apart.
    bool exists = false;
    bool succeeds = false;
    const char* filename = nullptr;
    KorviGUID guid;
    const char* absolute = nullptr;   // ToAbsolute's answer; null: the path itself

    // Logs first and then returns the success flag, so an operation can be a single expression and
    // a failing call is recorded as well.
    bool Record(const char* operation)
    {
        if (m_Log != nullptr)
            m_Log->push_back(m_Name + ":" + operation);
        return succeeds;
    }

    bool Open(FileEntryData&, FilePermission, FileAutoBehavior) override { return Record("Open"); }
    // Both overloads write the same word, so the log cannot tell a positioned read from a
    // sequential one; the same goes for Write.
    bool Read(FileEntryData&, uint64_t, uint64_t, void*, uint64_t*) override { return Record("Read"); }
    bool Read(FileEntryData&, uint64_t, void*, uint64_t*) override { return Record("Read"); }
    bool Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t*) override { return Record("Write"); }
    bool Write(FileEntryData&, uint64_t, const void*, uint64_t*) override { return Record("Write"); }
    bool Close(FileEntryData&) override { return Record("Close"); }
    bool Seek(FileEntryData&, int64_t, FileOrigin) override { return Record("Seek"); }
    // 7 marks an answer that came from a succeeding script, apart from the 0 of a failing one.
    uint64_t Position(FileEntryData&) override { return Record("Position") ? 7 : 0; }
    bool SetLength(FileEntryData&, uint64_t) override { return Record("SetLength"); }
    uint64_t Size(FileEntryData&) override { return Record("Size") ? 7 : 0; }
    // A prefix decides alone and exists is then ignored: with "mem:" the path "mem:/a" is accepted
    // and "/a" refused. The question is logged in either case.
    bool CanHandle(const char* path) override { Record("CanHandle"); return m_Prefix[0] != '\0' ? strncmp(path, m_Prefix, strlen(m_Prefix)) == 0 : exists; }
    core::string ToAbsolute(const char* path) override { Record("ToAbsolute"); return absolute != nullptr ? absolute : path; }
    bool IsAbsoluteFilePath(const char*) override { Record("IsAbsoluteFilePath"); return exists; }
    // Setting up and destroying an entry is not logged, nor is Name, so a test's expected sequence
    // must leave them out.
    void InitializeFileEntry(FileEntryData& entry) override { entry.handler = this; entry.accessorHandler = this; }
    void DestroyFileEntry(FileEntryData&) override {}
    const char* Name() override { return m_Name.c_str(); }
    bool Parent(FileEntryData&, core::string&) override { return Record("Parent"); }
    const char* Filename(FileEntryData&) override { Record("Filename"); return filename; }
    bool IsDir(FileEntryData&) override { return Record("IsDir"); }
    bool IsHidden(FileEntryData&) override { return Record("IsHidden"); }
    bool IsSymLink(FileEntryData&) override { return Record("IsSymLink"); }
    DateTime LastModified(FileEntryData&) override { return Record("LastModified") ? DateTime::FromSecondsSinceEpoch(5) : DateTime(); }
    bool IsLocked(FileEntryData&) override { Record("IsLocked"); return exists; }
    bool HasFastHash(FileEntryData&, Hash128&) override { return Record("HasFastHash"); }
    bool SetFlags(FileEntryData&, uint32_t, uint32_t) override { return Record("SetFlags"); }
    bool CreateAsFile(FileEntryData&) override { return Record("CreateAsFile"); }
    bool CreateAsDir(FileEntryData&) override { return Record("CreateAsDir"); }
    bool Delete(FileEntryData&, bool) override { return Record("Delete"); }
    bool Target(FileEntryData&, FileSystemEntry&) override { return Record("Target"); }
    bool Lock(FileEntryData&, FileLockMode) override { return Record("Lock"); }
    bool Copy(FileEntryData&, FileEntryData&) override { return Record("Copy"); }
    bool AtomicMove(FileEntryData&, FileEntryData&) override { return Record("AtomicMove"); }
    KorviGUID GetAssetGUID(FileEntryData&) override { Record("GetAssetGUID"); return guid; }
    bool MakeLocal(FileEntryData&, bool) override { return Record("MakeLocal"); }
    // Adds its one record, with the handler's name as the path, even when the script says failure,
    // so the list shows who was asked. The list must not be null, and the name must fit
    // FileEntryInfo's path, as strcpy does not check.
    bool Enumerate(const char*, dynamic_array<FileEntryInfo>* out, bool, void**, int) override
    {
        FileEntryInfo info = {};
        strcpy(info.path, m_Name.c_str());
        out->push_back(info);
        return Record("Enumerate");
    }
    bool Touch(FileEntryData&) override { return Record("Touch"); }
    bool Exists(FileEntryData&) override { Record("Exists"); return exists; }

private:
    std::string m_Name;
    std::vector<std::string>* m_Log;
    const char* m_Prefix;
};
