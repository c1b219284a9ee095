#pragma once

namespace tessaphone {

/// The toolkit's public marker type. It has no members; the toolkit's
/// interface is its components.
struct Tessaphone {};

}  // namespace tessaphone
