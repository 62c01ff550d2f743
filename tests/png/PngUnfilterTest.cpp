#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PngRows.h"
#include "PngTestUtil.h"

using namespace tsk;

namespace {

using pngtest::Bytes;

// The filters as the PNG standard writes them, one byte at a time.
void ReferenceUnfilter(uint8_t filter, uint8_t* r, const uint8_t* p, size_t n, size_t step) {
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= step ? r[i - step] : 0, b = p[i], c = i >= step ? p[i - step] : 0;
        r[i] = uint8_t(r[i] + pngtest::Predicted(filter, a, b, c));
    }
}

// Three rows laid out as the decoder holds them, each a filter byte and its
// bytes, the rows back to back and slack after the last: whatever a kernel
// writes past a row lands on the next row's filter byte or on the slack.
struct TRows {
    size_t rowSize;
    Bytes bytes;
    uint8_t* Row(int i) { return bytes.data() + size_t(i) * rowSize; }
};

TRows RandomRows(size_t rowBytes, uint8_t filter0, uint8_t filter1, bool fewValues, std::mt19937& random) {
    TRows rows{rowBytes + 1, Bytes(3 * (rowBytes + 1) + kRowSlack)};
    // Few distinct values make the Paeth predictor's ties common; any byte
    // values make the sums wrap.
    static const uint8_t kFew[] = {0, 1, 2, 127, 128, 254, 255};
    for (uint8_t& b : rows.bytes) b = fewValues ? kFew[random() % std::size(kFew)] : uint8_t(random());
    rows.Row(1)[0] = filter0;
    rows.Row(2)[0] = filter1;
    return rows;
}

std::string CaseName(int step, size_t pixels, int filter, bool fewValues) {
    return "step " + std::to_string(step) + ", " + std::to_string(pixels) + " pixels, filter " +
           std::to_string(filter) + (fewValues ? ", few values" : ", any values");
}

// Every filter type (5 is unknown and leaves the row), every pixel step, and
// rows around the 4, 8 and 16 bytes that the wide paths load at once.
const size_t kPixelCounts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 100};

template <class Unfilter>
void CheckOneRowAtATime(Unfilter unfilter) {
    std::mt19937 random(17);
    for (int step = 1; step <= 8; ++step)
        for (const size_t pixels : kPixelCounts)
            for (int filter = 0; filter <= 5; ++filter)
                for (const bool fewValues : {false, true}) {
                    SCOPED_TRACE(CaseName(step, pixels, filter, fewValues));
                    const size_t rowBytes = pixels * size_t(step);
                    TRows rows = RandomRows(rowBytes, uint8_t(filter), 0, fewValues, random);
                    Bytes expected = rows.bytes;
                    ReferenceUnfilter(uint8_t(filter), expected.data() + rows.rowSize + 1, expected.data() + 1,
                                      rowBytes, size_t(step));
                    unfilter(rows.Row(1), rows.Row(0), rowBytes, step);
                    ASSERT_EQ(rows.bytes, expected);
                }
}

}  // namespace

TEST(PngUnfilter, RowsMatchTheStandardsFilters) { CheckOneRowAtATime(UnfilterRow); }

TEST(PngUnfilter, PortableRowsMatchTheStandardsFilters) { CheckOneRowAtATime(UnfilterRowPortable); }

// A pair is done at once or not at all; either way, followed by one row at a
// time for what is left, the result is the standard's.
TEST(PngUnfilter, RowPairsMatchTheStandardsFilters) {
    std::mt19937 random(71);
    int pairsDone = 0;
    for (int step = 1; step <= 8; ++step)
        for (const size_t pixels : kPixelCounts)
            for (int filter0 = 0; filter0 <= 5; ++filter0)
                for (int filter1 = 0; filter1 <= 5; ++filter1)
                    for (const bool fewValues : {false, true}) {
                        SCOPED_TRACE(CaseName(step, pixels, filter0, fewValues) + " then " + std::to_string(filter1));
                        const size_t rowBytes = pixels * size_t(step);
                        TRows rows = RandomRows(rowBytes, uint8_t(filter0), uint8_t(filter1), fewValues, random);
                        Bytes expected = rows.bytes;
                        uint8_t* e = expected.data();
                        ReferenceUnfilter(uint8_t(filter0), e + rows.rowSize + 1, e + 1, rowBytes, size_t(step));
                        ReferenceUnfilter(uint8_t(filter1), e + 2 * rows.rowSize + 1, e + rows.rowSize + 1, rowBytes,
                                          size_t(step));
                        const Bytes before = rows.bytes;
                        if (UnfilterRowPair(rows.Row(1), rows.Row(2), rows.Row(0), rowBytes, step)) {
                            ++pairsDone;
                        } else {
                            ASSERT_EQ(rows.bytes, before);
                            UnfilterRow(rows.Row(1), rows.Row(0), rowBytes, step);
                            UnfilterRow(rows.Row(2), rows.Row(1), rowBytes, step);
                        }
                        ASSERT_EQ(rows.bytes, expected);
                    }
#if defined(__x86_64__)
    EXPECT_GT(pairsDone, 0);
#endif
}
