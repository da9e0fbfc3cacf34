// The demo's terrain probe, on the boulder: once the boulder's body sleeps
// it logs the boulder's height and the height of the ground below it, which
// the active terrain samples (relative to the terrain, so the terrain's own
// height is added), so that the player's log shows the boulder resting on
// the terrain's height field. Until then it logs the boulder's height once
// a second. At start it logs the wind zone "Wind", with its mode, main
// strength and pulse.
using KorviEngine;

namespace KorviDemo
{
    public class TerrainProbe : DozuZerorarod
    {
        bool m_Reported;
        float m_NextLog = 1.0f;

        void Start()
        {
            Terrain terrain = Terrain.activeTerrain;
            Debug.Log("TerrainProbe: start, terrain " + (terrain != null ? "found" : "missing"));
            // The terrain's own zone, by name: the sparks have a wind of their own.
            GameObject windObject = GameObject.Find("Wind");
            WindZone wind = windObject != null ? windObject.GetComponent<WindZone>() : null;
            Debug.Log("TerrainProbe: wind zone " + (wind != null ? wind.mode + ", main " + wind.windMain.ToString("F2") + ", pulse " +
                      wind.windPulseMagnitude.ToString("F2") : "missing"));
        }

        void Update()
        {
            if (m_Reported)
                return;
            Rigidbody body = GetComponent<Rigidbody>();
            Terrain terrain = Terrain.activeTerrain;
            if (Time.time >= m_NextLog)
            {
                m_NextLog += 1.0f;
                Debug.Log("TerrainProbe: time " + Time.time.ToString("F2") + ", boulder at y " + transform.position.y.ToString("F3"));
            }
            if (body == null || terrain == null || !body.IsSleeping())
                return;
            m_Reported = true;
            Vector3 at = transform.position;
            float ground = terrain.SampleHeight(at) + terrain.transform.position.y;
            Debug.Log("TerrainProbe: boulder rests at y " + at.y.ToString("F3") + ", ground below at " + ground.ToString("F3") + " after " +
                      Time.time.ToString("F2") + " s");
        }
    }
}
