#include "Runtime/Network/PlayerConnection/PlayerConnection.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    bool s_ScriptDebuggingAllowedByConfiguration = false;
}

PlayerConnection& PlayerConnection::Get()
{
    static PlayerConnection s_Connection;
    return s_Connection;
}

void PlayerConnection::SetScriptDebuggingAllowedByConfiguration(bool allowed)
{
    s_ScriptDebuggingAllowedByConfiguration = allowed;
}

void PlayerConnection::Initialize(const std::string&, bool enableDebugging)
{
    PlayerConnection& connection = Get();
#if defined(NDEBUG)
    // A release player never lets a debugger in.
    (void)enableDebugging;
    connection.m_AllowDebugging = false;
#else
    connection.m_AllowDebugging = enableDebugging && s_ScriptDebuggingAllowedByConfiguration;
#endif
}

void TransferFileOverPlayerConnection(const std::string& name, const void* data, uint32_t length, const char* prefix)
{
    (void)data;
    const std::string fullName = prefix != nullptr ? std::string(prefix) + name : name;
    printf_console("about to send file over playerconnection %s  with length %d\n", fullName.c_str(), static_cast<int>(length));
    // No peer is ever connected yet: there is no one to send to or wait for.
    if (!PlayerConnection::Get().IsConnected())
        return;
}
