#pragma once
// The registry through which native plug-ins and the engine exchange
// interface tables, keyed by a 128-bit GUID, and the engine's own graphics
// table. The first table registered under a GUID stays; none is ever
// removed. Main thread only; the registry exists from runtime start-up
// (order -1) to runtime cleanup, the graphics table is registered at order 0.
#include <cstdint>

struct KorviInterfaceGUID
{
    uint64_t m_GUIDHigh;
    uint64_t m_GUIDLow;

    KorviInterfaceGUID(uint64_t high, uint64_t low) : m_GUIDHigh(high), m_GUIDLow(low) {}
    // Unsigned: high word, then low word.
    bool LessThan(const KorviInterfaceGUID& other) const
    {
        return m_GUIDHigh < other.m_GUIDHigh || (m_GUIDHigh == other.m_GUIDHigh && m_GUIDLow < other.m_GUIDLow);
    }
    bool operator<(const KorviInterfaceGUID& other) const { return LessThan(other); }
};

struct IKorviInterface;

struct KorviInterfaceTable
{
    IKorviInterface* (*GetInterface)(const KorviInterfaceGUID& guid);
    void (*RegisterInterface)(const KorviInterfaceGUID& guid, IKorviInterface* table);
};

// 0 the device was initialised, 1 it is shutting down.
enum KorviGfxDeviceEventType { kKorviGfxDeviceEventInitialize = 0, kKorviGfxDeviceEventShutdown = 1 };
typedef void (*KorviGfxDeviceEventCallback)(int eventType);

struct KorviGraphicsInterface
{
    int (*GetRenderer)();
    void (*RegisterDeviceEventCallbackImpl)(KorviGfxDeviceEventCallback callback);
    void (*UnregisterDeviceEventCallbackImpl)(KorviGfxDeviceEventCallback callback);
};

const uint64_t kKorviGraphicsInterfaceGUIDHigh = 0x7CBA0A9CA4DDB544ULL;
const uint64_t kKorviGraphicsInterfaceGUIDLow = 0x8C5AD4926EB17B11ULL;

KorviInterfaceTable* GetKorviInterfaces();

// The renderer id plug-ins are told (4 until a device reports itself).
int GetKorviGraphicsRenderer();
// Device-event delivery: event 0 stores the renderer id, then every
// registered callback is called in order.
void DeliverKorviGfxDeviceEvent(int renderer, int eventType);
