// Throughput of the packet-path core, each function beside a memcpy of its output size into a freshly
// allocated buffer, measured in the same run. The summary at the end gives ratio = function output bytes/s
// divided by memcpy bytes/s (equivalently memcpy time / function time) and checks the product's goals.
//
// The 64 MiB inputs run twice. "fresh": every output buffer gets new pages from the kernel, so both sides
// pay one page fault per 4 KiB written (on a virtual machine that can cost more than the work itself).
// "recycled": the allocator keeps freed memory and hands the same pages out again, as in a long-running
// program, so both sides are bound by the code and the memory bandwidth.
#include "core/checksum.h"
#include "core/dumprow.h"
#include "core/hex.h"
#include "core/packet.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using namespace velmora;

namespace {

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;

QByteArray randomBytes(qsizetype n, quint64 seed)
{
    QByteArray out(n, Qt::Uninitialized);
    quint64 x = seed;
    for (qsizetype i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = char(x);
    }
    return out;
}

// Compose text of 62-character lines, each ended by CR LF.
QByteArray asciiLines(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = i % 64 == 62 ? '\r' : i % 64 == 63 ? '\n' : char('A' + i % 26);
    return out;
}

enum class Pages { Any, Fresh, Recycled };

void usePages(Pages pages)
{
#ifdef __GLIBC__
    if (pages == Pages::Recycled) {
        mallopt(M_MMAP_MAX, 0);               // large blocks come from the heap...
        mallopt(M_TRIM_THRESHOLD, INT_MAX);   // ...which keeps its freed pages
    } else if (pages == Pages::Fresh) {
        mallopt(M_MMAP_MAX, 65536);           // large blocks are mapped afresh and unmapped when freed
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
    }
#else
    (void)pages;
#endif
}

struct Case {
    std::string function;
    std::string size;
    Pages pages;
    QByteArray input;
    std::function<QByteArray(const QByteArray &)> run;
    qsizetype outputSize = 0;
    double goal = 0; // minimum ratio to memcpy; 0: none set
    std::string name() const
    {
        return function + "/" + size + (pages == Pages::Fresh ? "/fresh" : pages == Pages::Recycled ? "/recycled" : "");
    }
    std::string sizeLabel() const
    {
        return size + (pages == Pages::Fresh ? " fresh" : pages == Pages::Recycled ? " recycled" : "");
    }
    std::string baselineName() const { return name() + "/memcpy"; }
};

std::vector<Case> makeCases()
{
    ComposeOptions hexWhole;
    hexWhole.MsgType = HexString;
    hexWhole.HeaderMode = ExcludeHeader;
    ComposeOptions asciiPerLine;
    asciiPerLine.MsgType = AsciiString;
    asciiPerLine.HeaderMode = IncludeHeader;
    asciiPerLine.HeaderPerLine = true;

    std::vector<Case> cases;
    for (const qsizetype n : {KiB, 64 * MiB}) {
        const std::string size = n == KiB ? "1KiB" : "64MiB";
        const QByteArray bytes = randomBytes(n, 0x9E3779B97F4A7C15ull);
        const QByteArray hexText = StrToHex(randomBytes(n / 2, 0xD1B54A32D192ED03ull));
        const QByteArray lines = asciiLines(n);
        const auto modes = n == KiB ? std::vector<Pages>{Pages::Any} : std::vector<Pages>{Pages::Fresh, Pages::Recycled};
        for (const Pages pages : modes) {
            cases.push_back({"HexDump", size, pages, bytes, HexDump, HexDumpSize(n), 0.5});
            // Each row writer alone on whole rows: a faster writer is kept only while the one below it
            // misses the dump's goal.
            for (const DumpRowWriter writer : SupportedDumpRowWriters()) {
                const auto rows = [writer](const QByteArray &in) {
                    QByteArray out(in.size() / 16 * HexDumpLineWidth, Qt::Uninitialized);
                    WriteDumpRows(writer, in.constData(), in.size(), 0, in.size() / 16, out.data());
                    return out;
                };
                cases.push_back({std::string("DumpRows(") + DumpRowWriterName(writer) + ")", size, pages, bytes, rows,
                                 n / 16 * HexDumpLineWidth, writer == DumpRowWriter::Portable ? 0 : 0.5});
            }
            cases.push_back({"StrToHex", size, pages, bytes, StrToHex, 2 * n, 0.3});
            cases.push_back({"HexToStr", size, pages, hexText, HexToStr, n / 2, 0.3});
            cases.push_back({"ComposePacket(hex,exclude)", size, pages, hexText,
                             [hexWhole](const QByteArray &t) { return ComposePacket(t, hexWhole); }, n / 2 + 2, 0});
            cases.push_back({"ComposePacket(ascii,per-line,include)", size, pages, lines,
                             [asciiPerLine](const QByteArray &t) { return ComposePacket(t, asciiPerLine); }, n, 0});
        }
    }
    return cases;
}

// A checksum over 64 KiB in cache, beside a memcpy of the same 64 KiB: a repeated send must never wait on
// its checksum, so each must reach 1 GB/s whatever memcpy does.
struct ChecksumCase {
    std::string name;
    ChecksumChoice choice;
};

constexpr double ChecksumGoal = 1e9; // bytes a second

std::vector<ChecksumCase> makeChecksumCases()
{
    return {{"Checksum(CRC-32/ISO-HDLC)/64KiB", {Crc32IsoHdlc, HighByteFirst}},
            {"Checksum(CRC-16/MODBUS)/64KiB", {Crc16Modbus, LowByteFirst}},
            {"Checksum(CRC-16/XMODEM)/64KiB", {Crc16Xmodem, HighByteFirst}},
            {"Checksum(SUM8)/64KiB", {Sum8, HighByteFirst}}};
}

void setCounters(benchmark::State &state, qsizetype inBytes, qsizetype outBytes)
{
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["in/s"] = benchmark::Counter(iterations * double(inBytes), benchmark::Counter::kIsRate,
                                                benchmark::Counter::kIs1024);
    state.counters["out/s"] = benchmark::Counter(iterations * double(outBytes), benchmark::Counter::kIsRate,
                                                 benchmark::Counter::kIs1024);
}

void registerCase(const Case &c, const QByteArray &memcpySource)
{
    const bool large = c.input.size() > MiB;
    auto *fn = benchmark::RegisterBenchmark(c.name().c_str(), [&c](benchmark::State &state) {
        usePages(c.pages);
        if (c.pages == Pages::Recycled)
            benchmark::DoNotOptimize(c.run(c.input).constData()); // the pages to recycle
        for (auto _ : state) {
            QByteArray out = c.run(c.input);
            benchmark::DoNotOptimize(out.constData());
            benchmark::ClobberMemory();
            if (out.size() != c.outputSize)
                state.SkipWithError("unexpected output size");
        }
        setCounters(state, c.input.size(), c.outputSize);
    });
    auto *copy = benchmark::RegisterBenchmark(c.baselineName().c_str(), [&c, &memcpySource](benchmark::State &state) {
        usePages(c.pages);
        if (c.pages == Pages::Recycled)
            benchmark::DoNotOptimize(QByteArray(c.outputSize, '\0').constData()); // the pages to recycle
        for (auto _ : state) {
            QByteArray out(c.outputSize, Qt::Uninitialized);
            std::memcpy(out.data(), memcpySource.constData(), size_t(c.outputSize));
            benchmark::DoNotOptimize(out.constData());
            benchmark::ClobberMemory();
        }
        setCounters(state, c.outputSize, c.outputSize);
    });
    for (auto *b : {fn, copy})
        b->UseRealTime()->Unit(large ? benchmark::kMillisecond : benchmark::kNanosecond);
}

void registerChecksumCase(const ChecksumCase &c, const QByteArray &input)
{
    benchmark::RegisterBenchmark(c.name.c_str(), [&c, &input](benchmark::State &state) {
        const Checksum checksum(c.choice);
        for (auto _ : state) {
            quint32 value = checksum.value(input);
            benchmark::DoNotOptimize(value);
        }
        setCounters(state, input.size(), input.size());
    })->UseRealTime();
    benchmark::RegisterBenchmark((c.name + "/memcpy").c_str(), [&input](benchmark::State &state) {
        QByteArray out(input.size(), Qt::Uninitialized);
        for (auto _ : state) {
            std::memcpy(out.data(), input.constData(), size_t(input.size()));
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        setCounters(state, input.size(), input.size());
    })->UseRealTime();
}

template <typename... Args>
std::string line(const char *format, Args... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return std::string(buf) + "\n";
}

// The console table, then a summary that sets each function beside its memcpy.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    SummaryReporter(const std::vector<Case> &cases, const std::vector<ChecksumCase> &checksums)
        : ConsoleReporter(OO_Tabular), m_cases(cases), m_checksums(checksums)
    {
    }

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &r : reports) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                m_outRate[r.run_name.function_name] = r.counters.at("out/s").value;
        }
    }

    void Finalize() override
    {
        std::ostream &out = GetOutputStream();
        out << "\nSummary: MiB/s over real time; ratio = the function's output rate / the memcpy rate.\n"
               "1KiB: data in cache. 64MiB fresh: every output on new pages from the kernel. "
               "64MiB recycled: on pages the allocator reuses.\n";
        out << line("%-38s %-15s %8s %8s %11s %7s  %s", "function", "input", "in", "out", "memcpy out", "ratio",
                     "goal");
        std::string missed;
        for (const Case &c : m_cases) {
            const auto f = m_outRate.find(c.name());
            const auto m = m_outRate.find(c.baselineName());
            if (f == m_outRate.end() || m == m_outRate.end())
                continue;
            const double outRate = f->second;
            const double inRate = outRate * double(c.input.size()) / double(c.outputSize);
            const double ratio = outRate / m->second;
            std::string verdict = "-";
            if (c.goal > 0) {
                const bool met = ratio >= c.goal;
                verdict = line(">= %.1f %s", c.goal, met ? "met" : "MISSED");
                verdict.pop_back();
                if (!met)
                    missed.append(" ").append(c.name());
            }
            out << line("%-38s %-15s %8.0f %8.0f %11.0f %7.2f  %s", c.function.c_str(), c.sizeLabel().c_str(),
                        inRate / MiB, outRate / MiB, m->second / MiB, ratio, verdict.c_str());
        }
        if (missed.empty())
            out << "All goals met." << std::endl;
        else
            out << "Goals missed:" << missed << std::endl;
        reportChecksums(out);
    }

