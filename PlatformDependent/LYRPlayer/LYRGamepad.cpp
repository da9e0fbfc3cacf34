/*
 * Loads a gamepad library at run time and turns what its pads report into joystick keys and axes
 * of the InputManager. Each pad index has a GamepadThread: its reader maps and scales the events
 * into button and axis arrays, marks what changed in two bit masks, and Deliver later passes the
 * marked entries on. The mutex of each GamepadThread guards those arrays and masks. Update drives
 * both steps, rescanning first when asked to. The library has to be created before its manager is
 * fetched, and at the end the callback and the readers go before Gamepad_Destroy.
 */
#include "PlatformDependent/LYRPlayer/LYRGamepad.h"
#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const char kGamepadLibraryFileName[] = "libPimClientGamepad.so";

    // Device event code -> engine axis and button.
    const int kGamepadAxisMap[LYRGamepad::kAxisCount] = {
        0, 1, 2, 5, 4, 3, 16, 17, 8, 9, 10, 11, 12, 13, 14, 15, 6, 7, 18, 19, 0, 0, 0, 0, 0, 0, 0, 0};
    // Indexed by the device's button code, giving the engine's button: code 6 becomes button 10
    // and code 12 becomes button 6. HandleEvent checks the code's range before it looks here.
    const int kGamepadButtonMap[LYRGamepad::kButtonCount] = {
        0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 8, 9, 6, 7, 14, 15, 16, 17, 18, 19};

    // When the library reports no event without waiting for one, the reader
    // waits this long, doubling up to the limit, before it asks again.
    const double kGamepadIdleWaitFirst = 0.001;
    const double kGamepadIdleWaitLimit = 0.016;

    // The library handle and the path it is opened from, process-wide.
    std::mutex s_GamepadLibraryMutex;
    // Atomic because GamepadLibrarySymbol reads it without the mutex. It is set only after the
    // library's own create function has succeeded, so a non-null handle means an initialised
    // library.
    std::atomic<void*> s_GamepadLibrary(nullptr);
    std::string s_GamepadLibraryPath;

    std::string GamepadLibraryDefaultPath()
    {
        // The folder of the module this code lives in: the player library
        // on the TV, the test program in tests.
        Dl_info info;
        // dladdr finds the module that contains the given address, so any function defined in this
        // module would serve.
        if (dladdr(reinterpret_cast<void*>(&GetGamepadLibraryPath), &info) == 0 || info.dli_fname == nullptr)
            return std::string();
        // The loader may report a relative name or a symbolic link; realpath gives the absolute
        // path that Gamepad_Create insists on.
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved) == nullptr)
            return std::string();
        std::string folder(resolved);
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        // The slash is kept: /opt/app/libplayer.so gives /opt/app/ followed by the library's file
        // name.
        return folder.substr(0, slash + 1) + kGamepadLibraryFileName;
    }

    void* GamepadLibrarySymbol(const char* name)
    {
        // Pairs with the release store in Gamepad_Create. Without an open library the answer is
        // null and nothing is logged, which makes Gamepad_Destroy and Gamepad_GetManager harmless
        // after a failed create.
        void* library = s_GamepadLibrary.load(std::memory_order_acquire);
        if (library == nullptr)
            return nullptr;
        void* symbol = dlsym(library, name);
        if (symbol == nullptr)
            printf_console("\n\nERROR: dlsym('%s') Failed.\n\n", name);
        return symbol;
    }
}

// Null or an empty path brings back the default, worked out at the next GetGamepadLibraryPath. A
// library that is already open stays in use, since the path is read for opening only.
void SetGamepadLibraryPath(const char* absolutePath)
{
    std::lock_guard<std::mutex> lock(s_GamepadLibraryMutex);
    s_GamepadLibraryPath = absolutePath != nullptr ? absolutePath : "";
}

std::string GetGamepadLibraryPath()
{
    std::lock_guard<std::mutex> lock(s_GamepadLibraryMutex);
    if (s_GamepadLibraryPath.empty())
        s_GamepadLibraryPath = GamepadLibraryDefaultPath();
    return s_GamepadLibraryPath;
}

