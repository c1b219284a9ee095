/*
 * Builds the default configuration: the struct's defaults plus a fixed User-Agent field, which
 * `stream` adds to each request that has no User-Agent of its own.
 */
#include "platform/net/HTTPSessionConfiguration.hpp"

namespace platform::net {

HTTPSessionConfiguration HTTPSessionConfiguration::defaultConfiguration() {
    HTTPSessionConfiguration configuration;
    configuration.httpAdditionalHeaders.set("User-Agent", "Tessaphone");
    return configuration;
}

}  // namespace platform::net
