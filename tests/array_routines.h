#pragma once

// The array routines of the demo program (main.cpp), for callers outside it.
void printArray(const int* A, int sizeA);
void copyArray(int* A, int sizeA, const int* B, int sizeB);
void copyArrayAlt(int* A, int sizeA, const int* B, int sizeB);
