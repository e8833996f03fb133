// Passwords: held in one fixed buffer that is wiped when it is dropped, read from the terminal
// without echo, and never printed.
#pragma once
#include <cstddef>
#include <string>

class Secret {
public:
    static constexpr size_t CAPACITY = 1024;  // longest password taken, with its NUL

    Secret() = default;
    ~Secret() { Wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    bool Assign(const char* text, size_t length);  // false (and empty) when it does not fit
    void Wipe();
    bool IsSet() const { return set_; }
    const char* CStr() const { return set_ ? buf_ : nullptr; }

private:
    char buf_[CAPACITY] = {};
    size_t length_ = 0;
    bool set_ = false;
};

bool StdinIsTerminal();

// Asks on the terminal with echo off. False when stdin is not a terminal, at end of input or
// on an empty answer; *out is then left unset.
bool SecretPrompt(const std::string& prompt, Secret* out);

// Overwrites a password given on the command line in the process's own argument strings, so
// that later looks at the process's arguments no longer show it. Knows -P and --password in
// their joined and separate forms.
void SecretWipeArgv(int argc, char** argv);

// Overwrites a string's characters before it is freed.
void SecretWipeString(std::string& s);
