#pragma once

#include <exception>
#include <string>

namespace vesk {

/// Why loading the speech model failed, as one sentence a user can act on:
/// no network, the model server not found or refusing, the disk full, the
/// download refused as damaged, the model files unreadable. It looks through
/// the download errors to what they wrap (the transport error, the HTTP
/// status, the file system's error number); what it does not know it names
/// in the failing component's own words.
std::string modelLoadFailureReason(const std::exception_ptr& error);

/// The reason of a load that failed for want of disk space.
inline constexpr const char* diskFullReason = "The disk is full.";

}  // namespace vesk
