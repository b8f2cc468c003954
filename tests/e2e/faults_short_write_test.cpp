// A host that takes only part of each write to the destination: the rest follows from
// where each write stopped, and the destination is byte for byte that of an unbroken run.
#include <string>
#include <vector>

#include "e2e/faults.h"
#include "e2e/short_writes.h"

namespace {

using e2e::Result;
using e2e::TempDir;
using faults::job_of;
using faults::lay_out;
using faults::Source;
using faults::TransferBytes;

TEST(FaultsShortWrite, EveryWriteCutShortGivesTheDestinationOfAnUnbrokenRun)
{
    DIROZEVI_NEEDS(preload);
    if (std::string why = e2e::short_writes_missing(); !why.empty()) GTEST_SKIP() << why;
    // Small entries, an odd one, and one of several page transfers with a last one cut.
    const std::vector<Source> sources = {{"a.x", 3}, {"b.x", 600}, {"c.x", 1}, {"big.x", 3 * TransferBytes + 777}};
    std::vector<std::string> args = {"=out"};
    for (const Source& s : sources) args.push_back(s.name);
    e2e::Run run = job_of(args);
    run.env = {{"SOURCE_DATE_EPOCH", "718641300"}};
    TempDir plain;
    TempDir cut;
    lay_out(plain, sources);
    lay_out(cut, sources);

    Result whole = e2e::run(plain, run);
    Result res = e2e::run(cut, e2e::with_short_writes(run, cut.file("cuts")));

    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    EXPECT_EQ(res.exit_code, 0) << res.out;
    EXPECT_TRUE(e2e::bytes_equal(whole.out, res.out));
    EXPECT_TRUE(e2e::bytes_equal(plain.read("out.Q57"), cut.read("out.Q57")));
    // Every write was cut, each at least once: far more cuts than the job has writes.
    EXPECT_GT(cut.read("cuts").size(), 4 * sources.size()) << "the shim did not cut the writes";
}

}  // namespace
