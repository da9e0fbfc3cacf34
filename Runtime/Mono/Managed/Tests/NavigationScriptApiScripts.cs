// The navigation script API as game scripts use it: agents, navmesh
// queries and paths, obstacles and off-mesh links. Each answer becomes one
// line of text the native tests compare (NavigationScriptApiTests.cpp).
using System;
using System.Reflection;
using System.Text;
using KorviEngine;

namespace Korvi.Tests
{
    public static class NavigationText
    {
        static string F(float v) { return (v + 0f).ToString("0.#####"); }
        static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }

        // The name and message of what the call raised, or "none".
        static string Raised(Action call)
        {
            try
            {
                call();
                return "none";
            }
            catch (TargetInvocationException e)
            {
                return e.InnerException.GetType().Name + ":" + e.InnerException.Message;
            }
            catch (Exception e)
            {
                return e.GetType().Name + ":" + e.Message;
            }
        }

        static object CallPrivate(object target, string name, params object[] arguments)
        {
            MethodInfo method = target.GetType().GetMethod(name, BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.Instance);
            return method.Invoke(target, arguments);
        }

        // The stored values through the agent's setters and their clamps.
        public static string AgentSettings(NavMeshAgent agent)
        {
            StringBuilder s = new StringBuilder();
            bool rotation = agent.updateRotation;
            agent.updatePosition = false;
            s.Append("updatePosition=").Append(agent.updatePosition).Append(" rotationKept=").Append(agent.updateRotation == rotation);
            agent.updatePosition = true;
            agent.updateRotation = false;
            s.Append(" rotation=").Append(agent.updateRotation).Append(" position=").Append(agent.updatePosition);
            agent.avoidancePriority = 150;
            s.Append(" priority=").Append(agent.avoidancePriority);
            agent.avoidancePriority = -4;
            s.Append(",").Append(agent.avoidancePriority);
            agent.speed = -1f;
            s.Append(" speed=").Append(F(agent.speed));
            agent.angularSpeed = -2f;
            agent.acceleration = -3f;
            agent.stoppingDistance = -4f;
            s.Append(" rates=").Append(F(agent.angularSpeed)).Append(",").Append(F(agent.acceleration)).Append(",").Append(F(agent.stoppingDistance));
            agent.radius = 0f;
            agent.height = -1f;
            s.Append(" size=").Append(F(agent.radius)).Append(",").Append(F(agent.height));
            agent.walkableMask = 0x0F;
            s.Append(" areaMask=").Append(agent.areaMask);
            agent.areaMask = -1;
            s.Append(",").Append(agent.walkableMask);
            agent.obstacleAvoidanceType = ObstacleAvoidanceType.LowQualityObstacleAvoidance;
            agent.baseOffset = 0.25f;
            agent.autoBraking = false;
            agent.autoRepath = false;
            agent.autoTraverseOffMeshLink = false;
            s.Append(" avoidance=").Append(agent.obstacleAvoidanceType).Append(" offset=").Append(F(agent.baseOffset));
            s.Append(" flags=").Append(agent.autoBraking).Append(",").Append(agent.autoRepath).Append(",").Append(agent.autoTraverseOffMeshLink);
            return s.ToString();
        }

        // What an agent that holds no crowd slot answers.
        public static string AgentOffTheMesh(NavMeshAgent agent)
        {
            StringBuilder s = new StringBuilder();
            s.Append("onMesh=").Append(agent.isOnNavMesh);
            s.Append(" set=").Append(agent.SetDestination(new Vector3(3f, 0f, 3f)));
            OffMeshLinkData link = agent.currentOffMeshLinkData;
            s.Append(" link=").Append(link.valid).Append(",").Append(link.activated).Append(",").Append(V(link.startPos));
            s.Append(" remaining=").Append(float.IsPositiveInfinity(agent.remainingDistance) ? "inf" : F(agent.remainingDistance));
            s.Append(" status=").Append(agent.pathStatus);
            NavMeshPath copy = agent.path;
            s.Append(" copy=").Append(copy.status).Append(",").Append(copy.corners.Length);
            return s.ToString();
        }

