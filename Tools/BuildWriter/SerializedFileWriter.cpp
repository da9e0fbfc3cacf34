/*
 * Turns recorded objects, script types and externals into the bytes of one serialized file, plus a
 * map from field names to byte positions. The Add calls store entries and references; nothing is
 * laid out until Build runs. Build produces each object's bytes while a temporary persistent
 * manager answers its references, walks those bytes with the type tree to swap values and note
 * fields, then groups objects into types and sorts them by local identifier. Object positions come
 * next, then the metadata that quotes them, and last the header, which needs the final sizes.
 * Field offsets are first counted inside their own buffer and shifted once that buffer's place in
 * the file is known.
 */
#include "Tools/BuildWriter/SerializedFileWriter.h"
#include <set>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"

// --- The written image ---

SerializedFileImage::Field SerializedFileImage::Get(const std::string& name) const
{
    std::map<std::string, Field>::const_iterator found = fields.find(name);
    return found != fields.end() ? found->second : Field();
}

// Writes the low bytes of value into the field, so a value too wide for it is cut off. Nothing
// else in the image is adjusted: changing a size or an offset leaves the data it describes where
// it was. A field recorded with size 0, such as a type's tree, returns true and changes nothing.
bool SerializedFileImage::Set(const std::string& name, uint64_t value)
{
    std::map<std::string, Field>::const_iterator found = fields.find(name);
    // Up to 8 bytes the shift below stays under 64, the width of value. The range check matters
    // because both bytes and fields are public and may have been changed since Build.
    if (found == fields.end() || found->second.size > 8 || found->second.offset + found->second.size > bytes.size())
        return false;
    const Field& field = found->second;
    for (size_t i = 0; i < field.size; i++)
    {
        // For value 3 in a 4-byte big-endian field the shifts run 24, 16, 8, 0 and store 0, 0, 0,
        // 3; little-endian runs 0, 8, 16, 24 and stores 3, 0, 0, 0.
        const size_t shift = field.bigEndian ? (field.size - 1 - i) * 8 : i * 8;
        bytes[field.offset + i] = static_cast<uint8_t>(value >> shift);
    }
    return true;
}

bool SerializedFileImage::SetText(const std::string& name, const std::string& text)
{
    std::map<std::string, Field>::const_iterator found = fields.find(name);
    if (found == fields.end() || text.size() > found->second.size)
        return false;
    // The field keeps its width, so every later offset stays valid. "abc" in a 5-byte field
    // becomes "abc" and two zeros, followed by the old terminator, which lies just past the
    // recorded size.
    memset(&bytes[found->second.offset], 0, found->second.size);
    memcpy(&bytes[found->second.offset], text.data(), text.size());
    return true;
}

bool SerializedFileImage::WriteToFile(const std::string& path) const
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered bytes may fail to reach the disk only at that point.
    return fclose(file) == 0 && written;
}

// --- Emitting fields ---

namespace
{
    // Appends values to a byte buffer in the chosen byte order and notes where the named ones
    // land. It holds references to the buffer and the map, so both must outlive it, and bytes that
    // others append to the same buffer are counted in later offsets.
    class Emitter
    {
    public:
        Emitter(std::vector<uint8_t>& out, bool bigEndian, std::map<std::string, SerializedFileImage::Field>& fields, size_t base)
            : m_Out(out), m_BigEndian(bigEndian), m_Fields(fields), m_Base(base) {}

        // Takes the value by copy, so the swap does not reach the caller's variable. Swapping for
        // big-endian output alone means the host is taken to be little-endian. Without a name the
        // value is written but cannot be found in the field map.
        template<class T>
        void Put(T value, const std::string& name = std::string())
        {
            if (m_BigEndian && sizeof(T) > 1)
                SwapEndianBytes(value);
            // Must come before the insert: the offset is the buffer's current size, which is the
            // position of the value's first byte.
            Record(name, sizeof(T));
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
            m_Out.insert(m_Out.end(), bytes, bytes + sizeof(T));
        }
        void PutString(const std::string& text, const std::string& name = std::string())
        {
            Record(name, text.size());
            m_Out.insert(m_Out.end(), text.begin(), text.end());
            m_Out.push_back(0);
        }
        // Writes the hash as four separate 32-bit words, each in the buffer's byte order, and
        // records no field for it.
        void PutHash(const Hash128& hash)
        {
            for (int i = 0; i < 4; i++)
                Put(hash.hashData.u32[i]);
        }
        // Alignment counted from where the metadata starts.
        void Align4(size_t metadataStart)
        {
            // With the metadata starting at 0, a buffer of 41 bytes gets three zeros and ends at
            // 44; one of 44 bytes is left alone.
            while ((m_Out.size() - metadataStart) % 4 != 0)
                m_Out.push_back(0);
        }
        // Notes the current end of the buffer under name and writes nothing itself, so it has to
        // be called before the bytes it describes. A size of 0 marks just a starting point. A name
        // used twice keeps the later position.
        void Record(const std::string& name, size_t size)
        {
            if (name.empty())
                return;
            SerializedFileImage::Field field;
            field.offset = m_Base + m_Out.size();
            field.size = size;
            field.bigEndian = m_BigEndian;
            m_Fields[name] = field;
        }
        size_t Size() const { return m_Out.size(); }

