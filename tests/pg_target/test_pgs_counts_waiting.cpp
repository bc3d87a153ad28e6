// Values wait for their rows to be stored: a refused row's values never count, the first value
// named is that of the first row that arrived, and nothing is counted before its row is settled.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pg_target/pgs_counts_waiting.h"

namespace {

struct tally {
    std::uint64_t n = 0;
    std::string first;
};

using tallies = std::map<std::size_t, tally>;

void settle(pgs_counts_waiting& w, std::uint64_t below, tallies& into)
{
    w.settle(below, [&](std::size_t key, std::uint64_t n, const std::string* first) {
        tally& t = into[key];
        if (t.n == 0 && first) t.first = *first;
        t.n += n;
    });
}

pgs_rejected_row refused_row(std::uint64_t record, std::uint64_t rows = 1)
{
    pgs_rejected_row r;
    r.record_number = record;
    r.rows = rows;
    return r;
}

TEST(pgs_counts_waiting, only_the_rows_that_arrived_count_and_name_the_first)
{
    pgs_counts_waiting w;
    tallies counted;
    for (std::uint64_t record = 1; record <= 10; ++record) {
        w.add(record, 0, "a" + std::to_string(record));
        if (record % 2 == 0) w.add(record, 3, "b" + std::to_string(record));
        // A row passed over after row 4 was written: its value counts whatever becomes of row 4.
        if (record == 4) w.add(4, 3, "passed", false);
    }
    settle(w, 3, counted);  // rows 1 and 2 stored
    EXPECT_EQ(counted[0].n, 2u);
    EXPECT_EQ(counted[0].first, "a1");
    EXPECT_EQ(counted[3].n, 1u);
    EXPECT_EQ(counted[3].first, "b2");
    // Rows 3 to 6 refused (a batch whose outcome is not known counts as one entry), row 8 too.
    w.refused({refused_row(3, 4), refused_row(8)});
    settle(w, 11, counted);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(counted[0].n, 5u);  // rows 1, 2, 7, 9 and 10
    EXPECT_EQ(counted[0].first, "a1");
    EXPECT_EQ(counted[3].n, 3u);  // row 2, the row passed over, row 10
    EXPECT_EQ(counted[3].first, "b2");
}

TEST(pgs_counts_waiting, the_first_named_is_the_first_that_arrived_when_earlier_rows_were_refused)
{
    pgs_counts_waiting w;
    tallies counted;
    w.add(1, 5, "first refused");
    w.add(2, 5, "second refused");
    w.add(3, 5, "arrived");
    w.add(4, 5, "later");
    settle(w, 1, counted);  // nothing settled yet
    EXPECT_TRUE(counted.empty());
    w.refused({refused_row(1), refused_row(2)});
    settle(w, 5, counted);
    EXPECT_EQ(counted[5].n, 2u);
    EXPECT_EQ(counted[5].first, "arrived");
}

TEST(pgs_counts_waiting, many_rows_stream_through_and_keep_their_order)
{
    pgs_counts_waiting w;
    tallies counted;
    std::uint64_t record = 0;
    for (int batch = 0; batch < 20; ++batch) {
        for (int i = 0; i < 10000; ++i) w.add(++record, 1, "v");
        w.refused({refused_row(record - 5000)});
        settle(w, record - 100, counted);  // the last rows still on their way
    }
    settle(w, UINT64_MAX, counted);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(counted[1].n, 200000u - 20u);
    EXPECT_EQ(counted[1].first, "v");
}

}  // namespace
