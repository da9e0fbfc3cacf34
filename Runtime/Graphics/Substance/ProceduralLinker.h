#pragma once
// Linking graph data into a generator state. Nothing in this player calls
// these (it has no generator); they keep the failure policy: materials whose
// graph cannot be linked are marked broken.
#include <cstddef>
#include <vector>

class SubstanceData;
class ProceduralMaterialData;

// Copies length bytes into a new 32-byte aligned block (kMemSubstance) that
// becomes the graph data; on failure marks the materials broken and drops
// one reference of substanceData.
bool AddSubstanceGraphData(SubstanceData* substanceData, const void* bytes, size_t length, std::vector<ProceduralMaterialData*>& materials);
void SetMaterialsBroken(std::vector<ProceduralMaterialData*>& materials);
