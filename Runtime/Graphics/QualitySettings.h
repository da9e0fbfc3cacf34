#pragma once
// QualitySettings (class 47, manager-context slot 11): the game's named
// quality levels and the index of the current one. Consumers never cache a
// level's values; they read the current record when they need one. A level
// change pushes texture filtering and the mip limit to the textures, LOD
// bias and maximum LOD level to the LOD groups, and, for the expensive
// values (anti-aliasing, vertical sync), re-applies the screen resolution
// and tells the VR device. The chosen level is kept in the preference
// "KorviGraphicsQuality".
//
// The level list is never empty where it is read: CheckConsistency,
// AwakeFromLoad and the current-record accessor put in one "Good" level
// when a stored list is empty. Out-of-range values are clamped, never
// reported. Main thread only.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/Vector3.h"

class QualitySettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(QualitySettings, GlobalGameManager, 47, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 5, kRecordSerializeVersion = 2 };
    enum { kBuiltinLevelCount = 6, kDefaultCurrentQuality = 5 };
    enum ShadowQuality { kShadowsDisable = 0, kShadowsHardOnly = 1, kShadowsAll = 2 };
    enum ShadowResolution { kShadowResolutionLow = 0, kShadowResolutionVeryHigh = 3 };

    struct QualitySetting
    {
        QualitySetting();
        static const char* GetTypeString() { return "QualitySetting"; }
        template<class TransferFunction> void Transfer(TransferFunction& transfer);

        KorviStr name;
        int32_t pixelLightCount;
        int32_t shadows;
        int32_t shadowResolution;
        int32_t shadowProjection;
        int32_t shadowCascades;
        float shadowDistance;
        float shadowNearPlaneOffset;
        float shadowCascade2Split;
        Vector3f shadowCascade4Split;
        int32_t blendWeights;
        int32_t textureQuality;
        int32_t anisotropicTextures;
        int32_t antiAliasing;
        int32_t vSyncCount;
        bool softParticles;
        bool softVegetation;
        bool realtimeReflectionProbes;
        bool billboardsFaceCameraPosition;
        float lodBias;
        int32_t maximumLODLevel;
        int32_t particleRaycastBudget;
        int32_t asyncUploadTimeSlice;
        int32_t asyncUploadBufferSize;
    };
    typedef std::vector<QualitySetting> QualitySettingVector;

    // The built-in levels "Fastest" ... "Fantastic" (index 0..5).
    static QualitySetting GetBuiltinLevel(int index);

    QualitySettings(const MemLabelId& label, ObjectCreationMode mode);
    ~QualitySettings() override {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;

    // Clamps, makes the level current, writes the preference and applies it.
    void SetCurrentIndex(int index, bool applyExpensiveChanges);
    // The first level of that exact name; false (nothing changed) when none has it.
    bool SetCurrent(const KorviStr& name, bool applyExpensiveChanges);
    int GetCurrentIndex() const { return m_CurrentQuality; }
    std::vector<KorviStr> GetQualitySettingsNames() const;
    const QualitySettingVector& GetQualitySettings() const { return m_QualitySettings; }
    QualitySettingVector& GetQualitySettingsForEditing() { return m_QualitySettings; }
    // The current level's record.
    const QualitySetting& GetCurrent() const;
    int GetStrippedMaximumLODLevel() const { return m_StrippedMaximumLODLevel; }
    void SetStrippedMaximumLODLevel(int level) { m_StrippedMaximumLODLevel = level; }
    // The maximum LOD level the LOD groups get: the current level's, raised
    // to the stripped level while the world plays.
    int GetEffectiveMaximumLODLevel() const;

    void ApplySettings(int previousIndex, bool applyExpensiveChanges);
    void ApplyExpensiveSettings();
    // The current level's shadow distance; 0 without quality settings.
    static float GetShadowDistanceForRendering();

    // Setters of the current record (see the clamp notes).
    void SetPixelLightCount(int count);
    void SetShadowDistance(float distance);
    void SetShadowDistanceTemporarily(float distance) { SetShadowDistance(distance); }
    void SetShadowNearPlaneOffset(float offset);
    void SetShadowCascade2Split(float split);
    void SetShadowCascade4Split(const Vector3f& splits);
    void SetShadowCascades(int cascades);
    void SetShadowResolution(int resolution);
    void SetShadowProjection(int projection);
    void SetSoftVegetation(bool value);
    void SetSoftParticles(bool value);
    void SetRealtimeReflectionProbes(bool value);
    void SetBillboardsFaceCameraPosition(bool value);
    void SetAsyncUploadTimeSlice(int milliseconds);
    void SetAsyncUploadBufferSize(int megabytes);
    void SetVSyncCount(int count);
    void SetAntiAliasing(int samples);
    void SetAnisotropicTextures(int mode);
    void SetLODBias(float bias);
    void SetMaximumLODLevel(int level);
    void SetParticleRaycastBudget(int budget);
    void SetBlendWeights(int weights);
    void SetMasterTextureLimit(int limit);

private:
    QualitySetting& GetCurrentForEditing();
    void RepairEmptyList();
    // Stores the value when it differs, then checks and applies (cheap or expensive).
    template<class T> void SetAndApply(T QualitySetting::*field, T value, bool expensive);

    QualitySettingVector m_QualitySettings;
    int32_t m_StrippedMaximumLODLevel;
    int32_t m_CurrentQuality;
};

