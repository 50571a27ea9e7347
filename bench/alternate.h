// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

// The rounds every timing of the benchmark is made of: two sides timed in turn, A B B A, so that
// whatever slows the machine for longer than a batch slows both alike, and the median over the
// rounds of each round's ratio. A side is a callable that times one batch and returns its
// nanoseconds; `units` is what a batch holds (calls, passes), so that times come per unit.
namespace {

inline double median(std::vector<double> values)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

struct Round {
    double ns[2]; // each side's time per unit, the mean of its two batches
    double spent; // the four batches' nanoseconds
};

template <class TimeA, class TimeB>
Round alternateRound(TimeA& a, TimeB& b, double unitsA, double unitsB)
{
    const double a1 = a();
    const double b1 = b();
    const double b2 = b();
    const double a2 = a();
    return {{(a1 + a2) / (2.0 * unitsA), (b1 + b2) / (2.0 * unitsB)}, a1 + b1 + b2 + a2};
}

struct Alternated {
    double ratio; // A's time over B's: the median over the rounds
    double ns[2]; // per unit, each side's median over the rounds
};

template <class TimeA, class TimeB>
Alternated alternate(int count, TimeA a, TimeB b, double unitsA = 1, double unitsB = 1)
{
    std::vector<double> ratio(static_cast<std::size_t>(count));
    std::vector<double> perUnit[2] = {ratio, ratio};
    for (std::size_t k = 0; k < ratio.size(); ++k) {
        const Round r = alternateRound(a, b, unitsA, unitsB);
        ratio[k] = r.ns[0] / r.ns[1];
        perUnit[0][k] = r.ns[0];
        perUnit[1][k] = r.ns[1];
    }
    return {median(ratio), {median(perUnit[0]), median(perUnit[1])}};
}

// Rounds over several sides, each timed in order and then in reverse (0 1 ... k k ... 1 0), for
// figures that combine them within a round: each round's time per unit of every side.
inline std::vector<std::vector<double>>
alternateAll(int count, const std::vector<std::function<double()>>& sides,
             const std::vector<double>& units)
{
    std::vector<std::vector<double>> rounds(static_cast<std::size_t>(count));
    for (std::vector<double>& ns : rounds) {
        ns.assign(sides.size(), 0.0);
        for (std::size_t k = 0; k < sides.size(); ++k) {
            ns[k] += sides[k]();
        }
        for (std::size_t k = sides.size(); k-- > 0;) {
            ns[k] = (ns[k] + sides[k]()) / (2.0 * units[k]);
        }
    }
    return rounds;
}

} // namespace
