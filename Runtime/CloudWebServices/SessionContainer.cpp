/*
 * Holds one session's header, group header and event queue, and moves them between memory and a
 * folder on disk. The first event put into an empty queue fixes the folder time; Archive joins
 * that time with a hash of the session header to name the folder, and Restore reads the time back
 * from the name. The data block methods build the JSON to send from what is in memory.
 * DeleteArchive leaves its results in member flags, which GetDeleteErrorJsonDataBlock reports, so
 * the report must follow the deletion it describes.
 */
#include "Runtime/CloudWebServices/SessionContainer.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include "External/SpookyHash/SpookyHash.h"
#include "Runtime/CloudWebServices/CloudTime.h"
#include "Runtime/CloudWebServices/JsonTextCheck.h"
#include "Runtime/JSONSerialize/JSONConfig.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace KorviEngine { namespace CloudWebService {

namespace
{
    // Taken by each container at its first event; wraps at 16 bits.
    std::atomic<uint16_t> s_FolderCounter{0};

    // Restore and IsDispatched look for these exact names, so changing one makes folders already
    // on disk unreadable or forgets that they were dispatched.
    const char kEventsFile[] = "e";
    const char kSessionFile[] = "s";
    const char kGroupFile[] = "g";
    const char kDispatchedFile[] = "d";
    // The file flags the container's files get (the local file system
    // accepts them without effect).
    const uint32_t kSessionFileFlags = 10;
    // An events file larger than this is damaged; nothing this code writes
    // comes near it.
    const uint64_t kMaxEventsFileBytes = 64ull << 20;

    typedef rapidjson::Writer<rapidjson::StringBuffer> BlockWriter;

    // Opens a session file of the folder for rewriting. The folder is
    // looked up (and made when missing) only when the file cannot be opened:
    // the local file system creates a missing file on opening, so a folder
    // that is there costs no look-up at all. False with folderMissing set
    // when the folder cannot be made.
    bool OpenForRewrite(FileAccessor& file, const core::string& folder, const core::string& path, bool& folderChecked,
                        bool& folderMissing)
    {
        if (file.Open(path.c_str(), kReadWritePermission))
            return true;
        if (!folderChecked)
        {
            // Set before the attempt and shared by the files of one Archive call, so the folder is
            // looked up at most once per call.
            folderChecked = true;
            if (!CreateAsDirectoryIfNotExists(folder, false))
            {
                // Tells Archive that the folder itself is the problem, so it can stop instead of
                // trying the next file.
                folderMissing = true;
                return false;
            }
            if (file.Open(path.c_str(), kReadWritePermission))
                return true;
        }
        // A handler that does not create on opening costs the creation first.
        return CreateAsFileIfNotExists(path) && file.Open(path.c_str(), kReadWritePermission);
    }

    // save makes the open file hold exactly its content (a rewrite shorter
    // than before keeps no old tail).
    template <class Save>
    bool RewriteFile(const core::string& folder, const char* name, bool& folderChecked, bool& folderMissing, Save save)
    {
        const core::string path = AppendPathName(folder, name);
        FileAccessor file;
        if (!OpenForRewrite(file, folder, path, folderChecked, folderMissing))
            return false;
        SetFileFlags(path, kSessionFileFlags, kSessionFileFlags);
        return save(file);
    }

