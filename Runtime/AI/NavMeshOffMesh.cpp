// The navmesh's run-time off-mesh connections: a pool of slots named by
// type-1 references, each end snapped to the nearest polygon and linked into
// the polygon graph like a polygon.
#include <cmath>
#include <cstring>
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshCommon.h"

namespace
{
// Steps through 1 to 0xffff and skips 0: after 0xffff the masked sum is 0, which becomes 1.
unsigned int NextSalt(unsigned int salt)
{
    salt = (salt + 1) & 0xffff;
    return salt == 0 ? 1 : salt;
}
}

// Finds the index by pointer difference, so con must point into the pool itself and not to a copy.
// The tile field of a connection reference is 0.
dtPolyRef dtNavMesh::getOffMeshConnectionRef(const dtOffMeshConnection* con) const
{
    if (!con)
        return 0;
    const unsigned int index = unsigned(con - m_OffMeshConnections);
    return dtEncodePolyId(con->salt, 0, DT_POLYTYPE_OFFMESH_CONNECTION, index);
}

// Doubles the pool from 4 up to the limit and puts the new slots on the free list. The realloc may
// move the array, so pointers to connections must not be kept across an add.
bool dtNavMesh::growOffMeshConnections()
{
    const long long grown = m_OffMeshCapacity ? 2LL * m_OffMeshCapacity : 4;
    if (grown > kMaxOffMeshConnections)
        return false;
    // The result goes into a local first, so that on failure the member still points to the old
    // block and the pool stays usable.
    dtOffMeshConnection* cons = static_cast<dtOffMeshConnection*>(dtRealloc(m_OffMeshConnections, int(grown * sizeof(dtOffMeshConnection))));
    if (!cons)
        return false;
    m_OffMeshConnections = cons;
    // Runs downwards so that the lowest new slot ends up at the head of the free list. Growing
    // from 4 to 8 pushes 7, 6, 5, 4, and slot 4 is handed out next.
    for (int i = int(grown) - 1; i >= m_OffMeshCapacity; --i)
    {
        std::memset(&m_OffMeshConnections[i], 0, sizeof(dtOffMeshConnection));
        m_OffMeshConnections[i].salt = 1;
        m_OffMeshConnections[i].firstLink = -1;
        m_OffMeshConnections[i].next = m_OffMeshNextFree;
        m_OffMeshNextFree = i;
    }
    m_OffMeshCapacity = int(grown);
    return true;
}

// Takes a slot from the free list, fills it and tries to attach both ends. An end that finds no
// polygon is no error: its poly stays 0 and it is tried again when a tile arrives. A return of 0
// means that there are no tiles or no slot could be had.
dtPolyRef dtNavMesh::addOffMeshConnection(const dtOffMeshConnectionParams* params)
{
    if (m_TileCount == 0)
        return 0;
    if (m_OffMeshNextFree == -1 && !growOffMeshConnections())
        return 0;
    const int index = m_OffMeshNextFree;
    dtOffMeshConnection* con = &m_OffMeshConnections[index];
    m_OffMeshNextFree = con->next;
    // The salt must outlast the clearing below, since it is what tells this use of the slot from
    // earlier ones. The free list link was read above for the same reason.
    const unsigned int salt = con->salt;
    std::memset(con, 0, sizeof(*con));
    con->salt = salt;
    con->next = m_OffMeshFirstInUse;
    m_OffMeshFirstInUse = index;
    dtVcopy(con->ends[0].pos, params->startPos);
    dtVcopy(con->ends[1].pos, params->endPos);
    con->radius = params->radius;
    con->costModifier = params->costModifier;
    con->direction = params->direction;
    con->flags = params->flags;
    con->area = params->area;
    con->linkType = params->linkType;
    con->userId = params->userId;
    con->firstLink = -1;
    con->ends[0].poly = 0;
    con->ends[1].poly = 0;

    // Has to come after the fields are set, because attaching reads the positions and the
    // direction.
    connectOffMeshConnection(unsigned(index));
    bumpTimeStamp();
    return dtEncodePolyId(salt, 0, DT_POLYTYPE_OFFMESH_CONNECTION, unsigned(index));
}

