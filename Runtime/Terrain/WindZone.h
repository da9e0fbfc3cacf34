#pragma once
// WindZone (class 182): a source of wind for trees and particles, either
// along the zone's forward axis (mode 0) or, for any other mode, spherical
// within its radius. An enabled, active zone is listed in the WindManager
// (Runtime/Terrain/Wind.h); a zone going away unlinks itself even when it
// was never deactivated. The setters store any value (no check), as scripts
// may. A direction of zero length (a spherical zone at the very point it
// aims at) blows nothing rather than a non-finite wind. Main thread.
#include <cmath>
#include <cstdint>
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/LinkedList.h"

class WindZone : public Behaviour
{
    REGISTER_DERIVED_CLASS(WindZone, Behaviour, 182, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum WindZoneMode { kDirectional = 0, kSpherical = 1 };

    WindZone(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode), m_Node(this) {}
    ~WindZone() override;

    void Reset() override;
    static void InitializeClass();
    // Listed at the end of the manager's list (moved there when listed already).
    void AddToManager() override;
    void RemoveFromManager() override;
    bool IsInManager() const { return m_Node.IsInList(); }

    // Direction and main strength at bounds; false (out untouched) when a
    // spherical zone does not reach them.
    bool ComputeWindVector(const AABB& bounds, Vector4f& out) const;
    // The pulsing force at bounds: direction times main strength times the
    // pulse, and the pulse times turbulence. Inline: legacy trees ask every
    // zone once per tree per frame, and a directional zone is a few
    // multiplications beside its three cosines.
    Vector4f ComputeWindForce(const AABB& bounds, float time) const
    {
        if (!m_PlacementValid)
            UpdateWorldPlacement();
        const Vector3f& c = bounds.GetCenter();
        const float phase = c.x * 0.1f + time * kPI * m_WindPulseFrequency + c.z * 0.1f;
        const float pulse = 1.0f + (std::cos(phase) + std::cos(phase * 0.375f) + std::cos(phase * 0.05f)) * 0.333f * m_WindPulseMagnitude;
        if (IsSpherical())
            return ComputeSphericalWindForce(bounds, pulse);
        const Vector3f& forward = m_WorldForward;
        if (forward.x == 0.0f && forward.y == 0.0f && forward.z == 0.0f)
            return Vector4f(0.0f, 0.0f, 0.0f, 0.0f);
        const float strength = m_WindMain * pulse;
        return Vector4f(forward.x * strength, forward.y * strength, forward.z * strength, pulse * m_WindTurbulence);
    }

    int GetMode() const { return m_Mode; }
    void SetMode(int mode) { m_Mode = mode; Changed(); }
    // Every mode but the directional one acts as spherical.
    bool IsSpherical() const { return m_Mode != kDirectional; }
    float GetRadius() const { return m_Radius; }
    void SetRadius(float value) { m_Radius = value; Changed(); }
    float GetWindMain() const { return m_WindMain; }
    void SetWindMain(float value) { m_WindMain = value; Changed(); }
    float GetWindTurbulence() const { return m_WindTurbulence; }
    void SetWindTurbulence(float value) { m_WindTurbulence = value; Changed(); }
    float GetWindPulseMagnitude() const { return m_WindPulseMagnitude; }
    void SetWindPulseMagnitude(float value) { m_WindPulseMagnitude = value; Changed(); }
    float GetWindPulseFrequency() const { return m_WindPulseFrequency; }
    void SetWindPulseFrequency(float value) { m_WindPulseFrequency = value; Changed(); }

private:
    // How far a spherical zone reaches bounds (> 0 reaches) and the
    // direction it blows there; the forward axis for a directional zone.
    float ComputeReach(const AABB& bounds) const;
    Vector3f ComputeDirection(const AABB& bounds) const;
    // The force of a spherical zone at bounds for the pulse there.
    Vector4f ComputeSphericalWindForce(const AABB& bounds, float pulse) const;

    // The zone's world position and forward axis, refreshed after its
    // transform changes: legacy trees ask every zone once per tree per frame.
    void UpdateWorldPlacement() const;
    // Tells the manager a listed zone changed.
    void Changed() const;
    static void OnTransformChanged(void* receiver, int, struct MessageData&);

    ListNode<WindZone> m_Node;
    mutable Vector3f m_WorldPosition = Vector3f::zero;
    mutable Vector3f m_WorldForward = Vector3f::zero;
    mutable bool m_PlacementValid = false;
    int32_t m_Mode = kDirectional;
    float m_Radius = 20.0f;
    float m_WindMain = 1.0f;
    float m_WindTurbulence = 1.0f;
    float m_WindPulseMagnitude = 0.5f;
    float m_WindPulseFrequency = 0.01f;
};
