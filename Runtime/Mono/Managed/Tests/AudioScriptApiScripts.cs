// Scripts that drive the audio script API; each returns what it read back
// (or the exception it met) as text.
using System.Globalization;
using KorviEngine;

namespace Korvi.Tests
{
    public static class AudioScriptApiScripts
    {
        static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
        static string Configuration(AudioConfiguration c)
        {
            return (int)c.speakerMode + " " + c.dspBufferSize + " " + c.sampleRate + " " + c.numRealVoices + " " + c.numVirtualVoices;
        }

        public static string GetConfiguration() { return Configuration(AudioSettings.GetConfiguration()); }

        // Reset with the running configuration changed to the buffer length
        // and rate given, then what runs.
        public static string Reset(int dspBufferSize, int sampleRate)
        {
            AudioConfiguration c = AudioSettings.GetConfiguration();
            c.dspBufferSize = dspBufferSize;
            c.sampleRate = sampleRate;
            bool applied = AudioSettings.Reset(c);
            return applied + " " + Configuration(AudioSettings.GetConfiguration());
        }

        public static string SetDSPBufferSize(int length, int count)
        {
            AudioSettings.SetDSPBufferSize(length, count);
            return Configuration(AudioSettings.GetConfiguration());
        }

        public static string SetSpeakerMode(int mode)
        {
            AudioSettings.speakerMode = (AudioSpeakerMode)mode;
            return (int)AudioSettings.speakerMode + " " + Configuration(AudioSettings.GetConfiguration());
        }

        public static string SetOutputSampleRate(int rate)
        {
            AudioSettings.outputSampleRate = rate;
            return AudioSettings.outputSampleRate.ToString();
        }

        // The buffer size the outs hold after the call, starting from -7 and -9.
        public static string GetDSPBufferSize()
        {
            int length = -7, count = -9;
            AudioSettings.GetDSPBufferSize(out length, out count);
            return length + " " + count;
        }

        public static string DspTime() { return AudioSettings.dspTime.ToString("R", CultureInfo.InvariantCulture); }
        public static float[] LastArray() { return s_Last; }

        public static string OutputSampleRate() { return AudioSettings.outputSampleRate.ToString(); }

        public static string Settings()
        {
            return (int)AudioSettings.driverCapabilities + " " + (int)AudioSettings.speakerMode + " " + AudioSettings.korviAudioDisabled + " " +
                   AudioSettings.dspTime.ToString("R", CultureInfo.InvariantCulture);
        }

        public static string ListenerVolumeAndPause(float volume, bool pause)
        {
            AudioListener.volume = volume;
            AudioListener.pause = pause;
            return F(AudioListener.volume) + " " + AudioListener.pause;
        }

        // The output (or spectrum) of the given length from an array of 7s:
        // the exception, or how many values changed and the array.
        public static float[] s_Last;
        public static string OutputData(int length, int channel, bool spectrum)
        {
            return Outcome.Of(() => {
                float[] samples = new float[length];
                for (int i = 0; i < length; i++)
                    samples[i] = 7;
                s_Last = samples;
                if (spectrum)
                    AudioListener.GetSpectrumData(samples, channel, FFTWindow.Rectangular);
                else
                    AudioListener.GetOutputData(samples, channel);
                int changed = 0;
                foreach (float s in samples)
                    if (s != 7)
                        changed++;
                return "changed " + changed;
            });
        }

        public static string ListenerVelocityUpdateMode(AudioListener listener, int mode)
        {
            return Outcome.Of(() => {
                listener.velocityUpdateMode = (AudioVelocityUpdateMode)mode;
                return ((int)listener.velocityUpdateMode).ToString();
            });
        }
        // AudioSource.
        public static string Play(AudioSource source, string how, double value)
        {
            return Outcome.OfAction(() => {
                switch (how)
                {
                    case "Play": source.Play((ulong)value); break;
                    case "PlayDelayed": source.PlayDelayed((float)value); break;
                    case "PlayScheduled": source.PlayScheduled(value); break;
                    case "PlayOneShotNull": source.PlayOneShot(null, (float)value); break;
                }
            });
        }

        public static string SetPitch(AudioSource source, float value)
        {
            return Outcome.OfAction(() => source.pitch = value);
        }

        // A curve of the given number of keys (-1: null) set as the type's
        // curve; then that curve's key count read back (types 0..3).
        public static string SetCustomCurve(AudioSource source, int type, int keys)
        {
            return Outcome.Of(() => {
                AnimationCurve curve = null;
                if (keys >= 0)
                {
                    Keyframe[] frames = new Keyframe[keys];
                    for (int i = 0; i < keys; i++)
                        frames[i] = new Keyframe(i, 0.5f);
                    curve = new AnimationCurve(frames);
                }
                source.SetCustomCurve((AudioSourceCurveType)type, curve);
                AnimationCurve back = source.GetCustomCurve((AudioSourceCurveType)(type >= 0 && type <= 3 ? type : 0));
                return back.length.ToString();
            });
        }

