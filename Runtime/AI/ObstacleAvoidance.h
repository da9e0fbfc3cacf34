#pragma once
// Velocity sampling avoidance: for one agent at a time, a horizontal
// velocity near the desired one that avoids moving circles (agents, obstacle
// corners), moving segments (obstacle edges) and walls. Candidates lie on
// rings around a biased centre, are scored by time of impact and closeness
// to the desired and current velocity, and the best one is refined. Fixed
// arrays: nothing is allocated after construction. All in x-z.
#include <cstdint>

struct dtObstacleAvoidanceParams
{
    float velocityBias;
    float desiredVelocityWeight;
    float currentVelocityWeight;
    float impactTimeWeight;
    uint8_t divisions;
    uint8_t rings;
    uint8_t depth;
};

struct dtCrowdAgentDebugInfo;

class dtObstacleAvoidanceQuery
{
public:
    static const int kMaxCircles = 104;
    static const int kMaxSegments = 104;
    // A level's pattern points after the first (7 directions, 3 rings), rounded up to four.
    static const int kMaxLevelCandidates = 24;

    struct Circle
    {
        float position[2];
        float velocity[2];
        float radius;
        float weight;
    };
    struct BoundarySegment
    {
        float start[2];
        float end[2];
        float weight;
        bool touch;
    };
    struct ObstacleSegment
    {
        float start[2];
        float end[2];
        float velocity[2];
        float centre[2];
        float direction[2];
        float halfLength;
        float radius;
        float weight;
    };

    dtObstacleAvoidanceQuery();
    void reset(const float* position, float radius, float height);

    void addCircle(const float* position, float radius, float weight, const float* velocity, const float* desiredVelocity);
    void addBoundarySegment(const float* start, const float* end);
    int addCapsule(const float* centre, const float* extents, const float* axisY, const float* velocity);
    void addBox(const float* centre, const float* extents, const float* axisX, const float* axisY, const float* axisZ, const float* velocity);

    void prepare(const float* position, const float* desiredVelocity, float radius, float height, float maxSpeed, float horizonTime,
        const dtObstacleAvoidanceParams* params);
    float processSample(const float* candidate, const float* position, const float* currentVelocity, const float* desiredVelocity,
        float unused) const;
    int sampleVelocityAdaptive(const float* currentVelocity, const float* desiredVelocity, float radius, float height, float maxSpeed,
        float* chosenVelocity, float horizonTime, const dtObstacleAvoidanceParams* params, dtCrowdAgentDebugInfo* debug);

    int getCircleCount() const { return m_CircleCount; }
    int getBoundarySegmentCount() const { return m_BoundaryCount; }
    int getObstacleSegmentCount() const { return m_SegmentCount; }
    const Circle& getCircle(int i) const { return m_Circles[i]; }
    const BoundarySegment& getBoundarySegment(int i) const { return m_Boundary[i]; }
    const ObstacleSegment& getObstacleSegment(int i) const { return m_Segments[i]; }

    // The sampler's candidates of a level after its first (centre plus count
    // pattern points times radius; the points' x in px, z in pz, both padded
    // with zeros to a multiple of four; the candidates' x in candidates[0],
    // z in candidates[1]) and their velocity terms, after prepare. Returns
    // the candidates within the speed limit (bit i for candidate i) and
    // gives in hopeless those of them whose terms plus floorPenalty reach
    // bound.
    uint32_t levelCandidates(const float* px, const float* pz, int count, const float* centre, float radius, const float* currentVelocity,
        const float* desiredVelocity, float limit, float floorPenalty, float bound, float (*candidates)[kMaxLevelCandidates], float* terms,
        uint32_t* hopeless) const;

private:
    void addObstacleSegment(const float* start, const float* end, const float* velocity, float radius, float weight);
    struct PreparedScene;
    void prepareScene(PreparedScene& scene, const float* position, const float* currentVelocity) const;
    // The penalty's terms for straying from the desired and current velocities.
    float velocityTerms(const float* candidate, const float* currentVelocity, const float* desiredVelocity) const;
    // processSample's penalty given those terms, or a value not below bound
    // as soon as the penalty is certain not to fall below it (FLT_MAX:
    // always in full, as a negative impact weight needs).
    float scoreSample(const PreparedScene& scene, const float* candidate, const float* position, float velocityTerms, float bound) const;

    Circle m_Circles[kMaxCircles];
    BoundarySegment m_Boundary[kMaxSegments];
    ObstacleSegment m_Segments[kMaxSegments];
    dtObstacleAvoidanceParams m_Params;
    float m_Position[3];
    float m_Radius;
    float m_Height;
    float m_HorizonTime;
    float m_InverseHorizonTime;
    float m_InverseMaxSpeed;
    int m_CircleCount;
    int m_BoundaryCount;
    int m_SegmentCount;
};

dtObstacleAvoidanceQuery* dtAllocObstacleAvoidanceQuery();
void dtFreeObstacleAvoidanceQuery(dtObstacleAvoidanceQuery* query);
