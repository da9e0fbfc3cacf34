/*
 * Keeps the list of quality levels and the index of the current one, and passes the current
 * level's values to textures, LOD groups, the screen and the VR device. Loading runs Transfer,
 * which also converts older stored forms, and AwakeFromLoad, which lets the player's saved choice
 * replace the stored index. Later changes either switch level through SetCurrentIndex or edit the
 * current level through the setters. Code that indexes the list first makes sure that it is not
 * empty and that the index is in range. Cheap settings are applied directly, while those that
 * touch the screen go through ApplyExpensiveSettings.
 */
#include "Runtime/Graphics/QualitySettings.h"
#include <algorithm>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    // Written by SetCurrentIndex and read back by AwakeFromLoad; with another key, choices that
    // players have already saved would no longer be found.
    const char* const kQualityPreference = "KorviGraphicsQuality";
    const ProfilerInformation kApplyChangesMarker("QualitySettings.ApplyChanges");

    // The part of a level in which the built-in ones differ. Settings without a column here keep
    // the values of the QualitySetting constructor.
    struct BuiltinLevel
    {
        const char* name;
        int pixelLightCount, shadows, shadowResolution, shadowCascades;
        float shadowDistance;
        int blendWeights, textureQuality, anisotropicTextures, antiAliasing;
        bool softParticles, softVegetation, realtimeReflectionProbes, billboardsFaceCameraPosition;
        int vSyncCount;
        float lodBias;
        int particleRaycastBudget;
    };
    // The names are more than labels: Transfer uses them as field names when it reads data of
    // version 3 or lower, so renaming a row would lose that level's stored values.
    const BuiltinLevel kBuiltinLevels[QualitySettings::kBuiltinLevelCount] = {
        {"Fastest", 0, 0, 0, 1, 15.0f, 1, 1, 0, 0, false, false, false, false, 0, 0.3f, 4},
        {"Fast", 0, 0, 0, 1, 20.0f, 2, 0, 0, 0, false, false, false, false, 0, 0.4f, 16},
        {"Simple", 1, 1, 0, 1, 20.0f, 2, 0, 1, 0, false, false, false, false, 1, 0.7f, 64},
        {"Good", 2, 2, 1, 2, 40.0f, 2, 0, 1, 0, false, true, true, true, 1, 1.0f, 256},
        {"Beautiful", 3, 2, 2, 2, 70.0f, 4, 0, 2, 2, true, true, true, true, 1, 1.5f, 1024},
        {"Fantastic", 4, 2, 2, 4, 150.0f, 4, 0, 2, 2, true, true, true, true, 1, 2.0f, 4096},
    };
    // Row of "Good" in the table above; it has to follow if rows are added or moved.
    const int kGoodLevel = 3;

    // Rounds down to a sample count of 0, 2, 4 or 8: 1 becomes 0, 3 becomes 2, 7 becomes 4 and 16
    // becomes 8.
    int ClampAntiAliasing(int samples)
    {
        if (samples <= 1)
            return 0;
        if (samples <= 3)
            return 2;
        if (samples <= 7)
            return 4;
        return 8;
    }

    // Leaves 1, 2 or 4, with 3 going down to 2. CheckConsistency uses it for blendWeights as well,
    // which takes the same three values.
    int ClampCascades(int cascades)
    {
        cascades = std::clamp(cascades, 1, 4);
        return cascades == 3 ? 2 : cascades;
    }

    // count must be at least 1. With 0 the upper bound would be -1, below the lower one, which
    // std::clamp does not allow; the callers run RepairEmptyList first for that reason.
    int ClampLevelIndex(int index, size_t count)
    {
        return std::clamp(index, 0, static_cast<int>(count) - 1);
    }
}