        // Two reads of the type's curve: "null", or whether they are two objects.
        public static string GetCustomCurveTwice(AudioSource source, int type)
        {
            return Outcome.Of(() => {
                AnimationCurve a = source.GetCustomCurve((AudioSourceCurveType)type);
                AnimationCurve b = source.GetCustomCurve((AudioSourceCurveType)type);
                if (a == null || b == null)
                    return "null";
                return (object.ReferenceEquals(a, b) ? "same " : "new ") + a.length;
            });
        }

        public static string RemovedProperties(AudioSource source)
        {
            return Outcome.Of(() => {
#pragma warning disable 618
                source.minVolume = 1;
                source.maxVolume = 1;
                source.rolloffFactor = 1;
                return F(source.minVolume) + " " + F(source.maxVolume) + " " + F(source.rolloffFactor);
#pragma warning restore 618
            });
        }

        public static string ClearClip(AudioSource source)
        {
            return Outcome.Of(() => {
                source.clip = null;
                return source.clip == null ? "null" : source.clip.name;
            });
        }

        // Each forwarding property set to the value (flags: value != 0) and read back.
        public static string SetAndRead(AudioSource source, string property, float value)
        {
            return Outcome.Of(() => {
                bool flag = value != 0;
                switch (property)
                {
                    case "volume": source.volume = value; return F(source.volume);
                    case "time": source.time = value; return F(source.time);
                    case "timeSamples": source.timeSamples = (int)value; return source.timeSamples.ToString();
                    case "loop": source.loop = flag; return source.loop.ToString();
                    case "ignoreListenerVolume": source.ignoreListenerVolume = flag; return source.ignoreListenerVolume.ToString();
                    case "playOnAwake": source.playOnAwake = flag; return source.playOnAwake.ToString();
                    case "ignoreListenerPause": source.ignoreListenerPause = flag; return source.ignoreListenerPause.ToString();
                    case "velocityUpdateMode": source.velocityUpdateMode = (AudioVelocityUpdateMode)value; return ((int)source.velocityUpdateMode).ToString();
                    case "panStereo": source.panStereo = value; return F(source.panStereo);
                    case "spatialBlend": source.spatialBlend = value; return F(source.spatialBlend);
                    case "spatialize": source.spatialize = flag; return source.spatialize.ToString();
                    case "reverbZoneMix": source.reverbZoneMix = value; return F(source.reverbZoneMix);
                    case "bypassEffects": source.bypassEffects = flag; return source.bypassEffects.ToString();
                    case "bypassListenerEffects": source.bypassListenerEffects = flag; return source.bypassListenerEffects.ToString();
                    case "bypassReverbZones": source.bypassReverbZones = flag; return source.bypassReverbZones.ToString();
                    case "dopplerLevel": source.dopplerLevel = value; return F(source.dopplerLevel);
                    case "spread": source.spread = value; return F(source.spread);
                    case "priority": source.priority = (int)value; return source.priority.ToString();
                    case "mute": source.mute = flag; return source.mute.ToString();
                    case "minDistance": source.minDistance = value; return F(source.minDistance);
                    case "maxDistance": source.maxDistance = value; return F(source.maxDistance);
                    case "rolloffMode": source.rolloffMode = (AudioRolloffMode)value; return ((int)source.rolloffMode).ToString();
                    case "pitch": source.pitch = value; return F(source.pitch);
                }
                return "no property " + property;
            });
        }

        public static string SourceOutput(AudioSource source, int length)
        {
            return Outcome.Of(() => {
                float[] samples = new float[length];
                for (int i = 0; i < length; i++)
                    samples[i] = 7;
                source.GetOutputData(samples, 0);
                int zeros = 0;
                foreach (float s in samples)
                    if (s == 0)
                        zeros++;
                return "zeros " + zeros;
            });
        }

        public static string TimeSamples(AudioSource source, int value)
        {
            return Outcome.Of(() => {
                source.timeSamples = value;
                return source.timeSamples.ToString();
            });
        }
        // AudioClip.
        public static string SetData(AudioClip clip, int length, int offset)
        {
            return Outcome.Of(() => {
                float[] data = length < 0 ? null : new float[length];
                for (int i = 0; i < length; i++)
                    data[i] = 0.125f * (i + 1);
                return clip.SetData(data, offset).ToString();
            });
        }

        // The clip's first `length` floats from the offset (or the exception).
        public static string GetData(AudioClip clip, int length, int offset)
        {
            return Outcome.Of(() => {
                float[] data = new float[length];
                bool read = clip.GetData(data, offset);
                string text = read.ToString();
                foreach (float f in data)
                    text += " " + F(f);
                return text;
            });
        }

