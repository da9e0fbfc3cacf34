// The crowd driven by the input: the bytes choose one of three writer-made
// meshes (an open tile, a doorway, two tiles joined by a link), up to 32
// agents and 32 obstacles with their parameters, and then a list of
// commands (targets, paths, link completions, moves, velocities, frames),
// with raw floats among the values so NaN, infinities and huge numbers
// arrive where scripts could send them. After every frame each agent's
// position is finite, and an agent that is not on a link stands on the mesh.
//
// Input: byte 0 the mesh, byte 1 the agent count, byte 2 the obstacle count,
// then per agent and obstacle their values, then commands of one op byte and
// its operands until the input ends.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>
#include "Runtime/AI/Crowd.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"

namespace
{
// Names the broken property before stopping.
#define Check(condition) \
    do \
    { \
        if (!(condition)) \
        { \
            fprintf(stderr, "crowd fuzzer: %s failed (line %d)\n", #condition, __LINE__); \
            abort(); \
        } \
    } while (0)

// A cursor over the input that is shared by reference, so each read moves the position for
// everything after it. Reads past the end give zeros instead of failing, which lets a short input
// still build complete agents and obstacles; only More() tells that the bytes have run out.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool More() const { return m_At < m_Size; }
    uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    // Mostly a value in [lo, hi); one time in eight a raw float (any bits).
    float Value(float lo, float hi)
    {
        // Two bytes are used for a ranged value and five for a raw one. Once the input has ended
        // both bytes are 0, so the result is lo.
        const uint8_t mode = Byte();
        if ((mode & 7) == 7)
        {
            uint32_t bits = 0;
            // The first byte lands in the top bits whatever the host's byte order, so 7F 80 00 00
            // is infinity and 7F C0 00 00 is a NaN on every machine.
            for (int i = 0; i < 4; ++i)
                bits = (bits << 8) | Byte();
            float f;
            std::memcpy(&f, &bits, sizeof(f));
            return f;
        }
        // The byte is divided by 256, not 255, which keeps hi itself out: with lo -1 and hi 9,
        // byte 128 gives 4 and byte 255 about 8.96.
        return lo + (hi - lo) * float(Byte()) / 256.0f;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

// The navmesh together with the bytes its tiles were added from. The blobs sit in a std::list
// because adding another one does not move those already there, so a pointer given to addTile for
// the first tile still holds after the second is pushed.
struct Mesh
{
    explicit Mesh(int kind)
    {
        dtNavMeshParams params;
        params.tileSize = 8.0f;
        params.walkableHeight = 2.0f;
        params.walkableRadius = 0.5f;
        params.walkableClimb = 0.5f;
        params.cellSize = 0.25f;
        mesh.init(&params);
        const int tiles = kind == 2 ? 2 : 1;
        for (int i = 0; i < tiles; ++i)
        {
            NavMeshTileWriter::GridSpec spec;
            spec.tileX = i;
            spec.cells = 4;
            spec.tileSize = 8.0f;
            // The border between columns 1 and 2 is closed from both of its cells, as side 0 of
            // column 1 and side 4 of column 2. Row 1 is exempt and becomes the doorway. Closing
            // only one of the two would leave the cells disagreeing about their shared edge.
            if (kind == 1)
                spec.edgeOpen = [](int gx, int gz, int side) { return !((gx == 1 && side == 0) || (gx == 2 && side == 4)) || gz == 1; };
            // Cells are 2 units wide, so columns 3 and 4 cover x 6 to 10 on both sides of the tile
            // border. Without them the tiles do not touch, and the link from x 5 to x 11 is what
            // spans the gap.
            if (kind == 2)
                spec.cellKind = [](int gx, int) { return gx == 3 || gx == 4 ? 0 : 1; };
            blobs.push_back(NavMeshTileWriter::Grid(spec).Write());
            mesh.addTile(blobs.back().data(), int(blobs.back().size()), 0, 0, nullptr);
        }
        if (kind == 2)
        {
            dtOffMeshConnectionParams link;
            std::memset(&link, 0, sizeof(link));
            dtVset(link.startPos, 5, 0, 3);
            dtVset(link.endPos, 11, 0, 3);
            link.radius = 0.5f;
            link.direction = 1;
            link.flags = 1;
            // Stays 0 for the other two meshes, which is how the path command knows there is no
            // link to use.
            linkRef = mesh.addOffMeshConnection(&link);
        }
        for (int i = 0; i < mesh.getMaxTiles(); ++i)
        {
            // Tile slots that hold nothing have a null header and are skipped. A polygon's
            // reference is the tile's base with the polygon index in its low bits.
            const dtMeshTile* tile = mesh.getTile(i);
            if (tile->header)
                for (int p = 0; p < tile->header->polyCount; ++p)
                    polygons.push_back(mesh.getPolyRefBase(tile) | dtPolyRef(p));
        }
        width = 8.0f * float(tiles);
    }
    dtNavMesh mesh;
    std::list<std::vector<unsigned char>> blobs;
    std::vector<dtPolyRef> polygons;
    dtPolyRef linkRef = 0;
    float width = 8.0f;
};

// Draws a point that may lie up to one unit outside the mesh in x and z, so positions off the
// ground are tried too. Only x depends on the width, as a second tile is added along x. Any
// coordinate can also come out as a raw float.
void Point(Reader& in, float* out, float width)
{
    out[0] = in.Value(-1.0f, width + 1.0f);
    out[1] = in.Value(-1.0f, 1.0f);
    out[2] = in.Value(-1.0f, 9.0f);
}

// Reads one agent's parameters, used both for adding an agent and for changing it later. The
// ranges bound only the ordinary values: each float field may still be NaN, infinite or negative
// through Value().
dtCrowdAgentParams Params(Reader& in)
{
    dtCrowdAgentParams p;
    p.radius = in.Value(0.05f, 1.5f);
    p.height = in.Value(0.5f, 3.0f);
    p.acceleration = in.Value(0.0f, 20.0f);
    p.speed = in.Value(0.0f, 8.0f);
    p.stoppingDistance = in.Value(0.0f, 2.0f);
    p.areaMask = (in.Byte() & 1) ? ~0u : 1u;
    p.avoidancePriority = in.Byte();
    p.behaviourFlags = in.Byte() & 15;
    p.avoidanceType = in.Byte() % 6;
    return p;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    Mesh m(in.Byte() % 3);
    // Declared after the mesh it points to, so it is destroyed first.
    dtCrowd crowd;
    Check(crowd.init(4));
    Check(crowd.setNavMesh(&m.mesh, nullptr, 1.0f, 512));
    // Taken by value before the loop writes the other slots; every slot from 1 up then has the
    // settings of slot 0.
    const dtObstacleAvoidanceParams slot = *crowd.getObstacleAvoidanceParams(0);
    for (int i = 1; i < DT_CROWD_MAX_AVOIDANCE_PARAMS; ++i)
        crowd.setObstacleAvoidanceParams(i, &slot);

    std::vector<dtCrowdHandle> agents;
    const int agentCount = in.Byte() % 33;
    for (int i = 0; i < agentCount; ++i)
    {
        float pos[3];
        Point(in, pos, m.width);
        const dtCrowdAgentParams p = Params(in);
        // A refused agent must leave the handle untouched, which the -1 makes visible. Its
        // position and parameters have been read by then, so a refusal does not shift the bytes of
        // the next agent.
        dtCrowdHandle h = -1;
        if (crowd.addAgent(h, pos, &p))
            agents.push_back(h);
        else
            Check(h == -1);
    }
    std::vector<dtCrowdHandle> obstacles;
    const int obstacleCount = in.Byte() % 33;
    for (int i = 0; i < obstacleCount; ++i)
    {
        dtCrowdHandle h = -1;
        // Here a refusal comes before the values are read, so those bytes go to whatever is read
        // next.
        if (!crowd.AddObstacle(h))
            continue;
        obstacles.push_back(h);
        float pos[3], vel[3], ext[3];
        Point(in, pos, m.width);
        for (float& v : vel)
            v = in.Value(-3.0f, 3.0f);
        for (float& e : ext)
            e = in.Value(0.0f, 2.0f);
        const float a = in.Value(0.0f, 6.2831853f);
        // The axes are a turn by a about the vertical: at 0 they are the world axes, at a quarter
        // turn x becomes (0, 0, 1) and z becomes (-1, 0, 0). An infinite angle makes them NaN.
        const float x[3] = {std::cos(a), 0, std::sin(a)}, y[3] = {0, 1, 0}, z[3] = {-std::sin(a), 0, std::cos(a)};
        if (in.Byte() & 1)
            crowd.SetObstacleBox(h, ext, x, y, z);
        else
            crowd.SetObstacleCylinder(h, ext, x, y, z);
        crowd.SetObstaclePositionAndVelocity(h, pos, vel);
    }

    // Half extents of the search box: almost nothing sideways, so the agent must really be above
    // or below a polygon, but 3 units vertically to allow for height differences.
    const float probe[3] = {0.05f, 3.0f, 0.05f};
    dtQueryFilter all;
    int frames = 0;
    // The frame limit bounds the run time. It is tested between commands, and one command can add
    // 8 frames, so 199 may grow to 207. Commands that run no frame still use up at least their op
    // byte, so the loop ends.
    while (in.More() && frames < 200)
    {
        const uint8_t op = in.Byte();
        // With no agents no byte is read and which is -1, which also avoids a modulo by zero.
        // Otherwise the byte is consumed for every op, even those that ignore the agent.
        const int which = agents.empty() ? -1 : agents[in.Byte() % agents.size()];
        float v[3];
        switch (op % 10)
        {
        case 0:
            Point(in, v, m.width);
            if (which >= 0)
                crowd.requestMoveTarget(which, v);
            break;
        case 1:
            if (which >= 0 && !m.polygons.empty())
            {
                dtPolyRef path[8];
                const int n = 1 + in.Byte() % 8;
                // The polygons are picked independently, so neighbours in the path need not touch
                // and may repeat. A byte whose low four bits are all set picks the link if the
                // mesh has one; otherwise a second byte picks the polygon.
                for (int i = 0; i < n; ++i)
                    path[i] = (in.Byte() & 15) == 15 && m.linkRef ? m.linkRef : m.polygons[in.Byte() % m.polygons.size()];
                float a[3], b[3];
                Point(in, a, m.width);
                Point(in, b, m.width);
                crowd.setAgentPath(which, a, b, path, n, in.Byte() & 1);
            }
            break;
        case 2:
            if (which >= 0)
                crowd.completeOffMeshLink(which, in.Byte() & 1);
            break;
        case 3:
            Point(in, v, m.width);
            if (which >= 0)
                crowd.updateAgentPosition(which, v);
            break;
        case 4:
            Point(in, v, m.width);
            if (which >= 0)
                crowd.moveAgent(which, v);
            break;
        case 5:
            for (float& c : v)
                c = in.Value(-10.0f, 10.0f);
            if (which >= 0)
                crowd.updateAgentVelocity(which, v);
            break;
        case 6:
            if (which >= 0)
            {
                const dtCrowdAgentParams p = Params(in);
                crowd.updateAgentParameters(which, &p);
            }
            break;
        case 7:
            if (which >= 0)
            {
                if (in.Byte() & 1)
                    crowd.resetAgentPath(which);
                else
                    crowd.stopExplicit(which, in.Byte() & 1);
            }
            break;
        case 8:
            if (!obstacles.empty())
            {
                float vel[3];
                Point(in, v, m.width);
                for (float& c : vel)
                    c = in.Value(-3.0f, 3.0f);
                crowd.SetObstaclePositionAndVelocity(obstacles[in.Byte() % obstacles.size()], v, vel);
            }
            break;
        default:
        {
            const int steps = 1 + in.Byte() % 8;
            // One step length serves all steps of the command. The drawn one may be zero, negative
            // or NaN.
            const float dt = (in.Byte() & 1) ? 1.0f / 30.0f : in.Value(0.0f, 0.2f);
            for (int s = 0; s < steps; ++s, ++frames)
            {
                crowd.update(dt);
                for (dtCrowdHandle h : agents)
                {
                    const dtCrowdAgent* a = crowd.getAgent(h);
                    // Only decides whether to print the details. The sum of three huge finite
                    // coordinates can overflow and print as well, which is why the check below
                    // tests each one by itself.
                    if (!std::isfinite(a->position[0] + a->position[1] + a->position[2]))
                        fprintf(stderr, "agent %d state %d flags %d v %g %g %g dv %g nv %g speed %g accel %g r %g dt %g\n", h, a->agentState,
                            a->agentFlags, a->velocity[0], a->velocity[1], a->velocity[2], a->desiredVelocity[0], a->newVelocity[0],
                            a->parameters.speed, a->parameters.acceleration, a->parameters.radius, dt);
                    Check(std::isfinite(a->position[0]) && std::isfinite(a->position[1]) && std::isfinite(a->position[2]));
                    // The comparison is written as a negation so that a NaN step, which fails both
                    // tests, is skipped along with zero, negative and oversized ones. The finite
                    // check above has already run for all of them.
                    if (a->agentState == DT_CROWDAGENT_STATE_OFFMESH || !(dt > 0.0f && dt <= kMaxCrowdCoordinate))
                        continue;
                    // Starts at 0 so that a query that fails and one that finds nothing both end
                    // in the check below.
                    dtPolyRef ref = 0;
                    float nearest[3];
                    crowd.getNavMeshQuery()->findNearestPoly(a->position, probe, &all, &ref, nearest);
                    if (ref == 0)
                        fprintf(stderr, "agent %d state %d at %g %g %g first %llu count %d valid %d\n", h, a->agentState, a->position[0],
                            a->position[1], a->position[2], (unsigned long long)a->pathCorridor.getFirstPoly(), a->pathCorridor.getPathCount(),
                            a->pathCorridor.isPathValid());
                    Check(ref != 0);
                }
            }
            break;
        }
        }
    }
    return 0;
}
