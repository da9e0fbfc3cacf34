/*
 * Forwards the script-facing TV calls through one shared table pointer, which is tested on every
 * call, so a table can be set, replaced or removed between calls without touching the forwarders.
 */
#include "Runtime/Export/TelvoraTVBindings.h"
#include "Runtime/Mono/MonoUtility.h"

namespace
{
    // Borrowed, not copied: the table must stay alive for as long as it is registered, because
    // each call reads through this pointer again.
    const TelvoraTVFunctions* s_Functions = nullptr;

    // A missing query and a null answer both become "", so scripting_string_new is not handed a
    // null pointer.
    ScriptingStringPtr NewString(const char* (*query)())
    {
        const char* text = s_Functions != nullptr && query != nullptr ? query() : nullptr;
        return scripting_string_new(text != nullptr ? text : "");
    }
}

void SetTelvoraTVFunctions(const TelvoraTVFunctions* functions)
{
    s_Functions = functions;
}

namespace TelvoraTVBindings
{
    int GetTouchPadMode() { return s_Functions != nullptr ? s_Functions->getTouchPadMode() : 0; }
    // False means either that no table is set or that the registered function refused the mode.
    bool SetTouchPadMode(int mode) { return s_Functions != nullptr && s_Functions->setTouchPadMode(mode); }
    int GetGestureMode() { return s_Functions != nullptr ? s_Functions->getGestureMode() : 0; }

    void SetGestureMode(int mode)
    {
        if (s_Functions != nullptr)
            s_Functions->setGestureMode(mode);
    }

    bool GetAirMouseConnected() { return s_Functions != nullptr && s_Functions->airMouseConnected(); }
    bool GetGestureWorking() { return s_Functions != nullptr && s_Functions->gestureWorking(); }
    int GetGamePadMode() { return s_Functions != nullptr ? s_Functions->getGamePadMode() : 0; }

    void SetGamePadMode(int mode)
    {
        if (s_Functions != nullptr)
            s_Functions->setGamePadMode(mode);
    }

    void SetSystemLanguage(int language)
    {
        if (s_Functions != nullptr)
            s_Functions->setSystemLanguage(language);
    }

    int GetServerType() { return s_Functions != nullptr ? s_Functions->serverType() : 0; }
    // The null test comes before the member is read, since naming s_Functions->timeOnTV as an
    // argument already dereferences the table.
    ScriptingStringPtr GetTimeOnTV() { return NewString(s_Functions != nullptr ? s_Functions->timeOnTV : nullptr); }
    ScriptingStringPtr GetUid() { return NewString(s_Functions != nullptr ? s_Functions->uid : nullptr); }
    ScriptingStringPtr GetDUid() { return NewString(s_Functions != nullptr ? s_Functions->dUid : nullptr); }
}
