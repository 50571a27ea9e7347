#pragma once

// Writes each of the first sizeA elements of A followed by ", ", then a newline, and flushes
// standard output; writes only the newline when sizeA is zero or less.
void printArray(const int* A, int sizeA);

// Copies the first min(sizeA, sizeB) elements of B into A in ascending order; copies nothing
// when either size is zero or less.
void copyArray(int* A, int sizeA, const int* B, int sizeB);

// Copies the first min(sizeA, sizeB) elements of B into A, leaving exactly what copyArray leaves
// (overlap included) in less time; copies nothing when either size is zero or less.
void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB);
