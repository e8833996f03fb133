// Locating the shared fixture corpus: $VLDUNARC_FIXTURES, else ../shared/fixtures.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::string FixturesRoot();                      // empty when the corpus is absent
std::string FixturePath(const std::string& rel); // empty when the file is absent
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The password of an encrypted fixture archive (by its file name), or null.
const char* FixturePassword(const std::string& archive);

// In a test body: skip with a message naming the variable when the corpus is absent.
#define VLD_REQUIRE_FIXTURES()                                                          \
    do {                                                                                \
        if (FixturesRoot().empty())                                                     \
            GTEST_SKIP() << "fixture corpus not found: set VLDUNARC_FIXTURES";          \
    } while (0)
