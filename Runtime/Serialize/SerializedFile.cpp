/*
 * Opens one serialized file, builds its type, object, script and external-file tables in memory,
 * and fills live objects from their stored bytes. InitializeRead takes over a reader;
 * ReadHeaderAndTables then checks the header, loads the metadata as one block and lets
 * ReadMetadata walk it with a cursor. Script references of old files are extracted next and
 * outdated classes remapped last, since the remapping looks at those references. The object table
 * ends up sorted by identifier, which Find relies on, and ReadObject uses Find to reach an
 * object's bytes and its type. Type entries own their stored trees and remember whether their
 * layout matched the running class, so that comparison is not repeated for each object.
 */
#include "Runtime/Serialize/SerializedFile.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/ClassAnswerMemo.h"
#include "Runtime/File/File.h"
#include "Runtime/Serialize/SerializationCaching/FileCacherRead.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const char* const kSourceFile = "Runtime/Serialize/SerializedFile";
    // Hide flags a built-in resource object gets: all six.
    const int kBuiltinResourceHideFlags = 0x3F;
    // Options bit that every read of a file carries, and the one added when
    // the running class's tree is generated for a comparison.
    const int kSerializedFileReadOption = 0x100;
    const int kTypeTreeComparisonOption = 0x2000;
    const ClassIDType kTerrainClassID = 218;
    // Identifier a script reference must carry to be turned into kTerrainClassID;
    // RemapDozuZerorarodToBuiltinClassID also checks which file the reference points into.
    const int64_t kTerrainScriptLocalIdentifier = 12000;
    // Per announced entry at least these many metadata bytes must remain.
    const size_t kMinimumTypeBytesV17 = 4 + 1 + 2 + 16;
    const size_t kMinimumTypeBytesV13 = 4 + 16;
    // Before version 13 an entry is a class ID followed by its tree; only the class ID is counted,
    // which keeps this a lower bound.
    const size_t kMinimumOldTypeBytes = 4;
    // File index plus identifier, the latter at its 32-bit width. From version 14 on the
    // identifier takes 8 bytes, so the bound is low there but still valid.
    const size_t kMinimumScriptTypeBytes = 4 + 4;

    // The header's numbers are big-endian whatever the file's endianess byte says; that byte
    // governs the metadata and the objects. The bytes 00 00 01 02 give 258.
    uint32_t BigEndian32(const uint8_t* bytes)
    {
        return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
    }

    // Needs cursor <= end: the difference is cast to an unsigned type, so a cursor past the end
    // would come out as a huge remainder.
    size_t Remaining(const uint8_t* cursor, const uint8_t* end) { return static_cast<size_t>(end - cursor); }

    // Reads one value and advances; false (cursor unchanged) past the end.
    template<bool kSwap, class T>
    bool ReadHeaderCache(T& value, const uint8_t*& cursor, const uint8_t* end)
    {
        if (Remaining(cursor, end) < sizeof(T))
            return false;
        // Fields are packed without padding, so the cursor may be misaligned for T; memcpy copes
        // with that where a cast pointer would not.
        memcpy(&value, cursor, sizeof(T));
        if constexpr (kSwap && sizeof(T) > 1)
            SwapEndianBytes(value);
        cursor += sizeof(T);
        return true;
    }

    // Reads the hash as four 32-bit words, swapping each on its own. After a failure the cursor
    // may already stand behind some of the words, so callers give up the whole read instead of
    // retrying.
    template<bool kSwap>
    bool ReadHash(Hash128& hash, const uint8_t*& cursor, const uint8_t* end)
    {
        for (int i = 0; i < 4; i++)
            if (!ReadHeaderCache<kSwap>(hash.hashData.u32[i], cursor, end))
                return false;
        return true;
    }

    // Hands out a pointer into the buffer, not a copy: the text lives only as long as the metadata
    // block. A string without a terminator before the end fails and leaves text and cursor as they
    // were.
    bool ReadString(const char*& text, const uint8_t*& cursor, const uint8_t* end)
    {
        const void* terminator = cursor < end ? memchr(cursor, 0, Remaining(cursor, end)) : nullptr;
        if (terminator == nullptr)
            return false;
        text = reinterpret_cast<const char*>(cursor);
        // One past the terminator, so an empty string still takes one byte. ReadMetadata counts on
        // that when it bounds the number of externals.
        cursor = static_cast<const uint8_t*>(terminator) + 1;
        return true;
    }

    // From version 14 on identifiers are 64-bit and aligned to 4 from the
    // start of the metadata; before, 32-bit and sign-extended.
    template<bool kSwap>
    bool ReadLocalIdentifier(int version, const uint8_t* base, const uint8_t*& cursor, const uint8_t* end, int64_t& identifier)
    {
        if (version >= 14)
        {
            // The alignment counts from the metadata's start, so base must be the start of the
            // block and not of the current record. At offset 30 two bytes are skipped and the
            // identifier is read at 32.
            Read4Alignment(base, cursor, end);
            return ReadHeaderCache<kSwap>(identifier, cursor, end);
        }
        int32_t narrow = 0;
        if (!ReadHeaderCache<kSwap>(narrow, cursor, end))
            return false;
        // The assignment widens with the sign, so a stored -5 stays -5 as a 64-bit identifier.
        identifier = narrow;
        return true;
    }

    // The one ordering of the object table. The sort in ReadMetadata and the binary search in Find
    // must both use it, or lookups miss entries.
    bool LessByIdentifier(const SerializedFile::ObjectEntry& a, const SerializedFile::ObjectEntry& b) { return a.first < b.first; }
}

// Moves the cursor up to the next multiple of 4 counted from base, but never beyond end, so that
// Remaining stays meaningful afterwards and the next read fails by its own check.
void Read4Alignment(const uint8_t* base, const uint8_t*& cursor, const uint8_t* end)
{
    const size_t offset = static_cast<size_t>(cursor - base);
    // Adding 3 and clearing the low two bits rounds up: 5 becomes 8, while 8 stays 8.
    const size_t aligned = (offset + 3) & ~size_t(3);
    cursor = base + std::min(aligned, static_cast<size_t>(end - base));
}

