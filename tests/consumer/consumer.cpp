#include <bounded_copy/array_routines.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

std::string printed(const int* A, int sizeA)
{
    std::ostringstream text;
    std::streambuf* saved = std::cout.rdbuf(text.rdbuf());
    printArray(A, sizeA);
    std::cout.rdbuf(saved);
    return text.str();
}

} // namespace

int main()
{
    const int big[7] = {4, 5, 6, 7, 8, 9, 10};
    int small[3] = {0, 0, 0};
    copyArray(small, 3, big, 7);
    check(printed(small, 3) == "4, 5, 6, \n", "copyArray then printArray");
    check(printed(nullptr, 0) == "\n", "printArray of an empty array");

    std::vector<int> A(5, -1);
    copyArrayAlt(A.data(), 5, big, 3);
    check(A == std::vector<int>{4, 5, 6, -1, -1}, "copyArrayAlt into a larger array");

    std::vector<int> storage{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    copyArrayAlt(storage.data() + 3, 16, storage.data(), 16);
    check(storage == std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 20},
          "copyArrayAlt with A three elements after B");
    return failures == 0 ? 0 : 1;
}