        public static string LoadState(AudioClip clip) { return Outcome.Of(() => ((int)clip.loadState).ToString()); }

        // A clip made by script, before it has a sound, as scripts read it.
        public static string Constructed()
        {
            return Outcome.Of(() => {
                AudioClip clip = (AudioClip)typeof(AudioClip)
                                     .GetMethod("Construct_Internal", System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Static)
                                     .Invoke(null, null);
                return clip.channels + " " + clip.samples + " " + clip.frequency + " " + clip.preloadAudioData + " " +
                       clip.GetData(new float[4], 0) + " " + clip.SetData(new float[4], 0);
            });
        }

        static int s_Phase;
        // A clip made by AudioClip.Create whose reader writes a sine of the
        // given period in frames (amplitude 0.5), mono at 48000 Hz.
        public static AudioClip CreateSine(int period, bool stream)
        {
            s_Phase = 0;
            return AudioClip.Create("Tone", 48000, 1, 48000, stream, data => {
                for (int i = 0; i < data.Length; i++)
                    data[i] = (float)(0.5 * System.Math.Sin(2 * System.Math.PI * (s_Phase++) / period));
            }, position => s_Phase = position);
        }

        public static string Describe(AudioClip clip)
        {
            return clip.name + " " + clip.channels + " " + clip.samples + " " + clip.frequency + " " + F(clip.length) + " " +
                   clip.isReadyToPlay + " " + (int)clip.loadType + " " + clip.loadInBackground;
        }
        // Mixers.
        static string Name(Object o) { return o == null ? "null" : o.name; }

        public static string TransitionToSnapshots(KorviEngine.Audio.AudioMixer mixer, KorviEngine.Audio.AudioMixerSnapshot[] snapshots, int weights)
        {
            return Outcome.OfAction(() => mixer.TransitionToSnapshots(snapshots, weights < 0 ? null : new float[weights], 0.5f));
        }

        public static string FindMatchingGroups(KorviEngine.Audio.AudioMixer mixer, string subPath)
        {
            return Outcome.Of(() => {
                KorviEngine.Audio.AudioMixerGroup[] groups = mixer.FindMatchingGroups(subPath);
                if (groups == null)
                    return "null";
                string text = groups.Length.ToString();
                foreach (KorviEngine.Audio.AudioMixerGroup g in groups)
                    text += " " + Name(g) + "@" + Name(g.audioMixer);
                return text;
            });
        }

        public static string FindSnapshot(KorviEngine.Audio.AudioMixer mixer, string name)
        {
            return Outcome.Of(() => {
                KorviEngine.Audio.AudioMixerSnapshot snapshot = mixer.FindSnapshot(name);
                return snapshot == null ? "null" : snapshot.name + "@" + Name(snapshot.audioMixer);
            });
        }

        public static string UpdateModeAndOutput(KorviEngine.Audio.AudioMixer mixer, int mode, KorviEngine.Audio.AudioMixerGroup output)
        {
            return Outcome.Of(() => {
                mixer.updateMode = (KorviEngine.Audio.AudioMixerUpdateMode)mode;
                mixer.outputAudioMixerGroup = output;
                return (int)mixer.updateMode + " " + Name(mixer.outputAudioMixerGroup);
            });
        }

        public static string Floats(KorviEngine.Audio.AudioMixer mixer, string name, float value)
        {
            return Outcome.Of(() => {
                bool set = mixer.SetFloat(name, value);
                float read;
                bool got = mixer.GetFloat(name, out read);
                bool cleared = mixer.ClearFloat(name);
                return set + " " + got + " " + F(read) + " " + cleared;
            });
        }

        public static string TransitionTo(KorviEngine.Audio.AudioMixerSnapshot snapshot)
        {
            return Outcome.OfAction(() => snapshot.TransitionTo(0.25f));
        }
        // Reverb zones and filters: one property set by name and read back.
        public static string Zone(AudioReverbZone zone, string property, float value)
        {
            return Outcome.Of(() => {
                int i = (int)value;
                switch (property)
                {
                    case "minDistance": zone.minDistance = value; return F(zone.minDistance);
                    case "maxDistance": zone.maxDistance = value; return F(zone.maxDistance);
                    case "reverbPreset": zone.reverbPreset = (AudioReverbPreset)i; return ((int)zone.reverbPreset).ToString();
                    case "room": zone.room = i; return zone.room.ToString();
                    case "roomHF": zone.roomHF = i; return zone.roomHF.ToString();
                    case "roomLF": zone.roomLF = i; return zone.roomLF.ToString();
                    case "decayTime": zone.decayTime = value; return F(zone.decayTime);
                    case "decayHFRatio": zone.decayHFRatio = value; return F(zone.decayHFRatio);
                    case "reflections": zone.reflections = i; return zone.reflections.ToString();
                    case "reflectionsDelay": zone.reflectionsDelay = value; return F(zone.reflectionsDelay);
                    case "reverb": zone.reverb = i; return zone.reverb.ToString();
                    case "reverbDelay": zone.reverbDelay = value; return F(zone.reverbDelay);
                    case "HFReference": zone.HFReference = value; return F(zone.HFReference);
                    case "LFReference": zone.LFReference = value; return F(zone.LFReference);
                    case "roomRolloffFactor": zone.roomRolloffFactor = value; return F(zone.roomRolloffFactor);
                    case "diffusion": zone.diffusion = value; return F(zone.diffusion);
                    case "density": zone.density = value; return F(zone.density);
                }
                return "no property " + property;
            });
        }

