// Editing a clip's curve lists by property path, compressing its rotation
// curves for the stored form, and cutting sub-clips.
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Math/AnimationCurveUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const int kCurveTransformClassID = 4;
    const int kRectTransformClassID = 224;

    bool IsTransformType(int classID) { return classID == kCurveTransformClassID || classID == kRectTransformClassID; }

    // The length test comes first so that memcmp never reads past the end of a text shorter than
    // the prefix.
    bool BeginsWith(const core::string& text, const char* prefix)
    {
        const size_t n = std::strlen(prefix);
        return text.size() >= n && std::memcmp(text.c_str(), prefix, n) == 0;
    }

    // The first four values index kKinds, so their order must match its rows. kFloatKind has no
    // row and must stay last, after the range that ChooseKind walks.
    enum CurveKind { kRotationKind, kEulerKind, kPositionKind, kScaleKind, kFloatKind };

    // What SetTransformCurve needs to know about one kind of transform curve, so that a single
    // template serves all four lists.
    struct KindRow
    {
        const char* storedName;  // the whole-curve attribute, both spellings
        const char* scriptName;
        // A letter's position in this string is its component number, so "xyzw" makes w component
        // 3.
        const char* letters;
        // Handed to CombineCurve along with the new component: 1 for scale, whose neutral value is
        // 1, and 0 for the other kinds.
        float otherComponents;
        // A format string with exactly one %s, which receives the attribute.
        const char* removalError;
    };

    const KindRow kKinds[] = {
        {"m_LocalRotation", "localRotation", "xyzw", 0.0F,
         "Can't remove individual animation rotation curve %s you must remove the entire animation curve with m_LocalRotation."},
        {"m_LocalEuler", "localEuler", "xyz", 0.0F,
         "Can't remove individual rotation animation curve %s you must remove the entire animation curve with m_LocalEuler."},
        {"m_LocalPosition", "localPosition", "xyz", 0.0F,
         "Can't remove individual position animation curve %s you must remove the entire animation curve with m_LocalPosition."},
        {"m_LocalScale", "localScale", "xyz", 1.0F,
         "Can't remove individual scale animation curve %s you must remove the entire animation curve with m_LocalScale."},
    };

    // The kind table: rotation, Euler and scale for either transform class,
    // position for the plain transform only; everything else is a float curve.
    CurveKind ChooseKind(int classID, const core::string& attribute)
    {
        if (!IsTransformType(classID))
            return kFloatKind;
        for (int kind = kRotationKind; kind <= kScaleKind; kind++)
        {
            // A RectTransform's position is not kept in the position list: "m_LocalPosition.x"
            // with class 224 skips this row, fails to match the scale row and ends as a float
            // curve, while with class 4 it is a position curve.
            if (kind == kPositionKind && classID != kCurveTransformClassID)
                continue;
            // Only the beginning has to match, so the component suffix and longer names are
            // accepted: "m_LocalEulerAngles.x" is an Euler curve. No row's name is a prefix of
            // another's, so the order of the rows does not affect the result.
            if (BeginsWith(attribute, kKinds[kind].storedName) || BeginsWith(attribute, kKinds[kind].scriptName))
                return CurveKind(kind);
        }
        return kFloatKind;
    }

    // Returns the first record with this path, or end(). The Add methods can append several
    // records for one path; the later ones are not reached from here.
    template<class Records>
    typename Records::iterator FindByPath(Records& records, const core::string& path)
    {
        return std::find_if(records.begin(), records.end(), [&](const typename Records::value_type& r) { return r.path == path; });
    }

    // Assigns one component of a transform record, or removes the record.
    // True when the caller goes on to report the change.
    template<class Records>
    bool SetTransformCurve(AnimationClip& clip, Records& records, CurveKind kind, const core::string& path, const core::string& attribute,
                           const AnimationCurve* curve)
    {
        // Valid only for the four transform kinds; kFloatKind would index past the table.
        const KindRow& row = kKinds[kind];
        if (curve == nullptr)
        {
            // All components share one record, so removal must name the whole curve.
            // "m_LocalScale" or "localScale" erases it; "m_LocalScale.x" logs the error and
            // returns false, and the caller then reports no change.
            if (attribute != row.storedName && attribute != row.scriptName)
            {
                ErrorStringMsg(row.removalError, attribute.c_str());
                return false;
            }
            typename Records::iterator found = FindByPath(records, path);
            if (found != records.end())
                records.erase(found);
            // Also reached when no record had this path, so removing a transform curve is reported
            // whether or not one existed.
            return true;
        }
        typename Records::iterator found = FindByPath(records, path);
        if (found == records.end())
        {
            records.push_back(typename Records::value_type());
            records.back().path = path;
            // Looked up again after push_back, which may move the vector's storage and leaves the
            // earlier iterator unusable.
            found = records.end() - 1;
        }
        const char last = attribute.empty() ? '\0' : attribute.c_str()[attribute.size() - 1];
        // The last character picks the component: "m_LocalRotation.w" gives w, index 3. An empty
        // attribute is kept away from strchr, because searching for '\0' finds the string's
        // terminator and would yield an index one past the last component.
        const char* letter = last == '\0' ? nullptr : std::strchr(row.letters, last);
        if (letter == nullptr)
        {
            ErrorString(("Can't assign curve because " + std::string(attribute.c_str()) + " is not a valid Transform property.").c_str());
            return true;
        }
        CombineCurve(*curve, int(letter - row.letters), found->curve, row.otherComponents);
        (void)clip;
        return true;
    }

    // Two overloads let DeliverComponent be written once; the record's curve type chooses the
    // function that splits it.
    void Expand(const AnimationCurveQuat& curve, AnimationCurve* components[4]) { ExpandQuaternionCurve(curve, components); }
    void Expand(const AnimationCurveVec3& curve, AnimationCurve* components[4]) { ExpandVector3Curve(curve, components); }

    // Reads one component back by splitting the whole curve into separate curves and copying the
    // requested one. A missing path returns false silently and an unknown letter returns false
    // with an error; out is written only on success.
    template<class Records>
    bool DeliverComponent(const Records& records, const core::string& path, const core::string& attribute, const char* letters,
                          AnimationCurve& out)
    {
        typename Records::const_iterator found =
            std::find_if(records.begin(), records.end(), [&](const typename Records::value_type& r) { return r.path == path; });
        if (found == records.end())
            return false;
        const char last = attribute.empty() ? '\0' : attribute.c_str()[attribute.size() - 1];
        const char* letter = last == '\0' ? nullptr : std::strchr(letters, last);
        if (letter == nullptr)
        {
            ErrorString(("Can't get curve because " + std::string(attribute.c_str()) + " is not a valid Transform property.").c_str());
            return false;
        }
        // Four curves are supplied for vectors too, because both Expand overloads take four
        // pointers. With "xyz" the index is at most 2, so the fourth is not read.
        AnimationCurve components[4];
        AnimationCurve* pointers[4] = {&components[0], &components[1], &components[2], &components[3]};
        Expand(found->curve, pointers);
        out = components[letter - letters];
        return true;
    }

    // Cuts each record of one list and appends the result to the destination, which is not cleared
    // first. The two lists must be different vectors, since appending to the one being walked
    // would invalidate the loop.
    template<class Record>
    void ClipAnimations(const std::vector<Record>& source, std::vector<Record>& destination, float begin, float end, float sampleRate,
                        bool addLoopFrame)
    {
        for (const Record& record : source)
        {
            // Copying the whole record carries over the path and, for float curves, the attribute,
            // class and script; only the curve is then replaced.
            Record clipped = record;
            // A curve for which the cut fails gets no record in the destination.
            if (!ClipAnimationCurve(record.curve, clipped.curve, begin, end))
                continue;
            clipped.curve.SetPreInfinity(1);
            clipped.curve.SetPostInfinity(1);
            // Taken from the source again, so the cut keeps its rotation order whatever
            // ClipAnimationCurve left there.
            clipped.curve.SetRotationOrder(record.curve.GetRotationOrder());
            if (addLoopFrame)
            {
                // The extra key lies one frame past the cut's length: cutting 1 to 3 seconds at 60
                // frames per second puts it at 2 + 1/60, about 2.017.
                AddLoopingFrame(clipped.curve, (end - begin) + 1.0F / sampleRate);
                // Must be a compile-time test: the continuity function accepts only quaternion
                // curves, so a plain if would not compile for the other records. It runs after the
                // loop frame exists, since that is the key it works on.
                if constexpr (std::is_same<Record, AnimationClip::QuaternionCurve>::value)
                    EnsureLoopFrameContinuity(clipped.curve);
            }
            destination.push_back(clipped);
        }
    }
}

