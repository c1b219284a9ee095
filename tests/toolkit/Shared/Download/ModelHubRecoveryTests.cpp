/*
 * Drives ModelHub::loadWithRecovery and ModelHub::loadModels against the fake hub of HubTest,
 * which serves a two-file Model.mlmodelc bundle for the sortformer repository. Each test supplies
 * either a load step that fails in a chosen way or an engine factory, then counts what the hub saw
 * and reads the log. Downloads are requests for the bundle's coremldata.bin, and purges are log
 * lines announcing a deleted corrupted cache. SetUp clears the global model engine factory and
 * TearDown restores the saved one, so a test that installs EmptyEngine does it after SetUp and
 * leaves the restore to TearDown.
 */
#include <gtest/gtest.h>

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/net/URLError.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLModelError;

constexpr Repo repo = Repo::sortformer;
constexpr const char* remote = "tessaphone/diar-streaming-sortformer-coreml";
const std::string variant = "Model.mlmodelc";

// An engine that loads without doing any work: it has a default signature and returns no outputs,
// which is enough for loadModels to count a model as loaded.
class EmptyEngine : public platform::ml::ModelEngine {
public:
    const platform::ml::ModelEngineSignature& signature() const override { return signature_; }
    std::vector<platform::ml::EngineOutput> predict(
        std::span<const platform::ml::EngineInput>,
        std::span<const platform::ml::EngineState>) const override {
        return {};
    }

private:
    platform::ml::ModelEngineSignature signature_;
};

class ModelHubRecoveryTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFile(remote, "Model.mlmodelc/coremldata.bin", "coreml");
        hub_.addFile(remote, "Model.mlmodelc/weights/weight.bin", "weights");
        // The previous factory is saved so TearDown can restore it. With no factory installed,
        // loadModels has no engine and fails with unsupportedOperation, as
        // WithoutAnEngineTheLoadFailsOnceAndKeepsTheDownload expects.
        previousFactory_ = platform::ml::setModelEngineFactory(nullptr);
    }
    void TearDown() override {
        platform::ml::setModelEngineFactory(previousFactory_);
        HubTest::TearDown();
    }

    /// Downloads so far: requests for the bundle's first file.
    std::size_t downloads() const {
        return hub_.requestCount(FakeModelHub::resolvePath(remote, "main", "Model.mlmodelc/coremldata.bin"));
    }
    // Counts purges across the whole log, so a test that runs several cases subtracts a baseline
    // taken before each one.
    std::size_t purges() const {
        std::size_t count = 0;
        for (const auto& message : messages())
            count += message.starts_with("Successfully deleted corrupted cache at ");
        return count;
    }

    platform::ml::ModelEngineFactory previousFactory_;
};