private:
    void reportChecksums(std::ostream &out) const
    {
        out << "\nChecksums over 64 KiB in cache: MB/s (10^6 bytes) beside a memcpy of the same bytes; goal "
            << ChecksumGoal / 1e6 << " MB/s.\n";
        out << line("%-38s %9s %11s %7s  %s", "checksum", "MB/s", "memcpy MB/s", "ratio", "goal");
        for (const ChecksumCase &c : m_checksums) {
            const auto f = m_outRate.find(c.name);
            const auto m = m_outRate.find(c.name + "/memcpy");
            if (f == m_outRate.end() || m == m_outRate.end())
                continue;
            out << line("%-38s %9.0f %11.0f %7.2f  %s", c.name.c_str(), f->second / 1e6, m->second / 1e6,
                        f->second / m->second, f->second >= ChecksumGoal ? "met" : "MISSED");
        }
    }

    const std::vector<Case> &m_cases;
    const std::vector<ChecksumCase> &m_checksums;
    std::map<std::string, double> m_outRate;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const std::vector<Case> cases = makeCases();
    qsizetype largestOutput = 0;
    for (const Case &c : cases)
        largestOutput = qMax(largestOutput, c.outputSize);
    const QByteArray memcpySource(largestOutput, 'm'); // touched once, so only the destination is fresh

    for (const Case &c : cases)
        registerCase(c, memcpySource);
    const std::vector<ChecksumCase> checksums = makeChecksumCases();
    const QByteArray checksumInput = randomBytes(64 * KiB, 0x2545F4914F6CDD1Dull);
    for (const ChecksumCase &c : checksums)
        registerChecksumCase(c, checksumInput);

    SummaryReporter reporter(cases, checksums);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
