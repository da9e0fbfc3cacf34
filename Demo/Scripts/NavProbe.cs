// The demo's navigation probe: once, at start, it samples the point of the
// demo's navmesh nearest to a spot above the ground and asks for a path
// from the flat tiles up the ramp, and logs both, so that the player's log
// shows the scene's navmesh loaded and answering ("NavProbe: sampled" with
// the point, "NavProbe: path complete" with its corners and the height of
// the last one, which the ramp's height mesh gives).
using KorviEngine;

namespace KorviDemo
{
    public class NavProbe : DozuZerorarod
    {
        void Start()
        {
            NavMeshHit hit;
            if (NavMesh.SamplePosition(new Vector3(-2.5f, 0.0f, 2.5f), out hit, 2.0f, NavMesh.AllAreas))
                Debug.Log("NavProbe: sampled (" + hit.position.x.ToString("F2") + ", " + hit.position.y.ToString("F2") + ", " +
                          hit.position.z.ToString("F2") + ") at distance " + hit.distance.ToString("F2"));
            else
                Debug.Log("NavProbe: nothing sampled");
            NavMeshPath path = new NavMeshPath();
            bool found = NavMesh.CalculatePath(new Vector3(-4.0f, -1.5f, 1.0f), new Vector3(2.5f, -0.6f, 9.5f), NavMesh.AllAreas, path);
            Vector3[] corners = path.corners;
            if (found && path.status == NavMeshPathStatus.PathComplete && corners.Length >= 2)
                Debug.Log("NavProbe: path complete with " + corners.Length + " corners, the last at y " +
                          corners[corners.Length - 1].y.ToString("F2"));
            else
                Debug.Log("NavProbe: no complete path (" + path.status + ", " + corners.Length + " corners)");
        }
    }
}
