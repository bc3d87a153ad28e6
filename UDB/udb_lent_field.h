#pragma once
// A field whose large value the reader also lends where it was read: the same bytes stand in a
// buffer of the reader's (the MySQL client library's row) until the reader fetches its next row.
// A writer that would only copy the value again to send it can take a lease on those bytes
// instead and let the field's own copy go, so the value is not held three times (the reader's
// buffer, the field, the writer's client library) while it is sent.
//
// The reader reads no further row (and ends no result) before every lease it lent is given
// back: a lease must go to something that lets it go by itself (a batch handed to the writer
// threads, or stored at once), never to something that waits for the reader.
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "UDB/udb_field.h"

class udb_lent_field : public udb_field {
public:
    // Values of at least this many bytes are lent: below it the third copy is a small constant,
    // and a row that waits for its batch to be stored costs more than it saves.
    static constexpr std::size_t min_size = 4 * 1024 * 1024;

    udb_lent_field() noexcept = default;
    explicit udb_lent_field(udb_field&& field) noexcept : udb_field(std::move(field)) {}

    // Lends these bytes (the value as read) under the reader's token; a token that has expired
    // lends nothing any more.
    void lend(std::string_view bytes, std::weak_ptr<const void> token) noexcept
    {
        m_bytes = bytes;
        m_token = std::move(token);
    }
    void end_lending() noexcept
    {
        m_bytes = {};
        m_token.reset();
    }
    // The lent bytes and a lease that keeps them where they are; an empty lease when nothing
    // is lent (any more).
    std::string_view lent_bytes() const noexcept { return m_bytes; }
    std::shared_ptr<const void> lease() const noexcept { return m_token.lock(); }

private:
    std::string_view m_bytes;
    std::weak_ptr<const void> m_token;
};
