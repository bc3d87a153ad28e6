#pragma once
// A value the source holds that the model has no form for is replaced where it is read, never
// its row refused: a date or time becomes NULL, a text arrives as the source's server sends it
// (a '?' for each character without a UTF-8 form), a geometry without an SRID the destination
// cannot keep. The reader counts the replacements per column
// and kind, and keeps the first value replaced as the source holds it, for the run's report.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class udb_replacement : std::uint8_t {
    none,
    zero_date,          // the all-zero date, which stands for "no date": NULL
    no_calendar_date,   // a zero month or day, the year 0, a day past its month's end: NULL
    time_beyond_day,    // a time outside 00:00:00-24:00:00: NULL
    text_without_utf8,  // characters without a UTF-8 form: the text as the server sends it
    srid_beyond_range,  // a geometry whose SRID the destination cannot keep: the geometry without it
    // characters whose UTF-8 form another character of their character set has too (sjis 0x5C
    // and 0x815F are both '\'): the text as the server sends it, two source values become one
    text_shared_form,
};

inline constexpr std::size_t udb_replacement_kinds = static_cast<std::size_t>(udb_replacement::text_shared_form) + 1;

// Whether the replacement is NULL (else the value stays, changed).
constexpr bool udb_replaced_by_null(udb_replacement r) noexcept
{
    return r == udb_replacement::zero_date || r == udb_replacement::no_calendar_date ||
           r == udb_replacement::time_beyond_day;
}

// The replacements in one column: how many values of each kind, and the first of each as the
// source holds it (UTF-8 text; bytes in hexadecimal, 0x...; for text_shared_form also what it
// arrives as and the bytes that arrive so too, as the report shows them).
struct udb_column_replacements {
    std::array<std::uint64_t, udb_replacement_kinds> count{};
    std::array<std::string, udb_replacement_kinds> first;

    std::uint64_t of(udb_replacement r) const noexcept { return count[static_cast<std::size_t>(r)]; }
    const std::string& first_of(udb_replacement r) const noexcept { return first[static_cast<std::size_t>(r)]; }
    void add(udb_replacement r, const std::string& value)
    {
        const auto k = static_cast<std::size_t>(r);
        if (count[k]++ == 0) first[k] = value;
    }
    // Values replaced by NULL (udb_replaced_by_null), of every kind.
    std::uint64_t by_null() const noexcept
    {
        std::uint64_t n = 0;
        for (std::size_t k = 0; k < udb_replacement_kinds; ++k)
            if (udb_replaced_by_null(static_cast<udb_replacement>(k))) n += count[k];
        return n;
    }
    bool any() const noexcept
    {
        for (std::size_t k = 1; k < udb_replacement_kinds; ++k)
            if (count[k] != 0) return true;
        return false;
    }
};

// By column position in the reader's schema; columns past its end had none.
using udb_replacements = std::vector<udb_column_replacements>;

// One value of a row that was replaced as it was read.
struct udb_replaced_value {
    std::size_t column;  // its position in the reader's schema
    udb_replacement why;
    std::string held;  // the value as the source holds it
};