        public static string Filter(Behaviour filter, string property, float value)
        {
            return Outcome.Of(() => {
                AudioLowPassFilter low = filter as AudioLowPassFilter;
                AudioHighPassFilter high = filter as AudioHighPassFilter;
                AudioEchoFilter echo = filter as AudioEchoFilter;
                AudioChorusFilter chorus = filter as AudioChorusFilter;
                AudioReverbFilter reverb = filter as AudioReverbFilter;
                AudioDistortionFilter distortion = filter as AudioDistortionFilter;
                switch (property)
                {
                    case "lowCutoff": low.cutoffFrequency = value; return F(low.cutoffFrequency);
                    case "lowQ": low.lowpassResonanceQ = value; return F(low.lowpassResonanceQ);
                    case "highCutoff": high.cutoffFrequency = value; return F(high.cutoffFrequency);
                    case "highQ": high.highpassResonanceQ = value; return F(high.highpassResonanceQ);
                    case "echoDelay": echo.delay = value; return F(echo.delay);
                    case "echoDecay": echo.decayRatio = value; return F(echo.decayRatio);
                    case "echoWet": echo.wetMix = value; return F(echo.wetMix);
                    case "echoDry": echo.dryMix = value; return F(echo.dryMix);
                    case "chorusDepth": chorus.depth = value; return F(chorus.depth);
                    case "chorusWet2": chorus.wetMix2 = value; return F(chorus.wetMix2);
#pragma warning disable 618
                    case "chorusFeedback": chorus.feedback = value; return F(chorus.feedback);
#pragma warning restore 618
                    case "reverbPreset": reverb.reverbPreset = (AudioReverbPreset)(int)value; return (int)reverb.reverbPreset + " " + F(reverb.room);
                    case "reverbRoom": reverb.room = value; return F(reverb.room);
                    case "reverbLF": reverb.lfReference = value; return F(reverb.lfReference);
                    case "distortion": distortion.distortionLevel = value; return F(distortion.distortionLevel);
                }
                return "no property " + property;
            });
        }

        // A level curve of the given number of keys (-1: null), then the
        // filter's curve length and cutoff.
        public static string CutoffCurve(AudioLowPassFilter filter, int keys)
        {
            return Outcome.Of(() => {
                AnimationCurve curve = null;
                if (keys >= 0)
                {
                    Keyframe[] frames = new Keyframe[keys];
                    for (int i = 0; i < keys; i++)
                        frames[i] = new Keyframe(i, 0.25f);
                    curve = new AnimationCurve(frames);
                }
                filter.customCutoffCurve = curve;
                AnimationCurve a = filter.customCutoffCurve, b = filter.customCutoffCurve;
                return a.length + " " + (object.ReferenceEquals(a, b) ? "same" : "new");
            });
        }
    }
}

namespace Korvi.Tests
{
    // bench/AudioBench.cpp: the volume of a source set and read through its
    // binding and through raw internal calls of the bench's own that make the
    // same engine calls; the whole output read into one array, again and again.
    public static class AudioScriptBench
    {
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern void RawSetVolume(AudioSource source, float volume);
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.InternalCall)]
        static extern float RawGetVolume(AudioSource source);

        static float[] s_Samples;

        public static float Volume(AudioSource source, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
            {
                source.volume = (i & 1) * 0.5f;
                sum += source.volume;
            }
            return sum;
        }

        public static float RawVolume(AudioSource source, int count)
        {
            float sum = 0;
            for (int i = 0; i < count; i++)
            {
                RawSetVolume(source, (i & 1) * 0.5f);
                sum += RawGetVolume(source);
            }
            return sum;
        }

        public static float OutputData(int length)
        {
            if (s_Samples == null || s_Samples.Length != length)
                s_Samples = new float[length];
            AudioListener.GetOutputData(s_Samples, 0);
            return s_Samples[length - 1];
        }
    }
}