// Sets, replaces or, with a null curve, removes one curve of a legacy clip. ChooseKind selects the
// list, the list is edited, and the change is reported once at the end. The first bool is ignored.
void AnimationClip::SetCurve(const core::string& path, int classID, const PPtr<MonoScript>& script, const core::string& attribute,
                             const AnimationCurve* curve, bool, bool updateClip)
{
    if (!IsLegacy())
    {
        ErrorStringObject("Can't use AnimationClip::SetCurve at Runtime on non Legacy AnimationClips", this);
        return;
    }
    if (classID == -1)
    {
        ErrorStringObject("Can't assign curve because the type does not inherit from Component.", this);
        return;
    }
    AutoScopeRoot root(this);
    const CurveKind kind = ChooseKind(classID, attribute);
    bool report = false;
    switch (kind)
    {
        case kRotationKind: report = SetTransformCurve(*this, m_RotationCurves, kind, path, attribute, curve); break;
        case kPositionKind: report = SetTransformCurve(*this, m_PositionCurves, kind, path, attribute, curve); break;
        case kScaleKind: report = SetTransformCurve(*this, m_ScaleCurves, kind, path, attribute, curve); break;
        case kEulerKind:
            report = SetTransformCurve(*this, m_EulerCurves, kind, path, attribute, curve);
            // A removed Euler record discards the run-time data at once.
            if (report && curve == nullptr)
            {
                // Runs whatever updateClip says; returning here keeps the general report at the
                // end from following it.
                ClipWasModified(true);
                return;
            }
            break;
        case kFloatKind:
        {
            // All four parts must agree. Two script components on one path can share both class ID
            // and attribute name, and then only the script separates their curves.
            FloatCurves::iterator found = std::find_if(m_FloatCurves.begin(), m_FloatCurves.end(), [&](const FloatCurve& r) {
                return r.classID == classID && r.path == path && r.attribute == attribute && r.script == script;
            });
            if (curve == nullptr)
            {
                // Nothing was removed, so nothing is reported and the cached range stays valid.
                if (found == m_FloatCurves.end())
                    return;
                m_FloatCurves.erase(found);
            }
            else if (found != m_FloatCurves.end())
                found->curve = *curve;
            else
            {
                m_FloatCurves.push_back(FloatCurve());
                FloatCurve& record = m_FloatCurves.back();
                record.path = path;
                record.attribute = attribute;
                record.classID = classID;
                record.script = script;
                record.curve = *curve;
            }
            report = true;
            break;
        }
    }
    // With updateClip false the caller must report the change itself once its edits are done;
    // until then GetRange may still answer from the cache.
    if (report && updateClip)
        ClipWasModifiedAndUpdateClipSettings();
}

