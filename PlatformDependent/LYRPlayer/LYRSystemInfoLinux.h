#pragma once
// The TV's answers to the engine's device questions that the Linux system
// files give (the systeminfo device half of Runtime/Misc/SystemInfo.h:
// uname, sysinfo, /proc, /sys). The files are read below a root folder that
// tests point at a fixture. They stand below everything that asks (the
// device layer spreads its work by the processor count).
#include <string>

namespace LYRSystemInfo
{
    // Where "/proc" and "/sys" are looked for; empty means the real root.
    void SetSystemRoot(const std::string& root);

    // Splits a "key : value" line at its first ':' and trims both of spaces
    // and tabs; false for a line without ':'.
    bool ParseKeyValueLine(const std::string& line, std::string& key, std::string& value);
}
