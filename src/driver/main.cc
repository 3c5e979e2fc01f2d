// Vantreck: audits a directory of BGL files.
#include "driver/program.h"

int main(int argc, char** argv) { vt::RunProgram(argc, argv); }
