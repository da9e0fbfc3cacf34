/*
 * Builds a type tree that describes an object's layout, without reading or writing the field
 * values. Each field opens a node, may nest further fields inside it, and closes it again, so
 * begin and end calls must pair up. The innermost open node is shared state: new children,
 * versions and flags go to it. Sizes and alignment marks travel upwards as nodes close.
 */
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"

ProxyTransfer::ProxyTransfer(TypeTree& tree, int flags, void* object, size_t objectSize)
    : m_TypeTree(tree), m_ObjectStart(static_cast<const char*>(object)), m_ObjectSize(objectSize),
      m_ScriptingObjectStart(nullptr), m_ScriptingObjectSize(0), m_Index(0)
{
    m_Flags = flags;
}

void ProxyTransfer::SetScriptingObject(void* object, size_t size)
{
    // Set this before the script fields are transferred, because offsets are worked out as each
    // node opens.
    m_ScriptingObjectStart = static_cast<const char*>(object);
    m_ScriptingObjectSize = size;
}

void ProxyTransfer::BeginTransfer(const char* name, const char* typeName, char* data, int metaFlags)
{
    TypeTreeIterator node;
    if (m_ActiveFather.IsNull())
    {
        node = m_TypeTree.Root();
        m_TypeTree.GetMutableNode(node).m_MetaFlag = static_cast<uint32_t>(metaFlags);
    }
    else
    {
        const uint32_t inherited = m_TypeTree.GetMutableNode(m_ActiveFather).m_MetaFlag;
        node = m_TypeTree.AddChild(m_ActiveFather);
        // Children inherit the parent's flags except kMetaChildAligns, which an earlier sibling
        // may have raised on the parent and which says nothing about this child.
        m_TypeTree.GetMutableNode(node).m_MetaFlag = (static_cast<uint32_t>(metaFlags) | inherited) & ~uint32_t(kMetaChildAligns);
    }
    m_TypeTree.AssignTypeString(node, typeName);
    m_TypeTree.AssignNameString(node, name);
    TypeTreeNode& n = m_TypeTree.GetMutableNode(node);
    n.m_ByteSize = 0;
    // Debug fields then get -1 and use up no index, so the numbering of the other nodes stays the
    // same with or without them.
    if ((m_Flags & kTransferNoIndexForDebugFields) && (n.m_MetaFlag & kMetaDebugField))
        n.m_Index = -1;
    else
        n.m_Index = m_Index++;
    if (m_ObjectStart != nullptr && data != nullptr)
    {
        if (data >= m_ObjectStart && data < m_ObjectStart + m_ObjectSize)
            m_TypeTree.AssignByteOffset(node, static_cast<int32_t>(data - m_ObjectStart));
        else if (m_ScriptingObjectStart != nullptr && data >= m_ScriptingObjectStart &&
                 data < m_ScriptingObjectStart + m_ScriptingObjectSize)
            m_TypeTree.AssignByteOffset(node, static_cast<int32_t>(static_cast<uint32_t>(data - m_ScriptingObjectStart) | 0x80000000u));
    }
    m_ActiveFather = node;
}

void ProxyTransfer::EndTransfer()
{
    TypeTreeIterator child = m_ActiveFather;
    m_ActiveFather = child.Father();
    if (m_ActiveFather.IsNull())
        return;  // the root is closed
    const TypeTreeNode& c = *child.GetNode();
    const int32_t childSize = c.m_ByteSize;
    const bool childAligns = (c.m_MetaFlag & kMetaChildAligns) != 0;
    TypeTreeNode& parent = m_TypeTree.GetMutableNode(m_ActiveFather);
    // -1 means variable size and sticks: children of 4 and 8 bytes give 12, but one child of -1
    // makes this node and its ancestors -1.
    parent.m_ByteSize = (parent.m_ByteSize == -1 || childSize == -1) ? -1 : parent.m_ByteSize + childSize;
    if (childAligns)
        parent.m_MetaFlag |= kMetaChildAligns;
}

void ProxyTransfer::BeginArrayTransfer(const char* name, const char* typeName, int32_t& size, int metaFlags)
{
    BeginTransfer(name, typeName, nullptr, metaFlags);
    m_TypeTree.GetMutableNode(m_ActiveFather).m_IsArray = 1;
    BeginTransfer("size", "int", reinterpret_cast<char*>(&size), 0);
    m_TypeTree.GetMutableNode(m_ActiveFather).m_ByteSize = 4;
    EndTransfer();
}

void ProxyTransfer::EndArrayTransfer()
{
    // Replaces the sum of the size field and one sample element, since the real length depends on
    // the element count.
    m_TypeTree.GetMutableNode(m_ActiveFather).m_ByteSize = -1;
    EndTransfer();
}

void ProxyTransfer::SetVersion(int version)
{
    m_TypeTree.GetMutableNode(m_ActiveFather).m_Version = static_cast<int16_t>(version);
}

void ProxyTransfer::Align()
{
    TypeTreeIterator last = m_ActiveFather.Children();
    if (last.IsNull())
        return;
    // Alignment belongs to the child added last, so call this after that child is closed and while
    // its parent is still open.
    last = last.Last();
    m_TypeTree.GetMutableNode(last).m_MetaFlag |= kMetaAlignAfter;
    m_TypeTree.GetMutableNode(m_ActiveFather).m_MetaFlag |= kMetaChildAligns;
}

void ProxyTransfer::AddMetaFlag(int flags)
{
    m_TypeTree.GetMutableNode(m_ActiveFather).m_MetaFlag |= static_cast<uint32_t>(flags);
}

void ProxyTransfer::TransferTypeless(uint32_t* byteCount, const char* name, int metaFlags)
{
    int32_t size = 0;
    uint8_t element = 0;
    BeginArrayTransfer(name, "TypelessData", size, metaFlags);
    (void)byteCount;
    // One dummy byte is enough to describe the element type.
    Transfer(element, "data", metaFlags);
    EndArrayTransfer();
    Align();
}

void ProxyTransfer::TransferResourceImage(ActiveResourceImage, const char* name, StreamingInfo& info, void*, uint32_t, int metaFlags)
{
    Transfer(info, name, metaFlags);
}
