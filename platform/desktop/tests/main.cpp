// The desktop tests, and a process that holds a virtual display for them: with
// --hold-display it starts one, prints its number and the server's process id, and waits to
// be killed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "platform/desktop/tests/virtual_display.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--hold-display") == 0) {
        QCoreApplication app(argc, argv);
        VirtualDisplay display;
        if (!display.start("320x200x24")) return 1;
        std::printf("%d %lld\n", display.number(), static_cast<long long>(display.processId()));
        std::fflush(stdout);
        for (;;) pause();
    }
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
