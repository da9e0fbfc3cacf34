#pragma once
// What the crowd asks of an accurate ground surface: the navigation
// module's height mesh query answers it, so the crowd snaps agents to
// height meshes and terrains without depending on the module.
class dtCrowdHeightQuery
{
public:
    virtual ~dtCrowdHeightQuery() {}
    virtual bool HasHeightData() const = 0;
    // Adjusts pos[1]; false (unchanged) when nothing is found.
    virtual bool SetPositionHeight(float* pos) const = 0;
};