bool Gamepad_Create()
{
    // Fetched before the lock is taken: GetGamepadLibraryPath locks the same mutex, which is not
    // recursive, so calling it below would deadlock.
    const std::string path = GetGamepadLibraryPath();
    std::lock_guard<std::mutex> lock(s_GamepadLibraryMutex);
    // A handle left from an earlier create is reused, as Gamepad_Destroy does not close the
    // library; only the create function is then called again.
    void* library = s_GamepadLibrary.load(std::memory_order_acquire);
    if (library == nullptr)
    {
        // Only an absolute path: a bare name would be looked up along the
        // library search path, where any file of that name could answer.
        if (path.empty() || path[0] != '/')
        {
            printf_console("\n\nERROR: Open %s Failed due to the reason : %s \n\n", path.empty() ? kGamepadLibraryFileName : path.c_str(),
                           "not an absolute path");
            return false;
        }
        library = dlopen(path.c_str(), RTLD_LAZY);
        if (library == nullptr)
        {
            // dlerror may return null, which must not reach a %s.
            const char* reason = dlerror();
            printf_console("\n\nERROR: Open %s Failed due to the reason : %s \n\n", path.c_str(), reason != nullptr ? reason : "");
            return false;
        }
    }
    const char* const kCreateName = "Gamepad_Create";
    GamepadCreateFunction create = reinterpret_cast<GamepadCreateFunction>(dlsym(library, kCreateName));
    bool created = false;
    if (create == nullptr)
        printf_console("\n\nERROR: dlsym('%s') Failed.\n\n", kCreateName);
    else if (!(created = create()))
        printf_console("\n\nERROR: %s().\n\n", kCreateName);
    if (!created)
    {
        // A library that could not be initialised is not kept, so the next call opens it afresh.
        dlclose(library);
        s_GamepadLibrary.store(nullptr, std::memory_order_release);
        return false;
    }
    s_GamepadLibrary.store(library, std::memory_order_release);
    return true;
}

void Gamepad_Destroy()
{
    if (GamepadDestroyFunction destroy = reinterpret_cast<GamepadDestroyFunction>(GamepadLibrarySymbol("Gamepad_Destroy")))
        destroy();
}

PimGamepad::IGamepadManager* Gamepad_GetManager()
{
    GamepadGetManagerFunction getManager = reinterpret_cast<GamepadGetManagerFunction>(GamepadLibrarySymbol("Gamepad_GetManager"));
    return getManager != nullptr ? getManager() : nullptr;
}

// The library calls this from its own threads when pads come and go.
class LYRGamepad::Callback : public PimGamepad::IGamepadCallback
{
public:
    explicit Callback(LYRGamepad& owner) : m_Owner(owner) {}
    void OnDevicesChanged() override { m_Owner.Scan(); }

private:
    LYRGamepad& m_Owner;
};

// When the library fails to load, the manager stays null here and in every GamepadThread. Scan
// then finds no pads and the object still works, only without joysticks. The rescan flag starts
// out true, so the first Update looks for pads.
LYRGamepad::LYRGamepad() : m_Manager(nullptr), m_Callback(nullptr), m_RescanRequested(true)
{
    if (!Gamepad_Create())
    {
        printf_console("Error initializing gamepad.\n");
        return;
    }
    m_Manager = Gamepad_GetManager();
    for (int i = 0; i < kMaxGamepads; i++)
        m_Threads[i].Init(m_Manager, i);
    if (m_Manager != nullptr)
    {
        m_Callback = KORVI_NEW(Callback, kMemInput)(*this);
        m_Manager->RegisterCallback(m_Callback);
    }
}

LYRGamepad::~LYRGamepad()
{
    // The order matters: the callback refers to this object, so it is unregistered before it is
    // deleted, and the devices are released through the manager before the library is shut down.
    // The GamepadThread destructors run after this body and call Reset again, which by then finds
    // no device and returns.
    if (m_Callback != nullptr)
    {
        m_Manager->UnregisterCallback(m_Callback);
        KORVI_DELETE(m_Callback, kMemInput);
    }
    ResetAll();
    Gamepad_Destroy();
}

void LYRGamepad::Update(int firstJoystick)
{
    // The flag is cleared before the scan, not after it, so a request that arrives while scanning
    // is kept for the next Update.
    if (m_RescanRequested.exchange(false, std::memory_order_acq_rel))
    {
        for (GamepadThread& thread : m_Threads)
            thread.Scan();
    }
    for (GamepadThread& thread : m_Threads)
        thread.Deliver(firstJoystick);
}

void LYRGamepad::ResetAll()
{
    for (GamepadThread& thread : m_Threads)
        thread.Reset();
}

// Appends to the list without clearing it. Inactive pads leave no gap: with only pads 0 and 2
// active, two names are added.
void LYRGamepad::GetJoystickNames(std::vector<std::string>& names) const
{
    for (const GamepadThread& thread : m_Threads)
        if (thread.IsActive())
            names.push_back(thread.GetName());
}

LYRGamepad::GamepadThread::GamepadThread()
    : m_Device(nullptr), m_Manager(nullptr), m_DeviceIndex(0), m_ChangedButtons(0), m_ChangedAxes(0), m_Running(false), m_Disconnected(false)
{
    memset(m_Buttons, 0, sizeof(m_Buttons));
    for (int a = 0; a < kAxisCount; a++)
    {
        m_Axes[a] = 0.0f;
        m_Scale[a] = 1.0f;
        m_Offset[a] = 0.0f;
    }
    m_Mutex = KORVI_NEW(Mutex, kMemInput)();
    m_Thread.SetName("GamepadReader");
}