// Transform lists are consulted only for the plain Transform and the stored attribute names. Any
// other request needs an exact match in the float list, and out is left alone when there is none.
bool AnimationClip::GetCurve(const core::string& path, int classID, const PPtr<MonoScript>& script, const core::string& attribute,
                             AnimationCurve& out)
{
    if (classID == kCurveTransformClassID && BeginsWith(attribute, "m_LocalRotation"))
        return DeliverComponent(m_RotationCurves, path, attribute, "xyzw", out);
    if (classID == kCurveTransformClassID && BeginsWith(attribute, "m_LocalPosition"))
        return DeliverComponent(m_PositionCurves, path, attribute, "xyz", out);
    if (classID == kCurveTransformClassID && BeginsWith(attribute, "m_LocalScale"))
        return DeliverComponent(m_ScaleCurves, path, attribute, "xyz", out);
    for (const FloatCurve& record : m_FloatCurves)
        if (record.classID == classID && record.path == path && record.attribute == attribute && record.script == script)
        {
            out = record.curve;
            return true;
        }
    return false;
}

// Appends without looking for an existing record of the same path and without reporting a change,
// as the other Add methods do. This suits filling a clip in bulk; the caller calls ClipWasModified
// afterwards.
void AnimationClip::AddQuaternionCurve(const AnimationCurveQuat& curve, const core::string& path)
{
    AutoScopeRoot root(this);
    m_RotationCurves.push_back(QuaternionCurve());
    m_RotationCurves.back().curve = curve;
    m_RotationCurves.back().path = path;
}

