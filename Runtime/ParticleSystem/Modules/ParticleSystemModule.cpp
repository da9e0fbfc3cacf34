/*
 * Logs one warning when a limit check ends, however many values were replaced.
 */
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Utilities/LogAssert.h"

ParticleSettingClamp::~ParticleSettingClamp()
{
    if (m_Replaced)
        WarningStringMsg("%s: a stored setting that is not a finite number was replaced by its default", m_Owner);
}
