/*
 * Holds a type description as a flat array of nodes in depth-first order, where the level of a
 * node alone says who its parent is. Node texts are offsets either into the shared table of common
 * strings or into the tree's own buffer. Trees are built with AddChild, copied from other trees,
 * or read from a flat blob or an older recursive form, and both readers leave a reset tree behind
 * when they fail. Iterators are a tree pointer and an index, so inserting a node shifts what later
 * indices mean.
 */
#include "Runtime/Serialize/TypeTree.h"
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Core/Containers/CommonString.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The limit for offsets into the common table, used by both GetString and Validate.
    const size_t kCommonBufferSize = static_cast<size_t>(Korvi::CommonString::BufferEnd - Korvi::CommonString::BufferBegin);

    TypeTreeNode NewNode(uint8_t level)
    {
        TypeTreeNode node;
        node.m_Version = 1;
        node.m_Level = level;
        node.m_IsArray = 0;
        node.m_TypeStrOffset = 0;
        node.m_NameStrOffset = 0;
        // -1 stands for a size or index not known yet. The string offsets of 0 read as an empty
        // text as long as the tree's own buffer is empty.
        node.m_ByteSize = -1;
        node.m_Index = -1;
        node.m_MetaFlag = 0;
        return node;
    }

    void SwapNode(TypeTreeNode& node)
    {
        // Level and array flag are single bytes and need no swapping. A wider field added to the
        // node has to be added here as well.
        SwapEndianBytes(node.m_Version);
        SwapEndianBytes(node.m_TypeStrOffset);
        SwapEndianBytes(node.m_NameStrOffset);
        SwapEndianBytes(node.m_ByteSize);
        SwapEndianBytes(node.m_Index);
        SwapEndianBytes(node.m_MetaFlag);
    }

    bool Read32(const uint8_t*& cursor, const uint8_t* end, bool swap, uint32_t& value)
    {
        // The cursor moves only when all 4 bytes are there. The value is copied with memcpy
        // because the cursor can stand at an unaligned address after the texts.
        if (end - cursor < 4)
            return false;
        memcpy(&value, cursor, 4);
        if (swap)
            value = SwapEndianBytes32(value);
        cursor += 4;
        return true;
    }

    void ReportInvalidHeader()
    {
        DebugStringToFile("Fatal error while reading file. Header is invalid!", 0, "Runtime/Serialize/TypeTree", 541, kError);
    }
}

// --- TypeTreeString ---

bool TypeTreeString::operator==(const TypeTreeString& other) const
{
    // Null equals only null. Two common strings are compared by address, which relies on a common
    // text having a single place in the table; any other pair is compared by content.
    if (m_String == nullptr || other.m_String == nullptr || (IsCommonString(m_String) && IsCommonString(other.m_String)))
        return m_String == other.m_String;
    return strcmp(m_String, other.m_String) == 0;
}

bool TypeTreeString::operator==(const char* text) const
{
    return *this == TypeTreeString(text);
}

// --- TypeTree ---

TypeTree::TypeTree(const MemLabelId& label) : m_Label(label), m_Nodes(label), m_StringBuffer(label), m_ByteOffsets(label)
{
    Reset();
}

// A copy takes over the label of the other tree, whereas assignment leaves this tree's label alone
// and replaces only the contents.
TypeTree::TypeTree(const TypeTree& other)
    : m_Label(other.m_Label), m_Nodes(other.m_Nodes, other.m_Label), m_StringBuffer(other.m_StringBuffer, other.m_Label),
      m_ByteOffsets(other.m_ByteOffsets, other.m_Label)
{
}

TypeTree& TypeTree::operator=(const TypeTree& other)
{
    if (this != &other)
    {
        m_Nodes = other.m_Nodes;
        m_StringBuffer = other.m_StringBuffer;
        m_ByteOffsets = other.m_ByteOffsets;
    }
    return *this;
}

void TypeTree::Reset()
{
    m_Nodes.clear();
    m_StringBuffer.clear();
    m_ByteOffsets.clear();
    // A reset tree still has its root, so Root and AddChild have a node to work on. Validate
    // demands one as well.
    m_Nodes.push_back(NewNode(0));
}

