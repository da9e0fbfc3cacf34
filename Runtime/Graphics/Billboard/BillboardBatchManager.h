#pragma once
// The billboard batch manager: one instance between start-up and shutdown.
// What exists so far is the per-camera part, which every camera's rendering
// set-up runs: the view basis and camera values billboard shaders turn their
// quads with, and the face-the-camera-position keyword. Drawing billboards
// (single and batched) comes with the billboard renderer and asset.
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"

struct BuiltinShaderParamValues;

class BillboardBatchManager
{
public:
    static void StaticInitialize(void*);
    static void StaticCleanup(void*);
    // Null outside start-up and shutdown.
    static BillboardBatchManager* Get();

    // The keyword "BILLBOARD_FACE_CAMERA_POS" on or off by faceCameraPosition;
    // built-in vectors korvi_BillboardNormal = (normal, 0), korvi_BillboardTangent
    // = (tangent, 0), korvi_BillboardCameraParams = (camera position, angle), the
    // basis from the world-to-camera matrix.
    void SetBillboardShaderProps(ShaderKeywordSet& keywords, BuiltinShaderParamValues& builtins, bool faceCameraPosition,
                                 const Matrix4x4f& worldToCameraMatrix, const Vector3f& cameraPosition) const;
};

// The billboard view basis of a world-to-view matrix: the tangent is the
// view's forward axis crossed with world up (the matrix's first row when
// looking straight up or down), the normal is up crossed with the tangent,
// and the angle is the tangent's heading in 0..2 pi.
void CalculateBillboardViewBasis(const Matrix4x4f& worldToCameraMatrix, Vector3f& tangent, Vector3f& normal, float& angle);
