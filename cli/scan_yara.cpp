// --yara: rules compiled once, each entry held in memory as it is decoded and scanned whole.
#include "scanners.h"

#ifdef VLD_HAVE_YARA
#include <dlfcn.h>
#include <yara.h>
#endif

namespace {

// An entry is scanned in one piece, so that a string across two read blocks still matches;
// past this size it is not held, and reported as not scanned.
constexpr size_t YARA_MAX_ENTRY = size_t(512) << 20;

}  // namespace

bool YaraAvailable()
{
#ifdef VLD_HAVE_YARA
    return true;
#else
    return false;
#endif
}

#ifdef VLD_HAVE_YARA
namespace {

// libyara is loaded when --yara is given, not at every start of the tool: it brings a
// cryptographic library and others with it.
struct YaraApi {
    decltype(&yr_initialize) initialize;
    decltype(&yr_finalize) finalize;
    decltype(&yr_compiler_create) compilerCreate;
    decltype(&yr_compiler_destroy) compilerDestroy;
    decltype(&yr_compiler_set_callback) compilerSetCallback;
    decltype(&yr_compiler_add_file) compilerAddFile;
    decltype(&yr_compiler_get_rules) compilerGetRules;
    decltype(&yr_rules_scan_mem) rulesScanMem;
    decltype(&yr_rules_destroy) rulesDestroy;
};

const YaraApi* YaraLoad()
{
    static const YaraApi* loaded = [] () -> const YaraApi* {
        void* lib = dlopen(VLD_YARA_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return nullptr;
        static YaraApi api;
        bool all = true;
        auto find = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            all = all && fn;
        };
        find(api.initialize, "yr_initialize");
        find(api.finalize, "yr_finalize");
        find(api.compilerCreate, "yr_compiler_create");
        find(api.compilerDestroy, "yr_compiler_destroy");
        find(api.compilerSetCallback, "yr_compiler_set_callback");
        find(api.compilerAddFile, "yr_compiler_add_file");
        find(api.compilerGetRules, "yr_compiler_get_rules");
        find(api.rulesScanMem, "yr_rules_scan_mem");
        find(api.rulesDestroy, "yr_rules_destroy");
        return all ? &api : nullptr;
    }();
    return loaded;
}

struct CompileErrors {
    std::string text;
};

void OnCompileError(int level, const char* file, int line, const YR_RULE*, const char* message, void* user)
{
    auto* errors = static_cast<CompileErrors*>(user);
    if (level == YARA_ERROR_LEVEL_ERROR && errors->text.size() < 2000)
        errors->text += (errors->text.empty() ? "" : "; ") + std::string(file ? file : "") + ":" +
                        std::to_string(line) + ": " + message;
}

int OnScan(YR_SCAN_CONTEXT*, int message, void* data, void* user)
{
    if (message == CALLBACK_MSG_RULE_MATCHING)
        static_cast<std::vector<std::string>*>(user)->push_back(static_cast<YR_RULE*>(data)->identifier);
    return CALLBACK_CONTINUE;
}

class YaraScanner : public StreamScanner {
public:
    YaraScanner(const YaraApi* api, YR_RULES* rules, unsigned timeout) : api_(api), rules_(rules), timeout_(timeout) {}
    ~YaraScanner() override
    {
        api_->rulesDestroy(rules_);
        api_->finalize();
    }
    void Begin() override
    {
        data_.clear();
        tooLarge_ = false;
    }
    void Write(const void* bytes, size_t count) override
    {
        if (tooLarge_ || data_.size() + count > YARA_MAX_ENTRY) {
            tooLarge_ = true;
            data_.clear();
            return;
        }
        data_.append(static_cast<const char*>(bytes), count);
    }
    Verdict End() override
    {
        Verdict v;
        v.exitCode = 2;
        if (tooLarge_) {
            v.error = "the entry is larger than " + std::to_string(YARA_MAX_ENTRY >> 20) +
                      " MiB, which YARA scans in memory: not scanned";
            return v;
        }
        int rc = api_->rulesScanMem(rules_, reinterpret_cast<const uint8_t*>(data_.data()), data_.size(), 0, OnScan,
                                   &v.names, static_cast<int>(timeout_));
        data_.clear();
        if (rc == ERROR_SCAN_TIMEOUT) {
            v.error = "YARA gave no verdict within " + std::to_string(timeout_) + " s (--scan-timeout)";
        } else if (rc != ERROR_SUCCESS) {
            v.error = "YARA could not scan the entry (error " + std::to_string(rc) + ")";
        } else {
            v.verdict = v.names.empty() ? "clean" : "found";
            v.exitCode = v.names.empty() ? 0 : 1;
            for (const std::string& n : v.names)
                v.output += (v.output.empty() ? "" : " ") + n;
        }
        return v;
    }

private:
    const YaraApi* api_;
    YR_RULES* rules_;
    unsigned timeout_;
    std::string data_;
    bool tooLarge_ = false;
};

}  // namespace

std::unique_ptr<StreamScanner> YaraScannerMake(const std::string& rulesPath, unsigned timeoutSeconds,
                                               std::string* error)
{
    const YaraApi* yr = YaraLoad();
    if (!yr) {
        *error = std::string("cannot load libyara (") + VLD_YARA_SONAME + "): --yara is not available";
        return nullptr;
    }
    if (yr->initialize() != ERROR_SUCCESS) {
        *error = "cannot start libyara";
        return nullptr;
    }
    YR_COMPILER* compiler = nullptr;
    YR_RULES* rules = nullptr;
    FILE* f = fopen(rulesPath.c_str(), "r");
    if (!f) {
        *error = "cannot read the YARA rules " + rulesPath;
    } else if (yr->compilerCreate(&compiler) != ERROR_SUCCESS) {
        *error = "cannot start the YARA compiler";
    } else {
        CompileErrors errors;
        yr->compilerSetCallback(compiler, OnCompileError, &errors);
        if (yr->compilerAddFile(compiler, f, nullptr, rulesPath.c_str()) != 0)
            *error = "the YARA rules do not compile: " + errors.text;
        else if (yr->compilerGetRules(compiler, &rules) != ERROR_SUCCESS)
            *error = "the YARA rules do not compile";
    }
    if (f)
        fclose(f);
    if (compiler)
        yr->compilerDestroy(compiler);
    if (!rules) {
        yr->finalize();
        return nullptr;
    }
    return std::make_unique<YaraScanner>(yr, rules, timeoutSeconds);
}
#else
std::unique_ptr<StreamScanner> YaraScannerMake(const std::string&, unsigned, std::string* error)
{
    *error = "this vldunarc was built without libyara: --yara is not available";
    return nullptr;
}
#endif

