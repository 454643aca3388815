#pragma once

#include <string>
#include <vector>

/// The sample at `fraction` (0 to 1) of `sorted`, an ascending set, by
/// nearest rank: the smallest sample that at least that fraction of the set
/// does not exceed. NAN for an empty set.
double percentile(std::vector<double> const& sorted, double fraction);

/// The distribution of a set of samples: count, median, 90th, 99th and 99.9th
/// percentiles (nearest rank) and the maximum.
struct Percentiles {
    std::size_t count = 0;
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
    double p999 = 0;
    double max = 0;

    /// Of `samples`, in any order.
    static Percentiles of(std::vector<double> samples);
    /// "n=... p50=... p90=... p99=... p99.9=... max=..." with `unit` after each value.
    std::string text(char const* unit) const;
};
