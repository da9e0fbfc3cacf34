#pragma once
// The TV's answers to the engine's device questions that the Linux system
// files give (the systeminfo device half of Runtime/Misc/SystemInfo.h:
// uname, sysinfo, /proc, /sys). The files are read below a root folder that
// tests point at a fixture. They stand below everything that asks (the
// device layer spreads its work by the processor count).
#include <string>
#include "Runtime/Core/Containers/String.h"

namespace LYRSystemInfo
{
    // The device's unique identifier comes from the host library, which only
    // the player layer links: it hands its reader over at start-up. Until
    // then (and in programs without the player layer) the identifier is empty.
    typedef core::string (*DeviceUniqueIdentifierSource)();
    void SetDeviceUniqueIdentifierSource(DeviceUniqueIdentifierSource source);

    // Where "/proc" and "/sys" are looked for; empty means the real root.
    void SetSystemRoot(const std::string& root);

    // Splits a "key : value" line at its first ':' and trims both of spaces
    // and tabs; false for a line without ':'.
    bool ParseKeyValueLine(const std::string& line, std::string& key, std::string& value);
}
