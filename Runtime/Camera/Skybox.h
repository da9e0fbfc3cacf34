#pragma once
// The skybox: a camera's own sky material (the Skybox component, class 45)
// and the drawing of a sky material around a camera. A six-sided material
// (six unlit passes, one texture per face) is drawn on a cube of six quads,
// one pass per face; any other sky material (cube map, procedural) with
// every suitable pass on a finely tessellated unit sphere. Both meshes are
// generated here once and kept in device vertex buffers until engine
// cleanup (ReleaseSkyboxVertexBuffers), rebuilt when the device loses them
// or another device becomes current (the old device's buffers are forgotten).
//
// The sky is drawn at the camera position, scaled out to ten times the far
// plane, with a projection whose depth row pins it just in front of the far
// plane, so it never clips and never hides geometry.
//
// Main thread only. A null material draws nothing; passes that cannot be set
// up are skipped silently.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/RenderClassReferences.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class GfxBuffer;
class GfxDevice;
class Material;
class MeshVertexFormat;

// The six cube faces +X, -X, +Y, -Y, +Z, -Z: the rows (right, up, backward)
// of each face's view rotation, as cube-map rendering looks along them.
extern const Vector3f kCubemapOrthoBases[6][3];

namespace SkyboxGenerator
{
    // One vertex of the six-face cube: 24 bytes, one stream.
    struct SixFaceSkyboxVertex
    {
        Vector3f position;
        uint8_t color[4];
        float uv[2];
    };
    // One vertex of the sphere: 28 bytes; the texture coordinate is the
    // direction itself, for cube-map lookups.
    struct CubemapSkyboxVertex
    {
        Vector3f position;
        uint8_t color[4];
        Vector3f uv;
    };
    enum
    {
        kSixFaceVertexCount = 36,
        kSixFaceVerticesPerFace = 6,
        // Position, colour and the first texture coordinate.
        kSkyboxChannelMask = 13
    };

    // The generated geometry, in drawing order (unindexed triangles).
    void GenerateSixFaceSkyboxVertices(SixFaceSkyboxVertex out[kSixFaceVertexCount]);
    void GenerateCubemapSkyboxVertices(dynamic_array<CubemapSkyboxVertex>& out);

    // The cached device buffers: made on first use and again after the
    // device reports them lost. Null without a device that makes buffers.
    GfxBuffer* GetSixFaceSkyboxVB();
    GfxBuffer* GetCubemapSkyboxVB();
    MeshVertexFormat* GetSixFaceSkyboxVertexFormat();
    MeshVertexFormat* GetCubemapSkyboxVertexFormat();
    // Valid once GetCubemapSkyboxVB made the buffer.
    int GetCubemapSkyboxVertexCount();
    // Deletes both buffers when a device exists; engine cleanup calls it.
    void ReleaseSkyboxVertexBuffers();
}

class Skybox : public Behaviour
{
    REGISTER_DERIVED_CLASS(Skybox, Behaviour, 45, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    Skybox(const MemLabelId& label, ObjectCreationMode mode);
    ~Skybox() override;

    // A skybox is not updated by any manager.
    void AddToManager() override {}
    void RemoveFromManager() override {}

    Material* GetMaterial() const;
    // Null clears the reference.
    void SetMaterial(Material* material);
    PPtr<Material> GetMaterialPPtr() const { return m_CustomSkybox; }

    static void RenderSkybox(Material* material, const Camera& camera);
    static void RenderSingleFace(Material* material, int face);
    static void RenderAllFaces(Material* material);
    static void SetupSun(const Camera& camera, GfxDevice& device);

    // Draws the sky without the sun's colour (its direction stays).
    static bool m_DisableSun;

    // Test lever, until lights exist: the sun SetupSun sees (null for none):
    // its colour as prepared for vertex lighting and its light-to-world matrix.
    static void SetSunForTests(const ColorRGBAf* color, const Matrix4x4f* lightToWorld);

private:
    PPtr<Material> m_CustomSkybox;
};
