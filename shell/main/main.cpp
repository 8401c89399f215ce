// The agent's executable.

#include "shell/StartUp.h"

int main(int argc, char** argv) { return kestrane::ProgramMain(argc, argv); }
