#pragma once
// The bookkeeping of a transferer that answers Transfer calls from a text
// document: the current node and the type name of the value it holds, the
// did-read flag of the last named value, the meta stack (version and meta
// flags of each open value) and the stack of parents of open meta groups.
// JSONRead derives from it.
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Utilities/dynamic_array.h"

struct AllowNameConversions;

struct MetaFlagAndVersion
{
    int32_t version;    // -1: not yet asked for
    int32_t metaFlags;  // this value's flags OR those of the values around it
};

template<class Derived, class Node>
class TextDOMTransferReadBase : public TransferBase
{
public:
    enum { kReservedStackDepth = 64 };

    TextDOMTransferReadBase()
        : m_MemLabel(kMemDefault), m_Version(0), m_CurrentTypeName(nullptr), m_DidReadLastProperty(false),
          m_CurrentNode(nullptr), m_MetaStack(kMemTempAlloc), m_ParentStack(kMemTempAlloc),
          m_AllowNameConversions(nullptr) {}

    bool IsReading() const { return true; }
    bool IsReadingPPtr() const { return true; }

    void Init(int flags, const MemLabelId& label)
    {
        m_Flags = flags;
        m_UserData = nullptr;
        m_CurrentTypeName = nullptr;
        m_Version = 0;
        m_DidReadLastProperty = false;
        m_AllowNameConversions = nullptr;
        m_MemLabel = label;
        InitArrays();
    }

    // The label under which containers that the reader resizes allocate.
    const MemLabelId& GetMemLabel() const { return m_MemLabel; }
    void SetMemLabel(const MemLabelId& label) { m_MemLabel = label; }

    // Recorded for the caller; the text carries its own "serializedVersion".
    void SetVersion(int version) { m_Version = version; }

    bool DidReadLastProperty() const { return m_DidReadLastProperty; }
    void ClearDidReadLastProperty() { m_DidReadLastProperty = false; }

    void PushMetaFlag(int flags)
    {
        MetaFlagAndVersion entry = {-1, flags | m_MetaStack.back().metaFlags};
        m_MetaStack.push_back(entry);
    }
    void AddMetaFlag(int flags) { m_MetaStack.back().metaFlags |= flags; }
    void PopMetaFlag() { m_MetaStack.pop_back(); }
    int GetTopMetaFlags() const { return m_MetaStack.back().metaFlags; }

    Node* GetCurrentNode() const { return m_CurrentNode; }
    void SetCurrentNode(Node* node) { m_CurrentNode = node; }
    const char* GetCurrentTypeName() const { return m_CurrentTypeName; }
    void SetCurrentTypeName(const char* name) { m_CurrentTypeName = name; }

    // The reader's own renames, tried before the global ones (not owned).
    void SetAllowNameConversions(AllowNameConversions* table) { m_AllowNameConversions = table; }

protected:
    void InitArrays()
    {
        m_MetaStack.clear();
        m_ParentStack.clear();
        m_MetaStack.reserve(kReservedStackDepth);
        m_ParentStack.reserve(kReservedStackDepth);
        MetaFlagAndVersion first = {-1, 0};
        m_MetaStack.push_back(first);
    }

    MemLabelId m_MemLabel;
    int m_Version;
    const char* m_CurrentTypeName;
    bool m_DidReadLastProperty;
    Node* m_CurrentNode;
    dynamic_array<MetaFlagAndVersion> m_MetaStack;
    dynamic_array<Node*> m_ParentStack;
    AllowNameConversions* m_AllowNameConversions;
};
