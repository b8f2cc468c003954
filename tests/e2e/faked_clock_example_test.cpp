// The worked example under a faked clock instead of SOURCE_DATE_EPOCH: the conversion
// stamp comes from the host's clock, in local time. The Windows programs run it under wine
// with the same expectations, so both hosts give the same console and destination bytes.
#include <string>

#include "e2e/console_texts.h"
#include "e2e/harness.h"

namespace {

TEST(FakedClock, WorkedExampleGivesExactConsoleAndBytes)
{
    DIROZEVI_NEEDS(faketime);
    e2e::TempDir dir;
    const std::string source = e2e::random_bytes(1235, 1);
    dir.write("prog1.QDX", source);
    dir.set_mtime("prog1.QDX", 1992, 10, 9, 16, 35, 0, "Europe/Berlin");
    e2e::Run r = e2e::job({"=out", "version-1.7", "prog1"});
    r.faketime = "1992-10-10 11:05:00";  // 09:05 UTC: libfaketime takes the time as local
    r.env = {{"TZ", "Europe/Berlin"}};

    e2e::Result res = e2e::run(dir, r);

    const std::string line = "   Converting:    prog1.QDX Length:     1235 Pages:    3 Lastpage:  211";
    EXPECT_TRUE(e2e::bytes_equal(e2e::crlf({e2e::Banner, "", line}) + e2e::EndOfJob, res.out));
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.exit_code, 0);
    // The stamps are local, hour and minute: 1992-10-10 11:05 and 1992-10-09 16:35.
    const unsigned char head[44] = {0x00, 0x2C, 0x00, 0x03, 0x02, 0x00, 0x00, 0xD4, 0x00, 0x06, 0x70,
                                    0x72, 0x6F, 0x67, 0x31, 0x51, 0x44, 0x58, 0x20, 0x20, 0x20, 0x20,
                                    0xB9, 0x4A, 0x02, 0xC5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0xB9, 0x49, 0x04, 0x23, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00};
    const std::string entry = std::string(reinterpret_cast<const char*>(head), 44) + source + '\0' +
                              std::string(4, '\0') + std::string(44, '\0');
    EXPECT_TRUE(e2e::bytes_equal(entry, dir.read("out.Q57")));
}

}  // namespace
