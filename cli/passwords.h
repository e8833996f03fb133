// Where an entry's password comes from: -P, else the terminal when stdin is one.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "secret.h"

class PasswordSource {
public:
    explicit PasswordSource(const Secret* given) : given_(given) {}

    // Runs one extraction, try(password) -> status, with the password the entry needs: the
    // given one; else, for an encrypted entry or one that reports it needs a password, one
    // asked for on the terminal (never in a worker process of a batch) (kept for the next entries, asked again once when wrong).
    int32_t Run(const std::string& archive, const std::string& entry, bool encrypted,
                const std::function<int32_t(const char*)>& attempt);

private:
    bool Ask(const std::string& archive, const std::string& entry, bool again);

    const Secret* given_;
    Secret asked_;
    bool declined_ = false;  // the user gave no answer: ask no more in this run
};
