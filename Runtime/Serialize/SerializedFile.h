#pragma once
// SerializedFile: one serialized asset file (global managers, a scene, shared
// assets, built-in resources, a file inside an archive) opened for reading.
// It parses the 20-byte big-endian header and the metadata (engine version,
// build target, the type table with optional type trees, the object table,
// script types and external file references) and fills produced objects
// from their bytes on request. The persistent manager owns every file, maps
// local identifiers to instance IDs and produces the objects; this class
// only parses and reads. The player never writes this format (the build
// writer in Tools/ makes the files tests load).
//
// Layout by version: versions 9 to 17 keep the metadata after the header
// and the objects from the data offset on; versions up to 8 keep the
// endianness byte and the metadata at the end of the file and address
// objects from the file's start. Byte order: header always big-endian; the
// metadata and the objects in the order the endianness byte names.
//
// Damaged input: the file is outside data. Every offset and size of the
// header and the metadata is checked against the file in 64-bit arithmetic;
// type indices and script-type indices are range-checked; each object must
// lie inside the object bound; a parse that fails leaves a file the caller
// releases. External file paths must stay inside the data or archive root
// they are relative to (PathLeavesItsRoot): one that leaves it is kept
// with an empty path, so that the indices of the others hold, and the
// refusal is logged.
//
// Threads: not locked itself; the persistent manager calls it while holding
// its stream mutex, from the loading thread or the main thread. Retain and
// Release are atomic.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/SerializationTypes.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/dynamic_bitset.h"
#include "Runtime/Utilities/dynamic_block_vector.h"

class Object;

// The engine version files of this player carry, and the asset-bundle format
// number that may follow a newline in the version string of a bundle.
#define kKorviVersion "5.4.5p5"
#define kAssetBundleVersionNumber "2"
// The first bytes of a text serialized file (the player reads none).
#define kKorviTextMagicString "%YAML 1.1"

// An external file reference: path, type and GUID.
struct FileIdentifier
{
    KorviStr pathName;
    int32_t type = 0;
    KorviGUID guid;
};

class SerializedFile
{
public:
    enum
    {
        kHeaderSize = 20,
        kCurrentSerializeVersion = 17,
        kBuildTarget = 34,
        kMaxClassID = 0xFFFF,
        kScriptClassID = 114,               // DozuZerorarod: objects that run a script type
        kObjectMemLabelIdentifier = 50,     // BaseObject: where objects of a file are produced
        kTargetPlatformUnread = -2,
        kMinimumObjectEntryBytes = 12       // the least an object-table entry can take
    };
    // InitializeRead, FinalizeInit and ReadHeader results.
    enum { kReadOK = 0, kReadFailed = -1, kReadNewerVersion = 1 };
    // Type::m_EqualState.
    enum { kNotCompared = -1, kEqual = 0, kNotEqual = 1 };

    struct Type
    {
        Hash128 m_ScriptID;
        Hash128 m_OldTypeHash;
        TypeTree* m_OldType = nullptr;  // owned; null when the file stores no trees
        int m_EqualState = kNotCompared;
        // For a type the safe reader must read (its key is not its class
        // ID, as in version 17, whose keys are table positions): whether its
        // stored layout equals the running class's own, compared once, so
        // that its objects stream while keeping the safe read's results.
        int m_LayoutState = kNotCompared;
        int32_t m_ClassID = 0;       // the stored class (114 for a script type)
        bool m_IsScript = false;     // a script type: m_ScriptID names the script
    };

    struct ObjectInfo
    {
        uint32_t byteStart = 0;  // from the file's start (the data offset is added)
        uint32_t byteSize = 0;
        int32_t typeID = 0;      // the type table key
        int16_t classID = 0;
        int16_t scriptTypeIndex = -1;
        uint8_t stripped = 0;
    };

    typedef std::map<int32_t, Type> TypeMap;
    typedef std::pair<int64_t, ObjectInfo> ObjectEntry;
    typedef dynamic_array<ObjectEntry> ObjectMap;

    // Files live under the Serialization label and die with their last Release.
    static SerializedFile* Create();
    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();

    // Opens the file at path through the cached file reader (cacheSize bytes
    // per block) and reads its header. The file starts readOffset bytes into
    // the container; readEnd 0xFFFFFFFF means the container's length (a
    // larger one is cut to it). Takes over the resource images of group
    // (made with KORVI_NEW under Serialization; the group is emptied).
    int InitializeRead(const core::string& path, ResourceImageGroup& group, size_t cacheSize, int cacheCount, int flags,
                       uint32_t readOffset = 0, uint32_t readEnd = 0xFFFFFFFFu);
    // The same over a reader already made (owned from now on).
    int InitializeRead(CacheReaderBase* reader, ResourceImageGroup& group, int flags, uint32_t readOffset = 0,
                       uint32_t readEnd = 0xFFFFFFFFu);
    // Options become flags | 0x100; reads the header when a reader is present.
    int FinalizeInit(int flags);
    int ReadHeader();
    // Why the last InitializeRead or ReadHeader failed, in words for a log
    // line ("the file is empty", "the file is truncated", ...); null after a
    // successful read.
    const char* GetReadFailure() const { return m_ReadFailure; }

    // Fills an already produced object from its bytes; nothing happens for
    // an identifier not in the table. outTypeTree (may be null) gets the
    // stored tree; outTypeTreeChanged whether the safe reader was used.
    void ReadObject(int64_t localIdentifier, ObjectCreationMode mode, bool isPersistent, const TypeTree** outTypeTree,
                    bool* outTypeTreeChanged, Object& object);

