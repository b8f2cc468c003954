// Reads that fall short or fail in the middle of a copy: a source cut by another process
// while its pages are copied, and a read of it that fails.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/faults.h"

namespace {

using compose::DescriptorBytes;
using compose::masked;
using e2e::Banner;
using e2e::crlf;
using e2e::located;
using e2e::place_of;
using e2e::Result;
using e2e::runtime_report;
using e2e::TempDir;
using faults::exited_normally;
using faults::TransferBytes;

// A job under strace, which writes the program's reads and writes to the file "trace" and
// makes each injection ("read:error=EIO:when=K"). K counts the calls of that kind since the
// program started; strace keeps one injection per kind.
e2e::Run copy_traced(const std::vector<std::string>& injections, const std::vector<std::string>& args)
{
    e2e::Tracing tracing;
    tracing.output = "trace";
    tracing.calls = {"read", "write"};
    tracing.injections = injections;
    tracing.strings = false;
    return e2e::traced(faults::job_of(args), tracing);
}

// A source that another process cuts while its pages are copied stops at the first page
// that came short, with that page's byte count, after every full page before it has been
// written; a read that fails there gives the runtime error instead, at the statement of a
// full page or of the last page. strace stops the program as it writes the first transfer,
// the test cuts the source and lets it go on; strace makes a later read fail.
TEST(FaultsShortRead, SourceCutOrFailingInTheMiddleOfItsCopy)
{
    DIROZEVI_NEEDS(strace);
    // A first transfer of 2048 full pages, then 9 full pages and a last page of 392 bytes.
    const std::size_t size = TransferBytes + 5000;
    const std::string content = e2e::random_bytes(size, 21);
    TempDir dir;
    auto lay_source = [&] {
        dir.write("big.QDX", content);
        dir.set_mtime("big.QDX", 1992, 10, 9, 14, 36, 0, "UTC");
    };
    lay_source();
    const Result whole = e2e::run(dir, copy_traced({}, {"=out", "big"}));
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    const std::string full = masked(dir.read("out.Q57"), {0});
    const std::vector<e2e::TracedCall> trace = e2e::parse_trace(dir.read("trace"));
    const std::size_t first_read = faults::first_transfer(e2e::calls_named(trace, "read"));
    const std::size_t first_write = faults::first_transfer(e2e::calls_named(trace, "write"));
    ASSERT_TRUE(first_read != 0 && first_write != 0) << "no transfer of a whole buffer in the trace";
    const std::size_t second_read = first_read + 1;

    const std::string eio =
        runtime_report(161, "Error code 161", {"out.Q57", "big.QDX"}, "converter/entry_conversion.cpp");
    struct Row {
        const char* what;
        std::size_t cut;      // the source's length once cut; 0: not cut
        bool fails;           // the read after the second transfer's read fails, or without a cut that one
        std::string message;  // after the progress line
        int code;
        std::size_t pages;  // bytes of pages that reach the destination
    };
    const Row rows[] = {
        {"cut in a full page", TransferBytes + 1000, false, crlf({"*** Read failure (pagesize,bytes read)512  488"}),
         100, TransferBytes + 512},
        {"cut at the end of a full page", TransferBytes + 1536, false,
         crlf({"*** Read failure (pagesize,bytes read)512  0"}), 100, TransferBytes + 1536},
        {"cut at the end of the last full page", TransferBytes + 4608, false,
         crlf({"*** Read failure last page (last page length, bytes read) 392  0"}), 100, TransferBytes + 9 * 512},
        {"cut in the last page", TransferBytes + 4700, false,
         crlf({"*** Read failure last page (last page length, bytes read) 392  92"}), 100, TransferBytes + 9 * 512},
        {"failing at the start of a transfer", 0, true, eio, 161, TransferBytes},
        {"failing in a full page", TransferBytes + 1000, true, eio, 161, TransferBytes + 512},
        {"failing in the last page", TransferBytes + 4700, true, eio, 161, TransferBytes + 9 * 512},
    };
    std::vector<std::string> places;  // of the rows that fail
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lay_source();
        const std::string dest = dir.file("out.Q57");
        ::unlink(dest.c_str());
        ::unlink(dir.file("trace").c_str());  // a stop it showed before would be taken for this run's
        std::vector<std::string> injections;
        const std::size_t failing = row.cut != 0 ? second_read + 1 : second_read;
        if (row.cut != 0) injections.push_back("write:signal=SIGSTOP:when=" + std::to_string(first_write));
        if (row.fails) injections.push_back("read:error=EIO:when=" + std::to_string(failing));
        e2e::Run r = copy_traced(injections, {"=out", "big"});
        bool cut = false;
        if (row.cut != 0)
            r.while_running = [&](pid_t strace_pid) {
                const pid_t pid = e2e::wait_for_stop(strace_pid, dir.file("trace"));
                if (pid < 0) return;
                cut = ::truncate(dir.file("big.QDX").c_str(), static_cast<off_t>(row.cut)) == 0;
                ::kill(pid, SIGCONT);
            };

        const Result res = e2e::run(dir, r);

        ASSERT_TRUE(cut || row.cut == 0) << "the job never stopped at the first transfer: " << res.err;
        // The faults hit the calls meant: the write of the first transfer held, the read of
        // the second one cut, the failing read one of the source.
        const std::string got = dir.read("trace");
        const std::vector<e2e::TracedCall> calls = e2e::parse_trace(got);
        const std::vector<e2e::TracedCall> reads = e2e::calls_named(calls, "read");
        const std::vector<e2e::TracedCall> writes = e2e::calls_named(calls, "write");
        ASSERT_TRUE(reads.size() >= failing && writes.size() >= first_write) << got;
        EXPECT_EQ(writes[first_write - 1].result_text, std::to_string(TransferBytes));
        EXPECT_EQ(reads[second_read - 1].fd(), reads[first_read - 1].fd());
        EXPECT_EQ(reads[second_read - 1].count(), size - TransferBytes);
        if (row.cut != 0) {
            EXPECT_EQ(reads[second_read - 1].result_text, std::to_string(row.cut - TransferBytes));
        }
        if (row.fails) {
            EXPECT_EQ(reads[failing - 1].fd(), reads[first_read - 1].fd());
            EXPECT_EQ(reads[failing - 1].result_text, "-1 EIO (Input/output error) (INJECTED)");
        }
        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(
            e2e::bytes_equal(crlf({Banner, ""}) + e2e::progress_line("big.QDX", size) + row.message, located(res.out)));
        EXPECT_EQ(res.exit_code, row.code);
        EXPECT_TRUE(e2e::bytes_equal(full.substr(0, DescriptorBytes + row.pages), masked(dir.read("out.Q57"), {0})));
        if (row.fails) places.push_back(place_of(res.out));
    }
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], places[1]) << "the reads of full pages are one statement";
    EXPECT_NE(places[1], places[2]) << "the read of the last page is a statement of its own";
}

}  // namespace
