// Resources that run out: no free file handle, no heap left. Each ends in its report
// and code, never in a crash.
#include <string>

#include "e2e/faults.h"

namespace {

using e2e::Banner;
using e2e::crlf;
using e2e::io_report;
using e2e::located;
using e2e::Result;
using e2e::runtime_report;
using e2e::TempDir;
using faults::exited_normally;
using faults::job_of;

// With one handle left after standard input, output and error, the destination takes it
// and the source cannot be opened. A source named with its default extension is probed
// first; that probe fails the same way, so the name without extension is the one opened.
TEST(FaultsHandles, SourceThatFindsNoFreeHandleGivesTheIoReport)
{
    DIROZEVI_NEEDS(rlimit);
    struct Row {
        const char* file;
        const char* entry;
        const char* name;  // as the report names it
    };
    const Row rows[] = {
        {"a.qdx", "a.qdx", "a.qdx"},
        {"prog1.QDX", "prog1", "prog1"},
        // Its directory is missing too, yet without a handle the open never gets that far.
        {nullptr, "nodir\\version-a.txt", "nodir\\version-a.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        TempDir dir;
        if (row.file != nullptr) dir.write(row.file, "abc");
        e2e::Run r = job_of({"=out", row.entry});
        r.nofile = 4;

        const Result res = e2e::run(dir, r);

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + io_report(4, "Too many open files", row.name), res.out));
        EXPECT_EQ(res.exit_code, 4);
        EXPECT_EQ(dir.read("out.Q57"), "");
    }
}

// Every entry is a record on the heap. A parameter file of millions of entries exhausts a
// limited address space during the start-up: the report comes before the banner, with no
// file to list, and the parameter file is closed without a word.
TEST(FaultsHeap, ExhaustedHeapGivesTheRuntimeReport)
{
    DIROZEVI_NEEDS(address_space, rlimit);
    if (e2e::sanitized()) GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
    TempDir dir;
    std::string many;
    for (int i = 0; i < 3'000'000; ++i) many += "x\n";
    dir.write("many.txt", many);
    e2e::Run r = job_of({"=out", "paramin-many.txt"});
    r.as = rlim_t{32} << 20;  // the entries need more than twice this

    const Result res = e2e::run(dir, r);

    ASSERT_TRUE(exited_normally(res));
    EXPECT_TRUE(e2e::bytes_equal(runtime_report(203, "Heap overflow", {}, "support_unit/parameter_list.cpp"),
                                 located(res.out)));
    EXPECT_EQ(res.exit_code, 203);
    EXPECT_FALSE(dir.exists("out.Q57"));
}

}  // namespace
