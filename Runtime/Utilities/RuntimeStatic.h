#pragma once
// A global singleton created under its memory label and destroyed by the
// cleanup registry, so that no engine singleton depends on the order of
// static construction or destruction.
#include <cstddef>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// When the instance is made.
enum RuntimeStaticCreation
{
    kRuntimeStaticCreateNow = 0,        // in the holder's constructor
    kRuntimeStaticCreateAtStartup = 1,  // by the start-up registry
    kRuntimeStaticCreateOnFirstUse = 2  // by the first EnsureInitialized
};

template<typename T>
class RuntimeStatic
{
public:
    enum { kMaxNameLength = 31 };

    explicit RuntimeStatic(const MemLabelId& label, size_t alignment = 16, const char* areaName = nullptr, const char* objectName = nullptr,
                           int scheme = kRuntimeStaticCreateAtStartup, int order = 0)
        : m_Instance(nullptr), m_Label(label), m_Alignment(alignment)
    {
        Setup(areaName, objectName, scheme, order);
    }
    RuntimeStatic(const RuntimeStatic&) = delete;
    RuntimeStatic& operator=(const RuntimeStatic&) = delete;

    void Setup(const char* areaName, const char* objectName, int scheme, int order)
    {
        CopyName(m_AreaName, areaName);
        CopyName(m_ObjectName, objectName);
        RegisterRuntimeInitializeAndCleanup::CallbackFunction* init = nullptr;
        if (scheme == kRuntimeStaticCreateNow)
            Initialize();
        else if (scheme == kRuntimeStaticCreateAtStartup)
            init = StaticInitialize;
        RegisterRuntimeInitializeAndCleanup::Register(init, StaticDestroy, order, this);
    }

    void Initialize()
    {
        // With an area name the instance becomes an allocation root of its
        // own, so the memory profiler can attribute what it holds.
        if (m_AreaName[0] != '\0')
        {
            m_Instance = new (m_Label, m_Alignment, m_AreaName, m_ObjectName, __FILE__, __LINE__) T();
            pop_allocation_root();
        }
        else
            m_Instance = new (m_Label, m_Alignment, __FILE__, __LINE__) T();
    }

    T* EnsureInitialized()
    {
        if (m_Instance == nullptr)
            Initialize();
        return m_Instance;
    }

    bool IsInitialized() const { return m_Instance != nullptr; }
    T* operator->() { return EnsureInitialized(); }
    T& operator*() { return *EnsureInitialized(); }

    const char* GetAreaName() const { return m_AreaName; }
    const char* GetObjectName() const { return m_ObjectName; }

    static void StaticInitialize(void* self)
    {
        RuntimeStatic* holder = static_cast<RuntimeStatic*>(self);
        if (holder->m_Instance == nullptr)
            holder->Initialize();
    }

    static void StaticDestroy(void* self)
    {
        RuntimeStatic* holder = static_cast<RuntimeStatic*>(self);
        if (holder->m_Instance == nullptr)
            return;
        holder->m_Instance->~T();
        free_alloc_internal(holder->m_Instance, holder->m_Label);
        holder->m_Instance = nullptr;
    }

private:
    static void CopyName(char (&destination)[kMaxNameLength + 1], const char* name)
    {
        if (name == nullptr)
            name = "";
        size_t length = strnlen(name, kMaxNameLength);
        memcpy(destination, name, length);
        destination[length] = '\0';
    }

    T* m_Instance;
    MemLabelId m_Label;
    size_t m_Alignment;
    char m_AreaName[kMaxNameLength + 1];
    char m_ObjectName[kMaxNameLength + 1];
};