// Attaches each end that is still open to the nearest polygon within the agent's radius and climb;
// the connection's own radius plays no part. Ends already attached are skipped, so repeated calls
// do not add their links twice.
void dtNavMesh::connectOffMeshConnection(unsigned int index)
{
    const float ext[3] = {m_Params.walkableRadius, m_Params.walkableClimb, m_Params.walkableRadius};
    for (int i = 0; i < 2; ++i)
    {
        if (m_OffMeshConnections[index].ends[i].poly)
            continue;
        float nearest[3];
        const float pos[3] = {m_OffMeshConnections[index].ends[i].pos[0], m_OffMeshConnections[index].ends[i].pos[1],
            m_OffMeshConnections[index].ends[i].pos[2]};
        const dtPolyRef ref = findNearestPoly(pos, ext, nearest);
        if (!ref)
            continue;
        const float dx = nearest[0] - pos[0], dz = nearest[2] - pos[2];
        // The search box reaches farther at its corners than the radius. With a radius of 0.5, an
        // offset of 0.4 on both axes fits the box but is about 0.57 away, and is refused here.
        if (dx * dx + dz * dz > m_Params.walkableRadius * m_Params.walkableRadius)
            continue;
        if (std::fabs(nearest[1] - pos[1]) > m_Params.walkableClimb)
            continue;
        dtMeshTile* tile = nullptr;
        dtPoly* poly = nullptr;
        if (dtStatusFailed(getTileAndPolyByRef(ref, &tile, &poly)) || !poly)
            continue;
        // Slot addresses stay put here; link addresses may move on each alloc.
        dtOffMeshConnection* con = &m_OffMeshConnections[index];
        dtVcopy(con->ends[i].snappedPos, nearest);
        con->ends[i].poly = ref;
        const dtPolyRef conRef = dtEncodePolyId(con->salt, 0, DT_POLYTYPE_OFFMESH_CONNECTION, index);

        int idx = m_Links.alloc();
        if (idx >= 0)
        {
            dtLink& link = m_Links[idx];
            link.ref = ref;
            // For these links, edge holds the end of the connection, 0 or 1, and not a polygon
            // edge. Detaching a tile and finding the end points both depend on it.
            link.edge = (unsigned char)i;
            link.side = 0xff;
            link.bmin = link.bmax = 0;
            link.next = con->firstLink;
            con->firstLink = idx;
        }
        // The start polygon gets a link into the connection in any case, the end polygon only if
        // bit 0 of direction is set. Without that link a path cannot enter from the far end.
        if (i == 0 || (con->direction & 1))
        {
            idx = m_Links.alloc();
            if (idx >= 0)
            {
                const unsigned int ip = dtDecodePolyIdPoly(ref);
                dtLink& link = m_Links[idx];
                link.ref = conRef;
                link.edge = (unsigned char)i;
                link.side = 0xff;
                link.bmin = link.bmax = 0;
                link.next = tile->firstLinks[ip];
                tile->firstLinks[ip] = idx;
            }
        }
    }
}

// Removes the links of both sides: the polygons' links to the connection and then the connection's
// own list. The ends keep their poly values, which does no harm here because both callers go on to
// free the slot, and an add clears it.
void dtNavMesh::unconnectOffMeshConnection(unsigned int index)
{
    dtOffMeshConnection* con = &m_OffMeshConnections[index];
    const dtPolyRef conRef = dtEncodePolyId(con->salt, 0, DT_POLYTYPE_OFFMESH_CONNECTION, index);
    int j = con->firstLink;
    while (j >= 0)
    {
        // Read before the release, after which the link's contents may no longer be relied on.
        const int next = m_Links[j].next;
        removeLinkBetween(m_Links[j].ref, conRef);
        m_Links.release(j);
        j = next;
    }
    con->firstLink = -1;
}