// Slot 11 must be filled for GetQualitySettings.
QualitySettings& GetQualitySettings();
QualitySettings* GetQualitySettingsPtr();

// Every record field carries meta flag 2048 but softVegetation (2049) and
// the split vector's components (0); kept in the header because old stored
// forms read records inside their own transfer.
template<class TransferFunction>
void QualitySettings::QualitySetting::Transfer(TransferFunction& transfer)
{
    const int kFlag = 2048;
    transfer.SetVersion(kRecordSerializeVersion);
    transfer.Transfer(name, "name", kFlag);
    transfer.Align();
    transfer.Transfer(pixelLightCount, "pixelLightCount", kFlag);
    transfer.Transfer(shadows, "shadows", kFlag);
    transfer.Transfer(shadowResolution, "shadowResolution", kFlag);
    transfer.Transfer(shadowProjection, "shadowProjection", kFlag);
    transfer.Transfer(shadowCascades, "shadowCascades", kFlag);
    transfer.Transfer(shadowDistance, "shadowDistance", kFlag);
    transfer.Transfer(shadowNearPlaneOffset, "shadowNearPlaneOffset", kFlag);
    transfer.Transfer(shadowCascade2Split, "shadowCascade2Split", kFlag);
    transfer.Transfer(shadowCascade4Split, "shadowCascade4Split", kFlag);
    transfer.Transfer(blendWeights, "blendWeights", kFlag);
    transfer.Transfer(textureQuality, "textureQuality", kFlag);
    transfer.Transfer(anisotropicTextures, "anisotropicTextures", kFlag);
    transfer.Transfer(antiAliasing, "antiAliasing", kFlag);
    transfer.Transfer(softParticles, "softParticles", kFlag);
    transfer.Transfer(softVegetation, "softVegetation", kFlag | 1);
    transfer.Transfer(realtimeReflectionProbes, "realtimeReflectionProbes", kFlag);
    transfer.Transfer(billboardsFaceCameraPosition, "billboardsFaceCameraPosition", kFlag);
    transfer.Align();
    transfer.Transfer(vSyncCount, "vSyncCount", kFlag);
    transfer.Transfer(lodBias, "lodBias", kFlag);
    transfer.Transfer(maximumLODLevel, "maximumLODLevel", kFlag);
    transfer.Transfer(particleRaycastBudget, "particleRaycastBudget", kFlag);
    transfer.Transfer(asyncUploadTimeSlice, "asyncUploadTimeSlice", kFlag);
    transfer.Transfer(asyncUploadBufferSize, "asyncUploadBufferSize", kFlag);
    transfer.Align();
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        bool syncToVBL = false;
        transfer.Transfer(syncToVBL, "syncToVBL", kFlag | 1);
        vSyncCount = syncToVBL ? 1 : 0;
    }
}
