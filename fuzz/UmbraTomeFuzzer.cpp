// The occlusion kit's tome loader over damaged bytes, then every query over
// what it accepts. An input starting with 'B' is a recipe instead: counts,
// a corruption and byte patches applied to a tome from the builder, so the
// mutations start from well-formed tomes and each of the loader's checks.
#include <cstdint>
#include <cstring>
#include <vector>
#include "External/Umbra/TomeBuilder.h"
#include "External/Umbra/Umbra.h"
#include "fuzz/UmbraTomeRecipe.h"

namespace
{
    void Exercise(const Umbra::Tome& tome)
    {
        const int objects = tome.getObjectCount();
        const int clusters = tome.getClusterCount();
        const int gates = tome.getGateCount();
        Umbra::Vector3 min, max;
        for (int i = 0; i < objects; ++i)
        {
            tome.getObjectUserID(i);
            tome.getObjectBounds(i, min, max);
        }
        for (int g = 0; g < gates; ++g)
        {
            int a, b;
            tome.getGateUserID(g);
            tome.getGateBounds(g, min, max);
            tome.getGateClusters(g, a, b);
        }
        std::vector<uint8_t> gateStates(size_t(tome.getGateStateSize()) + 1, 0x55);
        Umbra::GateStateVector gateVector(gateStates.data(), gateStates.size() - 1, false);
        std::vector<uint32_t> objectArray(size_t(objects) + 1), clusterArray(size_t(clusters) + 1);
        Umbra::IndexList objectList(objectArray.data(), objects);
        Umbra::IndexList clusterList(clusterArray.data(), clusters);
        Umbra::OcclusionBuffer buffer;
        Umbra::Visibility visibility(&objectList, &buffer);
        visibility.setOutputClusters(&clusterList);
        Umbra::QueryExt query(&tome);
        query.setGateStates(&gateVector);
        const Umbra::Vector3 position = { { 0, 0, 0 } };
        Umbra::CameraTransform camera;
        camera.set(Umbra::MakeTestCameraMatrix(position), position);
        for (int job = 0; job < 3; ++job)
            query.queryPortalVisibility(0, visibility, camera, 0.0f, -1.0f, nullptr, job, 3, 0);
        Umbra::OcclusionBuffer combined;
        combined.combine(buffer);
        combined.testAABBVisibility(min, max);
        const Umbra::Vector4 spheres[2] = { { { 0, 0, 0, 1 } }, { { 50, 0, 0, 1 } } };
        uint32_t lights[2] = { 0, 1 };
        Umbra::IndexList lightList(lights, 2, 2);
        query.queryLocalLights(lightList, 0, spheres, 2, clusterList, lightList);
        // A light from above with the last object's box as a receiver; the
        // casters go to their own list, as the engine's are.
        const Umbra::Vector3 towardsLight = { { 0.3f, 1, 0.2f } };
        const Umbra::Vector3 receivers[2] = { min, max };
        Umbra::ShadowCullerExt culler;
        query.buildMaskShadowCuller(culler, visibility, towardsLight, receivers, 1);
        std::vector<uint32_t> casterArray(size_t(objects) + 1);
        Umbra::IndexList casters(casterArray.data(), objects);
        for (int job = 0; job < 2; ++job)
            query.queryStaticShadowCasters(culler, casters, nullptr, job, 2, nullptr);
        culler.isAABBActive(min, max);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> recipe;
    if (size > 0 && data[0] == 'B')
    {
        recipe = UmbraTomeFromRecipe(data, size);
        data = recipe.data();
        size = recipe.size();
    }
    // An exact-size copy, so ASan sees any read past the given bytes.
    std::vector<uint8_t> exact(data, data + size);
    const Umbra::Tome* tome = Umbra::TomeLoader::loadFromBuffer(exact.empty() ? nullptr : exact.data(), exact.size());
    if (tome == nullptr)
        return 0;
    if (tome->getStatus() == Umbra::Tome::kStatusOK)
    {
        if (tome->getSize() != size || memcmp(tome, exact.data(), size) != 0)
            __builtin_trap(); // the tome must be the stored bytes
        Exercise(*tome);
    }
    else if (tome->getObjectCount() != 0 || tome->getSize() != 0)
        __builtin_trap(); // a rejected tome answers nothing
    Umbra::TomeLoader::freeTome(tome);
    return 0;
}
