#pragma once
// Chooses what stands behind the physics kit layer, and drives the recording
// fake that tests use to see exactly what the engine passes.
//
// - eSIMULATION: the rigid-body simulation (the default).
// - eRECORDING: objects keep what they are given and simulate nothing; every
//   call is logged with its arguments, and results are scripted: creation
//   failures, null cooking, the contacts of each pair the filter shader lets
//   through.
// Choose before PxCreateBasePhysics; the choice holds for that physics object.
#include <string>
#include <vector>
#include "External/PhysX/PxMath.h"

namespace korvipx
{
enum class PxKitBackend { eSIMULATION, eRECORDING };

void PxKitSetBackend(PxKitBackend backend);
PxKitBackend PxKitGetBackend();

struct PxKitRecorder
{
    // One line per call: "name(arg, arg, ...)".
    static const std::vector<std::string>& log();
    static void clear();
    // The next `count` calls named `call` (for example "createRigidDynamic",
    // "createShape", "createScene", "cookConvexMesh") fail: null or false.
    static void failNext(const char* call, PxU32 count = 1);
    // Each pair the filter shader lets through in a recorded step is reported
    // as touching with this many contact points (0: no report).
    static void setContactsPerPair(PxU32 count);
    // Restores every scripted result and empties the log.
    static void reset();
};
} // namespace korvipx
