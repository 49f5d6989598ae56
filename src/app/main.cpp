// Entry point: everything happens in the start-up sequence.
#include "app/startup.h"

int main(int argc, char** argv) { return brenvik::app_main(argc, argv); }
