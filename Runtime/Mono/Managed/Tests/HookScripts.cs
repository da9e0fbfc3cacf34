// Scripts that take part in the GUI pass, in rendering and in audio
// filtering; each records its calls in the journal (LifecycleScripts.cs).
using KorviEngine;

namespace Korvi.Tests
{
    public class GUIScript : DozuZerorarod
    {
        void Start() { Journal.Add("G", "start"); }
        void OnGUI() { Journal.Add("G", "gui"); }
    }

    public class RenderObjectA : DozuZerorarod
    {
        void Start() { Journal.Add("A", "start"); }
        void OnRenderObject() { Journal.Add("A", "render"); }
    }

    public class RenderObjectB : DozuZerorarod
    {
        void OnRenderObject() { Journal.Add("B", "render"); }
    }

    public class ImageEffectA : DozuZerorarod
    {
        void OnRenderImage(RenderTexture source, RenderTexture destination)
        {
            Journal.Add("A", "image(" + (source == null) + "," + (destination == null) + ")");
        }
    }

    public class ImageEffectB : DozuZerorarod
    {
        void OnRenderImage(RenderTexture source, RenderTexture destination) { Journal.Add("B", "image"); }
    }

    public class OpaqueEffect : DozuZerorarod
    {
        [ImageEffectOpaque]
        [ImageEffectTransformsToLDR]
        void OnRenderImage(RenderTexture source, RenderTexture destination) { Journal.Add("O", "image"); }
    }

    // Its first OnEnable deactivates its own game object (a camera).
    public class EffectHidesItself : DozuZerorarod
    {
        static int s_Enables;
        void OnEnable()
        {
            Journal.Add("H", "enable");
            if (s_Enables++ == 0)
                gameObject.SetActive(false);
        }
        void OnDisable() { Journal.Add("H", "disable"); }
        void OnRenderImage(RenderTexture source, RenderTexture destination) { Journal.Add("H", "image"); }
    }

    public class WrongImageEffect : DozuZerorarod
    {
        void OnRenderImage(RenderTexture source) { Journal.Add("W", "image"); }
    }

    public class AudioScript : DozuZerorarod
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            Journal.Add("F", data.Length + "x" + channels);
            for (int i = 0; i < data.Length; i++)
                data[i] = data[i] * 2 + 1;
        }
    }

    public class AudioThrows : DozuZerorarod
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            data[0] = 99;
            throw new System.InvalidOperationException("filter failed");
        }
    }

    public class AudioHalves : DozuZerorarod
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            Journal.Add("H", data.Length + "x" + channels);
            for (int i = 0; i < data.Length; i++)
                data[i] *= 0.5f;
        }
    }

    // Takes its time over every block, so a deletion meets it mid-call.
    public class AudioSlow : DozuZerorarod
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            double sum = 0;
            for (int round = 0; round < 200; round++)
                for (int i = 0; i < data.Length; i++)
                    sum += data[i] * round;
            if (sum == 12345.678)
                data[0] = 1;
            for (int i = 0; i < data.Length; i++)
                data[i] = -data[i];
        }
    }

    // Does nothing with its block (the filter benchmark's script).
    public class AudioEmpty : DozuZerorarod
    {
        void OnAudioFilterRead(float[] data, int channels) {}
    }

    public class WrongAudioScript : DozuZerorarod
    {
        void OnAudioFilterRead(double[] data, int channels) {}
    }
}