    // The block size of the file's reader from the next object read on:
    // larger blocks for a run of reads front to back (one block read per
    // block wakes the read thread). False when the reader's size is fixed
    // (memory readers) or there is no reader.
    bool SetReadCacheSize(size_t size) { return m_ReadFile != nullptr && m_ReadFile->SetCacheSize(size); }
    size_t GetReadCacheSize() const { return m_ReadFile != nullptr ? m_ReadFile->GetCacheSize() : 0; }

    bool GetProduceData(int64_t localIdentifier, ClassIDType& classID, LocalSerializedObjectIdentifier& script,
                        int& memLabelIdentifier) const;
    bool IsAvailable(int64_t localIdentifier) const { return Find(localIdentifier) != nullptr; }
    // The callers check availability first.
    uint32_t GetByteStart(int64_t localIdentifier) const { return Find(localIdentifier)->byteStart; }
    uint32_t GetByteSize(int64_t localIdentifier) const { return Find(localIdentifier)->byteSize; }
    ClassIDType GetClassID(int64_t localIdentifier) const { return Find(localIdentifier)->classID; }
    const TypeTree* GetTypeTree(int64_t localIdentifier) const;

    // Objects whose class can be produced (registered with a factory), in table order.
    void GetAllFileIDs(dynamic_array<int64_t>& out) const;
    void GetAllFileIDsUnchecked(dynamic_array<int64_t>& out) const;
    // One bit per class ID below the class table's size.
    dynamic_bitset GetAllClassIDs() const;
    int64_t GetHighestID() const { return m_Objects.empty() ? 0 : m_Objects.back().first; }

    void AddExternalRef(const FileIdentifier& identifier) { m_Externals.push_back(identifier); }
    const dynamic_block_vector<FileIdentifier>& GetExternalRefs() const { return m_Externals; }
    const dynamic_array<LocalSerializedObjectIdentifier>& GetScriptTypes() const { return m_ScriptTypes; }
    const TypeMap& GetTypes() const { return m_Types; }
    const ObjectMap& GetObjects() const { return m_Objects; }
    int GetTargetPlatform() const { return m_TargetPlatform; }
    bool HasTypeTrees() const { return m_HasTypeTrees; }
    int GetFileEndianess() const { return m_FileEndianess; }
    int GetOptions() const { return m_Options; }
    uint32_t GetReadOffset() const { return m_ReadOffset; }
    uint32_t GetReadEnd() const { return m_ReadEnd; }
    core::string GetPathName() const;

    // The loaded-from-memory-or-cache flags the persistent manager sets.
    bool m_IsLoadedFromMemoryOrCache = false;
    bool m_IsCachedFileStream = false;

    // Before version 11 objects carry no script type index: the script
    // reference is read from each script object's "m_Script" field.
    bool ExtractLegacyScriptReferences();
    void PatchRemapDeprecatedClasses();

private:
    SerializedFile();
    ~SerializedFile();
    SerializedFile(const SerializedFile&) = delete;
    SerializedFile& operator=(const SerializedFile&) = delete;

    template<bool kSwap>
    bool ReadMetadata(int version, uint32_t dataOffset, const uint8_t* data, size_t size, uint32_t objectBound);
    template<bool kSwap>
    bool ReadType(int version, bool typeTreesPresent, bool isScript, Type& type, const uint8_t*& cursor, const uint8_t* end);
    int ReadHeaderAndTables();
    const ObjectInfo* Find(int64_t localIdentifier) const;
    ObjectInfo* Find(int64_t localIdentifier);
    void ReportMismatch(const ObjectInfo& info, const Object& object, size_t bytesRead) const;
    // Whether the type's stored tree is streamed-binary compatible with the
    // tree the object's class writes today.
    bool IsStoredLayoutCurrent(const Type& type, Object& object) const;
    // Reads the object with the streamed reader of the file's byte order; the
    // position where the read ended.
    size_t StreamObject(Object& object, int flags, size_t start, uint32_t byteSize);
    template<bool kSwap>
    size_t StreamObject(Object& object, int flags, size_t start, uint32_t byteSize);
    void ClearTypes();

    TypeMap m_Types;
    ObjectMap m_Objects;
    // Where Find last found an entry (a start for the next look-up).
    mutable std::atomic<size_t> m_FindHint{0};
    uint32_t m_ReadOffset;
    uint32_t m_ReadEnd;
    const char* m_ReadFailure = nullptr;
    int m_FileEndianess;
    int m_Options;
    bool m_HasTypeTrees;
    int m_TargetPlatform;
    dynamic_array<LocalSerializedObjectIdentifier> m_ScriptTypes;
    dynamic_block_vector<FileIdentifier> m_Externals;
    int m_MemLabelIdentifier;
    CacheReaderBase* m_ReadFile;
    ResourceImageGroup m_ResourceImageGroup;
    std::atomic<int> m_RefCount;
};

bool IsSerializedFileTextFile(const core::string& path);

// Free helpers of the reader.
inline bool HasScriptTypeIndex(int version) { return version > 10; }
inline bool HasTypeTreeHashes(int version) { return version > 12; }
inline bool IsTypeIDScript(int32_t typeID) { return typeID < 0; }
inline bool CanHaveStrippedObject(int version) { return version == 15 || version == 16; }
// Moves cursor to the next multiple of 4 counted from base (at most to end).
void Read4Alignment(const uint8_t* base, const uint8_t*& cursor, const uint8_t* end);
// Appends zero bytes until the length is a multiple of 4.
void Write4Alignment(dynamic_array<uint8_t>& bytes);
ClassIDType RemapClassIDToNewClassID(ClassIDType classID, bool flag);
// Terrain for object 12000 of the default resources file, else -1.
ClassIDType RemapDozuZerorarodToBuiltinClassID(const FileIdentifier& external, int64_t localIdentifier);
