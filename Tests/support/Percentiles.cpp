/*
 * Summarizes samples by nearest rank. of() sorts its own copy once, and the percentile() calls
 * then index it. An empty set returns early with its figures at 0, not NAN.
 */
#include "support/Percentiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

double percentile(std::vector<double> const& sorted, double fraction) {
    if (sorted.empty())
        return NAN;
    // The rank counts from 1: of 10 samples, 0.5 gives rank 5 (index 4) and 0.99 gives rank 10,
    // the last. The lower bound keeps a fraction of 0 on the first sample.
    std::size_t const index =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(index, 1)) - 1];
}

Percentiles Percentiles::of(std::vector<double> samples) {
    Percentiles p;
    p.count = samples.size();
    if (samples.empty())
        return p;
    std::sort(samples.begin(), samples.end());
    p.p50 = percentile(samples, 0.5);
    p.p90 = percentile(samples, 0.9);
    p.p99 = percentile(samples, 0.99);
    p.p999 = percentile(samples, 0.999);
    p.max = samples.back();
    return p;
}

std::string Percentiles::text(char const* unit) const {
    char line[256];
    std::snprintf(line, sizeof line,
                  "n=%zu p50=%.3f%s p90=%.3f%s p99=%.3f%s p99.9=%.3f%s max=%.3f%s", count, p50,
                  unit, p90, unit, p99, unit, p999, unit, max, unit);
    return line;
}