// The writing counterpart of Read4Alignment: pads with zero bytes, 5 bytes growing to 8. The array
// must begin where the reader's base will be, since its size is taken as the offset.
void Write4Alignment(dynamic_array<uint8_t>& bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

// Maps retired class IDs to their replacements and passes others through. No result is itself a
// case here, so applying the mapping twice gives the same answer as once.
ClassIDType RemapClassIDToNewClassID(ClassIDType classID, bool)
{
    switch (classID)
    {
        case 241: return 240;
        case 243: return 273;
        case 245: return 272;
        case 1012: return 1011;
        default: return classID;
    }
}

// Tells whether a script reference really means a built-in class; -1 means it does not. The
// identifier is tested first, then the external file, which may match by GUID or by path.
ClassIDType RemapDozuZerorarodToBuiltinClassID(const FileIdentifier& external, int64_t localIdentifier)
{
    if (localIdentifier != kTerrainScriptLocalIdentifier)
        return -1;
    // Either mark is enough: a file may be recognised by this GUID even if its path differs. The
    // path has to match exactly as spelled below.
    const KorviGUID defaultResources(0, 0, 14, 0);
    if (external.guid == defaultResources || external.pathName == "library/korvi default resources")
        return kTerrainClassID;
    return -1;
}

// --- Lifetime ---

SerializedFile* SerializedFile::Create()
{
    // The object starts with one reference, which belongs to the caller and is given back through
    // Release.
    return KORVI_NEW(SerializedFile, kMemSerialization)();
}

SerializedFile::SerializedFile()
    : m_ReadOffset(0), m_ReadEnd(0), m_FileEndianess(0), m_Options(0), m_HasTypeTrees(false),
      m_TargetPlatform(kTargetPlatformUnread), m_ScriptTypes(kMemSerialization), m_Externals(kMemSerialization),
      m_MemLabelIdentifier(kObjectMemLabelIdentifier), m_ReadFile(nullptr), m_RefCount(1)
{
}

// The file owns its reader, its stored type trees and the resource images that InitializeRead took
// over, and frees each under the memory label it belongs to.
SerializedFile::~SerializedFile()
{
    ClearTypes();
    if (m_ReadFile != nullptr)
        KORVI_DELETE(m_ReadFile, kMemFile);
    for (int i = 0; i < kResourceImageCount; i++)
        if (m_ResourceImageGroup.resourceImages[i] != nullptr)
            KORVI_DELETE(m_ResourceImageGroup.resourceImages[i], kMemSerialization);
}

void SerializedFile::Release()
{
    // fetch_sub returns the count before the decrement, so 1 marks the last holder. The
    // acquire-release order makes the other holders' writes visible before the destructor runs.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        // Destruction and freeing are two steps here; the label must be the one Create allocated
        // with.
        this->~SerializedFile();
        free_alloc_internal(this, kMemSerialization);
    }
}

// Type holds its tree as a plain pointer and is copied by value into the map, so the trees are
// freed here, by hand, before the entries go.
void SerializedFile::ClearTypes()
{
    for (TypeMap::iterator i = m_Types.begin(); i != m_Types.end(); ++i)
        if (i->second.m_OldType != nullptr)
            KORVI_DELETE(i->second.m_OldType, kMemTypeTree);
    m_Types.clear();
}

core::string SerializedFile::GetPathName() const
{
    return m_ReadFile != nullptr ? m_ReadFile->GetPathName() : core::string();
}

// --- Opening ---

int SerializedFile::InitializeRead(const core::string& path, ResourceImageGroup& group, size_t cacheSize, int cacheCount,
                                   int flags, uint32_t readOffset, uint32_t readEnd)
{
    // Ownership of the new reader passes to the overload below, which keeps it in m_ReadFile even
    // when the header turns out to be unreadable.
    CacheReaderBase* reader = KORVI_NEW(FileCacherRead, kMemFile)(path, cacheSize, cacheCount);
    return InitializeRead(reader, group, flags, readOffset, readEnd);
}

// Takes ownership of reader, which must not be null nor the reader already held, since the held
// one is deleted first. readOffset and readEnd are absolute positions in the container and mark
// the part that holds this serialized file.
int SerializedFile::InitializeRead(CacheReaderBase* reader, ResourceImageGroup& group, int flags, uint32_t readOffset,
                                   uint32_t readEnd)
{
    if (m_ReadFile != nullptr)
        KORVI_DELETE(m_ReadFile, kMemFile);
    m_ReadFile = reader;
    m_ReadOffset = readOffset;
    // A container longer than 32 bits is read up to the 32-bit limit the
    // offsets of this format can address.
    const uint64_t length = reader->GetFileLength();
    const uint32_t available = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(length);
    // A readEnd of 0xFFFFFFFF stands for the container's end. Any other value is cut to what is
    // available: a readEnd of 5000 in a container of 4000 bytes gives 4000.
    m_ReadEnd = readEnd == 0xFFFFFFFFu ? available : std::min(readEnd, available);
    for (int i = 0; i < kResourceImageCount; i++)
    {
        // The images move over: the caller's pointers are cleared so that they are not freed
        // twice. This happens before the header is read, so they belong to this file even if that
        // read fails.
        m_ResourceImageGroup.resourceImages[i] = group.resourceImages[i];
        group.resourceImages[i] = nullptr;
    }
    return FinalizeInit(flags);
}

int SerializedFile::FinalizeInit(int flags)
{
    m_Options = flags | kSerializedFileReadOption;
    // Provisional: once the header is read, the file's own endianess byte replaces this. Without a
    // reader the flag's value stays, and the call reports kReadOK without reading anything.
    m_FileEndianess = (flags & kTransferSwapEndianness) ? 1 : 0;
    return m_ReadFile != nullptr ? ReadHeader() : kReadOK;
}

int SerializedFile::ReadHeader()
{
    // Set before reading, so that an early return without a reason of its own still leaves a
    // message. Returns that know more overwrite it, and success clears it.
    m_ReadFailure = "its header is damaged";
    const int result = ReadHeaderAndTables();
    if (result == kReadOK)
        m_ReadFailure = nullptr;
    else if (result == kReadNewerVersion)
        m_ReadFailure = "its serialized file version is newer than this player reads";
    return result;
}

