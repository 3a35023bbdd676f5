#pragma once
// Reads a fuzz input as a sequence of length-prefixed pieces. Every target cuts its input the same
// way, so a seed written for one build (fuzzer or replay) means the same in the other.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace netvia::fuzz {

class FuzzInput
{
public:
    FuzzInput(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool empty() const { return m_pos >= m_size; }

    std::uint8_t Byte()
    {
        return empty() ? 0 : m_data[m_pos++];
    }

    // Up to count bytes, fewer when the input ends first.
    std::span<const std::uint8_t> Bytes(std::size_t count)
    {
        const std::size_t n = count < m_size - m_pos ? count : m_size - m_pos;
        std::span<const std::uint8_t> piece(m_data + m_pos, n);
        m_pos += n;
        return piece;
    }

    // One length byte, then that many bytes (fewer at the end of the input).
    std::string Text()
    {
        const auto piece = Bytes(Byte());
        return {reinterpret_cast<const char *>(piece.data()), piece.size()};
    }

    std::int32_t Int32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | Byte();
        return static_cast<std::int32_t>(value);
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// A broken invariant: say which and stop so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void Check(bool condition, const char *what)
{
    if (!condition)
        Fail(what);
}

} // namespace netvia::fuzz
