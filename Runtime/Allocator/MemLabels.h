#pragma once
// Memory labels: every allocation of the engine names one. Identifiers 0..127
// are the built-in labels below (the index is the identifier); 128..639 name
// custom allocators added at run time.
#include <cstdint>

struct AllocationRootReference;

// The 128 built-in labels in identifier order. 0 (TempLabels) and 4
// (RegularLabels) only mark ranges and get no global constant.
#define KORVI_FOR_EACH_MEM_LABEL(KORVI_MEM_LABEL) \
    KORVI_MEM_LABEL(TempLabels) \
    KORVI_MEM_LABEL(TempAlloc) \
    KORVI_MEM_LABEL(TempJobAlloc) \
    KORVI_MEM_LABEL(TempOverflow) \
    KORVI_MEM_LABEL(RegularLabels) \
    KORVI_MEM_LABEL(Default) \
    KORVI_MEM_LABEL(Permanent) \
    KORVI_MEM_LABEL(Log) \
    KORVI_MEM_LABEL(NewDelete) \
    KORVI_MEM_LABEL(MallocFree) \
    KORVI_MEM_LABEL(Thread) \
    KORVI_MEM_LABEL(PVS) \
    KORVI_MEM_LABEL(Manager) \
    KORVI_MEM_LABEL(DynamicGeometry) \
    KORVI_MEM_LABEL(VertexData) \
    KORVI_MEM_LABEL(ImmediateGeometry) \
    KORVI_MEM_LABEL(Geometry) \
    KORVI_MEM_LABEL(BatchedGeometry) \
    KORVI_MEM_LABEL(Particles) \
    KORVI_MEM_LABEL(Texture) \
    KORVI_MEM_LABEL(Shader) \
    KORVI_MEM_LABEL(Material) \
    KORVI_MEM_LABEL(TextureCache) \
    KORVI_MEM_LABEL(GfxDevice) \
    KORVI_MEM_LABEL(GfxThread) \
    KORVI_MEM_LABEL(Animation) \
    KORVI_MEM_LABEL(Audio) \
    KORVI_MEM_LABEL(AudioData) \
    KORVI_MEM_LABEL(AudioProcessing) \
    KORVI_MEM_LABEL(AudioTemp) \
    KORVI_MEM_LABEL(FMOD) \
    KORVI_MEM_LABEL(FMODStream) \
    KORVI_MEM_LABEL(FMODSample) \
    KORVI_MEM_LABEL(FMODExtraDSP) \
    KORVI_MEM_LABEL(Font) \
    KORVI_MEM_LABEL(Physics) \
    KORVI_MEM_LABEL(Physics2D) \
    KORVI_MEM_LABEL(Serialization) \
    KORVI_MEM_LABEL(Input) \
    KORVI_MEM_LABEL(IO) \
    KORVI_MEM_LABEL(IO2) \
    KORVI_MEM_LABEL(ThreadStack) \
    KORVI_MEM_LABEL(JobScheduler) \
    KORVI_MEM_LABEL(TextAsset) \
    KORVI_MEM_LABEL(GarbageCollector) \
    KORVI_MEM_LABEL(GLib) \
    KORVI_MEM_LABEL(GLibImage) \
    KORVI_MEM_LABEL(Mono) \
    KORVI_MEM_LABEL(MonoCode) \
    KORVI_MEM_LABEL(ScriptingNativeRuntime) \
    KORVI_MEM_LABEL(BaseObject) \
    KORVI_MEM_LABEL(Resource) \
    KORVI_MEM_LABEL(Renderer) \
    KORVI_MEM_LABEL(Transform) \
    KORVI_MEM_LABEL(File) \
    KORVI_MEM_LABEL(Network) \
    KORVI_MEM_LABEL(WebCam) \
    KORVI_MEM_LABEL(Profiler) \
    KORVI_MEM_LABEL(MemoryProfiler) \
    KORVI_MEM_LABEL(MemoryProfilerString) \
    KORVI_MEM_LABEL(Culling) \
    KORVI_MEM_LABEL(Skinning) \
    KORVI_MEM_LABEL(Terrain) \
    KORVI_MEM_LABEL(TerrainPhysics) \
    KORVI_MEM_LABEL(Shadow) \
    KORVI_MEM_LABEL(STL) \
    KORVI_MEM_LABEL(String) \
    KORVI_MEM_LABEL(StaticString) \
    KORVI_MEM_LABEL(DynamicArray) \
    KORVI_MEM_LABEL(UTF16String) \
    KORVI_MEM_LABEL(Utility) \
    KORVI_MEM_LABEL(Curl) \
    KORVI_MEM_LABEL(PoolAlloc) \
    KORVI_MEM_LABEL(AI) \
    KORVI_MEM_LABEL(Unused74) \
    KORVI_MEM_LABEL(TypeTree) \
    KORVI_MEM_LABEL(ScriptManager) \
    KORVI_MEM_LABEL(Substance) \
    KORVI_MEM_LABEL(Sprites) \
    KORVI_MEM_LABEL(GI) \
    KORVI_MEM_LABEL(Znet) \
    KORVI_MEM_LABEL(ClusterRenderer) \
    KORVI_MEM_LABEL(ClusterInput) \
    KORVI_MEM_LABEL(Director) \
    KORVI_MEM_LABEL(GPUMemory) \
    KORVI_MEM_LABEL(CloudService) \
    KORVI_MEM_LABEL(WebRequest) \
    KORVI_MEM_LABEL(VR) \
    KORVI_MEM_LABEL(SceneManager) \
    KORVI_MEM_LABEL(MessageLoop) \
    KORVI_MEM_LABEL(LazyScriptCache) \
    KORVI_MEM_LABEL(Speech) \
    KORVI_MEM_LABEL(EditorGui) \
    KORVI_MEM_LABEL(EditorUtility) \
    KORVI_MEM_LABEL(VersionControl) \
    KORVI_MEM_LABEL(UndoBuffer) \
    KORVI_MEM_LABEL(Undo) \
    KORVI_MEM_LABEL(AssetDatabase) \
    KORVI_MEM_LABEL(StreamingManager) \
    KORVI_MEM_LABEL(PreviewImage) \
    KORVI_MEM_LABEL(AssetImporter) \
    KORVI_MEM_LABEL(RestService) \
    KORVI_MEM_LABEL(FBXImporter) \
    KORVI_MEM_LABEL(EditorGi) \
    KORVI_MEM_LABEL(Yaml) \
    KORVI_MEM_LABEL(Unused105) \
    KORVI_MEM_LABEL(CADImporter) \
    KORVI_MEM_LABEL(KorviConnect) \
    KORVI_MEM_LABEL(WebViewCallback) \
    KORVI_MEM_LABEL(Unused109) \
    KORVI_MEM_LABEL(PS3VideoMemory) \
    KORVI_MEM_LABEL(PS3RingBuffers) \
    KORVI_MEM_LABEL(PS3RSXBuffers) \
    KORVI_MEM_LABEL(PS3DelayedRelease) \
    KORVI_MEM_LABEL(PSP2GXMBuffers) \
    KORVI_MEM_LABEL(PSP2GXMVertexData) \
    KORVI_MEM_LABEL(PS4ShaderUcode) \
    KORVI_MEM_LABEL(WinRTTLS) \
    KORVI_MEM_LABEL(XboxOneGpuOnionMemory) \
    KORVI_MEM_LABEL(XboxOneGpuGarlicMemory) \
    KORVI_MEM_LABEL(GIS) \
    KORVI_MEM_LABEL(WiiUMP4) \
    KORVI_MEM_LABEL(CafeOSDynLoad) \
    KORVI_MEM_LABEL(InvalidAlloc) \
    KORVI_MEM_LABEL(SketchUp) \
    KORVI_MEM_LABEL(EditorMetric) \
    KORVI_MEM_LABEL(SpatialMapping) \
    KORVI_MEM_LABEL(AssetReference) \

