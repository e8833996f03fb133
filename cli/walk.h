// Walking archives inside archives: what one top-level file may cost, and the extracted
// entries that are archives themselves, kept in the private directory until their turn.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "report.h"

class WalkBudget {
public:
    WalkBudget(const WalkLimits& limits, uint64_t topSize);
    // Empty when entry index of an archive, of the stated size, may be read; else why not.
    std::string Refuse(uint32_t index, uint64_t unpackedSize) const;
    uint64_t Left() const { return allowed_ > used_ ? allowed_ - used_ : 0; }
    void Spend(uint64_t bytes) { used_ += bytes; }
    std::string OverText() const;   // the reason once an entry's data went past Left()
    const WalkLimits& Limits() const { return limits_; }

private:
    WalkLimits limits_;
    uint64_t allowed_;
    bool byRatio_;
    uint64_t used_ = 0;
};

struct NestedFile {
    std::string file;   // in the private directory; removed once walked
    Chain chain;        // ends with the entry it was extracted from
    unsigned depth;     // 1 for an archive inside a top-level one
};

// Walks the files kept from one archive's entries, once that archive is done: each that opens
// as an archive is walked by walk, unless it lies deeper than the depth limit, which is
// reported as a limit (exit 3). Every file is removed once done. Returns the exit code.
int WalkNested(const CommonOptions& options, const std::vector<NestedFile>& nested, const WalkBudget& budget,
               Summary& summary, const std::function<int(const NestedFile&)>& walk);

// A fresh name for a nested file under dir ("dir/nested-N").
std::string NestedFileName(const std::string& dir);
