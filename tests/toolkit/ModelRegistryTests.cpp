#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/log/LogSink.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/ModelRegistry.hpp"

namespace tessaphone {
namespace {

using platform::sys::ScopedEnvironmentValue;
using testing::RecordingLogSink;

/// Gives each test a known base address and empty override maps, and puts the previous ones back.
class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedBase_ = ModelRegistry::baseURL();
        savedRepos_ = ModelRegistry::repoOverrides();
        savedRevisions_ = ModelRegistry::revisionOverrides();
        ModelRegistry::setBaseURL("https://hub.example");
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
    void TearDown() override {
        ModelRegistry::setBaseURL(savedBase_);
        ModelRegistry::setRepoOverrides(savedRepos_);
        ModelRegistry::setRevisionOverrides(savedRevisions_);
    }

    std::vector<std::string> messages(platform::log::LogType type) const {
        std::vector<std::string> result;
        for (const auto& entry : sink_.entries()) {
            if (entry.category == "ModelRegistry" && entry.type == type) result.push_back(entry.message);
        }
        return result;
    }

    RecordingLogSink sink_;
    platform::log::ScopedLogSink scopedSink_{sink_};

private:
    std::string savedBase_;
    ModelRegistry::Overrides savedRepos_;
    ModelRegistry::Overrides savedRevisions_;
};

bool baseURLFollowsTheEnvironmentUntilAClientSetsIt() {
    bool ok = true;
    auto check = [&](const std::string& expected) { ok = ok && ModelRegistry::baseURL() == expected; };
    ScopedEnvironmentValue registry("REGISTRY_URL", std::nullopt);
    ScopedEnvironmentValue model("MODEL_REGISTRY_URL", std::nullopt);
    check("https://huggingface.co");
    {
        ScopedEnvironmentValue second("MODEL_REGISTRY_URL", "http://second.example");
        check("http://second.example");
        ScopedEnvironmentValue first("REGISTRY_URL", "http://first.example/");
        check("http://first.example/");
        ScopedEnvironmentValue empty("REGISTRY_URL", "");
        check("");
        ModelRegistry::setBaseURL("http://client.example");
        check("http://client.example");
    }
    check("http://client.example");
    return ok;
}

// The client value cannot be unset once set, so this runs in a fresh process where nobody has set it.
TEST(ModelRegistryBaseURLDeathTest, PrecedenceOfClientValueEnvironmentAndDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(baseURLFollowsTheEnvironmentUntilAClientSetsIt() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelRegistryTest, RepositoryOverridesMatchWholeKeysAndFamiliesLongestFirst) {
    ModelRegistry::setRepoOverrides(
        {{"owner/model", "mirror/model"}, {"owner/model/encoder", "fork/encoder"}});
    struct Case {
        const char* path;
        const char* expected;
    };
    for (const Case& c :
         {Case{"owner/model", "mirror/model"}, Case{"owner/model/other", "mirror/model/other"},
          Case{"owner/model/encoder", "fork/encoder"}, Case{"owner/model/encoder/part", "fork/encoder/part"},
          Case{"owner/models", "owner/models"}, Case{"owner/mode", "owner/mode"},
          Case{"other/model", "other/model"}}) {
        EXPECT_EQ(ModelRegistry::mapRepoPath(c.path), c.expected) << c.path;
    }
    ModelRegistry::modifyRepoOverrides([](auto& overrides) { overrides.erase("owner/model/encoder"); });
    EXPECT_EQ(ModelRegistry::mapRepoPath("owner/model/encoder/part"), "mirror/model/encoder/part");
}

TEST_F(ModelRegistryTest, RevisionOverridesPinARepositoryAndItsFamily) {
    EXPECT_EQ(ModelRegistry::mapRevision("owner/model", "main"), "main");
    ModelRegistry::setRevisionOverrides({{"owner/model", "v2"}, {"owner/model/encoder", "abc123"}});
    EXPECT_EQ(ModelRegistry::mapRevision("owner/model", "main"), "v2");
    EXPECT_EQ(ModelRegistry::mapRevision("owner/model/decoder", "main"), "v2");
    EXPECT_EQ(ModelRegistry::mapRevision("owner/model/encoder/x", "main"), "abc123");
    EXPECT_EQ(ModelRegistry::mapRevision("owner/models", "main"), "main");
}

TEST_F(ModelRegistryTest, AddressBuildersJoinTheirPartsExactly) {
    EXPECT_EQ(ModelRegistry::resolveModel("owner/model", "dir/file.bin", "main").absoluteString(),
              "https://hub.example/owner/model/resolve/main/dir/file.bin");
    EXPECT_EQ(ModelRegistry::apiModels("owner/model", "tree/main").absoluteString(),
              "https://hub.example/api/models/owner/model/tree/main");
    EXPECT_EQ(ModelRegistry::apiModels("owner/model", "tree/main/voices?recursive=true&limit=1000")
                  .absoluteString(),
              "https://hub.example/api/models/owner/model/tree/main/voices?recursive=true&limit=1000");
    EXPECT_EQ(ModelRegistry::apiDatasets("owner/data", "tree/main").absoluteString(),
              "https://hub.example/api/datasets/owner/data/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("owner/data", "a/b.json", "v1").absoluteString(),
              "https://hub.example/datasets/owner/data/resolve/v1/a/b.json");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("owner/data", "v1"),
              "https://hub.example/datasets/owner/data/resolve/v1");

    // Only the model builders apply repository overrides.
    ModelRegistry::setRepoOverrides({{"owner/model", "mirror/model"}, {"owner/data", "mirror/data"}});
    EXPECT_EQ(ModelRegistry::resolveModel("owner/model/sub", "f", "r").absoluteString(),
              "https://hub.example/mirror/model/sub/resolve/r/f");
    EXPECT_EQ(ModelRegistry::apiModels("owner/model", "tree/main").absoluteString(),
              "https://hub.example/api/models/mirror/model/tree/main");
    EXPECT_EQ(ModelRegistry::apiDatasets("owner/data", "x").absoluteString(),
              "https://hub.example/api/datasets/owner/data/x");

    // No slash handling: a base ending in "/" gives "//".
    ModelRegistry::setBaseURL("http://127.0.0.1:8080/");
    EXPECT_EQ(ModelRegistry::apiModels("o/m", "tree/main").absoluteString(),
              "http://127.0.0.1:8080//api/models/o/m/tree/main");
}

TEST_F(ModelRegistryTest, AddressThatDoesNotParseIsAnInvalidURLError) {
    ModelRegistry::setBaseURL("https://hub example");
    try {
        ModelRegistry::resolveModel("owner/model", "file.bin", "main");
        FAIL() << "no error";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.kind(), ModelRegistry::Error::Kind::invalidURL);
        EXPECT_EQ(error.address(), "https://hub example/owner/model/resolve/main/file.bin");
        EXPECT_STREQ(error.what(),
                     "Invalid URL construction: https://hub example/owner/model/resolve/main/file.bin");
    }
    EXPECT_THROW(ModelRegistry::apiModels("owner/model", "tree/main"), ModelRegistry::Error);
    EXPECT_THROW(ModelRegistry::apiDatasets("owner/data", "tree/main"), ModelRegistry::Error);
    EXPECT_THROW(ModelRegistry::resolveDataset("owner/data", "f", "main"), ModelRegistry::Error);
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("owner/data", "main"),
              "https://hub example/datasets/owner/data/resolve/main");
    ModelRegistry::setBaseURL("https://hub.example");
    EXPECT_THROW(ModelRegistry::resolveModel("owner/model", "has space.bin", "main"), ModelRegistry::Error);
}

