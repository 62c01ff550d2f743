// A set of members of an enumeration, member n as bit n of one unsigned word:
// reader options, paint options, PNG row filters.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>

namespace tsk {

// The set converts to and from its word, as stored options and masks of
// filters are read and written; comparing two sets compares their words.
template <typename E, std::unsigned_integral Word = uint8_t>
class TSmallSet {
public:
    constexpr TSmallSet() = default;
    constexpr TSmallSet(Word bits) : bits_(bits) {}
    constexpr TSmallSet(std::initializer_list<E> members) {
        for (E m : members) Include(m);
    }
    constexpr bool Contains(E m) const { return (bits_ & Bit(m)) != 0; }
    constexpr TSmallSet& Include(E m) {
        bits_ = static_cast<Word>(bits_ | Bit(m));
        return *this;
    }
    constexpr TSmallSet& Exclude(E m) {
        bits_ = static_cast<Word>(bits_ & ~Bit(m));
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr Word Bits() const { return bits_; }
    constexpr operator Word() const { return bits_; }

private:
    static constexpr Word Bit(E m) { return static_cast<Word>(Word{1} << static_cast<unsigned>(m)); }
    Word bits_ = 0;
};

}  // namespace tsk
