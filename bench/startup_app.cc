// The installer's own start-up, unchanged, timed to its first paint.
#include "application.h"
#include "bench/first_paint.h"

int main(int argc, char** argv) { return kravo::RunApplication(argc, argv); }
