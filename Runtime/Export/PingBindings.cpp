/*
 * Ties script objects to engine pings and passes script byte arrays to the player connection.
 * Construct stores a new Ping in the script object's pointer field, GetIsDone reads it back, and
 * DestroyPing clears it and gives up the reference. A null field therefore means "destroyed",
 * which those two calls accept quietly.
 */
#include "Runtime/Export/PingBindings.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"

namespace PingBindings
{
    void Construct(ScriptingObjectPtr self, ICallString address, ScriptingExceptionRecord& exception)
    {
        if (self == nullptr)
        {
            exception.NullObject();
            return;
        }
        // A null address becomes an empty string, so the ping is still created.
        Ping* ping = new Ping(address.IsNull() ? std::string() : address.AsUTF8().str());
        Scripting::SetCachedPtrOnScriptingWrapper(self, ping);
        NetworkManager::PingWrapper(ping);
    }

    void DestroyPing(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        Ping* ping = self != nullptr ? static_cast<Ping*>(Scripting::GetCachedPtrFromScriptingWrapper(self)) : nullptr;
        if (ping == nullptr)
            return;
        // The field is cleared before the release, so a second DestroyPing finds null and returns
        // without releasing twice.
        Scripting::SetCachedPtrOnScriptingWrapper(self, nullptr);
        ping->Release();
    }

    bool GetIsDone(ScriptingObjectPtr self, ScriptingExceptionRecord&)
    {
        Ping* ping = self != nullptr ? static_cast<Ping*>(Scripting::GetCachedPtrFromScriptingWrapper(self)) : nullptr;
        return ping != nullptr && ping->GetIsDone();
    }

    ScriptingStringPtr GetIP(Ping& self, ScriptingExceptionRecord&) { return scripting_string_new(self.GetIP().c_str()); }

    void SendFile(ICallString name, ScriptingArrayPtr data, ScriptingExceptionRecord&)
    {
        const std::string fileName = name.IsNull() ? std::string() : name.AsUTF8().str();
        const int length = data != nullptr ? scripting_array_length(data) : 0;
        // The element size of 1 makes the length a byte count; a null or empty array sends a null
        // pointer with length 0.
        const void* bytes = length > 0 ? scripting_array_element_ptr(data, 0, 1) : nullptr;
        TransferFileOverPlayerConnection(fileName, bytes, static_cast<unsigned>(length), nullptr, 0);
    }
}
