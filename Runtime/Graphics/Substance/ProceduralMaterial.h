#pragma once
// ProceduralMaterial (class 185, a Material): a material whose textures are
// the outputs of a procedural graph stored in a SubstanceArchive. This player
// has no generator: it loads and keeps the inputs, flags and package, shows
// each output's baked pixels (ProceduralTexture), answers queries about the
// inputs, writes and parses presets, sets the output size and clones
// materials for renderer instances. Every change of an input value is
// refused without a message, and every operation that would run the
// generator does nothing.
//
// Main thread; the stored form may be read on the loading thread.
#include <map>
#include <string>
#include <vector>
#include "Runtime/Graphics/Substance/ProceduralMaterialData.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/Material.h"

class ScriptingExceptionRecord;

// False: this player cannot generate procedural textures.
bool IsSubstanceSupported();
// The run-time format of every output here: RGBA32.
int GetSubstanceTextureFormat(int outputFormat, bool);

class ProceduralMaterial : public Material
{
    REGISTER_DERIVED_CLASS(ProceduralMaterial, Material, 185, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::vector<PPtr<ProceduralTexture>, stl_allocator<PPtr<ProceduralTexture>, kMemSubstanceId> > Textures;
    enum { kDefaultSize = 9, kDefaultAnimationUpdateRate = 42 };

    ProceduralMaterial(const MemLabelId& label, ObjectCreationMode mode);
    ~ProceduralMaterial() override;
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override {}

    static void InitializeClass() {}
    static void PostInitializeClass() {}
    static void CleanupClass() {}

    // --- what a generator would do: nothing here ---
    void RebuildTextures() {}
    void RebuildTexturesImmediately() { RebuildTextures(); }
    static void ReloadAll(bool unload, bool load) { (void)unload; (void)load; }
    void FreezeAndReleaseSourceData() {}
    void ClearCache() {}
    static void StopProcessing(bool cancel) { (void)cancel; }
    static void SetProceduralProcessorUsage(int usage) { (void)usage; }
    static int GetProceduralProcessorUsage() { return 0; }
    void Clean() {}
    void ThreadedCleanup() {}
    // Input changes are never allowed in this player, silently.
    bool CheckIfInputModificationIsAllowedAndWarnIfNot() const { return false; }

    // --- lifecycle ---
    void AwakeDependencies(bool);
    // The instance a renderer gets: shares the outputs and package.
    ProceduralMaterial* Clone();
    ProceduralMaterial* CloneMaterialForExport(bool keepAlphaSources);
    void RebuildClone() { m_Data.m_Flags &= ~uint32_t(ProceduralMaterialData::kCloneNotRebuiltFlag); }
    void SetData(const ProceduralMaterialData& data);

    // --- inputs ---
    // By name first, then by label; null when none matches.
    SubstanceInput* FindSubstanceInput(const KorviStr& name);
    const SubstanceInput* FindSubstanceInput(const KorviStr& name) const;
    bool HasSubstanceProperty(const KorviStr& name) const { return FindSubstanceInput(name) != nullptr; }
    float GetSubstanceFloat(const KorviStr& name) const;
    bool GetSubstanceBoolean(const KorviStr& name) const;
    Vector4f GetSubstanceVector(const KorviStr& name) const;
    ColorRGBAf GetSubstanceColor(const KorviStr& name) const;
    int GetSubstanceEnum(const KorviStr& name) const;
    Texture2D* GetSubstanceTexture(const KorviStr& name) const;
    bool HasNonVoidImageInput() const;
    std::vector<std::string> GetSubstanceProperties() const;
    bool IsSubstancePropertyCached(const KorviStr& name) const;
    void CacheSubstanceProperty(const KorviStr& name, bool value);
    bool IsProceduralInputVisible(const std::string& name) const;
    ProceduralTexture* GetGeneratedTexture(const std::string& name) const;

    void SetSubstanceFloat(const KorviStr& name, float value);
    void SetSubstanceBoolean(const KorviStr& name, bool value) { SetSubstanceFloat(name, value ? 1.0f : 0.0f); }
    void SetSubstanceVector(const KorviStr& name, const Vector4f& value);
    void SetSubstanceColor(const KorviStr& name, const ColorRGBAf& value) { SetSubstanceVector(name, Vector4f(value.r, value.g, value.b, value.a)); }
    void SetSubstanceEnum(const KorviStr& name, int index);
    void SetSubstanceTexture(const KorviStr& name, Texture2D* texture);
    void SetSize(int width, int height);

    // --- presets, animation ---
    std::string GetPreset() const;
    bool SetPreset(const std::string& text);
    void UpdateAnimation(float time);
    void FixAlphaSourcesUIDs();
    int GetSubstanceHandle() const;
    // Records the script's InvalidOperationException when the material is
    // frozen (the binding raises it); true when it did.
    bool ThrowOrWarnIfMaterialIsFrozen(const char* functionName, ScriptingExceptionRecord& exception) const;

    // --- fields ---
    ProceduralMaterialData& GetProceduralData() { return m_Data; }
    const ProceduralMaterialData& GetProceduralData() const { return m_Data; }
    uint32_t GetFlags() const { return m_Data.m_Flags; }
    void SetFlags(uint32_t flags) { m_Data.m_Flags = flags; }
    Textures& GetTextures() { return m_Textures; }
    const Textures& GetTextures() const { return m_Textures; }
    PPtr<SubstanceArchive> GetSubstancePackagePPtr() const { return m_SubstancePackage; }
    void SetSubstancePackage(SubstanceArchive* package);
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    bool GetGenerateMipmaps() const { return m_GenerateMipmaps; }
    int GetAnimationUpdateRate() const { return m_AnimationUpdateRate; }
    void SetAnimationUpdateRate(int rate) { m_AnimationUpdateRate = rate; }
    // Answers false for an output the map does not know (and adds it so).
    bool IsOutputGrayscale(uint32_t outputUID);

private:

    PPtr<SubstanceArchive> m_SubstancePackage;
    int32_t m_Width;
    int32_t m_Height;
    bool m_GenerateMipmaps;
    Textures m_Textures;
    ProceduralMaterialData m_Data;
    int32_t m_AnimationUpdateRate;
    float m_LastAnimationTime;
    std::map<uint32_t, bool, std::less<uint32_t>, stl_allocator<std::pair<const uint32_t, bool>, kMemSubstanceId> > m_GrayscaleOutputs;
};
