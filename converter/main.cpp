// dirozevi: packs source files into one VQ8620 loadable destination file.
#include "job_driver.h"
#include "platform/process.h"
#include "support_unit/parameter_list.h"

int main(int argc, char** argv)
{
    platform_start(argc, argv);
    collect_parameters();
    run_job();
}