    void AppendKey(KorviStr& out, const KorviStr& key)
    {
        // The writer adds the quotes and escapes, so a key such as a"b comes out as "a\"b" and
        // cannot break the object being assembled by hand around it.
        rapidjson::StringBuffer buffer;
        BlockWriter writer(buffer);
        writer.String(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
        out.append(buffer.GetString(), buffer.GetSize());
        out += ':';
    }

    void WriteKey(BlockWriter& writer, const KorviStr& key)
    {
        writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
    }

    bool TryDeleteFolder(const core::string& path)
    {
        // Success is judged by whether the path is gone afterwards, not by what the delete call
        // returns; a folder that never existed therefore counts as deleted.
        DeleteFileOrDirectoryIfExists(path, true);
        return !FileSystemEntry(path).Exists();
    }
}

// The values are given in the class; these definitions provide storage for uses that need the
// constant's address, such as binding it to a reference.
const uint64_t SessionContainer::kFolderHashSeed;
const uint64_t SessionContainer::kFolderTimeScale;

SessionContainer::SessionContainer()
    : m_Manager(nullptr), m_InUse(false), m_Dirty(false), m_BeingDispatched(false), m_TimerRunning(false), m_TimerExpired(false),
      m_FolderTime(0), m_Index(0), m_FirstEventTime(0), m_FolderCounter(0), m_FolderLocked(false), m_EventsDeleted(false),
      m_EventsLocked(false), m_HeaderDeleted(false), m_HeaderLocked(false)
{
}

// Makes the container ready for another session. The manager, index, base path and results of the
// last DeleteArchive are kept.
void SessionContainer::ResetData()
{
    m_FolderName.clear();
    m_GroupHeader.Reset();
    m_SessionHeader.Reset();
    m_Queue.PurgeQueue();
    m_InUse = m_Dirty = m_BeingDispatched = m_TimerRunning = m_TimerExpired = false;
    m_FolderTime = 0;
    m_FirstEventTime = 0;
    m_FolderCounter = 0;
}

void SessionContainer::AddEvent(CloudEventInfo* event)
{
    m_Queue.AddEvent(event);
    // A size of 1 after adding means the queue was empty, so an event that follows a full purge
    // takes a new time and counter as well.
    if (m_Queue.GetSize() == 1)
        UpdateFirstAddEventTime();
    m_Dirty = true;
}

void SessionContainer::PurgeAllEvents()
{
    // Purging an empty queue changes nothing, so m_Dirty is left alone and no rewrite is asked
    // for.
    if (m_Queue.IsEmpty())
        return;
    m_Queue.PurgeQueue();
    m_Dirty = true;
}

void SessionContainer::PurgeEvents(unsigned count)
{
    if (m_Queue.IsEmpty())
        return;
    m_Queue.PurgeItems(count);
    m_Dirty = true;
}

void SessionContainer::UpdateFirstAddEventTime()
{
    m_FirstEventTime = CloudTimeNow();
    // The counter tells apart containers whose first events fall in the same second. Relaxed order
    // is enough because only the number itself must be distinct; no other data is published
    // through it.
    m_FolderCounter = s_FolderCounter.fetch_add(1, std::memory_order_relaxed);
    m_FolderTime = ConvertToFolderTime(m_FirstEventTime, m_FolderCounter);
}

// Packs both parts into one number that sorts by seconds first. Division and remainder by
// kFolderTimeScale give them back, provided the counter is below that scale.
uint64_t SessionContainer::ConvertToFolderTime(uint32_t seconds, uint16_t counter)
{
    return static_cast<uint64_t>(seconds) * kFolderTimeScale + counter;
}

void SessionContainer::ConvertFromFolderTime(uint64_t folderTime, uint32_t& seconds, uint32_t& counter)
{
    seconds = static_cast<uint32_t>(folderTime / kFolderTimeScale);
    counter = static_cast<uint32_t>(folderTime % kFolderTimeScale);
}

// Reads the leading digits and stops at the first other character, so "1234.000000ab" gives 1234
// and a name without leading digits gives 0.
uint64_t SessionContainer::ParseFolderTime(const KorviStr& folderName)
{
    uint64_t value = 0;
    for (char c : folderName)
    {
        // The limit is 1844674407370955160: that value times 10 plus 9 still fits 64 bits. Above
        // it the loop stops and the digits read so far are the result.
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10)
            break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

void SessionContainer::ConvertFromFolderTime(const KorviStr& folderName, uint32_t& seconds, uint32_t& counter)
{
    ConvertFromFolderTime(ParseFolderTime(folderName), seconds, counter);
}

// Accepts just the form Archive writes: digits, a dot and eight lower-case hex digits, as in
// "1234.000000ab". Upper-case hex is refused. A name that passes holds no path separator, which is
// why MarkAsDispatched and DeleteArchive check it before touching the disk.
bool SessionContainer::IsSessionFolderName(const char* name)
{
    size_t digits = 0;
    while (name[digits] >= '0' && name[digits] <= '9')
        digits++;
    if (digits == 0 || name[digits] != '.')
        return false;
    const char* hash = name + digits + 1;
    // A name that ends early fails here at its terminator, which is not a hex digit, so nothing
    // past it is read.
    for (int i = 0; i < 8; i++)
        if (!((hash[i] >= '0' && hash[i] <= '9') || (hash[i] >= 'a' && hash[i] <= 'f')))
            return false;
    return hash[8] == '\0';
}

core::string SessionContainer::FolderPath(const KorviStr& folderName) const
{
    return AppendPathName(core::string(m_BasePath.c_str(), m_BasePath.size()), core::string(folderName.c_str(), folderName.size()));
}

// Writes the session into its folder. The name is built once and then kept, so later calls rewrite
// the same folder even when the header or the folder time has changed since.
bool SessionContainer::Archive()
{
    if (m_FolderName.empty())
    {
        // A container that has had no event yet, for example one with only a header, takes its
        // time and counter now.
        if (m_FolderTime == 0)
            UpdateFirstAddEventTime();
        // Hash128 takes its seeds through these variables and returns the hash in them. With a
        // fixed seed, equal headers give equal hashes.
        uint64_t hash1 = kFolderHashSeed, hash2 = kFolderHashSeed;
        const KorviStr& header = m_SessionHeader.GetText();
        SpookyHash::Hash128(header.data(), header.size(), &hash1, &hash2);
        char name[48];
        // Folder time 1234 and low hash bits 0xab give "1234.000000ab". The longest name is 20
        // digits, a dot and 8 hex digits, 30 bytes with the terminator.
        snprintf(name, sizeof(name), "%llu.%08x", static_cast<unsigned long long>(m_FolderTime), static_cast<unsigned>(hash1 & 0xffffffffu));
        m_FolderName = name;
    }
    const core::string folder = FolderPath(m_FolderName);
    bool folderChecked = false, folderMissing = false;
    const bool eventsWritten = RewriteFile(folder, kEventsFile, folderChecked, folderMissing,
                                           [this](FileAccessor& file) { return m_Queue.SaveToFile(file); });
    if (folderMissing)
        return false;
    const bool sessionWritten = RewriteFile(folder, kSessionFile, folderChecked, folderMissing,
                                            [this](FileAccessor& file) { return m_SessionHeader.SaveToFile(file); });
    if (!m_GroupHeader.IsEmpty())
        RewriteFile(folder, kGroupFile, folderChecked, folderMissing, [this](FileAccessor& file) { return m_GroupHeader.SaveToFile(file); });
    // Either of the two main files is enough, matching what Restore accepts. The outcome of the
    // group file does not count.
    const bool archived = eventsWritten || sessionWritten;
    if (archived)
        m_Dirty = false;
    return archived;
}

// Checks the header and each queued event, taking empty texts as valid. It matters because the
// data block methods insert the header text as it stands, so a damaged one would spoil the whole
// block.
bool SessionContainer::HoldsJsonTexts() const
{
    JsonTextChecker checker;
    const KorviStr& header = m_SessionHeader.GetText();
    if (!header.empty() && !checker.IsOneValue(header.c_str(), header.size()))
        return false;
    for (const CloudEventInfo* event : m_Queue.GetEvents())
        if (!event->text.empty() && !checker.IsOneValue(event->text.c_str(), event->text.size()))
            return false;
    return true;
}

// Replaces the content with what the folder holds. The folder name and time are taken over even
// when nothing can be read, so the container then still refers to that folder. The buffer is
// handed to the queue for reading the events file.
bool SessionContainer::Restore(const KorviStr& folderName, void* buffer, unsigned long long bufferSize)
{
    uint32_t seconds = 0, counter = 0;
    m_FolderTime = ParseFolderTime(folderName);
    ConvertFromFolderTime(m_FolderTime, seconds, counter);
    m_FirstEventTime = seconds;
    m_FolderCounter = static_cast<uint16_t>(counter);
    m_FolderName = folderName;
    const core::string folder = FolderPath(folderName);

    bool eventsRead = false;
    {
        FileAccessor file;
        const core::string path = AppendPathName(folder, kEventsFile);
        // Without an events file the queue is emptied here, so events from earlier use do not mix
        // with the restored session.
        if (file.Open(path.c_str(), kReadPermission))
            eventsRead = m_Queue.RestoreFromFile(file, buffer, bufferSize, kMaxEventsFileBytes);
        else
            m_Queue.PurgeQueue();
    }
    bool sessionRead = false;
    {
        FileAccessor file;
        // Reset before the open, so a missing file leaves an empty header rather than the previous
        // one; the group header below is treated the same way.
        m_SessionHeader.Reset();
        if (file.Open(AppendPathName(folder, kSessionFile).c_str(), kReadPermission))
            sessionRead = m_SessionHeader.RestoreFromFile(file);
    }
    {
        FileAccessor file;
        m_GroupHeader.Reset();
        if (file.Open(AppendPathName(folder, kGroupFile).c_str(), kReadPermission))
            m_GroupHeader.RestoreFromFile(file);
    }
    const bool restored = eventsRead || sessionRead;
    if (restored)
        m_Dirty = false;
    return restored;
}

bool SessionContainer::IsDispatched(const KorviStr& folderName) const
{
    // The presence of the marker file is the whole answer; its content is not read.
    return FileSystemEntry(AppendPathName(FolderPath(folderName), kDispatchedFile)).Exists();
}

bool SessionContainer::MarkAsDispatched(const KorviStr& folderName) const
{
    // An empty name would otherwise put the marker into the base folder.
    if (!IsSessionFolderName(folderName.c_str()))
        return false;
    return CreateAsFileIfNotExists(AppendPathName(FolderPath(folderName), kDispatchedFile));
}

// Tries to remove the whole folder twice, then takes the events and session files one by one, and
// finally tries the folder again. The result flags are cleared first, so after an early return
// they are all false and carry nothing over from an earlier call.
bool SessionContainer::DeleteArchive(const KorviStr& folderName)
{
    m_FolderLocked = m_EventsDeleted = m_EventsLocked = m_HeaderDeleted = m_HeaderLocked = false;
    // Never archived: nothing on disk. Any other name is not one of ours
    // (an empty one would name the base folder itself).
    if (folderName.empty())
        return true;
    if (!IsSessionFolderName(folderName.c_str()))
        return false;
    const core::string folder = FolderPath(folderName);
    if (TryDeleteFolder(folder) || TryDeleteFolder(folder))
        return true;
    if (FileSystemEntry(folder).Exists())
        m_FolderLocked = true;
    struct FileResult { const char* name; bool* deleted; bool* locked; };
    const FileResult files[] = {{kEventsFile, &m_EventsDeleted, &m_EventsLocked}, {kSessionFile, &m_HeaderDeleted, &m_HeaderLocked}};
    for (const FileResult& f : files)
    {
        const core::string path = AppendPathName(folder, f.name);
        FileSystemEntry entry(path);
        *f.deleted = true;
        // A file that is already gone counts as deleted and not locked.
        if (!entry.Exists() || entry.Delete(false))
            continue;
        *f.locked = entry.IsLocked();
        // A file that cannot go at least stops being a readable session.
        FileAccessor file;
        if (file.Open(path.c_str(), kReadWritePermission))
        {
            uint64_t written = 0;
            // One newline goes over the byte at position 0, so the text no longer begins as it was
            // saved.
            file.Write(0, 1, "\n", &written);
            // Closed before the second delete, because on some systems an open handle keeps a file
            // from being removed.
            file.Close();
        }
        *f.deleted = entry.Delete(false) || !entry.Exists();
    }
    // Only the folder being gone counts as success here; the flags keep the details per file for
    // the error report.
    return TryDeleteFolder(folder);
}

// Builds line-separated JSON: a header line, if there is a header, followed by what the queue
// appends for up to count events. With key "h" and header {"a":1} the first line is {"h":{"a":1}}.
// A count of 0 returns before out is cleared, so its old content stays.
unsigned SessionContainer::GetJsonDataBlock(unsigned count, const KorviStr& headerKey, KorviStr& out, unsigned* flagged) const
{
    if (flagged != nullptr)
        *flagged = 0;
    if (count == 0)
        return 0;
    out.clear();
    if (!m_SessionHeader.IsEmpty())
    {
        out += '{';
        AppendKey(out, headerKey);
        const size_t at = out.size();
        out += m_SessionHeader.GetText();
        // A line break inside the header would split its record in two, so the inserted part is
        // folded in place. The pointer is taken after the append, which may have moved the buffer.
        PutJsonOnOneLine(&out[0] + at, out.size() - at);
        out += "}\n";
    }
    return m_Queue.GetEventsAsJsonData(count, out, flagged);
}

// Builds one object instead of lines, such as {"h":{"a":1},"ev":[...]}, so the header is inserted
// without being folded to one line. As above, a count of 0 leaves out untouched.
unsigned SessionContainer::GetJsonArrayDataBlock(unsigned count, const KorviStr& headerKey, const KorviStr& eventsKey, KorviStr& out,
                                                 unsigned* flagged) const
{
    if (flagged != nullptr)
        *flagged = 0;
    if (count == 0)
        return 0;
    out = "{";
    if (!m_SessionHeader.IsEmpty())
    {
        AppendKey(out, headerKey);
        out += m_SessionHeader.GetText();
        // The comma belongs to the header part, so without a header the block starts directly with
        // the events key and stays valid.
        out += ',';
    }
    AppendKey(out, eventsKey);
    out += '[';
    const unsigned written = m_Queue.GetEventsAsJsonArray(count, out, flagged);
    out += "]}";
    return written;
}

// Builds a block of the same shape as GetJsonArrayDataBlock, with a single made-up event that
// describes the last DeleteArchive. The folder named is the container's own m_FolderName. The
// result is always 1, the number of events in the block.
unsigned SessionContainer::GetDeleteErrorJsonDataBlock(const KorviStr& headerKey, const KorviStr& eventsKey, KorviStr& out) const
{
    rapidjson::StringBuffer buffer;
    BlockWriter writer(buffer);
    writer.StartObject();
    if (!m_SessionHeader.IsEmpty())
    {
        WriteKey(writer, headerKey);
        const KorviStr& header = m_SessionHeader.GetText();
        // RawValue copies the text without checking it, so the header must already be valid JSON;
        // HoldsJsonTexts can confirm that.
        writer.RawValue(header.c_str(), header.size(), rapidjson::kObjectType);
    }
    WriteKey(writer, eventsKey);
    writer.StartArray();
    writer.StartObject();
    writer.Key("type");
    writer.String("error");
    writer.Key("name");
    writer.String("delete_failed");
    writer.Key("custom_params");
    writer.StartObject();
    writer.Key("path");
    writer.String(m_BasePath.c_str(), static_cast<rapidjson::SizeType>(m_BasePath.size()));
    writer.Key("folder");
    writer.String(m_FolderName.c_str(), static_cast<rapidjson::SizeType>(m_FolderName.size()));
    writer.Key("files");
    writer.StartArray();
    struct FileResult { const char* name; bool deleted; bool locked; };
    const FileResult files[] = {{kEventsFile, m_EventsDeleted, m_EventsLocked}, {kSessionFile, m_HeaderDeleted, m_HeaderLocked}};
    // An events file that stayed because it was locked gives {"name":"e","result":0,"locked":1}.
    for (const FileResult& f : files)
    {
        writer.StartObject();
        writer.Key("name");
        writer.String(f.name);
        writer.Key("result");
        writer.Int(f.deleted ? 1 : 0);
        writer.Key("locked");
        writer.Int(f.locked ? 1 : 0);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    out.assign(buffer.GetString(), buffer.GetSize());
    return 1;
}

uint64_t SessionContainer::GetLastModifiedSecondsSinceEpoch(const KorviStr& name) const
{
    // This is the time of the folder entry itself, not of the files in it.
    return FileSystemEntry(FolderPath(name)).LastModified().GetSecondsSinceEpoch();
}

}} // namespace KorviEngine::CloudWebService