const char* TypeTree::GetString(uint32_t offset) const
{
    // The bit chooses the table and the remaining bits are the offset. An offset outside its table
    // gives an empty text instead of a read out of bounds.
    if (offset & TypeTreeNode::kCommonStringBit)
    {
        const size_t at = offset & ~TypeTreeNode::kCommonStringBit;
        return at < kCommonBufferSize ? Korvi::CommonString::BufferBegin + at : Korvi::CommonString::gLiteralEmpty;
    }
    return offset < m_StringBuffer.size() ? m_StringBuffer.data() + offset : Korvi::CommonString::gLiteralEmpty;
}

// Looks in the common table first, then in the own buffer, and appends only a text found in
// neither, so equal texts share one offset. The scan grows with the buffer, which is why the
// recursive reader uses an index instead.
uint32_t TypeTree::AssignString(const char* text)
{
    const char* common = GetCommonStringTable().FindCommonString(text);
    if (common != nullptr)
        return static_cast<uint32_t>(common - Korvi::CommonString::BufferBegin) | TypeTreeNode::kCommonStringBit;
    const size_t length = strlen(text);
    // Steps from text to text over the terminators. With "abc" and "de" stored, the candidates
    // start at 0 and 4, and looking for "de" returns 4.
    for (size_t at = 0; at < m_StringBuffer.size();)
    {
        const char* candidate = m_StringBuffer.data() + at;
        const size_t candidateLength = strlen(candidate);
        if (candidateLength == length && memcmp(candidate, text, length) == 0)
            return static_cast<uint32_t>(at);
        at += candidateLength + 1;
    }
    return AppendOwnString(text, length);
}

// The text must not lie in this tree's own buffer, because growing the buffer can move it before
// the copy is made. Callers that copy between nodes take a separate string first.
uint32_t TypeTree::AppendOwnString(const char* text, size_t length)
{
    const size_t offset = m_StringBuffer.size();
    m_StringBuffer.resize_uninitialized(offset + length + 1, true);
    memcpy(m_StringBuffer.data() + offset, text, length);
    m_StringBuffer[offset + length] = '\0';
    return static_cast<uint32_t>(offset);
}

void TypeTree::AssignNameString(const TypeTreeIterator& node, const char* text)
{
    m_Nodes[node.GetIndex()].m_NameStrOffset = AssignString(text);
}

void TypeTree::AssignTypeString(const TypeTreeIterator& node, const char* text)
{
    m_Nodes[node.GetIndex()].m_TypeStrOffset = AssignString(text);
}

void TypeTree::AssignByteOffset(const TypeTreeIterator& node, int32_t offset)
{
    // The offsets are filled up only when one is assigned, so the array may be shorter than the
    // node array. Nodes without an offset get -1.
    if (m_ByteOffsets.size() < m_Nodes.size())
        m_ByteOffsets.resize_initialized(m_Nodes.size(), -1);
    m_ByteOffsets[node.GetIndex()] = offset;
}

// Returns the index just behind the last descendant. With levels 0 1 2 1, the subtree of index 1
// ends at 3, and that of the root at 4.
size_t TypeTree::SubtreeEnd(size_t index) const
{
    const uint8_t level = m_Nodes[index].m_Level;
    size_t i = index + 1;
    while (i < m_Nodes.size() && m_Nodes[i].m_Level > level)
        i++;
    return i;
}

// The new node becomes the last child of the parent. If it is inserted in the middle, the nodes
// behind it move up by one, so iterators to them then point at the wrong node, while those up to
// the parent stay right.
TypeTreeIterator TypeTree::AddChild(const TypeTreeIterator& parent)
{
    const size_t parentIndex = parent.GetIndex();
    const size_t at = SubtreeEnd(parentIndex);
    TypeTreeNode node = NewNode(static_cast<uint8_t>(m_Nodes[parentIndex].m_Level + 1));
    if (at == m_Nodes.size())
        m_Nodes.push_back(node);
    else
    {
        // The push only makes room; the tail then moves up and the node is stored in the gap. With
        // 5 nodes and a place at 3, the size becomes 6 and the two nodes at 3 and 4 move to 4 and
        // 5.
        m_Nodes.push_back(node);
        memmove(m_Nodes.data() + at + 1, m_Nodes.data() + at, (m_Nodes.size() - 1 - at) * sizeof(TypeTreeNode));
        m_Nodes[at] = node;
        // The byte offsets have to shift along with the nodes, or they would belong to the wrong
        // ones. If the array ends before this place there is nothing to shift.
        if (at < m_ByteOffsets.size())
        {
            m_ByteOffsets.push_back(-1);
            memmove(m_ByteOffsets.data() + at + 1, m_ByteOffsets.data() + at, (m_ByteOffsets.size() - 1 - at) * sizeof(int32_t));
            m_ByteOffsets[at] = -1;
        }
    }
    return TypeTreeIterator(this, at);
}

