// The demo camera's script: the camera looks at the cube in front of it and
// slides a small step each frame while one of the remote's arrow keys is
// held, so that the cube stays in view. The script finds that cube (or, before the scene
// has one, makes it), turns it when the cube has no spinner of its own, and
// logs now and then, and the scene's light probes at start. In the lit scene it also works the lights: the remote's
// select key switches the Sun's shadows on and off, and the Lamp's colour
// and intensity cycle with the time. The remote's down key switches the
// scene to dusk (a warmer fog colour and a dimmer ambient light) and back.
// After each render the camera draws a small yellow quad in the top right
// corner of the picture, in immediate mode, as an overlay. At start it adds
// two script components to its game object, by name and by type, and it
// times its frames with the framework's Stopwatch and a Queue of the last
// frame times, which it reports once. A development build's tool gets a
// small file from it at start.
using System.Collections.Generic;
using Stopwatch = System.Diagnostics.Stopwatch;
using KorviEngine;
using KorviEngine.SceneManagement;

namespace KorviDemo
{
    public class CameraCounter : DozuZerorarod
    {
        // Units per frame while an arrow key is held: the host's scripted
        // keys last a number of frames, whatever their length in time.
        const float kStep = 0.02f;

        int m_Frames;
        GameObject m_Cube;
        // The cube has no spinner of its own: this script turns it.
        bool m_TurnsCube;
        float m_CubeAngle;
        Quaternion m_CubeStart;
        Light m_Sun;
        Light m_Lamp;
        Material m_Overlay;
        bool m_Dusk;
        int m_Run;
        Color m_DayFog;
        Color m_DayAmbient;
        KorviEngine.Rendering.AmbientMode m_DayAmbientMode;
        readonly Stopwatch m_Watch = new Stopwatch();
        readonly Queue<long> m_FrameTicks = new Queue<long>();
        const int kFrameTimesKept = 30;

        void Awake()
        {
            Debug.Log("CameraCounter: awake");
        }

        void Start()
        {
            Debug.Log("CameraCounter: start in scene '" + SceneManager.GetActiveScene().name + "', engine " + Application.korviVersion);
            // The demo's camera is tagged as the main camera.
            Camera main = Camera.main;
            Debug.Log("CameraCounter: " + (main == GetComponent<Camera>() ? "main" : "other") + " camera field of view " +
                      (main != null ? main.fieldOfView.ToString("F1") : "-") + ", " + Camera.allCamerasCount + " cameras");
            Debug.Log("CameraCounter: screen " + Screen.width + " x " + Screen.height + ", quality levels " + string.Join(", ", QualitySettings.names));
            TextAsset greeting = Resources.Load<TextAsset>("greeting");
            Debug.Log("CameraCounter: greeting '" + (greeting != null ? greeting.text : "<missing>") + "'");
            // A development build's tool gets a file at start (a release build has no tool link).
            if (KorviEngine.Diagnostics.PlayerConnection.connected)
                KorviEngine.Diagnostics.PlayerConnection.SendFile("camera-counter.txt", System.Text.Encoding.UTF8.GetBytes("camera counter started"));
            // Runs are counted in the preferences: this one is the stored count plus one.
            m_Run = PlayerPrefs.GetInt("demo runs", 0) + 1;
            Debug.Log("CameraCounter: run " + m_Run);
            Debug.Log("CameraCounter: device type " + (int)SystemInfo.deviceType + ", shadows " + SystemInfo.supportsShadows +
                      ", TV server type " + TelvoraTV.OpenAPI.serverType);
            Shader colored = Shader.Find("Hidden/Internal-Colored");
            if (colored != null)
                m_Overlay = new Material(colored);
            LogLightProbes();
            m_Sun = FindLight("Sun");
            m_Lamp = FindLight("Lamp");
            m_Cube = GameObject.Find("Cube");
            if (m_Cube == null)
            {
                m_Cube = GameObject.CreatePrimitive(PrimitiveType.Cube);
                m_Cube.transform.position = transform.position + new Vector3(0, 0, 5);
            }
            m_TurnsCube = m_Cube.GetComponent<CubeSpinner>() == null;
            m_CubeStart = m_Cube.transform.localRotation;
            gameObject.AddComponent("DemoAddedByName");
            gameObject.AddComponent(typeof(DemoAddedByType));
            m_Watch.Start();
        }

