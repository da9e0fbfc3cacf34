// Occlusion culling and culling groups against their plain baselines, side
// by side in one run.
//
// Bands: the distance bands of 100k culling-group spheres against 4
// distances, through the four-wide loop (CalculateCullingGroupDistanceBands)
// against the one-sphere form of the same rule.
//
// Merge: RemoveDuplicatesFromMultipleIndexLists over 6 visibilities of 50k
// distinct object indices each (drawn from 100k tome objects, so jobs overlap)
// against a std::unordered_set merge producing the same list. Both arms
// first restore the first list, which the merge writes into.
//
// Portal walk: one portal query through the kit over a corridor of 20,000
// cells whose gates are stored in walk order (the baseline), reversed and
// shuffled; the camera sees every cell, so each query walks them all. The
// stored order must not cost more than a fifth over the baseline.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_set>
#include <vector>
#include "External/Umbra/TomeBuilder.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Umbra/UmbraModule.h"

namespace
{
    // The flag is set before the two startup calls, so a second call returns at once.
    void StartEngineOnce()
    {
        static bool s_Started = false;
        if (!s_Started)
        {
            s_Started = true;
            RuntimeInitialize();
            InitializeEngineNoGraphics();
        }
    }

    struct BandData
    {
        // Each entry holds a centre in x, y, z and a radius in w.
        std::vector<Vector4f> spheres;
        std::vector<Vector4f> distances;
        std::vector<uint8_t> states;
        BandData()
        {
            // The fixed seed gives every run the same spheres, so timings of separate runs
            // compare.
            std::mt19937 random(7);
            std::uniform_real_distribution<float> position(-100.0f, 100.0f), radius(0.1f, 3.0f);
            for (int i = 0; i < 100000; ++i)
                spheres.push_back(Vector4f(position(random), position(random), position(random), radius(random)));
            // Each distance is squared and repeated in all four components, so 10 becomes (100,
            // 100, 100, 100) and 90 becomes four times 8100. The list stays in ascending order.
            for (float d : { 10.0f, 30.0f, 60.0f, 90.0f })
                distances.push_back(Vector4f(d * d, d * d, d * d, d * d));
            // One byte per sphere, sized once the spheres are in place because both forms write
            // through a bare pointer.
            states.resize(spheres.size());
        }
    };
    BandData& Bands()
    {
        // Built on first use and shared by both band benchmarks, which ask for it ahead of their
        // timed loops, so the setup is not measured.
        static BandData data;
        return data;
    }

    void BM_CullingGroupBandsScalar(benchmark::State& state)
    {
        BandData& data = Bands();
        for (auto _ : state)
        {
            CalculateCullingGroupDistanceBandsScalar(data.spheres.data(), 0, int(data.spheres.size()), Vector3f(1, 2, 3),
                                                     data.distances.data(), 4, data.states.data());
            benchmark::DoNotOptimize(data.states.data());
        }
    }
    void BM_CullingGroupBandsFourWide(benchmark::State& state)
    {
        BandData& data = Bands();
        for (auto _ : state)
        {
            CalculateCullingGroupDistanceBands(data.spheres.data(), 0, int(data.spheres.size()), Vector3f(1, 2, 3),
                                               data.distances.data(), 4, data.states.data());
            benchmark::DoNotOptimize(data.states.data());
        }
    }

    struct MergeData
    {
        enum { kObjects = 100000, kLists = 6, kPerList = 50000 };
        UmbraModule module;
        std::vector<uint8_t> bytes;
        const Umbra::Tome* tome = nullptr;
        std::vector<uint32_t> statics;
        // A copy of the first job's indices as they were before any merge, the source for
        // RestoreFirst.
        std::vector<uint32_t> firstInitial;
        Umbra::Visibility* visibilities[kLists] = {};
        CullingOutput output;
        MergeData()
        {
            StartEngineOnce();
            Umbra::TomeBuilder builder;
            for (int i = 0; i < kObjects; ++i)
                builder.AddObject(uint32_t(i), { { 0, 0, 0 } }, { { 1, 1, 1 } });
            builder.AddCluster({ { 0, 0, 0 } }, { { 1, 1, 1 } });
            bytes = builder.Build();
            tome = module.LoadUmbraTome(bytes.data(), bytes.size());
            statics.resize(kObjects);
            // Each job lists distinct objects in ascending order, as a portal
            // query does.
            std::mt19937 random(11);
            std::vector<uint32_t> all(kObjects);
            for (int i = 0; i < kObjects; ++i)
                all[size_t(i)] = uint32_t(i);
            for (int v = 0; v < kLists; ++v)
            {
                // Only the first visibility gets the statics buffer for its objects. Its list and
                // the merged output therefore share one array, which is why a merge overwrites its
                // own first input.
                visibilities[v] = module.AllocateVisibility(tome, v == 0 ? statics.data() : nullptr, kMemTempJobAlloc);
                Umbra::IndexList& list = *visibilities[v]->getOutputObjects();
                // The array stays a permutation of all indices however often it is shuffled, so
                // its first 50,000 entries are distinct. Six such halves miss an object with a
                // chance of 1 in 64, so the 300,000 entries merge to about 98,400.
                std::shuffle(all.begin(), all.end(), random);
                std::vector<uint32_t> picked(all.begin(), all.begin() + kPerList);
                std::sort(picked.begin(), picked.end());
                for (uint32_t index : picked)
                    list.pushBack(index);
            }
            // Has to follow the loop above, which fills statics through the first visibility's
            // list.
            firstInitial.assign(statics.begin(), statics.begin() + kPerList);
            // Wraps statics at its full length of kObjects, since the union can grow well past the
            // first list's 50,000 entries and can reach at most every object.
            output.visible[kStaticRenderers] = IndexList(statics.data(), 0, kObjects);
        }
        // Puts back the first kPerList indices and the list's size. Entries behind them keep what
        // the last merge wrote, outside the list. The other five lists are not restored, so a
        // merge must leave them as they are.
        void RestoreFirst()
        {
            memcpy(statics.data(), firstInitial.data(), sizeof(uint32_t) * firstInitial.size());
            visibilities[0]->getOutputObjects()->setSize(kPerList);
        }
    };
    MergeData& Merge()
    {
        static MergeData data;
        return data;
    }

