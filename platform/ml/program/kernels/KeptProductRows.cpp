#include "platform/ml/program/kernels/KeptProductRows.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Calls in a row that reuse nothing before the copies are given up: a decoder's first steps after
/// a new context reuse nothing until its sequence has grown by kRowAlignment.
constexpr int64_t kIdleCalls = 24;
/// The most a product keeps, in floats (16 MiB): a decoder's layers keep a few MiB each, and a
/// product of more would not be one whose rows come back.
constexpr int64_t kMostKeptFloats = int64_t{4} << 20;
/// The most all products of the process keep together, in bytes; a product that would go beyond it
/// goes on watching.
constexpr int64_t kMostKeptBytesInAll = int64_t{256} << 20;
std::atomic<int64_t> keptBytesInAll{0};
/// Values of each operand row looked at for its fingerprint.
constexpr int64_t kFingerprintValues = 8;
/// Least floats one parallel chunk of the comparisons and copies takes.
constexpr int64_t kChunkFloats = int64_t{1} << 14;

uint64_t mix(uint64_t hash, uint32_t bits) {
    hash ^= bits;
    hash *= 0x100000001b3ULL;
    return hash ^ (hash >> 29);
}

/// A few values of a row, spread over it.
uint64_t fingerprint(uint64_t hash, const float* row, int64_t count) {
    const int64_t step = std::max<int64_t>(1, count / kFingerprintValues);
    for (int64_t i = 0; i < count; i += step) {
        uint32_t bits;
        std::memcpy(&bits, row + i, sizeof bits);
        hash = mix(hash, bits);
    }
    return hash;
}

bool sameRow(const float* a, const float* b, int64_t count) {
    return std::memcmp(a, b, static_cast<size_t>(count) * sizeof(float)) == 0;
}

/// Rows [first, end) of `count` floats from source (row stride sourceStride) to target (targetStride).
void copyRows(const float* source, int64_t sourceStride, float* target, int64_t targetStride, int64_t first,
              int64_t end, int64_t count) {
    if (end <= first || count == 0) return;
    const int64_t grain = std::max<int64_t>(1, kChunkFloats / count);
    parallelFor(end - first, grain, [&](int64_t begin, int64_t stop) {
        for (int64_t m = first + begin; m < first + stop; ++m)
            std::memcpy(target + m * targetStride, source + m * sourceStride,
                        static_cast<size_t>(count) * sizeof(float));
    });
}

/// The padded sequence in force on this thread (KeptProductRows::Padding), or null.
thread_local const KeptProductRows::Padding* currentPadding = nullptr;

}  // namespace

KeptProductRows::Padding::Padding(int64_t length, int64_t valid)
    : length_(length), valid_(valid), previous_(currentPadding) {
    currentPadding = this;
}

KeptProductRows::Padding::~Padding() {
    currentPadding = previous_;
}