// Checks the header, finds the metadata for the file's version, loads it and has it parsed.
// Offsets in the header count from m_ReadOffset, not from the start of the container.
int SerializedFile::ReadHeaderAndTables()
{
    // Widened to 64 bits so that the sums with sizes from the header cannot wrap: an offset of
    // 0x1000 plus a size of 0xFFFFFFF0 must compare as larger than the end.
    const uint64_t readOffset = m_ReadOffset;
    const uint64_t readEnd = m_ReadEnd;
    if (readEnd < readOffset + kHeaderSize)
    {
        m_ReadFailure = readEnd <= readOffset ? "the file is empty" : "the file is shorter than a serialized file's header";
        return kReadFailed;
    }
    uint8_t header[kHeaderSize];
    ReadFileCache(*m_ReadFile, header, m_ReadOffset, kHeaderSize);
    if (m_ReadFile->LastReadFailed())
    {
        m_ReadFailure = "the file could not be read";
        return kReadFailed;
    }
    const uint32_t metadataSize = BigEndian32(header + 0);
    const uint64_t fileSize = BigEndian32(header + 4);
    const uint32_t version = BigEndian32(header + 8);
    uint32_t dataOffset = BigEndian32(header + 12);

    if (metadataSize == 0xFFFFFFFFu || version == 1)
    {
        m_ReadFailure = "it is not a serialized file";
        return kReadFailed;
    }
    if (version > kCurrentSerializeVersion)
    {
        // Every version since 9 stores the file's size here: bytes that claim
        // more than the file holds are not a newer file but not one at all.
        if (fileSize < kHeaderSize || readOffset + fileSize > readEnd)
        {
            m_ReadFailure = "it is not a serialized file";
            return kReadFailed;
        }
        return kReadNewerVersion;
    }

    uint64_t metadataStart;
    uint64_t metadataLength;
    uint32_t objectBound;
    uint8_t endianess;
    if (version >= 9)
    {
        // A size that is merely too large gets the message about truncation; 0 and 0xFFFFFFFF
        // carry no usable size and fall through to the next check, which fails with the general
        // reason.
        if (fileSize != 0 && fileSize != 0xFFFFFFFFu && readOffset + fileSize > readEnd)
        {
            m_ReadFailure = "the file is truncated (shorter than its header says)";
            return kReadFailed;
        }
        if (readOffset + fileSize > readEnd || dataOffset > fileSize || fileSize == 0 || fileSize == 0xFFFFFFFFu)
            return kReadFailed;
        // The metadata must lie inside the file as well.
        if (kHeaderSize + static_cast<uint64_t>(metadataSize) > fileSize)
            return kReadFailed;
        // From version 9 on the endianess byte is part of the header, and the metadata follows the
        // header directly.
        endianess = header[16];
        metadataStart = readOffset + kHeaderSize;
        metadataLength = metadataSize;
        objectBound = static_cast<uint32_t>(fileSize);
    }
    else
    {
        // A metadata size of 0 has to be refused here: the endianess byte is counted in it, and
        // the length below is the size minus one.
        if (metadataSize == 0 || readOffset + fileSize > readEnd || metadataSize > fileSize)
            return kReadFailed;
        // Older files keep the metadata at their end, led by the endianess byte. With an offset of
        // 0, a file size of 1000 and a metadata size of 200, that byte is at 800, the tables take
        // the 199 bytes from 801 on, and objects must end by 800.
        const uint64_t tail = readOffset + fileSize - metadataSize;
        ReadFileCache(*m_ReadFile, &endianess, static_cast<size_t>(tail), 1);
        if (m_ReadFile->LastReadFailed())
            return kReadFailed;
        metadataStart = tail + 1;
        metadataLength = metadataSize - 1;
        // In these files object positions count from the file's start, so whatever the header
        // holds in this place must not be added to them.
        dataOffset = 0;
        objectBound = static_cast<uint32_t>(fileSize - metadataSize);
    }
    if (endianess > 1)
        return kReadFailed;
    m_FileEndianess = endianess;

    // ReadMetadata keeps pointers into this block while it parses, such as the engine version;
    // what outlives the call has to be copied into members.
    dynamic_array<uint8_t> metadata(kMemTempAlloc);
    metadata.resize_uninitialized(static_cast<size_t>(metadataLength));
    if (metadataLength > 0)
    {
        // The header's block and the next one are read already (or on their
        // way): tables inside them come from there; larger ones in one
        // request, not block by block.
        const uint64_t blockSize = m_ReadFile->GetCacheSize();
        // End of the block after the one the header begins in. With blocks of 4096 bytes and a
        // read offset of 5000 this is (1 + 2) * 4096 = 12288, so metadata ending by there goes
        // through the cache.
        const uint64_t cachedEnd = (m_ReadOffset / blockSize + 2) * blockSize;
        if (metadataStart + metadataLength <= cachedEnd)
            ReadFileCache(*m_ReadFile, metadata.data(), static_cast<size_t>(metadataStart), static_cast<size_t>(metadataLength));
        else
            m_ReadFile->DirectRead(metadata.data(), static_cast<size_t>(metadataStart), static_cast<size_t>(metadataLength));
        if (m_ReadFile->LastReadFailed())
            return kReadFailed;
    }
    // The byte order is picked once, as a template argument, so the table readers need no test for
    // it at each value.
    const bool parsed = endianess == 1
        ? ReadMetadata<true>(static_cast<int>(version), dataOffset, metadata.data(), metadata.size(), objectBound)
        : ReadMetadata<false>(static_cast<int>(version), dataOffset, metadata.data(), metadata.size(), objectBound);
    if (!parsed)
    {
        m_ReadFailure = "its type or object table is damaged";
        return kReadFailed;
    }
    // Versions that store no script type index get it from the objects' own bytes. This needs the
    // parsed type trees and object table, and must come before the remapping, which looks at the
    // index.
    if (!HasScriptTypeIndex(static_cast<int>(version)) && !ExtractLegacyScriptReferences())
        return kReadFailed;
    PatchRemapDeprecatedClasses();
    return kReadOK;
}

