#pragma once
// The hand-written bodies of the Ping and PlayerConnection calls of the
// script API. A ping's script object keeps the engine's Ping in its pointer
// field until DestroyPing clears it; the ping thread keeps its own
// reference, so a ping destroyed while it runs lives until the thread ends.
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Network/Ping.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace PingBindings
{
    void Construct(ScriptingObjectPtr self, ICallString address, ScriptingExceptionRecord& exception);
    void DestroyPing(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // False for a destroyed ping, without an exception.
    bool GetIsDone(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    ScriptingStringPtr GetIP(Ping& self, ScriptingExceptionRecord& exception);
    void SendFile(ICallString name, ScriptingArrayPtr data, ScriptingExceptionRecord& exception);
    // True while a development tool is connected.
    inline bool IsPlayerConnected() { return PlayerConnection::Get() != nullptr && PlayerConnection::Get()->HasConnections(); }
}
