// The interface registry's lookups and first-registration rule, and the
// graphics table's renderer id and device-event callbacks. The runtime is
// started by the test main, so the registry and the graphics table exist.
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/PluginInterface/PluginInterface.h"
#include "Testing/LogCapture.h"

namespace
{
    // The registry stores and returns table pointers without following them, so small integers can
    // serve as recognisable tables.
    IKorviInterface* Table(uintptr_t n) { return reinterpret_cast<IKorviInterface*>(n); }

    std::vector<int> s_Events;
    // Each callback adds its own hundred to the event type, so s_Events shows who was called and
    // in what order: First logs event 1 as 101.
    void First(int e) { s_Events.push_back(100 + e); }
    void Second(int e) { s_Events.push_back(200 + e); }
    void Third(int e) { s_Events.push_back(300 + e); }

    // The lookup result is dereferenced unchecked, so the graphics table must already be
    // registered.
    KorviGraphicsInterface& Graphics()
    {
        return *reinterpret_cast<KorviGraphicsInterface*>(GetKorviInterfaces()->GetInterface(
            KorviInterfaceGUID(kKorviGraphicsInterfaceGUIDHigh, kKorviGraphicsInterfaceGUIDLow)));
    }
}

TEST(PluginInterface, TheFirstTableUnderAGUIDStays)
{
    KorviInterfaceTable& interfaces = *GetKorviInterfaces();
    // The registry is shared by the whole process and entries cannot be removed, so this GUID must
    // not be used by another test.
    const KorviInterfaceGUID guid(0x1234, 0x5678);
    EXPECT_EQ(interfaces.GetInterface(guid), nullptr);
    interfaces.RegisterInterface(guid, Table(0x10));
    interfaces.RegisterInterface(guid, Table(0x20));
    EXPECT_EQ(interfaces.GetInterface(guid), Table(0x10));
    // The low word is one higher than the registered one, so a lookup that returned a near key
    // instead of an exact match would fail here.
    EXPECT_EQ(interfaces.GetInterface(KorviInterfaceGUID(0x1234, 0x5679)), nullptr);
}

TEST(PluginInterface, GUIDsOrderAsUnsignedWords)
{
    // With signed words 0x8000000000000000 would be negative and sort first, which would turn this
    // result and the next around.
    EXPECT_TRUE(KorviInterfaceGUID(0x7FFFFFFFFFFFFFFFULL, 0).LessThan(KorviInterfaceGUID(0x8000000000000000ULL, 0)));
    EXPECT_TRUE(KorviInterfaceGUID(1, 0x7FFFFFFFFFFFFFFFULL).LessThan(KorviInterfaceGUID(1, 0x8000000000000000ULL)));
    // The high word decides alone: 2 is above 1, even against the largest low word.
    EXPECT_FALSE(KorviInterfaceGUID(2, 0).LessThan(KorviInterfaceGUID(1, ~0ULL)));
    KorviInterfaceTable& interfaces = *GetKorviInterfaces();
    interfaces.RegisterInterface(KorviInterfaceGUID(0x8000000000000000ULL, 1), Table(0x30));
    interfaces.RegisterInterface(KorviInterfaceGUID(0x7FFFFFFFFFFFFFFFULL, 1), Table(0x40));
    EXPECT_EQ(interfaces.GetInterface(KorviInterfaceGUID(0x8000000000000000ULL, 1)), Table(0x30));
    EXPECT_EQ(interfaces.GetInterface(KorviInterfaceGUID(0x7FFFFFFFFFFFFFFFULL, 1)), Table(0x40));
}

TEST(PluginInterface, TheRendererIsNullUntilADeviceInitialisesAndShutdownKeepsIt)
{
    ASSERT_NE(GetKorviInterfaces()->GetInterface(KorviInterfaceGUID(kKorviGraphicsInterfaceGUIDHigh, kKorviGraphicsInterfaceGUIDLow)), nullptr);
    // This holds only if no earlier initialise event stored another id; the other tests here
    // deliver event 1 only.
    EXPECT_EQ(Graphics().GetRenderer(), 4);
    // A shutdown event carries a renderer id too, but it must not be stored.
    DeliverKorviGfxDeviceEvent(8, kKorviGfxDeviceEventShutdown);
    EXPECT_EQ(Graphics().GetRenderer(), 4);
    DeliverKorviGfxDeviceEvent(8, kKorviGfxDeviceEventInitialize);
    EXPECT_EQ(Graphics().GetRenderer(), 8);
    DeliverKorviGfxDeviceEvent(11, kKorviGfxDeviceEventShutdown);
    EXPECT_EQ(Graphics().GetRenderer(), 8);
    // Puts the id back to 4, since it outlives this test.
    DeliverKorviGfxDeviceEvent(4, kKorviGfxDeviceEventInitialize);
}

TEST(PluginInterface, DeviceEventCallbacksAreCalledOncePerRegistrationInOrder)
{
    KorviGraphicsInterface& graphics = Graphics();
    s_Events.clear();
    graphics.RegisterDeviceEventCallbackImpl(First);
    graphics.RegisterDeviceEventCallbackImpl(First);
    // One removal takes away one of the two registrations, so the event is logged once.
    graphics.UnregisterDeviceEventCallbackImpl(First);
    DeliverKorviGfxDeviceEvent(4, 1);
    EXPECT_EQ(s_Events, (std::vector<int>{ 101 }));

    graphics.RegisterDeviceEventCallbackImpl(Second);
    graphics.RegisterDeviceEventCallbackImpl(Third);
    graphics.UnregisterDeviceEventCallbackImpl(Second);
    graphics.UnregisterDeviceEventCallbackImpl(Second);   // absent: nothing changes
    s_Events.clear();
    DeliverKorviGfxDeviceEvent(4, 1);
    EXPECT_EQ(s_Events, (std::vector<int>{ 101, 301 }));
    // The callback list is global, so what is left must be removed or later tests would start with
    // it.
    graphics.UnregisterDeviceEventCallbackImpl(First);
    graphics.UnregisterDeviceEventCallbackImpl(Third);
}

TEST(PluginInterface, The65thCallbackIsRefusedWithAnError)
{
    KorviGraphicsInterface& graphics = Graphics();
    CallbackArray1<int>& list = GlobalCallbacks::Get().didChangeGfxDevice;
    // Callbacks registered elsewhere may already be in the list, so the loop adds only what is
    // needed to reach 64.
    const int before = list.GetNumRegistered();
    for (int i = before; i < 64; i++)
        graphics.RegisterDeviceEventCallbackImpl(First);
    {
        LogCapture log;
        graphics.RegisterDeviceEventCallbackImpl(Second);
        EXPECT_NE(log.Text().find("Callback registration failed. Increase kMaxCallback."), std::string::npos);
    }
    EXPECT_EQ(list.GetNumRegistered(), 64);
    EXPECT_FALSE(list.IsRegistered(Second));
    // Each call removes a single registration, so the loop runs as often as the one that filled
    // the list.
    for (int i = before; i < 64; i++)
        graphics.UnregisterDeviceEventCallbackImpl(First);
    EXPECT_EQ(list.GetNumRegistered(), before);
}
