#pragma once
// Everything a serializable engine class needs: the transferers and the
// redirects through which Object's virtual transfer kinds reach the class's
// Transfer. In the class body:
//     DECLARE_OBJECT_SERIALIZE()
// and in its .cpp, after the Transfer template:
//     IMPLEMENT_OBJECT_SERIALIZE(MyClass)
// The streamed reads make the object the current allocation root; the
// describing redirect opens the root field "Base" typed with the class name.
// The safe read opens the stored root itself (whatever its stored type)
// before the class's Transfer asks for fields. The byte-swapping write stays
// Object's empty one.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"

// While an object is read it is the thread's current allocation root; a
// memory-root object's root is found in the allocator it names (without it,
// every allocator would be asked for the pointer, once per object read).
#define DECLARE_OBJECT_SERIALIZE() \
    public: \
    template<class TransferFunction> void Transfer(TransferFunction& transfer); \
    void VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) override; \
    void VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) override; \
    void VirtualRedirectTransfer(RemapPPtrTransfer& transfer) override; \
    void VirtualRedirectTransfer(ProxyTransfer& transfer) override; \
    void VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) override; \
    void VirtualRedirectTransfer(SafeBinaryRead& transfer) override;

#define IMPLEMENT_OBJECT_SERIALIZE(TYPE) \
    void TYPE::VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) { Transfer(transfer); } \
    void TYPE::VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) { AutoScopeRoot root(this, GetRootAllocator()); Transfer(transfer); } \
    void TYPE::VirtualRedirectTransfer(RemapPPtrTransfer& transfer) { Transfer(transfer); } \
    void TYPE::VirtualRedirectTransfer(ProxyTransfer& transfer) \
    { \
        transfer.BeginTransfer("Base", TYPE::GetClassStringStatic(), nullptr, kNoTransferFlags); \
        Transfer(transfer); \
        transfer.EndTransfer(); \
    } \
    void TYPE::VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) { AutoScopeRoot root(this, GetRootAllocator()); Transfer(transfer); } \
    void TYPE::VirtualRedirectTransfer(SafeBinaryRead& transfer) \
    { \
        AutoScopeRoot root(this, GetRootAllocator()); \
        transfer.BeginTransfer("Base", TYPE::GetClassStringStatic(), nullptr, true); \
        Transfer(transfer); \
        transfer.EndTransfer(); \
    }