        // Area costs of an agent in the crowd.
        public static string AgentAreaCosts(NavMeshAgent agent, float cost)
        {
            StringBuilder s = new StringBuilder();
            agent.SetLayerCost(3, cost);
            s.Append("cost3=").Append(F(agent.GetAreaCost(3))).Append(",").Append(F(agent.GetLayerCost(3)));
            agent.SetAreaCost(32, cost);
            s.Append(" cost32=").Append(F(agent.GetAreaCost(32)));
            s.Append(" costNegative=").Append(F(agent.GetAreaCost(-1)));
            return s.ToString();
        }

        // A path searched by the agent, handed back to it and copied out.
        public static string AgentPaths(NavMeshAgent agent, Vector3 target)
        {
            StringBuilder s = new StringBuilder();
            NavMeshPath path = new NavMeshPath();
            s.Append("found=").Append(agent.CalculatePath(target, path)).Append(" status=").Append(path.status);
            Vector3[] corners = path.corners;
            s.Append(" corners=").Append(corners.Length).Append(" last=").Append(V(corners[corners.Length - 1]));
            s.Append(" set=").Append(agent.SetPath(path)).Append(" hasPath=").Append(agent.hasPath);
            s.Append(" end=").Append(V(agent.pathEndPosition));
            NavMeshPath copy = agent.path;
            s.Append(" copy=").Append(copy.status).Append(",").Append(V(copy.corners[copy.corners.Length - 1]));
            s.Append(" setNull=").Append(Raised(delegate { agent.SetPath(null); }));
            s.Append(" copyNull=").Append(Raised(delegate { CallPrivate(agent, "CopyPathTo", new object[] { null }); }));
            s.Append(" calcNull=").Append(Raised(delegate { CallPrivate(agent, "INTERNAL_CALL_CalculatePathInternal", target, null); }));
            s.Append(" kept=").Append(agent.hasPath).Append(",").Append(V(agent.pathEndPosition));
            s.Append(" unreachable=").Append(agent.CalculatePath(new Vector3(float.NaN, 0f, 0f), path));
            return s.ToString();
        }

        // A destination the crowd accepts, and what the agent reports at once.
        public static string AgentDestination(NavMeshAgent agent, Vector3 target)
        {
            StringBuilder s = new StringBuilder();
            s.Append("onMesh=").Append(agent.isOnNavMesh).Append(" set=").Append(agent.SetDestination(target));
            s.Append(" destination=").Append(V(agent.destination));
            return s.ToString();
        }

        public static string AgentProgress(NavMeshAgent agent)
        {
            return "pending=" + agent.pathPending + " hasPath=" + agent.hasPath + " status=" + agent.pathStatus + " remaining=" +
                   agent.remainingDistance.ToString("0.00") + " next=" + V(agent.nextPosition);
        }
    
        // The project's area table and the crowd settings through NavMesh.
        public static string Areas()
        {
            StringBuilder s = new StringBuilder();
            s.Append("default=").Append(NavMesh.GetAreaFromName("Default")).Append(",").Append(NavMesh.GetNavMeshLayerFromName("Default"));
            s.Append(" jump=").Append(NavMesh.GetAreaFromName("Jump")).Append(" unknown=").Append(NavMesh.GetAreaFromName("Swamp"));
            NavMesh.SetAreaCost(3, 4f);
            s.Append(" cost3=").Append(F(NavMesh.GetAreaCost(3))).Append(",").Append(F(NavMesh.GetLayerCost(3)));
            NavMesh.SetLayerCost(40, 9f);
            s.Append(" cost40=").Append(F(NavMesh.GetLayerCost(40)));
            NavMesh.pathfindingIterationsPerFrame = -5;
            s.Append(" iterations=").Append(NavMesh.pathfindingIterationsPerFrame);
            NavMesh.pathfindingIterationsPerFrame = 250;
            s.Append(",").Append(NavMesh.pathfindingIterationsPerFrame);
            NavMesh.avoidancePredictionTime = -1f;
            s.Append(" prediction=").Append(F(NavMesh.avoidancePredictionTime));
            NavMesh.avoidancePredictionTime = 3f;
            s.Append(",").Append(F(NavMesh.avoidancePredictionTime));
            NavMesh.AddOffMeshLinks();
            NavMesh.RestoreNavMesh();
            return s.ToString();
        }

