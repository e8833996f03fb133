// Where an entry's password comes from.
#include "passwords.h"

#include "text.h"
#include "vldunarc.h"

bool PasswordSource::Ask(const std::string& archive, const std::string& entry, bool again)
{
    if (declined_ || OutCapturing() || !StdinIsTerminal())
        return false;
    if (again)
        ErrorLine(archive + ": " + entry + ": wrong password, try again");
    asked_.Wipe();
    if (!SecretPrompt(TerminalSafe(archive + ": " + entry) + " password: ", &asked_)) {
        declined_ = true;
        return false;
    }
    return true;
}

int32_t PasswordSource::Run(const std::string& archive, const std::string& entry, bool encrypted,
                            const std::function<int32_t(const char*)>& attempt)
{
    if (given_ && given_->IsSet())
        return attempt(given_->CStr());
    if (encrypted && !asked_.IsSet())
        Ask(archive, entry, false);
    int32_t st = attempt(asked_.CStr());
    bool retry = (st == ERR_PASSWORD_REQUIRED && !asked_.IsSet()) ||
                 (st == ERR_BAD_PASSWORD && asked_.IsSet());
    if (retry && Ask(archive, entry, st == ERR_BAD_PASSWORD))
        st = attempt(asked_.CStr());
    return st;
}
