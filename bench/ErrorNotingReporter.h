#pragma once

// The console's report, noting whether any benchmark stopped with an error (a program
// that would not start, a wait that gave up), so that the benchmark program can exit
// with a failure rather than 0 after an error.

#include <benchmark/benchmark.h>

#include <vector>

class ErrorNotingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            fFailed = fFailed || run.error_occurred;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool anyFailed() const { return fFailed; }

private:
    bool fFailed = false;
};
