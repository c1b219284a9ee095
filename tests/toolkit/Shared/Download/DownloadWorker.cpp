// A second process for the cross-process download tests: downloads the test repository (the
// sortformer entry, variant "Model.mlmodelc") from a hub into a models folder, as a separate user of
// the same folder would.
//
//   download_worker <hub base URL> <models folder>
//
// Every log message goes to standard output as "log: <message>" as soon as it is written, so the test
// can see how far the process got. Ends with "ok" and exit status 0, or "error: <what>" and status 1.
#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>

#include "platform/log/LogSink.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"

namespace {

class PrintingLogSink final : public platform::log::LogSink {
public:
    bool isEnabled(platform::log::LogType) const override { return true; }
    void write(std::string_view, std::string_view, platform::log::LogType,
               std::string_view message) override {
        std::lock_guard guard(mutex_);
        std::printf("log: %.*s\n", static_cast<int>(message.size()), message.data());
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_worker <hub base URL> <models folder>\n");
        return 2;
    }
    PrintingLogSink sink;
    platform::log::ScopedLogSink scoped(sink);
    try {
        tessaphone::ModelRegistry::setBaseURL(argv[1]);
        tessaphone::ModelHub::download(tessaphone::Repo::sortformer, argv[2], std::string("Model.mlmodelc"));
        std::printf("ok\n");
        return 0;
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}
