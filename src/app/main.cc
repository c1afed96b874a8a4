#include "run.h"

int main(int argc, char** argv) { return zvn::run(argc, argv); }