TEST_F(ModelRegistryTest, ProxyValueNeedsHostAndPort) {
    using platform::log::LogType;
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.example:3128", "HTTPS"),
              (platform::net::ProxyServer{"proxy.example", 3128}));
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.example", "HTTP"), std::nullopt);
    EXPECT_EQ(ModelRegistry::parseProxyURL("proxy.example:3128", "HTTP"), std::nullopt);
    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.example:3128", "SOCKS"), std::nullopt);
    EXPECT_THAT(messages(LogType::info),
                ::testing::ElementsAre("Configured HTTPS proxy: proxy.example:3128"));
    EXPECT_THAT(messages(LogType::error),
                ::testing::ElementsAre("Invalid HTTP proxy URL: http://proxy.example",
                                       "Invalid HTTP proxy URL: proxy.example:3128"));
}

TEST_F(ModelRegistryTest, ProxyCredentialsNeverReachTheLog) {
    ScopedEnvironmentValue https("https_proxy", "http://alice:s3cret@proxy.example:3128/");
    ScopedEnvironmentValue http("http_proxy", "http://bob:hunter2@proxy.example/");
    const auto settings = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->https, (platform::net::ProxyServer{"proxy.example", 3128}));
    EXPECT_EQ(settings->http, std::nullopt);
    for (const auto& entry : sink_.entries()) {
        EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("hunter2"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("alice"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("bob"), std::string::npos) << entry.message;
    }
}

TEST_F(ModelRegistryTest, ProxySettingsFromTheLowerCaseVariablesOnly) {
    {
        ScopedEnvironmentValue https("https_proxy", std::nullopt);
        ScopedEnvironmentValue http("http_proxy", std::nullopt);
        ScopedEnvironmentValue upper("HTTPS_PROXY", "http://proxy.example:3128");
        EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    }
    {
        ScopedEnvironmentValue https("https_proxy", "not a url");
        ScopedEnvironmentValue http("http_proxy", "http://proxy.example");
        EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    }
    {
        ScopedEnvironmentValue https("https_proxy", "http://secure.example:3129");
        ScopedEnvironmentValue http("http_proxy", "http://plain.example:3128");
        const auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->https, (platform::net::ProxyServer{"secure.example", 3129}));
        EXPECT_EQ(settings->http, (platform::net::ProxyServer{"plain.example", 3128}));
    }
}

TEST(ModelRegistryMaskTest, MasksUserInformationEvenInTextThatDoesNotParse) {
    struct Case {
        const char* value;
        const char* expected;
    };
    for (const Case& c :
         {Case{"http://proxy:3128", "http://proxy:3128"},
          Case{"http://user:pw@proxy:3128", "http://***:***@proxy:3128"},
          Case{"http://user@proxy", "http://***@proxy"}, Case{"user:p/w@proxy:3128", "***:***@proxy:3128"},
          Case{"http://us er:p w@proxy", "http://***:***@proxy"}}) {
        EXPECT_EQ(ModelRegistry::maskedProxyValue(c.value), c.expected) << c.value;
    }
}

TEST_F(ModelRegistryTest, OverridesAndBaseAreSafeToUseFromManyThreads) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string mapped = ModelRegistry::mapRepoPath("owner/model/sub");
                EXPECT_TRUE(mapped == "owner/model/sub" || mapped.ends_with("/model/sub")) << mapped;
                (void)ModelRegistry::baseURL();
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        ModelRegistry::setRepoOverrides({{"owner/model", "mirror" + std::to_string(i) + "/model"}});
        ModelRegistry::modifyRepoOverrides(
            [i](auto& overrides) { overrides["k" + std::to_string(i)] = "v"; });
        ModelRegistry::setBaseURL("https://hub" + std::to_string(i % 3) + ".example");
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
}

}  // namespace
}  // namespace tessaphone