TEST_F(ModelHubRecoveryTest, LoadWithRecoveryByFailureKind) {
    struct Case {
        const char* name;
        std::function<void(int call)> load;
        int loads;
        std::size_t downloads;
        std::size_t purges;
        bool succeeds;
        bool diagnosis;
    };
    // Builds a loader that rethrows the same exception on every call, for rows whose load never
    // succeeds.
    const auto always = [](std::exception_ptr error) {
        return [error](int) { std::rethrow_exception(error); };
    };
    // In this table, only the plain runtime_error earns a purge and a second download. An
    // unsupported operation gets the diagnosis but no purge. Cancellation, a timeout and an HTTP
    // 404 stop after one load and keep the cache.
    const Case cases[] = {
        {"damaged twice", always(std::make_exception_ptr(std::runtime_error("bad weights"))), 2, 2, 1, false,
         true},
        {"damaged once",
         [](int call) {
             // Fails only the first load, so after the purge and re-download the second load
             // succeeds and returns 2.
             if (call == 1) throw std::runtime_error("bad weights");
         },
         2, 2, 1, true, false},
        {"unsupported operation",
         always(std::make_exception_ptr(
             MLModelError::unsupportedOperation("Operation 'fancy_op' is not supported"))),
         1, 1, 0, false, true},
        {"cancelled", always(std::make_exception_ptr(platform::CancellationError())), 1, 1, 0, false, false},
        {"transient network error",
         always(std::make_exception_ptr(platform::net::URLError(platform::net::URLError::Code::timedOut))), 1,
         1, 0, false, false},
        {"HTTP client error",
         always(std::make_exception_ptr(
             DownloadError::downloadFailed("vocab.json", std::make_exception_ptr(httpStatusError(404))))),
         1, 1, 0, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests are reset for each case, while purges and messages accumulate, so those two are
        // baselined here.
        hub_.clearRequests();
        const std::size_t purgesBefore = purges();
        const std::size_t diagnosesBefore = messages().size();
        // Each case gets a fresh folder, so every case starts with exactly one download instead of
        // finding the previous case's files.
        const fs::path directory = directory_ / std::to_string(index++);
        int calls = 0;
        const auto run = [&] {
            return ModelHub::loadWithRecovery(
                repo, directory, {"Model.mlmodelc"}, variant, {}, {},
                [&] {
                    // The load step returns the call count, so a success on the second call makes
                    // run() return 2.
                    c.load(++calls);
                    return calls;
                },
                context_);
        };
        if (c.succeeds) {
            EXPECT_EQ(run(), 2);
        } else {
            EXPECT_ANY_THROW(run());
        }
        EXPECT_EQ(calls, c.loads);
        EXPECT_EQ(downloads(), c.downloads);
        EXPECT_EQ(purges() - purgesBefore, c.purges);
        bool diagnosed = false;
        const auto all = messages();
        for (std::size_t i = diagnosesBefore; i < all.size(); ++i)
            diagnosed |= all[i].starts_with("Load still failing");
        EXPECT_EQ(diagnosed, c.diagnosis);
        // Whatever happened, the folder holds the model again unless nothing was purged.
        EXPECT_TRUE(fs::exists(directory / "sortformer/Model.mlmodelc/coremldata.bin"));
    }
    // These lines come from different rows, so they are checked once over the log of all cases.
    EXPECT_TRUE(logged("Load cancelled; preserving model cache. "));
    EXPECT_TRUE(logged("Load failed with transient network error; preserving model cache for resume. "));
    EXPECT_TRUE(logged("First load failed: bad weights"));
    EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(
        logged("Load still failing but all 2 required sortformer files match their published HuggingFace "
               "sizes"));
}

TEST_F(ModelHubRecoveryTest, OfflineNeverDownloadsNorPurges) {
    HFClient::setOfflineMode(true);
    try {
        ModelHub::loadWithRecovery(
            repo, directory_.path(), {"extra.json", "Model.mlmodelc"}, variant, {}, {}, [] {}, context_);
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::modelMissing);
        // The names come back as Model.mlmodelc then extra.json, not in the order they were
        // requested.
        EXPECT_EQ(error.missing(), (std::vector<std::string>{"Model.mlmodelc", "extra.json"}));
        EXPECT_EQ(error.repo(), "sortformer");
    }
    EXPECT_TRUE(logged("Offline mode: required models missing or incomplete at " +
                       (directory_ / "sortformer").string() + ": [\"Model.mlmodelc\", \"extra.json\"]"));

    // Writing coremldata.bin alone makes the bundle count as present, so this call reaches the
    // load step instead of failing as missing.
    write(directory_ / "sortformer/Model.mlmodelc/coremldata.bin", "coreml");
    int calls = 0;
    // The load step's own runtime_error comes out unchanged, and offline the folder is neither
    // deleted nor fetched again.
    EXPECT_THROW(ModelHub::loadWithRecovery(
                     repo, directory_.path(), {"Model.mlmodelc"}, variant, {}, {},
                     [&] {
                         ++calls;
                         throw std::runtime_error("bad");
                     },
                     context_),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(purges(), 0u);
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. bad"));
}

TEST_F(ModelHubRecoveryTest, WithoutAnEngineTheLoadFailsOnceAndKeepsTheDownload) {
    try {
        // No factory is installed, so the load fails with unsupportedOperation. That kind is not
        // treated as damage, so the bundle is downloaded once and kept, and only the diagnosis is
        // logged.
        ModelHub::loadModels(repo, {"Model.mlmodelc"}, directory_.path(),
                             platform::ml::MLComputeUnits::cpuOnly, variant, {}, {}, context_);
        FAIL();
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::unsupportedOperation);
        EXPECT_NE(std::string(error.what()).find("No model engine"), std::string::npos);
    }
    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(purges(), 0u);
    EXPECT_TRUE(fs::exists(directory_ / "sortformer/Model.mlmodelc/weights/weight.bin"));
    EXPECT_TRUE(logged("Load still failing but all 2 required sortformer files"));
}

