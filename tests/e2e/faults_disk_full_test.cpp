// A full disk: the destination takes only so many bytes, at every length, on a full device,
// and in the middle of an entry's pages with a failure of the host behind it. The job stops
// at the transfer that fell short with that transfer's message and location, the
// destination holding exactly the bytes written before; sources are never touched.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/faults.h"

namespace {

using compose::DescriptorBytes;
using compose::masked;
using e2e::Banner;
using e2e::crlf;
using e2e::EndOfJob;
using e2e::located;
using e2e::place_of;
using e2e::Result;
using e2e::runtime_report;
using e2e::TempDir;
using faults::entry_bytes;
using faults::exited_normally;
using faults::job_of;
using faults::lay_out;
using faults::Source;
using faults::TransferBytes;

// A descriptor that falls short is reported where its fields are written.
const std::string DescriptorFile = "support_unit/descriptor.cpp";

// Reads a whole file into `into`, reusing its storage: a sweep of thousands of runs then
// leaves no trail of large blocks in the heap of the process that forks every run.
bool read_into(const std::string& path, std::string& into)
{
    into.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) into.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; ok && done < into.size();) {
        ssize_t n = ::read(fd, into.data() + done, into.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

// The destination may hold any number of bytes when the disk fills. For every such number
// the job must stop at the transfer that fell short, with that transfer's message, and
// leave exactly those bytes; sources are never touched. Sizes: an odd one of two pages
// (full page, padded last page), exactly one page, one byte over a page, and one of four
// transfers, whose padded last page and zero bytes do not fit beside its full pages.
// Every length is tried up to the large source's pages, then those within 600 bytes of
// each multiple of the transfer size in its pages (the ends of its last two transfers lie
// within 600 bytes of the third) and of the destination's end.
TEST(FaultsDiskFull, EveryDestinationLengthStopsAtTheTransferThatFellShort)
{
    DIROZEVI_NEEDS(rlimit);
    const std::vector<Source> sources = {
        {"odd.QDX", 1001}, {"page.QDX", 512}, {"over.QDX", 513}, {"large.QDX", 3 * TransferBytes - 3}};
    const e2e::Run base = job_of({"=out", "odd", "page", "over", "large"});

    const std::vector<std::size_t> starts = faults::starts_of(sources);
    const std::size_t total = starts.back() + entry_bytes(sources.back().size) + DescriptorBytes;

    constexpr std::size_t Near = 600;
    std::vector<std::size_t> rooms;
    auto around = [&](std::size_t at) {
        for (std::size_t room = at > Near ? at - Near : 0; room <= std::min(at + Near, total); ++room)
            rooms.push_back(room);
    };
    const std::size_t pages = starts[3] + DescriptorBytes;
    for (std::size_t room = 0; room < pages; ++room) rooms.push_back(room);
    for (std::size_t at = pages + TransferBytes; at < total; at += TransferBytes) around(at);
    around(total);
    std::sort(rooms.begin(), rooms.end());
    rooms.erase(std::unique(rooms.begin(), rooms.end()), rooms.end());

    TempDir reference;
    lay_out(reference, sources);
    const Result whole = e2e::run(reference, base);
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    const std::string full = masked(reference.read("out.Q57"), starts);
    ASSERT_EQ(full.size(), total);
    std::vector<std::string> originals;
    for (const Source& s : sources) originals.push_back(reference.read(s.name));
    std::string all_progress;
    for (const Source& s : sources) all_progress += e2e::progress_line(s.name, s.size);
    ASSERT_TRUE(e2e::bytes_equal(crlf({Banner, ""}) + all_progress + EndOfJob, whole.out));

    // What the console shows and the exit status when the disk holds `room` bytes; for a
    // descriptor that falls short, whether the first byte not taken is in its name field.
    auto expected = [&](std::size_t room, int& code, bool& in_name) {
        std::string out = crlf({Banner, ""});
        code = 101;
        if (room >= total) {
            code = 0;
            return out + all_progress + EndOfJob;
        }
        for (std::size_t k = 0; k < sources.size(); ++k) {
            if (room < starts[k] + DescriptorBytes) {
                std::size_t at = room - starts[k];
                in_name = at >= 10 && at < 22;
                return out + runtime_report(101, "Disk full", {"out.Q57", sources[k].name}, DescriptorFile);
            }
            out += e2e::progress_line(sources[k].name, sources[k].size);
            if (room < starts[k] + entry_bytes(sources[k].size)) return out + crlf({"*** Disk full"});
        }
        return out + crlf({"*** Disk full."});
    };

    std::mutex lock;
    std::vector<std::string> failures;
    std::size_t failed = 0;
    // Where a descriptor that fell short was reported: one statement for its words, one for
    // its name field, as when each field was a transfer of its own.
    std::set<std::string> word_places, name_places;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        TempDir dir;
        lay_out(dir, sources);
        const std::string dest = dir.file("out.Q57");
        std::string got;
        for (std::size_t i = next++; i < rooms.size(); i = next++) {
            const std::size_t room = rooms[i];
            std::error_code ignored;
            std::filesystem::remove(dest, ignored);
            e2e::Run r = base;
            r.fsize = room;
            const Result res = e2e::run(dir, r);
            int code = 0;
            bool in_name = false;
            const std::string want = expected(room, code, in_name);
            std::string wrong;
            if (!exited_normally(res) || res.exit_code != code)
                wrong = "exit " + std::to_string(res.exit_code) + " signal " + std::to_string(res.signal) +
                        ", expected exit " + std::to_string(code);
            else if (located(res.out) != want) wrong = "console:\n" + res.out + "expected:\n" + want;
            else if (!read_into(dest, got)) wrong = "destination unreadable";
            else if (got = masked(std::move(got), starts);
                     got.size() != room || std::string_view(full).substr(0, room) != got)
                wrong = "destination of " + std::to_string(got.size()) + " bytes is not the first " +
                        std::to_string(room) + " bytes of the full one";
            std::lock_guard guard(lock);
            if (std::string place = place_of(res.out); !place.empty())
                (in_name ? name_places : word_places).insert(place);
            if (!wrong.empty() && ++failed <= 5) failures.push_back("room " + std::to_string(room) + ": " + wrong);
        }
        // Sources are opened for reading only: a change would still be there at the end.
        for (std::size_t k = 0; k < sources.size(); ++k)
            if (dir.read(sources[k].name) != originals[k]) {
                std::lock_guard guard(lock);
                ++failed;
                failures.push_back(sources[k].name + " was changed");
            }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();

    for (const std::string& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(failed, 0u) << "of " << rooms.size() << " destination sizes";
    EXPECT_EQ(word_places.size(), 1u);
    EXPECT_EQ(name_places.size(), 1u);
    EXPECT_NE(word_places, name_places);
}

// A device that refuses every byte: the first descriptor word is a short transfer.
TEST(FaultsDiskFull, DestinationOnAFullDeviceGivesTheRuntimeReport)
{
    DIROZEVI_NEEDS(posix_host);
    struct Row {
        const char* option;
        const char* name;  // as the report lists it
    };
    const Row rows[] = {
        {"=\\dev\\full.", "\\dev\\full."},  // the trailing dot keeps the default extension off
        {"=full.q57", "full.q57"},          // a link to the device in the working directory
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        TempDir dir;
        const std::string source = e2e::random_bytes(7, 7);
        dir.write("a.QDX", source);
        dir.symlink("/dev/full", "full.q57");

        const Result res = e2e::run(dir, job_of({row.option, "a"}));

        ASSERT_TRUE(exited_normally(res));
        EXPECT_TRUE(
            e2e::bytes_equal(crlf({Banner, ""}) + runtime_report(101, "Disk full", {row.name, "a.QDX"}, DescriptorFile),
                             located(res.out)));
        EXPECT_EQ(res.exit_code, 101);
        EXPECT_EQ(dir.read("a.QDX"), source);
    }
}

// A write of pages that moves part of its bytes and then fails with a host error reports
// the runtime error at the statement of the piece that held the first byte not written:
// a full page, the last page (its pad byte with it) or the four zero bytes. The disk limit
// makes the write stop short at a chosen byte, strace turns the refusal that follows into
// an I/O error. A failure inside a piece is reported where one at its start is, the same
// fault twice the same way, and the destination keeps exactly the bytes written.
TEST(FaultsDiskFull, FailingWriteOfAnEntryIsReportedAtTheStatementOfItsPiece)
{
    DIROZEVI_NEEDS(rlimit, strace);
    // One page of 512 bytes, a last page of 489 bytes and its pad byte, four zero bytes.
    const std::vector<Source> sources = {{"a.QDX", 1001}};
    struct Row {
        const char* what;
        std::size_t at;     // the first byte of the entry's pages not written
        const char* piece;  // whose statement reports it
    };
    const Row rows[] = {
        {"at the start of a full page", 0, "full page"},
        {"in a full page", 100, "full page"},
        {"at the start of the last page", 512, "last page"},
        {"in the last page", 700, "last page"},
        {"at the pad byte", 1001, "last page"},
        {"at the four zero bytes", 1002, "zero bytes"},
        {"in the four zero bytes", 1004, "zero bytes"},
    };
    TempDir dir;
    lay_out(dir, sources);
    const Result whole = e2e::run(dir, job_of({"=out", "a"}));
    ASSERT_EQ(whole.exit_code, 0) << whole.out;
    const std::string full = masked(dir.read("out.Q57"), {0});
    const std::string dest = dir.file("out.Q57");

    // The write of the entry's pages, on their own or behind the descriptor; one that stops
    // short is followed by one more.
    e2e::Tracing tracing = faults::destination_writes(dest);
    ::unlink(dest.c_str());
    ASSERT_EQ(e2e::run(dir, e2e::traced(job_of({"=out", "a"}), tracing)).exit_code, 0);
    int pages_write = 0;
    bool with_descriptor = false;
    for (const e2e::TracedCall& c : e2e::parse_trace(dir.read("trace")))
        if (c.count() == entry_bytes(1001) - DescriptorBytes || c.count() == entry_bytes(1001)) {
            pages_write = c.nth;
            with_descriptor = c.count() == entry_bytes(1001);
        }
    ASSERT_NE(pages_write, 0) << dir.read("trace");
    // The trace would run into the disk limit as well.
    tracing.output = "/dev/null";

    std::map<std::string, std::set<std::string>> places;  // piece -> the places it was reported at
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::size_t room = DescriptorBytes + row.at;
        e2e::Run limited = job_of({"=out", "a"});
        limited.fsize = room;
        // The write that the disk limit refuses fails with an I/O error instead.
        const int refused = row.at == 0 && !with_descriptor ? pages_write : pages_write + 1;
        tracing.injections = {"write:error=EIO:when=" + std::to_string(refused)};

        for (int run = 0; run < 2; ++run) {
            ::unlink(dest.c_str());
            const Result res = e2e::run(dir, e2e::traced(limited, tracing));
            ASSERT_TRUE(exited_normally(res));
            EXPECT_TRUE(e2e::bytes_equal(
                crlf({Banner, ""}) + e2e::progress_line("a.QDX", 1001) +
                    runtime_report(160, "Error code 160", {"out.Q57", "a.QDX"}, "converter/entry_conversion.cpp"),
                located(res.out)));
            EXPECT_EQ(res.exit_code, 160);
            EXPECT_TRUE(e2e::bytes_equal(full.substr(0, room), masked(dir.read("out.Q57"), {0})));
            places[row.piece].insert(place_of(res.out));
        }
    }
    ASSERT_EQ(places.size(), 3u);
    std::set<std::string> all;
    for (const auto& [piece, at] : places) {
        EXPECT_EQ(at.size(), 1u) << piece << " is reported at more than one place";
        all.insert(at.begin(), at.end());
    }
    EXPECT_EQ(all.size(), 3u) << "two pieces are reported at one place";
}

// The reports above are worked out from where one write stopped: an entry that fits in one
// transfer goes out in one write, descriptor, pages, pad and zero bytes together, and never
// shares it with another entry; a larger one writes its descriptor, then its transfers.
TEST(FaultsDiskFull, EachEntryThatFitsInOneTransferIsOneWrite)
{
    DIROZEVI_NEEDS(strace);
    const std::size_t big = TransferBytes + 5001;
    const std::vector<Source> sources = {{"odd.QDX", 1001}, {"page.QDX", 512}, {"big.QDX", big}};
    TempDir dir;
    lay_out(dir, sources);
    e2e::Tracing tracing = faults::destination_writes(dir.file("out.Q57"));
    const Result res = e2e::run(dir, e2e::traced(job_of({"=out", "odd", "page", "big"}), tracing));
    ASSERT_EQ(res.exit_code, 0) << res.out << res.err;
    std::vector<std::size_t> writes;
    for (const e2e::TracedCall& c : e2e::parse_trace(dir.read("trace"))) writes.push_back(c.count());
    const std::vector<std::size_t> expected = {entry_bytes(1001),
                                               entry_bytes(512),
                                               DescriptorBytes,
                                               TransferBytes,
                                               entry_bytes(big) - DescriptorBytes - TransferBytes,
                                               DescriptorBytes};
    EXPECT_EQ(writes, expected);
}

}  // namespace
