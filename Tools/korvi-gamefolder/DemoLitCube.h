#pragma once
// The demo's lit cube: the cube drawn by the scene's lights instead of its
// unlit vertex colours (korvi-gamefolder --lit-cube).
//
// The shared assets get the Mesh "DemoLitCube" (the demo cube's 24 vertices
// and colours with one flat normal per face), the Shader "Korvi/DemoLambert"
// and the Material "DemoLitCube" on it with the demo cube's _Color. The
// shader has three passes of GLSL ES 1.00 programs (for both device levels),
// the first two lit per pixel from the forward loop's light values:
//   - "ForwardBase": albedo × _LightColor0 × max(0, N·L), with L the
//     direction _WorldSpaceLightPos0 names (the main directional light),
//     plus the four vertex lights (korvi_4LightPos*0, korvi_LightColor0..3)
//     as albedo × colour × max(0, N·L) / (1 + d² × korvi_4LightAtten0),
//     plus albedo × the object's probe in the direction N (korvi_SHAr to
//     korvi_SHC, bands 0 to 2, at least 0): the scene's ambient light, or
//     its light probes' light where the scene has them;
//   - "ForwardAdd" (added, Blend One One, no depth writes): albedo ×
//     _LightColor0 × max(0, N·L) × attenuation for a point light at
//     _WorldSpaceLightPos0.xyz, where x = |korvi_WorldToLight · P|² is the
//     squared distance over the squared range and the attenuation is
//     1 / (1 + 25x), faded linearly to 0 from x = 0.64 to 1.
//   - "ShadowCaster": the cube's depth for shadow maps and the camera's
//     depth texture (DemoShadows.h).
// albedo is the vertex colour times _Color. The scene's cube then refers to
// these instead of the unlit mesh and material (which other demo objects
// keep using).
#include <cstdint>
#include "Runtime/Math/Vector3.h"

class Material;
class Mesh;
class PreloadData;
class SerializedFileWriter;

const char* const kDemoLitCubeMeshName = "DemoLitCube";
const char* const kDemoLitCubeShaderName = "Korvi/DemoLambert";
const char* const kDemoLitCubeMaterialName = "DemoLitCube";
// Local identifiers in the shared assets.
enum { kDemoLitCubeMeshLocalID = 110, kDemoLitCubeShaderLocalID = 111, kDemoLitCubeMaterialLocalID = 112 };

// The outward normal of the demo cube's vertex (flat per face).
Vector3f GetDemoLitCubeNormal(int vertex);

class DemoLitCubeSharedAssets
{
public:
    DemoLitCubeSharedAssets(SerializedFileWriter& shared, PreloadData& preload);
    ~DemoLitCubeSharedAssets();
    DemoLitCubeSharedAssets(const DemoLitCubeSharedAssets&) = delete;
    DemoLitCubeSharedAssets& operator=(const DemoLitCubeSharedAssets&) = delete;

    Mesh* GetMesh() const { return m_Mesh; }
    Material* GetMaterial() const { return m_Material; }

private:
    Mesh* m_Mesh;
    Material* m_Material;
};