void AnimationClip::AddEulerCurve(const AnimationCurveVec3& curve, const core::string& path)
{
    AutoScopeRoot root(this);
    m_EulerCurves.push_back(Vector3Curve());
    m_EulerCurves.back().curve = curve;
    m_EulerCurves.back().path = path;
}

void AnimationClip::AddPositionCurve(const AnimationCurveVec3& curve, const core::string& path)
{
    AutoScopeRoot root(this);
    m_PositionCurves.push_back(Vector3Curve());
    m_PositionCurves.back().curve = curve;
    m_PositionCurves.back().path = path;
}

void AnimationClip::AddScaleCurve(const AnimationCurveVec3& curve, const core::string& path)
{
    AutoScopeRoot root(this);
    m_ScaleCurves.push_back(Vector3Curve());
    m_ScaleCurves.back().curve = curve;
    m_ScaleCurves.back().path = path;
}

// The script is left at its default, null, so SetCurve and GetCurve find this record only when
// they are given a null script.
void AnimationClip::AddFloatCurve(const AnimationCurve& curve, const core::string& path, int classID, const core::string& attribute)
{
    AutoScopeRoot root(this);
    m_FloatCurves.push_back(FloatCurve());
    FloatCurve& record = m_FloatCurves.back();
    record.curve = curve;
    record.path = path;
    record.classID = classID;
    record.attribute = attribute;
}

void AnimationClip::ClearCurves()
{
    m_RotationCurves.clear();
    m_EulerCurves.clear();
    m_PositionCurves.clear();
    m_ScaleCurves.clear();
    m_FloatCurves.clear();
    m_PPtrCurves.clear();
    // The run-time muscle clip is a second form of the same animation, so its cleanup is requested
    // as well; otherwise it would outlive the curves just cleared. Events and sample rate are
    // kept.
    ClipWasModifiedAndUpdateMuscleRange();
}

// A quaternion and its negation are the same rotation, but interpolating between keys of opposite
// sign takes the long way round. Changing a key's sign also changes the slopes beside it, hence
// the recalculation.
void AnimationClip::EnsureQuaternionContinuity()
{
    for (QuaternionCurve& record : m_RotationCurves)
        EnsureQuaternionContinuityAndRecalculateSlope(record.curve);
    // The legacy states refresh; users and the range are left as they are.
    if (GetDidModifyClipCallback() != nullptr)
        GetDidModifyClipCallback()(this, m_AnimationStates);
}

