// The exit sequence, run in a child process: the chain order, a runtime error raised
// inside a handler, and the platform's last-resort line.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "unit/in_child.h"

namespace {

using unit::in_child;

void first_linked() { write_text("first "); }
void second_linked()
{
    write_text("second ");
    NextExitHandler = first_linked;
}
void raising_handler()
{
    write_text("raising ");
    raise_runtime_error(300);  // only the low 8 bits reach the system: 44
}

TEST(ExitSequence, RunsTheChainNewestFirstAndEndsWithTheCode)
{
    unit::Ended e = in_child([] {
        NextExitHandler = second_linked;
        stop_program(7);
    });
    EXPECT_EQ(e.out, "second first ");
    EXPECT_EQ(e.status, 7);
}

TEST(ExitSequence, RuntimeErrorInAHandlerAbandonsItAndWritesTheLastResortLine)
{
    unit::Ended e = in_child([] {
        NextExitHandler = raising_handler;
        stop_program(0);
    });
    // The test file is none of the program's own, so its segment is 0; the offset is a line.
    ASSERT_EQ(e.out.rfind("raising Runtime error 044 at 0000:", 0), 0u) << e.out;
    EXPECT_EQ(e.out.size(), std::string("raising Runtime error 044 at 0000:0000.\r\n").size()) << e.out;
    EXPECT_EQ(e.out.substr(e.out.size() - 3), ".\r\n");
    EXPECT_EQ(e.status, 44);
}

}  // namespace
