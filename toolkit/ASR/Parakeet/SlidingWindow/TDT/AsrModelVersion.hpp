#pragma once

namespace tessaphone {

/// A release of the Parakeet token-and-duration transducer models.
/// `v3` and the five fine-tuned models after it form the v3 family.
enum class AsrModelVersion { v2, v3, redux, ultra, kestrom2, fennic3, fennic3Clean, tdtCtc110m, tdtJa };

/// Whether the version is `v3` or one of its fine-tuned models (`redux`,
/// `ultra`, `kestrom2`, `fennic3`, `fennic3Clean`).
bool isV3Family(AsrModelVersion version);

}  // namespace tessaphone
