#pragma once
// WindZone (class 182): a source of wind for trees and particles, either
// along the zone's forward axis (mode 0) or, for any other mode, spherical
// within its radius. Here the zone only keeps its settings; the wind
// computation reads them when it runs. The setters store any value (no
// check), as scripts may. An enabled zone is a member of the wind
// manager's list. Main thread.
#include <cstdint>
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Utilities/LinkedList.h"

class WindZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(WindZone, Behaviour, 182, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum WindZoneMode { kDirectional = 0, kSpherical = 1 };

    WindZone(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_Node(this) {}
    ~WindZone() override {}

    void Reset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    int GetMode() const { return m_Mode; }
    void SetMode(int mode) { m_Mode = mode; }
    // Every mode but the directional one acts as spherical.
    bool IsSpherical() const { return m_Mode != kDirectional; }
    float GetRadius() const { return m_Radius; }
    void SetRadius(float value) { m_Radius = value; }
    float GetWindMain() const { return m_WindMain; }
    void SetWindMain(float value) { m_WindMain = value; }
    float GetWindTurbulence() const { return m_WindTurbulence; }
    void SetWindTurbulence(float value) { m_WindTurbulence = value; }
    float GetWindPulseMagnitude() const { return m_WindPulseMagnitude; }
    void SetWindPulseMagnitude(float value) { m_WindPulseMagnitude = value; }
    float GetWindPulseFrequency() const { return m_WindPulseFrequency; }
    void SetWindPulseFrequency(float value) { m_WindPulseFrequency = value; }

private:
    int32_t m_Mode = kDirectional;
    float m_Radius = 20.0f;
    float m_WindMain = 1.0f;
    float m_WindTurbulence = 1.0f;
    float m_WindPulseMagnitude = 0.5f;
    float m_WindPulseFrequency = 0.01f;
    ListNode<WindZone> m_Node;
};
