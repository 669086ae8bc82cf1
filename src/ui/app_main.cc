// Entry point of the installer window.
#include "application.h"

int main(int argc, char** argv) { return kravo::RunApplication(argc, argv); }