LYRGamepad::GamepadThread::~GamepadThread()
{
    // Stops the reader first, since it locks the mutex that is deleted next.
    Reset();
    KORVI_DELETE(m_Mutex, kMemInput);
}

void LYRGamepad::GamepadThread::Init(PimGamepad::IGamepadManager* manager, int deviceIndex)
{
    m_Manager = manager;
    m_DeviceIndex = deviceIndex;
}

// Works out the factor that brings a raw axis value to about -1..1. For -32768..32767 the span is
// 65535, so the scale is 2 / 65535 and the offset 0, and 16384 becomes about 0.5. The sums are in
// long long because the absolute value of INT_MIN does not fit an int. A span of zero returns
// false and leaves both outputs as they were, which also avoids the division.
bool LYRGamepad::GamepadThread::Calibrate(int minimum, int maximum, float& scale, float& offset)
{
    const long long lo = llabs(static_cast<long long>(minimum));
    const long long hi = llabs(static_cast<long long>(maximum));
    const long long span = lo + hi;
    if (span == 0)
        return false;
    scale = static_cast<float>(2.0 / static_cast<double>(span));
    offset = static_cast<float>((hi - lo) / span);
    return true;
}

void LYRGamepad::GamepadThread::Scan()
{
    // The reader takes the mutex for every event, so it is stopped before the
    // mutex is taken here.
    Reset();
    Mutex::AutoLock lock(*m_Mutex);
    if (m_Manager == nullptr)
        return;
    PimGamepad::GamepadInfo info;
    memset(&info, 0, sizeof(info));
    // A non-zero result means there is no pad to open at this index, and the slot stays empty
    // until the next scan.
    if (m_Manager->GetDeviceInfo(m_DeviceIndex, &info) != 0)
        return;
    // Ends the name inside its array even if the library filled it completely, as m_Name is read
    // from it up to the terminator.
    info.name[sizeof(info.name) - 1] = '\0';
    m_Device = m_Manager->OpenDevice(&info);
    if (m_Device == nullptr)
        return;
    m_Name = info.name;
    // A pad found at this index may be another pad than before: it starts
    // from the neutral calibration.
    for (int a = 0; a < kAxisCount; a++)
    {
        m_Scale[a] = 1.0f;
        m_Offset[a] = 0.0f;
    }
    for (int code = 0; code < kAxisCount; code++)
    {
        int minimum = 0, maximum = 0;
        if (m_Device->GetAxisRange(code, &minimum, &maximum) != 0)
            continue;
        // Calibration is stored under the engine's axis, because HandleEvent looks it up after
        // mapping: the range of code 3 goes to axis 5. An axis whose range cannot be read keeps
        // scale 1 and offset 0.
        const int axis = kGamepadAxisMap[code];
        Calibrate(minimum, maximum, m_Scale[axis], m_Offset[axis]);
    }
    m_Disconnected.store(false, std::memory_order_release);
    // Set before the thread starts: ThreadUpdate tests it first and would return at once if it
    // were still false.
    m_Running.store(true, std::memory_order_release);
    if (m_Thread.Run(&ReaderEntry, this) != 0)
    {
        printf_console("Gamepad %d: the reader thread could not start.\n", m_DeviceIndex);
        m_Running.store(false, std::memory_order_release);
        // Undoes the opening. With m_Device null again, Reset does not wait for a thread that
        // never ran.
        m_Manager->ReleaseDevice(m_Device->GetIdentifier());
        m_Device = nullptr;
    }
}

void LYRGamepad::GamepadThread::Reset()
{
    if (m_Device == nullptr)
        return;
    // Not under the mutex: the reader may be waiting for it.
    m_Running.store(false, std::memory_order_release);
    // The reader sees the cleared flag only between reads, so this can last as long as one
    // ReadEvent or one idle pause. The device is released afterwards because the reader uses it
    // without the mutex. A pad marked disconnected also comes through here, as it keeps its device
    // until then.
    m_Thread.WaitForExit(true);
    m_Manager->ReleaseDevice(m_Device->GetIdentifier());
    m_Device = nullptr;
    Mutex::AutoLock lock(*m_Mutex);
    ReleaseAllLocked();
}

