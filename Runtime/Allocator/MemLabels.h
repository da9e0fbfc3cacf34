#pragma once
// Memory labels: every allocation of the engine names one. Identifiers 0..127
// are the built-in labels below (the index is the identifier); 128..639 name
// custom allocators added at run time.
#include <cstdint>

struct AllocationRootReference;

// The 128 built-in labels in identifier order, each with what it is for.
// 0 (TempLabels) and 4 (RegularLabels) only mark ranges. The identifiers are
// stored values: a label is never removed or moved, only left unused.
#define KORVI_FOR_EACH_MEM_LABEL(KORVI_MEM_LABEL) \
    KORVI_MEM_LABEL(TempLabels)             /* start of the temporary range (no allocation uses it) */ \
    KORVI_MEM_LABEL(TempAlloc)              /* this thread's temporary stack: frame-local scratch, freed soon and mostly last-in first-out */ \
    KORVI_MEM_LABEL(TempJobAlloc)           /* scratch of jobs, lock-free linear blocks shared by threads; the main stack spills here */ \
    KORVI_MEM_LABEL(TempOverflow)           /* what a worker thread's temporary stack cannot hold */ \
    KORVI_MEM_LABEL(RegularLabels)          /* start of the lasting labels (no allocation uses it) */ \
    KORVI_MEM_LABEL(Default)                /* general memory with no more specific owner */ \
    KORVI_MEM_LABEL(Permanent)              /* memory kept for the whole run */ \
    KORVI_MEM_LABEL(Log)                    /* log messages and their buffers */ \
    KORVI_MEM_LABEL(NewDelete)              /* unlabelled C++ new and delete */ \
    KORVI_MEM_LABEL(MallocFree)             /* unlabelled C-style allocation */ \
    KORVI_MEM_LABEL(Thread)                 /* thread objects and their bookkeeping */ \
    KORVI_MEM_LABEL(PVS)                    /* visibility data of scenes */ \
    KORVI_MEM_LABEL(Manager)                /* the memory manager's own objects (thread stacks) */ \
    KORVI_MEM_LABEL(DynamicGeometry)        /* vertex and index data rewritten every frame */ \
    KORVI_MEM_LABEL(VertexData)             /* vertex data of meshes */ \
    KORVI_MEM_LABEL(ImmediateGeometry)      /* geometry drawn immediately, without a mesh */ \
    KORVI_MEM_LABEL(Geometry)               /* meshes and their index data */ \
    KORVI_MEM_LABEL(BatchedGeometry)        /* geometry of batches combined for drawing */ \
    KORVI_MEM_LABEL(Particles)              /* particle systems */ \
    KORVI_MEM_LABEL(Texture)                /* texture images */ \
    KORVI_MEM_LABEL(Shader)                 /* shaders, their programs and parser */ \
    KORVI_MEM_LABEL(Material)               /* materials and their properties */ \
    KORVI_MEM_LABEL(TextureCache)           /* cached texture data */ \
    KORVI_MEM_LABEL(GfxDevice)              /* the graphics device and its state */ \
    KORVI_MEM_LABEL(GfxThread)              /* the render thread and its command streams */ \
    KORVI_MEM_LABEL(Animation)              /* animation clips, curves and their evaluation */ \
    KORVI_MEM_LABEL(Audio)                  /* the audio system */ \
    KORVI_MEM_LABEL(AudioData)              /* decoded and compressed sound data */ \
    KORVI_MEM_LABEL(AudioProcessing)        /* audio effects and mixing buffers */ \
    KORVI_MEM_LABEL(AudioTemp)              /* short-lived audio buffers */ \
    KORVI_MEM_LABEL(FMOD)                   /* the sound library's own allocations */ \
    KORVI_MEM_LABEL(FMODStream)             /* the sound library's streaming buffers */ \
    KORVI_MEM_LABEL(FMODSample)             /* the sound library's sample data */ \
    KORVI_MEM_LABEL(FMODExtraDSP)           /* the sound library's extra effect units */ \
    KORVI_MEM_LABEL(Font)                   /* fonts and glyph textures */ \
    KORVI_MEM_LABEL(Physics)                /* 3D physics */ \
    KORVI_MEM_LABEL(Physics2D)              /* 2D physics */ \
    KORVI_MEM_LABEL(Serialization)          /* reading and writing stored objects and their buffers */ \
    KORVI_MEM_LABEL(Input)                  /* input devices and events */ \
    KORVI_MEM_LABEL(IO)                     /* file reads and their buffers */ \
    KORVI_MEM_LABEL(IO2)                    /* second-level file buffers (archives, streams) */ \
    KORVI_MEM_LABEL(ThreadStack)            /* stacks of engine threads */ \
    KORVI_MEM_LABEL(JobScheduler)           /* the job queue and its jobs */ \
    KORVI_MEM_LABEL(TextAsset)              /* text assets */ \
    KORVI_MEM_LABEL(GarbageCollector)       /* the managed runtime's collector */ \
    KORVI_MEM_LABEL(GLib)                   /* the UI toolkit library */ \
    KORVI_MEM_LABEL(GLibImage)              /* the UI toolkit's images */ \
    KORVI_MEM_LABEL(Mono)                   /* the managed runtime */ \
    KORVI_MEM_LABEL(MonoCode)               /* the managed runtime's compiled code */ \
    KORVI_MEM_LABEL(ScriptingNativeRuntime) /* native parts of the script runtime */ \
    KORVI_MEM_LABEL(BaseObject)             /* engine objects (their own heap) */ \
    KORVI_MEM_LABEL(Resource)               /* resources and their lookup */ \
    KORVI_MEM_LABEL(Renderer)               /* renderers and their queues */ \
    KORVI_MEM_LABEL(Transform)              /* transforms and hierarchies */ \
    KORVI_MEM_LABEL(File)                   /* open files and file-system state */ \
    KORVI_MEM_LABEL(Network)                /* networking and its buffers */ \
    KORVI_MEM_LABEL(WebCam)                 /* camera capture */ \
    KORVI_MEM_LABEL(Profiler)               /* the profiler (its own heap) */ \
    KORVI_MEM_LABEL(MemoryProfiler)         /* the memory profiler's own records (never counted by it) */ \
    KORVI_MEM_LABEL(MemoryProfilerString)   /* the memory profiler's strings */ \
    KORVI_MEM_LABEL(Culling)                /* culling of visible objects */ \
    KORVI_MEM_LABEL(Skinning)               /* skinned meshes */ \
    KORVI_MEM_LABEL(Terrain)                /* terrains */ \
    KORVI_MEM_LABEL(TerrainPhysics)         /* terrain colliders */ \
    KORVI_MEM_LABEL(Shadow)                 /* shadow maps and their casters */ \
    KORVI_MEM_LABEL(STL)                    /* standard containers without a more specific label */ \
    KORVI_MEM_LABEL(String)                 /* engine strings */ \
    KORVI_MEM_LABEL(StaticString)           /* strings kept for the whole run */ \
    KORVI_MEM_LABEL(DynamicArray)           /* dynamic arrays without a more specific label */ \
    KORVI_MEM_LABEL(UTF16String)            /* UTF-16 strings */ \
    KORVI_MEM_LABEL(Utility)                /* utility classes */ \
    KORVI_MEM_LABEL(Curl)                   /* the transfer library */ \
    KORVI_MEM_LABEL(PoolAlloc)              /* fixed-size pools */ \
    KORVI_MEM_LABEL(AI)                     /* navigation and path finding */ \
    KORVI_MEM_LABEL(Unused74)               /* unused; kept for its stored identifier */ \
    KORVI_MEM_LABEL(TypeTree)               /* type trees of stored classes */ \
    KORVI_MEM_LABEL(ScriptManager)          /* the script manager and its assemblies */ \
    KORVI_MEM_LABEL(Substance)              /* procedural materials */ \
    KORVI_MEM_LABEL(Sprites)                /* sprites and their atlases */ \
    KORVI_MEM_LABEL(GI)                     /* global illumination */ \
    KORVI_MEM_LABEL(Znet)                   /* the online-services client */ \
    KORVI_MEM_LABEL(ClusterRenderer)        /* rendering across clustered displays */ \
    KORVI_MEM_LABEL(ClusterInput)           /* input across clustered displays */ \
    KORVI_MEM_LABEL(Director)               /* timelines */ \
    KORVI_MEM_LABEL(GPUMemory)              /* memory the graphics driver holds */ \
    KORVI_MEM_LABEL(CloudService)           /* the cloud-service client */ \
    KORVI_MEM_LABEL(WebRequest)             /* web requests and their buffers */ \
    KORVI_MEM_LABEL(VR)                     /* head-mounted display support */ \
    KORVI_MEM_LABEL(SceneManager)           /* scenes and their loading */ \
    KORVI_MEM_LABEL(MessageLoop)            /* the message loop */ \
    KORVI_MEM_LABEL(LazyScriptCache)        /* cached script lookups */ \
    KORVI_MEM_LABEL(Speech)                 /* speech recognition */ \
    KORVI_MEM_LABEL(EditorGui)              /* the editor's interface (unused by the player) */ \
    KORVI_MEM_LABEL(EditorUtility)          /* the editor's utilities (unused by the player) */ \
    KORVI_MEM_LABEL(VersionControl)         /* the editor's version control (unused by the player) */ \
    KORVI_MEM_LABEL(UndoBuffer)             /* the editor's undo buffer (unused by the player) */ \
    KORVI_MEM_LABEL(Undo)                   /* the editor's undo (unused by the player) */ \
    KORVI_MEM_LABEL(AssetDatabase)          /* the editor's asset database (unused by the player) */ \
    KORVI_MEM_LABEL(StreamingManager)       /* streaming of assets */ \
    KORVI_MEM_LABEL(PreviewImage)           /* the editor's previews (unused by the player) */ \
    KORVI_MEM_LABEL(AssetImporter)          /* the editor's importers (unused by the player) */ \
    KORVI_MEM_LABEL(RestService)            /* the editor's REST service (unused by the player) */ \
    KORVI_MEM_LABEL(FBXImporter)            /* the editor's model importer (unused by the player) */ \
    KORVI_MEM_LABEL(EditorGi)               /* the editor's illumination baking (unused by the player) */ \
    KORVI_MEM_LABEL(Yaml)                   /* text serialization */ \
    KORVI_MEM_LABEL(Unused105)              /* unused; kept for its stored identifier */ \
    KORVI_MEM_LABEL(CADImporter)            /* the editor's CAD importer (unused by the player) */ \
    KORVI_MEM_LABEL(KorviConnect)           /* the connection to the online dashboard */ \
    KORVI_MEM_LABEL(WebViewCallback)        /* callbacks of embedded web views */ \
    KORVI_MEM_LABEL(Unused109)              /* unused; kept for its stored identifier */ \
    KORVI_MEM_LABEL(PS3VideoMemory)         /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(PS3RingBuffers)         /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(PS3RSXBuffers)          /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(PS3DelayedRelease)      /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(PSP2GXMBuffers)         /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(PSP2GXMVertexData)      /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(PS4ShaderUcode)         /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(WinRTTLS)               /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(XboxOneGpuOnionMemory)  /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(XboxOneGpuGarlicMemory) /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(GIS)                    /* geographic data */ \
    KORVI_MEM_LABEL(WiiUMP4)                /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(CafeOSDynLoad)          /* another platform's; unused here, kept for its identifier */ \
    KORVI_MEM_LABEL(InvalidAlloc)           /* allocations that should not happen (found by tests and the profiler) */ \
    KORVI_MEM_LABEL(SketchUp)               /* the editor's model importer (unused by the player) */ \
    KORVI_MEM_LABEL(EditorMetric)           /* the editor's metrics (unused by the player) */ \
    KORVI_MEM_LABEL(SpatialMapping)         /* spatial mapping of mixed-reality devices */ \
    KORVI_MEM_LABEL(AssetReference)         /* references to assets */ \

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
