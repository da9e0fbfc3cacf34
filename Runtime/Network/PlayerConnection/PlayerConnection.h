#pragma once
// The part of the player connection that the script runtime's start-up asks
// about: may a managed debugger attach, and the local GUID its port is made
// from. The connection itself (announcement, framed TCP) is not built here.
//
// Script debugging is never on by default: only a configuration that
// explicitly allows it turns it on, and a release build refuses it.
#include <cstdint>
#include <string>

class PlayerConnection
{
public:
    // dataPath: the built game's data folder; enableDebugging: the host's wish.
    static void Initialize(const std::string& dataPath, bool enableDebugging);
    static PlayerConnection& Get();

    bool AllowDebugging() const { return m_AllowDebugging; }
    // Whether any peer (an editor) is connected; the connection is not
    // built yet, so none ever is.
    bool IsConnected() const { return false; }
    uint32_t GetLocalGuid() const { return m_LocalGuid; }

    // The configuration's explicit permission (the connection's config reader
    // sets it; tests set it directly).
    static void SetScriptDebuggingAllowedByConfiguration(bool allowed);
    void SetLocalGuid(uint32_t guid) { m_LocalGuid = guid; }

private:
    bool m_AllowDebugging = false;
    uint32_t m_LocalGuid = 0;
};

// Sends a file as one message to every connected peer and waits until it
// has left (at once without peers). prefix: prepended to the name, or null.
void TransferFileOverPlayerConnection(const std::string& name, const void* data, uint32_t length, const char* prefix);
