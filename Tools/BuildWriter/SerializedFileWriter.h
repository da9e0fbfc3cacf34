#pragma once
// The build writer: makes serialized files as a built game stores them, for
// tests, fuzz seeds and the demo game. The player only reads this format
// (Runtime/Serialize/SerializedFile.h); this library is the one writer.
//
// Use:
//     SerializedFileWriter::Settings settings;
//     settings.version = 17;            // any stored version, 2 to 17
//     settings.bigEndian = false;       // true: metadata and objects byte-swapped (endianness byte 1);
//                                       // objects are written with kTransferSwapEndianness for their opaque blocks
//     settings.typeTrees = true;        // store the type trees of the types
//     SerializedFileWriter writer(settings);
//     const int shared = writer.AddExternal("sharedassets0.assets");   // local file index 1
//     writer.MapReference(otherObject->GetInstanceID(), shared, 7);     // references to it become {1, 7}
//     writer.AddObject(*object, 1);     // a live object of a registered class, local identifier 1
//     writer.AddValue(2, 114, data, "DozuZerorarod", writer.AddScriptType(shared, 11500));
//     SerializedFileImage image = writer.Build();
//     image.Set("object[0].byteSize", 3);   // optional: damage a chosen field
//     image.WriteToFile(path);
//
// Objects: AddObject keeps a pointer to the object; its bytes are written
// by Build (so references between objects added in any order resolve) with
// the object's own Transfer, references in file form; the object must live
// until Build. Its type tree is generated from the same Transfer. AddValue
// does the same for a plain structure standing in for an object of a class
// this player does not build (script objects, later subsystems); AddRawObject
// takes bytes and a tree made by hand (bytes already in the file's order).
// Each object's class and script type index decide its type: one type per
// distinct (class ID, script type index); the first object of a type gives
// its tree.
//
// References: an added object is referenced as {0, its local identifier};
// MapReference names any other instance ID; an unmapped reference is
// written as {0, 0} (none).
//
// Fields: Build records where every header and metadata field lies, and the
// fields of each object's data by path, so a test can damage exactly one:
//     header.metadataSize  header.fileSize  header.version  header.dataOffset  header.endianess
//     engineVersion  targetPlatform  typeTreesPresent  typeCount
//     type[i].classID  type[i].stripped  type[i].scriptTypeIndex  type[i].typeID  type[i].tree
//     objectCount  object[i].localID  object[i].byteStart  object[i].byteSize  object[i].typeIndex
//     object[i].typeID  object[i].classID  object[i].scriptTypeIndex  object[i].stripped  object[i].data
//     object[i].data.<field>.<field>...   (for example object[0].data.m_List.Array.size)
//     scriptTypeCount  scriptType[i].fileIndex  scriptType[i].localID
//     externalCount  external[i].guid  external[i].type  external[i].path
// i counts objects in ascending local identifier (the stored order), types
// and externals in the order they were added. A field exists only in the
// versions that store it.
//
// Threads: one writer per thread; Build briefly installs a reference table
// as the process's persistent manager (forwarding everything else to the
// one installed before), so no loading may run while it does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorviGUID.h"

// A written file: its bytes and where each named field lies.
struct SerializedFileImage
{
    struct Field
    {
        size_t offset = 0;
        size_t size = 0;        // bytes; strings: their length without the terminator
        bool bigEndian = false;
    };

    std::vector<uint8_t> bytes;
    std::map<std::string, Field> fields;

    bool Has(const std::string& name) const { return fields.count(name) != 0; }
    // The field (a test failure when it does not exist: offset 0, size 0).
    Field Get(const std::string& name) const;
    // Overwrites an integer field with value in its own width and byte order;
    // false when there is no such field.
    bool Set(const std::string& name, uint64_t value);
    // Replaces a string field's text with one of the same length or shorter
    // (the rest is filled with '\0').
    bool SetText(const std::string& name, const std::string& text);
    bool WriteToFile(const std::string& path) const;
};

class SerializedFileWriter
{
public:
    struct Settings
    {
        int version = SerializedFile::kCurrentSerializeVersion;
        bool bigEndian = false;
        bool typeTrees = true;
        std::string engineVersion = kKorviVersion;
        uint32_t targetPlatform = SerializedFile::kBuildTarget;
        // Versions 9 and later: where the object data starts is rounded up to this.
        uint32_t dataAlignment = 16;
        // Each object's bytes start at a multiple of this, from the data offset.
        uint32_t objectAlignment = 8;
        // Added to the flags every object is written with.
        int transferFlags = 0;
    };