// The defaults equal the "Fastest" row of the table. The cascade splits make each slice twice as
// deep as the one before: 1/3 leaves slices of 1/3 and 2/3, and 1/15, 3/15, 7/15 leave 1/15, 2/15,
// 4/15 and 8/15.
QualitySettings::QualitySetting::QualitySetting()
    : name("Fastest"), pixelLightCount(0), shadows(0), shadowResolution(0), shadowProjection(1), shadowCascades(1),
      shadowDistance(15.0f), shadowNearPlaneOffset(2.0f), shadowCascade2Split(1.0f / 3.0f),
      shadowCascade4Split(1.0f / 15.0f, 0.2f, 7.0f / 15.0f), blendWeights(1), textureQuality(1), anisotropicTextures(0),
      antiAliasing(0), vSyncCount(0), softParticles(false), softVegetation(false), realtimeReflectionProbes(false),
      billboardsFaceCameraPosition(false), lodBias(0.3f), maximumLODLevel(0), particleRaycastBudget(4),
      asyncUploadTimeSlice(2), asyncUploadBufferSize(4)
{
}

// Starts from a default level and overwrites what the table holds. An index outside the table
// takes the nearest row instead of failing.
QualitySettings::QualitySetting QualitySettings::GetBuiltinLevel(int index)
{
    const BuiltinLevel& b = kBuiltinLevels[std::clamp(index, 0, kBuiltinLevelCount - 1)];
    QualitySetting level;
    level.name = b.name;
    level.pixelLightCount = b.pixelLightCount;
    level.shadows = b.shadows;
    level.shadowResolution = b.shadowResolution;
    level.shadowCascades = b.shadowCascades;
    level.shadowDistance = b.shadowDistance;
    level.blendWeights = b.blendWeights;
    level.textureQuality = b.textureQuality;
    level.anisotropicTextures = b.anisotropicTextures;
    level.antiAliasing = b.antiAliasing;
    level.softParticles = b.softParticles;
    level.softVegetation = b.softVegetation;
    level.realtimeReflectionProbes = b.realtimeReflectionProbes;
    level.billboardsFaceCameraPosition = b.billboardsFaceCameraPosition;
    level.vSyncCount = b.vSyncCount;
    level.lodBias = b.lodBias;
    level.particleRaycastBudget = b.particleRaycastBudget;
    return level;
}

// The list starts out empty and is filled by Reset or Transfer; a getter called before that goes
// through RepairEmptyList.
QualitySettings::QualitySettings(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_StrippedMaximumLODLevel(0), m_CurrentQuality(0)
{
}

// Steps for older data come after the read they correct, and their version limits overlap: data of
// version 2 goes through all three of them.
template<class TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_CurrentQuality, "m_CurrentQuality");
    if (transfer.IsVersionSmallerOrEqual(3))
    {
        // Before the level list, each built-in level was a field of its own.
        QualitySettingVector levels;
        for (int i = 0; i < kBuiltinLevelCount; i++)
        {
            // The built-in level supplies the starting values, and the stored field is then read
            // over them.
            levels.push_back(GetBuiltinLevel(i));
            transfer.Transfer(levels.back(), kBuiltinLevels[i].name);
            // Has to follow the read, because the level starts with projection 1 and these old
            // versions are meant to end up with 0.
            if (transfer.IsVersionSmallerOrEqual(2))
                levels.back().shadowProjection = 0;
        }
        m_QualitySettings.swap(levels);
    }
    else
    {
        transfer.Transfer(m_QualitySettings, "m_QualitySettings");
    }
    if (transfer.IsVersionSmallerOrEqual(4))
    {
        // Three defaults per platform come before the single current index; of the values read
        // here, the mobile one ends up as the current quality.
        int32_t standalone = 3, webPlayer = 3, mobile = 2;
        transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(webPlayer, "m_DefaultWebPlayerQuality");
        transfer.Transfer(mobile, "m_DefaultMobileQuality");
        transfer.Transfer(m_CurrentQuality, "m_EditorQuality");
        m_CurrentQuality = mobile;
        // Names are matched by position, so this is done only when the list has exactly the
        // built-in number of levels. After the conversion from version 3 or lower that is the case
        // every time.
        if (m_QualitySettings.size() == static_cast<size_t>(kBuiltinLevelCount))
            for (int i = 0; i < kBuiltinLevelCount; i++)
                m_QualitySettings[i].name = kBuiltinLevels[i].name;
    }
    transfer.Transfer(m_StrippedMaximumLODLevel, "m_StrippedMaximumLODLevel");
}

IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)