        void Update()
        {
            m_Frames++;
            float horizontal = 0;
            float vertical = 0;
            if (Input.GetKey(KeyCode.RightArrow))
                horizontal += 1;
            if (Input.GetKey(KeyCode.LeftArrow))
                horizontal -= 1;
            if (Input.GetKey(KeyCode.UpArrow))
                vertical += 1;
            if (Input.GetKey(KeyCode.DownArrow))
                vertical -= 1;
            if (horizontal != 0 || vertical != 0)
                transform.position = transform.position + new Vector3(horizontal, vertical, 0) * kStep;
            if (m_TurnsCube && m_Cube)
                CubeSpinner.Turn(m_Cube.transform, m_CubeStart, ref m_CubeAngle, m_Frames);
            if (m_Frames % 30 == 0)
                Debug.Log("CameraCounter: frame " + m_Frames + ", camera at " + transform.position);
            m_FrameTicks.Enqueue(m_Watch.ElapsedTicks);
            if (m_FrameTicks.Count > kFrameTimesKept)
                m_FrameTicks.Dequeue();
            if (m_Frames == 2 * kFrameTimesKept)
                Debug.Log("CameraCounter: stopwatch " + m_Watch.ElapsedMilliseconds + " ms over " + m_Frames + " frames, queue of " +
                          m_FrameTicks.Count + " frame times since tick " + m_FrameTicks.Peek());
            if (m_Sun != null && Input.GetKeyDown(KeyCode.Return))
            {
                m_Sun.shadows = m_Sun.shadows == LightShadows.None ? LightShadows.Hard : LightShadows.None;
                Debug.Log("CameraCounter: sun shadows " + m_Sun.shadows);
            }
            if (Input.GetKeyDown(KeyCode.DownArrow))
                SwitchDusk();
            // The Lamp has no script of its own, and the lamp path's script is
            // only in the scenes built with the level-of-detail group: the
            // cycle lives here, so that every lit scene shows it.
            if (m_Lamp != null)
            {
                // A slow hue cycle and a pulse between half and full intensity.
                float t = Time.time;
                m_Lamp.color = new Color { r = 0.5f + 0.5f * (float)System.Math.Sin(t), g = 0.5f + 0.5f * (float)System.Math.Sin(t + 2.1), b = 0.5f + 0.5f * (float)System.Math.Sin(t + 4.2), a = 1 };
                m_Lamp.intensity = 0.75f + 0.25f * (float)System.Math.Sin(2 * t);
                if (m_Frames % 120 == 0)
                    Debug.Log("CameraCounter: lamp intensity " + m_Lamp.intensity.ToString("F2"));
            }
        }

        void SwitchDusk()
        {
            if (!m_Dusk)
            {
                m_DayFog = RenderSettings.fogColor;
                m_DayAmbient = RenderSettings.ambientLight;
                m_DayAmbientMode = RenderSettings.ambientMode;
            }
            m_Dusk = !m_Dusk;
            // The dusk's ambient is one flat colour, whatever lit the day
            // (the sky's probe, in the full demo).
            RenderSettings.ambientMode = m_Dusk ? KorviEngine.Rendering.AmbientMode.Flat : m_DayAmbientMode;
            RenderSettings.fogColor = m_Dusk ? new Color { r = 0.6f, g = 0.35f, b = 0.2f, a = 1 } : m_DayFog;
            RenderSettings.ambientLight = m_Dusk ? new Color { r = 0.15f, g = 0.1f, b = 0.2f, a = 1 } : m_DayAmbient;
            Debug.Log("CameraCounter: " + (m_Dusk ? "dusk" : "day") + ", ambient " + RenderSettings.ambientLight.r.ToString("F2"));
        }

        void OnPostRender()
        {
            if (m_Overlay == null)
                return;
            GL.PushMatrix();
            m_Overlay.SetPass(0);
            GL.LoadOrtho();
            GL.Begin(GL.QUADS);
            GL.Color(new Color { r = 1, g = 0.9f, b = 0.1f, a = 1 });
            GL.Vertex3(0.85f, 0.85f, 0);
            GL.Vertex3(0.85f, 0.95f, 0);
            GL.Vertex3(0.95f, 0.95f, 0);
            GL.Vertex3(0.95f, 0.85f, 0);
            GL.End();
            GL.PopMatrix();
        }

        // The scene's light-probe asset and, when the scene has the probe-lit
        // sphere, the probe interpolated at its centre.
        static void LogLightProbes()
        {
            LightProbes probes = LightmapSettings.lightProbes;
            Debug.Log("CameraCounter: light probes " + (probes != null ? probes.count : 0));
            GameObject sphere = GameObject.Find("ProbeSphere");
            if (probes == null || sphere == null)
                return;
            KorviEngine.Rendering.SphericalHarmonicsL2 probe;
            LightProbes.GetInterpolatedProbe(sphere.transform.position, sphere.GetComponent<Renderer>(), out probe);
            Debug.Log("CameraCounter: the probe sphere's light " + probe[0, 0].ToString("F3") + " " + probe[1, 0].ToString("F3") + " " +
                      probe[2, 0].ToString("F3") + ", from above " + probe[0, 1].ToString("F3"));
        }

        static Light FindLight(string name)
        {
            GameObject holder = GameObject.Find(name);
            return holder != null ? holder.GetComponent<Light>() : null;
        }

        void OnDestroy()
        {
            Debug.Log("CameraCounter: destroyed after " + m_Frames + " frames");
            PlayerPrefs.SetInt("demo runs", m_Run);
            PlayerPrefs.Save();
        }
    }
}
