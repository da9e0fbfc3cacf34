#pragma once
// The reference frame of the demo's first scene (Tools/korvi-gamefolder:
// DemoCube.h, GameFolderWriter.h) made by the reference rasteriser from the
// stored data only: the cube's vertices and colours, its position and stored
// quaternion, the material's colour, and the camera's background, field of
// view and planes (at the origin, unturned).
#include <cstdint>
#include "Testing/ReferenceRasterizer.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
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

// background: the clear colour's bytes (DemoReferenceClearColor or DemoReferenceSkyColor).
inline reference::Frame RenderDemoCubeReference(int width, int height, const uint8_t background[3])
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
    const Quaternionf q = GetDemoCubeRotation();
    const reference::Mat4 model = reference::Translation(reference::Vec3{ kDemoCubePosition.x, kDemoCubePosition.y, kDemoCubePosition.z }) *
                                  reference::Rotation(reference::Quat{ q.x, q.y, q.z, q.w });
    const reference::Mat4 view = reference::View(reference::Vec3{ 0, 0, 0 }, reference::Quat{ 0, 0, 0, 1 });
    const reference::Mat4 projection =
        reference::Perspective(kFirstSceneCameraFov, float(width) / float(height), kFirstSceneCameraNear, kFirstSceneCameraFar);
    const uint8_t clear[4] = { background[0], background[1], background[2], 255 };
    const reference::Rgba tint{ kDemoCubeMaterialColor.r, kDemoCubeMaterialColor.g, kDemoCubeMaterialColor.b, kDemoCubeMaterialColor.a };
    return reference::Render(width, height, clear, mesh, model, view, projection, tint);
}

// On the camera's background colour.
inline reference::Frame RenderDemoCubeReference(int width, int height)
{
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    return RenderDemoCubeReference(width, height, clear);
}
