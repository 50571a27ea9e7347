// SPDX-License-Identifier: MIT
#pragma once

// Needs C++11 or later (the routines are declared noexcept); the library itself is built as C++17.
// MSVC reports __cplusplus as 199711L unless /Zc:__cplusplus is given, so there _MSVC_LANG, its
// own standard macro (never below C++14), stands for it.
#ifndef __cplusplus
#error "<bounded_copy/array_routines.h> is C++: its routines have C++ linkage, which C cannot call"
#elif __cplusplus < 201103L && !defined(_MSVC_LANG)
#error "<bounded_copy/array_routines.h> needs C++11 or later (-std=c++11): it declares noexcept"
#else
#include <bounded_copy/version.h>

// Writes each of the first sizeA elements of A followed by ", ", then a newline, to std::cout and
// flushes it; writes only the newline when sizeA is zero or less. Reads A[0] to A[sizeA - 1] and
// nothing else; when sizeA is zero or less A is not used and may be null.
void printArray(const int* A, int sizeA);

// With n = min(sizeA, sizeB), does what `for (int i = 0; i < n; ++i) A[i] = B[i];` does. It
// reads B[0] to B[n - 1] and writes A[0] to A[n - 1] in ascending order, and no other element.
// When either size is zero or less it does nothing and uses neither pointer, which may then be
// null. The arrays may overlap. Where A starts d elements after B (A = B + d, 0 < d < n), B[i] for
// i >= d is A[i - d], already written, so A repeats B's first d elements. On {1, 2, 3, 4},
// copyArray(a + 1, 3, a, 3) leaves 1, 1, 1, 1, where memmove(a + 1, a, 3 * sizeof(int)) leaves
// 1, 1, 2, 3. Otherwise (A at or before B, or no overlap) A gets B's elements as they were, as
// memmove gives them. Never throws.
void copyArray(int* A, int sizeA, const int* B, int sizeB) noexcept;

// Leaves exactly what copyArray leaves, overlap included (A = B + d repeats B's first d elements,
// unlike memmove), in less time. With n = min(sizeA, sizeB) it writes only A[0] to A[n - 1] and
// reads only those and B[0] to B[n - 1]. It does so in no set order and some of them more than
// once, so no other thread may use them during the call. When either size is zero or less it
// does nothing and uses neither pointer, which may then be null. Never throws.
void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB) noexcept;

#endif // __cplusplus
