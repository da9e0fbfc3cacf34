/*
 * Works by recursion over live data: Transfer hands a field to its traits, which come back through
 * Transfer or the array and map methods until a reference calls RemapInstanceID. Types that cannot
 * hold references are cut off early, so large plain data costs little. A functor must be set
 * before the walk meets a reference, since the constructor leaves the pointer null.
 */
#pragma once
// Runs a Transfer function only to visit the object references: each
// reference's instance ID goes to a GenerateIDFunctor, whose answer is
// written back when write-back is on. Meta flags pushed around groups of
// references (such as kMetaStrongReference) reach the functor.
#include <cstdint>
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

class GenerateIDFunctor
{
public:
    virtual int GenerateInstanceID(int oldInstanceID, int metaFlags) = 0;
protected:
    // Protected and not virtual, so a functor cannot be deleted through this base; its owner
    // destroys it as its own type.
    ~GenerateIDFunctor() {}
};

class RemapPPtrTransfer : public TransferBase
{
public:
    RemapPPtrTransfer(int flags, bool writeBack);

    void SetGenerateIDFunctor(GenerateIDFunctor* functor) { m_GenerateIDFunctor = functor; }
    GenerateIDFunctor* GetGenerateIDFunctor() const { return m_GenerateIDFunctor; }

    bool IsRemapPPtrTransfer() const { return true; }
    bool IsReadingPPtr() const { return m_ReadPPtrs; }
    bool IsWritingPPtr() const { return true; }
    bool IsWritingBack() const { return m_ReadPPtrs; }
    // The reference hook of PPtr and ImmediatePtr.
    int RemapInstanceID(int instanceID) { return GetNewInstanceIDforOldInstanceID(instanceID); }
    int GetNewInstanceIDforOldInstanceID(int instanceID) { return m_GenerateIDFunctor->GenerateInstanceID(instanceID, m_CachedMetaMaskStackTop); }

    void PushMetaFlag(int flags);
    void PopMetaFlag();
    void AddMetaFlag(int flags);

    // Fields that cannot hold references are not visited.
    template<class T>
    void Transfer(T& data, const char*, int metaFlags = 0)
    {
        if constexpr (SerializeTraits<T>::kIsBasicType)
            (void)data;
        else
        {
            if (!SerializeTraits<T>::MightContainPPtr())
                return;
            // Zero adds nothing to the inherited mask, so the stack is left alone. The test after
            // the visit must match this one, or flags would leak into later fields.
            if (metaFlags != 0)
                PushMetaFlag(metaFlags);
            SerializeTraits<T>::Transfer(data, *this);
            if (metaFlags != 0)
                PopMetaFlag();
        }
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, int metaFlags = 0) { Transfer(data, name, metaFlags); }
    template<class T>
    void TransferBasicData(T&) {}

    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0)
    {
        typedef typename SerializeTraits<T>::value_type Element;
        // One test on the element type spares a loop over the whole array.
        if (!SerializeTraits<Element>::MightContainPPtr())
            return;
        for (auto i = data.begin(); i != data.end(); ++i)
            Transfer(const_cast<Element&>(*i), "data", metaFlags);
    }
    template<class T>
    void TransferSTLStyleMap(T& data, int metaFlags = 0)
    {
        for (auto i = data.begin(); i != data.end(); ++i)
        {
            typedef typename SerializeTraits<T>::key_type Key;
            Transfer(const_cast<Key&>(i->first), "first", metaFlags);
            Transfer(i->second, "second", metaFlags);
        }
    }

    void TransferTypeless(uint32_t*, const char*, int = 0) {}
    void TransferTypelessData(uint32_t, void*, int = 0) {}
    void TransferResourceImage(ActiveResourceImage, const char*, StreamingInfo&, void*, uint32_t, int = 0) {}

private:
    // Not owned: it is not deleted here and must outlive the walk.
    GenerateIDFunctor* m_GenerateIDFunctor;
    dynamic_array<int> m_MetaMaskStack;
    // Equals the top of m_MetaMaskStack; any new code that changes the stack must refresh it too.
    int m_CachedMetaMaskStackTop;
    bool m_ReadPPtrs;
};