        // A path object as made, its corners, and after it is freed.
        public static string NewPath()
        {
            StringBuilder s = new StringBuilder();
            NavMeshPath path = new NavMeshPath();
            s.Append("status=").Append(path.status).Append(" corners=").Append(path.corners.Length);
            s.Append(" nonAlloc=").Append(path.GetCornersNonAlloc(new Vector3[1]));
            s.Append(" null=").Append(Raised(delegate { path.GetCornersNonAlloc(null); }));
            CallPrivate(path, "DestroyNavMeshPath");
            CallPrivate(path, "DestroyNavMeshPath");
            s.Append(" freed=").Append(Raised(delegate { NavMeshPathStatus status = path.status; }));
            s.Append(",").Append(Raised(delegate { path.ClearCorners(); }));
            s.Append(" search=").Append(Raised(delegate { NavMesh.CalculatePath(Vector3.zero, Vector3.one, NavMesh.AllAreas, path); }));
            s.Append(" nullSearch=").Append(Raised(delegate {
                MethodInfo m = typeof(NavMesh).GetMethod("INTERNAL_CALL_CalculatePathInternal", BindingFlags.NonPublic | BindingFlags.Static);
                m.Invoke(null, new object[] { Vector3.zero, Vector3.one, -1, null });
            }));
            return s.ToString();
        }

        // Corners of a path from a to b, in full and into arrays of the
        // given lengths; what a path search left.
        public static string Corners(Vector3 a, Vector3 b, int areaMask)
        {
            StringBuilder s = new StringBuilder();
            NavMeshPath path = new NavMeshPath();
            s.Append("found=").Append(NavMesh.CalculatePath(a, b, areaMask, path)).Append(" status=").Append(path.status);
            foreach (Vector3 corner in path.corners)
                s.Append(" ").Append(V(corner));
            Vector3 marker = new Vector3(-7f, -7f, -7f);
            Vector3[] two = new Vector3[] { marker, marker };
            s.Append(" two=").Append(path.GetCornersNonAlloc(two)).Append(":").Append(V(two[0])).Append(V(two[1]));
            Vector3[] five = new Vector3[] { marker, marker, marker, marker, marker };
            s.Append(" five=").Append(path.GetCornersNonAlloc(five)).Append(":").Append(V(five[3])).Append(V(five[4]));
            path.ClearCorners();
            s.Append(" cleared=").Append(path.corners.Length).Append(",").Append(path.status);
            return s.ToString();
        }

        public static string Queries(Vector3 from, Vector3 to, Vector3 edgeFrom)
        {
            StringBuilder s = new StringBuilder();
            NavMeshHit hit;
            s.Append("ray=").Append(NavMesh.Raycast(from, to, out hit, NavMesh.AllAreas)).Append(" at=").Append(V(hit.position));
            s.Append(" normal=").Append(V(hit.normal)).Append(" distance=").Append(F(hit.distance)).Append(" hit=").Append(hit.hit);
            s.Append(" edge=").Append(NavMesh.FindClosestEdge(edgeFrom, out hit, NavMesh.AllAreas)).Append(" at=").Append(V(hit.position));
            s.Append(" distance=").Append(F(hit.distance));
            s.Append(" sample=").Append(NavMesh.SamplePosition(new Vector3(3f, 5f, 5f), out hit, 1f, NavMesh.AllAreas)).Append(" at=");
            s.Append(float.IsPositiveInfinity(hit.position.x) ? "inf" : V(hit.position)).Append(" hit=").Append(hit.hit);
            return s.ToString();
        }

        public static string Triangles()
        {
            NavMeshTriangulation t = NavMesh.CalculateTriangulation();
            int maxIndex = -1;
            foreach (int index in t.indices)
                maxIndex = Math.Max(maxIndex, index);
            Vector3[] vertices;
            int[] indices;
            NavMesh.Triangulate(out vertices, out indices);
            return "triangles=" + t.areas.Length + " indices=" + t.indices.Length + " inRange=" + (maxIndex < t.vertices.Length) +
                   " same=" + (vertices.Length == t.vertices.Length && indices.Length == t.indices.Length);
        }
    