void AnimationClip::SetSampleRate(float rate)
{
    // A refused rate leaves the old one in place. The lower bound also keeps the frame length 1 /
    // rate, used when a loop frame is added, finite.
    if (rate < 0.00001F)
    {
        DebugStringToFile("Framerate of 0 or less is not allowed", 0, __FILE__, __LINE__, kLog, GetInstanceID());
        return;
    }
    m_SampleRate = rate;
}

void AnimationClip::CompressCurves(CompressedCurves& out)
{
    // One packed record per rotation curve at the same index; whatever out held before is
    // overwritten or cut off.
    out.resize(m_RotationCurves.size());
    bool warned = false;
    for (size_t i = 0; i < m_RotationCurves.size(); i++)
    {
        const QuaternionCurve& record = m_RotationCurves[i];
        out[i].CompressQuatCurve(record.curve, record.path);
        // Only each curve's first key is tested, and one warning per call is enough. A first key
        // at -0.5 warns, while -0.000001 passes as rounding. The curve is packed in either case.
        if (!warned && record.curve.GetKeyCount() > 0 && record.curve.GetKey(0).time < -0.00001F)
        {
            warned = true;
            char text[1024];
            // snprintf cuts off a very long clip name instead of overrunning the buffer.
            snprintf(text, sizeof(text),
                     "Animation Clip %s contains negative time keys. This may cause your animation to look wrong, as negative time keys are "
                     "not supported in compressed animation clips!",
                     GetName());
            DebugStringToFile(text, 0, __FILE__, __LINE__, kLog, GetInstanceID());
        }
    }
}

// Replaces the rotation list as a whole: it takes the size of the input, so an empty input leaves
// no rotation curves. No change is reported here.
void AnimationClip::DecompressCurves(const CompressedCurves& in)
{
    AutoScopeRoot root(this);
    m_RotationCurves.resize(in.size());
    for (size_t i = 0; i < in.size(); i++)
        in[i].DecompressQuatCurve(m_RotationCurves[i].curve, m_RotationCurves[i].path);
}

void ClipAnimation(AnimationClip& source, AnimationClip& destination, float from, float to, bool addLoopFrame)
{
    // Reversed limits are accepted: from 3 to 1 cuts the same piece as from 1 to 3, and the length
    // used for the loop frame cannot be negative.
    const float begin = std::min(from, to);
    const float end = std::max(from, to);
    const float rate = source.GetSampleRate();
    // Source and destination must be different clips, because each call appends to the
    // destination's list while walking the source's. Neither clip is told of a change.
    ClipAnimations(source.GetRotationCurves(), destination.GetRotationCurves(), begin, end, rate, addLoopFrame);
    ClipAnimations(source.GetEulerCurves(), destination.GetEulerCurves(), begin, end, rate, addLoopFrame);
    ClipAnimations(source.GetPositionCurves(), destination.GetPositionCurves(), begin, end, rate, addLoopFrame);
    ClipAnimations(source.GetScaleCurves(), destination.GetScaleCurves(), begin, end, rate, addLoopFrame);
    ClipAnimations(source.GetFloatCurves(), destination.GetFloatCurves(), begin, end, rate, addLoopFrame);
}

// Each of these lists is overwritten, not extended as in ClipAnimation. Object-reference curves
// and events of the destination stay as they were, and reporting the change is left to the caller.
void CopyAnimation(AnimationClip& source, AnimationClip& destination)
{
    destination.GetRotationCurves() = source.GetRotationCurves();
    destination.GetEulerCurves() = source.GetEulerCurves();
    destination.GetPositionCurves() = source.GetPositionCurves();
    destination.GetScaleCurves() = source.GetScaleCurves();
    destination.GetFloatCurves() = source.GetFloatCurves();
}

void EnsureLoopFrameContinuity(AnimationCurveQuat& curve) { EnsureQuaternionContinuityLoopFrame(curve); }