// Reads a type's hashes and, if the file has them, its tree. On success type holds the tree but
// does not free it itself: the caller must store the type in m_Types, where ClearTypes finds it.
template<bool kSwap>
bool SerializedFile::ReadType(int version, bool typeTreesPresent, bool isScript, Type& type, const uint8_t*& cursor,
                              const uint8_t* end)
{
    if (isScript && !ReadHash<kSwap>(type.m_ScriptID, cursor, end))
        return false;
    if (!ReadHash<kSwap>(type.m_OldTypeHash, cursor, end))
        return false;
    if (!typeTreesPresent)
        return true;
    TypeTree* tree = KORVI_NEW(TypeTree, kMemTypeTree)(kMemTypeTree);
    if (!ReadTypeTree(*tree, cursor, end, version, kSwap))
    {
        // The tree is not attached to the type yet, so nobody else would free it on this way out.
        KORVI_DELETE(tree, kMemTypeTree);
        return false;
    }
    type.m_OldType = tree;
    return true;
}

// Walks the metadata in stored order: engine version, target, types, objects, script types,
// externals. Each announced count is held against the bytes left before memory is sized by it.
// Members are filled along the way, so after false they may be partly filled and the file must not
// be used.
template<bool kSwap>
bool SerializedFile::ReadMetadata(int version, uint32_t dataOffset, const uint8_t* data, size_t size, uint32_t objectBound)
{
    const uint8_t* cursor = data;
    const uint8_t* const end = data + size;

    const char* engineVersion = "";
    if (version >= 7 && !ReadString(engineVersion, cursor, end))
        return false;
    if (version >= 8)
    {
        uint32_t target = 0;
        if (!ReadHeaderCache<kSwap>(target, cursor, end))
            return false;
        // Set before the comparison, so it holds the file's target even when the file is refused.
        // Files before version 8 store no target and leave it at kTargetPlatformUnread.
        m_TargetPlatform = static_cast<int>(target);
        if (target != kBuildTarget)
        {
            std::string message = Format("The file can not be loaded because it was created for another build target that is not compatible with this platform.\n"
                                          "Please make sure to build AssetBundles using the build target platform that it is used by.\n"
                                          "File's Build target is: %d\n", static_cast<int>(target));
            DebugStringToFile(message.c_str(), 0, kSourceFile, __LINE__, kError);
            return false;
        }
    }

    // The type table. Types of version 17 are keyed by position; objects
    // take class, script type and stripped flag from their type.
    struct ForwardCompatibilityMapInfo
    {
        int32_t classID;
        int16_t scriptTypeIndex;
        uint8_t stripped;
    };
    // Holds the types by position for the object table below; it stays empty before version 17,
    // where objects store these values themselves.
    dynamic_array<ForwardCompatibilityMapInfo> forward(kMemTempAlloc);
    if (version >= 13)
    {
        uint8_t present = 0;
        int32_t count = 0;
        if (!ReadHeaderCache<kSwap>(present, cursor, end) || !ReadHeaderCache<kSwap>(count, cursor, end))
            return false;
        m_HasTypeTrees = present != 0;
        const size_t minimum = version >= 17 ? kMinimumTypeBytesV17 : kMinimumTypeBytesV13;
        // Multiplied in 64 bits so that a large count cannot wrap. In version 17 a count of 1000
        // needs at least 23000 bytes left.
        if (count < 0 || static_cast<uint64_t>(count) * minimum > Remaining(cursor, end))
            return false;
        if (version >= 17)
            forward.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; i++)
        {
            int32_t key;
            bool isScript;
            if (version >= 17)
            {
                ForwardCompatibilityMapInfo info;
                uint32_t classID = 0;
                if (!ReadHeaderCache<kSwap>(classID, cursor, end) || !ReadHeaderCache<kSwap>(info.stripped, cursor, end) ||
                    !ReadHeaderCache<kSwap>(info.scriptTypeIndex, cursor, end))
                    return false;
                if (classID > kMaxClassID)
                {
                    std::string message = Format("Invalid serialized file version. File: \"%s\" uses new 32-bit ClassIDs and cannot be loaded with this version anymore.",
                                                  GetPathName().c_str());
                    DebugStringToFile(message.c_str(), 0, kSourceFile, __LINE__, kError);
                    return false;
                }
                info.classID = static_cast<int32_t>(classID);
                forward.push_back(info);
                // The position serves as key because several script types may share
                // kScriptClassID; keyed by class they would replace each other.
                key = i;
                isScript = info.classID == kScriptClassID;
            }
            else
            {
                if (!ReadHeaderCache<kSwap>(key, cursor, end))
                    return false;
                isScript = IsTypeIDScript(key);
            }
            Type type;
            if (!ReadType<kSwap>(version, m_HasTypeTrees, isScript, type, cursor, end))
                return false;
            type.m_IsScript = isScript;
            // For scripts before version 17 the key is not the class, so kScriptClassID is
            // recorded instead. ReadObject later compares this value with the object's class.
            type.m_ClassID = version >= 17 ? forward.back().classID : (isScript ? static_cast<int32_t>(kScriptClassID) : key);
            Type& slot = m_Types[key];
            // A key stored twice: the later type wins, the earlier tree is freed.
            if (slot.m_OldType != nullptr)
                KORVI_DELETE(slot.m_OldType, kMemTypeTree);
            slot = type;
        }
    }
    else
    {
        int32_t count = 0;
        if (!ReadHeaderCache<kSwap>(count, cursor, end))
            return false;
        m_HasTypeTrees = count > 0;
        if (count > 0 && static_cast<uint64_t>(count) * kMinimumOldTypeBytes > Remaining(cursor, end))
            return false;
        for (int32_t i = 0; i < count; i++)
        {
            int32_t classID = 0;
            if (!ReadHeaderCache<kSwap>(classID, cursor, end))
                return false;
            TypeTree* tree = KORVI_NEW(TypeTree, kMemTypeTree)(kMemTypeTree);
            if (!ReadTypeTree(*tree, cursor, end, version, kSwap))
            {
                KORVI_DELETE(tree, kMemTypeTree);
                return false;
            }
            // Only the tree is set here: these versions store no hash, and the class ID and script
            // flag of the entry keep their defaults.
            Type& slot = m_Types[classID];
            if (slot.m_OldType != nullptr)
                KORVI_DELETE(slot.m_OldType, kMemTypeTree);
            slot.m_OldType = tree;
        }
    }

    if (version >= 7 && version <= 13)
    {
        // These versions have a 32-bit value between the type and object tables. It is not used
        // but must be consumed, or the object count would be read from the wrong place.
        int32_t unused = 0;
        if (!ReadHeaderCache<kSwap>(unused, cursor, end))
            return false;
    }

    // The object table.
    int32_t objectCount = 0;
    if (!ReadHeaderCache<kSwap>(objectCount, cursor, end))
        return false;
    if (objectCount < 0 || static_cast<uint64_t>(objectCount) * kMinimumObjectEntryBytes > Remaining(cursor, end))
        return false;
    m_Objects.clear();
    m_Objects.reserve(static_cast<size_t>(objectCount));
    bool ascending = true;
    for (int32_t i = 0; i < objectCount; i++)
    {
        int64_t identifier = 0;
        ObjectInfo info;
        uint32_t byteStart = 0;
        if (!ReadLocalIdentifier<kSwap>(version, data, cursor, end, identifier) ||
            !ReadHeaderCache<kSwap>(byteStart, cursor, end) || !ReadHeaderCache<kSwap>(info.byteSize, cursor, end))
            return false;
        if (version >= 17)
        {
            int32_t typeIndex = 0;
            if (!ReadHeaderCache<kSwap>(typeIndex, cursor, end))
                return false;
            // The index comes from the file and selects an element of forward, so both ends are
            // checked before it is used.
            if (typeIndex < 0 || static_cast<size_t>(typeIndex) >= forward.size())
                return false;
            const ForwardCompatibilityMapInfo& from = forward[static_cast<size_t>(typeIndex)];
            // The type index doubles as the key into m_Types, which this version fills by
            // position.
            info.typeID = typeIndex;
            info.classID = static_cast<int16_t>(from.classID);
            info.scriptTypeIndex = from.scriptTypeIndex;
            info.stripped = from.stripped;
        }
        else
        {
            uint16_t classID = 0;
            if (!ReadHeaderCache<kSwap>(info.typeID, cursor, end) || !ReadHeaderCache<kSwap>(classID, cursor, end))
                return false;
            info.classID = static_cast<int16_t>(classID);
            if (version <= 10)
            {
                // Up to version 10 a 16-bit value stands where later versions keep the script type
                // index; it is read only to move past it.
                uint16_t skipped = 0;
                if (!ReadHeaderCache<kSwap>(skipped, cursor, end))
                    return false;
            }
            else if (!ReadHeaderCache<kSwap>(info.scriptTypeIndex, cursor, end))
                return false;
            if (CanHaveStrippedObject(version) && !ReadHeaderCache<kSwap>(info.stripped, cursor, end))
                return false;
        }
        // Position relative to the serialized file's start; ReadObject adds m_ReadOffset. A
        // byteStart of 64 with a data offset of 4096 gives 4160, and an object of 100 bytes then
        // has to fit below objectBound at 4260. The 64-bit sum keeps large values from wrapping
        // past the checks.
        const uint64_t start = static_cast<uint64_t>(byteStart) + dataOffset;
        if (start + info.byteSize > 0xFFFFFFFFu || start + info.byteSize > objectBound)
            return false;
        info.byteStart = static_cast<uint32_t>(start);
        // Equal identifiers count as out of order too. The stable sort leaves them in stored
        // order, so the binary search finds the one stored first.
        if (!m_Objects.empty() && m_Objects.back().first >= identifier)
            ascending = false;
        m_Objects.push_back(ObjectEntry(identifier, info));
    }
    // Lookups are binary searches: a table out of order is put in order.
    if (!ascending)
        std::stable_sort(m_Objects.begin(), m_Objects.end(), LessByIdentifier);

    // Without type trees nothing describes the stored layout, so the objects can be read only by
    // the version that wrote them. Files with trees, files without objects and built-in resource
    // files are exempt.
    if (!m_Objects.empty() && !m_HasTypeTrees && (m_Options & kTransferBuiltinResourceFile) == 0)
    {
        const char* newline = strchr(engineVersion, '\n');
        // If the version text has a second line, only that line decides: for "A\n2" the "2" is
        // compared with kAssetBundleVersionNumber and the "A" is ignored.
        const bool matches = newline != nullptr ? strcmp(newline + 1, kAssetBundleVersionNumber) == 0
                                                : strcmp(engineVersion, kKorviVersion) == 0;
        if (!matches)
        {
            std::string message = Format("Invalid serialized file version. File: \"%s\". Expected version: " kKorviVersion ". Actual version: %s.",
                                          GetPathName().c_str(), engineVersion);
            DebugStringToFile(message.c_str(), 0, kSourceFile, __LINE__, kError);
            return false;
        }
    }

    if (version >= 11)
    {
        int32_t count = 0;
        if (!ReadHeaderCache<kSwap>(count, cursor, end))
            return false;
        if (count < 0 || static_cast<uint64_t>(count) * kMinimumScriptTypeBytes > Remaining(cursor, end))
            return false;
        m_ScriptTypes.resize_initialized(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; i++)
        {
            LocalSerializedObjectIdentifier& script = m_ScriptTypes[static_cast<size_t>(i)];
            if (!ReadHeaderCache<kSwap>(script.localSerializedFileIndex, cursor, end) ||
                !ReadLocalIdentifier<kSwap>(version, data, cursor, end, script.localIdentifierInFile))
                return false;
        }
    }
    // A script type index names an entry of the script types, or none.
    for (size_t i = 0; i < m_Objects.size(); i++)
    {
        // Checked only now because the script types are stored after the objects. From version 17
        // on the index was copied from the type, so a bad one fails the read only if an object
        // uses that type.
        const int16_t index = m_Objects[i].second.scriptTypeIndex;
        if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= m_ScriptTypes.size()))
            return false;
    }

    int32_t externalCount = 0;
    if (!ReadHeaderCache<kSwap>(externalCount, cursor, end))
        return false;
    // Each external holds at least one string, hence at least its terminator byte, so the count
    // cannot exceed the bytes left.
    if (externalCount < 0 || static_cast<uint64_t>(externalCount) > Remaining(cursor, end))
        return false;
    m_Externals.resize(static_cast<size_t>(externalCount));
    for (int32_t i = 0; i < externalCount; i++)
    {
        FileIdentifier& external = m_Externals[static_cast<size_t>(i)];
        const char* text = nullptr;
        // This first string is read only to get past it; the path read further down replaces it in
        // text.
        if (version >= 6 && !ReadString(text, cursor, end))
            return false;
        if (version >= 5)
        {
            for (int w = 0; w < 4; w++)
                if (!ReadHeaderCache<kSwap>(external.guid.data[w], cursor, end))
                    return false;
            if (!ReadHeaderCache<kSwap>(external.type, cursor, end))
                return false;
        }
        if (!ReadString(text, cursor, end))
            return false;
        if (PathLeavesItsRoot(core::string(text)))
        {
            std::string message = Format("The file '%s' names the external file '%s', which lies outside the data folder; the reference is ignored.",
                                          GetPathName().c_str(), text);
            DebugStringToFile(message.c_str(), 0, kSourceFile, __LINE__, kError);
            // The entry stays, with an empty path, because script references name externals by
            // position: dropping it would shift the ones after it.
            external.pathName.clear();
        }
        else
            external.pathName = text;
    }
    if (version >= 5)
    {
        const char* trailing = nullptr;
        if (!ReadString(trailing, cursor, end))
            return false;
    }
    return true;
}

