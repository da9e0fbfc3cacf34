#pragma once
// Type trees: the serialized layout of a class, one node per field in
// transfer order (depth first: a node's subtree ends at the first later node
// whose level is not greater than its own). Names and type names are offsets
// into the common-string table (bit 31 set) or into the tree's own string
// buffer. A tree is built once (by generation or by reading a file) and is
// then read-only; a finished tree may be read from several threads.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/dynamic_array.h"

// 24 bytes; also the stored form of a node in the blob.
struct TypeTreeNode
{
    int16_t m_Version;
    uint8_t m_Level;
    uint8_t m_IsArray;
    uint32_t m_TypeStrOffset;
    uint32_t m_NameStrOffset;
    int32_t m_ByteSize;   // -1 when it varies
    int32_t m_Index;      // depth-first field number, or -1
    uint32_t m_MetaFlag;  // TransferMetaFlags

    enum { kCommonStringBit = 0x80000000u };
};
static_assert(sizeof(TypeTreeNode) == 24, "the stored node layout");

// A name or type name of a tree; pointers into the common table compare by
// address, everything else by text.
class TypeTreeString
{
public:
    TypeTreeString() : m_String(nullptr) {}
    explicit TypeTreeString(const char* text) : m_String(text) {}
    const char* c_str() const { return m_String; }
    bool operator==(const TypeTreeString& other) const;
    bool operator!=(const TypeTreeString& other) const { return !(*this == other); }
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }

private:
    const char* m_String;
};

class TypeTree;

// A node of a tree; a null tree is the end iterator.
class TypeTreeIterator
{
public:
    TypeTreeIterator() : m_Tree(nullptr), m_Index(0) {}
    TypeTreeIterator(const TypeTree* tree, size_t index) : m_Tree(tree), m_Index(index) {}

    bool IsNull() const { return m_Tree == nullptr; }
    bool operator==(const TypeTreeIterator& o) const { return m_Tree == o.m_Tree && (m_Tree == nullptr || m_Index == o.m_Index); }
    bool operator!=(const TypeTreeIterator& o) const { return !(*this == o); }

    const TypeTreeNode* GetNode() const;
    size_t GetIndex() const { return m_Index; }
    const TypeTree* GetTree() const { return m_Tree; }
    TypeTreeString Name() const;
    TypeTreeString Type() const;
    int32_t ByteOffset() const;
    TypeTreeIterator Children() const;
    TypeTreeIterator Next() const;
    TypeTreeIterator Last() const;
    TypeTreeIterator Father() const;
    // No children and a byte size above 0.
    bool IsBasicDataType() const;
    // Appends this node and its subtree, one line per node.
    void DebugPrint(core::string& text, int indent = 0) const;

private:
    const TypeTree* m_Tree;
    size_t m_Index;
};

class TypeTree
{
public:
    // Limits on trees read from files: far above any class the player has,
    // far below what would exhaust memory.
    enum { kMaxNodeCount = 1 << 20, kMaxStringBufferSize = 1 << 24, kMaxRecursiveDepth = 50, kMaxRecursiveChildren = 5000 };

    explicit TypeTree(const MemLabelId& label = kMemTypeTree);
    TypeTree(const TypeTree& other);
    TypeTree& operator=(const TypeTree& other);

    // Back to a new tree: one root node, version 1, level 0, byte size -1, index -1.
    void Reset();

    TypeTreeIterator Root() const { return TypeTreeIterator(this, 0); }
    // Appends a node as the last child of parent and returns it.
    TypeTreeIterator AddChild(const TypeTreeIterator& parent);
    void AssignNameString(const TypeTreeIterator& node, const char* text);
    void AssignTypeString(const TypeTreeIterator& node, const char* text);
    void AssignByteOffset(const TypeTreeIterator& node, int32_t offset);

    void AppendChildren(const TypeTreeIterator& parent, const TypeTreeIterator& source);
    void AppendChildrenRange(const TypeTreeIterator& parent, const TypeTreeIterator& source, int first, int end, bool copyParent);

    // The blob form: node count, string buffer size, the nodes, the strings
    // (appended to bytes).
    void BlobWrite(dynamic_array<uint8_t>& bytes, bool swap) const;
    // Reads and validates the blob form; false (cursor where it stopped, the
    // tree reset) on truncated or invalid data.
    bool BlobRead(const uint8_t*& cursor, const uint8_t* end, int version, bool swap);

    void DumpToConsole() const;

    size_t GetNodeCount() const { return m_Nodes.size(); }
    const TypeTreeNode& GetNode(size_t index) const { return m_Nodes[index]; }
    TypeTreeNode& GetMutableNode(const TypeTreeIterator& node) { return m_Nodes[node.GetIndex()]; }
    const dynamic_array<char>& GetStringBuffer() const { return m_StringBuffer; }
    // The text of an offset ("" for one that names nothing).
    const char* GetString(uint32_t offset) const;
    int32_t GetByteOffset(size_t index) const { return index < m_ByteOffsets.size() ? m_ByteOffsets[index] : -1; }
    const MemLabelId& GetMemoryLabel() const { return m_Label; }

private:
    friend class TypeTreeRecursiveReader;
    uint32_t AssignString(const char* text);
    // Appends text and its terminator to the own buffer; returns its offset.
    uint32_t AppendOwnString(const char* text, size_t length);
    // Copies the fields and texts of the source's node onto node.
    void CopyNode(const TypeTreeIterator& node, const TypeTree& source, size_t sourceIndex);
    void AppendSubtree(const TypeTreeIterator& parent, const TypeTree& source, size_t sourceIndex);
    size_t SubtreeEnd(size_t index) const;
    bool Validate() const;

    MemLabelId m_Label;
    dynamic_array<TypeTreeNode> m_Nodes;
    dynamic_array<char> m_StringBuffer;
    dynamic_array<int32_t> m_ByteOffsets;
};

// The blob form, or the recursive form of old files (serialized-file
// versions other than 10 and above 11). Reading takes time linear in the
// nodes and string bytes; a failed read leaves the tree reset.
void WriteTypeTree(const TypeTree& tree, dynamic_array<uint8_t>& bytes, bool swap);
bool ReadTypeTree(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int version, bool swap);
// A 32-bit version, then the recursive form of that version.
bool ReadVersionedTypeTreeFromVector(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, bool swap);

// Same byte stream: equal sizes, versions, names, types, alignment and children.
bool IsStreamedBinaryCompatible(const TypeTreeIterator& a, const TypeTreeIterator& b);
bool IsStreamedBinaryCompatibleAndIndices(const TypeTreeIterator& a, const TypeTreeIterator& b);

TypeTreeIterator FindAttributeInTypeTreeNoArrays(const TypeTreeIterator& root, const char* path);
// The length up to the first '.' or the end.
size_t FindTypeTreeSeperator(const char* text);
int GetTypeChildrenCount(const TypeTreeIterator& node);
TypeTreeIterator GetContainerElementType(const TypeTreeIterator& node);
int32_t GetContainerArraySize(const TypeTreeIterator& node, const void* data);
void GetTypePath(const TypeTreeIterator& node, core::string& text);
core::string ExtractPPtrClassName(const TypeTreeIterator& node);
core::string ExtractMonoPPtrClassName(const TypeTreeIterator& node);