void TypeTree::CopyNode(const TypeTreeIterator& node, const TypeTree& source, size_t sourceIndex)
{
    const TypeTreeNode& from = source.m_Nodes[sourceIndex];
    TypeTreeNode& to = m_Nodes[node.GetIndex()];
    to.m_ByteSize = from.m_ByteSize;
    to.m_Index = from.m_Index;
    to.m_IsArray = from.m_IsArray;
    to.m_Version = from.m_Version;
    to.m_MetaFlag = from.m_MetaFlag;
    // Copies of strings first: assigning may grow this tree's buffer, which
    // the source's texts may lie in.
    core::string type(source.GetString(from.m_TypeStrOffset));
    core::string name(source.GetString(from.m_NameStrOffset));
    // The offsets themselves cannot be copied, since they refer to the buffer of the source. Each
    // text is looked up or added anew in this tree.
    AssignTypeString(node, type.c_str());
    AssignNameString(node, name.c_str());
}

void TypeTree::AppendSubtree(const TypeTreeIterator& parent, const TypeTree& source, size_t sourceIndex)
{
    // The child keeps its index during the recursion, because whatever is added below it lands
    // behind it. The source must be a different tree, which AppendChildrenRange ensures by
    // copying.
    TypeTreeIterator child = AddChild(parent);
    CopyNode(child, source, sourceIndex);
    for (TypeTreeIterator i = TypeTreeIterator(&source, sourceIndex).Children(); !i.IsNull(); i = i.Next())
        AppendSubtree(child, source, i.GetIndex());
}

namespace
{
    // Indices in depth-first order from 0 at the top; sizes of nodes with
    // children are the sums of their children (-1 for arrays or any -1).
    int32_t RecomputeIndicesAndSizes(TypeTree& tree, const TypeTreeIterator& node, int32_t& index)
    {
        TypeTreeNode& n = tree.GetMutableNode(node);
        n.m_Index = index++;
        TypeTreeIterator child = node.Children();
        // A leaf keeps the size it has; only nodes with children are computed.
        if (child.IsNull())
            return n.m_ByteSize;
        // Children of 4 and 8 bytes give 12. Once a child has -1 the sum stays -1, so an array
        // below makes the sizes of its ancestors unknown too.
        int32_t sum = 0;
        for (; !child.IsNull(); child = child.Next())
        {
            const int32_t size = RecomputeIndicesAndSizes(tree, child, index);
            sum = (sum == -1 || size == -1) ? -1 : sum + size;
        }
        TypeTreeNode& again = tree.GetMutableNode(node);
        again.m_ByteSize = again.m_IsArray ? -1 : sum;
        return again.m_ByteSize;
    }
}

// Appends the children of source numbered from first up to but not including end, each with its
// whole subtree. With copyParent the parent also takes over the fields and texts of source.
void TypeTree::AppendChildrenRange(const TypeTreeIterator& parent, const TypeTreeIterator& source, int first, int end, bool copyParent)
{
    const TypeTree& from = *source.GetTree();
    // Appending from this very tree would read nodes while they move.
    const TypeTree copy(from);
    if (copyParent)
        CopyNode(parent, copy, source.GetIndex());
    int number = 0;
    for (TypeTreeIterator i = TypeTreeIterator(&copy, source.GetIndex()).Children(); !i.IsNull(); i = i.Next(), number++)
        if (number >= first && number < end)
            AppendSubtree(parent, copy, i.GetIndex());
    // Cleared first because a node without children keeps its size in the recomputation. A parent
    // that ends up with no children is thus left at -1 and not at a copied size.
    m_Nodes[parent.GetIndex()].m_ByteSize = -1;
    // Numbering starts at 0 at this parent, wherever it stands in the tree.
    int32_t index = 0;
    RecomputeIndicesAndSizes(*this, parent, index);
}

