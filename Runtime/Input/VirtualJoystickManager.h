#pragma once
// Virtual joysticks that scripts connect by name. Their joystick indexes
// follow the physical joysticks': the index of a virtual joystick is its
// position in connection order plus the number of physical joysticks. The
// physical list comes from the platform layer, which registers where to get
// it, and is refreshed at most once a second. Main thread only.
#include <string>
#include <vector>

class VirtualJoystickManager
{
public:
    typedef void (*JoystickNamesFunction)(std::vector<std::string>& names);
    typedef double (*ClockFunction)();

    VirtualJoystickManager();

    // Adds a new name; returns the joystick index of the name.
    int ConnectVirtualJoystick(const char* name);
    // -1 for an unknown or null name.
    int GetVirtualJoystickIndex(const char* name);
    void GetVirtualJoystickNames(std::vector<std::string>& out) const;
    // The platform's joysticks (refreshed as for the index lookup), then the
    // virtual ones: the order the joystick indexes follow.
    void GetAllJoystickNames(std::vector<std::string>& out);

    // Where the physical joystick names come from (null: none), and the
    // clock in seconds since start-up (null: the player's own).
    void SetPhysicalJoystickNamesFunction(JoystickNamesFunction function);
    void SetClock(ClockFunction clock) { m_Clock = clock; }

private:
    void RefreshPhysicalJoysticks();
    int IndexOf(const char* name) const;

    std::vector<std::string> m_VirtualNames;
    double m_LastRefreshTime;
    bool m_Refreshed;
    std::vector<std::string> m_PhysicalNames;
    JoystickNamesFunction m_PhysicalNamesFunction;
    ClockFunction m_Clock;
};

VirtualJoystickManager& GetVirtualJoystickManager();
int ConnectVirtualJoystick(const char* name);
int GetVirtualJoystickIndex(const char* name);
void GetVirtualJoystickNames(std::vector<std::string>& out);