    void BM_MergeUnorderedSet(benchmark::State& state)
    {
        MergeData& data = Merge();
        std::vector<uint32_t> out;
        // The union cannot exceed kObjects, so push_back never reallocates in the timed loop.
        out.reserve(MergeData::kObjects);
        for (auto _ : state)
        {
            // The 200,000 byte copy is timed here and in the other arm, so it weighs the same on
            // both.
            data.RestoreFirst();
            // A new set for each iteration, so its allocations and rehashing are part of the
            // measured cost.
            std::unordered_set<uint32_t> seen;
            out.clear();
            for (Umbra::Visibility* visibility : data.visibilities)
            {
                const Umbra::IndexList& list = *visibility->getOutputObjects();
                // insert reports true only for the first sight of an index, so out keeps the order
                // of first appearance and drops repeats.
                for (int i = 0; i < list.getSize(); ++i)
                    if (seen.insert(list.getPtr()[i]).second)
                        out.push_back(list.getPtr()[i]);
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    void BM_MergeRemoveDuplicates(benchmark::State& state)
    {
        MergeData& data = Merge();
        for (auto _ : state)
        {
            data.RestoreFirst();
            data.module.RemoveDuplicatesFromMultipleIndexLists(data.output, data.tome, data.visibilities, MergeData::kLists);
            // The merged list is written to statics, so that is the memory to keep alive here.
            benchmark::DoNotOptimize(data.statics.data());
        }
    }

    // One chain tome with index arrays as long as its object and cluster counts, so a query that
    // sees everything still fits.
    struct ChainQuery
    {
        const Umbra::Tome* tome = nullptr;
        std::vector<uint32_t> objectArray, clusterArray;
        explicit ChainQuery(Umbra::ChainOrder order)
        {
            const std::vector<uint8_t> bytes = Umbra::BuildChainTome(20000, order);
            tome = Umbra::TomeLoader::loadFromBuffer(bytes.data(), bytes.size());
            objectArray.resize(size_t(tome->getObjectCount()));
            clusterArray.resize(size_t(tome->getClusterCount()));
        }
    };
    void BM_PortalQueryChain(benchmark::State& state)
    {
        // The argument picks the entry: 0 in order, 1 reversed, 2 shuffled. The library may call
        // this function several times while it settles on an iteration count, and the static array
        // builds the tomes only once.
        static ChainQuery s_Queries[3] = { ChainQuery(Umbra::kChainInOrder), ChainQuery(Umbra::kChainReversed),
                                           ChainQuery(Umbra::kChainShuffled) };
        ChainQuery& q = s_Queries[state.range(0)];
        Umbra::CameraTransform camera;
        camera.set(Umbra::MakeTestCameraMatrix(Umbra::ChainCameraPosition()), Umbra::ChainCameraPosition());
        Umbra::OcclusionBuffer buffer;
        Umbra::IndexList objects(q.objectArray.data(), int(q.objectArray.size()));
        Umbra::IndexList clusters(q.clusterArray.data(), int(q.clusterArray.size()));
        // The visibility, its lists and the query are set up once and reused by each iteration, so
        // only the query itself is timed.
        Umbra::Visibility visibility(&objects, &buffer);
        visibility.setOutputClusters(&clusters);
        Umbra::Query query(q.tome);
        for (auto _ : state)
        {
            query.queryPortalVisibility(Umbra::Query::kQueryConservative, visibility, camera);
            benchmark::DoNotOptimize(q.clusterArray.data());
        }
        // Checks the last query. One that stopped early would be quick and look like a good
        // result, so the run is reported as an error instead.
        if (clusters.getSize() != q.tome->getClusterCount())
            state.SkipWithError("the corridor was not walked to its end");
    }
}

// Baseline and subject interleaved.
BENCHMARK(BM_CullingGroupBandsScalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CullingGroupBandsFourWide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeUnorderedSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeRemoveDuplicates)->Unit(benchmark::kMicrosecond);
// The argument shows up in the benchmark's name as order:0, order:1 or order:2, matching the index
// into s_Queries.
BENCHMARK(BM_PortalQueryChain)->Arg(0)->Arg(1)->Arg(2)->ArgName("order")->Unit(benchmark::kMicrosecond);
