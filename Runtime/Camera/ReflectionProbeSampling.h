#pragma once
// Which reflection probes a renderer uses and with what weight. The manager
// keeps a compact snapshot of the enabled probes (ReflectionProbesContext);
// render loops copy it per frame (CopyFrom) and sample their copy, so later
// changes of the manager's context never reach a frame already prepared.
//
// Arrays are indexed by a probe's slot index; cube and card probes are
// numbered separately. Main thread for the manager's context; a frame's
// copy is read-only while the frame draws.
#include <cstdint>
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class ReflectionProbe;
class Texture;
class Transform;
class ScriptingExceptionRecord;

struct ReflectionProbesContext
{
    struct ReflectionProbeCubeInfo
    {
        int32_t textureID;
        Vector4f hdrDecode;
        Vector3f position;
        float boxProjection;
        int32_t importance;
    };
    struct PlaneWithOrigin
    {
        Vector3f origin;
        Vector3f normal;
    };
    struct TexturedQuad
    {
        Vector3f xAxis;
        Vector3f yAxis;
        int32_t textureID;
        Vector4f hdrDecode;
    };

    explicit ReflectionProbesContext(const MemLabelId& label = kMemRenderer);

    // The four arrays and the default sample; this context keeps its label.
    void CopyFrom(const ReflectionProbesContext& other);
    // Empties the four arrays, keeping their room.
    void Clear();

    dynamic_array<AABB> boxes;
    dynamic_array<ReflectionProbeCubeInfo> cubeInfos;
    dynamic_array<PlaneWithOrigin> planes;
    dynamic_array<TexturedQuad> quads;
    MemLabelId label;
    ReflectionSample defaultSample;
};

// A candidate while sampling: index into the context, weight, importance.
struct RuntimeReflectionProbeBlendInfo
{
    int32_t probeIndex;
    float weight;
    int32_t importance;
};

// The script-facing ranking entry.
struct ReflectionProbeBlendInfo
{
    ReflectionProbe* probe;
    float weight;
};
static_assert(sizeof(void*) != 4 || sizeof(ReflectionProbeBlendInfo) == 8, "a ranking entry is 8 bytes on the 32-bit target");
static_assert(sizeof(void*) != 8 || sizeof(ReflectionProbeBlendInfo) == 16, "and 16 on the 64-bit host");

// The script struct of a ranking entry: the probe's script object and the weight.
struct ScriptingReflectionProbeBlendInfo
{
    ScriptingObjectPtr probe;
    float weight;
};
ScriptingReflectionProbeBlendInfo ReflectionProbeBlendInfoToScripting(const ReflectionProbeBlendInfo& info);
// Fills a script's List<ReflectionProbeBlendInfo> with the probes that
// affect bounds and their weights (its array kept when long enough, its
// count and version moved on). A null list or a list of anything else
// records an argument exception and leaves it as it was.
void WriteClosestReflectionProbesToScriptingList(ScriptingObjectPtr result, const AABB& bounds, const Transform* anchor, int usage,
                                                 ScriptingExceptionRecord& exception);

// The HDR decode values of a reflection texture with an intensity (no
// texture: the values of none).
Vector4f CalculateReflectionDecodeValues(Texture* texture, float intensity);

// The smallest world scale a card probe's axes count with.
const float kReflectionProbeMinCardScale = 0.01f;

// The smallest volume counted for boxes that intersect.
const float kReflectionProbeMinVolume = 0.00001f;

// Volume of the intersection of two boxes: at least kReflectionProbeMinVolume
// when they intersect, -1 when they do not.
float CalculateIntersectionVolume(const AABB& a, const AABB& b);

// Weight of the first of the two best-ranked entries (see the .cpp for the
// rule); one entry: importance1 -1, box1 a zero box, volume1 0.
float CalculateProbeBlendFactor(int importance0, int importance1, const AABB& box0, const AABB& box1, float volume0, float volume1,
                                const AABB& sampleBox, int usage);

// The ranking order: a before b by importance, then by intersection volume
// (differences whose square is at most 0.00001 are ties), then by the nearer
// probe centre to the sample box's centre. Sorting with it is not stable.
struct CompareReflectionProbes
{
    bool operator()(int importanceA, float volumeA, const Vector3f& centreA, int importanceB, float volumeB, const Vector3f& centreB) const;
    Vector3f sampleCentre;
};

// Ranks entries by a comparator that is not a strict weak order (its
// tolerances are not transitive): an insertion sort stays within the array
// whatever the comparator answers, which the library sorts do not promise.
// Candidate lists are short.
template<class T, class Before>
void RankReflectionProbes(T* entries, size_t count, Before before)
{
    for (size_t i = 1; i < count; ++i)
    {
        const T entry = entries[i];
        size_t j = i;
        while (j > 0 && before(entry, entries[j - 1]))
        {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = entry;
    }
}

// Renderer reflection-probe usages.
enum { kReflectionProbeUsageOff = 0, kReflectionProbeUsageBlend = 1, kReflectionProbeUsageBlendAndSkybox = 2, kReflectionProbeUsageSimple = 3 };

// The anchor's probe when its game object has a cube probe with a slot
// (sampleBox the bounds, the outputs its slot and importance); else null,
// the outputs -1 and sampleBox the bounds (no anchor) or the anchor's world
// position with the bounds' extents.
ReflectionProbe* FindReflectionProbeFromAnchor(const Transform* anchor, const AABB& bounds, AABB& sampleBox, int16_t& anchorSlot, int16_t& anchorImportance);

// The two probes and blend factor for a sample box; not for usage 0.
void SampleReflectionProbes(const ReflectionProbesContext& context, const AABB& sampleBox, int anchorSlot, int anchorImportance, int usage,
                            ReflectionSample* out);