    SerializedFileWriter() : SerializedFileWriter(Settings()) {}
    explicit SerializedFileWriter(const Settings& settings);

    const Settings& GetSettings() const { return m_Settings; }

    // The external's local file index (1 for the first).
    int AddExternal(const FileIdentifier& identifier, const std::string& assetPath = std::string());
    int AddExternal(const std::string& path, const KorviGUID& guid = KorviGUID(), int32_t type = 0);
    // The script type's index (0 for the first).
    int AddScriptType(int32_t localFileIndex, int64_t localIdentifier);
    void MapReference(int instanceID, int32_t localFileIndex, int64_t localIdentifier);

    // A live object of a registered class (kept by pointer until Build).
    void AddObject(Object& object, int64_t localIdentifier, int scriptTypeIndex = -1);
    // A structure written under classID; typeName names the tree's root
    // ("Base" of that type). The value is copied.
    template<class T>
    void AddValue(int64_t localIdentifier, ClassIDType classID, const T& value, const char* typeName, int scriptTypeIndex = -1);
    // Bytes in the file's byte order and a tree (may be null) made by hand.
    void AddRawObject(int64_t localIdentifier, ClassIDType classID, const std::vector<uint8_t>& bytes, const TypeTree* tree,
                      int scriptTypeIndex = -1, bool stripped = false);

    SerializedFileImage Build() const;
    // Refuses (one error, nothing written) two objects under one local
    // identifier: a reader would keep only one of them and point every
    // reference to either at it.
    bool WriteToFile(const std::string& path) const;

private:
    // Makes an object's bytes (native order) and its tree.
    typedef std::function<void(int flags, dynamic_array<uint8_t>& bytes, TypeTree& tree)> Producer;
    struct Entry
    {
        int64_t localIdentifier;
        ClassIDType classID;
        int scriptTypeIndex;
        bool stripped;
        Producer produce;                // null for a raw object
        std::vector<uint8_t> rawBytes;   // file order
        bool hasRawTree;
        TypeTree rawTree;
    };
    struct External
    {
        FileIdentifier identifier;
        std::string assetPath;
    };
    struct Reference
    {
        int32_t fileIndex;
        int64_t localIdentifier;
    };
    void AddEntry(Entry entry);

    Settings m_Settings;
    std::vector<Entry> m_Entries;
    std::vector<External> m_Externals;
    std::vector<LocalSerializedObjectIdentifier> m_ScriptTypes;
    std::map<int, Reference> m_References;
    std::vector<Object*> m_Objects;
    friend class WriterReferenceTable;
};

// The native streamed bytes of a value and its tree with the given root type.
template<class T>
void WriteValueAndTree(T& value, const char* typeName, int flags, dynamic_array<uint8_t>& bytes, TypeTree& tree)
{
    bytes.clear();
    MemoryCacheWriter cacher(bytes);
    StreamedBinaryWrite<false> writer;
    CachedWriter& cache = writer.Init(flags, BuildTargetSelection::RunningPlayer());
    cache.InitWrite(cacher);
    writer.Transfer(value, "Base");
    cache.CompleteWriting();
    tree.Reset();
    ProxyTransfer proxy(tree, flags, nullptr, 0);
    proxy.TransferWithTypeString(value, "Base", typeName);
}

// Type trees in the recursive form of old files (versions up to 9 and 11).
void WriteTypeTreeRecursive(const TypeTree& tree, std::vector<uint8_t>& bytes, int version, bool swap);

// Reverses the bytes of every basic value of native object bytes laid out
// by tree (array counts included); records where each field lies under
// prefix when fields is not null.
bool SwapObjectBytesByTree(const TypeTree& tree, uint8_t* bytes, size_t size, bool swap,
                           std::map<std::string, SerializedFileImage::Field>* fields, const std::string& prefix, size_t base);

template<class T>
void SerializedFileWriter::AddValue(int64_t localIdentifier, ClassIDType classID, const T& value, const char* typeName,
                                    int scriptTypeIndex)
{
    Entry entry;
    entry.localIdentifier = localIdentifier;
    entry.classID = classID;
    entry.scriptTypeIndex = scriptTypeIndex;
    entry.stripped = false;
    entry.hasRawTree = false;
    const std::string root(typeName);
    entry.produce = [held = T(value), root](int flags, dynamic_array<uint8_t>& bytes, TypeTree& tree) mutable {
        WriteValueAndTree(held, root.c_str(), flags, bytes, tree);
    };
    AddEntry(std::move(entry));
}
