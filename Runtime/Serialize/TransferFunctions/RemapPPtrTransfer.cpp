/*
 * Holds the stack of meta masks behind the functor call: each change refreshes the cached top, so
 * nested groups inherit outer flags.
 */
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"

RemapPPtrTransfer::RemapPPtrTransfer(int flags, bool writeBack)
    : m_GenerateIDFunctor(nullptr), m_MetaMaskStack(kMemTempAlloc), m_CachedMetaMaskStackTop(0), m_ReadPPtrs(writeBack)
{
    m_Flags = flags;
    m_MetaMaskStack.reserve(4);
    m_MetaMaskStack.push_back(0);
}

void RemapPPtrTransfer::PushMetaFlag(int flags)
{
    m_MetaMaskStack.push_back(flags | m_MetaMaskStack.back());
    m_CachedMetaMaskStackTop = m_MetaMaskStack.back();
}

void RemapPPtrTransfer::PopMetaFlag()
{
    // The bottom entry, pushed by the constructor, stays, so back() is valid even after an
    // unmatched pop.
    if (m_MetaMaskStack.size() > 1)
        m_MetaMaskStack.pop_back();
    m_CachedMetaMaskStackTop = m_MetaMaskStack.back();
}

void RemapPPtrTransfer::AddMetaFlag(int flags)
{
    m_MetaMaskStack.back() |= flags;
    m_CachedMetaMaskStackTop = m_MetaMaskStack.back();
}