void TypeTree::AppendChildren(const TypeTreeIterator& parent, const TypeTreeIterator& source)
{
    AppendChildrenRange(parent, source, 0, 0x7FFFFFFF, false);
}

// Appends to what bytes already holds. The form is two 32-bit counts for nodes and string bytes,
// then the nodes, then the string buffer; the byte offsets are not stored.
void TypeTree::BlobWrite(dynamic_array<uint8_t>& bytes, bool swap) const
{
    const size_t start = bytes.size();
    const size_t nodeBytes = m_Nodes.size() * sizeof(TypeTreeNode);
    bytes.resize_uninitialized(start + 8 + nodeBytes + m_StringBuffer.size());
    uint8_t* out = bytes.data() + start;
    uint32_t counts[2] = {static_cast<uint32_t>(m_Nodes.size()), static_cast<uint32_t>(m_StringBuffer.size())};
    if (swap)
    {
        counts[0] = SwapEndianBytes32(counts[0]);
        counts[1] = SwapEndianBytes32(counts[1]);
    }
    memcpy(out, counts, 8);
    out += 8;
    for (size_t i = 0; i < m_Nodes.size(); i++)
    {
        // Swapped in a copy, so the tree itself stays in the machine's byte order.
        TypeTreeNode node = m_Nodes[i];
        if (swap)
            SwapNode(node);
        memcpy(out + i * sizeof(TypeTreeNode), &node, sizeof(TypeTreeNode));
    }
    out += nodeBytes;
    if (!m_StringBuffer.empty())
        memcpy(out, m_StringBuffer.data(), m_StringBuffer.size());
}

bool TypeTree::Validate() const
{
    // The first node has to be the root, since iterators take their place in the tree from the
    // levels.
    if (m_Nodes.empty() || m_Nodes[0].m_Level != 0)
        return false;
    // Every offset into the own buffer is terminated when its last byte is.
    const bool terminated = m_StringBuffer.empty() || m_StringBuffer[m_StringBuffer.size() - 1] == '\0';
    for (size_t i = 0; i < m_Nodes.size(); i++)
    {
        const TypeTreeNode& node = m_Nodes[i];
        // A level may fall by several steps but rise by only one, and 0 belongs to the root alone.
        // Levels 0 1 2 1 pass, while 0 2 fails because the second node would have no parent.
        if (i > 0 && (node.m_Level == 0 || node.m_Level > m_Nodes[i - 1].m_Level + 1))
            return false;
        const uint32_t offsets[2] = {node.m_TypeStrOffset, node.m_NameStrOffset};
        for (uint32_t offset : offsets)
        {
            if (offset & TypeTreeNode::kCommonStringBit)
            {
                if ((offset & ~TypeTreeNode::kCommonStringBit) >= kCommonBufferSize)
                    return false;
            }
            else if (!terminated || offset >= m_StringBuffer.size())
                return false;
        }
    }
    return true;
}

bool TypeTree::BlobRead(const uint8_t*& cursor, const uint8_t* end, int, bool swap)
{
    uint32_t nodeCount = 0;
    uint32_t stringSize = 0;
    // A failure resets the tree but does not put the cursor back, so the caller cannot go on
    // reading from it.
    if (!Read32(cursor, end, swap, nodeCount) || !Read32(cursor, end, swap, stringSize))
    {
        Reset();
        return false;
    }
    // The counts come from the input, so they are held against the limits before any memory is
    // requested for them.
    if (nodeCount == 0 || nodeCount > kMaxNodeCount || stringSize > kMaxStringBufferSize)
    {
        ErrorStringMsg("Invalid type tree: %u nodes and %u bytes of strings", nodeCount, stringSize);
        Reset();
        return false;
    }
    // Computed in 64 bits, so that a large node count cannot wrap around and pass the check
    // against the remaining bytes.
    const uint64_t nodeBytes = static_cast<uint64_t>(nodeCount) * sizeof(TypeTreeNode);
    if (static_cast<uint64_t>(end - cursor) < nodeBytes + stringSize)
    {
        Reset();
        return false;
    }
    m_Nodes.resize_uninitialized(nodeCount);
    memcpy(m_Nodes.data(), cursor, static_cast<size_t>(nodeBytes));
    cursor += nodeBytes;
    if (swap)
        for (size_t i = 0; i < m_Nodes.size(); i++)
            SwapNode(m_Nodes[i]);
    m_StringBuffer.resize_uninitialized(stringSize);
    if (stringSize > 0)
        memcpy(m_StringBuffer.data(), cursor, stringSize);
    cursor += stringSize;
    // The blob carries no byte offsets, and those of the previous contents do not fit the new
    // nodes.
    m_ByteOffsets.clear();
    if (!Validate())
    {
        ErrorString("Invalid type tree: a string offset or a node level is out of range");
        // Never leave nodes behind that no one checked.
        Reset();
        return false;
    }
    return true;
}

