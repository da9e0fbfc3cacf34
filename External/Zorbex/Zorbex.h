#pragma once
// The TV platform's host library as the player calls it. The host process
// links the library; the player only calls these entry points: the platform
// version, the remote's event kinds, gesture status, device information and
// freeing the data blocks the host attaches to sensor events.
//
// Threads: every entry may be called from any thread. Null means "not
// available": ZX_GetInstance returning null makes the platform unusable.
#if defined(__GNUC__)
#define ZORBEX_API __attribute__((visibility("default")))
#else
#define ZORBEX_API
#endif

// Event kinds of the remote.
enum ZorbexEventKind
{
    kZXEventPointer = 3,
    kZXEventGesture = 6,
    kZXEventTouchPad = 7,
    kZXEventAccelerometer = 8,
    kZXEventGyroscope = 9
};

ZORBEX_API unsigned Get_Zorbex_Platform_Version();
// The version the application announces back to the host once at start.
ZORBEX_API void Set_USE_ZX_Pfm_VER(unsigned version);
// Frees one data block the host attached to a sensor event.
ZORBEX_API void ZX_FreeUserEvent(void* data);

namespace ZorbexEventManager
{
    class ZORBEX_API IZXEventManager
    {
    public:
        // The process-wide event manager; null when the platform cannot deliver events.
        static IZXEventManager* ZX_GetInstance();

        virtual bool IsEventSupported(int kind) = 0;
        virtual void EnableEvent(int kind) = 0;
        virtual void DisableEvent(int kind) = 0;
        // Slots of the host's own between the third and the last operation.
        virtual void ReservedSlot0() = 0;
        virtual void ReservedSlot1() = 0;
        // Called right after pointer events were enabled.
        virtual void ActivatePointer() = 0;

    protected:
        virtual ~IZXEventManager() {}
    };
}

namespace ZorbexGestureRecognition
{
    class ZORBEX_API IZXGestureRecognition
    {
    public:
        static IZXGestureRecognition* GetInstance();

        // Fills status; 1 means gesture recognition is not working.
        virtual void GetGestureStatus(int* status) = 0;
        virtual void ReleaseInstance() = 0;

    protected:
        virtual ~IZXGestureRecognition() {}
    };
}

namespace ZorbexOpenAPI
{
    class ZORBEX_API IZXOpenAPI
    {
    public:
        static IZXOpenAPI* GetInstance();

        // The strings stay owned by the library and valid until the next call.
        virtual const char* GetTimeOnTV() = 0;
        virtual const char* GetUid() = 0;
        virtual const char* GetDUid() = 0;
        virtual int GetServerType() = 0;

    protected:
        virtual ~IZXOpenAPI() {}
    };
}
