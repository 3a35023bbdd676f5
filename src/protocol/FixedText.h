#pragma once
// A short text kept inline: up to N single-byte characters and their count, no heap. The texts of
// a module record all have a small known width, so a record of them fits in two cache lines.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace netvia {

template <std::size_t N> class FixedText
{
    static_assert(N > 0 && N < 256);

public:
    static constexpr std::size_t Capacity = N;

    constexpr FixedText() = default;
    // Keeps the first N characters of a longer text.
    constexpr FixedText(std::string_view text) { assign(text); } // NOLINT: reads like a string
    constexpr FixedText(const char *text)
        : FixedText(std::string_view(text))
    {
    }
    FixedText(const std::string &text)
        : FixedText(std::string_view(text))
    {
    }

    constexpr FixedText &operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    constexpr FixedText &operator=(const char *text) { return *this = std::string_view(text); }
    FixedText &operator=(const std::string &text) { return *this = std::string_view(text); }

    constexpr void assign(std::string_view text)
    {
        m_size = static_cast<std::uint8_t>(std::min(text.size(), N));
        std::copy_n(text.data(), m_size, m_chars.begin());
        // Unused characters stay zero, so equal texts are equal records byte for byte.
        std::fill(m_chars.begin() + m_size, m_chars.end(), '\0');
    }

    constexpr std::size_t size() const { return m_size; }
    constexpr bool empty() const { return m_size == 0; }
    constexpr const char *data() const { return m_chars.data(); }
    constexpr const char *begin() const { return m_chars.data(); }
    constexpr const char *end() const { return m_chars.data() + m_size; }
    constexpr char operator[](std::size_t i) const { return m_chars[i]; }

    constexpr std::string_view view() const { return {m_chars.data(), m_size}; }
    std::string str() const { return std::string(view()); }
    constexpr operator std::string_view() const { return view(); } // NOLINT: reads like a string
    operator std::string() const { return str(); }                 // NOLINT

    friend constexpr bool operator==(const FixedText &, const FixedText &) = default;
    friend constexpr bool operator==(const FixedText &a, std::string_view b)
    {
        return a.view() == b;
    }
    friend constexpr bool operator==(const FixedText &a, const char *b)
    {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const FixedText &a, const std::string &b) { return a.view() == b; }

    friend std::string operator+(const FixedText &a, std::string_view b)
    {
        std::string text(a.view());
        text += b;
        return text;
    }
    friend std::ostream &operator<<(std::ostream &out, const FixedText &text)
    {
        return out << text.view();
    }

private:
    std::array<char, N> m_chars{};
    std::uint8_t m_size = 0;
};

} // namespace netvia
