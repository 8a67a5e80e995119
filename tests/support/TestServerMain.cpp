// vantra-test-server: serves a directory over HTTPS on loopback for the demo,
// the end-to-end test and the benchmarks.
//   vantra-test-server --port N --cert F --key F --root DIR [--set-cookie C]
//                      [--cut PATH:PERCENT] [--rate BYTES_PER_SECOND] [--gate F]
// --cut ends the connection (orderly) after PERCENT of the body of the first
// answer for PATH; --rate sends every body no faster than that. Files go with
// an ETag and a date, and ranges are answered. With --gate, the body of every
// .zip file stops halfway until the file F exists. Prints "listening on N" when
// ready, logs each request line (and its Range line) and each answer to
// stderr, and exits on SIGTERM or SIGINT.

#include "TlsTestServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>

int main(int argc, char** argv) {
    testsupport::ServerOptions options;
    testsupport::DirectoryOptions directory;
    std::string root, cut;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value after %s\n", arg.c_str());
            return 2;
        }
        std::string value = argv[++i];
        if (arg == "--port")
            options.port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        else if (arg == "--cert")
            options.certFile = value;
        else if (arg == "--key")
            options.keyFile = value;
        else if (arg == "--root")
            root = value;
        else if (arg == "--set-cookie")
            directory.setCookie = value;
        else if (arg == "--cut")
            cut = value;
        else if (arg == "--rate")
            directory.bytesPerSecond = std::strtoull(value.c_str(), nullptr, 10);
        else if (arg == "--gate")
            directory.gate = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (root.empty()) {
        std::fprintf(stderr, "usage: %s --port N --cert F --key F --root DIR\n", argv[0]);
        return 2;
    }

    // Blocked before any thread starts, so only sigwait() below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        testsupport::TlsTestServer server(options);
        std::mutex logMutex;
        auto log = [&](const std::string& line) {
            std::lock_guard lock(logMutex);
            std::fprintf(stderr, "%s\n", line.c_str());
        };
        server.onRequestLine(log);
        server.onAnswer(log);
        server.serveDirectory(root, directory);
        if (!cut.empty()) {
            const auto colon = cut.rfind(':');
            const std::string path = cut.substr(0, colon);
            const auto size = std::filesystem::file_size(root + path);
            server.cutNext(path, size * std::strtoull(cut.c_str() + colon + 1, nullptr, 10) / 100);
        }
        std::printf("listening on %u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantra-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
