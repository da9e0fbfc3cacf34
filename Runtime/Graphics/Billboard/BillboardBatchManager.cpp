#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    enum { kBillboardNormalVector = 116, kBillboardTangentVector = 117, kBillboardCameraParamsVector = 118 };

    BillboardBatchManager* s_BillboardBatchManager = nullptr;

    RegisterRuntimeInitializeAndCleanup s_BillboardBatchManagerCallbacks(BillboardBatchManager::StaticInitialize,
        BillboardBatchManager::StaticCleanup, 1);
}

void BillboardBatchManager::StaticInitialize(void*)
{
    if (s_BillboardBatchManager == nullptr)
        s_BillboardBatchManager = KORVI_NEW(BillboardBatchManager, kMemRenderer)();
}

void BillboardBatchManager::StaticCleanup(void*)
{
    KORVI_DELETE(s_BillboardBatchManager, kMemRenderer);
    s_BillboardBatchManager = nullptr;
}

BillboardBatchManager* BillboardBatchManager::Get()
{
    return s_BillboardBatchManager;
}

void CalculateBillboardViewBasis(const Matrix4x4f& m, Vector3f& tangent, Vector3f& normal, float& angle)
{
    const Vector3f up(0.0f, 1.0f, 0.0f);
    const Vector3f forward(m.Get(2, 0), m.Get(2, 1), m.Get(2, 2));
    const Vector3f side = Cross(forward, up);
    if (SqrMagnitude(side) <= 0.000001f)
        tangent = Vector3f(m.Get(0, 0), m.Get(0, 1), m.Get(0, 2));
    else
        tangent = Normalize(side);
    normal = Normalize(Cross(up, tangent));
    angle = std::atan2(-tangent.x, tangent.z);
    if (angle < 0.0f)
        angle += 2.0f * kPI;
}

void BillboardBatchManager::SetBillboardShaderProps(ShaderKeywordSet& keywordSet, BuiltinShaderParamValues& builtins, bool faceCameraPosition,
                                                    const Matrix4x4f& worldToCameraMatrix, const Vector3f& cameraPosition) const
{
    // Looked up per call: the registry may be made again (its ids with it).
    const ShaderKeyword keyword = keywords::Create("BILLBOARD_FACE_CAMERA_POS");
    if (faceCameraPosition)
        keywordSet.Enable(keyword);
    else
        keywordSet.Disable(keyword);
    Vector3f tangent, normal;
    float angle = 0.0f;
    CalculateBillboardViewBasis(worldToCameraMatrix, tangent, normal, angle);
    builtins.vectors[kBillboardTangentVector] = Vector4f(tangent.x, tangent.y, tangent.z, 0.0f);
    builtins.vectors[kBillboardNormalVector] = Vector4f(normal.x, normal.y, normal.z, 0.0f);
    builtins.vectors[kBillboardCameraParamsVector] = Vector4f(cameraPosition.x, cameraPosition.y, cameraPosition.z, angle);
}
