// Environment changes in tests, the same on every target. On Windows there is no setenv; the
// temporary directory that a test points TMPDIR at is given to TMP and TEMP instead, which
// is where the system's temporary-path call looks, and unsetting TMPDIR puts them back.
#pragma once
#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace test_env_detail {
struct Saved {
    bool taken = false, hadTmp = false, hadTemp = false;
    std::string tmp, temp;
};
inline Saved& Originals()
{
    static Saved s;
    return s;
}
inline bool Get(const char* name, std::string& out)
{
    char buf[32768];
    const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return false;
    out.assign(buf, n);
    return true;
}
}  // namespace test_env_detail

inline int setenv(const char* name, const char* value, int /*overwrite*/)
{
    if (std::strcmp(name, "TMPDIR") == 0) {
        auto& s = test_env_detail::Originals();
        if (!s.taken) {
            s.hadTmp = test_env_detail::Get("TMP", s.tmp);
            s.hadTemp = test_env_detail::Get("TEMP", s.temp);
            s.taken = true;
        }
        SetEnvironmentVariableA("TMP", value);
        SetEnvironmentVariableA("TEMP", value);
    }
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name)
{
    if (std::strcmp(name, "TMPDIR") == 0) {
        auto& s = test_env_detail::Originals();
        if (s.taken) {
            SetEnvironmentVariableA("TMP", s.hadTmp ? s.tmp.c_str() : nullptr);
            SetEnvironmentVariableA("TEMP", s.hadTemp ? s.temp.c_str() : nullptr);
        }
    }
    return _putenv_s(name, "");
}
#endif