// --- Script references of old files and class remapping ---

bool SerializedFile::ExtractLegacyScriptReferences()
{
    // For each script object, adds up the sizes of the fields before m_Script in its stored tree
    // to find where the reference lies, reads it and enters it in m_ScriptTypes. Without a tree
    // the place is unknown and the whole read fails.
    for (size_t i = 0; i < m_Objects.size(); i++)
    {
        ObjectInfo& info = m_Objects[i].second;
        if (info.classID != kScriptClassID)
            continue;
        TypeMap::const_iterator type = m_Types.find(info.typeID);
        const TypeTree* tree = type != m_Types.end() ? type->second.m_OldType : nullptr;
        bool found = false;
        uint64_t offset = 0;
        if (tree != nullptr)
        {
            for (TypeTreeIterator child = tree->Root().Children(); !child.IsNull(); child = child.Next())
            {
                if (child.Name() == TypeTreeString("m_Script"))
                {
                    found = true;
                    break;
                }
                const TypeTreeNode* node = child.GetNode();
                // A size of -1 marks a field of variable length. The offsets behind it cannot be
                // told from the tree, so the search ends and counts as not found.
                if (node->m_ByteSize == -1)
                    break;
                offset += static_cast<uint32_t>(node->m_ByteSize);
                // The padding after a field is part of the distance: a 12-byte field followed by a
                // 1-byte field with this flag gives 13, rounded up to 16.
                if (node->m_MetaFlag & kMetaAlignAfter)
                    offset = (offset + 3) & ~uint64_t(3);
            }
        }
        // The reference is read only from inside the object's own bytes.
        if (!found || offset + 8 > info.byteSize)
        {
            DebugStringToFile("Script extraction failure", 0, kSourceFile, __LINE__, kError);
            return false;
        }
        // The reference is two 32-bit values, file index and identifier, in the file's byte order;
        // they bypass ReadHeaderCache and so are swapped by hand.
        int32_t words[2];
        ReadFileCache(*m_ReadFile, words, static_cast<size_t>(m_ReadOffset + info.byteStart + offset), sizeof(words));
        if (m_FileEndianess == 1)
        {
            SwapEndianBytes(words[0]);
            SwapEndianBytes(words[1]);
        }
        LocalSerializedObjectIdentifier script;
        script.localSerializedFileIndex = words[0];
        script.localIdentifierInFile = words[1];
        size_t index = 0;
        // Objects with the same script share one entry. If none matches, index ends at the size,
        // which is the place the new entry takes.
        while (index < m_ScriptTypes.size() && !(m_ScriptTypes[index].localSerializedFileIndex == script.localSerializedFileIndex &&
                                                 m_ScriptTypes[index].localIdentifierInFile == script.localIdentifierInFile))
            index++;
        // The index is stored in 16 signed bits, so 32767 is the last that fits.
        if (index > 0x7FFF)
        {
            DebugStringToFile("Script extraction failure", 0, kSourceFile, __LINE__, kError);
            return false;
        }
        if (index == m_ScriptTypes.size())
            m_ScriptTypes.push_back(script);
        info.scriptTypeIndex = static_cast<int16_t>(index);
    }
    return true;
}

