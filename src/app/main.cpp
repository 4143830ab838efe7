/*
 * Hands the arguments to run_application and returns its result as the exit code.
 */
#include "app/application.h"

int main(int argc, char* argv[]) {
    return korvane::run_application(argc, argv);
}
