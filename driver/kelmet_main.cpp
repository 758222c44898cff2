/*
 * Runs the shared driver as the volume tool under the name "kelmet", restarting once first with
 * huge pages asked for.
 */
#include "driver/large_pages.h"
#include "driver/tool_driver.h"

int main(int argc, char** argv) {
    vantrel::restartWithLargePages(argv);
    return vantrel::runTool(argc, argv, vantrel::ToolKind::volume, "kelmet");
}
