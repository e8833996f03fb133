// Fixture lookup for tests.
#include "support/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

std::string FixturesRoot()
{
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("VLDUNARC_FIXTURES"); env && *env)
        return fs::is_directory(env) ? std::string(env) : std::string();
    const fs::path p = fs::path(VLD_SOURCE_DIR) / ".." / "shared" / "fixtures";
    return fs::is_directory(p) ? p.lexically_normal().string() : std::string();
}

std::string FixturePath(const std::string& rel)
{
    const std::string root = FixturesRoot();
    if (root.empty()) return {};
    const std::string p = root + "/" + rel;
    return std::filesystem::exists(p) ? p : std::string();
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

const char* FixturePassword(const std::string& archive)
{
    static const std::map<std::string, std::string> kPasswords = {
        {"la_trad_enc.zip", "12345678"}, {"sc_pkware_enc.zip", "12345678"}, {"sc_zipcrypto_stored.zip", "test"},
        {"encrypted.zip", "secret"},     {"encrypted-descriptor.zip", "secret"}, {"encrypted-7z.zip", "secret"}};
    const std::string base = archive.substr(archive.rfind('/') + 1);
    auto it = kPasswords.find(base);
    return it == kPasswords.end() ? nullptr : it->second.c_str();
}
