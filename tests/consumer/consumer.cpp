// SPDX-License-Identifier: MIT
#include <bounded_copy/array_routines.h>

#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// The header's promises a caller may build on at compile time.
static_assert(noexcept(copyArray(nullptr, 0, nullptr, 0)), "copyArray is noexcept");
static_assert(noexcept(copyArrayAlt(nullptr, 0, nullptr, 0)), "copyArrayAlt is noexcept");

// An operand of # is not macro-expanded, so stringizing a version macro directly would yield its
// name. Passing it through the second macro expands it first: values 1, 2 and 3 become "1" "." "2"
// "." "3", which the compiler joins into "1.2.3".
#define BOUNDED_COPY_TEXT(x) #x
#define BOUNDED_COPY_VERSION_TEXT(major, minor, patch)                                             \
    BOUNDED_COPY_TEXT(major) "." BOUNDED_COPY_TEXT(minor) "." BOUNDED_COPY_TEXT(patch)

namespace {

int failures = 0;

// A failed check is only counted, so the later ones still run; main turns the count into its exit
// status.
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
    // Output is captured by swapping the stream buffer of std::cout. The old buffer has to go back
    // before text is destroyed, or std::cout would keep a pointer to a dead buffer.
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
    check(std::string(BOUNDED_COPY_VERSION_TEXT(
              BOUNDED_COPY_VERSION_MAJOR, BOUNDED_COPY_VERSION_MINOR,
              BOUNDED_COPY_VERSION_PATCH)) == BOUNDED_COPY_EXPECTED_VERSION,
          "the version macros give the project's version");

    std::vector<int> A(5, -1);
    copyArrayAlt(A.data(), 5, big, 3);
    check(A == std::vector<int>{4, 5, 6, -1, -1}, "copyArrayAlt into a larger array");

    std::vector<int> storage{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // Writes land on indexes 3 to 18. Each reads the element three places back, which from index 6
    // on has already been overwritten, so 1, 2, 3 repeats and only the final 20 survives.
    copyArrayAlt(storage.data() + 3, 16, storage.data(), 16);
    check(storage == std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 20},
          "copyArrayAlt with A three elements after B");

    // The header's example: a forward overlap repeats B's first d elements, unlike memmove.
    for (const auto copy : {copyArray, copyArrayAlt}) {
        int a[4] = {1, 2, 3, 4};
        copy(a + 1, 3, a, 3);
        check(std::vector<int>(a, a + 4) == std::vector<int>{1, 1, 1, 1},
              "the header's overlap example");
        // With a size of zero or less neither pointer is used.
        copy(nullptr, 0, nullptr, 5);
        copy(nullptr, 3, nullptr, -1);
    }
    return failures == 0 ? 0 : 1;
}
