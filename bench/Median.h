#pragma once

// The median of a benchmark's samples (the upper one of an even count); 0 for none.

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}
