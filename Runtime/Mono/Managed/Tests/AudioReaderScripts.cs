// Sample readers of script-made clips: each gives the clip its callbacks as
// the clip's creation would, and records or produces samples.
using System;
using System.Reflection;
using KorviEngine;

namespace Korvi.Tests
{
    public static class AudioReaders
    {
        static void Give(AudioClip clip, AudioClip.PCMReaderCallback reader, AudioClip.PCMSetPositionCallback position)
        {
            const BindingFlags flags = BindingFlags.NonPublic | BindingFlags.Instance;
            typeof(AudioClip).GetField("m_PCMReaderCallback", flags).SetValue(clip, reader);
            typeof(AudioClip).GetField("m_PCMSetPositionCallback", flags).SetValue(clip, position);
        }

        // Every array length and position it is given goes to the journal;
        // the samples are 0.25.
        public static void Counting(AudioClip clip)
        {
            Give(clip, data => {
                Journal.Add("R", data.Length.ToString());
                for (int i = 0; i < data.Length; i++)
                    data[i] = 0.25f;
            }, position => Journal.Add("P", position.ToString()));
        }

        // Writes, then raises.
        public static void Throwing(AudioClip clip)
        {
            Give(clip, data => {
                data[0] = 0.9f;
                throw new InvalidOperationException("reader failed");
            }, null);
        }

        // Writes only the first half of what it is asked for.
        public static void HalfFilling(AudioClip clip)
        {
            Give(clip, data => {
                for (int i = 0; i < data.Length / 2; i++)
                    data[i] = 0.5f;
            }, null);
        }

        static int s_Frame;

        // A sine of period 64 frames, amplitude 0.5, continuing from call to
        // call; a position call moves it.
        public static void Sine(AudioClip clip)
        {
            s_Frame = 0;
            Give(clip, data => {
                for (int i = 0; i < data.Length; i++)
                    data[i] = (float)(0.5 * Math.Sin(2 * Math.PI * (s_Frame++) / 64.0));
            }, position => s_Frame = position);
        }
    }
}