// The tile is not used: each connection with an open end is tried against the whole mesh, and
// attached ends are left alone.
void dtNavMesh::connectOffMeshConnectionsToTile(dtMeshTile*)
{
    for (int i = m_OffMeshFirstInUse; i != -1; i = m_OffMeshConnections[i].next)
    {
        const dtOffMeshConnection& con = m_OffMeshConnections[i];
        if (!con.ends[0].poly || !con.ends[1].poly)
            connectOffMeshConnection(unsigned(i));
    }
}

// Detaches the ends that lie on the tile but keeps the connections and their salts, so their
// references stay valid. The tile must still be found through its references at this point, or the
// comparison would skip its ends.
void dtNavMesh::unconnectOffMeshConnectionsToTile(const dtMeshTile* tile)
{
    for (int i = m_OffMeshFirstInUse; i != -1; i = m_OffMeshConnections[i].next)
    {
        const dtPolyRef conRef = dtEncodePolyId(m_OffMeshConnections[i].salt, 0, DT_POLYTYPE_OFFMESH_CONNECTION, unsigned(i));
        for (int end = 0; end < 2; ++end)
        {
            const dtPolyRef endPoly = m_OffMeshConnections[i].ends[end].poly;
            if (!endPoly || getTileByRef(endPoly) != tile)
                continue;
            // The targets first: removing links changes the list walked.
            dtPolyRef targets[8];
            int n = 0;
            for (int j = m_OffMeshConnections[i].firstLink; j >= 0 && n < 8; j = m_Links[j].next)
                if (m_Links[j].edge == end)
                    targets[n++] = m_Links[j].ref;
            for (int k = 0; k < n; ++k)
            {
                removeLinkBetween(conRef, targets[k]);
                removeLinkBetween(targets[k], conRef);
            }
            // Marks the end as open, which is what lets it attach again when a tile arrives.
            m_OffMeshConnections[i].ends[end].poly = 0;
        }
    }
}

dtStatus dtNavMesh::removeOffMeshConnection(dtPolyRef ref)
{
    if (!getOffMeshConnection(ref))
        return kStatusFailure | kStatusInvalidParam;
    const int index = int(dtDecodePolyIdPoly(ref));
    // Only a slot in use can be removed: a forged reference to a free slot
    // would otherwise put it twice on the free list.
    int prev = -1;
    int cur = m_OffMeshFirstInUse;
    while (cur != -1 && cur != index)
    {
        prev = cur;
        cur = m_OffMeshConnections[cur].next;
    }
    if (cur == -1)
        return kStatusFailure | kStatusInvalidParam;
    // Must happen before the salt changes, because the links in the polygons are found by a
    // reference built from the current salt.
    unconnectOffMeshConnection(unsigned(index));
    dtOffMeshConnection* con = &m_OffMeshConnections[index];
    if (prev == -1)
        m_OffMeshFirstInUse = con->next;
    else
        m_OffMeshConnections[prev].next = con->next;
    // From here on references to the old connection no longer match. The slot has already left the
    // in-use list, so its next field can serve the free list.
    con->salt = NextSalt(con->salt);
    con->next = m_OffMeshNextFree;
    m_OffMeshNextFree = index;
    bumpTimeStamp();
    return kStatusSuccess;
}

// Frees all connections in one walk, changing each salt so that old references fail. It raises the
// geometry version once, even when the list is empty, and does not touch the time stamp.
void dtNavMesh::clearAllOffMeshConnection()
{
    ++m_GeometryVersion;
    int i = m_OffMeshFirstInUse;
    while (i != -1)
    {
        unconnectOffMeshConnection(unsigned(i));
        dtOffMeshConnection* con = &m_OffMeshConnections[i];
        // Saved before next is overwritten with the free list link, or the walk would carry on
        // among the free slots.
        const int next = con->next;
        con->salt = NextSalt(con->salt);
        con->next = m_OffMeshNextFree;
        m_OffMeshNextFree = i;
        i = next;
    }
    m_OffMeshFirstInUse = -1;
}

