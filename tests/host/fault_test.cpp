// Every allocation and file-operation failure along open, extract and scan: each ends in a
// clean status, leaves no handle in use and no file behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "handles/handle_table.h"
#include "host/platform.h"
#include "support/archive_builder.h"
#include "support/fixtures.h"
#include "vldunarc.h"

namespace {

struct Tally {
    int calls = 0;
    int failed = 0;
};

int32_t VLD_CALL WantAll(int32_t status, uint32_t, HostEntryInfo*, uintptr_t user)
{
    auto* t = reinterpret_cast<Tally*>(user);
    ++t->calls;
    if (status == SCAN_FAILED) ++t->failed;
    return status == SCAN_ENTRY ? SCAN_EXTRACT : SCAN_SKIP;
}

struct FaultCase {
    HostFault kind;
    const char* name;
};

class FaultWalk : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultWalk, EveryFailurePointEndsCleanly)
{
    TempDir src, tmp, out;
    ZipSpec layout;
    layout.comment = "note";
    layout.entries.push_back(ZipEntry("a.txt", Bytes(20000, 'a')));
    layout.entries.back().comment = "entry note";
    layout.entries.push_back(ZipEntry("dir/b.txt", TextBytes("bee")));
    layout.entries.back().externalAttributes = 0x01;
    const std::string path = src.Write("f.zip", BuildZip(layout));
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.Path().c_str(), 1);

    int failuresSeen = 0;
    for (int nth = 1; nth < 400; ++nth) {
        SCOPED_TRACE(nth);
        HostFaultAt(GetParam().kind, nth);
        int32_t h = 0;
        bool hit = false;
        if (ArchiveOpen(path.c_str(), &h, 1, nullptr, 0, 0, 0) == 0) {
            // Whatever fails, an extraction that reports success has the right bytes.
            const char* names[] = {"a.out", "b.out"};
            const Bytes want[] = {Bytes(20000, 'a'), TextBytes("bee")};
            for (uint16_t i = 0; i < 2; ++i) {
                if (EntryExtract(h, nullptr, i, out.Path().c_str(), names[i], 0, nullptr) != 0) {
                    hit = true;
                    continue;
                }
                const std::string p = out.Path() + "/" + names[i];
                EXPECT_EQ(ReadFileBytes(p), want[i]);
                FileSetAttr(p.c_str(), 0);  // Windows deletes no read-only file
                std::remove(p.c_str());
            }
            if (ArchiveClose(h) != 0) hit = true;
        } else {
            hit = true;
        }
        Tally tally;
        ScanRequest req = {};
        req.archivePath = path.c_str();
        req.callback = WantAll;
        req.userData = reinterpret_cast<uintptr_t>(&tally);
        const int32_t r = ZipProcessFile(&req);
        if (r != ZPF_OK || tally.failed > 0) hit = true;
        EXPECT_TRUE(r == ZPF_NO_MEMORY ? tally.calls == 0 : tally.calls >= 1);
        const bool reached = !HostFaultPending(GetParam().kind);
        HostFaultClear();
        EXPECT_EQ(g_handles.openCount, 0);
        EXPECT_EQ(g_handles.highWater, 0);
        EXPECT_TRUE(tmp.List().empty());
        if (hit) ++failuresSeen;
        if (!reached) break;  // the failure point lies past everything this run does
        EXPECT_TRUE(out.List().empty());
    }
    EXPECT_GT(failuresSeen, 0);
    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

INSTANTIATE_TEST_SUITE_P(Host, FaultWalk,
                         ::testing::Values(FaultCase{HostFault::Alloc, "Alloc"}, FaultCase{HostFault::Read, "Read"},
                                           FaultCase{HostFault::Write, "Write"}, FaultCase{HostFault::Seek, "Seek"},
                                           FaultCase{HostFault::Close, "Close"}, FaultCase{HostFault::Open, "Open"},
                                           FaultCase{HostFault::Create, "Create"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
