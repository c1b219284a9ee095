#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"

namespace tessaphone {

bool isV3Family(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3:
        case AsrModelVersion::redux:
        case AsrModelVersion::ultra:
        case AsrModelVersion::kestrom2:
        case AsrModelVersion::fennic3:
        case AsrModelVersion::fennic3Clean:
            return true;
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m:
        case AsrModelVersion::tdtJa:
            return false;
    }
    return false;
}

}  // namespace tessaphone
