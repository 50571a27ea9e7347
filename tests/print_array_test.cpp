// SPDX-License-Identifier: MIT
#include <bounded_copy/array_routines.h>

#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A string buffer that remembers how much of its text had been flushed at the last sync.
class RecordingBuffer : public std::stringbuf {
public:
    std::size_t flushed() const { return flushed_; }

protected:
    int sync() override
    {
        // Flushing a stream ends up here. Text written afterwards makes the buffer longer than
        // flushed_, which is how a missing final flush shows.
        flushed_ = str().size();
        // A result of -1 would make the stream set badbit, and later output would be lost.
        return 0;
    }

private:
    std::size_t flushed_ = 0;
};

// Sends std::cout into a RecordingBuffer for the duration of a test.
class PrintArrayTest : public ::testing::Test {
protected:
    // rdbuf returns the buffer it replaces, which TearDown needs.
    void SetUp() override { saved_ = std::cout.rdbuf(&buffer_); }
    // This must happen before buffer_ is destroyed, or std::cout would keep a dangling pointer for
    // later tests.
    void TearDown() override { std::cout.rdbuf(saved_); }

    std::string output() const { return buffer_.str(); }
    // This also holds when nothing was written, as 0 equals 0, so tests check output() as well.
    bool everythingFlushed() const { return buffer_.flushed() == buffer_.str().size(); }

private:
    RecordingBuffer buffer_;
    std::streambuf* saved_ = nullptr;
};

struct PrintCase {
    const char* name;
    std::vector<int> values; // exactly the storage handed over; empty means a null pointer
    int size;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the name instead of the struct's
// raw bytes.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintArrayCases : public PrintArrayTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintArrayCases, WritesElementsThenNewline)
{
    const PrintCase& c = GetParam();
    // data() of an empty vector need not be null, so the null pointer is passed explicitly.
    printArray(c.values.empty() ? nullptr : c.values.data(), c.size);
    EXPECT_EQ(output(), c.expected);
    EXPECT_TRUE(everythingFlushed());
}

// The size is independent of the storage: PrefixOfStorage holds three values but passes 2, so the
// 3 must not appear. Names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    PrintArray, PrintArrayCases,
    ::testing::Values(
        PrintCase{"ZeroSizeNull", {}, 0, "\n"}, PrintCase{"NegativeSizeNull", {}, -1, "\n"},
        PrintCase{"MostNegativeSizeNull", {}, INT_MIN, "\n"},
        PrintCase{"ZeroSizeValidPointer", {9}, 0, "\n"}, PrintCase{"One", {7}, 1, "7, \n"},
        PrintCase{"Negative", {-12}, 1, "-12, \n"}, PrintCase{"Three", {4, 5, 6}, 3, "4, 5, 6, \n"},
        PrintCase{"Extremes", {INT_MIN, INT_MAX, 0}, 3, "-2147483648, 2147483647, 0, \n"},
        PrintCase{"PrefixOfStorage", {1, 2, 3}, 2, "1, 2, \n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PrintArrayTest, CompletesTheCurrentLine)
{
    const int values[] = {4, 5, 6};
    // This text has no newline, so the expected string proves that printArray continues the line
    // rather than starting a new one.
    std::cout << "Small Array after: ";
    printArray(values, 3);
    EXPECT_EQ(output(), "Small Array after: 4, 5, 6, \n");
    EXPECT_TRUE(everythingFlushed());
}

TEST_F(PrintArrayTest, ConsecutiveCallsWriteSeparateLines)
{
    const int values[] = {1, 2};
    printArray(values, 2);
    // The shorter second call shows that nothing carries over from the first: only "1, " follows
    // its newline.
    printArray(values, 1);
    EXPECT_EQ(output(), "1, 2, \n1, \n");
}

} // namespace