TEST_F(ModelHubRecoveryTest, LoadModelsReportsTheUpperHalfWhileLoading) {
    platform::ml::setModelEngineFactory(
        [](const platform::ml::ModelEngineLoadRequest&) { return std::make_unique<EmptyEngine>(); });
    // All three bundles are already on disk, so no request is made and loading spans the upper
    // half of progress, 0.5 to 1.0.
    for (const char* name : {"A.mlmodelc", "B.mlmodelc", "C.mlmodelc"})
        write(directory_ / "sortformer" / name / "coremldata.bin", "c");
    std::vector<DownloadProgress> reports;
    const auto models = ModelHub::loadModels(
        repo, {"A.mlmodelc", "B.mlmodelc", "C.mlmodelc"}, directory_.path(),
        platform::ml::MLComputeUnits::cpuOnly, "A.mlmodelc", {},
        [&](const DownloadProgress& progress) { reports.push_back(progress); }, context_);

    EXPECT_EQ(models.size(), 3u);
    EXPECT_EQ(hub_.requestCount(), 0u);
    using P = DownloadPhase;
    // Three models split the upper half into sixths: A starts at 3/6 = 0.5, B at 4/6 and C at 5/6.
    // The run ends at 6/6 = 1.0 with an empty name.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[0], (DownloadProgress{0.5, P::downloading(0, 0)}));
    EXPECT_EQ(reports[1], (DownloadProgress{0.5, P::compiling("A.mlmodelc")}));
    EXPECT_DOUBLE_EQ(reports[2].fractionCompleted, 4.0 / 6.0);
    EXPECT_EQ(reports[2].phase, P::compiling("B.mlmodelc"));
    EXPECT_DOUBLE_EQ(reports[3].fractionCompleted, 5.0 / 6.0);
    EXPECT_EQ(reports[4], (DownloadProgress{1.0, P::compiling("")}));
    EXPECT_TRUE(logged("Compiled model C.mlmodelc in "));
}

TEST_F(ModelHubRecoveryTest, LoadModelsAfterADownloadThenARejectedDownload) {
    platform::ml::setModelEngineFactory(
        [](const platform::ml::ModelEngineLoadRequest&) { return std::make_unique<EmptyEngine>(); });
    std::vector<DownloadProgress> reports;
    ModelHub::loadModels(
        repo, {"Model.mlmodelc"}, directory_.path(), platform::ml::MLComputeUnits::cpuOnly, variant, {},
        [&](const DownloadProgress& progress) { reports.push_back(progress); }, context_);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().phase, DownloadPhase::listing());
    EXPECT_EQ(reports[reports.size() - 2],
              (DownloadProgress{0.5, DownloadPhase::compiling("Model.mlmodelc")}));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));

    // A repository whose file the server refuses: no purge of what is there, no second attempt.
    auto forbidden = testing::jsonBody("{}", 403);
    // The 403 fault answers the resolve path even though the file is also published, so the server
    // refuses the file.
    hub_.addFault(FakeModelHub::resolvePath(remote, "main", "extra.mlmodelc/coremldata.bin"), forbidden);
    hub_.addFile(remote, "extra.mlmodelc/coremldata.bin", "x");
    hub_.clearRequests();
    try {
        ModelHub::loadModels(repo, {"Model.mlmodelc", "extra.mlmodelc"}, directory_.path(),
                             platform::ml::MLComputeUnits::cpuOnly, variant, {}, {}, context_);
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
    }
    // There is a single request for the refused file: the client error is not retried, and no
    // purge removes the bundle fetched by the first call.
    EXPECT_EQ(hub_.requestCount(FakeModelHub::resolvePath(remote, "main", "extra.mlmodelc/coremldata.bin")),
              1u);
    EXPECT_EQ(purges(), 0u);
    EXPECT_TRUE(fs::exists(directory_ / "sortformer/Model.mlmodelc/weights/weight.bin"));
}

}  // namespace
}  // namespace tessaphone
