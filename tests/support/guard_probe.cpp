// A process for the single-instance tests.
//   guard_probe hold KEY    holds the segment, prints HELD, waits for stdin to close
//   guard_probe start KEY   claims like the program does; prints ASKED at each
//                           question and reads the answer (retry/cancel) from stdin;
//                           prints CLAIMED once it holds the segment
#include <QCoreApplication>
#include <QSharedMemory>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/instance_guard.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    QSharedMemory segment(QString::fromLocal8Bit(argv[2]));
    if (mode == "hold") {
        if (!segment.create(1))
            return 3;
        std::printf("HELD\n");
        std::fflush(stdout);
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    const bool claimed = korvane::claim_single_instance(segment, [] {
        std::printf("ASKED\n");
        std::fflush(stdout);
        std::string answer;
        std::getline(std::cin, answer);
        return answer == "retry";
    });
    if (!claimed)
        return 0;
    std::printf("CLAIMED\n");
    std::fflush(stdout);
    return 7;  // tells "went on" from "gave up" (0)
}
