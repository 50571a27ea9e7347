// SPDX-License-Identifier: MIT
#pragma once

#include <bounded_copy/array_routines.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// The interchangeable copy routines, for suites that run the same cases over each of them.
struct CopyRoutine {
    const char* name;
    void (*copy)(int* A, int sizeA, const int* B, int sizeB);
};

inline void PrintTo(const CopyRoutine& r, std::ostream* os) { *os << r.name; }

inline const CopyRoutine kCopyRoutines[] = {{"copyArray", copyArray},
                                            {"copyArrayAlt", copyArrayAlt}};

inline std::string routineName(const ::testing::TestParamInfo<CopyRoutine>& info)
{
    return info.param.name;
}