void TypeTree::DumpToConsole() const
{
    core::string text;
    Root().DebugPrint(text, 0);
    printf_console("%s\n", text.c_str());
}

// --- TypeTreeIterator ---

const TypeTreeNode* TypeTreeIterator::GetNode() const { return &m_Tree->GetNode(m_Index); }
TypeTreeString TypeTreeIterator::Name() const { return TypeTreeString(m_Tree->GetString(GetNode()->m_NameStrOffset)); }
TypeTreeString TypeTreeIterator::Type() const { return TypeTreeString(m_Tree->GetString(GetNode()->m_TypeStrOffset)); }
int32_t TypeTreeIterator::ByteOffset() const { return m_Tree->GetByteOffset(m_Index); }

TypeTreeIterator TypeTreeIterator::Children() const
{
    // In depth-first order the first child directly follows its parent, so one look at the next
    // node decides.
    const size_t next = m_Index + 1;
    if (next < m_Tree->GetNodeCount() && m_Tree->GetNode(next).m_Level == GetNode()->m_Level + 1)
        return TypeTreeIterator(m_Tree, next);
    return TypeTreeIterator();
}

// Skips deeper nodes and stops at a shallower one, where the parent's subtree ends. With levels 0
// 1 2 1, index 1 leads to index 3, while index 2 has no next sibling.
TypeTreeIterator TypeTreeIterator::Next() const
{
    const uint8_t level = GetNode()->m_Level;
    for (size_t i = m_Index + 1; i < m_Tree->GetNodeCount(); i++)
    {
        const uint8_t other = m_Tree->GetNode(i).m_Level;
        if (other == level)
            return TypeTreeIterator(m_Tree, i);
        if (other < level)
            break;
    }
    return TypeTreeIterator();
}

TypeTreeIterator TypeTreeIterator::Last() const
{
    // Stays on this node when it has no later sibling.
    TypeTreeIterator last = *this;
    for (TypeTreeIterator i = Next(); !i.IsNull(); i = i.Next())
        last = i;
    return last;
}

TypeTreeIterator TypeTreeIterator::Father() const
{
    const uint8_t level = GetNode()->m_Level;
    // Walks back to the nearest node one level up. The root has level 0, which no level plus one
    // can match, so its father is null.
    for (size_t i = m_Index; i-- > 0;)
        if (m_Tree->GetNode(i).m_Level + 1 == level)
            return TypeTreeIterator(m_Tree, i);
    return TypeTreeIterator();
}

bool TypeTreeIterator::IsBasicDataType() const
{
    // A leaf with an unknown size of -1 or a size of 0 does not count as basic.
    return Children().IsNull() && GetNode()->m_ByteSize > 0;
}

void TypeTreeIterator::DebugPrint(core::string& text, int indent) const
{
    const TypeTreeNode* node = GetNode();
    // Holds only the numbers; names and types go straight into the text, so their length is not
    // bound by this buffer.
    char line[128];
    text.append(static_cast<size_t>(indent), '\t');
    text.append(Name().c_str());
    text.append(" Type:");
    text.append(Type().c_str());
    snprintf(line, sizeof(line), " ByteSize:%d MetaFlag:%u", node->m_ByteSize, node->m_MetaFlag);
    text.append(line);
    if (node->m_IsArray)
        text.append(" IsArray");
    snprintf(line, sizeof(line), " (node index: %d)\n", node->m_Index);
    text.append(line);
    for (TypeTreeIterator i = Children(); !i.IsNull(); i = i.Next())
        i.DebugPrint(text, indent + 1);
}