    private:
        std::vector<uint8_t>& m_Out;
        bool m_BigEndian;
        std::map<std::string, SerializedFileImage::Field>& m_Fields;
        size_t m_Base;
    };

    // Builds field names such as object[2].byteSize. A name longer than 95 characters would be cut
    // by snprintf, and two cut names could then share one map entry.
    std::string Indexed(const char* what, size_t index, const char* field)
    {
        char text[96];
        snprintf(text, sizeof(text), "%s[%zu].%s", what, index, field);
        return text;
    }

    void Put32(std::vector<uint8_t>& out, uint32_t value, bool swap)
    {
        if (swap)
            value = SwapEndianBytes32(value);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
        out.insert(out.end(), bytes, bytes + 4);
    }

    // Writes a node, then its children depth first. The layout depends on the version: version 2
    // has an extra zero word after the byte size, and version 3 leaves out both the index and the
    // meta flag.
    void WriteNodeRecursive(const TypeTreeIterator& node, std::vector<uint8_t>& out, int version, bool swap)
    {
        const TypeTreeNode* n = node.GetNode();
        const char* type = node.Type().c_str();
        const char* name = node.Name().c_str();
        // The extra 1 takes in the terminating zero, which is what separates the type from the
        // name and the name from the numbers after it.
        out.insert(out.end(), type, type + strlen(type) + 1);
        out.insert(out.end(), name, name + strlen(name) + 1);
        Put32(out, static_cast<uint32_t>(n->m_ByteSize), swap);
        if (version == 2)
            Put32(out, 0, swap);
        if (version != 3)
            Put32(out, static_cast<uint32_t>(n->m_Index), swap);
        Put32(out, n->m_IsArray, swap);
        Put32(out, static_cast<uint32_t>(static_cast<int32_t>(n->m_Version)), swap);
        if (version != 3)
            Put32(out, n->m_MetaFlag, swap);
        // The count precedes the children because no end marker follows them; it has to match the
        // number of nodes the loop below writes.
        Put32(out, static_cast<uint32_t>(GetTypeChildrenCount(node)), swap);
        for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
            WriteNodeRecursive(child, out, version, swap);
    }

    // The one 32-bit word of a 32-bit colour keeps its bytes r, g, b, a in
    // both byte orders (its transfer reverses the word back after a swapping
    // read), so the walk leaves it as it is.
    bool IsColor32Word(const TypeTreeIterator& node)
    {
        const TypeTreeIterator father = node.Father();
        return node.Name() == "rgba" && !father.IsNull() && father.Type() == "ColorRGBA";
    }

