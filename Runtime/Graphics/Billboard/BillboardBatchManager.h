#pragma once
// The billboard batch manager: one instance between start-up and shutdown.
// It holds the billboard vertex format and draws billboard render nodes:
// one node at a time (its world matrix carries position and scale), or a
// list of nodes in runs that share one asset, each run one draw whose
// vertices geometry jobs of up to 512 instances write in world space. It
// also sets, per camera, the view basis and camera values billboard shaders
// turn their outlines with, and the face-the-camera-position keyword.
//
// Runs are 16-bit indexed: a run ends before its instances would need more
// than 65,536 vertices, and the instance base is added to each 16-bit half
// of an index pair on its own (no carry between the halves). Main thread
// only; the geometry jobs read counted copies.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

struct BuiltinShaderParamValues;
class Camera;
class ChannelAssigns;
class MeshVertexFormat;
class RenderNodeQueue;
class ShaderPropertySheet;
class SharedBillboardData;
struct RenderMultipleData;

// A billboard render node's data (in the node's page storage): one
// reference to the asset's geometry, the renderer's cached values.
struct BillboardRenderingData
{
    SharedBillboardData* sharedData = nullptr;
    float widthScale = 1.0f;
    float heightScale = 1.0f;
    float rotation = 0.0f;
    float fourthValue = 0.0f;
    int32_t rendererInstanceID = 0;
};

// The 36-byte billboard vertex: position, the outline corner (first texture
// coordinate) and the instance's (width scale, height scale, rotation,
// fourth value) (second, four components). Channel mask 25.
struct BillboardVertex
{
    Vector3f position;
    Vector2f corner;
    Vector4f instance;
};
static_assert(sizeof(BillboardVertex) == 36, "billboard vertices are 36 bytes");

class BillboardBatchManager
{
public:
    enum { kBillboardChannelMask = 25, kInstancesPerJob = 512 };
    // A run's vertices stay addressable by 16-bit indices.
    enum { kMaxRunVertices = 65536 };

    struct BillboardInstance
    {
        const SharedBillboardData* sharedData;
        Vector3f position;
        float widthScale;
        float heightScale;
        float rotation;
        float fourthValue;
    };

    static void StaticInitialize(void*);
    static void StaticCleanup(void*);
    // Null outside start-up and shutdown.
    static BillboardBatchManager* Get();

    // One billboard, its node matrix already set by the render loop; nothing
    // when a scale is not above 0 or no chunk can be had.
    void DrawSingleBillboard(const BillboardRenderingData& data, const ChannelAssigns& channels);
    // The listed nodes in runs of one asset (see the header's note).
    void BatchBillboards(const RenderNodeQueue& queue, const RenderMultipleData& multiple, const ChannelAssigns& channels);
    // The instance of list entry i; false when a scale is not above 0.
    static bool FillInstanceDataFromNode(BillboardInstance& instance, const RenderNodeQueue& queue, const RenderMultipleData& multiple, uint32_t i);
    // Instances [start, end): their copies of the asset's indices (base
    // q x vertex count added to each half of every index pair), then their
    // vertices.
    static void TransformBillboards(BillboardVertex* vertexOut, uint16_t* indexOut, const SharedBillboardData& data,
                                    const BillboardInstance* instances, uint32_t start, uint32_t end);
    // The asset's three material properties, and for scripts the camera's
    // three billboard vectors, into sheet (cleared first, hash recomputed).
    void MakeTempProperties(ShaderPropertySheet& sheet, const Camera& camera, const SharedBillboardData& data) const;
    static void SetAssetProperties(ShaderPropertySheet& sheet, const SharedBillboardData& data);

    // The keyword "BILLBOARD_FACE_CAMERA_POS" on or off by faceCameraPosition;
    // built-in vectors korvi_BillboardNormal = (normal, 0), korvi_BillboardTangent
    // = (tangent, 0), korvi_BillboardCameraParams = (camera position, angle), the
    // basis from the world-to-camera matrix.
    void SetBillboardShaderProps(ShaderKeywordSet& keywords, BuiltinShaderParamValues& builtins, bool faceCameraPosition,
                                 const Matrix4x4f& worldToCameraMatrix, const Vector3f& cameraPosition) const;

    // The billboard vertex format, fetched on first use and kept while the
    // manager lives (the format manager's formats live as long).
    MeshVertexFormat* GetVertexFormat();

private:
    MeshVertexFormat* m_VertexFormat = nullptr;
};

// Saves the three billboard vectors and the keyword's state; Apply sets
// them for another view (shadow maps), and only then does the destructor
// put the saved values back.
class AutoBillboardShaderProps
{
public:
    AutoBillboardShaderProps(ShaderKeywordSet& keywords, BuiltinShaderParamValues& builtins);
    ~AutoBillboardShaderProps();
    AutoBillboardShaderProps(const AutoBillboardShaderProps&) = delete;
    AutoBillboardShaderProps& operator=(const AutoBillboardShaderProps&) = delete;
    void Apply(bool faceCameraPosition, const Matrix4x4f& worldToCameraMatrix, const Vector3f& cameraPosition);

private:
    ShaderKeywordSet& m_Keywords;
    BuiltinShaderParamValues& m_Builtins;
    Vector4f m_Saved[3];
    bool m_KeywordWasEnabled;
    bool m_Applied = false;
};

// The billboard view basis of a world-to-view matrix: the tangent is the
// view's forward axis crossed with world up (the matrix's first row when
// looking straight up or down), the normal is up crossed with the tangent,
// and the angle is the tangent's heading in 0..2 pi.
void CalculateBillboardViewBasis(const Matrix4x4f& worldToCameraMatrix, Vector3f& tangent, Vector3f& normal, float& angle);

// Render-node functions of billboard nodes.
void BillboardRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
void BillboardRenderer_RenderMultiple(const RenderNodeQueue& queue, const RenderMultipleData& multiple, const ChannelAssigns& channels);
void BillboardRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex);