// --- Stored forms ---

void WriteTypeTree(const TypeTree& tree, dynamic_array<uint8_t>& bytes, bool swap)
{
    tree.BlobWrite(bytes, swap);
}

// The recursive form is depth first, so every node read is the last node of
// the tree so far: nodes are appended, never inserted. Own texts are found
// again through an index over the input's bytes (which outlive the read)
// instead of a scan of the string buffer.
class TypeTreeRecursiveReader
{
public:
    TypeTreeRecursiveReader(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int version, bool swap)
        : m_Tree(tree), m_Cursor(cursor), m_End(end), m_Version(version), m_Swap(swap), m_NodeCount(1)
    {
    }

    // Reads into a reset tree; resets it again on failure.
    bool Read()
    {
        // Resetting supplies the root at index 0 that ReadNode fills in; the children are pushed
        // behind it.
        m_Tree.Reset();
        if (ReadNode(0, 0))
            return true;
        m_Tree.Reset();
        return false;
    }

private:
    typedef std::unordered_map<std::string_view, uint32_t, std::hash<std::string_view>, std::equal_to<std::string_view>,
                               stl_allocator<std::pair<const std::string_view, uint32_t>, kMemTypeTreeId> > StringIndex;

    // Every text once: a common string keeps its table offset, any other
    // is appended to the own buffer on first sight. False when the own
    // texts would pass the limit the blob form has too.
    bool Intern(const char* text, uint32_t& offset)
    {
        // The key points at the input bytes or at a literal, and both outlive the index. It must
        // not point into the tree's string buffer, which can move as it grows.
        const std::string_view key(text);
        StringIndex::const_iterator found = m_Strings.find(key);
        if (found != m_Strings.end())
        {
            offset = found->second;
            return true;
        }
        if (const char* common = GetCommonStringTable().FindCommonString(text))
            offset = static_cast<uint32_t>(common - Korvi::CommonString::BufferBegin) | TypeTreeNode::kCommonStringBit;
        else if (m_Tree.m_StringBuffer.size() + key.size() + 1 > TypeTree::kMaxStringBufferSize)
        {
            ReportInvalidHeader();
            return false;
        }
        else
            offset = m_Tree.AppendOwnString(text, key.size());
        m_Strings.emplace(key, offset);
        return true;
    }