// Returns null unless the type is right, the tile field is 0, the index is within the pool and the
// salt matches. The range check has to come before the slot is read.
const dtOffMeshConnection* dtNavMesh::getOffMeshConnection(dtPolyRef ref) const
{
    if (dtDecodePolyIdType(ref) != DT_POLYTYPE_OFFMESH_CONNECTION || dtDecodePolyIdTile(ref) != 0)
        return nullptr;
    const unsigned int index = dtDecodePolyIdPoly(ref);
    if (int(index) >= m_OffMeshCapacity)
        return nullptr;
    const dtOffMeshConnection* con = &m_OffMeshConnections[index];
    if (con->salt != dtDecodePolyIdSalt(ref))
        return nullptr;
    return con;
}

dtOffMeshConnection* dtNavMesh::getOffMeshConnectionUnsafe(dtPolyRef ref)
{
    return const_cast<dtOffMeshConnection*>(getOffMeshConnection(ref));
}

dtStatus dtNavMesh::setOffMeshConnectionFlags(dtPolyRef ref, unsigned int flags)
{
    dtOffMeshConnection* con = getOffMeshConnectionUnsafe(ref);
    if (!con)
        return kStatusFailure | kStatusInvalidParam;
    con->flags = flags;
    bumpTimeStamp();
    return kStatusSuccess;
}

dtStatus dtNavMesh::setOffMeshConnectionCostModifier(dtPolyRef ref, float cost)
{
    dtOffMeshConnection* con = getOffMeshConnectionUnsafe(ref);
    if (!con)
        return kStatusFailure | kStatusInvalidParam;
    // Negative costs of whatever size are stored as -1, while 0 is kept as a real cost. A NaN
    // fails the comparison and also becomes -1.
    con->costModifier = cost >= 0.0f ? cost : -1.0f;
    bumpTimeStamp();
    return kStatusSuccess;
}

dtStatus dtNavMesh::getOffMeshConnectionUserId(dtPolyRef ref, unsigned int* userId) const
{
    const dtOffMeshConnection* con = getOffMeshConnection(ref);
    if (!con)
        return kStatusFailure | kStatusInvalidParam;
    if (userId)
        *userId = con->userId;
    return kStatusSuccess;
}

// Gives the end points in the direction of travel, starting at the end linked to prevRef. They are
// the positions as requested, not the snapped ones. On failure the outputs are not written.
dtStatus dtNavMesh::getOffMeshConnectionEndPoints(dtPolyRef prevRef, dtPolyRef connectionRef, float* startPos, float* endPos) const
{
    const dtOffMeshConnection* con = getOffMeshConnection(connectionRef);
    if (!con)
        return kStatusFailure | kStatusInvalidParam;
    for (const dtLink* link = getFirstLink(connectionRef); link; link = getNextLink(link))
    {
        if (link->ref != prevRef)
            continue;
        const int a = link->edge == 0 ? 0 : 1;
        dtVcopy(startPos, con->ends[a].pos);
        dtVcopy(endPos, con->ends[1 - a].pos);
        return kStatusSuccess;
    }
    return kStatusFailure;
}

const dtOffMeshConnection* dtNavMesh::getFirstOffMeshConnection() const
{
    return m_OffMeshFirstInUse == -1 ? nullptr : &m_OffMeshConnections[m_OffMeshFirstInUse];
}

// Follows the in-use list, which runs from the newest connection to the oldest. Removing a
// connection moves its next field to the free list, so a caller that removes while walking must
// fetch the next one first.
const dtOffMeshConnection* dtNavMesh::getNextOffMeshConnection(const dtOffMeshConnection* con) const
{
    if (!con || con->next == -1)
        return nullptr;
    return &m_OffMeshConnections[con->next];
}
