/*
 * Runs the shared driver as the analyse tool under the name "dravon".
 */
#include "driver/tool_driver.h"

int main(int argc, char** argv) {
    return vantrel::runTool(argc, argv, vantrel::ToolKind::analyse, "dravon");
}
