// bench_plist: parsing and writing the six-key settings file through the property-list
// layer, beside libxml2's own parse of the same bytes. Prints the ratio of the two parses
// at the end: what the object layer adds to the raw XML parse.

#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The one input for the benchmarks here: the property-list layer and libxml2 must parse identical
// bytes, or the ratio main prints would compare different work.
constexpr char kSettings[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n"
                             "<dict>\n"
                             "\t<key>BitDepth</key>\n\t<integer>24</integer>\n"
                             "\t<key>Input Volume</key>\n\t<integer>-1</integer>\n"
                             "\t<key>Output Linked</key>\n\t<integer>1</integer>\n"
                             "\t<key>Output Mute</key>\n\t<integer>0</integer>\n"
                             "\t<key>Output Volume Left</key>\n\t<integer>640</integer>\n"
                             "\t<key>Output Volume Right</key>\n\t<integer>640</integer>\n"
                             "</dict>\n"
                             "</plist>\n";

CFDataRef settingsData() {
    // Made on the first call and kept for the life of the process, so callers borrow it and must
    // not release it. The length leaves out the literal's terminating NUL, which is not part of
    // the document.
    static CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(kSettings), sizeof kSettings - 1);
    return data;
}

void BM_PlistParse(benchmark::State& state) {
    for (auto _ : state) {
        CFPropertyListRef plist = CFPropertyListCreateFromXMLData(
            nullptr, settingsData(), kCFPropertyListImmutable, nullptr);
        benchmark::DoNotOptimize(plist);
        // Releasing inside the loop keeps memory flat and puts the tear-down in the measured time,
        // as xmlFreeDoc does on the libxml2 side.
        CFRelease(plist);
    }
}
BENCHMARK(BM_PlistParse);

void BM_PlistWrite(benchmark::State& state) {
    // Parsed once, ahead of the loop, so that only the writing is timed.
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, settingsData(), kCFPropertyListImmutable, nullptr);
    for (auto _ : state) {
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, plist);
        benchmark::DoNotOptimize(xml);
        CFRelease(xml);
    }
    CFRelease(plist);
}
BENCHMARK(BM_PlistWrite);

void BM_LibXml2Parse(benchmark::State& state) {
    // Sets up the library's global state before timing starts, so the first iteration does not pay
    // for it.
    xmlInitParser();
    for (auto _ : state) {
        // Keep these options the same as in BM_LibXml2ContextParse, so that the two differ only in
        // how the parser context is obtained.
        xmlDocPtr doc = xmlReadMemory(kSettings, sizeof kSettings - 1, "plist", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                          XML_PARSE_HUGE | XML_PARSE_NOCDATA);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BM_LibXml2Parse);

// The same parse through a parser context of its own, as the reader sets it up.
void BM_LibXml2ContextParse(benchmark::State& state) {
    xmlInitParser();
    for (auto _ : state) {
        xmlParserCtxtPtr context = xmlNewParserCtxt();
        xmlDocPtr doc =
            xmlCtxtReadMemory(context, kSettings, sizeof kSettings - 1, "plist", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                  XML_PARSE_HUGE | XML_PARSE_NOCDATA);
        benchmark::DoNotOptimize(doc);
        // The document outlives its context: xmlFreeParserCtxt does not free it, so each needs its
        // own call.
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(context);
    }
}
BENCHMARK(BM_LibXml2ContextParse);

// Remembers each benchmark's time per iteration so that main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark; otherwise its one run.
        for (const Run& run : runs) {
            // The run name carries no aggregate suffix, so a benchmark's single runs and its
            // median share one key.
            std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // Replaces whatever single run was stored: repetitions of 10, 11 and 15 leave 15,
                // then the median sets 11. The flag keeps a later single run from overwriting it.
                fTimes[name] = run.GetAdjustedRealTime();
                fHaveMedian[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !fHaveMedian[name]) {
                // The value is in the benchmark's own time unit, so the ratio holds only while
                // both parses use the same unit.
                fTimes[name] = run.GetAdjustedRealTime();
            }
        }
    }
    // Gives 0 for a benchmark that did not run, for example one left out by a filter.
    double time(const std::string& name) const {
        auto found = fTimes.find(name);
        return found != fTimes.end() ? found->second : 0;
    }

private:
    std::map<std::string, double> fTimes;
    std::map<std::string, bool> fHaveMedian;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double parse = reporter.time("BM_PlistParse");
    double raw = reporter.time("BM_LibXml2Parse");
    // Both times are needed, which also avoids dividing by zero. Times of 30 and 20 print 1.50.
    if (parse > 0 && raw > 0) {
        std::fprintf(stderr, "plist parse / libxml2 parse = %.2f\n", parse / raw);
    }
    benchmark::Shutdown();
    return 0;
}
