#pragma once
// How a test's rows travel to PostgreSQL: live or by a script loaded with psql, by COPY or by
// INSERT. A parameter of the tests that check one truth every way.
#include <ostream>

namespace test_env {

struct conversion_way {
    const char* name;
    bool script;
    bool copy;
};

inline void PrintTo(const conversion_way& w, std::ostream* os) { *os << w.name; }

}  // namespace test_env
