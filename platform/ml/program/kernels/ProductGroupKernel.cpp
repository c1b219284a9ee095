/*
 * Runs several product kernels as one kernel whose inputs and outputs are the members' own, laid
 * end to end in member order. The constructor records each member's slice of inputs and outputs.
 * infer hands each member its slices in turn, and compute passes the members to
 * PreparedProduct::multiplyTogether, each computing on its own slices. makeProductGroup builds the
 * kernel.
 */
#include <algorithm>
#include <stdexcept>

#include "platform/ml/program/kernels/FusedKernels.hpp"

namespace platform::ml::program {

namespace {

/// Products that read the same input run as one step: each member keeps its kernel and computes on
/// its own inputs and outputs (consecutive runs of the step's), and the few-row products they make by
/// prepared weights share one parallel loop (PreparedProduct::multiplyTogether).
class ProductGroupKernel final : public Kernel {
public:
    ProductGroupKernel(std::vector<std::unique_ptr<Kernel>> members, std::vector<size_t> inputCounts)
        : members_(std::move(members)) {
        // Each member needs exactly one input count, and the group may hold no more than
        // kMostTogether members; otherwise construction throws.
        if (members_.size() != inputCounts.size() || members_.size() > PreparedProduct::kMostTogether)
            throw std::invalid_argument("a group of products needs the input count of each");
        size_t input = 0, output = 0;
        for (size_t k = 0; k < members_.size(); ++k) {
            // Slices follow one another: input counts 2 and 1 with output counts 1 and 2 give
            // ranges {0, 2, 0, 1} and {2, 1, 1, 2}.
            ranges_.push_back({input, inputCounts[k], output, members_[k]->outputCount()});
            input += inputCounts[k];
            output += members_[k]->outputCount();
        }
        outputCount_ = output;
    }

    size_t outputCount() const override { return outputCount_; }
    // Never offered for folding, whatever its members allow.
    bool foldable() const override { return false; }
    // True only when every member is deterministic, and true for an empty group.
    bool deterministic() const override {
        return std::all_of(members_.begin(), members_.end(),
                           [](const std::unique_ptr<Kernel>& member) { return member->deterministic(); });
    }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        for (size_t k = 0; k < members_.size(); ++k) {
            const Range& range = ranges_[k];
            members_[k]->infer(inputs.subspan(range.input, range.inputs),
                               outputs.subspan(range.output, range.outputs));
        }
    }

    void compute(const KernelCall& call) const override {
        // The lambda gets a member index k, so ranges_ must stay parallel to members_.
        PreparedProduct::multiplyTogether(members_.size(), [&](size_t k) {
            const Range& range = ranges_[k];
            members_[k]->compute(KernelCall{call.inputs.subspan(range.input, range.inputs),
                                            call.outputInfos.subspan(range.output, range.outputs),
                                            call.outputs.subspan(range.output, range.outputs)});
        });
    }

private:
    // Start and count of a member's inputs, then start and count of its outputs, within the
    // group's.
    struct Range {
        size_t input = 0, inputs = 0, output = 0, outputs = 0;
    };
    std::vector<std::unique_ptr<Kernel>> members_;
    std::vector<Range> ranges_;
    size_t outputCount_ = 0;
};

}  // namespace

std::unique_ptr<Kernel> makeProductGroup(std::vector<std::unique_ptr<Kernel>> members,
                                         std::vector<size_t> inputCounts) {
    return std::make_unique<ProductGroupKernel>(std::move(members), std::move(inputCounts));
}

}  // namespace platform::ml::program
