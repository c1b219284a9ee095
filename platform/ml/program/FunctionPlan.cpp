#include "platform/ml/program/FunctionPlan.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "platform/ml/program/FunctionPlan+Internal.hpp"
#include "platform/ml/program/LargeStorage.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KeptProductRows.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/passes/PlanGraph.hpp"

namespace platform::ml::program {

/// Buffers reused by the steps of one run.
struct FunctionPlan::Scratch {
    std::vector<const Tensor*> pointers;
    std::vector<ValueInfo> inputInfos;
    std::vector<ValueInfo> outputInfos;
    std::vector<Tensor> outputs;
    std::shared_ptr<std::byte> arena;
    std::shared_ptr<std::byte> shapeArena;        // for the values sized at run time, when laid out
    const ShapePlan* shapePlan = nullptr;         // their layout for this run's input shapes
    std::vector<const void*> given;               // per output of a step: the storage given to it
    std::vector<uint64_t>* shapeSizes = nullptr;  // where their sizes are noted, on a shape's first run
    std::vector<Tensor>* spareResults[2] = {nullptr, nullptr};  // earlier runs' results, by position
    KeptRun* kept = nullptr;  // values kept between runs, when the run has them
    std::vector<const Tensor*> places;  // per result: the caller's place this run writes it into, or null
    const PaddedSequence* padding = nullptr;  // the run's padded sequence, when it has one
};

/// The layout of the values sized at run time for one set of input shapes, and its idle arenas.
struct FunctionPlan::ShapePlan {
    std::vector<int64_t> key;      // rank and sizes of each input, then of each state
    std::vector<int64_t> offsets;  // per buffer
    std::vector<uint64_t> bytes;   // per buffer: the room it has
    size_t arenaBytes = 0;
    std::vector<std::shared_ptr<std::byte>> arenas;
};

FunctionPlan::~FunctionPlan() = default;

size_t FunctionPlan::stepCount() const {
    return steps_.size();
}

const Tensor* FunctionPlan::resolve(int32_t slot, const Frame& frame) const {
    const Slot& info = *slots_[static_cast<size_t>(slot)];
    if (info.kind == Slot::Kind::constant) return &info.info.value;
    return &frame[static_cast<size_t>(slot)].tensor;
}

FunctionPlan::FrameValue FunctionPlan::fetch(int32_t slot, const Frame& frame) const {
    const Slot& info = *slots_[static_cast<size_t>(slot)];
    if (info.kind == Slot::Kind::constant) return FrameValue{info.info.value, nullptr};
    return frame[static_cast<size_t>(slot)];
}

namespace {

void checkAgainst(const Tensor& tensor, const NamedType& declared, std::string_view what) {
    const Type& type = declared.type;
    bool fits =
        tensor.valid() && tensor.dataType() == type.dataType && tensor.shape().size() == type.shape.size();
    for (size_t i = 0; fits && i < type.shape.size(); ++i)
        fits = type.shape[i] < 0 || type.shape[i] == tensor.shape()[i];
    if (!fits) {
        const std::string actual =
            tensor.valid() ? toString(Type::tensor(tensor.dataType(), tensor.shape())) : "nothing";
        throw ProgramError::invalidInput(std::string(what) + " " + declared.name + " is " + actual +
                                         ", expected " + toString(type));
    }
}

/// Checks a value produced at run time against a declared tensor or list type (element
/// type, rank, fixed sizes); throws executionFailed naming `what` (and `index` when not negative).
void checkValue(const Tensor& tensor, const ListValue* list, const Type& declared, std::string_view what,
                int64_t index = -1) {
    std::string mismatch;
    if (declared.kind == Type::Kind::list) {
        const Type& element = declared.members.at(0);
        if (list == nullptr) {
            mismatch = "is a tensor, declared " + toString(declared);
        } else if (list->dataType() != element.dataType) {
            mismatch = "is a list of " + std::string(rawValue(list->dataType())) + ", declared " +
                       toString(declared);
        }
    } else if (list != nullptr) {
        mismatch = "is a list, declared " + toString(declared);
    } else if (!tensor.valid()) {
        mismatch = "has no value";
    } else if (!declared.isTensor() || tensor.dataType() != declared.dataType ||
               tensor.shape().size() != declared.shape.size() ||
               !std::equal(declared.shape.begin(), declared.shape.end(), tensor.shape().begin(),
                           [](int64_t want, int64_t size) { return want < 0 || want == size; })) {
        ValueInfo actual = ValueInfo::of(tensor);
        mismatch = reconcile(actual, declared);
    }
    if (!mismatch.empty())
        throw ProgramError::executionFailed(
            "", std::string(what) + (index >= 0 ? " " + std::to_string(index) : "") + " " + mismatch);
}

bool isTrue(const Tensor& tensor, const std::string& what) {
    if (!tensor.valid() || tensor.dataType() != DataType::boolean || tensor.elementCount() != 1)
        throw ProgramError::executionFailed("", what + " must be one bool");
    return tensor.data<uint8_t>()[0] != 0;
}

}  // namespace

std::vector<Tensor> FunctionPlan::run(std::span<const Tensor> inputs, std::span<Tensor> states) const {
    return run(inputs, states, {});
}

std::vector<Tensor> FunctionPlan::run(std::span<const Tensor> inputs, std::span<Tensor> states,
                                      std::span<const Tensor> resultPlaces) const {
    return run(inputs, states, resultPlaces, std::nullopt);
}

std::vector<Tensor> FunctionPlan::run(std::span<const Tensor> inputs, std::span<Tensor> states,
                                      std::span<const Tensor> resultPlaces,
                                      const std::optional<PaddedSequence>& padding) const {
    if (inputs.size() != inputs_.size())
        throw ProgramError::invalidInput("function " + name_ + " takes " + std::to_string(inputs_.size()) +
                                         " inputs, " + std::to_string(inputs.size()) + " given");
    if (states.size() != states_.size())
        throw ProgramError::invalidInput("function " + name_ + " takes " + std::to_string(states_.size()) +
                                         " states, " + std::to_string(states.size()) + " given");
    for (size_t i = 0; i < inputs.size(); ++i)
        checkAgainst(inputs[i], inputs_[i], "input");
    for (size_t i = 0; i < states.size(); ++i)
        checkAgainst(states[i], states_[i], "state");

    // Arenas go back to their pool when the run ends (after the frame and scratch, declared later,
    // are gone), unless a tensor still refers to them.
    struct ArenaLease {
        const FunctionPlan& plan;
        std::vector<std::shared_ptr<std::byte>>* pool = nullptr;
        std::shared_ptr<ShapePlan> owner;  // keeps the pool of a shape's arenas alive
        std::shared_ptr<std::byte> arena;
        ~ArenaLease() {
            if (!arena || arena.use_count() != 1 || pool == nullptr) return;
            std::lock_guard lock(plan.arenaMutex_);
            pool->push_back(std::move(arena));
        }
    };
    ArenaLease lease{*this, &arenas_, nullptr, nullptr};
    if (arenaBytes_ > 0) lease.arena = takeArena(arenas_, arenaBytes_);

    // The layout of the values sized at run time, kept for these input shapes.
    ArenaLease shapeLease{*this, nullptr, nullptr, nullptr};
    std::vector<uint64_t> shapeSizes;
    std::vector<int64_t> shapeKey;
    if (!shapeBuffers_.empty()) {
        for (const Tensor& input : inputs) {
            shapeKey.push_back(input.rank());
            shapeKey.insert(shapeKey.end(), input.shape().begin(), input.shape().end());
        }
        for (const Tensor& state : states) {
            shapeKey.push_back(state.rank());
            shapeKey.insert(shapeKey.end(), state.shape().begin(), state.shape().end());
        }
        std::shared_ptr<ShapePlan> known = findShapePlan(shapeKey);
        if (known && known->arenaBytes > 0) {
            shapeLease.pool = &known->arenas;
            shapeLease.arena = takeArena(known->arenas, known->arenaBytes);
            shapeLease.owner = std::move(known);
        } else if (!known) {
            shapeSizes.assign(shapeBuffers_.size(), 0);
        }
    }

    // Results of the two runs before, to be filled again where nobody holds them; this run's results
    // and the older set's unused storage take their place when the run ends.
    struct ResultLease {
        const FunctionPlan& plan;
        std::vector<Tensor> spare[2];
        ~ResultLease() {
            std::lock_guard lock(plan.arenaMutex_);
            const bool older =
                std::any_of(spare[1].begin(), spare[1].end(), [](const Tensor& t) { return t.valid(); });
            if (older) plan.spareResults_.push_back(std::move(spare[1]));
            plan.spareResults_.push_back(std::move(spare[0]));
            // Sets left by runs that overlapped this one; the oldest go first.
            constexpr size_t kKept = 8;
            if (plan.spareResults_.size() > kKept)
                plan.spareResults_.erase(plan.spareResults_.begin(),
                                         plan.spareResults_.end() - static_cast<std::ptrdiff_t>(kKept));
        }
    } results{*this, {}};
    {
        std::lock_guard lock(arenaMutex_);
        for (auto& spare : results.spare) {
            if (spareResults_.empty()) break;
            spare = std::move(spareResults_.back());
            spareResults_.pop_back();
        }
    }

    // Values of steps that follow from inputs unchanged since the run before, taken from that run.
    // (Values that follow from a padded sequence depend on its valid rows: none of them is kept.)
    const PaddedSequence* padded =
        padding && padding->input < 63 && padding->valid < padding->length ? &*padding : nullptr;
    std::optional<KeptRun> kept;
    if (keptInputs_ != 0) kept.emplace(*this, inputs, padded != nullptr ? uint64_t{1} << padded->input : 0);

    // The frame comes from the plan's idle ones (a run's frame is as long as the plan has slots, and
    // allocating, zeroing and freeing it at every run of a decoder step costs more than its steps'
    // dispatch); it goes back empty, before the arenas its values may refer to are given back.
    struct FrameLease {
        const FunctionPlan& plan;
        std::unique_ptr<Frame> frame;
        ~FrameLease() {
            if (!frame) return;
            for (FrameValue& value : *frame)
                if (value.list || value.tensor.valid()) value = FrameValue{};
            std::lock_guard lock(plan.arenaMutex_);
            plan.frames_.push_back(std::move(frame));
        }
    } frameLease{*this, nullptr};
    {
        std::lock_guard lock(arenaMutex_);
        if (!frames_.empty()) {
            frameLease.frame = std::move(frames_.back());
            frames_.pop_back();
        }
    }
    if (!frameLease.frame) frameLease.frame = std::make_unique<Frame>(slots_.size());
    Frame& frame = *frameLease.frame;
    for (size_t i = 0; i < inputs.size(); ++i)
        frame[static_cast<size_t>(inputSlots_[i])].tensor = inputs[i];
    if (kept && kept->active()) kept->fill(frame);

    Scratch scratch;
    scratch.arena = lease.arena;
    scratch.shapeArena = shapeLease.arena;
    scratch.shapePlan = shapeLease.owner.get();
    scratch.shapeSizes = shapeSizes.empty() ? nullptr : &shapeSizes;
    scratch.spareResults[0] = &results.spare[0];
    scratch.spareResults[1] = &results.spare[1];
    scratch.pointers.reserve(maxStepInputs_);
    scratch.outputs.reserve(maxStepOutputs_);
    if (kept && kept->active()) scratch.kept = &*kept;
    if (!resultPlaces.empty()) scratch.places = usablePlaces(inputs, states, resultPlaces);
    scratch.padding = padded;
    runSteps(steps_, frame, states, scratch);
    // (A run that skipped steps lays out no room for their values: a later run that computes them
    // allocates those on their own.)
    if (!shapeSizes.empty()) rememberShapePlan(std::move(shapeKey), shapeSizes);
    const bool skipped = kept && kept->active() && kept->skipsAny();

    std::vector<Tensor> outputs;
    outputs.reserve(outputSlots_.size());
    for (int32_t slot : outputSlots_) {
        // A value kept for later runs is handed out as a copy: the caller may write into its results.
        if (skipped && kept->heldIn(slot))
            outputs.push_back(copyOf(*resolve(slot, frame)));
        else
            outputs.push_back(*resolve(slot, frame));
    }
    if (kept && kept->active()) kept->finish();
    // The set before becomes the older one, holding what this run did not fill again (the older set's
    // remaining storage is given up); this run's results are the newest set.
    results.spare[1] = std::move(results.spare[0]);
    results.spare[0] = outputs;
    return outputs;
}

std::shared_ptr<std::byte> FunctionPlan::takeArena(std::vector<std::shared_ptr<std::byte>>& pool,
                                                   size_t bytes) const {
    {
        std::lock_guard lock(arenaMutex_);
        if (!pool.empty()) {
            std::shared_ptr<std::byte> arena = std::move(pool.back());
            pool.pop_back();
            return arena;
        }
    }
    try {
        ++arenaAllocations_;
        return allocateLargeStorage(bytes);
    } catch (const std::bad_alloc&) {
        throw ProgramError::executionFailed(name_, "out of memory");
    }
}

std::shared_ptr<FunctionPlan::ShapePlan> FunctionPlan::findShapePlan(const std::vector<int64_t>& key) const {
    std::lock_guard lock(arenaMutex_);
    for (auto at = shapePlans_.begin(); at != shapePlans_.end(); ++at) {
        if ((*at)->key != key) continue;
        // The most recently used shapes are kept longest.
        std::shared_ptr<ShapePlan> found = *at;
        shapePlans_.erase(at);
        shapePlans_.push_back(found);
        return found;
    }
    return nullptr;
}

void FunctionPlan::rememberShapePlan(std::vector<int64_t> key, const std::vector<uint64_t>& sizes) const {
    auto plan = std::make_shared<ShapePlan>();
    plan->key = std::move(key);
    std::vector<ArenaBuffer> buffers;
    buffers.reserve(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        buffers.push_back(
            ArenaBuffer{static_cast<int64_t>(shapeBuffers_[i].step), shapeBuffers_[i].end, sizes[i]});
    plan->arenaBytes = static_cast<size_t>(layOutArena(buffers));
    for (const ArenaBuffer& buffer : buffers) {
        plan->offsets.push_back(static_cast<int64_t>(buffer.offset));
        plan->bytes.push_back(buffer.bytes);
    }
    std::lock_guard lock(arenaMutex_);
    for (const auto& known : shapePlans_)
        if (known->key == plan->key) return;  // a run that overlapped this one got there first
    shapePlans_.push_back(std::move(plan));
    constexpr size_t kKept = 4;
    if (shapePlans_.size() > kKept) shapePlans_.erase(shapePlans_.begin());
}

Tensor FunctionPlan::copyOf(const Tensor& tensor) const {
    ++tensorAllocations_;
    return tensor.copy();
}

FunctionPlan::StorageCounts FunctionPlan::storageCounts() const {
    return StorageCounts{arenaAllocations_.load(), tensorAllocations_.load()};
}

void FunctionPlan::runSteps(const std::vector<Step>& steps, Frame& frame, std::span<Tensor> states,
                            Scratch& scratch) const {
    KeptRun* kept = &steps == &steps_ ? scratch.kept : nullptr;  // kept values concern the top level
    for (const Step& step : steps) {
        if (kept != nullptr && kept->skips(step)) {
            for (int32_t slot : step.release)
                frame[static_cast<size_t>(slot)] = FrameValue{};
            continue;
        }
        try {
            switch (step.kind) {
                case Step::Kind::readState: {
                    const Tensor& state = states[static_cast<size_t>(step.state)];
                    // A shared read is a read-only handle on the buffer (nothing writes it meanwhile).
                    frame[static_cast<size_t>(step.outputs[0])].tensor =
                        step.sharesState ? state.reshaped(state.shape()) : copyOf(state);
                    break;
                }
                case Step::Kind::writeStateSlice:
                    writeStateSlice(step, frame, states[static_cast<size_t>(step.state)], scratch);
                    break;
                case Step::Kind::writeState: {
                    const Tensor* data = resolve(step.inputs[0], frame);
                    Tensor& target = states[static_cast<size_t>(step.state)];
                    if (data->shape() != target.shape() || data->dataType() != target.dataType())
                        throw ProgramError::executionFailed("", "data does not fit the state");
                    if (target.isOwned() && target.byteCount() == data->byteCount()) {
                        if (data->byteCount() > 0)
                            std::memcpy(target.mutableRawData(), data->rawData(), data->byteCount());
                    } else {
                        target = copyOf(*data);
                    }
                    break;
                }
                case Step::Kind::kernel:
                    runKernel(step, frame, scratch);
                    break;
                case Step::Kind::list:
                    runList(step, frame, scratch);
                    break;
                case Step::Kind::cond:
                    runCond(step, frame, states, scratch);
                    break;
                case Step::Kind::whileLoop:
                    runWhileLoop(step, frame, states, scratch);
                    break;
            }
        } catch (const ProgramError& error) {
            if (!error.subject().empty() || (error.kind() != ProgramError::Kind::executionFailed &&
                                             error.kind() != ProgramError::Kind::invalidProgram))
                throw;
            throw ProgramError::executionFailed(step.subject, error.reason());
        } catch (const std::bad_alloc&) {
            throw ProgramError::executionFailed(step.subject, "out of memory");
        }
        if (kept != nullptr) kept->keep(step, frame);
        for (int32_t slot : step.release)
            frame[static_cast<size_t>(slot)] = FrameValue{};
    }
}

void FunctionPlan::writeStateSlice(const Step& step, Frame& frame, Tensor& state, Scratch& scratch) const {
    // A buffer that may not be written (lent read-only) is replaced by a copy, as write_state does.
    if (!state.isOwned()) state = copyOf(state);
    auto& pointers = scratch.pointers;
    pointers.clear();
    pointers.push_back(&state);
    for (int32_t slot : step.inputs)
        pointers.push_back(resolve(slot, frame));
    // The slice_update kernel, with the state as both x and the result: it writes the slice only.
    const ValueInfo info{state.dataType(), state.shape(), true, {}};
    Tensor target = state;
    step.kernel->compute(KernelCall{pointers, std::span<const ValueInfo>(&info, 1), std::span<Tensor>(&target, 1)});
}

std::byte* FunctionPlan::shapePlace(const Step& step, size_t output, const ValueInfo& info,
                                    Scratch& scratch) const {
    if (step.shapeBuffers.empty() || step.shapeBuffers[output] < 0 || info.dataType == DataType::string)
        return nullptr;
    const auto buffer = static_cast<size_t>(step.shapeBuffers[output]);
    const auto count = elementCount(info.shape, limits_.maxTensorElements);
    const auto stored = count ? storageBytes(info.dataType, static_cast<uint64_t>(*count)) : std::nullopt;
    if (!stored) return nullptr;
    const uint64_t bytes = arenaBytesFor(*stored);
    if (scratch.shapeSizes != nullptr) (*scratch.shapeSizes)[buffer] = bytes;
    if (scratch.shapePlan == nullptr || !scratch.shapeArena || bytes > scratch.shapePlan->bytes[buffer])
        return nullptr;
    return scratch.shapeArena.get() + scratch.shapePlan->offsets[buffer];
}

Tensor* FunctionPlan::spareResult(const Step& step, size_t output, const ValueInfo& info,
                                  Scratch& scratch) const {
    if (step.resultPositions.empty()) return nullptr;
    const int32_t position = step.resultPositions[output];
    if (position < 0) return nullptr;
    for (std::vector<Tensor>* set : scratch.spareResults) {
        if (set == nullptr || static_cast<size_t>(position) >= set->size()) continue;
        Tensor& spare = (*set)[static_cast<size_t>(position)];
        if (spare.reusableAs(info.dataType, info.shape)) return &spare;
    }
    return nullptr;
}

void FunctionPlan::runKernel(const Step& step, Frame& frame, Scratch& scratch) const {
    auto& pointers = scratch.pointers;
    pointers.clear();
    for (int32_t slot : step.inputs)
        pointers.push_back(resolve(slot, frame));
    std::span<const ValueInfo> infos = step.outputInfos;
    if (!step.fixedShapes) {
        auto& inputInfos = scratch.inputInfos;
        auto& outputInfos = scratch.outputInfos;
        inputInfos.clear();
        for (const Tensor* input : pointers)
            inputInfos.push_back(ValueInfo::of(*input));
        outputInfos.assign(step.outputs.size(), ValueInfo{});
        try {
            std::optional<WidenedFloat16Scope> scope;
            if (step.widened) scope.emplace();
            step.kernel->infer(inputInfos, outputInfos);
        } catch (const ProgramError& error) {
            // At run time a broken shape rule is about these inputs, not the program.
            if (error.kind() != ProgramError::Kind::invalidProgram) throw;
            throw ProgramError::executionFailed("", error.reason());
        }
        for (size_t i = 0; i < outputInfos.size(); ++i) {
            const std::string mismatch = reconcile(outputInfos[i], step.declared[i]);
            if (!mismatch.empty()) throw ProgramError::executionFailed("", mismatch);
            if (!outputInfos[i].hasFixedShape())
                throw ProgramError::executionFailed("", "result shape could not be determined");
            if (!elementCount(outputInfos[i].shape, limits_.maxTensorElements))
                throw ProgramError::executionFailed(
                    "", "result " + typeText(outputInfos[i]) + " has too many elements");
        }
        infos = outputInfos;
    }
    auto& outputs = scratch.outputs;
    outputs.clear();
    const bool placed = !step.arenaOffsets.empty() && scratch.arena;
    for (size_t i = 0; i < infos.size(); ++i) {
        if (const Tensor* place = resultPlace(step, i, infos[i], scratch.places)) {
            outputs.push_back(*place);
        } else if (placed && step.arenaOffsets[i] >= 0) {
            outputs.push_back(Tensor::placed(infos[i].dataType, infos[i].shape,
                                             scratch.arena.get() + step.arenaOffsets[i], scratch.arena));
        } else if (std::byte* place = shapePlace(step, i, infos[i], scratch)) {
            outputs.push_back(Tensor::placed(infos[i].dataType, infos[i].shape, place, scratch.shapeArena));
        } else if (Tensor* spare = spareResult(step, i, infos[i], scratch)) {
            outputs.push_back(std::move(*spare));
            *spare = Tensor();
        } else if (step.kernel->allocatesOutputs()) {
            outputs.emplace_back();
        } else {
            ++tensorAllocations_;
            outputs.push_back(Tensor::allocate(infos[i].dataType, infos[i].shape));
        }
    }
    // Values sized at run time must live in the storage given to them (the memory plan gives them
    // lifetimes of their own): a kernel that hands on another tensor instead is copied.
    const bool ownStorage = !step.fixedShapes && !step.kernel->allocatesOutputs();
    auto& given = scratch.given;
    if (ownStorage) {
        given.clear();
        for (const Tensor& output : outputs)
            given.push_back(output.rawData());
    }
    {
        std::optional<WidenedFloat16Scope> scope;
        if (step.widened) scope.emplace();
        // Products of a step that follows from the padded sequence compute only the rows read.
        std::optional<KeptProductRows::Padding> padding;
        if (scratch.padding != nullptr && (step.inputsRead & kVaryingInputs) == 0 &&
            (step.inputsRead >> scratch.padding->input & 1) != 0)
            padding.emplace(scratch.padding->length, scratch.padding->valid);
        step.kernel->compute(KernelCall{pointers, infos, outputs});
    }
    if (ownStorage) {
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (outputs[i].rawData() == given[i] || outputs[i].dataType() == DataType::string) continue;
            outputs[i] = copyOf(outputs[i]);
        }
    }
    if (placed) {
        // A kernel that handed on another tensor (an input, a constant) instead of filling its output
        // is copied into the output's place: the plan's lifetimes assume the result lives there.
        // (A value sized at run time may stay the tensor handed on: its lifetime covers what it read.)
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (step.arenaOffsets[i] < 0) continue;
            std::byte* place = scratch.arena.get() + step.arenaOffsets[i];
            if (outputs[i].rawData() == place) continue;
            Tensor target = Tensor::placed(infos[i].dataType, infos[i].shape, place, scratch.arena);
            if (outputs[i].dataType() != target.dataType() || outputs[i].byteCount() != target.byteCount())
                throw ProgramError::executionFailed("", "result does not have its planned type");
            if (target.byteCount() > 0) std::memcpy(place, outputs[i].rawData(), target.byteCount());
            outputs[i] = std::move(target);
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        frame[static_cast<size_t>(step.outputs[i])].tensor = std::move(outputs[i]);
}

void FunctionPlan::runList(const Step& step, Frame& frame, Scratch& scratch) const {
    auto& pointers = scratch.pointers;
    pointers.clear();
    for (int32_t slot : step.inputs)
        pointers.push_back(resolve(slot, frame));
    ListKernelCall call;
    if (step.listInput >= 0) {
        auto& list = frame[static_cast<size_t>(step.listInput)].list;
        call.list = step.takeList ? std::move(list) : list;
        if (!call.list) throw ProgramError::executionFailed("", "ls holds no list");
    }
    call.inputs = pointers;
    call.maxElements = limits_.maxTensorElements;
    ListKernelResult result = step.listKernel->compute(call);
    checkValue(result.tensor, result.list.get(), step.declared[0], "result");
    FrameValue& output = frame[static_cast<size_t>(step.outputs[0])];
    output.tensor = std::move(result.tensor);
    output.list = std::move(result.list);
}

std::vector<FunctionPlan::FrameValue> FunctionPlan::runBlock(const StepBlock& block, Frame& frame,
                                                             std::span<Tensor> states,
                                                             Scratch& scratch) const {
    runSteps(block.steps, frame, states, scratch);
    std::vector<FrameValue> outputs;
    outputs.reserve(block.outputs.size());
    for (int32_t slot : block.outputs)
        outputs.push_back(fetch(slot, frame));
    for (int32_t slot : block.locals)
        frame[static_cast<size_t>(slot)] = FrameValue{};
    return outputs;
}

void FunctionPlan::runCond(const Step& step, Frame& frame, std::span<Tensor> states, Scratch& scratch) const {
    const bool chosen = isTrue(*resolve(step.inputs[0], frame), "pred");
    std::vector<FrameValue> outputs = runBlock(step.blocks[chosen ? 0 : 1], frame, states, scratch);
    for (size_t i = 0; i < outputs.size(); ++i) {
        checkValue(outputs[i].tensor, outputs[i].list.get(), step.declared[i],
                   chosen ? "true branch result" : "false branch result", static_cast<int64_t>(i));
        frame[static_cast<size_t>(step.outputs[i])] = std::move(outputs[i]);
    }
}

void FunctionPlan::runWhileLoop(const Step& step, Frame& frame, std::span<Tensor> states,
                                Scratch& scratch) const {
    const StepBlock& condition = step.blocks[0];
    const StepBlock& body = step.blocks[1];
    std::vector<FrameValue> variables;
    variables.reserve(step.inputs.size());
    for (int32_t slot : step.inputs)
        variables.push_back(fetch(slot, frame));
    auto checkVariables = [&](std::string_view what) {
        for (size_t i = 0; i < variables.size(); ++i) {
            const auto index = static_cast<int64_t>(i);
            checkValue(variables[i].tensor, variables[i].list.get(), condition.inputTypes[i], what, index);
            checkValue(variables[i].tensor, variables[i].list.get(), body.inputTypes[i], what, index);
        }
    };
    checkVariables("initial value of loop variable");
    for (int64_t iteration = 0;; ++iteration) {
        for (size_t i = 0; i < variables.size(); ++i)
            frame[static_cast<size_t>(condition.inputs[i])] = variables[i];
        const std::vector<FrameValue> go = runBlock(condition, frame, states, scratch);
        if (go[0].list || !isTrue(go[0].tensor, "the loop condition")) break;
        if (iteration >= limits_.maxLoopIterations)
            throw ProgramError::executionFailed("", "while_loop did not finish within " +
                                                        std::to_string(limits_.maxLoopIterations) +
                                                        " iterations (the loop iteration limit)");
        for (size_t i = 0; i < variables.size(); ++i)
            frame[static_cast<size_t>(body.inputs[i])] = std::move(variables[i]);
        variables = runBlock(body, frame, states, scratch);
        checkVariables("body result for loop variable");
    }
    for (size_t i = 0; i < variables.size(); ++i) {
        checkValue(variables[i].tensor, variables[i].list.get(), step.declared[i], "result",
                   static_cast<int64_t>(i));
        frame[static_cast<size_t>(step.outputs[i])] = std::move(variables[i]);
    }
}

FunctionPlan::NamedTensors FunctionPlan::run(const NamedTensors& inputs, NamedTensors* states) const {
    std::vector<Tensor> ordered;
    ordered.reserve(inputs_.size());
    for (const auto& input : inputs_) {
        const auto found = inputs.find(input.name);
        if (found == inputs.end()) throw ProgramError::invalidInput("missing input " + input.name);
        ordered.push_back(found->second);
    }
    if (inputs.size() != inputs_.size()) {
        for (const auto& [name, tensor] : inputs) {
            bool known = false;
            for (const auto& input : inputs_)
                known = known || input.name == name;
            if (!known) throw ProgramError::invalidInput("function " + name_ + " has no input " + name);
        }
    }
    std::vector<Tensor> stateBuffers;
    for (const auto& state : states_) {
        if (states == nullptr || !states->contains(state.name))
            throw ProgramError::invalidInput("missing state " + state.name);
        stateBuffers.push_back(states->at(state.name));
    }
    std::vector<Tensor> results = run(ordered, stateBuffers);
    for (size_t i = 0; i < states_.size(); ++i)
        (*states)[states_[i].name] = stateBuffers[i];
    NamedTensors named;
    for (size_t i = 0; i < results.size(); ++i)
        named[outputs_[i].name] = std::move(results[i]);
    return named;
}

}  // namespace platform::ml::program