void QualitySettings::RepairEmptyList()
{
    if (m_QualitySettings.empty())
    {
        // The index must become 0 along with this, since the new list has a single entry.
        m_QualitySettings.push_back(GetBuiltinLevel(kGoodLevel));
        m_CurrentQuality = 0;
    }
}

void QualitySettings::Reset()
{
    Super::Reset();
    m_QualitySettings.clear();
    for (int i = 0; i < kBuiltinLevelCount; i++)
        m_QualitySettings.push_back(GetBuiltinLevel(i));
    m_CurrentQuality = kDefaultCurrentQuality;
}

// Brings stored or freshly edited values into range for every level, not just the current one.
// SetAndApply relies on it to correct the value it has just written.
void QualitySettings::CheckConsistency()
{
    Super::CheckConsistency();
    RepairEmptyList();
    for (QualitySetting& q : m_QualitySettings)
    {
        q.pixelLightCount = std::max(q.pixelLightCount, 0);
        q.shadows = std::clamp(q.shadows, 0, 2);
        q.shadowResolution = std::clamp(q.shadowResolution, 0, 3);
        q.shadowProjection = std::clamp(q.shadowProjection, 0, 1);
        q.shadowCascades = ClampCascades(q.shadowCascades);
        q.antiAliasing = ClampAntiAliasing(q.antiAliasing);
        q.shadowDistance = std::max(q.shadowDistance, 0.0f);
        q.shadowNearPlaneOffset = std::max(q.shadowNearPlaneOffset, 0.0f);
        q.blendWeights = ClampCascades(q.blendWeights);
        q.textureQuality = std::clamp(q.textureQuality, 0, 10);
        q.anisotropicTextures = std::clamp(q.anisotropicTextures, 0, 2);
        q.vSyncCount = std::clamp(q.vSyncCount, 0, 2);
        if (q.lodBias <= 0.0f)
            q.lodBias = 0.0f;
        q.maximumLODLevel = std::clamp(q.maximumLODLevel, 0, 7);
    }
    // Comes after RepairEmptyList, so there is at least one level to clamp to.
    m_CurrentQuality = ClampLevelIndex(m_CurrentQuality, m_QualitySettings.size());
}

void QualitySettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A stored empty list would give index -1 and reads out of bounds.
    RepairEmptyList();
    // The stored index serves as the fallback when the player has no saved preference.
    const int preferred = PlayerPrefs::GetInt(kQualityPreference, m_CurrentQuality);
    // A saved preference may come from a longer list, for example index 5 where only three levels
    // remain, which becomes 2.
    m_CurrentQuality = ClampLevelIndex(preferred, m_QualitySettings.size());
    // Applies only the cheap settings, so loading does not make the screen set its resolution
    // again. The -1 is not looked at in this case.
    ApplySettings(-1, false);
}

// Although const, this can change the object: it may refill an empty list or move the index into
// range. The reference points into the level list and is valid only as long as that list keeps its
// elements.
const QualitySettings::QualitySetting& QualitySettings::GetCurrent() const
{
    return const_cast<QualitySettings*>(this)->GetCurrentForEditing();
}

QualitySettings::QualitySetting& QualitySettings::GetCurrentForEditing()
{
    RepairEmptyList();
    m_CurrentQuality = ClampLevelIndex(m_CurrentQuality, m_QualitySettings.size());
    return m_QualitySettings[m_CurrentQuality];
}

void QualitySettings::SetCurrentIndex(int index, bool applyExpensiveChanges)
{
    RepairEmptyList();
    index = ClampLevelIndex(index, m_QualitySettings.size());
    // Remembered before the index changes, so that ApplySettings can compare the two levels. The
    // new index must be in place before that call, because ApplySettings reads the current level
    // through GetCurrent.
    const int previous = m_CurrentQuality;
    m_CurrentQuality = index;
    PlayerPrefs::SetInt(kQualityPreference, index);
    ApplySettings(previous, applyExpensiveChanges);
}

// When several levels share a name, the first one is taken. An unknown name returns false and
// changes neither the index nor the saved preference.
bool QualitySettings::SetCurrent(const KorviStr& name, bool applyExpensiveChanges)
{
    PROFILER_AUTO(kApplyChangesMarker, this);
    for (size_t i = 0; i < m_QualitySettings.size(); i++)
        if (m_QualitySettings[i].name == name)
        {
            SetCurrentIndex(static_cast<int>(i), applyExpensiveChanges);
            return true;
        }
    return false;
}

