#pragma once
// The bookkeeping of a transferer that builds a text document: the stack of
// open meta groups, the stack of meta flags in effect and the node values are
// put into. JSONWrite derives from it.
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Utilities/dynamic_array.h"

template<class Derived, class Node>
class TextDOMTransferWriteBase : public TransferBase
{
public:
    enum { kReservedStackDepth = 64 };

    // The node is owned by the entry and kept apart from the stack, so that
    // the stack may grow while the node is current.
    struct MetaParent
    {
        Node* node;
        KorviStr name;
    };

    explicit TextDOMTransferWriteBase(int flags)
        : m_MetaParents(kMemTempAlloc), m_MetaFlags(kMemTempAlloc), m_CurrentNode(nullptr)
    {
        m_Flags = flags;
        m_MetaParents.reserve(kReservedStackDepth);
        m_MetaFlags.reserve(kReservedStackDepth);
        m_MetaFlags.push_back(0);
    }

    bool IsWriting() const { return true; }
    bool IsWritingPPtr() const { return true; }

    // Each entry holds the flags of its value and of the values around it.
    void PushMetaFlag(int flags) { m_MetaFlags.push_back(flags | m_MetaFlags.back()); }
    void AddMetaFlag(int flags) { m_MetaFlags.back() |= flags; }
    void PopMetaFlag() { m_MetaFlags.pop_back(); }
    int GetTopMetaFlags() const { return m_MetaFlags.back(); }

    Node* GetCurrentNode() const { return m_CurrentNode; }

protected:
    dynamic_array<MetaParent> m_MetaParents;
    dynamic_array<int32_t> m_MetaFlags;
    Node* m_CurrentNode;
};
