// SPDX-License-Identifier: MIT
#include "interleave.h"

// Two builds of copyArrayAlt in this one binary: one from an earlier main.cpp, one from this
// tree's, with this tree's loop as the reference both must match.
void copyArrayAltBefore(int* A, int sizeA, const int* B, int sizeB);
void copyArrayAltAfter(int* A, int sizeA, const int* B, int sizeB);
void copyArrayAfter(int* A, int sizeA, const int* B, int sizeB);

// Times the pairs of the plan (compare.py writes it: "n d after d before" and, for the spread of
// the same code, "n d after d after") on the interleaved core.
int main(int argc, char** argv)
{
    return interleaveMain(argc, argv,
                          {{"before", copyArrayAltBefore, 0}, {"after", copyArrayAltAfter, 0}},
                          copyArrayAfter);
}