// Changes only the class and script index, not typeID: the object still leads to the type entry it
// was stored with, so its old tree stays available for reading it.
void SerializedFile::PatchRemapDeprecatedClasses()
{
    for (size_t i = 0; i < m_Objects.size(); i++)
    {
        ObjectInfo& info = m_Objects[i].second;
        if (info.classID == kScriptClassID && info.scriptTypeIndex >= 0 && static_cast<size_t>(info.scriptTypeIndex) < m_ScriptTypes.size())
        {
            const LocalSerializedObjectIdentifier& script = m_ScriptTypes[static_cast<size_t>(info.scriptTypeIndex)];
            // File indices count from 1, so index 1 names m_Externals[0]. Zero and negative values
            // name no external and cannot match the built-in script.
            if (script.localSerializedFileIndex <= 0 || static_cast<size_t>(script.localSerializedFileIndex) > m_Externals.size())
                continue;
            const ClassIDType remapped = RemapDozuZerorarodToBuiltinClassID(
                m_Externals[static_cast<size_t>(script.localSerializedFileIndex - 1)], script.localIdentifierInFile);
            if (remapped != -1)
            {
                info.classID = static_cast<int16_t>(remapped);
                // The object now counts as a built-in class, so it must no longer lead to a
                // script; GetProduceData then reports none.
                info.scriptTypeIndex = -1;
            }
        }
        else if (info.classID != kScriptClassID)
            info.classID = static_cast<int16_t>(RemapClassIDToNewClassID(info.classID, (m_Options & kSerializedFileReadOption) != 0));
    }
}

