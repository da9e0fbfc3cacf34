#pragma once
// A main for a benchmark program whose runs report different counters. The
// library's CSV reporter takes its counter columns from the first runs it is
// given and stops the program when a later run reports another counter, so
// with --benchmark_format=csv (or --benchmark_out_format=csv) this main
// hands the runs to a reporter that keeps them until the end and writes one
// column per counter any run reported, empty where a run has none; the
// columns before them are the library's. Other formats are the library's.
#include <benchmark/benchmark.h>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace korvi_bench
{
    class CsvAllCountersReporter : public benchmark::BenchmarkReporter
    {
    public:
        bool ReportContext(const Context& context) override
        {
            PrintBasicContext(&GetErrorStream(), context);
            return true;
        }
        void ReportRuns(const std::vector<Run>& runs) override { m_Runs.insert(m_Runs.end(), runs.begin(), runs.end()); }
        void Finalize() override
        {
            std::set<std::string> names;
            for (const Run& run : m_Runs)
                for (const auto& counter : run.counters)
                    if (counter.first != "bytes_per_second" && counter.first != "items_per_second")
                        names.insert(counter.first);
            std::ostream& out = GetOutputStream();
            out << "name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message";
            for (const std::string& name : names)
                out << ",\"" << Quoted(name) << '"';
            out << '\n';
            for (const Run& run : m_Runs)
            {
                out << '"' << Quoted(run.benchmark_name()) << "\",";
                if (run.error_occurred)
                {
                    out << ",,,,,,true,\"" << Quoted(run.error_message) << "\"\n";
                    continue;
                }
                out << run.iterations << ',' << run.GetAdjustedRealTime() << ',' << run.GetAdjustedCPUTime() << ','
                    << benchmark::GetTimeUnitString(run.time_unit) << ',';
                WriteCounter(out, run, "bytes_per_second");
                out << ',';
                WriteCounter(out, run, "items_per_second");
                out << ',';
                if (!run.report_label.empty())
                    out << '"' << Quoted(run.report_label) << '"';
                out << ",,";
                for (const std::string& name : names)
                {
                    out << ',';
                    WriteCounter(out, run, name);
                }
                out << '\n';
            }
            m_Runs.clear();
        }

    private:
        static std::string Quoted(const std::string& text)
        {
            std::string quoted;
            for (char c : text)
            {
                if (c == '"')
                    quoted += '"';
                quoted += c;
            }
            return quoted;
        }
        static void WriteCounter(std::ostream& out, const Run& run, const std::string& name)
        {
            const auto found = run.counters.find(name);
            if (found != run.counters.end())
                out << found->second.value;
        }

        std::vector<Run> m_Runs;
    };

    inline bool HasArgument(int argc, char** argv, const char* argument, bool prefixOnly = false)
    {
        for (int i = 1; i < argc; i++)
            if (prefixOnly ? strncmp(argv[i], argument, strlen(argument)) == 0 : strcmp(argv[i], argument) == 0)
                return true;
        return false;
    }

    inline int RunBenchmarksWithCsvCounters(int argc, char** argv)
    {
        // Read before Initialize, which takes the library's flags out of argv.
        const bool csvDisplay = HasArgument(argc, argv, "--benchmark_format=csv");
        // The library refuses a file reporter without an output file.
        const bool csvFile = HasArgument(argc, argv, "--benchmark_out_format=csv") && HasArgument(argc, argv, "--benchmark_out=", true);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        CsvAllCountersReporter display, file;
        benchmark::RunSpecifiedBenchmarks(csvDisplay ? &display : nullptr, csvFile ? &file : nullptr);
        benchmark::Shutdown();
        return 0;
    }
}

#define KORVI_BENCHMARK_MAIN_WITH_CSV_COUNTERS() \
    int main(int argc, char** argv) { return korvi_bench::RunBenchmarksWithCsvCounters(argc, argv); }