std::vector<KorviStr> QualitySettings::GetQualitySettingsNames() const
{
    std::vector<KorviStr> names;
    for (const QualitySetting& level : m_QualitySettings)
        names.push_back(level.name);
    return names;
}

// While the world is playing, the stripped level acts as a lower limit: a setting of 1 with a
// stripped level of 2 gives 2 in play and 1 otherwise.
int QualitySettings::GetEffectiveMaximumLODLevel() const
{
    const int level = GetCurrent().maximumLODLevel;
    return IsWorldPlaying() ? std::max(level, static_cast<int>(m_StrippedMaximumLODLevel)) : level;
}

// Cheap settings are applied on every call. The expensive ones need applyExpensiveChanges and a
// difference from the level at previousIndex; an index outside the list, such as -1, counts as
// different.
void QualitySettings::ApplySettings(int previousIndex, bool applyExpensiveChanges)
{
    const QualitySetting& current = GetCurrent();
    Texture::SetAnisoLimit(static_cast<Texture::AnisotropicFiltering>(current.anisotropicTextures));
    Texture::SetMasterTextureLimit(current.textureQuality, true);
    // The LOD manager may not exist, in which case its two values are skipped and the rest still
    // applies.
    if (LODGroupManager* lod = GetLODGroupManagerPtr())
    {
        lod->SetLODBias(current.lodBias);
        lod->SetMaximumLOD(GetEffectiveMaximumLODLevel());
    }
    if (!applyExpensiveChanges)
        return;
    const bool validPrevious = previousIndex >= 0 && previousIndex < static_cast<int>(m_QualitySettings.size());
    const QualitySetting* previous = validPrevious ? &m_QualitySettings[previousIndex] : nullptr;
    // From "Good" to "Beautiful" antiAliasing goes from 0 to 2, so the screen is updated. From
    // "Beautiful" to "Fantastic" both values stay at 2 and 1, so it is not.
    if (previous == nullptr || previous->antiAliasing != current.antiAliasing || previous->vSyncCount != current.vSyncCount)
        ApplyExpensiveSettings();
}

void QualitySettings::ApplyExpensiveSettings()
{
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->ReapplyRequestedResolution();
    if (IVRDevice* vr = GetIVRDevice())
        vr->ApplyExpensiveQualitySettings();
}

// Usable without a settings manager; the distance is then 0.
float QualitySettings::GetShadowDistanceForRendering()
{
    const QualitySettings* settings = GetQualitySettingsPtr();
    return settings != nullptr ? settings->GetCurrent().shadowDistance : 0.0f;
}

// Writes one field of the current level through a member pointer and applies the result. The value
// is stored as given and corrected by CheckConsistency before anything reads it:
// SetAntiAliasing(5) on a level with 2 stores 5, which becomes 4, and then updates the screen.
// Setting the value already held does nothing.
template<class T>
void QualitySettings::SetAndApply(T QualitySetting::*field, T value, bool expensive)
{
    QualitySetting& current = GetCurrentForEditing();
    if (current.*field == value)
        return;
    current.*field = value;
    CheckConsistency();
    // The expensive route leaves out ApplySettings, which is enough for vSyncCount and
    // antiAliasing because neither is among the values passed on there.
    if (expensive)
        ApplyExpensiveSettings();
    else
        ApplySettings(-1, false);
}

// The setters from here to SetAsyncUploadBufferSize only store into the current level; they
// neither apply anything nor run CheckConsistency, so a limit has to be enforced in the setter
// itself.
void QualitySettings::SetPixelLightCount(int count) { GetCurrentForEditing().pixelLightCount = count; }
void QualitySettings::SetShadowDistance(float distance) { GetCurrentForEditing().shadowDistance = std::max(distance, 0.0f); }
void QualitySettings::SetShadowNearPlaneOffset(float offset) { GetCurrentForEditing().shadowNearPlaneOffset = std::max(offset, 0.0f); }
void QualitySettings::SetShadowCascade2Split(float split) { GetCurrentForEditing().shadowCascade2Split = std::clamp(split, 0.0f, 1.0f); }

