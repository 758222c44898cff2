/*
 * Checks that FlatKeyIndex gives each distinct key a dense number in the order the key was first
 * inserted. The expected numbers come from an unordered_map kept alongside. The hashes tried are a
 * spreading one, the identity, and one that sends every key to the same value. keys() must map
 * each number back to its key, and find must return kNotFound for a key never inserted. Further
 * tests check that clear restarts the numbering and that the key hash finaliser matches its
 * formula.
 */
#include "common/flat_key_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "common/key_hash.h"

namespace vantrel {
namespace {

// Every key lands on one home slot, so each lookup walks the probe chain.
struct CollidingHash {
    std::uint64_t operator()(std::uint64_t) const { return 42; }
};

// The reference number for a new key is the map's size before insertion: the first key gets 0 and
// the second distinct key gets 1. A repeated key keeps the number that try_emplace found, and
// insert must report it as not new.
template <class Hash>
void expectFirstSightNumbering(const std::vector<std::uint64_t>& stream) {
    FlatKeyIndex<std::uint64_t, Hash> index(0);
    std::unordered_map<std::uint64_t, std::uint32_t> expected;
    for (const std::uint64_t key : stream) {
        const auto [it, fresh] =
            expected.try_emplace(key, static_cast<std::uint32_t>(expected.size()));
        const auto [got, isNew] = index.insert(key);
        ASSERT_EQ(got, it->second) << key;
        ASSERT_EQ(isNew, fresh) << key;
    }
    ASSERT_EQ(index.size(), expected.size());
    for (const auto& [key, number] : expected) {
        EXPECT_EQ(index.find(key), number) << key;
        EXPECT_EQ(index.keys()[number], key);
    }
    // This probe key's halves are far above any value keyStream draws, so it was never inserted.
    EXPECT_EQ(index.find(0xDEADBEEFDEADBEEFull), (FlatKeyIndex<std::uint64_t, Hash>::kNotFound));
}

// Keys repeat and share high or low halves, and the table grows many times.
std::vector<std::uint64_t> keyStream(std::size_t n) {
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < n; ++i) {
        // small lies in [0, n/2], so later draws repeat earlier ones. i % 3 puts small in the high
        // half, the low half, or both; for example, small = 5 yields 5<<32, 5 and (5<<32)|5.
        const std::uint64_t small = rng() % (n / 2 + 1);
        keys.push_back(i % 3 == 0 ? small << 32 : (i % 3 == 1 ? small : (small << 32) | small));
    }
    return keys;
}

TEST(FlatKeyIndex, NumbersKeysInOrderOfFirstSightWhateverTheHash) {
    const std::vector<std::uint64_t> keys = keyStream(20000);
    expectFirstSightNumbering<FinalisedKeyHash>(keys);
    expectFirstSightNumbering<IdentityKeyHash>(keys);
    // With one home slot for every key, each insert walks the chain of all earlier keys, so this
    // case uses a shorter stream.
    expectFirstSightNumbering<CollidingHash>(keyStream(600));
}

TEST(FlatKeyIndex, ClearForgetsKeysAndNumbersFromZeroAgain) {
    FlatKeyIndex<std::uint64_t, IdentityKeyHash> index(0);
    for (std::uint64_t k = 0; k < 100; ++k) {
        // Every key has its low 21 bits zero, so under the identity hash those bits give no
        // spread.
        index.insert(k << 21);
    }
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find(5u << 21), (FlatKeyIndex<std::uint64_t, IdentityKeyHash>::kNotFound));
    // 99<<21 was number 99 before clear, and is now number 0 as the first key after it.
    EXPECT_EQ(index.insert(99u << 21).first, 0u);
    EXPECT_EQ(index.insert(5u << 21).first, 1u);
    EXPECT_EQ(index.find(99u << 21), 0u);
}

TEST(KeyHash, FinaliserSpreadsHighHalfIntoLowBits) {
    constexpr std::uint64_t k = (std::uint64_t{3} << 32) | 7;
    // x recomputes the finaliser by hand: shift-xor by 33, multiply modulo 2^64, then shift-xor by
    // 33 again. The test pins finaliseKeyHash to exactly that.
    const std::uint64_t x = (k ^ (k >> 33)) * 0xff51afd7ed558ccdull;
    EXPECT_EQ(finaliseKeyHash(k), x ^ (x >> 33));
    // Keys differing only above bit 32 must differ in the low 16 bits a small table reads.
    EXPECT_NE(finaliseKeyHash(std::uint64_t{1} << 40) & 0xFFFF,
              finaliseKeyHash(std::uint64_t{2} << 40) & 0xFFFF);
}

}  // namespace
}  // namespace vantrel