    // Walks one node over native bytes, swapping basic values and counts.
    bool SwapNode(const TypeTreeIterator& node, uint8_t* bytes, size_t size, size_t& position, bool swap,
                  std::map<std::string, SerializedFileImage::Field>* fields, const std::string& path, size_t base, bool record)
    {
        // position is shared by the whole walk and moves past each value read. False means the
        // tree and the bytes do not fit together; whatever was swapped before that point stays
        // swapped.
        const TypeTreeNode* n = node.GetNode();
        // The first node to reach a path keeps it, so siblings with the same name do not move an
        // entry already made. Nodes with children get size 0, since their length is not known yet
        // at this point.
        if (record && fields != nullptr && fields->count(path) == 0)
        {
            SerializedFileImage::Field field;
            field.offset = base + position;
            field.size = node.Children().IsNull() && n->m_ByteSize > 0 ? static_cast<size_t>(n->m_ByteSize) : 0;
            field.bigEndian = swap;
            (*fields)[path] = field;
        }
        if (node.Children().IsNull())
        {
            // Checked before the bytes are touched, so a tree that describes more than the object
            // holds ends the walk instead of reaching past the buffer.
            if (n->m_ByteSize < 0 || position + static_cast<size_t>(n->m_ByteSize) > size)
                return false;
            if (swap && n->m_ByteSize > 1 && !IsColor32Word(node))
                std::reverse(bytes + position, bytes + position + n->m_ByteSize);
            position += static_cast<size_t>(n->m_ByteSize);
        }
        else if (n->m_IsArray)
        {
            // The first child of an array node is its count and the second describes one element;
            // that same element node is walked again for each item.
            const TypeTreeIterator sizeNode = node.Children();
            const TypeTreeIterator element = sizeNode.Next();
            if (position + 4 > size)
                return false;
            int32_t count;
            // The count is read while still in native order, since the loop below needs the real
            // number; the reversal must come after it. memcpy is used because position need not be
            // aligned for an int32_t.
            memcpy(&count, bytes + position, 4);
            if (record && fields != nullptr)
            {
                SerializedFileImage::Field field;
                field.offset = base + position;
                field.size = 4;
                field.bigEndian = swap;
                (*fields)[path + "." + sizeNode.Name().c_str()] = field;
            }
            if (swap)
                std::reverse(bytes + position, bytes + position + 4);
            position += 4;
            // Zero is the one count that is acceptable without an element node. A negative count,
            // or items with no description, makes the walk fail.
            if (count < 0 || element.IsNull())
                return count == 0;
            // Just the first element is recorded, so a path through an array names item 0. The
            // others are still walked, because their values need swapping and position has to
            // advance.
            for (int32_t i = 0; i < count; i++)
                if (!SwapNode(element, bytes, size, position, swap, fields, path + "." + element.Name().c_str(), base, record && i == 0))
                    return false;
        }
        else
        {
            for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
                if (!SwapNode(child, bytes, size, position, swap, fields, path + "." + child.Name().c_str(), base, record))
                    return false;
        }
        // Padding is counted from the start of the object: position 5 becomes 8, and 8 stays 8.
        // The result may lie past the end of the bytes, which the next read's range check catches.
        if (n->m_MetaFlag & kMetaAlignAfter)
            position = (position + 3) & ~size_t(3);
        return true;
    }
}

void WriteTypeTreeRecursive(const TypeTree& tree, std::vector<uint8_t>& bytes, int version, bool swap)
{
    WriteNodeRecursive(tree.Root(), bytes, version, swap);
}

bool SwapObjectBytesByTree(const TypeTree& tree, uint8_t* bytes, size_t size, bool swap,
                           std::map<std::string, SerializedFileImage::Field>* fields, const std::string& prefix, size_t base)
{
    // The buffer is changed in place. With swap false no byte changes and the walk serves to
    // record fields and to test the fit. Bytes left over after the last node do not make the
    // result false.
    size_t position = 0;
    bool complete = true;
    // The root's own fields, each under prefix.<name>.
    const TypeTreeIterator root = tree.Root();
    // A root without children is a single value and is recorded under prefix itself. Otherwise the
    // root's own name is left out: with an empty prefix, a child m_List is recorded as ".m_List".
    if (root.Children().IsNull())
        return SwapNode(root, bytes, size, position, swap, fields, prefix, base, true);
    for (TypeTreeIterator child = root.Children(); !child.IsNull() && complete; child = child.Next())
        complete = SwapNode(child, bytes, size, position, swap, fields, prefix + "." + child.Name().c_str(), base, true);
    return complete;
}

// --- References while objects are written ---

// Answers the writer's references in file form and forwards every other
// question to the persistent manager installed before.
class WriterReferenceTable : public PersistentManager
{
public:
    // The previous manager is fetched in the initializer list, before the body installs this one;
    // the other way round it would forward to itself. The destructor puts the previous one back,
    // so the object's scope decides how long the table is active. The map is held by reference and
    // must outlive it.
    explicit WriterReferenceTable(const std::map<int, SerializedFileWriter::Reference>& references)
        : m_References(references), m_Previous(GetPersistentManagerPtr())
    {
        SetPersistentManager(this);
    }
    ~WriterReferenceTable() override { SetPersistentManager(m_Previous); }