enum MemLabelIdentifier : int32_t
{
#define KORVI_MEM_LABEL(name) kMem##name##Id,
    KORVI_FOR_EACH_MEM_LABEL(KORVI_MEM_LABEL)
#undef KORVI_MEM_LABEL
    kMemLabelCount,
    kMemFirstCustomLabelId = 128,
    kMaxCustomAllocators = 512,
    kMemLabelIdEnd = kMemFirstCustomLabelId + kMaxCustomAllocators
};
static_assert(kMemLabelCount == 128, "the built-in label table has 128 entries");
static_assert(kMemDefaultId == 5 && kMemBaseObjectId == 50 && kMemAssetReferenceId == 127, "label identifiers are stored values");

// The label of one allocation, passed by reference everywhere.
struct MemLabelId
{
    MemLabelIdentifier identifier;
    AllocationRootReference* rootReference;

    constexpr MemLabelId() : identifier(kMemDefaultId), rootReference(nullptr) {}
    constexpr MemLabelId(MemLabelIdentifier id, AllocationRootReference* root = nullptr)
        : identifier(id), rootReference(root) {}

    bool IsTempLabel() const { return identifier <= kMemTempOverflowId; }
    bool IsCustom() const { return identifier >= kMemFirstCustomLabelId; }
    bool operator==(const MemLabelId& o) const { return identifier == o.identifier && rootReference == o.rootReference; }
    bool operator!=(const MemLabelId& o) const { return !(*this == o); }
};

#define KORVI_MEM_LABEL(name) inline constexpr MemLabelId kMem##name{kMem##name##Id};
    KORVI_FOR_EACH_MEM_LABEL(KORVI_MEM_LABEL)
#undef KORVI_MEM_LABEL

// An identifier that names no allocator (returned when a custom slot cannot be had).
inline constexpr MemLabelId kMemLabelInvalid{static_cast<MemLabelIdentifier>(-1)};

// The name of a label as statistics print it ("Custom" for custom allocators).
const char* GetMemcatName(const MemLabelId& label);
