// The tests' own SHA-256, against published digests: every content check rests on it.
#include <gtest/gtest.h>

#include <string>

#include "support/sha256.h"

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string m(1000, 'a');  // crosses several blocks and a partial one
    EXPECT_EQ(Sha256Hex(m.data(), m.size()), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}