    bool IsObjectAvailable(int instanceID) override { return m_Previous != nullptr && m_Previous->IsObjectAvailable(instanceID); }
    Object* ReadObject(int instanceID, int awakeMode) override
    {
        return m_Previous != nullptr ? m_Previous->ReadObject(instanceID, awakeMode) : nullptr;
    }
    Object* PreallocateObjectThreaded(int instanceID) override
    {
        return m_Previous != nullptr ? m_Previous->PreallocateObjectThreaded(instanceID) : nullptr;
    }
    Object* GetPartiallyLoadedObject(int instanceID) override
    {
        return m_Previous != nullptr ? m_Previous->GetPartiallyLoadedObject(instanceID) : nullptr;
    }
    void MakeObjectUnpersistent(int instanceID, bool destroyFromFile) override
    {
        if (m_Previous != nullptr)
            m_Previous->MakeObjectUnpersistent(instanceID, destroyFromFile);
    }
    void InstanceIDToLocalSerializedObjectIdentifier(int instanceID, LocalSerializedObjectIdentifier& identifier) override
    {
        // This question is not forwarded. An instance ID missing from the map leaves the default
        // identifier set here, whatever the previous manager knows about that object.
        identifier = LocalSerializedObjectIdentifier();
        std::map<int, SerializedFileWriter::Reference>::const_iterator found = m_References.find(instanceID);
        if (found != m_References.end())
        {
            identifier.localSerializedFileIndex = found->second.fileIndex;
            identifier.localIdentifierInFile = found->second.localIdentifier;
        }
    }
    int LocalSerializedObjectIdentifierToInstanceID(const LocalSerializedObjectIdentifier& identifier) override
    {
        return m_Previous != nullptr ? m_Previous->LocalSerializedObjectIdentifierToInstanceID(identifier) : 0;
    }

private:
    const std::map<int, SerializedFileWriter::Reference>& m_References;
    PersistentManager* m_Previous;
};

// --- The writer ---

SerializedFileWriter::SerializedFileWriter(const Settings& settings) : m_Settings(settings)
{
}

// Returns the count after adding, so the first external is 1. Index 0 stands for the file being
// written, as AddObject uses it when it maps an object.
int SerializedFileWriter::AddExternal(const FileIdentifier& identifier, const std::string& assetPath)
{
    External external;
    external.identifier = identifier;
    external.assetPath = assetPath;
    m_Externals.push_back(external);
    return static_cast<int>(m_Externals.size());
}

int SerializedFileWriter::AddExternal(const std::string& path, const KorviGUID& guid, int32_t type)
{
    FileIdentifier identifier;
    identifier.pathName = path;
    identifier.guid = guid;
    identifier.type = type;
    return AddExternal(identifier);
}

// The result counts from 0, unlike AddExternal's, and is what the Add calls for objects take as
// scriptTypeIndex; their default of -1 means no script type.
int SerializedFileWriter::AddScriptType(int32_t localFileIndex, int64_t localIdentifier)
{
    LocalSerializedObjectIdentifier script;
    script.localSerializedFileIndex = localFileIndex;
    script.localIdentifierInFile = localIdentifier;
    m_ScriptTypes.push_back(script);
    return static_cast<int>(m_ScriptTypes.size() - 1);
}

// A second call for the same instance ID replaces the first. AddObject goes through here as well,
// so mapping an added object again redirects references to it.
void SerializedFileWriter::MapReference(int instanceID, int32_t localFileIndex, int64_t localIdentifier)
{
    Reference reference;
    reference.fileIndex = localFileIndex;
    reference.localIdentifier = localIdentifier;
    m_References[instanceID] = reference;
}

void SerializedFileWriter::AddEntry(Entry entry)
{
    m_Entries.push_back(std::move(entry));
}