// --- Queries ---

const SerializedFile::ObjectInfo* SerializedFile::Find(int64_t localIdentifier) const
{
    // Loads ask for the same object several times and then for the next
    // one, in table order: the entry last found and its successor are tried
    // before the binary search.
    const size_t count = m_Objects.size();
    // The hint is only a guess, which is why relaxed order is enough: the identifier is compared
    // before an entry is returned, and an outdated hint costs no more than the binary search.
    const size_t hint = m_FindHint.load(std::memory_order_relaxed);
    for (size_t i = hint; i < hint + 2 && i < count; i++)
        if (m_Objects[i].first == localIdentifier)
        {
            m_FindHint.store(i, std::memory_order_relaxed);
            return &m_Objects[i].second;
        }
    // The comparison takes whole entries, so the identifier is wrapped in one; the empty
    // ObjectInfo is not looked at.
    ObjectEntry key(localIdentifier, ObjectInfo());
    const ObjectEntry* found = std::lower_bound(m_Objects.begin(), m_Objects.end(), key, LessByIdentifier);
    if (found == m_Objects.end() || found->first != localIdentifier)
        return nullptr;
    m_FindHint.store(static_cast<size_t>(found - m_Objects.begin()), std::memory_order_relaxed);
    return &found->second;
}

SerializedFile::ObjectInfo* SerializedFile::Find(int64_t localIdentifier)
{
    // The cast to const selects the other overload; without it this function would call itself.
    // Removing const again is fine, as this object is not const here.
    return const_cast<ObjectInfo*>(static_cast<const SerializedFile*>(this)->Find(localIdentifier));
}

// The tree still belongs to the file and must not be freed or kept beyond it. Null means an
// unknown identifier, an unknown type or a type stored without a tree.
const TypeTree* SerializedFile::GetTypeTree(int64_t localIdentifier) const
{
    const ObjectInfo* info = Find(localIdentifier);
    if (info == nullptr)
        return nullptr;
    TypeMap::const_iterator type = m_Types.find(info->typeID);
    return type != m_Types.end() ? type->second.m_OldType : nullptr;
}

// Gives what is needed to create the object before it is read. For an unknown identifier it
// returns false and leaves the outputs as they were.
bool SerializedFile::GetProduceData(int64_t localIdentifier, ClassIDType& classID, LocalSerializedObjectIdentifier& script,
                                    int& memLabelIdentifier) const
{
    const ObjectInfo* info = Find(localIdentifier);
    if (info == nullptr)
        return false;
    classID = info->classID;
    script = LocalSerializedObjectIdentifier();
    // A file index of -1 tells the caller that the object has no script; it stays unless the index
    // below names an entry.
    script.localSerializedFileIndex = -1;
    if (info->scriptTypeIndex >= 0 && static_cast<size_t>(info->scriptTypeIndex) < m_ScriptTypes.size())
        script = m_ScriptTypes[static_cast<size_t>(info->scriptTypeIndex)];
    memLabelIdentifier = m_MemLabelIdentifier;
    return true;
}

void SerializedFile::GetAllFileIDs(dynamic_array<int64_t>& out) const
{
    // A file holds objects of a few classes: the registry is asked once per class.
    out.reserve(out.size() + m_Objects.size());
    ClassAnswerMemo<bool> producible;
    for (size_t i = 0; i < m_Objects.size(); i++)
    {
        // The class asked about is the one after remapping, so an object stored under a retired ID
        // is listed if its replacement has a factory.
        if (producible.Get(m_Objects[i].second.classID, [](int classID) {
                const RTTI* rtti = Object::ClassIDToRTTI(classID);
                return rtti != nullptr && rtti->factory != nullptr;
            }))
            out.push_back(m_Objects[i].first);
    }
}

// Lists the identifiers without asking whether their classes can be created, in ascending order
// like the table itself.
void SerializedFile::GetAllFileIDsUnchecked(dynamic_array<int64_t>& out) const
{
    for (size_t i = 0; i < m_Objects.size(); i++)
        out.push_back(m_Objects[i].first);
}

dynamic_bitset SerializedFile::GetAllClassIDs() const
{
    dynamic_bitset classes(Object::kMaxClassIDTable, kMemSerialization);
    for (size_t i = 0; i < m_Objects.size(); i++)
    {
        const int classID = m_Objects[i].second.classID;
        // IDs outside the table have no bit in the set and are left out, so a missing bit does not
        // prove that a class is absent for those.
        if (classID >= 0 && classID < Object::kMaxClassIDTable)
            classes.set_(static_cast<size_t>(classID));
    }
    return classes;
}

bool IsSerializedFileTextFile(const core::string& path)
{
    const size_t length = strlen(kKorviTextMagicString);
    // The magic string is read into this buffer at its full length, so it may have at most 16
    // characters. Only those bytes are compared, and no terminator is needed.
    char buffer[16] = {};
    return ReadFromFile(path, buffer, 0, length) && memcmp(buffer, kKorviTextMagicString, length) == 0;
}

// --- Reading objects ---

void SerializedFile::ReportMismatch(const ObjectInfo& info, const Object& object, size_t bytesRead) const
{
    std::string message;
    if (info.classID == kScriptClassID)
        message = Format("A script behaviour (%s) has a different serialization layout when loading. (Read %d bytes but expected %d bytes)\n"
                         "Did you #ifdef KORVI_EDITOR a section of your serialized properties in any of your scripts?",
                         "script unknown or not yet loaded", static_cast<int>(bytesRead), static_cast<int>(info.byteSize));
    else
    {
        const char* name = Object::ClassIDToString(object.GetClassID());
        message = Format("Mismatched serialization in the builtin class '%s'. (Read %d bytes but expected %d bytes)",
                         name != nullptr ? name : "", static_cast<int>(bytesRead), static_cast<int>(info.byteSize));
    }
    DebugStringToFile(message.c_str(), 0, kSourceFile, __LINE__, kError, object.GetInstanceID());
}

