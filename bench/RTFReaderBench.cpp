// bench_rtf_reader: converting a read-me of the size text editors write (about 100 KB of
// formatted paragraphs) into the HTML the text views show, in bytes of RTF per second.

#include "AppKit/Internal/RTFReader.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string readMe(int paragraphs) {
    std::string rtf = R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss Helvetica;})"
                      R"({\f1\fmodern Courier;}}{\colortbl;\red200\green0\blue0;})"
                      R"({\info{\title Read Me}}\f0\fs24 )";
    for (int i = 0; i < paragraphs; ++i) {
        rtf += R"(\pard\li360\sa120 The {\b Velto} software for {\i Mac OS X}: )"
               R"(caf\'e9, \u8364 ?, {\f1\cf1 UninstallerHelper}\tab done.\par)"
               "\n";
    }
    return rtf + "}";
}

void BM_ConvertRTFToHTML(benchmark::State& state) {
    std::string rtf = readMe(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto html = Platform::AppKit::ConvertRTFToHTML(rtf);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_ConvertRTFToHTML)->Arg(10)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