    bool ReadNode(size_t index, int depth)
    {
        // A node begins with two zero-terminated texts, first the type and then the name.
        const char* strings[2];
        for (int s = 0; s < 2; s++)
        {
            if (m_Cursor == nullptr || m_Cursor >= m_End)
                return false;
            // The search is bounded by the end of the input, so a text without a terminator fails
            // instead of running on.
            const void* terminator = memchr(m_Cursor, 0, static_cast<size_t>(m_End - m_Cursor));
            if (terminator == nullptr)
                return false;
            strings[s] = reinterpret_cast<const char*>(m_Cursor);
            m_Cursor = static_cast<const uint8_t*>(terminator) + 1;
        }
        const char* type = strings[0];
        // These two spellings are replaced while reading, so that comparing type names does not
        // tell them apart from "int" and "unsigned int".
        if (strcmp(type, "SInt32") == 0)
            type = "int";
        else if (strcmp(type, "UInt32") == 0)
            type = "unsigned int";
        uint32_t typeOffset, nameOffset;
        if (!Intern(type, typeOffset) || !Intern(strings[1], nameOffset))
            return false;

        // The version decides which 32-bit values follow. Version 2 has one more, which is read
        // and dropped, for 28 bytes; version 3 lacks the index and the flags, for 16; the others
        // have 24. The values set here stand in for missing fields, so the index becomes -1.
        uint32_t byteSize, unused, nodeIndex = 0xFFFFFFFF, isArray, nodeVersion, metaFlags = 0, childCount;
        if (!Read32(m_Cursor, m_End, m_Swap, byteSize))
            return false;
        if (m_Version == 2 && !Read32(m_Cursor, m_End, m_Swap, unused))
            return false;
        if (m_Version != 3 && !Read32(m_Cursor, m_End, m_Swap, nodeIndex))
            return false;
        if (!Read32(m_Cursor, m_End, m_Swap, isArray) || !Read32(m_Cursor, m_End, m_Swap, nodeVersion))
            return false;
        if (m_Version != 3 && !Read32(m_Cursor, m_End, m_Swap, metaFlags))
            return false;
        if (!Read32(m_Cursor, m_End, m_Swap, childCount))
            return false;
        // This reference is good only until the first child is pushed, because growing the array
        // can move the nodes.
        TypeTreeNode& n = m_Tree.m_Nodes[index];
        n.m_TypeStrOffset = typeOffset;
        n.m_NameStrOffset = nameOffset;
        n.m_ByteSize = static_cast<int32_t>(byteSize);
        n.m_Index = static_cast<int32_t>(nodeIndex);
        n.m_IsArray = static_cast<uint8_t>(isArray);
        n.m_Version = static_cast<int16_t>(nodeVersion);
        n.m_MetaFlag = metaFlags;

        // Taken as signed, so a stored 0xFFFFFFFF becomes -1 and is turned down below.
        const int32_t children = static_cast<int32_t>(childCount);
        // The whole tree is bounded too: within the per-node limits a file
        // could otherwise describe an astronomically large tree.
        if (depth > TypeTree::kMaxRecursiveDepth || children < 0 || children > TypeTree::kMaxRecursiveChildren ||
            m_NodeCount + static_cast<size_t>(children) > TypeTree::kMaxNodeCount)
        {
            ReportInvalidHeader();
            return false;
        }
        // Announced children are counted before they are read, so siblings still to come are
        // included in the limit. A root that announces 3 children brings the count from 1 to 4.
        m_NodeCount += static_cast<size_t>(children);
        const uint8_t childLevel = static_cast<uint8_t>(depth + 1);
        for (int32_t i = 0; i < children; i++)
        {
            // Passed on as an index and not as a pointer, because later pushes can move the nodes.
            // The subtree of the previous child is complete by now, so the end of the array is the
            // right place.
            const size_t child = m_Tree.m_Nodes.size();
            m_Tree.m_Nodes.push_back(NewNode(childLevel));
            if (!ReadNode(child, depth + 1))
                return false;
        }
        return true;
    }

    TypeTree& m_Tree;
    // A reference to the caller's cursor, which therefore stands behind the tree after a
    // successful read.
    const uint8_t*& m_Cursor;
    const uint8_t* m_End;
    int m_Version;
    bool m_Swap;
    // Nodes announced so far, with the root included from the start.
    size_t m_NodeCount;
    // Maps a text to its offset in this one tree, so it cannot be reused for another.
    StringIndex m_Strings;
};

bool ReadTypeTree(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, int version, bool swap)
{
    // Version 10 and those from 12 on use the blob form, while 11 and those up to 9 use the
    // recursive one. The gap at 11 is why a plain greater-than test would not do.
    if (version == 10 || version > 11)
        return tree.BlobRead(cursor, end, version, swap);
    return TypeTreeRecursiveReader(tree, cursor, end, version, swap).Read();
}

bool ReadVersionedTypeTreeFromVector(TypeTree& tree, const uint8_t*& cursor, const uint8_t* end, bool swap)
{
    uint32_t version = 0;
    // The data starts with its own 32-bit version. The recursive form is read whatever the number
    // is; the number only selects the fields of a node.
    if (cursor >= end || !Read32(cursor, end, swap, version))
    {
        tree.Reset();
        return false;
    }
    return TypeTreeRecursiveReader(tree, cursor, end, static_cast<int>(version), swap).Read();
}

// --- Comparison and helpers ---

