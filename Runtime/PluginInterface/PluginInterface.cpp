/*
 * Lets plug-ins register and look up interface tables by GUID, and tells them about graphics
 * device events. The start-up callback of order -1 creates the map and fills the function table;
 * the one of order 0 registers the graphics interface through that same table, so it has to run
 * second. A device event updates the stored renderer id where needed and then goes to the
 * callbacks registered through the graphics interface.
 */
#include "Runtime/PluginInterface/PluginInterface.h"
#include <map>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    typedef std::map<KorviInterfaceGUID, IKorviInterface*, std::less<KorviInterfaceGUID>,
        stl_allocator<std::pair<const KorviInterfaceGUID, IKorviInterface*>, kMemPermanentId, 16> > InterfaceMap;

    InterfaceMap* s_Interfaces = nullptr;
    KorviInterfaceTable s_InterfaceTable;
    KorviGraphicsInterface s_GraphicsInterface;
    int s_KorviGraphicsRenderer = kGfxRendererNull;

    IKorviInterface* GetInterface(const KorviInterfaceGUID& guid)
    {
        if (s_Interfaces == nullptr)
            return nullptr;
        // lower_bound finds the first key not below guid, and the second test leaves only
        // equality. With keys 5 and 9, a search for 7 lands on 9, and as 7 is less than 9 the
        // result is null.
        InterfaceMap::const_iterator it = s_Interfaces->lower_bound(guid);
        return it != s_Interfaces->end() && !guid.LessThan(it->first) ? it->second : nullptr;
    }

    void RegisterInterface(const KorviInterfaceGUID& guid, IKorviInterface* table)
    {
        if (s_Interfaces != nullptr)
            s_Interfaces->insert(std::make_pair(guid, table));   // the first registration stays
    }

    int GetRenderer() { return s_KorviGraphicsRenderer; }

    void RegisterDeviceEventCallback(KorviGfxDeviceEventCallback callback)
    {
        GlobalCallbacks::Get().didChangeGfxDevice.Register(callback);
    }

    void UnregisterDeviceEventCallback(KorviGfxDeviceEventCallback callback)
    {
        GlobalCallbacks::Get().didChangeGfxDevice.Unregister(callback);
    }

    void InitializeInterfaceRegistry(void*)
    {
        // Until this has run, the function pointers in s_InterfaceTable are null, although
        // GetKorviInterfaces already returns its address.
        s_Interfaces = KORVI_NEW(InterfaceMap, kMemPermanent)();
        s_InterfaceTable.GetInterface = GetInterface;
        s_InterfaceTable.RegisterInterface = RegisterInterface;
    }

    void CleanupInterfaceRegistry(void*)
    {
        // The map holds plain pointers, so the registered tables themselves are not freed here.
        KORVI_DELETE(s_Interfaces, kMemPermanent);
    }

    void InitializeGraphicsInterface(void*)
    {
        s_GraphicsInterface.GetRenderer = GetRenderer;
        s_GraphicsInterface.RegisterDeviceEventCallbackImpl = RegisterDeviceEventCallback;
        s_GraphicsInterface.UnregisterDeviceEventCallbackImpl = UnregisterDeviceEventCallback;
        // The registry keeps this address, so the struct must outlive it; callers cast the result
        // back to KorviGraphicsInterface.
        GetKorviInterfaces()->RegisterInterface(KorviInterfaceGUID(kKorviGraphicsInterfaceGUIDHigh, kKorviGraphicsInterfaceGUIDLow),
            reinterpret_cast<IKorviInterface*>(&s_GraphicsInterface));
    }

    RegisterRuntimeInitializeAndCleanup s_RegistryInit(InitializeInterfaceRegistry, CleanupInterfaceRegistry, -1);
    RegisterRuntimeInitializeAndCleanup s_GraphicsInit(InitializeGraphicsInterface, nullptr, 0);
}

KorviInterfaceTable* GetKorviInterfaces()
{
    return &s_InterfaceTable;
}

int GetKorviGraphicsRenderer()
{
    return s_KorviGraphicsRenderer;
}

void DeliverKorviGfxDeviceEvent(int renderer, int eventType)
{
    // The id is stored before the callbacks run, so a callback that asks GetRenderer gets the new
    // one. Other events leave the id as it was.
    if (eventType == kKorviGfxDeviceEventInitialize)
        s_KorviGraphicsRenderer = renderer;
    GlobalCallbacks::Get().didChangeGfxDevice.Invoke(eventType);
}
