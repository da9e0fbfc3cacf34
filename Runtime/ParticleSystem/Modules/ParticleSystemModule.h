#pragma once
// The base of the particle system's eighteen modules: each is a group of
// settings with an enabled flag, stored as a field named after its type.
#include <cmath>
#include <cstdint>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/Serialize/SerializeTraits.h"

class ParticleSystemModule
{
public:
    explicit ParticleSystemModule(bool enabled = false) : m_Enabled(enabled) {}
    virtual ~ParticleSystemModule() {}

    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    void CheckConsistency() {}
    // The flag itself, for the script bindings' generated stores and reads.
    bool& EnabledField() { return m_Enabled; }

    template<class TransferFunction>
    void TransferEnabled(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "enabled");
        transfer.Align();
    }

protected:
    bool m_Enabled;
};

// The limits a module applies after a read: ClampFinite (a value that is not
// finite takes the default), noting such a value so that the check logs one
// warning naming the module when it ends.
class ParticleSettingClamp
{
public:
    explicit ParticleSettingClamp(const char* owner) : m_Owner(owner) {}
    ~ParticleSettingClamp();
    ParticleSettingClamp(const ParticleSettingClamp&) = delete;
    ParticleSettingClamp& operator=(const ParticleSettingClamp&) = delete;
    float operator()(float value, float low, float high, float fallback)
    {
        if (!std::isfinite(value))
            m_Replaced = true;
        return ClampFinite(value, low, high, fallback);
    }

private:
    const char* m_Owner;
    bool m_Replaced = false;
};
