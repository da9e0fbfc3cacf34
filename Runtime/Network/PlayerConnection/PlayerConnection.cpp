#include "Runtime/Network/PlayerConnection/PlayerConnection.h"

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