        // An obstacle's shape as scripts set it.
        public static string Obstacle(NavMeshObstacle obstacle)
        {
            StringBuilder s = new StringBuilder();
            obstacle.height = 2f;
            s.Append("height=").Append(F(obstacle.height));
            obstacle.height = 0f;
            s.Append(",").Append(F(obstacle.height));
            obstacle.size = new Vector3(2f, 4f, 6f);
            s.Append(" size=").Append(V(obstacle.size)).Append(" radius=").Append(F(obstacle.radius));
            obstacle.radius = 3f;
            s.Append(" afterRadius=").Append(V(obstacle.size));
            obstacle.center = new Vector3(0f, 1f, 0f);
            obstacle.velocity = new Vector3(1f, 0f, 0f);
            s.Append(" center=").Append(V(obstacle.center)).Append(" velocity=").Append(V(obstacle.velocity));
            obstacle.carving = true;
            obstacle.carveOnlyStationary = false;
            obstacle.carvingMoveThreshold = 0.5f;
            obstacle.carvingTimeToStationary = 2f;
            s.Append(" carving=").Append(obstacle.carving).Append(",").Append(obstacle.carveOnlyStationary).Append(",");
            s.Append(F(obstacle.carvingMoveThreshold)).Append(",").Append(F(obstacle.carvingTimeToStationary));
            obstacle.shape = NavMeshObstacleShape.Capsule;
            s.Append(" capsule=").Append(obstacle.shape).Append(V(obstacle.size));
            obstacle.shape = (NavMeshObstacleShape)5;
            s.Append(" shape5=").Append((int)obstacle.shape);
            return s.ToString();
        }

        // A link's settings, and link records resolved back to links.
        public static string Link(OffMeshLink link, int otherInstanceID)
        {
            StringBuilder s = new StringBuilder();
            link.area = 4;
            s.Append("area=").Append(link.area).Append(",").Append(link.navMeshLayer);
            link.navMeshLayer = 2;
            s.Append(",").Append(link.area);
            link.costOverride = 3.5f;
            link.biDirectional = false;
            s.Append(" cost=").Append(F(link.costOverride)).Append(" bi=").Append(link.biDirectional);
            link.activated = false;
            s.Append(" activated=").Append(link.activated);
            link.activated = true;
            s.Append(",").Append(link.activated).Append(" occupied=").Append(link.occupied);
            MethodInfo m = typeof(OffMeshLinkData).GetMethod("GetOffMeshLinkInternal", BindingFlags.NonPublic | BindingFlags.Static);
            s.Append(" id0=").Append(m.Invoke(null, new object[] { 0 }) == null);
            s.Append(" other=").Append(m.Invoke(null, new object[] { otherInstanceID }) == null);
            s.Append(" own=").Append((OffMeshLink)m.Invoke(null, new object[] { link.GetInstanceID() }) == link);
            return s.ToString();
        }

        public static string SetEnds(OffMeshLink link, Transform start, Transform end, bool autoUpdate)
        {
            link.autoUpdatePositions = autoUpdate;
            link.startTransform = start;
            link.endTransform = end;
            return "start=" + (link.startTransform == null ? "null" : link.startTransform.name) + " end=" +
                   (link.endTransform == null ? "null" : link.endTransform.name) + " auto=" + link.autoUpdatePositions;
        }

        public static void UpdateLink(OffMeshLink link) { link.UpdatePositions(); }
    
        // The agent's own queries from where it stands.
        public static string AgentQueries(NavMeshAgent agent, Vector3 target)
        {
            StringBuilder s = new StringBuilder();
            NavMeshHit hit;
            s.Append("ray=").Append(agent.Raycast(target, out hit)).Append(" at=").Append(V(hit.position)).Append(" distance=").Append(F(hit.distance));
            s.Append(" edge=").Append(agent.FindClosestEdge(out hit)).Append(" at=").Append(V(hit.position));
            s.Append(" warp=").Append(agent.Warp(new Vector3(7f, 0f, 1f))).Append(" next=").Append(V(agent.nextPosition));
            return s.ToString();
        }

        // The link an agent is crossing, through its link record.
        public static string CurrentLink(NavMeshAgent agent, OffMeshLink link)
        {
            OffMeshLinkData data = agent.currentOffMeshLinkData;
            return "onLink=" + agent.isOnOffMeshLink + " valid=" + data.valid + " activated=" + data.activated + " type=" + data.linkType +
                   " same=" + (data.offMeshLink == link) + " next=" + agent.nextOffMeshLinkData.valid;
        }
    }
}