int64_t KeptProductRows::Padding::computedRows(int64_t rows) {
    const Padding* padding = currentPadding;
    if (padding == nullptr || rows != padding->length_) return rows;
    const int64_t valid = std::max<int64_t>(padding->valid_, 0);
    return std::min(rows, (valid + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
}

void KeptProductRows::zeroRows(float* y, int64_t stride, int64_t first, int64_t end, int64_t count) {
    if (end <= first || count <= 0) return;
    if (stride == count) {
        // One run of floats, cut into chunks.
        float* start = y + first * stride;
        parallelFor((end - first) * count, kChunkFloats, [&](int64_t begin, int64_t stop) {
            std::memset(start + begin, 0, static_cast<size_t>(stop - begin) * sizeof(float));
        });
        return;
    }
    parallelFor(end - first, std::max<int64_t>(1, kChunkFloats / count), [&](int64_t begin, int64_t stop) {
        for (int64_t m = first + begin; m < first + stop; ++m)
            std::memset(y + m * stride, 0, static_cast<size_t>(count) * sizeof(float));
    });
}

size_t KeptProductRows::keptBytes() const {
    std::lock_guard lock(mutex_);
    return (x_.size() + residual_.size() + y_.size() + bias_.size()) * sizeof(float);
}

KeptProductRows::~KeptProductRows() {
    release();
}

void KeptProductRows::release() {
    keptBytesInAll.fetch_sub(reserved_);
    reserved_ = 0;
    keeping_ = false;
    idleCalls_ = 0;
    std::vector<float>().swap(x_);
    std::vector<float>().swap(residual_);
    std::vector<float>().swap(y_);
    std::vector<float>().swap(bias_);
    std::vector<uint8_t>().swap(valid_);
}

void KeptProductRows::watch(const float* x, int64_t xRowStride, int64_t yRowStride,
                            const ProductEpilogue& epilogue, const Form& form, int64_t& matching) {
    const bool comparable = form == form_ && static_cast<int64_t>(fingerprints_.size()) == form.rows;
    matching = 0;
    fingerprints_.resize(static_cast<size_t>(form.rows));
    for (int64_t m = 0; m < form.rows; ++m) {
        uint64_t hash = fingerprint(0xcbf29ce484222325ULL, x + m * xRowStride, form.depth);
        if (epilogue.residual != nullptr)
            hash = fingerprint(hash, epilogue.residual + m * yRowStride, form.outputs);
        auto& seen = fingerprints_[static_cast<size_t>(m)];
        if (comparable && seen == hash) ++matching;
        seen = hash;
    }
    form_ = form;
}

bool KeptProductRows::multiply(const float* x, int64_t rows, int64_t xRowStride, int64_t depth, float* y,
                               int64_t yRowStride, int64_t outputs, const ProductEpilogue& epilogue,
                               const std::function<void(int64_t, int64_t)>& compute, int64_t computedRows) {
    if (rows < kLeastRows || depth <= 0 || outputs <= 0 ||
        rows * (depth + 2 * outputs) + outputs > kMostKeptFloats)
        return false;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;  // another call of this product is running: compute all
    // The rows computed: those before `computed`; the others are zeros, and never count as kept.
    const int64_t computed = std::clamp<int64_t>(computedRows, 0, rows);
    if (computed == 0) {
        zeroRows(y, yRowStride, 0, rows, outputs);
        return true;
    }
    const Form form{
        rows, depth, outputs, epilogue.bias != nullptr, epilogue.residual != nullptr, epilogue.activation};
    const float* residual = epilogue.residual;

    // Rows [first, end) computed, their operands and results kept; the others taken from the kept
    // results. The residual may be y itself: its rows are copied before they are overwritten.
    // The rows computed count as not kept until their results are (a call that fails leaves them so).
    auto computeKeeping = [&](int64_t first, int64_t end, int64_t storeEnd) {
        std::fill(valid_.begin() + first, valid_.begin() + end, uint8_t{0});
        if (residual != nullptr)
            copyRows(residual, yRowStride, residual_.data(), outputs, first, storeEnd, outputs);
        copyRows(x, xRowStride, x_.data(), depth, first, storeEnd, depth);
        compute(first, end - first);
        copyRows(y, yRowStride, y_.data(), outputs, first, storeEnd, outputs);
        std::fill(valid_.begin() + first, valid_.begin() + storeEnd, uint8_t{1});
        copyRows(y_.data(), outputs, y, yRowStride, 0, first, outputs);
        copyRows(y_.data(), outputs, y, yRowStride, end, computed, outputs);
        zeroRows(y, yRowStride, computed, rows, outputs);
    };

    if (!keeping_ || !(form == form_)) {
        if (keeping_) release();
        int64_t matching = 0;
        watch(x, xRowStride, yRowStride, epilogue, form, matching);
        // Enough rows look as they were, and not all of them (a repeated prediction is computed whole,
        // as it always was): keep this call's operands and results from now on.
        if (matching == 0 || matching == rows) return false;
        const int64_t bytes = (rows * (depth + (residual != nullptr ? 2 : 1) * outputs) + outputs) *
                              static_cast<int64_t>(sizeof(float));
        if (keptBytesInAll.fetch_add(bytes) + bytes > kMostKeptBytesInAll) {
            keptBytesInAll.fetch_sub(bytes);
            return false;
        }
        reserved_ = bytes;
        keeping_ = true;
        idleCalls_ = 0;
        fingerprints_.clear();
        x_.resize(static_cast<size_t>(rows * depth));
        y_.resize(static_cast<size_t>(rows * outputs));
        if (residual != nullptr) residual_.resize(static_cast<size_t>(rows * outputs));
        valid_.assign(static_cast<size_t>(rows), uint8_t{0});
        if (epilogue.bias != nullptr) bias_.assign(epilogue.bias, epilogue.bias + outputs);
        computeKeeping(0, computed, computed);
        return true;
    }

    // Which rows changed: a row is the same when its x and residual rows are bit for bit the kept ones.
    // Changed rows usually differ in their first values, so the comparisons cost about the unchanged
    // rows' bytes.
    const bool biasSame = epilogue.bias == nullptr || sameRow(epilogue.bias, bias_.data(), outputs);
    std::atomic<int64_t> firstChanged{computed}, lastChanged{-1};
    if (biasSame) {
        const int64_t grain =
            std::max<int64_t>(1, kChunkFloats / (depth + (residual != nullptr ? outputs : 0)));
        parallelFor(computed, grain, [&](int64_t begin, int64_t end) {
            int64_t first = computed, last = -1;
            for (int64_t m = begin; m < end; ++m) {
                const bool same = valid_[static_cast<size_t>(m)] != 0 &&
                                  sameRow(x + m * xRowStride, x_.data() + m * depth, depth) &&
                                  (residual == nullptr || sameRow(residual + m * yRowStride,
                                                                  residual_.data() + m * outputs, outputs));
                if (!same) {
                    first = std::min(first, m);
                    last = m;
                }
            }
            int64_t known = firstChanged.load();
            while (first < known && !firstChanged.compare_exchange_weak(known, first)) {
            }
            known = lastChanged.load();
            while (last > known && !lastChanged.compare_exchange_weak(known, last)) {
            }
        });
    } else {
        firstChanged = 0;
        lastChanged = computed - 1;
        bias_.assign(epilogue.bias, epilogue.bias + outputs);
    }
    // The very same operands are computed whole too, as a repeated prediction is expected to cost.
    const bool unchanged = lastChanged.load() < 0;
    const int64_t first = unchanged ? 0 : firstChanged.load() / kRowAlignment * kRowAlignment;
    const int64_t end = unchanged ? computed : lastChanged.load() + 1;
    if (first == 0 && end == computed) {
        if (++idleCalls_ >= kIdleCalls) {
            // Nothing reused for a while: stop keeping, and watch from this call on.
            release();
            int64_t matching = 0;
            watch(x, xRowStride, yRowStride, epilogue, form, matching);
            return false;
        }
    } else {
        idleCalls_ = 0;
    }
    // Of the rows computed, those up to kRowAlignment past the first changed one are kept: the rows a
    // growing sequence comes back with next time. Further rows (a decoder's padding, which changes at
    // every step) are not copied, and count as changed at the next call.
    const int64_t storeEnd = unchanged ? end : std::min(end, firstChanged.load() + kRowAlignment);
    computeKeeping(first, end, storeEnd);
    return true;
}

}  // namespace platform::ml::program