// Builds the tree of the running class from the live object and compares it with the stored one.
// This is costly, which is why ReadObject keeps the answer in the type. Without a stored tree the
// answer is false.
bool SerializedFile::IsStoredLayoutCurrent(const Type& type, Object& object) const
{
    if (type.m_OldType == nullptr)
        return false;
    TypeTree current(kMemTempAlloc);
    GenerateTypeTree(object, current, m_Options | kTypeTreeComparisonOption);
    return IsStreamedBinaryCompatible(type.m_OldType->Root(), current.Root());
}

// Reads the object's fields straight through in the order its class transfers them, and returns
// the position in the container where reading stopped. The caller compares that with the object's
// end.
template<bool kSwap>
size_t SerializedFile::StreamObject(Object& object, int flags, size_t start, uint32_t byteSize)
{
    StreamedBinaryRead<kSwap> reader;
    reader.SetMemLabel(object.GetMemoryLabel());
    CachedReader& cache = reader.Init(flags);
    // Only the native byte order reads through the resource images.
    if (!kSwap)
        cache.InitResourceImages(m_ResourceImageGroup);
    // The range has to be set before the transfer starts, since the transfer pulls its bytes from
    // it.
    cache.InitRead(*m_ReadFile, start, byteSize);
    object.VirtualRedirectTransfer(reader);
    return cache.End();
}

size_t SerializedFile::StreamObject(Object& object, int flags, size_t start, uint32_t byteSize)
{
    return m_FileEndianess == 1 ? StreamObject<true>(object, flags, start, byteSize)
                                : StreamObject<false>(object, flags, start, byteSize);
}

// Fills an already created object from its stored bytes. For an unknown identifier, or without a
// reader, it returns with the object and outTypeTree untouched; only outTypeTreeChanged has been
// set to false.
void SerializedFile::ReadObject(int64_t localIdentifier, ObjectCreationMode mode, bool isPersistent,
                                const TypeTree** outTypeTree, bool* outTypeTreeChanged, Object& object)
{
    if (outTypeTreeChanged != nullptr)
        *outTypeTreeChanged = false;
    const ObjectInfo* found = Find(localIdentifier);
    if (found == nullptr || m_ReadFile == nullptr)
        return;
    const ObjectInfo& info = *found;
    TypeMap::iterator typeEntry = m_Types.find(info.typeID);
    Type* type = typeEntry != m_Types.end() ? &typeEntry->second : nullptr;

    // The comparison runs once per type and only where the object's class equals the type's key.
    // From version 17 on the key is a position, and a remapped class may differ from its old key;
    // the state then stays kNotCompared, which the branch below treats like kNotEqual.
    if (m_HasTypeTrees && type != nullptr && type->m_EqualState == kNotCompared && info.classID == typeEntry->first)
        type->m_EqualState = IsStoredLayoutCurrent(*type, object) ? kEqual : kNotEqual;

    int flags = m_Options | kTransferFileReferences;
    if (m_FileEndianess == 1)
        flags |= kTransferSwapEndianness;
    if (mode == kCreateObjectFromNonMainThread)
        flags |= kTransferOnLoadingThread;
    object.SetIsPersistent(isPersistent);
    // byteStart counts from the serialized file's start, so the file's own place in the container
    // is added.
    const size_t start = static_cast<size_t>(m_ReadOffset) + info.byteStart;

    const TypeTree* stored = type != nullptr ? type->m_OldType : nullptr;
    if (stored != nullptr && type->m_EqualState != kEqual)
    {
        // The key rule sends this object to the safe reader. When its stored
        // layout is the class's own (a plain class stored under its own class
        // ID), reading field by field would give what the streamed reader
        // gives, so it streams, with the safe read's results: Reset first, a
        // mismatch only past the object's end, and the tree reported as
        // changed. Script types keep the safe reader: their layout follows
        // the script each object runs.
        if (type->m_LayoutState == kNotCompared)
            type->m_LayoutState = !type->m_IsScript && info.classID == type->m_ClassID && info.scriptTypeIndex < 0 &&
                                          !object.GetNeedsPerObjectTypeTree() && IsStoredLayoutCurrent(*type, object)
                                      ? kEqual
                                      : kNotEqual;
        object.Reset();
        size_t endPosition;
        if (type->m_LayoutState == kEqual)
            endPosition = StreamObject(object, flags, start, info.byteSize);
        else
        {
            SafeBinaryRead reader;
            // The reader gets the stored tree's root as well as the byte range, because it finds
            // fields by the stored description and not by the class's current order.
            CachedReader& cache = reader.Init(stored->Root(), start, info.byteSize, flags, object.GetMemoryLabel());
            cache.InitRead(*m_ReadFile, start, info.byteSize);
            object.VirtualRedirectTransfer(reader);
            endPosition = cache.End();
        }
        // With a stored tree, stopping early is accepted and only running past the end is
        // reported. Of an object of 100 bytes, 96 read pass here, while the streamed branch below
        // reports them.
        if (endPosition > start + info.byteSize)
            ReportMismatch(info, object, endPosition - start);
        if (outTypeTreeChanged != nullptr)
            *outTypeTreeChanged = true;
    }
    else
    {
        const size_t endPosition = StreamObject(object, flags, start, info.byteSize);
        // Here the layouts are taken to be the same, so any difference, too few bytes or too many,
        // is a mismatch. It is logged, and the object keeps what was read.
        if (endPosition != start + info.byteSize)
            ReportMismatch(info, object, endPosition - start);
    }

    // May be null when the type has no stored tree. The pointer belongs to the file, as with
    // GetTypeTree.
    if (outTypeTree != nullptr)
        *outTypeTree = stored;
    if (m_Options & kTransferBuiltinResourceFile)
        object.SetHideFlags(kBuiltinResourceHideFlags);
}