void SerializedFileWriter::AddObject(Object& object, int64_t localIdentifier, int scriptTypeIndex)
{
    // Mapped now and not in Build, so that by the time any object is written every added object
    // already has its identifier. Two objects can thus refer to each other whichever was added
    // first.
    MapReference(object.GetInstanceID(), 0, localIdentifier);
    Entry entry;
    entry.localIdentifier = localIdentifier;
    entry.classID = object.GetClassID();
    entry.scriptTypeIndex = scriptTypeIndex;
    entry.stripped = false;
    entry.hasRawTree = false;
    Object* target = &object;
    // Captures the pointer and runs on each Build, so the bytes show the object's state at that
    // moment and not at the time of this call. The same object supplies both bytes and tree, which
    // keeps the later walk in step with the data.
    entry.produce = [target](int flags, dynamic_array<uint8_t>& bytes, TypeTree& tree) {
        bytes.clear();
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(flags, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        target->VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
        GenerateTypeTree(*target, tree, 0);
    };
    AddEntry(std::move(entry));
}

// Copies the bytes and the tree, so the caller may drop both afterwards. The entry's produce stays
// empty, which is how Build tells it from a live object and leaves its bytes unswapped.
void SerializedFileWriter::AddRawObject(int64_t localIdentifier, ClassIDType classID, const std::vector<uint8_t>& bytes,
                                        const TypeTree* tree, int scriptTypeIndex, bool stripped)
{
    Entry entry;
    entry.localIdentifier = localIdentifier;
    entry.classID = classID;
    entry.scriptTypeIndex = scriptTypeIndex;
    entry.stripped = stripped;
    entry.rawBytes = bytes;
    entry.hasRawTree = tree != nullptr;
    if (tree != nullptr)
        entry.rawTree = *tree;
    AddEntry(std::move(entry));
}

namespace
{
    // One object on its way through Build. Its bytes and typeIndex are set in the first loop, and
    // byteStart only after sorting, since it depends on the stored order.
    struct BuiltObject
    {
        int64_t localIdentifier;
        ClassIDType classID;
        int scriptTypeIndex;
        bool stripped;
        std::vector<uint8_t> bytes;  // file order
        std::map<std::string, SerializedFileImage::Field> fields;  // inside the bytes, by ".field.field"
        // Position in Build's list of types. Sorting the objects does not reorder that list, so
        // the index remains valid.
        size_t typeIndex;
        uint32_t byteStart;          // from the data offset (the file's start up to version 8)
    };
    // One stored type, filled from the first object that has its class ID and script type index.
    // hasTree is false when that object was raw and came without a tree; an empty tree is then
    // written where trees are stored.
    struct BuiltType
    {
        ClassIDType classID;
        int scriptTypeIndex;
        bool stripped;
        bool hasTree;
        TypeTree tree;
    };
}

bool SerializedFileWriter::WriteToFile(const std::string& path) const
{
    std::set<int64_t> identifiers;
    // This check belongs to WriteToFile alone. Build called directly accepts equal identifiers and
    // stores both objects in the order they were added. Checking first also means that no object
    // is written and no file is opened when it fails.
    for (const Entry& entry : m_Entries)
        if (!identifiers.insert(entry.localIdentifier).second)
        {
            ErrorStringMsg("Two objects share the local identifier %lld in %s", static_cast<long long>(entry.localIdentifier), path.c_str());
            return false;
        }
    return Build().WriteToFile(path);
}

SerializedFileImage SerializedFileWriter::Build() const
{
    const Settings& s = m_Settings;
    const int version = s.version;
    const bool swap = s.bigEndian;
    SerializedFileImage image;

    // Objects in stored order, each with its bytes in the file's order.
    std::vector<BuiltObject> objects;
    std::vector<BuiltType> types;
    {
        // The enclosing block ends the table's life right after the objects have been produced,
        // which restores the previous persistent manager before sorting and layout.
        WriterReferenceTable references(m_References);
        for (const Entry& entry : m_Entries)
        {
            BuiltObject object;
            object.localIdentifier = entry.localIdentifier;
            object.classID = entry.classID;
            object.scriptTypeIndex = entry.scriptTypeIndex;
            object.stripped = entry.stripped;
            TypeTree tree(kMemTempAlloc);
            bool hasTree = entry.hasRawTree;
            if (entry.produce)
            {
                dynamic_array<uint8_t> bytes(kMemTempAlloc);
                // Objects write in native order and the tree swaps their values;
                // the swap flag tells them to turn their own opaque blocks
                // (vertex bytes, index bytes) into the file's order.
                entry.produce(kTransferFileReferences | s.transferFlags | (swap ? kTransferSwapEndianness : 0), bytes, tree);
                object.bytes.assign(bytes.begin(), bytes.end());
                hasTree = true;
                // Called even when swap is false, because this walk is also what fills the
                // object's field map.
                SwapObjectBytesByTree(tree, object.bytes.data(), object.bytes.size(), swap, &object.fields, std::string(), 0);
            }
            else
            {
                object.bytes = entry.rawBytes;
                if (hasTree)
                    tree = entry.rawTree;
                // Raw bytes in native order can be walked for their fields.
                if (hasTree && !swap)
                {
                    // The walk takes a writable buffer, hence the copy. For a big-endian file it
                    // is left out: raw bytes are already in file order and their array counts
                    // would be misread as native, so such objects get no paths below
                    // object[i].data.
                    std::vector<uint8_t> copy(object.bytes);
                    SwapObjectBytesByTree(tree, copy.data(), copy.size(), false, &object.fields, std::string(), 0);
                }
            }
            // Entries with (class, script index) of (114, 0), (114, 1), (114, 0) get type indices
            // 0, 1, 0. The stripped flag is not part of the comparison; the type takes it from its
            // first object.
            size_t typeIndex = 0;
            while (typeIndex < types.size() &&
                   !(types[typeIndex].classID == entry.classID && types[typeIndex].scriptTypeIndex == entry.scriptTypeIndex))
                typeIndex++;
            if (typeIndex == types.size())
            {
                BuiltType type;
                type.classID = entry.classID;
                type.scriptTypeIndex = entry.scriptTypeIndex;
                type.stripped = entry.stripped;
                type.hasTree = hasTree;
                type.tree = tree;
                types.push_back(type);
            }
            object.typeIndex = typeIndex;
            objects.push_back(std::move(object));
        }
    }
    // From here on, i in object[i] means the sorted position. The sort has to precede placement,
    // so that byteStart rises in the order the objects are stored.
    std::stable_sort(objects.begin(), objects.end(),
                     [](const BuiltObject& a, const BuiltObject& b) { return a.localIdentifier < b.localIdentifier; });

    // Type keys: the class ID up to version 16 (negative for script types
    // from 13 on), the position from 17.
    auto typeKey = [&](size_t index) -> int32_t {
        const BuiltType& type = types[index];
        if (version >= 17)
            return static_cast<int32_t>(index);
        if (version >= 13 && type.classID == SerializedFile::kScriptClassID && type.scriptTypeIndex >= 0)
            return -1 - type.scriptTypeIndex;
        return type.classID;
    };

    // Object placement.
    const size_t objectAlignment = s.objectAlignment > 0 ? s.objectAlignment : 1;
    // Before version 9 positions count from the start of the file and the data follows the header
    // directly, so the first object has to start past it.
    size_t cursor = version >= 9 ? 0 : SerializedFile::kHeaderSize;
    for (BuiltObject& object : objects)
    {
        // Rounds up to the next multiple: with alignment 8, a cursor of 13 becomes (13 + 7) / 8 *
        // 8 = 16, and 16 stays 16.
        cursor = (cursor + objectAlignment - 1) / objectAlignment * objectAlignment;
        object.byteStart = static_cast<uint32_t>(cursor);
        cursor += object.bytes.size();
    }
    // Before version 9 this includes the header, because the cursor started behind it; the layout
    // step below relies on that.
    const size_t dataLength = cursor;

    // Metadata.
    std::vector<uint8_t> metadata;
    std::map<std::string, SerializedFileImage::Field> metadataFields;
    // Versions up to 8 put the endianness byte first.
    if (version < 9)
        metadata.push_back(swap ? 1 : 0);
    // Is 1 when the endianness byte was written and 0 otherwise, so padding is counted from after
    // that byte. Recorded offsets still count from the start of the buffer, the byte included.
    const size_t metadataStart = metadata.size();
    Emitter out(metadata, swap, metadataFields, 0);
    if (version >= 7)
        out.PutString(s.engineVersion, "engineVersion");
    if (version >= 8)
        out.Put<uint32_t>(s.targetPlatform, "targetPlatform");
    const bool writeTrees = s.typeTrees;
    if (version >= 13)
    {
        out.Put<uint8_t>(writeTrees ? 1 : 0, "typeTreesPresent");
        out.Put<int32_t>(static_cast<int32_t>(types.size()), "typeCount");
        for (size_t i = 0; i < types.size(); i++)
        {
            const BuiltType& type = types[i];
            bool isScript;
            // Version 17 stores class and script index separately, so a script type is known by
            // its class. Versions 13 to 16 store one key, and there a negative key marks it.
            if (version >= 17)
            {
                out.Put<uint32_t>(static_cast<uint32_t>(type.classID), Indexed("type", i, "classID"));
                out.Put<uint8_t>(type.stripped ? 1 : 0, Indexed("type", i, "stripped"));
                out.Put<int16_t>(static_cast<int16_t>(type.scriptTypeIndex), Indexed("type", i, "scriptTypeIndex"));
                isScript = type.classID == SerializedFile::kScriptClassID;
            }
            else
            {
                out.Put<int32_t>(typeKey(i), Indexed("type", i, "typeID"));
                isScript = typeKey(i) < 0;
            }
            if (isScript)
            {
                Hash128 scriptID;
                // Neither hash is computed from content. The script hash carries the index plus 1,
                // so index 0 gives 1, and the type hash carries the class ID; two script types of
                // one class therefore differ in the first hash and not in the second.
                scriptID.hashData.u32[0] = static_cast<uint32_t>(type.scriptTypeIndex + 1);
                out.PutHash(scriptID);
            }
            Hash128 typeHash;
            typeHash.hashData.u32[0] = static_cast<uint32_t>(type.classID);
            out.PutHash(typeHash);
            if (writeTrees)
            {
                // Size 0 because the length of the tree is not known yet; the field just gives its
                // start.
                out.Record(Indexed("type", i, "tree"), 0);
                TypeTree empty(kMemTempAlloc);
                const TypeTree& tree = type.hasTree ? type.tree : empty;
                dynamic_array<uint8_t> blob(kMemTempAlloc);
                tree.BlobWrite(blob, swap);
                // Goes straight into the buffer that out also appends to, so the offsets of all
                // later fields take the blob into account.
                metadata.insert(metadata.end(), blob.begin(), blob.end());
            }
        }
    }
    else
    {
        // Up to version 12 a type count of 0 means: no type trees.
        size_t written = 0;
        // These versions identify a stored type by class ID alone, so a type counts only if no
        // earlier one has its class. Types (114, 0), (114, 1) and (1, -1) give 2. The count is
        // stored ahead of the types, which is why it takes a pass of its own.
        for (size_t i = 0; i < types.size() && writeTrees; i++)
            if (typeKey(i) >= 0 && std::find_if(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(i),
                                                [&](const BuiltType& t) { return t.classID == types[i].classID; }) ==
                                       types.begin() + static_cast<std::ptrdiff_t>(i))
                written++;
        out.Put<int32_t>(static_cast<int32_t>(written), "typeCount");
        // i walks all types while n counts those written, so type[n] names the stored position. In
        // a list of (114, 0), (114, 1), (1, -1), class 1 has i = 2 but is recorded as type[1].
        for (size_t i = 0, n = 0; i < types.size() && writeTrees; i++)
        {
            if (std::find_if(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(i),
                             [&](const BuiltType& t) { return t.classID == types[i].classID; }) != types.begin() + static_cast<std::ptrdiff_t>(i))
                continue;
            out.Put<int32_t>(types[i].classID, Indexed("type", n, "classID"));
            out.Record(Indexed("type", n, "tree"), 0);
            TypeTree empty(kMemTempAlloc);
            const TypeTree& tree = types[i].hasTree ? types[i].tree : empty;
            // Within this branch the blob form applies to versions 10 and 12; versions up to 9 and
            // version 11 use the recursive form.
            if (version == 10 || version > 11)
            {
                dynamic_array<uint8_t> blob(kMemTempAlloc);
                tree.BlobWrite(blob, swap);
                metadata.insert(metadata.end(), blob.begin(), blob.end());
            }
            else
                WriteTypeTreeRecursive(tree, metadata, version, swap);
            n++;
        }
    }
    if (version >= 7 && version <= 13)
        out.Put<int32_t>(0);

    out.Put<int32_t>(static_cast<int32_t>(objects.size()), "objectCount");
    for (size_t i = 0; i < objects.size(); i++)
    {
        const BuiltObject& object = objects[i];
        if (version >= 14)
        {
            // Strings, blobs and single bytes before this point can leave the buffer at any
            // length. In versions 15 and 16 an entry takes 25 bytes, so each following one needs 3
            // bytes of padding. The padding must precede Put, or the recorded offset would point
            // at it.
            out.Align4(metadataStart);
            out.Put<int64_t>(object.localIdentifier, Indexed("object", i, "localID"));
        }
        else
            out.Put<int32_t>(static_cast<int32_t>(object.localIdentifier), Indexed("object", i, "localID"));
        out.Put<uint32_t>(object.byteStart, Indexed("object", i, "byteStart"));
        out.Put<uint32_t>(static_cast<uint32_t>(object.bytes.size()), Indexed("object", i, "byteSize"));
        // From version 17 the entry holds a position in the type list, and class, script index and
        // stripped flag are found there. Earlier versions repeat the class in each entry.
        if (version >= 17)
            out.Put<int32_t>(static_cast<int32_t>(object.typeIndex), Indexed("object", i, "typeIndex"));
        else
        {
            out.Put<int32_t>(typeKey(object.typeIndex), Indexed("object", i, "typeID"));
            out.Put<uint16_t>(static_cast<uint16_t>(object.classID), Indexed("object", i, "classID"));
            // Up to version 10 a 16-bit zero fills the place that later holds the script index, so
            // the entry has the same length either way.
            if (version <= 10)
                out.Put<uint16_t>(0);
            else
                out.Put<int16_t>(static_cast<int16_t>(object.scriptTypeIndex), Indexed("object", i, "scriptTypeIndex"));
            if (version == 15 || version == 16)
                out.Put<uint8_t>(object.stripped ? 1 : 0, Indexed("object", i, "stripped"));
        }
    }
    // Written in the order of the AddScriptType calls, because the script indices stored with
    // types and objects are positions in this list.
    if (version >= 11)
    {
        out.Put<int32_t>(static_cast<int32_t>(m_ScriptTypes.size()), "scriptTypeCount");
        for (size_t i = 0; i < m_ScriptTypes.size(); i++)
        {
            out.Put<int32_t>(m_ScriptTypes[i].localSerializedFileIndex, Indexed("scriptType", i, "fileIndex"));
            if (version >= 14)
            {
                out.Align4(metadataStart);
                out.Put<int64_t>(m_ScriptTypes[i].localIdentifierInFile, Indexed("scriptType", i, "localID"));
            }
            else
                out.Put<int32_t>(static_cast<int32_t>(m_ScriptTypes[i].localIdentifierInFile), Indexed("scriptType", i, "localID"));
        }
    }
    out.Put<int32_t>(static_cast<int32_t>(m_Externals.size()), "externalCount");
    for (size_t i = 0; i < m_Externals.size(); i++)
    {
        const External& external = m_Externals[i];
        if (version >= 6)
            out.PutString(external.assetPath);
        if (version >= 5)
        {
            // One name covers all four words that follow, so they are put without names. At 16
            // bytes the field is too wide for Set, which returns false for it.
            out.Record(Indexed("external", i, "guid"), 16);
            for (int w = 0; w < 4; w++)
                out.Put<uint32_t>(external.identifier.guid.data[w]);
            out.Put<int32_t>(external.identifier.type, Indexed("external", i, "type"));
        }
        out.PutString(std::string(external.identifier.pathName.c_str()), Indexed("external", i, "path"));
    }
    if (version >= 5)
        out.PutString(std::string());

    // Layout of the whole file.
    const uint32_t metadataSize = static_cast<uint32_t>(metadata.size());
    size_t metadataOffset;
    size_t dataOffset;
    size_t fileSize;
    // From version 9 the order is header, metadata, data; before that it is header, data,
    // metadata. With dataAlignment 16, metadata ending at 100 puts the data at 112.
    if (version >= 9)
    {
        metadataOffset = SerializedFile::kHeaderSize;
        const size_t alignment = s.dataAlignment > 0 ? s.dataAlignment : 1;
        dataOffset = (metadataOffset + metadata.size() + alignment - 1) / alignment * alignment;
        fileSize = dataOffset + dataLength;
    }
    else
    {
        dataOffset = 0;
        // dataLength already counts from the start of the file here, so rounding it up to a
        // multiple of 4 gives the metadata's place: 45 becomes 48.
        metadataOffset = (dataLength + 3) & ~size_t(3);
        if (metadataOffset < SerializedFile::kHeaderSize)
            metadataOffset = SerializedFile::kHeaderSize;
        fileSize = metadataOffset + metadata.size();
    }
    // Starting from zeros fills the gaps between header, metadata and objects, as the copies below
    // touch just the parts themselves.
    image.bytes.assign(fileSize, 0);

    std::vector<uint8_t> header;
    std::map<std::string, SerializedFileImage::Field> headerFields;
    // The header is big-endian whatever the settings say, and its fields are recorded that way, so
    // Set on a header field uses a different byte order from Set on the metadata of a
    // little-endian file.
    Emitter head(header, true, headerFields, 0);
    head.Put<uint32_t>(metadataSize, "header.metadataSize");
    head.Put<uint32_t>(static_cast<uint32_t>(fileSize), "header.fileSize");
    head.Put<uint32_t>(static_cast<uint32_t>(version), "header.version");
    head.Put<uint32_t>(static_cast<uint32_t>(dataOffset), "header.dataOffset");
    if (version >= 9)
        head.Put<uint8_t>(swap ? 1 : 0, "header.endianess");
    else
        head.Put<uint8_t>(0);
    memcpy(image.bytes.data(), header.data(), header.size());
    image.fields = headerFields;
    // In these versions the byte order is given by the first metadata byte, so the name is pointed
    // there and the header's last byte stays an unnamed zero.
    if (version < 9)
    {
        SerializedFileImage::Field endianess;
        endianess.offset = metadataOffset;
        endianess.size = 1;
        image.fields["header.endianess"] = endianess;
    }
    memcpy(image.bytes.data() + metadataOffset, metadata.data(), metadata.size());
    for (const auto& field : metadataFields)
    {
        // Metadata offsets were counted from the buffer's start and become file offsets here;
        // without the shift, Set would write into the header or the wrong field.
        SerializedFileImage::Field moved = field.second;
        moved.offset += metadataOffset;
        image.fields[field.first] = moved;
    }
    for (size_t i = 0; i < objects.size(); i++)
    {
        const BuiltObject& object = objects[i];
        // byteStart is relative to dataOffset, which is 0 before version 9, so one sum serves both
        // layouts.
        const size_t at = dataOffset + object.byteStart;
        if (!object.bytes.empty())
            memcpy(image.bytes.data() + at, object.bytes.data(), object.bytes.size());
        SerializedFileImage::Field data;
        data.offset = at;
        data.size = object.bytes.size();
        data.bigEndian = swap;
        const std::string prefix = Indexed("object", i, "data");
        image.fields[prefix] = data;
        // The object's own names begin with a dot, so joining them to the prefix gives, for
        // example, object[0].data.m_List. Their offsets count from the object's first byte and are
        // moved by its place in the file.
        for (const auto& field : object.fields)
        {
            SerializedFileImage::Field moved = field.second;
            moved.offset += at;
            moved.bigEndian = swap;
            image.fields[prefix + field.first] = moved;
        }
    }
    return image;
}
