/*
 * Hands the command line to trelvik::run and exits with its status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return trelvik::run(argc, argv); }