namespace
{
    bool Compatible(const TypeTreeIterator& a, const TypeTreeIterator& b, bool indices)
    {
        const TypeTreeNode* na = a.GetNode();
        const TypeTreeNode* nb = b.GetNode();
        // 0x4000 is kMetaAlignAfter, the one flag compared, because padding changes where the
        // following bytes lie. Nodes that differ only in other flags remain compatible.
        if (na->m_ByteSize != nb->m_ByteSize || na->m_Version != nb->m_Version || a.Name() != b.Name() || a.Type() != b.Type() ||
            (na->m_MetaFlag & 0x4000) != (nb->m_MetaFlag & 0x4000) || (indices && na->m_Index != nb->m_Index))
            return false;
        TypeTreeIterator ca = a.Children();
        TypeTreeIterator cb = b.Children();
        for (; !ca.IsNull() && !cb.IsNull(); ca = ca.Next(), cb = cb.Next())
            if (!Compatible(ca, cb, indices))
                return false;
        // Both lists must end together, so an additional child on either side makes the trees
        // incompatible.
        return ca.IsNull() && cb.IsNull();
    }
}

bool IsStreamedBinaryCompatible(const TypeTreeIterator& a, const TypeTreeIterator& b) { return Compatible(a, b, false); }
bool IsStreamedBinaryCompatibleAndIndices(const TypeTreeIterator& a, const TypeTreeIterator& b) { return Compatible(a, b, true); }

size_t FindTypeTreeSeperator(const char* text)
{
    const char* dot = strchr(text, '.');
    // For "m_A.m_B" the result is 3; without a dot it is the whole length.
    return dot != nullptr ? static_cast<size_t>(dot - text) : strlen(text);
}

TypeTreeIterator FindAttributeInTypeTreeNoArrays(const TypeTreeIterator& root, const char* path)
{
    const size_t length = FindTypeTreeSeperator(path);
    for (TypeTreeIterator i = root.Children(); !i.IsNull(); i = i.Next())
    {
        const char* name = i.Name().c_str();
        // The first child whose full name matches decides, and later siblings are not tried. With
        // "m_A.m_B" the recursion goes on below m_A with "m_B", skipping the dot by the added 1.
        if (strlen(name) == length && memcmp(name, path, length) == 0)
            return path[length] == '\0' ? i : FindAttributeInTypeTreeNoArrays(i, path + length + 1);
    }
    return TypeTreeIterator();
}

int GetTypeChildrenCount(const TypeTreeIterator& node)
{
    int count = 0;
    for (TypeTreeIterator i = node.Children(); !i.IsNull(); i = i.Next())
        count++;
    return count;
}

TypeTreeIterator GetContainerElementType(const TypeTreeIterator& node)
{
    // Expects the array node as first child, and below it the size followed by the element. If one
    // of these is absent, the result is a null iterator.
    TypeTreeIterator array = node.Children();
    if (array.IsNull())
        return array;
    TypeTreeIterator size = array.Children();
    return size.IsNull() ? size : size.Next();
}

int32_t GetContainerArraySize(const TypeTreeIterator&, const void* data)
{
    int32_t count;
    // Data must hold at least 4 readable bytes. They are copied because the address may be
    // unaligned, and are taken in the machine's own byte order.
    memcpy(&count, data, 4);
    return count;
}

void GetTypePath(const TypeTreeIterator& node, core::string& text)
{
    TypeTreeIterator father = node.Father();
    if (!father.IsNull())
    {
        text.append(" -> ");
        // The father is written before the node itself, so the names run from the root downwards.
        GetTypePath(father, text);
    }
    text.append(node.Name().c_str());
    text.append("(");
    text.append(node.Type().c_str());
    text.append(") ");
}

core::string ExtractPPtrClassName(const TypeTreeIterator& node)
{
    const char* type = node.Type().c_str();
    const size_t length = strlen(type);
    // "PPtr<Object>" has 12 characters: 5 are skipped and 12 - 6 = 6 are taken, which gives
    // "Object". More than 6 characters are needed for a name to remain, and a leading $ is left to
    // ExtractMonoPPtrClassName.
    if (length > 6 && strncmp(type, "PPtr<", 5) == 0 && type[5] != '$')
        return core::string(type + 5, length - 6);
    return core::string();
}

core::string ExtractMonoPPtrClassName(const TypeTreeIterator& node)
{
    const char* type = node.Type().c_str();
    const size_t length = strlen(type);
    // The same with the $ skipped as well: "PPtr<$Foo>" has 10 characters, so 3 are taken from
    // position 6, which gives "Foo". A type of another form gives an empty string.
    if (length > 7 && strncmp(type, "PPtr<$", 6) == 0)
        return core::string(type + 6, length - 7);
    return core::string();
}
