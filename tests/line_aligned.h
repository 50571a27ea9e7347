// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Storage of at least `count` ints starting on a 64-byte boundary, for the speed gate's drivers:
// where an array starts in its cache line moves the instructions some paths take, so every run
// must place it alike.
class LineAligned {
public:
    explicit LineAligned(std::size_t count) : block_(count + kLine) {}
    int* data()
    {
        const std::size_t skip =
            (kLine - reinterpret_cast<std::uintptr_t>(block_.data()) / sizeof(int) % kLine) % kLine;
        return block_.data() + skip;
    }

private:
    static constexpr std::size_t kLine = 64 / sizeof(int);
    std::vector<int> block_;
};
