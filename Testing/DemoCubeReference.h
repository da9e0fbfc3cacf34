#pragma once
// The reference frame of the demo's first scene (Tools/korvi-gamefolder:
// DemoCube.h, GameFolderWriter.h) made by the reference rasteriser from the
// stored data only: the cube's vertices and colours, its position and stored
// quaternion, the material's colour, and the camera's background, field of
// view and planes (at the origin, unturned); on request also the demo's
// quad (the built-in quad mesh with the material "DemoColored").
#include <cstdint>
#include "Testing/ReferenceRasterizer.h"
#include <vector>
#include "Tools/korvi-gamefolder/BuiltinResourcesWriter.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoMaterials.h"
#include "Tools/korvi-gamefolder/DemoQuad.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

// The frame size the rendering checks run the demo at.
enum { kDemoReferenceWidth = 256, kDemoReferenceHeight = 144 };

inline void DemoReferenceClearColor(uint8_t clear[3])
{
    clear[0] = reference::ChannelToByte(kFirstSceneCameraColor.r);
    clear[1] = reference::ChannelToByte(kFirstSceneCameraColor.g);
    clear[2] = reference::ChannelToByte(kFirstSceneCameraColor.b);
}

// With the demo's sky the background is the sky's colour as its pass writes it
// (the same conversion).
inline void DemoReferenceSkyColor(uint8_t sky[3])
{
    sky[0] = reference::ChannelToByte(kDemoSkyColor.r);
    sky[1] = reference::ChannelToByte(kDemoSkyColor.g);
    sky[2] = reference::ChannelToByte(kDemoSkyColor.b);
}

namespace demo_reference_detail
{
    inline reference::Mat4 Placement(const Vector3f& position, const Quaternionf& q)
    {
        return reference::Translation(reference::Vec3{ position.x, position.y, position.z }) * reference::Rotation(reference::Quat{ q.x, q.y, q.z, q.w });
    }

    inline reference::Mesh CubeMesh()
    {
        const DemoCubeMeshData& data = GetDemoCubeMeshData();
        reference::Mesh mesh;
        for (int v = 0; v < kDemoCubeVertexCount; v++)
        {
            mesh.positions.push_back(reference::Vec3{ data.positions[v].x, data.positions[v].y, data.positions[v].z });
            const ColorRGBA32& c = data.colors[v];
            mesh.colors.push_back(reference::Rgba{ c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f });
        }
        mesh.indices.assign(data.indices, data.indices + kDemoCubeIndexCount);
        return mesh;
    }

    // The built-in quad as the resource file stores it: white vertices.
    inline reference::Mesh QuadMesh()
    {
        const BuiltinQuadMeshData& data = GetBuiltinQuadMeshData();
        reference::Mesh mesh;
        for (int v = 0; v < kBuiltinQuadVertexCount; v++)
        {
            mesh.positions.push_back(reference::Vec3{ data.positions[v][0], data.positions[v][1], data.positions[v][2] });
            mesh.colors.push_back(reference::Rgba{ 1, 1, 1, 1 });
        }
        mesh.indices.assign(data.indices, data.indices + kBuiltinQuadIndexCount);
        return mesh;
    }

    inline reference::Rgba Tint(const ColorRGBAf& c) { return reference::Rgba{ c.r, c.g, c.b, c.a }; }
}

// The colour the demo's quad shows: white times the material "DemoColored".
inline void DemoReferenceQuadColor(uint8_t quad[3])
{
    quad[0] = reference::ChannelToByte(kDemoMaterialColor.r);
    quad[1] = reference::ChannelToByte(kDemoMaterialColor.g);
    quad[2] = reference::ChannelToByte(kDemoMaterialColor.b);
}

// background: the clear colour's bytes (DemoReferenceClearColor or
// DemoReferenceSkyColor). withQuad: the scene also holds the demo's quad
// (DemoQuad.h), drawn with both sides as its coloured shader does.
// cameraPosition: where the unturned camera stands (the scene stores it at
// the origin; a stereo eye stands beside it).
inline reference::Frame RenderDemoSceneReference(int width, int height, const uint8_t background[3], bool withQuad,
                                                 const reference::Vec3& cameraPosition)
{
    using namespace demo_reference_detail;
    const reference::Mesh cube = CubeMesh();
    const reference::Mesh quad = QuadMesh();
    std::vector<reference::Draw> draws = { { &cube, Placement(kDemoCubePosition, GetDemoCubeRotation()), Tint(kDemoCubeMaterialColor), true } };
    if (withQuad)
        draws.push_back({ &quad, Placement(kDemoQuadPosition, GetDemoQuadRotation()), Tint(kDemoMaterialColor), false });
    const reference::Mat4 view = reference::View(cameraPosition, reference::Quat{ 0, 0, 0, 1 });
    const reference::Mat4 projection =
        reference::Perspective(kFirstSceneCameraFov, float(width) / float(height), kFirstSceneCameraNear, kFirstSceneCameraFar);
    const uint8_t clear[4] = { background[0], background[1], background[2], 255 };
    return reference::Render(width, height, clear, draws, view, projection);
}

inline reference::Frame RenderDemoSceneReference(int width, int height, const uint8_t background[3], bool withQuad)
{
    return RenderDemoSceneReference(width, height, background, withQuad, reference::Vec3{ 0, 0, 0 });
}

inline reference::Frame RenderDemoCubeReference(int width, int height, const uint8_t background[3])
{
    return RenderDemoSceneReference(width, height, background, false);
}

// On the camera's background colour.
inline reference::Frame RenderDemoCubeReference(int width, int height)
{
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    return RenderDemoCubeReference(width, height, clear);
}