void LYRGamepad::GamepadThread::Deliver(int firstJoystick)
{
    InputManager* input = GetInputManagerPtr();
    Mutex::AutoLock lock(*m_Mutex);
    // Only the latest state is kept between two calls: a button pressed and released in that time
    // is delivered once, as released.
    if (m_ChangedButtons == 0 && m_ChangedAxes == 0)
        return;
    const int joystick = firstJoystick + m_DeviceIndex;
    if (input != nullptr)
    {
        for (int b = 0; b < kButtonCount; b++)
        {
            if ((m_ChangedButtons & (1u << b)) == 0)
                continue;
            // Each change is written twice, to the pad's own joystick and to the shared one. With
            // firstJoystick 1 and device index 2, button 5 goes to joystick 3 and to the
            // any-joystick key 5.
            input->SetKeyState(kAnyJoystickButtonKeyBase + kJoystickButtonsPerJoystick * joystick + b, m_Buttons[b] != 0);
            input->SetKeyState(kAnyJoystickButtonKeyBase + b, m_Buttons[b] != 0);
        }
        for (int a = 0; a < kAxisCount; a++)
        {
            if ((m_ChangedAxes & (1u << a)) == 0)
                continue;
            input->SetJoystickPosition(joystick, a, m_Axes[a]);
            input->SetJoystickPosition(0, a, m_Axes[a]);
        }
    }
    // Cleared even without an InputManager, so those changes are dropped, not saved up.
    m_ChangedButtons = 0;
    m_ChangedAxes = 0;
}

bool LYRGamepad::GamepadThread::IsActive() const
{
    return m_Running.load(std::memory_order_acquire) && !m_Disconnected.load(std::memory_order_acquire);
}

std::string LYRGamepad::GamepadThread::GetName() const
{
    // Copied under the mutex because Scan may be assigning a new name.
    Mutex::AutoLock lock(*m_Mutex);
    return m_Name;
}

void* LYRGamepad::GamepadThread::ReaderEntry(void* self)
{
    static_cast<GamepadThread*>(self)->ThreadUpdate();
    return nullptr;
}

void LYRGamepad::GamepadThread::ThreadUpdate()
{
    double idleWait = kGamepadIdleWaitFirst;
    while (m_Running.load(std::memory_order_acquire) && m_Device != nullptr)
    {
        PimGamepad::GamepadEvent event;
        memset(&event, 0, sizeof(event));
        // Read without the mutex, so a read that waits for an event does not hold up Deliver.
        const int result = m_Device->ReadEvent(&event);
        if (result == PimGamepad::kGamepadReadOk)
        {
            idleWait = kGamepadIdleWaitFirst;
            HandleEvent(event);
        }
        else if (result > 0)
        {
            // Nothing pending: ask again after a pause that grows while the pad
            // stays quiet, so that a library that does not wait cannot make
            // this thread spin.
            Thread::Sleep(idleWait);
            // The pauses run 0.001, 0.002, 0.004, 0.008 and then stay at 0.016 until an event sets
            // them back.
            idleWait = idleWait * 2.0 < kGamepadIdleWaitLimit ? idleWait * 2.0 : kGamepadIdleWaitLimit;
        }
        else
        {
            // Unplugged or unreadable: asking again would fail the same way as
            // fast as the loop runs. The pad lets go of its buttons and waits
            // for the next rescan.
            printf_console("Gamepad %d: read failed (%d), marked disconnected.\n", m_DeviceIndex, result);
            Mutex::AutoLock lock(*m_Mutex);
            ReleaseAllLocked();
            // m_Running stays true and the device stays open; IsActive turns false through this
            // flag alone, and the next Reset joins the thread and releases the device.
            m_Disconnected.store(true, std::memory_order_release);
            return;
        }
    }
}

void LYRGamepad::GamepadThread::HandleEvent(const PimGamepad::GamepadEvent& event)
{
    Mutex::AutoLock lock(*m_Mutex);
    if (event.kind == PimGamepad::kGamepadEventButton)
    {
        // Codes come from the library and index the map, so those outside it are ignored.
        if (event.code < 0 || event.code >= kButtonCount)
            return;
        const int button = kGamepadButtonMap[event.code];
        m_Buttons[button] = event.value != 0 ? 1 : 0;
        m_ChangedButtons |= 1u << button;
    }
    else
    {
        if (event.code < 0 || event.code >= kAxisCount)
            return;
        const int axis = kGamepadAxisMap[event.code];
        m_Axes[axis] = static_cast<float>(event.value) * m_Scale[axis] + m_Offset[axis];
        m_ChangedAxes |= 1u << axis;
    }
}

// The caller holds the mutex. Only entries that are not already at rest are marked, so the next
// Deliver sends a release for what was held and nothing for the rest.
void LYRGamepad::GamepadThread::ReleaseAllLocked()
{
    for (int b = 0; b < kButtonCount; b++)
    {
        if (m_Buttons[b] == 0)
            continue;
        m_Buttons[b] = 0;
        m_ChangedButtons |= 1u << b;
    }
    for (int a = 0; a < kAxisCount; a++)
    {
        if (m_Axes[a] == 0.0f)
            continue;
        m_Axes[a] = 0.0f;
        m_ChangedAxes |= 1u << a;
    }
}