void QualitySettings::SetShadowCascade4Split(const Vector3f& splits)
{
    GetCurrentForEditing().shadowCascade4Split =
        Vector3f(std::clamp(splits.x, 0.0f, 1.0f), std::clamp(splits.y, 0.0f, 1.0f), std::clamp(splits.z, 0.0f, 1.0f));
}

void QualitySettings::SetShadowCascades(int cascades) { GetCurrentForEditing().shadowCascades = ClampCascades(cascades); }
void QualitySettings::SetShadowResolution(int resolution) { GetCurrentForEditing().shadowResolution = std::clamp(resolution, 0, 3); }
void QualitySettings::SetShadowProjection(int projection) { GetCurrentForEditing().shadowProjection = std::clamp(projection, 0, 1); }
void QualitySettings::SetSoftVegetation(bool value) { GetCurrentForEditing().softVegetation = value; }
void QualitySettings::SetSoftParticles(bool value) { GetCurrentForEditing().softParticles = value; }
void QualitySettings::SetRealtimeReflectionProbes(bool value) { GetCurrentForEditing().realtimeReflectionProbes = value; }
void QualitySettings::SetBillboardsFaceCameraPosition(bool value) { GetCurrentForEditing().billboardsFaceCameraPosition = value; }

void QualitySettings::SetAsyncUploadTimeSlice(int milliseconds)
{
    // Limits the slice to 1 to 33 milliseconds; a request for 0 is stored as 1.
    milliseconds = std::clamp(milliseconds, 1, 33);
    QualitySetting& current = GetCurrentForEditing();
    if (current.asyncUploadTimeSlice != milliseconds)
        current.asyncUploadTimeSlice = milliseconds;
}

void QualitySettings::SetAsyncUploadBufferSize(int megabytes)
{
    megabytes = std::clamp(megabytes, 2, 512);
    QualitySetting& current = GetCurrentForEditing();
    if (current.asyncUploadBufferSize != megabytes)
        current.asyncUploadBufferSize = megabytes;
}

// T is deduced from the field and from the value, and both must give the same type, hence the
// casts to int32_t. The last argument is true only for the two settings that need the screen
// updated.
void QualitySettings::SetVSyncCount(int count) { SetAndApply(&QualitySetting::vSyncCount, static_cast<int32_t>(count), true); }
void QualitySettings::SetAntiAliasing(int samples) { SetAndApply(&QualitySetting::antiAliasing, static_cast<int32_t>(samples), true); }
void QualitySettings::SetAnisotropicTextures(int mode) { SetAndApply(&QualitySetting::anisotropicTextures, static_cast<int32_t>(mode), false); }
void QualitySettings::SetLODBias(float bias) { SetAndApply(&QualitySetting::lodBias, bias, false); }
void QualitySettings::SetMaximumLODLevel(int level) { SetAndApply(&QualitySetting::maximumLODLevel, static_cast<int32_t>(level), false); }
void QualitySettings::SetParticleRaycastBudget(int budget) { SetAndApply(&QualitySetting::particleRaycastBudget, static_cast<int32_t>(budget), false); }
void QualitySettings::SetBlendWeights(int weights) { SetAndApply(&QualitySetting::blendWeights, static_cast<int32_t>(weights), false); }
void QualitySettings::SetMasterTextureLimit(int limit) { SetAndApply(&QualitySetting::textureQuality, static_cast<int32_t>(limit), false); }

// Returns a reference, so it cannot report a missing manager. Code that may run without one takes
// GetQualitySettingsPtr and tests for null, as GetShadowDistanceForRendering does.
QualitySettings& GetQualitySettings()
{
    return static_cast<QualitySettings&>(GetManagerFromContext(ManagerContext::kQualitySettings));
}

QualitySettings* GetQualitySettingsPtr()
{
    return static_cast<QualitySettings*>(GetManagerPtrFromContext(ManagerContext::kQualitySettings));
}

void RegisterClass_QualitySettings()
{
    RegisterInitializeClassCallback(QualitySettings::GetClassIDStatic(), &QualitySettings::RegisterClass, nullptr, nullptr, nullptr);
}
