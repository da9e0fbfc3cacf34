/*
 * Keeps the virtual names in connection order beside a cached copy of the platform's names, and
 * works out a joystick index on each request instead of storing it. An index handed out earlier
 * therefore goes stale once a refresh finds a different number of physical joysticks. Index
 * lookups and the full listing refresh the cache first, while listing the virtual names alone
 * leaves it untouched. The free functions at the end forward to one shared manager.
 */
#include "Runtime/Input/VirtualJoystickManager.h"
#include <cstring>
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Utilities/RuntimeStatic.h"

namespace
{
    // The physical joysticks are asked again after this many seconds.
    const double kPhysicalJoystickRefreshInterval = 1.0;

    RuntimeStatic<VirtualJoystickManager> s_VirtualJoystickManager(kMemInput, 16, nullptr, "VirtualJoystickManager", kRuntimeStaticCreateAtStartup);
}

VirtualJoystickManager::VirtualJoystickManager()
    : m_LastRefreshTime(0.0), m_Refreshed(false), m_PhysicalNamesFunction(nullptr), m_Clock(nullptr)
{
}

void VirtualJoystickManager::SetPhysicalJoystickNamesFunction(JoystickNamesFunction function)
{
    m_PhysicalNamesFunction = function;
    // Another source: its list is read at the next lookup.
    m_Refreshed = false;
}

void VirtualJoystickManager::RefreshPhysicalJoysticks()
{
    const double now = m_Clock != nullptr ? m_Clock() : GetTimeSinceStartup();
    // The first lookup always reads the list, also within the first second.
    if (m_Refreshed && now - m_LastRefreshTime <= kPhysicalJoystickRefreshInterval)
        return;
    m_Refreshed = true;
    m_LastRefreshTime = now;
    // Emptied first, so that with no function registered the physical count is 0 and virtual
    // indexes start at 0.
    m_PhysicalNames.clear();
    if (m_PhysicalNamesFunction != nullptr)
        m_PhysicalNamesFunction(m_PhysicalNames);
}

int VirtualJoystickManager::IndexOf(const char* name) const
{
    for (size_t i = 0; i < m_VirtualNames.size(); i++)
        if (m_VirtualNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

int VirtualJoystickManager::ConnectVirtualJoystick(const char* name)
{
    // Null has to be turned away before IndexOf, which compares the name with a std::string.
    if (name == nullptr)
        return -1;
    // A name already connected keeps its position, so connecting it again adds nothing.
    if (IndexOf(name) < 0)
        m_VirtualNames.push_back(name);
    // The lookup adds the physical count: with two physical joysticks, the first virtual name gets
    // 0 + 2 = 2.
    return GetVirtualJoystickIndex(name);
}

int VirtualJoystickManager::GetVirtualJoystickIndex(const char* name)
{
    if (name == nullptr)
        return -1;
    RefreshPhysicalJoysticks();
    const int position = IndexOf(name);
    return position < 0 ? -1 : position + static_cast<int>(m_PhysicalNames.size());
}

void VirtualJoystickManager::GetVirtualJoystickNames(std::vector<std::string>& out) const
{
    out = m_VirtualNames;
}

void VirtualJoystickManager::GetAllJoystickNames(std::vector<std::string>& out)
{
    RefreshPhysicalJoysticks();
    out = m_PhysicalNames;
    out.insert(out.end(), m_VirtualNames.begin(), m_VirtualNames.end());
}

VirtualJoystickManager& GetVirtualJoystickManager()
{
    return *s_VirtualJoystickManager;
}

int ConnectVirtualJoystick(const char* name)
{
    return GetVirtualJoystickManager().ConnectVirtualJoystick(name);
}

int GetVirtualJoystickIndex(const char* name)
{
    return GetVirtualJoystickManager().GetVirtualJoystickIndex(name);
}

void GetVirtualJoystickNames(std::vector<std::string>& out)
{
    GetVirtualJoystickManager().GetVirtualJoystickNames(out);
}
